// The calibration page's decisions without a page: its section as saved and loaded,
// typed numbers, the variable lists' display order, renamed components, the progress
// bar's percent and text, which window a pick lands on, and the run statistics.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as cs from '../../../ui/lib/calibration-settings.js';
import * as cv from '../../../ui/lib/calibration-variables.js';
import * as cp from '../../../ui/lib/calibration-progress.js';

test('the section: eight keys in order, defaults for what is missing, enabled normalised, other keys kept', () => {
    const section = cs.calibrationSection({
        optimiserVariables: [{ variableName: 'k' }, { variableName: 'b', enabled: false }, { variableName: 'c', enabled: 0, extra: 1 }],
        stateModelComponents: { y: true, z: false },
    });
    assert.deepEqual(Object.keys(section), ['method', 'staticSettings', 'movingWindowSettings', 'optimiser', 'optimiserParameters',
        'objectiveVariables', 'optimiserVariables', 'stateModelComponents']);
    assert.equal(section.method, 'Static calibration');
    assert.deepEqual(section.staticSettings, { calculateConfidenceInformation: false });
    assert.deepEqual(section.movingWindowSettings, { start: 0, period: 0, windowSize: 0, calculateConfidenceInformation: false, optimiserVariableInitialisation: 'bestValues' });
    assert.equal(section.optimiser, 'Simplex');
    assert.deepEqual(section.optimiserParameters, { Simplex: { accuracy: 1e-5, maxEvaluations: 1000 }, ShuffledComplexEvolution: { accuracy: 1e-5, maxEvaluations: 1000, complexes: 2 } });
    assert.deepEqual(section.objectiveVariables, []);
    assert.deepEqual(section.optimiserVariables, [
        { variableName: 'k', enabled: true }, { variableName: 'b', enabled: false }, { variableName: 'c', enabled: true, extra: 1 }]);
    assert.deepEqual(section.stateModelComponents, { y: true });
});

test('loading: stored keys over the defaults, unknown names to the defaults', () => {
    const cases = [
        [{ optimiser: 'Bogus' }, (s) => s.optimiserType, 'Simplex'],
        [{ optimiser: 'ShuffledComplexEvolution' }, (s) => s.optimiserType, 'ShuffledComplexEvolution'],
        [{ method: 'moving window calibration' }, (s) => s.method, 'Static calibration'],
        [{ method: 'Moving window calibration' }, (s) => s.method, 'Moving window calibration'],
        [{ optimiserParameters: { Simplex: { accuracy: 0.01 } } }, (s) => s.optimiserSettingsByType,
            { Simplex: { accuracy: 0.01, maxEvaluations: 1000 }, ShuffledComplexEvolution: { accuracy: 1e-5, maxEvaluations: 1000, complexes: 2 } }],
        [{ movingWindowSettings: { start: 3, optimiserVariableInitialisation: 'other', custom: 'x' } }, (s) => s.movingWindowSettings,
            { start: 3, period: 0, windowSize: 0, calculateConfidenceInformation: false, optimiserVariableInitialisation: 'bestValues', custom: 'x' }],
        [{ movingWindowSettings: { optimiserVariableInitialisation: 'fixedValues' } }, (s) => s.movingWindowSettings.optimiserVariableInitialisation, 'fixedValues'],
        [null, (s) => s.objectiveVariables, []],
    ];
    for (const [data, read, expected] of cases) assert.deepEqual(read(cs.loadedSettings(data)), expected, JSON.stringify(data));
});

test('the extra components of a loaded workspace: calibrationUI wins whenever it has the key', () => {
    const cases = [
        [{ stateModelComponents: { x: true } }, { stateModelComponents: {} }, {}],
        [{ stateModelComponents: { x: true } }, { stateModelComponents: null }, {}],
        [{ stateModelComponents: { x: true } }, {}, { x: true }],
        [{ stateModelComponents: { x: true } }, null, { x: true }],
        [null, { stateModelComponents: { y: true } }, { y: true }],
        [null, null, {}],
    ];
    for (const [data, ui, expected] of cases) assert.deepEqual(cs.loadedStateModelComponents(data, ui), expected, JSON.stringify([data, ui]));
});

test('typed numbers: accuracies as decimals above 0, counts as base-10 integers above 0', () => {
    const accuracies = [['0.01', 0.01], ['1e-5', 1e-5], [' 2 ', 2], ['0', null], ['-1', null], ['', null], ['abc', null], ['1e400', null]];
    for (const [text, expected] of accuracies) assert.equal(cs.acceptedAccuracy(text), expected, text);
    const counts = [['12.7', 12], ['3 windows', 3], ['010', 10], ['0', null], ['-4', null], ['x1', null], ['', null]];
    for (const [text, expected] of counts) assert.equal(cs.acceptedCount(text), expected, text);
});

// Components in model order per category, as extract_model_variables answers them.
const LISTS = {
    parameters: [{ name: 'k', unit: '1/d' }, { name: 'growth_rate', unit: 'g/d' }],
    algebraic: [{ name: 'y', unit: 'g', description: ' Yield ' }],
    implicit: [],
    derived: [{ name: 'biomass', unit: 'g' }],
    geometry: [{ name: 'leaf.geom.length', unit: 'm' }, { name: 'leaf.geom.area', unit: 'm^2' }],
    light: [{ name: 'light.par', unit: 'W/m2' }],
};

test('display order: by category and model order, the rest after in stored order; stored indices kept', () => {
    const order = (records, categories) => cv.sortedVariables(records.map((variableName) => ({ variableName })), LISTS, categories)
        .map(({ record, index }) => `${record.variableName}@${index}`);
    assert.deepEqual(order(['leaf.geom.length', 'k'], cv.OPTIMISER_ORDER), ['k@1', 'leaf.geom.length@0']);
    assert.deepEqual(order(['light.par', 'leaf.geom.area', 'y'], cv.OBJECTIVE_ORDER), ['y@2', 'leaf.geom.area@1', 'light.par@0']);
    assert.deepEqual(order(['gone', 'k', 'k', 'biomass'], cv.OPTIMISER_ORDER), ['k@1', 'biomass@3', 'gone@0', 'k@2']);
    assert.deepEqual(order(['k'], cv.OPTIMISER_ORDER).length, 1);
});

test('colours and units come from the first category holding the name', () => {
    assert.equal(cv.colourOfName(LISTS, 'k'), '#FFA500');
    assert.equal(cv.colourOfName(LISTS, 'leaf.geom.length'), '#2DE2A6');
    assert.equal(cv.colourOfName(LISTS, 'nothing'), '#6B6B6B');
    assert.equal(cv.colourOfName(null, 'k'), '#6B6B6B');
    assert.equal(cv.unitOfName(LISTS, 'biomass'), 'g');
    assert.equal(cv.unitOfName(LISTS, 'nothing'), '');
    assert.equal(cv.calculatedKind({ has_initial_equation: true, has_compute_equation: true }), 'initial');
    assert.equal(cv.calculatedKind({ has_compute_equation: true }), 'compute');
    assert.equal(cv.calculatedKind({}), null);
});

test('extra components: listed in model order, hidden without geometry but kept', () => {
    const selected = { 'leaf.geom.length': true, biomass: true, y: true, 'light.par': true, orphan: true, 'leaf.light.par': true };
    assert.deepEqual(cv.extraComponentOrder(selected, LISTS, { usableGeometry: true, allLightNames: ['light.par', 'leaf.light.par'], shownLightNames: ['light.par'] }),
        ['y', 'biomass', 'leaf.geom.length', 'light.par', 'orphan']);
    assert.deepEqual(cv.extraComponentOrder(selected, LISTS, { usableGeometry: false }), ['y', 'biomass', 'orphan']);
});

test('renames: the most alike new component of the category, same unit first, only from 0.6', () => {
    assert.equal(cv.renameScore('growth_rate', 'growth_rate2'), 11 / 12);
    assert.equal(cv.renameScore('growth_rate', 'rate'), 0);
    assert.equal(cv.renameScore('K_max', 'k_maximum'), 5 / 9);
    const before = { parameters: [{ name: 'k', unit: '1/d' }, { name: 'growth_rate', unit: 'g/d' }], algebraic: [{ name: 'yield_total', unit: 'g' }] };
    const cases = [
        // [new parameters, new algebraic, expected optimiser name, expected objective name]
        [[{ name: 'k', unit: '1/d' }, { name: 'growth_rate2', unit: 'g/d' }], [{ name: 'yield_total', unit: 'g' }], 'growth_rate2', 'yield_total'],
        [[{ name: 'k', unit: '1/d' }, { name: 'rate', unit: 'g/d' }], [{ name: 'yield_total', unit: 'g' }], 'growth_rate', 'yield_total'],
        // Same unit wins over a closer name of another unit.
        [[{ name: 'growth_rate_x', unit: '1/d' }, { name: 'growth_rat', unit: 'g/d' }], [], 'growth_rat', 'yield_total'],
        [[{ name: 'k', unit: '1/d' }, { name: 'growth_rate' }], [{ name: 'yield_totals', unit: 'g' }], 'growth_rate', 'yield_totals'],
    ];
    for (const [parameters, algebraic, optimiserName, objectiveName] of cases) {
        const result = cv.reconcileRenames([{ variableName: 'growth_rate', enabled: true }], [{ variableName: 'yield_total' }],
            before, { parameters, algebraic });
        assert.equal(result.optimiser[0].variableName, optimiserName, JSON.stringify(parameters));
        assert.equal(result.objective[0].variableName, objectiveName, JSON.stringify(algebraic));
        assert.equal(result.changed, optimiserName !== 'growth_rate' || objectiveName !== 'yield_total');
    }
    // A new component already used by another variable is not taken.
    const used = cv.reconcileRenames([{ variableName: 'growth_rate' }, { variableName: 'growth_rate2' }], [], before,
        { parameters: [{ name: 'growth_rate2', unit: 'g/d' }] });
    assert.deepEqual(used.optimiser.map((r) => r.variableName), ['growth_rate', 'growth_rate2']);
});

test('extra components after a model change: geometry names and output categories stay', () => {
    const result = cv.reconcileExtraComponents({ y: true, k: true, 'a.geom.length': true, gone: true }, LISTS);
    assert.deepEqual(result, { selected: { y: true, 'a.geom.length': true }, changed: true });
});

const run = (over = {}) => ({
    terminalProgressPercent: null, confidenceProgressActive: false, confidenceProgressPercent: 0, currentEvaluation: 0,
    bestEvaluation: '', progressMaxEvaluations: null, currentWindowIndex: null, currentWindowCount: null,
    selectedWindowIndex: null, followLatestWindow: true, windowData: {}, ...over,
});
const format = (v) => String(v);
const range = (from, till) => (from === null || from === undefined ? '' : `${from} - ${till} d`);
const opts = (movingWindow) => ({ method: movingWindow ? 'Moving window calibration' : 'Static calibration', movingWindow, maxEvaluations: 1000, format, formatRange: range });

test('progress percent and text', () => {
    const cases = [
        // [state, movingWindow, percent, text]
        [run({ currentEvaluation: 25, progressMaxEvaluations: 100, bestEvaluation: 20 }), false, 25,
            'Static calibration - Current 25 of 100 (max) | Best 20'],
        [run({ currentEvaluation: 25, progressMaxEvaluations: 100, bestEvaluation: 20, terminalProgressPercent: 100 }), false, 100,
            'Static calibration - Current 25 of 100 (max) | Best 20'],
        [run({ currentEvaluation: 250 }), false, 25, 'Static calibration - Current 250 of 1000 (max) | Best -'],
        [run({ currentEvaluation: 'x', progressMaxEvaluations: 10 }), false, 0, 'Static calibration - Current 0 of 10 (max) | Best -'],
        [run({ currentWindowIndex: 2, currentWindowCount: 5, currentWindowFrom: 10, currentWindowTill: 20 }), true, 40,
            'Moving window calibration - Window 2 of 5 (10 - 20 d)'],
        [run({ currentWindowIndex: 2, currentWindowCount: 5, selectedWindowIndex: 1, windowData: { 1: { windowFrom: 0, windowTill: 10 } } }), true, 40,
            'Moving window calibration - Window 1 of 5 (0 - 10 d)'],
        [run({ currentWindowIndex: 3, currentWindowCount: 4 }), true, 75, 'Moving window calibration - Window 3 of 4 (?)'],
        [run({}), true, 0, 'Moving window calibration - Window -'],
        [run({ confidenceProgressActive: true, confidenceProgressPercent: 63 }), false, 63, 'Static calibration - Confidence information (63%)'],
        [run({ confidenceProgressActive: true, confidenceProgressPercent: 140 }), false, 100, 'Static calibration - Confidence information (100%)'],
        [run({ confidenceProgressActive: true, confidenceProgressPercent: 50, currentWindowIndex: 20, currentWindowCount: 30, selectedWindowIndex: 5,
            currentWindowFrom: 190, currentWindowTill: 200 }), true, 50,
            'Moving window calibration - Window 20 of 30 (190 - 200 d) - Confidence information (50%)'],
    ];
    for (const [s, moving, percent, text] of cases) {
        assert.equal(cp.progressPercent(s, opts(moving)), percent, text);
        assert.equal(cp.progressText(s, opts(moving)), text);
    }
});

test('window selection: clamped to the newest window; following ends on an earlier pick and resumes on the newest', () => {
    const cases = [
        // [state, index, options, expected]
        [run({ currentWindowIndex: 20, currentWindowCount: 30, selectedWindowIndex: 20 }), 5, { userInitiated: true }, { index: 5, follow: false }],
        [run({ currentWindowIndex: 20, currentWindowCount: 30, selectedWindowIndex: 5, followLatestWindow: false }), 25, { userInitiated: true }, { index: 20, follow: true }],
        [run({ currentWindowIndex: 20, currentWindowCount: 30, selectedWindowIndex: 20, followLatestWindow: false }), 20, { userInitiated: true }, { index: 20, follow: true }],
        [run({ currentWindowIndex: 20, currentWindowCount: 30, followLatestWindow: false }), 3, {}, { index: 3, follow: false }],
        [run({ currentWindowIndex: 4, currentWindowCount: 3 }), 9, {}, { index: 3, follow: true }],
        [run({}), 7, { userInitiated: true }, { index: 7, follow: true }],
        [run({ currentWindowIndex: 2 }), 0, {}, null],
        [run({ currentWindowIndex: 2 }), 'x', {}, null],
    ];
    for (const [s, index, options, expected] of cases) assert.deepEqual(cp.windowSelection(s, index, options), expected, JSON.stringify([index, options]));
});

test('the window under the pointer and the slider', () => {
    const s = run({ currentWindowIndex: 3, currentWindowCount: 5 });
    assert.deepEqual([0, 0.19, 0.2, 0.5, 1, -1, 2].map((f) => cp.windowAtFraction(s, f)), [1, 1, 2, 3, 3, 1, 3]);
    assert.equal(cp.windowAtFraction(run({}), 0.9), 1);
    assert.equal(cp.sliderGeometry(s, { movingWindow: false }), null);
    assert.deepEqual(cp.sliderGeometry(run({}), { movingWindow: true }), { leftPercent: 0, widthPercent: 0 });
    assert.deepEqual(cp.sliderGeometry({ ...s, selectedWindowIndex: 2 }, { movingWindow: true }), { leftPercent: 20, widthPercent: 20 });
    assert.deepEqual(cp.sliderGeometry({ ...s, selectedWindowIndex: 9 }, { movingWindow: true }), { leftPercent: 80, widthPercent: 20 });
});

test('confidence estimate: one baseline and two perturbations per element', () => {
    const cases = [[0, 1], [3, 7], [3.9, 7], [-1, null], [Number.NaN, null], ['4', null], [null, null]];
    for (const [elements, expected] of cases) assert.equal(cp.confidenceRunEstimate(elements), expected, String(elements));
});

test('statistics: per method and mode; without a duration only the title and a text', () => {
    const base = run({ lastStaticCalibrationDurationSeconds: 1.23456, lastStaticCalibrationSimulationRuns: 40, lastStaticCalibrationConfidenceSimulationRuns: null });
    assert.deepEqual(cp.statisticsLines(cp.statisticsContext(base, { movingWindow: false, mode: 'All', running: false, nowMs: 0 })),
        { title: 'Last calibration', rows: [['Duration', '1.235 s'], ['Simulation runs', '40']], text: null, gaugeTitle: 'Last calibration: 1.235 s' });
    const live = run({ currentCalibrationStartedAtMs: 1000, currentEvaluation: 12, pendingStaticCalibrationConfidenceSimulationRuns: 7 });
    assert.deepEqual(cp.statisticsLines(cp.statisticsContext(live, { movingWindow: false, mode: 'All', running: true, nowMs: 3500 })).rows,
        [['Duration', '2.500 s'], ['Simulation runs', '12'], ['Confidence simulation runs', '7']]);
    assert.deepEqual(cp.statisticsLines(cp.statisticsContext(run({}), { movingWindow: false, mode: 'All', running: false, nowMs: 0 })),
        { title: 'Last calibration', rows: [], text: 'No calibration statistics available yet', gaugeTitle: 'No calibration statistics available yet' });
    assert.equal(cp.statisticsContext(run({}), { movingWindow: true, mode: 'Single', running: false, nowMs: 0 }).noDurationText, 'No window selected');
    const windows = run({ selectedWindowIndex: 2, windowData: { 1: { lastEvaluationNumber: 30, confidenceSimulationRuns: 5 }, 2: { evaluations: [{}, {}], durationSeconds: 4 } } });
    const single = cp.statisticsContext(windows, { movingWindow: true, mode: 'Single', running: false, nowMs: 0 });
    assert.deepEqual([single.title, single.duration, single.simulationRuns], ['Window 2 calibration', 4, 2]);
    const all = cp.statisticsContext({ ...windows, lastMovingWindowCalibrationDurationSeconds: 9 }, { movingWindow: true, mode: 'All', running: false, nowMs: 0 });
    assert.deepEqual([all.title, all.duration, all.simulationRuns, all.confidenceRuns], ['Last calibration (all windows)', 9, 32, 5]);
});

test('the tooltip stays inside the window', () => {
    const viewport = { width: 800, height: 600 };
    const size = { width: 200, height: 100 };
    assert.deepEqual(cp.tooltipPosition({ x: 100, y: 100 }, size, viewport), { left: 112, top: 112 });
    assert.deepEqual(cp.tooltipPosition({ x: 700, y: 550 }, size, viewport), { left: 488, top: 438 });
    assert.deepEqual(cp.tooltipPosition({ x: 150, y: 50 }, { width: 200, height: 560 }, viewport), { left: 162, top: 8 });
});
