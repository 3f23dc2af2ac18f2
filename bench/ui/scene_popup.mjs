#!/usr/bin/env node
// The data message the document window sends its 3D scene pop-up, as it does after every
// streamed batch that moves the geometry: 1,000 objects with simulated dimensions, the
// whole topology, the component list's instances and a selection of 100 objects. Built by
// the Simulation page's own methods (selection, geometry and pop-up mixins) over a page
// stand-in; the second figure adds the JSON text the shell sends between windows.
//
//   node bench/ui/scene_popup.mjs [--runs N]
//
// Target: one message built <= 20 ms. Each figure is the median of N runs; on a busy
// machine it stretches with the load.

import { loadavg } from 'node:os';
import { mixin } from '../../ui/lib/mixins.js';
import { selectionMethods } from '../../ui/simulation/selection.js';
import { geometryMethods } from '../../ui/simulation/geometry.js';
import { popupMethods } from '../../ui/simulation/popup.js';

const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 51;
const OBJECTS = 1000;
const TARGET_MS = 20;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const line = (what, value, target) => console.log(
    `${what.padEnd(60)} ${value.toFixed(3).padStart(9)} ms   target ${target} ms   ratio ${(value / target).toFixed(2)}`);

const topology = [{ path: 'plant', parentPath: null, nodeType: 'instance', name: 'plant', templateName: 'Plant' }];
const nodes = { plant: { shape: 'none', active: true } };
const store = new Map();
for (let i = 0; i < OBJECTS - 1; i += 1) {
    const path = `plant.leaf[${i}]`;
    topology.push({ path, parentPath: 'plant', nodeType: 'instance', name: 'leaf', index: i, templateName: 'Leaf', description: 'a leaf' });
    nodes[path] = { shape: 'cuboid', interceptLight: true, active: true, material: { color: [0.3, 0.6, 0.2] },
        transform: { position: [i * 0.01, 0, 0.5], rotation: [0, 0, 0.1 * i], scale: [1, 1, 1] },
        dimensions: { cuboid: { length: 0.1, width: 0.05, height: 0.002 } } };
    store.set(`${path}.geom.length`, { values: [0.1, 0.1 + i * 1e-4] });
}

class Page {
    logFailure(what, error) { console.error(what, error); }
    updateInspectorOnly() {}
}
mixin(Page, selectionMethods, geometryMethods, popupMethods);
const page = new Page();
page.windowLabel = 'document-1';
page.app = { modellingModule: { modelScene: { schemaVersion: 9, nodes }, modelShapes: { Leaf: { shape: 'Cuboid' } } } };
page.modelTopologyNodes = topology;
page.modelTopologyLoaded = true;
page.modelComponents = { submodels: topology.map((n) => ({ ...n })) };
page.initializeSelectionState();
page.initializeGeometryState();
page.initializeScenePopupState();
page.rebuildSubmodelTree();
page.initializeSubmodelObjectExpansion();
page.selectedSubmodelObjectPaths = topology.slice(1, 101).map((n) => n.path);
page.simulationDataStore = store;
page.isSimulationRunning = true;

let message = null;
const built = [];
const sent = [];
for (let run = 0; run < runs; run += 1) {
    let start = performance.now();
    message = page.getSimulation3DScenePayload('dynamic-geometry');
    built.push(performance.now() - start);
    start = performance.now();
    const text = JSON.stringify(message);
    sent.push(performance.now() - start + built.at(-1));
    if (text.length < OBJECTS * 100) throw new Error('the message lost its objects');
}
if (Object.keys(message.scene.nodes).length !== OBJECTS || message.scene.nodes['plant.leaf[998]'].dimensions.cuboid.length <= 0.1) {
    throw new Error('the message does not carry the simulated scene');
}
console.log(`3D scene pop-up data message, ${OBJECTS} objects, median of ${runs} runs (load average ${loadavg()[0].toFixed(1)})`);
line('message built', median(built), TARGET_MS);
line('message built and written as JSON text', median(sent), TARGET_MS);
