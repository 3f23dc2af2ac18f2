// A session as a newcomer has it, start to exit, on the real `arborix` under
// WebKitWebDriver: an example opened from the delivered examples, run and saved (its
// chart's title names the units in the legend's notation), a window opened and closed
// with its close button, an untitled window, and main with an unsaved change; Ctrl+Q
// closes every window, "No" in main ends the application with exit code 0; no page
// wrote an error or a warning to its console, and the application printed no error
// or warning of its own. The executable runs through a small script that keeps its
// whole output and exit code.
// Run by ctest (label `desktop`).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import {
    activate, focusCurrentWindow, installedLayout, labelsByHandle as labelsOf, launch, run, until, userFolders, visibleWindows,
} from '../webdriver.mjs';

const UNTITLED = 'Arborix - Untitled';

let work;
let app;
let output;
let status;
let pidFile;
let mainHandle;
let mainWindow;

// The page labels of the session's windows by WebDriver handle; the session stays on main.
function labelsByHandle() {
    return labelsOf(app, mainHandle);
}

// The pages' console is not printed under automation: each page's console errors and
// warnings are kept in local storage, which every window shares, so main can read
// those of windows that have closed.
const KEEP_CONSOLE = `if (!window.__consoleKept) {
        window.__consoleKept = true;
        for (const kind of ['error', 'warn']) {
            const original = console[kind].bind(console);
            console[kind] = (...args) => {
                const kept = JSON.parse(localStorage.getItem('test-console') ?? '[]');
                kept.push(window.__ARBORIX__.window.getCurrentWindow().label + ' ' + kind + ': ' + args.map(String).join(' '));
                localStorage.setItem('test-console', JSON.stringify(kept));
                original(...args);
            };
        }
    }
    return true`;

async function keepConsole(handle) {
    await app.switchTo(handle);
    await app.execute(KEEP_CONSOLE);
    await app.switchTo(mainHandle);
}

// Ctrl+N in main: answers the new window's X id and page label once its page is ready.
async function newWindow() {
    await activate(mainWindow);
    const before = await visibleWindows(`^${UNTITLED}$`);
    const labelsBefore = new Set((await labelsByHandle()).values());
    await run('xdotool', ['key', '--clearmodifiers', 'ctrl+n']);
    const [id] = await until('the new window', async () => {
        const added = (await visibleWindows(`^${UNTITLED}$`)).filter((found) => !before.includes(found));
        return added.length ? added : null;
    });
    const [handle, label] = await until('its page', async () =>
        [...(await labelsByHandle())].find(([, found]) => found && !labelsBefore.has(found)));
    await app.switchTo(handle);
    await app.waitFor('return !!(window.arborixApp && typeof window.arborixApp.navigateTo === "function")');
    await app.execute(KEEP_CONSOLE);
    await app.switchTo(mainHandle);
    return { id, label };
}

before(async () => {
    work = await fs.mkdtemp(path.join(os.tmpdir(), 'arborix-quit-'));
    const binary = await installedLayout(work);
    output = path.join(work, 'output.txt');
    status = path.join(work, 'status.txt');
    pidFile = path.join(work, 'pid.txt');
    // Beside the executable, so that it is the one the driver starts.
    const wrapper = path.join(path.dirname(binary), 'arborix-kept');
    await fs.writeFile(wrapper, `#!/bin/sh\n"${binary}" "$@" >"${output}" 2>&1 &\necho $! >"${pidFile}"\n`
        + `wait $!\necho $? >"${status}"\n`);
    await fs.chmod(wrapper, 0o755);
    app = await launch({ binary: wrapper, args: [], env: { ...userFolders(work), HOME: work } });
    mainHandle = await app.switchToLabel('main');
    await app.waitFor('return window.arborixApp && typeof window.arborixApp.navigateTo === "function"');
    mainWindow = await focusCurrentWindow(app);
    await app.execute('localStorage.removeItem("test-console"); return true');
    await keepConsole(mainHandle);
});

after(async () => {
    if (app) await app.quit();
    // The driver ends the script, not the application it started: a test that failed
    // before the quit leaves it running.
    const pid = Number(await fs.readFile(pidFile, 'utf8').catch(() => ''));
    if (pid && !(await fs.stat(status).catch(() => null))) {
        try {
            process.kill(pid, 'SIGKILL');
        } catch {
            // already ended
        }
    }
    if (work) await fs.rm(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

test('open an example, run it, save, close a window, quit: every window closes, exit code 0, nothing printed amiss', async () => {
    // main gets a change, so the example comes in a window of its own.
    await app.execute('window.arborixApp.markDirty(); return true');
    const labelsBefore = new Set((await labelsByHandle()).values());
    const opened = await app.call('open_example', { exampleId: 'carbon_decay_algebraic', overwriteModified: false });
    assert.equal(opened.ok?.outcome, 'opened', JSON.stringify(opened));
    const [exampleHandle] = await until('the example\'s window', async () =>
        [...(await labelsByHandle())].find(([, found]) => found && !labelsBefore.has(found)));
    await keepConsole(exampleHandle);
    await app.switchTo(exampleHandle);
    await app.waitFor(`const a = window.arborixApp; return a && typeof a.navigateTo === 'function'
        && a.currentWorkspaceFile === arguments[0] && !window.workspaceLoadingDialog?.isVisible()`,
    { args: [opened.ok.workspace_path] });

    await app.execute('window.arborixApp.navigateTo("simulation"); return true');
    await app.waitFor(`const m = window.arborixApp.simulationModule;
        return m.chartInstances.has(m.dashboards[0]?.rows[0]?.items[0]?.id)`);
    await app.click(await app.find('#simulation-page .start-button'));
    await app.waitFor('const m = window.arborixApp.simulationModule; return m.simulationCompleted && !m.isSimulationRunning');
    // The chart's title names its unit as the legend does.
    const { title, legend } = await app.execute(`const m = window.arborixApp.simulationModule;
        const item = m.dashboards[0].rows[0].items[0];
        const chart = m.chartInstances.get(item.id);
        return { title: item.title, legend: chart.options.plugins.legend.labels.generateLabels(chart).map((l) => l.text) };`);
    const titleUnits = [...title.matchAll(/\(([^()]+)\)/g)].map((found) => found[1]);
    for (const text of legend) {
        const unit = text.match(/\(([^()]+)\)(?: \S+)? [←→]$/)?.[1];
        assert.ok(unit && titleUnits.includes(unit), `the legend "${text}" under the title "${title}"`);
    }
    const saved = await app.executeAsync(`const done = arguments[arguments.length - 1];
        Promise.resolve(window.arborixApp.saveDocument()).then(() => done(!window.arborixApp.isDirty), (e) => done(String(e)));`);
    assert.equal(saved, true);
    await app.switchTo(mainHandle);

    // A window opened and closed with its close button; another stays, untitled.
    const closed = await newWindow();
    await run('wmctrl', ['-i', '-c', `0x${Number(closed.id).toString(16)}`]);
    await until('the closed window gone', async () => !(await visibleWindows(`^${UNTITLED}$`)).includes(closed.id));
    await newWindow();

    await activate(mainWindow);
    await run('xdotool', ['key', '--clearmodifiers', 'ctrl+q']);
    // The example's and the untitled window close; main asks.
    assert.equal(await app.waitFor('return document.querySelector(".close-dialog-title")?.textContent ?? null'),
        'Unsaved Changes');
    // What the pages wrote to their console, those of the closed windows included.
    assert.deepEqual(await app.execute('return JSON.parse(localStorage.getItem("test-console") ?? "[]")'), []);
    await app.execute(`[...document.querySelectorAll('.close-dialog-button')].find((b) => b.textContent === 'No').click();
        return true`).catch(() => true);  // the application may end before it answers
    const code = await until('the application ended', () => fs.readFile(status, 'utf8').catch(() => null));
    const printed = await fs.readFile(output, 'utf8');
    assert.equal(code.trim(), '0', printed);
    const amiss = printed.split('\n').filter((line) => /CONSOLE (ERROR|WARN)|^(Warning|Error)\b/i.test(line));
    assert.deepEqual(amiss, [], printed);
    assert.ok(printed.includes('Windows: Exit received'), printed);
});
