#!/usr/bin/env node
// The analysis pages in Debian's Chromium with a fake back end whose answers are given,
// one section per page.
//
//   node bench/ui/analyses.mjs [--runs N] [--only sensitivity|uncertainty]
//
// Sensitivity: 4,095 identifiability subsets (every subset of 12 sources) filtered,
// sorted and drawn as table and bubble chart (target 150 ms); the ranking of 50 sources
// x 20 targets from the relative curves (100 ms); a curve view of 100,000 points drawn
// (150 ms). Each figure is measured in the page from the request to the drawn chart
// (the fake back end answers at once).
//
// Uncertainty: 100 progress events arriving during one chart refresh pass cause exactly
// one more pass (the figure is the number of extra passes, target 1); the page's
// handling of those 100 events; a target distribution of 100,000 time points drawn with
// its bands and its overview thinned to 500 points (150 ms, as for a curve view of that
// size), measured in the page around the calls.
//
// Each time is the median of N runs. On a busy machine the figures stretch with the load.

import { loadavg } from 'node:os';
import { startRig } from '../../tests/ui/support/rig.mjs';
import { standIns } from '../../tests/ui/support/stand-ins-page.js';

const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 7;
const only = process.argv.includes('--only') ? process.argv[process.argv.indexOf('--only') + 1] : null;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const line = (what, value, target, unit = 'ms') => console.log(
    `${what.padEnd(64)} ${value.toFixed(2).padStart(9)} ${unit.padEnd(6)} target ${target} ${unit}   ratio ${(value / target).toFixed(2)}`);

// ---- the Sensitivity page ----------------------------------------------------------------

const SOURCES = Array.from({ length: 50 }, (_, i) => `p${i}`);
const TARGETS = Array.from({ length: 20 }, (_, i) => `y${i}`);
const sensitivityModel = {
    independent: [{ name: 't', var_type: 'indepvar', unit: 'd' }],
    parameters: SOURCES.map((name) => ({ name, var_type: 'param', unit: '' })),
    input: [], algebraic: TARGETS.map((name) => ({ name, var_type: 'algvar', unit: 'g' })), derived: [], implicit: [], geometry: [], light: [], submodels: [],
};

const curvePoints = 100000;

async function sensitivity(rig) {
    const session = await rig.newSession({ viewport: { width: 1400, height: 900 } });
    const answers = {
        extract_model_variables: sensitivityModel, get_model_topology: [], has_derived_variables: false, has_implicit_variables: false,
        sim_get_all_parameter_values: {}, sim_get_all_derived_initial_values: {}, sim_get_all_implicit_initial_values: {},
        sim_get_all_geometry_initial_values: {}, get_initialized_model_snapshot: { values: {} },
        sim_get_simulation_time_range: [0, 100],
    };
    for (const [name, value] of Object.entries(answers)) session.shell.command(name, () => value);
    const page = await session.openWindow('document-bench', {
        before: [standIns({ ModellingModule: { values: { getCurrentModelCode: 'model', getUseCompiledModel: false } } })],
    });
    await session.settled(page);
    await page.evaluate(() => window.arborixApp.navigateTo('sensitivity'));
    await page.waitForFunction(() => window.arborixApp.sensitivityModule.modelComponents, null, { timeout: 120000 });
    // The results are made in the page and answered there: the figures are the page's
    // work (filtering, sorting, drawing), not the test shell's transport of the answers.
    await page.evaluate(([sources, points]) => {
        const names = sources.slice(0, 12);
        const subsets = [];
        for (let mask = 1; mask < 1 << names.length; mask++) {
            const subset = names.filter((_, i) => mask & (1 << i));
            subsets.push({ subset, subsetSize: subset.length, collinearityIndex: 1 + ((mask * 7919) % 1000) / 10,
                sensitivityIndex: ((mask * 104729) % 997) / 100 });
        }
        const relativeCurves = sources.map((name, s) => ({ name, independentValues: Array.from({ length: 100 }, (_, i) => i),
            relativeValues: Array.from({ length: 100 }, (_, i) => Math.sin(i / 10 + s)) }));
        const longCurve = {
            available: true,
            independentValues: Array.from({ length: points }, (_, i) => i / 1000),
            referenceValues: Array.from({ length: points }, (_, i) => Math.exp(-i / 50000)),
            forwardValues: Array.from({ length: points }, (_, i) => Math.exp(-i / 49000)),
            backwardValues: Array.from({ length: points }, (_, i) => Math.exp(-i / 51000)),
        };
        const given = {
            sens_get_local_identifiability_data: () => ({ available: true, subsets }),
            sens_get_local_relative_data: () => ({ available: true, curves: relativeCurves }),
            sens_get_local_simulation_data: () => longCurve,
        };
        const core = window.__ARBORIX__.core;
        const invoke = core.invoke.bind(core);
        core.invoke = (name, args) => (given[name] ? Promise.resolve(given[name](args)) : invoke(name, args));
    }, [SOURCES, curvePoints]);
    await page.evaluate(([sources, targets]) => {
        const m = window.arborixApp.sensitivityModule;
        m.addSensitivityComponents('source', sources);
        m.addSensitivityComponents('target', targets);
    }, [SOURCES, TARGETS]);

    // One view measured: switch to it, then time a refresh from the request to the draw.
    const measure = (view, refresh) => page.evaluate(async ([v, r]) => {
        const m = window.arborixApp.sensitivityModule;
        if (m.activeSensitivityView() !== v) m.setSensitivityMainContentArea(v);
        await new Promise((done) => setTimeout(done, 0));
        const start = performance.now();
        await m[r]();
        return performance.now() - start;
    }, [view, refresh]);

    const identifiability = [];
    const ranking = [];
    const curves = [];
    for (let run = 0; run < runs; run++) {
        identifiability.push(await measure('Identifiability', 'refreshSensitivityIdentifiabilityView'));
        ranking.push(await measure('Ranking', 'refreshSensitivityRankingView'));
        await page.evaluate(() => {
            const m = window.arborixApp.sensitivityModule;
            m.selectAnalysisComponent('source', 0);
            m.selectAnalysisComponent('target', 0);
        });
        curves.push(await measure('Simulations', 'refreshSensitivityCurveView'));
    }
    const shown = await page.evaluate(() => {
        const m = window.arborixApp.sensitivityModule;
        return { rows: m.sensitivityIdentifiabilityData?.rows.length, ranked: m.sensitivityRankingData?.rows.length };
    });
    if (shown.rows !== 4095 || shown.ranked !== SOURCES.length) throw new Error(`unexpected data: ${JSON.stringify(shown)}`);
    console.log(`machine load (1 min): ${loadavg()[0].toFixed(2)}; median of ${runs} runs`);
    line('4,095 identifiability subsets filtered, sorted and drawn', median(identifiability), 150);
    line('ranking of 50 sources x 20 targets', median(ranking), 100);
    line('100,000-point curve view', median(curves), 150);
    await session.close();
}

// ---- the Uncertainty page ----------------------------------------------------------------

const uncertaintyModel = {
    independent: [{ name: 't', var_type: 'indepvar', unit: 'd' }],
    parameters: [{ name: 'p', var_type: 'param', unit: 'g' }],
    input: [], algebraic: [{ name: 'y', var_type: 'algvar', unit: 'g' }], derived: [], implicit: [], geometry: [], light: [], submodels: [],
};

async function openPage(rig, answers) {
    const session = await rig.newSession({ viewport: { width: 1400, height: 900 } });
    const common = {
        extract_model_variables: uncertaintyModel, get_model_topology: [], has_derived_variables: false, has_implicit_variables: false,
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
    if (!only || only === 'sensitivity') await sensitivity(rig);
    if (!only || only === 'uncertainty') {
        console.log(`machine load (1 min): ${loadavg()[0].toFixed(2)}; median of ${runs} runs`);
        await uncertainty(rig);
    }
} finally {
    await rig.close();
}
