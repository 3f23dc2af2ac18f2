// A run as the page follows it: streamed series, counters, light convergence notes,
// progress texts, the chart throttle and the shared interpolation cursor.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
    RunDataStore, RunSeries, runCounter, lightConvergence, runStatistics, suggestedRayBudget, convergenceDisplay, progressText,
    chartRedrawDue, interpolateWithCursor,
} from '../../../ui/lib/run-state.js';

test('streamed series: null is NaN, appended in place, finite extremes kept', () => {
    const store = new RunDataStore();
    store.timeName = 't';
    store.appendBatch([{ name: 't', values: [0, 1] }, { name: 'y', values: [1, null] }]);
    const held = store.get('y').values;
    store.appendBatch([{ name: 't', values: [2] }, { name: 'y', values: [-3] }, { name: 'late', values: [null, null, 4] }, { values: [1] }]);
    assert.deepEqual([...held], [1, NaN], 'a view taken earlier keeps its samples');
    assert.deepEqual([...store.get('y').values], [1, NaN, -3]);
    assert.deepEqual([store.get('y').min, store.get('y').max], [-3, 1]);
    assert.deepEqual([...store.get('late').values], [NaN, NaN, 4]);
    assert.equal(store.lastTime(), 2);
    assert.equal(store.has(undefined), false);
});

test('streamed series: samples survive the store growing past its capacity, batch after batch', () => {
    // Batches of 700 cross the first capacity (1024) and every doubling after it.
    const series = new RunSeries('y');
    const cases = [[700, 700], [700, 1400], [700, 2100], [2000, 4100]];
    let next = 0;
    for (const [count, total] of cases) {
        series.append(Array.from({ length: count }, (_, i) => (next + i === 1500 ? null : (next + i) * 0.5)));
        next += count;
        const values = series.values;
        assert.equal(values.length, total);
        assert.deepEqual([values[0], values[699], values[total - 1]], [0, 349.5, (total - 1) * 0.5]);
    }
    assert.ok(Number.isNaN(series.values[1500]), 'null stays a gap');
    assert.deepEqual([series.min, series.max], [0, 2049.5]);
    assert.equal(series.values.at(-1), 2049.5);
    // A whole series handed over is adopted with its extremes.
    series.values = [3, null, -2];
    assert.deepEqual([[...series.values], series.min, series.max], [[3, NaN, -2], -2, 3]);
});

test('streamed series: with the run\'s span known, evenly spaced times reserve the run\'s length once; unknown or uneven runs still grow', () => {
    // Each case: the span, the step of the times, rows per batch, the rows streamed (more
    // than a first capacity of 1,024 holds), and whether the first batch's reservation
    // holds every row (the buffer is never replaced). A series reaches out to the run's
    // length only from a sixteenth of it.
    const cases = [
        { name: 'steps of 1 over [0, 9999]', span: { from: 0, till: 9999 }, step: 1, batch: 1000, rows: 10000, once: true },
        { name: 'steps of 0.25 from -5', span: { from: -5, till: 1245 }, step: 0.25, batch: 700, rows: 5001, once: true },
        { name: 'the last step a little past the end', span: { from: 0, till: 4999.5 }, step: 1, batch: 500, rows: 5001, once: true },
        { name: 'no span', span: null, step: 1, batch: 100, rows: 5000, once: false },
        { name: 'a run far longer than the rows so far grows step by step', span: { from: 0, till: 99999 }, step: 1, batch: 100, rows: 3000, once: false },
        { name: 'steps ten times shorter after the first batch', span: { from: 0, till: 999 }, step: 1, batch: 100, rows: 3000, grow: 0.1, once: false },
        { name: 'a span too long to reserve', span: { from: 0, till: 1e12 }, step: 1, batch: 100, rows: 2000, once: false },
    ];
    for (const { name, span, step, batch, rows, grow = 1, once } of cases) {
        const store = new RunDataStore();
        store.timeName = 't';
        store.span = span;
        const from = span?.from ?? 0;
        let t = from;
        let first = null;
        for (let start = 0; start < rows; start += batch) {
            const times = [];
            for (let i = start; i < Math.min(rows, start + batch); i += 1) {
                times.push(t);
                t += start >= batch ? step * grow : step;
            }
            store.appendBatch([{ name: 't', values: times }, { name: 'y', values: times.map((x) => 2 * x) }]);
            first ??= store.get('y').data;
        }
        const y = store.get('y');
        assert.equal(y.values.length, rows, name);
        assert.equal(y.values[rows - 1], 2 * store.get('t').values[rows - 1], name);
        assert.equal(y.data === first, once, `${name}: reserved once`);
    }
});

test('counters: truncated toward zero, never below 0, null when not finite', () => {
    const cases = [[12.9, 12], [-3, 0], [-0.5, 0], [NaN, null], [null, null], ['7', null], [Infinity, null], [0, 0]];
    for (const [value, expected] of cases) assert.equal(runCounter(value), expected, String(value));
    assert.deepEqual(runStatistics({ durationSeconds: 1.5, modelEvaluations: 10.7, lightRaysTraced: -1 }),
        { durationSeconds: 1.5, modelEvaluations: 10, lightRaysTraced: 0, lightConvergence: null });
});

test('light convergence: invalid summaries count as absent', () => {
    assert.equal(lightConvergence({ sceneAbsorbedRelativeError: -0.1, effectivePrimarySamples: 10 }), null);
    assert.equal(lightConvergence({ sceneAbsorbedRelativeError: 0.1, effectivePrimarySamples: 0 }), null);
    assert.equal(lightConvergence({ sceneAbsorbedRelativeError: 0.1, effectivePrimarySamples: 2.5 }), null);
    assert.deepEqual(lightConvergence({ sceneAbsorbedRelativeError: 0, effectivePrimarySamples: 3 }),
        { sceneAbsorbedRelativeError: 0, effectivePrimarySamples: 3, objectsAboveThreshold: 0 });
});

test('convergence notes: 61,000 above the threshold, 1,600 within it', () => {
    const above = convergenceDisplay({ sceneAbsorbedRelativeError: 0.123, effectivePrimarySamples: 10000 }, 2);
    assert.deepEqual(above, { value: '± 12%', state: 'warning', note: 'Above the 5% threshold. Raise the ray budget to about 61,000.' });
    const within = convergenceDisplay({ sceneAbsorbedRelativeError: 0.02, effectivePrimarySamples: 10000 }, 2);
    assert.deepEqual(within, { value: '± 2.0%', state: 'converged', note: 'Converged. About 1,600 rays would still stay within 5%.' });
    const objects = convergenceDisplay({ sceneAbsorbedRelativeError: 0.08, effectivePrimarySamples: 100, objectsAboveThreshold: 1 }, 10);
    assert.equal(objects.note, 'Above the 5% threshold; 1 object contributes. Raise the ray budget to about 640.', 'the floor of 64 per object');
    assert.equal(convergenceDisplay({ sceneAbsorbedRelativeError: 0.049, effectivePrimarySamples: 10000 }, 1).note, 'Converged.',
        '9,604 is more than 0.8 x 10,000');
    assert.equal(convergenceDisplay({ sceneAbsorbedRelativeError: 0, effectivePrimarySamples: 10 }, 1).note, 'Converged.');
    assert.deepEqual(convergenceDisplay(null, 1), { value: 'n/a', state: 'none', note: '' });
    assert.equal(suggestedRayBudget({ sceneAbsorbedRelativeError: 10, effectivePrimarySamples: 1e9 }, 1), 4294967295);
});

test('progress texts per phase', () => {
    assert.deepEqual(progressText('idle', 41.6), { label: '', ellipsis: false, percent: '42 %', ariaLabel: '42 percent' });
    assert.deepEqual(progressText('compiling', 0), { label: 'Compiling model ', ellipsis: true, percent: '', ariaLabel: 'Compiling model' });
    assert.deepEqual(progressText('simulating', 7), { label: 'Simulating ', ellipsis: true, percent: ' 7 %', ariaLabel: 'Simulating 7 percent' });
});

test('chart throttle: the first batch draws, one 100 ms later is skipped, one 500 ms after the draw draws', () => {
    let s = null;
    const seen = [];
    for (const now of [1000, 1100, 1499, 1500, 1600]) {
        const r = chartRedrawDue(s, now);
        s = r.stats;
        seen.push(r.due);
    }
    assert.deepEqual(seen, [true, false, false, true, false]);
    assert.deepEqual(s, { updateCount: 2, lastUpdateTime: 1500, skippedUpdates: 3 });
});

test('position interpolation from a shared cursor, forward and backward', () => {
    const times = [0, 1, 2, 3, 4];
    const values = [0, 10, 20, 30, 40];
    let r = interpolateWithCursor(times, values, 3.5, 0);
    assert.deepEqual(r, { value: 35, cursor: 3 });
    r = interpolateWithCursor(times, values, 0.25, r.cursor);
    assert.deepEqual(r, { value: 2.5, cursor: 0 });
    assert.deepEqual(interpolateWithCursor(times, values, -1, 2), { value: 0, cursor: 0 });
    assert.deepEqual(interpolateWithCursor(times, values, 9, 0), { value: 40, cursor: 4 });
    assert.equal(interpolateWithCursor(times, [1, 2], 1, 0).value, null, 'lengths differ');
});
