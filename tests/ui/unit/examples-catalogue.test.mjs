import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
    sortExamples, filterExamples, toggleCategory, toggleSubcategory, hasUpdate, documentationReference, cardView,
    alreadyOpenNotice, openElsewhereNotice, updateQuestion, resetQuestion, failureNotice,
} from '../../../ui/lib/examples-catalogue.js';

test('cards are ordered by name: case and accents ignored, numbers by value', () => {
    const names = ['STACI', 'example 10', 'Écorce', 'Example 2', 'carbon decay (ODE)', 'Carbon decay (algebraic)', 'ecology', 'example 1'];
    assert.deepEqual(sortExamples(names.map((name) => ({ name }))).map((e) => e.name),
        ['Carbon decay (algebraic)', 'carbon decay (ODE)', 'ecology', 'Écorce', 'example 1', 'Example 2', 'example 10', 'STACI']);
    // equal names keep the catalogue's order; the list given is not changed
    const twins = [{ name: 'Linear', id: 'b' }, { name: 'linear', id: 'a' }];
    assert.deepEqual(sortExamples(twins).map((e) => e.id), ['b', 'a']);
    assert.deepEqual(twins.map((e) => e.id), ['b', 'a']);
});

const CATEGORIES = [
    { id: 'simulation', name: 'Simulation', subcategories: [{ id: 'ode', name: 'ODE' }, { id: 'dae', name: 'DAE' }] },
    { id: 'calibration', name: 'Calibration', subcategories: [{ id: 'static', name: 'Static' }] },
    { id: 'light', name: 'Light', subcategories: [] },
];
const EXAMPLES = [
    { id: 'ode', categoryIds: ['simulation'], subcategoryIds: ['ode'] },
    { id: 'dae', categoryIds: ['simulation'], subcategoryIds: ['dae'] },
    { id: 'staci', categoryIds: ['simulation', 'calibration'], subcategoryIds: ['ode', 'static'] },
    { id: 'linear', categoryIds: ['calibration'], subcategoryIds: ['static'] },
    { id: 'bare', categoryIds: [], subcategoryIds: [] },
    { id: 'odd' },
];

test('the filter requires every chosen category and subcategory', () => {
    const cases = [
        [[], [], ['ode', 'dae', 'staci', 'linear', 'bare', 'odd']],
        [['simulation'], [], ['ode', 'dae', 'staci']],
        [['simulation', 'calibration'], [], ['staci']],
        [['simulation'], ['ode'], ['ode', 'staci']],
        [['simulation'], ['ode', 'dae'], []],
        [['light'], [], []],
        [[], ['static'], ['staci', 'linear']],
    ];
    for (const [categories, subcategories, expected] of cases) {
        assert.deepEqual(filterExamples(EXAMPLES, new Set(categories), new Set(subcategories)).map((e) => e.id), expected,
            `${categories} / ${subcategories}`);
    }
});

test('a click on a category adds it, or removes it with its subcategories', () => {
    const cases = [
        [[], [], 'simulation', ['simulation'], []],
        [['simulation'], ['ode', 'static'], 'simulation', [], ['static']],
        [['simulation', 'calibration'], ['ode', 'dae', 'static'], 'calibration', ['simulation'], ['ode', 'dae']],
        [['light'], [], 'light', [], []],
        [['simulation'], ['ode'], 'calibration', ['simulation', 'calibration'], ['ode']],
    ];
    for (const [required, requiredSub, clicked, expected, expectedSub] of cases) {
        const before = new Set(required);
        const next = toggleCategory(CATEGORIES, before, new Set(requiredSub), clicked);
        assert.deepEqual([...next.requiredCategories], expected, `${required} click ${clicked}`);
        assert.deepEqual([...next.requiredSubcategories], expectedSub, `${required} click ${clicked}`);
        assert.deepEqual([...before], required, 'the sets given are not changed');
    }
    assert.deepEqual([...toggleSubcategory(new Set(['ode']), 'dae')], ['ode', 'dae']);
    assert.deepEqual([...toggleSubcategory(new Set(['ode']), 'ode')], []);
});

test('a newer revision exists for an update, or a modified copy of an older revision', () => {
    const cases = [
        [{ status: 'updateAvailable' }, true],
        [{ status: 'modified', revision: 3, installedRevision: 2 }, true],
        [{ status: 'modified', revision: 2, installedRevision: 2 }, false],
        [{ status: 'modified', revision: 2, installedRevision: null }, false],
        [{ status: 'modified', revision: '3', installedRevision: 2 }, false],
        [{ status: 'upToDate', revision: 3, installedRevision: 2 }, false],
        [null, false],
    ];
    for (const [example, expected] of cases) assert.equal(hasUpdate(example), expected, JSON.stringify(example));
});

test('an Info reference is "{page}#{section}" with both parts', () => {
    const cases = [
        ['examples#example-linear', { pageId: 'examples', anchorId: 'example-linear' }],
        ['examples#example#2', { pageId: 'examples', anchorId: 'example#2' }],
        ['#example-linear', null],
        ['examples#', null],
        ['examples', null],
        [null, null],
        [7, null],
    ];
    for (const [text, expected] of cases) assert.deepEqual(documentationReference(text), expected, String(text));
});

test('what each card shows and offers for its state', () => {
    const doc = 'examples#example-x';
    const row = (view) => [view.badges.map((b) => b.text).join('+'), view.mainAction, view.mainDisabled,
        view.mainTooltip, view.buttons.map((b) => `${b.label}${b.disabled ? ' (off)' : ''}`).join(', ')];
    const cases = [
        [{ status: 'notInstalled', documentation: doc }, false,
            ['Not installed', 'open', false, 'Install and open this example', 'Install and open, Info']],
        [{ status: 'notInstalled' }, true,
            ['Not installed', 'open', true, 'Install and open this example', 'Installing\u2026 (off)']],
        [{ status: 'upToDate', documentation: doc }, false, ['Installed', 'open', false, null, 'Open, Reveal, Info']],
        [{ status: 'upToDate' }, true, ['Installed', 'open', true, null, 'Opening\u2026 (off), Reveal']],
        [{ status: 'updateAvailable' }, false, ['Update available', 'updateAndOpen', false, null, 'Update and open, Reveal']],
        [{ status: 'updateAvailable' }, true, ['Update available', 'updateAndOpen', true, null, 'Updating\u2026 (off), Reveal']],
        [{ status: 'modified', revision: 1, installedRevision: 1 }, false, ['Modified', 'open', false, null, 'Open, Reset, Reveal']],
        [{ status: 'modified', revision: 2, installedRevision: 1, documentation: doc }, false,
            ['Modified+Update available', 'open', false, null, 'Open, Update, Reveal, Info']],
        [{ status: 'modified', revision: 2, installedRevision: 1 }, true,
            ['Modified+Update available', 'open', true, null, 'Opening\u2026 (off), Updating\u2026 (off), Reveal']],
        [{ status: 'blocked', documentation: 'broken#' }, false,
            ['Unavailable', null, true, 'This example cannot be installed into the current folder', 'Open (off), Reveal']],
    ];
    for (const [example, busy, expected] of cases) {
        assert.deepEqual(row(cardView(example, busy)), expected, `${JSON.stringify(example)} busy=${busy}`);
    }
    assert.equal(cardView({ status: 'blocked' }).blocked, true);
    const info = cardView({ status: 'upToDate', documentation: doc }).buttons.at(-1);
    assert.deepEqual([info.action, info.tooltip], ['info', 'Show the documentation of this example']);
});

test('notices and questions name the example in typographic quotes', () => {
    assert.equal(alreadyOpenNotice('Linear', false), '\u201cLinear\u201d is already open.');
    assert.equal(alreadyOpenNotice('Linear', true),
        '\u201cLinear\u201d is already open. Close that window and click again to apply the pending changes.');
    assert.equal(openElsewhereNotice('STACI', 'update'), '\u201cSTACI\u201d is open in another window. Close it first, then update.');
    assert.equal(openElsewhereNotice('STACI', 'reset'), '\u201cSTACI\u201d is open in another window. Close it first, then reset.');
    assert.deepEqual(updateQuestion('RCGro'), {
        title: 'Update example', question: 'Replace your modified copy of \u201cRCGro\u201d with the latest version?',
        item: 'Files you added, including simulation results, are kept.', confirmText: 'Update', cancelText: 'Cancel',
        irreversible: false, emphasizeItem: false,
    });
    assert.deepEqual([resetQuestion('RCGro').title, resetQuestion('RCGro').question, resetQuestion('RCGro').confirmText],
        ['Reset example', 'Replace your copy of \u201cRCGro\u201d with the original?', 'Reset']);
    assert.equal(failureNotice('Disk full', 'Could not install the example.'), 'Disk full');
    assert.equal(failureNotice(' ', 'Could not install the example.'), 'Could not install the example.');
    assert.equal(failureNotice(new Error('x'), 'Could not open the example.'), 'Could not open the example.');
});
