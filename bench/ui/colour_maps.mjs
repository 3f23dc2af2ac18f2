#!/usr/bin/env node
// Recolouring the objects of a dashboard 3D item by its colour maps, as the Simulation
// page does after every streamed batch: 500 objects with 100,000-sample series and two
// maps (one Percentage, one Value), the colours handed to a viewer stand-in; and the
// sun requests of many 3D items at one position.
//
//   node bench/ui/colour_maps.mjs [--runs N]
//
// Target: one recolouring <= 5 ms. Measured in Node on the page's own methods (the
// viewer's material updates are the viewer's and not part of the figure). The objects'
// series share one array of samples, so the figure is the colouring work and not the
// machine's memory. Each figure is the median of N runs; on a busy machine it
// stretches with the load.

import { loadavg } from 'node:os';
import { colourMapMethods } from '../../ui/simulation/colour-maps.js';
import { indexModelComponents } from '../../ui/lib/components.js';
import { RunDataStore, RunSeries, interpolateWithCursor } from '../../ui/lib/run-state.js';

const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 51;
const OBJECTS = 500;
const SAMPLES = 100_000;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const line = (what, value, target) => console.log(
    `${what.padEnd(60)} ${value.toFixed(3).padStart(9)} ms   target ${target} ms   ratio ${(value / target).toFixed(2)}`);

const paths = Array.from({ length: OBJECTS }, (_, i) => `plant.leaf[${i}]`);
const store = new RunDataStore();
store.timeName = 't';
const times = new RunSeries('t');
times.append(Array.from({ length: SAMPLES }, (_, i) => i * 0.01));
store.set('t', times);
const values = Float64Array.from({ length: SAMPLES }, (_, i) => Math.sin(i * 1e-3) * 10 + 20);
for (const [i, p] of paths.entries()) {
    const series = new RunSeries(`${p}.n`);
    series.values = values;
    series.min = 10 + i * 1e-3;
    series.max = 30;
    store.set(`${p}.n`, series);
}

const item = {
    id: 'item-1', type: '3d-view', title: '3D view',
    settings: {
        general: { heightScalingFactor: 1 },
        colorMaps: [
            { id: 'color-map-1', name: 'N', component: `${paths[0]}.n`, submodelObjectPaths: paths.slice(0, OBJECTS / 2) },
            { id: 'color-map-2', name: 'N abs', component: `${paths[0]}.n`, gradientType: 'Value', gradientValueMin: 0, gradientValueMax: 40,
                gradient: '[{"position":0,"color":"#0000ff"},{"position":100,"color":"#ff0000"}]', submodelObjectPaths: paths.slice(OBJECTS / 2) },
        ],
    },
};
let handed = 0;
const module = {
    ...colourMapMethods,
    dashboards: [{ id: 'dashboard-1', rows: [{ id: 'row-1', items: [item] }] }],
    currentPosition: times.values.at(-1),
    lastInterpolationIndex: 0,
    simulationDataStore: store,
    componentIndex: indexModelComponents({ algebraic: paths.map((p) => ({ name: `${p}.n`, var_type: 'algvar', unit: 'g' })) },
        { instancePaths: new Set(paths) }),
    dashboardSceneViewers: new Map([['item-1', { viewer: { setObjectColorOverrides: (c) => { handed += c.size; } } }]]),
    displayModelPath: (p) => p,
    findDashboardItem: (id) => (id === item.id ? item : null),
    interpolateValueAtPosition(component, t) {
        const s = store.get(component);
        const { value, cursor } = interpolateWithCursor(times.values, s.values, t, this.lastInterpolationIndex);
        this.lastInterpolationIndex = cursor;
        return value;
    },
};

const measure = (position) => {
    module.currentPosition = position;
    const figures = [];
    for (let r = 0; r < runs; r += 1) {
        handed = 0;
        const start = performance.now();
        module.updateColorMapColors();
        figures.push(performance.now() - start);
        if (handed !== OBJECTS) throw new Error(`expected ${OBJECTS} coloured objects, got ${handed}`);
    }
    return median(figures);
};

console.log(`load average ${loadavg()[0].toFixed(1)}; ${OBJECTS} objects, ${SAMPLES} samples, two maps; median of ${runs}`);
line('recolouring at the live end of the data', measure(times.values.at(-1)), 5);
line('recolouring at a position inside the data', measure(times.values[SAMPLES / 2] + 0.005), 5);

// ---- the sun of many 3D items ----------------------------------------------------------
// Every 3D item at one position shares one `calculate_dashboard_sun`: items are created,
// shown and re-lit as the page does, then the position moves through a run's batches.
// Target: one request per position whatever the number of items.

const { view3DItemMethods } = await import('../../ui/simulation/view3d-items.js');
const { DashboardSun } = await import('../../ui/lib/view3d-items.js');

async function sunRequestsPerPosition(itemCount, positions) {
    const items = Array.from({ length: itemCount }, (_, i) => ({ id: `item-${i + 1}`, type: '3d-view', title: '3D view', viewer3d: {}, settings: {} }));
    let asked = 0;
    const page = {
        ...view3DItemMethods,
        shadowsEnabled: true,
        currentPosition: 0,
        currentDashboard: 'dashboard-1',
        pageActive: true,
        findDashboardItem: (id) => items.find((i) => i.id === id) ?? null,
        logFailure: () => {},
    };
    page.initializeView3DItemState();
    page.dashboardSun = new DashboardSun({
        fetch: (modelTime) => {
            asked += 1;
            return Promise.resolve({ modelTime, driverMode: 'location', directNormalPar: 500, sun: { sceneToSun: [0, 0, 1], aboveApparentHorizon: true } });
        },
        apply: (state) => page.applyDashboardSunToViewers(state),
        position: () => page.currentPosition,
    });
    for (const item of items) {
        const viewer = { active: true, disposed: false, setScientificSunState() {}, setActive(a) { this.active = a; } };
        page.dashboardSceneViewers.set(item.id, { viewer, dashboardId: 'dashboard-1', host: null });
        page.reapplyDashboardSun(item.id, { fetch: true });
    }
    for (let p = 1; p <= positions; p += 1) {
        page.currentPosition = p * 0.5;
        page.scheduleDashboardSunUpdate();
        for (const item of items) page.reapplyDashboardSun(item.id, { fetch: true });
        await Promise.resolve();
    }
    await new Promise((resolve) => setImmediate(resolve));
    return asked / (positions + 1);
}

for (const count of [2, 50]) {
    const perPosition = await sunRequestsPerPosition(count, 100);
    console.log(`${`sun requests per position, ${count} 3D items`.padEnd(60)} ${perPosition.toFixed(3).padStart(9)}      target 1      ratio ${perPosition.toFixed(2)}`);
}
