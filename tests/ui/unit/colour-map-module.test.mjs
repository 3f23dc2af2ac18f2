// The Simulation page's colour-map methods over a small module stand-in: streamed
// components, maps made by drops, colours handed to the item's viewer at the position.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { colourMapMethods } from '../../../ui/simulation/colour-maps.js';
import { indexModelComponents } from '../../../ui/lib/components.js';
import { RunDataStore, interpolateWithCursor } from '../../../ui/lib/run-state.js';

function moduleWith(dashboards, { components = [], rows = {} } = {}) {
    const store = new RunDataStore();
    store.timeName = 't';
    store.appendBatch(Object.entries(rows).map(([name, values]) => ({ name, values })));
    const overrides = [];
    const m = {
        ...colourMapMethods,
        dashboards,
        dirty: 0,
        currentPosition: 0,
        simulationDataStore: store,
        componentIndex: indexModelComponents({ algebraic: components }, { instancePaths: new Set(['plant.leaf[0]', 'plant.leaf[1]', 'plant.leaf[2]']) }),
        dashboardSceneViewers: new Map([['item-1', { viewer: { setObjectColorOverrides: (c) => overrides.push(Object.fromEntries(c)) } }]]),
        overrides,
        markDirty() { this.dirty += 1; },
        findDashboardItem(id) {
            for (const d of this.dashboards) for (const r of d.rows) for (const i of r.items) if (i.id === id) return i;
            return null;
        },
        displayModelPath: (p) => p,
        interpolateValueAtPosition(component, t) {
            return interpolateWithCursor(store.timesOf(), store.get(component).values, t).value;
        },
    };
    return m;
}

const item3D = (colorMaps = []) => ({ id: 'item-1', type: '3d-view', title: '3D view', settings: { general: { heightScalingFactor: 1 }, colorMaps } });
const leafN = (i) => ({ name: `plant.leaf[${i}].n`, unit: 'g', var_type: 'variable' });

test('drops append numbered maps, mark the document dirty and colour the objects at the position', () => {
    const item = item3D([{ id: 'color-map-1', component: 'x.n' }, { id: 'color-map-7', component: 'x.c' }]);
    const m = moduleWith([{ id: 'dashboard-1', rows: [{ id: 'r', items: [item] }] }], {
        components: [leafN(0), leafN(1), leafN(2)],
        rows: { t: [0, 10], 'plant.leaf[0].n': [2, 6], 'plant.leaf[1].n': [4, 4], 'plant.leaf[2].n': [null, null] },
    });
    m.addColorMapsTo3DViewItem('item-1', [{ component: 'plant.leaf[0].n', label: 'N' }, { component: 'plant.leaf[0].n', label: '' }],
        ['plant.leaf[0]', 'plant.leaf[1]', 'plant.leaf[2]']);
    assert.deepEqual(item.settings.colorMaps.map((c) => c.id), ['color-map-1', 'color-map-7', 'color-map-8', 'color-map-9']);
    assert.equal(m.dirty, 1);
    // Range over both leaves 2..6: at t 0 leaf 0 is 2 (start, black), leaf 1 is 4 (middle, green); leaf 2 has no finite value.
    assert.deepEqual(m.overrides.at(-1), { 'plant.leaf[0]': '#000000', 'plant.leaf[1]': '#6ccc15' });
    m.currentPosition = 10;
    m.updateColorMapColors();
    assert.deepEqual(m.overrides.at(-1), { 'plant.leaf[0]': '#ffffff', 'plant.leaf[1]': '#6ccc15' });
    assert.deepEqual(m.getDashboardColorMapComponents(), ['plant.leaf[0].n', 'plant.leaf[1].n', 'plant.leaf[2].n']);

    m.addColorMapsTo3DViewItem('item-1', [{ component: 'plant.leaf[0].n' }], []);
    m.addColorMapToItem('missing', { component: 'plant.leaf[0].n' }, ['plant.leaf[0]']);
    assert.equal(m.dirty, 1, 'nothing made, nothing dirtied');
});

test('hiding the earlier map gives its objects the later map\'s colour', () => {
    const value = { gradientType: 'Value', gradientValueMin: 0, gradientValueMax: 10, gradient: '[{"position":0,"color":"#000"},{"position":100,"color":"#fff"}]' };
    const item = item3D([
        { id: 'a', name: 'A', component: 'plant.leaf[0].n', submodelObjectPaths: ['plant.leaf[0]'], ...value },
        { id: 'b', name: 'B', component: 'plant.leaf[0].c', submodelObjectPaths: ['plant.leaf[0]'], ...value, gradientValueMax: 20 },
    ]);
    const m = moduleWith([{ id: 'dashboard-1', rows: [{ id: 'r', items: [item] }] }], {
        components: [leafN(0), { name: 'plant.leaf[0].c', var_type: 'variable' }],
        rows: { t: [0], 'plant.leaf[0].n': [10], 'plant.leaf[0].c': [10] },
    });
    m.updateColorMapColors();
    assert.deepEqual(m.overrides.at(-1), { 'plant.leaf[0]': '#ffffff' });
    m.toggleColorMapVisibility('item-1', 'a');
    assert.deepEqual(m.overrides.at(-1), { 'plant.leaf[0]': '#808080' });
    m.toggleColorMapVisibility('item-1', 'a');
    assert.deepEqual(m.overrides.at(-1), { 'plant.leaf[0]': '#ffffff' });
    assert.deepEqual(m.colorMapHoverRows(item, 'plant.leaf[0]'), [{ name: 'A', value: '10 g' }, { name: 'B', value: '10' }]);
});
