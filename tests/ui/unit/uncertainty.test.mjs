// The Uncertainty page's decisions without a page: the progress bar, what each run
// event does, the serialised refresh passes, the target curves with their paired legend and bands, the source
// histogram and the average variance on a logarithmic axis.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as u from '../../../ui/lib/uncertainty.js';

test('progress bar: value clamped into [0, total], the text names the analysis', () => {
    const cases = [
        [{ uncertaintyProgressCurrent: 40, uncertaintyProgressTotal: null, simulationNumber: 1000 }, 40, 1000, 4],
        [{ uncertaintyProgressCurrent: 1500, uncertaintyProgressTotal: 1000, simulationNumber: 20 }, 1000, 1000, 100],
        [{ uncertaintyProgressCurrent: -3, uncertaintyProgressTotal: null, simulationNumber: 10 }, 0, 10, 0],
        [{ uncertaintyProgressCurrent: Number.NaN, uncertaintyProgressTotal: 8, simulationNumber: 10 }, 0, 8, 0],
        [{ uncertaintyProgressCurrent: 2.9, uncertaintyProgressTotal: 4, simulationNumber: 10 }, 2, 4, 50],
    ];
    for (const [state, value, total, percent] of cases) {
        const view = u.progressView(state);
        assert.deepEqual([view.value, view.total, view.percent], [value, total, percent], JSON.stringify(state));
        assert.equal(view.text, `Uncertainty analysis - ${value} of ${total}`);
    }
});

test('statistics: live while running, the last run when idle, a hint before any run', () => {
    const idle = u.statisticsLines({ lastUncertaintyDurationSeconds: null, lastUncertaintySimulationRuns: null }, { running: false, nowMs: 0 });
    assert.equal(idle.text, 'No run statistics available yet');
    assert.equal(idle.gaugeTitle, 'No run statistics available yet');
    const last = u.statisticsLines({ lastUncertaintyDurationSeconds: 1.5, lastUncertaintySimulationRuns: 40 }, { running: false, nowMs: 0 });
    assert.equal(last.title, 'Last uncertainty analysis run');
    assert.deepEqual(last.rows, [['Duration', '1.500 s'], ['Simulation runs', '40']]);
    const live = u.statisticsLines({ uncertaintyRunStartedAt: 1000, uncertaintyProgressCurrent: 7 }, { running: true, nowMs: 3250 });
    assert.equal(live.title, 'Current uncertainty analysis run');
    assert.deepEqual(live.rows, [['Duration', '2.250 s'], ['Simulation runs', '7']]);
    const clock = u.statisticsLines({ uncertaintyRunStartedAt: 5000, uncertaintyProgressCurrent: 0 }, { running: true, nowMs: 4000 });
    assert.deepEqual(clock.rows[0], ['Duration', '0.000 s'], 'never a negative duration');
});

test('run events: what each does to the state and what it redraws', () => {
    const base = { uncertaintyRunStartedAt: null, uncertaintyProgressCurrent: 0, uncertaintyProgressTotal: null, uncertaintyResultsAvailable: false, simulationNumber: 1000 };
    const cases = [
        ['started keeps a start time already set', u.onStarted({ ...base, uncertaintyRunStartedAt: 5 }, { totalSimulations: 250.7 }, 99),
            { isUncertaintyRunning: true, uncertaintyRunStartedAt: 5, uncertaintyProgressTotal: 250, uncertaintyProgressCurrent: 0 }, 'charts'],
        ['started without a total', u.onStarted(base, { totalSimulations: 0 }, 99),
            { isUncertaintyRunning: true, uncertaintyRunStartedAt: 99, uncertaintyProgressTotal: null, uncertaintyProgressCurrent: 0 }, 'charts'],
        ['first completed simulation makes results available', u.onProgress(base, { completedSimulations: 1, totalSimulations: 1000 }),
            { uncertaintyProgressTotal: 1000, uncertaintyProgressCurrent: 1, uncertaintyResultsAvailable: true }, 'main'],
        ['later progress refreshes the charts', u.onProgress({ ...base, uncertaintyResultsAvailable: true }, { completedSimulations: 5.8 }),
            { uncertaintyProgressCurrent: 5, uncertaintyResultsAvailable: true }, 'charts'],
        ['progress of 0 shows nothing yet', u.onProgress(base, { completedSimulations: 0, totalSimulations: -1 }),
            { uncertaintyProgressCurrent: 0, uncertaintyResultsAvailable: false }, 'charts'],
        ['progress without a count is ignored but keeps a new total', u.onProgress(base, { completedSimulations: 'x', totalSimulations: 30 }),
            { uncertaintyProgressTotal: 30 }, null],
        ['completed fills the bar to the run count', u.onCompleted({ ...base, uncertaintyProgressCurrent: 990, uncertaintyProgressTotal: 1000, uncertaintyResultsAvailable: true }, { durationSeconds: 2 }),
            { isUncertaintyRunning: false, uncertaintyProgressCurrent: 1000, uncertaintyResultsAvailable: true, lastUncertaintyDurationSeconds: 2, lastUncertaintySimulationRuns: 1000 }, 'charts'],
        ['stopped keeps the bar where it was', u.onStopped({ ...base, uncertaintyProgressCurrent: 40, uncertaintyProgressTotal: 1000, uncertaintyResultsAvailable: true }, { durationSeconds: 0.5 }),
            { isUncertaintyRunning: false, uncertaintyResultsAvailable: true, lastUncertaintyDurationSeconds: 0.5, lastUncertaintySimulationRuns: 40 }, 'charts'],
        ['failed returns the bar to 0 and keeps results', u.onFailed({ ...base, uncertaintyProgressCurrent: 12, uncertaintyProgressTotal: 1000, uncertaintyResultsAvailable: true }, { message: 'boom' }),
            { isUncertaintyRunning: false, uncertaintyProgressTotal: null, uncertaintyProgressCurrent: 0, uncertaintyResultsAvailable: true, lastUncertaintyDurationSeconds: null, lastUncertaintySimulationRuns: 12 }, 'charts'],
        ['failed before any simulation shows no results', u.onFailed(base, {}),
            { isUncertaintyRunning: false, uncertaintyProgressTotal: null, uncertaintyProgressCurrent: 0, uncertaintyResultsAvailable: false, lastUncertaintyDurationSeconds: null, lastUncertaintySimulationRuns: 0 }, 'charts'],
    ];
    for (const [name, outcome, changes, draw] of cases) {
        assert.deepEqual(outcome.changes, changes, name);
        assert.equal(outcome.draw, draw, name);
    }
    assert.equal(u.onFailed(base, { message: 'boom' }).alert, 'boom');
    assert.equal(u.onFailed(base, {}).alert, null);
});

test('refresh passes: requests during a pass collapse into exactly one more pass', async () => {
    let release;
    let calls = 0;
    const passes = new u.RefreshPasses({
        isHidden: () => false,
        runPass: () => {
            calls += 1;
            return calls === 1 ? new Promise((r) => { release = r; }) : Promise.resolve();
        },
    });
    const first = passes.request();
    const during = [];
    for (let i = 0; i < 100; i += 1) during.push(passes.request());
    await Promise.all(during);
    assert.equal(calls, 1, 'nothing runs beside the running pass');
    release();
    await first;
    assert.equal(calls, 2, 'one more pass for all the requests made meanwhile');
    await passes.request();
    assert.equal(calls, 3);
});

test('refresh passes: a hidden page fetches nothing and runs once when asked again after being shown', async () => {
    let hidden = true;
    let calls = 0;
    const passes = new u.RefreshPasses({ isHidden: () => hidden, runPass: async () => { calls += 1; } });
    for (let i = 0; i < 10; i += 1) await passes.request();
    assert.equal(calls, 0);
    assert.equal(passes.pendingWhenVisible, true);
    await passes.request({ force: true });
    assert.equal(calls, 1, 'a forced refresh draws even while hidden');
    assert.equal(passes.pendingWhenVisible, false);
    hidden = false;
    await passes.request();
    assert.equal(calls, 2);
});

test('target curves: six in legend order, paired up to the shorter array, x converted, hidden labels remembered', () => {
    const answer = {
        available: true,
        independentValues: [0, 1, 2],
        maximumValues: [9, 9, 9], percentile95Values: [8, 8], percentile50Values: [5, 5, 5],
        meanValues: [5, null, 5], percentile5Values: [2, 2, 2], minimumValues: [1, 1, 1, 1],
    };
    const curves = u.targetCurves(answer, { toDisplay: (x) => x * 24, hidden: { 95: false, 5: false } });
    assert.deepEqual(curves.map((c) => c.label), ['Max', '95', '50', 'Mean', '5', 'Min']);
    assert.deepEqual(curves.map((c) => c.colour), ['#757575', '#6CCC15', '#B8B8B8', '#FFFFFF', '#6CCC15', '#757575']);
    assert.deepEqual(curves.map((c) => c.order), [30, 10, 10, 10, 10, 30]);
    assert.deepEqual(curves.map((c) => c.data.length), [3, 2, 3, 3, 3, 3]);
    assert.deepEqual(curves[0].data.map((p) => p.x), [0, 24, 48]);
    assert.ok(Number.isNaN(curves[3].data[1].y), 'a missing value is a gap, never 0');
    assert.deepEqual(curves.map((c) => c.hidden), [false, true, false, false, true, false]);
});

test('drawing points: a window keeps one point beyond each end; a long run keeps every curve\'s extremes per column', () => {
    const xs = Array.from({ length: 100 }, (_, i) => i);
    const answer = { independentValues: xs };
    for (const [k, curve] of u.TARGET_CURVES.entries()) answer[curve.key] = xs.map((x) => (k + 1) * Math.sin(x / 7));
    answer.meanValues = xs.map((x) => (x === 50 ? null : 5));
    answer.maximumValues = xs.map((x) => (x === 33 ? 1000 : 10));
    assert.deepEqual(u.targetDrawingIndices(answer, 10.5, 20.5, 100), Array.from({ length: 12 }, (_, i) => 10 + i), 'few points: all of them');
    const kept = u.targetDrawingIndices(answer, 0, 99, 5);
    assert.ok(kept.length < 100, `thinned to ${kept.length}`);
    assert.deepEqual(kept, [...kept].sort((a, b) => a - b));
    for (const i of [0, 99, 33, 50]) assert.ok(kept.includes(i), `keeps ${i} (ends, a spike of Max, a gap in Mean)`);
    // Every curve keeps its lowest and highest value of each column.
    for (const curve of u.TARGET_CURVES) {
        const ys = answer[curve.key].map((y) => (y === null ? NaN : y));
        for (let b = 0; b < 5; b += 1) {
            const inColumn = xs.filter((x) => x > 0 && x < 99 && Math.floor(x / (99 / 5)) === b).filter((x) => !Number.isNaN(ys[x]));
            const values = inColumn.map((x) => ys[x]);
            const keptValues = kept.filter((i) => inColumn.includes(i)).map((i) => ys[i]);
            assert.equal(Math.max(...keptValues), Math.max(...values), `${curve.label} column ${b} max`);
            assert.equal(Math.min(...keptValues), Math.min(...values), `${curve.label} column ${b} min`);
        }
    }
    const curves = u.targetCurves(answer, { indices: kept });
    assert.ok(curves.every((c) => c.data.length === kept.length), 'the same time points for every curve keep the bands aligned');
});

test('legend: Max and Min, 95 and 5 toggle together; 50 and Mean alone', () => {
    const cases = [
        ['95', true, { 95: false, 5: false }],
        ['5', false, { 5: true, 95: true }],
        ['Max', true, { Max: false, Min: false }],
        ['Min', true, { Min: false, Max: false }],
        ['50', true, { 50: false }],
        ['Mean', false, { Mean: true }],
    ];
    for (const [label, visible, expected] of cases) assert.deepEqual(u.legendToggle(label, visible), expected, label);
});

test('bands: drawn only with both curves visible and two valid aligned points, lower curve backwards at the upper x', () => {
    const pts = (ys, xs = ys.map((_, i) => i)) => ys.map((y, i) => ({ x: xs[i], y }));
    const curves = (visible95 = true) => [
        { label: 'Max', visible: true, data: pts([9, 9, 9]) },
        { label: '95', visible: visible95, data: pts([8, 7, 6]) },
        { label: '5', visible: visible95, data: pts([2, 3, 4], [0, 1.1, 2.2]) },
        { label: 'Min', visible: true, data: pts([1, Number.NaN, 1]) },
    ];
    const both = u.visibleBands(curves());
    assert.deepEqual(both.map((b) => b.fill), ['rgba(117, 117, 117, 0.5)', 'rgba(108, 204, 21, 0.2)']);
    assert.deepEqual(both[0].outline, [{ x: 0, y: 9 }, { x: 2, y: 9 }, { x: 2, y: 1 }, { x: 0, y: 1 }], 'the invalid Min point drops its index');
    assert.deepEqual(both[1].outline.map((p) => p.x), [0, 1, 2, 2, 1, 0]);
    assert.deepEqual(both[1].outline.map((p) => p.y), [8, 7, 6, 4, 3, 2]);
    assert.deepEqual(u.visibleBands(curves(false)).map((b) => b.upper), ['Max'], 'hiding 95 and 5 removes the green band');
    assert.deepEqual(u.visibleBands([{ label: 'Max', visible: true, data: pts([1]) }, { label: 'Min', visible: true, data: pts([0]) }]), []);
});

test('source histogram: Final over Done, paired up to the shorter array', () => {
    const [final, done] = u.sourceCurves({ finalX: [1, 2, 3], finalY: [0.2, 0.5], doneX: [1], doneY: [0.1, 0.3] });
    assert.deepEqual([final.label, final.colour, final.order, final.data], ['Final', '#FFFFFF', 2, [{ x: 1, y: 0.2 }, { x: 2, y: 0.5 }]]);
    assert.deepEqual([done.label, done.colour, done.order, done.data], ['Done', '#6CCC15', 1, [{ x: 1, y: 0.1 }]]);
});

test('average variance: kept results, positive points only, palette by target position, messages', () => {
    const targets = [{ name: 'a', position: 0, label: 'A' }, { name: 'b', position: 1, label: 'B' }, { name: 'c', position: 10, label: '' }];
    const answers = [
        { available: true, evaluationNumbers: [1, 2, 3], averageVarianceValues: [0, 0.5, 0.25] },
        null,
        { available: true, evaluationNumbers: [1, 2], averageVarianceValues: [4, Number.NaN] },
    ];
    const { datasets } = u.averageVarianceCurves(targets, answers);
    assert.deepEqual(datasets.map((d) => [d.label, d.colour, d.data]), [
        ['A', '#5DCECC', [{ x: 2, y: 0.5 }, { x: 3, y: 0.25 }]],
        ['Target 2', '#5DB8E5', [{ x: 1, y: 4 }]],
    ]);
    assert.deepEqual(u.averageVarianceCurves(targets, [null, { available: false }, null]), { message: 'Average variance curves will appear as simulations progress.' });
    assert.deepEqual(u.averageVarianceCurves([targets[0]], [{ available: true, evaluationNumbers: [1, 2], averageVarianceValues: [0, 0] }]),
        { message: 'Average variance curves require positive values for logarithmic scaling.' });
});

test('variance ticks: powers of ten only, exponential from 1e5 and below 1e-4', () => {
    const cases = [[1, '1'], [10, '10'], [1000, '1000'], [100000, '1.0e+5'], [0.001, '0.001'], [0.0001, '0.0001'], [0.00001, '1.0e-5'], [20, ''], [0.5, '']];
    for (const [value, label] of cases) assert.equal(u.varianceTickLabel(value), label, String(value));
});

test('top chart: the active selection decides, disabled components and a missing back end give their texts', () => {
    const src = { variableName: 'k', enabled: true };
    const tgt = { variableName: 'y', enabled: true };
    const cases = [
        [{ active: 'source', source: src, target: tgt, hasShell: true }, { kind: 'source', record: src }],
        [{ active: 'target', source: src, target: tgt, hasShell: true }, { kind: 'target', record: tgt }],
        [{ active: 'source', source: { ...src, enabled: false }, target: tgt, hasShell: true }, { message: 'Source component has been disabled' }],
        [{ active: 'target', source: src, target: { ...tgt, enabled: false }, hasShell: true }, { message: 'Target component has been disabled' }],
        [{ active: 'target', source: src, target: null, hasShell: true }, { message: 'Select a source or target component to see results of the analysis' }],
        [{ active: null, source: src, target: tgt, hasShell: true }, { message: 'Select a source or target component to see results of the analysis' }],
        [{ active: 'target', source: null, target: tgt, hasShell: false }, { message: 'Uncertainty backend is not available.' }],
    ];
    for (const [input, expected] of cases) assert.deepEqual(u.topChoice(input), expected, JSON.stringify(input));
});
