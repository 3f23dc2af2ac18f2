// Document windows end to end: the real `arborix` under WebKitWebDriver on a
// virtual display with a window manager. Ctrl+N opens a window and its close
// button closes it with its settings window; a workspace's window goes back
// where it was moved; a quit closes the clean windows, asks in the dirty one,
// keeps running when asked to, and ends when told to close without saving.
// One start serves every test, in order (the last ends the application). Run
// by ctest (label `desktop`).
//
// A WebDriver session gets a document window of its own, titled like the main
// window: windows are told apart by their X window ids and page labels.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import {
    activate, focusCurrentWindow, labelsByHandle as labelsOf, launch, run, until, userFolders, visibleWindows,
} from '../webdriver.mjs';

const binary = process.env.ARBORIX_BINARY;
assert.ok(binary, 'ARBORIX_BINARY names the arborix executable');

const UNTITLED = 'Arborix - Untitled';
const WORKSPACE = '{\n  "modelling": {\n    "modelCode": ""\n  }\n}';

let work;
let app;
let dialogs;
let mainHandle;
let mainWindow;

// The page labels of the session's windows, by WebDriver handle; the session stays on main.
function labelsByHandle() {
    return labelsOf(app, mainHandle);
}

// Runs `script` in the window labelled `label`, then comes back to main.
async function inWindow(label, script, ...args) {
    for (const [handle, found] of await labelsByHandle()) {
        if (found !== label) continue;
        await app.switchTo(handle);
        try {
            return await app.execute(script, ...args);
        } finally {
            await app.switchTo(mainHandle);
        }
    }
    throw new Error(`no window ${label}`);
}

// The next answer of the file dialogs.
async function answerDialog(answer) {
    await fs.appendFile(dialogs, `${JSON.stringify(answer)}\n`);
}

// Where the application keeps the places of workspace windows.
function windowStateFile() {
    return path.join(work, 'config', 'Arborix', 'window-state.json');
}

async function geometry(id) {
    const text = await run('xdotool', ['getwindowgeometry', id]);
    const [, x, y] = text.match(/Position: (-?\d+),(-?\d+)/);
    const [, width, height] = text.match(/Geometry: (\d+)x(\d+)/);
    return { x: Number(x), y: Number(y), width: Number(width), height: Number(height) };
}

// Opens `file` from main, which has an edit, so that it comes in a new
// window; answers that window's X id and label once its page shows the file.
async function openInNewWindow(file) {
    const labelsBefore = new Set((await labelsByHandle()).values());
    await app.execute('window.arborixApp.markDirty(); return true');
    await answerDialog({ path: file });
    const opened = await app.call('open_document_dialog');
    assert.equal(opened.ok?.file_path, file, JSON.stringify(opened));
    const [id] = await until(`the window of ${file}`, async () => {
        const ids = await visibleWindows(`\\(${file.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\)$`);
        return ids.length ? ids : null;
    });
    const label = await until('its page', async () =>
        [...(await labelsByHandle()).values()].find((found) => found && !labelsBefore.has(found)));
    await until('the workspace shown', () => inWindow(label,
        'return window.arborixApp && typeof window.arborixApp.navigateTo === "function" '
        + '&& window.arborixApp.currentWorkspaceFile === arguments[0]', file), 30000);
    return { id, label };
}

before(async () => {
    work = await fs.mkdtemp(path.join(os.tmpdir(), 'arborix-documents-'));
    dialogs = path.join(work, 'dialogs.jsonl');
    await fs.writeFile(dialogs, '');
    app = await launch({
        binary,
        args: [],
        env: {
            ...userFolders(work),
            ARBORIX_TEST_DIALOGS: dialogs,
        },
    });
    mainHandle = await app.switchToLabel('main');
    await app.waitFor('return window.arborixApp && typeof window.arborixApp.navigateTo === "function"');
    mainWindow = await focusCurrentWindow(app);
});

after(async () => {
    if (app) await app.quit();
    if (work) await fs.rm(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

describe('document windows', () => {
    test('Ctrl+N opens a window; its close button closes it with its settings window', async () => {
        await activate(mainWindow);
        const before = await visibleWindows(`^${UNTITLED}$`);
        const labelsBefore = new Set((await labelsByHandle()).values());
        await run('xdotool', ['key', '--clearmodifiers', 'ctrl+n']);
        const [id] = await until('the new window', async () => {
            const added = (await visibleWindows(`^${UNTITLED}$`)).filter((found) => !before.includes(found));
            return added.length ? added : null;
        });
        const label = await until('the new page', async () =>
            [...(await labelsByHandle()).values()].find((found) => found && !labelsBefore.has(found)));
        assert.match(label, /^document-/);
        await until('the new page ready', () => inWindow(label,
            'return !!(window.arborixApp && typeof window.arborixApp.navigateTo === "function")'));
        assert.equal(await inWindow(label, `return window.__ARBORIX__.core.invoke('open_dashboard_settings_window', { itemId: 'chart-1' }).then(() => 'opened')`),
        'opened');
        await until('its settings window', async () =>
            [...(await labelsByHandle()).values()].includes(`dashboard-settings-${label}`));

        await run('wmctrl', ['-i', '-c', `0x${Number(id).toString(16)}`]);
        await until('the window gone', async () => !(await visibleWindows(`^${UNTITLED}$`)).includes(id));
        // The page goes a moment after its window: the view is kept until the page's
        // own close call has been answered.
        await until('its pages gone', async () => {
            const left = [...(await labelsByHandle()).values()];
            return !left.includes(label) && !left.includes(`dashboard-settings-${label}`);
        });
        assert.ok(app.log.join('').includes(
            `Destroying auxiliary window 'dashboard-settings-${label}' for document window '${label}'`));
    });

    test('a workspace window moved and closed opens again where it was', async () => {
        const file = path.join(work, 'placed.arbx');
        await fs.writeFile(file, WORKSPACE);
        const { id } = await openInNewWindow(file);
        await run('xdotool', ['windowmove', '--sync', id, '137', '161']);
        const moved = await geometry(id);
        // The application has seen the move once it has kept it: a move is written to the
        // window state file when the moves have settled, as the corner of the window
        // manager's frame, which the window manager put where the move asked.
        const corner = { x: 137, y: 161 };
        const key = await fs.realpath(file);
        let kept;
        await until('the move kept', async () => {
            kept = await fs.readFile(windowStateFile(), 'utf8').then(JSON.parse, () => ({}));
            const main = kept[key]?.main;
            return main && main.x === corner.x && main.y === corner.y;
        }).catch((error) => {
            throw new Error(`${error.message} at ${JSON.stringify(corner)} under ${key}: ${JSON.stringify(kept)}`);
        });
        await run('wmctrl', ['-i', '-c', `0x${Number(id).toString(16)}`]);
        await until('the window gone', async () => !(await visibleWindows('placed')).includes(id));

        const { id: again } = await openInNewWindow(file);
        assert.notEqual(again, id);
        assert.deepEqual(await until('the window placed', async () => {
            const placed = await geometry(again);
            return placed.x === moved.x && placed.y === moved.y ? placed : null;
        }, 5000).catch(() => geometry(again)), moved);
        await run('wmctrl', ['-i', '-c', `0x${Number(again).toString(16)}`]);
        await until('the window gone again', async () => !(await visibleWindows('placed')).includes(again));
    });
});

describe('quitting', () => {
    test('a quit closes the clean window and asks in the dirty one; Cancel keeps it; No ends the application', async () => {
        // main shows a saved workspace and gets an edit; a new window stays clean.
        // Document windows are asked in the order of their labels, main last.
        const file = path.join(work, 'kept.arbx');
        await fs.writeFile(file, WORKSPACE);
        await app.execute('window.arborixApp.markClean(); return true');
        await answerDialog({ path: file });
        await app.executeAsync(`const done = arguments[arguments.length - 1];
            Promise.resolve(window.arborixApp.openDocument()).then(() => done(true), () => done(false));`);
        await app.waitFor('return window.arborixApp.currentWorkspaceFile === arguments[0]', { args: [file], timeout: 20000 });
        await activate(mainWindow);
        const before = await visibleWindows(`^${UNTITLED}$`);
        const labelsBefore = new Set((await labelsByHandle()).values());
        await run('xdotool', ['key', '--clearmodifiers', 'ctrl+n']);
        const [clean] = await until('the new window', async () => {
            const added = (await visibleWindows(`^${UNTITLED}$`)).filter((found) => !before.includes(found));
            return added.length ? added : null;
        });
        const cleanLabel = await until('its page', async () =>
            [...(await labelsByHandle()).values()].find((found) => found && !labelsBefore.has(found)));
        await until('its page ready', () => inWindow(cleanLabel,
            'return !!(window.arborixApp && typeof window.arborixApp.navigateTo === "function")'));
        await app.execute('window.arborixApp.markDirty(); return true');

        const start = app.log.join('').length;
        const printed = () => app.log.join('').slice(start);
        const question = () => app.waitFor('return document.querySelector(".close-dialog-title")?.textContent ?? null',
            { timeout: 30000 });
        const answer = (text) => app.execute(`[...document.querySelectorAll('.close-dialog-button')]
            .find((b) => b.textContent === arguments[0]).click(); return true`, text);

        await activate(mainWindow);
        await run('xdotool', ['key', '--clearmodifiers', 'ctrl+q']);
        assert.equal(await question(), 'Unsaved Changes');
        assert.ok(!(await visibleWindows(`^${UNTITLED}$`)).includes(clean), 'the clean window closed');
        await answer('Cancel');
        await until('the quit called off', () =>
            printed().includes('Windows quit hook: finalizing quit - cancelling exit'));
        // A call the page makes now reaches the back end after the quit was called off,
        // and any close that came with it: the window is still there.
        const windows = await app.call('plugin:window|get_all_windows');
        assert.ok(windows.ok?.includes('main'), JSON.stringify(windows));
        // One search may miss it (xdotool gives up when a window it walks is destroyed
        // meanwhile), so it is asked again; a closed window would never come back.
        await until('the dirty window staying', async () => (await visibleWindows('kept')).includes(mainWindow));

        await activate(mainWindow);
        await run('xdotool', ['key', '--clearmodifiers', 'ctrl+q']);
        assert.equal(await question(), 'Unsaved Changes');
        await answer('No').catch(() => true);  // the application may end before it answers
        await until('the application ended', () => printed().includes('Windows: Exit received'), 30000);
        // Nothing was saved.
        assert.equal(await fs.readFile(file, 'utf8'), WORKSPACE);
        // The quit's lines, in this order (other lines may come between).
        const expected = [
            'Quit requested - beginning graceful shutdown sequence',
            `Quit workflow targeting 2 window(s): ["${cleanLabel}", "main"]`,
            `Requesting window '${cleanLabel}' to close for application quit`,
            `QuitManager: window '${cleanLabel}' closed. Next target Some("main"). Remaining queue: []`,
            "Requesting window 'main' to close for application quit",
            "Quit sequence cancelled by window 'main'",
            'Windows quit hook: finalizing quit - cancelling exit',
            'Quit requested - beginning graceful shutdown sequence',
            'Quit workflow targeting 1 window(s): ["main"]',
            "Requesting window 'main' to close for application quit",
            'QuitManager: all windows closed, triggering exit.',
            'All document windows closed - exiting application.',
            'Windows quit hook: finalizing quit - allowing exit',
            'No document windows open - exiting immediately',
            'Windows: ExitRequested received - quit already pending, allowing exit',
            'Windows: Exit received',
        ];
        const lines = printed().split('\n');
        let at = 0;
        for (const line of expected) {
            const found = lines.indexOf(line, at);
            assert.ok(found >= 0, `"${line}" after line ${at} of:\n${lines.join('\n')}`);
            at = found + 1;
        }
    });
});
