// The arithmetic behind the calibration charts and the analysis charts' navigation:
// logarithmic values, tick steps and labels, the stitched course, confidence bounds and
// results, and the window over a fixed domain with its zoom stack.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { alignedAxis, getEvenTickStep, powerOfTenLabel } from '../../../ui/lib/ticks.js';
import {
    bandPolygon, barLabelLines, distinctCells, barSuggestedMax, confidenceBounds, confidenceMessage, confidenceWarning, correlationColour,
    evaluationRange, logRange, normaliseConfidence, normaliseLogValue, overviewWindowMax, plottableExtent, reorderConfidence, stitchedCourse,
} from '../../../ui/lib/calibration-charts.js';
import {
    DomainNavigator, firstUsableDomain, NAVIGATION_OPTIONS, normaliseRange, sensitivityDomain, thinToLimit,
} from '../../../ui/lib/range-navigation.js';

test('log normalisation: gaps for non-finite values, 1e-12 for 0 and below; only values below 1e300 set the range', () => {
    const cases = [[5, 5], [0, 1e-12], [-3, 1e-12], [NaN, null], [Infinity, null], [null, null], ['2', null], [1e300, 1e300]];
    for (const [v, expected] of cases) assert.equal(normaliseLogValue(v), expected, String(v));
    const extent = plottableExtent([1e300, 0.5, 0, -1, 20, NaN, 2e305]);
    assert.deepEqual(extent, { min: 0.5, max: 20 });
    assert.deepEqual(logRange(extent), { min: 0.05, max: 200 });
    assert.deepEqual(logRange(plottableExtent([1e300, 0])), { min: undefined, max: undefined });
});

test('even tick steps are 1, 2, 5 or 10 times a power of ten; null without a usable range', () => {
    const cases = [
        [0, 10, 6, 2], [0, 5, 6, 1], [0, 1000, 6, 200], [1, 2, 6, 0.2], [0, 0.3, 6, 0.1], [0, 24, 6, 5],
        [0, 46, 6, 10], [10, 0, 6, 2], [1, 1, 6, null], [0, NaN, 6, null], [0, 10, 1, null], [-Infinity, 3, 6, null],
    ];
    for (const [a, b, n, expected] of cases) {
        const step = getEvenTickStep(a, b, n);
        if (expected === null) assert.equal(step, null, `${a}..${b}`);
        else assert.ok(Math.abs(step - expected) < 1e-12, `${a}..${b}: ${step}`);
    }
    assert.deepEqual(alignedAxis(0.3, 9.2), { min: 0, max: 10, stepSize: 2 });
    assert.deepEqual(alignedAxis(-0.5, 0), { min: -0.5, max: 0, stepSize: 0.1 });
    assert.equal(alignedAxis(NaN, 3), null);
});

test('logarithmic labels name powers of ten only; the optimiser chart turns exponential from 1e4', () => {
    const cases = [
        [100000, 100000, '1.0e+5'], [10000, 100000, '10000'], [10000, 10000, '1.0e+4'], [1000, 10000, '1000'],
        [0.001, 100000, '0.001'], [0.00001, 100000, '1.0e-5'], [1, 100000, '1'], [50, 100000, ''], [0, 100000, ''], [NaN, 100000, ''],
    ];
    for (const [v, from, expected] of cases) assert.equal(powerOfTenLabel(v, from), expected, `${v} from ${from}`);
});

test('evaluation range by one scan over many records; the overview reaches at least window 2', () => {
    const records = Array.from({ length: 200000 }, (_, i) => ({ evaluationNumber: i + 3 }));
    assert.deepEqual(evaluationRange(records), { min: 3, max: 200002 });
    assert.deepEqual(evaluationRange([]), { min: 1, max: 2 });
    assert.equal(overviewWindowMax({ running: true, currentWindowIndex: 4, windowCount: 9, windowIndices: [1] }), 9 - 5);
    assert.equal(overviewWindowMax({ running: false, currentWindowIndex: 4, windowCount: 9, windowIndices: [1] }), 9);
    assert.equal(overviewWindowMax({ running: false, currentWindowIndex: null, windowCount: null, windowIndices: [1, 3] }), 3);
    assert.equal(overviewWindowMax({ running: false, currentWindowIndex: 1, windowCount: null, windowIndices: [] }), 2);
});

test('the stitched course over three windows: each segment replaces the overlapping tail of the earlier ones', () => {
    const win = (from, xs, ys) => ({ windowFrom: from, stateIndependentValues: xs, stateValuesByVariable: { c: ys } });
    const data = {
        1: win(0, [0, 1, 2, 3, 4], [10, 11, 12, 13, 14]),
        2: win(2, [2, 3, 4, 5, 6], [20, 21, 22, 23, 24]),
        3: win(4, [4, 5, 6, 7, 8], [30, 31, 32, 33, 34]),
    };
    assert.deepEqual(stitchedCourse(data, 3, 'c', 4).map((p) => [p.x, p.y]),
        [[0, 10], [1, 11], [2, 20], [3, 21], [4, 22], [4, 30], [5, 31], [6, 32], [7, 33], [8, 34]]);
    assert.deepEqual(stitchedCourse(data, 3, 'c', NaN), []);
    assert.deepEqual(stitchedCourse({ 1: data[1], 2: { windowFrom: 2 }, 3: data[3] }, 3, 'c', 4).map((p) => p.x), [0, 1, 2, 3, 4, 4, 5, 6, 7, 8]);
});

test('confidence bounds per window, the larger bound above; the band needs two pairs', () => {
    const result = (lo, hi) => ({ confidenceResult: { summaries: [{ variableName: 'k', ci95Lower: lo, ci95Upper: hi }] } });
    const data = { 1: result(0.008, 0.012), 2: result(0.018, 0.022), 3: result(0.032, 0.028), 4: result(NaN, 1) };
    const { upper, lower } = confidenceBounds(data, [1, 2, 3, 4], 'k');
    assert.deepEqual(upper.map((p) => p.y), [0.012, 0.022, 0.032]);
    assert.deepEqual(lower.map((p) => p.y), [0.008, 0.018, 0.028]);
    assert.deepEqual(confidenceBounds(data, [1, 2], 'other'), { upper: [], lower: [] });
    assert.deepEqual(bandPolygon(upper, lower).map((p) => p.y), [0.012, 0.022, 0.032, 0.028, 0.018, 0.008]);
    assert.equal(bandPolygon(upper.slice(0, 1), lower), null);
});

test('confidence payloads: texts as numbers, a null correlation stays undefined, names filled, empty payloads give nothing', () => {
    const r = normaliseConfidence({
        variableNames: ['a', ''],
        summaries: [{ variableName: 'a', bestValue: '2', ci95Lower: 1, ci95Upper: 3, relativeStandardErrorPercent: 5 }, { bestValue: 4 }],
        correlationMatrix: [[1, null], [null, 1]],
        covarianceMatrix: [['4', '-2'], 'x'],
        warningMessage: '  watch  ',
        diagnostics: { methodName: 'J', rankDeficient: 'yes', notes: ['n1', '', 'n2'] },
    });
    assert.deepEqual(r.summaries.map((s) => s.variableName), ['a', 'Var 2']);
    assert.deepEqual(r.variableNames, ['a', 'Var 2']);
    assert.equal(r.summaries[0].bestValue, 2);
    assert.ok(Number.isNaN(r.summaries[1].ci95Lower));
    assert.ok(Number.isNaN(r.correlationMatrix[0][1]), 'null correlation is not 0');
    assert.deepEqual(r.covarianceMatrix, [[4, -2], []]);
    assert.equal(r.warningMessage, 'watch');
    assert.deepEqual(r.diagnostics, { methodName: 'J', rankDeficient: false, notes: ['n1', 'n2'] });
    for (const payload of [null, 'x', [], { summaries: [], warningMessage: ' ' }]) assert.equal(normaliseConfidence(payload), null);
    assert.equal(confidenceWarning('failed', { warningMessage: 'w', diagnostics: { notes: ['a', 'b'], rankDeficient: true } }),
        'failed | w | a | b | Confidence matrix may be ill-conditioned (rank deficient).');
});

test('confidence results follow the display order: [[4, -2], [-2, 9]] for [a, b] is shown as [[9, -2], [-2, 4]] for [b, a]', () => {
    const r = normaliseConfidence({
        variableNames: ['a', 'b'],
        summaries: [{ variableName: 'a' }, { variableName: 'b' }],
        covarianceMatrix: [['4', '-2'], ['-2', '9']],
        correlationMatrix: [[1, -0.33], [-0.33, 1]],
    });
    const shown = reorderConfidence(r, ['b', 'a']);
    assert.deepEqual(shown.variableNames, ['b', 'a']);
    assert.deepEqual(shown.summaries.map((s) => s.variableName), ['b', 'a']);
    assert.deepEqual(shown.covarianceMatrix, [[9, -2], [-2, 4]]);
    assert.deepEqual(shown.correlationMatrix, [[1, -0.33], [-0.33, 1]]);
    assert.equal(reorderConfidence(r, ['a', 'b']), r, 'unchanged order keeps the result');
    const dup = normaliseConfidence({ summaries: [{ variableName: 'x' }, { variableName: 'y' }, { variableName: 'x' }] });
    assert.deepEqual(reorderConfidence(dup, ['x', 'z']).summaries.map((s) => s.variableName), ['x', 'y', 'x']);
    assert.deepEqual(reorderConfidence(dup, ['y']).summaries.map((s) => s.variableName), ['y', 'x', 'x']);
});

test('correlation colours: grey at 0, green at +1, orange at -1, text dark wherever the luminance is above 0.62', () => {
    const cases = [
        [0, 'rgb(235, 235, 235)', '#111111'], [1, 'rgb(108, 204, 21)', '#111111'], [-1, 'rgb(245, 161, 0)', '#111111'],
        [2, 'rgb(108, 204, 21)', '#111111'], [0.5, 'rgb(172, 220, 128)', '#111111'], [-0.5, 'rgb(240, 198, 118)', '#111111'],
    ];
    for (const [v, background, text] of cases) assert.deepEqual(correlationColour(v), { background, text }, String(v));
    assert.equal(correlationColour(NaN), null);
});

test('confidence messages, the first that applies, for the chart and the matrix', () => {
    const base = { enabled: true, result: null, errorMessage: null, movingWindow: false, windowSelected: false, inProgress: false };
    const cases = [
        [{ enabled: false, errorMessage: 'x' }, 'Confidence information is disabled in the calibration settings.', 'Confidence information is disabled in the calibration settings.'],
        [{ errorMessage: 'x', movingWindow: true }, 'Confidence calculation failed for this selection.', 'Covariance matrix unavailable because confidence calculation failed for this selection.'],
        [{ movingWindow: true, inProgress: true }, 'Select a moving window to view confidence information.', 'Select a moving window to view the covariance matrix.'],
        [{ inProgress: true }, 'Confidence calculation in progress...', 'Covariance matrix will appear when confidence calculation completes.'],
        [{}, 'No confidence information available.', 'No covariance matrix available.'],
    ];
    for (const [over, chart, matrix] of cases) {
        assert.equal(confidenceMessage({ ...base, ...over }), chart);
        assert.equal(confidenceMessage({ ...base, ...over }, 'Covariance'), matrix);
    }
});

test('bars: four label lines and a y axis up to 1.1 times the largest error', () => {
    const fmt = (v) => String(v);
    assert.deepEqual(barLabelLines({ bestValue: 2, ci95Lower: 1, ci95Upper: 4, relativeStandardErrorPercent: 5 }, 'k', fmt), ['k', 'Best: 2', '95% CI: 1.5', 'RSE: 5 %']);
    assert.deepEqual(barLabelLines({ bestValue: NaN, ci95Lower: NaN, ci95Upper: 4, relativeStandardErrorPercent: NaN }, 'k', fmt), ['k', 'Best: n/a', '95% CI: n/a', 'RSE: n/a %']);
    assert.ok(Math.abs(barSuggestedMax([{ relativeStandardErrorPercent: 5 }, { relativeStandardErrorPercent: 10 }]) - 11) < 1e-12);
    assert.equal(barSuggestedMax([{ relativeStandardErrorPercent: 0 }, { relativeStandardErrorPercent: NaN }]), 1);
});

test('ranges are clamped into the domain and widened to 0.1 % of it (at least 1e-9)', () => {
    const cases = [
        [[2, 8, 0, 10], { start: 2, stop: 8 }],
        [[-5, 20, 0, 10], { start: 0, stop: 10 }],
        [[5, 5.001, 0, 1000], { start: 5, stop: 6 }],
        [[999.5, 999.6, 0, 1000], { start: 999, stop: 1000 }],
        [[0.5, 0.5, 0, 1e-7], { start: 1e-7 - 1e-9, stop: 1e-7 }],
        [[NaN, 1, 0, 10], null], [[1, 2, 5, 5], null], [[1, 2, 0, Infinity], null],
    ];
    for (const [[s, e, min, max], expected] of cases) {
        const r = normaliseRange(s, e, min, max);
        if (expected === null) assert.equal(r, null);
        else {
            assert.ok(Math.abs(r.start - expected.start) < 1e-15 && Math.abs(r.stop - expected.stop) < 1e-15, `${s}..${e}: ${JSON.stringify(r)}`);
        }
    }
});

test('21 zooms, then 20 Escapes back to the first zoom, one more to the whole domain', () => {
    const n = new DomainNavigator(NAVIGATION_OPTIONS.calibrationDetail);
    n.setDomain(0, 1000);
    assert.deepEqual([n.start, n.stop], [0, 1000]);
    for (let i = 1; i <= 21; i += 1) assert.ok(n.zoomTo(i, 1000 - i));
    assert.equal(n.stack.length, 20);
    for (let i = 0; i < 20; i += 1) assert.equal(n.escape(), 'pop');
    assert.deepEqual([n.start, n.stop], [1, 999], 'the range of the first zoom');
    assert.equal(n.escape(), 'reset');
    assert.deepEqual([n.start, n.stop], [0, 1000]);
    assert.equal(n.escape(), null, 'nothing left to undo');
});

test('analysis pages: domains, thinning limits, and Escape after an overview change', () => {
    assert.deepEqual(sensitivityDomain(0, 1000), { min: 0, max: 1000 });
    assert.deepEqual(sensitivityDomain(NaN, 10), { min: 0, max: 100 });
    assert.deepEqual(sensitivityDomain(5, 5), { min: 0, max: 1 });
    assert.deepEqual(firstUsableDomain({ min: 5, max: 5 }, { min: 2, max: 9 }), { min: 2, max: 9 });
    assert.deepEqual(firstUsableDomain(null, { min: NaN, max: 1 }), { min: 0, max: 1 });
    const s = new DomainNavigator(NAVIGATION_OPTIONS.sensitivity);
    s.setDomain(0, 1000);
    assert.equal(s.minimumWidth, 1, 'a domain of 0..1000 gives a minimum width of 1');
    s.zoomTo(100, 500);
    s.zoomTo(200, 300);
    s.setRange(250, 350, { keepStack: true, fromOverview: true });
    assert.equal(s.escape(), 'reset', 'sensitivity resets after an overview drag');
    assert.deepEqual([s.start, s.stop, s.stack.length], [0, 1000, 0]);
    const u = new DomainNavigator(NAVIGATION_OPTIONS.uncertainty);
    u.setDomain(0, 1000);
    u.zoomTo(100, 500);
    u.setRange(150, 550, { keepStack: true, fromOverview: true });
    assert.equal(u.escape(), 'pop', 'uncertainty pops the stack');
    assert.deepEqual([u.start, u.stop], [0, 1000]);
    const points = Array.from({ length: 1000001 }, (_, i) => ({ x: i, y: i }));
    for (const [options, limit] of [[NAVIGATION_OPTIONS.sensitivity, 600], [NAVIGATION_OPTIONS.uncertainty, 500], [NAVIGATION_OPTIONS.calibrationDetail, 500]]) {
        const thinned = thinToLimit(points, options.overviewLimit);
        assert.ok(thinned.length <= limit + 1, `${thinned.length}`);
        assert.deepEqual([thinned[0].x, thinned[thinned.length - 1].x], [0, 1000000]);
    }
    assert.deepEqual(thinToLimit([1, 2, 3, 4, 5, 6, 7], 3).length, 3);
});

test('overview drags keep the minimum width and the domain; a click outside centres the window', () => {
    const n = new DomainNavigator(NAVIGATION_OPTIONS.uncertainty);
    n.setDomain(0, 100);
    n.setRange(40, 60);
    const origin = { start: 40, stop: 60 };
    assert.deepEqual(n.overviewDrag('start', 70, origin), { start: 59.9, stop: 60 });
    assert.deepEqual(n.overviewDrag('stop', -5, origin), { start: 40, stop: 40.1 });
    assert.deepEqual(n.overviewDrag('move', 95, origin, 50), { start: 80, stop: 100 });
    assert.deepEqual(n.centreOn(5), { start: 0, stop: 20 });
    assert.deepEqual(['start', 'stop', 'move', 'outside'].map((k, i) => n.overviewHit([104, 196, 150, 20][i], 100, 200)), ['start', 'stop', 'move', 'outside']);
    n.setDomain(50, 55);
    assert.deepEqual([n.start, n.stop, n.stack.length], [50, 55, 0], 'a window outside a new domain becomes the whole domain');
});

test('scatter thinning keeps one point per drawn cell and every point outside the ranges', () => {
    const points = [];
    for (let i = 0; i < 1000; i += 1) points.push({ x: i % 10, y: (i % 7) / 10 });
    points.push({ x: 50, y: 0.2 }, { x: 3, y: null });
    const kept = distinctCells(points, { xMin: 0, xMax: 9, yMin: 0, yMax: 0.6, cols: 10, rows: 7 });
    assert.equal(new Set(kept.map((p) => `${p.x},${p.y}`)).size, kept.length, 'no two kept points share a cell');
    assert.equal(kept.filter((p) => p.x < 10 && p.y !== null).length, 70, 'every distinct dot of the 10 x 7 grid stays');
    assert.ok(kept.some((p) => p.x === 50) && kept.some((p) => p.y === null));
    assert.equal(distinctCells(points.slice(0, 5), { xMin: 0, xMax: 9, yMin: 0, yMax: 1, cols: 10, rows: 10 }).length, 5, 'few points are all kept');
});
