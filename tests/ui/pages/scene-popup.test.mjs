// The 3D scene pop-up with its document window, two real pages over the fake shell: the
// start-up messages, the tree the document window sends, selections both ways without
// echo, the gestures on the tree, the context menu, the status area, and a label that
// names no document window. One pair of windows serves the flows in order.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { EMPTY_MODEL_ANSWERS, startRig, until } from '../support/rig.mjs';
import { standIns } from '../support/stand-ins-page.js';
import { looksRight } from '../support/looks-right.mjs';

const DOCUMENT = 'document-1';
const POPUP = `simulation-3d-scene-${DOCUMENT}`;

const COMPONENTS = {
    independent: [{ name: 't', var_type: 'indepvar', unit: 'd' }],
    parameters: [{ name: 'plant.leaf[0].sla', var_type: 'param', submodel_path: 'plant.leaf[0]', local_name: 'sla' }],
    input: [], algebraic: [], implicit: [], derived: [], geometry: [], light: [], submodels: [],
};
const TOPOLOGY = [
    { path: 'plant', parentPath: null, nodeType: 'instance', name: 'plant', templateName: 'Plant' },
    { path: 'plant.leaf[0]', parentPath: 'plant', nodeType: 'instance', name: 'leaf', index: 0, templateName: 'Leaf' },
    { path: 'plant.leaf[1]', parentPath: 'plant', nodeType: 'instance', name: 'leaf', index: 1, templateName: 'Leaf' },
    { path: 'plant.leaf[2]', parentPath: 'plant', nodeType: 'instance', name: 'leaf', index: 2, templateName: 'Leaf' },
    { path: 'plant.stem', parentPath: 'plant', nodeType: 'instance', name: 'stem', templateName: 'Stem <b>x</b>' },
    { path: 'soil', parentPath: null, nodeType: 'instance', name: 'soil', templateName: 'Soil' },
    { path: 'soil.layer', parentPath: 'soil', nodeType: 'instance', name: 'layer', templateName: 'Layer' },
];
const leaf = () => ({ shape: 'cuboid', interceptLight: true, active: true, dimensions: { cuboid: { length: 0.1, width: 0.05, height: 0.002 } } });
const SCENE = {
    schemaVersion: 9, displayDistanceUnit: 'cm', nodes: {
        plant: { shape: 'none' }, 'plant.leaf[0]': leaf(), 'plant.leaf[1]': leaf(), 'plant.leaf[2]': leaf(),
        'plant.stem': { shape: 'cylinder', dimensions: { cylinder: { length: 1, diameter: 0.02 } } },
    },
};

// The Modelling page's shapes per template: what the pop-up's viewer draws.
const SHAPES = { Leaf: { shape: 'Cuboid', interceptLight: true }, Stem: { shape: 'Cylinder' }, 'Stem <b>x</b>': { shape: 'Cylinder' } };

function installBackEnd(shell) {
    const answers = {
        ...EMPTY_MODEL_ANSWERS,
        extract_model_variables: () => COMPONENTS,
        get_model_topology: () => TOPOLOGY,
        get_model_topology_for_window: () => TOPOLOGY,
        get_model_templates_for_window: () => [],
        dataio_get_inputs_for_window: () => [],
        calculate_geometry_metrics_for_scene: ({ scene }) => Object.keys(scene.nodes).map((objectPath) => ({ objectPath, area: 0.01, volume: 0.0001 })),
    };
    for (const [name, handler] of Object.entries(answers)) shell.command(name, handler);
}

let rig;
let session;
let documentPage;
let popup;
before(async () => {
    rig = await startRig();
    session = await rig.newSession({ viewport: { width: 1100, height: 700 } });
    installBackEnd(session.shell);
    documentPage = await session.openWindow(DOCUMENT, {
        before: [standIns({ ModellingModule: { values: { getCurrentModelCode: 'model Plant' }, fields: { modelScene: SCENE, modelShapes: SHAPES } } })],
    });
    await session.settled(documentPage);
    await documentPage.evaluate(() => window.arborixApp.navigateTo('simulation'));
    await documentPage.waitForFunction(() => window.arborixApp.simulationModule.hasSimulationSubmodelObjects());
});
after(async () => {
    await session?.close();
    await rig?.close();
});

const emitted = (event, from = POPUP) => session.shell.events.filter((e) => e.event === event && e.from === from);
const sim = (fn, arg) => documentPage.evaluate(`(${fn})(window.arborixApp.simulationModule, ${JSON.stringify(arg ?? null)})`);
const documentSelection = () => sim((m) => m.getSelectedSubmodelObjectPaths());
const rowSelector = (path) => `.simulation-3d-scene-tree-row[data-path="${path}"]`;
const selectedRows = () => popup.$$eval('.simulation-3d-scene-tree-row.selected', (rows) => rows.map((r) => r.dataset.path));
const statusText = (key) => popup.$eval(`[data-status="${key}"]`, (row) => (row.hidden ? '' : row.textContent.trim()));

const waitFor = (predicate, what) => until(predicate, what);

test('the document window opens its pop-up when the model has objects; the pop-up starts, asks for data and shows the tree', async () => {
    await waitFor(() => session.shell.callsOf('set_simulation_3d_scene_visible').length >= 1, 'the pop-up wanted');
    assert.ok(session.shell.callsOf('open_simulation_3d_scene_window').length >= 1);
    assert.deepEqual(session.shell.callsOf('set_simulation_3d_scene_visible').at(-1).args, { visible: true });
    popup = await session.openWindow(POPUP, { path: '/simulation-3d-scene-window.html' });
    await waitFor(() => emitted('ready-for-simulation-3d-scene').length === 1, 'the ready message');
    assert.deepEqual(session.shell.events.filter((e) => e.from === POPUP).slice(0, 2).map((e) => [e.event, e.target]),
        [['simulation-3d-scene-window-ready', POPUP], ['ready-for-simulation-3d-scene', POPUP]]);
    // an init for another document window is ignored
    await session.shell.emit('init-simulation-3d-scene', { mainWindowLabel: 'document-9' }, { to: POPUP });
    await session.flush(popup);
    assert.equal(emitted('simulation-3d-scene-request-data').length, 0);
    await session.shell.emit('init-simulation-3d-scene', { mainWindowLabel: DOCUMENT }, { to: POPUP });
    await popup.waitForSelector(rowSelector('plant.leaf[0]'), { state: 'attached' });
    assert.deepEqual(emitted('simulation-3d-scene-request-data').map((e) => [e.payload, e.target]), [[{}, DOCUMENT]]);
    const data = emitted('simulation-3d-scene-data-update', DOCUMENT).at(-1);
    assert.equal(data.target, POPUP);
    assert.equal(data.payload.reason, 'request-data');
    assert.equal(data.payload.hasRenderableSceneObjects, true);
    assert.equal(await popup.title(), '3D Scene');
    // the document window opened the top-level objects; a family of one shows its member's index
    // (an open node's toggle shows the expanded disclosure icon, written here as "\u25bc")
    assert.deepEqual(await popup.$$eval('.simulation-3d-scene-tree-row', (rows) => rows.map((r) => {
        const icon = r.querySelector('.simulation-3d-scene-tree-toggle img')?.getAttribute('src');
        return ({ '/disclosure_expanded.svg': '\u25bc', '/disclosure.svg': '\u25b6' }[icon] ?? '') + r.textContent.trim();
    })), ['\u25bcTop-level', '\u25bcplant', 'leaf[0]', 'leaf[1]', 'leaf[2]', 'stem', '\u25bcsoil', 'layer']);
    assert.equal(await popup.$eval(rowSelector('plant'), (r) => r.title), 'plant\nTemplate: Plant');
});

test('a selection from the document window shows in the pop-up and is never sent back', async () => {
    const before = session.shell.events.length;
    await sim((m) => m.setSelectedSubmodelObjects(['plant.leaf[1]']));
    await waitFor(async () => (await selectedRows()).join() === 'plant.leaf[1]', 'the selection in the pop-up');
    assert.equal(await statusText('selection'), '1 selected submodel');
    await session.flush(popup);
    await session.flush(documentPage);
    const echoes = session.shell.events.slice(before).filter((e) => e.from === POPUP && /selection-change/.test(e.event));
    assert.deepEqual(echoes, []);
    // the plant opened to show the selected leaf; the stem's template name is text
    assert.equal(await popup.$eval(rowSelector('plant.stem'), (r) => r.title), 'plant.stem\nTemplate: Stem <b>x</b>');
});

test('a click in the pop-up selects in the document window; Shift with another parent selects that row alone', async () => {
    await popup.click(`${rowSelector('plant.leaf[0]')} .simulation-3d-scene-tree-name`);
    await waitFor(async () => (await documentSelection()).join() === 'plant.leaf[0]', 'the document selection');
    await popup.click(`${rowSelector('plant.leaf[2]')} .simulation-3d-scene-tree-name`, { modifiers: ['Shift'] });
    await waitFor(async () => (await documentSelection()).join() === 'plant.leaf[0],plant.leaf[1],plant.leaf[2]', 'the range');
    assert.deepEqual(emitted('simulation-3d-scene-tree-selection-change').at(-1).payload,
        { path: null, paths: ['plant.leaf[0]', 'plant.leaf[1]', 'plant.leaf[2]'], expandPath: 'plant.leaf[2]' });
    await popup.click(`${rowSelector('soil')} .simulation-3d-scene-tree-name`, { modifiers: ['Shift'] });
    await waitFor(async () => (await documentSelection()).join() === 'soil', 'the single row');
    assert.deepEqual(await selectedRows(), ['soil']);
});

test('Ctrl on the only selected row sends an empty list with no path to reveal', async () => {
    await popup.click(`${rowSelector('soil')} .simulation-3d-scene-tree-name`, { modifiers: ['Control'] });
    await waitFor(async () => (await documentSelection()).length === 0, 'the cleared selection');
    assert.deepEqual(emitted('simulation-3d-scene-tree-selection-change').at(-1).payload, { path: null, paths: [], expandPath: null });
    assert.equal(await popup.$eval('.simulation-3d-scene-status', (s) => s.hidden), true);
});

test('the root and two objects read "Top-level and 2 selected submodels"; Clear selection empties it', async () => {
    await popup.click(`${rowSelector('@top-level')} .simulation-3d-scene-tree-name`);
    await popup.click(`${rowSelector('soil')} .simulation-3d-scene-tree-name`, { modifiers: ['Control'] });
    await popup.click(`${rowSelector('plant')} .simulation-3d-scene-tree-name`, { modifiers: ['Control'] });
    await waitFor(async () => (await documentSelection()).length === 3, 'three selected');
    assert.equal(await statusText('selection'), 'Top-level and 2 selected submodels');
    await looksRight(popup, {
        session, screenshot: 'scene-popup-tree',
        visible: [rowSelector('@top-level'), rowSelector('soil'), '[data-status="selection"] button', '[data-view-mode="tree"]'],
        uncovered: ['[data-status="selection"] button', rowSelector('plant')],
        unclipped: ['.simulation-3d-scene-tree-name', '[data-status="selection"] .simulation-3d-scene-status-label'],
        colours: [{ selector: `${rowSelector('soil')}`, colour: '#6CCC15', at: [120, 4], tolerance: 24 }],
    });
    await popup.click('[data-status="selection"] button');
    await waitFor(async () => (await documentSelection()).length === 0, 'the cleared selection');
    assert.deepEqual(emitted('simulation-3d-scene-selection-change').at(-1).payload, { path: null, paths: [] });
});

test('expansion, hiding from the tree and the context menu go through the document window', async () => {
    // clearing the selection closed the tree; a double-click opens the plant, its toggle closes it
    assert.equal(await popup.$(rowSelector('plant.leaf[0]')), null);
    await popup.dblclick(`${rowSelector('plant')} .simulation-3d-scene-tree-name`);
    await waitFor(async () => (await sim((m) => m.expandedSubmodelObjectPaths.plant)) === true, 'the open plant');
    await popup.waitForSelector(rowSelector('plant.leaf[0]'));
    await popup.click(`${rowSelector('plant')} .simulation-3d-scene-tree-toggle`);
    await waitFor(async () => (await sim((m) => m.expandedSubmodelObjectPaths.plant)) === false, 'the closed plant');
    assert.deepEqual(emitted('simulation-3d-scene-tree-expansion-change').map((e) => e.payload), [
        { path: 'plant', expanded: true }, { path: 'plant', expanded: false }]);
    await popup.click(`${rowSelector('plant')} .simulation-3d-scene-tree-toggle`);
    await popup.waitForSelector(rowSelector('plant.stem'));
    await popup.click(`${rowSelector('plant.stem')} .simulation-3d-scene-visibility`);
    await waitFor(async () => (await sim((m) => m.hiddenObjectPaths)).join() === 'plant.stem', 'the hidden stem');
    await popup.waitForSelector(`${rowSelector('plant.stem')}.hidden`);
    assert.equal(await statusText('hidden'), '1 hidden submodel');
    assert.equal(await popup.$eval(`${rowSelector('plant.stem')} .simulation-3d-scene-visibility`, (b) => b.getAttribute('aria-label')),
        'Show stem and children');
    // the menu of the plant: hide its leaves through a submenu
    await popup.click(`${rowSelector('plant')} .simulation-3d-scene-tree-name`, { button: 'right' });
    const entries = await popup.$$eval('#simulation-3d-scene-submodel-child-context-menu [role="menuitem"]', (items) => items.map((i) => i.textContent));
    assert.deepEqual(entries, ['Select all', 'Deselect all', 'Select children\u25b8', 'Deselect children\u25b8', 'Hide children\u25b8', 'Show children\u25b8']);
    await popup.focus('#simulation-3d-scene-submodel-child-context-menu [role="menuitem"]:nth-of-type(5)');
    await popup.click('#simulation-3d-scene-submodel-child-context-menu .submodel-child-context-menu-item >> text=Hide children');
    const groups = await popup.$$eval('.submodel-child-context-submenu [role="menuitem"]', (items) => items.map((i) => i.textContent));
    assert.deepEqual(groups, ['All', "'Leaf' items", "'Stem <b>x</b>' items"]);
    await popup.click(".submodel-child-context-submenu >> text='Leaf' items");
    await waitFor(async () => (await sim((m) => m.hiddenObjectPaths)).length === 4, 'the hidden leaves');
    assert.equal(await popup.$('#simulation-3d-scene-submodel-child-context-menu'), null, 'the menu closed after the choice');
    await waitFor(async () => (await statusText('hidden')) === '4 hidden submodels', 'the hidden count');
    await popup.click('[data-status="hidden"] button');
    await waitFor(async () => (await sim((m) => m.hiddenObjectPaths)).length === 0, 'all shown');
    assert.equal(emitted('simulation-3d-scene-tree-show-all').length, 1);
    // "Deselect all" on the root clears the whole selection
    await sim((m) => m.setSelectedSubmodelObjects(['plant.leaf[0]', 'soil']));
    await waitFor(async () => (await selectedRows()).length === 2, 'two selected');
    await popup.click(`${rowSelector('@top-level')} .simulation-3d-scene-tree-name`, { button: 'right' });
    await popup.click('#simulation-3d-scene-submodel-child-context-menu >> text=Deselect all');
    await waitFor(async () => (await documentSelection()).length === 0, 'the cleared selection');
});

// The document window's updates redraw the tree whenever they come, also between the
// press and the release of a click, as the echo of a double click's first click may on a
// busy machine. Each gesture here is pressed, the document window's selection is
// delivered to the pop-up again (which redraws the tree), and then released: the gesture
// still counts. The pressed rows keep their place meanwhile.
test('a redraw between the press and the release of a click loses no gesture', async () => {
    // the selection cleared last closed every row
    await popup.waitForSelector(rowSelector('plant.leaf[0]'), { state: 'detached' });
    await popup.waitForSelector(rowSelector('soil.layer'), { state: 'detached' });
    const name = (path) => `${rowSelector(path)} .simulation-3d-scene-tree-name`;
    const pressAcrossRedraw = async (selector, clickCount) => {
        const box = await (await popup.$(selector)).boundingBox();
        await popup.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await popup.mouse.down({ clickCount });
        const paths = await documentSelection();
        await session.shell.emit('simulation-3d-scene-selection-update', { path: paths.length === 1 ? paths[0] : null, paths }, { to: POPUP });
        await popup.mouse.up({ clickCount });
    };
    const gestures = [
        { what: 'the hidden soil', press: `${rowSelector('soil')} .simulation-3d-scene-visibility`,
            done: async () => (await sim((m) => m.hiddenObjectPaths)).includes('soil') },
        { what: 'the open soil', press: `${rowSelector('soil')} .simulation-3d-scene-tree-toggle`,
            done: async () => (await sim((m) => m.expandedSubmodelObjectPaths.soil)) === true },
        // the first click selects the plant, the second, counted by the browser, opens it
        { what: 'the open plant', selectFirst: 'plant', press: name('plant'), clickCount: 2,
            done: async () => (await sim((m) => m.expandedSubmodelObjectPaths.plant)) === true },
        { what: 'the selected root', press: name('@top-level'),
            done: async () => (await documentSelection()).join() === '@top-level' },
    ];
    for (const { what, selectFirst, press, clickCount = 1, done } of gestures) {
        if (selectFirst) {
            await popup.click(name(selectFirst));
            await waitFor(async () => (await documentSelection()).join() === selectFirst, `the selected ${selectFirst}`);
        }
        await pressAcrossRedraw(press, clickCount);
        await waitFor(done, what);
    }
    await popup.click('[data-status="hidden"] button');
    await waitFor(async () => (await sim((m) => m.hiddenObjectPaths)).length === 0, 'all shown');
    await popup.click('[data-status="selection"] button');
    await waitFor(async () => (await documentSelection()).length === 0, 'the cleared selection');
    await popup.waitForSelector(rowSelector('plant.leaf[0]'), { state: 'detached' });
    await popup.waitForSelector(rowSelector('soil.layer'), { state: 'detached' });
});

test('a pop-up whose label names no document window does nothing', async () => {
    const stray = 'simulation-3d-scene-';
    const page = await session.openWindow(stray, { path: '/simulation-3d-scene-window.html' });
    await page.waitForFunction(() => window.simulation3DSceneWindow !== undefined);
    await session.flush(page);
    assert.deepEqual(session.shell.events.filter((e) => e.from === stray), []);
    assert.equal(await page.$eval('#simulation-3d-scene-root', (root) => root.children.length), 0);
    await page.close();
});

test('tooltips under the toolbar buttons; the context menu from the keyboard', async () => {
    await popup.hover('[data-view-mode="tree"]');
    const shown = await popup.$eval('.simulation-3d-scene-toolbar-tooltip', (t) => {
        const button = document.querySelector('[data-view-mode="tree"]').getBoundingClientRect();
        const tip = t.getBoundingClientRect();
        return { text: t.textContent, hidden: t.hidden, role: t.getAttribute('role'), gap: Math.round(tip.top - button.bottom),
            left: Math.round(tip.left) };
    });
    assert.deepEqual(shown, { text: 'Submodels', hidden: false, role: 'tooltip', gap: 6, left: 6 }, 'kept 6 px inside the window');
    await popup.hover(rowSelector('soil'));
    assert.equal(await popup.$eval('.simulation-3d-scene-toolbar-tooltip', (t) => t.hidden), true);
    await popup.click(`${rowSelector('plant')} .simulation-3d-scene-tree-name`, { button: 'right' });
    await popup.focus('#simulation-3d-scene-submodel-child-context-menu [role="menuitem"]:nth-of-type(3)');
    await popup.keyboard.press('ArrowRight');
    await popup.waitForSelector('.submodel-child-context-submenu');
    assert.equal(await popup.evaluate(() => document.activeElement.textContent), 'All', 'the submenu\'s first entry has the focus');
    await popup.keyboard.press('Escape');
    await popup.waitForSelector('#simulation-3d-scene-submodel-child-context-menu', { state: 'detached' });
    assert.equal(await popup.$('.submodel-child-context-submenu'), null);
});

test('the 3D view draws the scene in grey; its render mode reaches the document window', async () => {
    await popup.click('[data-view-mode="3d"]');
    await popup.waitForSelector('.simulation-3d-scene-viewer-host .model-scene-canvas');
    await popup.waitForSelector('.model-scene-canvas-area .simulation-3d-scene-viewer-toolbar');
    assert.equal(await popup.$eval('.simulation-3d-scene-tree-panel', (p) => p.hidden), true);
    await popup.click('.simulation-3d-scene-viewer-toolbar [data-action="wireframe"]');
    await waitFor(async () => (await sim((m) => m.simulation3DSceneViewerUI?.renderMode)) === 'wireframe', 'the render mode');
    assert.equal(emitted('simulation-3d-scene-ui-change').at(-1).payload.viewerUI.renderMode, 'wireframe');
    assert.equal(emitted('simulation-3d-scene-data-update', DOCUMENT).at(-1).payload.reason, 'viewer-ui-change');
    await popup.click('.simulation-3d-scene-viewer-toolbar [data-action="solid"]');
    // three leaves and the stem
    await popup.waitForFunction(() => window.simulation3DSceneWindow.viewer.meshes.size === 4);
    await session.frames(popup);
    await looksRight(popup, {
        session, screenshot: 'scene-popup-3d',
        visible: ['.model-scene-canvas', '.simulation-3d-scene-viewer-toolbar [data-action="frame"]'],
        uncovered: ['.simulation-3d-scene-viewer-toolbar [data-action="frame"]'],
        canvases: ['.model-scene-canvas'],
    });
    await popup.click('[data-view-mode="tree"]');
});

test('a model that loses its submodel objects hides the pop-up and opens it no more', async () => {
    const opened = session.shell.callsOf('open_simulation_3d_scene_window').length;
    await sim((m) => m.applyEmptyModel(true, 'model-components-empty'));
    await waitFor(() => session.shell.callsOf('set_simulation_3d_scene_visible').at(-1).args.visible === false, 'the pop-up hidden');
    assert.equal(await sim((m) => m.simulation3DScenePopupOpen), false);
    await sim((m) => m.refreshSimulation3DSceneFromModel({ reason: 'model-scene-change' }));
    assert.equal(session.shell.callsOf('open_simulation_3d_scene_window').length, opened, 'no object, no pop-up');
});
