// A local sensitivity analysis end to end in the real application: a decay model
// C' = -k C with k = 0.3. The Sensitivity page sends its section, starts the run and
// follows the back end's events; the relative sensitivity of C to k is then drawn.
// With C = C0 exp(-k t) and k perturbed by ±1 % (central difference), the relative
// sensitivity (dC/dk)·(k/C) is -100·sinh(0.01·k·t), which is -k·t to within 0.002 %.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { launchAndOpen, workspaceWindow } from '../webdriver.mjs';

const binary = process.env.ARBORIX_BINARY;
assert.ok(binary, 'ARBORIX_BINARY names the arborix executable');

const K = 0.3;
const MODEL = [
    "indepvar(t, d, 'Time')",
    `param(k, ${K}_d^-1, 'Decay rate')`,
    "dervar(C, 100_g.m^-2, 'Carbon left')",
    '',
    'deriv(C) = -k * C',
    '',
].join('\n');

const workspace = () => ({
    modelling: { modelCode: MODEL },
    datainouts: { inputs: [], outputs: [] },
    simulation: {
        solver: 'RK4Adaptive', simulationFrom: 0, simulationTill: 10,
        userParameterValues: {}, userDerivedInitialValues: {}, inputVariableAssignments: {},
        solverSettings: { RK4Adaptive: { accuracy: 1e-10, maxStepSize: 0.05 } },
    },
    sensitivity: {
        method: 'Local analysis',
        sourceComponents: [{ variableName: 'k', enabled: true }],
        targetComponents: [{ variableName: 'C', enabled: true, intervalType: 'Fixed value', interval: 1,
            localAnalysisSettings: { scalingType: 'Component value', fixedValue: 1 } }],
    },
});

let work;
let app;

before(async () => {
    work = await fs.mkdtemp(path.join(os.tmpdir(), 'arborix-sensitivity-'));
    const file = path.join(work, 'decay.arbx');
    await fs.writeFile(file, JSON.stringify(workspace(), null, 2));
    app = await launchAndOpen(binary, work, file, 'sensitivityModule');
});

after(async () => {
    if (app) await app.quit();
    if (work) await fs.rm(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

test('a local analysis of C\' = -k C: three runs, and the relative sensitivity drawn is -100 sinh(0.01 k t)', async () => {
    await workspaceWindow(app, path.join(work, 'decay.arbx'), `const m = a.sensitivityModule;
        return { file: a.currentWorkspaceFile, ready: Boolean(m && m.sourceComponents.length === 1 && m.targetComponents.length === 1 && m.modelComponents) };`);
    await app.execute('window.arborixApp.navigateTo("sensitivity")');
    await app.execute(`window.sensitivityEnd = null;
        const end = (kind) => (e) => { window.sensitivityEnd = { kind, payload: e.payload ?? e }; };
        window.__ARBORIX__.event.listen('sensitivity-completed', end('completed'));
        window.__ARBORIX__.event.listen('sensitivity-failed', end('failed'));
        document.getElementById('sensitivity-start-button').click();`);
    const ended = await app.waitFor('return window.sensitivityEnd', { timeout: 120000, interval: 200 });
    assert.equal(ended.kind, 'completed', JSON.stringify(ended.payload));
    const state = await app.waitFor(`const m = window.arborixApp.sensitivityModule;
        if (m.isSensitivityRunning) return null;
        return { button: document.getElementById('sensitivity-start-button').textContent,
                 text: document.getElementById('sensitivity-progress-text').textContent,
                 fill: document.getElementById('sensitivity-progress-fill').style.width };`, { timeout: 10000 });
    assert.deepEqual(state, { button: 'Start', text: 'Local analysis - 3 of 3', fill: '100%' });

    // The user picks the target and the Relative sensitivities view: the page draws the curve of k.
    await app.execute(`const m = window.arborixApp.sensitivityModule;
        m.selectAnalysisComponent('target', 0);
        m.setSensitivityMainContentArea('Relative sensitivities');`);
    const points = await app.waitFor(`const c = window.arborixApp.sensitivityModule.sensitivityCharts.main;
        const d = c && c.data.datasets.find((s) => s.canonicalLabel === 'k');
        return d && d.data.length > 5 ? d.data : null;`, { timeout: 20000, interval: 100 });
    assert.ok(points.some((p) => p.x >= 9.99), `the curve reaches t = 10: ${JSON.stringify(points.at(-1))}`);
    for (const { x: t, y } of points) {
        const expected = -100 * Math.sinh(0.01 * K * t);
        assert.ok(Math.abs(y - expected) <= 1e-4 + 1e-4 * Math.abs(expected), `t = ${t}: ${y} against ${expected}`);
    }
});
