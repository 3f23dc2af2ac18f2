#!/usr/bin/env node
// The Calibration page's charts in Debian's Chromium: the objective chart and both
// optimiser charts drawn over 20,000 evaluations, a 50 x 50 confidence matrix with its
// bar chart, and an overview strip of 1,000,000 points thinned for drawing.
//
//   node bench/ui/calibration_charts.mjs [--runs N]
//
// Targets: charts over 20,000 evaluations drawn <= 200 ms; the 50 x 50 confidence view
// rendered <= 100 ms; 1,000,000 points thinned <= 20 ms. Each figure is the median of N
// runs, measured in the page around the synchronous drawing calls. On a busy machine
// the figures stretch with the load.

import { loadavg } from 'node:os';
import { startRig } from '../../tests/ui/support/rig.mjs';
import { standIns } from '../../tests/ui/support/stand-ins-page.js';

const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 7;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const line = (what, value, target) => console.log(
    `${what.padEnd(60)} ${value.toFixed(2).padStart(9)} ms   target ${target} ms   ratio ${(value / target).toFixed(2)}`);

const model = {
    independent: [{ name: 't', var_type: 'indepvar', unit: 'd' }],
    parameters: Array.from({ length: 50 }, (_, i) => ({ name: `p${i}`, var_type: 'param', unit: 'g' })),
    input: [], algebraic: [], derived: [], implicit: [], geometry: [], light: [], submodels: [],
};

const rig = await startRig();
try {
    const session = await rig.newSession({ viewport: { width: 1400, height: 900 } });
    const answers = {
        extract_model_variables: model, get_model_topology: [], has_derived_variables: false, has_implicit_variables: false,
        sim_get_all_parameter_values: {}, sim_get_all_derived_initial_values: {}, sim_get_all_implicit_initial_values: {},
        sim_get_all_geometry_initial_values: {}, get_initialized_model_snapshot: { values: {} },
    };
    for (const [name, value] of Object.entries(answers)) session.shell.command(name, () => value);
    const page = await session.openWindow('document-bench', {
        before: [standIns({ ModellingModule: { values: { getCurrentModelCode: 'model', getUseCompiledModel: false } } })],
    });
    await session.settled(page);
    await page.evaluate(() => window.arborixApp.navigateTo('calibration'));
    await page.waitForFunction(() => window.arborixApp.calibrationModule.modelComponents, null, { timeout: 120000 });
    await page.evaluate(() => {
        const m = window.arborixApp.calibrationModule;
        m.optimiserVariables = Array.from({ length: 50 }, (_, i) => ({ variableName: `p${i}`, initialValue: 1, minimumValue: 0, maximumValue: 2, enabled: true }));
        m.objectiveVariables = [{ variableName: 'p0', inputId: '', columnIndex: null, standardDeviation: 1, enabled: true }];
        m.staticSettings.calculateConfidenceInformation = true;
        m.selectCalibrationVariable({ type: 'optimiser', index: 3 });
    });

    const charts = [];
    const confidence = [];
    const thinning = [];
    for (let run = 0; run < runs; run++) {
        // The series are filled in a call of their own, so that collecting the garbage of
        // making them is not counted as drawing them.
        await page.evaluate(() => {
            const m = window.arborixApp.calibrationModule;
            m.rebuildCalibrationChartSeries();
            for (let n = 1; n <= 20000; n++) {
                m.appendEvaluationToChartSeries({ evaluationNumber: n, objectiveValue: 1 / n, objectiveValues: [1 / n],
                    variableValues: Array.from({ length: 50 }, (_, i) => (i + n) % 2), bestEvaluationNumber: n, bestObjectiveValue: 1 / n });
            }
        });
        await page.waitForTimeout(500);
        charts.push(await page.evaluate(() => {
            const m = window.arborixApp.calibrationModule;
            const t0 = performance.now();
            m.refreshObjectiveChart();
            m.refreshOptimiserCharts();
            return performance.now() - t0;
        }));
        await page.waitForTimeout(200);
        confidence.push(await page.evaluate(async () => {
            const m = window.arborixApp.calibrationModule;
            const n = 50;
            const names = Array.from({ length: n }, (_, i) => `p${n - 1 - i}`);
            const matrix = Array.from({ length: n }, (_, i) => Array.from({ length: n }, (_, j) => (i === j ? 1 : Math.sin(i * n + j))));
            m.applyConfidenceResult({ confidence: { variableNames: names, correlationMatrix: matrix, covarianceMatrix: matrix,
                summaries: names.map((name, i) => ({ variableName: name, bestValue: i, ci95Lower: i - 1, ci95Upper: i + 1, relativeStandardErrorPercent: i + 1 })) } }, null);
            m.setCalibrationMainContentView('Confidence');
            m.destroyConfidenceBarChart();
            const t0 = performance.now();
            m.updateCalibrationConfidenceView();
            const elapsed = performance.now() - t0;
            // Until the browser has laid out and painted the view: the next frame, then a task after it.
            await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
            const shown = performance.now() - t0;
            m.setCalibrationMainContentView('Calibration');
            return { elapsed, shown };
        }));
        thinning.push(await page.evaluate(async () => {
            const { thinToLimit } = await import('/lib/range-navigation.js');
            const points = Array.from({ length: 1000000 }, (_, i) => ({ x: i, y: Math.sin(i) }));
            const t0 = performance.now();
            thinToLimit(points, 500);
            return performance.now() - t0;
        }));
    }
    console.log(`load average ${loadavg().map((v) => v.toFixed(1)).join(' ')}; median of ${runs} runs`);
    line('objective and optimiser charts, 20,000 evaluations', median(charts), 200);
    line('confidence view, 50 x 50 matrix and 50 bars', median(confidence.map((c) => c.elapsed)), 100);
    line('  the same until its first frame is painted', median(confidence.map((c) => c.shown)), 100);
    line('overview of 1,000,000 points thinned to 500', median(thinning), 20);
    await session.close();
} finally {
    await rig.close();
}
