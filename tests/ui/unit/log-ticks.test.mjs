// The labels of logarithmic axes: a chart whose values stay within one decade still
// names at least two ticks, while an axis spanning decades keeps naming only the powers
// of ten. The tick lists are those Chart.js 4 makes for the axes named in each case.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { logTickCallback, logTickLabels } from '../../../ui/lib/ticks.js';
import { varianceTickLabel } from '../../../ui/lib/uncertainty.js';

const steps = (from, to, step) => Array.from({ length: Math.round((to - from) / step) + 1 }, (_, i) => Number((from + i * step).toPrecision(12)));
const named = (values, largeFrom) => logTickLabels(values, largeFrom).map((label, i) => (label ? [values[i], label] : null)).filter(Boolean);

test('logarithmic ticks: powers of ten over decades; 1, 2, 5, whole, half, fifth leading digits or all within a decade', () => {
    const cases = [
        // decades: only the powers, as before
        ['0.1 to 1000', [...steps(0.1, 0.9, 0.1), ...steps(1, 9, 1), ...steps(10, 90, 10), ...steps(100, 1000, 100)], undefined,
            [[0.1, '0.1'], [1, '1'], [10, '10'], [100, '100'], [1000, '1000']]],
        // the average variance of a converging uncertainty run: 800 to 2500
        ['800 to 2500', steps(800, 2500, 100), undefined, [[1000, '1000'], [2000, '2000']]],
        // a collinearity index from 1 to 4
        ['1 to 4', steps(1, 4, 0.1), undefined, [[1, '1'], [2, '2']]],
        // 20 to 60 holds a 2 and a 5 but no power of ten
        ['20 to 60', steps(20, 60, 1), undefined, [[20, '20'], [50, '50']]],
        // 3000 to 4500: no 1, 2 or 5, but two whole leading digits
        ['3000 to 4500', steps(3000, 4500, 100), undefined, [[3000, '3000'], [4000, '4000']]],
        // 1.1e5 to 1.9e5: one half step (1.5e5), so the fifths, exponential from 1e5
        ['110000 to 190000', steps(110000, 190000, 10000), 100000,
            [[120000, '1.2e+5'], [140000, '1.4e+5'], [160000, '1.6e+5'], [180000, '1.8e+5']]],
        // 1.01 to 1.09: nothing but every tick
        ['1.01 to 1.09', steps(1.01, 1.09, 0.01), undefined, steps(1.01, 1.09, 0.01).map((v) => [v, String(v)])],
        // small values below 1e-4 are exponential too
        ['2e-5 to 6e-5', steps(2e-5, 6e-5, 1e-6), undefined, [[2e-5, '2.0e-5'], [5e-5, '5.0e-5']]],
        // 120 to 287.3 (the last tick at the data's own maximum): the half steps
        ['120 to 287.3', [...steps(120, 280, 10), 287.3], undefined, [[150, '150'], [200, '200'], [250, '250']]],
    ];
    for (const [name, values, largeFrom, expected] of cases) assert.deepEqual(named(values, largeFrom), expected, name);
});

test('logarithmic ticks: values that are not positive numbers are never named', () => {
    assert.deepEqual(logTickLabels([0, -10, Number.NaN, 10, 100]), ['', '', '', '10', '100']);
    assert.deepEqual(logTickLabels([]), []);
    assert.deepEqual(logTickLabels(null), []);
});

test('the chart callback names a tick from the whole axis, and alone falls back to the powers of ten', () => {
    const ticks = steps(800, 2500, 100).map((value) => ({ value }));
    const callback = logTickCallback(100000);
    assert.deepEqual(ticks.map((t, i) => callback(t.value, i, ticks)).filter(Boolean), ['1000', '2000']);
    assert.equal(callback(2000), '');
    assert.equal(callback(1000), '1000');
    // the uncertainty page's variance axis is such a callback
    assert.deepEqual(ticks.map((t, i) => varianceTickLabel(t.value, i, ticks)).filter(Boolean), ['1000', '2000']);
});
