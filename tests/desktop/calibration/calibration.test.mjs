// Static calibrations end to end in the real application, in one session. First a decay
// model whose rate k is fitted to data made with k = 0.3: the Calibration page sends its
// section, starts the run and follows the back end's events; the fit must end near 0.3
// and the best objective must never rise from one evaluation to the next. Then two
// workspaces opened through File > Open (each in a window of its own) whose Confidence
// view is read: NIST's Misra1a, a well-posed fit of two parameters six orders of
// magnitude apart, shows the certified values and standard deviations and no
// ill-conditioning warning; a fit whose two parameters appear only as their product
// shows the warning.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFile, writeFile } from 'node:fs/promises';
import path from 'node:path';

import { decayCalibration, decayData, decayInput, decayModel, rk4Simulation } from '../decay.mjs';
import { openFromMenu, openedWorkspace, workspaceWindow } from '../webdriver.mjs';

const binary = process.env.ARBORIX_BINARY;
assert.ok(binary, 'ARBORIX_BINARY names the arborix executable');

// The Misra1a workspace and data of the command-line tests: y = b1 (1 - exp(-b2 x)) from
// b1 = 500, b2 = 1e-4 by the simplex, with the confidence step; and NIST's certified
// values and standard deviations.
const nist = path.join(import.meta.dirname, '..', '..', 'cli', 'data', 'calibration');
const MISRA1A = { b1: 2.3894212918E+02, b2: 5.5015643181E-04, sd1: 2.7070075241E+00, sd2: 7.2668688436E-06 };

// y = a b t against y = 2 t give or take 0.1: only the product a b is determined.
const PRODUCT_MODEL = 'indepvar(t)\nparam(a, 1)\nparam(b, 1)\nalgvar(y)\ny = a * b * t\n';
const PRODUCT_DATA = 't,y\n1,2.1\n2,3.9\n3,6.1\n4,7.9\n';
function productWorkspace(csv) {
    return {
        modelling: { modelCode: PRODUCT_MODEL },
        simulation: {
            solver: 'Algebraic', simulationFrom: 0, simulationTill: 5,
            userParameterValues: {}, userDerivedInitialValues: {}, inputVariableAssignments: {},
            solverSettings: { Algebraic: { stepSize: 0.1 } },
        },
        calibration: {
            method: 'Static calibration',
            staticSettings: { calculateConfidenceInformation: true },
            optimiser: 'Simplex',
            optimiserParameters: { Simplex: { accuracy: 1e-8, maxEvaluations: 200 } },
            objectiveVariables: [{ variableName: 'y', inputId: 'product', columnIndex: 1, standardDeviation: 1, enabled: true }],
            optimiserVariables: [
                { variableName: 'a', initialValue: 1, minimumValue: 0.1, maximumValue: 10, enabled: true },
                { variableName: 'b', initialValue: 1, minimumValue: 0.1, maximumValue: 10, enabled: true },
            ],
        },
        datainouts: {
            inputs: [{
                ...decayInput(csv), id: 'product', name: 'Product data',
                formatSettings: { headerRows: 1, delimiter: 'Comma (,)', decimalSeparator: 'Point (.)', extractTitles: true, extractTitlesRow: 1, extractUnits: false, extractUnitsRow: 2 },
            }],
            outputs: [],
        },
    };
}

function workspace(work) {
    return {
        modelling: { modelCode: decayModel() },
        datainouts: { inputs: [decayInput(path.join(work, 'decay.csv'))], outputs: [] },
        simulation: rk4Simulation({ accuracy: 1e-8 }),
        calibration: decayCalibration(),
    };
}

const opened = openedWorkspace({
    binary, folder: 'calibration', file: 'decay.arbx', workspace, module: 'calibrationModule',
    // every half day for ten days
    files: { 'decay.csv': decayData(Array.from({ length: 21 }, (_, i) => i / 2)) },
});

// Starts the Calibration page's run in the current window as the Start button does;
// answers how the run ended ({ kind, payload } of its end event for this window) once
// the page shows it ended.
async function calibrated(app) {
    await app.execute('window.arborixApp.navigateTo("calibration")');
    await app.execute(`window.calibrationEnd = null;
        if (!window.calibrationEndHeard) {
            window.calibrationEndHeard = true;
            const label = window.__ARBORIX__.window.getCurrentWindow().label;
            const end = (kind) => (e) => {
                const payload = e.payload ?? e;
                if (payload.windowLabel === undefined || payload.windowLabel === label) window.calibrationEnd = { kind, payload };
            };
            window.__ARBORIX__.event.listen('calibration-completed', end('completed'));
            window.__ARBORIX__.event.listen('calibration-failed', end('failed'));
        }
        document.getElementById('calibration-start-button').click();`);
    const ended = await app.waitFor('return window.calibrationEnd', { timeout: 120000, interval: 200 });
    await app.waitFor('return !window.arborixApp.calibrationModule.isCalibrationRunning', { timeout: 10000 });
    return ended;
}

// Opens `file` from the current window and switches to the window that shows it, once its
// Calibration page holds `variables` optimiser variables.
async function openedCalibration(app, file, variables) {
    await openFromMenu(app, opened.work, file);
    await workspaceWindow(app, file, `const m = a.calibrationModule;
        return { file: a.currentWorkspaceFile, ready: Boolean(m && m.optimiserVariables.length === ${variables} && m.modelComponents) };`);
}

// The Confidence view once the user chose it and its bars are drawn: the variables, the
// best values and the standard deviations (from the covariance matrix) of the result
// shown, by variable, and the warning line; or the error of a calculation that failed.
async function confidenceView(app) {
    await app.execute('document.getElementById("calibration-main-view-confidence").click()');
    return app.waitFor(`const m = window.arborixApp.calibrationModule;
        const warning = document.getElementById('calibration-confidence-warning');
        const result = m.staticConfidenceResult;
        if (!result && m.staticConfidenceErrorMessage) return { error: m.staticConfidenceErrorMessage };
        if (!m.calibrationConfidenceBarChart || !warning || !result) return null;
        return { error: null, bars: m.calibrationConfidenceBarChart.data.labels.map((l) => l[0]),
                 best: Object.fromEntries(result.summaries.map((s) => [s.variableName, s.bestValue])),
                 sd: Object.fromEntries(result.variableNames.map((name, i) => [name, Math.sqrt(result.covarianceMatrix[i]?.[i])])),
                 rankDeficient: result.diagnostics.rankDeficient,
                 warning: warning.textContent, warningShown: getComputedStyle(warning).display !== 'none' };`, { timeout: 20000, interval: 100 });
}

test('a static calibration of k ends near 0.3 with a best objective that never rises', async () => {
    const { app } = opened;
    await workspaceWindow(app, opened.file, `const m = a.calibrationModule;
        return { file: a.currentWorkspaceFile, ready: Boolean(m && m.optimiserVariables.length === 1 && m.modelComponents) };`);
    const ended = await calibrated(app);
    assert.equal(ended.kind, 'completed', JSON.stringify(ended.payload));
    const result = await app.execute(`const m = window.arborixApp.calibrationModule;
        return { best: m.bestOptimiserVariableValues, bests: m.chartSeries.evaluations.map((e) => e.bestObjectiveValue),
                 button: document.getElementById('calibration-start-button').textContent,
                 fill: document.getElementById('calibration-progress-fill').style.width };`);
    assert.equal(result.button, 'Start');
    assert.equal(result.fill, '100%');
    assert.ok(result.bests.length > 10, `evaluations seen: ${result.bests.length}`);
    for (let i = 1; i < result.bests.length; i++) {
        assert.ok(result.bests[i] <= result.bests[i - 1], `best objective rose at evaluation ${i + 1}: ${result.bests[i - 1]} -> ${result.bests[i]}`);
    }
    assert.ok(Math.abs(result.best.k - 0.3) < 0.005, `k = ${result.best.k}`);
});

test('Misra1a in the Confidence view: the certified values and standard deviations, and no ill-conditioning warning', async (t) => {
    const { app, work } = opened;
    const misra = path.join(work, 'misra1a.arbx');
    await copyFile(path.join(nist, 'misra1a.arbx'), misra);
    await copyFile(path.join(nist, 'misra1a.csv'), path.join(work, 'misra1a.csv'));
    await openedCalibration(app, misra, 2);
    const ended = await calibrated(app);
    assert.equal(ended.kind, 'completed', JSON.stringify(ended.payload));
    const shown = await confidenceView(app);
    t.diagnostic(`Misra1a: ${JSON.stringify(shown)}`);
    assert.equal(shown.error, null);
    assert.deepEqual(shown.bars, ['b1', 'b2']);
    assert.ok(Math.abs(shown.best.b1 / MISRA1A.b1 - 1) < 1e-4, `b1 = ${shown.best.b1}`);
    assert.ok(Math.abs(shown.best.b2 / MISRA1A.b2 - 1) < 1e-4, `b2 = ${shown.best.b2}`);
    // The finite-difference step on b2 costs some 0.6 % of its standard deviation.
    assert.ok(Math.abs(shown.sd.b1 / MISRA1A.sd1 - 1) < 1e-2, `sd(b1) = ${shown.sd.b1}`);
    assert.ok(Math.abs(shown.sd.b2 / MISRA1A.sd2 - 1) < 1e-2, `sd(b2) = ${shown.sd.b2}`);
    assert.equal(shown.rankDeficient, false);
    assert.deepEqual({ warning: shown.warning, shown: shown.warningShown }, { warning: '', shown: false });
});

test('a fit whose two parameters appear only as their product: the Confidence view warns that the matrix is ill-conditioned', async (t) => {
    const { app, work } = opened;
    const product = path.join(work, 'product.arbx');
    await writeFile(path.join(work, 'product.csv'), PRODUCT_DATA);
    await writeFile(product, JSON.stringify(productWorkspace(path.join(work, 'product.csv')), null, 2));
    await openedCalibration(app, product, 2);
    const ended = await calibrated(app);
    assert.equal(ended.kind, 'completed', JSON.stringify(ended.payload));
    const shown = await confidenceView(app);
    t.diagnostic(`a b t: ${JSON.stringify(shown)}`);
    assert.equal(shown.error, null);
    // The least-squares slope of y over t is sum(t y) / sum(t^2) = 59.8 / 30.
    assert.ok(Math.abs(shown.best.a * shown.best.b - 59.8 / 30) < 1e-3, `a b = ${shown.best.a * shown.best.b}`);
    assert.equal(shown.rankDeficient, true);
    assert.equal(shown.warningShown, true);
    assert.match(shown.warning, /Confidence matrix may be ill-conditioned \(rank deficient\)\.$/);
});
