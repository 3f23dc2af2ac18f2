#!/usr/bin/env node
// The 3D scene viewer in Debian's Chromium (WebGL on its software renderer): the
// processor work of a frame while orbiting a scene of 1,000 custom objects of 100
// triangles each (100,000 triangles) in full and quad view, the draw calls of a view,
// an idle viewer's frames, the geometry built when one instance is added, and the
// reconciliation of 10,000 topology nodes with the scene.
//
//   node bench/ui/scene_viewer.mjs [--frames N]
//
// Targets: JavaScript time per frame <= 8 ms (median) in full view and <= 16 ms in quad
// view (orbiting one viewport of the quad view redraws that viewport alone; a frame that
// draws all four, as after a change of the scene, is printed for comparison); draw calls per view at most one per visible object plus a few for the grid and
// helpers; no frame drawn by an idle viewer in 1 s; exactly one geometry built for one
// added instance; reconciling 10,000 nodes <= 50 ms. SwiftShader draws only a few such
// frames per second: the figures bound the page's own work, not the frame rate. The
// load average is printed; on a busy machine the figures stretch with it.

import { loadavg } from 'node:os';
import { startRig } from '../../tests/ui/support/rig.mjs';

const frames = Number(process.argv[process.argv.indexOf('--frames') + 1]) || 40;
const OBJECTS = 1000;
const HELPERS = 4;

const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor((sorted.length - 1) / 2)];
};
const line = (what, value, target, unit = 'ms') => console.log(
    `${what.padEnd(62)} ${value.toFixed(2).padStart(9)} ${unit.padEnd(6)} target ${target} ${unit}   ratio ${(value / target).toFixed(2)}`);

const rig = await startRig();
try {
    const session = await rig.newSession({ viewport: { width: 1400, height: 900 } });
    const page = await session.openWindow('document-bench');
    await session.settled(page);
    const result = await page.evaluate(async ({ objects, count }) => {
        const { ModelSceneViewer } = await window.loadArborix3DModules();
        const { reconcileSceneNodes, defaultScene } = await import('/lib/scene-viewer-state.js');

        // a closed strip of 100 triangles around the X axis
        const vertices = [];
        const indices = [];
        for (let i = 0; i < 50; i += 1) {
            const a = (i / 50) * Math.PI * 2;
            vertices.push([0, Math.cos(a) * 0.1, Math.sin(a) * 0.1], [1, Math.cos(a) * 0.1, Math.sin(a) * 0.1]);
        }
        for (let i = 0; i < 50; i += 1) {
            const j = (i + 1) % 50;
            indices.push([2 * i, 2 * j, 2 * i + 1], [2 * j, 2 * j + 1, 2 * i + 1]);
        }
        const mesh = { canonicalMesh: { vertices, indices, referenceDimensions: [1, 0.2, 0.2] } };
        const topology = Array.from({ length: objects }, (_, i) => ({ nodeType: 'instance', path: `o${i}`, name: `o${i}`, templateName: 'Organ', parentPath: null }));
        const host = {
            getModelShapeSettings: () => ({ shape: 'Custom', customObjectInputId: 'obj', interceptLight: false, material: { color: [0.3, 0.6, 0.2] } }),
            getModelTopology: async () => topology,
            getModelTemplates: async () => [{ name: 'Organ', description: '' }],
            getCustomObjectInputs: async () => [{ id: 'obj', name: 'Organ mesh', type: 'object3d' }],
            getCustomObjectGeometry: async () => mesh,
        };
        const box = document.createElement('div');
        Object.assign(box.style, { position: 'fixed', left: '0', top: '0', width: '1000px', height: '700px', zIndex: 100 });
        document.body.append(box);
        const scene = defaultScene();
        scene.nodes = Object.fromEntries(topology.map((n, i) => [n.path, {
            active: true, shape: 'none', parentPath: null, transform: { position: [(i % 40) * 0.3 - 6, Math.floor(i / 40) * 0.4 - 5, 0], rotation: [0, 0, 0, 1] },
        }]));
        const viewer = new ModelSceneViewer(host, box, scene, null, { mode: 'dashboard' });
        await viewer.initialize();
        viewer.setActive(true);
        viewer.frameScene(false, 'full');
        const triangles = [...viewer.meshes.values()].reduce((sum, m) => sum + m.geometry.index.count / 3, 0);

        const orbit = async () => {
            const times = [];
            const vp = viewer.viewports[viewer.activeViewport];
            for (let i = 0; i < count; i += 1) {
                await new Promise((resolve) => requestAnimationFrame(resolve));
                const start = performance.now();
                const offset = vp.camera.position.clone().sub(vp.controls.target);
                offset.applyAxisAngle(vp.camera.up, 0.02);
                vp.camera.position.copy(vp.controls.target).add(offset);
                vp.camera.lookAt(vp.controls.target);
                vp.controls.update();
                viewer.renderNow();
                times.push(performance.now() - start);
            }
            return times;
        };
        const callsOfOneView = () => {
            viewer.renderNow();
            return viewer.renderer.info.render.calls;
        };
        viewer.setActive(false);
        viewer.active = true;
        const full = await orbit();
        const fullCalls = callsOfOneView();

        viewer.mode = 'modelling';
        viewer.setLayout('quad');
        viewer.mode = 'dashboard';
        for (const key of ['topLeft', 'topRight', 'bottomLeft', 'bottomRight']) viewer.frameScene(false, key);
        const quad = await orbit();
        const quadCalls = callsOfOneView();
        // for comparison: frames after a change of the scene, which draw all four viewports
        const quadAll = [];
        for (let i = 0; i < count; i += 1) {
            await new Promise((resolve) => requestAnimationFrame(resolve));
            const start = performance.now();
            viewer.needsRender = true;
            viewer.renderNow();
            quadAll.push(performance.now() - start);
        }

        // idle: an active viewer with nothing to change
        viewer.setActive(true);
        // the frame that showing asks for may take long on a loaded machine: wait for quiet
        for (let quiet = 0, last = -1, tries = 0; quiet < 2 && tries < 40; tries += 1) {
            await new Promise((resolve) => setTimeout(resolve, 250));
            quiet = viewer.framesDrawn === last && viewer.frameRequest === null ? quiet + 1 : 0;
            last = viewer.framesDrawn;
        }
        const before = viewer.framesDrawn;
        await new Promise((resolve) => setTimeout(resolve, 1000));
        const idleFrames = viewer.framesDrawn - before;

        // one more instance
        topology.push({ nodeType: 'instance', path: `o${objects}`, name: 'extra', templateName: 'Organ', parentPath: null });
        const built = viewer.geometriesBuilt;
        await viewer.reconcileTopology();
        viewer.rebuildScene();
        const addedGeometries = viewer.geometriesBuilt - built;

        // 10,000 topology nodes against a scene that has half of them
        const big = Array.from({ length: 10000 }, (_, i) => ({ nodeType: 'instance', path: `p${i}`, templateName: 'Organ', parentPath: i ? `p${Math.floor(i / 10)}` : null }));
        const reconcileTimes = [];
        for (let r = 0; r < 5; r += 1) {
            const doc = defaultScene();
            for (let i = 0; i < 10000; i += 2) doc.nodes[`p${i}`] = { active: true, shape: 'none', transform: { position: [0, 0, 0], rotation: [0, 0, 0, 1] } };
            const start = performance.now();
            reconcileSceneNodes(doc, big, () => host.getModelShapeSettings());
            reconcileTimes.push(performance.now() - start);
        }
        viewer.dispose();
        return { triangles, full, quad, quadAll, fullCalls, quadCalls, idleFrames, addedGeometries, reconcileTimes };
    }, { objects: OBJECTS, count: frames });

    console.log(`scene: ${OBJECTS} objects, ${result.triangles} triangles; load average ${loadavg().map((v) => v.toFixed(1)).join(' ')}`);
    line('orbit, full view: JavaScript time per frame (median)', median(result.full), 8);
    line('orbit, quad view: JavaScript time per frame (median)', median(result.quad), 16);
    console.log(`${'quad view, all four viewports drawn (median; no target)'.padEnd(62)} ${median(result.quadAll).toFixed(2).padStart(9)} ms`);
    line('draw calls of one view (full)', result.fullCalls, OBJECTS + HELPERS, 'calls');
    line('draw calls of one view (quad, last viewport drawn)', result.quadCalls, OBJECTS + HELPERS, 'calls');
    console.log(`${'frames drawn by an idle viewer in 1 s'.padEnd(62)} ${String(result.idleFrames).padStart(9)}        target 0`);
    console.log(`${'geometries built for one added instance'.padEnd(62)} ${String(result.addedGeometries).padStart(9)}        target 1`);
    line('reconciling 10,000 topology nodes (median of 5)', median(result.reconcileTimes), 50);
} finally {
    await rig.close();
}
