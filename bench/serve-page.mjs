#!/usr/bin/env node
// The browser editor's figures, measured in Debian's chromium: for the largest shared score
// and a 400-bar string quartet (made here), the first page drawn after the address is opened,
// every page drawn, the notes recoloured after a command on two measures, and the server's
// peak memory beside that of `quorla-sim run` on the same score.
//
//   node bench/serve-page.mjs [QUORLA_SIM] [--runs N]      (from the repository's root)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from '../tests/browser/node_modules/playwright-core/index.mjs';
import { serve } from '../tests/browser/serving.mjs';

const args = process.argv.slice(2);
const runsAt = args.indexOf('--runs');
const runs = runsAt >= 0 ? Number(args.splice(runsAt, 2)[1]) : 3;
process.env.QUORLA_SIM = args[0] || 'build/dev/bin/quorla-sim';
const work = mkdtempSync(join(tmpdir(), 'serve-bench-'));

// Four parts, 400 measures of 4/4, a quarter-note line each, as a quartet's pages look.
function quartet() {
  const parts = [['Violin I', 'G', 2, 5], ['Violin II', 'G', 2, 4], ['Viola', 'C', 3, 4], ['Violoncello', 'F', 4, 3]];
  const steps = ['C', 'D', 'E', 'F', 'G', 'A', 'B'];
  let list = '', music = '';
  parts.forEach(([name, sign, line, octave], p) => {
    list += `<score-part id="P${p + 1}"><part-name>${name}</part-name></score-part>`;
    music += `<part id="P${p + 1}">`;
    for (let m = 1; m <= 400; ++m) {
      music += `<measure number="${m}">`;
      if (m === 1) music += `<attributes><divisions>1</divisions><key><fifths>0</fifths></key><time><beats>4</beats><beat-type>4</beat-type></time><clef><sign>${sign}</sign><line>${line}</line></clef></attributes>`;
      for (let n = 0; n < 4; ++n)
        music += `<note><pitch><step>${steps[(m * 3 + n * 2 + p) % 7]}</step><octave>${octave}</octave></pitch><duration>1</duration><type>quarter</type></note>`;
      music += '</measure>';
    }
    music += '</part>';
  });
  const file = join(work, 'quartet-400.musicxml');
  writeFileSync(file, `<?xml version="1.0" encoding="UTF-8"?><score-partwise version="3.1"><part-list>${list}</part-list>${music}</score-partwise>`);
  return file;
}

const peakKiB = (pid) => Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmHWM:\s+(\d+)/)[1]);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function runPeakKiB(score) {
  const out = join(work, 'edited.musicxml');
  const said = execFileSync('python3', ['-c', 'import resource, subprocess, sys; subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL); '
    + 'print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)', process.env.QUORLA_SIM, 'run', 'Playback OFF', score,
    '--region', '2-3:1', '--musicxml-out', out], { encoding: 'utf8' });
  return Number(said.trim());
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const rows = [];
for (const score of ['../shared/musicxml/schumann-opus17-movement3.xml', quartet()]) {
  const first = [], all = [], recolour = [];
  let serverPeak = 0, pages = 0;
  for (let run = 0; run < runs; ++run) {
    const server = await serve(score, 'build/dev/bin/regionflags.so');
    const page = await browser.newPage({ viewport: { width: 1300, height: 900 } });
    await page.goto(server.address);
    await page.waitForFunction(() => window.quorlaSim.drawn, null, { timeout: 120000 });
    const timings = await page.evaluate(() => window.quorlaSim.timings);
    first.push(timings.firstPage);
    all.push(timings.drawn);
    pages = await page.evaluate(() => window.quorlaSim.svgs.length);
    await page.evaluate(async () => {
      const token = document.querySelector('meta[name="quorla-sim-token"]').content;
      await fetch('/api/run', { method: 'POST', headers: { 'X-Quorla-Sim-Token': token, 'Content-Type': 'application/json' },
        body: JSON.stringify({ item: 2, region: { startMeasure: 2, endMeasure: 3, startStaff: 1, endStaff: 1 } }) });
    });
    await page.waitForFunction(() => window.quorlaSim.shownStep === 1, null, { timeout: 60000 });
    recolour.push(await page.evaluate(() => window.quorlaSim.timings.recolour));
    serverPeak = Math.max(serverPeak, peakKiB(server.child.pid));
    await page.close();
    await server.end();
  }
  const runPeak = runPeakKiB(score);
  rows.push({ score: score.split('/').pop(), pages, first: median(first), all: median(all), recolour: median(recolour), serverPeak, runPeak });
}
await browser.close();
rmSync(work, { recursive: true, force: true });
console.log(`| score | pages | first page drawn (ms) | every page (ms) | recoloured after a command (ms) | server's peak memory | quorla-sim run's | ratio |`);
console.log('|---|---|---|---|---|---|---|---|');
for (const r of rows)
  console.log(`| ${r.score} | ${r.pages} | ${Math.round(r.first)} | ${Math.round(r.all)} | ${Math.round(r.recolour)} | ${(r.serverPeak / 1024).toFixed(1)} MB | ${(r.runPeak / 1024).toFixed(1)} MB | ${(r.serverPeak / r.runPeak).toFixed(2)} |`);
console.log(`medians of ${runs} runs`);
