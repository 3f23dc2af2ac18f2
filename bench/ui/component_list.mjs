#!/usr/bin/env node
// The Simulation inspector of a large model in Debian's Chromium: the component list
// of 10,000 top-level components, and a change of the submodel selection in a model
// with 100 objects of 50 components each (two objects selected: their shared
// components).
//
//   node bench/ui/component_list.mjs [--runs N]
//
// Targets: 10,000 components listed <= 200 ms, selection change <= 50 ms. Measured in
// the page from the call to the panel laid out (list or selection, the inspector's
// redraw, the layout); the median of N runs. A long category draws its first 200 rows
// and the rest as they are scrolled to: the time of the next 200 rows is printed too. On a busy machine the figures stretch with the load.

import { loadavg } from 'node:os';
import { startRig } from '../../tests/ui/support/rig.mjs';
import { standIns } from '../../tests/ui/support/stand-ins-page.js';

const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 15;

function bigModel() {
    const categories = ['parameters', 'algebraic', 'derived', 'input'];
    const types = { parameters: 'param', algebraic: 'algvar', derived: 'dervar', input: 'inputvar' };
    const model = { independent: [{ name: 't', var_type: 'indepvar', unit: 'd' }], parameters: [], input: [], algebraic: [],
        derived: [], implicit: [], geometry: [], light: [], submodels: [] };
    for (let i = 0; i < 10000; i++) {
        const category = categories[i % categories.length];
        model[category].push({ name: `c${i}`, var_type: types[category], unit: 'g', description: `Component ${i}` });
    }
    const topology = [{ path: 'plant', parentPath: null, nodeType: 'instance', name: 'plant', templateName: 'Plant' }];
    for (let o = 0; o < 100; o++) {
        const path = `plant.organ[${o}]`;
        topology.push({ path, parentPath: 'plant', nodeType: 'instance', name: 'organ', index: o, templateName: 'Organ' });
        for (let k = 0; k < 50; k++) {
            const category = categories[k % categories.length];
            model[category].push({ name: `${path}.v${k}`, var_type: types[category], submodel_path: path, local_name: `v${k}`, unit: 'g' });
        }
    }
    return { model, topology };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const line = (what, value, target) => console.log(
    `${what.padEnd(52)} ${value.toFixed(2).padStart(9)} ms   target ${target} ms   ratio ${(value / target).toFixed(2)}`);

const { model, topology } = bigModel();
const rig = await startRig();
try {
    const session = await rig.newSession();
    const answers = {
        extract_model_variables: model, get_model_topology: topology, has_derived_variables: true, has_implicit_variables: false,
        sim_get_solver: 'RK4Adaptive', sim_get_all_parameter_values: {}, sim_get_all_derived_initial_values: {},
        sim_get_all_implicit_initial_values: {}, sim_get_parameter_value: null, sim_get_derived_initial_value: null,
        sim_get_input_assignment: null, get_initialized_model_snapshot: { values: {} },
    };
    for (const [name, value] of Object.entries(answers)) session.shell.command(name, () => value);
    const page = await session.openWindow('document-bench', {
        before: [standIns({ ModellingModule: { values: { getCurrentModelCode: 'model' }, fields: { modelScene: null } } })],
    });
    await session.settled(page);
    await page.evaluate(() => window.arborixApp.navigateTo('simulation'));
    await page.waitForFunction(() => (window.arborixApp.simulationModule.componentIndex?.entries.length ?? 0) >= 15000
        && document.querySelector('#simulation-page .component-item'), null, { timeout: 120000 });

    // The renderer's main-thread processor time beside the wall clock: other work on
    // the machine stretches the wall clock, much less the processor time.
    const cdp = await session.context.newCDPSession(page);
    await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
    const threadMs = async () => 1000 * (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value;

    let cpu = await threadMs();
    const list = await page.evaluate((n) => {
        const m = window.arborixApp.simulationModule;
        m.clearSelectedSubmodelObject();
        const times = [];
        for (let run = 0; run < n; run++) {
            const start = performance.now();
            m.updateInspectorOnly();
            void document.querySelector('#simulation-inspector-panel .panel-content').scrollHeight;
            times.push(performance.now() - start);
        }
        return times;
    }, runs);
    const listCpu = ((await threadMs()) - cpu) / runs;

    cpu = await threadMs();
    const select = await page.evaluate((n) => {
        const m = window.arborixApp.simulationModule;
        const times = [];
        for (let run = 0; run < n; run++) {
            const start = performance.now();
            m.selectSimulationSubmodelObject(`plant.organ[${run % 50}]`);
            m.selectSimulationSubmodelObject(`plant.organ[${50 + (run % 50)}]`, { additive: true });
            void document.querySelector('#simulation-inspector-panel .panel-content').scrollHeight;
            times.push((performance.now() - start) / 2);
        }
        return times;
    }, runs);
    const selectCpu = ((await threadMs()) - cpu) / (2 * runs);

    // Scrolling on: the next rows of a long category, drawn when they come near the view.
    const chunk = await page.evaluate(() => {
        const m = window.arborixApp.simulationModule;
        m.clearSelectedSubmodelObject();
        m.updateInspectorOnly();
        const times = [];
        for (let i = 0; i < 5; i++) {
            const placeholder = document.querySelector('#simulation-inspector-panel .component-list-more');
            if (!placeholder) break;
            const start = performance.now();
            m.renderNextListChunk(placeholder);
            void document.querySelector('#simulation-inspector-panel .panel-content').scrollHeight;
            times.push(performance.now() - start);
        }
        return times;
    });

    console.log(`load average ${loadavg().map((x) => x.toFixed(1)).join(' ')} (other work on the machine stretches these figures)`);
    line('10,000 components listed (wall clock)', median(list), 200);
    line('10,000 components listed (main-thread processor)', listCpu, 200);
    line('selection change (wall clock)', median(select), 50);
    line('selection change (main-thread processor)', selectCpu, 50);
    console.log(`${'next 200 rows while scrolling (wall clock)'.padEnd(52)} ${median(chunk).toFixed(2).padStart(9)} ms`);
    await session.close();
} finally {
    await rig.close();
}
