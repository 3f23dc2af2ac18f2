// A static calibration end to end in the real application: a decay model whose rate k
// is fitted to data made with k = 0.3. The Calibration page sends its section, starts
// the run and follows the back end's events; the fit must end near 0.3 and the best
// objective must never rise from one evaluation to the next.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';

import { decayCalibration, decayData, decayInput, decayModel, rk4Simulation } from '../decay.mjs';
import { openedWorkspace, workspaceWindow } from '../webdriver.mjs';

const binary = process.env.ARBORIX_BINARY;
assert.ok(binary, 'ARBORIX_BINARY names the arborix executable');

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

test('a static calibration of k ends near 0.3 with a best objective that never rises', async () => {
    const { app } = opened;
    await workspaceWindow(app, opened.file, `const m = a.calibrationModule;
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
