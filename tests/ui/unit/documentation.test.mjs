import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
    initialHistory, currentEntry, isCurrentEntry, pushEntry, canGoBack, canGoForward, MAX_HISTORY_ENTRIES,
} from '../../../ui/lib/doc-history.js';
import { pickActiveSection } from '../../../ui/lib/doc-highlight.js';
import { matchRanges, isBlankQuery, counterText, stepIndex } from '../../../ui/lib/doc-search.js';
import { PAGE_TITLES, INDEX_ROWS, pageTitle, pagePath, isWholeDocument } from '../../../ui/lib/doc-pages.js';

function history(cap = MAX_HISTORY_ENTRIES) {
    return { ...initialHistory(), maxHistoryEntries: cap };
}

const pages = (state) => state.history.map((e) => e.pageId);

test('a new history holds the index alone; neither Back nor Forward is possible', () => {
    const state = history();
    assert.deepEqual(state.history, [{ pageId: null, anchorId: null, scrollTop: null }]);
    assert.equal(state.historyIndex, 0);
    assert.deepEqual([canGoBack(state), canGoForward(state)], [false, false]);
    assert.equal(isCurrentEntry(state, null, null), true);
});

test('history: visits, Back, a new visit dropping the entries ahead, and the cap', () => {
    // steps: ['push', page, anchor, scroll] or ['back'] / ['forward'];
    // then the pages of the history, the current index, back and forward possible
    const cases = [
        ['one visit', [['push', 'units']], [null, 'units'], 1, true, false],
        ['visit then back', [['push', 'units'], ['back']], [null, 'units'], 0, false, true],
        ['back then forward', [['push', 'units'], ['back'], ['forward']], [null, 'units'], 1, true, false],
        ['a visit after back drops the forward entry',
            [['push', 'units'], ['push', 'cli'], ['back'], ['push', 'about']], [null, 'units', 'about'], 2, true, false],
        ['home is an entry', [['push', 'units'], ['push', null]], [null, 'units', null], 2, true, false],
        ['ten visits with the cap at 5 keep the last five',
            Array.from({ length: 10 }, (_, i) => ['push', `p${i + 1}`]), ['p6', 'p7', 'p8', 'p9', 'p10'], 4, true, false],
    ];
    for (const [name, steps, expected, index, back, forward] of cases) {
        const state = history(name.includes('cap') ? 5 : MAX_HISTORY_ENTRIES);
        for (const [op, page, anchor] of steps) {
            if (op === 'push') pushEntry(state, page, anchor ?? null, 0);
            else if (op === 'back') state.historyIndex -= 1;
            else state.historyIndex += 1;
        }
        assert.deepEqual(pages(state), expected, name);
        assert.equal(state.historyIndex, index, name);
        assert.deepEqual([canGoBack(state), canGoForward(state)], [back, forward], name);
    }
});

test('a push keeps the scroll of the entry being left, only when asked to', () => {
    const state = history();
    pushEntry(state, 'units', null, undefined);
    assert.equal(state.history[0].scrollTop, null);
    pushEntry(state, 'cli', 'simulation', 640);
    assert.deepEqual(state.history.map((e) => e.scrollTop), [null, 640, null]);
    assert.deepEqual(currentEntry(state), { pageId: 'cli', anchorId: 'simulation', scrollTop: null });
    assert.equal(isCurrentEntry(state, 'cli', 'simulation'), true);
    assert.equal(isCurrentEntry(state, 'cli', 'overview'), false);
    assert.equal(isCurrentEntry(state, 'cli', undefined), false);
});

test('the Content panel marks the last heading within 24 px of the top, the last at the end, the override', () => {
    const sections = [{ id: 'a', top: -300 }, { id: 'b', top: 10 }, { id: 'c', top: 24 }, { id: 'd', top: 25 }, { id: 'e', top: 400 }];
    const scrolled = { scrollTop: 500, clientHeight: 600, scrollHeight: 3000 };
    const cases = [
        ['no sections', { sections: [] }, null],
        ['the last heading at or above 24 px', { sections, ...scrolled }, 'c'],
        ['order of the panel does not matter', { sections: [...sections].reverse(), ...scrolled }, 'c'],
        ['none reached yet: the first', { sections: [{ id: 'x', top: 30 }, { id: 'y', top: 90 }], ...scrolled }, 'x'],
        ['at the very end: the last, even below the line',
            { sections, scrollTop: 2400, clientHeight: 600, scrollHeight: 3000 }, 'e'],
        ['one pixel short of the end still counts as the end',
            { sections, scrollTop: 2399, clientHeight: 600, scrollHeight: 3000 }, 'e'],
        ['two pixels short is not the end', { sections, scrollTop: 2398, clientHeight: 600, scrollHeight: 3000 }, 'c'],
        ['a page too short to scroll: the first', {
            sections: [{ id: 'x', top: 40 }, { id: 'y', top: 200 }], scrollTop: 0, clientHeight: 600, scrollHeight: 600,
        }, 'x'],
        ['a followed anchor keeps the mark', { sections, ...scrolled, override: 'e' }, 'e'],
        ['an override that is no section is ignored', { sections, ...scrolled, override: 'zz' }, 'c'],
        ['another offset', { sections, ...scrolled, offset: 5 }, 'a'],
    ];
    for (const [name, input, expected] of cases) assert.equal(pickActiveSection(input), expected, name);
});

test('find: every occurrence in any case, left to right, not overlapping', () => {
    const cases = [
        ['The model of a Model is a MODEL.', 'model', [[4, 9], [15, 20], [26, 31]]],
        ['aaaa', 'aa', [[0, 2], [2, 4]]],
        ['1+1=2 (1+1)', '1+1', [[0, 3], [7, 10]]],
        ['Straße STRASSE', 'straße', [[0, 6]]],
        ['Σίσυφος ΣΊΣΥΦΟΣ', 'σίσυφος', [[0, 7], [8, 15]]],
        ['nothing here', 'model', []],
        ['model', '   ', []],
        ['model', '', []],
        ['a.b a+b', '.', [[1, 2]]],
    ];
    for (const [text, query, expected] of cases) assert.deepEqual(matchRanges(text, query), expected, `${text} / ${query}`);
    assert.deepEqual([isBlankQuery(''), isBlankQuery(' \t'), isBlankQuery(' x ')], [true, true, false]);
});

test('find: the counter and the step through matches wrap at both ends', () => {
    assert.equal(counterText(0, 3), '1 of 3');
    assert.equal(counterText(2, 3), '3 of 3');
    assert.equal(counterText(-1, 0), 'No results');
    const cases = [[0, 1, 3, 1], [2, 1, 3, 0], [0, -1, 3, 2], [1, -1, 3, 0], [0, 1, 1, 0], [0, 1, 0, -1]];
    for (const [index, delta, total, expected] of cases) assert.equal(stepIndex(index, delta, total), expected);
});

test('the index lists the pages in order, each with a title of its own', () => {
    assert.deepEqual(INDEX_ROWS.map((r) => `${r.kind}:${r.title}`), [
        'header:Essentials', 'item:Getting started', 'item:Examples', 'item:Units',
        'header:Modules', 'item:Data I/O', 'subsection:Modelling', 'sub-item:Syntax', 'sub-item:Editor',
        'sub-item:3D structure', 'sub-item:Compilation', 'item:Simulation', 'item:Calibration',
        'item:Sensitivity analysis', 'item:Uncertainty analysis',
        'header:Arborix', 'item:Command line interface (CLI)', 'item:Changelog', 'item:About',
    ]);
    for (const row of INDEX_ROWS.filter((r) => r.pageId)) assert.ok(PAGE_TITLES[row.pageId], row.pageId);
    assert.equal(Object.keys(PAGE_TITLES).length, 16);
    assert.equal(pageTitle('about'), 'About Arborix');
    assert.equal(pageTitle('licenses'), 'Third-party licences');
    assert.equal(pageTitle('nothing'), 'Documentation');
    assert.equal(pageTitle('constructor'), 'Documentation');
});

test('page paths stay in the documentation folder; a whole document is not a page', () => {
    assert.equal(pagePath('model_syntax'), '/documentation/model_syntax.html');
    assert.equal(pagePath('../index'), '/documentation/..%2Findex.html');
    const cases = [
        ['<!DOCTYPE html>\n<html lang="en"><head>', true],
        ['  <!-- kept --> <!doctype html><html>', true],
        ['<html><body>x</body></html>', true],
        ['<div class="doc-page"><h1>Units</h1></div>', false],
        ['<div class="doc-page"><p>The &lt;html&gt; tag</p></div>', false],
    ];
    for (const [text, whole] of cases) assert.equal(isWholeDocument(text), whole, text);
});
