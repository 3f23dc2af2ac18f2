// The dashboard item settings window with its document window, two real pages over the
// fake shell: opening from the item's settings button, loading a chart's settings, a
// colour edit redrawing the chart and dirtying the document, snapshots waiting for their
// acknowledgement, an older snapshot arriving late, closing right after an edit, and a
// 3D item's colour maps. One pair of windows serves the flows in order.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { EMPTY_MODEL_ANSWERS, startRig, until } from '../support/rig.mjs';
import { standIns } from '../support/stand-ins-page.js';
import { looksRight } from '../support/looks-right.mjs';

const DOCUMENT = 'document-1';
const SETTINGS = `dashboard-settings-${DOCUMENT}`;
const COMPONENTS = {
    independent: [{ name: 't', var_type: 'indepvar', unit: 's' }],
    parameters: [{ name: 'k', var_type: 'param', unit: 's-1' }, { name: 'plant.leaf[0].n', var_type: 'param', submodel_path: 'plant.leaf[0]', local_name: 'n' },
        { name: 'plant.leaf[1].n', var_type: 'param', submodel_path: 'plant.leaf[1]', local_name: 'n' }],
    input: [], algebraic: [], implicit: [], derived: [{ name: 'y', var_type: 'dervar', unit: 'g' }], geometry: [], light: [],
    submodels: [{ path: 'plant' }, { path: 'plant.leaf[0]' }, { path: 'plant.leaf[1]' }],
};
const TOPOLOGY = [
    { path: 'plant', parentPath: null, nodeType: 'instance', name: 'plant', templateName: 'Plant' },
    { path: 'plant.leaf[0]', parentPath: 'plant', nodeType: 'instance', name: 'leaf', index: 0, templateName: 'Leaf' },
    { path: 'plant.leaf[1]', parentPath: 'plant', nodeType: 'instance', name: 'leaf', index: 1, templateName: 'Leaf' },
];
const WORKSPACE = {
    userParameterValues: {}, userDerivedInitialValues: {}, userImplicitInitialValues: {}, userGeometryInitialValues: {},
    inputVariableAssignments: {}, simulationFrom: 0, simulationTill: 10, timeSettings: { zeroTimestamp: null, timezone: 'UTC' },
    locationSettings: { latitude: null, longitude: null, altitude: null }, solver: 'RK4Adaptive', solverSettings: {},
};
const axis = () => ({ autoscale: true, minimum: 0, maximum: 1000, logarithmic: false });
const UI = {
    chartsEnabled: true, chartPlotInterval: 0, shadowsEnabled: true, timeDecimalTimeUnit: 's', timeDisplayType: 'decimal', geometryDistanceUnit: 'm',
    dashboards: [{ id: 'dashboard-1', name: 'Growth', rows: [{ id: 'row-1', items: [
        { id: 'item-1', type: 'chart', title: 'Biomass', settings: { general: { heightScalingFactor: 1, leftAxis: axis(), rightAxis: axis() },
            curves: [{ id: 'curve-1', name: 'y', type: 'model', component: 'y', dataioInputId: null, dataioColumnIndex: null, lineWidth: 1,
                lineColor: '#123456', symbolType: 'circle', symbolSize: 0, symbolColor: '#6CCC15', yAxis: 'left' }] } },
        { id: 'item-2', type: '3d-view', title: 'Leaves', settings: { general: { heightScalingFactor: 1 }, colorMaps: [
            { id: 'color-map-1', name: 'N <b>leaf</b>', component: 'plant.leaf[0].n', submodelObjectPaths: ['plant.leaf[0]', 'plant.leaf[1]'] },
            { id: 'color-map-2', name: 'Empty', submodelObjectPaths: [] },
        ] } },
    ] }] }],
};

let rig;
let session;
let documentPage;
let settingsPage;
const sim = (fn, arg) => documentPage.evaluate(`(${fn})(window.arborixApp.simulationModule, ${JSON.stringify(arg ?? null)})`);
const emitted = (event, from) => session.shell.events.filter((e) => e.event === event && (from === undefined || e.from === from));
const item = (id) => sim((m, itemId) => JSON.parse(JSON.stringify(m.findDashboardItem(itemId))), id);
const dirty = () => documentPage.evaluate(() => window.arborixApp.isDirty === true);

const waitFor = (predicate, what) => until(predicate, what);

// Holds the document window's handling of snapshots until release() (the acknowledgement
// with it).
async function holdSnapshots() {
    await sim((m) => {
        m.heldSnapshots = [];
        m.handleSettingsUpdated = (payload) => {
            m.heldSnapshots.push(payload);
        };
    });
    return {
        count: () => sim((m) => m.heldSnapshots.length),
        release: () => sim((m) => {
            const held = m.heldSnapshots;
            m.heldSnapshots = [];
            delete m.handleSettingsUpdated;
            return Promise.all(held.map((p) => m.handleSettingsUpdated(p))).then(() => held.length);
        }),
    };
}

before(async () => {
    rig = await startRig();
    session = await rig.newSession({ viewport: { width: 1200, height: 800 }, clock: true });
    const answers = {
        ...EMPTY_MODEL_ANSWERS,
        extract_model_variables: () => COMPONENTS,
        get_model_topology: () => TOPOLOGY,
        has_derived_variables: () => true,
        sim_get_workspace: () => WORKSPACE,
        sim_load_workspace: () => null,
        sim_get_parameter_value: () => null,
        sim_set_solver: () => null,
        open_dashboard_settings_window: () => null,
    };
    for (const [name, handler] of Object.entries(answers)) session.shell.command(name, handler);
    documentPage = await session.openWindow(DOCUMENT, {
        before: [standIns({
            ModellingModule: { values: { getCurrentModelCode: 'model' }, fields: { modelScene: null } },
            DataIOModule: { values: { getAvailableTextInputs: [{ id: 'weather', name: 'Weather <i>2024</i>', columnTitles: ['time', 'T'], columnUnits: ['d', 'degC'] }] } },
        })],
    });
    await session.settled(documentPage);
    await documentPage.evaluate(() => window.arborixApp.navigateTo('simulation'));
    await sim(async (m, [data, ui]) => {
        await m.loadModelComponents();
        await m.loadSimulationData(data, ui);
    }, [WORKSPACE, UI]);
    await documentPage.waitForFunction(() => window.arborixApp.simulationModule.chartInstances.has('item-1'));
    await documentPage.evaluate(() => window.arborixApp.markClean());
});
after(async () => {
    await session?.close();
    await rig?.close();
});

test('the settings button opens the window; the chart\'s settings load with the first curve selected', async () => {
    await documentPage.click('[data-item-id="item-1"] .dashboard-item-title');
    await documentPage.click('[data-item-id="item-1"] .item-settings-button');
    await waitFor(() => session.shell.callsOf('open_dashboard_settings_window').length === 1, 'the open command');
    assert.deepEqual(session.shell.callsOf('open_dashboard_settings_window')[0].args, { itemId: 'item-1', curveId: null });
    settingsPage = await session.openWindow(SETTINGS, { path: '/dashboard-item-settings-window.html' });
    await waitFor(() => emitted('ready-for-settings', SETTINGS).length === 1, 'the ready message');
    // the shell asks the document window to send the settings
    await sim((m, label) => m.sendSettingsToWindow({ itemId: 'item-1', curveId: null, settingsWindowLabel: label }), SETTINGS);
    await settingsPage.waitForSelector('.settings-list-item.selected');
    await waitFor(() => emitted('settings-window-ready', SETTINGS).length === 1, 'the rendered message');
    assert.equal(await settingsPage.title(), 'Chart Settings');
    assert.deepEqual(await settingsPage.$$eval('.settings-tab', (tabs) => tabs.map((t) => [t.textContent, t.classList.contains('active')])),
        [['General', false], ['Curves', true]]);
    assert.equal(await settingsPage.$eval('.settings-list-item.selected .settings-list-name', (n) => n.textContent), 'y');
    // the curve's own colour is not a predefined one: it is its custom colour, marked
    assert.equal(await settingsPage.$eval('.settings-custom-swatch', (s) => s.classList.contains('marked')), true);
    // a top-level component names no object
    assert.deepEqual(emitted('dashboard-curve-submodel-selection-set', SETTINGS).at(-1).payload, { paths: [] });
    assert.equal(await dirty(), false);
    await looksRight(settingsPage, {
        session, screenshot: 'settings-window-curves',
        visible: ['.settings-tab', '.settings-list-item.selected', '.settings-picker-button', '.settings-close'],
        uncovered: ['.settings-close', '.settings-picker-button'],
        unclipped: ['.settings-tab', '.settings-section h3'],
    });
});

test('a colour edit redraws the chart and dirties the document; the custom swatch brings the custom colour back', async () => {
    await settingsPage.click('[data-action="line-colour"][data-colour="#E5705D"]');
    await waitFor(async () => (await item('item-1')).settings.curves[0].lineColor === '#E5705D', 'the applied colour');
    assert.equal(await sim((m) => m.chartInstances.get('item-1').data.datasets[0].borderColor), '#E5705D');
    assert.equal(await dirty(), true);
    const sent = emitted('settings-updated', SETTINGS).at(-1);
    assert.equal(sent.target, DOCUMENT);
    await waitFor(() => emitted('dashboard-settings-update-applied', DOCUMENT).some((e) => e.payload.updateId === sent.payload.updateId),
        'the acknowledgement');
    await settingsPage.click('.settings-section:nth-of-type(3) .settings-custom-swatch');
    await waitFor(async () => (await item('item-1')).settings.curves[0].lineColor === '#123456', 'the custom colour again');
});

test('two quick edits: the second snapshot leaves only after the first was acknowledged', async () => {
    const held = await holdSnapshots();
    const before = emitted('settings-updated', SETTINGS).length;
    // The time held: the window gives up waiting for an acknowledgement after 2 s, which
    // a loaded machine must not reach here.
    await session.holdTime(settingsPage);
    await settingsPage.click('[data-action="symbol-type"][data-symbol="square"]');
    await settingsPage.click('[data-action="symbol-type"][data-symbol="diamond"]');
    await waitFor(async () => (await held.count()) === 1, 'the first snapshot');
    await session.flush(settingsPage);
    assert.equal(emitted('settings-updated', SETTINGS).length - before, 1, 'the second waits for the first\'s acknowledgement');
    await session.releaseTime();
    assert.equal(await held.release(), 1);
    await waitFor(async () => (await item('item-1')).settings.curves[0].symbolType === 'diamond', 'the second edit');
    assert.equal(emitted('settings-updated', SETTINGS).length - before, 2);
});

test('an older snapshot arriving after a newer one is acknowledged and not applied', async () => {
    const late = {
        targetWindowLabel: DOCUMENT, settingsWindowLabel: SETTINGS, updateId: 'dashboard-settings-1-1', itemId: 'item-1', itemType: 'chart',
        settings: { general: { heightScalingFactor: 1, leftAxis: axis(), rightAxis: axis() }, curves: [] },
    };
    await sim((m, payload) => m.handleSettingsUpdated(payload), late);
    assert.equal((await item('item-1')).settings.curves.length, 1, 'the newer settings stay');
    await waitFor(() => emitted('dashboard-settings-update-applied', DOCUMENT).some((e) => e.payload.updateId === late.updateId), 'its acknowledgement');
    // a snapshot for another document window is dropped without a word
    await sim((m, payload) => m.handleSettingsUpdated(payload), { ...late, targetWindowLabel: 'document-9', updateId: 'dashboard-settings-2-99' });
    assert.equal(emitted('dashboard-settings-update-applied', DOCUMENT).filter((e) => e.payload.updateId === 'dashboard-settings-2-99').length, 0);
});

test('a 3D item in a new window: the Color maps tab, the gradient type, an empty map adopting the selection', async () => {
    await settingsPage.close();
    // the shell reports a destroyed window to the document windows
    await session.shell.emit('dashboard-settings-window-closed', { settingsWindowLabel: SETTINGS }, { to: DOCUMENT });
    assert.equal(await sim((m) => m.hasOpenSettingsWindow()), false);
    settingsPage = await session.openWindow(SETTINGS, { path: '/dashboard-item-settings-window.html' });
    await waitFor(() => emitted('ready-for-settings', SETTINGS).length === 2, 'the new window ready');
    await sim((m) => m.selectDashboardItem('item-2'));
    await sim((m, label) => m.sendSettingsToWindow({ itemId: 'item-2', curveId: null, settingsWindowLabel: label }), SETTINGS);
    await settingsPage.waitForSelector('.settings-color-map-list .settings-list-item.selected');
    assert.deepEqual(await settingsPage.$$eval('.settings-tab', (tabs) => tabs.map((t) => [t.textContent, t.classList.contains('active')])),
        [['General', false], ['Color maps', true]]);
    assert.deepEqual(await settingsPage.$$eval('.settings-list-name', (n) => n.map((x) => x.textContent)), ['N <b>leaf</b>', 'Empty']);
    assert.equal(await settingsPage.$eval('.settings-picker-label', (l) => l.textContent), 'n');
    await waitFor(async () => (await sim((m) => m.getSelectedSubmodelObjectPaths())).length === 2, 'the map\'s objects selected in the document');
    await settingsPage.waitForSelector('.settings-gradient-picker .grp-handler');
    assert.equal(await settingsPage.$$eval('.settings-gradient-picker .grp-handler', (h) => h.length), 3, 'the default gradient\'s three stops');
    await settingsPage.click('[data-action="gradient-type"][data-type="Value"]');
    await waitFor(async () => (await item('item-2')).settings.colorMaps[0].gradientType === 'Value', 'the gradient type');
    assert.equal(await settingsPage.$eval('[data-field="bound-max"]', (f) => f.value), '1000');
    // the new window numbered its snapshots from 1 again, and they are applied
    assert.ok(emitted('settings-updated', SETTINGS).some((e) => e.payload.itemId === 'item-2' && /-1$/.test(e.payload.updateId)));
    await settingsPage.click('.settings-list-item[data-id="color-map-2"] .settings-list-name');
    await waitFor(async () => (await item('item-2')).settings.colorMaps[1].submodelObjectPaths.length === 2, 'the adopted objects');
    await looksRight(settingsPage, {
        session, screenshot: 'settings-window-color-maps',
        visible: ['.settings-gradient-picker', '[data-action="gradient-type"][data-type="Value"]', '.settings-object-row'],
        uncovered: ['[data-action="gradient-type"][data-type="Value"]'],
        unclipped: ['.settings-list-name'],
    });
    // the linked 3D item deselected: selection updates carry metadataOnly and never change its maps
    await sim((m) => m.selectDashboardItem(null));
    const live = await settingsPage.evaluate(() => window.settingsWindow.selectedSubmodelObjectPaths.join());
    const sentBefore = emitted('settings-updated', SETTINGS).length;
    await sim((m) => m.setSelectedSubmodelObjects(['plant.leaf[1]']));
    await waitFor(() => emitted('dashboard-item-submodel-selection-update', DOCUMENT).at(-1)?.payload.paths.join() === 'plant.leaf[1]', 'the update');
    assert.equal(emitted('dashboard-item-submodel-selection-update', DOCUMENT).at(-1).payload.metadataOnly, true);
    await session.flush(settingsPage);
    assert.equal(await settingsPage.evaluate(() => window.settingsWindow.selectedSubmodelObjectPaths.join()), live);
    assert.equal(emitted('settings-updated', SETTINGS).length, sentBefore);
    assert.deepEqual((await item('item-2')).settings.colorMaps.map((m) => m.submodelObjectPaths.length), [2, 2]);
});

test('selecting a chart retargets the window; renaming; a curve picks a component of the selected object and follows the selection', async () => {
    await sim((m) => m.selectDashboardItem('item-1'));
    await settingsPage.waitForSelector('.settings-curve-list .settings-list-item.selected');
    assert.deepEqual(await settingsPage.$$eval('.settings-tab', (tabs) => tabs.map((t) => [t.textContent, t.classList.contains('active')])),
        [['General', false], ['Curves', true]]);
    // blanks keep the old name; Escape cancels
    const rename = async (text, key) => {
        await settingsPage.click('.settings-list-item.selected .settings-list-name');
        await settingsPage.fill('.settings-rename-field', text);
        await settingsPage.press('.settings-rename-field', key);
        await settingsPage.waitForSelector('.settings-rename-field', { state: 'detached' });
        return settingsPage.$eval('.settings-list-item.selected .settings-list-name', (n) => n.textContent);
    };
    assert.equal(await rename('   ', 'Enter'), 'y');
    assert.equal(await rename('Biomass', 'Escape'), 'y');
    assert.equal(await rename('Biomass', 'Enter'), 'Biomass');
    await waitFor(async () => (await item('item-1')).settings.curves[0].name === 'Biomass', 'the new name');
    await settingsPage.click('[data-action="add-curve"]');
    await waitFor(async () => (await item('item-1')).settings.curves.length === 2, 'the new curve');
    assert.deepEqual((await item('item-1')).settings.curves[1], { id: 'curve-2', name: 'Curve 2', type: 'model', component: null,
        dataioInputId: null, dataioColumnIndex: null });
    await sim((m) => m.setSelectedSubmodelObjects(['plant.leaf[1]']));
    await waitFor(() => settingsPage.evaluate(() => window.settingsWindow.selectedSubmodelObjectPaths.join() === 'plant.leaf[1]'), 'the live selection');
    await settingsPage.click('.settings-picker-button');
    assert.deepEqual(await settingsPage.$$eval('.settings-picker-menu .settings-picker-header, .settings-picker-menu .settings-picker-entry',
        (els) => els.map((e) => e.textContent)), ['PARAMETERS', 'n']);
    await settingsPage.click('.settings-picker-entry');
    await waitFor(async () => (await item('item-1')).settings.curves[1].component === 'plant.leaf[1].n', 'the picked component');
    assert.equal((await item('item-1')).settings.curves[1].name, 'plant.leaf[1].n');
    // another single object: the curve follows to its equivalent
    await sim((m) => m.setSelectedSubmodelObjects(['plant.leaf[0]']));
    await waitFor(async () => (await item('item-1')).settings.curves[1].component === 'plant.leaf[0].n', 'the curve following the selection');
    assert.equal((await item('item-1')).settings.curves[1].name, 'plant.leaf[0].n');
    // the legend's "Edit curve" opens the window on that curve
    await sim((m) => m.handleLegendMenuAction('item-1', 0, 'edit'));
    await waitFor(() => session.shell.callsOf('open_dashboard_settings_window').at(-1).args.curveId === 'curve-1', 'the open command');
    assert.deepEqual(session.shell.callsOf('open_dashboard_settings_window').at(-1).args, { itemId: 'item-1', curveId: 'curve-1' });
    await sim((m, label) => m.sendSettingsToWindow({ itemId: 'item-1', curveId: 'curve-1', settingsWindowLabel: label }), SETTINGS);
    await waitFor(() => settingsPage.evaluate(() => window.settingsWindow.selectedCurveId === 'curve-1'), 'that curve selected');
    await sim((m, label) => m.sendSettingsToWindow({ itemId: 'item-1', curveId: 'curve-2', settingsWindowLabel: label }), SETTINGS);
    await waitFor(() => settingsPage.evaluate(() => window.settingsWindow.selectedCurveId === 'curve-2'), 'the other curve selected');
});

test('General: the height factor reads 1 for 0, the axes\' bounds show without autoscale; a Data I/O curve keeps column 0', async () => {
    await settingsPage.click('.settings-tab[data-tab="general"]');
    const height = '[data-field="height"]';
    await settingsPage.fill(height, '0');
    await settingsPage.$eval(height, (f) => f.dispatchEvent(new Event('change', { bubbles: true })));
    await waitFor(async () => (await settingsPage.$eval(height, (f) => f.value)) === '1', 'the factor shown as 1');
    await settingsPage.fill(height, '1.5');
    await settingsPage.$eval(height, (f) => f.dispatchEvent(new Event('change', { bubbles: true })));
    await waitFor(async () => (await item('item-1')).settings.general.heightScalingFactor === 1.5, 'the new factor');
    assert.equal(await settingsPage.$('[data-field="axis:left:minimum"]'), null);
    await settingsPage.click('[data-field="axis:left:autoscale"]');
    await settingsPage.waitForSelector('[data-field="axis:left:minimum"]');
    await settingsPage.fill('[data-field="axis:left:minimum"]', '5');
    await settingsPage.$eval('[data-field="axis:left:minimum"]', (f) => f.dispatchEvent(new Event('change', { bubbles: true })));
    await waitFor(async () => (await item('item-1')).settings.general.leftAxis.minimum === 5, 'the minimum');
    assert.equal((await item('item-1')).settings.general.leftAxis.autoscale, false);
    await settingsPage.click('.settings-tab[data-tab="curves"]');
    await settingsPage.selectOption('[data-field="curve-type"]', 'dataio');
    await settingsPage.waitForSelector('[data-field="dataio-input"]');
    assert.deepEqual(await settingsPage.$$eval('[data-field="dataio-input"] option', (o) => o.map((x) => x.textContent)),
        ['Select input...', 'Weather <i>2024</i>']);
    await settingsPage.selectOption('[data-field="dataio-input"]', 'weather');
    await settingsPage.waitForSelector('[data-field="dataio-column"] option[value="0"]', { state: 'attached' });
    assert.deepEqual(await settingsPage.$$eval('[data-field="dataio-column"] option', (o) => o.map((x) => x.textContent)),
        ['Select column...', 'time (d)', 'T (degC)']);
    await settingsPage.selectOption('[data-field="dataio-column"]', '0');
    await waitFor(async () => (await item('item-1')).settings.curves.at(-1).dataioColumnIndex === 0, 'column 0');
    const curve = (await item('item-1')).settings.curves.at(-1);
    assert.deepEqual([curve.type, curve.component, curve.dataioInputId], ['dataio', null, 'weather']);
});

test('closing right after an edit: the edit is applied before the window goes', async () => {
    const held = await holdSnapshots();
    await settingsPage.fill('[data-field="lineWidth"]', '4');
    await settingsPage.$eval('[data-field="lineWidth"]', (f) => f.dispatchEvent(new Event('change', { bubbles: true })));
    await settingsPage.click('.settings-close');
    await waitFor(async () => (await held.count()) >= 1, 'the snapshot');
    await session.flush(settingsPage);
    await session.flush(documentPage);
    assert.equal(session.shell.windowOps.filter((o) => o.op === 'close').length, 0, 'the window waits for the document window');
    await held.release();
    await waitFor(async () => (await held.count()) === 0 && (await item('item-1')).settings.curves.at(-1).lineWidth === '4', 'the applied width');
    await waitFor(() => session.shell.windowOps.some((o) => o.op === 'close' && o.from === SETTINGS), 'the close');
});
