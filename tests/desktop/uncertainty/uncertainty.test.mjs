// An uncertainty analysis end to end in the real application: a parameter p drawn from
// Normal(5, 1) is copied into the algebraic variable y, over 1,000 simulations. The
// page sends its section, starts the run and follows the back end's events; the target
// chart it draws must show the quantiles of Normal(5, 1): 5 − 1.645 = 3.355 for the 5th
// percentile, 5 for the median and 6.645 for the 95th. The analysis draws a Latin
// hypercube sample (each of 1,000 equally likely strata once), so near the 5th
// percentile one stratum spans about 0.01: a tolerance of 0.05 allows a few strata.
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
    "param(p, 5_g, 'Sampled value')",
    "dervar(C, 100_g, 'Carbon left')",
    "algvar(y, g, 'Copy of the sampled value')",
    '',
    'deriv(C) = -k * C',
    'y = p',
    '',
].join('\n');

const SOURCE = {
    variableName: 'p', enabled: true, distributionType: 'Normal',
    uniformMinimum: 1, uniformMaximum: 1, triangularMinimum: 1, triangularMode: 1, triangularMaximum: 1, normalMean: 5, normalStdDev: 1,
};

const WORKSPACE = {
    modelling: { modelCode: MODEL },
    datainouts: { inputs: [], outputs: [] },
    simulation: {
        solver: 'RK4Adaptive', simulationFrom: 0, simulationTill: 2,
        userParameterValues: {}, userDerivedInitialValues: {}, inputVariableAssignments: {},
        solverSettings: { RK4Adaptive: { accuracy: 1e-6, maxStepSize: 0.5 } },
    },
    uncertainty: {
        simulationNumber: 1000,
        sourceComponents: [SOURCE],
        targetComponents: [{ variableName: 'y', enabled: true, intervalType: 'Fixed value', interval: 1, inputId: '', columnIndex: null }],
    },
};

let work;
let app;

before(async () => {
    work = await fs.mkdtemp(path.join(os.tmpdir(), 'arborix-uncertainty-'));
    const file = path.join(work, 'copy.arbx');
    await fs.writeFile(file, JSON.stringify(WORKSPACE, null, 2));
    app = await launchAndOpen(binary, work, file, 'uncertaintyModule');
});

after(async () => {
    if (app) await app.quit();
    if (work) await fs.rm(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

test('Normal(5, 1) copied to a target over 1,000 runs shows its 5th, 50th and 95th percentiles', async (t) => {
    await workspaceWindow(app, path.join(work, 'copy.arbx'), `const m = a.uncertaintyModule;
        return { file: a.currentWorkspaceFile, ready: Boolean(m && m.targetComponents.length === 1 && m.modelComponents) };`);
    await app.execute('window.arborixApp.navigateTo("uncertainty")');
    await app.execute(`window.uncertaintyEnd = null;
        const end = (kind) => (payload) => { window.uncertaintyEnd = { kind, payload }; };
        window.__ARBORIX__.event.listen('uncertainty-completed', (e) => end('completed')(e.payload ?? e));
        window.__ARBORIX__.event.listen('uncertainty-failed', (e) => end('failed')(e.payload ?? e));
        document.getElementById('uncertainty-start-button').click();`);
    const ended = await app.waitFor('return window.uncertaintyEnd', { timeout: 180000, interval: 250 });
    assert.equal(ended.kind, 'completed', JSON.stringify(ended.payload));
    // The user picks the target; the page draws its distribution.
    await app.waitFor(`const row = document.querySelector('#uncertainty-inspector-panel .analysis-component[data-type="target"]');
        if (!row) return null; row.click(); return true;`, { timeout: 10000 });
    const shown = await app.waitFor(`const m = window.arborixApp.uncertaintyModule;
        const c = m.uncertaintyTopChart;
        if (m.isUncertaintyRunning || !c || c.data.datasets.length !== 6) return null;
        const last = (label) => { const d = c.data.datasets.find((s) => s.label === label).data; return d.length ? d[d.length - 1].y : null; };
        return { p5: last('5'), p50: last('50'), mean: last('Mean'), p95: last('95'), points: c.data.datasets[0].data.length,
                 text: document.getElementById('uncertainty-progress-text').textContent,
                 button: document.getElementById('uncertainty-start-button').textContent,
                 variance: m.uncertaintyBottomChart ? m.uncertaintyBottomChart.data.datasets.map((d) => d.data.length) : null };`, { timeout: 20000 });
    t.diagnostic(`percentiles shown: 5th ${shown.p5}, 50th ${shown.p50}, mean ${shown.mean}, 95th ${shown.p95}`);
    assert.equal(shown.button, 'Start');
    assert.equal(shown.text, 'Uncertainty analysis - 1000 of 1000');
    assert.ok(shown.points >= 3, `target times drawn: ${shown.points}`);
    assert.ok(Math.abs(shown.p5 - 3.355) < 0.05, `5th percentile ${shown.p5}`);
    assert.ok(Math.abs(shown.p50 - 5) < 0.05, `median ${shown.p50}`);
    assert.ok(Math.abs(shown.mean - 5) < 0.05, `mean ${shown.mean}`);
    assert.ok(Math.abs(shown.p95 - 6.645) < 0.05, `95th percentile ${shown.p95}`);
    assert.ok(shown.variance && shown.variance[0] > 0, `average variance drawn: ${JSON.stringify(shown.variance)}`);
});
