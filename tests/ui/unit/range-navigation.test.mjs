// Range navigation of the x axis: full range, kept views, the zoom stack and Escape,
// the position, overview handles, thinning and interpolation.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { finitePoints, fullRangeOf, interpolateAt, RangeNavigator, thinPoints } from '../../../ui/lib/range-navigation.js';

const range = (n) => ({ start: n.rangeStart, stop: n.rangeStop });

test('the full range: smallest to largest x, equal x widened to [x, x + 1], no finite range refused', () => {
    const cases = [
        [[3, 1, 2], { start: 1, end: 3 }],
        [[5, 5, 5], { start: 5, end: 6 }],
        [[-2], { start: -2, end: -1 }],
        [[NaN, 4, null, 7], { start: 4, end: 7 }],
        [[], null],
        [[-Infinity, 1], null],
    ];
    for (const [xs, expected] of cases) assert.deepEqual(fullRangeOf(xs), expected, JSON.stringify(xs));
    const n = new RangeNavigator();
    assert.equal(n.setData([Infinity, 1], false), false);
    assert.deepEqual(range(n), { start: 0, stop: 0 }, 'nothing changed');
});

test('new data keeps a zoomed view when asked: clamped when partly outside, full range when entirely outside', () => {
    const n = new RangeNavigator();
    n.setData([0, 10], false);
    n.apply(6, 9);
    n.setData([0, 8], true);
    assert.deepEqual(range(n), { start: 6, stop: 8 });
    assert.equal(n.zoomStack.length, 1, 'the stack survives a kept view');
    n.setData([20, 30], true);
    assert.deepEqual(range(n), { start: 20, stop: 30 });
    n.apply(22, 24);
    n.setData([20, 30], false);
    assert.deepEqual(range(n), { start: 20, stop: 30 });
    assert.deepEqual(n.zoomStack, []);
});

test('eleven zooms keep the ten newest ranges; eleven Escapes end at the full range', () => {
    const n = new RangeNavigator();
    n.setData([0, 100], false);
    for (let k = 1; k <= 11; k += 1) n.apply(k, 100 - k);
    assert.equal(n.zoomStack.length, 10);
    assert.deepEqual(n.zoomStack[0], { start: 1, stop: 99 }, 'the full range was dropped first');
    assert.deepEqual(n.zoomStack.at(-1), { start: 10, stop: 90 });
    const seen = [];
    for (let k = 0; k < 11; k += 1) {
        n.escape();
        seen.push(n.rangeStart);
    }
    assert.deepEqual(seen, [10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0]);
    assert.deepEqual(range(n), { start: 0, stop: 100 });
    assert.deepEqual(n.zoomStack, []);
});

test('applying ranges: clamped, empty or reversed ones ignored, repeats not stacked, the position kept inside', () => {
    const n = new RangeNavigator();
    n.setData([0, 10], false);
    n.setPosition(1);
    assert.equal(n.apply(5, 5), false);
    assert.equal(n.apply(7, 3), false);
    assert.equal(n.apply(NaN, 3), false);
    assert.equal(n.apply(-5, 4), true);
    assert.deepEqual(range(n), { start: 0, stop: 4 });
    n.apply(2, 4);
    assert.equal(n.position, 2, 'moved to the nearer end');
    n.apply(2, 4);
    n.apply(2, 4 + 1e-12);
    assert.deepEqual(n.zoomStack, [{ start: 0, stop: 10 }, { start: 0, stop: 4 }]);
    n.apply(3, 4, { preserveZoomStack: true });
    assert.equal(n.zoomStack.length, 2);
});

test('the position: clamped into the full range, tiny moves and non-numbers ignored', () => {
    const n = new RangeNavigator();
    n.setData([0, 10], false);
    assert.equal(n.position, 0, 'starts at the shown range');
    const moves = [[5, true, 5], [5 + 1e-12, false, 5], [NaN, false, 5], [50, true, 10], [-3, true, 0]];
    for (const [value, moved, at] of moves) {
        assert.equal(n.setPosition(value), moved, String(value));
        assert.equal(n.position, at);
    }
});

test('overview hits and drags keep the range inside the data and at least the minimum span', () => {
    const n = new RangeNavigator();
    n.setData([0, 100], false);
    n.apply(40, 60);
    const hits = [[105, 'start'], [92, 'start'], [150, 'move'], [205, 'end'], [300, 'centre'], [10, 'centre']];
    for (const [pixel, kind] of hits) assert.equal(n.overviewHit(pixel, 100, 200, 8), kind, String(pixel));
    const origin = { range: n.range, offset: 5 };
    assert.deepEqual(n.overviewDrag('start', -30, origin), { start: 0, stop: 60 });
    assert.deepEqual(n.overviewDrag('start', 70, origin), { start: 60 - 1e-4, stop: 60 });
    assert.deepEqual(n.overviewDrag('end', 10, origin), { start: 40, stop: 40 + 1e-4 });
    assert.deepEqual(n.overviewDrag('move', 95, origin), { start: 80, stop: 100 });
    assert.deepEqual(n.overviewDrag('move', 25, origin), { start: 20, stop: 40 });
    assert.deepEqual(n.overviewDrag('centre', 2, origin), { start: 0, stop: 20 });
    assert.deepEqual(n.overviewDrag('centre', 50, origin), { start: 40, stop: 60 });
});

test('thinning: all points up to the target, else first, every step-th and last', () => {
    const points = (n) => Array.from({ length: n }, (_, i) => ({ x: i, y: i }));
    assert.equal(thinPoints(points(40), 30).length, 40, 'at least 50 are kept');
    assert.equal(thinPoints(points(300), 300).length, 300);
    const kept = thinPoints(points(1000), 100).map((p) => p.x);
    // step = ceil(1000 / 100) = 10: 0, 10, 20, ..., 980 (below 990), then 999
    assert.deepEqual(kept, [0, ...Array.from({ length: 98 }, (_, i) => (i + 1) * 10), 999]);
    assert.deepEqual(thinPoints(points(1000), undefined).length, thinPoints(points(1000), 300).length, 'no width: 300');
    assert.deepEqual(finitePoints([0, 1, 2, NaN, 4], [1, null, 3, 4, Infinity]), [{ x: 0, y: 1 }, { x: 2, y: 3 }]);
});

test('interpolation at the position: linear inside, ends held outside, equal x take the left value', () => {
    const xs = [0, 1, 2, 2, 4];
    const ys = [0, 10, 20, 99, 40];
    const cases = [[-1, 0], [0, 0], [0.25, 2.5], [1.5, 15], [3, 69.5], [4, 40], [9, 40], [NaN, null]];
    let hint = 0;
    for (const [x, expected] of cases) {
        const found = interpolateAt(xs, ys, x, hint);
        hint = found.index;
        assert.equal(found.value, expected, String(x));
    }
    // searching back from a later interval finds the same answer
    assert.equal(interpolateAt(xs, ys, 0.5, 3).value, 5);
    assert.equal(interpolateAt([1, 1], [7, 8], 1.0000001, 0).value, 8, 'at or after the last x: last y');
    assert.equal(interpolateAt([], [], 1, 0).value, null);
});
