// The 3D scene pop-up's rules: its label, the data message, the tree's rows, the
// gestures on the tree and the menu, and the status texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
    TOP_LEVEL_PATH, documentLabelOfPopup, sceneDataMessage, pathsOfSelectionMessage, selectionMessage, popupObjectTree,
    isRowExpanded, rowDisplayName, rowTooltip, selectedDescendantCount, hiddenObjectCount, selectionStatusText, hiddenStatusText,
    treeClickSelection, menuSelection, contextMenuPlacement, submenuPlacement,
} from '../../../ui/lib/scene-popup.js';
import { buildEffectiveGeometryScene, effectiveGeometrySceneForMessage } from '../../../ui/lib/geometry.js';

const TOPOLOGY = [
    { path: 'plant', parentPath: null, nodeType: 'instance', name: 'plant', templateName: 'Plant' },
    { path: 'plant.leaf[0]', parentPath: 'plant', nodeType: 'instance', name: 'leaf', index: 0, templateName: 'Leaf', description: 'first leaf' },
    { path: 'plant.leaf[1]', parentPath: 'plant', nodeType: 'instance', name: 'leaf', index: 1, templateName: 'Leaf' },
    { path: 'plant.leaf[2]', parentPath: 'plant', nodeType: 'instance', name: 'leaf', index: 2, templateName: 'Leaf' },
    { path: 'plant.root', parentPath: 'plant', nodeType: 'deferredFamily', name: 'root', size: 1, childTemplateName: 'Root' },
    { path: 'plant.root[0]', parentPath: 'plant.root', nodeType: 'instance', name: 'root', index: 0, templateName: 'Root' },
    { path: 'plant.bud', parentPath: 'plant', nodeType: 'deferredFamily', name: 'bud', size: 0 },
    { path: 'soil', parentPath: null, nodeType: 'instance', name: 'soil', templateName: 'Soil', templateDescription: 'the soil layer' },
    { path: 'soil.layer', parentPath: 'soil', nodeType: 'instance', name: 'layer', templateName: 'Layer' },
];
const tree = popupObjectTree(TOPOLOGY, []);

test('the document window\'s label from the pop-up\'s own', () => {
    const cases = [
        ['simulation-3d-scene-document-1', 'document-1'],
        ['simulation-3d-scene-main', 'main'],
        ['simulation-3d-scene-', null],
        ['document-1', null],
        ['', null],
        [null, null],
    ];
    for (const [label, expected] of cases) assert.equal(documentLabelOfPopup(label), expected, String(label));
});

test('the data message: keys in order, the first path as the single one, reason only when given, copies', () => {
    const expanded = { plant: true };
    const message = sceneDataMessage({
        mainWindowLabel: 'document-1', scene: { nodes: {} }, viewerUI: { renderMode: 'solid' }, selectedPaths: ['plant.leaf[1]', 'soil', 'soil'],
        modelShapes: null, topologyNodes: TOPOLOGY, submodels: undefined, expandedSubmodelObjectPaths: expanded,
        hasRenderableSceneObjects: 1, timestamp: 42, reason: 'request-data',
    });
    assert.deepEqual(Object.keys(message), ['mainWindowLabel', 'scene', 'viewerUI', 'selectedPath', 'selectedPaths', 'modelShapes',
        'topologyNodes', 'submodels', 'expandedSubmodelObjectPaths', 'hasRenderableSceneObjects', 'timestamp', 'reason']);
    assert.equal(message.selectedPath, 'plant.leaf[1]');
    assert.deepEqual(message.selectedPaths, ['plant.leaf[1]', 'soil']);
    assert.deepEqual([message.modelShapes, message.submodels, message.hasRenderableSceneObjects], [{}, [], false]);
    expanded.soil = true;
    assert.deepEqual(message.expandedSubmodelObjectPaths, { plant: true }, 'a later change of the document does not reach a sent message');
    const quiet = sceneDataMessage({ mainWindowLabel: 'document-1', timestamp: 1 });
    assert.equal('reason' in quiet, false);
    assert.equal(quiet.selectedPath, null);
});

test('selection messages: the list, else the single path; the path only for exactly one', () => {
    assert.deepEqual(pathsOfSelectionMessage({ path: 'a', paths: ['b', 'c', 'b', ''] }), ['b', 'c']);
    assert.deepEqual(pathsOfSelectionMessage({ path: 'a' }), ['a']);
    assert.deepEqual(pathsOfSelectionMessage({ path: '' }), []);
    assert.deepEqual(pathsOfSelectionMessage(null), []);
    assert.deepEqual(selectionMessage(['a']), { path: 'a', paths: ['a'] });
    assert.deepEqual(selectionMessage(['a', 'b']), { path: null, paths: ['a', 'b'] });
    assert.deepEqual(selectionMessage([]), { path: null, paths: [] });
});

test('rows: expansion of the root and the others, names, tooltips, counts under collapsed rows', () => {
    assert.equal(isRowExpanded({}, TOP_LEVEL_PATH), true);
    assert.equal(isRowExpanded({ [TOP_LEVEL_PATH]: false }, TOP_LEVEL_PATH), false);
    assert.equal(isRowExpanded({}, 'plant'), false);
    assert.equal(isRowExpanded({ plant: 1 }, 'plant'), false, 'only true opens a row');
    assert.equal(isRowExpanded({ plant: true }, 'plant'), true);
    const names = [
        [{ displayName: 'leaf[1]', name: 'leaf', index: 1 }, 'leaf[1]'],
        [{ name: 'leaf', index: 2 }, 'leaf[2]'],
        [{ name: 'root', nodeType: 'deferredFamily', index: null }, 'root'],
        [{ path: 'x.y' }, 'x.y'],
    ];
    for (const [node, expected] of names) assert.equal(rowDisplayName(node), expected);
    assert.equal(rowTooltip(tree.byPath.get('plant.leaf[0]')), 'plant.leaf[0]\nTemplate: Leaf\nfirst leaf');
    assert.equal(rowTooltip(tree.byPath.get('soil')), 'soil\nTemplate: Soil\nthe soil layer');
    assert.equal(rowTooltip(tree.byPath.get('plant.root')), 'plant.root\nTemplate: Root');
    assert.equal(tree.byPath.has('plant.bud'), false, 'an empty family has no row');
    const selected = new Set(['plant.leaf[0]', 'plant.root', 'plant.root[0]', 'soil']);
    assert.equal(selectedDescendantCount(tree.byPath.get('plant'), selected), 2, 'families are not counted');
});

test('hidden objects: hidden themselves or through an ancestor, families left out', () => {
    assert.equal(hiddenObjectCount(tree, []), 0);
    assert.equal(hiddenObjectCount(tree, ['plant.leaf[0]']), 1);
    // plant, three leaves and root[0]; the family plant.root is not an object
    assert.equal(hiddenObjectCount(tree, ['plant']), 5);
    assert.equal(hiddenObjectCount(tree, ['soil', 'soil.layer']), 2);
});

test('status texts', () => {
    const cases = [
        [[], ''],
        [[TOP_LEVEL_PATH], 'Top-level selected'],
        [[TOP_LEVEL_PATH, 'plant'], 'Top-level and 1 selected submodel'],
        [['plant.leaf[0]', TOP_LEVEL_PATH, 'soil'], 'Top-level and 2 selected submodels'],
        [['plant'], '1 selected submodel'],
        [['plant', 'soil', 'soil.layer'], '3 selected submodels'],
    ];
    for (const [paths, text] of cases) assert.equal(selectionStatusText(paths), text, JSON.stringify(paths));
    assert.deepEqual([0, 1, 4].map(hiddenStatusText), ['', '1 hidden submodel', '4 hidden submodels']);
});

test('clicks on rows: plain, Shift ranges among siblings, Ctrl toggles', () => {
    const cases = [
        ['plain click selects the row alone', ['plant.leaf[0]', 'soil'], 'soil', 'plant.leaf[2]', {},
            { paths: ['plant.leaf[2]'], anchor: 'plant.leaf[2]', expandPath: 'plant.leaf[2]' }],
        ['Shift adds the siblings from the anchor', ['soil'], 'plant.leaf[0]', 'plant.leaf[2]', { shift: true },
            { paths: ['soil', 'plant.leaf[0]', 'plant.leaf[1]', 'plant.leaf[2]'], anchor: 'plant.leaf[0]', expandPath: 'plant.leaf[2]' }],
        ['Shift upwards keeps topology order', [], 'plant.leaf[2]', 'plant.leaf[1]', { shift: true },
            { paths: ['plant.leaf[1]', 'plant.leaf[2]'], anchor: 'plant.leaf[2]', expandPath: 'plant.leaf[1]' }],
        ['Shift with another parent selects that row alone', ['plant.leaf[0]'], 'plant.leaf[0]', 'soil.layer', { shift: true },
            { paths: ['soil.layer'], anchor: 'soil.layer', expandPath: 'soil.layer' }],
        ['Shift without an anchor is a plain click', ['soil'], null, 'plant', { shift: true },
            { paths: ['plant'], anchor: 'plant', expandPath: 'plant' }],
        ['Ctrl adds', ['soil'], 'soil', 'plant.leaf[1]', { ctrl: true },
            { paths: ['soil', 'plant.leaf[1]'], anchor: 'plant.leaf[1]', expandPath: 'plant.leaf[1]' }],
        ['Ctrl removes, the last remaining path revealed', ['soil', 'plant', 'plant.leaf[1]'], 'soil', 'plant.leaf[1]', { ctrl: true },
            { paths: ['soil', 'plant'], anchor: 'plant.leaf[1]', expandPath: 'plant' }],
        ['Ctrl on the only row empties the selection', ['plant.leaf[1]'], 'plant.leaf[1]', 'plant.leaf[1]', { ctrl: true },
            { paths: [], anchor: 'plant.leaf[1]', expandPath: null }],
        ['Shift and Ctrl without a range toggle', ['soil'], 'soil', 'plant.leaf[0]', { shift: true, ctrl: true },
            { paths: ['soil', 'plant.leaf[0]'], anchor: 'plant.leaf[0]', expandPath: 'plant.leaf[0]' }],
        ['the root is selectable', ['soil'], 'soil', TOP_LEVEL_PATH, { ctrl: true },
            { paths: ['soil', TOP_LEVEL_PATH], anchor: TOP_LEVEL_PATH, expandPath: TOP_LEVEL_PATH }],
    ];
    for (const [name, current, anchor, path, keys, expected] of cases) {
        assert.deepEqual(treeClickSelection(tree, current, anchor, path, keys), expected, name);
    }
    assert.equal(treeClickSelection(tree, [], null, 'plant.root', {}), null, 'a family row cannot be selected');
});

test('menu choices over the selection', () => {
    const cases = [
        ['Select all adds, the group\'s last path revealed', ['soil'], ['plant.leaf[0]', 'plant.leaf[1]'], true, 'plant.leaf[0]',
            { paths: ['soil', 'plant.leaf[0]', 'plant.leaf[1]'], expandPath: 'plant.leaf[1]' }],
        ['Deselect removes, the last remaining revealed', ['soil', 'plant.leaf[0]', 'plant'], ['plant.leaf[0]'], false, 'plant.leaf[0]',
            { paths: ['soil', 'plant'], expandPath: 'plant' }],
        ['Deselect all on the root clears everything', ['soil', 'x.outside'], [TOP_LEVEL_PATH, 'plant', 'soil'], false, TOP_LEVEL_PATH,
            { paths: [], expandPath: null }],
        ['Deselect leaving nothing reveals the row', ['plant.leaf[0]'], ['plant.leaf[0]'], false, 'plant.leaf[0]',
            { paths: [], expandPath: 'plant.leaf[0]' }],
    ];
    for (const [name, current, group, adding, row, expected] of cases) assert.deepEqual(menuSelection(current, group, adding, row), expected, name);
});

test('menu placement: at the pointer, kept 5 px inside; submenus to the right unless the left has more room', () => {
    const viewport = { width: 300, height: 400 };
    const cases = [
        [{ x: 20, y: 30 }, { width: 150, height: 100 }, { left: 20, top: 30 }],
        [{ x: 250, y: 380 }, { width: 150, height: 100 }, { left: 145, top: 295 }],
        [{ x: 2, y: 1 }, { width: 150, height: 100 }, { left: 5, top: 5 }],
        [{ x: 100, y: 100 }, { width: 400, height: 500 }, { left: 5, top: 5 }],
    ];
    for (const [pointer, size, expected] of cases) assert.deepEqual(contextMenuPlacement(pointer, size, viewport), expected);
    const entry = { top: 50 };
    assert.deepEqual(submenuPlacement({ left: 10, right: 110 }, entry, { width: 100, height: 60 }, viewport), { left: 110, top: 46 });
    assert.deepEqual(submenuPlacement({ left: 150, right: 250 }, entry, { width: 100, height: 60 }, viewport), { left: 50, top: 46 });
    // neither side fits: clamped inside the window, overlapping the menu
    assert.deepEqual(submenuPlacement({ left: 60, right: 240 }, entry, { width: 100, height: 60 }, viewport), { left: 195, top: 46 });
    // raised by its overflow at the bottom
    assert.deepEqual(submenuPlacement({ left: 10, right: 110 }, { top: 370 }, { width: 100, height: 60 }, viewport), { left: 110, top: 335 });
});

test('the message\'s scene: starting values and simulated dimensions applied, the model\'s scene untouched', () => {
    const scene = {
        schemaVersion: 9, nodes: {
            a: { shape: 'cuboid', dimensions: { cuboid: { length: 1, width: 2, height: 3 } } },
            b: { shape: 'cylinder', dimensions: { cylinder: { length: 4, diameter: 5 } } },
            c: { shape: 'none' },
        },
    };
    const before = JSON.stringify(scene);
    const overrides = { a: { width: 20, diameter: 9 }, c: { length: 1 } };
    const simulated = new Map([['b.geom.length', 40], ['a.geom.height', Number.NaN], ['missing.geom.length', 1]]);
    const message = effectiveGeometrySceneForMessage(scene, overrides, simulated);
    assert.deepEqual(message, buildEffectiveGeometryScene(scene, overrides, simulated));
    assert.deepEqual(message.nodes.a.dimensions.cuboid, { length: 1, width: 20, height: 3 });
    assert.equal(message.nodes.b.dimensions.cylinder.length, 40);
    assert.equal(JSON.stringify(scene), before, 'the model\'s scene is not changed');
    assert.equal(message.nodes.c, scene.nodes.c, 'an object without a change is not copied');
});
