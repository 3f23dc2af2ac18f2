// The Simulation page in a real page with a fake back end: the solver settings as read
// back, the time range in date/time mode, the location's ranges, two selected objects
// sharing components and one edit writing both, initial values read only after writes
// settle, quick edits that must not land out of order, geometry saves that keep only
// the newest value, hidden objects, and the light binding following the inputs.
// One window serves every flow: each starts from the state the previous one left.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { EMPTY_MODEL_ANSWERS, startRig, until, runTimers } from '../support/rig.mjs';
import { standIns } from '../support/stand-ins-page.js';
import { looksRight } from '../support/looks-right.mjs';

const param = (name, extra = {}) => ({ name, var_type: 'param', unit: 'm2 kg-1', default_value: 20, ...extra });
const COMPONENTS = {
    independent: [{ name: 't', var_type: 'indepvar', unit: 'd' }],
    parameters: [
        param('k', { default_value: 0.5, unit: '-' }),
        param('plant.leaf[0].sla', { submodel_path: 'plant.leaf[0]', local_name: 'sla', description: 'Specific leaf area' }),
        param('plant.leaf[1].sla', { submodel_path: 'plant.leaf[1]', local_name: 'sla', description: 'Specific leaf area' }),
        param('plant.leaf[0].kc', { submodel_path: 'plant.leaf[0]', local_name: 'kc', has_initial_equation: true }),
        param('plant.leaf[1].kc', { submodel_path: 'plant.leaf[1]', local_name: 'kc', has_initial_equation: true }),
        param('plant.stem.rho', { submodel_path: 'plant.stem', local_name: 'rho' }),
    ],
    input: [],
    algebraic: [{ name: 'x[2]', var_type: 'algvar' }, { name: 'x [ 10 ]', var_type: 'algvar' }, { name: 'x[i]', var_type: 'algvar' }],
    implicit: [],
    derived: [{ name: 'biomass', var_type: 'dervar', unit: 'g' }],
    geometry: [],
    light: [{ name: 'light.par', var_type: 'lightvar' }],
    submodels: [],
};
const TOPOLOGY = [
    { path: 'plant', parentPath: null, nodeType: 'instance', name: 'plant', templateName: 'Plant' },
    { path: 'plant.leaf[0]', parentPath: 'plant', nodeType: 'instance', name: 'leaf', index: 0, templateName: 'Leaf' },
    { path: 'plant.leaf[1]', parentPath: 'plant', nodeType: 'instance', name: 'leaf', index: 1, templateName: 'Leaf' },
    { path: 'plant.stem', parentPath: 'plant', nodeType: 'instance', name: 'stem', templateName: 'Stem' },
];
const leafNode = (length) => ({ shape: 'cuboid', interceptLight: true, active: true,
    dimensions: { cuboid: { length, width: 0.05, height: 0.002 } } });
const SCENE = {
    schemaVersion: 9, displayDistanceUnit: 'cm', nodes: {
        plant: { shape: 'none' },
        'plant.leaf[0]': leafNode(0.1),
        'plant.leaf[1]': leafNode(0.1),
        'plant.stem': { shape: 'cylinder', interceptLight: false, dimensions: { cylinder: { length: 1, diameter: 0.02 } } },
    },
    environmentalDriver: { mode: 'dataIo', binding: { inputId: 'weather', columnIndex: 1, interpolation: 'holdLast' } },
    lightSettings: { solver: 'cpu', globalRayCount: 100, updateInterval: 0.1 },
};
const INPUTS = [
    { id: 'weather', name: 'Weather', columnTitles: ['time', 'Rg'], columnUnits: ['d', 'W m-2'] },
    { id: 'par', name: 'PAR sensor', columnTitles: ['time', 'T', 'PPFD'], columnUnits: ['d', 'degC', 'umol m-2 s-1'] },
];

// The window's simulation workspace as the back end keeps it.
function installBackEnd(shell) {
    const state = { from: -5, till: 100, parameters: {}, solver: 'Bdf' };
    const answers = {
        ...EMPTY_MODEL_ANSWERS,
        sim_get_simulation_time_range: () => [state.from, state.till],
        sim_set_simulation_from: ({ from }) => { state.from = from; return null; },
        sim_set_simulation_till: ({ till }) => { state.till = till; return null; },
        sim_get_solver: () => state.solver,
        // Keys as an older back end wrote them.
        sim_get_solver_parameters: () => ({ bdf: { rtol: 1e-8, atol: 1e-10 }, rk4_adaptive: { max_step_size: 0.5, accuracy: 1e-4 } }),
        sim_set_solver: ({ solver }) => { state.solver = solver; return null; },
        sim_update_bdf_params: () => null,
        sim_get_light_gpu_adapters: () => [],
        sim_set_simulation_time_settings: () => null,
        sim_set_simulation_location_settings: () => null,
        extract_model_variables: () => COMPONENTS,
        get_model_topology: () => TOPOLOGY,
        has_derived_variables: () => true,
        sim_get_all_parameter_values: () => ({ ...state.parameters }),
        sim_get_parameter_value: ({ parameterName }) => state.parameters[parameterName] ?? null,
        sim_set_parameter_value: ({ parameterName, value }) => { state.parameters[parameterName] = value; return null; },
        sim_clear_parameter_value: ({ parameterName }) => { delete state.parameters[parameterName]; return null; },
        get_initialized_model_snapshot: () => ({ time: 0, values: { 'plant.leaf[0].kc': 0.25, 'plant.leaf[1].kc': 0.25 }, derivatives: {}, residuals: {} }),
        sim_set_geometry_initial_value: () => null,
        calculate_geometry_metrics_for_scene: ({ scene }) => Object.keys(scene.nodes).map((objectPath) => ({ objectPath, area: 0.01, volume: 0.0001 })),
        classify_radiation_input_unit: ({ unit }) => ({ 'W m-2': 'globalHorizontalIrradiance', 'umol m-2 s-1': 'globalPpfd' }[unit] ?? 'other'),
        set_model_scene: () => null,
    };
    for (const [name, handler] of Object.entries(answers)) shell.command(name, handler);
    return state;
}

// The Modelling page stores its scene with set_model_scene (the stand-in has no such
// method of its own).
const storesScene = `window.ModellingModule.prototype.persistModelScene = function () {
    return window.__ARBORIX__.core.invoke('set_model_scene', { scene: this.modelScene });
};`;

let rig;
let session;
let page;
let state;
before(async () => {
    rig = await startRig();
    session = await rig.newSession({ viewport: { width: 1400, height: 900 }, clock: true });
    state = installBackEnd(session.shell);
    page = await session.openWindow('document-1', {
        before: [standIns({
            ModellingModule: { values: { getCurrentModelCode: 'model Plant' }, fields: { modelScene: SCENE }, invokes: { persistModelScene: 'set_model_scene' } },
            DataIOModule: { values: { getAvailableTextInputs: INPUTS } },
        }), storesScene],
    });
    await session.settled(page);
    await page.evaluate(() => window.arborixApp.navigateTo('simulation'));
    await page.waitForSelector('#simulation-page .component-item');
});
after(async () => {
    await session?.close();
    await rig?.close();
});

// Runs fn(simulationModule, arg) in the page.
const sim = (fn, arg) => page.evaluate(`(${fn})(window.arborixApp.simulationModule, ${JSON.stringify(arg ?? null)})`);
const calls = (name) => session.shell.callsOf(name).map((c) => c.args);
const valueOf = (selector) => page.$eval(selector, (el) => el.value);
const textOf = (selector) => page.$eval(selector, (el) => el.textContent);
const tab = async (name) => {
    await page.click(`.inspector-tab[data-inspector-page="${name}"]`);
    await page.waitForSelector(`.inspector-tab.active[data-inspector-page="${name}"]`);
};
// Typing into a field as the user does, then leaving it.
const typeInto = async (selector, text) => {
    await page.fill(selector, text);
    await page.$eval(selector, (el) => el.dispatchEvent(new Event('change')));
};
// The inspector's quiet time (200 ms of the page's clock) over, and its writes settled.
const quiet = async () => {
    await runTimers(page, 260);
    await page.waitForFunction(() => {
        const m = window.arborixApp.simulationModule;
        return m.inspectorQuietTimer === null && !m.inspectorPendingWrites.size;
    });
    await session.flush(page);
};

test('the settings read back: snake_case solver parameters, the model class, the time range', async () => {
    await tab('simulation');
    assert.equal(await valueOf('#solver-type-select'), 'Bdf');
    assert.deepEqual(await page.$$eval('#solver-type-select option', (o) => o.map((x) => x.textContent)),
        ['RK4 adaptive step size', 'RK4 fixed step size', 'Euler', 'BDF', 'DAE']);
    assert.equal(await valueOf('#solver-param-bdf-rtol'), '1e-8');
    assert.equal(await textOf('.solver-help'), 'Use for stiff dynamic models with fast and slow processes.');
    assert.equal(await valueOf('#simulation-page .time-input-from'), '-5');
    assert.equal(await page.$eval('.time-unit-field .independent-unit-suffix', (el) => el.textContent), 'd');

    // A tolerance of 0 is refused; another is sent with the other tolerance as last read.
    await typeInto('#solver-param-bdf-atol', '0');
    await typeInto('#solver-param-bdf-atol', '1e-12');
    assert.deepEqual(calls('sim_update_bdf_params'), [{ rtol: 1e-8, atol: 1e-12 }]);
});

test('date/time mode: From clamped to the anchor, a From before it refused, a Till before it accepted', async () => {
    await page.selectOption('#time-display-type-select', 'datetime');
    await page.waitForFunction(() => document.querySelector('#zero-timestamp-input')?.value !== '');
    assert.deepEqual(calls('sim_set_simulation_from'), [{ from: 0 }], 'From -5 became 0');
    const anchor = Number(await valueOf('#zero-timestamp-input'));
    assert.ok(Number.isInteger(anchor));
    assert.deepEqual(calls('sim_set_simulation_time_settings').at(-1), { timeSettings: { zeroTimestamp: anchor, timezone: 'UTC' } });

    // Anchor at a known instant: 2024-03-31 00:00:00 UTC.
    await typeInto('#zero-timestamp-input', '1711843200');
    await page.waitForFunction(() => document.querySelector('#simulation-page .time-input-from').value === '2024-03-31 00:00:00');
    assert.equal(await valueOf('#simulation-page .time-input-till'), '2024-07-09 00:00:00');

    const sentBefore = calls('sim_set_simulation_from').length;
    await typeInto('#simulation-page .time-input-from', '2024-03-30 12:00:00');
    assert.equal(calls('sim_set_simulation_from').length, sentBefore, 'nothing sent');
    assert.equal(await valueOf('#simulation-page .time-input-from'), '2024-03-31 00:00:00', 'the text restored');

    await typeInto('#simulation-page .time-input-from', '2024-04-01T12:00');
    assert.deepEqual(calls('sim_set_simulation_from').at(-1), { from: 1.5 });
    await typeInto('#simulation-page .time-input-till', '2024-03-30 00:00:00');
    assert.deepEqual(calls('sim_set_simulation_till').at(-1), { till: -1 });
    await page.selectOption('#time-display-type-select', 'decimal');
    await page.waitForFunction(() => document.querySelector('#simulation-page .time-input-from').value === '1.5');
});

test('location: out of range refused and shown again, empty sent as unset', async () => {
    await typeInto('#location-latitude-input', '50.5');
    assert.deepEqual(calls('sim_set_simulation_location_settings'), [{ locationSettings: { latitude: 50.5, longitude: null, altitude: null } }]);
    await typeInto('#location-latitude-input', '91');
    await page.waitForFunction(() => document.querySelector('#location-latitude-input').value === '50.5');
    assert.equal(calls('sim_set_simulation_location_settings').length, 1);
    await typeInto('#location-latitude-input', '');
    assert.deepEqual(calls('sim_set_simulation_location_settings').at(-1), { locationSettings: { latitude: null, longitude: null, altitude: null } });
});

test('the component list: families without a selection, shared components of two objects, one edit writing both', async () => {
    await tab('model');
    assert.equal(await textOf('.inspector-status-panel'), 'Showing top-level model components');
    assert.deepEqual(await page.$$eval('.component-family .family-name', (els) => els.map((e) => e.textContent)), ['x']);
    assert.equal(await textOf('.component-family .family-count'), '2');
    assert.ok(await page.$('.component-item[data-component="x[i]"]'), 'x[i] stays single');

    await sim((m) => {
        m.selectSimulationSubmodelObject('plant.leaf[0]');
        m.selectSimulationSubmodelObject('plant.leaf[1]', { additive: true });
    });
    await page.waitForFunction(() => document.querySelector('.inspector-status-panel').textContent.includes('2 selected'));
    assert.equal(await textOf('.inspector-status-panel'), 'Showing shared model components for 2 selected submodels');
    const listed = await page.$$eval('.component-item .component-name', (els) => els.map((e) => e.textContent));
    assert.deepEqual(listed, ['sla', 'kc', 'length', 'width', 'height', 'area', 'volume']);
    assert.ok(await page.$('.component-item[data-component="plant.leaf[0].kc"] .initial-equation-controlled'));

    // One stored value differs: the field is empty with "Mixed".
    state.parameters['plant.leaf[1].sla'] = 25;
    await page.click('.component-item[data-component="plant.leaf[0].sla"]');
    await page.waitForFunction(() => document.getElementById('parameter-input-plant.leaf[0].sla')?.placeholder === 'Mixed');
    assert.equal(await valueOf('[id="parameter-input-plant.leaf[0].sla"]'), '');
    assert.match(await textOf('.inspector-detail-panel'), /This will change all the selected submodels/);

    await typeInto('[id="parameter-input-plant.leaf[0].sla"]', '30');
    await quiet();
    assert.deepEqual(state.parameters, { 'plant.leaf[0].sla': 30, 'plant.leaf[1].sla': 30 });
    await looksRight(page, { session, screenshot: 'simulation-inspector-shared',
        visible: ['.inspector-status-panel', '.inspector-detail-panel', '[id="parameter-input-plant.leaf[0].sla"]'],
        uncovered: ['.inspector-tab[data-inspector-page="model"]', '[id="parameter-input-plant.leaf[0].sla"]'],
        unclipped: ['.inspector-status-panel', '.component-name', '.detail-help'],
        // The colour square at the entry's left edge.
        colours: [{ selector: '.component-item[data-component="plant.leaf[0].sla"]', colour: '#FFA500', at: [11, 11] }] });
});

test('quick edits of one value land in order; initial values wait for quiet and settled writes', async () => {
    await sim((m) => m.selectSimulationSubmodelObject('plant.leaf[0]'));
    await page.click('.component-item[data-component="plant.leaf[0].sla"]');
    await page.waitForSelector('[id="parameter-input-plant.leaf[0].sla"]');
    const before = calls('sim_set_parameter_value').length;
    const held = session.shell.hold('sim_set_parameter_value');
    await page.fill('[id="parameter-input-plant.leaf[0].sla"]', '1');
    await held.reached;
    await page.fill('[id="parameter-input-plant.leaf[0].sla"]', '12');
    await page.fill('[id="parameter-input-plant.leaf[0].sla"]', '123');
    await session.flush(page);
    assert.equal(calls('sim_set_parameter_value').length, before + 1, 'one write in flight');
    held.release();
    await page.waitForFunction(() => !window.arborixApp.simulationModule.inspectorPendingWrites.size);
    assert.deepEqual(calls('sim_set_parameter_value').slice(before).map((a) => a.value), [1, 123], 'the newest value last, "12" dropped');
    assert.equal(state.parameters['plant.leaf[0].sla'], 123);

    // The initial-equation value: not read while a write is pending, then shown. The write
    // is held before the entry is opened, so no earlier read can have shown the value.
    const snapshots = calls('get_initialized_model_snapshot').length;
    const slow = session.shell.hold('sim_set_parameter_value');
    const write = sim((m) => m.setParameterValue('k', 2));
    await slow.reached;
    await page.click('.component-item[data-component="plant.leaf[0].kc"]');
    await page.waitForSelector('[data-role="initial"]');
    await runTimers(page, 400);
    await session.flush(page);
    assert.equal(calls('get_initialized_model_snapshot').length, snapshots, 'not read before the write settled');
    assert.equal(await textOf('[data-role="initial"]'), 'Calculating…');
    slow.release();
    await write;
    await page.waitForFunction(() => document.querySelector('[data-role="initial"]').textContent === '0.25');
    assert.equal(calls('get_initialized_model_snapshot').length, snapshots + 1);
});

test('geometry: two quick edits during a save send the second once, after the first', async () => {
    await page.click('.component-item.geometry-component[data-component="__geometry__:length"]');
    await page.waitForSelector('#geometry-initial-input-length');
    assert.equal(await page.$eval('#geometry-initial-input-length', (el) => el.value), '10', 'cm of the 0.1 m scene length');
    const before = calls('sim_set_geometry_initial_value').length;
    const held = session.shell.hold('sim_set_geometry_initial_value');
    await page.fill('#geometry-initial-input-length', '12');
    await held.reached;
    await page.fill('#geometry-initial-input-length', '0');
    await page.fill('#geometry-initial-input-length', '15');
    await page.fill('#geometry-initial-input-length', '16');
    held.release();
    await page.waitForFunction(() => !window.arborixApp.simulationModule.inspectorPendingWrites.size);
    await quiet();
    assert.deepEqual(calls('sim_set_geometry_initial_value').slice(before),
        [{ objectPath: 'plant.leaf[0]', fieldName: 'length', value: 0.12 }, { objectPath: 'plant.leaf[0]', fieldName: 'length', value: 0.16 }]);
    assert.equal(await textOf('[data-role="geometry-current"]'), '16');
});

test('showing a child of a hidden parent keeps its siblings hidden', async () => {
    const hidden = await sim((m) => {
        m.setSimulationSubmodelObjectsHidden(['plant'], true);
        m.setSimulationSubmodelObjectsHidden(['plant.leaf[1]'], false);
        return m.hiddenObjectPaths;
    });
    assert.deepEqual(hidden, ['plant.leaf[0]', 'plant.stem']);
});

test('the light binding follows a change of the inputs and is stored once', async () => {
    await sim((m) => m.clearSelectedSubmodelObject());
    await tab('light');
    await page.waitForFunction(() => !document.querySelector('#environmental-light-input-select')?.disabled);
    assert.equal(await valueOf('#environmental-light-input-select'), 'weather');
    assert.equal(await page.$eval('#light-ray-estimate-help', (el) => el.innerHTML), '± 6.02 × 10<sup>3</sup> rays per light event',
        'max(100, 64 x 2 objects) x 47 = 6016');
    await page.fill('#light-global-ray-count-input', '50000.5');
    assert.equal(await textOf('#light-ray-estimate-help'), '± n/a rays per light event');
    await page.fill('#light-global-ray-count-input', '1500000');
    assert.equal(await page.$eval('#light-ray-estimate-help', (el) => el.innerHTML), '± 7.05 × 10<sup>7</sup> rays per light event');
    // Back to the stored budget, so leaving the field stores nothing.
    await page.fill('#light-global-ray-count-input', '100');

    const stored = calls('set_model_scene').length;
    const classified = calls('classify_radiation_input_unit').length;
    await sim((m, inputs) => m.refreshLightDataIoInputs(inputs), [INPUTS[1]]);
    await page.waitForFunction(() => document.querySelector('#environmental-light-input-select')?.value === 'par');
    assert.equal(calls('set_model_scene').length, stored + 1, 'stored once');
    assert.deepEqual(calls('set_model_scene').at(-1).scene.environmentalDriver.binding, { inputId: 'par', columnIndex: 2, interpolation: 'holdLast' });
    assert.equal(await valueOf('#environmental-light-column-select'), '2');
    assert.equal(calls('classify_radiation_input_unit').length, classified, 'units already classified are not asked again');

    // The same list again changes nothing and stores nothing.
    await sim((m, inputs) => m.refreshLightDataIoInputs(inputs), [INPUTS[1]]);
    assert.equal(calls('set_model_scene').length, stored + 1);
    await looksRight(page, { session, screenshot: 'simulation-light',
        visible: ['#environmental-light-mode-select', '#light-global-ray-count-input', '#shadows-enabled-checkbox'],
        unclipped: ['.page-section-header', '#light-ray-estimate-help'] });
});

test('a long category shows its later rows as they are scrolled to', async () => {
    const many = Array.from({ length: 450 }, (_, i) => ({ name: `rate${i}`, var_type: 'algvar', unit: 'g d-1' }));
    session.shell.command('extract_model_variables', () => ({ ...COMPONENTS, algebraic: many }));
    await tab('model');
    await sim((m) => m.loadModelComponents());
    await page.waitForSelector('.component-item[data-component="rate0"]');
    assert.equal(await page.$('.component-item[data-component="rate449"]'), null, 'not drawn before it is near the view');
    // Scrolled to the end until the last is drawn.
    await until(async () => {
        await page.$eval('#simulation-inspector-panel .panel-content', (el) => { el.scrollTop = el.scrollHeight; });
        return page.$('.component-item[data-component="rate449"]');
    }, 'the last of 450 drawn', { interval: 100 });
    assert.equal(await page.$$eval('.component-category[data-category="algebraic"] .component-item', (els) => els.length), 450);
    assert.equal(await page.$('.component-list-more'), null);
});
