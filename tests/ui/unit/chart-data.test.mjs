// Chart numbers: resampling, thinning, column interpolation, legend labels, curve
// styling, x-range steps and the constant-range axis.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
    resampleSeries, decimatePoints, interpolateColumn, legendLabel, curveStyle, centredRange, shiftedRange, zoomStep,
    rangeFromWidth, handleMinimumWidth, drawingPoints, createGrowingThinner, createColumnIndex, createColumnCache,
} from '../../../ui/lib/chart-data.js';
import { constantRangeLimits } from '../../../ui/chart-scaling.js';

const range = (n) => Array.from({ length: n }, (_, i) => i);

test('resampling: interval 10 over [0, 95] with samples every 1 lies at 0, 10, ..., 90; interval 0 keeps every sample', () => {
    const xs = range(96);
    const ys = xs.map((x) => 2 * x + 1);
    const points = resampleSeries(xs, ys, 10, 0, 95);
    assert.deepEqual(points.map((p) => p.x), [0, 10, 20, 30, 40, 50, 60, 70, 80, 90]);
    assert.deepEqual(points.map((p) => p.y), [1, 21, 41, 61, 81, 101, 121, 141, 161, 181]);
    assert.equal(resampleSeries(xs, ys, 0, 0, 95).length, 96);
    assert.deepEqual(resampleSeries([], [], 1, 0, 10), []);
});

test('resampling: between samples linear, before the first none, the last sample itself kept', () => {
    const xs = [2, 4, 8];
    const ys = [10, 20, 0];
    assert.deepEqual(resampleSeries(xs, ys, 3, 0, 100), [{ x: 3, y: 15 }, { x: 6, y: 10 }], 'target 0 precedes the data; 9 passes its end');
    assert.deepEqual(resampleSeries(xs, ys, 2, 0, 100).map((p) => [p.x, p.y]), [[2, 10], [4, 20], [6, 10], [8, 0]]);
    assert.deepEqual(resampleSeries(xs, ys, 2, 0, 5).map((p) => p.x), [2, 4], 'till bounds the targets');
    assert.deepEqual(resampleSeries([1, 1, 2], [5, 6, 7], 1, 1, 2), [{ x: 1, y: 5 }, { x: 2, y: 7 }], 'equal times take the first y');
});

test('decimation: 100 points to a 30 px strip keep 0, 2, ..., 96 and 99; few points stay', () => {
    const points = range(100).map((i) => ({ x: i, y: i }));
    const kept = decimatePoints(points, 30).map((p) => p.x);
    assert.deepEqual(kept, [...range(49).map((i) => 2 * i), 99]);
    assert.equal(decimatePoints(points, 200).length, 100);
    assert.equal(decimatePoints(points.slice(0, 40), 10).length, 40);
});

test('points for drawing: all of few; per pixel column its first, lowest, highest, gap and last; one neighbour past each end', () => {
    const xs = range(10);
    const ys = [5, 1, 9, 3, 4, 2, 8, 7, 6, 0];
    assert.deepEqual(drawingPoints(xs, ys, 2, 5, 10).map((p) => p.x), [1, 2, 3, 4, 5, 6], 'few points: those in range and a neighbour each side');
    assert.deepEqual(drawingPoints(xs, ys, -Infinity, Infinity, Infinity).length, 10);
    // 1000 samples over [0, 999] in 2 columns: each column gives first, min, max, last.
    const many = range(1000);
    const wave = many.map((i) => (i === 123 ? -50 : i === 321 ? 70 : i === 700 ? NaN : (i % 7)));
    const kept = drawingPoints(many, wave, 0, 999, 2);
    // Column 1..499: first 1, lowest 123, highest 321, last 499; column 500..998: first 500,
    // highest 503 (6), lowest 504 (0), gap 700, last 998; the ends 0 and 999.
    assert.deepEqual(kept.map((p) => p.x), [0, 1, 123, 321, 499, 500, 503, 504, 700, 998, 999]);
    assert.equal(kept.find((p) => p.x === 700).y, NaN, 'the gap stays');
    assert.deepEqual(drawingPoints(many, wave, 0, 999, 2, (x) => x * 2, (y) => y + 1)[1], { x: 2, y: 2 }, 'mapped');
});

test('a growing series thinned batch by batch gives, after every batch, the points thinned at once', () => {
    const xs = [];
    const ys = [];
    const thinner = createGrowingThinner(0, 1000, 2);
    let points;
    for (let start = 0; start < 1000; start += 300) {
        for (let i = start; i < Math.min(1000, start + 300); i += 1) {
            xs.push(i);
            ys.push(i === 123 ? -50 : i === 321 ? 70 : i === 700 ? NaN : (i % 7));
        }
        points = thinner.update(xs, ys);
        assert.deepEqual(points, drawingPoints(xs, ys, 0, 1000, 2), `after ${xs.length} samples`);
    }
    // The ends 0 and 999 on their own; column [0, 500): first 1, lowest 123, highest 321,
    // last 499; [500, 1000): first 500, highest 503, lowest 504, gap 700, last 998.
    assert.deepEqual(points.map((p) => p.x), [0, 1, 123, 321, 499, 500, 503, 504, 700, 998, 999]);
    assert.deepEqual(createGrowingThinner(0, 1000, 2).update(xs, ys).map((p) => p.x), points.map((p) => p.x));
    assert.throws(() => thinner.update([...xs], ys), /one series/);
});

test('a growing series matches thinning at once: few samples, gaps, samples past the end, offsets, batch sizes', () => {
    // Each case: samples x = offset + i * step, the drawn range [offset + loAt, offset + hiAt]
    // over `columns`, fed in batches of `batch`; after every batch the thinner answers what
    // drawingPoints answers for the samples so far.
    const cases = [
        { name: 'fewer samples than four per column', n: 30, step: 1, loAt: 0, hiAt: 100, columns: 10, batch: 7 },
        { name: 'crossing from every point to thinned', n: 400, step: 1, loAt: 0, hiAt: 400, columns: 20, batch: 33 },
        { name: 'samples past the end are left out', n: 600, step: 1, loAt: 0, hiAt: 450.5, columns: 10, batch: 64 },
        { name: 'first sample after lo', n: 900, step: 0.5, loAt: -3, hiAt: 450, columns: 7, batch: 100 },
        { name: 'far from zero', n: 2000, step: 1e-3, loAt: 0, hiAt: 2, columns: 50, batch: 1 },
        { name: 'one batch', n: 5000, step: 1, loAt: 0, hiAt: 4999, columns: 13, batch: 5000 },
    ];
    for (const { name, n, step, loAt, hiAt, columns, batch } of cases) {
        for (const offset of [0, -5000, 1e9]) {
            const xs = [];
            const ys = [];
            const thinner = createGrowingThinner(offset + loAt, offset + hiAt, columns, (x) => x - offset, (y) => 2 * y);
            for (let start = 0; start < n; start += batch) {
                for (let i = start; i < Math.min(n, start + batch); i += 1) {
                    xs.push(offset + i * step);
                    ys.push(i % 97 === 5 ? NaN : Math.sin(i * 0.37) * (1 + (i % 11)));
                }
                const expected = drawingPoints(xs, ys, offset + loAt, offset + hiAt, columns, (x) => x - offset, (y) => 2 * y);
                assert.deepEqual(thinner.update(xs, ys), expected, `${name}, offset ${offset}, ${xs.length} samples`);
            }
        }
    }
});

test('curves over the same times share their columns: each still gets its own points', () => {
    // Three curves over one series of times: a wave, a ramp with a run of gaps, and a
    // constant (its lowest and highest are its first sample). The third curve lags one
    // batch behind, as a component missing from a batch would.
    const cases = [
        { name: 'even steps', n: 3000, x: (i) => i, lo: 0, hi: 2999, columns: 40, batch: 250 },
        { name: 'uneven steps, end past hi', n: 2500, x: (i) => i * i * 1e-3, lo: 0, hi: 5000, columns: 17, batch: 333 },
        { name: 'far from zero', n: 1200, x: (i) => 1e9 + i * 0.25, lo: 1e9, hi: 1e9 + 300, columns: 60, batch: 97 },
    ];
    const curves = [
        (i) => Math.sin(i * 0.05) * (1 + (i % 13)),
        (i) => (i % 400 >= 200 && i % 400 < 230 ? NaN : i * 0.5),
        () => 3,
    ];
    for (const { name, n, x, lo, hi, columns, batch } of cases) {
        const xs = Array.from({ length: n }, (_, i) => x(i));
        const yss = curves.map((f) => Array.from({ length: n }, (_, i) => f(i)));
        const cache = createColumnCache();
        yss.forEach((ys, c) => assert.deepEqual(drawingPoints(xs, ys, lo, hi, columns, undefined, undefined, cache),
            drawingPoints(xs, ys, lo, hi, columns), `${name}: curve ${c} at once`));
        const index = createColumnIndex(lo, hi, columns);
        const thinners = yss.map(() => createGrowingThinner(lo, hi, columns, undefined, undefined, index));
        const grownXs = [];
        const grownYs = yss.map(() => []);
        for (let start = 0; start < n; start += batch) {
            for (let i = start; i < Math.min(n, start + batch); i += 1) {
                grownXs.push(xs[i]);
                grownYs.forEach((ys, c) => { if (c < 2) ys.push(yss[c][i]); });
            }
            // The lagging curve after the first, so the shared columns already reach past it.
            for (const c of [0, 2, 1]) {
                if (c === 2) grownYs[2].push(...yss[2].slice(grownYs[2].length, Math.max(0, start)));
                assert.deepEqual(thinners[c].update(grownXs, grownYs[c]), drawingPoints(grownXs, grownYs[c], lo, hi, columns),
                    `${name}: curve ${c} after ${grownXs.length} times`);
            }
        }
    }
    const index = createColumnIndex(0, 10, 2);
    createGrowingThinner(0, 10, 2, undefined, undefined, index).update([0, 1, 2], [0, 1, 2]);
    assert.throws(() => createGrowingThinner(0, 10, 2, undefined, undefined, index).update([0, 1, 2], [5, 6, 7]), /one series of times/);
});

test('one walk thins a growing curve for two widths: each answers what thinning at once answers', () => {
    // A chart and its overview strip: the same range in different column counts, the
    // counts' column starts interleaved; values with gaps and repeated extremes (the
    // first of equals is the one kept), fed in batches that end inside columns.
    const cases = [
        { name: 'strip coarser', columns: [40, 17], batch: 123 },
        { name: 'strip finer', columns: [13, 50], batch: 61 },
        { name: 'equal counts', columns: [25, 25], batch: 500 },
        { name: 'samples one by one', columns: [7, 11], batch: 1 },
    ];
    const n = 2400;
    const xs = Array.from({ length: n }, (_, i) => i * 0.5);
    const ys = xs.map((x, i) => (i % 151 === 9 ? NaN : Math.round(4 * Math.sin(x * 0.07)) + (i % 389 === 0 ? 10 : 0)));
    for (const { name, columns: [main, strip], batch } of cases) {
        const thinner = createGrowingThinner(0, 1100, main, undefined, (y) => -y, undefined, [createColumnIndex(0, 1100, strip)]);
        const grownXs = [];
        const grownYs = [];
        for (let end = batch; end < n + batch; end += batch) {
            while (grownXs.length < Math.min(n, end)) {
                grownXs.push(xs[grownXs.length]);
                grownYs.push(ys[grownYs.length]);
            }
            assert.deepEqual(thinner.update(grownXs, grownYs), drawingPoints(grownXs, grownYs, 0, 1100, main, undefined, (y) => -y), `${name}: chart after ${grownXs.length}`);
            if (end % (3 * batch) === 0 || end >= n) {
                assert.deepEqual(thinner.update(grownXs, grownYs, null, 1), drawingPoints(grownXs, grownYs, 0, 1100, strip, undefined, (y) => -y),
                    `${name}: strip after ${grownXs.length}`);
            }
        }
    }
});

test('samples at a column\'s start and just short of its end fall in the right column, far from zero too', () => {
    // Ten columns of width 1 from `offset`; five samples in each at +0, +0.2, +0.4, +0.6 and
    // +0.999999, the lowest at +0.2 and the highest at +0.4, so in a column only the
    // sample at +0.6 is left out, the last column's (where +0.999999 is the end point) aside.
    const fractions = [0, 0.2, 0.4, 0.6, 0.999999];
    const heights = [0, -1, 5, 2, 1];
    for (const offset of [0, -1e6, 1e9]) {
        const xs = [];
        const ys = [];
        for (let c = 0; c < 10; c += 1) fractions.forEach((f, k) => { xs.push(offset + c + f); ys.push(heights[k]); });
        const expected = xs.filter((x, i) => i % 5 !== 3 || i >= 45);
        assert.deepEqual(drawingPoints(xs, ys, offset, offset + 10, 10).map((p) => p.x), expected, `drawn from ${offset}`);
        const thinner = createGrowingThinner(offset, offset + 10, 10);
        const grown = [];
        const grownYs = [];
        let points;
        for (let i = 0; i < xs.length; i += 7) {
            grown.push(...xs.slice(i, i + 7));
            grownYs.push(...ys.slice(i, i + 7));
            points = thinner.update(grown, grownYs);
        }
        assert.deepEqual(points.map((p) => p.x), expected, `grown from ${offset}`);
    }
});

test('column interpolation: end values outside, straight line inside', () => {
    const xs = [0, 1, 3, 7];
    const ys = [0, 10, 30, -10];
    const cases = [[-1, 0], [0, 0], [0.5, 5], [2, 20], [5, 10], [7, -10], [9, -10]];
    for (const [t, v] of cases) assert.equal(interpolateColumn(xs, ys, t), v, String(t));
    assert.equal(interpolateColumn([], [], 1), null);
});

test('legend labels: unit, value and the axis arrow', () => {
    assert.equal(legendLabel({ name: 'biomass', unit: 'g', valueText: '0.367879' }), 'biomass (g) 0.367879 ←');
    assert.equal(legendLabel({ name: 'leaf.geom.area', unit: 'mm^2', valueText: '12', rightAxis: true }), 'leaf.geom.area (mm^2) 12 →');
    assert.equal(legendLabel({ name: '', unit: null, valueText: null }), 'Unknown ←');
});

test('curve styling: widths as typed, symbols, axes', () => {
    const cases = [
        [{}, { borderWidth: 1, showLine: true, pointRadius: 0, pointBorderWidth: 0, pointStyle: 'circle', yAxisID: 'y', borderColor: '#6CCC15' }],
        [{ lineWidth: '2.5', symbolSize: '4', symbolType: 'diamond', yAxis: 'right', lineColor: '#111111' },
            { borderWidth: 2.5, showLine: true, pointRadius: 4, pointBorderWidth: 2.5, pointStyle: 'rectRot', yAxisID: 'y2', borderColor: '#111111' }],
        [{ lineWidth: 0, symbolSize: 3, symbolType: 'square' }, { borderWidth: 0, showLine: false, pointRadius: 3, pointBorderWidth: 1, pointStyle: 'rect' }],
        [{ lineWidth: 'wide', symbolType: 'hexagon' }, { borderWidth: 1, pointStyle: 'circle' }],
    ];
    for (const [curve, expected] of cases) {
        const style = curveStyle(curve);
        for (const [key, value] of Object.entries(expected)) assert.equal(style[key], value, `${JSON.stringify(curve)} ${key}`);
    }
    assert.equal(curveStyle({ lineColor: '#111111', symbolColor: '#222222', symbolSize: 2 }).overviewColor, '#222222');
});

test('x ranges: centring and moving against the limits keep the width; zoom steps; the range field', () => {
    assert.deepEqual(centredRange(1, 10, 0, 100), { start: 0, stop: 10 });
    assert.deepEqual(centredRange(99, 10, 0, 100), { start: 90, stop: 100 });
    assert.deepEqual(centredRange(50, 10, 0, 100), { start: 45, stop: 55 });
    assert.deepEqual(shiftedRange(80, 90, 30, 0, 100), { start: 90, stop: 100 });
    assert.deepEqual(shiftedRange(10, 20, -30, 0, 100), { start: 0, stop: 10 });
    assert.equal(zoomStep({ start: 0, stop: 10 }, 0, 10 + 1e-10, 0, 10), null, 'the same range within 1e-9');
    assert.equal(zoomStep({ start: 0, stop: 10 }, 5, 5, 0, 10), null);
    assert.deepEqual(zoomStep({ start: 0, stop: 10 }, -3, 4, 0, 10), { start: 0, stop: 4 });
    assert.deepEqual(rangeFromWidth({ start: 40, stop: 60 }, 500, 0, 100), { start: 0, stop: 100 });
    assert.deepEqual(rangeFromWidth({ start: 0, stop: 20 }, 30, 0, 100), { start: 0, stop: 30 });
    assert.equal(handleMinimumWidth(5000), 1);
    assert.equal(handleMinimumWidth(100), 0.1);
    assert.equal(handleMinimumWidth(0.5), 0.0005, 'a run shorter than one unit');
});

test('constant-range axis: limits padded around a constant, left alone otherwise', () => {
    assert.deepEqual(constantRangeLimits(999999, 1000000), { min: 949999.5, max: 1049999.5 });
    assert.equal(constantRangeLimits(999998, 1000000), null);
    assert.equal(constantRangeLimits(0, 0), null);
    assert.deepEqual(constantRangeLimits(5, 5), { min: 4.75, max: 5.25 });
    const one = constantRangeLimits(1, 1);
    assert.ok(Math.abs(one.min - 0.95) < 1e-15 && Math.abs(one.max - 1.05) < 1e-15);
    assert.deepEqual(constantRangeLimits(-Number.MAX_VALUE, -Number.MAX_VALUE), { min: -Number.MAX_VALUE, max: -Number.MAX_VALUE * 0.95 });
    assert.equal(constantRangeLimits(NaN, 1), null);
    assert.equal(constantRangeLimits(2, 1), null);
});
