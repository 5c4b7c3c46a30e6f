// quorla-sim serve's page: the score engraved by Verovio, selected with the mouse, edited by
// the plug-in's commands through the server's JSON API, undone, played.
import createVerovioModule from '/verovio-module.mjs';
import { VerovioToolkit } from '/verovio.mjs';

const token = document.querySelector('meta[name="quorla-sim-token"]').content;
const $ = (id) => document.getElementById(id);

// What the page holds; `window.quorlaSim` lets a script (and the browser tests) read it.
const page = {
  state: null,        // the server's /api/state
  notes: [],          // each note's place and flags, by its qs-note-K id
  shownStep: -1,      // the history step drawn
  shownScore: '',
  svgs: [],           // each page's picture as drawn
  drawn: false,       // every page drawn and its cells known
  timings: {},        // when the page reached each stage (performance.now())
  scale: 40,
  cells: [],          // per page: [{measure, staves: [{staff, element}], element}]
  selection: null,    // {startMeasure, startStaff, startPosition, endMeasure, endStaff, endPosition}
  anchor: null,
  scheduled: [],      // what the last Play scheduled: {midi, time, duration, velocity, track}
  playing: null,
  ready: null,
};
window.quorlaSim = page;

// Every request carries the token; a change carries it as the header only the page sends.
async function api(path, options = {}) {
  const headers = Object.assign({ 'X-Quorla-Sim-Token': token }, options.headers || {});
  const response = await fetch(path, Object.assign({}, options, { headers, credentials: 'same-origin' }));
  return response;
}

function say(text, isReport = false) {
  const message = $('message');
  message.textContent = text || '';
  message.classList.toggle('report', isReport);
}

// ---- Drawing -----------------------------------------------------------------------------

let toolkit = null;
let playToolkit = null;

function layoutOptions() {
  const width = Math.max(600, Math.floor((document.body.clientWidth - 48) * 100 / page.scale));
  return { pageWidth: width, pageHeight: Math.round(width * 1.3), adjustPageHeight: true, scale: page.scale, breaks: 'auto',
           footer: 'none', header: 'auto', pageMarginLeft: 50, pageMarginRight: 50, svgViewBox: false };
}

const kFirstMeasures = 24;  // more than a first page holds

// The score engraved page by page, the first shown before the others are drawn.
async function drawScore() {
  page.drawn = false;
  const container = $('pages');
  container.innerHTML = '';
  page.svgs = [];
  page.cells = [];
  const whole = api('/api/notation').then((r) => r.text());
  const notes = api('/api/notes').then((r) => r.json());
  const long = page.state.musicxml && page.state.measures.length > 2 * kFirstMeasures;
  const opening = long ? api(`/api/notation?first=1&last=${kFirstMeasures}`).then((r) => r.text()) : null;
  toolkit.setOptions(layoutOptions());
  // A long score's first page is drawn from its first measures alone, while the whole is laid out.
  if (opening) {
    toolkit.loadData(await opening);
    const holder = document.createElement('div');
    holder.className = 'page';
    holder.innerHTML = toolkit.renderToSVG(1);
    container.appendChild(holder);
    page.timings.firstPage = performance.now();
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  const notation = await whole;
  page.notes = await notes;
  if (!notation) {
    drawGrid(container);
    page.drawn = true;
    return;
  }
  toolkit.loadData(notation);
  const count = toolkit.getPageCount();
  container.innerHTML = '';
  for (let p = 0; p < count; ++p) {
    const holder = document.createElement('div');
    holder.className = 'page';
    holder.dataset.page = String(p + 1);
    holder.innerHTML = page.svgs[p] = toolkit.renderToSVG(p + 1);
    container.appendChild(holder);
    if (p === 0 && !page.timings.firstPage) page.timings.firstPage = performance.now();
    await new Promise((resolve) => setTimeout(resolve, 0));  // each page shown as it comes; the page scrolls meanwhile
  }
  toolkit.renderToTimemap();  // for the notes lit as they sound
  indexCells();
  markHiddenLayers();
  drawSelection();
  page.drawn = true;
}

// A JSON score has no notes to engrave: its staves by its measures, a cell each, to select.
function drawGrid(container) {
  const holder = document.createElement('div');
  holder.className = 'page grid';
  const note = document.createElement('p');
  note.textContent = 'A JSON score has no notation: select its measures and staves here; Download shows its flags.';
  holder.appendChild(note);
  const table = document.createElement('div');
  table.style.display = 'grid';
  table.style.gridTemplateColumns = `8em repeat(${page.state.measures.length}, 2.2em)`;
  const byMeasure = page.state.measures.map((printed, m) => ({ measure: m + 1, staves: [] }));
  table.appendChild(document.createElement('span'));
  for (const printed of page.state.measures) {
    const head = document.createElement('span');
    head.className = 'grid-head';
    head.textContent = printed;
    table.appendChild(head);
  }
  page.state.staves.forEach((name, s) => {
    const label = document.createElement('span');
    label.className = 'grid-head';
    label.textContent = name;
    table.appendChild(label);
    byMeasure.forEach((cell) => {
      const box = document.createElement('div');
      box.className = 'grid-cell';
      table.appendChild(box);
      cell.staves.push({ staff: s + 1, element: box });
    });
  });
  holder.appendChild(table);
  container.appendChild(holder);
  page.cells = byMeasure.map((cell) => Object.assign(cell, { element: cell.staves[0].element }));
  drawSelection();
}

// A command, an undo or a redo changes flags alone: each note takes its new colour where it
// is drawn, and nothing is engraved again.
async function recolour() {
  page.notes = await api('/api/notes').then((r) => r.json());
  page.notes.forEach((note, k) => {
    const element = document.getElementById(`qs-note-${k}`);
    if (element && element.getAttribute('color') !== note.colour) {
      element.setAttribute('color', note.colour);
      element.setAttribute('fill', note.colour);
    }
  });
  markHiddenLayers();
}

function noteIndex(element) {
  const id = element && element.id;
  return id && id.startsWith('qs-note-') ? Number(id.slice(8)) : -1;
}

// Each engraved measure and each of its staves, by the notes they hold.
function indexCells() {
  page.cells = [];
  for (const measure of document.querySelectorAll('#pages g.measure')) {
    const cell = { element: measure, measure: 0, staves: [] };
    const staves = measure.querySelectorAll(':scope > g.staff');
    staves.forEach((staffElement, order) => {
      let staff = 0;
      for (const n of staffElement.querySelectorAll('[id^="qs-note-"]')) {
        const note = page.notes[noteIndex(n)];
        if (note && note.placed) {
          staff = note.staff;
          if (!cell.measure) cell.measure = note.measure;
          break;
        }
      }
      cell.staves.push({ staff: staff || order + 1, element: staffElement });
    });
    if (!cell.measure) {
      const any = measure.querySelector('[id^="qs-note-"]');
      const note = any && page.notes[noteIndex(any)];
      if (note && note.placed) cell.measure = note.measure;
    }
    if (cell.measure) page.cells.push(cell);
  }
}

function hiddenLayers() {
  return [...document.querySelectorAll('#layers input')].filter((box) => !box.checked).map((box) => Number(box.dataset.layer));
}

function markHiddenLayers() {
  const hidden = new Set(hiddenLayers());
  for (const element of document.querySelectorAll('#pages [id^="qs-note-"]')) {
    const note = page.notes[noteIndex(element)];
    element.classList.toggle('hidden-layer', !!note && hidden.has(note.layer));
  }
}

// ---- Selecting ---------------------------------------------------------------------------

// Where a staff of a measure is drawn: its five lines, not the slurs and words that reach
// beyond them into the next measure.
function linesRect(staffElement) {
  let left = Infinity, right = -Infinity, top = Infinity, bottom = -Infinity;
  for (const line of staffElement.querySelectorAll(':scope > path')) {
    const r = line.getBoundingClientRect();
    left = Math.min(left, r.left); right = Math.max(right, r.right);
    top = Math.min(top, r.top); bottom = Math.max(bottom, r.bottom);
  }
  if (left === Infinity) return staffElement.getBoundingClientRect();
  return { left, right, top, bottom, width: right - left, height: bottom - top };
}

// The measure and staff under a point of the screen, and the note there if there is one.
function cellAt(x, y, target) {
  let best = null, bestDistance = Infinity;
  for (const cell of page.cells) {
    const r = linesRect(cell.staves[0].element);
    if (x < r.left || x > r.right) continue;
    for (const s of cell.staves) {
      const b = linesRect(s.element);
      const distance = y < b.top ? b.top - y : y > b.bottom ? y - b.bottom : 0;
      if (distance < bestDistance) {
        bestDistance = distance;
        best = { measure: cell.measure, staff: s.staff };
      }
    }
  }
  if (!best || bestDistance > 80) return null;
  const noteElement = target && target.closest && target.closest('[id^="qs-note-"]');
  const note = noteElement ? page.notes[noteIndex(noteElement)] : null;
  if (note && note.placed && note.measure === best.measure && note.staff === best.staff) best.position = note.position;
  return best;
}

function regionOf(a, b) {
  const [first, last] = a.measure < b.measure || (a.measure === b.measure && (a.position ?? 0) <= (b.position ?? 0)) ? [a, b] : [b, a];
  return {
    startMeasure: first.measure,
    endMeasure: last.measure,
    startStaff: Math.min(a.staff, b.staff),
    endStaff: Math.max(a.staff, b.staff),
    startPosition: first.position ?? 0,
    // The editor's region ends before its end position: one past the note it ends on holds that note.
    endPosition: last.position !== undefined ? last.position + 1 : 0x7FFFFFFF,
  };
}

function describe(region) {
  if (!region || !page.state) return 'Nothing selected: click a measure, drag or shift-click to extend.';
  const printed = (m) => page.state.measures[m - 1] ?? String(m);
  const name = (s) => page.state.staves[s - 1] ?? `staff ${s}`;
  const measures = region.startMeasure === region.endMeasure ? `measure ${printed(region.startMeasure)}`
                                                             : `measures ${printed(region.startMeasure)}-${printed(region.endMeasure)}`;
  const staves = region.startStaff === region.endStaff ? name(region.startStaff) : `${name(region.startStaff)} to ${name(region.endStaff)}`;
  let words = `${measures}, ${staves}`;
  if (region.startPosition > 0) words += `, from position ${region.startPosition} of the first`;
  if (region.endPosition !== 0x7FFFFFFF) words += `, to position ${region.endPosition - 1} of the last`;
  return words;
}

function drawSelection() {
  for (const old of document.querySelectorAll('.qs-selection-box')) old.remove();
  $('selection').textContent = describe(page.selection);
  updateButtons();
  const region = page.selection;
  if (!region) return;
  for (const cell of page.cells) {
    if (cell.measure < region.startMeasure || cell.measure > region.endMeasure) continue;
    for (const s of cell.staves) {
      if (s.staff < region.startStaff || s.staff > region.endStaff) continue;
      const holder = s.element.closest('.page');
      const base = holder.getBoundingClientRect();
      const m = linesRect(cell.staves[0].element), b = linesRect(s.element);
      const box = document.createElement('div');
      box.className = 'qs-selection-box';
      Object.assign(box.style, { position: 'absolute', left: `${m.left - base.left}px`, top: `${b.top - base.top - 6}px`,
                                 width: `${m.width}px`, height: `${b.height + 12}px`, background: 'rgba(59,130,246,.16)',
                                 border: '1px solid rgba(59,130,246,.7)', pointerEvents: 'none', boxSizing: 'border-box' });
      holder.style.position = 'relative';
      holder.appendChild(box);
    }
  }
}

function select(region) {
  page.selection = region;
  drawSelection();
}

function setUpSelecting() {
  const container = $('pages');
  let dragging = null;
  container.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    const cell = cellAt(event.clientX, event.clientY, event.target);
    if (!cell) return;
    event.preventDefault();
    if (event.shiftKey && page.anchor) {
      select(regionOf(page.anchor, cell));
      return;
    }
    page.anchor = cell;
    dragging = cell;
    select(regionOf(cell, Object.assign({}, cell, { position: undefined })));
  });
  container.addEventListener('mousemove', (event) => {
    if (!dragging) return;
    const cell = cellAt(event.clientX, event.clientY, event.target);
    if (cell) select(regionOf(dragging, cell));
  });
  window.addEventListener('mouseup', (event) => {
    if (!dragging) return;
    const cell = cellAt(event.clientX, event.clientY, event.target);
    if (cell) {
      // A click (no move) selects the whole measure of that staff; a drag ending on a note ends there.
      const moved = cell.measure !== dragging.measure || cell.staff !== dragging.staff || cell.position !== dragging.position;
      select(moved ? regionOf(dragging, cell)
                   : regionOf(Object.assign({}, dragging, { position: undefined }), Object.assign({}, dragging, { position: undefined })));
    }
    dragging = null;
  });
}

// ---- The menu, running, undo -------------------------------------------------------------

function updateButtons() {
  const state = page.state;
  if (!state) return;
  const running = state.running;
  for (const button of document.querySelectorAll('#menu button')) {
    const item = state.menu.items[Number(button.dataset.item)];
    button.disabled = running || !item.enabled || !page.selection;
    button.title = item.enabled ? (page.selection ? item.description : `${item.description} (select a region first)`)
                                : `${item.description} (greyed: the plug-in's menu status)`;
  }
  $('undo').disabled = !state.canUndo;
  $('redo').disabled = !state.canRedo;
  $('open').disabled = running;
}

function buildMenu() {
  const menu = $('menu');
  menu.innerHTML = '';
  for (const item of page.state.menu.items) {
    const button = document.createElement('button');
    button.textContent = item.text;
    button.dataset.item = String(item.index);
    button.setAttribute('role', 'menuitem');
    button.addEventListener('click', () => run(item.index));
    menu.appendChild(button);
  }
}

async function run(item) {
  if (!page.selection) return;
  say('');
  const response = await api('/api/run', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                           body: JSON.stringify({ item, region: page.selection, hiddenLayers: hiddenLayers() }) });
  if (!response.ok) say((await response.json()).error);
}

function showProgress(state) {
  const box = $('progress-box');
  box.hidden = !state.running;
  if (!state.running) return;
  const p = state.progress || {};
  const bar = $('progress');
  bar.max = Math.max(1, p.total || 1);
  bar.value = p.done || 0;
  const printed = page.state.measures[(p.measure || 1) - 1] ?? p.measure;
  $('progress-text').textContent = p.total ? `${p.done} of ${p.total} (measure ${printed}, ${page.state.staves[(p.staff || 1) - 1] ?? ''})` : 'starting';
}

function showLast(last) {
  if (!last) return;
  if (last.error) return say(last.error);
  const changed = `${last.notesChanged} notes and ${last.entriesChanged} entries changed`;
  const visited = `${last.cellsVisited} of ${last.cellsInRegion} cells visited`;
  say(`${last.command}: ${changed}; ${visited}${last.cancelled ? '; cancelled' : ''}; the plug-in answered ${last.result}`, !last.cancelled);
}

async function onState(state) {
  const first = !page.state;
  const previous = page.state;
  const scoreChanged = !page.state || page.state.opened !== state.opened;
  page.state = state;
  if (first || scoreChanged || JSON.stringify(state.menu) !== JSON.stringify(previous?.menu) || state.plugin !== previous?.plugin) {
    $('score-name').textContent = state.score;
    $('summary').textContent = state.summary;
    $('plugin-name').textContent = state.plugin;
    $('legend').innerHTML = '';
    for (const [what, colour] of state.legend) {
      const item = document.createElement('span');
      const dot = document.createElement('i');
      dot.style.background = colour;
      item.append(dot, what);
      $('legend').appendChild(item);
    }
    buildMenu();
    await listDownloads();
  }
  showProgress(state);
  updateButtons();
  if (scoreChanged && !first) page.selection = null;
  const redraw = state.step !== page.shownStep || scoreChanged;
  const arrived = performance.now();
  if (first || scoreChanged) await drawScore();
  else if (redraw) {
    await recolour();
    page.timings.recolour = performance.now() - arrived;  // from the server's word to every note in its colour
  }
  if (!state.running) showLast(state.last);
  if (redraw) await showTrace();
  page.shownStep = state.step;  // drawn and reported: what a script waits for
}

function listen() {
  const events = new EventSource('/api/events');
  let queue = Promise.resolve();
  events.onmessage = (event) => {
    const state = JSON.parse(event.data);
    queue = queue.then(() => onState(state)).catch((error) => say(String(error)));
  };
  events.onerror = () => say('the server does not answer: has quorla-sim serve ended?');
}

async function undo() { await api('/api/undo', { method: 'POST' }); }
async function redo() { await api('/api/redo', { method: 'POST' }); }

// ---- For plug-in authors: the calls, and another plug-in -------------------------------

async function showTrace() {
  const panel = $('trace-panel');
  if (!panel.open) return;
  const text = await api('/api/trace').then((r) => r.text());
  const pre = $('trace');
  pre.textContent = '';
  if (!text) pre.textContent = page.state.step === 0 ? 'No command has run on this score yet.' : 'No calls traced (a DLL\'s calls stay in the 32-bit build).';
  for (const line of text.split('\n')) {
    if (!line) continue;
    const row = document.createElement(line.startsWith('>> ') ? 'mark' : 'div');
    row.textContent = line;
    pre.appendChild(row);
  }
}

async function loadPlugin(file) {
  if (!file) return;
  say(`loading ${file.name}…`, true);
  const response = await api(`/api/plugin?name=${encodeURIComponent(file.name)}`, { method: 'POST', body: file });
  say(response.ok ? '' : (await response.json()).error, response.ok);
}

// ---- Listening ---------------------------------------------------------------------------

function noteTimes() {
  // Each note's start and end in milliseconds, from the timemap of what is drawn.
  const times = new Map();
  for (const event of toolkit.renderToTimemap()) {
    for (const id of event.on || []) times.set(id, { on: event.tstamp });
    for (const id of event.off || []) if (times.has(id)) times.get(id).off = event.tstamp;
  }
  return times;
}

async function play() {
  stop();
  if (!page.svgs.length) return;
  await Tone.start();
  const xml = await api('/api/playback').then((r) => r.text());
  playToolkit.loadData(xml);
  const encoded = playToolkit.renderToMIDI();
  const midi = new Midi(Uint8Array.from(atob(encoded), (c) => c.charCodeAt(0)));
  // The selection's span of time: from its first measure's first note to its last's end.
  let from = 0, to = Infinity;
  if (page.selection) {
    const times = noteTimes();
    from = Infinity; to = 0;
    page.notes.forEach((note, k) => {
      const t = times.get(`qs-note-${k}`);
      if (!t || !note.placed || note.measure < page.selection.startMeasure || note.measure > page.selection.endMeasure) return;
      from = Math.min(from, t.on);
      to = Math.max(to, t.off ?? t.on);
    });
    if (from === Infinity) { from = 0; to = Infinity; }
  }
  const synth = new Tone.PolySynth(Tone.Synth, { envelope: { attack: 0.01, release: 0.3 } }).toDestination();
  synth.maxPolyphony = 64;
  const start = Tone.now() + 0.15;
  page.scheduled = [];
  midi.tracks.forEach((track, trackIndex) => {
    for (const note of track.notes) {
      const ms = note.time * 1000;
      if (ms < from - 1 || ms >= to - 1 || note.velocity <= 0) continue;  // a silent note is not played at all
      page.scheduled.push({ midi: note.midi, time: note.time, duration: note.duration, velocity: note.velocity, track: trackIndex });
      synth.triggerAttackRelease(Tone.Frequency(note.midi, 'midi').toFrequency(), note.duration, start + note.time - from / 1000, note.velocity);
    }
  });
  const end = Math.min(to, midi.duration * 1000);
  page.playing = { synth, start, from, end, frame: 0, lit: [] };
  $('stop').disabled = false;
  const light = () => {
    if (!page.playing) return;
    const now = (Tone.now() - page.playing.start) * 1000 + page.playing.from;
    for (const element of page.playing.lit) element.classList.remove('playing');
    page.playing.lit = [];
    if (now > page.playing.end + 300) return stop();
    const sounding = toolkit.getElementsAtTime(Math.max(0, Math.floor(now)));
    for (const id of (sounding && sounding.notes) || []) {
      const element = document.getElementById(id);
      if (element) { element.classList.add('playing'); page.playing.lit.push(element); }
    }
    page.playing.frame = requestAnimationFrame(light);
  };
  page.playing.frame = requestAnimationFrame(light);
}

function stop() {
  if (!page.playing) return;
  cancelAnimationFrame(page.playing.frame);
  for (const element of page.playing.lit) element.classList.remove('playing');
  page.playing.synth.releaseAll();
  const synth = page.playing.synth;
  setTimeout(() => synth.dispose(), 500);
  page.playing = null;
  $('stop').disabled = true;
}

// ---- Opening -----------------------------------------------------------------------------

async function open(file) {
  if (!file) return;
  say(`opening ${file.name}…`, true);
  const response = await api(`/api/open?name=${encodeURIComponent(file.name)}`, { method: 'POST', body: file });
  if (response.status === 413) say(`${file.name} is far larger than this server reads (quorla-sim serve --max-input MB); the score shown stays`);
  else if (!response.ok) say((await response.json()).error);
  else say('', true);
}

// ---- Downloads: what the command line writes ---------------------------------------------

async function listDownloads() {
  const offered = await api('/api/downloads').then((r) => r.json());
  const select = $('download-kind');
  select.innerHTML = '';
  for (const d of offered) {
    const option = document.createElement('option');
    option.value = JSON.stringify([d.option, d.ending]);
    option.textContent = `${d.what} (${d.ending})`;
    select.appendChild(option);
  }
}

async function download() {
  const [output, ending] = JSON.parse($('download-kind').value);
  say(`making ${ending}…`, true);
  const response = await api(`/api/download?output=${encodeURIComponent(output)}&ending=${encodeURIComponent(ending)}`);
  if (!response.ok) return say((await response.json()).error);
  const name = (response.headers.get('Content-Disposition') || '').match(/filename="([^"]*)"/)?.[1] || `score${ending}`;
  const link = document.createElement('a');
  link.href = URL.createObjectURL(await response.blob());
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  say(`${name} downloaded`, true);
}

// ---- Start -------------------------------------------------------------------------------

function setUp() {
  setUpSelecting();
  $('undo').addEventListener('click', undo);
  $('redo').addEventListener('click', redo);
  $('cancel').addEventListener('click', () => api('/api/cancel', { method: 'POST' }));
  $('play').addEventListener('click', () => play().catch((error) => say(String(error))));
  $('stop').addEventListener('click', stop);
  $('zoom-in').addEventListener('click', () => { page.scale = Math.min(120, page.scale + 10); drawScore(); });
  $('zoom-out').addEventListener('click', () => { page.scale = Math.max(15, page.scale - 10); drawScore(); });
  for (const box of document.querySelectorAll('#layers input')) box.addEventListener('change', markHiddenLayers);
  $('open').addEventListener('change', (event) => { open(event.target.files[0]); event.target.value = ''; });
  $('download').addEventListener('click', () => download().catch((error) => say(String(error))));
  $('plugin-file').addEventListener('change', (event) => { loadPlugin(event.target.files[0]); event.target.value = ''; });
  $('trace-panel').addEventListener('toggle', showTrace);
  document.addEventListener('dragover', (event) => { event.preventDefault(); document.body.classList.add('dropping'); });
  document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dropping');
    open(event.dataTransfer.files[0]);
  });
  document.addEventListener('keydown', (event) => {
    if (!(event.ctrlKey || event.metaKey)) return;
    const key = event.key.toLowerCase();
    if (key === 'z' && !event.shiftKey) { event.preventDefault(); undo(); }
    else if ((key === 'z' && event.shiftKey) || key === 'y') { event.preventDefault(); redo(); }
  });
}

const scriptStart = performance.now();
page.ready = (async () => {
  setUp();
  const verovioModule = await createVerovioModule();
  toolkit = new VerovioToolkit(verovioModule);
  playToolkit = new VerovioToolkit(verovioModule);
  Object.assign(page.timings, { script: scriptStart, verovio: performance.now() });
  const state = await api('/api/state').then((r) => r.json());
  await onState(state);
  page.timings.drawn = performance.now();
  listen();
})().catch((error) => say(`the page could not start: ${error}`));
