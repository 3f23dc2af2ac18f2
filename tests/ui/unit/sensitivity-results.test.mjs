// The Sensitivity page's results without a page: views and request keys, results made
// safe to draw, the progress bar, ranking and identifiability.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as sr from '../../../ui/lib/sensitivity-results.js';

test('views per method: an unknown view becomes the method\'s first', () => {
    const cases = [
        ['Local analysis', 'Ranking', 'Ranking'],
        ['Morris screening', 'Identifiability', 'Elementary effects'],
        ['Extended FAST', 'Ranking', 'Effects'],
        ['Bogus', 'Interactions', 'Simulations'],
    ];
    for (const [method, view, expected] of cases) assert.equal(sr.resolveView(method, view), expected, `${method} ${view}`);
});

test('request keys and arguments follow the selection', () => {
    const cases = [
        [{ view: 'Simulations', sourceName: 'k', targetName: 'y' }, 'y::k', { targetName: 'y', sourceName: 'k' }],
        [{ view: 'Simulations', targetName: 'y' }, null],
        [{ view: 'Relative sensitivities', active: 'target', targetName: 'y' }, 'target::y', { selectionType: 'target', componentName: 'y' }],
        [{ view: 'Relative sensitivities', active: 'source', sourceName: 'k', targetName: 'y' }, 'source::k', { selectionType: 'source', componentName: 'k' }],
        [{ view: 'Relative sensitivities', active: 'source', targetName: 'y' }, 'target::y', { selectionType: 'target', componentName: 'y' }],
        [{ view: 'Relative sensitivities', active: null, sourceName: 'k' }, 'source::k', { selectionType: 'source', componentName: 'k' }],
        [{ view: 'Elementary effects', targetName: 'y', statisticMode: 'mean*' }, 'target::y', { targetName: 'y', statisticMode: 'Mean' }],
        [{ view: 'Interactions', sourceName: 'k', targetName: 'y', calculateInteractions: false }, null],
        [{ view: 'Interactions', sourceName: 'k', targetName: 'y', calculateInteractions: true }, 'y::k', { targetName: 'y', sourceName: 'k' }],
        [{ view: 'Effects', targetName: 'y' }, 'fast::y', { targetName: 'y' }],
        [{ view: 'Ranking', targetName: 'y' }, null],
    ];
    for (const [state, key, args] of cases) {
        const r = sr.curveRequest(state);
        assert.equal(r?.key ?? null, key, JSON.stringify(state));
        if (key) assert.deepEqual(r.args, args, JSON.stringify(state));
    }
});

test('results: only an available answer counts, arrays cut to the shortest, empty names numbered', () => {
    assert.deepEqual(sr.normalizePairResult({ available: 1, independentValues: [1] }, ['absoluteValues']), { available: false });
    assert.deepEqual(sr.normalizePairResult({ available: true, independentValues: [0, 1, 2], absoluteValues: [5, 6] }, ['absoluteValues']),
        { available: true, independentValues: [0, 1], absoluteValues: [5, 6] });
    assert.deepEqual(sr.normalizePairResult({ available: true, independentValues: [], absoluteValues: [] }, ['absoluteValues']), { available: false });
    const r = sr.normalizeCurveResult({ available: true, curves: [
        { name: ' k ', independentValues: [0, 1, 2], relativeValues: [1, 2] },
        { name: '', independentValues: [0], relativeValues: [3] },
        { name: 'empty', independentValues: [], relativeValues: [] },
    ] }, ['relativeValues'], 'Curve');
    assert.deepEqual(r.curves.map((c) => [c.name, c.relativeValues]), [['k', [1, 2]], ['Curve 2', [3]]]);
    assert.deepEqual(sr.finitePoints([0, 1, NaN, 3], [1, Infinity, 2, 4], (x) => x * 10), [{ x: 0, y: 1 }, { x: 30, y: 4 }]);
    assert.deepEqual(sr.orderCurves([{ name: 'x' }, { name: 'b' }, { name: 'a' }, { name: 'w' }], ['a', 'b']).map((c) => c.name), ['a', 'b', 'x', 'w']);
    assert.equal(sr.curveColour('b', 0, ['a', 'b']), '#5DB8E5');
    assert.equal(sr.curveColour('z', 10, ['a', 'b']), '#5DB8E5');
});

test('progress bar: reported total wins, value clamped to [0, total]', () => {
    const cases = [
        [{ progress: 12, reportedTotal: 10, configuredTotal: 7 }, 10, 10, 100],
        [{ progress: -3, reportedTotal: null, configuredTotal: 7 }, 7, 0, 0],
        [{ progress: NaN, reportedTotal: 0, configuredTotal: 7 }, 7, 0, 0],
        [{ progress: 3, reportedTotal: 12.9, configuredTotal: 7 }, 12, 3, 25],
        [{ progress: 3, reportedTotal: null, configuredTotal: 0 }, 0, 0, 0],
    ];
    for (const [state, total, value, percent] of cases) {
        const bar = sr.progressBar({ method: 'Local analysis', ...state });
        assert.deepEqual([bar.total, bar.value, bar.percent], [total, value, percent], JSON.stringify(state));
        assert.equal(bar.text, `Local analysis - ${value} of ${total}`);
    }
    const idle = sr.runStatistics({ running: false, label: 'sensitivity', lastDuration: null, lastRuns: null });
    assert.equal(sr.statisticsIconTitle(idle), 'No run statistics available yet');
    assert.equal(sr.statisticsRows(idle), null);
    const done = sr.runStatistics({ running: false, label: 'sensitivity', lastDuration: 1.23456, lastRuns: 4 });
    assert.deepEqual(sr.statisticsRows(done), [['Duration', '1.235 s'], ['Simulation runs', '4']]);
    assert.deepEqual(sr.tooltipPosition({ x: 790, y: 10 }, { width: 100, height: 40 }, { width: 800, height: 600 }), { left: 678, top: 22 });
    assert.deepEqual(sr.tooltipPosition({ x: 5, y: 590 }, { width: 100, height: 40 }, { width: 800, height: 600 }), { left: 17, top: 538 });
});

test('ranking index: √(Σ finite v²) ÷ √(n of all values)', () => {
    const cases = [
        [[3, 4, NaN], Math.sqrt(25) / Math.sqrt(3)],
        [[3, 4], 5 / Math.sqrt(2)],
        [[], 0],
        [[0, 0], 0],
        [[NaN, Infinity], 0],
        [[-2], 2],
    ];
    for (const [values, expected] of cases) assert.ok(Math.abs(sr.rankingIndex(values) - expected) < 1e-12, JSON.stringify(values));
    assert.equal(sr.rankingIndex([3, 4, NaN]).toFixed(3), '2.887');
});

test('ranking data, column resolution and row order', () => {
    const resultsByTarget = {
        y: { curves: [{ name: 'a', relativeValues: [1] }, { name: 'b', relativeValues: [-2] }] },
        z: { curves: [{ name: 'a', relativeValues: [3] }] },
    };
    const data = sr.rankingData({ sourceNames: ['a', 'b', 'c'], targetNames: ['y', 'z'], includeAllColumn: true, resultsByTarget, seriesKey: 'relativeValues' });
    assert.deepEqual(data.rows.map((r) => r.values), [{ y: 1, z: 3, All: 4 }, { y: 2, z: 0, All: 2 }, { y: 0, z: 0, All: 0 }]);
    assert.deepEqual(sr.sortRankingRows(data.rows, 'All').map((r) => r.sourceName), ['a', 'b', 'c']);
    assert.deepEqual(sr.sortRankingRows(data.rows, 'y').map((r) => r.sourceName), ['b', 'a', 'c']);
    // Equal indices keep the source list's order.
    const tied = [{ sourceName: 'q', order: 1, values: { y: 1 } }, { sourceName: 'p', order: 0, values: { y: 1 } }];
    assert.deepEqual(sr.sortRankingRows(tied, 'y').map((r) => r.sourceName), ['p', 'q']);
    const columns = [
        [{ selected: 'All', includeAllColumn: true, targetNames: ['y'] }, 'All'],
        [{ selected: 'All', includeAllColumn: false, targetNames: ['y', 'z'] }, 'y'],
        [{ selected: 'All', includeAllColumn: false, targetNames: ['y', 'z'], selectedTargetName: 'z' }, 'z'],
        [{ selected: 'z', includeAllColumn: true, targetNames: ['y', 'z'] }, 'z'],
        [{ selected: 'gone', includeAllColumn: true, targetNames: ['y'], selectedTargetName: 'y' }, 'y'],
        [{ selected: 'gone', includeAllColumn: true, targetNames: ['y'] }, 'All'],
        [{ selected: 'gone', includeAllColumn: false, targetNames: [] }, ''],
    ];
    for (const [state, expected] of columns) assert.equal(sr.resolveRankingColumn(state), expected, JSON.stringify(state));
    const syncs = [
        [{ selected: 'All', localAnalysis: true, enabledTargets: ['y'] }, 'All'],
        [{ selected: 'All', localAnalysis: false, enabledTargets: ['y'] }, 'y'],
        [{ selected: 'z', localAnalysis: true, enabledTargets: ['y'] }, 'All'],
        [{ selected: 'z', localAnalysis: false, enabledTargets: ['y', 'z'] }, 'z'],
        [{ selected: 'z', localAnalysis: false, enabledTargets: ['y', 'w'], selectedTargetName: 'w' }, 'w'],
    ];
    for (const [state, expected] of syncs) assert.equal(sr.synchronizeRankingColumn(state), expected, JSON.stringify(state));
    assert.equal(sr.rankingAxisTitle({ column: 'y', method: 'Morris screening', statisticMode: 'Mean*' }), 'Sensitivity index (Mean*, y)');
    assert.equal(sr.rankingAxisTitle({ column: 'All', method: 'Local analysis' }), 'Sensitivity index (All targets)');
});

const SUBSETS = {
    available: true,
    subsets: [
        { subset: ['a'], subsetSize: 1, collinearityIndex: 1, sensitivityIndex: 2, identifiable: true },
        { subset: ['b'], subsetSize: 1, collinearityIndex: 1, sensitivityIndex: 0.5 },
        { subset: ['a', ' b '], subsetSize: 0, collinearityIndex: 15, sensitivityIndex: 1 },
        { subset: ['a', 'c'], collinearityIndex: 14.9, sensitivityIndex: 3 },
        { subset: ['a', 'b', 'c'], subsetSize: 3, collinearityIndex: 40, sensitivityIndex: 1 },
        { subset: [' '], subsetSize: 1, collinearityIndex: 1, sensitivityIndex: 1 },
        { subset: ['c'], subsetSize: 1, collinearityIndex: null, sensitivityIndex: 1 },
    ],
};

test('identifiability rows: flags, sizes and keys', () => {
    const rows = sr.identifiabilityRows(SUBSETS);
    assert.deepEqual(rows.map((r) => [r.subsetLabel, r.subsetSize, r.identifiable]),
        [['a', 1, true], ['b', 1, true], ['a, b', 2, false], ['a, c', 2, true], ['a, b, c', 3, false]]);
    assert.equal(rows[0].key, 'a::1.0000000000000::2.0000000000000');
    assert.equal(sr.identifiabilityRowKey({ subsetLabel: 'x', collinearityIndex: NaN, sensitivityIndex: 1 / 3 }), 'x::NaN::0.33333333333333');
    assert.equal(sr.identifiabilityRows({ available: false }), null);
    assert.deepEqual(sr.identifiabilityRows({ available: true, subsets: [] }), []);
});

test('identifiability filters and sort', () => {
    const rows = sr.identifiabilityRows(SUBSETS);
    const base = sr.synchronizeIdentifiabilityFilters({ selectedSources: ['a', 'gone'], selectedSizes: null, sortColumn: 'x', sortDirection: 'up',
        showIdentifiable: true, showUnidentifiable: true }, rows, ['a', 'b', 'c']);
    assert.deepEqual(base.selectedSources, ['a']);
    assert.deepEqual(base.selectedSizes, [1, 2, 3]);
    assert.equal(base.sortColumn, 'collinearity');
    assert.equal(base.sortDirection, 'asc');
    const label = (filters) => sr.filterAndSortIdentifiability(rows, filters).map((r) => r.subsetLabel);
    const cases = [
        // Equal collinearity: the sensitivity index decides, ascending.
        [{}, ['b', 'a', 'a, c', 'a, b', 'a, b, c']],
        [{ selectedSources: ['a'] }, ['a', 'a, c', 'a, b', 'a, b, c']],
        [{ selectedSources: ['a', 'b'] }, ['a, b', 'a, b, c']],
        [{ selectedSizes: [] }, []],
        [{ selectedSizes: [2] }, ['a, c', 'a, b']],
        [{ showIdentifiable: false }, ['a, b', 'a, b, c']],
        [{ showIdentifiable: false, showUnidentifiable: false }, []],
        [{ sortColumn: 'collinearity', sortDirection: 'desc' }, ['a, b, c', 'a, b', 'a, c', 'b', 'a']],
        [{ sortColumn: 'sensitivity' }, ['b', 'a, b', 'a, b, c', 'a', 'a, c']],
        [{ sortColumn: 'sensitivity', sortDirection: 'desc' }, ['a, c', 'a', 'a, b', 'a, b, c', 'b']],
    ];
    for (const [filters, expected] of cases) assert.deepEqual(label({ ...base, selectedSources: [], ...filters }), expected, JSON.stringify(filters));
    assert.deepEqual(sr.toggleInList([1, 2, 3], 'All', [1, 2, 3]), []);
    assert.deepEqual(sr.toggleInList([1], 'All', [1, 2, 3]), [1, 2, 3]);
    assert.deepEqual(sr.toggleInList([3], 1, [1, 2, 3]), [1, 3]);
    assert.deepEqual(sr.toggleInList([1, 3], 3, [1, 2, 3]), [1]);
});

test('bubbles: radius 4..10 by size, largest drawn first, zero collinearity at 1e-6, log ticks at powers of ten', () => {
    const points = sr.bubblePoints([
        { subsetSize: 1, collinearityIndex: 0, sensitivityIndex: 1, key: 'a' },
        { subsetSize: 3, collinearityIndex: 10, sensitivityIndex: NaN, key: 'b' },
        { subsetSize: 2, collinearityIndex: 5, sensitivityIndex: 2, key: 'c' },
    ]);
    assert.deepEqual(points.map((p) => [p.key, p.x, p.y, p.r]), [['b', 10, 0, 10], ['c', 5, 2, 7], ['a', 1e-6, 1, 4]]);
    assert.equal(sr.bubblePoints([{ subsetSize: 2, collinearityIndex: 1, sensitivityIndex: 1 }])[0].r, 7);
    const range = sr.bubbleXRange([{ x: 2 }, { x: 2 }]);
    assert.ok(Math.abs(range.min - 1.8) < 1e-12 && Math.abs(range.max - 22) < 1e-12);
    for (const [v, expected] of [[1, true], [10, true], [1000, true], [0.1, false], [20, false], [9.999999, false]]) {
        assert.equal(sr.isLabelledLogTick(v), expected, String(v));
    }
    const band = { tableTop: 0, tableBottom: 200, headerHeight: 20 };
    assert.equal(sr.scrollDelta({ ...band, rowTop: 10, rowBottom: 30 }), -16);
    assert.equal(sr.scrollDelta({ ...band, rowTop: 190, rowBottom: 210 }), 16);
    assert.equal(sr.scrollDelta({ ...band, rowTop: 50, rowBottom: 70 }), 0);
});
