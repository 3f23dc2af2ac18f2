// Runs, dashboards, charts and time navigation of the Simulation page in a real page,
// with a fake back end that answers the run command and sends the run's events as the
// back end does. The model is y' = -k y with k = 0.1 and y(0) = 1 over [0, 10], whose
// stored values are exp(-0.1 t). One window serves every flow, each starting from
// the state the previous one left.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { EMPTY_MODEL_ANSWERS, startRig, until } from '../support/rig.mjs';
import { standIns } from '../support/stand-ins-page.js';
import { looksRight } from '../support/looks-right.mjs';

const LABEL = 'document-1';
const COMPONENTS = {
    independent: [{ name: 't', var_type: 'indepvar', unit: 's' }],
    parameters: [{ name: 'k', var_type: 'param', unit: 's-1', default_value: 0.1 }],
    input: [], algebraic: [{ name: 'rate', var_type: 'algvar', unit: 'g s-1' }], implicit: [],
    derived: [{ name: 'y', var_type: 'dervar', unit: 'g' }],
    geometry: [], light: [], submodels: [],
};
const WORKSPACE = {
    userParameterValues: { k: 0.1 }, userDerivedInitialValues: { y: 1 }, userImplicitInitialValues: {}, userGeometryInitialValues: {},
    inputVariableAssignments: {}, simulationFrom: 0, simulationTill: 10, timeSettings: { zeroTimestamp: null, timezone: 'UTC' },
    locationSettings: { latitude: null, longitude: null, altitude: null }, solver: 'RK4Adaptive', solverSettings: {},
};
const curve = (id, component, extra = {}) => ({
    id, name: component, type: 'model', component, dataioInputId: null, dataioColumnIndex: null, lineWidth: 1,
    lineColor: '#6CCC15', symbolType: 'circle', symbolSize: 0, symbolColor: '#6CCC15', yAxis: 'left', ...extra,
});
const axis = () => ({ autoscale: true, minimum: 0, maximum: 1000, logarithmic: false });
const chartItem = (id, title, curves) => ({ id, type: 'chart', title, settings: { general: { heightScalingFactor: 1, leftAxis: axis(), rightAxis: axis() }, curves } });
const UI = {
    chartsEnabled: true, chartPlotInterval: 0, shadowsEnabled: true, timeDecimalTimeUnit: 's', timeDisplayType: 'decimal', geometryDistanceUnit: 'm',
    dashboards: [
        { id: 'dashboard-1', name: 'Growth', rows: [{ id: 'row-1', items: [chartItem('item-1', 'Biomass', [curve('curve-1', 'y')])] }] },
        { id: 'dashboard-2', name: 'Rates', rows: [] },
    ],
};

// Values of the exact solution, as the back end streams them.
const samples = (from, to) => {
    const t = [];
    for (let x = from; x <= to; x += 1) t.push(x);
    return { t, y: t.map((x) => Math.exp(-0.1 * x)), rate: t.map((x) => -0.1 * Math.exp(-0.1 * x)) };
};
const batch = (from, to, { nullAt = -1 } = {}) => {
    const s = samples(from, to);
    return [{ name: 't', values: s.t }, { name: 'y', values: s.y.map((v, i) => (i === nullAt ? null : v)) }, { name: 'rate', values: s.rate }];
};

let rig;
let session;
let page;
const shell = () => session.shell;
const sim = (fn, arg) => page.evaluate(`(${fn})(window.arborixApp.simulationModule, ${JSON.stringify(arg ?? null)})`);
const calls = (name) => shell().callsOf(name).map((c) => c.args);
const send = (event, payload) => shell().emit(event, { windowLabel: LABEL, ...payload });
const textOf = (selector) => page.$eval(selector, (el) => el.textContent);
const buttonText = () => textOf('#simulation-page .start-button');
const alerts = () => shell().dialogLog.filter((d) => d.kind === 'message').map((d) => d.args?.[0] ?? d.args);
const legendTexts = (itemId) => sim((m, id) => m.chartInstances.get(id)?.legend?.legendItems?.map((l) => l.text) ?? null, itemId);
const range = () => sim((m) => [m.rangeStart, m.rangeStop, m.currentPosition]);

before(async () => {
    rig = await startRig();
    session = await rig.newSession({ viewport: { width: 1400, height: 900 }, clock: true });
    const answers = {
        ...EMPTY_MODEL_ANSWERS,
        extract_model_variables: () => COMPONENTS,
        get_model_topology: () => [],
        has_derived_variables: () => true,
        sim_get_simulation_time_range: () => [0, 10],
        sim_get_workspace: () => WORKSPACE,
        sim_load_workspace: () => null,
        run_simulation: () => ({ success: true, message: 'Simulation started in background' }),
        stop_simulation: () => null,
        sim_set_solver: () => null,
        dataio_get_workspace: () => ({ inputs: [], outputs: [] }),
        sim_get_parameter_value: () => null,
    };
    for (const [name, handler] of Object.entries(answers)) shell().command(name, handler);
    page = await session.openWindow(LABEL, {
        before: [standIns({ ModellingModule: {
            values: { getCurrentModelCode: 'y\' = -k*y', getModellingData: { modelCode: 'y\' = -k*y' }, getModellingUIData: {} },
            fields: { modelScene: null, useCompiledModel: false },
        } })],
    });
    await session.settled(page);
    await page.evaluate(() => window.arborixApp.navigateTo('simulation'));
    await sim(async (m, [data, ui]) => {
        await m.loadModelComponents();
        await m.loadSimulationData(data, ui);
    }, [WORKSPACE, UI]);
    await page.waitForFunction(() => window.arborixApp.simulationModule.chartInstances.has('item-1'));
});
after(async () => {
    await session?.close();
    await rig?.close();
});

test('a run: the button, the chart configuration, progress, streamed data, one redraw for two quick batches, completion', async () => {
    await page.click('#simulation-page .start-button');
    await page.waitForFunction(() => document.querySelector('#simulation-page .start-button').textContent === 'Stop');
    assert.equal(await page.$eval('#simulation-page .start-button', (b) => b.dataset.running), 'true');
    const [run] = calls('run_simulation');
    assert.deepEqual(Object.keys(run.chartConfig), ['chartsEnabled', 'chartPlotInterval', 'chartComponents', 'colorMapComponents', 'inspectorComponents', 'geometrySceneUpdates']);
    assert.deepEqual(run, { chartConfig: { chartsEnabled: true, chartPlotInterval: 0, chartComponents: ['y'], colorMapComponents: [], inspectorComponents: [], geometrySceneUpdates: false }, compileModel: false });

    await send('simulation-progress', { progress: 40, modelEvaluations: 120.7 });
    await page.waitForFunction(() => document.querySelector('#progress-text .progress-percent')?.textContent === ' 40 %');
    assert.equal(await page.$eval('#progress-text', (el) => el.getAttribute('aria-label')), 'Simulating 40 percent');
    assert.match(await textOf('#progress-text'), /^Simulating \.\.\. 40 %$/);
    // An event for another window changes nothing.
    await shell().emit('simulation-progress', { windowLabel: 'document-2', progress: 90 });
    assert.equal(await textOf('#progress-text .progress-percent'), ' 40 %');

    await sim((m) => {
        m.redraws = 0;
        const draw = m.updateAllCharts;
        m.updateAllCharts = function counted() {
            this.redraws += 1;
            return draw.call(this);
        };
    });
    // Two batches 100 ms apart on the page's clock: the second falls inside the 500 ms
    // after the first one's redraw.
    await session.holdTime(page);
    await send('simulation-data', { data: batch(0, 4, { nullAt: 2 }) });
    await session.advanceTime(100);
    await send('simulation-data', { data: batch(5, 7) });
    const after = await sim((m) => ({
        redraws: m.redraws, skipped: m.incrementalUpdateStats.skippedUpdates, y2: m.simulationDataStore.get('y').values[2],
        drawn: m.chartInstances.get('item-1').data.datasets[0].data.length, position: m.currentPosition,
    }));
    await session.releaseTime();
    assert.equal(after.redraws, 1, 'the second batch came within 500 ms');
    assert.equal(after.skipped, 1);
    assert.ok(Number.isNaN(after.y2), 'null is stored as NaN');
    assert.equal(after.drawn, 5, 'the first batch was drawn');
    assert.equal(after.position, 7, 'the live position follows the data');

    await send('simulation-data', { data: batch(8, 10) });
    await send('simulation-completed', { completed: true, durationSeconds: 1.25, modelEvaluations: 400, modelTime: 10,
        modelSnapshot: { time: 10, values: { y: Math.exp(-1) }, derivatives: {}, residuals: {} } });
    await page.waitForFunction(() => document.querySelector('#simulation-page .start-button').textContent === 'Start');
    await page.waitForSelector('#range-selection-container', { state: 'visible' });
    await page.waitForSelector('#position-input-group', { state: 'visible' });
    // The navigator takes the end a moment after the fields appear.
    await page.waitForFunction(() => document.querySelector('#position-input').value !== '0.00', null, { timeout: 5000 }).catch(() => {});
    assert.equal(await page.$eval('#position-input', (el) => el.value), '10.00');
    assert.equal(await page.$eval('#range-input', (el) => el.value), '10.00');
    assert.deepEqual(await range(), [0, 10, 10]);
    assert.deepEqual(await legendTexts('item-1'), ['y (g) 0.367879 ←'], 'exp(-1) at the end of the run');
    assert.equal(await page.$eval('#progress-text', (el) => el.hidden), true);
    assert.equal(await sim((m) => m.chartInstances.get('item-1').data.datasets[0].data.length), 11, 'the end redraws every sample');
});

test('the statistics tooltip shows the last run', async () => {
    await page.hover('.statistics-gauge');
    await page.waitForSelector('.simulation-stats-tooltip:not([hidden])');
    const text = await textOf('.simulation-stats-tooltip');
    assert.match(text, /^Last simulation/);
    assert.match(text, /Duration1\.250 s/);
    assert.match(text, /Model evaluations400/);
    await page.mouse.move(5, 400);
});

test('navigating: the position field, the range field, a click on the bar, the legend at the position', async () => {
    await page.fill('#position-input', '5');
    await page.$eval('#position-input', (el) => el.dispatchEvent(new Event('change')));
    assert.deepEqual(await legendTexts('item-1'), [`y (g) ${Math.exp(-0.5).toFixed(6)} ←`]);
    await page.fill('#range-input', '4');
    await page.$eval('#range-input', (el) => el.dispatchEvent(new Event('change')));
    assert.deepEqual(await range(), [3, 7, 5], 'centred on the old range, the position inside');
    await page.fill('#range-input', '-2');
    await page.$eval('#range-input', (el) => el.dispatchEvent(new Event('change')));
    assert.equal(await page.$eval('#range-input', (el) => el.value), '4.00', 'refused and written again');
    // A click near the bar's start centres the range as far as it can: [0, 4].
    const bar = await page.$eval('#simulation-progress-bar', (el) => { const r = el.getBoundingClientRect(); return { x: r.left, y: r.top + r.height / 2, w: r.width }; });
    await page.mouse.click(bar.x + 2, bar.y);
    assert.deepEqual((await range()).slice(0, 2), [0, 4]);
    // Dragging the body 2 px does nothing; further moves it by the pixels' time.
    const body = await page.$eval('#range-body', (el) => { const r = el.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
    await page.mouse.move(body.x, body.y);
    await page.mouse.down();
    await page.mouse.move(body.x + 2, body.y);
    assert.deepEqual((await range()).slice(0, 2), [0, 4]);
    await page.mouse.move(body.x + bar.w * 0.9, body.y, { steps: 4 });
    await page.mouse.up();
    assert.deepEqual((await range()).slice(0, 2), [6, 10], 'against the end the width stays');
});

test('zoom: a 5 px drag does nothing; two zooms and three Escapes; the position goes to the end', async () => {
    await page.keyboard.press('Escape');
    assert.deepEqual((await range()).slice(0, 2), [0, 10], 'back to the whole run');
    const chartArea = () => sim((m) => {
        const chart = m.chartInstances.get('item-1');
        const r = chart.canvas.getBoundingClientRect();
        const a = chart.chartArea;
        return { left: r.left + a.left, right: r.left + a.right, y: r.top + (a.top + a.bottom) / 2 };
    });
    const area = await chartArea();
    const at = (t) => area.left + (t / 10) * (area.right - area.left);
    const drag = async (x0, x1) => {
        await page.mouse.move(x0, area.y);
        await page.mouse.down();
        await page.mouse.move(x1, area.y, { steps: 3 });
        await page.mouse.up();
    };
    await drag(at(4), at(4) + 5);
    assert.deepEqual((await range()).slice(0, 2), [0, 10]);
    assert.ok(Math.abs((await range())[2] - 4) < 0.1, 'the click that follows moved the position');
    await drag(at(2), at(8));
    const first = (await range()).slice(0, 2);
    assert.ok(Math.abs(first[0] - 2) < 0.1 && Math.abs(first[1] - 8) < 0.1, String(first));
    // The axes' labels may have changed the chart area.
    const area2 = await chartArea();
    const at2 = (t) => area2.left + ((t - first[0]) / (first[1] - first[0])) * (area2.right - area2.left);
    await drag(at2(5), at2(7));
    const second = (await range()).slice(0, 2);
    assert.ok(Math.abs(second[0] - 5) < 0.1 && Math.abs(second[1] - 7) < 0.1, String(second));
    assert.equal(await sim((m) => m.zoomStack.length), 2);
    await page.keyboard.press('Escape');
    assert.deepEqual((await range()).slice(0, 2), first);
    await sim((m) => m.updatePosition(5));
    await page.keyboard.press('Escape');
    assert.deepEqual((await range()).slice(0, 2), [0, 10]);
    assert.equal((await range())[2], 5);
    await page.keyboard.press('Escape');
    assert.deepEqual(await range(), [0, 10, 10]);
});

test('dashboards: a chart added from the menu, a component dropped on it, "Switch axis" from its legend', async () => {
    await page.click('[data-item-id="item-1"] .dashboard-item-title');
    await page.waitForSelector('[data-item-id="item-1"].selected .item-settings-button');
    await page.click('#dashboard-add-button');
    assert.deepEqual(await page.$$eval('.dashboard-add-menu button', (b) => b.map((e) => e.textContent)), ['Dashboard', 'Chart item'],
        'no 3D entry without usable geometry');
    await page.click('.dashboard-add-menu button:text("Chart item")');
    await page.waitForFunction(() => window.arborixApp.simulationModule.chartInstances.has('item-2'));
    assert.equal(await sim((m) => m.selectedItemId), 'item-2');
    assert.deepEqual(await sim((m) => m.dashboards[0].rows.map((r) => r.items.map((i) => i.id))), [['item-1', 'item-2']], 'after the selected item, in its row');

    await page.click('.inspector-tab[data-inspector-page="model"]');
    const source = await page.$eval('.component-item[data-component="rate"]', (el) => { const r = el.getBoundingClientRect(); return { x: r.left + 20, y: r.top + r.height / 2 }; });
    const target = await page.$eval('[data-item-id="item-2"] .chart-main-container', (el) => { const r = el.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
    await page.mouse.move(source.x, source.y);
    await page.mouse.down();
    await page.mouse.move(source.x + 3, source.y);
    await page.mouse.move(target.x, target.y, { steps: 6 });
    assert.equal(await page.$eval('[data-item-id="item-2"]', (el) => el.classList.contains('component-drop-target')), true);
    await page.mouse.up();
    const curves = await sim((m) => m.findDashboardItem('item-2').settings.curves.map((c) => [c.component, c.lineColor, c.yAxis]));
    assert.deepEqual(curves, [['rate', '#6CCC15', 'left']]);
    assert.equal(await sim((m) => m.selectedModelComponent), null, 'the click ending the drag selected nothing');
    await page.waitForFunction(() => window.arborixApp.simulationModule.chartInstances.get('item-2').legend.legendItems.length === 1);
    assert.deepEqual(await legendTexts('item-2'), ['rate (g s-1) -0.036788 ←']);

    const entry = await sim((m) => {
        const chart = m.chartInstances.get('item-2');
        const box = chart.legend.legendHitBoxes[0];
        const r = chart.canvas.getBoundingClientRect();
        return { x: r.left + box.left + box.width / 2, y: r.top + box.top + box.height / 2 };
    });
    await page.mouse.click(entry.x, entry.y, { button: 'right' });
    assert.deepEqual(await page.$$eval('.chart-legend-menu button', (b) => b.map((e) => e.textContent)), ['Edit curve', 'Switch axis', 'Delete curve']);
    await page.click('.chart-legend-menu button:text("Switch axis")');
    assert.equal(await page.$('.chart-legend-menu'), null);
    assert.deepEqual(await legendTexts('item-2'), ['rate (g s-1) -0.036788 →']);
    assert.equal(await sim((m) => m.chartInstances.get('item-2').data.datasets[0].yAxisID), 'y2');

    await looksRight(page, { session, screenshot: 'simulation-dashboard-two-charts',
        visible: ['#chart-item-1', '#chart-item-2', '#overview-chart-item-1', '#range-selection', '#position-indicator', '#dashboard-switch-dropdown'],
        canvases: ['#chart-item-1', '#chart-item-2', '#overview-chart-item-1'],
        unclipped: ['.dashboard-item-title'] });
});

test('moving: a dashboard item dropped on another dashboard in the list; switching keeps both views', async () => {
    await page.click('.inspector-tab[data-inspector-page="dashboards"]');
    await page.waitForSelector('.dashboard-list-row[data-dashboard-id="dashboard-2"]');
    await page.waitForFunction(() => document.querySelectorAll('#simulation-inspector-panel .dashboard-list-drop-zone').length === 2
        && window.arborixApp.simulationModule.itemDrake);
    const header = await page.$eval('[data-item-id="item-2"] .dashboard-item-header', (el) => { const r = el.getBoundingClientRect(); return { x: r.left + r.width / 3, y: r.top + r.height / 2 }; });
    const row = await page.$eval('.dashboard-list-row[data-dashboard-id="dashboard-2"]', (el) => { const r = el.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
    await page.mouse.move(header.x, header.y);
    await page.mouse.down();
    await page.mouse.move(header.x + 10, header.y + 10, { steps: 2 });
    await page.mouse.move(row.x, row.y, { steps: 8 });
    await page.mouse.up();
    await page.waitForFunction(() => window.arborixApp.simulationModule.dashboards[1].rows.length === 1);
    assert.deepEqual(await sim((m) => m.dashboards.map((d) => d.rows.map((r) => r.items.map((i) => i.id)))), [[['item-1']], [['item-2']]]);
    assert.equal(await sim((m) => m.selectedItemId), null, 'moved to another dashboard: no longer selected');

    await page.selectOption('#dashboard-switch-dropdown', 'dashboard-2');
    await page.waitForFunction(() => window.arborixApp.simulationModule.chartInstances.get('item-2')?.data.datasets[0]?.data.length === 11);
    assert.equal(await page.$eval('#dashboard-container-dashboard-1', (el) => el.style.display), 'none');
    await page.selectOption('#dashboard-switch-dropdown', 'dashboard-1');
    await page.waitForSelector('#dashboard-container-dashboard-1', { state: 'visible' });
});

test('a chart on the dashboard not shown during a run shows the run\'s samples once its dashboard is selected, and after the run\'s end', async () => {
    // item-2 (rate) is on "Rates" now, while "Growth" is shown.
    await page.click('#simulation-page .start-button');
    await page.waitForFunction(() => document.querySelector('#simulation-page .start-button').textContent === 'Stop');
    await send('simulation-data', { data: batch(0, 4) });
    await page.waitForFunction(() => window.arborixApp.simulationModule.chartInstances.get('item-1').data.datasets[0].data.length === 5);
    await page.selectOption('#dashboard-switch-dropdown', 'dashboard-2');
    await page.waitForFunction(() => window.arborixApp.simulationModule.chartInstances.get('item-2').data.datasets[0].data.length === 5);
    assert.deepEqual(await sim((m) => m.chartInstances.get('item-2').data.datasets[0].data.map((p) => p.x)), [0, 1, 2, 3, 4]);

    await page.selectOption('#dashboard-switch-dropdown', 'dashboard-1');
    await page.waitForSelector('#dashboard-container-dashboard-1', { state: 'visible' });
    await send('simulation-data', { data: batch(5, 10) });
    await send('simulation-completed', { completed: true, durationSeconds: 1, modelEvaluations: 100, modelTime: 10 });
    await page.waitForFunction(() => document.querySelector('#simulation-page .start-button').textContent === 'Start');
    assert.deepEqual(await sim((m) => ['item-1', 'item-2'].map((id) => m.chartInstances.get(id).data.datasets[0].data.length)), [11, 11],
        'the end draws every chart');
    assert.deepEqual(await sim((m) => m.overviewChartInstances.get('item-2').data.datasets.map((d) => d.data.length)), [11]);
});

test('the workspace: simulationUI loaded then saved is the same; a failed read of the section fails the save', async () => {
    const stored = structuredClone(UI);
    stored.dashboards[0].rows[0].items[0].extra = { kept: true };
    const saved = await sim(async (m, ui) => {
        await m.loadSimulationData(await window.__ARBORIX__.core.invoke('sim_get_workspace'), ui);
        return JSON.parse(JSON.stringify(m.getSimulationUIData()));
    }, stored);
    assert.deepEqual(saved, stored);
    assert.equal(await sim((m) => [m.dashboardCounter, m.itemCounter, m.currentDashboard].join()), '2,1,dashboard-1');
    assert.deepEqual(await range(), [0, 10, 0], 'a load shows the whole run time, the position at its start');
    await page.waitForSelector('#range-selection-container', { state: 'hidden' });

    shell().command('sim_get_workspace', () => {
        throw new Error('no workspace for this window');
    });
    const failure = await page.evaluate(() => window.arborixApp.getWorkspaceContentForSave().then(() => 'saved', (e) => String(e?.message ?? e)));
    assert.match(failure, /no workspace for this window/);
    shell().command('sim_get_workspace', () => WORKSPACE);
});

test('run failures: a refused start, a failed run with its message, a stray stop event, a second click stops', async () => {
    await page.waitForFunction(() => window.arborixApp.simulationModule.chartInstances.has('item-1'));
    shell().command('run_simulation', () => ({ success: false, message: 'the model has errors' }));
    await page.click('#simulation-page .start-button');
    await page.waitForFunction(() => document.querySelector('#simulation-page .start-button').textContent === 'Start');
    assert.equal(alerts().at(-1), 'Simulation failed: the model has errors');
    assert.equal(await sim((m) => m.isSimulationRunning), false);

    shell().command('run_simulation', () => ({ success: true, message: 'Simulation started in background' }));
    await page.click('#simulation-page .start-button');
    await page.waitForFunction(() => document.querySelector('#simulation-page .start-button').textContent === 'Stop');
    await send('simulation-data', { data: batch(0, 3) });
    await send('simulation-failed', { failed: true, message: 'step size too small at t = 3', durationSeconds: 0.5 });
    await page.waitForFunction(() => document.querySelector('#simulation-page .start-button').textContent === 'Start');
    assert.equal(alerts().at(-1), 'Simulation failed: step size too small at t = 3');
    assert.equal(await sim((m) => m.simulationCompleted), false);
    assert.equal(await sim((m) => m.simulationDataStore.get('y').values.length), 4, 'the stored series stay');

    // The back end ended a run the page had already given up on: its results can be navigated.
    await send('simulation-stopped', { stopped: true, durationSeconds: 0.7, modelTime: 3 });
    await page.waitForSelector('#range-selection-container', { state: 'visible' });
    assert.equal(await sim((m) => m.simulationCompleted), true);
    assert.equal(await buttonText(), 'Start');
    assert.deepEqual(await range(), [0, 3, 3]);

    await page.click('#simulation-page .start-button');
    await page.waitForFunction(() => document.querySelector('#simulation-page .start-button').textContent === 'Stop');
    await page.waitForSelector('#range-selection-container', { state: 'hidden' });
    // The inspector shows a component the run does not stream: asked for once; after a
    // failed request, again.
    shell().command('request_simulation_inspector_components', () => {
        throw new Error('the run has ended');
    });
    await page.click('.inspector-tab[data-inspector-page="model"]');
    await page.click('.component-item[data-component="k"]');
    await page.waitForFunction(() => document.querySelector('.component-item.selected[data-component="k"]'));
    await until(() => calls('request_simulation_inspector_components').length === 1, 'the inspector\'s request');
    // forgotten after the failure
    await page.waitForFunction(() => !window.arborixApp.simulationModule.requestedInspectorStorageComponents.has('k'));
    shell().command('request_simulation_inspector_components', () => null);
    await send('simulation-data', { data: batch(0, 1) });
    await send('simulation-data', { data: batch(2, 3) });
    await page.waitForFunction(() => window.arborixApp.simulationModule.requestedInspectorStorageComponents.has('k'));
    await session.flush(page);
    const asked = calls('request_simulation_inspector_components');
    assert.deepEqual(asked.map((a) => a.components), [['k'], ['k']], 'asked again only after the failure');
    assert.equal(asked[0].windowLabel, LABEL);
    const stops = calls('stop_simulation').length;
    await page.click('#simulation-page .start-button');
    await until(() => calls('stop_simulation').length > stops, 'the stop');
    assert.deepEqual(calls('stop_simulation').at(-1), { windowLabel: LABEL });
    assert.equal(await buttonText(), 'Stop', 'until the back end reports the end');
    await send('simulation-data', { data: batch(4, 6) });
    await send('simulation-stopped', { stopped: true, modelTime: 6 });
    await page.waitForFunction(() => document.querySelector('#simulation-page .start-button').textContent === 'Start');
    // The earlier run was shown whole: the navigator follows the stopped run.
    await page.waitForFunction(() => document.querySelector('#position-input').value === '6.00');
    assert.deepEqual(await range(), [0, 6, 6], 'the whole of the stopped run');
    // Only the failures these tests made were logged.
    assert.deepEqual(session.errorsOf(page).filter((e) => !/no workspace for this window|the run has ended/.test(e)), []);
});

test('after Stop on a run longer than the last, the navigator shows the stopped run and the legend its end; a narrowed range is kept', async () => {
    const stoppedAt = async (till, end) => {
        await sim((m, t) => m.setSimulationTimeRange(0, t), till);
        await page.click('#simulation-page .start-button');
        await page.waitForFunction(() => document.querySelector('#simulation-page .start-button').textContent === 'Stop');
        await page.waitForSelector('#range-selection-container', { state: 'hidden' });
        await send('simulation-data', { data: batch(0, end) });
        const stops = calls('stop_simulation').length;
        await page.click('#simulation-page .start-button');
        await until(() => calls('stop_simulation').length > stops, 'the stop');
        await send('simulation-stopped', { stopped: true, durationSeconds: 2, modelTime: end });
        await page.waitForFunction(() => document.querySelector('#simulation-page .start-button').textContent === 'Start');
        await page.waitForSelector('#range-selection-container', { state: 'visible' });
    };
    // The last run, [0, 6], was shown whole; this one is stopped at 25 of 40.
    assert.deepEqual(await range(), [0, 6, 6]);
    await stoppedAt(40, 25);
    await page.waitForFunction(() => document.querySelector('#position-input').value === '25.00');
    assert.deepEqual(await range(), [0, 25, 25], 'the stopped run\'s span, the position at its end');
    assert.equal(await page.$eval('#range-input', (el) => el.value), '25.00');
    assert.equal(await textOf('#range-text'), await sim((m) => m.formatRangeDisplayText(0, 25)));
    assert.deepEqual(await legendTexts('item-1'), [`y (g) ${Math.exp(-2.5).toFixed(6)} ←`], 'the value at the stopped run\'s end');
    const drawnTo = await sim((m) => m.chartInstances.get('item-1').options.scales.x.max);
    assert.equal(drawnTo, await sim((m) => m.displayTimeOf(25)), 'the chart shows the stopped run to its end');

    // A range the user narrowed stays through the next run, the position pulled into it.
    await page.fill('#range-input', '10');
    await page.$eval('#range-input', (el) => el.dispatchEvent(new Event('change')));
    assert.deepEqual((await range()).slice(0, 2), [7.5, 17.5]);
    await stoppedAt(40, 30);
    // The position field already showed 17.50 before this run, so wait for the range itself.
    await until(async () => JSON.stringify(await range()) === JSON.stringify([7.5, 17.5, 17.5]),
        'the narrowed range kept and the position pulled into it');
    assert.equal(await page.$eval('#position-input', (el) => el.value), '17.50');
});

test('deleting: the only item of a row takes the row; the last dashboard leaves one fresh "Dashboard"', async () => {
    const confirm = async () => {
        await page.waitForSelector('.confirmation-dialog-button.confirm');
        await page.click('.confirmation-dialog-button.confirm');
    };
    await page.click('[data-item-id="item-1"] .dashboard-item-title');
    await page.click('[data-item-id="item-1"] .item-delete-button');
    assert.equal(await textOf('.confirmation-dialog-item'), 'Biomass');
    await confirm();
    await page.waitForFunction(() => window.arborixApp.simulationModule.dashboards[0].rows.length === 0);
    assert.equal(await sim((m) => m.chartInstances.has('item-1')), false, 'its chart is gone');
    await page.waitForSelector('#dashboard-container-dashboard-1 .dashboard-empty');

    await page.click('.inspector-tab[data-inspector-page="dashboards"]');
    for (const id of ['dashboard-1', 'dashboard-2']) {
        await page.click(`.dashboard-list-row[data-dashboard-id="${id}"] button[title="Delete dashboard"]`);
        await confirm();
        await page.waitForFunction((gone) => !window.arborixApp.simulationModule.dashboards.some((d) => d.id === gone && d.name !== 'Dashboard'), id);
    }
    assert.deepEqual(await sim((m) => m.dashboards), [{ id: 'dashboard-1', name: 'Dashboard', rows: [] }]);
    await page.waitForFunction(() => document.querySelector('#dashboard-switch-dropdown')?.textContent === 'Dashboard');
});

test('colour maps: components dropped on a 3D item make maps; the legend shows them and hides one on a press', async () => {
    const id = await sim((m) => {
        const item = m.addItemToDashboard(m.currentDashboard, '3d-view');
        m.addColorMapsTo3DViewItem(item.id, [{ component: 'y', label: ' Biomass <b>x</b> ' }, { component: 'rate', label: '' }], ['plant']);
        return item.id;
    });
    const item = `[data-item-id="${id}"]`;
    await page.waitForSelector(`${item} .color-map-legend`);
    assert.deepEqual(await sim((m, itemId) => m.findDashboardItem(itemId).settings.colorMaps.map((c) => [c.id, c.name]), id),
        [['color-map-1', 'Biomass <b>x</b>'], ['color-map-2', 'rate']]);
    const legend = () => page.$$eval(`${item} .color-map-legend-entry`, (list) => list.map((b) => [b.textContent, b.getAttribute('aria-pressed'), b.title]));
    assert.deepEqual(await legend(), [['Biomass <b>x</b> (g)', 'true', 'Hide color map'], ['rate (g s-1)', 'true', 'Hide color map']]);
    // Longest label 20 characters: entries of ceil(20 x 6.5 + 18) = 148 px, the legend 2 x 148 + 7 + 18.
    assert.equal(await page.$eval(`${item} .color-map-legend`, (el) => el.style.width), '321px');
    assert.equal(await page.$eval(`${item} .color-map-legend-strip`, (el) => el.style.background),
        'linear-gradient(90deg, rgb(0, 0, 0) 0%, rgb(108, 204, 21) 50%, rgb(255, 255, 255) 100%)');
    const selected = await sim((m) => m.selectedItemId);
    await page.click(`${item} .color-map-legend-entry[data-map-id="color-map-1"]`);
    assert.deepEqual((await legend())[0], ['Biomass <b>x</b> (g)', 'false', 'Show color map']);
    assert.equal(await sim((m) => m.selectedItemId), selected, 'a press on the legend leaves the selection');
});
