// Display names of canonical model paths and the structure rules of submodel instances.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createContext, forOwner, ancestorPaths } from '../../../ui/lib/model-display.js';
import * as structure from '../../../ui/model-scene-structure.mjs';
import { addDeferredInstanceToModelCode } from '../../../ui/lib/scene-structure.js';

const slot = (path, size, extra = {}) => ({ nodeType: 'deferredFamily', path, size, name: path.split('.').pop(), canAdd: true, ...extra });
const inst = (path, parentPath, extra = {}) => ({ nodeType: 'instance', path, parentPath, name: path.split('.').pop(), ...extra });

test('display names drop the index of one-member families only', () => {
    const nested = createContext(['stem', 'stem.leaf', 'stem.stem[0]', 'stem.stem[0].leaf', 'stem.stem[0].stem[0]']);
    const roots = createContext(['root[0]', 'root[0].stem[0]', 'root[0].stem[1]', 'root[0].stem[0].leaf[0]', 'root[0].stem[1].leaf[0]', 'root[0].stem[1].leaf[1]']);
    const cases = [
        [nested, 'stem.stem[0].F_S', 'stem.stem.F_S'],
        [nested, 'stem.stem[0].stem[0].F_S', 'stem.stem.stem.F_S'],
        [nested, 'stem.stem[0].C[0]', 'stem.stem.C[0]'],
        [nested, 'stem.stem[0].geom.length', 'stem.stem.geom.length'],
        [nested, 'stem.stem[1].F_S', 'stem.stem[1].F_S'],
        [nested, 'unknown[0].F_S', 'unknown[0].F_S'],
        [roots, 'root[0].stem[0].leaf[0].F', 'root.stem[0].leaf.F'],
        [roots, 'root[0].stem[1].leaf[0].F', 'root.stem[1].leaf[0].F'],
        [createContext(), 'stem.stem[0].F_S', 'stem.stem[0].F_S'],
        [createContext(['stem[1]']), 'stem[1].x', 'stem[1].x'],
        [nested, null, ''],
        [nested, 42, 42],
    ];
    for (const [context, path, shown] of cases) assert.equal(context.format(path), shown, String(path));
    assert.equal(nested.label('stem.stem[0].stem[0]'), 'stem');
    assert.equal(roots.label('root[0].stem[1]'), 'stem[1]');
    assert.equal(createContext(['stem[1]']).isSingleton('stem[1]'), false);
});

test('a family slot decides whether its lone member is a singleton', () => {
    const members = ['plant', 'plant.stem[0]'];
    const cases = [
        [[], true],
        [[slot('plant.stem', 1)], true],
        [[slot('plant.stem', 2)], false],
    ];
    for (const [topology, singleton] of cases) {
        const context = createContext(members, topology);
        assert.equal(context.isSingleton('plant.stem[0]'), singleton, JSON.stringify(topology));
        assert.equal(context.format('plant.stem[0].x'), singleton ? 'plant.stem.x' : 'plant.stem[0].x');
    }
    // slots among the instances are not members
    assert.equal(createContext([slot('plant.stem', 1), inst('plant.stem[0]', 'plant.stem')]).isSingleton('plant.stem[0]'), true);
});

test('a family growing and shrinking relabels at each step; the canonical path is kept', () => {
    const reference = 'plant.stem[0].x';
    const steps = [
        [[], 'plant.stem[0].x'],
        [['plant.stem[0]'], 'plant.stem.x'],
        [['plant.stem[0]', 'plant.stem[1]'], 'plant.stem[0].x'],
        [['plant.stem[0]'], 'plant.stem.x'],
        [[], 'plant.stem[0].x'],
    ];
    for (const [members, shown] of steps) {
        const context = createContext(['plant', ...members], [slot('plant.stem', members.length)]);
        assert.equal(context.format(reference), shown, members.join());
    }
});

test('projected trees put a lone member in its slot, with the family actions', () => {
    const tree = [{
        ...inst('plant', null), children: [{
            ...slot('plant.stem', 1, { canAdd: true }), parentPath: 'plant', children: [
                { ...inst('plant.stem[0]', 'plant.stem'), children: [{ ...inst('plant.stem[0].leaf', 'plant.stem[0]'), children: [] }] },
            ],
        }, { ...slot('plant.root', 2, { canAdd: false }), parentPath: 'plant', children: [
            { ...inst('plant.root[0]', 'plant.root'), children: [] }, { ...inst('plant.root[1]', 'plant.root'), children: [] }] }],
    }];
    const topology = [tree[0], tree[0].children[0], tree[0].children[0].children[0], tree[0].children[1]];
    const context = createContext(['plant', 'plant.stem[0]', 'plant.stem[0].leaf', 'plant.root[0]', 'plant.root[1]'], topology);
    const [plant] = context.projectTree(tree);
    const [stem, roots] = plant.children;
    assert.deepEqual([stem.path, stem.displayName, stem.familyActionPath, stem.familyCanAdd, stem.parentPath, stem.canonicalParentPath],
        ['plant.stem[0]', 'stem', 'plant.stem', true, 'plant', 'plant.stem']);
    assert.equal(stem.children[0].parentPath, 'plant.stem[0]');
    assert.deepEqual([roots.path, roots.displayName, roots.children.map((c) => c.displayName)], ['plant.root', 'root', ['root[0]', 'root[1]']]);
    assert.equal(plant.parentPath, null);
    assert.deepEqual(ancestorPaths([plant], ['plant.stem[0].leaf', 'plant.root[1]']), ['plant.stem[0]', 'plant', 'plant.root']);
});

test('forOwner: the shared topology first, the owner\'s lists next; contexts cached per list', () => {
    const topology = [inst('a', null), inst('a.b[0]', 'a')];
    const simulation = { modelTopologyLoaded: true, modelTopologyNodes: topology };
    const page = { app: { simulationModule: simulation } };
    const first = forOwner(page);
    assert.equal(first.format('a.b[0].x'), 'a.b.x');
    assert.equal(forOwner(page), first);
    simulation.modelTopologyNodes = [inst('a', null), inst('a.b[0]', 'a'), inst('a.b[1]', 'a')];
    assert.notEqual(forOwner(page), first);
    assert.equal(forOwner(page).format('a.b[0].x'), 'a.b[0].x');

    // a loaded empty topology counts; not loaded, the submodel list stands in
    const lists = [
        [{ modelTopologyLoaded: true, modelTopologyNodes: [], modelComponents: { submodels: [{ path: 'a.b[0]' }] } }, 'a.b[0].x'],
        [{ modelTopologyLoaded: false, modelTopologyNodes: [], modelComponents: { submodels: [{ path: 'a.b[0]' }] } }, 'a.b.x'],
        [{ submodels: [{ path: 'a.b[0]' }] }, 'a.b.x'],
        [{ topologyNodes: [inst('a.b[0]', 'a'), inst('a.b[1]', 'a')], submodels: [{ path: 'a.b[0]' }] }, 'a.b[0].x'],
    ];
    for (const [owner, shown] of lists) assert.equal(forOwner(owner).format('a.b[0].x'), shown, JSON.stringify(owner));
});

test('scaling dimensions: factors per axis, floors and messages', () => {
    const ok = [
        ['cuboid', { length: 1, width: 0.4, height: 0.8, note: 'kept' }, [2, 1, 1], { length: 2, width: 0.4, height: 0.8, note: 'kept' }],
        ['cylinder', { length: 1, diameter: 0.2 }, [2, 3, 3], { length: 2, diameter: 0.6000000000000001 }],
        ['cuboid', { length: 1, width: 1, height: 0 }, [1, 1, 5], { length: 1, width: 1, height: 0 }],
        ['ovalDisk', { length: 1, width: 1, thickness: 1e-7 }, [1, 1, 1], { length: 1, width: 1, thickness: 1e-6 }],
        [{ custom: { inputId: 'i' } }, { length: 1, width: 2, height: 3 }, [2, 2, 2], { length: 2, width: 4, height: 6 }],
    ];
    for (const [shape, dims, scale, expected] of ok) assert.deepEqual(structure.scaleDimensionsForShape(shape, dims, scale), expected);
    const bad = [
        ['none', {}, [1, 1, 1], "Shape 'none' has no scalable dimensions"],
        [{ mesh: {} }, {}, [1, 1, 1], "Shape 'mesh' has no scalable dimensions"],
        ['cuboid', undefined, [1, 1, 1], "Shape 'cuboid' has no scalable dimensions"],
        ['cuboid', { length: 1, width: 1, height: 1 }, [1, NaN, 1], 'Scale must contain three finite values'],
        ['cylinder', { length: 1, diameter: 1 }, [2, 3, 4], 'Cylinder Y and Z scale factors must match to preserve a circular diameter'],
        ['ellipsoid', { length: 1, diameter1: 'x', diameter2: 1 }, [1, 1, 1], "Dimension 'diameter1' must be finite before scaling"],
    ];
    for (const [shape, dims, scale, message] of bad) assert.throws(() => structure.scaleDimensionsForShape(shape, dims, scale), { message });
    assert.equal(structure.isDimensionScalableShape({ custom: { inputId: 'x' } }), true);
    assert.equal(structure.isDimensionScalableShape('none'), false);
});

test('legacy scales are baked into dimensions or refused with their message', () => {
    const scene = (node, extra = {}) => ({ nodes: { a: node, ...extra } });
    const cuboid = (scale) => ({ shape: 'cuboid', transform: { position: [0, 0, 0], scale }, dimensions: { cuboid: { length: 1, width: 0.4, height: 0.8 } } });
    const baked = structure.bakeLegacySceneScales(scene(cuboid([2, 1, 1])));
    assert.deepEqual(baked.nodes.a.dimensions.cuboid, { length: 2, width: 0.4, height: 0.8 });
    assert.equal('scale' in baked.nodes.a.transform, false);
    const unit = structure.bakeLegacySceneScales(scene(cuboid([1, 1, 1]), { b: { parentPath: 'a' } }));
    assert.deepEqual([unit.nodes.a.dimensions.cuboid.length, 'scale' in unit.nodes.a.transform], [1, false]);
    const refused = [
        [scene(cuboid([2, 1, 1]), { b: { parentPath: 'a' } }), "Legacy scale for 3D object 'a' cannot be baked because it has child objects"],
        [scene(cuboid([0, 1, 1])), "Legacy scale for 3D object 'a' must contain three positive finite values"],
        [scene({ ...cuboid([2, 1, 1]), dimensions: {} }), "Legacy scale for 3D object 'a' cannot be baked because its shape has no editable dimensions"],
        [scene({ ...cuboid([2, 1, 1]), shape: 'none' }), "Legacy scale for 3D object 'a' cannot be baked because its shape has no editable dimensions"],
    ];
    for (const [doc, message] of refused) assert.throws(() => structure.bakeLegacySceneScales(doc), { message });
});

const TOPOLOGY = [
    inst('plant', null, { templateName: 'Plant' }),
    slot('plant.stem', 3, { parentPath: 'plant', parentInstancePath: 'plant' }),
    inst('plant.stem[0]', 'plant.stem', { templateName: 'Stem', index: 0 }),
    inst('plant.stem[0].leaf', 'plant.stem[0]', { templateName: 'Leaf' }),
    inst('plant.stem[1]', 'plant.stem', { templateName: 'Stem', index: 1 }),
    inst('plant.stem[1].leaf', 'plant.stem[1]', { templateName: 'Leaf' }),
    inst('plant.stem[1].flower', 'plant.stem[1]', { templateName: ' Bud ' }),
    inst('plant.stem[2]', 'plant.stem', { templateName: 'Stem', index: 2 }),
    inst('plant.root', 'plant', { templateName: 'Root' }),
    inst('soil', null, { templateName: '' }),
];

test('sibling ranges, bulk selections and child groups', () => {
    const ranges = [
        [['soil'], 'plant.stem[2]', 'plant.stem[0]', ['soil', 'plant.stem[0]', 'plant.stem[1]', 'plant.stem[2]']],
        [[], 'plant', 'soil', ['plant', 'soil']],
        [[], 'plant.stem[0]', 'plant.root', null],
        [[], 'plant.stem', 'plant.root', null],
    ];
    for (const [current, anchor, clicked, expected] of ranges) {
        assert.deepEqual(structure.siblingRangeSelection(TOPOLOGY, current, anchor, clicked), expected, `${anchor}..${clicked}`);
    }
    const bulk = [
        ['@top-level', ['@top-level', ...TOPOLOGY.filter((n) => n.nodeType === 'instance').map((n) => n.path)]],
        ['plant.stem[1]', ['plant.stem[0]', 'plant.stem[1]', 'plant.stem[2]']],
        ['soil', ['soil']],
        ['nowhere', []],
    ];
    for (const [path, expected] of bulk) assert.deepEqual(structure.submodelBulkSelectionPaths(TOPOLOGY, path), expected, path);

    assert.deepEqual(structure.submodelChildSelectionGroups(TOPOLOGY, 'plant'), [
        { id: 'all', label: 'All', paths: ['plant.stem[0]', 'plant.stem[0].leaf', 'plant.stem[1]', 'plant.stem[1].leaf', 'plant.stem[1].flower', 'plant.stem[2]', 'plant.root'] },
        { id: 'template:Bud', label: "'Bud' items", paths: ['plant.stem[1].flower'] },
        { id: 'template:Leaf', label: "'Leaf' items", paths: ['plant.stem[0].leaf', 'plant.stem[1].leaf'] },
        { id: 'template:Root', label: "'Root' items", paths: ['plant.root'] },
        { id: 'template:Stem', label: "'Stem' items", paths: ['plant.stem[0]', 'plant.stem[1]', 'plant.stem[2]'] },
    ]);
    assert.deepEqual(structure.submodelChildSelectionGroups(TOPOLOGY, 'plant.stem'), []);
    assert.deepEqual(structure.submodelChildSelectionGroups(TOPOLOGY, 'soil'), []);
});

test('connecting paths run through the nearest common selectable ancestor', () => {
    const cases = [
        [['plant.stem[0].leaf'], 'plant.stem[1].flower', undefined, ['plant', 'plant.stem[0]', 'plant.stem[0].leaf', 'plant.stem[1]', 'plant.stem[1].flower']],
        [[], 'plant.root', undefined, ['plant.root']],
        [['plant.root'], 'plant.stem', undefined, []],
        [['soil'], 'plant.root', undefined, ['plant.root', 'soil']],
        // only objects with meshes count: the stems are left out, the leaves meet at the plant
        [['plant.stem[0].leaf'], 'plant.stem[1].leaf', ['plant', 'plant.stem[0].leaf', 'plant.stem[1].leaf'], ['plant', 'plant.stem[0].leaf', 'plant.stem[1].leaf']],
    ];
    for (const [current, clicked, selectable, expected] of cases) {
        assert.deepEqual(structure.connectingTopologyPathSelection(TOPOLOGY, current, clicked, selectable), expected, `${current} -> ${clicked}`);
    }
});

test('removing a deferred instance rewrites the model text', () => {
    const cases = [
        [['model(stem.stem[2])', 'model(stem.stem[1].stem[1])'], 0, ['model(stem.stem[1])', 'model(stem.stem[0].stem[1])'], 1],
        [['model(stem.stem[2])', 'model(stem.stem[1].stem[1])'], 1, ['model(stem.stem[1])'], 1],
        [['  model( stem . stem [ 3 ], Stem(1, 2)) // three', 'model(stem.stem[2] . leaf[1], Leaf)'], 1,
            ['  model( stem . stem [ 2 ], Stem(1, 2)) // three', 'model(stem.stem[1].leaf[1], Leaf)'], 2],
        [['x = 1', 'model(stem.stem[1], Stem) // last', 'y = 2'], 0, ['x = 1', 'y = 2'], 0],
    ];
    for (const [lines, index, expected, nextSize] of cases) {
        assert.deepEqual(structure.removeDeferredInstanceFromModelCode(lines.join('\r\n'), 'stem.stem', index),
            { code: expected.join('\n'), changed: true, nextSize }, `${lines} - ${index}`);
    }
    for (const [code, index] of [['model(root.stem[2])', 0], ['model(stem.stem[2])', 2], ['model(stem.stem[2])', -1]]) {
        assert.deepEqual(structure.removeDeferredInstanceFromModelCode(code, 'stem.stem', index), { code, changed: false, nextSize: null });
    }
    const remaps = [
        ['stem.stem[1]', null], ['stem.stem[1].leaf', null], ['stem.stem[2].leaf', 'stem.stem[1].leaf'],
        ['stem.stem[0]', 'stem.stem[0]'], ['stem.stem[10]', 'stem.stem[9]'], ['stem.stems[3]', 'stem.stems[3]'], ['other', 'other'],
    ];
    for (const [path, expected] of remaps) assert.equal(structure.remapPathAfterDeferredInstanceRemoval(path, 'stem.stem', 1), expected, path);
    assert.equal(structure.selectionPathAfterDeferredInstanceRemoval('p.s', 'p', 2, 2), 'p.s[1]');
    assert.equal(structure.selectionPathAfterDeferredInstanceRemoval('p.s', 'p', 0, 2), 'p.s[0]');
    assert.equal(structure.selectionPathAfterDeferredInstanceRemoval('p.s', 'p', 0, 0), 'p');
    assert.equal(structure.selectionPathAfterDeferredInstanceAddition('p.s', 2), 'p.s[2]');
});

test('adding a deferred instance raises the size or writes the line after the last one', () => {
    const code = ['model(Stem) {', '}', 'model(plant, Plant)', 'model(plant.root[2], Root)', 'x = 1'].join('\n');
    const first = addDeferredInstanceToModelCode(code, 'plant.stem', 0, 'Stem', ['0.5', 'k']);
    assert.equal(first.code, ['model(Stem) {', '}', 'model(plant, Plant)', 'model(plant.root[2], Root)', 'model(plant.stem[1], Stem(0.5, k))', 'x = 1'].join('\n'));
    const second = addDeferredInstanceToModelCode(first.code, 'plant.stem', 1, 'Stem', ['0.5', 'k']);
    assert.equal(second.code.split('\n')[4], 'model(plant.stem[2], Stem(0.5, k))');
    assert.equal(addDeferredInstanceToModelCode('x = 1', 'p.s', 0).code, 'x = 1\nmodel(p.s[1])');
});
