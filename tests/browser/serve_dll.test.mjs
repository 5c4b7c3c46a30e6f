// quorla-sim serve with the product itself, the i686 DLL (run by the 32-bit build under
// qemu-i386), does what it does with the .so: the same menu, the same command on the same
// region gives the same report and the same score, byte for byte, and undo gives the score
// back. Driven through the API the page uses. QUORLA_SIM (64-bit), QUORLA_SIM_I386, DLL, SO
// and SCORE come from CTest.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ask, commandEnded, serve } from './serving.mjs';

const { DLL, SO, SCORE } = process.env;

async function edit(plugin) {
  const server = await serve(SCORE, plugin);
  try {
    const headers = { 'X-Quorla-Sim-Token': server.token, 'Content-Type': 'application/json' };
    const state = async () => JSON.parse((await ask(server.port, '/api/state', { headers })).body);
    const menu = (await state()).menu;
    const region = { startMeasure: 3, startStaff: 1, startPosition: 512, endMeasure: 9, endStaff: 2, endPosition: 0x7FFFFFFF };
    const started = await ask(server.port, '/api/run', { method: 'POST', headers, body: JSON.stringify({ item: 2, region, hiddenLayers: [1] }) });
    assert.equal(started.status, 200, String(started.body));
    const now = await commandEnded(server);
    assert.equal(now.step, 1, JSON.stringify(now.last));
    const score = (await ask(server.port, '/api/score', { headers })).body;
    await ask(server.port, '/api/undo', { method: 'POST', headers });
    const undone = (await ask(server.port, '/api/score', { headers })).body;
    const { musicxml, trace, score: named, ...report } = now.last;  // where each server keeps its files
    return { menu, report, score, undone };
  } finally {
    await server.end();
  }
}

test('the DLL across the bridge edits as the .so does', async () => {
  const [dll, so] = [await edit(DLL), await edit(SO)];
  assert.deepEqual(dll.menu, so.menu);
  assert.deepEqual(dll.report, so.report);
  assert.ok(so.report.notesChanged > 0);
  assert.deepEqual(dll.score, so.score);
  assert.deepEqual(dll.undone, so.undone);
});
