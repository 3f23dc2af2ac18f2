// The data files of a workspace that opens, in a folder another Arborix run is
// writing to, end to end: the real `arborix` under WebKitWebDriver on a virtual
// display. The loading dialog says that the opening waits for that run and
// offers Cancel, which ends the wait while the other run still writes; the
// journal that run left behind, unusable, is set aside when the workspace opens
// again, and the user is told so. Run by ctest (label `desktop`).
//
// The other run is played by flock(1) holding the locks a live publication
// holds: the folder's and its journal's.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { launch, until, userFolders } from '../webdriver.mjs';

const binary = process.env.ARBORIX_BINARY;
assert.ok(binary, 'ARBORIX_BINARY names the arborix executable');

let work;
let app;
let results;
let journal;
let workspaceFile;
let holder = null;

function workspace(dataFile) {
    return {
        datainouts: {
            inputs: [{
                id: 'input-1', name: 'Weather', inputType: 'textFile', filePath: dataFile,
                formatSettings: {
                    headerRows: 1, delimiter: 'Comma (,)', decimalSeparator: 'Point (.)',
                    extractTitles: true, extractTitlesRow: 1, extractUnits: false, extractUnitsRow: 2,
                },
                timeSettings: {
                    independentVariableColumnIndex: 0, dateColumnEnabled: false, dateColumnIndex: 1,
                    dateFormat: 'dd/MM/yyyy', timeColumnEnabled: false, timeColumnIndex: 1, timeFormat: 'HH:mm:ss',
                    decimalTime: 0, decimalTimeUnit: 'd',
                },
                columnUnits: [],
                columnTitles: [],
            }],
            outputs: [],
        },
        modelling: { modelCode: '' },
    };
}

// Another run's publication in `results`: the folder and its journal, locked until
// release().
async function holdFolder() {
    holder = spawn('flock', ['--exclusive', '--close', results,
        'flock', '--exclusive', '--close', journal, 'sh', '-c', 'echo held; exec sleep 600'],
    { detached: true, stdio: ['ignore', 'pipe', 'inherit'] });
    await once(holder.stdout, 'data');
}

function release() {
    if (!holder) return;
    try {
        process.kill(-holder.pid, 'SIGKILL');
    } catch {
        // already ended
    }
    holder = null;
}

// Starts opening the workspace into main, as File > Open does once the file is
// read, without waiting for the opening.
async function startOpening() {
    const content = JSON.parse(await fs.readFile(workspaceFile, 'utf8'));
    await app.execute(`window.__opening = 'going';
        window.arborixApp.processWorkspaceData(arguments[0], arguments[1])
            .then(() => { window.__opening = 'done'; }, (e) => { window.__opening = String(e); });
        return true;`, content, workspaceFile);
}

async function openingDone() {
    await until('the opening over', () => app.execute(`return window.__opening === 'done'
        && window.arborixApp.currentWorkspaceFile === arguments[0]
        && document.getElementById('workspace-loading-overlay')?.hidden === true`, workspaceFile));
}

before(async () => {
    work = await fs.mkdtemp(path.join(os.tmpdir(), 'arborix-data-files-'));
    const dialogs = path.join(work, 'dialogs.jsonl');
    await fs.writeFile(dialogs, '');
    results = path.join(work, 'results');
    await fs.mkdir(results);
    const data = path.join(results, 'weather.csv');
    await fs.writeFile(data, 't,v\n0,1\n1,2\n');
    journal = path.join(results, '.arborix-aaaaaaaa.journal');
    await fs.writeFile(journal, 'not a journal\n');
    workspaceFile = path.join(work, 'weather.arbx');
    await fs.writeFile(workspaceFile, JSON.stringify(workspace(data), null, 2));
    app = await launch({ binary, args: [], env: { ...userFolders(work), ARBORIX_TEST_DIALOGS: dialogs } });
    await app.switchToLabel('main');
    await app.waitFor('return Boolean(window.arborixApp && window.arborixApp.dataIOModule)');
});

after(async () => {
    release();
    if (app) await app.quit();
    if (work) await fs.rm(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

describe('data files of an opening workspace', () => {
    test('a wait for another run is shown in the loading dialog, and Cancel ends it', async () => {
        await holdFolder();
        await startOpening();
        const line = `Another Arborix run is writing its results to '${results}'; waiting for it to finish`;
        const shown = await until('the wait shown', () => app.execute(`
            const text = document.querySelector('#workspace-loading-notice .workspace-loading-notice-text');
            const cancel = document.getElementById('workspace-loading-cancel');
            return text && cancel && !cancel.hidden && cancel.getClientRects().length > 0 ? text.textContent : null;`));
        assert.equal(shown, line);
        assert.equal(await app.execute('return window.__opening'), 'going');

        await app.click(await app.find('#workspace-loading-cancel'));
        await openingDone();
        // The other run still writes: the wait ended by the cancel. The file was not read.
        assert.ok(holder && holder.exitCode === null);
        const inputs = await app.call('dataio_get_inputs');
        assert.equal(inputs.ok?.[0]?.rawFileContent ?? null, null, JSON.stringify(inputs));
        assert.equal(await app.execute('return document.getElementById("workspace-loading-notice")'), null);
    });

    test('the journal the other run left unusable is set aside, and the user is told', async () => {
        release();
        await startOpening();
        await openingDone();
        const aside = path.join(results, 'arborix-unused-aaaaaaaa.journal');
        const told = `test dialogs: message "Data I/O": Journal '${journal}' of an interrupted Arborix run was not used (it is not in the form Arborix writes) and nothing it names was changed; it was renamed '${aside}'`;
        await until('the message', () => app.log.join('').includes(told));
        const inputs = await app.call('dataio_get_inputs');
        assert.equal(inputs.ok?.[0]?.rawFileContent, 't,v\n0,1\n1,2\n', JSON.stringify(inputs));
    });
});
