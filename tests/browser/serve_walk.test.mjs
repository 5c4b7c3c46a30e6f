// quorla-sim serve driven as its users drive it, in Debian's chromium: the address with its
// token, the score drawn, a region dragged with the mouse, a greyed item, a command run with
// its progress seen, cancelled, undone and redone to the byte, played without the silenced
// notes, a bad file and a crashing plug-in met with a message while the server serves on.
//
// QUORLA_SIM, SERVED_PLUGIN (four flag commands and an About item, 100 ms a cell),
// CRASHING_PLUGIN, GREYED_PLUGIN (menu status 0), RELEASING_TWICE_PLUGIN, HANGING_PLUGIN, SCORE and
// JSON_SCORE come from CTest.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { networkInterfaces } from 'node:os';
import { chromium } from 'playwright-core';
import { ask, commandEnded, serve as serveWith } from './serving.mjs';

const { SERVED_PLUGIN, CRASHING_PLUGIN, GREYED_PLUGIN, RELEASING_TWICE_PLUGIN, HANGING_PLUGIN, SCORE, JSON_SCORE } = process.env;
const serve = (plugin, options = []) => serveWith(SCORE, plugin, {}, options);

let browser, server;
before(async () => {
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  server = await serve(SERVED_PLUGIN);
});
after(async () => {
  await browser?.close();
  await server?.end();
});

async function openPage(on = server) {
  const page = await browser.newPage({ viewport: { width: 1300, height: 900 } });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(on.address);
  await page.waitForFunction(() => window.quorlaSim.drawn, null, { timeout: 30000 });
  page.errors = errors;
  return page;
}

// The middle of a staff of a measure, on the screen.
async function pointOf(page, measure, staff, side) {
  return page.evaluate(([m, s, side]) => {
    const cell = window.quorlaSim.cells.find((c) => c.measure === m);
    const lines = [...cell.staves.find((x) => x.staff === s).element.querySelectorAll(':scope > path')].map((p) => p.getBoundingClientRect());
    const left = Math.min(...lines.map((r) => r.left)), right = Math.max(...lines.map((r) => r.right));
    const top = Math.min(...lines.map((r) => r.top)), bottom = Math.max(...lines.map((r) => r.bottom));
    return { x: side === 'left' ? left + 3 : right - 3, y: (top + bottom) / 2 };
  }, [measure, staff, side]);
}

async function drag(page, from, to) {
  const a = await pointOf(page, from.measure, from.staff, 'left');
  const b = await pointOf(page, to.measure, to.staff, 'right');
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, { steps: 6 });
  await page.mouse.up();
}

async function ended(page, step) {
  await page.waitForFunction((s) => { const st = window.quorlaSim.state; return st.step === s && !st.running && window.quorlaSim.shownStep === s; },
                             step, { timeout: 30000 });
}

test('the server answers only its own page: token, Host and origin', async () => {
  const { port, token } = server;
  const own = `127.0.0.1:${port}`;
  const cases = [
    ['no token', '/api/state', {}, 403],
    ['a wrong token', `/api/state?token=${'0'.repeat(token.length)}`, {}, 403],
    ['a foreign Host (DNS rebinding)', `/api/state?token=${token}`, { headers: { Host: `attacker.example:${port}` } }, 403],
    ['the token', `/api/state?token=${token}`, { headers: { Host: own } }, 200],
    ['localhost', `/api/state?token=${token}`, { headers: { Host: `localhost:${port}` } }, 200],
    ['a change without the page\'s header', `/api/undo?token=${token}`, { method: 'POST' }, 403],
    ['a change from another origin', '/api/undo', { method: 'POST', headers: { 'X-Quorla-Sim-Token': token, Origin: 'http://attacker.example' } }, 403],
    ['a change from the page', '/api/undo', { method: 'POST', headers: { 'X-Quorla-Sim-Token': token, Origin: `http://${own}` } }, 200],
  ];
  for (const [what, path, options, status] of cases) {
    const answer = await ask(port, path, options);
    assert.equal(answer.status, status, what);
  }
  // It listens on the loopback address alone: another address of this machine has no server.
  const others = Object.values(networkInterfaces()).flat().filter((a) => a.family === 'IPv4' && !a.internal);
  for (const other of others) {
    const reached = await new Promise((resolve) => {
      const socket = connect({ host: other.address, port }, () => { socket.destroy(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    assert.equal(reached, false, other.address);
  }
  // A region outside the score gets the command line's message, and the score stays.
  const headers = { 'X-Quorla-Sim-Token': token, 'Content-Type': 'application/json' };
  const outside = { startMeasure: 2, endMeasure: 99, startStaff: 1, endStaff: 1 };
  assert.equal((await ask(port, '/api/run', { method: 'POST', headers, body: JSON.stringify({ item: 2, region: outside }) })).status, 200);
  const state = await commandEnded(server, 10);
  assert.match(state.last.error, /99/);
  assert.equal(state.step, 0);
});

test('select, run with progress, see the colours, undo and redo to the byte, and listen', async () => {
  const page = await openPage();
  const original = (await ask(server.port, `/api/score?token=${server.token}`)).body;

  // A drag from a note to a note holds the measures' parts between them, as the editor's
  // selection does: from the first note's position to just past the last's.
  const notePoints = await page.evaluate(() => {
    const q = window.quorlaSim;
    const pick = (m) => q.notes.findIndex((n) => n.placed && !n.rest && n.staff === 2 && n.measure === m && n.position > 0);
    return [pick(2), pick(3)].map((k) => {
      const r = document.getElementById(`qs-note-${k}`).querySelector('.notehead').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2, position: q.notes[k].position };
    });
  });
  await page.mouse.move(notePoints[0].x, notePoints[0].y);
  await page.mouse.down();
  await page.mouse.move(notePoints[1].x, notePoints[1].y, { steps: 6 });
  await page.mouse.up();
  assert.deepEqual(await page.evaluate(() => window.quorlaSim.selection),
                   { startMeasure: 2, endMeasure: 3, startStaff: 2, endStaff: 2, startPosition: notePoints[0].position, endPosition: notePoints[1].position + 1 });

  await drag(page, { measure: 2, staff: 2 }, { measure: 3, staff: 3 });
  assert.equal(await page.locator('.qs-selection-box').count(), 4, 'two measures of two staves drawn');
  const region = await page.evaluate(() => window.quorlaSim.selection);
  assert.deepEqual(region, { startMeasure: 2, endMeasure: 3, startStaff: 2, endStaff: 3, startPosition: 0, endPosition: 0x7FFFFFFF });
  assert.match(await page.textContent('#selection'), /^measures 1-2, violino I to violino II$/);

  const heard = async () => {
    await page.click('#play');
    await page.waitForFunction(() => window.quorlaSim.playing !== null, null, { timeout: 10000 });
    await page.click('#stop');
    return page.evaluate(() => window.quorlaSim.scheduled);
  };
  const before = await heard();

  // Progress is seen moving as the plug-in reports it (100 ms a cell, 4 cells).
  await page.evaluate(() => {
    window.seen = [];
    const watch = () => { const s = window.quorlaSim.state; if (s.running) window.seen.push(s.progress.done); requestAnimationFrame(watch); };
    watch();
  });
  await page.click('#menu button:has-text("Playback OFF")');
  await ended(page, 1);
  const seen = await page.evaluate(() => window.seen);
  assert.ok(new Set(seen.filter((d) => d > 0)).size >= 2, `progress seen: ${seen}`);
  const last = await page.evaluate(() => window.quorlaSim.state.last);
  assert.deepEqual([last.region.startMeasure, last.region.endMeasure, last.region.startStaff, last.region.endStaff], [2, 3, 2, 3],
                   'the plug-in received the region drawn');
  assert.match(await page.textContent('#message'), /^Playback OFF: \d+ notes and 0 entries changed; 4 of 4 cells visited/);

  // Every note now silent is drawn in the silent colour, and only those.
  const colours = await page.evaluate(() => window.quorlaSim.notes.map((note, k) => {
    const element = document.getElementById(`qs-note-${k}`);
    return { silent: note.noPlayback, rest: note.rest, in: note.staff >= 2 && note.staff <= 3 && note.measure >= 2 && note.measure <= 3,
             colour: element && (element.getAttribute('color') || element.querySelector('[color]')?.getAttribute('color') || element.getAttribute('fill')) };
  }));
  const silenced = colours.filter((c) => c.silent);
  assert.ok(silenced.length > 0);
  for (const c of colours) assert.equal(c.silent, c.in && !c.rest, JSON.stringify(c));
  for (const c of silenced) assert.equal(c.colour?.toLowerCase(), '#1f77b4', JSON.stringify(c));

  // Played: the selection's two staves fall silent; the other staves play as before.
  const after = await heard();
  const count = (notes, tracks) => notes.filter((n) => tracks.includes(n.track)).length;
  const tracksOf = [...new Set(before.map((n) => n.track))].sort((a, b) => a - b);
  assert.ok(tracksOf.length >= 5, `tracks: ${tracksOf}`);
  const [t2, t3] = [tracksOf[1], tracksOf[2]];
  assert.ok(count(before, [t2, t3]) > 0);
  assert.equal(count(after, [t2, t3]), 0, 'a silenced note was scheduled');
  assert.equal(after.length, before.length - count(before, [t2, t3]));

  // Undo gives back the score byte for byte; redo gives back the edit.
  const edited = (await ask(server.port, `/api/score?token=${server.token}`)).body;
  assert.notDeepEqual(edited, original);
  await page.keyboard.press('Control+z');
  await ended(page, 0);
  assert.deepEqual((await ask(server.port, `/api/score?token=${server.token}`)).body, original);
  await page.click('#redo');
  await ended(page, 1);
  assert.deepEqual((await ask(server.port, `/api/score?token=${server.token}`)).body, edited);
  await page.keyboard.press('Control+Shift+z');  // nothing more to redo
  assert.equal(await page.evaluate(() => window.quorlaSim.state.step), 1);

  // Downloads are the command line's outputs of the score as it stands.
  const fetched = async (ending) => {
    const value = await page.$eval('#download-kind', (select, ending) => [...select.options].find((o) => JSON.parse(o.value)[1] === ending).value, ending);
    await page.selectOption('#download-kind', value);
    const [file] = await Promise.all([page.waitForEvent('download', { timeout: 30000 }), page.click('#download')]);
    return { name: file.suggestedFilename(), bytes: readFileSync(await file.path()) };
  };
  const midi = await fetched('.mid');
  assert.equal(midi.name, 'MozartTrio-edited.mid');
  assert.equal(midi.bytes.subarray(0, 4).toString(), 'MThd');
  // The JSON score: a note is silent exactly where the command ran.
  const json = JSON.parse((await fetched('.json')).bytes);
  let notes = 0;
  for (const frame of json.frames)
    for (const entry of frame.entries)
      for (const note of entry.notes) {
        ++notes;
        const within = frame.staff >= 2 && frame.staff <= 3 && frame.measure >= 2 && frame.measure <= 3;
        assert.equal((Number(note) & 0x00400000) !== 0, within, JSON.stringify(frame));
      }
  assert.ok(notes > 100);
  assert.equal((await fetched('.pdf')).bytes.subarray(0, 5).toString(), '%PDF-');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('Cancel stops a long command at the next progress call, and a second tab is told to wait', async () => {
  const page = await openPage();
  const other = await openPage();
  const step = await page.evaluate(() => window.quorlaSim.state.step);
  await drag(page, { measure: 1, staff: 1 }, { measure: 18, staff: 5 });
  await page.click('#menu button:has-text("Spacing OFF")');
  await page.waitForFunction(() => window.quorlaSim.state.running && window.quorlaSim.state.progress.done >= 5, null, { timeout: 20000 });
  // Another tab that tries a command meanwhile is told, not interleaved.
  await drag(other, { measure: 2, staff: 1 }, { measure: 2, staff: 1 });
  const refused = await other.evaluate(async () => {
    const token = document.querySelector('meta[name="quorla-sim-token"]').content;
    const r = await fetch('/api/run', { method: 'POST', headers: { 'X-Quorla-Sim-Token': token, 'Content-Type': 'application/json' },
                                         body: JSON.stringify({ item: 0, region: window.quorlaSim.selection }) });
    return [r.status, (await r.json()).error];
  });
  assert.equal(refused[0], 409);
  assert.match(refused[1], /already running/);
  await page.click('#cancel');
  await ended(page, step + 1);
  const last = await page.evaluate(() => window.quorlaSim.state.last);
  assert.equal(last.cancelled, true);
  assert.ok(last.cellsVisited < last.cellsInRegion, JSON.stringify(last));
  assert.match(await page.textContent('#message'), /cancelled/);
  await page.close();
  await other.close();
});

test('a file that is no score gets the command line\'s message and the score stays; a JSON score is edited on its grid', async () => {
  const page = await openPage();
  const name = await page.textContent('#score-name');
  await page.setInputFiles('#open', { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('not a score at all') });
  await page.waitForFunction(() => /notes\.txt/.test(document.getElementById('message').textContent), null, { timeout: 10000 });
  assert.doesNotMatch(await page.textContent('#message'), /opened-|quorla-sim-/, 'the server\'s own copy named');
  assert.equal(await page.textContent('#score-name'), name);
  assert.equal((await ask(server.port, `/api/state?token=${server.token}`)).status, 200);

  // A JSON score opened has no notation: its staves by measures, selected and edited as well.
  await page.setInputFiles('#open', JSON_SCORE);
  await page.waitForFunction(() => window.quorlaSim.drawn && document.querySelector('.grid-cell'), null, { timeout: 20000 });
  const boxes = await page.$$('.grid-cell');  // staff 1's measures, then staff 2's
  const [a, b] = [await boxes[1].boundingBox(), await boxes[4].boundingBox()];
  await page.mouse.move(a.x + 5, a.y + 5);
  await page.mouse.down();
  await page.mouse.move(b.x + 5, b.y + 5, { steps: 4 });
  await page.mouse.up();
  assert.equal(await page.textContent('#selection'), 'measure 2, staff 1 to staff 2');
  await page.click('#menu button:has-text("Playback OFF")');
  await page.waitForFunction(() => window.quorlaSim.state.step === 1 && window.quorlaSim.shownStep === 1, null, { timeout: 20000 });
  assert.match(await page.textContent('#message'), /^Playback OFF: \d+ notes and 0 entries changed; 2 of 2 cells visited/);
  await page.close();
});

test('a score past --max-input is refused with the command line\'s message, and the score stays', async () => {
  const small = await serve(SERVED_PLUGIN, ['--max-input', '1']);
  try {
    const headers = { 'X-Quorla-Sim-Token': small.token };
    const refused = await ask(small.port, '/api/open?name=big.musicxml', { method: 'POST', headers, body: Buffer.alloc(1536 * 1024, 32) });
    assert.equal(refused.status, 422);
    assert.equal(JSON.parse(refused.body).error, 'cannot read big.musicxml: it is 1 MB, more than 1 MB (--max-input MB reads more)');
    const state = JSON.parse((await ask(small.port, '/api/state', { headers })).body);
    assert.equal(state.score, 'MozartTrio.musicxml');
  } finally {
    await small.end();
  }
});

test('a menu its status greys cannot be run, from the page or around it', async () => {
  const greyed = await serve(GREYED_PLUGIN);
  try {
    const page = await openPage(greyed);
    await drag(page, { measure: 2, staff: 1 }, { measure: 3, staff: 2 });
    assert.equal(await page.isDisabled('#menu button:has-text("Mark notes")'), true);
    const refused = await ask(greyed.port, '/api/run', { method: 'POST', headers: { 'X-Quorla-Sim-Token': greyed.token },
      body: JSON.stringify({ item: 0, region: { startMeasure: 2, endMeasure: 3, startStaff: 1, endStaff: 2 } }) });
    assert.equal(refused.status, 409);
    assert.match(JSON.parse(refused.body).error, /greyed: the plug-in's menu status is 0/);
    await page.close();
  } finally {
    await greyed.end();
  }
});

test('an author loads another plug-in and reads its calls, the one that broke a rule marked', async () => {
  const other = await serve(SERVED_PLUGIN);
  try {
    const page = await openPage(other);
    await page.setInputFiles('#plugin-file', RELEASING_TWICE_PLUGIN);
    await page.waitForSelector('#menu button:has-text("Mark notes")', { timeout: 20000 });
    assert.equal(await page.textContent('#plugin-name'), 'broken_releases_twice.so');
    await drag(page, { measure: 2, staff: 1 }, { measure: 2, staff: 1 });
    await page.click('summary');  // the panel of calls opened
    await page.click('#menu button:has-text("Mark notes")');
    await page.waitForFunction(() => window.quorlaSim.shownStep === 1, null, { timeout: 20000 });
    const marked = await page.$$eval('#trace mark', (rows) => rows.map((r) => r.textContent));
    assert.ok(marked.length > 0);
    assert.match(marked[0], /^>> QL_FreeTGF\(.*\)   \(QL_FreeTGF of a frame that is not lent\)$/);
    const all = await page.$$eval('#trace > *', (rows) => rows.map((r) => r.textContent));
    assert.match(all[0], /^ {3}QL_StartMassEdit\(/);
    await page.close();
  } finally {
    await other.end();
  }
});

test('a plug-in that crashes ends its command with a message, and the server serves on', async () => {
  const crashing = await serve(CRASHING_PLUGIN);
  try {
    const page = await openPage(crashing);
    await drag(page, { measure: 2, staff: 1 }, { measure: 3, staff: 2 });
    await page.click('#menu button:has-text("Mark notes")');
    await page.waitForFunction(() => /crashed/.test(document.getElementById('message').textContent), null, { timeout: 20000 });
    const state = JSON.parse((await ask(crashing.port, `/api/state?token=${crashing.token}`)).body);
    assert.equal(state.step, 0);
    assert.equal(state.running, false);
    await page.close();
  } finally {
    await crashing.end();
  }
});

test('a plug-in that hangs is ended by --timeout, or by Cancel when it never hears it', async () => {
  for (const [options, cancel, said] of [[['--timeout', '2'], false, /did not end within 2 s \(--timeout\) and was ended; the score is as it was/],
                                         [[], true, /made no progress call to hear the cancel within 3 s and was ended/]]) {
    const hanging = await serve(HANGING_PLUGIN, options);
    try {
      const headers = { 'X-Quorla-Sim-Token': hanging.token, 'Content-Type': 'application/json' };
      const region = { startMeasure: 2, endMeasure: 3, startStaff: 1, endStaff: 1 };
      assert.equal((await ask(hanging.port, '/api/run', { method: 'POST', headers, body: JSON.stringify({ item: 0, region }) })).status, 200);
      if (cancel) {
        await new Promise((r) => setTimeout(r, 500));
        await ask(hanging.port, '/api/cancel', { method: 'POST', headers });
      }
      const now = await commandEnded(hanging, 20);
      assert.match(now.last.error, said);
      assert.equal(now.step, 0);
    } finally {
      await hanging.end();
    }
  }
});

test('SIGTERM during a command ends the server and the run, and leaves nothing behind', async () => {
  const ending = await serve(SERVED_PLUGIN);
  const page = await openPage(ending);
  await drag(page, { measure: 1, staff: 1 }, { measure: 18, staff: 5 });
  await page.click('#menu button:has-text("Playback OFF")');
  await page.waitForFunction(() => window.quorlaSim.state.running && window.quorlaSim.state.progress.done >= 2, null, { timeout: 20000 });
  ending.child.kill('SIGTERM');
  assert.deepEqual(await ending.exited, [0, null]);
  // Nothing of the server's is left running, and its folder of the history's files is gone.
  const left = readdirSync('/proc').filter((pid) => /^\d+$/.test(pid)).filter((pid) => {
    try { return readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(ending.temporary); } catch { return false; }
  });
  assert.deepEqual(left, []);
  for (let wait = 0; wait < 50 && readdirSync(ending.temporary).length > 0; ++wait) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(readdirSync(ending.temporary), []);
  await ending.end();
  await page.close();
});
