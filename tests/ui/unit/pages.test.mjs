import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
    PAGES, PAGE_MODULES, READINESS_KEYS, shouldShowSubmodelSelectorForPage, inspectorWidthForPointer,
} from '../../../ui/lib/pages.js';
import { mixin } from '../../../ui/lib/mixins.js';

test('the submodel selector shows on the pages with model results', () => {
    const cases = {
        'data-io': true, modelling: false, simulation: true, calibration: true,
        sensitivity: true, uncertainty: true, documentation: false, examples: false,
    };
    for (const [page, expected] of Object.entries(cases)) assert.equal(shouldShowSubmodelSelectorForPage(page), expected, page);
    assert.deepEqual(PAGES.map((p) => p.id), Object.keys(cases));
});

test('the inspector width follows the pointer inside 200..600 px', () => {
    const cases = [
        // window width, pointer x, width
        [1280, 0, 600], // the very left edge
        [1280, 1280, 200], // the right edge
        [1280, 1000, 280],
        [1280, 680, 600],
        [1280, 679.6, 600],
        [1280, 1080.4, 200],
        [1280, 1000.4, 280],
        [1280, 2000, 200], // outside the window
        [1280, NaN, 200],
    ];
    for (const [width, x, expected] of cases) assert.equal(inspectorWidthForPointer(width, x), expected, `${width} ${x}`);
});

test('page modules and readiness keys', () => {
    assert.deepEqual(READINESS_KEYS, ['app', 'dataIO', 'modelling', 'simulation', 'calibration', 'sensitivity',
        'uncertainty', 'documentation', 'examples']);
    // every page's module is constructed by the shell
    for (const page of PAGES) assert.ok(PAGE_MODULES.some((m) => m.field === page.module), page.id);
});

test('a method mixed in twice fails at load', () => {
    class Thing {
        own() { return 'own'; }
    }
    mixin(Thing, { a() { return 'a'; }, get b() { return this.own(); } });
    const thing = new Thing();
    assert.equal(thing.a(), 'a');
    assert.equal(thing.b, 'own');
    assert.throws(() => mixin(Thing, { a() {} }), /Thing\.a is defined twice/);
    assert.throws(() => mixin(Thing, { own() {} }), /Thing\.own is defined twice/);
});
