// The Uncertainty page in a real page with a fake back end: the section as loaded, sent
// and saved; runs driven by scripted uncertainty events (the progress bar, the back
// end's total, a stop and a failure); the serialised, deferred chart refreshes; the
// target distribution with its paired legend and bands; the source histogram; the
// average variance on a logarithmic axis. One window serves every flow: each starts
// from the state the previous one left.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRig, runTimers } from '../support/rig.mjs';
import { standIns } from '../support/stand-ins-page.js';
import { looksRight } from '../support/looks-right.mjs';

const COMPONENTS = {
    independent: [{ name: 't', var_type: 'indepvar', unit: 'd' }],
    parameters: [{ name: 'k', var_type: 'param', unit: '1/d' }, { name: 'b', var_type: 'param', unit: '' }],
    input: [],
    algebraic: [{ name: 'y', var_type: 'algvar', unit: 'g' }, { name: 'z', var_type: 'algvar', unit: '' }],
    implicit: [],
    derived: [],
    geometry: [],
    light: [],
    submodels: [],
};

// A target whose spread widens over time: percentiles of Normal(5, t/10).
const targetAnswer = () => {
    const xs = Array.from({ length: 101 }, (_, i) => i);
    const sd = (t) => t / 10;
    return {
        available: true,
        independentValues: xs,
        minimumValues: xs.map((t) => 5 - 3 * sd(t)),
        percentile5Values: xs.map((t) => 5 - 1.645 * sd(t)),
        percentile50Values: xs.map(() => 5),
        meanValues: xs.map(() => 5),
        percentile95Values: xs.map((t) => 5 + 1.645 * sd(t)),
        maximumValues: xs.map((t) => 5 + 3 * sd(t)),
    };
};

const SECTION = {
    simulationNumber: 2.7,
    sourceComponents: [{ variableName: 'k', enabled: true, distributionType: 'Normal', uniformMinimum: 1, uniformMaximum: 1, triangularMinimum: 1, triangularMode: 1, triangularMaximum: 1, normalMean: 5, normalStdDev: 1 }],
    targetComponents: [
        { variableName: 'y', enabled: true, intervalType: 'Fixed value', interval: 1, inputId: '', columnIndex: null },
        { variableName: 'z', enabled: true, intervalType: 'Fixed value', interval: 1, inputId: '', columnIndex: null },
    ],
};

let rig;
let session;
let page;
before(async () => {
    rig = await startRig();
    session = await rig.newSession({ viewport: { width: 1400, height: 900 }, clock: true });
    const shell = session.shell;
    shell.command('extract_model_variables', () => COMPONENTS);
    shell.command('run_uncertainty', () => ({ success: true, message: 'Uncertainty analysis started in background' }));
    shell.command('stop_uncertainty', () => null);
    shell.command('unc_get_target_distribution_data', () => targetAnswer());
    shell.command('unc_get_source_distribution_data', () => ({
        available: true, finalX: [3, 4, 5, 6, 7], finalY: [0.1, 0.2, 0.4, 0.2, 0.1], doneX: [3, 4, 5, 6, 7], doneY: [0.05, 0.25, 0.4, 0.25, 0.05],
    }));
    shell.command('unc_get_target_average_variance_data', ({ targetName }) => (targetName === 'y'
        ? { available: true, evaluationNumbers: [1, 2, 3, 4], averageVarianceValues: [0, 100, 10, 1] }
        : { available: true, evaluationNumbers: [1, 2, 3], averageVarianceValues: [0, 0, 0] }));
    page = await session.openWindow('document-1', {
        before: [standIns({
            ModellingModule: { values: { getCurrentModelCode: 'model Decay', getUseCompiledModel: false } },
            DataIOModule: { values: { getAvailableTextInputs: [], getCompatibleColumns: [], getAvailableColumns: [] } },
        })],
    });
    await session.settled(page);
    await page.evaluate(() => window.arborixApp.uncertaintyModule.loadUncertaintyData(null));
});
after(async () => {
    await session?.close();
    await rig?.close();
});

const unc = (fn, arg) => page.evaluate(`(${fn})(window.arborixApp.uncertaintyModule, ${JSON.stringify(arg ?? null)})`);
const calls = (name) => session.shell.callsOf(name).map((c) => c.args);
const textOf = (selector) => page.$eval(selector, (el) => el.textContent);
const emit = (event, payload) => session.shell.emit(event, { windowLabel: 'document-1', ...payload });
// The charts' refresh passes over, then two frames drawn.
const settle = async () => {
    await page.waitForFunction(() => {
        const passes = window.arborixApp.uncertaintyModule.uncertaintyRefreshPasses;
        return !passes.running && !passes.pending;
    });
    await session.frames(page);
};
const topChart = () => unc((m) => {
    const c = m.uncertaintyTopChart;
    if (!c) return null;
    return {
        labels: c.data.datasets.map((d) => d.label),
        shown: Object.fromEntries(c.data.datasets.map((d, i) => [d.label, c.isDatasetVisible(i)])),
        overview: m.uncertaintyTopOverviewChart?.data.datasets.map((d, i) => m.uncertaintyTopOverviewChart.isDatasetVisible(i)) ?? null,
        legend: c.legend.legendItems.map((i) => i.text),
        title: c.options.scales.y.title?.text,
    };
});

test('loading: 2.7 simulations become 2, the section is sent as loaded; nothing is drawn before results exist', async () => {
    session.shell.calls.length = 0;
    await unc((m, section) => m.loadUncertaintyData(section), SECTION);
    const sent = calls('unc_load_workspace').at(-1).workspace;
    assert.equal(sent.simulationNumber, 2);
    assert.deepEqual(Object.keys(sent), ['simulationNumber', 'sourceComponents', 'targetComponents']);
    assert.deepEqual(sent.sourceComponents.map((r) => r.variableName), ['k']);
    await page.evaluate(() => window.arborixApp.navigateTo('uncertainty'));
    await page.waitForSelector('#uncertainty-inspector-panel .analysis-list[data-list="target"] .analysis-component');
    assert.equal(await textOf('#uncertainty-progress-text'), 'Uncertainty analysis - 0 of 2');
    // The source's details: continuous distributions, the Normal fields with their unit, no tooltips.
    await page.click('#uncertainty-inspector-panel .analysis-component[data-type="source"]');
    const details = await page.$eval('#uncertainty-inspector-panel .analysis-detail', (el) => ({
        labels: [...el.querySelectorAll('label')].map((l) => l.textContent),
        options: [...el.querySelectorAll('select option')].map((o) => o.textContent),
        values: [...el.querySelectorAll('input')].map((i) => i.value),
        units: [...el.querySelectorAll('.detail-unit')].map((u) => u.textContent),
        titles: [...el.querySelectorAll('select, input')].filter((x) => x.title).length,
    }));
    assert.deepEqual(details, { labels: ['Distribution', 'Mean', 'Std dev'], options: ['Uniform (continuous)', 'Triangular (continuous)', 'Normal (continuous)'],
        values: ['5', '1'], units: ['1/d', '1/d'], titles: 0 });
    // The flows below start with nothing selected.
    await unc((m) => { m.selectedSourceComponent = null; m.activeTopSelectionType = null; m.updateUncertaintyInspectorContent(); });
    assert.equal(await page.$('#uncertainty-top-chart'), null, 'no results: an empty main content');
    assert.equal(calls('unc_get_target_distribution_data').length, 0);
});

test('settings: typing 0 keeps the number; a valid number becomes the run count', async () => {
    await page.click('#uncertainty-inspector-panel .inspector-tab[data-tab="settings"]');
    await page.waitForSelector('#uncertainty-simulation-number');
    await page.fill('#uncertainty-simulation-number', '0');
    await page.$eval('#uncertainty-simulation-number', (el) => el.dispatchEvent(new Event('change')));
    assert.equal(await page.$eval('#uncertainty-simulation-number', (el) => el.value), '2', 'the field shows the kept number again');
    await page.fill('#uncertainty-simulation-number', '1000');
    await page.$eval('#uncertainty-simulation-number', (el) => el.dispatchEvent(new Event('change')));
    assert.equal(await unc((m) => m.simulationNumber), 1000);
    assert.equal(await textOf('#uncertainty-progress-text'), 'Uncertainty analysis - 0 of 1000');
    await page.click('#uncertainty-inspector-panel .inspector-tab[data-tab="components"]');
});

test('runs: the section goes before the run; progress above the total fills the bar; a stop keeps the bar and the tooltip the runs', async () => {
    session.shell.calls.length = 0;
    await page.click('#uncertainty-start-button');
    await page.waitForSelector('#uncertainty-start-button[data-running="true"]');
    const names = session.shell.callNames().filter((n) => n === 'unc_load_workspace' || n === 'run_uncertainty');
    assert.deepEqual(names, ['unc_load_workspace', 'run_uncertainty']);
    assert.deepEqual(calls('run_uncertainty')[0], { compileModel: false });
    await emit('uncertainty-started', { started: true, totalSimulations: 1000 });
    await emit('uncertainty-progress', { completedSimulations: 1200, totalSimulations: 1000 }, 'document-1');
    assert.equal(await textOf('#uncertainty-progress-text'), 'Uncertainty analysis - 1000 of 1000');
    assert.equal(await page.$eval('#uncertainty-progress-fill', (el) => el.style.width), '100%');
    // Another window's events change nothing here.
    await session.shell.emit('uncertainty-progress', { windowLabel: 'document-2', completedSimulations: 3, totalSimulations: 5 });
    assert.equal(await textOf('#uncertainty-progress-text'), 'Uncertainty analysis - 1000 of 1000');
    await emit('uncertainty-progress', { completedSimulations: 40 });
    await page.click('#uncertainty-start-button');
    assert.deepEqual(calls('stop_uncertainty').at(-1), { windowLabel: 'document-1' });
    assert.equal(await unc((m) => m.isUncertaintyRunning), true, 'still running until the end event');
    await emit('uncertainty-stopped', { stopped: true, durationSeconds: 0.25 });
    assert.equal(await textOf('#uncertainty-start-button'), 'Start');
    assert.equal(await textOf('#uncertainty-progress-text'), 'Uncertainty analysis - 40 of 1000');
    await page.hover('#uncertainty-stats-gauge-icon');
    await page.waitForSelector('.simulation-stats-tooltip');
    assert.match(await textOf('.simulation-stats-tooltip'), /Last uncertainty analysis run.*Duration0\.250 s.*Simulation runs40/);
    await page.mouse.move(10, 10);
    await settle();
});

test('charts: no selection asks for one; the bottom chart draws positive variances on a log axis', async () => {
    assert.equal(await textOf('#uncertainty-top-empty'), 'Select a source or target component to see results of the analysis');
    const bottom = await unc((m) => {
        const c = m.uncertaintyBottomChart;
        return c && { type: c.options.scales.y.type, labels: c.data.datasets.map((d) => d.label), data: c.data.datasets.map((d) => d.data.map((p) => [p.x, p.y])),
            ticks: c.scales.y.ticks.map((t) => t.label).filter(Boolean) };
    });
    assert.equal(bottom.type, 'logarithmic');
    assert.deepEqual(bottom.labels, ['y'], 'a target with zero variance has no points');
    assert.deepEqual(bottom.data, [[[2, 100], [3, 10], [4, 1]]]);
    assert.deepEqual(bottom.ticks, ['1', '10', '100']);
});

test('target bands: hiding "95" hides "5" and the green band; the choice is kept for the next target', async () => {
    await page.click('#uncertainty-inspector-panel .analysis-component[data-type="target"][data-index="0"]');
    await page.waitForFunction(() => window.arborixApp.uncertaintyModule.uncertaintyTopChart?.data.datasets.length === 6);
    await settle();
    let chart = await topChart();
    assert.deepEqual(chart.labels, ['Max', '95', '50', 'Mean', '5', 'Min']);
    assert.deepEqual(chart.legend, ['Max', '95', '50', 'Mean', '5', 'Min']);
    assert.equal(chart.title, 'y (g)');
    assert.deepEqual(await page.$eval('#uncertainty-inspector-panel .analysis-interval-type', (el) => [...el.options].map((o) => [o.value, o.textContent])),
        [['Fixed value', 'Fixed interval'], ['Data I/O column', 'Data I/O column']]);
    // The green band between 95 and 5 is drawn at mid-plot, just above the median.
    const greenAt = () => unc((m) => {
        const c = m.uncertaintyTopChart;
        const x = c.scales.x.getPixelForValue(80);
        const y = c.scales.y.getPixelForValue(5 + 0.8);
        const p = c.ctx.getImageData(Math.round(x * devicePixelRatio), Math.round(y * devicePixelRatio), 1, 1).data;
        return [p[0], p[1], p[2]];
    });
    const before = await greenAt();
    assert.ok(before[1] > before[0] + 20, `a green tint inside the 95/5 band (${before})`);
    await looksRight(page, { session, screenshot: 'uncertainty-target-bands',
        visible: ['#uncertainty-top-chart', '#uncertainty-top-overview-chart', '#uncertainty-bottom-chart'],
        canvases: ['#uncertainty-top-chart', '#uncertainty-top-overview-chart', '#uncertainty-bottom-chart'] });
    // Click the "95" legend entry.
    const box = await unc((m) => {
        const c = m.uncertaintyTopChart;
        const i = c.legend.legendItems.findIndex((item) => item.text === '95');
        const hit = c.legend.legendHitBoxes[i];
        const r = c.canvas.getBoundingClientRect();
        return { x: r.left + hit.left + hit.width / 2, y: r.top + hit.top + hit.height / 2 };
    });
    await page.mouse.click(box.x, box.y);
    // The chart takes pointer events at its next animation frame, which a loaded
    // machine may give late: wait for the entry to be hidden, then for the redraw.
    await page.waitForFunction(() => {
        const c = window.arborixApp.uncertaintyModule.uncertaintyTopChart;
        return !c.isDatasetVisible(c.data.datasets.findIndex((d) => d.label === '95'));
    });
    await session.frames(page);
    chart = await topChart();
    assert.deepEqual(chart.shown, { Max: true, 95: false, 50: true, Mean: true, 5: false, Min: true });
    assert.deepEqual(chart.overview, [true, false, true, true, false, true], 'the overview follows the legend');
    const after = await greenAt();
    assert.ok(!(after[1] > after[0] + 20), `no green band once 95 and 5 are hidden (${after})`);
    // The next target starts with the same choice.
    await page.click('#uncertainty-inspector-panel .analysis-component[data-type="target"][data-index="1"]');
    await settle();
    chart = await topChart();
    assert.equal(chart.title, 'z');
    assert.deepEqual(chart.shown, { Max: true, 95: false, 50: true, Mean: true, 5: false, Min: true });
});

test('overview strip: dragging the window moves the shown range; a click outside it centres the window there', async () => {
    await unc((m) => m.setUncertaintyRange(20, 40, { keepStack: true, fromOverview: true }));
    const strip = await unc((m) => {
        const s = m.uncertaintyTopOverviewChart;
        const r = s.canvas.getBoundingClientRect();
        const a = s.chartArea;
        const z = m.uncertaintyZoom;
        const x = (v) => r.left + a.left + ((v - z.domainMin) / (z.domainMax - z.domainMin)) * (a.right - a.left);
        return { y: r.top + (a.top + a.bottom) / 2, at30: x(30), at40: x(40), at80: x(80) };
    });
    const range = () => unc((m) => [m.uncertaintyZoom.start, m.uncertaintyZoom.stop]);
    const near = (actual, expected, what) => actual.forEach((v, i) => assert.ok(Math.abs(v - expected[i]) < 0.5, `${what}: ${actual} against ${expected}`));
    await page.mouse.move(strip.at30, strip.y);
    await page.mouse.down();
    await page.mouse.move(strip.at40, strip.y, { steps: 4 });
    await page.mouse.up();
    near(await range(), [30, 50], 'dragged by 10');
    // past the strip's guard against the click that ends a drag
    await runTimers(page, 100);
    await page.mouse.click(strip.at80, strip.y);
    near(await range(), [70, 90], 'centred on 80');
    await unc((m) => m.setUncertaintyRange(m.uncertaintyZoom.domainMin, m.uncertaintyZoom.domainMax, { keepStack: true, fromOverview: true }));
});

test('source histogram: Final and Done as steps over relative frequency; a disabled source says so', async () => {
    await page.click('#uncertainty-inspector-panel .analysis-component[data-type="source"][data-index="0"]');
    await settle();
    const chart = await unc((m) => {
        const c = m.uncertaintyTopChart;
        return { labels: c.data.datasets.map((d) => d.label), stepped: c.data.datasets.map((d) => d.stepped), x: c.options.scales.x.title.text, y: c.options.scales.y.title.text };
    });
    assert.deepEqual(chart, { labels: ['Final', 'Done'], stepped: [true, true], x: 'k (1/d)', y: 'Relative frequency' });
    assert.equal(await page.isVisible('#uncertainty-top-overview'), false, 'no navigation for the histogram');
    await page.click('#uncertainty-inspector-panel .analysis-component[data-type="source"] .analysis-enabled');
    await page.waitForFunction(() => document.getElementById('uncertainty-top-empty')?.textContent === 'Source component has been disabled');
    await page.click('#uncertainty-inspector-panel .analysis-component[data-type="source"] .analysis-enabled');
    await page.waitForFunction(() => window.arborixApp.uncertaintyModule.sourceComponents[0].enabled === true);
    await settle();
});

test('refreshes: a hidden page fetches nothing during progress, then draws once when shown', async () => {
    await page.evaluate(() => window.arborixApp.navigateTo('simulation'));
    session.shell.calls.length = 0;
    await page.click('#simulation-page').catch(() => {});
    await unc((m) => m.startUncertainty());
    await emit('uncertainty-started', { started: true, totalSimulations: 1000 });
    for (let i = 1; i <= 20; i += 1) await emit('uncertainty-progress', { completedSimulations: i, totalSimulations: 1000 });
    const fetches = () => session.shell.callNames().filter((n) => n.startsWith('unc_get_'));
    assert.deepEqual(fetches(), []);
    assert.equal(await unc((m) => m.pendingUncertaintyChartRefreshWhenVisible), true);
    await page.evaluate(() => window.arborixApp.navigateTo('uncertainty'));
    await page.waitForFunction(() => document.querySelector('#uncertainty-top-chart'));
    await settle();
    // One pass: the source histogram and one average variance call per target.
    assert.deepEqual(fetches().sort(), ['unc_get_source_distribution_data', 'unc_get_target_average_variance_data', 'unc_get_target_average_variance_data']);
    await emit('uncertainty-completed', { completed: true, durationSeconds: 1 });
    await settle();
});

test('refreshes: progress events during one pass cause exactly one more pass', async () => {
    const held = session.shell.hold('unc_get_source_distribution_data');
    const before = await unc((m) => m.uncertaintyRefreshPasses.passes);
    await unc((m) => { void m.refreshUncertaintyCharts(); });
    await held.reached;
    await unc((m) => { m.isUncertaintyRunning = true; });
    for (let i = 0; i < 100; i += 1) await unc((m, n) => m.handleUncertaintyProgress({ windowLabel: m.windowLabel, completedSimulations: n, totalSimulations: 1000 }), i + 1);
    held.release();
    await settle();
    assert.equal(await unc((m) => m.uncertaintyRefreshPasses.passes) - before, 2);
    await emit('uncertainty-completed', { completed: true, durationSeconds: 1 });
    await settle();
});

test('a failed run alerts its message and returns the bar to 0; results stay', async () => {
    await unc((m) => m.startUncertainty());
    await emit('uncertainty-started', { started: true, totalSimulations: 1000 });
    await emit('uncertainty-progress', { completedSimulations: 12, totalSimulations: 1000 });
    session.shell.dialogLog.length = 0;
    await emit('uncertainty-failed', { failed: true, message: 'Simulation 13 failed: step size too small' });
    assert.equal(await textOf('#uncertainty-progress-text'), 'Uncertainty analysis - 0 of 1000');
    assert.deepEqual(session.shell.dialogLog.map((d) => d.args[0]), ['Simulation 13 failed: step size too small']);
    assert.equal(await unc((m) => m.uncertaintyResultsAvailable), true);
    // A start the back end refuses: the page goes back to idle with its own alert.
    session.shell.command('run_uncertainty', () => { throw new Error('no model'); });
    session.shell.dialogLog.length = 0;
    await unc((m) => m.startUncertainty());
    assert.equal(await textOf('#uncertainty-start-button'), 'Start');
    assert.deepEqual(session.shell.dialogLog.map((d) => d.args[0]), ['Failed to start uncertainty analysis.']);
    assert.deepEqual(session.errorsOf(page).filter((e) => /uncaught|\[Uncertainty\]/.test(e) && !/no model/.test(e)), []);
});

test('deleting the selected target while a source is selected makes the source the active selection', async () => {
    await page.click('#uncertainty-inspector-panel .analysis-component[data-type="source"][data-index="0"]');
    await page.click('#uncertainty-inspector-panel .analysis-component[data-type="target"][data-index="0"]');
    await settle();
    assert.equal(await unc((m) => m.uncertaintyTopChartKind), 'target');
    assert.equal(await page.$$eval('#uncertainty-inspector-panel .analysis-component.selected', (rows) => rows.map((r) => r.dataset.type).join()), 'target',
        'only the active list marks its row');
    await page.click('#uncertainty-inspector-panel .analysis-component[data-type="target"][data-index="0"] .analysis-delete');
    await settle();
    assert.equal(await unc((m) => m.activeTopSelectionType), 'source');
    assert.equal(await unc((m) => m.uncertaintyTopChartKind), 'source', 'the top chart switched to the source');
    assert.ok(await page.$('#uncertainty-inspector-panel .analysis-detail[data-detail="source"]'));
    assert.deepEqual(await unc((m) => m.getUncertaintyData().targetComponents.map((r) => r.variableName)), ['z']);
});
