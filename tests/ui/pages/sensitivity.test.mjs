// The Sensitivity page in a real page with a fake back end and scripted run events: the
// section as loaded and sent, the component lists and the run count per method, runs
// (progress, stop, other windows), the curve views' requests, the ranking matrix and
// the identifiability table. One window serves every flow: each starts from the state
// the previous one left.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { EMPTY_MODEL_ANSWERS, startRig, until as waitUntil } from '../support/rig.mjs';
import { standIns } from '../support/stand-ins-page.js';
import { looksRight } from '../support/looks-right.mjs';

const param = (name, extra = {}) => ({ name, var_type: 'param', unit: '1/d', default_value: 0.5, ...extra });
const COMPONENTS = {
    independent: [{ name: 't', var_type: 'indepvar', unit: 'd' }],
    parameters: [param('k', { description: 'Decay rate' }), param('a'), param('b'), param('y0', { has_initial_equation: true })],
    input: [],
    algebraic: [{ name: 'z', var_type: 'algvar', unit: 'g' }],
    implicit: [],
    derived: [{ name: 'y', var_type: 'dervar', unit: 'g', default_value: 1 }],
    geometry: [],
    light: [],
    submodels: [],
};

const relative = (name, values) => ({ name, independentValues: values.map((_, i) => i), relativeValues: values });

function installBackEnd(shell) {
    const state = {
        relativeByTarget: { y: [relative('k', [3, 4, null]), relative('a', [1, 1, 1])], z: [relative('k', [1, 1, 1])] },
        identifiability: { available: true, subsets: [
            { subset: ['k'], subsetSize: 1, collinearityIndex: 1, sensitivityIndex: 2, identifiable: true },
            { subset: ['a'], subsetSize: 1, collinearityIndex: 1, sensitivityIndex: 0.5 },
            { subset: ['k', 'a'], subsetSize: 2, collinearityIndex: 15, sensitivityIndex: 1 },
        ] },
    };
    const answers = {
        ...EMPTY_MODEL_ANSWERS,
        sim_get_simulation_time_range: () => [0, 100],
        sim_get_solver: () => 'RK4Adaptive',
        sim_get_solver_parameters: () => ({}),
        sim_get_light_gpu_adapters: () => [],
        extract_model_variables: () => COMPONENTS,
        get_model_topology: () => [],
        has_derived_variables: () => true,
        get_component_value: () => null,
        sens_load_workspace: () => null,
        sens_reset: () => null,
        run_sensitivity: () => ({ success: true, message: 'Sensitivity analysis started in background' }),
        stop_sensitivity: () => null,
        sens_get_local_simulation_data: () => ({ available: true, independentValues: [0, 50, 100], referenceValues: [1, 0.5, 0.25],
            forwardValues: [1, 0.49, 0.24], backwardValues: [1, 0.51, 0.26] }),
        sens_get_local_absolute_data: () => ({ available: true, independentValues: [0, 50, 100], absoluteValues: [0, -1, -2] }),
        sens_get_local_relative_data: ({ selectionType, componentName }) => (selectionType === 'target'
            ? { available: true, curves: state.relativeByTarget[componentName] ?? [] }
            : { available: true, curves: [relative('y', [1, 2, 3])] }),
        sens_get_local_identifiability_data: () => state.identifiability,
        sens_get_morris_elementary_data: () => ({ available: true, curves: ['k', 'a', 'b'].map((name, i) => ({ name,
            independentValues: [0, 50, 100], effectValues: [i, i + 1, i + 2], stdDevValues: [0.1, 0.2, 0.3] })) }),
        sens_get_morris_interaction_data: () => ({ available: true, curves: [] }),
        sens_get_fast_effects_data: () => ({ available: true, curves: ['a', 'k'].map((name) => ({ name,
            independentValues: [0, 50, 100], firstOrderValues: [0.2, 0.3, 0.4], totalValues: [0.3, 0.4, 0.5] })) }),
    };
    for (const [name, handler] of Object.entries(answers)) shell.command(name, handler);
    return state;
}

let rig;
let session;
let page;
before(async () => {
    rig = await startRig();
    session = await rig.newSession({ viewport: { width: 1400, height: 900 } });
    installBackEnd(session.shell);
    page = await session.openWindow('document-1', {
        before: [standIns({
            ModellingModule: { values: { getCurrentModelCode: 'model Decay', getUseCompiledModel: false } },
            DataIOModule: { values: { getAvailableTextInputs: [], getCompatibleColumns: [], getAvailableColumns: [] } },
        })],
    });
    await session.settled(page);
    await page.evaluate(() => window.arborixApp.navigateTo('sensitivity'));
    await page.waitForSelector('#sensitivity-page .analysis-components');
});
after(async () => {
    await session?.close();
    await rig?.close();
});

const sens = (fn, arg) => page.evaluate(`(${fn})(window.arborixApp.sensitivityModule, ${JSON.stringify(arg ?? null)})`);
const calls = (name) => session.shell.callsOf(name).map((c) => c.args);
const textOf = (selector) => page.$eval(selector, (el) => el.textContent);
const emit = (event, payload) => session.shell.emit(event, { windowLabel: 'document-1', ...payload });
const fillWidth = () => page.$eval('#sensitivity-progress-fill', (el) => el.style.width);
const rowNames = (list) => page.$$eval(`#sensitivity-inspector-panel .analysis-list[data-list="${list}"] .component-item`, (rows) => rows.map((r) => r.dataset.name));
const until = (check) => waitUntil(check, 'the page');
const typeInto = async (selector, text) => {
    await page.fill(selector, text);
    await page.$eval(selector, (el) => el.dispatchEvent(new Event('change')));
};

test('loading: settings and records normalised, the section sent as loaded', async () => {
    const sentBefore = calls('sens_load_workspace').length;
    await page.evaluate((w) => window.arborixApp.loadWorkspaceData(w, '/w.arbx', null), {
        sensitivity: {
            method: 'Morris screening',
            morrisScreeningSettings: { sampleSize: 'abc', resolution: 1, calculateInteractions: 'yes' },
            extendedFASTSettings: { repetitionNumber: 2, frequency: 7, interferenceFactor: 3 },
            sourceComponents: [{ variableName: ' k ', distributionType: 'Normal', normalMean: '' }, { variableName: '  ' }, { enabled: true },
                { variableName: 'k' }, { variableName: 'gone' }],
            targetComponents: [{ variableName: 'y', interval: 0, columnIndex: '' }],
        },
    });
    const sent = calls('sens_load_workspace').slice(sentBefore);
    assert.equal(sent.length, 1);
    const w = sent[0].workspace;
    assert.equal(w.method, 'Morris screening');
    assert.deepEqual(w.morrisScreeningSettings, { sampleSize: 10, resolution: 4, calculateInteractions: true });
    assert.deepEqual(w.extendedFASTSettings, { repetitionNumber: 2, frequency: 16, interferenceFactor: 4 });
    assert.deepEqual(w.sourceComponents.map((s) => [s.variableName, s.distributionType, s.normalMean]), [['k', 'Normal', 1]]);
    assert.deepEqual(w.targetComponents, [{ variableName: 'y', enabled: true, intervalType: 'Fixed value', interval: 1, inputId: '', columnIndex: null,
        localAnalysisSettings: { scalingType: 'Component value', fixedValue: 1 } }]);
    assert.deepEqual(await rowNames('source'), ['k']);
});

test('components and run counts: 7, 100, 40 and 387 runs for three sources; a calculated source disabled', async () => {
    await page.click('#sensitivity-inspector-panel [data-add="source"]');
    await page.waitForSelector('.component-dropdown-menu');
    await page.click('.component-dropdown-menu .picker-item[title="a"]');
    await page.click('#sensitivity-inspector-panel [data-add="source"]');
    await page.click('.component-dropdown-menu .picker-item[title="b"]');
    await page.click('#sensitivity-inspector-panel [data-add="source"]');
    await page.click('.component-dropdown-menu .picker-item[title="y0"]');
    assert.deepEqual(await rowNames('source'), ['k', 'a', 'b', 'y0'], 'model order');
    const y0 = '#sensitivity-inspector-panel .component-item[data-name="y0"]';
    assert.equal(await page.$eval(`${y0} input[type="checkbox"]`, (el) => [el.checked, el.disabled, el.title].join('|')), 'false|true|Disabled due to initial equation');
    assert.equal(await textOf('#sensitivity-inspector-panel .analysis-warning'), 'Component disabled due to the presence of an initial equation.');

    const method = async (name) => {
        await page.click('#sensitivity-inspector-panel .inspector-tab[data-tab="settings"]');
        await page.selectOption('#sensitivity-method-select', name);
    };
    await page.click('#sensitivity-inspector-panel .inspector-tab[data-tab="settings"]');
    assert.equal(await textOf('#sensitivity-progress-text'), 'Morris screening - 0 of 100');
    await page.uncheck('#sensitivity-calculate-interactions');
    await page.waitForFunction(() => document.querySelector('#sensitivity-progress-text').textContent.endsWith(' 40'));
    assert.equal(await textOf('#sensitivity-progress-text'), 'Morris screening - 0 of 40');
    await page.check('#sensitivity-calculate-interactions');
    await method('Extended FAST');
    await typeInto('#sensitivity-setting-repetitionNumber', '1');
    assert.equal(await textOf('#sensitivity-progress-text'), 'Extended FAST - 0 of 387');
    await typeInto('#sensitivity-setting-frequency', '7');
    assert.equal(await page.$eval('#sensitivity-setting-frequency', (el) => el.value), '16', 'a refused frequency shows the stored one again');
    await method('Local analysis');
    assert.equal(await textOf('#sensitivity-progress-text'), 'Local analysis - 0 of 7');
    assert.deepEqual(await page.$$eval('.sensitivity-main-content-button', (b) => b.map((x) => x.textContent)),
        ['Simulations', 'Absolute sensitivities', 'Relative sensitivities', 'Ranking', 'Identifiability']);
    await page.click('#sensitivity-inspector-panel .inspector-tab[data-tab="components"]');
    await page.waitForSelector('#sensitivity-inspector-panel .analysis-components');
});

test('a run: section then run, progress beyond the total fills the bar, stop waits for the end event', async () => {
    const before = session.shell.calls.length;
    await page.click('#sensitivity-start-button');
    await page.waitForFunction(() => window.arborixApp.sensitivityModule.sensitivityListenersSetup);
    await page.waitForFunction(() => window.arborixApp.sensitivityModule.isSensitivityRunning);
    const names = session.shell.calls.slice(before).map((c) => c.name).filter((n) => n.startsWith('sens_') || n.endsWith('sensitivity'));
    assert.deepEqual(names.filter((n) => !n.startsWith('sens_get')), ['sens_load_workspace', 'run_sensitivity']);
    assert.deepEqual(calls('run_sensitivity').at(-1), { compileModel: false });
    assert.equal(await textOf('#sensitivity-start-button'), 'Stop');

    await emit('sensitivity-started', { started: true, totalSimulations: 10 });
    await emit('sensitivity-progress', { completedSimulations: 4, totalSimulations: 0 });
    assert.equal(await textOf('#sensitivity-progress-text'), 'Local analysis - 4 of 10', 'a progress without a total keeps the reported one');
    await emit('sensitivity-progress', { completedSimulations: 12, totalSimulations: 10 });
    assert.equal(await textOf('#sensitivity-progress-text'), 'Local analysis - 10 of 10');
    assert.equal(await fillWidth(), '100%');
    await session.shell.emit('sensitivity-stopped', { windowLabel: 'document-2', stopped: true, durationSeconds: 1 });
    assert.equal(await textOf('#sensitivity-start-button'), 'Stop', 'another window\'s end changes nothing');

    await page.click('#sensitivity-start-button');
    await until(() => calls('stop_sensitivity').length > 0);
    assert.deepEqual(calls('stop_sensitivity').at(-1), { windowLabel: 'document-1' });
    assert.equal(await textOf('#sensitivity-start-button'), 'Stop', 'still running until the back end says it stopped');
    await emit('sensitivity-stopped', { stopped: true, durationSeconds: 2.5 });
    assert.equal(await textOf('#sensitivity-start-button'), 'Start');
    assert.equal(await textOf('#sensitivity-progress-text'), 'Local analysis - 0 of 7');
    await page.hover('#sensitivity-stats-gauge-icon');
    await page.waitForSelector('.simulation-stats-tooltip .stats-row');
    assert.deepEqual(await page.$$eval('.simulation-stats-tooltip > div', (els) => els.map((e) => e.textContent)),
        ['Last sensitivity', 'Duration2.500 s', 'Simulation runs10']);
    await page.mouse.move(700, 450);

    // A completed run shows the full count even when the last progress said less.
    await page.click('#sensitivity-start-button');
    await page.waitForFunction(() => window.arborixApp.sensitivityModule.isSensitivityRunning);
    await emit('sensitivity-progress', { completedSimulations: 3, totalSimulations: 7 });
    await emit('sensitivity-completed', { completed: true, durationSeconds: 1 });
    assert.equal(await textOf('#sensitivity-progress-text'), 'Local analysis - 7 of 7');
    await looksRight(page, { session, screenshot: 'sensitivity-after-run',
        visible: ['#sensitivity-progress-fill', '#sensitivity-progress-text', '#sensitivity-start-button'],
        unclipped: ['#sensitivity-progress-text'],
        colours: [{ selector: '#sensitivity-progress-bar', colour: '#6CCC15', at: [4, 4] }] });

    // A run the back end refuses to start.
    session.shell.command('run_sensitivity', () => {
        throw new Error('no sources');
    });
    await page.click('#sensitivity-start-button');
    await page.waitForFunction(() => !window.arborixApp.sensitivityModule.isSensitivityRunning
        && document.querySelector('#sensitivity-start-button').textContent === 'Start');
    assert.equal(session.shell.dialogLog.filter((d) => d.kind === 'message').map((d) => d.args).at(-1)?.[0], 'Failed to start sensitivity analysis.');
    session.shell.command('run_sensitivity', () => ({ success: true, message: 'Sensitivity analysis started in background' }));
    session.consoleErrors.get(page).length = 0; // the refused start was logged
});

test('curve views: the relative view asks for the target, then for the source picked after it', async () => {
    await sens((m) => {
        m.selectedSourceComponent = null;
        m.selectedSensitivityComponent = null;
        m.activeSensitivitySelectionType = null;
        m.renderAnalysisInspector();
    });
    await page.click('.sensitivity-main-content-button[data-view="Relative sensitivities"]');
    assert.equal(await textOf('#sensitivity-panel-relative-sensitivities'), 'Select one source or one target component to show relative sensitivities.');
    const asked = () => calls('sens_get_local_relative_data').at(-1);
    await page.click('#sensitivity-inspector-panel .component-item[data-name="y"]');
    await page.waitForFunction(() => window.arborixApp.sensitivityModule.sensitivityCharts.main?.data.datasets.length === 2);
    assert.deepEqual(asked(), { selectionType: 'target', componentName: 'y' });
    assert.deepEqual(await sens((m) => m.sensitivityCharts.main.data.datasets.map((d) => [d.label, d.data.length])), [['k', 2], ['a', 3]],
        'curves in source order, the missing value left out');
    await page.click('#sensitivity-inspector-panel .component-item[data-name="k"]');
    await page.waitForFunction(() => window.arborixApp.sensitivityModule.sensitivityCharts.main?.data.datasets[0]?.label === 'y');
    assert.deepEqual(asked(), { selectionType: 'source', componentName: 'k' });

    // Simulations: three fixed datasets named after the source.
    await page.click('.sensitivity-main-content-button[data-view="Simulations"]');
    await page.waitForFunction(() => window.arborixApp.sensitivityModule.sensitivityCharts.main?.data.datasets.length === 3);
    assert.deepEqual(await sens((m) => m.sensitivityCharts.main.data.datasets.map((d) => d.label)), ['Reference', 'Forward (k)', 'Backward (k)']);
    assert.deepEqual(calls('sens_get_local_simulation_data').at(-1), { targetName: 'y', sourceName: 'k' });
    await looksRight(page, { session, screenshot: 'sensitivity-simulations',
        visible: ['#sensitivity-main-chart', '#sensitivity-overview-chart', '.sensitivity-main-content-button.active'] });
});

test('Morris elementary effects follow the statistic and the legend; Extended FAST hides a source in both charts', async () => {
    await sens((m) => m.setSensitivityMethod('Morris screening'));
    await page.click('#sensitivity-inspector-panel .component-item[data-name="y"]');
    await page.click('.sensitivity-main-content-button[data-view="Elementary effects"]');
    await page.waitForFunction(() => window.arborixApp.sensitivityModule.sensitivityCharts.scatter?.data.datasets.length === 6);
    assert.deepEqual(calls('sens_get_morris_elementary_data').at(-1), { targetName: 'y', statisticMode: 'Mean' });
    await page.click('.sensitivity-statistic-toggle button[data-mode="Mean*"]');
    await page.waitForFunction(() => window.arborixApp.sensitivityModule.sensitivityCharts.scatter?.options.scales.x.title.text === 'Mean*');
    assert.deepEqual(calls('sens_get_morris_elementary_data').at(-1), { targetName: 'y', statisticMode: 'Mean*' });
    assert.equal(await sens((m) => m.sensitivityCharts.main.options.scales.y.title.text), 'Elementary effect (Mean*)');
    // The slider starts at the window's start: each curve's highlight is its first point.
    assert.deepEqual(await sens((m) => m.sensitivityCharts.scatter.data.datasets.slice(3).map((d) => d.data[0])),
        [{ x: 0, y: 0.1 }, { x: 1, y: 0.1 }, { x: 2, y: 0.1 }]);
    await sens((m) => {
        const chart = m.sensitivityCharts.main;
        chart.data.datasets.forEach((d, i) => chart.setDatasetVisibility(i, false));
        m.afterSensitivityLegendToggle();
    });
    assert.equal(await textOf('#sensitivity-scatter-message'), 'All curves are hidden in the top chart legend.');
    assert.equal(await sens((m) => m.sensitivityCharts.scatter.data.datasets.length), 0);

    await sens((m) => m.setSensitivityMethod('Extended FAST'));
    await page.waitForFunction(() => window.arborixApp.sensitivityModule.sensitivityCharts.main2?.data.datasets.length === 2);
    assert.deepEqual(await sens((m) => m.sensitivityCharts.main.data.datasets.map((d) => d.label)), ['k', 'a'], 'the sources\' order');
    assert.equal(await sens((m) => m.sensitivityCharts.main2.options.scales.y.title.text), 'y Total effects');
    await sens((m) => {
        m.sensitivityCharts.main.setDatasetVisibility(0, false);
        m.afterSensitivityLegendToggle();
    });
    assert.deepEqual(await sens((m) => [m.sensitivityCharts.main2.isDatasetVisible(0), m.sensitivityCharts.main2.isDatasetVisible(1),
        m.sensitivityCharts.overview.data.datasets.every((d) => !d.hidden)]), [false, true, true]);
    await sens((m) => m.setSensitivityMethod('Local analysis'));
});

test('interactions off shows the settings hint even with a source and a target selected', async () => {
    await sens((m) => m.setSensitivityMethod('Morris screening'));
    await page.click('.sensitivity-main-content-button[data-view="Interactions"]');
    assert.equal(await page.isVisible('#sensitivity-panel-interactions canvas'), true);
    await sens((m) => m.setSensitivityCalculateInteractions(false));
    assert.equal(await textOf('#sensitivity-panel-interactions'), 'Enable "Calculate interactions" in Settings to visualise interaction effects.');
    await sens((m) => m.setSensitivityCalculateInteractions(true));
    await sens((m) => m.setSensitivityMethod('Local analysis'));
});

test('ranking: √(Σ v²) ÷ √n per target, the All column, a column click selects that target', async () => {
    await sens((m) => m.addSensitivityComponents('target', ['z']));
    await page.click('.sensitivity-main-content-button[data-view="Ranking"]');
    await page.click('#sensitivity-ranking-table th[data-column="All"]');
    await page.waitForSelector('#sensitivity-ranking-table table');
    const matrix = () => page.$$eval('#sensitivity-ranking-table tr', (rows) => rows.map((r) => [...r.children].map((c) => c.textContent)));
    assert.deepEqual(await matrix(), [
        ['', 'All ▼', 'z', 'y'],
        ['k', '3.88675', '1', '2.88675'],
        ['a', '1', '0', '1'],
        ['b', '0', '0', '0'],
    ]);
    await page.click('#sensitivity-ranking-table th[data-column="z"]');
    assert.deepEqual((await matrix())[0], ['', 'All', 'z ▼', 'y']);
    assert.equal(await sens((m) => m.selectedSensitivityComponent?.variableName), 'z');
    assert.equal(await sens((m) => m.sensitivityRankingChart.options.scales.y.title.text), 'Sensitivity index (z)');
});

test('identifiability: flags from the index, filters and sort', async () => {
    await page.click('.sensitivity-main-content-button[data-view="Identifiability"]');
    await page.waitForSelector('#sensitivity-identifiability-table table');
    const rows = () => page.$$eval('#sensitivity-identifiability-table tbody tr[data-row-key]', (r) => r.map((x) => `${x.className.split(' ')[0]}:${x.lastElementChild.textContent}`));
    assert.deepEqual(await rows(), ['identifiable:a', 'identifiable:k', 'unidentifiable:k, a']);
    await page.click('#sensitivity-identifiability-table th[data-sort="sensitivity"]');
    await page.click('#sensitivity-identifiability-table th[data-sort="sensitivity"]');
    assert.deepEqual(await rows(), ['identifiable:k', 'unidentifiable:k, a', 'identifiable:a']);
    await page.click('#sensitivity-identifiability-sizes .identifiability-button:text-is("All")');
    assert.equal(await textOf('#sensitivity-identifiability-table'), 'No subsets match the selected filters.');
    await page.click('#sensitivity-identifiability-sizes [data-size="2"]');
    assert.deepEqual(await rows(), ['unidentifiable:k, a']);
    assert.equal(await sens((m) => m.sensitivityIdentifiabilityChart.data.datasets.reduce((n, d) => n + d.data.length, 0)), 1);
});

test('a target timed by a data column: no compatible column stores none; a compatible one is chosen and stored', async () => {
    await page.evaluate(() => {
        const io = window.arborixApp.dataIOModule;
        io.getAvailableTextInputs = async () => [{ id: 'obs', name: 'Observations' }];
        io.getCompatibleColumns = async () => [];
        io.getAvailableColumns = async () => ['time', 'dry'];
    });
    await sens((m) => m.refreshAvailableInputs());
    await page.click('#sensitivity-inspector-panel .component-item[data-name="y"]');
    const index = await sens((m) => m.selectedSensitivityComponent.index);
    await page.selectOption('#sensitivity-inspector-panel .analysis-interval-type', 'Data I/O column');
    await page.selectOption('#sensitivity-inspector-panel .analysis-input', 'obs');
    const column = `#sensitivity-target-column-${index}`;
    await page.waitForFunction((id) => document.querySelector(id)?.textContent === 'No compatible columns', column);
    assert.equal(await sens((m) => m.selectedAnalysisRecord('target').columnIndex), null);
    await page.evaluate(() => {
        window.arborixApp.dataIOModule.getCompatibleColumns = async () => [{ name: 'dry', unit: 'd' }];
    });
    await sens((m) => m.renderAnalysisInspector());
    await page.waitForFunction((id) => document.querySelector(id)?.textContent === 'dry (d)', column);
    assert.equal(await sens((m) => m.selectedAnalysisRecord('target').columnIndex), 1);
    await page.selectOption('#sensitivity-inspector-panel .analysis-interval-type', 'Fixed value');
});

test('without the desktop shell, Start says the back end is missing instead of pretending a run', async () => {
    const message = await page.evaluate(async () => {
        const shell = window.__ARBORIX__;
        let said = null;
        const alert = window.alert;
        window.alert = (text) => { said = text; };
        delete window.__ARBORIX__;
        try {
            await window.arborixApp.sensitivityModule.startSensitivity();
        } finally {
            window.__ARBORIX__ = shell;
            window.alert = alert;
        }
        return { said, running: window.arborixApp.sensitivityModule.isSensitivityRunning };
    });
    assert.deepEqual(message, { said: 'Sensitivity backend is not available.', running: false });
});
