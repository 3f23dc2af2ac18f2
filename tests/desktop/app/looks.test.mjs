// What the user sees in the real window, under the desktop's light, dark and
// high-contrast GTK themes: every list, field and button of the pages (each tab of
// their inspectors, the 3D structure's "Camera" list, the item settings window) is read
// from the window's pixels (ImageMagick's import, as the screen shows it), never from
// the page's styles, since the web view paints native controls from the desktop's
// theme and Chromium's page tests cannot see that; so is an open list, which is the
// desktop's own menu. And the sidebar: after a page is chosen with the real pointer it
// gets out of the way of the page once the pointer leaves it, while the keyboard still
// opens it. One start of the application per theme visits every page.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs/promises';
import path from 'node:path';

import { chartDashboard, decayCalibration, decayData, decayInput, decayModel, rk4Simulation } from '../decay.mjs';
import { activeWindow, openedWorkspace, run, until, visibleWindows, workspaceWindow } from '../webdriver.mjs';
import { inPart } from '../../support/parts.mjs';

const binary = process.env.ARBORIX_BINARY;
assert.ok(binary, 'ARBORIX_BINARY names the arborix executable');

// WCAG's minimum for text; 3 for the outline of a control without text.
const TEXT_CONTRAST = 4.5;
const CONTROL_CONTRAST = 3;

// The decay model with an input variable read from the data.
const MODEL = `${decayModel()}inputvar(M, g.m^-2, 'Measured carbon')\n`;

// A workspace that gives every page its lists: an input (the Data I/O format lists,
// the time column), an input variable read from it (its input and column lists), a
// dashboard (its switch), the solver and time lists, a calibration (its objective's
// data lists), a sensitivity and an uncertainty section with a target each (interval,
// scaling, data input and column lists) and an uncertain source (its distribution).
function workspace(work) {
    return {
        modelling: { modelCode: MODEL },
        datainouts: { inputs: [decayInput(path.join(work, 'decay.csv'))], outputs: [] },
        simulation: rk4Simulation({
            accuracy: 1e-8,
            inputVariableAssignments: { M: { variableName: 'M', inputId: 'decay', columnIndex: 1, interpolation: 'linear' } },
        }),
        simulationUI: chartDashboard('C'),
        calibration: decayCalibration(),
        sensitivity: {
            method: 'Local analysis',
            sourceComponents: [{ variableName: 'k', enabled: true }],
            targetComponents: [{ variableName: 'C', enabled: true, intervalType: 'Fixed value', interval: 1,
                localAnalysisSettings: { scalingType: 'Component value', fixedValue: 1 } }],
        },
        uncertainty: {
            simulationNumber: 100,
            sourceComponents: [{
                variableName: 'k', enabled: true, distributionType: 'Normal',
                uniformMinimum: 0.05, uniformMaximum: 0.15, triangularMinimum: 0.05, triangularMode: 0.1, triangularMaximum: 0.15,
                normalMean: 0.1, normalStdDev: 0.01,
            }],
            targetComponents: [{ variableName: 'C', enabled: true, intervalType: 'Data I/O column', interval: 1, inputId: 'decay', columnIndex: 0 }],
        },
    };
}

// ---- pixels --------------------------------------------------------------------------

function execBuffer(program, args) {
    return new Promise((resolve, reject) => {
        execFile(program, args, { encoding: 'buffer', maxBuffer: 256 << 20 }, (error, stdout, stderr) => {
            if (error) reject(new Error(`${program} ${args.join(' ')}: ${error.message} ${stderr}`));
            else resolve(stdout);
        });
    });
}

// The pixels of an X window (or 'root') as the screen shows them: { width, height, rgb }.
async function grab(window, file) {
    await run('import', ['-window', window, file]);
    const [width, height] = (await run('identify', ['-format', '%w %h', file])).trim().split(' ').map(Number);
    const rgb = await execBuffer('convert', [file, '-depth', '8', 'rgb:-']);
    assert.equal(rgb.length, width * height * 3, `${file}: ${width}x${height} pixels`);
    return { width, height, rgb };
}

function pixel(shot, x, y) {
    const i = (y * shot.width + x) * 3;
    return [shot.rgb[i], shot.rgb[i + 1], shot.rgb[i + 2]];
}

function luminance([r, g, b]) {
    const lin = (c) => {
        const s = c / 255;
        return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

function contrast(a, b) {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
}

const hex = (c) => `#${c.map((v) => v.toString(16).padStart(2, '0').toUpperCase()).join('')}`;

// Within a rectangle of the shot: the face (the commonest colour) and the colour that
// stands out most from it (the text's strokes), with their contrast.
function measure(shot, { x, y, width, height }) {
    const counts = new Map();
    const seen = [];
    for (let j = Math.max(0, y); j < Math.min(shot.height, y + height); j++) {
        for (let i = Math.max(0, x); i < Math.min(shot.width, x + width); i++) {
            const c = pixel(shot, i, j);
            const key = (c[0] << 16) | (c[1] << 8) | c[2];
            counts.set(key, (counts.get(key) ?? 0) + 1);
            seen.push(c);
        }
    }
    if (!seen.length) return null;
    const faceKey = [...counts.entries()].sort((a, b) => b[1] - a[1])[0][0];
    const face = [(faceKey >> 16) & 255, (faceKey >> 8) & 255, faceKey & 255];
    let ink = face;
    let ratio = 1;
    for (const c of seen) {
        const r = contrast(c, face);
        if (r > ratio) {
            ratio = r;
            ink = c;
        }
    }
    return { face: hex(face), ink: hex(ink), ratio: Math.round(ratio * 100) / 100 };
}

// ---- the page's controls ---------------------------------------------------------------

// Every control the user can see on the current page, with where its text or box lies
// (CSS pixels of the web view), the colour the page gives its face, and what it shows.
const CONTROLS = `
    const opaque = (colour) => { const m = /rgba?\\(([^)]+)\\)/.exec(colour); if (!m) return null;
        const [r, g, b, a = 1] = m[1].split(',').map(Number); return a >= 1 ? [r, g, b] : (a === 0 ? 'none' : null); };
    // The colour behind an element: its own background or, when that is transparent,
    // the nearest ancestor's; null when a translucent layer or opacity makes it a blend.
    const face = (el) => {
        for (let node = el; node instanceof Element; node = node.parentElement) {
            if (Number(getComputedStyle(node).opacity) < 1) return null;
            const own = opaque(getComputedStyle(node).backgroundColor);
            if (own === null) return null;
            if (own !== 'none') return own;
        }
        return null;
    };
    const shown = (el) => {
        const r = el.getBoundingClientRect();
        if (r.width < 8 || r.height < 8 || r.right > innerWidth || r.bottom > innerHeight || r.left < arguments[0] || r.top < 0) return false;
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return Boolean(hit && (hit === el || el.contains(hit)));
    };
    const describe = (el) => {
        const id = el.id ? '#' + el.id : '';
        const cls = typeof el.className === 'string' && el.className.trim() ? '.' + el.className.trim().split(/\\s+/).join('.') : '';
        const label = el.getAttribute('aria-label') || el.getAttribute('data-field') || '';
        return el.tagName.toLowerCase() + id + cls + (label ? '[' + label + ']' : '');
    };
    const found = [];
    for (const el of document.querySelectorAll('select, input, button')) {
        if (!shown(el)) continue;
        const r = el.getBoundingClientRect();
        const box = { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) };
        const tag = el.tagName.toLowerCase();
        const type = tag === 'input' ? (el.type || 'text') : tag;
        let text = '';
        if (tag === 'select') text = el.selectedOptions[0]?.textContent.trim() ?? '';
        else if (tag === 'button') text = el.textContent.trim();
        else if (!['checkbox', 'radio', 'color', 'range', 'file', 'hidden'].includes(type)) text = el.value;
        found.push({ name: describe(el), type, disabled: el.disabled, text, box, face: face(el) });
    }
    return found;`;

// Checks each control against the window's pixels; adds what is wrong to `problems`
// and every measure to `figures`.
function judge(place, controls, shot, offset, problems, figures) {
    for (const control of controls) {
        const at = { x: offset.x + control.box.x, y: offset.y + control.box.y };
        const where = `${place} ${control.name}${control.disabled ? ' (disabled)' : ''}`;
        if (control.type === 'checkbox' || control.type === 'radio') {
            // The box against the page around it.
            const m = measure(shot, { x: at.x - 2, y: at.y - 2, width: control.box.width + 4, height: control.box.height + 4 });
            figures.push({ where, ...m });
            if (m.ratio < CONTROL_CONTRAST) problems.push(`${where}: the box stands out ${m.ratio}:1 (${m.ink} on ${m.face})`);
            continue;
        }
        // The face: what the page asks for, not the theme's.
        const inner = {
            x: at.x + 3, y: at.y + 3,
            // lists keep their arrow, number fields their spin buttons, at the right
            width: control.box.width - 6 - (['select', 'number'].includes(control.type) ? 22 : 0),
            height: control.box.height - 6,
        };
        const m = measure(shot, inner);
        if (!m) continue;
        if (Array.isArray(control.face)) {
            const wanted = control.face;
            const actual = [1, 3, 5].map((i) => parseInt(m.face.slice(i, i + 2), 16));
            if (wanted.some((v, i) => Math.abs(v - actual[i]) > 12)) {
                problems.push(`${where}: its face is ${m.face} in the window, the page gives ${hex(wanted)}`);
            }
        }
        if (!control.text.trim()) continue;
        figures.push({ where, text: control.text, ...m });
        // Buttons keep the pages' own colours (white on green or orange), which the
        // face check above holds; their figures are reported.
        if (control.type !== 'button' && m.ratio < TEXT_CONTRAST) {
            problems.push(`${where} "${control.text}": text ${m.ink} on ${m.face}, contrast ${m.ratio}:1`);
        }
    }
}

// The application's windows that the window manager does not frame and that are shown:
// an open list's menu (and tooltips), as { id, width, height }.
async function popupWindows() {
    const found = [];
    for (const line of (await run('xwininfo', ['-root', '-children'])).split('\n')) {
        const m = /^\s*(0x[0-9a-f]+) "[^"]*": \("[^"]*" "Arborix"\)\s+(\d+)x(\d+)\+/.exec(line);
        if (!m || Number(m[2]) < 20 || Number(m[3]) < 10) continue;
        const state = await run('xwininfo', ['-id', m[1]]).catch(() => '');
        if (/Map State: IsViewable/.test(state)) found.push({ id: m[1], width: Number(m[2]), height: Number(m[3]) });
    }
    return found;
}

// Where the web view lies inside the X window: it fills the window below the menu bar.
// Whether the page has no transition or animation under way that ends (a spinner that
// turns for ever is at rest as far as the pixels of a still control go).
const AT_REST = `document.getAnimations().every((a) => a.playState !== 'running'
    || a.effect?.getComputedTiming().endTime === Infinity)`;

// Answers once the page has drawn two frames after the call.
async function nextFrames(app) {
    await app.executeAsync(`const done = arguments[arguments.length - 1];
        requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);
}

async function webViewOffset(app, shot) {
    const [width, height] = await app.execute('return [innerWidth, innerHeight]');
    return { x: shot.width - width, y: shot.height - height };
}

// ---- one start per theme ---------------------------------------------------------------

// The desktop's default theme, its dark variant and the high-contrast one (all three
// come with GTK itself); ctest runs them as parts of this file, side by side.
for (const theme of inPart(['Adwaita', 'Adwaita:dark', 'HighContrast'])) {
    describe(`under GTK_THEME=${theme}`, () => {
        const keep = Boolean(process.env.ARBORIX_LOOKS_KEEP);
        const opened = openedWorkspace({
            binary, folder: 'looks', file: 'decay.arbx', workspace, module: 'simulationModule', env: { GTK_THEME: theme }, keep,
            files: { 'decay.csv': decayData(Array.from({ length: 11 }, (_, t) => t)) },
        });
        let app;
        let mainWindow;
        const shots = () => path.join(opened.work, theme.replace(':', '-'));

        async function focusMain() {
            await run('xdotool', ['windowactivate', '--sync', mainWindow]);
            await until('the main window active', async () => (await activeWindow()) === mainWindow);
            await app.waitFor('return document.hasFocus()');
        }

        before(async () => {
            ({ app } = opened);
            await fs.mkdir(shots());
            await workspaceWindow(app, opened.file, `const m = a.simulationModule;
                return { file: a.currentWorkspaceFile,
                    ready: Boolean(m && m.dashboards.length === 1 && a.calibrationModule && a.sensitivityModule && a.uncertaintyModule) };`);
            await app.executeAsync(`const done = arguments[arguments.length - 1];
                window.__ARBORIX__.window.getCurrentWindow().setFocus().then(() => done(true), () => done(false));`);
            await app.waitFor('return document.hasFocus()');
            mainWindow = await until('the active window', activeWindow);
            // Room for every page's lists on the screen of the virtual display.
            await run('xdotool', ['windowsize', '--sync', mainWindow, '1500', '1100']);
            await app.waitFor('return innerHeight > 1000', { timeout: 20000 });
        });

        // What each page shows once its lists are filled in: `enter` runs once on the
        // page, `ready` is waited for.
        const listsShown = (container) => `[...document.querySelectorAll('#${container} select')]
            .filter((s) => s.getClientRects().length && s.selectedOptions.length).length`;
        const visibleLists = (container, count) => `return ${listsShown(container)} >= ${count};`;
        // The views of a page are its default one, then each tab of its inspector in turn.
        const PAGES = [
            { page: 'data-io', lists: 3, enter: 'window.arborixApp.dataIOModule.selectInput("decay")', ready: visibleLists('data-io-page', 3) },
            { page: 'modelling', lists: 0, ready: 'return Boolean(document.querySelector("#modelling-page .CodeMirror"));' },
            // The 3D structure: its viewport's "Camera" list over the scene.
            { page: 'modelling', view: '3D structure', lists: 1, enter: 'window.arborixApp.modellingModule.setModellingMainContentView("3D")',
                ready: `return [...document.querySelectorAll('#modelling-page select.model-scene-viewport-view')]
                    .some((s) => s.getClientRects().length && s.selectedOptions[0]?.textContent === 'Camera');`,
                leave: 'window.arborixApp.modellingModule.setModellingMainContentView("Equations")' },
            // `tabs`: the inspector's tabs, each with what is chosen in it (`choose`, run in
            // the page) and how many lists the page then shows at least.
            { page: 'simulation', lists: 1, ready: visibleLists('simulation-page', 1), tabs: [
                { tab: 'Model components', choose: 'simulationModule.selectModelComponent("M")', lists: 3 },
                { tab: 'Dashboards', lists: 1 },
                { tab: 'Settings', lists: 5 },
            ] },
            { page: 'calibration', lists: 0, ready: visibleLists('calibration-page', 0), tabs: [
                { tab: 'Variables', choose: 'calibrationModule.selectObjectiveVariable(0)', lists: 2 },
                { tab: 'Settings', lists: 2 },
            ] },
            { page: 'sensitivity', lists: 0, ready: visibleLists('sensitivity-page', 0), tabs: [
                { tab: 'Components', choose: 'sensitivityModule.selectAnalysisComponent("target", 0)', lists: 2 },
                { tab: 'Settings', lists: 1 },
            ] },
            { page: 'uncertainty', lists: 0, ready: visibleLists('uncertainty-page', 0), tabs: [
                { tab: 'Components', choose: 'uncertaintyModule.selectAnalysisComponent("source", 0)', lists: 1 },
                { tab: 'Components', choose: 'uncertaintyModule.selectAnalysisComponent("target", 0)', lists: 3 },
                { tab: 'Settings', lists: 0 },
            ] },
        ];

        // The pointer away from every control (a hover would tint it), and the page at
        // rest: the page has seen the pointer leave, no transition is under way, and two
        // frames were drawn after that.
        async function settle() {
            await run('xdotool', ['mousemove', '--window', mainWindow, '1', '1']);
            await app.waitFor(`return !document.querySelector('body :hover') && ${AT_REST}`);
            await nextFrames(app);
        }

        // Reads the current view of `page` from the window's pixels.
        async function look(place, lists, problems, figures) {
            await settle();
            const controls = await app.execute(CONTROLS, 60);
            const shot = await grab(mainWindow, path.join(shots(), `${place.replace(/[^A-Za-z0-9-]+/g, '_')}.png`));
            const offset = await webViewOffset(app, shot);
            // The mapping from page to window is right: the active page's button is green.
            const active = await app.execute(`const r = document.querySelector('.nav-item.active').getBoundingClientRect();
                return [Math.round(r.left + 4), Math.round(r.top + r.height / 2)];`);
            assert.equal(hex(pixel(shot, offset.x + active[0], offset.y + active[1])), '#6CCC15',
                `${place}: the window's pixels line up with the page`);
            const shownLists = controls.filter((c) => c.type === 'select');
            if (shownLists.length < lists) {
                problems.push(`${place}: ${shownLists.length} lists shown, ${lists} expected: ${controls.map((c) => c.name).join(', ')}`);
            }
            judge(place, controls, shot, offset, problems, figures);
        }

        test('every list, field and button of every page is legible in the window', async () => {
            await focusMain();
            const problems = [];
            const figures = [];
            for (const { page, view, lists, enter, ready, leave, tabs } of PAGES) {
                const place = view ? `${page} ${view}` : page;
                await app.execute(`window.arborixApp.navigateTo(${JSON.stringify(page)})`);
                if (enter) {
                    await app.executeAsync(`const done = arguments[arguments.length - 1];
                        Promise.resolve(${enter}).then(() => done(true), (e) => done(String(e)));`);
                }
                await app.waitFor(ready, { timeout: 30000 }).catch(() => {
                    throw new Error(`${place} did not show its lists`);
                });
                await look(place, lists, problems, figures);
                if (leave) await app.execute(leave);
                // Each tab of the inspector, chosen as a click on it chooses it.
                for (const { tab: title, choose, lists: tabLists } of tabs ?? []) {
                    const tab = `#${page}-page .inspector-tabs .inspector-tab[title=${JSON.stringify(title)}]`;
                    const chosen = await app.execute(`const tab = document.querySelector(${JSON.stringify(tab)});
                        if (!tab) return false;
                        if (!tab.classList.contains('active')) tab.click();
                        return true;`);
                    assert.ok(chosen, `${page}: no inspector tab "${title}"`);
                    if (choose) await app.execute(`window.arborixApp.${choose}`);
                    await app.waitFor(`return Boolean(document.querySelector(${JSON.stringify(`${tab}.active`)}))
                        && ${listsShown(`${page}-page`)} >= ${tabLists};`, { timeout: 30000 })
                        .catch(() => {
                            throw new Error(`${page}: the "${title}" tab did not show its ${tabLists} lists`);
                        });
                    await look(`${page} ${title} tab${choose ? ` (${choose.replace(/^\w+\./, '')})` : ''}`, tabLists, problems, figures);
                }
            }
            await fs.writeFile(path.join(shots(), 'figures.json'), JSON.stringify(figures, null, 1));
            if (process.env.ARBORIX_LOOKS_KEEP) {
                for (const f of figures) process.stdout.write(`# ${theme} ${f.where}: ${f.ratio}:1 (${f.ink} on ${f.face})\n`);
            }
            assert.deepEqual(problems, []);
        });

        test('an open list shows its choices legibly', async () => {
            await focusMain();
            await app.execute('window.arborixApp.navigateTo("simulation")');
            await app.execute(`document.querySelector('#simulation-page .inspector-tab[title="Settings"]').click()`);
            const list = await app.waitFor(`const s = document.getElementById('solver-type-select');
                if (!s || !s.getClientRects().length || s.disabled) return null;
                const r = s.getBoundingClientRect();
                return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), width: Math.round(r.width),
                         options: [...s.options].map((o) => o.textContent.trim()), chosen: s.selectedIndex };`, { timeout: 30000 });
            await settle();
            const shot = await grab(mainWindow, path.join(shots(), 'list-closed.png'));
            const offset = await webViewOffset(app, shot);
            const before = new Set((await popupWindows()).map((w) => w.id));
            await run('xdotool', ['mousemove', '--window', mainWindow, String(offset.x + list.x), String(offset.y + list.y), 'click', '1']);
            // The menu's window may be mapped before it takes its final size, and a tooltip
            // of the control under the pointer is a popup too: the open list is the widest
            // new popup once the new popups read the same twice in a row.
            let last = '';
            const popup = await until('the open list', async () => {
                const fresh = (await popupWindows()).filter((w) => !before.has(w.id));
                const now = JSON.stringify(fresh);
                const settled = fresh.length > 0 && now === last;
                last = now;
                return settled && fresh.reduce((a, b) => (b.width > a.width ? b : a));
            });
            try {
                assert.ok(popup.width >= list.width - 2, `the open list is ${popup.width} px wide, the closed one ${list.width} px`);
                const open = await grab(popup.id, path.join(shots(), 'list-open.png'));
                // One row a choice, inside the popup's border.
                const rows = list.options.length;
                const rowHeight = Math.floor(open.height / rows);
                const border = Math.floor((open.height - rows * rowHeight) / 2);
                const problems = [];
                list.options.forEach((text, i) => {
                    const m = measure(open, { x: 2, y: border + i * rowHeight + 1, width: open.width - 4, height: rowHeight - 2 });
                    if (process.env.ARBORIX_LOOKS_KEEP) process.stdout.write(`# ${theme} open list "${text}": ${m.ratio}:1 (${m.ink} on ${m.face})\n`);
                    // The chosen choice is marked with the theme's own selection colour (the
                    // open list is the desktop's menu, which the pages do not paint): held to
                    // what a control needs; every other choice to what text needs.
                    const wanted = i === list.chosen ? CONTROL_CONTRAST : TEXT_CONTRAST;
                    if (m.ratio < wanted) problems.push(`"${text}": text ${m.ink} on ${m.face}, contrast ${m.ratio}:1`);
                });
                assert.deepEqual(problems, []);
            } finally {
                await run('xdotool', ['key', 'Escape']);
                await until('the open list closed', async () => !(await popupWindows()).some((w) => w.id === popup.id));
            }
        });

        test('the lists of the item settings window are legible in its window', async () => {
            await focusMain();
            await app.execute('window.arborixApp.navigateTo("simulation")');
            await app.executeAsync(`const done = arguments[arguments.length - 1];
                Promise.resolve(window.arborixApp.simulationModule.openDashboardItemSettings('item-1', { curveId: 'curve-1' }))
                    .then(() => done(true), (e) => done(String(e)));`);
            const [id] = await until('the settings window', async () => {
                const ids = await visibleWindows('^Chart Settings$');
                return ids.length ? ids : null;
            });
            const mainHandle = await app.windowHandle();
            try {
                await app.switchToLabel('dashboard-settings-main');
                await app.waitFor('return document.querySelectorAll("select").length > 0 && [...document.querySelectorAll("select")].some((s) => s.getClientRects().length)', { timeout: 20000 });
                await app.waitFor(`return ${AT_REST}`);
                await nextFrames(app);
                const controls = await app.execute(CONTROLS, 0);
                const shot = await grab(id, path.join(shots(), 'settings.png'));
                const offset = await webViewOffset(app, shot);
                const problems = [];
                const figures = [];
                judge('settings window', controls, shot, offset, problems, figures);
                if (process.env.ARBORIX_LOOKS_KEEP) {
                    for (const f of figures) process.stdout.write(`# ${theme} ${f.where}: ${f.ratio}:1 (${f.ink} on ${f.face})\n`);
                }
                assert.ok(controls.some((c) => c.type === 'select'), `lists shown: ${controls.map((c) => c.name).join(', ')}`);
                assert.deepEqual(problems, []);
            } finally {
                // Closed as its × does, so that it covers nothing of the main window afterwards.
                await app.executeAsync(`const done = arguments[arguments.length - 1];
                    Promise.resolve(window.settingsWindow && window.settingsWindow.close()).then(() => done(true), () => done(false));`).catch(() => {});
                await app.switchTo(mainHandle);
                await until('the settings window closed', async () => (await visibleWindows('^Chart Settings$')).length === 0);
            }
        });

        test('after a click on a page button the sidebar gets out of the way once the pointer leaves it', async () => {
            await focusMain();
            await app.execute('window.arborixApp.navigateTo("data-io")');
            const shot = await grab(mainWindow, path.join(shots(), 'sidebar.png'));
            const offset = await webViewOffset(app, shot);
            const button = await app.execute(`const r = document.querySelector('.nav-item[data-page="simulation"]').getBoundingClientRect();
                return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`);
            await run('xdotool', ['mousemove', '--window', mainWindow, String(offset.x + button[0]), String(offset.y + button[1]), 'click', '1']);
            const start = await app.waitFor(`if (window.arborixApp.currentPage !== 'simulation') return null;
                const r = document.querySelector('#simulation-page .start-button')?.getBoundingClientRect();
                return r && r.width > 0 ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null;`);
            // The Start button lies where the open sidebar would cover it.
            const expanded = await app.execute('return parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--sidebar-expanded-width"))');
            assert.ok(start[0] < expanded, `Start at x = ${start[0]} lies under the open sidebar (${expanded} px)`);
            // Into the page, onto Start: the pointer reaches it.
            await run('xdotool', ['mousemove', '--window', mainWindow, String(offset.x + start[0]), String(offset.y + start[1])]);
            await app.waitFor(`const hit = document.elementFromPoint(${start[0]}, ${start[1]});
                return Boolean(hit && hit.closest('#simulation-page .start-button'));`, { timeout: 10000 }).catch(async () => {
                const state = await app.execute(`const hit = document.elementFromPoint(${start[0]}, ${start[1]});
                    return { hit: hit ? hit.outerHTML.slice(0, 80) : null, sidebar: document.querySelector('.sidebar').getBoundingClientRect().width,
                             focus: document.activeElement ? document.activeElement.outerHTML.slice(0, 80) : null };`);
                throw new Error(`Start is not the element under the pointer: ${JSON.stringify(state)}`);
            });
            await grab(mainWindow, path.join(shots(), 'sidebar-closed.png'));

            // The keyboard still opens it: Tab moves the focus to the next page button.
            await focusMain();
            await run('xdotool', ['key', 'Tab']);
            await app.waitFor(`return Boolean(document.activeElement?.closest('.sidebar'))
                && document.querySelector('.sidebar').getBoundingClientRect().width >= ${expanded} - 1`, { timeout: 10000 });
            await grab(mainWindow, path.join(shots(), 'sidebar-keyboard.png'));
        });
    });
}
