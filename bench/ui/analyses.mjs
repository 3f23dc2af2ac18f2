#!/usr/bin/env node
// The analysis pages in Debian's Chromium with a fake back end whose answers are given.
// Sensitivity: 4,095 identifiability subsets (every subset of 12 sources) filtered,
// sorted and drawn as table and bubble chart; the ranking of 50 sources x 20 targets
// from the relative curves; a curve view of 100,000 points drawn.
//
//   node bench/ui/analyses.mjs [--runs N]
//
// Targets: identifiability <= 150 ms; ranking <= 100 ms; 100,000-point curve view
// <= 150 ms. Each figure is the median of N runs, measured in the page from the request
// to the drawn chart (the fake back end answers at once). On a busy machine the figures
// stretch with the load.

import { loadavg } from 'node:os';
import { startRig } from '../../tests/ui/support/rig.mjs';
import { standIns } from '../../tests/ui/support/stand-ins-page.js';

const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 7;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const line = (what, value, target) => console.log(
    `${what.padEnd(60)} ${value.toFixed(2).padStart(9)} ms   target ${target} ms   ratio ${(value / target).toFixed(2)}`);

const SOURCES = Array.from({ length: 50 }, (_, i) => `p${i}`);
const TARGETS = Array.from({ length: 20 }, (_, i) => `y${i}`);
const model = {
    independent: [{ name: 't', var_type: 'indepvar', unit: 'd' }],
    parameters: SOURCES.map((name) => ({ name, var_type: 'param', unit: '' })),
    input: [], algebraic: TARGETS.map((name) => ({ name, var_type: 'algvar', unit: 'g' })), derived: [], implicit: [], geometry: [], light: [], submodels: [],
};

const curvePoints = 100000;

const rig = await startRig();
try {
    const session = await rig.newSession({ viewport: { width: 1400, height: 900 } });
    const answers = {
        extract_model_variables: model, get_model_topology: [], has_derived_variables: false, has_implicit_variables: false,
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
} finally {
    await rig.close();
}
