// Geometry components (names, shapes, the valid selection, starting values, the
// effective scene, pruning, the save queue) and the submodel object selection (ranges,
// toggles, expansion, hiding and showing objects).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as g from '../../../ui/lib/geometry.js';
import * as sel from '../../../ui/lib/submodel-selection.js';

const scene = () => ({
    schemaVersion: 9,
    nodes: {
        'leaf[0]': { shape: 'cuboid', dimensions: { cuboid: { length: 0.1, width: 0.05, height: 0.002 } } },
        'leaf[1]': { shape: 'cuboid', dimensions: { cuboid: { length: 0.2 } } },
        stem: { shape: 'cylinder', dimensions: { cylinder: { length: 1, diameter: 0.02 } } },
        scan: { shape: { mesh: { vertices: [], indices: [] } } },
        old: { shape: 'cuboid', active: false },
    },
});
const live = (path) => ['leaf[0]', 'leaf[1]', 'stem', 'scan', 'old'].includes(path);

test('geometry names: abstract, concrete, fields and powers', () => {
    assert.equal(g.geometryComponentName('length'), '__geometry__:length');
    assert.equal(g.geometryFieldFromComponentName('__geometry__:area'), 'area');
    assert.deepEqual(g.geometryComponentParts('plant.leaf[0].geom.width'), { path: 'plant.leaf[0]', field: 'width' });
    assert.equal(g.geometryComponentParts('.geom.width'), null);
    assert.equal(g.geometryComponentParts('leaf.width'), null);
    assert.deepEqual([g.geometryPowerForField('length'), g.geometryPowerForField('area'), g.geometryPowerForField('volume')], [1, 2, 3]);
    assert.equal(g.isWritableGeometryField('volume'), false);
    const shapes = [['cuboid', true, ['length', 'width', 'height']], [{ custom: { inputId: 'x' } }, true, ['length', 'width', 'height']],
        [{ mesh: {} }, false, []], ['none', false, []], ['blob', false, []], ['ellipsoid', true, ['length', 'diameter1', 'diameter2']]];
    for (const [shape, editable, fields] of shapes) {
        assert.equal(g.isGeometryShapeEditable(shape), editable, JSON.stringify(shape));
        assert.deepEqual(g.geometryDimensionFieldsForShape(shape), fields, JSON.stringify(shape));
    }
    assert.equal(g.isUsableGeometryShape({ mesh: {} }), true);
});

test('valid geometry selections share one editable shape', () => {
    const cases = [
        [['leaf[0]', 'leaf[1]'], true, ['length', 'width', 'height']],
        [['leaf[0]', 'stem'], false, []],
        [['scan'], false, []],
        [['old'], false, []],
        [['@top-level'], false, []],
        [['leaf[0]', '@top-level'], false, []],
        [[], false, []],
        [['ghost'], false, []],
    ];
    for (const [paths, valid, fields] of cases) {
        const context = g.geometrySelectionContext(scene(), paths, live);
        assert.equal(context.valid, valid, paths.join(','));
        assert.deepEqual(context.fields, fields, paths.join(','));
    }
});

test('starting values, the effective scene and pruning', () => {
    const overrides = { 'leaf[1]': { width: 0.07 } };
    assert.equal(g.startingValueMetres(scene(), overrides, 'leaf[1]', 'width'), 0.07);
    assert.equal(g.startingValueMetres(scene(), overrides, 'leaf[1]', 'length'), 0.2);
    assert.equal(g.startingValueMetres(scene(), overrides, 'leaf[1]', 'height'), null);
    const source = scene();
    const effective = g.buildEffectiveGeometryScene(source, { 'leaf[1]': { width: 0.07, diameter: 3 }, scan: { length: 2 } },
        new Map([['leaf[0].geom.length', 0.15], ['stem.geom.diameter', NaN], ['ghost.geom.length', 1]]));
    assert.deepEqual(effective.nodes['leaf[1]'].dimensions.cuboid, { length: 0.2, width: 0.07 });
    assert.equal(effective.nodes['leaf[0]'].dimensions.cuboid.length, 0.15);
    assert.equal(effective.nodes.stem.dimensions.cylinder.diameter, 0.02);
    assert.equal(effective.nodes.scan.dimensions, undefined);
    assert.equal(source.nodes['leaf[1]'].dimensions.cuboid.width, undefined, 'the model scene is not changed');
    assert.deepEqual(g.pruneGeometryInitialValues(scene(), {
        'leaf[0]': { length: 0.3, diameter: 0.1, width: NaN }, stem: { width: 1 }, scan: { length: 1 }, ghost: { length: 1 },
    }), { 'leaf[0]': { length: 0.3 } });
    const keep = { ghost: { length: 1 } };
    assert.equal(g.pruneGeometryInitialValues({ nodes: {} }, keep), keep, 'a scene without objects prunes nothing');
});

test('the save queue sends the newest value once after the running save', async () => {
    const sent = [];
    const releases = [];
    const queue = g.createLatestValueQueue((key, value) => new Promise((resolve) => {
        sent.push(`${key}=${value}`);
        releases.push(resolve);
    }));
    const first = queue.push('length|a', 1);
    const second = queue.push('length|a', 2);
    const third = queue.push('length|a', 3);
    queue.push('width|a', 9);
    assert.deepEqual(sent, ['length|a=1', 'width|a=9']);
    releases.shift()();
    await first;
    await new Promise((r) => setImmediate(r));
    assert.deepEqual(sent, ['length|a=1', 'width|a=9', 'length|a=3']);
    releases.forEach((r) => r());
    await Promise.all([second, third]);
    assert.equal(queue.size, 0);
});

// root a, its children a.b[0], a.b[1], a.b[2], a.c; a.b[1] has a child a.b[1].x;
// an empty family is dropped.
const tree = () => sel.buildObjectTree([
    { path: 'a', parentPath: null, nodeType: 'instance' },
    { path: 'a.b[0]', parentPath: 'a', nodeType: 'instance' },
    { path: 'a.b[1]', parentPath: 'a', nodeType: 'instance' },
    { path: 'a.b[1].x', parentPath: 'a.b[1]', nodeType: 'instance' },
    { path: 'a.b[2]', parentPath: 'a', nodeType: 'instance' },
    { path: 'a.c', parentPath: 'a', nodeType: 'instance' },
    { path: 'a.later', parentPath: 'a', nodeType: 'deferredFamily', size: 0 },
    { path: 'a.fam', parentPath: 'a', nodeType: 'deferredFamily', size: 3 },
]);

test('selection: normalising, ranges among siblings, toggles', () => {
    const t = tree();
    assert.deepEqual(sel.normalizePaths(['a', '', null, 'a.c', 'a', 7]), ['a', 'a.c']);
    assert.equal(t.byPath.has('a.later'), false);
    assert.equal(sel.isSelectable(t, 'a.fam'), false);
    assert.equal(sel.isSelectable(t, '@top-level'), true);
    const cases = [
        ['range forward', ['a.b[0]'], 'a.b[0]', 'a.b[2]', { range: true }, ['a.b[0]', 'a.b[1]', 'a.b[2]'], 'a.b[0]'],
        ['range backward', [], 'a.c', 'a.b[1]', { range: true }, ['a.b[1]', 'a.b[2]', 'a.c'], 'a.c'],
        ['range across parents', ['a.b[0]'], 'a.b[0]', 'a.b[1].x', { range: true }, ['a.b[1].x'], 'a.b[1].x'],
        ['range without anchor', ['a.c'], null, 'a.b[0]', { range: true }, ['a.b[0]'], 'a.b[0]'],
        ['toggle on', ['a.b[0]'], 'a.b[0]', 'a.c', { additive: true }, ['a.b[0]', 'a.c'], 'a.c'],
        ['toggle off', ['a.b[0]', 'a.c'], 'a.c', 'a.b[0]', { additive: true }, ['a.c'], 'a.b[0]'],
        ['plain click', ['a.b[0]', 'a.c'], 'a.c', 'a', {}, ['a'], 'a'],
    ];
    for (const [what, current, anchor, path, options, paths, newAnchor] of cases) {
        const next = sel.selectionAfterClick(t, current, anchor, path, options);
        assert.deepEqual(next.paths, paths, what);
        assert.equal(next.anchor, newAnchor, what);
    }
    assert.equal(sel.selectionAfterClick(t, ['a.c'], 'a.c', 'a.c', { additive: true }).focus, null);
});

test('expansion along a path closes the other branches', () => {
    const t = tree();
    const { expanded, changed } = sel.expansionAlong(t, { a: true, 'a.b[1]': true, 'a.c': true }, 'a.b[1].x');
    assert.deepEqual(Object.keys(expanded).sort(), ['@top-level', 'a', 'a.b[1]']);
    assert.equal(changed, true);
    assert.equal(sel.expansionAlong(t, expanded, 'a.b[1].x').changed, false);
    assert.deepEqual(Object.keys(sel.expansionAlong(t, {}, 'a.c', { expandSelectedPath: true }).expanded).sort(), ['@top-level', 'a', 'a.c']);
});

test('hiding and showing objects', () => {
    const t = tree();
    let hidden = sel.hidePaths(t, ['a.b[1].x'], ['a.b[1]', 'ghost']);
    assert.deepEqual(hidden, ['a.b[1]'], 'the descendant leaves the list, unknown paths are ignored');
    assert.equal(sel.isObjectHidden(t, hidden, 'a.b[1].x'), true);
    hidden = sel.hidePaths(t, hidden, ['a']);
    assert.deepEqual(hidden, ['a']);
    // Showing one child of a hidden parent: its siblings stay hidden, one by one.
    hidden = sel.showPaths(t, hidden, ['a.b[0]']);
    assert.deepEqual(hidden, ['a.b[1]', 'a.b[2]', 'a.c', 'a.fam']);
    assert.equal(sel.isObjectHidden(t, hidden, 'a.b[0]'), false);
    assert.equal(sel.isObjectHidden(t, hidden, 'a'), false);
    // Showing a grandchild under a hidden parent opens each level.
    hidden = sel.showPaths(t, ['a'], ['a.b[1].x']);
    assert.deepEqual(hidden, ['a.b[0]', 'a.b[2]', 'a.c', 'a.fam']);
    assert.equal(sel.isObjectHidden(t, hidden, 'a.b[1].x'), false);
});
