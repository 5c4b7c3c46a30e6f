// Verovio, run for quorla-sim: it hands over MusicXML it has prepared, and reads back what
// this writes. Nothing here knows of flags or plug-ins. One start does the whole job:
//
//   node engrave.mjs FOLDER
//     FOLDER/notation.musicxml, where there is one: every page as FOLDER/page-N.svg
//     FOLDER/playback.musicxml, where there is one: its playback as FOLDER/playback.mid
//
// On standard output, a line per step as it ends, for quorla-sim's progress: "notation
// loaded", "page K of N" for each page, "pages N", "playback loaded", "playback rendered".
// Exit status, each failure with its own (quorla-sim tells them apart by it; Node.js's own
// failures are 1): 0 written; 2 a wrong command line; 10 Verovio refused the score (its log
// on stderr); 11 out of memory; 12 another failure (its message on stderr); 13 Node.js too
// old for Verovio.
// No import is static and nothing awaits at the top, so that an old Node.js reaches the
// check of its version rather than a syntax error.

const kLeastNode = [14, 18];  // what the pinned Verovio declares it needs

const [major, minor] = process.versions.node.split('.').map(Number);
if (major < kLeastNode[0] || (major === kLeastNode[0] && minor < kLeastNode[1])) {
    process.stderr.write(`Node.js ${process.version} is too old for Verovio, which needs ${kLeastNode.join('.')} or later\n`);
    process.exit(13);
}

const isOutOfMemory = (error) =>
    /out of memory|Cannot enlarge memory|\bOOM\b|Array buffer allocation failed|bad_alloc|could not allocate memory/i.test(String(error && (error.stack || error)));

function fail(error) {
    process.stderr.write(`${error && error.message ? error.message : error}\n`);
    process.exit(isOutOfMemory(error) ? 11 : 12);
}
process.on('uncaughtException', fail);
process.on('unhandledRejection', fail);

async function main() {
    const [folder] = process.argv.slice(2);
    if (!folder || process.argv.length !== 3) {
        process.stderr.write('usage: engrave.mjs FOLDER (holding notation.musicxml, playback.musicxml or both)\n');
        process.exit(2);
    }
    const fs = await import('node:fs');
    const path = await import('node:path');
    const { default: createVerovioModule } = await import('verovio/wasm');
    const { VerovioToolkit } = await import('verovio/esm');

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
    const load = (name) => {
        if (!toolkit.loadData(fs.readFileSync(path.join(folder, name), 'utf8'))) {
            process.stderr.write(toolkit.getLog() || 'Verovio could not read the score\n');
            process.exit(10);
        }
    };

    if (fs.existsSync(path.join(folder, 'notation.musicxml'))) {
        load('notation.musicxml');
        process.stdout.write('notation loaded\n');
        const pages = toolkit.getPageCount();
        for (let page = 1; page <= pages; ++page) {
            fs.writeFileSync(path.join(folder, `page-${page}.svg`), toolkit.renderToSVG(page));
            process.stdout.write(`page ${page} of ${pages}\n`);
        }
        process.stdout.write(`pages ${pages}\n`);
    }
    if (fs.existsSync(path.join(folder, 'playback.musicxml'))) {
        load('playback.musicxml');
        process.stdout.write('playback loaded\n');
        fs.writeFileSync(path.join(folder, 'playback.mid'), Buffer.from(toolkit.renderToMIDI(), 'base64'));
        process.stdout.write('playback rendered\n');
    }
}

main().catch(fail);
