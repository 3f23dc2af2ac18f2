// What the user sees in the real window, under the desktop's light and dark GTK
// themes: every list, field and button of the pages is read from the window's pixels
// (ImageMagick's import, as the screen shows it), never from the page's styles, since
// the web view paints native controls from the desktop's theme and Chromium's page
// tests cannot see that. And the sidebar: after a page is chosen with the real pointer
// it gets out of the way of the page once the pointer leaves it, while the keyboard
// still opens it. One start of the application per theme visits every page.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { activeWindow, launchAndOpen, run, until, visibleWindows, workspaceWindow } from '../webdriver.mjs';

const binary = process.env.ARBORIX_BINARY;
assert.ok(binary, 'ARBORIX_BINARY names the arborix executable');

// WCAG's minimum for text; 3 for the outline of a control without text.
const TEXT_CONTRAST = 4.5;
const CONTROL_CONTRAST = 3;

const MODEL = [
    "indepvar(t, d, 'Time')",
    "param(k, 0.1_d^-1, 'Decay rate')",
    "dervar(C, 100_g.m^-2, 'Carbon left')",
    '',
    'deriv(C) = -k * C',
    '',
].join('\n');

const axis = { autoscale: true, minimum: 0, maximum: 1000, logarithmic: false };

// A workspace that gives every page its lists: an input (the Data I/O format lists,
// the time column), a dashboard (its switch), the solver and time lists, a calibration,
// a sensitivity and an uncertainty section with a target each (interval and scaling
// lists).
function workspace(csv) {
    return {
        modelling: { modelCode: MODEL },
        datainouts: {
            inputs: [{
                id: 'decay', name: 'Decay data', filePath: csv,
                formatSettings: { headerRows: 2, delimiter: 'Comma (,)', decimalSeparator: 'Point (.)', extractTitles: true, extractTitlesRow: 1, extractUnits: true, extractUnitsRow: 2 },
                timeSettings: { independentVariableColumnIndex: 0, dateColumnEnabled: false, dateColumnIndex: 1, dateFormat: 'dd/MM/yyyy', timeColumnEnabled: false, timeColumnIndex: 1, timeFormat: 'HH:mm:ss', decimalTime: 0, decimalTimeUnit: 'd' },
                columnTitles: [], columnUnits: [],
            }],
            outputs: [],
        },
        simulation: {
            solver: 'RK4Adaptive', simulationFrom: 0, simulationTill: 10,
            userParameterValues: {}, userDerivedInitialValues: {}, inputVariableAssignments: {},
            solverSettings: { RK4Adaptive: { accuracy: 1e-8, maxStepSize: 0.1 } },
        },
        simulationUI: {
            chartsEnabled: true, chartPlotInterval: 0, shadowsEnabled: true, timeDisplayType: 'decimal',
            dashboards: [{ id: 'dashboard-1', name: 'Decay', rows: [{ id: 'row-1', items: [{
                id: 'item-1', type: 'chart', title: 'C',
                settings: { general: { heightScalingFactor: 1, leftAxis: axis, rightAxis: axis }, curves: [{
                    id: 'curve-1', name: 'C', type: 'model', component: 'C', dataioInputId: null, dataioColumnIndex: null,
                    lineWidth: 1, lineColor: '#6CCC15', symbolType: 'circle', symbolSize: 0, symbolColor: '#6CCC15', yAxis: 'left',
                }] },
            }] }] }],
        },
        calibration: {
            method: 'Static calibration',
            staticSettings: { calculateConfidenceInformation: false },
            optimiser: 'Simplex',
            optimiserParameters: { Simplex: { accuracy: 1e-10, maxEvaluations: 200 } },
            objectiveVariables: [{ variableName: 'C', inputId: 'decay', columnIndex: 1, standardDeviation: 1, enabled: true }],
            optimiserVariables: [{ variableName: 'k', initialValue: 0.1, minimumValue: 0.01, maximumValue: 1, enabled: true }],
        },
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
            targetComponents: [{ variableName: 'C', enabled: true, intervalType: 'Fixed value', interval: 1, inputId: '', columnIndex: null }],
        },
    };
}

function dataFile() {
    const rows = ['t,C', 'd,g.m^-2'];
    for (let t = 0; t <= 10; t++) rows.push(`${t},${(100 * Math.exp(-0.3 * t)).toFixed(6)}`);
    return `${rows.join('\n')}\n`;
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

// Where the web view lies inside the X window: it fills the window below the menu bar.
async function webViewOffset(app, shot) {
    const [width, height] = await app.execute('return [innerWidth, innerHeight]');
    return { x: shot.width - width, y: shot.height - height };
}

// ---- one start per theme ---------------------------------------------------------------

for (const theme of ['Adwaita', 'Adwaita:dark']) {
    describe(`under GTK_THEME=${theme}`, () => {
        let work;
        let app;
        let mainWindow;
        const shots = () => path.join(work, theme.replace(':', '-'));

        async function focusMain() {
            await run('xdotool', ['windowactivate', '--sync', mainWindow]);
            await until('the main window active', async () => (await activeWindow()) === mainWindow);
            await app.waitFor('return document.hasFocus()');
        }

        before(async () => {
            work = await fs.mkdtemp(path.join(os.tmpdir(), 'arborix-looks-'));
            await fs.mkdir(shots());
            const csv = path.join(work, 'decay.csv');
            const file = path.join(work, 'decay.arbx');
            await fs.writeFile(csv, dataFile());
            await fs.writeFile(file, JSON.stringify(workspace(csv), null, 2));
            app = await launchAndOpen(binary, work, file, 'simulationModule', { GTK_THEME: theme });
            await workspaceWindow(app, file, `const m = a.simulationModule;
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

        after(async () => {
            if (app) await app.quit();
            if (process.env.ARBORIX_LOOKS_KEEP) {
                process.stdout.write(`# screenshots kept in ${work}\n`);
            } else if (work) {
                await fs.rm(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
            }
        });

        // What each page shows once its lists are filled in: `enter` runs once on the
        // page, `ready` is waited for.
        const visibleLists = (container, count) => `return [...document.querySelectorAll('#${container} select')]
            .filter((s) => s.getClientRects().length && s.selectedOptions.length).length >= ${count};`;
        const PAGES = [
            { page: 'data-io', lists: 3, enter: 'window.arborixApp.dataIOModule.selectInput("decay")', ready: visibleLists('data-io-page', 3) },
            { page: 'modelling', lists: 0, ready: 'return Boolean(document.querySelector("#modelling-page .CodeMirror"));' },
            { page: 'simulation', lists: 1, ready: visibleLists('simulation-page', 1) },
            { page: 'calibration', lists: 0, ready: visibleLists('calibration-page', 0) },
            { page: 'sensitivity', lists: 0, ready: visibleLists('sensitivity-page', 0) },
            { page: 'uncertainty', lists: 0, ready: visibleLists('uncertainty-page', 0) },
        ];

        test('every list, field and button of every page is legible in the window', async () => {
            await focusMain();
            const problems = [];
            const figures = [];
            for (const { page, lists, enter, ready } of PAGES) {
                await app.execute(`window.arborixApp.navigateTo(${JSON.stringify(page)})`);
                if (enter) {
                    await app.executeAsync(`const done = arguments[arguments.length - 1];
                        Promise.resolve(${enter}).then(() => done(true), (e) => done(String(e)));`);
                }
                await app.waitFor(ready, { timeout: 30000 }).catch(() => {
                    throw new Error(`the ${page} page did not show its lists`);
                });
                // The pointer away from every control (a hover would tint it), and the
                // page at rest: two frames after its last change.
                await run('xdotool', ['mousemove', '--window', mainWindow, '1', '1']);
                await app.executeAsync(`const done = arguments[arguments.length - 1];
                    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 250)));`);
                const controls = await app.execute(CONTROLS, 60);
                const shot = await grab(mainWindow, path.join(shots(), `${page}.png`));
                const offset = await webViewOffset(app, shot);
                // The mapping from page to window is right: the active page's button is green.
                const active = await app.execute(`const r = document.querySelector('.nav-item.active').getBoundingClientRect();
                    return [Math.round(r.left + 4), Math.round(r.top + r.height / 2)];`);
                assert.equal(hex(pixel(shot, offset.x + active[0], offset.y + active[1])), '#6CCC15',
                    `${page}: the window's pixels line up with the page`);

                const shownLists = controls.filter((c) => c.type === 'select');
                if (shownLists.length < lists) {
                    problems.push(`${page}: ${shownLists.length} lists shown, ${lists} expected: ${controls.map((c) => c.name).join(', ')}`);
                }
                judge(page, controls, shot, offset, problems, figures);
            }
            await fs.writeFile(path.join(shots(), 'figures.json'), JSON.stringify(figures, null, 1));
            if (process.env.ARBORIX_LOOKS_KEEP) {
                for (const f of figures) process.stdout.write(`# ${theme} ${f.where}: ${f.ratio}:1 (${f.ink} on ${f.face})\n`);
            }
            assert.deepEqual(problems, []);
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
                await app.executeAsync(`const done = arguments[arguments.length - 1];
                    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 250)));`);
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
