// The Modelling page and its editor in a real page on the real CodeMirror, with a fake
// back end that keeps the window's model text and answers parse errors per text.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRig } from '../support/rig.mjs';
import { looksRight } from '../support/looks-right.mjs';
import { MODEL, openModelling as openModellingIn, modelBackEnd, quiet, runTimers, editorCall, clickIntoEditor } from '../support/modelling-page.mjs';
import { test } from '../../support/parts.mjs';

let rig;
let session;
before(async () => {
    rig = await startRig();
    session = await rig.newSession({ clock: true });
});
after(async () => {
    await session?.close();
    await rig?.close();
});

const openModelling = (options) => openModellingIn(session, options);
// a complete template shape entry; incomplete or unknown ones are dropped on load
const LEAF_SHAPE = {
    shape: 'Cylinder', interceptLight: false, material: { color: [0.36, 0.22, 0.1] },
    opticalProperties: { interaction: 'surfaceLayerV1', bands: [{ band: 'PAR', absorptance: 0.85, reflectance: 0.1, transmittance: 0.05, calculatedCoefficient: 'reflectance' }] },
};

test('errors are listed by line, escaped, marked in the gutter; a click jumps; a valid model clears them', async () => {
    const broken = (text) => text.includes('oops');
    const { page } = await openModelling({
        code: `${MODEL}\noops`,
        errorsFor: (text) => (broken(text) ? [{ line: 12, message: 'Unknown <img src=x onerror="window.pwned=1">' }, { line: 3, message: 'Bad template' }] : []),
    });
    await page.waitForSelector('.error-item');
    assert.equal(await page.textContent('#modelling-validity-text'), 'Model is invalid');
    assert.equal(await page.getAttribute('#modelling-validity-message', 'class'), 'modelling-validity-message invalid');
    const rows = await page.$$eval('.error-item', (items) => items.map((i) => [i.querySelector('strong').textContent, i.textContent, i.getAttribute('aria-label')]));
    assert.deepEqual(rows, [
        ['Line 3:', 'Line 3: Bad template', 'Line 3: Bad template. Press Enter to jump to this line. Press Command C or Control C to copy the full error.'],
        ['Line 12:', 'Line 12: Unknown <img src=x onerror="window.pwned=1">',
            'Line 12: Unknown <img src=x onerror="window.pwned=1">. Press Enter to jump to this line. Press Command C or Control C to copy the full error.'],
    ]);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    assert.deepEqual(await page.$$eval('.line-error-gutter .CodeMirror-linenumber', (cells) => cells.map((c) => c.textContent)), ['3', '12']);

    await page.click('.error-item:nth-child(2)');
    assert.deepEqual(await editorCall(page, (cm) => [cm.getCursor().line, cm.getCursor().ch, cm.hasFocus()]), [11, 0, true]);
    // the cursor on a marked line highlights its row
    assert.deepEqual(await page.$$eval('.error-item', (items) => items.map((i) => i.classList.contains('error-item-highlighted'))), [false, true]);

    // the gutter tooltip over a marked line
    const cell = await page.$('.line-error-gutter .CodeMirror-linenumber');
    const box = await cell.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.waitForSelector('.error-tooltip:not([hidden])');
    assert.equal(await page.textContent('.error-tooltip'), 'Line 3: Bad template');
    await looksRight(page, {
        session, screenshot: 'modelling-errors',
        visible: ['#modelling-error-panel', '.error-item', '.error-tooltip'],
        colours: [{ selector: '.error-item', colour: '#FB5900', at: [200, 4] }, { selector: '.line-error-gutter', colour: '#FB5900', at: [4, 4] }],
    });
    await page.mouse.move(600, 300);

    // copying a row: its menu, and Ctrl+C on the selected row; the clipboard is watched
    await page.evaluate(() => {
        window.__copied = [];
        navigator.clipboard.writeText = async (text) => { window.__copied.push(text); };
    });
    await page.click('.error-item:nth-child(2)', { button: 'right' });
    assert.equal(await page.textContent('.error-copy-menu'), 'Copy error and line');
    // the row's "copied" mark lasts a moment of the page's clock, held while it is checked
    await session.holdTime(page);
    await page.click('.error-copy-menu button');
    assert.equal(await page.$('.error-copy-menu'), null);
    await page.waitForFunction(() => document.querySelector('.error-item:nth-child(2)').classList.contains('copied'));
    await session.releaseTime();
    await page.focus('.error-item:nth-child(1)');
    await page.keyboard.press('Control+c');
    assert.deepEqual(await page.evaluate(() => window.__copied), ['Line 12: Unknown <img src=x onerror="window.pwned=1">', 'Line 3: Bad template']);
    await page.keyboard.press('Enter');
    assert.deepEqual(await editorCall(page, (cm) => cm.getCursor().line), 2);

    // fixing the text: the panel, the rows and the marks go
    await editorCall(page, (cm) => cm.replaceRange('', { line: 13, ch: 0 }, { line: 13, ch: 4 }));
    await page.waitForFunction(() => document.getElementById('modelling-error-panel').hidden);
    assert.equal(await page.textContent('#modelling-validity-text'), 'Model is valid');
    assert.equal(await page.$$eval('.error-item', (i) => i.length), 0);
    assert.equal(await page.$$eval('.line-error-gutter', (i) => i.length), 0);
});

test('a failing parse shows one communication error at line 1', async () => {
    const { page } = await openModelling();
    await quiet(page);
    session.shell.command('set_model_code', () => {
        throw new Error('the back end is gone');
    });
    await clickIntoEditor(page, 0, 0);
    await page.keyboard.type('q');
    await page.waitForSelector('.error-item');
    assert.deepEqual(await page.$$eval('.error-item', (i) => i.map((x) => x.textContent)), ['Line 1: Backend communication error: the back end is gone']);
});

test('compiled models: an unavailable probe shows its reason and keeps "Yes" off', async () => {
    const { page } = await openModelling({ support: { available: false, reasonCode: 'rustc_invocation_failed', reason: 'rustc was not found.', rustcVersion: null } });
    const warning = await page.evaluate(() => {
        const mark = document.getElementById('modelling-compile-warning');
        return { hidden: mark.hidden, title: mark.title, label: mark.getAttribute('aria-label'), text: mark.textContent };
    });
    assert.deepEqual(warning, { hidden: false, title: 'rustc was not found. See Documentation > Modelling > Compilation.',
        label: 'rustc was not found. See Documentation > Modelling > Compilation.', text: '!' });
    assert.equal(await page.evaluate(() => document.getElementById('modelling-use-compiled-yes').classList.contains('disabled')), true);
    await page.evaluate(() => window.arborixApp.modellingModule.setUseCompiledModel(true));
    assert.deepEqual(await page.evaluate(() => [window.arborixApp.modellingModule.useCompiledModel, window.arborixApp.isDirty,
        document.getElementById('modelling-use-compiled-no').classList.contains('active')]), [false, false, true]);
    await looksRight(page, { session, screenshot: 'modelling-compiled-unavailable', visible: ['#modelling-compile-warning'],
        colours: [{ selector: '#modelling-compile-warning', colour: '#FFB74D', at: [3, 7] }] });

    // available: "Yes" may be chosen and marks the document changed
    await session.reset();
    modelBackEnd(session.shell);
    const other = await session.openWindow('document-n');
    await session.settled(other);
    await other.evaluate(() => window.arborixApp.modellingModule.supportCheck);
    assert.equal(await other.isHidden('#modelling-compile-warning'), true);
    await other.click('.nav-item[data-page="modelling"]');
    await other.click('#modelling-use-compiled-yes');
    assert.deepEqual(await other.evaluate(() => [window.arborixApp.modellingModule.getUseCompiledModel(), window.arborixApp.isDirty,
        document.getElementById('modelling-use-compiled-yes').classList.contains('active')]), [true, true, true]);
});

test('the outline lists the submodels and jumps to them', async () => {
    const { page } = await openModelling();
    await page.waitForSelector('.overview-submodel');
    assert.deepEqual(await page.$$eval('.overview-item', (rows) => rows.map((r) => r.getAttribute('aria-label'))),
        ['Top-level code', 'Leaf', 'Top-level code']);
    assert.equal(await page.evaluate(() => document.getElementById('modelling-equations-layout').classList.contains('no-overview')), false);
    await page.click('.overview-submodel');
    assert.deepEqual(await editorCall(page, (cm) => [cm.getCursor().line, cm.getCursor().ch]), [2, 0]);
    await page.waitForSelector('.overview-submodel.active[aria-current="location"]');
    // rows follow edits that add, rename and remove submodels; a row still opens its own
    // item after rows were added before it
    const rows = () => page.$$eval('.overview-item', (all) => all.map((r) => [r.getAttribute('aria-label'), r.className]));
    const expectRows = async (labels, classes) => {
        await page.waitForFunction((want) => JSON.stringify([...document.querySelectorAll('.overview-item')]
            .map((r) => r.getAttribute('aria-label'))) === want, JSON.stringify(labels));
        assert.deepEqual((await rows()).map(([, c]) => c.replace(/ active/, '')), classes);
    };
    await editorCall(page, (cm) => cm.replaceRange("model(Stem, 'A stem') {\n}\n", { line: 6, ch: 0 }));
    await expectRows(['Top-level code', 'Leaf', 'Stem', 'Top-level code'], ['overview-item overview-top overview-first',
        'overview-item overview-submodel', 'overview-item overview-submodel', 'overview-item overview-top overview-closing']);
    await editorCall(page, (cm) => cm.replaceRange("model(Root, 'A root') {\n}\n", { line: 0, ch: 0 }));
    await expectRows(['Root', 'Top-level code', 'Leaf', 'Stem', 'Top-level code'], ['overview-item overview-submodel overview-first',
        'overview-item overview-top', 'overview-item overview-submodel', 'overview-item overview-submodel',
        'overview-item overview-top overview-closing']);
    await page.click('.overview-item[aria-label="Stem"]');
    assert.deepEqual(await editorCall(page, (cm) => [cm.getCursor().line, cm.getLine(cm.getCursor().line)]), [8, "model(Stem, 'A stem') {"]);
    await page.waitForSelector('.overview-item.active[aria-label="Stem"]');
    assert.equal(await page.$$eval('.overview-item.active, .overview-item[aria-current]', (all) => all.length), 1);
    await editorCall(page, (cm) => {
        cm.replaceRange('Blade', { line: 4, ch: 6 }, { line: 4, ch: 10 });
        cm.replaceRange('', { line: 0, ch: 0 }, { line: 2, ch: 0 });
    });
    await expectRows(['Top-level code', 'Blade', 'Stem', 'Top-level code'], ['overview-item overview-top overview-first',
        'overview-item overview-submodel', 'overview-item overview-submodel', 'overview-item overview-top overview-closing']);
    // without submodels the panel goes
    await editorCall(page, (cm) => cm.setValue('x = 1'));
    await page.waitForFunction(() => document.getElementById('modelling-equations-layout').classList.contains('no-overview'));
});

test('a save right after typing takes the last keystroke', async () => {
    const { page, state } = await openModelling();
    await quiet(page);
    session.shell.command('save_document_as', () => ({ file_path: '/data/crop.arbx' }));
    session.shell.command('set_document_modified', () => null);
    session.shell.command('dataio_get_workspace', () => ({ inputs: [], outputs: [] }));
    // the Simulation page's section comes from its back end since the runs landed
    session.shell.command('sim_get_workspace', () => ({}));
    await clickIntoEditor(page, 12, 10);
    // the menu's save script runs within a few milliseconds of the keystroke, long
    // before the text's parse is due
    await page.keyboard.type('Z');
    await page.evaluate(() => window.arborixApp.saveDocument());
    const saves = session.shell.callsOf('save_document_as');
    assert.equal(saves.length, 1);
    const saved = saves[0].args.content.modelling.modelCode;
    assert.ok(saved.endsWith('"text"Z'), saved.slice(-20));
    assert.equal(state.code, saved);
    assert.equal(await page.evaluate(() => window.arborixApp.isDirty), false);
});

test('writes of the text are serialised: an older text never arrives after a newer one', async () => {
    const { page } = await openModelling();
    await quiet(page);
    const held = session.shell.hold('set_model_code');
    await clickIntoEditor(page, 12, 10);
    await page.keyboard.type('1');
    await held.reached;
    // each keystroke's parse is due within 350 ms of the page's clock
    await page.keyboard.type('2');
    await runTimers(page, 350);
    await page.keyboard.type('3');
    await runTimers(page, 350);
    const before = session.shell.callsOf('set_model_code').length;
    held.release([]);
    await page.waitForFunction(() => window.arborixApp.modellingModule.activeParse === null);
    const texts = session.shell.callsOf('set_model_code').slice(before - 1).map((c) => c.args.code.slice(-3));
    assert.deepEqual(texts, ['t"1', '123']);
});

test('loading a workspace writes the scene first; a blank text loads the default; reset', async () => {
    const { page, state } = await openModelling();
    await quiet(page);
    const start = session.shell.calls.length;
    const loaded = await page.evaluate((leaf) => window.arborixApp.modellingModule.loadFromWorkspaceData(
        { modelCode: '   ', useCompiledModel: true, modelScene: { schemaVersion: 1, objects: [] }, modelShapes: { Leaf: leaf, Bad: { ...leaf, shape: 'Cone' }, Partial: { shape: 'Cylinder' } } },
        { modelSceneViewer: { camera: 1 } }), LEAF_SHAPE);
    assert.equal(loaded, true);
    const calls = session.shell.calls.slice(start).map((c) => c.name);
    assert.deepEqual(calls.filter((n) => n === 'set_model_scene' || n === 'set_model_code'), ['set_model_scene', 'set_model_code', 'set_model_scene']);
    assert.equal(state.code, "indepvar(t, h, 'Time')");
    await page.waitForFunction(() => window.arborixApp.modellingModule.modelEditor.getContent() === "indepvar(t, h, 'Time')");
    const data = await page.evaluate(() => [window.arborixApp.modellingModule.getModellingData(), window.arborixApp.modellingModule.getModellingUIData(), window.arborixApp.isDirty]);
    assert.deepEqual(data, [{ useCompiledModel: true, modelShapes: { Leaf: LEAF_SHAPE }, modelScene: { schemaVersion: 1, objects: [] } },
        { modelSceneViewer: { camera: 1 } }, false]);

    await editorCall(page, (cm) => cm.setValue('x = 1'));
    await page.evaluate(() => window.arborixApp.modellingModule.resetModellingData());
    assert.equal(session.shell.callsOf('reset_model_code').at(-1).args.code, "indepvar(t, h, 'Time')");
    assert.deepEqual(await page.evaluate(() => [window.arborixApp.modellingModule.modelEditor.getContent(), window.arborixApp.modellingModule.getModellingData()]),
        ["indepvar(t, h, 'Time')", { useCompiledModel: false, modelShapes: {}, modelScene: null }]);
});

test('opening a workspace begins the editor\'s compiled-model check before anything else and the editor start awaits it', async () => {
    await session.reset();
    modelBackEnd(session.shell);
    const page = await session.openWindow('document-w');
    await session.settled(page);
    await page.evaluate(() => window.arborixApp.modellingModule.supportCheck);
    const start = session.shell.calls.length;
    const check = session.shell.hold('check_compiled_model_support');
    await page.evaluate(() => {
        window.opening = window.arborixApp.processWorkspaceData({ modelling: { modelCode: 'x = 1' } }, null);
    });
    await check.reached;
    check.release({ available: false, reasonCode: 'probe_compile_failed', reason: 'The probe did not build.', rustcVersion: null });
    await page.evaluate(() => window.opening);
    const names = session.shell.calls.slice(start).map((c) => c.name);
    // one check, the first call of the load, and no second one when the editor starts
    assert.equal(names[0], 'check_compiled_model_support');
    assert.equal(names.filter((n) => n === 'check_compiled_model_support').length, 1);
    assert.deepEqual(await page.evaluate(() => [window.arborixApp.modellingModule.modelEditor?.getContent(),
        document.getElementById('modelling-compile-warning').title]),
    ['x = 1', 'The probe did not build. See Documentation > Modelling > Compilation.']);

    // an editor already running is given the text: the load starts no check
    const again = session.shell.calls.length;
    await page.evaluate(() => window.arborixApp.processWorkspaceData({ modelling: { modelCode: 'x = 2' } }, null));
    const later = session.shell.calls.slice(again);
    assert.equal(later.filter((c) => c.name === 'check_compiled_model_support').length, 0);
    assert.ok(later.some((c) => c.name === 'set_model_code' && c.args.code === 'x = 2'));
});

test('a scene the back end refuses does not keep the workspace model out of the back end', async () => {
    const { page, state } = await openModelling();
    await quiet(page);
    session.shell.command('set_model_scene', () => {
        throw new Error('Failed to parse scene: unknown variant `gpu`');
    });
    const code = "indepvar(t, d, 'Time')\nparam(a, 1, 'A')";
    const loaded = await page.evaluate((text) => window.arborixApp.modellingModule.loadFromWorkspaceData(
        { modelCode: text, modelScene: { schemaVersion: 9, displayDistanceUnit: 'cm', lightSettings: { solver: 'gpu' } } }, null), code);
    assert.equal(loaded, true);
    assert.equal(state.code, code);
    assert.equal(await page.evaluate(() => window.arborixApp.modellingModule.getCurrentModelCode()), code);
    await page.waitForFunction((text) => window.arborixApp.modellingModule.modelEditor.getContent() === text, code);
});
