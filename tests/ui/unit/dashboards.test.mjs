// Dashboard records: loading stored and older forms, ids, the next curve colour and
// row heights.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
    loadDashboards, normalizeDashboards, nextDashboardId, nextItemId, largestItemNumber, nextCurveColour, newCurves,
    rowHeightPixels, CURVE_COLOURS, newRowId, takeItem, dashboardCurveComponents,
} from '../../../ui/lib/dashboards.js';

const chart = (id, extra = {}) => ({ id, type: 'chart', title: id, settings: { general: { heightScalingFactor: 1 }, curves: [] }, ...extra });
const row = (id, ...items) => ({ id, items });

test('loading: defaults, flat items, legacy titles and curves, empty rows dropped, unknown keys kept', () => {
    const stored = [
        { rows: [row('r1', { id: 'item-1', content: 'Old title', extra: 42, settings: { general: { heightScalingFactor: 0 } } }), row('r2')] },
        { id: 'dashboard-3', name: 'Flat', items: [{ id: 'item-2', type: '3d-view', title: '' }, { id: 'item-3', title: null }], colour: 'x' },
        { id: 'dashboard-4', items: [] },
    ];
    const [a, b, c] = loadDashboards(stored);
    assert.equal(a.id, 'dashboard-1');
    assert.equal(a.name, 'Dashboard 1');
    assert.equal(a.rows.length, 1, 'the empty row is dropped');
    const item = a.rows[0].items[0];
    assert.equal(item.title, 'Old title');
    assert.equal('content' in item, false);
    assert.equal(item.extra, 42);
    assert.deepEqual(item.settings.general, {
        heightScalingFactor: 1,
        leftAxis: { autoscale: true, minimum: 0, maximum: 1000, logarithmic: false },
        rightAxis: { autoscale: true, minimum: 0, maximum: 1000, logarithmic: false },
    });
    assert.deepEqual(b.rows.map((r) => r.id), ['dashboard-3-row-1']);
    assert.deepEqual(b.rows[0].items.map((i) => [i.type, i.title]), [['3d-view', ''], ['chart', 'Chart']]);
    assert.equal('colour' in b, false, 'other dashboard keys are dropped');
    assert.deepEqual(c.rows, []);
    assert.deepEqual(loadDashboards([]), [{ id: 'dashboard-1', name: 'Dashboard', rows: [] }]);
    assert.deepEqual(loadDashboards(undefined), [{ id: 'dashboard-1', name: 'Dashboard', rows: [] }]);
});

test('curves: legacy keys and the "Data I/O input column" type', () => {
    const [d] = loadDashboards([{ id: 'dashboard-1', rows: [row('r', {
        id: 'item-1',
        curves: [
            { type: 'Data I/O input column', inputId: 'weather', inputColumn: 0, color: '#123456' },
            { variable: 'biomass' },
            { name: 'kept', component: 'x', dataioColumnIndex: null, inputColumn: 3, lineColor: '#ABCDEF' },
        ],
    })] }]);
    const [c1, c2, c3] = d.rows[0].items[0].settings.curves;
    assert.deepEqual([c1.type, c1.dataioInputId, c1.dataioColumnIndex, c1.lineColor, c1.symbolColor, c1.name],
        ['dataio', 'weather', 0, '#123456', '#123456', 'Curve 1']);
    assert.equal(c1.id, 'dashboard-1-row-1-item-1-curve-1');
    assert.deepEqual([c2.type, c2.component, c2.name, c2.lineColor], ['model', 'biomass', 'biomass', '#6CCC15']);
    assert.deepEqual([c3.dataioColumnIndex, c3.symbolColor], [null, '#ABCDEF'], 'a stored null column stays null');
    assert.equal('curves' in d.rows[0].items[0], false, 'the legacy array moved into the settings');
});

test('duplicate item ids: the first keeps its id, later ones get free ids; normalising again changes nothing', () => {
    const stored = [
        { id: 'dashboard-1', name: 'A', rows: [row('r1', chart('item-1'), chart('item-2')), row('r2', chart('item-1', { title: 'second' }))] },
        { id: 'dashboard-2', name: 'B', rows: [row('r3', chart('item-2', { title: 'third' }), chart('item-4'))] },
    ];
    const once = loadDashboards(stored);
    const ids = once.flatMap((d) => d.rows.flatMap((r) => r.items.map((i) => `${i.id}:${i.title}`)));
    assert.deepEqual(ids, ['item-1:item-1', 'item-2:item-2', 'item-3:second', 'item-5:third', 'item-4:item-4']);
    assert.deepEqual(normalizeDashboards(structuredClone(once)), once);
});

test('ids: new dashboards and items skip taken numbers', () => {
    const dashboards = [
        { id: 'dashboard-1', rows: [row('r', chart('item-1'), chart('item-2'))] },
        { id: 'dashboard-3', rows: [row('s', chart('item-4'))] },
    ];
    const first = nextItemId(dashboards, 0);
    assert.equal(first.id, 'item-3');
    dashboards[0].rows[0].items.push(chart(first.id));
    assert.equal(nextItemId(dashboards, first.counter).id, 'item-5');
    assert.equal(largestItemNumber(dashboards), 4);
    assert.deepEqual(nextDashboardId(dashboards, 2), { id: 'dashboard-4', name: 'Dashboard 4', counter: 4 });
    assert.notEqual(newRowId(1000), newRowId(1000), 'two rows in one millisecond differ');
});

test('next colour: the first unused, then by position; a batch counts its own colours', () => {
    assert.equal(nextCurveColour(['#6CCC15'], 1), '#5DCECC');
    assert.equal(nextCurveColour(CURVE_COLOURS, 11), '#6CCC15', 'the twelfth curve');
    assert.equal(nextCurveColour(CURVE_COLOURS, 13), '#5DB8E5');
    const curves = newCurves([{ lineColor: '#5DCECC' }], ['a', 'b'], 77);
    assert.deepEqual(curves.map((c) => [c.id, c.lineColor, c.symbolColor]), [['curve-77-0', '#6CCC15', '#6CCC15'], ['curve-77-1', '#5DB8E5', '#5DB8E5']]);
    assert.deepEqual(Object.keys(curves[0]), ['id', 'name', 'type', 'component', 'dataioInputId', 'dataioColumnIndex',
        'lineWidth', 'lineColor', 'symbolType', 'symbolSize', 'symbolColor', 'yAxis']);
});

test('row heights: the tallest factor times 300, at least 100; unusable factors count as 1', () => {
    const item = (f) => ({ settings: { general: { heightScalingFactor: f } } });
    const cases = [[[0.5, 1.5], 450], [[0.2], 100], [[0.5], 150], [[0], 300], [['2'], 300], [[NaN, 0.4], 300]];
    for (const [factors, px] of cases) assert.equal(rowHeightPixels({ items: factors.map(item) }), px, JSON.stringify(factors));
});

test('taking an item out drops its emptied row; curve components are distinct, in order, resolved', () => {
    const dashboards = [{ id: 'd', rows: [row('r1', chart('item-1')), row('r2', chart('item-2', { settings: { curves: [
        { type: 'model', component: 'b' }, { type: 'model', component: '__geometry__:length' }, { type: 'dataio', component: null }, { type: 'model', component: 'a' },
    ] } }), chart('item-3', { settings: { curves: [{ type: 'model', component: 'b' }, { type: 'model', component: 'c' }] } }))] }];
    assert.deepEqual(dashboardCurveComponents(dashboards, (n) => (n.startsWith('__geometry__:') ? 'leaf.geom.length' : n)),
        ['b', 'leaf.geom.length', 'a', 'c']);
    assert.equal(takeItem(dashboards, 'item-1').id, 'item-1');
    assert.deepEqual(dashboards[0].rows.map((r) => r.id), ['r2']);
    assert.equal(takeItem(dashboards, 'item-9'), null);
});
