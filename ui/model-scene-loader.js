// loadArborix3DModules(): the one way a page obtains the 3D library, its orbit controls,
// the scene viewer and the structure functions. The modules are imported straight from
// the asset store, once per page; every caller shares the one promise.

let modulesPromise = null;

export function loadArborix3DModules() {
    if (!modulesPromise) {
        modulesPromise = Promise.all([
            import('/model-scene-viewer.js'),
            import('/model-scene-structure.mjs'),
            import('/vendor/three/three.module.js'),
            import('/vendor/three/addons/controls/OrbitControls.js'),
        ]).then(([viewer, structure, THREE, controls]) => Object.freeze({
            ...structure,
            ModelSceneViewer: viewer.ModelSceneViewer,
            defaultScene: viewer.defaultScene,
            displayDistanceToMetres: viewer.displayDistanceToMetres,
            formatDisplayDistance: viewer.formatDisplayDistance,
            metresToDisplayDistance: viewer.metresToDisplayDistance,
            THREE,
            OrbitControls: controls.OrbitControls,
        })).catch((error) => {
            // a failed load may succeed later (a module still being written): forget it
            modulesPromise = null;
            throw error;
        });
    }
    return modulesPromise;
}

// Nothing is held but the promise; forgetting it lets the next caller load afresh.
export function disposeArborix3DModuleObjectUrls() {
    modulesPromise = null;
}

globalThis.loadArborix3DModules = loadArborix3DModules;
globalThis.disposeArborix3DModuleObjectUrls = disposeArborix3DModuleObjectUrls;
