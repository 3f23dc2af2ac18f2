#!/usr/bin/env node
// A long simulation run streamed into the Simulation page, in Debian's Chromium.
//
//   node bench/ui/run_stream.mjs [--rows N] [--components N] [--batch N]
//
// The real page with the page-test rig's fake shell; one chart item plots every
// component. The run's `simulation-data` events (1,000,000 rows x 20 components plus
// the time, in batches of 1,000 rows, as the back end sends them: arrays of numbers
// already parsed from the event's JSON) are handed to the page's listeners one after
// another, then `simulation-completed`. Measured: the page's work for all batches
// (appending, live position, inspector and 3D hooks, throttled chart redraws), and
// for the end of the run (navigator, every chart redrawn with every sample).
// Target: the front-end work of the whole stream <= 1.5 s.

import { loadavg } from 'node:os';
import { startRig } from '../../tests/ui/support/rig.mjs';

const arg = (name, fallback) => (process.argv.includes(name) ? Number(process.argv[process.argv.indexOf(name) + 1]) : fallback);
const rows = arg('--rows', 1_000_000);
const components = arg('--components', 20);
const batchRows = arg('--batch', 1000);
const LABEL = 'document-bench';

const names = Array.from({ length: components }, (_, i) => `c${i}`);
const model = {
    independent: [{ name: 't', var_type: 'indepvar', unit: 's' }],
    parameters: [], input: [], implicit: [], derived: [], geometry: [], light: [], submodels: [],
    algebraic: names.map((name) => ({ name, var_type: 'algvar', unit: 'g' })),
};
const ui = {
    chartsEnabled: true, chartPlotInterval: 0,
    dashboards: [{ id: 'dashboard-1', name: 'Bench', rows: [{ id: 'row-1', items: [{
        id: 'item-1', type: 'chart', title: 'All',
        settings: { curves: names.map((component, i) => ({ id: `curve-${i}`, type: 'model', component, name: component })) },
    }] }] }],
};
const workspace = { simulationFrom: 0, simulationTill: rows - 1, solver: 'RK4Adaptive' };

const line = (what, value, target) => console.log(
    `${what.padEnd(60)} ${value.toFixed(1).padStart(9)} ms${target ? `   target ${target} ms   ratio ${(value / target).toFixed(2)}` : ''}`);

const rig = await startRig();
try {
    const session = await rig.newSession({ viewport: { width: 1400, height: 900 } });
    const answers = {
        extract_model_variables: () => model, get_model_topology: () => [], has_derived_variables: () => false,
        has_implicit_variables: () => false, sim_get_simulation_time_range: () => [0, rows - 1], sim_load_workspace: () => null,
        sim_get_all_parameter_values: () => ({}), sim_get_all_derived_initial_values: () => ({}),
        sim_get_all_implicit_initial_values: () => ({}), sim_get_all_geometry_initial_values: () => ({}),
        run_simulation: () => ({ success: true, message: 'Simulation started in background' }),
        sim_set_solver: () => null,
    };
    for (const [name, handler] of Object.entries(answers)) session.shell.command(name, handler);
    const page = await session.openWindow(LABEL);
    await session.settled(page);
    await page.evaluate(() => window.arborixApp.navigateTo('simulation'));
    await page.evaluate(async ([data, uiData, n, size, comps]) => {
        const m = window.arborixApp.simulationModule;
        // The model text only has to be there; the fake back end answers its components.
        window.arborixApp.modellingModule.getCurrentModelCode = () => 'c0 = sin(t)';
        await m.loadModelComponents();
        await m.loadSimulationData(data, uiData);
        await new Promise((resolve) => setTimeout(resolve, 300));
        await m.startSimulation();
        if (!m.isSimulationRunning) throw new Error(`the run did not start: ${JSON.stringify(m.modelComponents?.independent)}`);
        // The batches as the event's JSON becomes them, made before the clock starts.
        const batches = [];
        for (let start = 0; start < n; start += size) {
            const count = Math.min(size, n - start);
            const t = new Array(count);
            for (let i = 0; i < count; i += 1) t[i] = start + i;
            const data = [{ name: 't', values: t }];
            for (let c = 0; c < comps; c += 1) {
                const values = new Array(count);
                for (let i = 0; i < count; i += 1) values[i] = Math.sin((start + i) * 1e-4 * (c + 1));
                data.push({ name: `c${c}`, values });
            }
            batches.push({ windowLabel: 'document-bench', data });
        }
        window.runStreamBatches = batches;
    }, [workspace, ui, rows, batchRows, components]);
    // The page's main-thread CPU time of the stream and its end, from the browser's own
    // counters: on a loaded machine the wall-clock figures also hold the time the page
    // waited for a core.
    const devtools = await page.context().newCDPSession(page);
    await devtools.send('Performance.enable', { timeDomain: 'threadTicks' });
    const cpuMs = async () => 1000 * (await devtools.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
    const cpuBefore = await cpuMs();
    const figures = await page.evaluate(async (n) => {
        const m = window.arborixApp.simulationModule;
        const batches = window.runStreamBatches;
        window.runStreamBatches = null;
        const deliver = window.__fakeShell.deliver;
        let chartTime = 0;
        const draw = m.updateAllCharts;
        m.updateAllCharts = function timed(...args) {
            const s0 = performance.now();
            draw.apply(this, args);
            chartTime += performance.now() - s0;
        };
        // Storing the samples: mostly their first writes into fresh memory.
        let storeTime = 0;
        const store = m.simulationDataStore;
        const append = store.appendBatch;
        store.appendBatch = function stored(...args) {
            const s0 = performance.now();
            const names = append.apply(this, args);
            storeTime += performance.now() - s0;
            return names;
        };
        const started = performance.now();
        for (const payload of batches) deliver('simulation-data', payload);
        const streamed = performance.now();
        const streamChartTime = chartTime;
        deliver('simulation-completed', { windowLabel: 'document-bench', completed: true, durationSeconds: 1, modelTime: n - 1 });
        const ended = performance.now();
        await new Promise((resolve) => setTimeout(resolve, 150)); // the navigator's deferred step
        return {
            stream: streamed - started, end: ended - streamed, chartTime: streamChartTime, storeTime,
            redraws: m.incrementalUpdateStats?.updateCount ?? null, stored: m.simulationDataStore.get('c0').values.length,
        };
    }, rows);
    const cpu = (await cpuMs()) - cpuBefore;
    console.log(`run_stream: ${rows} rows x ${components} components in batches of ${batchRows}; load average ${loadavg().map((v) => v.toFixed(1)).join(' ')}`);
    console.log(`  stored ${figures.stored} rows per component; chart redraws during the stream: ${figures.redraws}`);
    line('all batches handled (append, position, hooks, redraws)', figures.stream, 1500);
    line('  of which chart redraws during the stream', figures.chartTime);
    if (figures.redraws > 0) line('    one redraw on average', figures.chartTime / figures.redraws);
    line('  of which storing the samples', figures.storeTime);
    line('end of the run (navigator, charts with every sample)', figures.end);
    line('whole stream including its end', figures.stream + figures.end, 1500);
    line('  main-thread CPU time of it (and of the navigator\'s step)', cpu);
    await session.close();
} finally {
    await rig.close();
}
