// Dashboard 3D view items on the Simulation page in Chromium (WebGL on its software
// renderer), with a workspace opened through the fake shell and a run whose events the
// test sends as the back end does: viewers made for the shown dashboard, colour maps
// painting the objects after a run, the hover pop-up, the toolbar, the sun shared by
// the viewers, the submodel selector taken over by a selected 3D item, and viewers
// disposed with their items. One window serves every flow, each starting from the
// state the previous one left.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { EMPTY_MODEL_ANSWERS, startRig } from '../support/rig.mjs';
import { looksRight } from '../support/looks-right.mjs';
import { modelBackEnd } from '../support/modelling-page.mjs';
import { decodePng } from '../support/png.mjs';

const LABEL = 'document-3d';
const MODEL = [
    "indepvar(t, h, 'Time')",
    "model(Leaf, 'A leaf') {",
    "  algvar(n, g, 'Nitrogen')",
    '}',
    "model(Stem, 'A stem') {",
    '}',
    "model(Plant, 'A plant') {",
    '}',
    'model(plant, Plant)',
    'model(plant.stem, Stem)',
    'model(plant.leaf[2], Leaf)',
].join('\n');

const TOPOLOGY = [
    { nodeType: 'instance', path: 'plant', name: 'plant', templateName: 'Plant', parentPath: null, index: null },
    { nodeType: 'instance', path: 'plant.stem', name: 'stem', templateName: 'Stem', parentPath: 'plant', index: null },
    { nodeType: 'deferredFamily', path: 'plant.leaf', name: 'leaf', parentPath: 'plant', parentInstancePath: 'plant', size: 2, canAdd: true, childTemplateName: 'Leaf', childTemplateArguments: [] },
    { nodeType: 'instance', path: 'plant.leaf[0]', name: 'leaf', templateName: 'Leaf', parentPath: 'plant.leaf', index: 0 },
    { nodeType: 'instance', path: 'plant.leaf[1]', name: 'leaf', templateName: 'Leaf', parentPath: 'plant.leaf', index: 1 },
];
const CUBOID = (color) => ({
    shape: 'Cuboid', interceptLight: false, material: { color },
    opticalProperties: { interaction: 'surfaceLayerV1', bands: [{ band: 'PAR', absorptance: 0.85, reflectance: 0.1, transmittance: 0.05, calculatedCoefficient: 'reflectance' }] },
});
const placed = (position) => ({ active: true, shape: 'cuboid', transform: { position, rotation: [0, 0, 0, 1] }, dimensions: { cuboid: { length: 1, width: 0.8, height: 0.8 } } });
const SCENE = {
    schemaVersion: 9, displayDistanceUnit: 'm',
    nodes: { 'plant.stem': placed([0, 0, 0]), 'plant.leaf[0]': placed([0, -1.6, 0]), 'plant.leaf[1]': placed([0, 1.6, 0]) },
};
const COMPONENTS = {
    independent: [{ name: 't', var_type: 'indepvar', unit: 'h' }],
    parameters: [], input: [], implicit: [], derived: [], geometry: [], light: [],
    algebraic: [{ name: 'plant.leaf[0].n', var_type: 'algvar', unit: 'g' }, { name: 'plant.leaf[1].n', var_type: 'algvar', unit: 'g' }],
    submodels: [],
};
const WORKSPACE = {
    userParameterValues: {}, userDerivedInitialValues: {}, userImplicitInitialValues: {}, userGeometryInitialValues: {},
    inputVariableAssignments: {}, simulationFrom: 0, simulationTill: 2, timeSettings: { zeroTimestamp: null, timezone: 'UTC' },
    locationSettings: { latitude: null, longitude: null, altitude: null }, solver: 'RK4Adaptive', solverSettings: {},
};
// A camera looking down the X axis at the three objects in a row; placed by the user.
const SIDE_CAMERA = { position: [8, 0, 0.4], target: [0, 0, 0], zoom: 1 };
const placedViewer = () => ({
    layout: 'full', renderMode: 'solid', hiddenObjectPaths: [],
    savedViewCameras: { camera: true, front: false, back: false, top: false, bottom: false, left: false, right: false },
    viewCameras: { camera: SIDE_CAMERA }, viewports: { full: { view: 'camera', camera: SIDE_CAMERA } },
});
// Nitrogen between 0 (black) and 10 (white) g, 5 g at the middle (green).
const NITROGEN = {
    id: 'color-map-1', name: 'Leaf <i>N</i>', component: 'plant.leaf[0].n', gradient: '[]', gradientType: 'Value',
    gradientValueMin: 0, gradientValueMax: 10, submodelObjectPaths: ['plant.leaf[0]', 'plant.leaf[1]'],
};
const item3D = (id, title, extra = {}) => ({ id, type: '3d-view', title, viewer3d: placedViewer(), settings: { general: { heightScalingFactor: 1 }, colorMaps: [] }, ...extra });
const UI = {
    chartsEnabled: true, chartPlotInterval: 0, shadowsEnabled: true, timeDecimalTimeUnit: 'h', timeDisplayType: 'decimal', geometryDistanceUnit: 'm',
    dashboards: [
        { id: 'dashboard-1', name: 'Plants', rows: [{ id: 'row-1', items: [
            item3D('item-1', 'Nitrogen', { settings: { general: { heightScalingFactor: 1 }, colorMaps: [NITROGEN] } }),
            item3D('item-2', 'Plain'),
        ] }] },
        { id: 'dashboard-2', name: 'Other', rows: [{ id: 'row-2', items: [item3D('item-3', 'Unplaced', { viewer3d: undefined })] }] },
    ],
};
const sunAnswer = (modelTime, directNormalPar) => ({
    modelTime, timestampUtc: '2024-06-21T12:00:00+00:00', driverMode: 'location', directNormalPar,
    sun: { trueElevationDegrees: 60, apparentElevationDegrees: 60.01, azimuthDegrees: 180, sceneToSun: [0.3, -0.4, 0.866], aboveApparentHorizon: true },
});

let rig;
let session;
let page;
// The sun requests in arrival order, each answered when the test says.
const sunRequests = [];
const shell = () => session.shell;
const sim = (fn, arg) => page.evaluate(`(${fn})(window.arborixApp.simulationModule, ${JSON.stringify(arg ?? null)})`);
const send = (event, payload) => shell().emit(event, { windowLabel: LABEL, ...payload });
const frames = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(resolve)))));
const viewerOf = (itemId) => sim((m, id) => {
    const v = m.dashboardSceneViewers.get(id)?.viewer;
    return v ? { active: v.active, disposed: v.disposed, sun: v.sunState, renderMode: v.viewerUI.renderMode, hidden: v.viewerUI.hiddenObjectPaths } : null;
}, itemId);

// The centre of an object of an item's viewer on the screen.
const screenPointOf = (itemId, path) => sim((m, [id, p]) => {
    const viewer = m.dashboardSceneViewers.get(id).viewer;
    const vp = viewer.viewports.full;
    const mesh = viewer.meshes.get(p);
    viewer.scene3.updateMatrixWorld();
    const centre = mesh.getWorldPosition(mesh.position.clone()).project(vp.camera);
    const bounds = viewer.canvas.getBoundingClientRect();
    return [bounds.left + vp.rect.x + ((centre.x + 1) / 2) * vp.rect.width, bounds.top + vp.rect.y + ((1 - centre.y) / 2) * vp.rect.height];
}, [itemId, path]);

async function pixelsAt(points) {
    const image = decodePng(await page.screenshot());
    const scale = image.width / (await page.evaluate(() => innerWidth));
    return points.map(([x, y]) => image.pixel(x * scale, y * scale).slice(0, 3));
}
const greenish = ([r, g, b]) => g > r + 30 && g > b + 30;
const greyish = ([r, g, b]) => Math.max(r, g, b) - Math.min(r, g, b) < 14 && r > 60;

before(async () => {
    rig = await startRig();
    session = await rig.newSession({ viewport: { width: 1400, height: 900 } });
    modelBackEnd(shell(), { code: MODEL });
    const answers = {
        ...EMPTY_MODEL_ANSWERS,
        get_model_topology: () => TOPOLOGY,
        get_model_templates: () => [{ name: 'Leaf', description: '' }, { name: 'Plant', description: '' }, { name: 'Stem', description: '' }],
        dataio_get_inputs: () => [],
        dataio_reset: () => null,
        dataio_load_workspace: () => null,
        dataio_load_object_inputs: () => null,
        extract_model_variables: () => COMPONENTS,
        sim_get_simulation_time_range: () => [0, 2],
        sim_get_workspace: () => WORKSPACE,
        sim_load_workspace: () => null,
        get_initialized_model_snapshot: () => null,
        calculate_geometry_metrics_for_scene: () => [],
        run_simulation: () => ({ success: true, message: 'Simulation started in background' }),
        open_simulation_3d_scene_window: () => null,
        set_simulation_3d_scene_visible: () => null,
        calculate_dashboard_sun: (args) => new Promise((resolve, reject) => sunRequests.push({ args, resolve, reject })),
        get_document: () => ({
            file_path: '/w.arbx',
            content: {
                modelling: { modelCode: MODEL, modelShapes: { Stem: CUBOID([0.2, 0.3, 0.9]), Leaf: CUBOID([0.2, 0.7, 0.2]) }, modelScene: SCENE },
                simulation: WORKSPACE, simulationUI: UI,
            },
        }),
    };
    for (const [name, handler] of Object.entries(answers)) shell().command(name, handler);
    page = await session.openWindow(LABEL);
    await session.settled(page);
});
after(async () => {
    await session?.close();
    await rig?.close();
});

test('opening: the shown dashboard\'s viewers exist but render only once the page is shown, lit by the sun', async () => {
    // Built while the workspace loaded, inactive while another page is shown.
    const early = await viewerOf('item-1');
    assert.ok(early, 'made before the page was first shown');
    assert.equal(early.active, false);
    assert.equal(await viewerOf('item-3'), null, 'the other dashboard is not built');
    assert.equal(sunRequests.length, 0, 'no sun for viewers that do not render');

    await page.click('.nav-item[data-page="simulation"]');
    // Off the sidebar, which widens over the page while the pointer or the focus is on it.
    await page.mouse.move(900, 850);
    await page.evaluate(() => document.activeElement?.blur());
    await page.waitForFunction(() => document.querySelector('.sidebar').getBoundingClientRect().width < 100);
    await page.waitForFunction(() => ['item-1', 'item-2'].every((id) => window.arborixApp.simulationModule.dashboardSceneViewers.get(id)?.viewer?.active));
    await page.waitForFunction(() => document.querySelectorAll('#dashboard-3d-view-item-1 canvas, #dashboard-3d-view-item-2 canvas').length === 2);
    // Entering the page refreshes the scenes; the sun is asked for once, after that.
    await page.evaluate(() => window.arborixApp.simulationPageEntry);
    await page.waitForFunction(() => window.arborixApp.simulationModule.dashboardSun.inFlightTime === 0);
    await session.flush(page);
    assert.deepEqual(shell().callsOf('calculate_dashboard_sun').map((c) => c.args), [{ modelTime: 0 }]);
    sunRequests[0].resolve(sunAnswer(0, 600));
    await page.waitForFunction(() => window.arborixApp.simulationModule.dashboardSceneViewers.get('item-2').viewer.sunState?.visible === true);
    await session.flush(page);
    assert.deepEqual((await viewerOf('item-1')).sun, { visible: true, directNormalPar: 600, sceneToSun: [0.3, -0.4, 0.866] });
    assert.equal(await sim((m) => m.app.isDirty), false, 'placed cameras are not framed again');

    // Grey objects before any run.
    const points = await Promise.all(['plant.stem', 'plant.leaf[0]', 'plant.leaf[1]'].map((p) => screenPointOf('item-1', p)));
    await frames();
    const grey = await pixelsAt(points);
    assert.ok(grey.every(greyish), JSON.stringify(grey));
});

test('a run paints the mapped objects; the hover pop-up names the value; the legend hides a map', async () => {
    await page.click('#simulation-page .start-button');
    await page.waitForFunction(() => document.querySelector('#simulation-page .start-button').textContent === 'Stop');
    const [run] = shell().callsOf('run_simulation').map((c) => c.args);
    assert.deepEqual(run.chartConfig.colorMapComponents, ['plant.leaf[0].n', 'plant.leaf[1].n']);
    await send('simulation-data', { data: [{ name: 't', values: [0, 1] }, { name: 'plant.leaf[0].n', values: [5, 5] }, { name: 'plant.leaf[1].n', values: [0, 10] }] });
    await send('simulation-completed', { completed: true, durationSeconds: 0.2, modelEvaluations: 2, modelTime: 1 });
    await page.waitForFunction(() => document.querySelector('#simulation-page .start-button').textContent === 'Start');

    const [stem, leaf0, leaf1] = await Promise.all(['plant.stem', 'plant.leaf[0]', 'plant.leaf[1]'].map((p) => screenPointOf('item-1', p)));
    await frames();
    const [s, l0, l1] = await pixelsAt([stem, leaf0, leaf1]);
    assert.ok(greyish(s), `the stem has no map: ${s}`);
    assert.ok(greenish(l0), `5 g is the middle of 0..10: ${l0}`);
    assert.ok(greyish(l1) && l1[0] > s[0] + 25, `10 g is the top, white, lighter than the grey stem: ${l1} ${s}`);
    // The other item has no map: its leaves stay grey.
    const plain = await pixelsAt([await screenPointOf('item-2', 'plant.leaf[0]')]);
    assert.ok(greyish(plain[0]), JSON.stringify(plain));

    await page.mouse.move(...leaf1);
    await page.waitForSelector('[data-item-id="item-1"] .color-map-hover-popup');
    assert.equal(await page.textContent('[data-item-id="item-1"] .color-map-hover-popup'), 'Leaf <i>N</i>10 g');
    await looksRight(page, { session, screenshot: 'dashboard-3d-items-coloured', canvases: ['#dashboard-3d-view-item-1 canvas'], visible: ['[data-item-id="item-1"] .color-map-legend'] });
    await page.mouse.move(5, 450);
    await page.waitForSelector('[data-item-id="item-1"] .color-map-hover-popup', { state: 'detached' });

    await page.click('[data-item-id="item-1"] .color-map-legend-entry');
    await frames();
    const hidden = await pixelsAt([leaf0, leaf1]);
    assert.ok(hidden.every(greyish), `a hidden map paints nothing: ${JSON.stringify(hidden)}`);
    await page.click('[data-item-id="item-1"] .color-map-legend-entry');
});

test('the sun follows the position; a reply for a position left behind is ignored; shadows off removes it', async () => {
    const asked = sunRequests.length;
    await sim((m) => m.updatePosition(0.25));
    await sim((m) => m.updatePosition(0.75));
    await session.flush(page);
    assert.deepEqual(sunRequests.slice(asked).map((r) => r.args.modelTime), [0.25, 0.75]);
    sunRequests[asked + 1].resolve(sunAnswer(0.75, 300));
    sunRequests[asked].resolve(sunAnswer(0.25, 900));
    await page.waitForFunction(() => window.arborixApp.simulationModule.dashboardSceneViewers.get('item-1').viewer.sunState?.directNormalPar === 300);
    await session.flush(page);
    assert.equal((await viewerOf('item-2')).sun.directNormalPar, 300, 'the late reply changed nothing');

    // Night: neutral lighting, the shadows setting kept.
    await sim((m) => m.updatePosition(1));
    await session.flush(page);
    sunRequests.at(-1).resolve({ ...sunAnswer(1, 0), sun: { ...sunAnswer(1, 0).sun, aboveApparentHorizon: false } });
    await page.waitForFunction(() => window.arborixApp.simulationModule.dashboardSceneViewers.get('item-1').viewer.sunState === null);
    assert.equal(await sim((m) => m.shadowsEnabled), true);

    const count = sunRequests.length;
    await sim((m) => m.updateShadowsEnabled(false));
    assert.equal(await sim((m) => m.shadowsEnabled), false);
    assert.equal((await viewerOf('item-1')).sun, null);
    await sim((m) => m.updatePosition(0.5));
    await session.flush(page);
    assert.equal(sunRequests.length, count, 'nothing asked without shadows');
    await sim((m) => m.updateShadowsEnabled(true));
    await session.flush(page);
    assert.deepEqual(sunRequests.slice(count).map((r) => r.args.modelTime), [0.5], 'asked again when switched on');
    sunRequests.at(-1).resolve(sunAnswer(0.5, 450));
    await page.waitForFunction(() => window.arborixApp.simulationModule.dashboardSceneViewers.get('item-2').viewer.sunState?.directNormalPar === 450);
});

test('the toolbar of the selected 3D item: render mode marked and stored, framing saves the camera', async () => {
    await sim((m) => m.app.markClean());
    await page.click('[data-item-id="item-2"] .dashboard-item-title');
    const buttons = () => page.$$eval('[data-item-id="item-2"] .view-3d-toolbar-button', (list) => list.map((b) => [b.getAttribute('aria-label'), b.getAttribute('aria-pressed')]));
    assert.deepEqual(await buttons(), [['Frame scene', null], ['Solid', 'true'], ['Wireframe', 'false']]);
    assert.equal(await page.$('[data-item-id="item-1"] .view-3d-toolbar'), null, 'only on the selected item');
    await looksRight(page, {
        session, screenshot: 'dashboard-3d-items-toolbar', canvases: ['#dashboard-3d-view-item-2 canvas'],
        visible: ['[data-item-id="item-2"] .view-3d-toolbar-button', '[data-item-id="item-2"] .item-settings-button'],
        uncovered: ['[data-item-id="item-2"] [aria-label="Wireframe"]'],
    });
    await page.click('[data-item-id="item-2"] [aria-label="Wireframe"]');
    assert.deepEqual(await buttons(), [['Frame scene', null], ['Solid', 'false'], ['Wireframe', 'true']]);
    assert.equal(await sim((m) => m.findDashboardItem('item-2').viewer3d.renderMode), 'wireframe');
    assert.equal((await viewerOf('item-2')).renderMode, 'wireframe');
    assert.equal(await sim((m) => m.app.isDirty), true);

    await page.click('[data-item-id="item-2"] [aria-label="Frame scene"]');
    const camera = await sim((m) => m.findDashboardItem('item-2').viewer3d.viewports.full.camera);
    assert.notDeepEqual(camera.position, SIDE_CAMERA.position, 'the framed camera is stored');
    assert.deepEqual(await sim((m) => m.findDashboardItem('item-2').viewer3d.viewCameras.camera), camera);
    await page.click('[data-item-id="item-2"] [aria-label="Solid"]');
    assert.equal(await sim((m) => m.findDashboardItem('item-2').viewer3d.renderMode), 'solid');
});

test('a selected 3D item takes over the selector: its hidden objects, copied back; leaving the items restores the selector', async () => {
    // The selector as the user left it: the stem selected, a leaf hidden.
    await sim((m) => {
        m.setSelectedDashboardItem(null);
        m.applyItemSelectionMarks();
        m.setSelectedSubmodelObjects(['plant.stem']);
        m.hiddenObjectPaths = ['plant.leaf[0]'];
    });
    await page.click('[data-item-id="item-1"] .dashboard-item-title');
    assert.deepEqual(await sim((m) => [m.getSelectedSubmodelObjectPaths(), m.hiddenObjectPaths]), [[], []], 'the item shows everything');

    const leaf1 = await screenPointOf('item-1', 'plant.leaf[1]');
    await frames();
    const [shown] = await pixelsAt([leaf1]);
    await sim((m) => m.setSimulationSubmodelObjectsHidden(['plant.leaf[1]'], true));
    assert.deepEqual(await sim((m) => m.findDashboardItem('item-1').viewer3d.hiddenObjectPaths), ['plant.leaf[1]']);
    assert.deepEqual((await viewerOf('item-1')).hidden, ['plant.leaf[1]']);
    await frames();
    const [hidden] = await pixelsAt([leaf1]);
    // At 0.5 h the leaf holds 5 g: green while drawn.
    assert.ok(greenish(shown) && !greenish(hidden), `the hidden leaf is not drawn: ${shown} then ${hidden}`);
    assert.equal(await sim((m) => m.app.isDirty), true);

    // From one 3D item to another: the second's own (none hidden); the first snapshot kept.
    await page.click('[data-item-id="item-2"] .dashboard-item-title');
    assert.deepEqual(await sim((m) => m.hiddenObjectPaths), []);
    assert.deepEqual((await viewerOf('item-1')).hidden, ['plant.leaf[1]'], 'the first item keeps its own');

    // Leaving the 3D items: the selector from before the first one.
    await sim((m) => {
        m.setSelectedDashboardItem(null);
        m.applyItemSelectionMarks();
    });
    assert.deepEqual(await sim((m) => [m.getSelectedSubmodelObjectPaths(), m.hiddenObjectPaths, m.selector3DSnapshot]), [['plant.stem'], ['plant.leaf[0]'], null]);

    // The settings window's highlight: kept until the viewer exists, cleared with null.
    await sim((m) => m.setDashboard3DItemHighlight('item-2', ['plant.stem']));
    assert.deepEqual(await sim((m) => m.dashboardSceneViewers.get('item-2').viewer.selectedPaths), ['plant.stem']);
    await sim((m) => m.setDashboard3DItemHighlight('item-2', null));
    assert.deepEqual(await sim((m) => m.dashboardSceneViewers.get('item-2').viewer.selectedPaths), []);
});

test('switching dashboards: only the shown one renders; a new item is framed once and its camera saved', async () => {
    await page.selectOption('#dashboard-switch-dropdown', 'dashboard-2');
    await page.waitForFunction(() => window.arborixApp.simulationModule.dashboardSceneViewers.get('item-3')?.viewer?.active === true);
    assert.equal((await viewerOf('item-1')).active, false);
    assert.equal((await viewerOf('item-2')).active, false);
    assert.equal((await viewerOf('item-1')).sun, null, 'no sun on a viewer that does not render');
    // Stored without cameras: framed on its first display, the camera then saved.
    await page.waitForFunction(() => window.arborixApp.simulationModule.findDashboardItem('item-3').viewer3d.savedViewCameras.camera === true);
    assert.equal(await sim((m) => m.app.isDirty), true);

    // Leaving the page: nothing renders.
    await page.click('.nav-item[data-page="modelling"]');
    await page.waitForFunction(() => window.arborixApp.simulationModule.dashboardSceneViewers.get('item-3')?.viewer?.active === false);
    await page.click('.nav-item[data-page="simulation"]');
    await page.mouse.move(900, 850);
    await page.evaluate(() => document.activeElement?.blur());
    await page.waitForFunction(() => window.arborixApp.simulationModule.dashboardSceneViewers.get('item-3')?.viewer?.active === true);
    await page.selectOption('#dashboard-switch-dropdown', 'dashboard-1');
    await page.waitForFunction(() => window.arborixApp.simulationModule.dashboardSceneViewers.get('item-1')?.viewer?.active === true);
    assert.equal((await viewerOf('item-3')).active, false);
});

test('disposal: a deleted item takes its viewer; a creation overtaken by a disposal leaves no viewer behind', async () => {
    await sim((m) => m.toggleColorMapVisibility('item-1', 'color-map-1'));
    // A rebuild of the dashboard makes a new viewer; the item's hidden map stays hidden.
    const rebuilt = await sim((m) => {
        window.oldViewer = m.dashboardSceneViewers.get('item-1').viewer;
        m.invalidateDashboardCache(m.currentDashboard);
        m.refreshCurrentDashboardView();
        return window.oldViewer.disposed;
    });
    assert.equal(rebuilt, true);
    await page.waitForFunction(() => window.arborixApp.simulationModule.dashboardSceneViewers.get('item-1')?.viewer?.active === true);
    assert.equal(await page.getAttribute('[data-item-id="item-1"] .color-map-legend-entry', 'aria-pressed'), 'false');
    await page.click('[data-item-id="item-1"] .dashboard-item-title');
    const viewerBefore = await sim((m) => {
        window.deletedViewer = m.dashboardSceneViewers.get('item-1').viewer;
        return true;
    });
    assert.ok(viewerBefore);
    await page.click('[data-item-id="item-1"] .item-delete-button');
    await page.waitForSelector('.confirmation-dialog-button.confirm');
    await page.click('.confirmation-dialog-button.confirm');
    await page.waitForSelector('[data-item-id="item-1"]', { state: 'detached' });
    assert.deepEqual(await sim((m) => [m.dashboardSceneViewers.has('item-1'), window.deletedViewer.disposed, m.colorMapHidden?.has('item-1') ?? false]), [false, true, false]);
    assert.deepEqual(await sim((m) => m.hiddenObjectPaths), ['plant.leaf[0]'], 'deleting the selected item gave the selector back');

    // A creation waiting for the model's topology is overtaken: disposed, then created anew.
    const held = shell().hold('get_model_topology');
    const first = await sim((m) => {
        m.disposeDashboardSceneViewer('item-2');
        window.firstCreation = m.initializeDashboardSceneViewer(m.findDashboardItem('item-2'));
        return true;
    });
    assert.ok(first);
    await held.reached;
    await sim((m) => {
        m.disposeDashboardSceneViewer('item-2');
        window.secondCreation = m.initializeDashboardSceneViewer(m.findDashboardItem('item-2'));
    });
    held.release();
    const outcome = await page.evaluate(async () => {
        const [a, b] = await Promise.all([window.firstCreation, window.secondCreation]);
        const m = window.arborixApp.simulationModule;
        return [a, b === m.dashboardSceneViewers.get('item-2').viewer, document.querySelectorAll('#dashboard-3d-view-item-2 canvas').length];
    });
    assert.deepEqual(outcome, [null, true, 1]);
    assert.deepEqual(session.errorsOf(page), []);
});

test('a viewer that cannot be made says so in its item; the next build tries again', async () => {
    const id = await sim((m) => {
        window.realLoad = window.loadArborix3DModules;
        window.loadArborix3DModules = () => Promise.reject(new Error('WebGL is not available'));
        return m.addItemToDashboard(m.currentDashboard, '3d-view').id;
    });
    await page.waitForSelector(`#dashboard-3d-view-${id} .view-3d-error`);
    assert.equal(await page.textContent(`#dashboard-3d-view-${id}`), 'Failed to load 3D view');
    assert.equal(await sim((m, itemId) => m.dashboardSceneViewers.has(itemId), id), false);
    assert.equal(await page.textContent('[data-item-id="item-2"] .dashboard-item-title'), 'Plain', 'the rest of the dashboard is drawn');
    assert.deepEqual(session.errorsOf(page).filter((e) => !/WebGL is not available/.test(e)), []);

    await sim((m) => {
        window.loadArborix3DModules = window.realLoad;
        m.invalidateDashboardCache(m.currentDashboard);
        m.refreshCurrentDashboardView();
    });
    await page.waitForFunction((itemId) => window.arborixApp.simulationModule.dashboardSceneViewers.get(itemId)?.viewer?.active === true, id);
    assert.equal(await page.$(`#dashboard-3d-view-${id} .view-3d-error`), null);
});
