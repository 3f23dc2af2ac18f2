#!/usr/bin/env node
// What the desktop application holds after repeated analyses in one window: the
// resident memory of the application's process (and of the window's web process)
// before any run, then after each of several identical uncertainty runs, measured once
// the run's end has reached the page and its charts are drawn. What a window keeps after
// a run is that run's results, so the figures after the later runs stay near the one
// after the first. Each figure is taken once it holds still (the page's queries after
// the end answered). Run on a display (a virtual one will do):
//
//   dbus-run-session -- xvfb-run -a -s '-screen 0 1600x1200x24' ./scripts/with-window-manager \
//       node bench/desktop/app/run_memory.mjs [--runs N] [--simulations N] [--binary PATH]
//
// Printed: the resident set of each process before the runs and after each run, in
// MB, and the load average before and after (a loaded machine stretches the runs, not
// the figures).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import fs from 'node:fs/promises';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launchAndOpen, workspaceWindow } from '../../../tests/desktop/webdriver.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const option = (name, fallback) => {
    const at = process.argv.indexOf(name);
    return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
};
const runs = Number(option('--runs', 4));
const simulations = Number(option('--simulations', 200000));
const binary = path.resolve(option('--binary', path.join(root, 'build/bench/cli/arborix')));

// y copies p, drawn from Normal(5, 1), at 101 times: each simulation adds its 101
// values to the window's results.
const WORKSPACE = {
    modelling: { modelCode: "indepvar(t, d, 'Time')\nparam(p, 5_g, 'Sampled value')\nalgvar(y, g, 'Copy')\ny = p\n" },
    datainouts: { inputs: [], outputs: [] },
    simulation: {
        solver: 'Euler', simulationFrom: 0, simulationTill: 100,
        userParameterValues: {}, userDerivedInitialValues: {}, inputVariableAssignments: {},
        solverSettings: { Euler: { stepSize: 1 } },
    },
    uncertainty: {
        simulationNumber: simulations,
        sourceComponents: [{ variableName: 'p', enabled: true, distributionType: 'Normal', uniformMinimum: 1, uniformMaximum: 1,
            triangularMinimum: 1, triangularMode: 1, triangularMaximum: 1, normalMean: 5, normalStdDev: 1 }],
        targetComponents: [{ variableName: 'y', enabled: true, intervalType: 'Fixed value', interval: 1, inputId: '', columnIndex: null }],
    },
};

// The resident set of process `pid` in MB (Linux's /proc).
function residentMegabytes(pid) {
    const status = readFileSync(`/proc/${pid}/status`, 'utf8');
    return Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]) / 1024;
}

const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');
const work = await fs.mkdtemp(path.join(tmpdir(), 'arborix-memory-bench-'));
const file = path.join(work, 'copy.arbx');
await fs.writeFile(file, JSON.stringify(WORKSPACE, null, 2));
console.log(`load average before: ${load()}`);
let app;
try {
    app = await launchAndOpen(binary, work, file, 'uncertaintyModule');
    await workspaceWindow(app, file, `const m = a.uncertaintyModule;
        return { file: a.currentWorkspaceFile, ready: Boolean(m && m.targetComponents.length === 1 && m.modelComponents) };`);
    const [pid] = app.applicationProcesses;
    await app.execute('window.arborixApp.navigateTo("uncertainty")');
    await app.execute(`window.uncertaintyEnd = null;
        for (const kind of ['completed', 'stopped', 'failed'])
            window.__ARBORIX__.event.listen('uncertainty-' + kind, (e) => { window.uncertaintyEnd = kind; });
        return true`);
    const figures = [['before', residentMegabytes(pid)]];
    for (let run = 1; run <= runs; run += 1) {
        const started = Date.now();
        await app.execute(`window.uncertaintyEnd = null; document.getElementById('uncertainty-start-button').click(); return true`);
        const ended = await app.waitFor('return window.uncertaintyEnd', { timeout: 3_600_000, interval: 500 });
        assert.equal(ended, 'completed');
        // The page's queries after the end (each merges the run's results) have been
        // answered once the figure holds still: two samples 3 s apart within 1 %.
        const seconds = ((Date.now() - started) / 1000).toFixed(0);
        let last = residentMegabytes(pid);
        for (let tries = 0; tries < 40; tries += 1) {
            await new Promise((resolve) => { setTimeout(resolve, 3000); });
            const now = residentMegabytes(pid);
            const still = Math.abs(now - last) <= last / 100;
            last = now;
            if (still) break;
        }
        figures.push([`after run ${run} (${seconds} s)`, last]);
    }
    for (const [when, megabytes] of figures) console.log(`${when}: ${megabytes.toFixed(0)} MB`);
} finally {
    if (app) await app.quit();
    await fs.rm(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    console.log(`load average after: ${load()}`);
}
