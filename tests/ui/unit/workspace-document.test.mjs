import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
    WORKSPACE_KEYS, assembleWorkspace, defaultSection, botaniqWorkspaceDocument, withRecentFile, withoutRecentFile,
    parseRecentFiles, failureText,
} from '../../../ui/lib/workspace-document.js';

const ORDER = ['datainouts', 'modelling', 'simulation', 'calibration', 'calibrationUI', 'modellingUI', 'sensitivity',
    'uncertainty', 'simulationUI'];

// Page modules that answer their sections (as promises, after a turn, as the real ones
// do) and log each read.
function modules(log, present, overrides = {}) {
    const answer = (name, value) => async () => {
        log.push(name);
        await new Promise((r) => setTimeout(r, 1));
        return value;
    };
    const all = {
        dataIOModule: { getInputData: answer('getInputData', { inputs: [{ id: 'input-1' }], outputs: [] }) },
        modellingModule: {
            getCurrentModelCode: answer('getCurrentModelCode', 'a = 1'),
            getModellingData: answer('getModellingData', { modelScene: { objects: [] }, useCompiledModel: false }),
            getModellingUIData: answer('getModellingUIData', { modelSceneViewer: { camera: [1, 2, 3] } }),
        },
        simulationModule: {
            getSimulationData: answer('getSimulationData', { solver: 'Euler' }),
            getSimulationUIData: answer('getSimulationUIData', { dashboards: [{ id: 'd1' }] }),
        },
        calibrationModule: {
            getCalibrationData: answer('getCalibrationData', { method: 'Moving window calibration' }),
            getCalibrationUIData: answer('getCalibrationUIData', { stateModelComponents: { x: true } }),
        },
        sensitivityModule: { getSensitivityData: answer('getSensitivityData', { method: 'Morris screening' }) },
        uncertaintyModule: { getUncertaintyData: answer('getUncertaintyData', { simulationNumber: 50 }) },
    };
    const chosen = {};
    for (const field of present) chosen[field] = { ...all[field], ...(overrides[field] ?? {}) };
    return chosen;
}

test('the workspace document has the nine keys in order, with the defaults of absent modules', async () => {
    assert.deepEqual(WORKSPACE_KEYS, ORDER);
    const defaults = {
        datainouts: { inputs: [] },
        modelling: { modelCode: '' },
        simulation: { userParameterValues: {}, userDerivedInitialValues: {}, inputVariableAssignments: {} },
        calibration: {
            method: 'Static calibration',
            staticSettings: { calculateConfidenceInformation: false },
            movingWindowSettings: { start: 0, period: 0, windowSize: 0, calculateConfidenceInformation: false,
                optimiserVariableInitialisation: 'bestValues' },
            optimiser: 'Simplex',
            optimiserParameters: {
                Simplex: { accuracy: 1e-5, maxEvaluations: 1000 },
                ShuffledComplexEvolution: { accuracy: 1e-5, maxEvaluations: 1000, complexes: 2 },
            },
            objectiveVariables: [],
            optimiserVariables: [],
        },
        calibrationUI: { stateModelComponents: {} },
        modellingUI: { modelSceneViewer: null },
        sensitivity: {
            method: 'Local analysis',
            morrisScreeningSettings: { sampleSize: 10, resolution: 4, calculateInteractions: true },
            extendedFASTSettings: { repetitionNumber: 1, frequency: 16, interferenceFactor: 4 },
            sourceComponents: [],
            targetComponents: [],
        },
        uncertainty: { simulationNumber: 1000, sourceComponents: [], targetComponents: [] },
        simulationUI: { chartsEnabled: true, chartPlotInterval: 0, shadowsEnabled: true, dashboards: [] },
    };
    const fromModules = {
        datainouts: { inputs: [{ id: 'input-1' }], outputs: [] },
        modelling: { modelCode: 'a = 1', modelScene: { objects: [] }, useCompiledModel: false },
        simulation: { solver: 'Euler' },
        calibration: { method: 'Moving window calibration' },
        calibrationUI: { stateModelComponents: { x: true } },
        modellingUI: { modelSceneViewer: { camera: [1, 2, 3] } },
        sensitivity: { method: 'Morris screening' },
        uncertainty: { simulationNumber: 50 },
        simulationUI: { dashboards: [{ id: 'd1' }] },
    };
    const everyModule = ['dataIOModule', 'modellingModule', 'simulationModule', 'calibrationModule', 'sensitivityModule',
        'uncertaintyModule'];
    // modules present -> the keys that come from a module
    const cases = [
        [[], []],
        [['modellingModule'], ['modelling', 'modellingUI']],
        [['dataIOModule', 'simulationModule'], ['datainouts', 'simulation', 'simulationUI']],
        [['calibrationModule', 'uncertaintyModule'], ['calibration', 'calibrationUI', 'uncertainty']],
        [everyModule, ORDER],
    ];
    for (const [present, fromModule] of cases) {
        const workspace = await assembleWorkspace(modules([], present));
        assert.deepEqual(Object.keys(workspace), ORDER, present.join());
        for (const key of ORDER) {
            assert.deepEqual(workspace[key], fromModule.includes(key) ? fromModules[key] : defaults[key], `${present.join()}: ${key}`);
        }
        // the JSON text keeps the order too (what the back end writes)
        assert.deepEqual(Object.keys(JSON.parse(JSON.stringify(workspace))), ORDER);
    }
});

test('the model text is read first, then each section as its key is reached', async () => {
    const log = [];
    await assembleWorkspace(modules(log, ['dataIOModule', 'modellingModule', 'simulationModule', 'calibrationModule',
        'sensitivityModule', 'uncertaintyModule']));
    assert.deepEqual(log, ['getCurrentModelCode', 'getInputData', 'getModellingData', 'getSimulationData',
        'getCalibrationData', 'getCalibrationUIData', 'getModellingUIData', 'getSensitivityData', 'getUncertaintyData',
        'getSimulationUIData']);
});

test('the model text saved is the editor\'s, first in its section, and empty text when there is none', async () => {
    const cases = [
        [{ getCurrentModelCode: async () => 'b = 2', getModellingData: async () => ({ modelCode: 'stale', x: 1 }) },
            { modelCode: 'b = 2', x: 1 }],
        [{ getCurrentModelCode: async () => null }, { modelCode: '', modelScene: { objects: [] }, useCompiledModel: false }],
        [{ getCurrentModelCode: async () => '' }, { modelCode: '', modelScene: { objects: [] }, useCompiledModel: false }],
    ];
    for (const [override, expected] of cases) {
        const workspace = await assembleWorkspace(modules([], ['modellingModule'], { modellingModule: override }));
        assert.deepEqual(workspace.modelling, expected);
        assert.equal(Object.keys(workspace.modelling)[0], 'modelCode');
    }
});

test('a section that cannot be read fails the whole document, never its default in its place', async () => {
    const cases = [
        ['simulationModule', { getSimulationUIData: async () => { throw new Error('dashboard 3 is broken'); } }, /dashboard 3 is broken/],
        ['dataIOModule', { getInputData: () => Promise.reject('inputs are locked') }, /inputs are locked/],
        ['calibrationModule', { getCalibrationUIData: undefined }, /calibrationUI section cannot be read.*getCalibrationUIData/],
        ['sensitivityModule', { getSensitivityData: async () => undefined }, /sensitivity section cannot be read/],
        ['modellingModule', { getCurrentModelCode: async () => { throw new Error('editor gone'); } }, /editor gone/],
    ];
    for (const [field, override, message] of cases) {
        await assert.rejects(assembleWorkspace(modules([], [field], { [field]: override })),
            (error) => message.test(typeof error === 'string' ? error : error.message), field);
    }
    // a section answered as null is data (the module says "nothing here"), not a failure
    const workspace = await assembleWorkspace(modules([], ['uncertaintyModule'], { uncertaintyModule: { getUncertaintyData: () => null } }));
    assert.equal(workspace.uncertainty, null);
});

test('each default is a fresh object', () => {
    const a = defaultSection('calibration');
    a.optimiserParameters.Simplex.accuracy = 1;
    assert.equal(defaultSection('calibration').optimiserParameters.Simplex.accuracy, 1e-5);
    assert.throws(() => defaultSection('charts'), /unknown workspace section/);
});

test('a converted Botaniq workspace becomes a workspace document with numbered inputs and outputs', () => {
    const data = {
        inputs: [{ id: 'weather', name: 'Weather' }, { name: 'Soil' }, { id: 'input-1', name: 'Yield' }],
        outputs: [{ id: 'x', name: 'Results' }, { name: 'Calibration' }],
        model: { code: 'k = 0.1' },
        simulation: { solver: 'RK4Fixed', dashboards: [] },
        calibration: { method: 'Static calibration' },
        warnings: ['Chart colours are not carried over'],
    };
    const workspace = botaniqWorkspaceDocument(data);
    assert.deepEqual(Object.keys(workspace), ['datainouts', 'modelling', 'simulation', 'calibration', 'sensitivity', 'uncertainty']);
    assert.deepEqual(workspace.datainouts.inputs.map((i) => [i.id, i.name]), [['input-1', 'Weather'], ['input-2', 'Soil'], ['input-3', 'Yield']]);
    assert.deepEqual(workspace.datainouts.outputs.map((o) => [o.id, o.name]), [['output-1', 'Results'], ['output-2', 'Calibration']]);
    assert.deepEqual(workspace.modelling, { modelCode: 'k = 0.1' });
    assert.deepEqual(workspace.simulation, { solver: 'RK4Fixed', dashboards: [] });
    assert.deepEqual(workspace.calibration, { method: 'Static calibration' });
    assert.equal(workspace.sensitivity, null);
    assert.equal(workspace.uncertainty, null);
    // the import data itself is left as it was
    assert.equal(data.inputs[0].id, 'weather');

    const cases = [
        [{}, { inputs: [], outputs: [] }, '', {}],
        [{ model: {} }, { inputs: [], outputs: [] }, '', {}],
        [{ model: { code: 42 }, simulation: null, inputs: 'none' }, { inputs: [], outputs: [] }, '', {}],
        [null, { inputs: [], outputs: [] }, '', {}],
    ];
    for (const [input, datainouts, code, simulation] of cases) {
        const w = botaniqWorkspaceDocument(input);
        assert.deepEqual([w.datainouts, w.modelling.modelCode, w.simulation, w.calibration], [datainouts, code, simulation, null]);
    }
});

test('recent files: newest first, no duplicates, at most four', () => {
    const cases = [
        [[], '/a.arbx', ['/a.arbx']],
        [['/a.arbx', '/b.arbx'], '/b.arbx', ['/b.arbx', '/a.arbx']],
        [['/a.arbx', '/b.arbx', '/c.arbx', '/d.arbx'], '/e.arbx', ['/e.arbx', '/a.arbx', '/b.arbx', '/c.arbx']],
        [['/a.arbx', '/b.arbx', '/c.arbx', '/d.arbx'], '/d.arbx', ['/d.arbx', '/a.arbx', '/b.arbx', '/c.arbx']],
        [['/a.arbx', '/b.arbx'], '', ['/a.arbx', '/b.arbx']],
        [['/a.arbx'], null, ['/a.arbx']],
    ];
    for (const [list, path, expected] of cases) {
        const before = [...list];
        assert.deepEqual(withRecentFile(list, path), expected, `${JSON.stringify(list)} + ${path}`);
        assert.deepEqual(list, before, 'the list given is not changed');
    }
    assert.deepEqual(withoutRecentFile(['/a.arbx', '/b.arbx', '/c.arbx'], '/b.arbx'), ['/a.arbx', '/c.arbx']);
    assert.deepEqual(withoutRecentFile(['/a.arbx'], '/z.arbx'), ['/a.arbx']);
});

test('stored recent files are read back as a list of paths, whatever the text', () => {
    const cases = [
        [null, [], false],
        ['["/a.arbx","/b.arbx"]', ['/a.arbx', '/b.arbx'], false],
        ['["/a.arbx", 3, "", null, "/b.arbx"]', ['/a.arbx', '/b.arbx'], false],
        ['{"0": "/a.arbx"}', [], true],
        ['not json', [], true],
        ['["/1","/2","/3","/4","/5"]', ['/1', '/2', '/3', '/4'], false],
        ['["/1","/2","/1","/3","/2","/4"]', ['/1', '/2', '/3', '/4'], false],
    ];
    for (const [text, files, failed] of cases) {
        const read = parseRecentFiles(text);
        assert.deepEqual(read.files, files, text);
        assert.equal(read.error !== null, failed, text);
    }
});

test('a failure reads as its text', () => {
    assert.equal(failureText('File no longer exists'), 'File no longer exists');
    assert.equal(failureText(new Error('Failed to write file: disk full')), 'Failed to write file: disk full');
    assert.equal(failureText({ code: 3 }), '[object Object]');
    assert.equal(failureText(undefined), 'undefined');
});
