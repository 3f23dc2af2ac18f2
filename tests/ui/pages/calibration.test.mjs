// The Calibration page in a real page with a fake back end: the Settings tab and what
// it refuses, the `calibration` section as loaded and as sent, the Variables tab with
// its pickers and the values exchanged with the Simulation page, and runs driven by
// scripted calibration events (batches, windows, the end of a run, a failed start).
// One window serves every flow: each starts from the state the previous one left.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { EMPTY_MODEL_ANSWERS, startRig } from '../support/rig.mjs';
import { standIns } from '../support/stand-ins-page.js';
import { looksRight } from '../support/looks-right.mjs';

const param = (name, extra = {}) => ({ name, var_type: 'param', unit: '1/d', default_value: 0.5, ...extra });
const leafParam = (i, local, extra = {}) => param(`plant.leaf[${i}].${local}`, { submodel_path: `plant.leaf[${i}]`, local_name: local, ...extra });
const components = (growthName = 'growth_rate') => ({
    independent: [{ name: 't', var_type: 'indepvar', unit: 'd' }],
    parameters: [
        param('k', { description: 'Decay rate' }),
        param(growthName, { unit: 'g/d', default_value: 2 }),
        leafParam(0, 'area_factor'), leafParam(1, 'area_factor'), leafParam(0, 'leaf_only'),
    ],
    input: [],
    algebraic: [
        { name: 'y', var_type: 'algvar', unit: 'g' },
        { name: 'x[10]', var_type: 'algvar', unit: 'g' }, { name: 'x[0]', var_type: 'algvar', unit: 'g' }, { name: 'x[1]', var_type: 'algvar', unit: 'g' },
    ],
    implicit: [],
    derived: [{ name: 'biomass', var_type: 'dervar', unit: 'g', default_value: 1 }],
    geometry: [],
    light: [],
    submodels: [{ path: 'plant' }, { path: 'plant.leaf[0]' }, { path: 'plant.leaf[1]' }],
});
const TOPOLOGY = [
    { path: 'plant', parentPath: null, nodeType: 'instance', name: 'plant', templateName: 'Plant' },
    { path: 'plant.leaf[0]', parentPath: 'plant', nodeType: 'instance', name: 'leaf', index: 0, templateName: 'Leaf' },
    { path: 'plant.leaf[1]', parentPath: 'plant', nodeType: 'instance', name: 'leaf', index: 1, templateName: 'Leaf' },
];
const INPUTS = [{ id: 'obs', name: 'Observations' }, { id: 'other', name: 'Other file' }];

function installBackEnd(shell) {
    const state = { parameters: { k: 0.3, 'plant.leaf[0].area_factor': 1.5 }, components: components() };
    const answers = {
        ...EMPTY_MODEL_ANSWERS,
        sim_get_simulation_time_range: () => [0, 100],
        sim_get_solver: () => 'RK4Adaptive',
        sim_get_solver_parameters: () => ({}),
        sim_get_light_gpu_adapters: () => [],
        extract_model_variables: () => state.components,
        get_model_topology: () => TOPOLOGY,
        has_derived_variables: () => true,
        sim_get_all_parameter_values: () => ({ ...state.parameters }),
        sim_get_parameter_value: ({ parameterName }) => state.parameters[parameterName] ?? null,
        sim_get_derived_initial_value: () => null,
        sim_set_parameter_value: ({ parameterName, value }) => { state.parameters[parameterName] = value; return null; },
        get_component_value: () => null,
        cal_load_workspace: () => null,
        cal_reset: () => null,
        run_calibration: () => ({ success: true, message: 'Calibration started in background' }),
        stop_calibration: () => null,
        cal_get_objective_variable_data: () => ({ independentValues: [0, 10, 20, 30], dependentValues: [1, 2, 3, 4] }),
        cal_get_model_component_data: () => ({ independentValues: [0, 50, 100], dependentValues: [5, 6, 7] }),
    };
    for (const [name, handler] of Object.entries(answers)) shell.command(name, handler);
    return state;
}

let rig;
let session;
let page;
let state;
before(async () => {
    rig = await startRig();
    session = await rig.newSession({ viewport: { width: 1400, height: 900 } });
    state = installBackEnd(session.shell);
    page = await session.openWindow('document-1', {
        before: [standIns({
            ModellingModule: { values: { getCurrentModelCode: 'model Plant', getUseCompiledModel: false } },
            DataIOModule: { values: { getAvailableTextInputs: INPUTS, getCompatibleColumns: [], getAvailableColumns: [] } },
        })],
    });
    await session.settled(page);
    // The Simulation page knows the model's objects before the pickers follow them.
    await page.evaluate(async () => {
        const sim = window.arborixApp.simulationModule;
        await sim.loadModelComponents();
        await sim.loadModelTopology?.();
    });
    await page.evaluate(() => window.arborixApp.navigateTo('calibration'));
    await page.waitForSelector('#calibration-page .calibration-variables');
});
after(async () => {
    await session?.close();
    await rig?.close();
});

const cal = (fn, arg) => page.evaluate(`(${fn})(window.arborixApp.calibrationModule, ${JSON.stringify(arg ?? null)})`);
const calls = (name) => session.shell.callsOf(name).map((c) => c.args);
const valueOf = (selector) => page.$eval(selector, (el) => el.value);
const textOf = (selector) => page.$eval(selector, (el) => el.textContent);
const typeInto = async (selector, text) => {
    await page.fill(selector, text);
    await page.$eval(selector, (el) => el.dispatchEvent(new Event('change')));
};
const tab = async (name) => {
    await page.click(`#calibration-inspector-panel .inspector-tab[data-tab="${name}"]`);
    await page.waitForSelector(`#calibration-inspector-panel .inspector-tab.active[data-tab="${name}"]`);
};
const section = () => cal((m) => m.getCalibrationData());
const nextFrames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

test('settings: the moving window fields refuse what the calibration cannot use; both optimisers keep their values', async () => {
    await tab('settings');
    assert.equal(await page.isVisible('.calibration-window-toggle'), false);
    await page.selectOption('#calibration-method-select', 'Moving window calibration');
    await page.waitForSelector('#calibration-moving-window-start');
    assert.equal(await page.isVisible('.calibration-window-toggle'), true, '"Show windows" appears with the method');

    await typeInto('#calibration-moving-window-start', '5');
    await typeInto('#calibration-moving-window-start', '-3');
    assert.equal(await valueOf('#calibration-moving-window-start'), '5', 'a negative start puts the stored one back');
    await typeInto('#calibration-moving-window-period', '10');
    await typeInto('#calibration-moving-window-period', '0');
    assert.equal(await valueOf('#calibration-moving-window-period'), '0', 'the typed text stays');
    await typeInto('#calibration-moving-window-size', '2.5');
    await page.selectOption('#calibration-moving-window-initialisation', 'fixedValues');

    await typeInto('#calibration-simplex-max', '12.7');
    await typeInto('#calibration-simplex-accuracy', '-1');
    // A value typed into Shuffled Complex Evolution's field and not committed survives the switch.
    await page.selectOption('#calibration-optimiser-type-select', 'ShuffledComplexEvolution');
    await page.fill('#calibration-sce-accuracy', '0.001');
    await page.fill('#calibration-sce-complexes', 'x');
    await page.selectOption('#calibration-optimiser-type-select', 'Simplex');
    assert.equal(await valueOf('#calibration-simplex-max'), '12');
    await page.selectOption('#calibration-optimiser-type-select', 'ShuffledComplexEvolution');
    assert.equal(await valueOf('#calibration-sce-accuracy'), '0.001');

    // The handlers answer their update, so a save can wait for a pending edit.
    assert.equal(await page.$eval('#calibration-sce-max', (el) => el.onchange(new Event('change')) instanceof Promise), true);

    const data = await section();
    assert.deepEqual(Object.keys(data), ['method', 'staticSettings', 'movingWindowSettings', 'optimiser', 'optimiserParameters',
        'objectiveVariables', 'optimiserVariables', 'stateModelComponents']);
    assert.deepEqual(data.movingWindowSettings, { start: 5, period: 10, windowSize: 2.5, calculateConfidenceInformation: false, optimiserVariableInitialisation: 'fixedValues' });
    assert.equal(data.optimiser, 'ShuffledComplexEvolution');
    assert.deepEqual(data.optimiserParameters, {
        Simplex: { accuracy: 1e-5, maxEvaluations: 12 },
        ShuffledComplexEvolution: { accuracy: 0.001, maxEvaluations: 1000, complexes: 2 },
    });
    assert.equal(await cal((m) => m.app.isDirty), true);
});

test('loading: unknown optimiser, partial parameter block, calibrationUI map winning even empty; a reset without a back end', async () => {
    const workspace = {
        calibration: {
            method: 'Something else', optimiser: 'Bogus', optimiserParameters: { Simplex: { accuracy: 0.01 } },
            optimiserVariables: [{ variableName: 'biomass', initialValue: 1, minimumValue: 0, maximumValue: 5 },
                { variableName: 'k', initialValue: 0.1, minimumValue: 0, maximumValue: 1, enabled: true }],
            objectiveVariables: [{ variableName: 'y', inputId: 'obs', columnIndex: 1, standardDeviation: 1, enabled: false, note: 'kept' }],
            stateModelComponents: { biomass: true },
        },
        calibrationUI: { stateModelComponents: {} },
    };
    const sentBefore = calls('cal_load_workspace').length;
    await page.evaluate((w) => window.arborixApp.loadWorkspaceData(w, '/w.arbx', null), workspace);
    const sent = calls('cal_load_workspace').slice(sentBefore);
    assert.equal(sent.length, 1);
    const w = sent[0].workspace;
    assert.equal(w.method, 'Static calibration');
    assert.equal(w.optimiser, 'Simplex');
    assert.deepEqual(w.optimiserParameters, {
        Simplex: { accuracy: 0.01, maxEvaluations: 1000 },
        ShuffledComplexEvolution: { accuracy: 1e-5, maxEvaluations: 1000, complexes: 2 },
    });
    assert.deepEqual(w.optimiserVariables.map((v) => v.enabled), [true, true], 'no `enabled` saves as true');
    assert.deepEqual(w.objectiveVariables, [{ variableName: 'y', inputId: 'obs', columnIndex: 1, standardDeviation: 1, enabled: false, note: 'kept' }]);
    assert.deepEqual(w.stateModelComponents, {}, 'an empty calibrationUI map clears the selection');

    // Without a calibration section, calibrationUI's map still selects.
    await page.evaluate(() => window.arborixApp.loadWorkspaceData({ calibrationUI: { stateModelComponents: { y: true } } }, '/v.arbx', null));
    assert.deepEqual(await cal((m) => m.getCalibrationUIData()), { stateModelComponents: { y: true } });

    // A reset sends cal_reset even when no run happened; a failing back end does not stop it.
    session.shell.command('cal_reset', () => {
        throw new Error('no back end');
    });
    await cal((m) => m.resetCalibrationData());
    session.shell.command('cal_reset', () => null);
    assert.deepEqual(await section(), {
        method: 'Static calibration', staticSettings: { calculateConfidenceInformation: false },
        movingWindowSettings: { start: 0, period: 0, windowSize: 0, calculateConfidenceInformation: false, optimiserVariableInitialisation: 'bestValues' },
        optimiser: 'Simplex', optimiserParameters: { Simplex: { accuracy: 1e-5, maxEvaluations: 1000 }, ShuffledComplexEvolution: { accuracy: 1e-5, maxEvaluations: 1000, complexes: 2 } },
        objectiveVariables: [], optimiserVariables: [], stateModelComponents: {},
    });
    assert.equal(await textOf('#calibration-progress-text'), 'Static calibration - Current 0 of 1000 (max) | Best -');
    session.consoleErrors.get(page).length = 0; // the refused cal_reset was logged, as it should be
});

const rowNames = (list) => page.$$eval(`.calibration-list[data-list="${list}"] .calibration-name`, (els) => els.map((e) => e.textContent));
const pickerTexts = () => page.$$eval('.component-dropdown-menu .picker-header, .component-dropdown-menu .picker-item:not([hidden] .picker-item), .component-dropdown-menu .picker-family-header, .component-dropdown-menu .picker-status, .component-dropdown-menu .picker-empty',
    (els) => els.filter((e) => e.offsetParent !== null).map((e) => e.textContent));
const openPicker = async (type) => {
    await page.click(`#calibration-inspector-panel [data-add="${type}"]`);
    await page.waitForSelector('.component-dropdown-menu');
};
const selectObjects = (paths) => page.evaluate((p) => window.arborixApp.simulationModule.setSelectedSubmodelObjects(p), paths);

test('variables: display order, the pickers with families and shared components, adding and deleting', async () => {
    await page.evaluate(() => window.arborixApp.loadWorkspaceData({
        modelling: { modelCode: 'model Plant' },
        calibration: {
            optimiserVariables: [{ variableName: 'biomass', initialValue: 1, minimumValue: 0, maximumValue: 5 },
                { variableName: 'k', initialValue: 0.1, minimumValue: 0, maximumValue: 1 }],
            objectiveVariables: [],
        },
    }, '/w.arbx', null));
    await tab('variables');
    assert.deepEqual(await rowNames('optimiser'), ['k', 'biomass'], 'parameters before derived variables');
    assert.equal(await page.getAttribute('.calibration-list[data-list="optimiser"] .calibration-name', 'title'), 'Decay rate');
    assert.deepEqual(await rowNames('objective'), []);
    assert.equal(await textOf('.calibration-list[data-list="objective"]'), 'Add components to fit to Data I/O data.');

    // Objective picker at top level: families in numeric order once opened.
    await openPicker('objective');
    assert.deepEqual(await pickerTexts(), ['Showing top-level model components', 'ALGEBRAIC VARIABLES', 'y', 'x3▶', 'DERIVED VARIABLES', 'biomass']);
    await page.click('.component-dropdown-menu .picker-family-header');
    assert.deepEqual((await pickerTexts()).slice(3, 7), ['x3▼', 'x[0]', 'x[1]', 'x[10]'], 'the click on a family keeps the picker open');
    await page.click('.component-dropdown-menu .picker-item[title="x[10]"]');
    assert.equal(await page.$('.component-dropdown-menu'), null, 'a pick closes the picker');
    assert.deepEqual(await rowNames('objective'), ['x[10]']);
    assert.equal(await page.isVisible('#calibration-objective-column-0'), true, 'the new objective variable is selected');

    // Two leaves selected: one shared entry standing for both; leaf_only is not offered.
    await selectObjects(['plant.leaf[0]', 'plant.leaf[1]']);
    await openPicker('optimiser');
    assert.deepEqual(await pickerTexts(), ['Showing shared model components for 2 selected submodels', 'PARAMETERS', 'area_factor']);
    assert.equal(await page.getAttribute('.component-dropdown-menu .picker-item', 'title'), 'plant.leaf[0].area_factor');
    await page.click('.component-dropdown-menu .picker-item');
    await page.waitForFunction(() => window.arborixApp.calibrationModule.optimiserVariables.length === 4);
    const added = await cal((m) => m.optimiserVariables.slice(2));
    assert.deepEqual(added, [
        { variableName: 'plant.leaf[0].area_factor', initialValue: 1.5, minimumValue: 0, maximumValue: 0, enabled: true },
        { variableName: 'plant.leaf[1].area_factor', initialValue: 0.5, minimumValue: 0, maximumValue: 0, enabled: true },
    ], 'initial values from the Simulation page, else the default value');
    assert.deepEqual(await page.evaluate(() => window.arborixApp.simulationModule.getSelectedSubmodelObjectPaths()), ['plant.leaf[0]'],
        'the first added component\'s object is highlighted');
    await selectObjects(['plant.leaf[0]', 'plant.leaf[1]']);
    await openPicker('optimiser');
    assert.deepEqual(await pickerTexts(), ['Showing shared model components for 2 selected submodels', 'No model components available for the current selection']);
    await page.keyboard.press('Escape');
    assert.equal(await page.$('.component-dropdown-menu'), null, 'Escape closes the picker');

    // Selecting a component of a leaf selects that leaf on the Simulation page.
    await selectObjects([]);
    await page.click('.calibration-list[data-list="optimiser"] .component-item[data-variable-index="3"]');
    assert.deepEqual(await page.evaluate(() => window.arborixApp.simulationModule.getSelectedSubmodelObjectPaths()), ['plant.leaf[1]']);
    await page.click('.calibration-list[data-list="optimiser"] .component-item[data-variable-index="1"]');
    assert.deepEqual(await page.evaluate(() => window.arborixApp.simulationModule.getSelectedSubmodelObjectPaths()), [], 'a top-level component clears it');

    // Deleting the variable before the selected one keeps the selection on its record.
    await page.click('.calibration-list[data-list="optimiser"] .component-item[data-variable-index="0"] .calibration-delete');
    await page.click('.confirmation-dialog-button.confirm');
    await page.waitForFunction(() => window.arborixApp.calibrationModule.optimiserVariables.length === 3);
    assert.deepEqual(await cal((m) => m.selectedCalibrationVariable), { type: 'optimiser', index: 0 });
    assert.equal(await cal((m) => m.optimiserVariables[0].variableName), 'k');

    await looksRight(page, { session, screenshot: 'calibration-variables',
        visible: ['.calibration-list[data-list="optimiser"] .component-item', '#calibration-start-button', '.inspector-detail-panel'],
        unclipped: ['.calibration-list-header .page-section-header', '#calibration-start-button'],
        colours: [{ selector: '#calibration-start-button', colour: '#6CCC15', at: [4, 4] }] });
});

test('objective columns: the first compatible column is taken; a late answer for another input is dropped', async () => {
    await page.evaluate(() => {
        const dataIO = window.arborixApp.dataIOModule;
        window.__columnGates = {};
        const columns = { obs: [{ name: 'time', unit: 'd' }, { name: 'mass', unit: 'g' }, { name: 'temp', unit: 'degC' }], other: [{ name: 'dry', unit: 'g' }] };
        dataIO.getCompatibleColumns = (inputId) => new Promise((resolve) => {
            const answer = () => resolve(columns[inputId].filter((c) => c.unit === 'g'));
            if (inputId === 'obs' && window.__holdObs) window.__columnGates.obs = answer;
            else answer();
        });
        dataIO.getAvailableColumns = async (inputId) => columns[inputId];
    });
    await page.click('.calibration-list[data-list="objective"] .component-item');
    await page.selectOption('.calibration-objective-input', 'obs');
    await page.waitForFunction(() => document.querySelector('#calibration-objective-column-0 option')?.textContent === 'mass (g)');
    assert.equal(await cal((m) => m.objectiveVariables[0].columnIndex), 1, 'its index among all columns');

    await page.evaluate(() => { window.__holdObs = true; });
    await page.selectOption('.calibration-objective-input', 'obs');
    await page.waitForFunction(() => Boolean(window.__columnGates.obs));
    await page.selectOption('.calibration-objective-input', 'other');
    await page.waitForFunction(() => document.querySelector('#calibration-objective-column-0 option')?.textContent === 'dry (g)');
    await page.evaluate(() => window.__columnGates.obs());
    await nextFrames();
    assert.deepEqual(await page.$$eval('#calibration-objective-column-0 option', (o) => o.map((x) => x.textContent)), ['dry (g)']);
    assert.equal(await cal((m) => m.objectiveVariables[0].columnIndex), 0);
});

test('renamed components: growth_rate follows to growth_rate2 but not to rate', async () => {
    await cal((m) => m.addCalibrationVariables('optimiser', ['growth_rate']));
    state.components = components('growth_rate2');
    await cal((m) => m.refreshCalibrationModelComponents());
    assert.ok((await cal((m) => m.optimiserVariables.map((v) => v.variableName))).includes('growth_rate2'));
    state.components = components('rate');
    await cal((m) => m.refreshCalibrationModelComponents());
    assert.ok((await cal((m) => m.optimiserVariables.map((v) => v.variableName))).includes('growth_rate2'), 'a rate is not alike enough');
    state.components = components();
});

const emit = (event, payload) => session.shell.emit(event, { windowLabel: 'document-1', ...payload });
const evaluation = (n, extra = {}) => ({ evaluationNumber: n, objectiveValue: 100 - n, objectiveValues: [100 - n], variableValues: [0.1 + n / 1000],
    bestEvaluationNumber: n, bestObjectiveValue: 100 - n, windowIndex: null, ...extra });
const fillWidth = () => page.$eval('#calibration-progress-fill', (el) => el.style.width);
const startRun = async () => {
    await page.click('#calibration-start-button');
    await page.waitForFunction(() => document.querySelector('#calibration-start-button').textContent === 'Stop');
};

test('a static run: workspace then run, 500 evaluations drawn once, other windows ignored, a full bar at the end', async () => {
    await cal((m) => {
        m.optimiserVariables = [{ variableName: 'k', initialValue: 0.1, minimumValue: 0, maximumValue: 1, enabled: true }];
        m.objectiveVariables = [{ variableName: 'y', inputId: 'obs', columnIndex: 1, standardDeviation: 1, enabled: true }];
        m.optimiserSettingsByType.Simplex.maxEvaluations = 100;
        m.updateCalibrationInspectorContent();
    });
    const before = session.shell.calls.length;
    await startRun();
    await page.waitForFunction(() => window.arborixApp.calibrationModule.calibrationListenersSetup);
    const names = session.shell.calls.slice(before).map((c) => c.name).filter((n) => n.startsWith('cal_') || n.endsWith('calibration'));
    assert.deepEqual(names, ['cal_load_workspace', 'run_calibration']);
    assert.deepEqual(calls('run_calibration').at(-1), { compileModel: false });

    // 500 batches arriving within one frame ask for 500 renders and get one.
    const rendered = await page.evaluate(async () => {
        const m = window.arborixApp.calibrationModule;
        let renders = 0;
        const original = m.renderCalibrationFrame;
        m.renderCalibrationFrame = function count() {
            renders += 1;
            return original.call(this);
        };
        for (let n = 1; n <= 500; n += 1) {
            m.handleCalibrationEvaluations({ windowLabel: m.windowLabel, evaluations: [{ evaluationNumber: n, objectiveValue: 1000 - n,
                objectiveValues: [1000 - n], variableValues: [n], bestEvaluationNumber: n, bestObjectiveValue: 1000 - n, windowIndex: null }] });
        }
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        m.renderCalibrationFrame = original;
        return { renders, kept: m.chartSeries.evaluations.length, best: m.bestOptimiserVariableValues };
    });
    assert.deepEqual(rendered, { renders: 1, kept: 500, best: { k: 500 } });
    assert.equal(await valueOf('#calibration-last-objective'), '500');

    await cal((m) => m.resetCalibrationProgress());
    await emit('calibration-evaluations', { evaluations: Array.from({ length: 25 }, (_, i) => evaluation(i + 1, { bestEvaluationNumber: Math.min(i + 1, 20), bestObjectiveValue: 80 })) });
    await nextFrames();
    assert.equal(await fillWidth(), '25%');
    assert.equal(await textOf('#calibration-progress-text'), 'Static calibration - Current 25 of 100 (max) | Best 20');
    assert.equal(await valueOf('#calibration-best-objective'), '80');

    await session.shell.emit('calibration-completed', { windowLabel: 'document-2', completed: true, durationSeconds: 1, bestEvaluationNumber: 1, bestObjectiveValue: 1 });
    assert.equal(await textOf('#calibration-start-button'), 'Stop', 'another window\'s end changes nothing');
    await emit('calibration-completed', { completed: true, durationSeconds: 2.5, bestEvaluationNumber: 20, bestObjectiveValue: 80 });
    assert.equal(await textOf('#calibration-start-button'), 'Start');
    assert.equal(await fillWidth(), '100%');
    assert.equal(await textOf('#calibration-progress-text'), 'Static calibration - Current 25 of 100 (max) | Best 20');
    assert.equal(await page.getAttribute('#calibration-stats-gauge-icon', 'title'), 'Last calibration: 2.500 s');
    await page.hover('#calibration-stats-gauge-icon');
    await page.waitForSelector('.simulation-stats-tooltip .stats-row');
    assert.deepEqual(await page.$$eval('.simulation-stats-tooltip > div', (els) => els.map((e) => e.textContent)),
        ['Last calibration', 'Duration2.500 s', 'Simulation runs25']);
    await page.mouse.move(5, 5);
    assert.equal(await page.isVisible('.simulation-stats-tooltip'), false);

    await page.click('#calibration-inspector-panel .component-item[data-variable-index="0"]');
    await page.waitForSelector('#calibration-optimiser-best-value-0');
    assert.equal(await textOf('#calibration-optimiser-best-value-0'), '0.12', 'the best evaluation\'s value of k');
    await looksRight(page, { session, screenshot: 'calibration-after-run',
        visible: ['#calibration-progress-fill', '#calibration-progress-text', '#calibration-best-objective'],
        unclipped: ['#calibration-progress-text'],
        colours: [{ selector: '#calibration-progress-bar', colour: '#6CCC15', at: [4, 4] }] });
});

test('transfer of best values: a refused transfer ends the rest', async () => {
    await cal((m) => m.refreshCalibrationModelComponents());
    await cal((m) => {
        m.optimiserVariables = [{ variableName: 'k', initialValue: 0.1, minimumValue: 0, maximumValue: 1, enabled: true },
            { variableName: 'growth_rate', initialValue: 1, minimumValue: 0, maximumValue: 3, enabled: true }];
        m.bestOptimiserVariableValues = { k: 0.25, growth_rate: 1.75 };
    });
    session.shell.command('sim_set_parameter_value', ({ parameterName }) => {
        throw new Error(`refused ${parameterName}`);
    });
    const sentBefore = calls('sim_set_parameter_value').length;
    await cal((m) => m.transferBestValuesToSimulation());
    assert.deepEqual(calls('sim_set_parameter_value').slice(sentBefore), [{ parameterName: 'k', value: 0.25 }]);
    session.shell.command('sim_set_parameter_value', ({ parameterName, value }) => { state.parameters[parameterName] = value; return null; });
    await cal((m) => m.transferBestValuesToSimulation());
    assert.deepEqual(calls('sim_set_parameter_value').slice(sentBefore + 1), [{ parameterName: 'k', value: 0.25 }, { parameterName: 'growth_rate', value: 1.75 }]);
    session.consoleErrors.get(page).length = 0; // the refusal was logged
});

test('a moving-window run: records by window, a pinned selection, stop at window 2 of 5 freezes 40 %', async () => {
    await cal((m) => m.updateCalibrationMethod('Moving window calibration'));
    await startRun();
    await emit('calibration-window-started', { windowIndex: 1, windowCount: 5, windowFrom: 0, windowTill: 10 });
    await emit('calibration-window-started', { windowIndex: 2, windowCount: 5, windowFrom: 10, windowTill: 20 });
    await emit('calibration-evaluations', { evaluations: [evaluation(1, { windowIndex: 1 }), evaluation(2, { windowIndex: 1 }), evaluation(1, { windowIndex: 2 }),
        evaluation(Number.NaN, { windowIndex: 2 })] });
    assert.deepEqual(await cal((m) => Object.fromEntries(Object.entries(m.windowData).map(([k, w]) => [k, w.evaluations.map((e) => e.evaluationNumber)]))),
        { 1: [1, 2], 2: [1] });
    assert.equal(await textOf('#calibration-progress-text'), 'Moving window calibration - Window 2 of 5 (10 - 20 d)');

    // The user pins window 1 with a click on the bar; window 3 starts without moving the selection.
    const bar = await page.$eval('#calibration-progress-bar', (el) => { const r = el.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
    await page.mouse.click(bar.x + bar.w * 0.1, bar.y + bar.h / 2);
    assert.deepEqual(await page.$eval('#calibration-window-slider', (el) => [el.style.left, el.style.width]), ['0%', 'calc(20% - 2px)']);
    await emit('calibration-window-started', { windowIndex: 3, windowCount: 5, windowFrom: 20, windowTill: 30 });
    assert.deepEqual(await cal((m) => [m.selectedWindowIndex, m.followLatestWindow, m.currentWindowIndex]), [1, false, 3]);
    assert.equal(await textOf('#calibration-progress-text'), 'Moving window calibration - Window 1 of 5 (0 - 10 d)');
    await emit('calibration-confidence-progress', { windowIndex: 3, percent: 10, totalElements: 4, completedElements: 1 });
    assert.deepEqual(await cal((m) => [m.selectedWindowIndex, m.windowData[3].confidenceSimulationRuns]), [1, 9]);
    assert.equal(await textOf('#calibration-progress-text'), 'Moving window calibration - Window 3 of 5 (20 - 30 d) - Confidence information (10%)');
    await emit('calibration-confidence-completed', { windowIndex: 3, errorMessage: null, confidence: null });
    // Picking the newest window resumes following.
    await cal((m) => m.setSelectedWindow(3, { userInitiated: true, refreshCharts: true }));
    assert.equal(await cal((m) => m.followLatestWindow), true);

    // Stopping: one stop_calibration however often Stop is pressed; the bar freezes where it was.
    await cal((m) => { m.currentWindowIndex = 2; m.updateCalibrationProgressBar(); });
    const held = session.shell.hold('stop_calibration');
    await page.click('#calibration-start-button');
    await held.reached;
    await page.click('#calibration-start-button');
    held.release(null);
    await nextFrames();
    assert.equal(calls('stop_calibration').length, 1);
    assert.deepEqual(calls('stop_calibration')[0], { windowLabel: 'document-1' });
    await emit('calibration-stopped', { stopped: true, durationSeconds: 3, bestEvaluationNumber: null, bestObjectiveValue: null });
    assert.equal(await fillWidth(), '40%');
    assert.equal(await textOf('#calibration-start-button'), 'Start');
    await cal((m) => m.updateCalibrationMethod('Static calibration'));
});

test('a failed start shows "Failed to start calibration." and leaves the page ready to start again', async () => {
    session.shell.command('run_calibration', () => {
        throw new Error('model does not compile');
    });
    await page.click('#calibration-start-button');
    await page.waitForFunction(() => document.querySelector('#calibration-start-button').textContent === 'Start');
    assert.deepEqual(session.shell.dialogLog.filter((d) => d.kind === 'message').map((d) => d.args).at(-1)?.[0], 'Failed to start calibration.');
    assert.equal(await cal((m) => m.isCalibrationRunning), false);
    session.shell.command('run_calibration', () => ({ success: true, message: 'Calibration started in background' }));

    // A failure reported by the run itself: its message shown unchanged, the bar left where it was.
    await startRun();
    await emit('calibration-evaluations', { evaluations: [evaluation(25)] });
    await nextFrames();
    await emit('calibration-failed', { failed: true, message: 'Minimum of k is above its maximum' });
    assert.equal(await textOf('#calibration-start-button'), 'Start');
    assert.equal(await fillWidth(), '25%');
    assert.equal(session.shell.dialogLog.filter((d) => d.kind === 'message').at(-1).args[0], 'Minimum of k is above its maximum');
    session.consoleErrors.get(page).length = 0; // the failed start was logged
});
