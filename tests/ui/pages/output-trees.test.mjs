// The component trees of the Data I/O page's outputs in a real window: a Simulation
// output's MODEL COMPONENTS and a Calibration output's STATE MODEL COMPONENTS, with and
// without submodel objects selected on the Simulation page, the commands a toggle sends,
// a failing command, and the names the calibration locks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { EMPTY_MODEL_ANSWERS, startRig } from '../support/rig.mjs';
import { standIns } from '../support/stand-ins-page.js';
import { looksRight } from '../support/looks-right.mjs';
import { FakeDataIO } from '../support/fake-dataio.mjs';

const p = (name, extra = {}) => ({ name, var_type: 'param', unit: '1/d', ...extra });
const COMPONENTS = {
    independent: [{ name: 't', var_type: 'indepvar', unit: 'd' }],
    parameters: [p('k', { description: 'Decay <rate>' }), p('leaf.rate', { submodel_path: 'leaf', local_name: 'rate' }),
        p('leaf.leaf_only', { submodel_path: 'leaf', local_name: 'leaf_only' }), p('stem.rate', { submodel_path: 'stem', local_name: 'rate' })],
    input: [],
    algebraic: [{ name: 'y', var_type: 'algvar', unit: 'g' }],
    implicit: [],
    derived: [],
    geometry: [],
    light: [],
    submodels: [{ path: 'leaf' }, { path: 'stem' }],
};
const TOPOLOGY = [
    { path: 'leaf', parentPath: null, nodeType: 'instance', name: 'leaf', templateName: 'Leaf' },
    { path: 'stem', parentPath: null, nodeType: 'instance', name: 'stem', templateName: 'Stem' },
];

let rig;
let session;
let page;
let data;
before(async () => {
    rig = await startRig();
    session = await rig.newSession({ viewport: { width: 1400, height: 900 } });
    data = new FakeDataIO(session.shell, {
        outputs: [
            { id: 'output-1', name: 'Run', type: 'Simulation', filePath: '/out/run.csv', formatSettings: { delimiter: 'Comma (,)' }, selectedColumns: {}, outputInterval: 0 },
            { id: 'output-2', name: 'Fit', type: 'Calibration', filePath: '/out/fit.csv', formatSettings: { delimiter: 'Comma (,)' },
                staticCalibrationSettings: { bestFitStateEnabled: true }, stateModelComponents: {} },
        ],
    });
    const answers = {
        ...EMPTY_MODEL_ANSWERS,
        extract_model_variables: () => COMPONENTS,
        get_model_topology: () => TOPOLOGY,
        dataio_toggle_output_column: ({ outputId, columnName, selected }) => {
            if (data.failing === columnName) throw new Error(`cannot store ${columnName}`);
            data.output(outputId).selectedColumns[columnName] = selected;
            return null;
        },
        dataio_update_output_state_model_component: ({ outputId, componentName, selected }) => {
            if (data.failing === componentName) throw new Error(`cannot store ${componentName}`);
            const output = data.output(outputId);
            if (selected) output.stateModelComponents[componentName] = true;
            else delete output.stateModelComponents[componentName];
            return null;
        },
    };
    for (const [name, handler] of Object.entries(answers)) session.shell.command(name, handler);
    page = await session.openWindow('document-1', {
        before: [standIns({ ModellingModule: { values: { getCurrentModelCode: 'model Plant' } } })],
    });
    await session.settled(page);
    await page.evaluate(async () => {
        const sim = window.arborixApp.simulationModule;
        await sim.loadModelComponents();
        await sim.loadModelTopology?.();
    });
});
after(async () => {
    await session?.close();
    await rig?.close();
});

const calls = (name) => session.shell.callsOf(name).map((c) => c.args);
const selectObjects = (paths) => page.evaluate((x) => window.arborixApp.simulationModule.setSelectedSubmodelObjects(x), paths);
const showOutput = async (id) => {
    await page.evaluate((x) => window.arborixApp.dataIOModule.selectOutput(x), id);
    await page.waitForSelector(`[data-detail-output="${id}"] .output-tree-block`);
};
// The rows as the user reads them: label and check mark, nested by indentation.
const rows = (tree) => page.$$eval(`${tree} .output-tree-row, ${tree} .output-tree-header`, (els) => els
    .filter((e) => e.offsetParent !== null)
    .map((e) => [...e.querySelectorAll('.output-tree-label, span:first-child, .family-count, .family-arrow, .tree-check')].map((x) => x.textContent).filter(Boolean)
        .join(' ').trim()));
const SIM = '#dataio-output-components-output-1';
const STATE = '#dataio-output-state-output-2';

test('simulation tree: top level first, then the submodel nodes; the independent variable always included', async () => {
    await showOutput('output-1');
    assert.equal(await page.textContent(`${SIM} .output-tree-status`), 'Showing all model components');
    assert.deepEqual(await rows(SIM), ['INDEPENDENT VARIABLE ✓', 't ✓', 'PARAMETERS', 'k', 'leaf 2 ▶', 'stem 1 ▶', 'ALGEBRAIC VARIABLES', 'y']);
    assert.equal(await page.getAttribute(`${SIM} .output-tree-component[data-name="t"]`, 'title'), 'Independent variable is always included');
    assert.equal(await page.getAttribute(`${SIM} .output-tree-component[data-name="k"]`, 'title'), 'Decay <rate> — 1/d');

    // The independent variable's group sends nothing.
    await page.click(`${SIM} .output-tree-block[data-category="independent"] .output-tree-header`);
    assert.deepEqual(calls('dataio_toggle_output_column'), []);

    await page.click(`${SIM} .output-tree-node >> text=leaf`);
    assert.deepEqual((await rows(SIM)).slice(4, 7), ['leaf 2 ▼', 'rate', 'leaf_only']);
});

test('two objects selected: one shared row sends leaf.rate then stem.rate; a failed toggle is drawn as the back end holds it', async () => {
    await selectObjects(['leaf', 'stem']);
    await page.waitForFunction(() => document.querySelector('#dataio-output-components-output-1 .output-tree-status')?.textContent
        === 'Showing shared model components for 2 selected submodels');
    assert.deepEqual(await rows(SIM), ['PARAMETERS', 'rate']);
    await page.click(`${SIM} .output-tree-component[data-name="leaf.rate"]`);
    await page.waitForFunction(() => document.querySelector('#dataio-output-components-output-1 .output-tree-component .tree-check')?.textContent === '✓');
    assert.deepEqual(calls('dataio_toggle_output_column'), [
        { outputId: 'output-1', columnName: 'leaf.rate', selected: true },
        { outputId: 'output-1', columnName: 'stem.rate', selected: true },
    ]);
    assert.equal(await page.evaluate(() => window.arborixApp.isDirty), true);
    // The saved output writes the independent variable too, as its tree says.
    const saved = await page.evaluate(() => window.arborixApp.dataIOModule.getInputData());
    assert.deepEqual(saved.outputs[0].selectedColumns, { t: true, 'leaf.rate': true, 'stem.rate': true });

    // Unticking fails at stem.rate: the rest is not sent, and the row shows what was stored.
    data.failing = 'stem.rate';
    const sent = calls('dataio_toggle_output_column').length;
    await page.click(`${SIM} .output-tree-component[data-name="leaf.rate"]`);
    await page.waitForFunction(() => document.querySelector('#dataio-output-components-output-1 .output-tree-component .tree-check')?.textContent === '−');
    assert.deepEqual(calls('dataio_toggle_output_column').slice(sent), [
        { outputId: 'output-1', columnName: 'leaf.rate', selected: false },
        { outputId: 'output-1', columnName: 'stem.rate', selected: false },
    ]);
    data.failing = null;
    session.consoleErrors.get(page).length = 0; // the refused command was logged
    await selectObjects([]);
});

test('calibration state tree: the calibration\'s variables locked and ticked; a failing name does not stop the others', async () => {
    await page.evaluate(() => {
        const cal = window.arborixApp.calibrationModule;
        cal.modelComponents = window.arborixApp.simulationModule.modelComponents;
        cal.optimiserVariables = [{ variableName: 'k', initialValue: 1, minimumValue: 0, maximumValue: 2, enabled: true }];
        cal.objectiveVariables = [{ variableName: 'y', inputId: '', columnIndex: null, standardDeviation: 1, enabled: true }];
    });
    await page.evaluate(() => window.arborixApp.dataIOModule.refreshCalibrationStateModelComponents());
    assert.deepEqual(data.output('output-2').stateModelComponents, { t: true, k: true, y: true });

    await showOutput('output-2');
    assert.equal(await page.getAttribute(`${STATE} .output-tree-component[data-name="k"]`, 'title'), 'Required for calibration');
    assert.equal(await page.getAttribute(`${STATE} .output-tree-component[data-name="y"]`, 'title'), 'Required for calibration');
    await page.click(`${STATE} .output-tree-node >> text=leaf`);
    assert.equal(await page.getAttribute(`${STATE} .output-tree-component[data-name="leaf.rate"]`, 'title'), 'Include in state output');

    data.failing = 'leaf.rate';
    await page.click(`${STATE} .output-tree-block[data-category="parameters"] .output-tree-header`);
    await page.waitForFunction(() => document.querySelector('#dataio-output-state-output-2 .output-tree-component[data-name="stem.rate"] .tree-check')?.textContent === '✓');
    assert.deepEqual(calls('dataio_update_output_state_model_component').slice(-3).map((c) => c.componentName), ['leaf.rate', 'leaf.leaf_only', 'stem.rate'],
        'the locked k is not sent; the failed leaf.rate does not stop the rest');
    assert.deepEqual(data.output('output-2').stateModelComponents, { t: true, k: true, y: true, 'leaf.leaf_only': true, 'stem.rate': true });
    data.failing = null;
    session.consoleErrors.get(page).length = 0;

    await looksRight(page, { session, screenshot: 'output-state-tree',
        visible: [`${STATE} .output-tree-component[data-name="k"]`, `${STATE} .output-tree-header`],
        unclipped: [`${STATE} .output-tree-label`] });
});
