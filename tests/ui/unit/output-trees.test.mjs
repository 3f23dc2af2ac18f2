// The output component trees without a page: the status line, submodel nodes and
// families, the check marks with and without locked names, what a toggle sends, and
// the names rows show.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as t from '../../../ui/lib/output-trees.js';

test('status line by selection', () => {
    const options = { hasSubmodelObjects: true, displayLabel: (p) => p.slice(p.lastIndexOf('.') + 1) };
    const cases = [
        [[], 'Showing all model components'],
        [['@top-level'], 'Showing top-level model components'],
        [['plant.leaf'], "Showing model components for 'leaf'"],
        [['@top-level', 'a', 'b'], 'Showing shared model components for top-level and 2 selected submodels'],
        [['a', 'b'], 'Showing shared model components for 2 selected submodels'],
    ];
    for (const [paths, text] of cases) assert.equal(t.treeStatus(paths, options).text, text, JSON.stringify(paths));
    assert.equal(t.treeStatus(['plant.leaf'], options).title, 'plant.leaf');
    assert.equal(t.treeStatus([], { hasSubmodelObjects: false }), null);
});

const describe = (entries) => entries.map((e) => {
    if (e.kind === 'component') return e.component.name;
    if (e.kind === 'family') return `${e.base}(${e.members.map((m) => m.name).join(',')})`;
    return `[${e.label}: ${[...e.components.map((c) => c.name), ...describe(e.children)].join(' ')}]`;
});

test('entries: top level first, then submodel nodes in order of first use; arrays unless a single member', () => {
    const names = ['leaf.rate', 'k', 'stem.rate', 'x[10]', 'x[0]', 'x[i]', 'leaf.area', 'x[1]'];
    assert.deepEqual(describe(t.buildEntries(names.map((name) => ({ name })), { instancePaths: ['leaf', 'stem'] })),
        ['k', 'x(x[0],x[1],x[10])', 'x[i]', '[leaf: leaf.rate leaf.area]', '[stem: stem.rate]']);
    const nested = ['plant.leaf[0].a', 'plant.leaf[1].a', 'plant.stem[0].b', 'plant.c'].map((name) => ({ name }));
    const entries = t.buildEntries(nested, {
        instancePaths: ['plant', 'plant.leaf[0]', 'plant.leaf[1]', 'plant.stem[0]'],
        isSingleton: (p) => p === 'plant.stem[0]',
        displayLabel: (p) => (p === 'plant.stem[0]' ? 'stem' : p.slice(p.lastIndexOf('.') + 1)),
    });
    assert.deepEqual(describe(entries), ['[plant: plant.c [leaf: [leaf[0]: plant.leaf[0].a] [leaf[1]: plant.leaf[1].a]] [stem: plant.stem[0].b]]']);
    assert.equal(t.findNode(entries, 'array:plant:leaf').label, 'leaf');
    assert.deepEqual(t.nodeComponents(t.findNode(entries, 'plant')).map((c) => c.name), ['plant.c', 'plant.leaf[0].a', 'plant.leaf[1].a', 'plant.stem[0].b']);
    // Without submodels: families and rows only.
    assert.deepEqual(describe(t.buildEntries([{ name: 'a' }, { name: 'b[2]' }, { name: 'b[1]' }])), ['a', 'b(b[1],b[2])']);
});

test('a component belongs to its own submodel path, else the longest instance prefix', () => {
    assert.equal(t.submodelOf({ name: 'x', submodel_path: 'p' }, []), 'p');
    assert.equal(t.submodelOf({ name: 'plant.leaf.rate' }, ['plant', 'plant.leaf']), 'plant.leaf');
    assert.equal(t.submodelOf({ name: 'plantx.rate' }, ['plant']), null);
});

test('check marks: simulation, calibration groups, calibration families', () => {
    const selected = { a: true, b: true };
    const locked = new Set(['L']);
    const cases = [
        [t.markOf(['a', 'b'], selected), '✓'],
        [t.markOf(['a', 'c'], selected), '−'],
        [t.markOf(['c'], selected), ''],
        [t.markOf([], selected), ''],
        [t.markOf(['a', 'L'], selected, locked), '✓'],
        [t.markOf(['t', 'c'], selected, new Set(['t'])), '−'],
        [t.calibrationGroupMark(['L', 'c'], selected, locked), ''],
        [t.calibrationGroupMark(['L', 'a', 'c'], selected, locked), '−'],
        [t.calibrationGroupMark(['L', 'a'], selected, locked), '✓'],
        [t.calibrationFamilyMark(['L', 'c'], selected, locked), '−'],
        [t.calibrationFamilyMark(['L'], selected, locked), '✓'],
        [t.calibrationFamilyMark(['L', 'a'], selected, locked), '✓'],
        [t.calibrationFamilyMark(['c', 'd'], selected, locked), ''],
    ];
    cases.forEach(([mark, expected], i) => assert.equal(mark, expected, `case ${i}`));
});

test('toggles: ticked unless all are, excluded names never sent', () => {
    const selected = { 'leaf.rate': true };
    assert.deepEqual(t.toggleOf(['leaf.rate', 'stem.rate'], selected), { names: ['leaf.rate', 'stem.rate'], selected: true });
    assert.deepEqual(t.toggleOf(['leaf.rate'], selected), { names: ['leaf.rate'], selected: false });
    assert.equal(t.toggleOf(['t'], {}, new Set(['t'])), null, 'a group of only the independent variable sends nothing');
    assert.deepEqual(t.toggleOf(['L', 'a', 'a'], {}, new Set(['L'])), { names: ['a'], selected: true });
    assert.deepEqual(t.missingLockedNames({ a: true }, new Set(['a', 'b'])), ['b']);
});

test('row names: relative to their node, without "light." and "geom."', () => {
    const cases = [
        [{ name: 'leaf.geom.length' }, 'geometry', { given: 'geom.length' }, 'length'],
        [{ name: 'light.absorbed_par' }, 'light', {}, 'absorbed_par'],
        [{ name: 'leaf.rate' }, 'parameters', { nodePath: 'leaf' }, 'rate'],
        [{ name: 'plant.stem[0].b' }, 'parameters', { nodePath: 'plant.stem[0]', display: (p) => p.replace('[0]', '') }, 'b'],
        [{ name: 'k' }, 'parameters', {}, 'k'],
    ];
    for (const [component, category, options, expected] of cases) assert.equal(t.rowLabel(component, category, options), expected, component.name);
});
