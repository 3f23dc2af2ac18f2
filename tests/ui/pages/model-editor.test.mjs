// The model editor on the real CodeMirror in a real page: highlighting, soft line
// breaks, the find bar, completion, tooltips and occurrence marks. The fake back end
// keeps the window's model text.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRig } from '../support/rig.mjs';
import { looksRight } from '../support/looks-right.mjs';
import { MODEL, openModelling as openModellingIn, quiet, editorCall, clickIntoEditor } from '../support/modelling-page.mjs';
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

test('the editor shows the model with each kind in its colour', async () => {
    const { page } = await openModelling();
    await quiet(page);
    const tokens = await editorCall(page, (cm) => [1, 4, 7, 8, 9, 10, 11, 12].map((l) => cm.getLineTokens(l)
        .filter((t) => t.string.trim() !== '').map((t) => [t.string, t.type])));
    assert.deepEqual(tokens, [
        [['param', 'builtin'], ['(', 'bracket'], ['k', 'param_var'], [',', null], ['0.5', null], [',', null], ["'Rate <b>per</b> day'", 'string'], [')', 'bracket']],
        [['area', 'deriv_var'], ['=', 'operator'], ['k', 'param_var'], ['*', 'operator'], ['geom', 'geom_var'], ['.', 'geom_var'], ['length', 'geom_var']],
        [['x', 'variable'], ['=', 'operator'], ['leaf', 'model_name'], ['.', null], ['area', 'deriv_var'], ['// a comment', 'comment']],
        [['inputvar', 'builtin'], ['(', 'bracket'], ['temp', 'input_var'], [',', null], ['degC', 'variable'], [',', null], ["'Air'", 'string'], [')', 'bracket']],
        [['algvar', 'builtin'], ['(', 'bracket'], ['y', 'alg_var'], [',', null], ['m', 'variable'], [',', null], ["'Y'", 'string'], [')', 'bracket']],
        [['const', 'builtin'], ['(', 'bracket'], ['c', 'const_var'], [',', null], ['2', null], [',', null], ["'C'", 'string'], [')', 'bracket']],
        [['implvar', 'builtin'], ['(', 'bracket'], ['z', 'impl_var'], [',', null], ['1', null], [',', null], ["'Z'", 'string'], [')', 'bracket']],
        [['s', 'variable'], ['=', 'operator'], ['"text"', 'string']],
    ]);
    // an unterminated quote greys out the text only until the next quote of its kind
    const strings = await editorCall(page, (cm) => {
        cm.setValue("a = 'open\nb = 1 ' + w\nd = 2");
        return [0, 1, 2].map((l) => cm.getLineTokens(l).filter((t) => t.string.trim() !== '').map((t) => t.type));
    });
    assert.deepEqual(strings, [['variable', 'operator', 'string'], ['string', 'operator', 'variable'], ['variable', 'operator', null]]);
    await editorCall(page, (cm, text) => cm.setValue(text), MODEL);
    await quiet(page);

    assert.deepEqual(await page.evaluate(() => window.arborixVariables), {
        constants: ['c'], parameters: ['k'], inputVars: ['temp'], independentVars: ['t'], algebraicVars: ['y'],
        derivedVars: ['area'], implicitVars: ['z'], submodels: ['leaf'], submodelTemplates: ['Leaf'],
    });
    assert.equal(await page.textContent('#modelling-validity-text'), 'Model is valid');
    assert.equal(await page.isHidden('#modelling-error-panel'), true);
    await looksRight(page, {
        session, screenshot: 'modelling-editor',
        visible: ['.CodeMirror', '#modelling-validity-message', '#modelling-main-view-equations', '#modelling-overview-tree'],
        uncovered: ['#modelling-main-view-3d', '#modelling-use-compiled-no'],
        unclipped: ['#modelling-validity-text', '.overview-name'],
        colours: [
            { selector: '#modelling-main-view-equations', colour: '#6CCC15', at: [8, 12] },
            { selector: '.CodeMirror-lines', colour: '#4B4B4B', at: [600, 300] },
        ],
    });
    // the kind colours as drawn
    const colours = await page.evaluate(() => Object.fromEntries(['param_var', 'deriv_var', 'input_var', 'alg_var', 'const_var',
        'impl_var', 'indep_var', 'geom_var', 'builtin', 'model_name', 'comment', 'string']
        .map((c) => [c, getComputedStyle(document.querySelector(`.cm-${c}`)).color])));
    assert.deepEqual(colours, {
        param_var: 'rgb(255, 165, 0)', deriv_var: 'rgb(108, 204, 21)', input_var: 'rgb(182, 93, 229)', alg_var: 'rgb(100, 149, 237)',
        const_var: 'rgb(255, 68, 68)', impl_var: 'rgb(0, 206, 209)', indep_var: 'rgb(255, 105, 180)', geom_var: 'rgb(45, 226, 166)',
        builtin: 'rgb(135, 206, 235)', model_name: 'rgb(255, 209, 102)', comment: 'rgb(170, 170, 170)', string: 'rgb(170, 170, 170)',
    });
    // the cursor's line carries the active-line background, and only that line
    await editorCall(page, (cm) => cm.setCursor({ line: 2, ch: 0 }));
    const active = await page.evaluate(() => {
        const cm = window.arborixApp.modellingModule.modelEditor.editor;
        const lines = [...document.querySelectorAll('.CodeMirror-code > div')];
        return {
            rows: lines.map((row, i) => (row.classList.contains('CodeMirror-activeline') ? i : -1)).filter((i) => i >= 0),
            text: document.querySelector('.CodeMirror-activeline .CodeMirror-line').textContent === cm.getLine(2),
            background: getComputedStyle(document.querySelector('.CodeMirror-activeline-background')).backgroundColor,
        };
    });
    assert.deepEqual(active, { rows: [2], text: true, background: 'rgba(255, 255, 255, 0.05)' });
});

test('a soft line break is one unit, and a selection across it does not seed the find bar', async () => {
    const { page } = await openModelling({ code: 'y = a +\u000bb' });
    await quiet(page);
    assert.equal(await page.$$eval('.soft-line-break', (w) => w.length), 1);
    // Shift-Enter inserts another
    await clickIntoEditor(page, 0, 3);
    await page.keyboard.press('Shift+Enter');
    assert.equal(await editorCall(page, (cm) => cm.getValue()), 'y =\u000b a +\u000bb');
    await page.waitForFunction(() => document.querySelectorAll('.soft-line-break').length === 2);
    // Backspace after a break removes just the break; Delete before one too
    await page.keyboard.press('Backspace');
    assert.equal(await editorCall(page, (cm) => cm.getValue()), 'y = a +\u000bb');
    await clickIntoEditor(page, 0, 7);
    await page.keyboard.press('Delete');
    assert.equal(await editorCall(page, (cm) => cm.getValue()), 'y = a +b');
    await editorCall(page, (cm) => cm.setValue('y = a +\u000bb + a'));

    // a selection across the break leaves the search text empty; one within a row seeds it
    await editorCall(page, (cm) => cm.setSelection({ line: 0, ch: 4 }, { line: 0, ch: 9 }));
    await editorCall(page, (cm) => cm.execCommand('find'));
    assert.equal(await page.inputValue('.model-find-input'), '');
    await page.keyboard.press('Escape');
    await editorCall(page, (cm) => cm.setSelection({ line: 0, ch: 4 }, { line: 0, ch: 5 }));
    await editorCall(page, (cm) => cm.execCommand('find'));
    assert.equal(await page.inputValue('.model-find-input'), 'a');
    assert.equal(await page.textContent('.model-find-count'), '2 matches');
});

test('find and replace: counts, stepping, replace one, replace all undone in one step', async () => {
    const { page } = await openModelling({ code: 'param(Leaf_area) = 1\nleaf_area * LEAF_AREA\nstem' });
    await quiet(page);
    await clickIntoEditor(page, 0, 0);
    await page.keyboard.press('Control+f');
    await page.waitForSelector('.model-find-bar:not([hidden])');
    await page.keyboard.type('leaf_area');
    assert.equal(await page.textContent('.model-find-count'), '3 matches');
    const selected = () => editorCall(page, (cm) => [cm.getCursor('from').line, cm.getCursor('from').ch, cm.getCursor('to').ch]);
    assert.deepEqual(await selected(), [0, 6, 15]);
    assert.equal(await page.$$eval('.cm-arborix-find-match', (m) => m.length) >= 3, true);
    await page.keyboard.press('Enter');
    assert.deepEqual(await selected(), [1, 0, 9]);
    await page.keyboard.press('Shift+Enter');
    assert.deepEqual(await selected(), [0, 6, 15]);
    await page.click('.model-find-prev');
    assert.deepEqual(await selected(), [1, 12, 21]);

    await editorCall(page, (cm) => cm.execCommand('replace'));
    assert.equal(await page.evaluate(() => document.querySelector('.model-find-bar').classList.contains('replace-mode')), true);
    await page.fill('.model-replace-input', 'LA');
    // the user moved away from the current match: the first press only selects the next
    await editorCall(page, (cm) => cm.setCursor({ line: 2, ch: 0 }));
    await page.click('.model-replace-one');
    assert.equal(await editorCall(page, (cm) => cm.getValue()), 'param(Leaf_area) = 1\nleaf_area * LEAF_AREA\nstem');
    assert.deepEqual(await selected(), [0, 6, 15]);
    await page.click('.model-replace-one');
    assert.equal(await editorCall(page, (cm) => cm.getLine(0)), 'param(LA) = 1');
    assert.deepEqual(await selected(), [1, 0, 9]);
    assert.equal(await page.textContent('.model-find-count'), '2 matches');

    await page.fill('.model-replace-input', '');
    await page.click('.model-replace-all');
    assert.equal(await editorCall(page, (cm) => cm.getValue()), 'param(LA) = 1\n * \nstem');
    assert.equal(await page.textContent('.model-find-count'), '0 matches');
    assert.equal(await page.evaluate(() => document.querySelector('.model-find-bar').classList.contains('no-matches')), true);
    await looksRight(page, { session, screenshot: 'modelling-find-bar', visible: ['.model-find-bar', '.model-replace-input'],
        uncovered: ['.model-replace-all', '.model-find-done'], unclipped: ['.model-find-count'] });
    await editorCall(page, (cm) => cm.undo());
    assert.equal(await editorCall(page, (cm) => cm.getValue()), 'param(LA) = 1\nleaf_area * LEAF_AREA\nstem');
    // the recount after an edit
    await page.waitForFunction(() => document.querySelector('.model-find-count').textContent === '2 matches');
    await page.click('.model-find-done');
    assert.equal(await page.isHidden('.model-find-bar'), true);
    assert.equal(await page.$$eval('.cm-arborix-find-match', (m) => m.length), 0);

    // more than the limit
    await editorCall(page, (cm) => cm.setValue('ab '.repeat(10001)));
    await editorCall(page, (cm) => cm.execCommand('find'));
    await page.fill('.model-find-input', 'AB');
    assert.equal(await page.textContent('.model-find-count'), '10000+ matches');
});

test('completion offers the model\'s names and the shape\'s dimensions, escaped', async () => {
    const { page } = await openModelling();
    await page.evaluate(() => window.arborixApp.modellingModule.modelEditor.setModelShapes({ Leaf: { shape: 'Cuboid' } }));
    await quiet(page);
    // typing a prefix opens the list by itself after the refresh
    await clickIntoEditor(page, 12, 9);
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.keyboard.type('w = k');
    await page.waitForSelector('.CodeMirror-hints');
    const items = await page.$$eval('.CodeMirror-hint', (li) => li.map((x) => [...x.children].map((c) => c.textContent)));
    assert.deepEqual(items, [['k2degc(x)', 'function', 'Convert Kelvin to degrees Celsius'], ['k', 'parameter', 'Previously declared parameter variable']]);
    await page.keyboard.press('Escape');

    // inside the template: `geom.` at the start of a line is an assignment target
    await clickIntoEditor(page, 4, 24);
    await page.keyboard.press('Enter');
    await page.keyboard.type('geom.');
    await page.waitForSelector('.CodeMirror-hints');
    assert.deepEqual(await page.$$eval('.CodeMirror-hint .model-hint-text', (t) => t.map((x) => x.textContent)), ['length', 'width', 'height']);
    await looksRight(page, { session, screenshot: 'modelling-completion', visible: ['.CodeMirror-hints'],
        colours: [{ selector: '.CodeMirror-hint-active', colour: '#6CCC15', at: [2, 2] }] });
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.equal(await editorCall(page, (cm) => cm.getLine(5)), '  geom.width');

    // the components of an instance's template come first, their descriptions as text
    const hint = await page.evaluate(() => {
        const editor = window.arborixApp.modellingModule.modelEditor;
        const cm = editor.editor;
        cm.setValue("model(T, 'T') {\n  param(q, 1, '<i>x</i>')\n}\nmodel(inst, T)\nv = inst.");
        editor.updateVariables(cm.getValue());
        cm.focus();
        cm.setCursor({ line: 4, ch: 9 });
        cm.showHint();
        return [...document.querySelectorAll('.CodeMirror-hint')].slice(0, 1).map((li) => li.innerHTML);
    });
    assert.deepEqual(hint, ['<div class="model-hint-text">q</div><div class="model-hint-type">param</div><div class="model-hint-description">&lt;i&gt;x&lt;/i&gt;</div>']);
    await page.keyboard.press('Enter');
    assert.equal(await editorCall(page, (cm) => cm.getLine(4)), 'v = inst.q');
});

test('tooltips: the hovered component\'s description and unit, escaped, after a rest', async () => {
    const { page } = await openModelling();
    await quiet(page);
    const pointAt = (line, ch) => editorCall(page, (cm, [l, c]) => {
        const a = cm.charCoords({ line: l, ch: c }, 'window');
        return { x: a.left + 2, y: (a.top + a.bottom) / 2 };
    }, [line, ch]);
    // The pointer comes to rest on a reference; a first move may land while the
    // editor still lays out its lines, so it moves on by a pixel until the tip shows.
    const restOn = async ({ x, y }, shown) => {
        for (let attempt = 0; attempt < 4; attempt++) {
            await page.mouse.move(x + attempt, y, { steps: 2 });
            if (await page.waitForFunction(shown, null, { timeout: 1500 }).then(() => true, () => false)) return;
        }
        assert.fail('no tooltip appeared');
    };
    const at = await pointAt(7, 10); // x = leaf.area
    await restOn(at, () => document.querySelector('.variable-tooltip-description')?.textContent === 'Leaf area'
        && !document.querySelector('.variable-tooltip').hidden);
    assert.deepEqual(await page.$$eval('.variable-tooltip > div', (d) => d.map((x) => x.textContent)), ['Leaf area', '0']);
    const k = await pointAt(4, 9); // area = k * ...
    await restOn(k, () => document.querySelector('.variable-tooltip-description')?.textContent === 'Rate <b>per</b> day'
        && !document.querySelector('.variable-tooltip').hidden);
    assert.equal(await page.$$eval('.variable-tooltip b', (b) => b.length), 0);
    await looksRight(page, { session, screenshot: 'modelling-tooltip', visible: ['.variable-tooltip'],
        colours: [{ selector: '.variable-tooltip', colour: '#2D2D2D', at: [2, 2] }] });
    await page.mouse.move(5, 700);
    await page.waitForSelector('.variable-tooltip', { state: 'hidden' });
});

test('occurrences of the declared name at the cursor are marked', async () => {
    const { page } = await openModelling();
    await quiet(page);
    await clickIntoEditor(page, 4, 10); // k in `area = k * geom.length`
    const marks = await editorCall(page, (cm) => cm.getAllMarks().filter((m) => m.className === 'variable-highlight')
        .map((m) => [m.find().from.line, m.find().from.ch]));
    assert.deepEqual(marks, [[1, 6], [4, 9]]);
    await clickIntoEditor(page, 12, 0); // s is not declared
    assert.equal(await editorCall(page, (cm) => cm.getAllMarks().filter((m) => m.className === 'variable-highlight').length), 0);
});
