// Verovio, run for quorla-sim: it hands over MusicXML it has prepared, and reads back what
// this writes. Nothing here knows of flags or plug-ins.
//
//   node engrave.mjs notation SCORE.musicxml FOLDER   every page as FOLDER/page-N.svg; prints N
//   node engrave.mjs midi SCORE.musicxml FILE.mid     the score's playback as a MIDI file
//
// Exit status 0 when written, 1 when Verovio could not read the score (its log on stderr).
import fs from 'node:fs';
import path from 'node:path';
import createVerovioModule from 'verovio/wasm';
import { VerovioToolkit } from 'verovio/esm';

const [mode, input, output] = process.argv.slice(2);
if (!['notation', 'midi'].includes(mode) || !input || !output) {
    process.stderr.write('usage: engrave.mjs notation|midi SCORE.musicxml OUTPUT\n');
    process.exit(2);
}

const toolkit = new VerovioToolkit(await createVerovioModule());
toolkit.setOptions({
    inputFrom: 'musicxml',
    pageWidth: 2100,
    adjustPageHeight: true,
    breaks: 'auto',
    footer: 'none',
    // Every staff drawn in every system, so that a region over a resting staff shows.
    condense: 'none',
    // The same score engraves to the same bytes.
    xmlIdSeed: 1,
});
if (!toolkit.loadData(fs.readFileSync(input, 'utf8'))) {
    process.stderr.write(toolkit.getLog() || 'Verovio could not read the score\n');
    process.exit(1);
}

if (mode === 'notation') {
    const pages = toolkit.getPageCount();
    for (let page = 1; page <= pages; ++page)
        fs.writeFileSync(path.join(output, `page-${page}.svg`), toolkit.renderToSVG(page));
    process.stdout.write(`${pages}\n`);
} else {
    fs.writeFileSync(output, Buffer.from(toolkit.renderToMIDI(), 'base64'));
}
