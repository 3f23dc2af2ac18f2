// An example end to end on the real `arborix` under WebKitWebDriver: opened
// from the delivered examples into a window of its own, saved, opened again
// and saved again: the file is unchanged and lists its sections in key order.
// The delivered examples are found next to the executable (share/arborix),
// so the test runs a link of the built executable, with the desktop module at
// its place beside it, in a folder laid out as an installation. Run by ctest
// (label `desktop`).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { installedLayout, labelsByHandle, launch, until, userFolders } from '../webdriver.mjs';

let work;
let app;
let dialogs;
let mainHandle;

// The window handles of the session by page label; the session stays on main.
async function labels() {
    const found = new Map();
    for (const [handle, label] of await labelsByHandle(app, mainHandle)) found.set(label, handle);
    return found;
}

// Waits for a new window that has loaded `file` (its model shown, the loading
// dialog gone), switches to it and answers its handle.
async function windowShowing(file, known) {
    const modelCode = JSON.parse(await fs.readFile(file, 'utf8')).modelling.modelCode;
    let lastSeen;
    const handle = await until(`the window of ${file}`, async () => {
        for (const [label, candidate] of await labels()) {
            if (!label || known.has(label)) continue;
            await app.switchTo(candidate);
            const shown = await app.executeAsync(`const done = arguments[arguments.length - 1];
                const a = window.arborixApp;
                if (!a || typeof a.navigateTo !== 'function' || a.currentWorkspaceFile !== arguments[0]
                    || window.workspaceLoadingDialog?.isVisible()) { done(false); return; }
                a.getWorkspaceContentForSave().then((content) => { window.__seen = content.modelling?.modelCode; done(content.modelling?.modelCode === arguments[1]); },
                    () => done(false));`, file, modelCode);
            if (!shown) lastSeen = await app.execute('return [window.__seen, window.arborixApp?.currentWorkspaceFile, window.workspaceLoadingDialog?.isVisible()]');
            await app.switchTo(mainHandle);
            if (shown) return candidate;
        }
        return null;
    }, 120000).catch((e) => { throw new Error(e.message + JSON.stringify(lastSeen)); });
    await app.switchTo(handle);
    return handle;
}

async function save() {
    const saved = await app.executeAsync(`const done = arguments[arguments.length - 1];
        Promise.resolve(window.arborixApp.saveDocument()).then(() => done(!window.arborixApp.isDirty), (e) => done(String(e)));`);
    assert.equal(saved, true);
}

before(async () => {
    work = await fs.mkdtemp(path.join(os.tmpdir(), 'arborix-examples-'));
    const binary = await installedLayout(work);
    dialogs = path.join(work, 'dialogs.jsonl');
    await fs.writeFile(dialogs, '');
    app = await launch({
        binary,
        args: [],
        env: {
            ...userFolders(work),
            HOME: work,
            XDG_DOCUMENTS_DIR: path.join(work, 'Documents'),
            ARBORIX_TEST_DIALOGS: dialogs,
        },
    });
    mainHandle = await app.switchToLabel('main');
    await app.waitFor('return window.arborixApp && typeof window.arborixApp.navigateTo === "function"', { timeout: 30000 });
});

after(async () => {
    if (app) await app.quit();
    if (work) await fs.rm(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

test('an example opened, saved and opened again is saved unchanged, its sections in key order', async () => {
    const known = new Set((await labels()).keys());
    const outcome = await app.call('open_example', { exampleId: 'linear', overwriteModified: false });
    assert.equal(outcome.ok?.outcome, 'opened', JSON.stringify(outcome));
    const file = outcome.ok.workspace_path;
    assert.ok(file, JSON.stringify(outcome));
    const first = await windowShowing(file, known);
    await save();
    const saved = await fs.readFile(file, 'utf8');
    const sections = Object.keys(JSON.parse(saved));
    // Every section the page saves, listed in key order whatever order the page used.
    const pageSections = await app.executeAsync(`const done = arguments[arguments.length - 1];
        window.arborixApp.getWorkspaceContentForSave().then((content) => done(Object.keys(content)), (e) => done(String(e)));`);
    assert.equal(pageSections.length, 9, JSON.stringify(pageSections));
    assert.deepEqual(sections, [...pageSections].sort());

    // Closed and opened again from main, which has an edit so that the file comes in a new window.
    await app.execute('window.__ARBORIX__.core.invoke("force_close_window"); return true');
    await until('the window closed', async () => !(await app.windowHandles()).includes(first), 30000);
    await app.switchTo(mainHandle);
    await app.execute('window.arborixApp.markDirty(); return true');
    await fs.appendFile(dialogs, `${JSON.stringify({ path: file })}\n`);
    const known2 = new Set((await labels()).keys());
    assert.equal((await app.call('open_document_dialog')).ok?.file_path, file);
    await windowShowing(file, known2);
    await app.execute('window.arborixApp.markDirty(); return true');
    await save();
    // Saved byte for byte, the 3D views' cameras included: their orbit controls move an
    // untouched camera by rounding noise, which must not reach the file.
    const again = await fs.readFile(file, 'utf8');
    assert.ok(JSON.parse(saved).modellingUI?.modelSceneViewer?.viewCameras, 'the saved file holds the 3D views\' cameras');
    assert.equal(again, saved);
    await app.switchTo(mainHandle);
});

// The light examples' objects are submodel instances, so the back end lists them in
// the model topology and the Simulation page offers its Light tab for them.
const SUBMODEL_SCENES = [
    { exampleId: 'light_calculations', topology: [
        ['tree', 'Tree'], ['tree.trunk', 'Trunk'], ['tree.crown', 'Crown'],
        ['open_sensor', 'Sensor'], ['shaded_sensor', 'Sensor'],
    ] },
    { exampleId: 'corvane_logo', topology: [
        ['emblem', 'Emblem'], ['emblem.pole', 'Rod'], ['emblem.arrow', 'Rod'], ['emblem.head', 'Head'], ['emblem.sun', 'Sun'],
        ['emblem.leaf_1', 'Leaf'], ['emblem.leaf_2', 'Leaf'], ['emblem.leaf_3', 'Leaf'], ['soil', 'Soil'],
    ] },
];
for (const { exampleId, topology: expected } of SUBMODEL_SCENES) {
    test(`the ${exampleId} example opens with its objects as submodel instances and a Light tab`, async () => {
        const known = new Set((await labels()).keys());
        const outcome = await app.call('open_example', { exampleId, overwriteModified: false });
        assert.equal(outcome.ok?.outcome, 'opened', JSON.stringify(outcome));
        await windowShowing(outcome.ok.workspace_path, known);
        const topology = await app.executeAsync(`const done = arguments[arguments.length - 1];
            window.__ARBORIX__.core.invoke('get_model_topology', {}).then(
                (nodes) => done(nodes.map((n) => [n.path, n.templateName])), (e) => done(String(e)));`);
        assert.deepEqual(new Map(topology), new Map(expected));
        await app.execute('window.arborixApp.navigateTo("simulation"); return true');
        const tabs = await until('the Simulation page\'s Light tab', async () => {
            const shown = await app.execute(`return Array.from(document.querySelectorAll('.inspector-tab'))
                .filter((b) => b.offsetParent !== null).map((b) => b.getAttribute('data-inspector-page'))`);
            return shown.includes('light') ? shown : null;
        }, 30000);
        assert.ok(tabs.includes('light'), JSON.stringify(tabs));
        // The tab opens the light settings of the example's clear sky.
        await app.execute('document.querySelector(\'.inspector-tab[data-inspector-page="light"]\').click(); return true');
        const mode = await until('the Light tab\'s environment', async () => app.execute(
            'const s = document.getElementById("environmental-light-mode-select"); return s && s.offsetParent !== null ? s.value : null'), 30000);
        assert.equal(mode, 'clearSky');
        await app.switchTo(mainHandle);
    });
}

// The window whose page shows the example's workspace, as the catalogue reports it.
async function exampleWindow(exampleId) {
    const label = await until(`the window of ${exampleId}`, async () => {
        const answer = await app.call('get_examples_catalogue');
        if (!answer.ok) return null;
        const catalogue = typeof answer.ok === 'string' ? JSON.parse(answer.ok) : answer.ok;
        const entry = catalogue.examples.find((e) => e.id === exampleId);
        return entry?.openInWindow ?? null;
    }, 60000);
    const handle = await app.switchToLabel(label, { timeout: 30000 });
    await app.waitFor(`const a = window.arborixApp; return a && typeof a.navigateTo === 'function'
        && a.currentWorkspaceFile && !window.workspaceLoadingDialog?.isVisible()`, { timeout: 60000 });
    return handle;
}

// Pixels inside the chart's plot area (legend and axes left out) within a few
// levels of the colour: what of a curve is drawn in the window.
const COLOURED_PIXELS = `const [itemId, colour] = arguments;
    const chart = window.arborixApp.simulationModule.chartInstances.get(itemId);
    if (!chart) return 0;
    const ratio = chart.currentDevicePixelRatio || 1;
    const a = chart.chartArea;
    const x = Math.ceil(a.left * ratio), y = Math.ceil(a.top * ratio);
    const w = Math.floor((a.right - a.left) * ratio), h = Math.floor((a.bottom - a.top) * ratio);
    const want = [1, 3, 5].map((i) => parseInt(colour.slice(i, i + 2), 16));
    const data = chart.canvas.getContext('2d').getImageData(x, y, w, h).data;
    let count = 0;
    for (let p = 0; p < data.length; p += 4) {
        if (data[p + 3] > 200 && want.every((v, k) => Math.abs(data[p + k] - v) <= 24)) count += 1;
    }
    return count > 20 ? count : 0;`;

test('"Install and open", then Start: the example\'s dashboard draws every curve of its chart', async () => {
    const exampleId = 'carbon_decay_dae';
    await app.switchTo(mainHandle);
    await app.execute('window.arborixApp.navigateTo("examples"); return true');
    const button = `.example-card[data-example-id="${exampleId}"] .example-action[data-action="open"]`;
    await app.waitFor(`const b = document.querySelector('${button}'); return b && !b.disabled && b.textContent === 'Install and open'`,
        { timeout: 60000 });
    await app.click(await app.find(button));
    await exampleWindow(exampleId);

    await app.execute('window.arborixApp.navigateTo("simulation"); return true');
    const curves = await app.waitFor(`const m = window.arborixApp.simulationModule;
        const item = m.dashboards[0]?.rows[0]?.items[0];
        return m.chartInstances.has(item?.id) ? item.settings.curves.map((c) => [item.id, c.component, c.lineColor]) : null`,
    { timeout: 60000 });
    assert.deepEqual(curves.map(([, component]) => component), ['S', 'H', 'L', 'R']);
    const [itemId] = curves[0];
    assert.equal(await app.execute('return Array.from(document.querySelectorAll(".dashboard-empty")).some((e) => e.offsetParent !== null)'),
        false, 'not "No dashboard items yet."');

    await app.click(await app.find('#simulation-page .start-button'));
    await app.waitFor(`const m = window.arborixApp.simulationModule;
        return m.simulationCompleted && !m.isSimulationRunning`, { timeout: 120000 });
    // Every curve has the run's samples, and its colour is on the chart's canvas.
    const counts = await app.execute(`const chart = window.arborixApp.simulationModule.chartInstances.get(arguments[0]);
        return chart.data.datasets.map((d) => d.data.length)`, itemId);
    assert.equal(counts.length, 4);
    for (const n of counts) assert.ok(n > 10, `samples drawn: ${JSON.stringify(counts)}`);
    for (const [, component, colour] of curves) {
        const drawn = await app.waitFor(COLOURED_PIXELS, { timeout: 30000, args: [itemId, colour] }).catch(() => 0);
        assert.ok(drawn > 20, `the curve of ${component} (${colour}) is drawn`);
    }
    await app.switchTo(mainHandle);
});

test('an analysis example opens with its targets and sources chosen: its Start runs to the end without a question', async () => {
    const outcome = await app.call('open_example', { exampleId: 'carbon_decay_ode', overwriteModified: false });
    assert.equal(outcome.ok?.outcome, 'opened', JSON.stringify(outcome));
    await exampleWindow('carbon_decay_ode');
    await app.execute('window.arborixApp.navigateTo("sensitivity"); return true');
    await app.waitFor('const b = document.getElementById("sensitivity-start-button"); return b && b.offsetParent !== null', { timeout: 60000 });
    await app.execute(`const m = window.arborixApp.sensitivityModule;
        window.__sensitivityEnd = null;
        for (const [name, end] of [['handleSensitivityCompleted', 'completed'], ['handleSensitivityFailed', 'failed'], ['handleSensitivityStopped', 'stopped']]) {
            const handle = m[name].bind(m);
            m[name] = (payload) => { window.__sensitivityEnd ??= end + (payload?.message ? ': ' + payload.message : ''); return handle(payload); };
        }
        return true`);
    await app.click(await app.find('#sensitivity-start-button'));
    const end = await app.waitFor('return window.__sensitivityEnd', { timeout: 120000 });
    assert.equal(end, 'completed');
    assert.equal(await app.execute('return document.getElementById("sensitivity-start-button").textContent'), 'Start');
    await app.switchTo(mainHandle);
});
