// The scene viewer's rules without WebGL: interface state, the scene document, the
// topology linked to the scene's nodes, attachment, hiding and showing, framing, grid,
// viewports and the sun.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as s from '../../../ui/lib/scene-viewer-state.js';

const close = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps;

test('interface state: defaults, inferred saved cameras, zoom floor, invalid views', () => {
    const fresh = s.normalizeViewerState(null);
    assert.deepEqual(Object.keys(fresh), ['layout', 'renderMode', 'hiddenObjectPaths', 'savedViewCameras', 'viewCameras', 'viewports']);
    assert.deepEqual([fresh.layout, fresh.renderMode, fresh.hiddenObjectPaths], ['full', 'solid', []]);
    assert.deepEqual(Object.fromEntries(Object.entries(fresh.viewports).map(([k, v]) => [k, v.view])),
        { full: 'camera', topLeft: 'top', topRight: 'camera', bottomLeft: 'front', bottomRight: 'right' });
    assert.deepEqual(fresh.viewCameras.camera, { position: [4, -6, 3], target: [0, 0, 0.75], zoom: 1 });
    assert.deepEqual(fresh.viewCameras.left, { position: [-8, 0, 0], target: [0, 0, 0], zoom: 1 });
    assert.ok(Object.values(fresh.savedViewCameras).every((v) => v === false));

    const cases = [
        // viewport cameras without a saved map mark their views as saved
        [{ viewports: { topLeft: { view: 'back', camera: { position: [0, 9, 0], target: [0, 0, 0], zoom: 0 } } } },
            (st) => [st.savedViewCameras.back, st.savedViewCameras.top, st.viewports.topLeft.camera.zoom, st.viewCameras.back.position], [true, false, 0.01, [0, 9, 0]]],
        // with a saved map, only exact true counts
        [{ savedViewCameras: { back: 'yes', front: true }, viewports: { topLeft: { view: 'back', camera: { position: [0, 9, 0], target: [0, 0, 0], zoom: 2 } } } },
            (st) => [st.savedViewCameras.back, st.savedViewCameras.front], [false, true]],
        [{ viewports: { bottomRight: { view: 'sideways' } }, layout: 'grid', renderMode: 'wireframe' },
            (st) => [st.viewports.bottomRight.view, st.layout, st.renderMode], ['right', 'full', 'wireframe']],
        [{ views: { top: { camera: { position: [0, 0, 3], target: [1, 1, 1], zoom: 'x' } } }, hiddenObjectPaths: ['b', '', 3, 'a', 'b'] },
            (st) => [st.viewCameras.top, st.hiddenObjectPaths], [{ position: [0, 0, 3], target: [1, 1, 1], zoom: 1 }, ['a', 'b']]],
        [{ viewCameras: { front: { position: [1, 'x', 2], target: [0, 0, 0], zoom: -3 } } },
            (st) => st.viewCameras.front, { position: [0, -8, 0], target: [0, 0, 0], zoom: 0.01 }],
    ];
    for (const [state, pick, expected] of cases) assert.deepEqual(pick(s.normalizeViewerState(state)), expected, JSON.stringify(state));
    assert.equal(s.normalizeViewerState({ layout: 'quad' }, { dashboard: true }).layout, 'full');
    assert.equal(s.normalizeViewerState({ layout: 'quad' }).layout, 'quad');
});

test('scene documents: accepted, defaulted or replaced; viewer-only fields never leave', () => {
    const replaced = [null, { schemaVersion: 8, displayDistanceUnit: 'cm' }, { schemaVersion: 9, displayDistanceUnit: 'km' }, []];
    for (const scene of replaced) assert.deepEqual(s.acceptScene(scene), s.defaultScene(), JSON.stringify(scene));
    assert.deepEqual(s.defaultScene().lightSettings, { solver: 'wgpu', gpuPreference: null, randomSeed: 0, globalRayCount: 50000, updateInterval: 0.1 });
    const stored = { schemaVersion: 9, displayDistanceUnit: 'mm', lightSettings: { randomSeed: 7 }, nodes: { a: { shape: 'cuboid', transform: { position: [1, 2, 3], scale: [2, 1, 1] }, dimensions: { cuboid: { length: 1, width: 1, height: 1 } } } } };
    const accepted = s.acceptScene(stored);
    assert.equal(accepted.lightSettings.randomSeed, 7);
    assert.equal(accepted.lightSettings.globalRayCount, 50000);
    assert.equal(accepted.skyDiscretizationProfile, 'turtle46V1');
    assert.equal(accepted.nodes.a.dimensions.cuboid.length, 2);
    assert.equal(stored.nodes.a.transform.scale.length, 3, 'the given document is not changed');
    assert.throws(() => s.acceptScene({ ...stored, nodes: { a: { transform: { scale: [0, 1, 1] } } } }), { message: "Legacy scale for 3D object 'a' must contain three positive finite values" });
    accepted.nodes.a.positionBeforeParentShape = [1, 1, 1];
    accepted.nodes.a.transform.scale = [1, 1, 1];
    const saved = s.sceneForSaving(accepted);
    assert.equal('positionBeforeParentShape' in saved.nodes.a, false);
    assert.equal('scale' in saved.nodes.a.transform, false);
    assert.deepEqual([s.metresToDisplayDistance(0.25, 'cm'), s.displayDistanceToMetres(250, 'mm'), s.metresToDisplayDistance(2, 'm')], [25, 0.25, 2]);
});

const topo = (size) => [
    { nodeType: 'instance', path: 'plant', templateName: 'Plant', parentPath: null },
    { nodeType: 'deferredFamily', path: 'plant.leaf', parentPath: 'plant', parentInstancePath: 'plant', size },
    ...Array.from({ length: size }, (_, i) => ({ nodeType: 'instance', path: `plant.leaf[${i}]`, templateName: 'Leaf', parentPath: 'plant.leaf', index: i })),
];
const settings = {
    Plant: { shape: 'Cylinder', interceptLight: false, material: { color: [0.1, 0.1, 0.1] } },
    Leaf: { shape: 'Oval disk', interceptLight: true, material: { color: [0, 1, 0] }, opticalProperties: { interaction: 'surfaceLayerV1', bands: [] } },
};

test('reconciliation: new nodes, family inheritance, inactive nodes kept, attachment', () => {
    const scene = s.defaultScene();
    const created = s.reconcileSceneNodes(scene, topo(1), (name) => settings[name]);
    assert.deepEqual(created, ['plant', 'plant.leaf[0]']);
    const leaf = scene.nodes['plant.leaf[0]'];
    assert.deepEqual([leaf.shape, leaf.parentPath, leaf.interceptLight, leaf.material.color, leaf.dimensions.ovalDisk], ['ovalDisk', 'plant', true, [0, 1, 0], { length: 0.8, width: 0.4, thickness: 0.05 }]);
    // on the shaped plant's tip: position remembered and zeroed
    leaf.transform.position = [0, 0, 0];
    leaf.dimensions.ovalDisk.length = 0.3;
    leaf.transform.rotation = [0, 0, 1, 0];
    scene.nodes['plant'].transform.position = [5, 5, 5];
    // a second instance inherits from the highest existing one
    s.reconcileSceneNodes(scene, topo(2), (name) => settings[name]);
    const second = scene.nodes['plant.leaf[1]'];
    assert.deepEqual([second.dimensions.ovalDisk.length, second.transform.rotation, second.transform.position], [0.3, [0, 0, 1, 0], [0, 0, 0]]);
    // removed from the model: inactive but kept, and restored when it returns
    s.reconcileSceneNodes(scene, topo(1), (name) => settings[name]);
    assert.equal(scene.nodes['plant.leaf[1]'].active, false);
    scene.nodes['plant.leaf[1]'].dimensions.ovalDisk.length = 0.7;
    s.reconcileSceneNodes(scene, topo(2), (name) => settings[name]);
    assert.deepEqual([scene.nodes['plant.leaf[1]'].active, scene.nodes['plant.leaf[1]'].dimensions.ovalDisk.length], [true, 0.7]);

    // attachment: a child's own position comes back when its parent loses its shape
    const attached = { nodes: { p: { active: true, shape: 'cuboid', transform: { position: [0, 0, 0] } }, c: { active: true, parentPath: 'p', shape: 'none', transform: { position: [1, 2, 3] } } } };
    s.applyAttachment(attached);
    assert.deepEqual([attached.nodes.c.transform.position, attached.nodes.c.positionBeforeParentShape, s.isRigidlyAttached(attached, 'c')], [[0, 0, 0], [1, 2, 3], true]);
    attached.nodes.p.shape = 'none';
    s.applyAttachment(attached);
    assert.deepEqual([attached.nodes.c.transform.position, 'positionBeforeParentShape' in attached.nodes.c], [[1, 2, 3], false]);

    // without a topology the scene's active nodes stand in
    assert.deepEqual(s.fallbackTopologyFromScene({ nodes: { a: { active: true }, 'a.b': { active: true, parentPath: 'x' }, c: { active: false } } }).map((n) => [n.path, n.name, n.parentPath]),
        [['a', 'a', null], ['a.b', 'b', 'x']]);
});

test('hiding and showing objects', () => {
    const all = ['plant', 'plant.stem', 'plant.stem.leaf', 'plant.root', 'plant.stem.bud'];
    const ancestors = s.makeAncestry([], { nodes: {} });
    assert.equal(s.isPathHidden(['plant.stem'], ancestors, 'plant.stem.leaf'), true);
    assert.deepEqual(s.hideObjectPaths(['plant.stem.leaf'], ancestors, all, ['plant.stem']), ['plant.stem']);
    // showing a leaf under a hidden plant hides its siblings instead
    assert.deepEqual(s.showObjectPaths(['plant'], ancestors, all, ['plant.stem.leaf']), ['plant.root']);
    assert.deepEqual(s.showObjectPaths(['plant', 'plant.stem'], ancestors, all, ['plant.stem.leaf']), ['plant.root', 'plant.stem.bud']);
    assert.deepEqual(s.showObjectPaths(['plant.stem.leaf', 'plant.root'], ancestors, all, ['plant']), []);
    const scene = { nodes: { a: { active: true }, b: { active: false } } };
    const topology = [{ nodeType: 'deferredFamily', path: 'a.f', parentInstancePath: 'a' }, { nodeType: 'deferredFamily', path: 'b.f', parentInstancePath: 'b' }];
    assert.deepEqual(s.pruneHiddenPaths(['b', 'a.f', 'a', 'b.f', 'gone'], scene, topology), ['a', 'a.f']);
});

test('framing: orthographic zoom and the distance that fits a field of view', () => {
    const ortho = s.frameOrthographic([1, 2, 3], 2, [0, -1, 0], 1.5);
    assert.ok(close(ortho.zoom, 4 / (1.15 * 2)));
    assert.deepEqual([ortho.position, ortho.far], [[1, -6, 3], 1000]);
    assert.ok(close(s.frameOrthographic([0, 0, 0], 0.5, [0, 0, 1], 0.5).zoom, 2 / (1.15 * 0.5)));
    assert.equal(s.frameOrthographic([0, 0, 0], 1e6, [0, 0, 1], 1).zoom, 0.01);
    assert.equal(s.frameOrthographic([0, 0, 0], 100, [0, 0, 1], 1).position[2], 400);

    // a wide view: the vertical half angle limits; distance = 1.15 r / sin(22.5 degrees)
    const wide = s.frameWithFieldOfView([0, 0, 0], 1, [3, 0, 4], 45, 2);
    assert.ok(close(wide.distance, 1.15 / Math.sin(Math.PI / 8)));
    assert.ok(close(wide.position[0] / wide.position[2], 0.75));
    // a tall view: the horizontal half angle atan(tan(22.5 degrees) x 0.5) limits
    const tall = s.frameWithFieldOfView([0, 0, 0], 1, [0, 0, 0], 45, 0.5);
    assert.ok(close(tall.distance, 1.15 / Math.sin(Math.atan(Math.tan(Math.PI / 8) * 0.5))));
    assert.ok(close(tall.position[0], -tall.position[1]), 'a camera on its target looks along (1, -1, 0.7)');
    assert.ok(close(tall.near, tall.distance / 1000));
});

test('grid per unit, quad split, sun placement, override colours', () => {
    assert.deepEqual([s.gridLayout('m').fine, s.gridLayout('cm').fine.size / s.gridLayout('cm').fine.divisions, s.gridLayout('mm').fine.size / s.gridLayout('mm').fine.divisions], [null, 0.01, 0.005]);
    assert.deepEqual(s.viewportRects('quad', 101, 51), {
        topLeft: { x: 0, y: 0, width: 50, height: 25 }, topRight: { x: 50, y: 0, width: 51, height: 25 },
        bottomLeft: { x: 0, y: 25, width: 50, height: 26 }, bottomRight: { x: 50, y: 25, width: 51, height: 26 },
    });
    for (const state of [{ visible: true, sceneToSun: [0, 0, 1], directNormalPar: 0 }, { visible: true, sceneToSun: [0, 0, 0], directNormalPar: 500 }, { visible: false, sceneToSun: [0, 0, 1], directNormalPar: 500 }]) {
        assert.equal(s.sunPlacement(state, null).visible, false, JSON.stringify(state));
    }
    const sun = s.sunPlacement({ visible: true, sceneToSun: [0, 0, 2], directNormalPar: 1200 }, { min: [0, 0, 0], max: [4, 0, 3] });
    assert.deepEqual([sun.position, sun.target, sun.intensity, sun.shadow.right], [[2, 0, 16.5], [2, 0, 1.5], 2.8, 3.75]);
    assert.equal(s.sunPlacement({ visible: true, sceneToSun: [1, 0, 0], directNormalPar: 6000 }, null).intensity, 4);
    assert.deepEqual([s.parseOverrideColour('#f00'), s.parseOverrideColour('#00ff00'), s.parseOverrideColour([0.1, 0.2, 0.3]), s.parseOverrideColour('red'), s.parseOverrideColour([1, 2])],
        [[1, 0, 0], [0, 1, 0], [0.1, 0.2, 0.3], null, null]);
    assert.equal(s.colourToHex([0.36, 0.22, 0.1]), '#5c381a');
});

test('editor rewrites: scene after a removal, gizmo factors, custom dimensions', () => {
    const scene = { nodes: { 'p.s[0]': { a: 0 }, 'p.s[1]': { a: 1 }, 'p.s[1].x': { parentPath: 'p.s[1]' }, 'p.s[2]': { a: 2 }, 'p.s[2].x': { parentPath: 'p.s[2]' }, 'q': { parentPath: 'p.s[1]' } } };
    s.remapSceneAfterRemoval(scene, 'p.s', 1);
    assert.deepEqual(scene.nodes, { 'p.s[0]': { a: 0 }, 'p.s[1]': { a: 2 }, 'p.s[1].x': { parentPath: 'p.s[1]' } });
    assert.deepEqual(s.gizmoScaleFactors([2, 3, NaN], 'cuboid', 'X'), [2, 3, 1]);
    assert.deepEqual(s.gizmoScaleFactors([1, 3, 1], 'cylinder', 'Y'), [1, 3, 3]);
    assert.deepEqual(s.gizmoScaleFactors([1, 1, 4], 'cylinder', 'Z'), [1, 4, 4]);
    assert.deepEqual(s.gizmoScaleFactors([0, 1, 1], 'cuboid', 'X'), [1e-6, 1, 1]);
    assert.deepEqual(s.customDimensionsFrom({ length: 2, diameter: 0.3 }, [4, 2, 1]), { length: 2, width: 0.3, height: 0.3 });
    assert.deepEqual(s.customDimensionsFrom({ length: 1, diameter1: 0.4, diameter2: 0.6 }, null), { length: 1, width: 0.4, height: 0.6 });
    assert.deepEqual(s.customDimensionsFrom(undefined, [4, 2, 1]), { length: 1, width: 0.5, height: 0.25 });
});

// Orbit controls turn the camera's offset into spherical coordinates and back on every
// update: the same camera, a few units in the last place away.
function throughSpherical(position, target) {
    const [x, y, z] = position.map((p, i) => p - target[i]);
    const radius = Math.hypot(x, y, z);
    const theta = Math.atan2(x, z);
    const phi = Math.acos(Math.min(1, Math.max(-1, y / radius)));
    const ring = Math.sin(phi) * radius;
    return [ring * Math.sin(theta), Math.cos(phi) * radius, ring * Math.cos(theta)].map((v, i) => v + target[i]);
}

test('a camera left where the controls put it is reported as given; a moved one as shown', () => {
    const given = { position: [12.3456789, -30.1, 8.7], target: [0.1, -10.3, 1.5], zoom: 1.7 };
    const applied = { ...given, position: throughSpherical(given.position, given.target) };
    assert.notDeepEqual(applied.position, given.position, 'the round trip adds noise to this camera');
    const later = { ...applied, position: throughSpherical(applied.position, applied.target) };
    // a front view: the controls keep the camera 1e-6 rad off the pole of its orbit
    const front = { position: [0, -8, 0], target: [0, 0, 0], zoom: 1 };
    const frontApplied = { position: [0, -7.999999999996, 8.000000002096608e-6], target: [0, 0, 0], zoom: 1 };
    const cases = [
        ['as the controls placed it', given, applied, applied, given],
        ['updated again by the controls', given, applied, later, given],
        ['kept off the pole', front, frontApplied, { ...frontApplied }, front],
        ['moved by a millimetre', given, applied, { ...applied, position: [12.3466789, -30.1, 8.7] }, null],
        ['moved off the pole', front, frontApplied, { ...frontApplied, position: [0, -7.9, 0.1] }, null],
        ['panned', given, applied, { ...applied, target: [0.1, -10.3, 1.6] }, null],
        ['zoomed', given, applied, { ...applied, zoom: 1.8 }, null],
        ['zoom missing', given, applied, { position: applied.position, target: applied.target }, null],
        ['never given', null, applied, applied, null],
    ];
    for (const [what, start, placed, shown, expected] of cases) {
        const reported = s.unchangedCamera(start, placed, shown);
        assert.deepEqual(reported, expected ?? shown, what);
        if (expected) assert.notEqual(reported.position, start.position, `${what}: a copy, not the given arrays`);
    }
});
