#!/usr/bin/env node
// The Calibration page in Debian's Chromium under a long run: 20,000 evaluations
// arriving in batches of 500 (as the back end's rate-limited events bring them), and
// the component picker of a model with 5,000 components.
//
//   node bench/ui/calibration_ingest.mjs [--runs N]
//
// Targets: all 20,000 evaluations ingested <= 50 ms of front-end work, drawn with one
// render per frame; the picker over 5,000 components opened <= 100 ms. Ingestion is
// measured in the page as the time spent in the event handlers (data only), then the
// frames that follow are counted; the picker from the click to the menu laid out. The
// median of N runs. On a busy machine the figures stretch with the load.

import { loadavg } from 'node:os';
import { startRig } from '../../tests/ui/support/rig.mjs';
import { standIns } from '../../tests/ui/support/stand-ins-page.js';

const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 7;

function bigModel() {
    const model = { independent: [{ name: 't', var_type: 'indepvar', unit: 'd' }], parameters: [], input: [], algebraic: [],
        derived: [], implicit: [], geometry: [], light: [], submodels: [] };
    for (let i = 0; i < 5000; i++) {
        // Every fifth a member of an indexed family, the rest plain names.
        const name = i % 5 === 0 ? `f${i % 50}[${i}]` : `p${i}`;
        (i % 2 === 0 ? model.parameters : model.derived).push({ name, var_type: i % 2 === 0 ? 'param' : 'dervar', unit: 'g' });
    }
    return model;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const line = (what, value, target) => console.log(
    `${what.padEnd(60)} ${value.toFixed(2).padStart(9)} ms   target ${target} ms   ratio ${(value / target).toFixed(2)}`);

const model = bigModel();
const rig = await startRig();
try {
    const session = await rig.newSession();
    const answers = {
        extract_model_variables: model, get_model_topology: [], has_derived_variables: true, has_implicit_variables: false,
        sim_get_all_parameter_values: {}, sim_get_all_derived_initial_values: {}, sim_get_all_implicit_initial_values: {},
        sim_get_all_geometry_initial_values: {}, get_initialized_model_snapshot: { values: {} },
        run_calibration: { success: true, message: 'Calibration started in background' },
    };
    for (const [name, value] of Object.entries(answers)) session.shell.command(name, () => value);
    const page = await session.openWindow('document-bench', {
        before: [standIns({ ModellingModule: { values: { getCurrentModelCode: 'model', getUseCompiledModel: false } } })],
    });
    await session.settled(page);
    await page.evaluate(() => window.arborixApp.navigateTo('calibration'));
    await page.waitForFunction(() => window.arborixApp.calibrationModule.modelComponents
        && document.querySelector('#calibration-inspector-panel [data-add="optimiser"]'), null, { timeout: 120000 });

    const ingest = [];
    const renders = [];
    for (let run = 0; run < runs; run++) {
        // The batches are made first, in a call of their own, so that collecting the
        // garbage of making them is not counted as ingesting them.
        await page.evaluate(() => {
            const batches = [];
            for (let b = 0; b < 40; b++) {
                const evaluations = [];
                for (let i = 0; i < 500; i++) {
                    const n = b * 500 + i + 1;
                    evaluations.push({ evaluationNumber: n, objectiveValue: 1 / n, objectiveValues: [1 / n, 2 / n], variableValues: [n, n + 1, n + 2],
                        bestEvaluationNumber: n, bestObjectiveValue: 1 / n, windowIndex: null });
                }
                batches.push({ evaluations });
            }
            window.benchBatches = batches;
        });
        await page.waitForTimeout(500);
        const result = await page.evaluate(async () => {
            const m = window.arborixApp.calibrationModule;
            m.optimiserVariables = [0, 1, 2].map((i) => ({ variableName: `p${i * 2 + 1}`, initialValue: 1, minimumValue: 0, maximumValue: 2, enabled: true }));
            m.isCalibrationRunning = false;
            await m.startCalibration();
            let frames = 0;
            const original = m.renderCalibrationFrame;
            m.renderCalibrationFrame = function count() {
                frames += 1;
                return original.call(this);
            };
            const batches = window.benchBatches.map((b) => ({ ...b, windowLabel: m.windowLabel }));
            let spent = 0;
            for (const payload of batches) {
                const start = performance.now();
                m.handleCalibrationEvaluations(payload);
                spent += performance.now() - start;
            }
            await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
            m.renderCalibrationFrame = original;
            const kept = m.chartSeries.evaluations.length;
            m.handleCalibrationCompleted({ windowLabel: m.windowLabel, durationSeconds: 1, bestEvaluationNumber: 20000, bestObjectiveValue: 1 / 20000 });
            return { spent, frames, kept };
        });
        if (result.kept !== 20000) throw new Error(`kept ${result.kept} evaluations, not 20000`);
        ingest.push(result.spent);
        renders.push(result.frames);
    }

    const picker = [];
    for (let run = 0; run < runs; run++) {
        picker.push(await page.evaluate(() => {
            const m = window.arborixApp.calibrationModule;
            m.closeVariableMenu();
            m.optimiserVariables = [];
            const button = document.querySelector('#calibration-inspector-panel [data-add="optimiser"]');
            const start = performance.now();
            button.click();
            void document.querySelector('.component-dropdown-menu').getBoundingClientRect();
            const spent = performance.now() - start;
            m.closeVariableMenu();
            return spent;
        }));
    }

    console.log(`Calibration page, median of ${runs} runs, load average ${loadavg().map((v) => v.toFixed(1)).join(' ')}`);
    line('20,000 evaluations in 40 batches of 500: handler time', median(ingest), 50);
    console.log(`${'renders for the 40 batches (one frame)'.padEnd(60)} ${String(median(renders)).padStart(9)}`);
    line('picker over 5,000 components: click to laid out', median(picker), 100);
} finally {
    await rig.close();
}
