// Simulations end to end in the real application, in one session: y' = -k y with
// k = 0.1 and y(0) = 1 from 0 to 10. The Simulation page starts the run, follows the back
// end's events and draws y in a dashboard chart; at the end of the run the legend reads
// y(10) = exp(-1), and the chart is on the screen again after another page was shown.
// Then longer runs (k = 0.001 over 730 days) stopped part-way with the Stop button: the
// navigator shows the stopped run when it showed the whole of the last one, and keeps a
// range the user narrowed. Ctrl+A in a parameter's value field selects the field's text.
// Last, the window closed with its close button during a long
// run: the run is stopped before the window goes, the earlier results file stays as it
// was byte for byte (the close writes none of the stopped run's results), and nothing
// runs after.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import fs from 'node:fs/promises';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { chartDashboard, decayModel, rk4Simulation } from '../decay.mjs';
import { focusCurrentWindow, openedWorkspace, run, until, visibleWindows, workspaceWindow } from '../webdriver.mjs';

const binary = process.env.ARBORIX_BINARY;
assert.ok(binary, 'ARBORIX_BINARY names the arborix executable');

// The run's results file: y every day, comma separated, beside the workspace.
const RESULTS = 'results.csv';
const resultsOutput = {
    id: 'output-1', name: 'Results', type: 'Simulation', filePath: RESULTS, enabled: true,
    formatSettings: { delimiter: 'Comma (,)' }, selectedColumns: { y: true }, outputInterval: 1,
};

const workspace = () => ({
    modelling: { modelCode: decayModel({ name: 'y', initial: '1_g', label: 'Amount left' }) },
    datainouts: { inputs: [], outputs: [resultsOutput] },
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


// Where the element `selector` of the current window's page is, in the pixels of its X
// window: the page's view fills the bottom of the window, under the menu bar.
async function placeOnScreen(app, window, selector) {
    const [height] = (await run('xdotool', ['getwindowgeometry', '--shell', window])).match(/HEIGHT=(\d+)/).slice(1).map(Number);
    const { rect, inner, ratio } = await app.execute(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
        return { rect: { x: r.x, y: r.y, width: r.width, height: r.height }, inner: window.innerHeight, ratio: devicePixelRatio };`,
    selector);
    const top = height - Math.round(inner * ratio);
    return {
        x: Math.ceil(rect.x * ratio), y: top + Math.ceil(rect.y * ratio),
        width: Math.floor(rect.width * ratio), height: Math.floor(rect.height * ratio),
    };
}

// The colours the screen shows in `place` of the X window `window` (ImageMagick's import).
async function coloursOnScreen(window, place, file) {
    await run('import', ['-window', window, '-depth', '8', `rgb:${file}`]);
    const rgb = await fs.readFile(file);
    const [width, height] = (await run('xdotool', ['getwindowgeometry', '--shell', window]))
        .match(/WIDTH=(\d+)\s+HEIGHT=(\d+)/).slice(1).map(Number);
    assert.equal(rgb.length, width * height * 3, `${width}x${height} pixels of window ${window}`);
    const found = [];
    for (let y = place.y; y < place.y + place.height; y += 1) {
        for (let x = place.x; x < place.x + place.width; x += 1) {
            const i = (y * width + x) * 3;
            found.push([rgb[i], rgb[i + 1], rgb[i + 2]]);
        }
    }
    return found;
}

// The chart's curve colour (#6CCC15) and its light text: what a drawn chart shows over
// its grey and a blank one does not.
const CURVE = [0x6C, 0xCC, 0x15];
const near = (a, b, tolerance) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);
const drawn = (colours) => colours.some((c) => near(c, CURVE, 24)) && colours.some((c) => c.every((v) => v >= 0xB0));

test('the chart is on the screen again when its page is shown again', async () => {
    const { app, work } = opened;
    const window = await focusCurrentWindow(app);
    const shot = path.join(work, 'chart.rgb');
    const place = await placeOnScreen(app, window, '#chart-item-1');
    const shown = async () => JSON.stringify(await coloursOnScreen(window, place, shot));
    const onScreen = async () => drawn(JSON.parse(await shown()));
    await until('the chart on the screen', onScreen);
    const chart = await shown();
    for (const page of ['data-io', 'modelling', 'calibration']) {
        await app.execute('window.arborixApp.navigateTo(arguments[0])', page);
        await until(`the ${page} page on the screen in the chart's place`, async () => (await shown()) !== chart);
        await app.execute('window.arborixApp.navigateTo("simulation")');
        // The screen follows the page a few frames later, later still on a busy machine.
        await until(`the chart on the screen after the ${page} page`, onScreen);
    }
});

// The long run: k = 0.001 per day over 730 days, so y = exp(-0.001 t) stays near 1 wherever
// the run is stopped. Steps of at most MAX_STEP days make a run of some minutes, which a
// Stop ends early, while the chart stores y every tenth of a day. The solver reports (and
// takes a stop) at each whole percent of the run, every 7.3 days.
const LONG = { k: 0.001, till: 730, plotInterval: 1 };
const MAX_STEP = 2e-5;

// Starts a run with the Start button, waits for its data to pass `past` (days), stops it
// with the same button and answers its end event ({ kind, payload }) and what the page
// shows once the navigator is set up: range, position, their fields, legend and chart.
async function stoppedRun(app, past) {
    await app.execute(`window.simulationEnd = null;
        if (!window.simulationEndHeard) {
            window.simulationEndHeard = true;
            const label = window.__ARBORIX__.window.getCurrentWindow().label;
            for (const kind of ['completed', 'stopped', 'failed']) {
                window.__ARBORIX__.event.listen('simulation-' + kind, (e) => {
                    const payload = e.payload ?? e;
                    if (payload.windowLabel === undefined || payload.windowLabel === label) window.simulationEnd = { kind, payload };
                });
            }
        }
        document.querySelector('#simulation-page .start-button').click();`);
    const running = await app.waitFor(`const m = window.arborixApp.simulationModule;
        if (window.simulationEnd) return { ended: window.simulationEnd };
        const last = m.isSimulationRunning ? m.simulationDataStore.lastTime() : null;
        return Number.isFinite(last) && last > arguments[0] ? { last } : null;`, { timeout: 120000, interval: 100, args: [past] });
    assert.ok(!running.ended, `the run ended before it could be stopped: ${JSON.stringify(running.ended)}`);
    // The Stop button, while the run still goes on.
    const clicked = await app.execute(`const m = window.arborixApp.simulationModule;
        const button = document.querySelector('#simulation-page .start-button');
        if (!m.isSimulationRunning || button.textContent !== 'Stop') return false;
        button.click();
        return true;`);
    assert.ok(clicked, 'the Stop button was there while the run went on');
    const ended = await app.waitFor('return window.simulationEnd', { timeout: 120000, interval: 100 });
    // Ended, and the navigator's deferred set-up done: it hides the progress fill for good
    // (a start shows it again), then writes the fields and moves the legends to the position.
    const shown = await app.waitFor(`const m = window.arborixApp.simulationModule;
        const fill = document.getElementById('simulation-progress-fill');
        if (m.isSimulationRunning || !m.simulationCompleted || fill.style.getPropertyPriority('display') !== 'important') return null;
        const chart = m.chartInstances.get('item-1');
        return { range: [m.rangeStart, m.rangeStop, m.currentPosition], end: m.actualSimulationEnd,
                 position: document.getElementById('position-input').value, width: document.getElementById('range-input').value,
                 navigator: getComputedStyle(document.getElementById('range-selection-container')).display,
                 button: document.querySelector('#simulation-page .start-button').textContent,
                 legend: chart.legend.legendItems.map((l) => l.text), drawnTo: chart.options.scales.x.max };`,
    { timeout: 20000, interval: 100 });
    return { ended, shown };
}

// The value the legend shows for y.
function legendValue(legend) {
    const match = /^y \(g\) (\S+) ←$/.exec(legend[0] ?? '');
    assert.ok(match, `legend: ${JSON.stringify(legend)}`);
    return Number(match[1]);
}

test('after Stop on a run longer than the last, the navigator shows the stopped run and the legend y at its end', async (t) => {
    const { app } = opened;
    // The last run, [0, 10], is shown whole.
    assert.deepEqual(await app.execute('const m = window.arborixApp.simulationModule; return [m.rangeStart, m.rangeStop];'), [0, 10]);
    // The user's settings for the long run, through the handlers of their fields.
    const set = await app.executeAsync(`const done = arguments[arguments.length - 1];
        const m = window.arborixApp.simulationModule;
        (async () => {
            await m.updateComponentUserValue('param', 'k', String(arguments[0].k));
            await m.updateSimulationTill(String(arguments[0].till));
            await m.updateSolverParameter('RK4Adaptive', 'maxStepSize', String(arguments[1]));
            m.updateChartPlotInterval(String(arguments[0].plotInterval));
        })().then(() => done(true), (e) => done(String(e)));`, LONG, MAX_STEP);
    assert.equal(set, true);
    // The back end holds them.
    assert.deepEqual((await app.call('sim_get_simulation_time_range')).ok, [0, LONG.till]);
    assert.deepEqual((await app.call('sim_get_parameter_value', { parameterName: 'k' })).ok, LONG.k);
    assert.equal(await app.execute('return window.arborixApp.simulationModule.getSolverSettingsSnapshot().parameters.RK4Adaptive.maxStepSize'), MAX_STEP);

    const { ended, shown } = await stoppedRun(app, 10);
    assert.equal(ended.kind, 'stopped', JSON.stringify(ended.payload));
    const end = ended.payload.modelTime;
    t.diagnostic(`stopped at ${end}: ${JSON.stringify(shown)}`);
    assert.ok(end > 10 && end < LONG.till, `stopped at ${end}, past the last run's end and before ${LONG.till}`);
    assert.equal(shown.end, end);
    assert.deepEqual(shown.range, [0, end, end], 'the stopped run\'s span, the position at its end');
    assert.deepEqual([shown.width, shown.position], [end.toFixed(2), end.toFixed(2)]);
    assert.equal(shown.navigator, 'block');
    assert.equal(shown.button, 'Start');
    assert.ok(Math.abs(shown.drawnTo - end) < 1e-9, `the chart shows the stopped run to its end, ${end}: ${shown.drawnTo}`);
    // y at the end against the exact solution: the legend's six decimals and the solver's tolerance.
    const y = legendValue(shown.legend);
    assert.ok(Math.abs(y - Math.exp(-LONG.k * end)) < 2e-6, `y(${end}) = ${y}, exp(-${LONG.k} t) = ${Math.exp(-LONG.k * end)}`);
});

test('a navigator range the user narrowed is kept through the next stopped run', async (t) => {
    const { app } = opened;
    // A width of 10 days around the middle of the last run, typed into the range field.
    const [from, to, end] = await app.execute(`const m = window.arborixApp.simulationModule;
        const field = document.getElementById('range-input');
        field.value = '10';
        field.dispatchEvent(new Event('change'));
        return [m.rangeStart, m.rangeStop, m.actualSimulationEnd];`);
    assert.ok(Math.abs(to - from - 10) < 1e-9 && to < end, `narrowed to [${from}, ${to}] in [0, ${end}]`);

    const { ended, shown } = await stoppedRun(app, to);
    t.diagnostic(`stopped at ${ended.payload.modelTime}: ${JSON.stringify(shown)}`);
    assert.equal(ended.kind, 'stopped', JSON.stringify(ended.payload));
    assert.ok(ended.payload.modelTime > to, `stopped at ${ended.payload.modelTime}, past the range`);
    assert.deepEqual(shown.range, [from, to, to], 'the narrowed range, the position pulled into it');
    assert.deepEqual([shown.width, shown.position], ['10.00', to.toFixed(2)]);
    assert.ok(Math.abs(shown.drawnTo - to) < 1e-9, `the chart shows the range to ${to}: ${shown.drawnTo}`);
    const y = legendValue(shown.legend);
    assert.ok(Math.abs(y - Math.exp(-LONG.k * to)) < 2e-6, `y(${to}) = ${y}, exp(-${LONG.k} t) = ${Math.exp(-LONG.k * to)}`);
});

// Ctrl+A is the menu's Select All: with the keyboard in a parameter's value field it
// selects the field's text, so a 7 typed over a value of 1 leaves 7 (never 17 or 71),
// and 7 is the value the back end holds.
test('Ctrl+A in a parameter\'s value field selects its text: 7 typed over 1 gives 7', async (t) => {
    const { app } = opened;
    const window = await focusCurrentWindow(app);
    // k's value field in the inspector's Model tab, holding 1.
    await app.execute(`document.querySelector('.inspector-tab[data-inspector-page="model"]').click(); return true`);
    await app.waitFor(`const item = document.querySelector('.component-item[data-component="k"]');
        if (item) item.click();
        return Boolean(document.getElementById('parameter-input-k'));`, { timeout: 20000, interval: 200 });
    await app.execute(`const field = document.getElementById('parameter-input-k');
        field.value = '1';
        field.dispatchEvent(new Event('change'));
        return true`);
    await until('k = 1 in the back end', async () => (await app.call('sim_get_parameter_value', { parameterName: 'k' })).ok === 1);
    // A real click into the field puts the keyboard there, the caret inside the text.
    const place = await placeOnScreen(app, window, '#parameter-input-k');
    await run('xdotool', ['mousemove', '--window', window, String(place.x + 4), String(place.y + Math.floor(place.height / 2)),
        'click', '1']);
    await app.waitFor('return document.activeElement === document.getElementById("parameter-input-k")');
    await run('xdotool', ['key', '--clearmodifiers', 'ctrl+a']);
    await run('xdotool', ['type', '--delay', '50', '7']);
    const typed = await app.waitFor(`const field = document.getElementById('parameter-input-k');
        return field.value.includes('7') ? field.value : null;`);
    t.diagnostic(`the field reads ${typed}`);
    assert.equal(typed, '7');
    await until('k = 7 in the back end', async () => (await app.call('sim_get_parameter_value', { parameterName: 'k' })).ok === 7);
    // The long runs' k again, for the close below.
    await app.execute(`const field = document.getElementById('parameter-input-k');
        field.value = String(arguments[0]);
        field.dispatchEvent(new Event('change'));
        field.blur();
        return true`, LONG.k);
    await until(`k = ${LONG.k} in the back end`, async () => (await app.call('sim_get_parameter_value', { parameterName: 'k' })).ok === LONG.k);
});

// The processor time (user and system, all threads) that process `pid` spends over the
// next `span` milliseconds, in seconds (Linux's /proc).
const CLOCK_TICKS = Number((await run('getconf', ['CLK_TCK'])).trim());
function processorSeconds(pid) {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) / CLOCK_TICKS;
}
async function processorTimeOver(pid, span) {
    const before = processorSeconds(pid);
    await sleep(span);
    return processorSeconds(pid) - before;
}
const SPAN_MS = 2000;

test('a close during a run stops it before the window goes: the earlier results kept whole, nothing run after', async (t) => {
    const { app, work } = opened;
    const [pid] = app.applicationProcesses;
    const results = path.join(work, RESULTS);
    // The earlier results: those of the runs above, or a file of its own when this test
    // runs alone.
    let earlier = await fs.readFile(results).catch(() => null);
    if (!earlier) {
        earlier = Buffer.from('time,y\n0,1\n1,0.999\n');
        await fs.writeFile(results, earlier);
    }
    const before = await fs.stat(results);
    const window = await focusCurrentWindow(app);
    // A long run (the settings of the stopped runs above), past its tenth day.
    await app.execute('document.querySelector("#simulation-page .start-button").click()');
    await app.waitFor(`const m = window.arborixApp.simulationModule;
        const last = m.isSimulationRunning ? m.simulationDataStore.lastTime() : null;
        return Number.isFinite(last) && last > 10;`, { timeout: 120000, interval: 100 });
    // What the application spends while the run goes on: the measure of "nothing" below.
    const during = await processorTimeOver(pid, SPAN_MS);

    // The close button of a window with an unsaved change: the question says that the
    // close stops the run without writing its results; "No".
    await app.execute('window.arborixApp.markDirty(); return true');
    await run('wmctrl', ['-i', '-c', `0x${Number(window).toString(16)}`]);
    const question = await app.waitFor(`const box = document.querySelector('.close-dialog');
        return box ? [...box.querySelectorAll('p')].map((p) => p.textContent) : null;`);
    assert.deepEqual(question, ['You have unsaved changes. Do you want to save before closing?',
        'A simulation is running in this window: closing the window stops it without writing its results.']);
    await app.execute(`[...document.querySelectorAll('.close-dialog-button')].find((b) => b.textContent === 'No').click();
        return true`);
    await until('the window gone', async () => !(await visibleWindows('.')).includes(window));

    // The earlier results are there as they were once the window has gone: the same
    // bytes in the same file.
    const written = await fs.stat(results).catch(() => null);
    assert.ok(written, 'the earlier results file is still there');
    assert.ok((await fs.readFile(results)).equals(earlier), 'the earlier results file is byte for byte as it was');
    assert.deepEqual([written.size, written.mtimeMs, written.ino], [before.size, before.mtimeMs, before.ino]);
    t.diagnostic(`${earlier.length} bytes kept; ${during} s of processor time over ${SPAN_MS} ms during the run`);
    // Nothing runs after the close, and nothing more is written.
    const after = await processorTimeOver(pid, SPAN_MS);
    t.diagnostic(`${after} s of processor time over ${SPAN_MS} ms after the close`);
    assert.ok(after < during / 4, `processor time over ${SPAN_MS} ms: ${after} s after the close, ${during} s during the run`);
    const later = await fs.stat(results);
    assert.deepEqual([later.size, later.mtimeMs, later.ino], [written.size, written.mtimeMs, written.ino]);
    assert.deepEqual((await fs.readdir(work)).filter((name) => name.endsWith('.tmp')), []);
});
