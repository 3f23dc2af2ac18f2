// The Modelling page's 3D structure view in Chromium (WebGL on its software renderer):
// the object tree from a fake model topology that follows the model text, adding and
// deleting instances of a deferred family by rewriting the text, the gizmo's scale baked
// into dimensions, attachment to a shaped parent, 3D-object inputs in the shape panel,
// a viewer built while hidden, and what the full and quad views show.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRig } from '../support/rig.mjs';
import { looksRight } from '../support/looks-right.mjs';
import { modelBackEnd } from '../support/modelling-page.mjs';

const MODEL = [
    "indepvar(t, h, 'Time')",
    "model(Leaf, 'A leaf') {",
    '}',
    "model(Stem, 'A stem') {",
    '}',
    "model(Plant, 'A <b>plant</b>') {",
    '}',
    'model(plant, Plant)',
    'model(plant.stem, Stem)',
    'model(plant.leaf[3], Leaf)',
    'x = 1',
].join('\n');

const CUBOID = (color) => ({
    shape: 'Cuboid', interceptLight: false, material: { color },
    opticalProperties: { interaction: 'surfaceLayerV1', bands: [{ band: 'PAR', absorptance: 0.85, reflectance: 0.1, transmittance: 0.05, calculatedCoefficient: 'reflectance' }] },
});

// The model's topology as the back end answers it for the text it holds: the plant,
// its stem and the leaf family with as many instances as the text materialises.
export function topologyFor(code) {
    const match = /model\(plant\.leaf\[(\d+)\]/.exec(code);
    const size = match ? Number(match[1]) : 0;
    const nodes = [
        { nodeType: 'instance', path: 'plant', name: 'plant', templateName: 'Plant', parentPath: null, index: null },
        { nodeType: 'instance', path: 'plant.stem', name: 'stem', templateName: 'Stem', parentPath: 'plant', index: null },
        {
            nodeType: 'deferredFamily', path: 'plant.leaf', name: 'leaf', parentPath: 'plant', parentInstancePath: 'plant',
            size, canAdd: true, childTemplateName: 'Leaf', childTemplateArguments: [],
        },
    ];
    for (let i = 0; i < size; i += 1) {
        nodes.push({ nodeType: 'instance', path: `plant.leaf[${i}]`, name: 'leaf', templateName: 'Leaf', parentPath: 'plant.leaf', index: i });
    }
    return nodes;
}

let rig;
let session;
before(async () => {
    rig = await startRig();
    session = await rig.newSession();
});
after(async () => {
    await session?.close();
    await rig?.close();
});

const viewerCall = (page, fn, arg) => page.evaluate(([source, a]) => {
    const viewer = window.arborixApp.modellingModule.modelSceneViewer;
    // eslint-disable-next-line no-new-func
    return new Function('viewer', 'arg', `return (${source})(viewer, arg);`)(viewer, a);
}, [fn.toString(), arg]);

// Opens a document window whose workspace holds the model, its shapes and scene, then
// shows the 3D structure view.
async function open3D({ code = MODEL, shapes = {}, scene = null, ui = null, inputs = [], geometries = {}, show = true } = {}) {
    await session.reset();
    const state = modelBackEnd(session.shell, { code });
    session.shell.command('get_model_topology', () => topologyFor(state.code));
    session.shell.command('get_model_templates', () => [
        { name: 'Stem', description: 'A stem' }, { name: 'leaf <i>x</i>', description: '' }, { name: 'Leaf', description: 'A leaf' }, { name: 'Plant', description: 'A plant' },
    ]);
    session.shell.command('dataio_get_inputs', () => inputs);
    session.shell.command('dataio_get_object_geometry', ({ inputId }) => {
        if (geometries[inputId]) return geometries[inputId];
        throw new Error('the file cannot be read');
    });
    session.shell.command('get_document', () => ({
        file_path: '/w.arbx',
        content: { modelling: { modelCode: code, modelShapes: shapes, modelScene: scene }, modellingUI: { modelSceneViewer: ui } },
    }));
    const page = await session.openWindow('document-s');
    await session.settled(page);
    await page.click('.nav-item[data-page="modelling"]');
    await page.waitForFunction(() => window.arborixApp.modellingModule.modelEditor?.editor && !window.arborixApp.modellingModule.editorStarting);
    await page.mouse.move(900, 700);
    if (show) {
        await page.click('#modelling-main-view-3d');
        await page.waitForFunction(() => window.arborixApp.modellingModule.modelSceneViewer?.renderer);
        await page.waitForSelector('.model-scene-tree-row');
    }
    return { page, state };
}

const treeRows = (page) => page.$$eval('.model-scene-tree-row', (rows) => rows.map((r) => [
    r.querySelector('.model-scene-tree-name').textContent,
    [...r.querySelectorAll('[data-tree-action]')].map((b) => b.getAttribute('aria-label')),
]));

test('the tree follows the topology; Add writes the materialisation line, then only raises the size', async () => {
    const code = MODEL.replace('model(plant.leaf[3], Leaf)\n', '');
    const { page, state } = await open3D({ code, shapes: { Stem: CUBOID([0.2, 0.3, 0.9]) } });
    assert.deepEqual(await treeRows(page), [
        ['plant', ['Collapse plant', 'Hide plant and children']],
        ['stem', ['Hide stem and children']],
        ['leaf', ['Add leaf', 'Hide leaf and children']],
    ]);
    await page.click('[data-tree-action="add"][data-path="plant.leaf"]');
    await page.waitForFunction(() => window.arborixApp.modellingModule.modelSceneViewer.selectedPath === 'plant.leaf[0]');
    // no family is materialised yet: the line goes at the end
    assert.equal(state.code, `${code}\nmodel(plant.leaf[1], Leaf)`);
    // a lone member shows in its family's place and offers the family's Add
    assert.deepEqual(await treeRows(page), [
        ['plant', ['Collapse plant', 'Hide plant and children']],
        ['stem', ['Hide stem and children']],
        ['leaf', ['Add leaf', 'Delete leaf and descendants', 'Hide leaf and children']],
    ]);
    await page.click('[data-tree-action="add"][data-path="plant.leaf"]');
    await page.waitForFunction(() => window.arborixApp.modellingModule.modelSceneViewer.selectedPath === 'plant.leaf[1]');
    assert.equal(state.code, `${code}\nmodel(plant.leaf[2], Leaf)`);
    assert.deepEqual((await treeRows(page)).map(([name]) => name), ['plant', 'stem', 'leaf', 'leaf[0]', 'leaf[1]']);
    assert.equal(await page.getAttribute('.model-scene-tree-row.selected', 'data-path'), 'plant.leaf[1]');
});

test('deleting the middle of three moves the last to index 1 with its settings, hidden state and open rows', async () => {
    const { page, state } = await open3D({ shapes: { Leaf: CUBOID([0.2, 0.7, 0.2]) } });
    await viewerCall(page, (viewer) => {
        viewer.scene.nodes['plant.leaf[2]'].dimensions.cuboid.length = 0.5;
        viewer.scene.nodes['plant.leaf[1]'].dimensions.cuboid.length = 0.3;
        viewer.rebuildScene();
    });
    await page.click('[data-tree-action="toggle"][data-path="plant.leaf"]');
    await page.click('[data-tree-action="visibility"][data-path="plant.leaf[2]"]');
    assert.deepEqual(await viewerCall(page, (viewer) => viewer.viewerUI.hiddenObjectPaths), ['plant.leaf[2]']);
    await viewerCall(page, (viewer) => viewer.expandedObjectPaths.add('plant.leaf[2]'));

    await page.click('[data-tree-action="delete"][data-path="plant.leaf[1]"]');
    await page.waitForSelector('.confirmation-dialog');
    assert.equal(await page.textContent('.confirmation-dialog-item'), 'plant.leaf[1]');
    await page.click('.confirmation-dialog-button.confirm');
    await page.waitForFunction(() => window.arborixApp.modellingModule.modelSceneViewer.selectedPath === 'plant.leaf[0]');
    assert.ok(state.code.includes('model(plant.leaf[2], Leaf)'));
    const after = await viewerCall(page, (viewer) => ({
        moved: viewer.scene.nodes['plant.leaf[1]'].dimensions.cuboid.length,
        gone: viewer.scene.nodes['plant.leaf[2]'] ?? null,
        hidden: viewer.viewerUI.hiddenObjectPaths,
        open: viewer.expandedObjectPaths.has('plant.leaf[1]') && !viewer.expandedObjectPaths.has('plant.leaf[2]'),
    }));
    assert.deepEqual(after, { moved: 0.5, gone: null, hidden: ['plant.leaf[1]'], open: true });
    assert.deepEqual((await treeRows(page)).map(([name]) => name), ['plant', 'stem', 'leaf', 'leaf[0]', 'leaf[1]']);
    assert.equal(await page.getAttribute('.model-scene-tree-row[data-path="plant.leaf[1]"]', 'class'), 'model-scene-tree-row hidden');
    // the saved scene carries no viewer-only fields
    const saved = await page.evaluate(() => window.arborixApp.modellingModule.getModellingData().modelScene);
    assert.equal(Object.keys(saved.nodes).sort().join(), 'plant,plant.leaf[0],plant.leaf[1],plant.stem');

    // cancelling a deletion changes nothing
    await page.click('[data-tree-action="delete"][data-path="plant.leaf[0]"]');
    await page.click('.confirmation-dialog-button.cancel');
    await page.waitForTimeout(200);
    assert.ok(state.code.includes('model(plant.leaf[2], Leaf)'));
});

test('an X scale drag by 2 bakes length 2 and leaves the pivot at scale 1; a child on a shaped parent cannot move', async () => {
    const { page } = await open3D({ shapes: { Stem: CUBOID([0.2, 0.3, 0.9]) } });
    await page.click('.model-scene-tree-row[data-path="plant.stem"] .model-scene-tree-name');
    await page.click('#modelling-toolbar-secondary-row [data-model-scene-action="scale"]');
    const dragged = await viewerCall(page, (viewer) => {
        const { gizmo } = viewer;
        gizmo.axis = 'X';
        gizmo.dragging = true;
        gizmo.object.scale.set(2, 1, 1);
        gizmo.dispatchEvent({ type: 'objectChange' });
        const during = viewer.attachments.get('plant.stem').scale.x;
        gizmo.dragging = false;
        const pivot = viewer.pivots.get('plant.stem');
        return { during, length: viewer.scene.nodes['plant.stem'].dimensions.cuboid, scale: pivot.scale.toArray() };
    });
    assert.deepEqual(dragged, { during: 0.5, length: { length: 2, width: 0.4, height: 0.8 }, scale: [1, 1, 1] });
    assert.equal(await page.inputValue('input[aria-label="Dimensions Length"]'), '200');

    // a cylinder's Y handle scales its diameter once
    const cylinder = await viewerCall(page, (viewer) => {
        viewer.scene.nodes['plant.stem'].shape = 'cylinder';
        viewer.scene.nodes['plant.stem'].dimensions.cylinder = { length: 1, diameter: 0.2 };
        viewer.rebuildScene();
        const { gizmo } = viewer;
        gizmo.axis = 'Y';
        gizmo.dragging = true;
        gizmo.object.scale.set(1, 3, 1);
        gizmo.dispatchEvent({ type: 'objectChange' });
        gizmo.dragging = false;
        return viewer.scene.nodes['plant.stem'].dimensions.cylinder;
    });
    assert.ok(Math.abs(cylinder.diameter - 0.6) < 1e-12, JSON.stringify(cylinder));

    // the stem hangs on the shaped plant: no Location, Move disabled
    await page.evaluate(() => window.arborixApp.modellingModule.setModelShape('Plant', 'Cuboid'));
    await page.click('.model-scene-tree-row[data-path="plant.stem"] .model-scene-tree-name');
    assert.deepEqual(await page.$$eval('.model-scene-properties h4', (hs) => hs.map((h) => h.textContent)), ['Dimensions (cm)', 'Rotation (\u00b0)']);
    assert.equal(await page.isDisabled('#modelling-toolbar-secondary-row [data-model-scene-action="translate"]'), true);
    // the Plant back to "None": the stem has its own location again
    await page.evaluate(() => window.arborixApp.modellingModule.setModelShape('Plant', 'None'));
    assert.deepEqual(await page.$$eval('.model-scene-properties h4', (hs) => hs.map((h) => h.textContent)), ['Dimensions (cm)', 'Location (cm)', 'Rotation (\u00b0)']);
    assert.equal(await page.isDisabled('#modelling-toolbar-secondary-row [data-model-scene-action="translate"]'), false);
});

test('shape panel: templates escaped and sorted, a bad 3D-object input listed as invalid, slider limits, optics committed', async () => {
    const mesh = { canonicalMesh: { vertices: [[0, 0, 0], [2, 0, 0], [0, 1, 0]], indices: [[0, 1, 2]], referenceDimensions: [2, 1, 0.5] } };
    const { page } = await open3D({
        shapes: { Leaf: CUBOID([0.2, 0.7, 0.2]) },
        inputs: [{ id: 'obj-1', name: 'Good', type: 'object3d' }, { id: 'obj-2', name: 'Broken <b>x</b>', type: 'object3d' }, { id: 'csv', name: 'Table', type: 'text' }],
        geometries: { 'obj-1': mesh },
    });
    await page.click('.model-scene-tab[data-panel-page="shapes"]');
    assert.deepEqual(await page.$$eval('.model-scene-template-row', (rows) => rows.map((r) => r.textContent.trim())), ['Leaf', 'leaf <i>x</i>', 'Plant', 'Stem']);
    await page.click('.model-scene-template-row[data-template="Leaf"]');
    const options = await page.$$eval('.model-scene-shape-select option', (os) => os.map((o) => [o.textContent, o.value, o.disabled]));
    assert.deepEqual(options, [
        ['None', 'None', false], ['Cuboid', 'Cuboid', false], ['Cylinder', 'Cylinder', false], ['Oval disk', 'Oval disk', false], ['Ellipsoid', 'Ellipsoid', false],
        ['Broken <b>x</b> (invalid)', 'custom:obj-2', true], ['Good', 'custom:obj-1', false],
    ]);
    await page.selectOption('.model-scene-shape-select', 'custom:obj-1');
    const custom = await viewerCall(page, (viewer) => viewer.scene.nodes['plant.leaf[0]'].dimensions.custom);
    // from the cuboid's length, width and height
    assert.deepEqual(custom, { length: 1, width: 0.4, height: 0.8 });
    assert.equal(await page.evaluate(() => window.arborixApp.modellingModule.modelShapes.Leaf.customObjectInputId), 'obj-1');

    await page.check('.model-scene-intercept');
    assert.deepEqual(await page.$$eval('.model-scene-optics-slider', (ss) => ss.map((s) => [s.getAttribute('aria-label'), s.dataset.limit, s.disabled])), [
        ['Absorptance slider', '0.95', false], ['Transmittance slider', '0.15', false], ['Reflectance slider', '0.1', true],
    ]);
    // a slider pushed past its limit snaps back to it; the release commits the draft
    await page.$eval('.model-scene-optics-slider[data-coefficient="transmittance"]', (s) => {
        s.value = '0.5';
        s.dispatchEvent(new Event('input', { bubbles: true }));
        s.dispatchEvent(new Event('change', { bubbles: true }));
    });
    const band = await page.evaluate(() => window.arborixApp.modellingModule.modelShapes.Leaf.opticalProperties.bands[0]);
    assert.deepEqual([band.absorptance, band.transmittance, band.reflectance], [0.85, 0.15, 0]);
    assert.equal(await page.inputValue('.model-scene-optics-value[data-coefficient="reflectance"]'), '0 (calculated)');
});

test('a viewer built while hidden frames itself when shown', async () => {
    const { page } = await open3D({ shapes: { Stem: CUBOID([0.2, 0.3, 0.9]) }, show: false });
    await page.evaluate(() => window.arborixApp.modellingModule.initializeModelSceneViewer());
    const hidden = await viewerCall(page, (viewer) => [viewer.pendingFraming?.length ?? 0, viewer.viewports.full.camera.position.toArray().map((v) => Math.round(v * 1e6) / 1e6)]);
    assert.deepEqual(hidden, [5, [4, -6, 3]]);
    await page.click('#modelling-main-view-3d');
    await page.waitForFunction(() => window.arborixApp.modellingModule.modelSceneViewer.pendingFraming === null);
    const framed = await viewerCall(page, (viewer) => {
        const vp = viewer.viewports.full;
        return { target: vp.controls.target.toArray().map((v) => Math.round(v * 1000) / 1000) };
    });
    // the stem's box 1 x 0.4 x 0.8 starting at the origin along X
    assert.deepEqual(framed.target, [0.5, 0, 0]);
});
