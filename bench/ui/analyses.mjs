#!/usr/bin/env node
// The analysis pages in Debian's Chromium, one section per page.
//
//   node bench/ui/analyses.mjs [--runs N] [--only sensitivity|uncertainty]
//
// Uncertainty: 100 progress events arriving during one chart refresh pass cause exactly
// one more pass (the figure is the number of extra passes, target 1); the page's
// handling of those 100 events; a target distribution of 100,000 time points drawn with
// its bands and its overview thinned to 500 points (target 150 ms, as for a curve view
// of that size). Each time is the median of N runs, measured in the page around the
// calls. On a busy machine the figures stretch with the load.

import { loadavg } from 'node:os';
import { startRig } from '../../tests/ui/support/rig.mjs';
import { standIns } from '../../tests/ui/support/stand-ins-page.js';

const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 7;
const only = process.argv.includes('--only') ? process.argv[process.argv.indexOf('--only') + 1] : null;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const line = (what, value, target, unit = 'ms') => console.log(
    `${what.padEnd(64)} ${value.toFixed(2).padStart(9)} ${unit.padEnd(6)} target ${target} ${unit}   ratio ${(value / target).toFixed(2)}`);

const model = {
    independent: [{ name: 't', var_type: 'indepvar', unit: 'd' }],
    parameters: [{ name: 'p', var_type: 'param', unit: 'g' }],
    input: [], algebraic: [{ name: 'y', var_type: 'algvar', unit: 'g' }], derived: [], implicit: [], geometry: [], light: [], submodels: [],
};

async function openPage(rig, answers) {
    const session = await rig.newSession({ viewport: { width: 1400, height: 900 } });
    const common = {
        extract_model_variables: model, get_model_topology: [], has_derived_variables: false, has_implicit_variables: false,
        sim_get_all_parameter_values: {}, sim_get_all_derived_initial_values: {}, sim_get_all_implicit_initial_values: {},
        sim_get_all_geometry_initial_values: {}, get_initialized_model_snapshot: { values: {} },
    };
    for (const [name, value] of Object.entries({ ...common, ...answers })) session.shell.command(name, typeof value === 'function' ? value : () => value);
    const page = await session.openWindow('document-bench', {
        before: [standIns({ ModellingModule: { values: { getCurrentModelCode: 'model', getUseCompiledModel: false } } })],
    });
    await session.settled(page);
    return { session, page };
}

// ---- the Uncertainty page ----------------------------------------------------------------

async function uncertainty(rig) {
    // A target of `n` time points whose spread follows a sine.
    const targetOf = (n) => {
        const xs = Array.from({ length: n }, (_, i) => (i * 100) / n);
        const band = (k) => xs.map((x) => 5 + k * (1 + Math.sin(x)));
        return {
            available: true, independentValues: xs, minimumValues: band(-3), percentile5Values: band(-1.645), percentile50Values: band(0),
            meanValues: band(0), percentile95Values: band(1.645), maximumValues: band(3),
        };
    };
    const target = targetOf(1000);
    const { session, page } = await openPage(rig, {
        sim_get_simulation_time_range: [0, 100],
        unc_get_target_distribution_data: target,
        unc_get_source_distribution_data: { available: false },
        unc_get_target_average_variance_data: { available: true, evaluationNumbers: [1, 2, 3], averageVarianceValues: [1, 0.5, 0.25] },
    });
    await page.evaluate(async () => {
        const m = window.arborixApp.uncertaintyModule;
        await m.loadUncertaintyData({ simulationNumber: 1000, sourceComponents: [{ variableName: 'p' }], targetComponents: [{ variableName: 'y' }] });
        window.arborixApp.navigateTo('uncertainty');
        m.uncertaintyResultsAvailable = true;
        m.windowLabel = 'document-bench';
        m.selectAnalysisComponent('target', 0);
    });
    await page.waitForFunction(() => window.arborixApp.uncertaintyModule.uncertaintyTopChart?.data.datasets.length === 6, null, { timeout: 120000 });

    // 100 progress events while a pass waits for the back end.
    const extraPasses = [];
    const eventTimes = [];
    for (let run = 0; run < runs; run++) {
        const held = session.shell.hold('unc_get_target_distribution_data');
        const before = await page.evaluate(() => {
            const m = window.arborixApp.uncertaintyModule;
            const passes = m.uncertaintyRefreshPasses.passes;
            void m.refreshUncertaintyCharts();
            return passes;
        });
        await held.reached;
        eventTimes.push(await page.evaluate(() => {
            const m = window.arborixApp.uncertaintyModule;
            m.isUncertaintyRunning = true;
            const t0 = performance.now();
            for (let i = 1; i <= 100; i++) m.handleUncertaintyProgress({ windowLabel: m.windowLabel, completedSimulations: i, totalSimulations: 1000 });
            return performance.now() - t0;
        }));
        held.release();
        await page.waitForFunction(() => {
            const p = window.arborixApp.uncertaintyModule.uncertaintyRefreshPasses;
            return !p.running && !p.pending;
        }, null, { timeout: 120000 });
        const after = await page.evaluate(() => window.arborixApp.uncertaintyModule.uncertaintyRefreshPasses.passes);
        extraPasses.push(after - before - 1);
    }
    line('uncertainty: extra refresh passes for 100 progress events', Math.max(...extraPasses), 1, 'passes');
    line('uncertainty: 100 progress events handled', median(eventTimes), 50);

    // The target chart drawn from an answer already in the page, made there once.
    await page.evaluate(`window.benchTarget = (${targetOf.toString()})(100000)`);
    const draws = [];
    for (let run = 0; run < runs; run++) {
        await page.waitForTimeout(200);
        draws.push(await page.evaluate(() => {
            const m = window.arborixApp.uncertaintyModule;
            const record = m.selectedTargetRecord();
            const t0 = performance.now();
            m.drawTargetDistribution(record, window.benchTarget);
            return performance.now() - t0;
        }));
    }
    line('uncertainty: target distribution of 100,000 points drawn', median(draws), 150);
    await session.close();
}

const rig = await startRig();
try {
    console.log(`load average ${loadavg().map((v) => v.toFixed(1)).join(' ')}; median of ${runs} runs`);
    if (!only || only === 'uncertainty') await uncertainty(rig);
} finally {
    await rig.close();
}
