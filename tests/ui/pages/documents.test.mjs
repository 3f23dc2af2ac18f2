// The document window's files in a real page: saving (key order, one save at a time),
// opening and Open Recent, loading order and progress, the Botaniq import, closing
// the window and quitting, and the modified state the back end is told of.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRig } from '../support/rig.mjs';
import { standIns, withoutModules } from '../support/stand-ins-page.js';
import { looksRight } from '../support/looks-right.mjs';
import { test } from '../../support/parts.mjs';

let rig;
let shared;
before(async () => {
    rig = await startRig();
    shared = await rig.newSession();
});
after(async () => {
    await shared?.close();
    await rig?.close();
});

const SECTIONS = {
    DataIOModule: { values: { getInputData: { inputs: [{ id: 'input-1', name: 'weather' }], outputs: [] } } },
    ModellingModule: { values: { getCurrentModelCode: 'k = 0.1', getModellingData: { modelScene: null }, getModellingUIData: { modelSceneViewer: null } } },
    SimulationModule: { values: { getSimulationData: { solver: 'Euler' }, getSimulationUIData: { dashboards: [] } } },
    CalibrationModule: { values: { getCalibrationData: { method: 'Static calibration' }, getCalibrationUIData: { stateModelComponents: {} } } },
    SensitivityModule: { values: { getSensitivityData: { method: 'Local analysis' } } },
    UncertaintyModule: { values: { getUncertaintyData: { simulationNumber: 10 } } },
    DocumentationModule: {},
    ExamplesModule: {},
    BotaniqImportModule: {},
};
const KEYS = ['datainouts', 'modelling', 'simulation', 'calibration', 'calibrationUI', 'modellingUI', 'sensitivity',
    'uncertainty', 'simulationUI'];

// A document window: `file` makes it show that workspace (null: untitled), `modules`
// the stand-ins (all with their sections by default), `dirty` marks it changed.
async function openDocument(session, { label = 'document-doc', file = '/data/crop.arbx', modules = SECTIONS, dirty = false,
    content = { datainouts: { inputs: [], outputs: [] }, modelling: { modelCode: 'k = 0.1' } }, beforeScripts = [] } = {}) {
    session.shell.command('get_document', () => (file ? { file_path: file, content, is_modified: false } : null));
    // the back end's usual answers, unless the test has set its own
    const usual = {
        save_document: () => ({ file_path: file ?? '/data/saved.arbx', content: {}, is_modified: false }),
        save_document_as: () => null,
        force_close_window: () => null,
        close_document_window: () => null,
        cancel_quit_request: () => null,
        request_app_quit: () => null,
    };
    for (const [name, answer] of Object.entries(usual)) if (!session.shell.commands.has(name)) session.shell.command(name, answer);
    const page = await session.openWindow(label, { before: [...beforeScripts, standIns(modules)] });
    await session.settled(page);
    if (dirty) await page.evaluate(() => window.arborixApp.markDirty());
    return page;
}

async function withSession(run) {
    await run(await shared.reset());
}

const messages = (session) => session.shell.dialogLog.filter((d) => d.kind === 'message').map((d) => d.args[0]);
const standInCalls = (page) => page.evaluate(() => window.__standInLog ?? []);
// Everything the page sent so far is in the fake shell's logs (the document flows wait
// on no timer).
const settle = (page) => page.evaluate(() => window.__fakeShell.flush());

// Starts a case over in an open window (opening a window costs far more): no calls
// or dialogs logged, the workspace file and dirty flag as given.
async function startCase(session, page, { file, dirty }) {
    session.shell.calls.length = 0;
    session.shell.dialogLog.length = 0;
    await page.evaluate(([f, d]) => {
        const app = window.arborixApp;
        app.currentWorkspaceFile = f;
        app.isDirty = d;
        app.recentFiles = f ? [f] : [];
        window.__standInCalls.length = 0;
    }, [file, dirty]);
}

test('saving sends the nine keys in order, the defaults of absent modules, and the edit still in the field', async () => {
    await withSession(async (session) => {
        const modules = {
            DataIOModule: { markup: '<input id="site" onchange="window.siteName = this.value">' },
            SimulationModule: SECTIONS.SimulationModule,
        };
        const page = await openDocument(session, { modules, beforeScripts: [withoutModules(['ModellingModule'])] });
        await page.evaluate(() => {
            window.arborixApp.dataIOModule.getInputData = async () => ({ inputs: [{ id: 'input-1', name: window.siteName ?? null }] });
        });
        await page.fill('#site', 'Wageningen');
        // the field still has the focus: its change has not fired
        await page.evaluate(() => window.arborixApp.saveDocument());
        const [save] = session.shell.callsOf('save_document');
        assert.deepEqual(Object.keys(save.args.content), KEYS);
        assert.deepEqual(save.args.content.datainouts, { inputs: [{ id: 'input-1', name: 'Wageningen' }] });
        assert.deepEqual(save.args.content.modelling, { modelCode: '' });
        assert.deepEqual(save.args.content.simulation, { solver: 'Euler' });
        assert.equal(save.args.content.calibration.optimiser, 'Simplex');
        assert.deepEqual(save.args.content.uncertainty, { simulationNumber: 1000, sourceComponents: [], targetComponents: [] });
        assert.deepEqual(save.args.content.simulationUI, { dashboards: [] });
        assert.equal(save.label, 'document-doc');
        assert.deepEqual(session.errorsOf(page), []);
    });
});

test('two quick saves send one save_document; a Save As asked for meanwhile shows no dialog', async () => {
    await withSession(async (session) => {
        const page = await openDocument(session, { dirty: true });
        const held = session.shell.hold('save_document');
        await page.evaluate(() => {
            const app = window.arborixApp;
            window.saves = [app.saveDocument(), app.saveDocument(), app.saveDocumentAs()];
            window.same = window.saves[0] === window.saves[1] && window.saves[1] === window.saves[2];
        });
        await held.reached;
        await settle(page);
        assert.equal(await page.evaluate(() => window.same), true);
        assert.equal(await page.evaluate(() => window.arborixApp.activeSavePromise !== null), true);
        held.release({ file_path: '/data/crop.arbx', content: {}, is_modified: false });
        await page.evaluate(() => Promise.all(window.saves));
        assert.equal(session.shell.callsOf('save_document').length, 1);
        assert.deepEqual(session.shell.callsOf('save_document_as'), []);
        assert.deepEqual(await page.evaluate(() => [window.arborixApp.isDirty, window.arborixApp.activeSavePromise]), [false, null]);
        // the next save is a save of its own
        await page.evaluate(() => window.arborixApp.saveDocument());
        assert.equal(session.shell.callsOf('save_document').length, 2);
        // a plain save leaves the recent files as the load made them
        assert.deepEqual(await page.evaluate(() => window.arborixApp.recentFiles), ['/data/crop.arbx']);
    });
});

test('Save As: a new file, a cancelled dialog, a failure; an untitled window\'s Save asks for a file', async () => {
    // how save_document_as answers -> file, dirty, recent files, messages
    const cases = [
        ['a new file', () => ({ file_path: '/data/copy.arbx', content: {}, is_modified: false }),
            '/data/copy.arbx', false, ['/data/copy.arbx', '/data/crop.arbx'], []],
        ['cancelled', () => null, '/data/crop.arbx', true, ['/data/crop.arbx'], []],
        ['failed', () => { throw new Error('Failed to write file: read-only file system'); }, '/data/crop.arbx', true,
            ['/data/crop.arbx'], ['Failed to save workspace: Failed to write file: read-only file system']],
    ];
    await withSession(async (session) => {
        const page = await openDocument(session);
        for (const [name, answer, file, dirty, recent, alerts] of cases) {
            await startCase(session, page, { file: '/data/crop.arbx', dirty: true });
            session.shell.command('save_document_as', answer);
            await page.evaluate(() => window.arborixApp.saveDocumentAs());
            const state = await page.evaluate(() => [window.arborixApp.currentWorkspaceFile, window.arborixApp.isDirty,
                window.arborixApp.recentFiles]);
            assert.deepEqual(state, [file, dirty, recent], name);
            assert.deepEqual(messages(session), alerts, name);
            assert.deepEqual(session.shell.callsOf('save_document'), [], name);
        }
        await startCase(session, page, { file: null, dirty: true });
        session.shell.command('save_document_as', () => ({ file_path: '/data/new.arbx', content: {}, is_modified: false }));
        await page.evaluate(() => window.arborixApp.saveDocument());
        assert.deepEqual(session.shell.callsOf('save_document'), []);
        assert.equal(session.shell.callsOf('save_document_as').length, 1);
        assert.equal(await page.evaluate(() => window.arborixApp.currentWorkspaceFile), '/data/new.arbx');
    });
});

test('a save that cannot read a section or commit the field sends nothing and says why', async () => {
    const cases = [
        ['a section', { SimulationModule: { ...SECTIONS.SimulationModule, failing: { getSimulationUIData: 'dashboard 2 has no chart' } } },
            null, 'Failed to save workspace: dashboard 2 has no chart'],
        ['the focused field', { DataIOModule: { ...SECTIONS.DataIOModule, markup: '<input id="f" onchange="throw new Error(\'not a number: 1,5\')">' } },
            '#f', 'Failed to save workspace: not a number: 1,5'],
    ];
    for (const [name, modules, field, alert] of cases) {
        await withSession(async (session) => {
            const page = await openDocument(session, { modules: { ...SECTIONS, ...modules }, dirty: true });
            if (field) await page.fill(field, '1,5');
            await page.evaluate(() => window.arborixApp.saveDocument());
            assert.deepEqual(session.shell.callsOf('save_document'), [], name);
            assert.deepEqual(messages(session), [alert], name);
            assert.equal(await page.evaluate(() => window.arborixApp.isDirty), true, name);
            assert.ok(session.errorsOf(page).some((e) => e.includes('could not be saved')), name);
        });
    }
});

test('File > Open loads into this window, model before analyses, and keeps the documentation page', async () => {
    await withSession(async (session) => {
        const page = await openDocument(session, { file: null });
        session.shell.command('load_workspace_file', () => ({
            file_path: '/data/staci.arbx', is_modified: false,
            content: { modelling: { modelCode: 'x = 1' }, simulation: { solver: 'Bdf' }, sensitivity: { method: 'Morris screening' } },
        }));
        await page.click('.nav-item[data-page="documentation"]');
        const start = (await standInCalls(page)).length;
        const calls = await page.evaluate(() => window.__standInCalls.length);
        await page.evaluate(() => window.arborixApp.openDocument());
        const log = (await standInCalls(page)).slice(start).filter((c) => !/setPageActive|Documentation|render/.test(c));
        assert.deepEqual(log, [
            // the editor's compiled-model check is under way before the reset
            'ModellingModule.beginEditorSupportCheck',
            'DataIOModule.resetInputData', 'SimulationModule.resetSimulationData', 'ModellingModule.resetModellingData',
            'CalibrationModule.resetCalibrationData', 'SensitivityModule.resetSensitivityData', 'UncertaintyModule.resetUncertaintyData',
            'DataIOModule.loadInputData', 'DataIOModule.loadFileContentForInputs', 'DataIOModule.validateInputFilePaths',
            'ModellingModule.loadFromWorkspaceData', 'SimulationModule.loadSimulationData', 'CalibrationModule.loadCalibrationData',
            'SensitivityModule.loadSensitivityData', 'UncertaintyModule.loadUncertaintyData', 'SimulationModule.loadModelComponents',
            'CalibrationModule.refreshCalibrationModelComponents', 'SensitivityModule.refreshSensitivityModelComponents',
            'UncertaintyModule.refreshUncertaintyModelComponents',
            // with the 3D modules at hand, the 3D views are prepared before the window is shown
            'ModellingModule.initializeModelSceneViewer', 'SimulationModule.prewarmDashboards',
        ]);
        const args = await page.evaluate((from) => Object.fromEntries(window.__standInCalls.slice(from)
            .filter((c) => /load(InputData|CalibrationData|SensitivityData|UncertaintyData|SimulationData)$/.test(c.name))
            .map((c) => [c.name.split('.')[1], c.args])), calls);
        // a document without a Data I/O section loads as empty lists; absent analyses as null
        assert.deepEqual(args, {
            loadInputData: [{ inputs: [], outputs: [] }],
            loadSimulationData: [{ solver: 'Bdf' }, null], // no simulationUI section: the module reads its own
            loadCalibrationData: [null, null],
            loadSensitivityData: [{ method: 'Morris screening' }],
            loadUncertaintyData: [null],
        });
        assert.deepEqual(session.shell.callsOf('load_workspace_file').map((c) => c.args), [{ filePath: null, showDialog: true }]);
        const state = await page.evaluate(() => ({
            page: window.arborixApp.currentPage,
            shown: document.getElementById('documentation-page').style.display,
            file: window.arborixApp.currentWorkspaceFile,
            recent: window.arborixApp.recentFiles,
        }));
        assert.deepEqual(state, { page: 'documentation', shown: 'block', file: '/data/staci.arbx', recent: ['/data/staci.arbx'] });
        assert.deepEqual(session.shell.callsOf('update_recent_files_menu').at(-1).args, { recentFiles: ['/data/staci.arbx'] });
    });
});

test('opening shows each data file\'s name and counter while it is read', async () => {
    await withSession(async (session) => {
        const page = await openDocument(session, { file: null });
        const held = session.shell.hold('test_read_file');
        await page.evaluate(() => {
            window.arborixApp.dataIOModule.loadFileContentForInputs = async ({ onProgress }) => {
                onProgress(0, 3, 'soil.csv');
                onProgress(1, 3, 'weather.csv');
                await window.__ARBORIX__.core.invoke('test_read_file');
                onProgress(2, 3, 'yield.csv');
            };
            window.opening = window.arborixApp.processWorkspaceData({ datainouts: { inputs: [{ id: 'input-1' }] } }, '/w.arbx');
        });
        await held.reached;
        assert.equal(await page.textContent('#workspace-loading-detail'), 'weather.csv (2/3)');
        assert.match(await page.textContent('#workspace-loading-text'), /^Loading data files/);
        held.release(null);
        await page.evaluate(() => window.opening);
        assert.equal(await page.isVisible('#workspace-loading-overlay'), false);
    });
});

test('Open and Open Recent failures say so; a failing recent file leaves the list', async () => {
    await withSession(async (session) => {
        const seed = () => localStorage.setItem('arborix_recent_files', JSON.stringify(['/gone.arbx', '/kept.arbx']));
        const page = await openDocument(session, { file: null, beforeScripts: [seed] });
        session.shell.command('load_workspace_file', ({ filePath }) => {
            throw new Error(filePath ? 'File no longer exists' : 'Failed to parse file: expected value at line 1');
        });
        await page.evaluate(() => window.arborixApp.openDocument());
        await page.evaluate(() => window.arborixApp.openRecentFile(window.arborixApp.recentFiles[0]));
        assert.deepEqual(messages(session), ['Failed to open workspace: Failed to parse file: expected value at line 1',
            'Failed to open workspace: File no longer exists']);
        const state = await page.evaluate(() => [window.arborixApp.recentFiles, localStorage.getItem('arborix_recent_files')]);
        assert.deepEqual(state, [['/kept.arbx'], '["/kept.arbx"]']);
        assert.deepEqual(session.shell.callsOf('update_recent_files_menu').at(-1).args, { recentFiles: ['/kept.arbx'] });
    });
});

test('one Open Recent at a time; a load that fails also drops the path', async () => {
    await withSession(async (session) => {
        const seed = () => localStorage.setItem('arborix_recent_files', JSON.stringify(['/a.arbx', '/b.arbx']));
        const page = await openDocument(session, { file: null, beforeScripts: [seed],
            modules: { ...SECTIONS, ModellingModule: { ...SECTIONS.ModellingModule, failing: { loadFromWorkspaceData: 'unknown solver' } } } });
        const held = session.shell.hold('load_workspace_file');
        await page.evaluate(() => {
            window.first = window.arborixApp.openRecentFile('/a.arbx');
            window.arborixApp.openRecentFile('/b.arbx');
        });
        await held.reached;
        held.release({ file_path: '/a.arbx', content: { modelling: { modelCode: 'x' } }, is_modified: false });
        await page.evaluate(() => window.first);
        assert.deepEqual(session.shell.callsOf('load_workspace_file').map((c) => c.args.filePath), ['/a.arbx']);
        assert.deepEqual(await page.evaluate(() => window.arborixApp.recentFiles), ['/b.arbx']);
        assert.deepEqual(messages(session), ['Failed to open workspace: unknown solver']);
        // the guard is down again
        await page.evaluate(() => window.arborixApp.openRecentFile('/b.arbx'));
        assert.equal(session.shell.callsOf('load_workspace_file').length, 2);
    });
});

test('a Botaniq import loads numbered inputs into this window and leaves it changed and untitled', async () => {
    await withSession(async (session) => {
        const data = {
            inputs: [{ id: 'old', name: 'Weather' }, { name: 'Soil' }, { name: 'Yield' }],
            outputs: [{ name: 'Results' }, { id: 'x', name: 'Fit' }],
            model: { code: 'k = 1' }, simulation: { solver: 'Euler' }, warnings: ['Colours are not carried over'],
        };
        session.shell.command('import_botaniq_workspace', () => ({ target: 'current', data }));
        const page = await openDocument(session, { modules: { ...SECTIONS, BotaniqImportModule: undefined } });
        await page.evaluate(() => window.arborixApp.importBotaniqWorkspace('/old/crop.bqw'));
        assert.deepEqual(session.shell.callsOf('import_botaniq_workspace').map((c) => c.args), [{ filePath: '/old/crop.bqw' }]);
        const loaded = await page.evaluate(() => window.__standInCalls.filter((c) => c.name === 'DataIOModule.loadInputData').at(-1).args[0]);
        assert.deepEqual(loaded.inputs.map((i) => i.id), ['input-1', 'input-2', 'input-3']);
        assert.deepEqual(loaded.outputs.map((o) => o.id), ['output-1', 'output-2']);
        const modelling = await page.evaluate(() => window.__standInCalls.filter((c) => c.name === 'ModellingModule.loadFromWorkspaceData').at(-1).args);
        // (a stand-in begins no compiled-model check for the editor)
        assert.deepEqual(modelling, [{ modelCode: 'k = 1' }, null, { supportCheck: null }]);
        assert.deepEqual(await page.evaluate(() => [window.arborixApp.isDirty, window.arborixApp.currentWorkspaceFile,
            window.arborixApp.recentFiles]), [true, null, ['/data/crop.arbx']]);
        // the back end is told last that the window holds changes
        assert.deepEqual(session.shell.callsOf('set_document_modified').at(-1).args, { modified: true });
        assert.deepEqual(session.errorsOf(page), []);

        // a new window takes the data: nothing happens here
        session.shell.command('import_botaniq_workspace', () => ({ target: 'new', data }));
        const loads = session.shell.callsOf('update_recent_files_menu').length;
        await page.evaluate(() => window.arborixApp.importBotaniqWorkspace('/old/other.bqw'));
        assert.equal(session.shell.callsOf('update_recent_files_menu').length, loads);

        session.shell.command('import_botaniq_workspace', () => { throw new Error('Botaniq file not found: /old/none.bqw'); });
        await page.evaluate(() => window.arborixApp.importBotaniqWorkspace('/old/none.bqw'));
        assert.deepEqual(messages(session), ['Failed to import Botaniq workspace: Botaniq file not found: /old/none.bqw']);
    });
});

test('a window that fails to load its pending import says so', async () => {
    await withSession(async (session) => {
        session.shell.command('get_pending_botaniq_import', () => ({ inputs: [{ name: 'a' }], warnings: [] }));
        const modules = { ...SECTIONS, BotaniqImportModule: undefined, DataIOModule: { failing: { loadInputData: 'column 3 has no unit' } } };
        const page = await openDocument(session, { file: null, modules });
        assert.deepEqual(messages(session), ['Failed to import Botaniq workspace: column 3 has no unit']);
        assert.equal(await page.isVisible('#workspace-loading-overlay'), false);
    });
});

test('the page tells the back end when its workspace changes state, once per change', async () => {
    await withSession(async (session) => {
        const page = await openDocument(session, { file: null });
        await page.evaluate(() => {
            const app = window.arborixApp;
            app.markDirty();
            app.markDirty();
            app.markDirty();
        });
        await page.waitForFunction(() => window.__fakeShell.log.filter((e) => e.name === 'set_document_modified').length >= 1);
        await settle(page);
        assert.deepEqual(session.shell.callsOf('set_document_modified').map((c) => c.args.modified), [true]);
        await page.evaluate(() => window.arborixApp.markClean());
        await page.waitForFunction(() => window.__fakeShell.log.filter((e) => e.name === 'set_document_modified').length >= 2);
        assert.deepEqual(session.shell.callsOf('set_document_modified').map((c) => c.args.modified), [true, false]);
    });
});

// ---- closing and quitting ---------------------------------------------------------

const closeCommands = (session) => session.shell.calls
    .filter((c) => ['force_close_window', 'close_document_window', 'cancel_quit_request', 'save_document', 'save_document_as'].includes(c.name))
    .map((c) => (c.name === 'cancel_quit_request' ? `cancel_quit_request(${c.args.windowLabel})` : c.name));

async function requestClose(session, page, event) {
    await session.shell.emit(event, 'document-doc');
}

async function answerDialog(page, button) {
    await page.waitForSelector('.close-dialog');
    if (button === 'Escape') await page.keyboard.press('Escape');
    else if (button === 'overlay') await page.mouse.click(5, 5);
    else if (button === 'x') await page.click('.close-dialog-close');
    else await page.click(`.close-dialog-button:text-is("${button}")`);
    await page.waitForFunction(() => !document.querySelector('.close-dialog-overlay') && !window.arborixApp.isShowingCloseDialog
        && !window.arborixApp._closeRunning);
}

test('closing: each answer to the question, in a plain close and in a quit', async () => {
    // event, dirty, has file, answer, save answer -> commands sent, dirty after, file after
    const cases = [
        ['window-close', false, true, null, null, ['force_close_window'], false],
        ['app-quit-requested', false, true, null, null, ['force_close_window'], false],
        ['menu-close', true, true, 'No', null, ['close_document_window'], false],
        ['app-quit-requested', true, true, 'Cancel', null, ['cancel_quit_request(document-doc)'], true],
        ['window-close', true, true, 'Cancel', null, [], true],
        ['app-quit-requested', true, true, 'Escape', null, ['cancel_quit_request(document-doc)'], true],
        ['window-close', true, true, 'overlay', null, [], true],
        ['window-close', true, true, 'x', null, [], true],
        ['window-close', true, true, 'Yes', { file_path: '/data/crop.arbx' }, ['save_document', 'close_document_window'], false],
        ['app-quit-requested', true, true, 'Yes', 'fail', ['save_document', 'cancel_quit_request(document-doc)'], true],
        ['window-close', true, false, 'Yes', { file_path: '/data/named.arbx' }, ['save_document_as', 'close_document_window'], false],
        ['app-quit-requested', true, false, 'Yes', null, ['save_document_as', 'cancel_quit_request(document-doc)'], true],
        ['window-close', true, false, 'Yes', null, ['save_document_as'], true],
    ];
    await withSession(async (session) => {
        const page = await openDocument(session);
        for (const [event, dirty, hasFile, answer, saved, expected, dirtyAfter] of cases) {
            const name = `${event} dirty=${dirty} file=${hasFile} ${answer} ${JSON.stringify(saved)}`;
            await startCase(session, page, { file: hasFile ? '/data/crop.arbx' : null, dirty });
            const answerSave = () => {
                if (saved === 'fail') throw new Error('Failed to write file: disk full');
                return saved ? { ...saved, content: {}, is_modified: false } : null;
            };
            session.shell.command('save_document', answerSave);
            session.shell.command('save_document_as', answerSave);
            await requestClose(session, page, event);
            if (answer) await answerDialog(page, answer);
            else await page.waitForFunction(() => !window.arborixApp._closeRunning);
            await settle(page);
            assert.deepEqual(closeCommands(session), expected, name);
            const state = await page.evaluate(() => [window.arborixApp.isDirty, window.arborixApp.isQuitRequested,
                window.arborixApp.isShowingCloseDialog, window.arborixApp.recentFiles, window.arborixApp.currentWorkspaceFile]);
            assert.deepEqual(state.slice(0, 3), [dirtyAfter, false, false], name);
            // the close's Save As names the file but adds no recent file
            assert.deepEqual(state[3], hasFile ? ['/data/crop.arbx'] : [], name);
            if (saved?.file_path && !hasFile) assert.equal(state[4], saved.file_path, name);
            // the data preview windows go before the window does
            const previews = await page.evaluate(() => window.__standInCalls
                .filter((c) => c.name === 'DataIOModule.closeAllPreviewWindows').map((c) => c.args));
            const closed = expected.some((c) => c.startsWith('force') || c.startsWith('close'));
            assert.deepEqual(previews, closed ? [[{ destroy: true }]] : [], name);
            assert.deepEqual(messages(session), saved === 'fail' ? ['Failed to save workspace: Failed to write file: disk full'] : [], name);
        }
    });
});

test('a close request held while the page started is heard once the page says that it listens', async () => {
    await withSession(async (session) => {
        // The back end sends what it held for the window as soon as the page says so.
        session.shell.command('close_listener_ready', async (args, { label }) => {
            await session.shell.emit('window-close', label);
            return null;
        });
        const page = await openDocument(session, { file: null });
        await page.waitForFunction(() => window.__fakeShell.log.some((e) => e.name === 'force_close_window'));
        await settle(page);
        assert.deepEqual(closeCommands(session), ['force_close_window']);
        assert.equal(session.shell.callsOf('close_listener_ready').length, 1);
    });
});

test('a close waits for a running save; a second close while the question shows is ignored', async () => {
    await withSession(async (session) => {
        const page = await openDocument(session, { dirty: true });
        const held = session.shell.hold('save_document');
        await page.evaluate(() => {
            window.saving = window.arborixApp.saveDocument();
        });
        await held.reached;
        await requestClose(session, page, 'window-close');
        await settle(page);
        assert.deepEqual(closeCommands(session), ['save_document']);
        assert.equal(await page.$('.close-dialog'), null);
        held.release({ file_path: '/data/crop.arbx', content: {}, is_modified: false });
        await page.waitForFunction(() => !window.arborixApp._closeRunning);
        assert.deepEqual(closeCommands(session), ['save_document', 'force_close_window']);

        await startCase(session, page, { file: '/data/crop.arbx', dirty: true });
        await requestClose(session, page, 'window-close');
        await page.waitForSelector('.close-dialog');
        await requestClose(session, page, 'menu-close');
        await requestClose(session, page, 'window-close');
        await settle(page);
        assert.equal(await page.locator('.close-dialog').count(), 1);
        await answerDialog(page, 'No');
        assert.deepEqual(closeCommands(session), ['close_document_window']);
        // a later key press does nothing more
        await page.keyboard.press('Escape');
        await settle(page);
        assert.deepEqual(closeCommands(session), ['close_document_window']);
    });
});

test('a quit that arrives while the question shows is called off when the window stays', async () => {
    await withSession(async (session) => {
        const page = await openDocument(session);
        for (const [answer, expected] of [['Cancel', ['cancel_quit_request(document-doc)']], ['No', ['close_document_window']]]) {
            await startCase(session, page, { file: '/data/crop.arbx', dirty: true });
            await requestClose(session, page, 'window-close');
            await page.waitForSelector('.close-dialog');
            await requestClose(session, page, 'app-quit-requested');
            await answerDialog(page, answer);
            await settle(page);
            assert.deepEqual(closeCommands(session), expected, answer);
            assert.equal(await page.evaluate(() => window.arborixApp.isQuitRequested), false);
        }
    });
});

test('a failing close during a quit calls the quit off; requests for other windows are ignored', async () => {
    await withSession(async (session) => {
        session.shell.command('force_close_window', () => { throw new Error('Failed to close window'); });
        const page = await openDocument(session);
        await session.shell.emit('app-quit-requested', 'document-other');
        await session.shell.emit('window-close', 'document-other');
        await settle(page);
        assert.deepEqual(closeCommands(session), []);
        await requestClose(session, page, 'app-quit-requested');
        await page.waitForFunction(() => !window.arborixApp._closeRunning);
        assert.deepEqual(closeCommands(session), ['force_close_window', 'cancel_quit_request(document-doc)']);
        assert.ok(session.errorsOf(page).some((e) => e.includes('Failed to close window')));
    });
});

test('the unsaved-changes question looks right', async () => {
    await withSession(async (session) => {
        const page = await openDocument(session, { dirty: true });
        await requestClose(session, page, 'window-close');
        await page.waitForSelector('.close-dialog');
        const texts = await page.evaluate(() => ({
            title: document.querySelector('.close-dialog-title').textContent,
            text: document.querySelector('.close-dialog-text').textContent,
            buttons: [...document.querySelectorAll('.close-dialog-actions button')].map((b) => b.textContent),
            focused: document.activeElement.textContent,
        }));
        assert.deepEqual(texts, {
            title: 'Unsaved Changes', text: 'You have unsaved changes. Do you want to save before closing?',
            buttons: ['Cancel', 'No', 'Yes'], focused: 'Yes',
        });
        await looksRight(page, {
            session, screenshot: 'close-question',
            visible: ['.close-dialog', '.close-dialog-button', '.close-dialog-close'],
            uncovered: ['.close-dialog-button', '.close-dialog-close'],
            unclipped: ['.close-dialog-title', '.close-dialog-text', '.close-dialog-button'],
            colours: [
                { selector: '.close-dialog', colour: '#6CCC15', at: [8, 60] },
                { selector: '.close-dialog-button.primary', colour: '#FFFFFF', at: [3, 3] },
            ],
        });
        assert.equal(await page.$('.close-dialog-runs'), null);
        await answerDialog(page, 'Cancel');

        // With runs going, the question also says that closing the window stops them.
        await page.evaluate(() => {
            window.arborixApp.simulationModule.isSimulationRunning = true;
            window.arborixApp.uncertaintyModule.isUncertaintyRunning = true;
        });
        await requestClose(session, page, 'window-close');
        await page.waitForSelector('.close-dialog');
        assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.close-dialog p')].map((p) => p.textContent)), [
            'You have unsaved changes. Do you want to save before closing?',
            'A simulation and an uncertainty analysis are running in this window: closing the window stops them without writing their results.',
        ]);
        await looksRight(page, {
            session,
            visible: ['.close-dialog-runs', '.close-dialog-button'],
            uncovered: ['.close-dialog-button'],
            unclipped: ['.close-dialog-text', '.close-dialog-runs', '.close-dialog-button'],
        });
        await answerDialog(page, 'Cancel');
    });
});

test('Ctrl+Q asks for one quit however often it repeats, and is left to fields', async () => {
    await withSession(async (session) => {
        const page = await openDocument(session, {
            modules: { ...SECTIONS, DataIOModule: { ...SECTIONS.DataIOModule, markup: '<input id="name"><div id="plain" tabindex="0">x</div><div id="rich" contenteditable="true">y</div>' } },
        });
        for (const [field, key] of [['#name', 'Control+q'], ['#rich', 'Control+Q'], ['#name', 'Meta+q']]) {
            await page.focus(field);
            await page.keyboard.press(key);
        }
        await settle(page);
        assert.deepEqual(session.shell.callsOf('request_app_quit'), []);
        assert.equal(await page.inputValue('#name'), '');

        const held = session.shell.hold('request_app_quit');
        await page.focus('#plain');
        await page.keyboard.press('Control+q');
        await held.reached;
        await page.keyboard.press('Control+q');
        await page.keyboard.press('Meta+Q');
        await settle(page);
        assert.equal(session.shell.callsOf('request_app_quit').length, 1);
        held.release(null);
        await page.waitForFunction(() => !window.arborixApp.isQuitShortcutActive);
        await page.keyboard.press('Control+q');
        await page.waitForFunction(() => !window.arborixApp.isQuitShortcutActive);
        assert.equal(session.shell.callsOf('request_app_quit').length, 2);
        // a key without Ctrl or Cmd is only a key
        await page.keyboard.press('q');
        await settle(page);
        assert.equal(session.shell.callsOf('request_app_quit').length, 2);
    });
});

// A call that waits for its answer while the window closes: the window goes before the
// answer, and the view settles the call without one, which the page API reports as
// "the answer is not JSON". The page knows that its window goes (it asked for the
// close), so such a call ends without a line; when the close fails the window stays
// and the failure is the caller's to report.
test('a call still waiting when its window closes ends without a line, unless the close fails', async () => {
    for (const [closeFails, expected] of [
        [false, { outcome: 'pending', lines: [] }],
        [true, {
            outcome: 'failed',
            lines: ['[ArborixApp] force_close_window failed: Failed to destroy window: gone',
                '[SimulationModule] sim_get_simulation_time_range failed: the answer is not JSON'],
        }],
    ]) {
        await withSession(async (session) => {
            if (closeFails) session.shell.command('force_close_window', () => { throw new Error('Failed to destroy window: gone'); });
            const page = await openDocument(session, { file: null });
            const held = session.shell.hold('sim_get_simulation_time_range');
            await page.evaluate(async () => {
                const ipc = await import('/ipc.js');
                window.outcome = 'pending';
                ipc.invoke('sim_get_simulation_time_range', {}).then(() => {
                    window.outcome = 'answered';
                }, (error) => {
                    window.outcome = 'failed';
                    console.error('[SimulationModule] sim_get_simulation_time_range failed:', error);
                });
            });
            await held.reached;
            await requestClose(session, page, 'window-close');
            await page.waitForFunction(() => !window.arborixApp._closeRunning);
            held.fail('the answer is not JSON');
            await settle(page);
            await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
            assert.deepEqual(closeCommands(session), ['force_close_window']);
            assert.equal(await page.evaluate(() => window.outcome), expected.outcome);
            assert.deepEqual(session.errorsOf(page), expected.lines);
        });
    }
});
