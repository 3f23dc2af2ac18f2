import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
    resolveConfirmOptions, overwriteExampleOptions, deleteQuestionOptions, DELETE_QUESTIONS, runningRunsSentence,
} from '../../../ui/lib/confirm-texts.js';

test('a question without options asks to delete an item, destructively', () => {
    assert.deepEqual(resolveConfirmOptions(), {
        title: 'Delete', question: 'Are you sure you want to delete this item?', item: '',
        confirmText: 'Delete', cancelText: 'Cancel', irreversible: true, variant: 'destructive', emphasizeItem: true,
    });
    const cases = [
        [{ irreversible: false }, 'irreversible', false],
        [{ irreversible: 0 }, 'irreversible', true], // only false hides the line
        [{ variant: 'neutral' }, 'variant', 'neutral'],
        [{ variant: 'friendly' }, 'variant', 'destructive'],
        [{ emphasizeItem: false }, 'emphasizeItem', false],
        [{ emphasizeItem: null }, 'emphasizeItem', true],
        [{ item: 42 }, 'item', '42'],
        [{ title: null }, 'title', 'Delete'],
    ];
    for (const [options, key, expected] of cases) assert.equal(resolveConfirmOptions(options)[key], expected, JSON.stringify(options));
});

test('replacing a changed example names the files', () => {
    const cases = [
        [['model.txt'], 'You have changed a file in \u201cLinear\u201d. Replace it with the original?', 'model.txt'],
        [['a', 'b'], 'You have changed files in \u201cLinear\u201d. Replace them with the original?', 'a, b'],
        [['a', 'b', 'c'], null, 'a, b, c'],
        [['a', 'b', 'c', 'd', 'e'], null, 'a, b, c and 2 more'],
        [[], 'You have changed files in \u201cLinear\u201d. Replace them with the original?', ''],
    ];
    for (const [files, question, item] of cases) {
        const o = overwriteExampleOptions('Linear', files);
        if (question) assert.equal(o.question, question);
        assert.equal(o.item, item);
        assert.equal(o.title, 'Replace example');
        assert.equal(o.confirmText, 'Replace');
        assert.equal(o.cancelText, 'Keep my changes');
        assert.equal(o.irreversible, false);
        assert.equal(o.variant, 'neutral');
    }
    assert.equal(overwriteExampleOptions('X').item, '');
});

test('the ready-made delete questions', () => {
    assert.deepEqual(DELETE_QUESTIONS, {
        confirmDeleteInput: 'Are you sure you want to delete this input?',
        confirmDeleteOutput: 'Are you sure you want to delete this output?',
        confirmDeleteSubmodelInstance: 'Are you sure you want to delete this item and all its descendants?',
        confirmDeleteDashboard: 'Are you sure you want to delete the dashboard?',
        confirmDeleteDashboardItem: 'Are you sure you want to delete the item?',
        confirmDeleteOptimiserVariable: 'Are you sure you want to delete this optimiser variable?',
        confirmDeleteObjectiveVariable: 'Are you sure you want to delete this objective variable?',
    });
    const o = deleteQuestionOptions('confirmDeleteSubmodelInstance', 'leaf[3]');
    assert.equal(o.question, 'Are you sure you want to delete this item and all its descendants?');
    assert.equal(o.item, 'leaf[3]');
    assert.deepEqual(resolveConfirmOptions(o).irreversible, true);
    assert.deepEqual(resolveConfirmOptions(o).variant, 'destructive');
});

test('the close question names the runs that closing the window stops without their results, in a fixed order', () => {
    const cases = [
        [[], null],
        [['export'], null],
        [['simulation'], 'A simulation is running in this window: closing the window stops it without writing its results.'],
        [['uncertainty'], 'An uncertainty analysis is running in this window: closing the window stops it without writing its results.'],
        [['calibration', 'simulation'], 'A simulation and a calibration are running in this window: closing the window stops them without writing their results.'],
        [['uncertainty', 'sensitivity', 'simulation'],
            'A simulation, a sensitivity analysis and an uncertainty analysis are running in this window: closing the window stops them without writing their results.'],
    ];
    for (const [kinds, sentence] of cases) assert.equal(runningRunsSentence(kinds), sentence, JSON.stringify(kinds));
});
