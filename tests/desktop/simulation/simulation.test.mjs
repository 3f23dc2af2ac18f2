// A simulation end to end in the real application: y' = -k y with k = 0.1 and y(0) = 1
// from 0 to 10. The Simulation page starts the run, follows the back end's events and
// draws y in a dashboard chart; at the end of the run the legend reads y(10) = exp(-1).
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
    "dervar(y, 1_g, 'Amount left')",
    '',
    'deriv(y) = -k * y',
    '',
].join('\n');

const axis = { autoscale: true, minimum: 0, maximum: 1000, logarithmic: false };
const workspace = {
    modelling: { modelCode: MODEL },
    datainouts: { inputs: [], outputs: [] },
    simulation: {
        solver: 'RK4Adaptive', simulationFrom: 0, simulationTill: 10,
        userParameterValues: {}, userDerivedInitialValues: {}, inputVariableAssignments: {},
        solverSettings: { RK4Adaptive: { accuracy: 1e-9, maxStepSize: 0.1 } },
    },
    simulationUI: {
        chartsEnabled: true, chartPlotInterval: 0, shadowsEnabled: true, timeDisplayType: 'decimal',
        dashboards: [{ id: 'dashboard-1', name: 'Decay', rows: [{ id: 'row-1', items: [{
            id: 'item-1', type: 'chart', title: 'y',
            settings: { general: { heightScalingFactor: 1, leftAxis: axis, rightAxis: axis }, curves: [{
                id: 'curve-1', name: 'y', type: 'model', component: 'y', dataioInputId: null, dataioColumnIndex: null,
                lineWidth: 1, lineColor: '#6CCC15', symbolType: 'circle', symbolSize: 0, symbolColor: '#6CCC15', yAxis: 'left',
            }] },
        }] }] }],
    },
};

let work;
let app;

before(async () => {
    work = await fs.mkdtemp(path.join(os.tmpdir(), 'arborix-simulation-'));
    const file = path.join(work, 'decay.arbx');
    await fs.writeFile(file, JSON.stringify(workspace, null, 2));
    app = await launchAndOpen(binary, work, file, 'simulationModule');
});

after(async () => {
    if (app) await app.quit();
    if (work) await fs.rm(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

test('a run of y\' = -k y: the chart drawn, the navigator at the end, the legend reading exp(-1)', async () => {
    await workspaceWindow(app, path.join(work, 'decay.arbx'), `const m = a.simulationModule;
        return { file: a.currentWorkspaceFile,
            ready: Boolean(m && m.independentVariableName && m.independentVariableName() && m.dashboards.length === 1) };`);
    await app.execute('window.arborixApp.navigateTo("simulation")');
    await app.waitFor('return window.arborixApp.simulationModule.chartInstances.has("item-1")', { timeout: 20000 });
    await app.execute('document.querySelector("#simulation-page .start-button").click()');
    const result = await app.waitFor(`const m = window.arborixApp.simulationModule;
        // Ended, and the navigator's deferred set-up (100 ms after the end) done.
        if (m.isSimulationRunning || !m.simulationCompleted || !m.navigatorHandlersAttached) return null;
        const chart = m.chartInstances.get('item-1');
        return { legend: chart.legend.legendItems.map((l) => l.text), points: chart.data.datasets[0].data.length,
                 button: document.querySelector('#simulation-page .start-button').textContent,
                 navigator: getComputedStyle(document.getElementById('range-selection-container')).display,
                 position: document.getElementById('position-input').value, end: m.actualSimulationEnd };`, { timeout: 120000, interval: 200 });
    assert.equal(result.button, 'Start');
    assert.equal(result.navigator, 'block');
    assert.equal(result.end, 10);
    assert.equal(result.position, '10.00');
    assert.ok(result.points > 10, `points drawn: ${result.points}`);
    const match = /^y \(g\) (\S+) ←$/.exec(result.legend[0] ?? '');
    assert.ok(match, `legend: ${JSON.stringify(result.legend)}`);
    assert.ok(Math.abs(Number(match[1]) - Math.exp(-1)) < 1e-5, `y(10) = ${match[1]}, exp(-1) = ${Math.exp(-1)}`);
});
