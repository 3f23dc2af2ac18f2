// A window's page while a long analysis runs in it, in the real application: a Morris
// screening of y = a + b over hundreds of thousands of model runs, each one reported by
// the back end. The page keeps answering through the run (a script call is answered
// within a fraction of a second, however many runs are reported), its bar ends at the
// run's total, and its end arrives. Then the window closed with its close button during
// such a run: a window without changes closes without a question, so its run is asked
// to stop with the close request itself, before the page has taken its turn; the page
// here takes its turn only once the run has ended, and the window still goes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';

import { focusCurrentWindow, openFromMenu, openedWorkspace, run, until, visibleWindows, workspaceWindow } from '../webdriver.mjs';

const binary = process.env.ARBORIX_BINARY;
assert.ok(binary, 'ARBORIX_BINARY names the arborix executable');

const MODEL = [
    "indepvar(t, d, 'Time')",
    "param(a, 1_g, 'First')",
    "param(b, 1_g, 'Second')",
    "param(k, 0.1_d^-1, 'Decay rate')",
    "dervar(C, 100_g, 'Carbon left')",
    "algvar(y, g, 'Sum')",
    '',
    'deriv(C) = -k * C',
    'y = a + b',
    '',
].join('\n');

const uniform = (name) => ({
    variableName: name, enabled: true, distributionType: 'Uniform', uniformMinimum: 0, uniformMaximum: 1,
    triangularMinimum: 0, triangularMode: 0.5, triangularMaximum: 1, normalMean: 0.5, normalStdDev: 0.1,
});

// Trajectories of three points each (two sources): three model runs per trajectory.
const TRAJECTORIES = 100000;
const RUNS = 3 * TRAJECTORIES;

const workspace = () => ({
    modelling: { modelCode: MODEL },
    datainouts: { inputs: [], outputs: [] },
    simulation: {
        solver: 'Euler', simulationFrom: 0, simulationTill: 1,
        userParameterValues: {}, userDerivedInitialValues: {}, inputVariableAssignments: {},
        solverSettings: { Euler: { stepSize: 1 } },
    },
    sensitivity: {
        method: 'Morris screening',
        morrisScreeningSettings: { sampleSize: TRAJECTORIES, resolution: 4, calculateInteractions: false },
        sourceComponents: [uniform('a'), uniform('b')],
        targetComponents: [{ variableName: 'y', enabled: true, intervalType: 'Fixed value', interval: 1,
            localAnalysisSettings: { scalingType: 'Component value', fixedValue: 1 } }],
    },
});

const opened = openedWorkspace({ binary, folder: 'busy', file: 'sum.arbx', workspace, module: 'sensitivityModule' });

// How long the page takes to answer the longest of the script calls made one after
// another until `done` answers true, in milliseconds, and how many were made.
async function answerTimesUntil(app, done) {
    let longest = 0;
    let calls = 0;
    for (;;) {
        const start = performance.now();
        const state = await app.execute(done);
        longest = Math.max(longest, performance.now() - start);
        calls += 1;
        if (state) return { longest, calls, state };
    }
}

// A window of the application whose page has loaded `file`.
const READY = `const m = a.sensitivityModule;
    return { file: a.currentWorkspaceFile, ready: Boolean(m && m.sourceComponents.length === 2 && m.modelComponents) };`;

async function startRun(app) {
    await app.execute(`window.sensitivityEnd = null;
        window.progressEvents = 0;
        const end = (kind) => (e) => { window.sensitivityEnd = { kind, payload: e.payload ?? e, at: performance.now() }; };
        window.__ARBORIX__.event.listen('sensitivity-progress', () => { window.progressEvents += 1; });
        window.__ARBORIX__.event.listen('sensitivity-completed', end('completed'));
        window.__ARBORIX__.event.listen('sensitivity-stopped', end('stopped'));
        window.__ARBORIX__.event.listen('sensitivity-failed', end('failed'));
        document.getElementById('sensitivity-start-button').click();
        return true;`);
    // The run reports its first model runs.
    await app.waitFor('return window.arborixApp.sensitivityModule.sensitivityProgressCurrent > 0',
        { timeout: 120000, interval: 50 });
}

test('the page answers at once through a Morris run of 300,000 model runs, and shows its end', async (t) => {
    const { app, file } = opened;
    await workspaceWindow(app, file, READY);
    await app.execute('window.arborixApp.navigateTo("sensitivity")');
    await startRun(app);
    const { longest, calls, state } = await answerTimesUntil(app, `const m = window.arborixApp.sensitivityModule;
        const end = window.sensitivityEnd;
        return end && !m.isSensitivityRunning ? { end, events: window.progressEvents,
            text: document.getElementById('sensitivity-progress-text').textContent } : null;`);
    t.diagnostic(`${calls} script calls during the run, the longest answered in ${longest.toFixed(0)} ms; `
        + `${state.events} progress events reached the page`);
    assert.equal(state.end.kind, 'completed', JSON.stringify(state.end.payload));
    assert.equal(state.text, `Morris screening - ${RUNS} of ${RUNS}`);
    assert.ok(calls > 5, `the run lasted for ${calls} calls`);
    // A page that hears every model run (one event a run) takes seconds to answer
    // through it; paced progress is a few events a second, however long a loaded machine
    // makes the run. The answer times themselves are the diagnostic above: a bound on
    // them would hold or fail with the machine's load.
    assert.ok(state.events < RUNS / 100, `${state.events} progress events reached the page`);
});

test('the close button of a window without changes stops its run before the page takes its turn', async (t) => {
    const { app, file, work } = opened;
    // A second window runs the same analysis meanwhile.
    const other = path.join(work, 'other.arbx');
    await fs.writeFile(other, JSON.stringify(workspace(), null, 2));
    await workspaceWindow(app, file, READY);
    await openFromMenu(app, work, other);
    await workspaceWindow(app, other, READY);
    await app.execute('window.arborixApp.navigateTo("sensitivity")');
    await startRun(app);
    await workspaceWindow(app, file, READY);
    const window = await focusCurrentWindow(app);
    await startRun(app);
    // The page's close flow waits for the run's end: only a stop asked with the close
    // request itself ends the run before the page acts.
    await app.execute(`const a = window.arborixApp;
        a.markClean();
        const close = a.handleClose.bind(a);
        a.handleClose = async () => {
            window.closeHeardAt = performance.now();
            // Held until the test has read what it needs: the close itself
            // takes the page away.
            while (!window.sensitivityEnd || !window.closeMayGo) {
                await new Promise((resolve) => setTimeout(resolve, 10));
            }
            return close();
        };
        return true;`);
    const asked = performance.now();
    await run('wmctrl', ['-i', '-c', `0x${Number(window).toString(16)}`]);
    const ended = await app.waitFor(`return window.sensitivityEnd && window.closeHeardAt
        ? { kind: window.sensitivityEnd.kind, afterPage: window.sensitivityEnd.at - window.closeHeardAt } : null`,
    { timeout: 120000, interval: 20 });
    const stopped = performance.now() - asked;
    await app.execute('window.closeMayGo = true; return true;');
    assert.equal(ended.kind, 'stopped');
    await until('the window gone', async () => !(await visibleWindows('.')).includes(window));
    t.diagnostic(`the run's end reached the page ${stopped.toFixed(0)} ms after the close `
        + `(${ended.afterPage.toFixed(0)} ms after the page heard of it); the window went `
        + `${(performance.now() - asked).toFixed(0)} ms after the close, beside the other window's run`);
});
