// A simulation end to end in the real application: y' = -k y with k = 0.1 and y(0) = 1
// from 0 to 10. The Simulation page starts the run, follows the back end's events and
// draws y in a dashboard chart; at the end of the run the legend reads y(10) = exp(-1).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { chartDashboard, decayModel, rk4Simulation } from '../decay.mjs';
import { openedWorkspace, workspaceWindow } from '../webdriver.mjs';

const binary = process.env.ARBORIX_BINARY;
assert.ok(binary, 'ARBORIX_BINARY names the arborix executable');

const workspace = () => ({
    modelling: { modelCode: decayModel({ name: 'y', initial: '1_g', label: 'Amount left' }) },
    datainouts: { inputs: [], outputs: [] },
    simulation: rk4Simulation({ accuracy: 1e-9 }),
    simulationUI: chartDashboard('y'),
});

const opened = openedWorkspace({ binary, folder: 'simulation', file: 'decay.arbx', workspace, module: 'simulationModule' });

test('a run of y\' = -k y: the chart drawn, the navigator at the end, the legend reading exp(-1)', async () => {
    const { app } = opened;
    await workspaceWindow(app, opened.file, `const m = a.simulationModule;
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
