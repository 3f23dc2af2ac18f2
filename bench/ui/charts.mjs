#!/usr/bin/env node
// Dashboard charts of the Simulation page, in Debian's Chromium, and resampling in Node.
//
//   node bench/ui/charts.mjs [--points N] [--runs N]
//
// A completed run of 100,000 stored samples plotted by one chart item (every sample,
// plot interval 0). Measured: the chart filled and drawn (`updateSingleChart`: points
// made, main chart and overview drawn), and a move of the position as a drag makes it
// (`updatePosition`: navigator, legend values, position lines redrawn), each as the
// page's own work (both draw synchronously, no animation). Resampling 10^6 stored
// samples to 10^3 points is timed in Node on the page's own function.
// Targets: drawn <= 150 ms, position-drag redraw <= 30 ms, resampling <= 20 ms.

import { loadavg } from 'node:os';
import { performance } from 'node:perf_hooks';
import { startRig } from '../../tests/ui/support/rig.mjs';
import { resampleSeries } from '../../ui/lib/chart-data.js';

const arg = (name, fallback) => (process.argv.includes(name) ? Number(process.argv[process.argv.indexOf(name) + 1]) : fallback);
const points = arg('--points', 100_000);
const runs = arg('--runs', 9);
const LABEL = 'document-bench';

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const line = (what, value, target) => console.log(
    `${what.padEnd(56)} ${value.toFixed(2).padStart(9)} ms   target ${target} ms   ratio ${(value / target).toFixed(2)}`);

// Resampling: 10^6 samples every 0.001 to 10^3 points every 1.
const xs = Array.from({ length: 1_000_000 }, (_, i) => i * 0.001);
const ys = xs.map((x) => Math.sin(x));
const resampling = [];
for (let i = 0; i < runs + 1; i += 1) {
    const start = performance.now();
    const out = resampleSeries(xs, ys, 1, 0, 1000);
    const took = performance.now() - start;
    if (out.length !== 1000) throw new Error(`resampling gave ${out.length} points`);
    if (i > 0) resampling.push(took);
}

const model = {
    independent: [{ name: 't', var_type: 'indepvar', unit: 's' }],
    parameters: [], input: [], implicit: [], derived: [], geometry: [], light: [], submodels: [],
    algebraic: [{ name: 'y', var_type: 'algvar', unit: 'g' }],
};
const ui = {
    chartsEnabled: true, chartPlotInterval: 0,
    dashboards: [{ id: 'dashboard-1', name: 'Bench', rows: [{ id: 'row-1', items: [{
        id: 'item-1', type: 'chart', title: 'y', settings: { curves: [{ id: 'curve-1', type: 'model', component: 'y', name: 'y' }] },
    }] }] }],
};

const rig = await startRig();
try {
    const session = await rig.newSession({ viewport: { width: 1400, height: 900 } });
    const answers = {
        extract_model_variables: () => model, get_model_topology: () => [], has_derived_variables: () => false,
        has_implicit_variables: () => false, sim_get_simulation_time_range: () => [0, points - 1], sim_load_workspace: () => null,
        sim_get_all_parameter_values: () => ({}), sim_get_all_derived_initial_values: () => ({}),
        sim_get_all_implicit_initial_values: () => ({}), sim_get_all_geometry_initial_values: () => ({}),
        run_simulation: () => ({ success: true, message: 'Simulation started in background' }), sim_set_solver: () => null,
    };
    for (const [name, handler] of Object.entries(answers)) session.shell.command(name, handler);
    const page = await session.openWindow(LABEL);
    await session.settled(page);
    await page.evaluate(() => window.arborixApp.navigateTo('simulation'));
    const figures = await page.evaluate(async ([n, count, uiData]) => {
        const m = window.arborixApp.simulationModule;
        window.arborixApp.modellingModule.getCurrentModelCode = () => 'y = sin(t)';
        await m.loadModelComponents();
        await m.loadSimulationData({ simulationFrom: 0, simulationTill: n - 1 }, uiData);
        await new Promise((resolve) => setTimeout(resolve, 300));
        await m.startSimulation();
        const t = Array.from({ length: n }, (_, i) => i);
        const deliver = window.__fakeShell.deliver;
        deliver('simulation-data', { windowLabel: 'document-bench', data: [{ name: 't', values: t }, { name: 'y', values: t.map((x) => Math.sin(x * 1e-3)) }] });
        deliver('simulation-completed', { windowLabel: 'document-bench', completed: true, modelTime: n - 1 });
        await new Promise((resolve) => setTimeout(resolve, 300));
        const drawn = [];
        for (let i = 0; i < count + 1; i += 1) {
            const start = performance.now();
            m.updateSingleChart('item-1');
            const took = performance.now() - start;
            if (i > 0) drawn.push(took);
            await new Promise((resolve) => requestAnimationFrame(() => resolve()));
        }
        const moves = [];
        for (let k = 0; k < 30; k += 1) {
            const start = performance.now();
            m.updatePosition(((k * 37) % 100) / 100 * (n - 1));
            moves.push(performance.now() - start);
            await new Promise((resolve) => requestAnimationFrame(() => resolve()));
        }
        return { drawn, moves, shown: m.chartInstances.get('item-1').data.datasets[0].data.length };
    }, [points, runs, ui]);
    console.log(`charts: ${points} samples in one curve (${figures.shown} points handed to the chart); load average ${loadavg().map((v) => v.toFixed(1)).join(' ')}`);
    line(`${points} points drawn, page work (median of ${runs})`, median(figures.drawn), 150);
    line('position-drag redraw, page work (median of 30)', median(figures.moves), 30);
    line(`resampling 10^6 samples to 10^3 points (median of ${runs})`, median(resampling), 20);
    await session.close();
} finally {
    await rig.close();
}
