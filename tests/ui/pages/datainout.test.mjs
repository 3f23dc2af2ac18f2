// The Data I/O page in a real window with a fake back end: the lists of inputs and
// outputs, adding, renaming, enabling and deleting, text inputs (file, settings, parse,
// table, header editors), 3D object inputs, output settings, the workspace section and
// the data preview's document side.
import { before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { startRig, until } from '../support/rig.mjs';
import { looksRight } from '../support/looks-right.mjs';
import { FakeDataIO } from '../support/fake-dataio.mjs';
import { test } from '../../support/parts.mjs';

const LABEL = 'document-dataio';
const CSV = 'time,height,mass\n0,1.5,10\n1,2.5,20\n2,3.5,30\n';
const CSV_WITH_HEADERS = 'time (d),height (cm),mass (g)\n0,1.5,10\n1,2.5,20\n2,3.5,30\n';

let rig;
let session;
before(async () => {
    rig = await startRig();
    session = await rig.newSession({ viewport: { width: 1400, height: 900 }, clock: true });
});
after(async () => {
    await session?.close();
    await rig?.close();
});
beforeEach(async () => {
    await session.reset();
});

function textInput(id, name, extra = {}) {
    return {
        id, name, inputType: 'textFile', filePath: `/data/${id}.csv`,
        formatSettings: { headerRows: 1, delimiter: 'Comma (,)', decimalSeparator: 'Point (.)', extractTitles: true, extractTitlesRow: 1, extractUnits: true, extractUnitsRow: 1 },
        timeSettings: { independentVariableColumnIndex: 0, dateColumnEnabled: false, dateColumnIndex: 1, dateFormat: 'dd/MM/yyyy', timeColumnEnabled: false, timeColumnIndex: 1, timeFormat: 'HH:mm:ss', decimalTime: 0, decimalTimeUnit: 's' },
        columnTitles: [], columnUnits: [],
        ...extra,
    };
}

// A window on the Data I/O page over a fake back end; `before` runs in the page before
// its scripts (stand-in modules of other pages).
async function openPage(state = {}, { before: scripts = [] } = {}) {
    const data = new FakeDataIO(session.shell, state);
    const page = await session.openWindow(LABEL, { before: scripts });
    await session.settled(page);
    await page.waitForSelector('#data-io-inspector-content .dataio-section');
    return { page, data };
}

const names = (page, list) => page.$$eval(`#${list} .dataio-item-name`, (e) => e.map((x) => x.textContent));
const calls = (name) => session.shell.callsOf(name).map((c) => c.args);

async function parsedInput(state = {}) {
    const opened = await openPage({
        inputs: [textInput('input-1', 'Weather', { rawFileContent: CSV_WITH_HEADERS })],
        ...state,
    });
    await opened.page.evaluate(() => window.arborixApp.dataIOModule.parseInputFile('input-1'));
    await opened.page.evaluate(() => window.arborixApp.dataIOModule.selectInput('input-1'));
    await opened.page.waitForSelector('#data-table-input-1 .tabulator-cell');
    return opened;
}

test('adding a 3D object input: add, select, dirty, file chooser, notify, render, in that order', async () => {
    const { page } = await openPage({}, {
        before: [() => {
            window.__order = [];
            // A stand-in that keeps its global: the page's own simulation.js publishes
            // the real class later.
            const SimulationStandIn = class {
                constructor() { this.modelComponentsNeedUpdate = false; }
                renderSimulationPage() { return ''; }
                refreshLightDataIoInputs(inputs) { window.__order.push(`notify:${inputs.length}`); }
            };
            Object.defineProperty(window, 'SimulationModule', { configurable: true, get: () => SimulationStandIn, set: () => {} });
        }],
    });
    await page.evaluate(() => {
        const app = window.arborixApp;
        const dirty = app.markDirty.bind(app);
        app.markDirty = () => { window.__order.push(`dirty:${app.dataIOModule.lastSelectedInput}`); dirty(); };
    });
    session.shell.dialogAnswers.open.push(null); // the chooser is cancelled
    await page.click('#dataio-add-input');
    await page.click('.dataio-type-menu-item:has-text("3D object")');
    await page.waitForSelector('#dataio-input-list .dataio-item.selected');
    assert.deepEqual(calls('dataio_add_input'), [{ inputType: 'object3d' }]);
    const dialogs = session.shell.dialogLog.filter((d) => d.kind === 'open');
    assert.equal(dialogs.length, 1);
    assert.deepEqual(dialogs[0].args[0].filters, [{ name: 'Wavefront OBJ', extensions: ['obj'] }]);
    // the simulation page hears of the new input (text inputs only: none) after the chooser
    assert.deepEqual(await page.evaluate(() => window.__order), ['dirty:input-1', 'notify:0']);
    assert.deepEqual(await names(page, 'dataio-input-list'), ['3D Object 1']);
    assert.equal(await page.getAttribute('#dataio-input-list .dataio-item-icon', 'alt'), '3D object');
    assert.equal(await page.textContent('.dataio-detail .dataio-file-path'), 'No file selected');
    assert.equal(await page.evaluate(() => window.arborixApp.isDirty), true);
});

test('new outputs are named after their type, numbered from 2, and offered a file name', async () => {
    const { page, data } = await openPage({ outputs: [{ id: 'output-1', name: 'Sensitivity', type: 'Sensitivity', filePath: '/r/s.csv' }] });
    await page.evaluate(() => { window.arborixApp.currentWorkspaceFile = 'C:\\work\\MyWorkspace.ARBX'; });
    data.saveAnswers.push('/r/second.csv', null);
    for (const type of ['Sensitivity', 'Simulation']) {
        await page.click('#dataio-add-output');
        await page.click(`.dataio-type-menu-item:has-text("${type}")`);
        await page.waitForFunction((n) => document.querySelectorAll('#dataio-output-list .dataio-item').length === n, type === 'Sensitivity' ? 2 : 3);
    }
    assert.deepEqual(await names(page, 'dataio-output-list'), ['Sensitivity', 'Sensitivity 2', 'Simulation']);
    // no type change is sent for a simulation output, which the back end made already
    assert.deepEqual(calls('dataio_update_output_type'), [{ outputId: 'output-2', outputType: 'Sensitivity' }]);
    assert.deepEqual(calls('select_output_file'), [
        { startingDirectory: null, defaultFilename: 'MyWorkspace_sensitivity.csv' },
        { startingDirectory: null, defaultFilename: 'MyWorkspace_simulation.csv' },
    ]);
    assert.equal(data.outputs[1].filePath, '/r/second.csv');
    assert.equal(data.outputs[2].filePath, '');
    // choosing again starts in the stored file's folder
    await page.evaluate(() => window.arborixApp.dataIOModule.selectOutputFile('output-2'));
    assert.deepEqual(calls('select_output_file').at(-1), { startingDirectory: '/r', defaultFilename: 'second.csv' });
});

test('the type menu opens below its button and closes on a second click, outside or with Escape', async () => {
    const { page } = await openPage();
    const closers = [
        () => page.click('#dataio-add-output'),
        () => page.mouse.click(300, 500),
        () => page.keyboard.press('Escape'),
    ];
    for (const close of closers) {
        await page.click('#dataio-add-output');
        const items = await page.$$eval('.dataio-type-menu-item', (e) => e.map((x) => x.textContent));
        assert.deepEqual(items, ['Simulation', 'Calibration', 'Sensitivity', 'Uncertainty']);
        const [menu, button] = await Promise.all(['.dataio-type-menu', '#dataio-add-output'].map((s) => page.$eval(s, (e) => e.getBoundingClientRect().toJSON())));
        assert.ok(menu.right <= 1400 - 8 + 0.5, 'kept inside the window');
        assert.equal(Math.round(menu.top), Math.round(button.bottom + 6));
        await close();
        await page.waitForFunction(() => !document.querySelector('.dataio-type-menu'));
    }
    assert.deepEqual(calls('dataio_add_output'), []);
});

test('renaming: a blank or unchanged name sends nothing, a new one is stored and shown', async () => {
    const { page } = await openPage({
        inputs: [textInput('input-1', 'Weather')],
        outputs: [{ id: 'output-1', name: 'Simulation', type: 'Simulation', filePath: '' }],
    });
    const rename = async (selector, text) => {
        if (!(await page.$(`${selector}.selected`))) {
            await page.click(`${selector} .dataio-item-name`); // selects
            await page.waitForSelector(`${selector}.selected`);
        }
        await page.click(`${selector} .dataio-item-name`); // starts renaming
        await page.fill(`${selector} .name-edit-input`, text);
        await page.press(`${selector} .name-edit-input`, 'Enter');
        await page.waitForFunction((s) => !document.querySelector(`${s} .name-edit-input`), selector);
    };
    await rename('[data-input-id="input-1"]', '   ');
    await rename('[data-input-id="input-1"]', 'Weather');
    assert.deepEqual(calls('dataio_update_input_name'), []);
    await rename('[data-input-id="input-1"]', '  Climate <b>2024</b> ');
    await page.waitForFunction(() => document.querySelector('[data-input-id="input-1"] .dataio-item-name').textContent === 'Climate <b>2024</b>');
    assert.deepEqual(calls('dataio_update_input_name'), [{ inputId: 'input-1', name: 'Climate <b>2024</b>' }]);
    await rename('[data-output-id="output-1"]', 'Daily');
    await page.waitForFunction(() => document.querySelector('[data-output-id="output-1"] .dataio-item-name').textContent === 'Daily');
    // Escape cancels
    await page.waitForSelector('[data-output-id="output-1"].selected');
    await page.click('[data-output-id="output-1"] .dataio-item-name');
    await page.fill('[data-output-id="output-1"] .name-edit-input', 'Other');
    await page.press('[data-output-id="output-1"] .name-edit-input', 'Escape');
    await page.waitForFunction(() => !document.querySelector('.name-edit-input'));
    assert.deepEqual(calls('dataio_update_output_name'), [{ outputId: 'output-1', name: 'Daily' }]);
});

test('enabling an output sends the box\'s new state; deleting asks first', async () => {
    const { page, data } = await openPage({
        outputs: [{ id: 'output-1', name: 'Simulation', type: 'Simulation', filePath: '' },
            { id: 'output-2', name: 'Calibration', type: 'Calibration', filePath: '', enabled: false }],
    });
    assert.deepEqual(await page.$$eval('.dataio-output-enabled', (e) => e.map((x) => [x.checked, x.title])),
        [[true, 'Disable output'], [false, 'Enable output']]);
    await page.click('[data-output-id="output-1"] .dataio-output-enabled');
    await page.waitForFunction(() => document.querySelector('.dataio-output-enabled').title === 'Enable output');
    await page.waitForFunction(() => window.arborixApp.isDirty);
    assert.deepEqual(calls('dataio_set_output_enabled'), [{ outputId: 'output-1', enabled: false }]);

    await page.click('[data-output-id="output-2"] .dataio-icon-button');
    await page.waitForSelector('.confirmation-dialog');
    assert.equal(await page.textContent('.confirmation-dialog-question'), 'Are you sure you want to delete this output?');
    assert.equal(await page.textContent('.confirmation-dialog-item'), 'Calibration');
    await page.click('.confirmation-dialog-button.cancel');
    assert.deepEqual(calls('dataio_delete_output'), []);
    await page.click('[data-output-id="output-2"] .dataio-icon-button');
    await page.click('.confirmation-dialog-button.confirm');
    await page.waitForFunction(() => document.querySelectorAll('#dataio-output-list .dataio-item').length === 1);
    assert.deepEqual(data.outputs.map((o) => o.id), ['output-1']);
});

test('an input used by two custom-shape templates asks once naming both, and resets them before deleting', async () => {
    const { page, data } = await openPage({ inputs: [textInput('input-1', 'Leaf mesh', { inputType: 'object3d' })] }, {
        before: [() => {
            window.__order = [];
            // kept as the page global: the page's own Modelling module must not replace it
            const Stub = class {
                constructor() {
                    this.modelShapes = {
                        Leaf: { shape: 'Custom', customObjectInputId: 'input-1' },
                        Stem: { shape: 'Cylinder' },
                        Petal: { shape: 'Custom', customObjectInputId: 'input-1' },
                    };
                }
                renderModellingPage() { return ''; }
                getDefaultModelCode() { return ''; }
                setCurrentModelCode() {}
                getCurrentModelCode() { return ''; }
                setModelShape(name, shape) { window.__order.push(`${name}=${shape}`); this.modelShapes[name] = { shape }; }
            };
            Object.defineProperty(window, 'ModellingModule', { configurable: true, get: () => Stub, set: () => {} });
        }],
    });
    session.shell.dialogAnswers.confirm.push(false, true);
    await page.click('[data-input-id="input-1"] .dataio-icon-button');
    await until(() => session.shell.dialogLog.some((d) => d.kind === 'confirm'), 'the question');
    await session.flush(page);
    assert.deepEqual(calls('dataio_delete_input'), [], 'refused: nothing deleted');
    await page.click('[data-input-id="input-1"] .dataio-icon-button');
    await page.waitForFunction(() => document.querySelectorAll('#dataio-input-list .dataio-item').length === 0);
    const asked = session.shell.dialogLog.filter((d) => d.kind === 'confirm').map((d) => d.args[0]);
    assert.deepEqual(asked, Array(2).fill('Delete \u201cLeaf mesh\u201d and reset these templates to None?\n\nLeaf\nPetal'));
    assert.deepEqual(await page.evaluate(() => window.__order), ['Leaf=None', 'Petal=None']);
    assert.deepEqual(data.inputs, []);
    assert.equal(await page.$('.confirmation-dialog'), null, 'the in-page dialog is not used');
});

test('choosing a text file stores path and content, then parses at once; a failed read restores the old path', async () => {
    const { page, data } = await openPage({ inputs: [textInput('input-1', 'Weather', { filePath: '/old.csv', rawFileContent: CSV })] });
    await page.click('[data-input-id="input-1"]');
    session.shell.files.set('/new.csv', CSV_WITH_HEADERS);
    session.shell.dialogAnswers.open.push('/new.csv');
    await page.click('.dataio-detail .dataio-button');
    await page.waitForSelector('#data-table-input-1 .tabulator-cell');
    assert.equal(data.inputs[0].filePath, '/new.csv');
    assert.equal(calls('parse_csv_input_rust').length, 1);
    assert.deepEqual(await page.$$eval('#data-table-input-1 .header-title', (e) => e.map((x) => x.textContent)), ['time', 'height', 'mass']);

    session.shell.dialogAnswers.open.push('/gone.csv'); // not readable
    await page.click('.dataio-detail .dataio-button');
    await waitFor(() => session.shell.dialogLog.some((d) => d.kind === 'message'));
    await page.waitForFunction(() => document.querySelector('.dataio-file-path')?.dataset.filePath === '/new.csv');
    assert.equal(data.inputs[0].filePath, '/new.csv', 'the previous path is back');
    assert.equal(data.inputs[0].rawFileContent, CSV_WITH_HEADERS, 'with its own content');
    const alerts = session.shell.dialogLog.filter((d) => d.kind === 'message').map((d) => d.args[0]);
    assert.equal(alerts.length, 1);
    assert.match(alerts[0], /\/gone\.csv/);
    assert.equal(calls('parse_csv_input_rust').length, 1, 'no parse after the failure');
});

test('a burst of setting changes causes one parse, 500 ms after the last', async () => {
    const { page } = await parsedInput();
    const before = calls('parse_csv_input_rust').length;
    // The five changes come at one instant of the page's clock, as a quick user's would
    // within the interval.
    await session.holdTime(page);
    await page.evaluate(() => {
        const change = (selector, value) => {
            const element = document.querySelector(selector);
            element.value = value;
            element.dispatchEvent(new Event('change', { bubbles: true }));
        };
        change('.dataio-headerRows', '1');
        change('.dataio-delimiter', 'Semicolon (;)');
        change('.dataio-delimiter', 'Comma (,)');
        change('.dataio-decimalSeparator', 'Comma (,)');
        change('.dataio-decimalSeparator', 'Point (.)');
    });
    await until(() => calls('dataio_update_format_setting').length === 5, 'the five settings');
    await session.flush(page);
    await session.advanceTime(499);
    await session.flush(page);
    assert.equal(calls('parse_csv_input_rust').length, before, 'not before 500 ms');
    await session.advanceTime(1);
    await until(() => calls('parse_csv_input_rust').length === before + 1, 'the parse');
    await session.advanceTime(1000);
    await session.flush(page);
    await session.releaseTime();
    assert.equal(calls('parse_csv_input_rust').length, before + 1, 'one parse');
    assert.deepEqual(calls('dataio_update_format_setting')[0], { inputId: 'input-1', setting: 'headerRows', value: 1 });
});

test('the table shows the parsed values, empty cells for missing ones, and a parse error above it', async () => {
    const csv = 'a,b\n1,0.1234567\n2\n';
    const { page, data } = await openPage({ inputs: [textInput('input-1', 'Gaps', { rawFileContent: csv, formatSettings: { headerRows: 1, delimiter: 'Comma (,)', decimalSeparator: 'Point (.)', extractTitles: true, extractTitlesRow: 1, extractUnits: false, extractUnitsRow: 1 } })] });
    await page.evaluate(() => window.arborixApp.dataIOModule.parseInputFile('input-1'));
    await page.evaluate(() => window.arborixApp.dataIOModule.selectInput('input-1'));
    await page.waitForSelector('#data-table-input-1 .tabulator-cell');
    const cells = await page.$$eval('#data-table-input-1 .tabulator-row', (rows) => rows.map((r) => [...r.querySelectorAll('.tabulator-cell')].map((c) => c.textContent)));
    assert.deepEqual(cells, [['1', '0.123457'], ['2', '']]);
    // headers: titles, and the dimmed unit placeholder
    assert.deepEqual(await page.$$eval('#data-table-input-1 .header-unit', (e) => e.map((x) => x.textContent)), ['Edit unit...', 'Edit unit...']);

    data.inputs[0].rawFileContent = 'a,b\n';
    await page.evaluate(() => window.arborixApp.dataIOModule.parseInputFile('input-1'));
    await page.waitForSelector('#dataio-parse-error-input-1:not([hidden])');
    assert.equal(await page.textContent('#dataio-parse-error-input-1'), 'No data rows after skipping headers');
    assert.equal(await page.$$eval('#data-table-input-1 .tabulator-row', (r) => r.length), 2, 'the previous table stays');
    await looksRight(page, {
        session, screenshot: 'dataio-parse-error',
        visible: ['#dataio-parse-error-input-1', '#data-table-input-1 .tabulator-tableholder'],
        unclipped: ['#dataio-parse-error-input-1'],
    });
});

test('date conversion locks the "Decimal time" column and shifts the date and time lists', async () => {
    const { page } = await parsedInput();
    assert.equal(await page.isVisible('.dataio-decimal-row'), false);
    assert.equal(await page.isDisabled('.dataio-date-column'), true);
    await page.check('.dataio-dateColumnEnabled');
    await page.waitForSelector('.dataio-decimal-row', { state: 'visible' });
    assert.equal(await page.isDisabled('.dataio-date-column'), false);
    await page.waitForFunction(() => document.querySelector('#data-table-input-1 .header-title')?.textContent === 'Decimal time');
    assert.deepEqual(await page.$$eval('#data-table-input-1 .header-title', (e) => e.slice(0, 1).map((x) => x.title)), ['Decimal time (locked)']);
    assert.deepEqual(await page.$$eval('#data-table-input-1 .header-unit', (e) => e.slice(0, 1).map((x) => [x.title, x.textContent])), [['Decimal time unit (locked)', 's']]);
    assert.deepEqual(await page.$$eval('#date-column-input-1 option', (e) => e.map((x) => [x.value, x.textContent])),
        [['0', 'time (d)'], ['1', 'height (cm)'], ['2', 'mass (g)']]);
    assert.deepEqual(await page.$$eval('#time-column-input-1 option', (e) => e.map((x) => x.textContent)),
        ['Decimal time (s)', 'time (d)', 'height (cm)', 'mass (g)']);
    // a click on the locked title opens no editor
    await page.click('#data-table-input-1 .header-title >> nth=0');
    assert.equal(await page.$('.dataio-header-editor'), null);
});

test('a stored column index out of range selects the first column and stores 0', async () => {
    const { page, data } = await parsedInput({
        inputs: [textInput('input-1', 'Weather', { rawFileContent: CSV_WITH_HEADERS, timeSettings: { ...textInput('x', 'x').timeSettings, independentVariableColumnIndex: 5 } })],
    });
    await page.waitForFunction(() => document.querySelector('#time-column-input-1')?.options.length === 3);
    assert.equal(await page.$eval('#time-column-input-1', (s) => s.value), '0');
    assert.ok(calls('dataio_update_time_setting').some((a) => a.setting === 'independentVariableColumnIndex' && a.value === 0));
    assert.equal(data.inputs[0].timeSettings.independentVariableColumnIndex, 0);
});

test('the unit editor: validated per keystroke, Enter keeps an invalid unit open, Escape restores, blank clears unvalidated', async () => {
    const { page, data } = await parsedInput();
    const unit = (i) => `#data-table-input-1 .header-unit >> nth=${i}`;
    await page.click(unit(1));
    await page.waitForSelector('.dataio-header-editor');
    const validations = calls('validate_measurement_unit').length;
    await page.fill('.dataio-header-editor', 'furlong');
    await page.waitForSelector('.unit-error');
    assert.equal(await page.textContent('.unit-error'), "Unknown unit symbol 'furlong'");
    assert.ok(await page.$eval('.dataio-header-editor', (e) => e.classList.contains('invalid')));
    assert.ok(calls('validate_measurement_unit').length > validations);
    await page.press('.dataio-header-editor', 'Enter');
    await session.flush(page);
    assert.ok(await page.$('.dataio-header-editor'), 'the editor stays open');
    assert.deepEqual(calls('dataio_update_column_unit'), []);
    await page.press('.dataio-header-editor', 'Escape');
    await page.waitForFunction(() => !document.querySelector('.dataio-header-editor') && !document.querySelector('.unit-error'));
    assert.equal(await page.textContent(unit(1)), 'cm');

    await page.click(unit(1));
    await page.fill('.dataio-header-editor', ' m ');
    await page.press('.dataio-header-editor', 'Enter');
    await page.waitForFunction(() => document.querySelectorAll('#data-table-input-1 .header-unit')[1]?.textContent === 'm');
    const before = calls('validate_measurement_unit').length;
    await page.click(unit(2));
    await page.fill('.dataio-header-editor', '');
    const typed = calls('validate_measurement_unit').length;
    await page.press('.dataio-header-editor', 'Enter');
    await page.waitForFunction(() => document.querySelectorAll('#data-table-input-1 .header-unit')[2]?.textContent === 'Edit unit...');
    assert.equal(calls('validate_measurement_unit').length, typed, 'a blank unit is stored without validation');
    assert.ok(typed >= before);
    assert.deepEqual(calls('dataio_update_column_unit'), [
        { inputId: 'input-1', columnIndex: 1, unit: 'm' },
        { inputId: 'input-1', columnIndex: 2, unit: '' },
    ]);
    assert.deepEqual(data.inputs[0].columnUnits, ['d', 'm', '']);
});

test('the title editor stores a trimmed title and Enter on an unchanged one sends nothing', async () => {
    const { page } = await parsedInput();
    const title = '#data-table-input-1 .header-title >> nth=1';
    await page.click(title);
    await page.press('.dataio-header-editor', 'Enter');
    await page.waitForFunction(() => !document.querySelector('.dataio-header-editor'));
    await page.click(title);
    await page.fill('.dataio-header-editor', '  Plant <height> ');
    await page.press('.dataio-header-editor', 'Enter');
    await page.waitForFunction(() => document.querySelectorAll('#data-table-input-1 .header-title')[1]?.textContent === 'Plant <height>');
    assert.deepEqual(calls('dataio_update_column_title'), [{ inputId: 'input-1', columnIndex: 1, title: 'Plant <height>' }]);
    assert.deepEqual(await page.$$eval('#time-column-input-1 option', (e) => e.map((x) => x.textContent)), ['time (d)', 'Plant <height> (cm)', 'mass (g)']);
});

test('arrow keys move the selected column within the table, not past its ends; Raw shows the text as text', async () => {
    const { page } = await parsedInput();
    const selected = () => page.$$eval('#data-table-input-1 .tabulator-col.selected-column .header-title', (e) => e.map((x) => x.textContent));
    await page.click('#data-table-input-1 .tabulator-cell >> nth=0');
    assert.deepEqual(await selected(), ['time']);
    await page.keyboard.press('ArrowLeft');
    assert.deepEqual(await selected(), ['time']);
    for (const expected of ['height', 'mass', 'mass']) {
        await page.keyboard.press('ArrowRight');
        assert.deepEqual(await selected(), [expected]);
    }
    const colour = await page.$eval('#data-table-input-1 .tabulator-cell.selected-column', (e) => getComputedStyle(e).color);
    assert.equal(colour, 'rgb(108, 204, 21)');
    await looksRight(page, {
        session, screenshot: 'dataio-table',
        visible: ['#data-table-input-1 .tabulator-tableholder', '.dataio-view-button'],
        uncovered: ['.dataio-view-button'],
    });

    await page.click('.dataio-view-mode-button:has-text("Raw")');
    await page.waitForSelector('.dataio-raw-text');
    assert.equal(await page.textContent('.dataio-raw-text'), CSV_WITH_HEADERS);
});

test('date and time format examples follow each keystroke', async () => {
    const { page } = await parsedInput();
    await page.check('.dataio-dateColumnEnabled');
    await page.fill('.dataio-dateFormat', 'yyyy-MM-dd');
    assert.equal(await page.textContent('.dataio-date-example'), '2004-01-03');
    await page.fill('.dataio-dateFormat', 'EEEE d MMMM yy');
    assert.equal(await page.textContent('.dataio-date-example'), 'Saturday 3 January 04');
    await page.fill('.dataio-dateFormat', 'yyyy-MM-dd j');
    assert.equal(await page.textContent('.dataio-date-example'), 'Invalid format');
    await page.check('.dataio-timeColumnEnabled');
    await page.fill('.dataio-timeFormat', 'h:mm a');
    assert.equal(await page.textContent('.dataio-time-example'), '3:01 AM');
    // every keystroke is written; the newest value is the one the back end keeps
    await page.waitForFunction(() => window.arborixApp.dataIOModule._parseDebounceTimers.size === 0);
    const patterns = calls('dataio_update_time_setting').filter((a) => a.setting === 'timeFormat');
    assert.equal(patterns.at(-1).value, 'h:mm a');
});

test('workspace loading reads the data files one by one with progress, and tells the simulation page once', async () => {
    const inputs = [
        textInput('input-1', 'a'),
        textInput('input-2', 'mesh', { inputType: 'object3d', filePath: '/m.obj' }),
        textInput('input-3', 'loaded', { rawFileContent: CSV }),
        textInput('input-4', 'no path', { filePath: '' }),
        textInput('input-5', 'b'),
    ];
    const { page } = await openPage({ files: { '/data/input-5.csv': CSV } }, {
        before: [() => {
            window.__notified = [];
            // A stand-in that keeps its global: the page's own simulation.js publishes
            // the real class later.
            const SimulationStandIn = class {
                renderSimulationPage() { return ''; }
                refreshLightDataIoInputs(inputs) { window.__notified.push(inputs.map((i) => i.id)); }
            };
            Object.defineProperty(window, 'SimulationModule', { configurable: true, get: () => SimulationStandIn, set: () => {} });
        }],
    });
    const progress = await page.evaluate(async (section) => {
        const module = window.arborixApp.dataIOModule;
        await module.resetInputData();
        await module.loadInputData(section);
        const seen = [];
        await module.loadFileContentForInputs({ onObjectInputs: () => seen.push('objects'), onProgress: (...a) => seen.push(a) });
        return seen;
    }, { inputs, outputs: [] });
    assert.deepEqual(progress, ['objects', [0, 2, 'a'], [1, 2, 'b'], [2, 2, null]]);
    assert.deepEqual(calls('load_input_file_content'), [{ filePath: '/data/input-1.csv' }, { filePath: '/data/input-5.csv' }]);
    assert.equal(calls('parse_csv_input_rust').length, 1, 'the unreadable file is skipped, the count still advances');
    assert.deepEqual(await page.evaluate(() => window.__notified), [['input-1', 'input-3', 'input-4', 'input-5']]);

    await page.evaluate(() => window.arborixApp.dataIOModule.validateInputFilePaths());
    assert.deepEqual(calls('validate_input_file_paths'), [{ filePaths: ['/data/input-1.csv', '/m.obj', '/data/input-3.csv', '/data/input-5.csv'] }]);
    assert.deepEqual(calls('dataio_update_input_file_exists').map((a) => [a.inputId, a.fileExists]),
        [['input-1', false], ['input-2', false], ['input-3', false], ['input-4', true], ['input-5', true]]);
    await page.waitForSelector('[data-input-id="input-1"] .dataio-missing-dot');
    assert.equal(await page.getAttribute('[data-input-id="input-1"] .dataio-missing-dot', 'title'), 'Input file not found: /data/input-1.csv');
    assert.equal(await page.$('[data-input-id="input-4"] .dataio-missing-dot'), null);
});

test('workspace loading: a read waiting for another run says so, its cancel leaves the later files unread, set-aside journals are shown once', async () => {
    const files = { '/data/input-1.csv': CSV, '/data/input-2.csv': CSV, '/data/input-3.csv': CSV };
    const { page } = await openPage({ files });
    const waiting = "Another Arborix run is writing its results to '/data'; waiting for it to finish";
    const aside = "Journal '/data/.arborix-jjjjjjjj.journal' of an interrupted Arborix run was not used (it is not in the form Arborix writes) and nothing it names was changed";
    const shell = session.shell;
    const usual = shell.commands.get('load_input_file_content');
    let stop;
    const stopped = new Promise((resolve) => { stop = resolve; });
    shell.command('dataio_stop_file_reads', () => { stop(); return null; });
    shell.command('load_input_file_content', async (args, context) => {
        if (args.filePath === '/data/input-1.csv') {
            await shell.emit('data-file-notice', { windowLabel: LABEL, message: aside, waiting: false });
            return usual(args, context);
        }
        await shell.emit('data-file-notice', { windowLabel: 'document-other', message: 'not for this window', waiting: true });
        await shell.emit('data-file-notice', { windowLabel: LABEL, message: waiting, waiting: true });
        await stopped;
        throw new Error('Failed to read file: the read was stopped while it waited for another Arborix run writing to the file\'s folder');
    });
    const notices = await page.evaluate(async (section) => {
        const module = window.arborixApp.dataIOModule;
        await module.resetInputData();
        await module.loadInputData(section);
        const seen = [];
        await module.loadFileContentForInputs({
            onNotice: (line, options) => {
                seen.push(line);
                options?.cancel();
            },
        });
        return seen;
    }, { inputs: [textInput('input-1', 'a'), textInput('input-2', 'b'), textInput('input-3', 'c')], outputs: [] });
    assert.deepEqual(notices, [waiting, null]);
    assert.deepEqual(calls('load_input_file_content'), [{ filePath: '/data/input-1.csv' }, { filePath: '/data/input-2.csv' }]);
    assert.equal(calls('dataio_stop_file_reads').length, 1);
    assert.deepEqual(shell.dialogLog.filter((d) => d.kind === 'message').map((d) => d.args),
        [[aside, { title: 'Data I/O', kind: 'warning' }]]);
});

test('the saved section: run-time keys dropped, outputs in the key order of their type, a failed read stops the save', async () => {
    const { page } = await openPage({
        inputs: [textInput('input-1', 'a', { rawFileContent: CSV, parsedColumns: [[1]], fileExists: true, fileName: 'a.csv' })],
        outputs: [
            { id: 'output-1', name: 'S', type: 'Sensitivity', filePath: 'x', localAnalysisSettings: { absoluteEnabled: false, rankingEnabled: 'yes' } },
            { id: 'output-2', name: 'U', filePath: 'y', enabled: false, selectedColumns: { a: true, b: false, c: 1 } },
            { id: 'output-3', name: 'C', type: 'Calibration' },
        ],
    });
    const section = await page.evaluate(() => window.arborixApp.dataIOModule.getInputData());
    assert.deepEqual(Object.keys(section.inputs[0]), ['id', 'name', 'inputType', 'filePath', 'formatSettings', 'timeSettings', 'columnTitles', 'columnUnits']);
    assert.deepEqual(section.outputs.map((o) => Object.keys(o)), [
        ['id', 'name', 'type', 'filePath', 'formatSettings', 'localAnalysisSettings', 'morrisScreeningSettings', 'extendedFASTSettings', 'enabled'],
        ['id', 'name', 'type', 'filePath', 'selectedColumns', 'formatSettings', 'outputInterval', 'enabled'],
        ['id', 'name', 'type', 'filePath', 'movingWindowCalibrationSettings', 'staticCalibrationSettings', 'stateModelComponents', 'formatSettings', 'enabled'],
    ]);
    assert.deepEqual(section.outputs[0].localAnalysisSettings, { simulationsEnabled: false, absoluteEnabled: false, relativeEnabled: true, rankingEnabled: false, identifiabilityEnabled: false });
    assert.deepEqual(section.outputs[1].selectedColumns, { a: true });
    assert.equal(section.outputs[1].enabled, false);

    session.shell.command('dataio_get_workspace', () => { throw new Error('window state gone'); });
    const failure = await page.evaluate(() => window.arborixApp.dataIOModule.getInputData().then(() => 'saved', (e) => String(e)));
    assert.equal(failure, 'window state gone');
});

test('unit compatibility and compatible columns', async () => {
    const { page } = await openPage({ inputs: [textInput('input-1', 'a', { columnTitles: ['t', 'len', 'w', 'bare'], columnUnits: ['d', 'cm', 'kg', ''] })] });
    const answers = await page.evaluate(async () => {
        const m = window.arborixApp.dataIOModule;
        return {
            pairs: await Promise.all([['', ''], ['m', ''], [' m ', 'm'], ['m', 'cm'], ['m', 'kg']].map(([a, b]) => m.checkUnitsCompatible(a, b))),
            length: await m.getCompatibleColumns('input-1', 'm'),
            blank: (await m.getCompatibleColumns('input-1', ' ')).map((c) => c.name),
        };
    });
    assert.deepEqual(answers.pairs, [true, false, true, true, false]);
    assert.deepEqual(answers.length, [{ name: 'len', unit: 'cm' }]);
    assert.deepEqual(answers.blank, ['t', 'len', 'w', 'bare']);
    assert.deepEqual(calls('can_convert_units').map((a) => [a.fromUnit, a.toUnit]), [['m', 'cm'], ['m', 'kg'], ['d', 'm'], ['cm', 'm'], ['kg', 'm']]);
    session.shell.command('can_convert_units', () => { throw new Error('unit system unavailable'); });
    assert.equal(await page.evaluate(() => window.arborixApp.dataIOModule.checkUnitsCompatible('m', 'cm')), false);
});

test('output views: sensitivity defaults, a calibration state section that follows its flag, interval checks', async () => {
    const { page } = await openPage({
        outputs: [
            { id: 'output-1', name: 'Sens', type: 'Sensitivity', filePath: '/a/very/long/path/that/goes/on/and/on/through/many/folders/and/more/folders/until/it/does/not/fit/any/more/in/the/field/results_sensitivity.csv' },
            { id: 'output-2', name: 'Cal', type: 'Calibration', filePath: '' },
            { id: 'output-3', name: 'Sim', type: 'Simulation', filePath: '' },
        ],
    });
    await page.click('[data-output-id="output-1"]');
    await page.waitForSelector('[data-detail-output="output-1"]');
    const boxes = await page.$$eval('.dataio-option-label', (e) => e.map((x) => [x.textContent.trim(), x.querySelector('input').checked]));
    assert.deepEqual(boxes, [['Simulations', false], ['Absolute sensitivities', true], ['Relative sensitivities', true], ['Ranking', false], ['Identifiability', false]]);
    // the path fits; a narrower window shows its end after an ellipsis, without a re-render
    await session.frames(page);
    assert.equal(await page.$('.dataio-file-path.is-overflowing'), null);
    const field = await page.$('.dataio-file-path');
    await page.setViewportSize({ width: 800, height: 900 });
    await page.waitForSelector('.dataio-file-path.is-overflowing');
    assert.equal(await field.evaluate((e) => e.isConnected), true, 'the same field');
    await looksRight(page, { session, screenshot: 'dataio-output-overflow', visible: ['.dataio-file-path-ellipsis', '.dataio-file-path-end'] });
    await page.setViewportSize({ width: 1400, height: 900 });

    await page.click('[data-output-id="output-2"]');
    await page.waitForSelector('[data-detail-output="output-2"]');
    const headers = () => page.$$eval('.dataio-detail-header', (e) => e.map((x) => x.textContent));
    assert.deepEqual(await headers(), ['FILE', 'FORMAT SETTINGS', 'STATIC CALIBRATION SETTINGS']);
    await page.check('.dataio-option-label:has-text("Best fit state output") input');
    await page.waitForFunction(() => [...document.querySelectorAll('.dataio-detail-header')].some((h) => h.textContent === 'STATE MODEL COMPONENTS'));
    assert.deepEqual(calls('dataio_update_output_static_calibration_setting'), [{ outputId: 'output-2', setting: 'bestFitStateEnabled', value: true }]);

    await page.click('[data-output-id="output-3"]');
    await page.waitForSelector('.dataio-output-interval');
    for (const text of ['-1', '', '2.5']) {
        await page.fill('.dataio-output-interval', text);
        await page.dispatchEvent('.dataio-output-interval', 'change');
    }
    await page.waitForFunction(() => window.arborixApp.isDirty);
    assert.deepEqual(calls('dataio_update_output_interval'), [{ outputId: 'output-3', interval: 2.5 }]);
});

test('View opens the preview and sends the selected column; another input\'s View hides the first', async () => {
    const twoInputs = {
        inputs: [textInput('input-1', 'A', { rawFileContent: CSV_WITH_HEADERS }), textInput('input-2', 'B', { rawFileContent: CSV_WITH_HEADERS })],
    };
    const { page } = await parsedInput(twoInputs);
    await page.evaluate(() => window.arborixApp.dataIOModule.parseInputFile('input-2'));
    const preview = await session.openWindow(`data-preview-${LABEL}-input-1`, { path: '/data-preview-window.html' });
    await page.click('.dataio-view-button');
    assert.deepEqual(calls('open_data_preview_window'), [{ inputId: 'input-1' }]);
    await page.waitForFunction(() => document.querySelector('.dataio-view-button').classList.contains('active'));
    const sent = () => session.shell.events.filter((e) => e.event === 'preview-data-update');
    await waitFor(() => sent().length >= 1);
    const first = sent()[0];
    assert.equal(first.target, `data-preview-${LABEL}-input-1`);
    assert.deepEqual(Object.keys(first.payload), ['inputId', 'preserveViewState', 'independentColumnIndex', 'dependentColumnIndex', 'columnCount',
        'columnTitles', 'columnUnits', 'xValues', 'yValues', 'xLabel', 'yLabel', 'xUnit', 'yUnit', 'inputName', 'rowCount', 'timestamp', 'reason']);
    assert.deepEqual([first.payload.reason, first.payload.dependentColumnIndex, first.payload.yValues], ['toggle-open', 0, [0, 1, 2]]);

    // the preview asks for the next column; the document window answers with it
    await page.click('#data-table-input-1 .tabulator-cell >> nth=0');
    await session.shell.emit('preview-change-column', { inputId: 'input-1', columnIndex: 1 });
    await waitFor(() => sent().some((e) => e.payload.reason === 'column-selection' && e.payload.dependentColumnIndex === 1));
    const change = sent().find((e) => e.payload.reason === 'column-selection' && e.payload.dependentColumnIndex === 1);
    assert.deepEqual([change.payload.preserveViewState, change.payload.yLabel, change.payload.yUnit, change.payload.yValues], [true, 'height', 'cm', [1.5, 2.5, 3.5]]);

    await page.click('[data-input-id="input-2"]');
    await page.waitForSelector('[data-detail-input="input-2"] .dataio-view-button');
    assert.ok(session.shell.windowOps.some((op) => op.label === `data-preview-${LABEL}-input-1` && op.op === 'hide'));
    await page.click('.dataio-view-button');
    await page.waitForFunction(() => document.querySelector('.dataio-view-button').classList.contains('active'));
    assert.equal(await page.evaluate(() => window.arborixApp.dataIOModule.activePreviewInputId), 'input-2');

    // The window manager closes the preview (no word from its page): the back end reports
    // the label that went. Another document's preview of an input of the same id is not
    // this window's; this window's own is, and one click on View opens it again.
    const active = () => page.evaluate(() => [document.querySelector('.dataio-view-button').classList.contains('active'),
        window.arborixApp.dataIOModule.activePreviewInputId]);
    await session.shell.emit('data-preview-window-closed', { previewWindowLabel: 'data-preview-document-1-input-2' });
    assert.deepEqual(await active(), [true, 'input-2']);
    await session.shell.emit('data-preview-window-closed', { previewWindowLabel: `data-preview-${LABEL}-input-2` });
    assert.deepEqual(await active(), [false, null]);
    const opened = calls('open_data_preview_window').length;
    await page.click('.dataio-view-button');
    await page.waitForFunction(() => document.querySelector('.dataio-view-button').classList.contains('active'));
    assert.deepEqual(calls('open_data_preview_window').slice(opened), [{ inputId: 'input-2' }]);
    await preview.close();
});

const waitFor = (predicate) => until(predicate, 'the page');

// A unit cube in file coordinates (y up), two triangles per face.
const CUBE = (() => {
    const v = [];
    for (const x of [0, 1]) for (const y of [0, 1]) for (const z of [0, 1]) v.push([x, y, z]);
    const at = (x, y, z) => x * 4 + y * 2 + z;
    const quads = [
        [at(0, 1, 0), at(1, 1, 0), at(1, 1, 1), at(0, 1, 1)], [at(0, 0, 0), at(0, 0, 1), at(1, 0, 1), at(1, 0, 0)],
        [at(0, 0, 0), at(1, 0, 0), at(1, 1, 0), at(0, 1, 0)], [at(0, 0, 1), at(0, 1, 1), at(1, 1, 1), at(1, 0, 1)],
        [at(0, 0, 0), at(0, 1, 0), at(0, 1, 1), at(0, 0, 1)], [at(1, 0, 0), at(1, 0, 1), at(1, 1, 1), at(1, 1, 0)],
    ];
    return { vertices: v, indices: quads.flatMap(([a, b, c, d]) => [a, b, c, a, c, d]) };
})();

test('3D object input: topology texts, the Top view, the preview drawn, picks written in click order', async () => {
    const geometry = {
        sourceVertices: CUBE.vertices, indices: CUBE.indices,
        topologyReport: { connectedComponentCount: 1, components: [{ componentIndex: 0, vertexCount: 8, triangleCount: 12, enclosedVolume: 1, windingReversed: false }] },
        topologyError: null, effectiveBasePoint: [0, 0, 0], effectiveTipPoint: [1, 1, 1],
    };
    const { page } = await openPage({
        inputs: [textInput('input-1', 'Cube', { inputType: 'object3d', filePath: '/cube.obj' }), textInput('input-2', 'Broken', { inputType: 'object3d', filePath: '/broken.obj' })],
        geometry: { 'input-1': geometry, 'input-2': { ...geometry, topologyReport: null, topologyError: 'mesh contains a boundary edge' } },
    });
    await page.click('[data-input-id="input-2"]');
    await page.waitForSelector('.dataio-topology');
    assert.equal(await page.textContent('.dataio-topology-status'), 'Topology invalid');
    assert.deepEqual(await page.$$eval('.dataio-metric', (e) => e.map((m) => m.textContent)), ['Reasonmesh contains a boundary edge']);

    await page.click('[data-input-id="input-1"]');
    await page.waitForSelector('[data-detail-input="input-1"] .dataio-topology');
    assert.equal(await page.textContent('.dataio-topology-status'), 'Closed shell');
    assert.deepEqual(await page.$$eval('.dataio-metric', (e) => e.map((m) => [...m.children].map((c) => c.textContent))), [
        ['Connected components', '1'], ['Boundary edges', '0'], ['Self-intersections', '0'], ['Component intersections', '0'],
        ['Vertices', '8'], ['Triangles', '12'],
    ]);
    assert.equal(await page.$eval('.dataio-object-view', (s) => s.selectedOptions[0].textContent), 'Top');
    await page.waitForSelector('#object-input-preview-input-1 canvas');
    await session.frames(page, 3);
    await looksRight(page, { session, screenshot: 'dataio-object-preview', canvases: ['#object-input-preview-input-1 canvas'], visible: ['.dataio-point-button'] });

    // Base then Tip, clicked quickly at the middle of the top face: each the midpoint of the
    // face's diagonal, (0.5, 1, 0.5); the second write waits for the first.
    const held = session.shell.hold('dataio_update_object_settings');
    const canvas = await page.$('#object-input-preview-input-1 canvas');
    const box = await canvas.boundingBox();
    await page.click('.dataio-point-button[data-object-preview-point-kind="base"]');
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await held.reached;
    await page.click('.dataio-point-button[data-object-preview-point-kind="tip"]');
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await session.flush(page);
    assert.equal(calls('dataio_update_object_settings').length, 1, 'the second write waits');
    held.release();
    await waitFor(() => calls('dataio_update_object_settings').length === 2);
    const writes = calls('dataio_update_object_settings').map((a) => a.settings);
    assert.deepEqual(writes[0], { basePoint: [0.5, 1, 0.5], tipPoint: [1, 1, 1] });
    assert.deepEqual(writes[1], { basePoint: [0.5, 1, 0.5], tipPoint: [0.5, 1, 0.5] });
    assert.deepEqual(await page.$$eval('.dataio-point-button.active', (b) => b.map((x) => x.textContent)), ['Tip']);
});
