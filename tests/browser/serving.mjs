// quorla-sim serve started and asked as the tests need: the server with its address, and a
// plain HTTP request with any headers (a browser would not send a foreign Host).
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// A server started as a user starts it; resolves with its address once printed.
export function serve(score, plugin, environment = {}, options = []) {
  const temporary = mkdtempSync(join(tmpdir(), 'serve-test-'));
  const child = spawn(process.env.QUORLA_SIM, ['serve', score, '--plugin', plugin, ...options], { stdio: ['ignore', 'pipe', 'pipe'],
                                                                        env: Object.assign({}, process.env, environment, { TMPDIR: temporary }) });
  let said = '';
  child.stderr.on('data', (chunk) => { said += chunk; });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const address = out.match(/^http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]+)$/m);
      if (!address) return;
      const exited = new Promise((ended) => child.on('exit', (code, signal) => ended([code, signal])));
      // Ends the server as Ctrl-C would, and takes its TMPDIR away once it has gone.
      const end = async () => {
        if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
        const ending = await exited;
        rmSync(temporary, { recursive: true, force: true });
        return ending;
      };
      resolve({ child, temporary, exited, end, address: address[0], port: Number(address[1]), token: address[2] });
    });
    child.on('exit', (code) => reject(new Error(`quorla-sim serve ended (${code}): ${said}`)));
  });
}

// The session's state once the command started has ended, its report or message given, as a
// script without a page sees it; after `seconds` at most, whatever it is then.
export async function commandEnded(server, seconds = 60) {
  const headers = { 'X-Quorla-Sim-Token': server.token };
  for (const until = Date.now() + seconds * 1000; ; await new Promise((r) => setTimeout(r, 100))) {
    const state = JSON.parse((await ask(server.port, '/api/state', { headers })).body);
    if ((!state.running && state.last) || Date.now() > until) return state;
  }
}

export function ask(port, path, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port, path, method, headers }, (response) => {
      const chunks = [];
      response.on('data', (c) => chunks.push(c));
      response.on('end', () => resolve({ status: response.statusCode, body: Buffer.concat(chunks) }));
    });
    request.on('error', reject);
    request.end(body);
  });
}

