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
