// The desktop's menu and window handling end to end: the real `arborix` on a
// virtual display with a window manager, under WebKitWebDriver. The page of
// the main window listens for what the back end tells it; xdotool and wmctrl
// play the user; xprop and import look at the windows as the screen shows
// them. One start serves every test (a start is most of the cost). Run by
// ctest (label `desktop`).
//
// A WebDriver session gets a document window of its own, titled like the main
// window ("Arborix - Untitled"): the tests therefore act on the main window by
// its X window id, never by its title.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { activeWindow, launch, run, until, userFolders, visibleWindows } from '../webdriver.mjs';

const binary = process.env.ARBORIX_BINARY;
assert.ok(binary, 'ARBORIX_BINARY names the arborix executable');

let work;
let app;
// The X window id of the main window (decimal, as xdotool writes it).
let mainWindow;
let csvFile;

// Gives the main window the focus as a click on it would, and waits until
// the window manager reports it active.
async function focusMain() {
    await run('xdotool', ['windowactivate', '--sync', mainWindow]);
    await until('the main window active', async () => (await activeWindow()) === mainWindow);
    // The page's view of it: what the back end reports arrives after the focus event.
    await app.waitFor('return document.hasFocus()');
}

// What the main page heard since the last call.
async function heardSinceLastTime() {
    return app.execute('const heard = window.heard; window.heard = []; return heard;');
}

before(async () => {
    work = await fs.mkdtemp(path.join(os.tmpdir(), 'arborix-windows-'));
    // The measured data the Data I/O page reads, chosen through the file dialog.
    csvFile = path.join(work, 'heights.csv');
    // The page's default format skips one line of titles.
    await fs.writeFile(csvFile, 'time,height\n0,1.5\n1,2.5\n2,4\n');
    const dialogs = path.join(work, 'dialogs.jsonl');
    await fs.writeFile(dialogs, `${JSON.stringify({ path: csvFile })}\n`);
    app = await launch({
        binary,
        args: [],
        env: {
            ...userFolders(work),
            ARBORIX_TEST_DIALOGS: dialogs,
        },
    });
    await app.switchToLabel('main');
    await app.waitFor('return window.arborixApp && typeof window.arborixApp.navigateTo === "function"');
    // The page records the back end's close events; an unsaved change makes
    // its close flow ask the user instead of closing the window under the test.
    await app.executeAsync(`const done = arguments[arguments.length - 1];
        window.heard = [];
        const api = window.__ARBORIX__;
        Promise.all(['menu-close', 'window-close'].map((name) =>
            api.event.listen(name, (event) => window.heard.push({ event: name, payload: event.payload }))))
            .then(() => done(true));`);
    await app.execute('window.arborixApp.markDirty(); return true');

    // The main window is the one that comes forward when its page asks for the focus.
    await app.executeAsync(`const done = arguments[arguments.length - 1];
        window.__ARBORIX__.window.getCurrentWindow().setFocus().then(() => done(true), () => done(false));`);
    await app.waitFor('return document.hasFocus()');
    mainWindow = await until('the active window', activeWindow);
    assert.ok((await visibleWindows('^Arborix - Untitled$')).includes(mainWindow));
});

after(async () => {
    if (app) await app.quit();
    // A web process that is still ending may write its cache while the folder goes.
    if (work) await fs.rm(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

describe('the data preview', () => {
    test('View on the Data I/O page opens the preview window of the input with its data', async () => {
        await focusMain();
        // Add a text input; its file comes from the file dialog.
        await app.click(await app.find('#dataio-add-input'));
        const item = await app.waitFor(`return [...document.querySelectorAll('.dataio-type-menu-item')]
            .find((e) => e.textContent.trim() === 'Text file') || null`);
        await app.click(Object.values(item)[0]);
        // The page draws the input again once its file is read: the button is
        // clicked as it stands once the table shows the file's rows.
        await app.waitFor('return document.querySelectorAll(".dataio-view-button").length === 1 '
            + '&& document.querySelectorAll(".tabulator-row").length === 3', { timeout: 20000 });
        const inputId = await until('the View button clicked', async () => {
            try {
                const view = await app.find('.dataio-view-button');
                const id = await app.execute('return arguments[0].dataset.inputId', { 'element-6066-11e4-a52e-4f735466cecf': view });
                await app.click(view);
                return id;
            } catch (error) {
                if (!String(error.message).includes('stale element')) throw error;
                return null;
            }
        });

        // The preview stays hidden until its page is ready, then shows with its own label's data.
        const [id] = await until('the preview window', async () => {
            const ids = await visibleWindows('^Data Preview$');
            return ids.length ? ids : null;
        });
        const shot = path.join(work, 'preview.png');
        await run('import', ['-window', id, shot]);
        assert.equal((await run('identify', ['-format', '%w %h', shot])).trim(), '500 300');
        const { ok: input } = await app.call('dataio_get_input', { inputId });
        const mainHandle = await app.windowHandle();
        try {
            await app.switchToLabel(`data-preview-main-${inputId}`);
            // The header names the input; the chart holds the selected column
            // (the first), then the next one after the right arrow key.
            const shown = (label) => app.waitFor(`const chart = window.dataPreviewWindow.chartManager;
                const title = document.querySelector('.preview-title')?.textContent ?? '';
                const data = chart.currentDataset;
                return title && data && data.seriesLabel === arguments[0]
                    ? { title, x: data.xValues, y: data.yValues, label: data.seriesLabel } : null;`,
            { timeout: 20000, args: [label] });
            assert.deepEqual(await shown('Column 1'), { title: input.name, x: [0, 1, 2], y: [0, 1, 2], label: 'Column 1' });
            await run('xdotool', ['windowactivate', '--sync', id]);
            await run('xdotool', ['key', 'Right']);
            assert.deepEqual(await shown('Column 2'), { title: input.name, x: [0, 1, 2], y: [1.5, 2.5, 4], label: 'Column 2' });
        } finally {
            await app.switchTo(mainHandle);
        }
    });

    test('closed by the window manager, the preview opens again with one click on View', async () => {
        const [id] = await visibleWindows('^Data Preview$');
        assert.ok(id, 'the preview of the test before is open');
        // The window manager's close, as the title bar's close button or Alt+F4 asks for it.
        await run('wmctrl', ['-i', '-c', `0x${Number(id).toString(16)}`]);
        await until('the preview window gone', async () => (await visibleWindows('^Data Preview$')).length === 0);
        // The page learns that its preview has gone: its View button is off again.
        await app.waitFor('return !document.querySelector(".dataio-view-button").classList.contains("active")');
        await focusMain();
        await app.click(await app.find('.dataio-view-button'));
        await until('the preview window after one click', async () => (await visibleWindows('^Data Preview$')).length === 1);
    });
});

describe('the modelling page', () => {
    test('an invalid line typed into the editor gives "Model is invalid" and a mark in the gutter', async () => {
        await focusMain();
        await app.click(await app.find('.nav-item[data-page="modelling"]'));
        const editor = await app.waitFor('return document.querySelector(".CodeMirror")', { timeout: 20000 });
        await app.click(Object.values(editor)[0]);
        // The keys go to the editor of the main window.
        await focusMain();
        await app.waitFor('return !!document.activeElement?.closest(".CodeMirror")');
        await run('xdotool', ['type', '--delay', '20', 'x = = 1']);
        await app.waitFor('return document.querySelector(".CodeMirror").CodeMirror.getValue().includes("x = = 1")');
        const state = () => app.execute(`return {
            text: document.getElementById('modelling-validity-text')?.textContent,
            marked: [...document.querySelectorAll('.line-error-gutter .CodeMirror-linenumber')].map((c) => c.textContent),
            listed: [...document.querySelectorAll('.error-item strong')].map((e) => e.textContent) };`);
        let shown;
        try {
            shown = await until('the model checked', async () => {
                shown = await state();
                return shown.text === 'Model is invalid' && shown.marked.length ? shown : null;
            }, 40000);
        } catch (error) {
            throw new Error(`${error.message}: ${JSON.stringify(shown)}`);
        }
        // The line the user typed is the one marked and listed.
        assert.deepEqual(shown, { text: 'Model is invalid', marked: ['1'], listed: ['Line 1:'] });
    });
});

describe('closing a document window', () => {
    test('Ctrl+W reaches the focused page as "menu-close" with its label', async () => {
        await focusMain();
        await heardSinceLastTime();
        await run('xdotool', ['key', '--clearmodifiers', 'ctrl+w']);
        await app.waitFor('return window.heard.length > 0');
        assert.deepEqual(await heardSinceLastTime(), [{ event: 'menu-close', payload: 'main' }]);
    });

    test('the close button reaches the page as "window-close" with its label; the page decides', async () => {
        await heardSinceLastTime();
        await run('wmctrl', ['-i', '-c', `0x${Number(mainWindow).toString(16)}`]);
        await app.waitFor('return window.heard.length > 0');
        assert.deepEqual(await heardSinceLastTime(), [{ event: 'window-close', payload: 'main' }]);
        // The page asks about the unsaved change (the question Ctrl+W brought is still
        // open), and the window stays meanwhile: a call the page makes after hearing the
        // event reaches the back end after any close the page asked for.
        await app.waitFor('return document.querySelector(".close-dialog-title")?.textContent === "Unsaved Changes"');
        assert.equal(await app.executeAsync(`const done = arguments[arguments.length - 1];
            window.__ARBORIX__.window.getByLabel('main').then((found) => done(found?.label ?? null), (e) => done(String(e)));`),
        'main');
        assert.ok((await visibleWindows('^Arborix - Untitled$')).includes(mainWindow));
    });
});

describe('auxiliary windows', () => {
    test('a settings window stays hidden until its page is ready, then shows without a frame', async () => {
        await focusMain();
        assert.deepEqual(await app.call('set_simulation_module_active', { active: true }), { ok: null });
        assert.deepEqual(await app.call('open_dashboard_settings_window', { itemId: 'chart-1' }), { ok: null });
        // Its page loads and listens, and tells the back end so; the main page has no
        // chart-1 to send it, so it never says that it has rendered, and the window stays
        // hidden. A call from the settings page after that reaches the back end after
        // its word.
        const mainHandle = await app.windowHandle();
        try {
            await app.switchToLabel('dashboard-settings-main');
            await app.waitFor('return window.settingsWindow?.unlisteners.length === 3');
            assert.equal(await app.executeAsync(`const done = arguments[arguments.length - 1];
                window.__ARBORIX__.window.getByLabel('main').then((found) => done(found?.label ?? null), (e) => done(String(e)));`),
            'main');
            assert.equal(await app.execute('return window.settingsWindow.hasNotifiedReady === true'), false);
        } finally {
            await app.switchTo(mainHandle);
        }
        assert.deepEqual(await visibleWindows('^Chart Settings$'), []);

        // What the settings page sends once it has rendered.
        await app.executeAsync(`const done = arguments[arguments.length - 1];
            window.__ARBORIX__.event.emitTo('dashboard-settings-main', 'settings-window-ready', null).then(() => done(true));`);
        const [id] = await until('the settings window', async () => {
            const ids = await visibleWindows('^Chart Settings$');
            return ids.length ? ids : null;
        });
        // The window manager drew no frame around it.
        assert.match(await run('xprop', ['-id', id, '_NET_FRAME_EXTENTS']), /= 0, 0, 0, 0\s*$/);
        const shot = path.join(work, 'settings.png');
        await run('import', ['-window', id, shot]);
        assert.equal((await run('identify', ['-format', '%w %h', shot])).trim(), '650 400');

        // Opening it again makes no second window.
        assert.deepEqual(await app.call('open_dashboard_settings_window', { itemId: 'chart-2' }), { ok: null });
        assert.equal((await visibleWindows('^Chart Settings$')).length, 1);
    });

    test('the 3D scene pop-up starts, asks the document window for its data and shows the object tree', async () => {
        await focusMain();
        await app.execute('window.arborixApp.navigateTo("simulation"); return true');
        assert.deepEqual(await app.call('set_simulation_3d_scene_module_visible', { visible: true }), { ok: null });
        assert.deepEqual(await app.call('open_simulation_3d_scene_window', {}), { ok: null });
        assert.deepEqual(await app.call('set_simulation_3d_scene_visible', { visible: true }), { ok: null });
        await until('the 3D scene window', async () => {
            const ids = await visibleWindows('^3D Scene$');
            return ids.length ? ids : null;
        });
        const mainHandle = await app.windowHandle();
        try {
            await app.switchToLabel('simulation-3d-scene-main');
            // The tree is drawn from the document window's answer: a model without
            // submodel objects shows the top level alone.
            const rows = await app.waitFor(`const rows = [...document.querySelectorAll('.simulation-3d-scene-tree-row')];
                return rows.length ? rows.map((r) => r.textContent.trim()) : null;`, { timeout: 20000 });
            assert.deepEqual(rows, ['Top-level']);
            assert.equal(await app.execute('return document.title'), '3D Scene');
        } finally {
            await app.switchTo(mainHandle);
        }
        assert.deepEqual(await app.call('set_simulation_3d_scene_visible', { visible: false }), { ok: null });
        await until('the 3D scene window hidden', async () => (await visibleWindows('^3D Scene$')).length === 0);
    });
});
