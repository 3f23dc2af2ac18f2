// The document window's shell in a real page: start-up, the sidebar, page switches,
// the loading overlay, menu entry points and the shared inspector width.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRig } from '../support/rig.mjs';
import { standIns, noPageModules, withoutModules } from '../support/stand-ins-page.js';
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

// Each test starts with no window open, a fresh fake shell and empty storage.
async function withSession(run) {
    await run(await shared.reset());
}

const ALL_MODULES = {
    DataIOModule: {}, ModellingModule: {}, SimulationModule: {}, CalibrationModule: {},
    SensitivityModule: {}, UncertaintyModule: {}, DocumentationModule: {}, ExamplesModule: {}, BotaniqImportModule: {},
};

const pageLog = (page) => page.evaluate(() => window.__fakeShell.log.map((e) => (e.kind === 'invoke' ? `invoke ${e.name}` : e.name)));
const overlayShown = (page) => page.evaluate(() => {
    const overlay = document.getElementById('workspace-loading-overlay');
    return !overlay.hidden && getComputedStyle(overlay).display !== 'none';
});

test('the sidebar shows eight pages; each button shows its own page', async () => {
    await withSession(async (session) => {
        // the shell alone: every page shows its placeholder
        const page = await session.openWindow('document-sidebar', { before: [noPageModules()] });
        await session.settled(page);
        // every icon loads (an icon that fails to load would keep this waiting)
        await page.waitForFunction(() => [...document.querySelectorAll('.nav-item img')]
            .every((img) => img.complete && img.naturalWidth > 0), null, { timeout: 20000 });

        const buttons = await page.evaluate(() => [...document.querySelectorAll('.nav-item')].map((b) => ({
            group: b.parentElement.className,
            page: b.dataset.page,
            label: b.querySelector('.nav-label').textContent,
            alt: b.querySelector('img').alt,
            icon: b.querySelector('img').getAttribute('src'),
        })));
        const expected = [
            ['nav-group-top', 'data-io', 'Data I/O'], ['nav-group-top', 'modelling', 'Modelling'],
            ['nav-group-top', 'simulation', 'Simulation'], ['nav-group-top', 'calibration', 'Calibration'],
            ['nav-group-top', 'sensitivity', 'Sensitivity'], ['nav-group-top', 'uncertainty', 'Uncertainty'],
            ['nav-group-bottom', 'documentation', 'Documentation'], ['nav-group-bottom', 'examples', 'Examples'],
        ];
        const icons = ['/datainout.svg', '/modelling.svg', '/simulation.svg', '/calibration.svg', '/sensitivity.svg',
            '/uncertainty.svg', '/documentation.svg', '/examples.svg'];
        assert.deepEqual(buttons, expected.map(([group, id, label], i) => ({ group, page: id, label, alt: label, icon: icons[i] })));

        const placeholders = {
            'data-io': 'Loading Data I/O...', modelling: 'Loading Modelling...', simulation: 'Loading Simulation...',
            calibration: '', sensitivity: '', uncertainty: '', documentation: 'Loading Documentation...', examples: '',
        };
        for (const [, id, label] of expected) {
            await page.click(`.nav-item[data-page="${id}"]`);
            const state = await page.evaluate(() => ({
                current: window.arborixApp.currentPage,
                shown: [...document.querySelectorAll('.page-container')].filter((c) => c.style.display === 'block').map((c) => c.id),
                active: [...document.querySelectorAll('.nav-item.active')].map((b) => b.dataset.page),
                text: document.querySelector('.page-container[style*="block"]').textContent,
            }));
            assert.deepEqual(state, { current: id, shown: [`${id}-page`], active: [id], text: placeholders[id] }, label);
        }

        await page.click('.nav-item[data-page="data-io"]');
        await page.mouse.move(640, 400);
        await looksRight(page, {
            session, screenshot: 'shell-collapsed',
            visible: ['.sidebar', '.nav-item', '.page-container#data-io-page .loading'],
            uncovered: ['.nav-item img', '#data-io-page .loading'],
            colours: [
                { selector: '.nav-item.active', colour: '#6CCC15', at: [2, 20] },
                { selector: '.sidebar', colour: '#4B4B4B', at: [30, 400] },
                { selector: '#data-io-page .loading', colour: '#6CCC15', at: [20, 20] },
            ],
            unclipped: ['#data-io-page .loading'],
        });
        // the labels appear when the pointer is over the sidebar
        await page.hover('.nav-item[data-page="modelling"]');
        await page.waitForFunction(() => document.querySelector('.sidebar').getBoundingClientRect().width >= 199);
        // the label's colour transition over
        await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
        await looksRight(page, {
            session, screenshot: 'shell-expanded',
            visible: ['.nav-label'],
            unclipped: ['.nav-label'],
            colours: [{ selector: '.nav-item.active', colour: '#6CCC15', at: [150, 3] }],
        });
        assert.deepEqual(session.offOriginRequests(), []);
    });
});

test('the sidebar closes when the pointer leaves it after a click; the keyboard opens it', async () => {
    await withSession(async (session) => {
        const page = await session.openWindow('document-sidebar-focus', { before: [noPageModules()] });
        await session.settled(page);
        const width = () => page.evaluate(() => document.querySelector('.sidebar').getBoundingClientRect().width);
        await page.click('.nav-item[data-page="simulation"]');
        // The clicked button keeps the focus, yet the sidebar closes once the pointer is over the page.
        await page.mouse.move(640, 400);
        await page.waitForFunction(() => document.querySelector('.sidebar').getBoundingClientRect().width <= 60);
        assert.equal(await page.evaluate(() => document.activeElement.dataset.page), 'simulation');
        // Moving through the buttons with the keyboard opens it, and it stays open.
        await page.keyboard.press('Tab');
        await page.waitForFunction(() => document.querySelector('.sidebar').getBoundingClientRect().width >= 200);
        assert.equal(await page.evaluate(() => document.activeElement.dataset.page), 'calibration');
        // A click in the page takes the focus out of it: closed again.
        await page.mouse.click(640, 400);
        await page.waitForFunction(() => document.querySelector('.sidebar').getBoundingClientRect().width <= 60);
        assert.ok(await width() <= 60);
    });
});

test('start-up: the three calls, the default model, one render, then the load', async () => {
    await withSession(async (session) => {
        session.shell.command('get_document', () => ({
            title: 'crop', file_path: '/data/crop.arbx', content: { datainouts: { inputs: [], outputs: [] }, modelling: { modelCode: 'x' } },
            is_modified: false,
        }));
        const seed = () => localStorage.setItem('arborix_recent_files', JSON.stringify(['/data/old.arbx']));
        const page = await session.openWindow('document-start', { before: [seed, standIns(ALL_MODULES)] });
        await session.settled(page);

        const log = await pageLog(page);
        const at = (entry) => {
            const i = log.indexOf(entry);
            assert.ok(i >= 0, `${entry} missing from ${log.join(', ')}`);
            return i;
        };
        assert.deepEqual(log.slice(0, 3), ['invoke get_document', 'invoke get_pending_botaniq_import', 'invoke update_recent_files_menu']);
        const constructors = log.filter((e) => e.endsWith('.constructor'));
        assert.deepEqual(constructors, ['DataIOModule', 'ModellingModule', 'SimulationModule', 'CalibrationModule',
            'SensitivityModule', 'UncertaintyModule', 'DocumentationModule', 'ExamplesModule', 'BotaniqImportModule']
            .map((c) => `${c}.constructor`));
        const renders = log.filter((e) => /\.render\w+Page$/.test(e));
        assert.equal(renders.length, 8, 'each page is rendered once');
        assert.ok(at('invoke set_model_code') < at('DataIOModule.renderDataIOPage'));
        assert.ok(at('UncertaintyModule.renderUncertaintyPage') < at('DataIOModule.resetInputData'));
        assert.ok(at('DataIOModule.loadInputData') < at('ModellingModule.loadFromWorkspaceData'));
        assert.ok(at('ModellingModule.loadFromWorkspaceData') < at('CalibrationModule.loadCalibrationData'));

        assert.deepEqual(session.shell.callsOf('set_model_code').map((c) => c.args), [{ modelCode: 'default model' }]);
        assert.deepEqual(session.shell.callsOf('update_recent_files_menu').map((c) => c.args.recentFiles),
            [['/data/old.arbx'], ['/data/crop.arbx', '/data/old.arbx']]);
        const state = await page.evaluate(() => ({
            file: window.arborixApp.currentWorkspaceFile,
            dirty: window.arborixApp.isDirty,
            stored: localStorage.getItem('arborix_recent_files'),
            ready: window.arborixApp.moduleReadyStates,
        }));
        assert.deepEqual(state.ready, { app: true, dataIO: true, modelling: true, simulation: true, calibration: true,
            sensitivity: true, uncertainty: true, documentation: true, examples: true });
        assert.equal(state.file, '/data/crop.arbx');
        assert.equal(state.dirty, false);
        assert.equal(state.stored, JSON.stringify(['/data/crop.arbx', '/data/old.arbx']));
        assert.equal(await overlayShown(page), false);
        assert.deepEqual(session.errorsOf(page), []);
    });
});

test('a window with a document to open shows "Opening workspace" before the modules exist', async () => {
    for (const outcome of ['loads', 'fails']) {
        await withSession(async (session) => {
            const held = session.shell.hold('get_document');
            const modules = { ...ALL_MODULES, DataIOModule: { invokes: { loadInputData: 'test_load_inputs' } } };
            const loading = session.shell.hold('test_load_inputs');
            const page = await session.openWindow('document-open', { before: [standIns(modules)], waitUntil: 'commit' });
            await held.reached;
            await page.waitForSelector('#workspace-loading-overlay:not([hidden])');
            assert.equal(await page.textContent('#workspace-loading-title'), 'Opening workspace');
            assert.equal(await page.evaluate(() => window.arborixApp), undefined);
            assert.deepEqual((await pageLog(page)).filter((e) => e.endsWith('.constructor')), []);

            held.release({ file_path: '/w.arbx', content: { datainouts: { inputs: [] } }, is_modified: false });
            await loading.reached;
            assert.equal(await overlayShown(page), true);
            assert.equal(await page.getAttribute('#app', 'inert'), '');
            assert.equal(await page.evaluate(() => document.getElementById('workspace-loading-text').textContent), 'Preparing workspace ... 0 %');
            await looksRight(page, {
                session, screenshot: `shell-opening-${outcome}`,
                visible: ['.workspace-loading-dialog', '#workspace-loading-text'],
                uncovered: ['.workspace-loading-dialog'],
                unclipped: ['#workspace-loading-title', '#workspace-loading-text'],
                colours: [{ selector: '.workspace-loading-dialog', colour: '#4B4B4B', at: [6, 60] }],
            });
            if (outcome === 'loads') loading.release(null);
            else loading.fail('inputs.csv: no such file');
            await session.settled(page);
            assert.equal(await overlayShown(page), false);
            assert.equal(await page.getAttribute('#app', 'inert'), null);
            // the window is usable after a failed load too
            await page.click('.nav-item[data-page="modelling"]');
            assert.equal(await page.evaluate(() => window.arborixApp.currentPage), 'modelling');
            const errors = session.errorsOf(page);
            if (outcome === 'loads') assert.deepEqual(errors, []);
            else assert.ok(errors.some((e) => e.includes('inputs.csv: no such file')), errors.join('\n'));
        });
    }
});

test('a new document window shows the static overlay only until it knows there is nothing to open', async () => {
    await withSession(async (session) => {
        const held = session.shell.hold('get_document');
        const page = await session.openWindow('document-new', { waitUntil: 'commit' });
        await held.reached;
        assert.equal(await overlayShown(page), true);
        held.release(null);
        await session.settled(page);
        assert.equal(await overlayShown(page), false);
        // no step was ever begun
        assert.equal(await page.textContent('#workspace-loading-text'), '');

        // the main window and auxiliary windows never reveal it
        const main = await session.openWindow('main');
        assert.equal(await overlayShown(main), false);
        await session.settled(main);
        assert.equal(await overlayShown(main), false);
    });
});

test('a pending Botaniq import loads under the dialog after the render, or is dropped without its module', async () => {
    for (const withModule of [true, false]) {
        await withSession(async (session) => {
            session.shell.command('get_pending_botaniq_import', () => ({ inputs: [], warnings: [] }));
            const before = withModule ? [standIns(ALL_MODULES)]
                : [standIns({ DataIOModule: {} }), withoutModules(['BotaniqImportModule'])];
            const page = await session.openWindow('document-import', { before });
            await session.settled(page);
            const log = await pageLog(page);
            if (withModule) {
                assert.ok(log.indexOf('BotaniqImportModule.importWorkspaceData') > log.indexOf('DataIOModule.renderDataIOPage'));
                assert.ok(log.lastIndexOf('DataIOModule.updateDataIOPageContent') > log.indexOf('BotaniqImportModule.importWorkspaceData'));
                assert.deepEqual(session.errorsOf(page), []);
            } else {
                assert.ok(session.errorsOf(page).some((e) => e.includes('Botaniq import was dropped')));
            }
            assert.equal(await overlayShown(page), false);
        });
    }
});

test('a menu script that arrives before the first render does nothing', async () => {
    await withSession(async (session) => {
        const held = session.shell.hold('get_document');
        const page = await session.openWindow('document-menu', { waitUntil: 'commit' });
        await held.reached;
        const scripts = [
            'if (window.arborixApp) { window.arborixApp.newWindow(); }',
            'if (window.arborixApp && window.arborixApp.recentFiles) { if (window.arborixApp.recentFiles[0]) { const filePath = window.arborixApp.recentFiles[0]; window.arborixApp.openRecentFile(filePath); } }',
            'if (window.arborixApp) { window.arborixApp.navigateTo(\'documentation\'); }',
        ];
        for (const script of scripts) await page.evaluate(script);
        held.release(null);
        await session.settled(page);
        assert.deepEqual(session.shell.callsOf('create_new_window'), []);
        assert.equal(await page.evaluate(() => window.arborixApp.currentPage), 'data-io');

        await page.evaluate(scripts[0]);
        await page.evaluate(scripts[2]);
        await page.waitForFunction(() => window.arborixApp.currentPage === 'documentation');
        assert.equal(session.shell.callsOf('create_new_window').length, 1);
        assert.deepEqual(session.errorsOf(page), []);
    });
});

test('without the shell the page renders and offers no menu methods', async () => {
    await withSession(async (session) => {
        const page = await session.openWindow('plain', { shell: false, before: [standIns({ ModellingModule: {} })] });
        await page.waitForFunction(() => window.arborixApp !== undefined);
        await page.evaluate(() => window.arborixApp.startup);
        const state = await page.evaluate(() => ({
            methods: ['newWindow', 'saveDocument', 'saveDocumentAs', 'openDocument', 'importBotaniqWorkspace']
                .filter((m) => typeof window.arborixApp[m] === 'function'),
            buttons: document.querySelectorAll('.nav-item').length,
            overlay: document.getElementById('workspace-loading-overlay').hidden,
            log: window.__standInLog,
        }));
        // the modelling module is built and rendered, but no default model is sent
        assert.deepEqual(state, { methods: [], buttons: 8, overlay: true, log: ['ModellingModule.constructor', 'ModellingModule.renderModellingPage'] });
        assert.deepEqual(session.errorsOf(page), []);
    });
});

test('Examples, then Simulation: the submodel selector is hidden, then shown', async () => {
    await withSession(async (session) => {
        const page = await session.openWindow('document-selector');
        await session.settled(page);
        await page.click('.nav-item[data-page="examples"]');
        await page.click('.nav-item[data-page="simulation"]');
        await page.click('.nav-item[data-page="modelling"]');
        await page.waitForFunction(() => window.__fakeShell.log.filter((e) => e.name === 'set_simulation_3d_scene_module_visible').length === 3);
        assert.deepEqual(session.shell.callsOf('set_simulation_3d_scene_module_visible').map((c) => c.args.visible), [false, true, false]);
    });
});

test('a value typed on a page survives while another page is shown', async () => {
    await withSession(async (session) => {
        const modules = { DataIOModule: { markup: '<label>Name <input id="dio-name"></label>' } };
        const page = await session.openWindow('document-keep', { before: [standIns(modules)] });
        await session.settled(page);
        await page.fill('#dio-name', 'Wheat 2024 <trial>');
        await page.evaluate(() => {
            document.getElementById('dio-name').survivor = true;
        });
        await page.click('.nav-item[data-page="uncertainty"]');
        assert.equal(await page.isVisible('#dio-name'), false);
        await page.click('.nav-item[data-page="data-io"]');
        assert.equal(await page.inputValue('#dio-name'), 'Wheat 2024 <trial>');
        assert.equal(await page.evaluate(() => document.getElementById('dio-name').survivor), true);
        assert.deepEqual((await pageLog(page)).filter((e) => e === 'DataIOModule.renderDataIOPage'), ['DataIOModule.renderDataIOPage']);
    });
});

test('page entry refreshes run once per change of page', async () => {
    // from, to, fields to set first, the module calls expected for the switch in order
    // (besides setPageActive, which every switch calls on three modules)
    const cases = [
        ['data-io', 'data-io', {}, []],
        ['data-io', 'modelling', {}, ['DataIOModule.closeAllPreviewWindows', 'ModellingModule.isEditorReady',
            'ModellingModule.initializeModellingEditor']],
        ['data-io', 'simulation', { code: 'a = 1' }, ['DataIOModule.closeAllPreviewWindows', 'DataIOModule.getAvailableTextInputs',
            'ModellingModule.getCurrentModelCode', 'SimulationModule.loadModelComponents']],
        ['data-io', 'simulation', { code: '   ' }, ['DataIOModule.closeAllPreviewWindows', 'DataIOModule.getAvailableTextInputs',
            'ModellingModule.getCurrentModelCode']],
        ['data-io', 'calibration', { code: 'a = 1' }, ['DataIOModule.closeAllPreviewWindows',
            'CalibrationModule.initializeInspectorPanel', 'CalibrationModule.refreshAvailableInputs',
            'ModellingModule.getCurrentModelCode', 'CalibrationModule.refreshCalibrationModelComponents']],
        ['data-io', 'sensitivity', { code: 'a = 1', components: true }, ['DataIOModule.closeAllPreviewWindows',
            'SensitivityModule.initializeInspectorPanel', 'SensitivityModule.refreshAvailableInputs',
            'ModellingModule.getCurrentModelCode']],
        ['data-io', 'uncertainty', { code: 'a = 1', needUpdate: true }, ['DataIOModule.closeAllPreviewWindows',
            'UncertaintyModule.initializeInspectorPanel', 'UncertaintyModule.refreshAvailableInputs',
            'ModellingModule.getCurrentModelCode', 'UncertaintyModule.refreshUncertaintyModelComponents']],
        ['documentation', 'documentation', {}, ['DocumentationModule.restoreCurrentEntry']],
        ['documentation', 'examples', {}, ['DocumentationModule.captureScroll']],
        ['examples', 'data-io', { input: true }, ['DataIOModule.updateDataIOPageContent']],
    ];
    await withSession(async (session) => {
        const page = await session.openWindow('document-refresh', { before: [standIns(ALL_MODULES)] });
        await session.settled(page);
        for (const [from, to, setup, expected] of cases) {
            const calls = await page.evaluate(async ([f, t, s]) => {
                const app = window.arborixApp;
                // what navigating put off to a later task or frame has run
                const later = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
                app.navigateTo(f);
                await later();
                app.modellingModule.getCurrentModelCode = function code() {
                    window.__standInLog.push('ModellingModule.getCurrentModelCode');
                    return s.code ?? '';
                };
                app.sensitivityModule.modelComponents = s.components ? [] : null;
                app.uncertaintyModule.modelComponents = [];
                app.uncertaintyModule.modelComponentsNeedUpdate = Boolean(s.needUpdate);
                app.dataIOModule.currentInput = s.input ? { id: 'input-1' } : null;
                const start = window.__standInLog.length;
                const startCalls = window.__standInCalls.length;
                app.navigateTo(t);
                await later();
                return {
                    calls: window.__standInLog.slice(start).filter((c) => !c.endsWith('.setPageActive')),
                    active: window.__standInCalls.slice(startCalls).filter((c) => c.name.endsWith('.setPageActive'))
                        .map((c) => `${c.name}(${c.args[0]})`),
                    input: app.dataIOModule.currentInput,
                    needUpdate: app.uncertaintyModule.modelComponentsNeedUpdate,
                };
            }, [from, to, setup]);
            assert.deepEqual(calls.active, [`ModellingModule.setPageActive(${to === 'modelling'})`,
                `SimulationModule.setPageActive(${to === 'simulation'})`, `ExamplesModule.setPageActive(${to === 'examples'})`]);
            if (setup.needUpdate) assert.equal(calls.needUpdate, false);
            assert.deepEqual(calls.calls, expected, `${from} -> ${to} ${JSON.stringify(setup)}`);
            // an open input is closed by every page but Data I/O
            if (setup.input) assert.deepEqual(calls.input, to === 'data-io' ? { id: 'input-1' } : null);
        }
    });
});

test('the inspector width follows a drag and stays within 200 to 600 px', async () => {
    await withSession(async (session) => {
        const handle = '<div id="handle" onmousedown="window.arborixApp.startResizeInspector(event)"'
            + ' style="position: absolute; left: 900px; top: 100px; width: 8px; height: 200px; background: #6B6B6B"></div>';
        const page = await session.openWindow('document-drag', { before: [standIns({ DataIOModule: { markup: handle } })] });
        await session.settled(page);
        assert.equal(await page.evaluate(() => window.arborixApp.inspectorPanelWidth), 250);
        const width = () => page.evaluate(() => [window.arborixApp.inspectorPanelWidth,
            document.documentElement.style.getPropertyValue('--inspector-width')]);

        await page.mouse.move(904, 200);
        await page.mouse.down();
        assert.equal(await page.evaluate(() => document.body.style.cursor), 'col-resize');
        await page.mouse.move(0, 200);
        assert.deepEqual(await width(), [600, '600px']);
        await page.mouse.move(1279, 200);
        assert.deepEqual(await width(), [200, '200px']);
        await page.mouse.move(1000, 200);
        assert.deepEqual(await width(), [280, '280px']);
        await page.mouse.up();
        assert.equal(await page.evaluate(() => [document.body.style.cursor, window.arborixApp.isResizingInspector].join()), ',false');
        await page.mouse.move(100, 200);
        assert.deepEqual(await width(), [280, '280px']);
    });
});

test('close and quit requests are heard only by the window they name', async () => {
    await withSession(async (session) => {
        const page = await session.openWindow('document-me');
        await session.settled(page);
        await page.evaluate(() => {
            window.closes = 0;
            window.arborixApp.handleClose = () => {
                window.closes += 1;
            };
        });
        await session.shell.emit('window-close', 'document-other');
        await session.shell.emit('app-quit-requested', 'document-other');
        assert.deepEqual(await page.evaluate(() => [window.closes, window.arborixApp.isQuitRequested]), [0, false]);
        await session.shell.emit('window-close', 'document-me');
        await session.shell.emit('menu-close', 'document-me');
        await session.shell.emit('app-quit-requested', 'document-me');
        assert.deepEqual(await page.evaluate(() => [window.closes, window.arborixApp.isQuitRequested]), [3, true]);
    });
});
