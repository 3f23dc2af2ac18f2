// loadArborix3DModules(): the one way a page obtains the 3D library, its orbit controls,
// the scene viewer and the structure functions. The modules are imported straight from
// the asset store, once per page; every caller shares the one promise.

// The modules imported, in the order of the answer's parts below.
const MODULES = Object.freeze([
    '/model-scene-viewer.js',
    '/model-scene-structure.mjs',
    '/vendor/three/three.module.js',
    '/vendor/three/addons/controls/OrbitControls.js',
]);

let modulesPromise = null;

export function loadArborix3DModules() {
    if (!modulesPromise) {
        modulesPromise = Promise.all(MODULES.map((url) => import(url))).then(([viewer, structure, THREE, controls]) => Object.freeze({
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

// The files of the 3D modules, fetched ahead but not run, while a workspace loads:
// its first steps mostly wait on the back end, and the 3D pre-warm at its end then
// finds them in the page's cache. The core of three.js is added, first, because the
// module loader only finds it once three.module.js has arrived. Running them early was
// measured and held up the load's own answers; fetching is not running.
const MODULE_FILES = Object.freeze(['/vendor/three/three.core.js', ...MODULES]);
let filesRequested = false;

export function preloadArborix3DModules() {
    if (filesRequested || modulesPromise || typeof document === 'undefined' || !document.head) return;
    filesRequested = true;
    for (const href of MODULE_FILES) {
        const link = document.createElement('link');
        link.rel = 'modulepreload';
        link.href = href;
        document.head.append(link);
    }
}

// Nothing is held but the promise; forgetting it lets the next caller load afresh.
export function disposeArborix3DModuleObjectUrls() {
    modulesPromise = null;
}

globalThis.loadArborix3DModules = loadArborix3DModules;
globalThis.preloadArborix3DModules = preloadArborix3DModules;
globalThis.disposeArborix3DModuleObjectUrls = disposeArborix3DModuleObjectUrls;
