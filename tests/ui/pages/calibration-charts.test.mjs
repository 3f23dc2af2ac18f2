// The Calibration page's charts in a real page with a fake back end and scripted
// calibration events: the objective chart's logarithmic axis and its legend kept
// through a new run, the objective data chart's shared requests, late answers and drag
// zoom, and the Confidence view's messages, bars and matrices. One window serves every
// flow: each starts from the state the previous one left.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { EMPTY_MODEL_ANSWERS, startRig } from '../support/rig.mjs';
import { standIns } from '../support/stand-ins-page.js';
import { looksRight } from '../support/looks-right.mjs';

const param = (name, extra = {}) => ({ name, var_type: 'param', unit: '1/d', default_value: 0.5, ...extra });
const COMPONENTS = {
    independent: [{ name: 't', var_type: 'indepvar', unit: 'd' }],
    parameters: [param('k'), param('a'), param('b')],
    input: [],
    algebraic: [{ name: 'y', var_type: 'algvar', unit: 'g' }, { name: 'z', var_type: 'algvar', unit: 'mm' }],
    implicit: [], derived: [], geometry: [], light: [], submodels: [],
};
const INPUTS = [{ id: 'obs', name: 'Observations' }];

// Observed columns per variable; a gate holds the answer for a variable back until opened.
const gates = {};
function installBackEnd(shell) {
    const observed = { y: [[0, 10, 20, 30], [1, 2, 3, 4]], z: [[5, 15, 25], [7, 8, 9]] };
    const answers = {
        ...EMPTY_MODEL_ANSWERS,
        sim_get_simulation_time_range: () => [0, 100],
        sim_get_solver: () => 'RK4Adaptive',
        sim_get_solver_parameters: () => ({}),
        sim_set_solver: () => null,
        sim_set_solver_parameters: () => null,
        sim_get_light_gpu_adapters: () => [],
        extract_model_variables: () => COMPONENTS,
        get_model_topology: () => [],
        sim_get_all_parameter_values: () => ({ k: 0.3, a: 1, b: 2 }),
        sim_get_parameter_value: () => 0.3,
        sim_get_derived_initial_value: () => null,
        get_component_value: () => null,
        cal_load_workspace: () => null,
        cal_reset: () => null,
        run_calibration: () => ({ success: true, message: 'Calibration started in background' }),
        stop_calibration: () => null,
        cal_get_model_component_data: () => ({ independentValues: [0, 50, 100], dependentValues: [5, 6, 7] }),
        cal_get_objective_variable_data: async ({ variableName }) => {
            await gates[variableName]?.promise;
            const [x, y] = observed[variableName] ?? [[], []];
            return { independentValues: x, dependentValues: y };
        },
    };
    for (const [name, handler] of Object.entries(answers)) shell.command(name, handler);
}
const gate = (name) => {
    let open;
    gates[name] = { promise: new Promise((r) => { open = r; }) };
    return () => { delete gates[name]; open(); };
};

let rig;
let session;
let page;
before(async () => {
    rig = await startRig();
    session = await rig.newSession({ viewport: { width: 1400, height: 900 } });
    installBackEnd(session.shell);
    page = await session.openWindow('document-1', {
        before: [standIns({
            ModellingModule: { values: { getCurrentModelCode: 'model Plant', getUseCompiledModel: false } },
            DataIOModule: { values: { getAvailableTextInputs: INPUTS, getCompatibleColumns: [], getAvailableColumns: [] } },
        })],
    });
    await session.settled(page);
    await page.evaluate(() => window.arborixApp.simulationModule.loadModelComponents());
    await page.evaluate(() => window.arborixApp.navigateTo('calibration'));
    await page.waitForSelector('#calibration-page .calibration-variables');
    await page.evaluate(() => {
        const m = window.arborixApp.calibrationModule;
        m.optimiserVariables = [{ variableName: 'k', initialValue: 0.1, minimumValue: 0, maximumValue: 1, enabled: true }];
        m.objectiveVariables = [
            { variableName: 'y', inputId: 'obs', columnIndex: 1, standardDeviation: 1, enabled: true },
            { variableName: 'z', inputId: 'obs', columnIndex: 2, standardDeviation: 1, enabled: true },
        ];
        m.optimiserSettingsByType.Simplex.maxEvaluations = 100;
        m.updateCalibrationInspectorContent();
    });
});
after(async () => {
    await session?.close();
    await rig?.close();
});

const cal = (fn, arg) => page.evaluate(`(${fn})(window.arborixApp.calibrationModule, ${JSON.stringify(arg ?? null)})`);
const calls = (name) => session.shell.callsOf(name).map((c) => c.args);
const textOf = (selector) => page.$eval(selector, (el) => el.textContent);
const emit = (event, payload) => session.shell.emit(event, { windowLabel: 'document-1', ...payload });
const nextFrames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const startRun = async () => {
    await page.click('#calibration-start-button');
    await page.waitForFunction(() => window.arborixApp.calibrationModule.calibrationListenersSetup
        && document.querySelector('#calibration-start-button').textContent === 'Stop');
};
const evaluation = (n, objective, best) => ({ evaluationNumber: n, objectiveValue: objective, objectiveValues: [objective, objective],
    variableValues: [n / 10], bestEvaluationNumber: n, bestObjectiveValue: best, windowIndex: null });
// The objective chart as drawn: its y labels, range and the visibility of each dataset.
const objectiveChart = () => cal((m) => {
    const c = m.calibrationChart;
    return { labels: c.scales.y.ticks.map((t) => t.label).filter((l) => l !== ''), max: c.scales.y.max,
        shown: Object.fromEntries(c.data.datasets.map((d, i) => [d.label, c.isDatasetVisible(i)])),
        objective: c.data.datasets[0].data.map((p) => p.y) };
});

test('objective chart: powers of ten labelled, 0 at 1e-12, the penalty drawn but not ranging; a hidden series stays hidden in a new run', async () => {
    await startRun();
    await emit('calibration-evaluations', { evaluations: [evaluation(1, 1e6, 1e6), evaluation(2, 1000, 1000), evaluation(3, 0, 0), evaluation(4, 1e300, 0), evaluation(5, 10, 0)] });
    await nextFrames();
    let chart = await objectiveChart();
    assert.equal(chart.max, 1e7, 'a decade above 1e6; 1e300 does not set the range');
    assert.deepEqual(chart.objective, [1e6, 1000, 1e-12, 1e300, 10]);
    for (const label of ['10', '1000', '10000', '1.0e+5', '1.0e+6']) assert.ok(chart.labels.includes(label), `${label} in ${chart.labels}`);
    assert.ok(!chart.labels.includes('100000') && !chart.labels.some((l) => l.startsWith('2')), 'only powers of ten, exponential from 1e5');
    assert.deepEqual(Object.keys(chart.shown), ['Objective', 'Best objective', 'Objective (y)', 'Objective (z)']);

    // The user clicks "Best objective" in the legend.
    const at = await cal((m) => {
        const c = m.calibrationChart;
        const i = c.legend.legendItems.findIndex((item) => item.text === 'Best objective');
        const box = c.legend.legendHitBoxes[i];
        const r = c.canvas.getBoundingClientRect();
        return { x: r.left + box.left + box.width / 2, y: r.top + box.top + box.height / 2 };
    });
    await page.mouse.click(at.x, at.y);
    await nextFrames();
    assert.equal((await objectiveChart()).shown['Best objective'], false);
    await emit('calibration-completed', { completed: true, durationSeconds: 1, bestEvaluationNumber: 5, bestObjectiveValue: 0 });
    await startRun();
    await emit('calibration-evaluations', { evaluations: [evaluation(1, 50, 50)] });
    await nextFrames();
    chart = await objectiveChart();
    assert.deepEqual(chart.shown, { Objective: true, 'Best objective': false, 'Objective (y)': true, 'Objective (z)': true });
    await emit('calibration-evaluations', { evaluations: [evaluation(2, 1e5, 50), evaluation(3, 20, 20)] });
    await emit('calibration-completed', { completed: true, durationSeconds: 1, bestEvaluationNumber: 3, bestObjectiveValue: 20 });
    await nextFrames();
    await looksRight(page, { session, screenshot: 'calibration-objective-chart',
        visible: ['#calibration-objective-chart'],
        colours: [{ selector: '.calibration-objective-chart-panel', colour: '#5A5A5A', at: [2, 2] }] });
    assert.deepEqual((await objectiveChart()).labels.filter((l) => l.includes('e')), ['1.0e+5', '1.0e+6']);
});

const dataChart = () => cal((m) => {
    const c = m.calibrationObjectiveDataChart;
    return { title: c.options.scales.y.title.text, data: c.data.datasets.find((d) => d.label === 'Data')?.data.map((p) => [p.x, p.y]),
        labels: c.data.datasets.map((d) => d.label), x: [c.scales.x.min, c.scales.x.max] };
});

test('objective data chart: one request for two updates, a late answer for y ignored after choosing z, drag zoom from 6 px, Escape back', async () => {
    const openY = gate('y');
    await page.click('[data-list="objective"] .component-item[data-variable-index="0"]');
    await page.waitForSelector('#calibration-objective-data-chart:not(.hidden)');
    assert.equal(await page.isVisible('#calibration-optimiser-charts'), false);
    assert.ok(await page.$eval('#calibration-chart-layout', (el) => el.classList.contains('has-top-chart')));
    await cal((m) => m.refreshObjectiveDataChart());
    openY();
    await page.waitForFunction(() => window.arborixApp.calibrationModule.calibrationObjectiveDataChart.data.datasets.length > 0);
    assert.equal(calls('cal_get_objective_variable_data').length, 1, 'the updates share one request');
    assert.deepEqual(calls('cal_get_objective_variable_data')[0], { variableName: 'y', inputId: 'obs', columnIndex: 1 });
    await cal((m) => m.refreshObjectiveDataChart());
    await nextFrames();
    assert.equal(calls('cal_get_objective_variable_data').length, 1, 'answered points are kept');
    let chart = await dataChart();
    assert.deepEqual(chart.data, [[0, 1], [10, 2], [20, 3], [30, 4]]);
    assert.equal(chart.title, 'y (g)');
    assert.deepEqual(chart.labels, ['Data'], 'no fit before the run sends its series');

    // y's data pending again while the user moves on to z: z's answer stays drawn.
    await cal((m) => m.invalidateObjectiveDataCache());
    const openAgain = gate('y');
    await cal((m) => m.refreshObjectiveDataChart());
    await page.click('[data-list="objective"] .component-item[data-variable-index="1"]');
    await page.waitForFunction(() => window.arborixApp.calibrationModule.calibrationObjectiveDataChart.options.scales.y.title.text === 'z (mm)');
    openAgain();
    await page.waitForFunction(() => window.arborixApp.calibrationModule.calibrationObjectiveDataCache.get('["y","obs",1]') instanceof Array);
    await nextFrames();
    chart = await dataChart();
    assert.deepEqual(chart.data, [[5, 7], [15, 8], [25, 9]], 'the late answer for y changed nothing');
    assert.deepEqual(chart.x, [0, 100], 'the whole simulation range');

    const area = await cal((m) => {
        const c = m.calibrationObjectiveDataChart;
        const r = c.canvas.getBoundingClientRect();
        return { left: r.left + c.chartArea.left, top: r.top + c.chartArea.top, width: c.chartArea.right - c.chartArea.left, height: c.chartArea.bottom - c.chartArea.top };
    });
    const drag = async (from, by) => {
        const y = area.top + area.height / 2;
        await page.mouse.move(area.left + from, y);
        await page.mouse.down();
        await page.mouse.move(area.left + from + by / 2, y);
        await page.mouse.move(area.left + from + by, y);
        await page.mouse.up();
    };
    await drag(100, 5);
    assert.deepEqual((await dataChart()).x, [0, 100], 'a 5 px drag does not zoom');
    await drag(100, 6);
    const zoomed = (await dataChart()).x;
    const expected = [100 / area.width * 100, 106 / area.width * 100];
    assert.ok(Math.abs(zoomed[0] - expected[0]) < 0.5 && Math.abs(zoomed[1] - expected[1]) < 0.5, `a 6 px drag zooms: ${zoomed}`);
    await drag(10, area.width / 2);
    assert.ok((await dataChart()).x[0] > zoomed[0], 'a second zoom inside the first');
    await page.keyboard.press('Escape');
    assert.deepEqual((await dataChart()).x, zoomed, 'Escape goes back one zoom');
    await page.keyboard.press('Escape');
    assert.deepEqual((await dataChart()).x, [0, 100], 'then to the whole domain');
});

const confidencePayload = {
    variableNames: ['a', 'k', 'b'],
    summaries: [
        { variableName: 'a', bestValue: 1, ci95Lower: 0.8, ci95Upper: 1.2, relativeStandardErrorPercent: 10 },
        { variableName: 'k', bestValue: 0.3, ci95Lower: 0.29, ci95Upper: 0.31, relativeStandardErrorPercent: 5 },
        { variableName: 'b', bestValue: 2, ci95Lower: null, ci95Upper: 2.5, relativeStandardErrorPercent: null },
    ],
    correlationMatrix: [[1, 0.9, 0.1], [0.9, 1, -0.9], [0.1, -0.9, null]],
    covarianceMatrix: [['9', '-2', '0'], ['-2', '4', '0'], ['0', '0', '1']],
    diagnostics: { rankDeficient: true, notes: [] },
};
const cells = () => page.$$eval('#calibration-confidence-matrix-scroll tbody tr', (rows) => rows.map((r) => [...r.children].map((c) => c.textContent)));

test('confidence view: messages in order, bars in display order, coloured correlations, covariance without legend', async () => {
    await cal((m) => { m.staticSettings.calculateConfidenceInformation = false; });
    await page.click('#calibration-main-view-confidence');
    await page.waitForSelector('#calibration-confidence-empty-state', { state: 'visible' });
    assert.equal(await page.$eval('#calibration-confidence-empty-tooltip', (el) => el.innerText),
        'No confidence information available.\nEnable "Calculate confidence information" in Settings.');
    assert.equal(await page.isVisible('#calibration-confidence-chart-panel'), false);

    await cal((m) => { m.staticSettings.calculateConfidenceInformation = true; });
    await startRun();
    await emit('calibration-confidence-started', { totalElements: 3 });
    await emit('calibration-confidence-progress', { percent: 10, totalElements: 3 });
    await page.waitForSelector('#calibration-confidence-chart-panel', { state: 'visible' });
    assert.equal(await textOf('#calibration-confidence-chart-empty'), 'Confidence calculation in progress...');
    assert.equal(await textOf('#calibration-confidence-matrix-scroll'), 'Correlation matrix will appear when confidence calculation completes.');

    await emit('calibration-confidence-completed', { confidence: confidencePayload, errorMessage: '' });
    await page.waitForFunction(() => window.arborixApp.calibrationModule.calibrationConfidenceBarChart);
    assert.equal(await page.isVisible('#calibration-confidence-chart-empty'), false);
    const bars = await cal((m) => {
        const c = m.calibrationConfidenceBarChart;
        return { labels: c.data.labels, data: c.data.datasets[0].data, max: c.options.scales.y.suggestedMax };
    });
    assert.deepEqual(bars.labels.map((l) => l[0]), ['k', 'a', 'b'], 'k first, as the optimiser list shows it');
    assert.deepEqual(bars.labels[0], ['k', 'Best: 0.3', '95% CI: 0.01', 'RSE: 5 %']);
    assert.deepEqual(bars.labels[2].slice(2), ['95% CI: n/a', 'RSE: n/a %']);
    assert.deepEqual(bars.data, [5, 10, null]);
    assert.ok(Math.abs(bars.max - 11) < 1e-9);
    assert.equal(await textOf('#calibration-confidence-warning'), 'Confidence matrix may be ill-conditioned (rank deficient).');
    assert.deepEqual(await cells(), [['k', '', '0.9', '-0.9'], ['a', '0.9', '', '0.1'], ['b', '-0.9', '0.1', '']]);
    await looksRight(page, { session, screenshot: 'calibration-confidence',
        visible: ['#calibration-confidence-bar-chart', '#calibration-confidence-matrix-legend', '#calibration-confidence-warning'],
        colours: [
            { selector: '#calibration-confidence-matrix-scroll tbody tr:nth-child(1) td:nth-child(3)', colour: '#79CF2A', at: [2, 2], tolerance: 6 },
            { selector: '#calibration-confidence-matrix-scroll tbody tr:nth-child(1) td:nth-child(4)', colour: '#F4A818', at: [2, 2], tolerance: 6 },
        ] });

    await page.click('#calibration-confidence-matrix-covariance');
    assert.equal(await page.isVisible('#calibration-confidence-matrix-legend'), false);
    assert.equal(await page.getAttribute('#calibration-confidence-matrix-covariance', 'aria-pressed'), 'true');
    assert.equal(await textOf('#calibration-confidence-matrix-title'), 'Covariance matrix');
    assert.deepEqual(await cells(), [['k', '4', '-2', '0'], ['a', '-2', '9', '0'], ['b', '0', '0', '1']]);
    await emit('calibration-completed', { completed: true, durationSeconds: 1, bestEvaluationNumber: 1, bestObjectiveValue: 1 });
    await page.click('#calibration-main-view-calibration');
});

// A matrix larger than its box: the rows out of view are written after the first frame,
// which must already have the whole table's column widths, row places and scroll size.
// Long row labels wrap in their column, and "1.80866e-4" wraps in a column as wide as
// "-0.989328" (it may break after "e-"), so rows differ in height, some by a value far
// out of view.
test('a large confidence matrix: the first frame has the whole table\'s columns and rows, the rest follows, the scroll offset stays', async () => {
    const n = 30;
    const names = Array.from({ length: n }, (_, i) => (i % 4 === 1 ? `p${i}` : `${['leaf', 'root growth', 'stem'][i % 3]} ${'x'.repeat(i % 5)} rate ${i}`));
    const value = (i, j) => {
        if (i === j) return 1;
        if ((i + j) % 11 === 0) return null;
        if (j % 7 === 3) return i % 4 === 1 ? 1.80866e-4 : -0.989328;
        return (((i * 31 + j * 17) % 199) - 99) / 100;
    };
    const matrix = Array.from({ length: n }, (_, i) => Array.from({ length: n }, (_, j) => value(i, j)));
    const text = (i, j, mode) => {
        const v = value(i, j);
        if (v === null || (mode === 'Correlation' && i === j)) return '';
        return v === 1.80866e-4 ? '1.80866e-4' : String(v);
    };
    await page.click('#calibration-main-view-confidence');
    // Where the table, its header cells and its rows lie right after the update (what
    // the first frame shows), or now.
    const geometry = (update) => cal((m, update) => {
        if (update) {
            m.applyConfidenceResult({ confidence: { variableNames: update.names, correlationMatrix: update.matrix, covarianceMatrix: update.matrix,
                summaries: update.names.map((name, i) => ({ variableName: name, bestValue: i, ci95Lower: i - 1, ci95Upper: i + 1, relativeStandardErrorPercent: i + 1 })) } }, null);
            m.updateCalibrationConfidenceView();
        }
        const scroll = document.getElementById('calibration-confidence-matrix-scroll');
        const table = scroll.querySelector('table');
        const box = (el) => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; };
        const rows = [...table.tBodies[0].rows].filter((r) => r.cells[0].childElementCount === 0);
        return { table: box(table), scroll: [scroll.scrollWidth, scroll.scrollHeight, scroll.scrollLeft, scroll.scrollTop],
            columns: [...table.tHead.rows[0].cells].map(box), rows: rows.map(box) };
    }, update);
    for (const [mode, scrollTop] of [['Correlation', 0], ['Covariance', 250]]) {
        await cal((m, mode) => { m.calibrationConfidenceMatrixMode = mode; }, mode);
        await page.$eval('#calibration-confidence-matrix-scroll', (el, top) => { el.scrollTop = top; }, scrollTop);
        const first = await geometry({ names, matrix });
        await nextFrames();
        await nextFrames();
        const whole = await geometry(null);
        assert.ok(first.rows.length < n, `${mode}: ${first.rows.length} of ${n} rows written for the first frame`);
        assert.deepEqual(first.table, whole.table, `${mode}: the table's place and size`);
        assert.deepEqual(first.scroll, whole.scroll, `${mode}: the box's scroll size and offset`);
        assert.equal(whole.scroll[3], scrollTop, `${mode}: the scroll offset kept`);
        assert.deepEqual(first.columns, whole.columns, `${mode}: the column widths`);
        assert.deepEqual(whole.rows.slice(0, first.rows.length), first.rows, `${mode}: the rows written first in their places`);
        assert.ok(new Set(whole.rows.map((r) => r[3])).size > 1, 'rows of more than one height');
        assert.deepEqual(await cells(), names.map((name, i) => [name, ...names.map((_, j) => text(i, j, mode))]), `${mode}: every row written`);
    }
    await cal((m) => { m.calibrationConfidenceMatrixMode = 'Correlation'; });
    await page.click('#calibration-main-view-calibration');
});

test('moving windows: "All" keeps every observed point with the stitched course, "Single" cuts them to the window', async () => {
    await cal((m) => m.updateCalibrationMethod('Moving window calibration'));
    await page.click('[data-list="objective"] .component-item[data-variable-index="0"]');
    await startRun();
    await emit('calibration-window-started', { windowIndex: 1, windowCount: 2, windowFrom: 0, windowTill: 15 });
    await emit('calibration-window-state', { windowIndex: 1, windowFrom: 0, windowTill: 15, independentValues: [0, 5, 10, 15], objectiveStateValues: { y: [1, 1, 1, 1] } });
    await emit('calibration-window-started', { windowIndex: 2, windowCount: 2, windowFrom: 15, windowTill: 30 });
    await emit('calibration-window-state', { windowIndex: 2, windowFrom: 15, windowTill: 30, independentValues: [15, 20, 25, 30], objectiveStateValues: { y: [2, 2, 2, 2] } });
    await cal((m) => m.refreshObjectiveDataChart());
    await page.waitForFunction(() => window.arborixApp.calibrationModule.calibrationObjectiveDataChart.data.datasets.some((d) => d.label === 'All'));
    let chart = await dataChart();
    assert.deepEqual(chart.data, [[0, 1], [10, 2], [20, 3], [30, 4]], '"All" does not cut the observed points');
    const stitched = await cal((m) => m.calibrationObjectiveDataChart.data.datasets.find((d) => d.label === 'All').data.map((p) => [p.x, p.y]));
    assert.deepEqual(stitched, [[0, 1], [5, 1], [10, 1], [15, 1], [15, 2], [20, 2], [25, 2], [30, 2]]);

    await page.click('#calibration-show-windows-single');
    await page.waitForFunction(() => !window.arborixApp.calibrationModule.calibrationObjectiveDataChart.data.datasets.some((d) => d.label === 'All'));
    await nextFrames();
    chart = await dataChart();
    assert.deepEqual(chart.data, [[20, 3], [30, 4]], '"Single" shows window 2 only');
    assert.deepEqual(chart.x, [15, 30], 'the domain is the window');
    assert.ok(await page.$eval('#calibration-show-windows-single', (el) => el.classList.contains('active')));
    await emit('calibration-stopped', {});
    await page.click('#calibration-show-windows-all');
});
