// The Modelling page's 3D structure view in Chromium (WebGL on its software renderer):
// the object tree from a fake model topology that follows the model text, adding and
// deleting instances of a deferred family by rewriting the text, the gizmo's scale baked
// into dimensions, attachment to a shaped parent, 3D-object inputs in the shape panel,
// a viewer built while hidden, and what the full and quad views show.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRig } from '../support/rig.mjs';
import { looksRight } from '../support/looks-right.mjs';
import { modelBackEnd, runTimers } from '../support/modelling-page.mjs';
import { decodePng } from '../support/png.mjs';
import { test } from '../../support/parts.mjs';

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
    session = await rig.newSession({ clock: true });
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
    for (const name of ['dataio_reset', 'dataio_load_workspace', 'dataio_load_object_inputs']) session.shell.command(name, () => null);
    session.shell.command('extract_model_variables', () => ({}));
    for (const name of ['sim_get_all_parameter_values', 'sim_get_all_derived_initial_values', 'sim_get_all_implicit_initial_values']) session.shell.command(name, () => ({}));
    session.shell.command('has_derived_variables', () => false);
    session.shell.command('has_implicit_variables', () => false);
    session.shell.command('sim_get_all_geometry_initial_values', () => ({}));
    session.shell.command('get_initialized_model_snapshot', () => null);
    session.shell.command('get_current_model_snapshot', () => null);
    session.shell.command('calculate_geometry_metrics_for_scene', () => []);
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
    await page.waitForFunction(() => !document.querySelector('.confirmation-dialog-overlay'));
    await runTimers(page, 1000);
    await session.flush(page);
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
    // the move and scale handles in the model axes' colours, not the 3D library's own
    const handleColours = await viewerCall(page, (viewer) => {
        const gizmo = viewer.gizmoHelper.children.find((c) => c.type === 'TransformControlsGizmo');
        return Object.fromEntries(['translate', 'scale'].map((mode) => [mode, Object.fromEntries(gizmo.gizmo[mode].children
            .filter((handle) => ['X', 'Y', 'Z'].includes(handle.name))
            .map((handle) => [handle.name, `#${(handle.material._color ?? handle.material.color).getHexString()}`]))]));
    });
    const axes = { X: '#f05a4f', Y: '#6ccc15', Z: '#4da3ff' };
    assert.deepEqual(handleColours, { translate: axes, scale: axes });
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
    // every coefficient readable in the panel's width, the calculated one with its note
    await page.$eval('.model-scene-optics-slider[data-coefficient="absorptance"]', (s) => {
        s.value = '0.83';
        s.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await looksRight(page, { visible: ['.model-scene-optics-slider'], unclipped: ['.model-scene-optics-value'] });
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

test('the 3D view frames the scene when first shown, as "Frame scene" does, unless the user placed the camera', async () => {
    // A stem far from the origin and the default camera.
    const placed = { active: true, shape: 'cuboid', transform: { position: [20, 6, 0], rotation: [0, 0, 0, 1] }, dimensions: { cuboid: { length: 1, width: 0.4, height: 0.8 } } };
    const scene = { schemaVersion: 9, displayDistanceUnit: 'm', nodes: { 'plant.stem': placed } };
    const userCamera = { position: [1, -9, 2], target: [0, 0, 0.5], zoom: 1 };
    const stored = (saved) => ({
        layout: 'full', renderMode: 'solid', hiddenObjectPaths: [],
        savedViewCameras: { camera: saved, front: false, back: false, top: false, bottom: false, left: false, right: false },
        viewCameras: { camera: userCamera }, viewports: { full: { view: 'camera', camera: userCamera } },
    });
    const cases = [
        // no stored state; a stored state whose camera view was never framed or moved
        [null, 'framed'], [stored(false), 'framed'],
        // a camera the user placed stays
        [stored(true), 'kept'],
    ];
    for (const [ui, expected] of cases) {
        const { page } = await open3D({ shapes: { Stem: CUBOID([0.2, 0.3, 0.9]) }, scene, ui });
        await page.waitForFunction(() => window.arborixApp.modellingModule.modelSceneViewer.pendingFraming === null);
        const camera = () => viewerCall(page, (viewer) => {
            const vp = viewer.viewports.full;
            return [...vp.controls.target.toArray(), ...vp.camera.position.toArray()].map((v) => Math.round(v * 1000) / 1000);
        });
        const shown = await camera();
        if (expected === 'kept') {
            assert.deepEqual(shown, [...userCamera.target, ...userCamera.position]);
            continue;
        }
        assert.deepEqual(shown.slice(0, 3), [20.5, 6, 0], JSON.stringify(ui));
        await page.click('#modelling-toolbar-secondary-row [data-model-scene-action="frame"]');
        assert.deepEqual(await camera(), shown, 'the button frames it the same way');
    }
});

// Where an object's centre is drawn, in page coordinates, in one viewport.
const screenPointOf = (page, path, viewport, pick = (p) => p.arborixApp.modellingModule.modelSceneViewer) => page.evaluate(async ([p, key, source]) => {
    // eslint-disable-next-line no-new-func
    const viewer = new Function('w', `return (${source})(w);`)(window);
    const { THREE } = await window.loadArborix3DModules();
    const centre = new THREE.Box3().setFromObject(viewer.meshes.get(p)).getCenter(new THREE.Vector3());
    const vp = viewer.viewports[key];
    centre.project(vp.camera);
    const bounds = viewer.canvas.getBoundingClientRect();
    return [bounds.left + vp.rect.x + ((centre.x + 1) / 2) * vp.rect.width, bounds.top + vp.rect.y + ((1 - centre.y) / 2) * vp.rect.height];
}, [path, viewport, pick.toString()]);

const frames = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(resolve)))));

async function pixelsAt(page, points) {
    const image = decodePng(await page.screenshot());
    const scale = image.width / (await page.evaluate(() => innerWidth));
    return points.map(([x, y]) => image.pixel(x * scale, y * scale).slice(0, 3));
}

const bluish = ([r, g, b]) => b > r + 40 && b > g + 20;
const greenish = ([r, g, b]) => g > r + 30 && g > b + 30;
const greyish = ([r, g, b]) => Math.max(r, g, b) - Math.min(r, g, b) < 12 && r > 60;

test('full and quad views show the objects in their colours', async () => {
    const { page } = await open3D({ code: MODEL.replace('model(plant.leaf[3], Leaf)', 'model(plant.leaf[1], Leaf)'), shapes: { Stem: CUBOID([0.2, 0.3, 0.9]), Leaf: CUBOID([0.2, 0.7, 0.2]) } });
    await viewerCall(page, (viewer) => {
        viewer.scene.nodes['plant.leaf[0]'].transform.position = [-1.6, 0, 0];
        viewer.rebuildScene();
        viewer.frameScene(true, 'full');
    });
    await frames(page);
    const full = await pixelsAt(page, [await screenPointOf(page, 'plant.stem', 'full'), await screenPointOf(page, 'plant.leaf[0]', 'full')]);
    assert.ok(bluish(full[0]) && greenish(full[1]), JSON.stringify(full));
    await looksRight(page, {
        session, screenshot: 'model-scene-full',
        visible: ['.model-scene-canvas', '.model-scene-side-panel', '.model-scene-tree-row'], canvases: ['.model-scene-canvas'],
        uncovered: ['#modelling-toolbar-secondary-row [data-model-scene-layout="layout:quad"]'], unclipped: ['.model-scene-tree-name'],
        colours: [{ selector: '#modelling-toolbar-secondary-row [data-model-scene-layout="layout:full"]', colour: '#6CCC15', at: [3, 3] }],
    });

    // a view change: the top view is framed from above; the camera view comes back to its
    // saved camera
    const saved = await viewerCall(page, (viewer) => viewer.viewports.full.camera.position.toArray());
    await page.selectOption('.model-scene-viewport[data-viewport="full"] select', 'top');
    const top = await viewerCall(page, (viewer) => {
        const vp = viewer.viewports.full;
        return [vp.view, vp.camera.isOrthographicCamera, vp.camera.position.z > vp.controls.target.z, vp.camera.position.x === vp.controls.target.x];
    });
    assert.deepEqual(top, ['top', true, true, true]);
    await page.selectOption('.model-scene-viewport[data-viewport="full"] select', 'camera');
    assert.deepEqual(await viewerCall(page, (viewer) => viewer.viewports.full.camera.position.toArray()), saved);

    await page.click('#modelling-toolbar-secondary-row [data-model-scene-layout="layout:quad"]');
    await viewerCall(page, (viewer) => ['topLeft', 'topRight', 'bottomLeft', 'bottomRight'].forEach((key) => viewer.frameScene(false, key)));
    await frames(page);
    const quad = await pixelsAt(page, await Promise.all(['topLeft', 'topRight', 'bottomLeft', 'bottomRight'].map((key) => screenPointOf(page, 'plant.stem', key))));
    assert.ok(quad.every(bluish), JSON.stringify(quad));
    // orbiting the active viewport draws that viewport alone and the other three keep what
    // they showed; a change of the scene draws all four again
    const drawn = await viewerCall(page, async (viewer) => {
        const viewports = [];
        const renderer = viewer.renderer;
        const render = renderer.render;
        renderer.render = function (scene, camera) {
            viewports.push(Object.keys(viewer.viewports).find((key) => viewer.viewports[key].camera === camera));
            return render.call(this, scene, camera);
        };
        const twoFrames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        const vp = viewer.viewports.topRight;
        for (let i = 0; i < 3; i += 1) {
            const offset = vp.camera.position.clone().sub(vp.controls.target);
            offset.applyAxisAngle(vp.camera.up, 0.2);
            vp.camera.position.copy(vp.controls.target).add(offset);
            vp.controls.update();
            await twoFrames();
        }
        const orbit = viewports.splice(0);
        viewer.requestRender();
        await twoFrames();
        renderer.render = render;
        return { orbit, scene: viewports };
    });
    assert.deepEqual(drawn, { orbit: ['topRight', 'topRight', 'topRight'], scene: ['topLeft', 'topRight', 'bottomLeft', 'bottomRight'] });
    await viewerCall(page, (viewer) => {
        const vp = viewer.viewports.topRight;
        const offset = vp.camera.position.clone().sub(vp.controls.target);
        offset.applyAxisAngle(vp.camera.up, 0.3);
        vp.camera.position.copy(vp.controls.target).add(offset);
        vp.controls.update();
    });
    await frames(page);
    const orbited = await pixelsAt(page, await Promise.all(['topLeft', 'topRight', 'bottomLeft', 'bottomRight'].map((key) => screenPointOf(page, 'plant.stem', key))));
    assert.ok(orbited.every(bluish), JSON.stringify(orbited));
    assert.deepEqual(await page.$$eval('.model-scene-viewport:not([hidden]) select', (ss) => ss.map((sel) => sel.value)), ['top', 'camera', 'front', 'right']);
    assert.equal(await page.getAttribute('.model-scene-viewport[data-viewport="topRight"]', 'class'), 'model-scene-viewport active');
    // the interface state records the layout for the workspace
    assert.equal(await page.evaluate(() => window.arborixApp.modellingModule.getModellingUIData().modelSceneViewer.layout), 'quad');
    await looksRight(page, { session, screenshot: 'model-scene-quad', visible: ['.model-scene-viewport[data-viewport="bottomRight"] select'], canvases: ['.model-scene-canvas'] });
});

test('a dashboard viewer: grey objects, green selection, colour overrides, the context menu, the sun', async () => {
    const { page } = await open3D({ code: MODEL.replace('model(plant.leaf[3], Leaf)', 'model(plant.leaf[2], Leaf)'), shapes: { Stem: CUBOID([0.2, 0.3, 0.9]), Leaf: CUBOID([0.2, 0.7, 0.2]) }, show: false });
    await page.evaluate(async () => {
        const { ModelSceneViewer } = await window.loadArborix3DModules();
        const box = document.createElement('div');
        box.id = 'dashboard-box';
        Object.assign(box.style, { position: 'fixed', left: '300px', top: '120px', width: '480px', height: '360px', zIndex: 50 });
        document.body.append(box);
        const modelling = window.arborixApp.modellingModule;
        window.selections = [];
        window.bulk = [];
        const viewer = new ModelSceneViewer({ getModelShapeSettings: (name) => modelling.getModelShapeSettings(name) }, box,
            { schemaVersion: 9, displayDistanceUnit: 'm', nodes: { 'plant.leaf[0]': { active: true, shape: 'cuboid', transform: { position: [0, -1.5, 0], rotation: [0, 0, 0, 1] } }, 'plant.leaf[1]': { active: true, shape: 'cuboid', transform: { position: [0, 1.5, 0], rotation: [0, 0, 0, 1] }, dimensions: { cuboid: { length: 1, width: 0.4, height: 0.8 } } } } },
            null, {
                mode: 'dashboard', grayscale: true, enableShiftPathSelection: true,
                onSelectionChange: (paths) => window.selections.push(paths), onBulkSelection: (path, on) => window.bulk.push([path, on]),
            });
        await viewer.initialize();
        viewer.setActive(true);
        window.dashboardViewer = viewer;
    });
    const dashboard = (w) => w.dashboardViewer;
    await frames(page);
    const stem = await screenPointOf(page, 'plant.stem', 'full', dashboard);
    const leaf = await screenPointOf(page, 'plant.leaf[1]', 'full', dashboard);
    assert.ok((await pixelsAt(page, [stem, leaf])).every(greyish));
    await page.mouse.click(...leaf);
    await frames(page);
    assert.deepEqual(await page.evaluate(() => window.selections), [['plant.leaf[1]']]);
    const [picked, grey] = await pixelsAt(page, [leaf, stem]);
    assert.ok(greenish(picked) && greyish(grey), JSON.stringify([picked, grey]));
    await looksRight(page, { session, screenshot: 'model-scene-dashboard', canvases: ['#dashboard-box canvas'] });

    // colour maps colour the others; the selection stays green
    await page.evaluate(() => window.dashboardViewer.setObjectColorOverrides({ 'plant.stem': '#0000ff', 'plant.leaf[1]': '#ff0000', bad: 'red' }));
    await frames(page);
    const [overridden, stillGreen] = await pixelsAt(page, [stem, leaf]);
    assert.ok(bluish(overridden) && greenish(stillGreen), JSON.stringify([overridden, stillGreen]));

    // Shift-click: the objects on the way through the common ancestor (the plant has no
    // shape, so only the two ends are objects)
    await page.keyboard.down('Shift');
    await page.mouse.click(...stem);
    await page.keyboard.up('Shift');
    assert.deepEqual(await page.evaluate(() => window.selections.at(-1)), ['plant.stem', 'plant.leaf[1]']);

    // the context menu of the plant's stem: select all (through the page), hide it
    await page.mouse.click(...stem, { button: 'right' });
    await page.waitForSelector('#model-scene-submodel-child-context-menu');
    assert.deepEqual(await page.$$eval('#model-scene-submodel-child-context-menu [role="menuitem"]', (items) => items.map((i) => i.textContent)),
        ['Select all', 'Deselect all', 'Hide']);
    await page.click('#model-scene-submodel-child-context-menu >> text=Select all');
    assert.deepEqual(await page.evaluate(() => window.bulk), [['plant.stem', true]]);
    await page.mouse.click(...stem, { button: 'right' });
    await page.click('#model-scene-submodel-child-context-menu >> text=Hide');
    assert.equal(await page.$('#model-scene-submodel-child-context-menu'), null);
    assert.deepEqual(await page.evaluate(() => window.dashboardViewer.getViewerUIData().hiddenObjectPaths), ['plant.stem']);

    // the sun: shown for a positive direct PAR, hidden for none
    const sun = await page.evaluate(() => {
        const v = window.dashboardViewer;
        const on = v.setScientificSunState({ visible: true, sceneToSun: [0, 0, 1], directNormalPar: 300 });
        const lights = [v.sunLight.visible, v.keyLight.visible, v.sunLight.intensity];
        v.setScientificSunState({ visible: true, sceneToSun: [0, 0, 1], directNormalPar: 0 });
        return [on.visible, ...lights, v.sunLight.visible, v.keyLight.visible];
    });
    assert.deepEqual(sun, [true, true, false, 1.3, false, true]);
    await page.evaluate(() => window.dashboardViewer.dispose());
});
