// What automation (WebDriver) finds of the application's windows. The shell keeps a
// spare web view ready for the next window (docs/automation.md): a hidden page at
// about:blank without the page API, listed among WebDriver's window handles. A window
// that takes it keeps its handle, so automation finds a window by its page's label,
// never by a handle that is new. Here every kind of window of the user (a document
// window, the 3D scene pop-up, the chart settings window, the data preview) is opened
// right after a spare was made, and must be reachable under the spare's handle as soon
// as its page has loaded. ARBORIX_AUTOMATION_ROUNDS rounds of the four (1 unless set;
// 10 by hand). Run by ctest (label `desktop`).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { WAIT_LIMIT_MS, launch, userFolders } from '../webdriver.mjs';

const binary = process.env.ARBORIX_BINARY;
assert.ok(binary, 'ARBORIX_BINARY names the arborix executable');
const ROUNDS = Number(process.env.ARBORIX_AUTOMATION_ROUNDS ?? 1);

let work;
let app;
let mainHandle;

before(async () => {
    work = await fs.mkdtemp(path.join(os.tmpdir(), 'arborix-automation-'));
    app = await launch({ binary, args: [], env: { ...userFolders(work), HOME: work } });
    mainHandle = await app.switchToLabel('main');
    await app.waitFor('return Boolean(window.arborixApp && window.arborixApp.startup)');
});

after(async () => {
    if (app) await app.quit();
    if (work) await fs.rm(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

// What the page of `handle` is: its address, its label (none without the page API)
// and whether it has loaded; none when WebDriver cannot reach it.
async function pageOf(handle) {
    try {
        await app.switchTo(handle);
        return await app.execute(`return { url: location.href, loaded: document.readyState === 'complete',
            label: window.__ARBORIX__ ? window.__ARBORIX__.window.getCurrentWindow().label : null }`);
    } catch (error) {
        return { error: String(error?.message) };
    }
}

// The handle of the spare once one is listed that `used` does not hold: a page at
// about:blank without the page API.
async function nextSpare(used) {
    const end = Date.now() + WAIT_LIMIT_MS;
    for (;;) {
        for (const handle of await app.windowHandles()) {
            if (used.has(handle)) continue;
            const page = await pageOf(handle);
            if (page.url === 'about:blank' && page.label === null) return handle;
        }
        if (Date.now() > end) throw new Error('no spare view was made');
        await sleep(20);
    }
}

// Runs `script` in the page of `handle`, opening a window, and answers the handle of the
// window whose page has `label` (or, for a function, a label it accepts) once that page
// has loaded, with what WebDriver answered meanwhile for that handle.
async function open(handle, script, label) {
    await app.switchTo(handle);
    await app.execute(script);
    const accepts = typeof label === 'function' ? label : (found) => found === label;
    const end = Date.now() + WAIT_LIMIT_MS;
    const seen = [];
    for (;;) {
        for (const candidate of await app.windowHandles()) {
            const page = await pageOf(candidate);
            if (page.error) seen.push(`${candidate}: ${page.error}`);
            if (page.label && accepts(page.label) && page.loaded) return { handle: candidate, label: page.label };
        }
        if (Date.now() > end) throw new Error(`no loaded window ${label} reached: ${seen.slice(-5).join('; ')}`);
        await sleep(20);
    }
}

test('every kind of window opened right after a spare was made is reached under its handle once its page has loaded', async () => {
    // The windows there before: main and the document window of the WebDriver session.
    const known = new Set();
    const labels = new Set();
    for (const handle of await app.windowHandles()) {
        const page = await pageOf(handle);
        if (page.label) {
            known.add(handle);
            labels.add(page.label);
        }
    }
    const reached = [];
    const reach = async (kind, round, from, script, label) => {
        const spare = await nextSpare(known);
        const window = await open(from, script, label);
        reached.push({ kind, round, spare, ...window });
        known.add(window.handle);
        labels.add(window.label);
        return window;
    };
    for (let round = 1; round <= ROUNDS; round += 1) {
        // A document window, from main; the auxiliary windows from it.
        const { handle, label: document } = await reach('document', round, mainHandle,
            'window.__ARBORIX__.core.invoke("create_new_window"); return true',
            (found) => found.startsWith('document-') && !labels.has(found));
        await reach('3D scene pop-up', round, handle,
            'window.__ARBORIX__.core.invoke("open_simulation_3d_scene_window"); return true',
            `simulation-3d-scene-${document}`);
        await reach('chart settings', round, handle,
            'window.__ARBORIX__.core.invoke("open_dashboard_settings_window", { itemId: "none", curveId: null }); return true',
            `dashboard-settings-${document}`);
        await reach('data preview', round, handle,
            `window.__ARBORIX__.core.invoke("open_data_preview_window", { inputId: "input-${round}" }); return true`,
            `data-preview-${document}-input-${round}`);
    }
    await app.switchTo(mainHandle);
    // Each window took the spare that was there when it was asked for, and WebDriver
    // reached its page under the spare's handle.
    assert.deepEqual(reached.filter((window) => window.handle !== window.spare), [], JSON.stringify(reached));
});
