// A static calibration end to end in the real application: a decay model whose rate k
// is fitted to data made with k = 0.3. The Calibration page sends its section, starts
// the run and follows the back end's events; the fit must end near 0.3 and the best
// objective must never rise from one evaluation to the next.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { launchAndOpen, workspaceWindow } from '../webdriver.mjs';

const binary = process.env.ARBORIX_BINARY;
assert.ok(binary, 'ARBORIX_BINARY names the arborix executable');

const MODEL = [
    "indepvar(t, d, 'Time')",
    "param(k, 0.1_d^-1, 'Decay rate')",
    "dervar(C, 100_g.m^-2, 'Carbon left')",
    '',
    'deriv(C) = -k * C',
    '',
].join('\n');

// C = 100 exp(-0.3 t), the exact solution at k = 0.3, every half day for ten days.
function dataFile() {
    const rows = ['t,C', 'd,g.m^-2'];
    for (let i = 0; i <= 20; i++) {
        const t = i / 2;
        rows.push(`${t},${(100 * Math.exp(-0.3 * t)).toFixed(6)}`);
    }
    return `${rows.join('\n')}\n`;
}

function workspace(csv) {
    return {
        modelling: { modelCode: MODEL },
        datainouts: {
            inputs: [{
                id: 'decay', name: 'Decay data', filePath: csv,
                formatSettings: { headerRows: 2, delimiter: 'Comma (,)', decimalSeparator: 'Point (.)', extractTitles: true, extractTitlesRow: 1, extractUnits: true, extractUnitsRow: 2 },
                timeSettings: { independentVariableColumnIndex: 0, dateColumnEnabled: false, dateColumnIndex: 1, dateFormat: 'dd/MM/yyyy', timeColumnEnabled: false, timeColumnIndex: 1, timeFormat: 'HH:mm:ss', decimalTime: 0, decimalTimeUnit: 'd' },
                columnTitles: [], columnUnits: [],
            }],
            outputs: [],
        },
        simulation: {
            solver: 'RK4Adaptive', simulationFrom: 0, simulationTill: 10,
            userParameterValues: {}, userDerivedInitialValues: {}, inputVariableAssignments: {},
            solverSettings: { RK4Adaptive: { accuracy: 1e-8, maxStepSize: 0.1 } },
        },
        calibration: {
            method: 'Static calibration',
            staticSettings: { calculateConfidenceInformation: false },
            optimiser: 'Simplex',
            optimiserParameters: { Simplex: { accuracy: 1e-10, maxEvaluations: 200 } },
            objectiveVariables: [{ variableName: 'C', inputId: 'decay', columnIndex: 1, standardDeviation: 1, enabled: true }],
            optimiserVariables: [{ variableName: 'k', initialValue: 0.1, minimumValue: 0.01, maximumValue: 1, enabled: true }],
        },
    };
}

let work;
let app;

before(async () => {
    work = await fs.mkdtemp(path.join(os.tmpdir(), 'arborix-calibration-'));
    const csv = path.join(work, 'decay.csv');
    const file = path.join(work, 'decay.arbx');
    await fs.writeFile(csv, dataFile());
    await fs.writeFile(file, JSON.stringify(workspace(csv), null, 2));
    app = await launchAndOpen(binary, work, file, 'calibrationModule');
});

after(async () => {
    if (app) await app.quit();
    if (work) await fs.rm(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

test('a static calibration of k ends near 0.3 with a best objective that never rises', async () => {
    await workspaceWindow(app, path.join(work, 'decay.arbx'), `const m = a.calibrationModule;
        return { file: a.currentWorkspaceFile, ready: Boolean(m && m.optimiserVariables.length === 1 && m.modelComponents) };`);
    await app.execute('window.arborixApp.navigateTo("calibration")');
    // Every batch's records, as the page kept them, and the end of the run.
    await app.execute(`const m = window.arborixApp.calibrationModule;
        window.calibrationEnd = null;
        const end = (kind) => (payload) => { window.calibrationEnd = { kind, payload }; };
        window.__ARBORIX__.event.listen('calibration-completed', (e) => end('completed')(e.payload ?? e));
        window.__ARBORIX__.event.listen('calibration-failed', (e) => end('failed')(e.payload ?? e));
        document.getElementById('calibration-start-button').click();`);
    const ended = await app.waitFor('return window.calibrationEnd', { timeout: 120000, interval: 200 });
    assert.equal(ended.kind, 'completed', JSON.stringify(ended.payload));
    const result = await app.waitFor(`const m = window.arborixApp.calibrationModule;
        if (m.isCalibrationRunning) return null;
        return { best: m.bestOptimiserVariableValues, bests: m.chartSeries.evaluations.map((e) => e.bestObjectiveValue),
                 button: document.getElementById('calibration-start-button').textContent,
                 fill: document.getElementById('calibration-progress-fill').style.width };`, { timeout: 10000 });
    assert.equal(result.button, 'Start');
    assert.equal(result.fill, '100%');
    assert.ok(result.bests.length > 10, `evaluations seen: ${result.bests.length}`);
    for (let i = 1; i < result.bests.length; i++) {
        assert.ok(result.bests[i] <= result.bests[i - 1], `best objective rose at evaluation ${i + 1}: ${result.bests[i - 1]} -> ${result.bests[i]}`);
    }
    assert.ok(Math.abs(result.best.k - 0.3) < 0.005, `k = ${result.best.k}`);
});
