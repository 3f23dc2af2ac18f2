// The 3D scene viewer's decisions that need no WebGL: its interface state, the scene
// document as the viewer keeps it, the link between the model topology and the scene's
// nodes, attachment of children to their parent's tip, hiding and showing, framing,
// the grid per display unit, the sun, and the editor's rewrites of the scene.
// Lengths are metres; Z is up; an object's length runs along its local X axis.

import { bakeLegacySceneScales, sceneShapeKey, remapPathAfterDeferredInstanceRemoval } from './scene-structure.js';
import { GPU_SOLVER } from './light.js';

export const VIEWS = Object.freeze(['front', 'back', 'top', 'bottom', 'left', 'right', 'camera']);
export const VIEW_LABELS = Object.freeze({ front: 'Front', back: 'Back', top: 'Top', bottom: 'Bottom', left: 'Left', right: 'Right', camera: 'Camera' });
export const VIEWPORTS = Object.freeze(['full', 'topLeft', 'topRight', 'bottomLeft', 'bottomRight']);
export const QUAD_VIEWPORTS = Object.freeze(['topLeft', 'topRight', 'bottomLeft', 'bottomRight']);
export const DEFAULT_VIEWPORT_VIEWS = Object.freeze({ full: 'camera', topLeft: 'top', topRight: 'camera', bottomLeft: 'front', bottomRight: 'right' });

const CAMERA_DIRECTION = (() => {
    const l = Math.hypot(1, -1, 0.7);
    return [1 / l, -1 / l, 0.7 / l];
})();
export const VIEW_DIRECTIONS = Object.freeze({
    front: [0, -1, 0], back: [0, 1, 0], top: [0, 0, 1], bottom: [0, 0, -1], left: [-1, 0, 0], right: [1, 0, 0], camera: CAMERA_DIRECTION,
});
export const VIEW_UPS = Object.freeze({
    front: [0, 0, 1], back: [0, 0, 1], top: [0, 1, 0], bottom: [0, -1, 0], left: [0, 0, 1], right: [0, 0, 1], camera: [0, 0, 1],
});

export const DEFAULT_CAMERA = Object.freeze({ position: [4, -6, 3], target: [0, 0, 0.75] });
// The back end's text for "computed on a GPU": a scene holding any other is refused when
// it is opened again.
export const GPU_LIGHT_SOLVER = GPU_SOLVER;

const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isVector = (v) => Array.isArray(v) && v.length === 3 && v.every((x) => typeof x === 'number' && Number.isFinite(x));

export function defaultViewCamera(view) {
    if (view === 'camera') return { position: [...DEFAULT_CAMERA.position], target: [...DEFAULT_CAMERA.target], zoom: 1 };
    const d = VIEW_DIRECTIONS[view] ?? VIEW_DIRECTIONS.front;
    return { position: d.map((x) => x * 8), target: [0, 0, 0], zoom: 1 };
}

export function normalizeCamera(camera, view) {
    const fallback = defaultViewCamera(view);
    if (!isObject(camera)) return fallback;
    const zoom = typeof camera.zoom === 'number' && Number.isFinite(camera.zoom) ? Math.max(0.01, camera.zoom) : 1;
    return {
        position: isVector(camera.position) ? [...camera.position] : fallback.position,
        target: isVector(camera.target) ? [...camera.target] : fallback.target,
        zoom,
    };
}

// The camera a viewport reports: the one it was given, as long as it still shows it.
// Orbit controls keep the camera a hair away from the poles of its orbit and rebuild the
// position from spherical coordinates on every update, which moves a given camera slightly
// (up to a millionth of its distance) without the user doing anything; reporting that
// would change the saved document on every open and save. `applied` is the camera as the
// controls first placed it; what is shown within a billionth of that is still the given
// camera, anything further is a move.
export function unchangedCamera(given, applied, shown, tolerance = 1e-9) {
    if (!isObject(given) || !isObject(applied) || !isObject(shown)) return shown;
    const near = (a, b) => typeof a === 'number' && typeof b === 'number'
        && Math.abs(a - b) <= tolerance * Math.max(1, Math.abs(a), Math.abs(b));
    const sameVector = (u, v) => isVector(u) && isVector(v) && u.every((x, i) => near(x, v[i]));
    const same = sameVector(applied.position, shown.position) && sameVector(applied.target, shown.target) && near(applied.zoom, shown.zoom);
    if (!same || !isVector(given.position) || !isVector(given.target)) return shown;
    return { position: [...given.position], target: [...given.target], zoom: given.zoom };
}

export function defaultViewerState() {
    return normalizeViewerState(null);
}

// A stored interface state as the viewer uses it (keys in their saved order).
export function normalizeViewerState(state, { dashboard = false } = {}) {
    const s = isObject(state) ? state : {};
    const viewCameras = {};
    for (const view of VIEWS) {
        const stored = isObject(s.viewCameras) ? s.viewCameras[view] : (isObject(s.views) && isObject(s.views[view]) ? s.views[view].camera : undefined);
        viewCameras[view] = normalizeCamera(stored, view);
    }
    const hasSavedMap = isObject(s.savedViewCameras);
    const savedViewCameras = {};
    for (const view of VIEWS) savedViewCameras[view] = hasSavedMap && s.savedViewCameras[view] === true;
    const viewports = {};
    for (const key of VIEWPORTS) {
        const stored = isObject(s.viewports) ? s.viewports[key] : undefined;
        const view = isObject(stored) && VIEWS.includes(stored.view) ? stored.view : DEFAULT_VIEWPORT_VIEWS[key];
        let camera;
        if (isObject(stored) && isObject(stored.camera)) {
            camera = normalizeCamera(stored.camera, view);
            viewCameras[view] = copy(camera);
            if (!hasSavedMap) savedViewCameras[view] = true;
        } else {
            camera = copy(viewCameras[view]);
        }
        viewports[key] = { view, camera };
    }
    return {
        layout: !dashboard && s.layout === 'quad' ? 'quad' : 'full',
        renderMode: s.renderMode === 'wireframe' ? 'wireframe' : 'solid',
        hiddenObjectPaths: [...new Set((Array.isArray(s.hiddenObjectPaths) ? s.hiddenObjectPaths : []).filter((p) => typeof p === 'string' && p !== ''))].sort(),
        savedViewCameras,
        viewCameras,
        viewports,
    };
}

// ---- the scene document --------------------------------------------------------------------

export const DISTANCE_UNITS = Object.freeze({ m: 1, cm: 100, mm: 1000 });

export function defaultLightSettings() {
    return { solver: GPU_LIGHT_SOLVER, gpuPreference: null, randomSeed: 0, globalRayCount: 50000, updateInterval: 0.1 };
}

export function defaultScene() {
    return {
        schemaVersion: 9,
        displayDistanceUnit: 'cm',
        camera: { position: [...DEFAULT_CAMERA.position], target: [...DEFAULT_CAMERA.target] },
        nodes: {},
        radiationSchema: 'par400700PhotonV1',
        skyDistributionProfile: 'isotropicSkyV1',
        skyDiscretizationProfile: 'turtle46V1',
        environmentalDriver: { mode: 'disabled' },
        lightSettings: defaultLightSettings(),
    };
}

// The scene a viewer works on: a deep copy of an acceptable document with its missing
// parts defaulted, else the default scene. Older scale factors are baked into the
// dimensions; one that cannot be throws with its message.
export function acceptScene(scene) {
    if (!isObject(scene) || scene.schemaVersion !== 9 || !Object.hasOwn(DISTANCE_UNITS, scene.displayDistanceUnit)) return defaultScene();
    const out = copy(scene);
    const defaults = defaultScene();
    if (!isObject(out.camera)) out.camera = defaults.camera;
    if (!isObject(out.nodes)) out.nodes = {};
    for (const key of ['radiationSchema', 'skyDistributionProfile', 'skyDiscretizationProfile']) {
        if (typeof out[key] !== 'string') out[key] = defaults[key];
    }
    if (!isObject(out.environmentalDriver)) out.environmentalDriver = defaults.environmentalDriver;
    out.lightSettings = { ...defaults.lightSettings, ...(isObject(out.lightSettings) ? out.lightSettings : {}) };
    bakeLegacySceneScales(out, Number.MIN_VALUE);
    return out;
}

// The scene as it leaves the viewer: without the fields only the viewer uses.
export function sceneForSaving(scene) {
    const out = copy(scene);
    for (const node of Object.values(out?.nodes ?? {})) {
        if (!isObject(node)) continue;
        delete node.positionBeforeParentShape;
        if (isObject(node.transform)) delete node.transform.scale;
    }
    return out;
}

export function displayDistanceFactor(unit) {
    return DISTANCE_UNITS[unit] ?? 1;
}

export const metresToDisplayDistance = (metres, unit) => metres * displayDistanceFactor(unit);
export const displayDistanceToMetres = (value, unit) => value / displayDistanceFactor(unit);

// ---- shapes ----------------------------------------------------------------------------------

export const DEFAULT_DIMENSIONS = Object.freeze({
    cuboid: Object.freeze({ length: 1, width: 0.4, height: 0.8 }),
    cylinder: Object.freeze({ length: 1, diameter: 0.2 }),
    ovalDisk: Object.freeze({ length: 0.8, width: 0.4, thickness: 0.05 }),
    ellipsoid: Object.freeze({ length: 1, diameter1: 0.4, diameter2: 0.8 }),
    custom: Object.freeze({ length: 1, width: 0.4, height: 0.8 }),
});

export const DIMENSION_FIELDS = Object.freeze({
    cuboid: [['length', 'Length', 'X'], ['width', 'Width', 'Y'], ['height', 'Height', 'Z']],
    cylinder: [['length', 'Length', 'X'], ['diameter', 'Diameter', 'Y']],
    ovalDisk: [['length', 'Length', 'X'], ['width', 'Width', 'Y'], ['thickness', 'Thickness', 'Z']],
    ellipsoid: [['length', 'Length', 'X'], ['diameter1', 'Diameter 1', 'Y'], ['diameter2', 'Diameter 2', 'Z']],
    custom: [['length', 'Length', 'X'], ['width', 'Width', 'Y'], ['height', 'Height', 'Z']],
});

// The model axes' colours: the gizmo's handles and the dimension fields they scale.
export const AXIS_COLOURS = Object.freeze({ X: '#f05a4f', Y: '#6ccc15', Z: '#4da3ff' });

export const MINIMUM_DIMENSION = 1e-6;
export const minimumOfDimension = (shapeKey, field) => (shapeKey === 'cuboid' && field === 'height' ? 0 : MINIMUM_DIMENSION);

export function defaultSceneColour(shape) {
    const key = sceneShapeKey(shape);
    if (key === 'cylinder') return [0.36, 0.22, 0.1];
    if (key === 'ovalDisk') return [0.18, 0.62, 0.2];
    return [0.35, 0.65, 0.25];
}

const LABEL_TO_SCENE = { None: 'none', Cuboid: 'cuboid', Cylinder: 'cylinder', 'Oval disk': 'ovalDisk', Ellipsoid: 'ellipsoid' };

export function sceneShapeFromSettings(settings) {
    if (settings?.shape === 'Custom' && typeof settings.customObjectInputId === 'string' && settings.customObjectInputId !== '') {
        return { custom: { inputId: settings.customObjectInputId } };
    }
    return LABEL_TO_SCENE[settings?.shape] ?? 'none';
}

export const isShaped = (shape) => sceneShapeKey(shape) !== 'none';

// ---- topology reconciliation ---------------------------------------------------------------

function templateLook(settings) {
    const color = Array.isArray(settings?.material?.color) ? [...settings.material.color] : null;
    return {
        shape: sceneShapeFromSettings(settings),
        interceptLight: settings?.interceptLight === true,
        color,
        opticalProperties: copy(settings?.opticalProperties ?? null),
    };
}

const copyShape = (shape) => (typeof shape === 'string' ? shape : copy(shape));

function ensureDimensionSet(node) {
    const key = sceneShapeKey(node.shape);
    if (!isObject(node.dimensions)) node.dimensions = {};
    if (DEFAULT_DIMENSIONS[key] && !isObject(node.dimensions[key])) node.dimensions[key] = { ...DEFAULT_DIMENSIONS[key] };
}

// The fallback when the topology cannot be fetched: the scene's active nodes.
export function fallbackTopologyFromScene(scene) {
    return Object.entries(scene?.nodes ?? {}).filter(([, n]) => n?.active !== false).map(([path, n]) => {
        const dot = path.lastIndexOf('.');
        return {
            nodeType: 'instance', path, name: path.slice(dot + 1),
            parentPath: typeof n.parentPath === 'string' ? n.parentPath : (dot > 0 ? path.slice(0, dot) : null), index: null,
        };
    });
}

// Links the scene's nodes to the model's instances: every instance gets a node (a new
// family member inherits the size of its highest sibling), every other node is kept but
// inactive so that an instance that returns finds its settings again. Changes
// `scene.nodes` in place and answers the list of paths whose nodes were created.
export function reconcileSceneNodes(scene, topology, settingsOf) {
    if (!isObject(scene.nodes)) scene.nodes = {};
    const nodes = scene.nodes;
    const list = (Array.isArray(topology) ? topology : []).filter((n) => n && typeof n.path === 'string');
    const byPath = new Map(list.map((n) => [n.path, n]));
    const instancePaths = new Set(list.filter((n) => n.nodeType !== 'deferredFamily').map((n) => n.path));
    // per family slot, the member with the highest index that already has a node: every
    // member listed is active once reconciled, so it is the one a new member copies
    const donors = new Map();
    for (const n of list) {
        if (n.nodeType === 'deferredFamily' || !n.parentPath || !isObject(nodes[n.path])) continue;
        const best = donors.get(n.parentPath);
        if (!best || Number(n.index ?? -1) > Number(best.index ?? -1)) donors.set(n.parentPath, n);
    }
    const created = [];
    // one look per template: its settings are read once, not once per instance
    const looks = new Map();
    const lookOf = (name) => {
        if (!looks.has(name)) looks.set(name, templateLook(settingsOf(name)));
        return looks.get(name);
    };
    for (const topo of list) {
        if (topo.nodeType === 'deferredFamily') continue;
        const look = lookOf(topo.templateName);
        const parentNode = topo.parentPath ? byPath.get(topo.parentPath) : null;
        let parentPath = null;
        if (parentNode && parentNode.nodeType === 'deferredFamily') {
            const owner = parentNode.parentInstancePath ?? parentNode.parentPath ?? null;
            if (owner && instancePaths.has(owner)) parentPath = owner;
        } else if (parentNode && instancePaths.has(parentNode.path)) {
            parentPath = parentNode.path;
        }
        const colour = look.color ?? defaultSceneColour(look.shape);
        let node = nodes[topo.path];
        if (isObject(node)) {
            node.active = true;
            node.shape = copyShape(look.shape);
            node.parentPath = parentPath;
            node.interceptLight = look.interceptLight;
            node.material = { ...(isObject(node.material) ? node.material : {}), color: [...colour] };
            if (look.opticalProperties) node.opticalProperties = copy(look.opticalProperties);
            if (!isObject(node.transform)) node.transform = { position: [0, 0, 0], rotation: [0, 0, 0, 1] };
            ensureDimensionSet(node);
            continue;
        }
        node = {
            active: true,
            shape: copyShape(look.shape),
            parentPath,
            interceptLight: look.interceptLight,
            transform: { position: [0, 0, 0], rotation: [0, 0, 0, 1] },
            dimensions: {},
            material: { color: [...colour] },
        };
        if (look.opticalProperties) node.opticalProperties = copy(look.opticalProperties);
        ensureDimensionSet(node);
        if (parentNode && parentNode.nodeType === 'deferredFamily') {
            const highest = donors.get(parentNode.path);
            let donor = highest ? nodes[highest.path] : null;
            if (!donor && parentPath) {
                const parentTopo = byPath.get(parentPath);
                if (parentTopo && parentTopo.templateName === topo.templateName && isObject(nodes[parentPath])) donor = nodes[parentPath];
            }
            if (donor) {
                node.dimensions = { ...node.dimensions, ...copy(donor.dimensions ?? {}) };
                ensureDimensionSet(node);
                if (Array.isArray(donor.transform?.rotation)) node.transform.rotation = [...donor.transform.rotation];
            }
        }
        nodes[topo.path] = node;
        created.push(topo.path);
    }
    // one enumeration of a large node map serves both passes
    const paths = Object.keys(nodes);
    for (const path of paths) {
        if (!instancePaths.has(path) && isObject(nodes[path])) nodes[path].active = false;
    }
    applyAttachment(scene, paths);
    return created;
}

// A child of an active shaped parent sits on the parent's tip: its own position is
// remembered while it hangs there and given back when the parent loses its shape.
export function isRigidlyAttached(scene, path) {
    const node = scene?.nodes?.[path];
    if (!isObject(node) || node.active === false || typeof node.parentPath !== 'string') return false;
    const parent = scene.nodes[node.parentPath];
    return isObject(parent) && parent.active !== false && isShaped(parent.shape);
}

export function applyAttachment(scene, paths = Object.keys(scene?.nodes ?? {})) {
    for (const path of paths) {
        const node = scene.nodes[path];
        if (!isObject(node)) continue;
        if (!isObject(node.transform)) node.transform = { position: [0, 0, 0], rotation: [0, 0, 0, 1] };
        if (isRigidlyAttached(scene, path)) {
            if (!Array.isArray(node.positionBeforeParentShape)) {
                node.positionBeforeParentShape = isVector(node.transform.position) ? [...node.transform.position] : [0, 0, 0];
            }
            node.transform.position = [0, 0, 0];
        } else if (Array.isArray(node.positionBeforeParentShape)) {
            node.transform.position = [...node.positionBeforeParentShape];
            delete node.positionBeforeParentShape;
        }
    }
}

// What a node's pivot was built from; a pivot whose signature is unchanged is reused.
export function nodeSignature(node, extra = '') {
    return JSON.stringify([node?.transform?.position, node?.transform?.rotation, node?.shape, node?.dimensions?.[sceneShapeKey(node?.shape)], node?.material, extra]);
}

// ---- hiding and showing ----------------------------------------------------------------------

// ancestorsOf(path) -> list of ancestor paths, nearest first.
export function makeAncestry(topology, scene) {
    const byPath = new Map((Array.isArray(topology) ? topology : []).filter((n) => n && typeof n.path === 'string').map((n) => [n.path, n]));
    const parentOf = (path) => {
        const topo = byPath.get(path);
        if (topo && typeof topo.parentPath === 'string') return topo.parentPath;
        const node = scene?.nodes?.[path];
        if (isObject(node) && typeof node.parentPath === 'string') return node.parentPath;
        const dot = path.lastIndexOf('.');
        return dot > 0 ? path.slice(0, dot) : null;
    };
    return (path) => {
        const out = [];
        const seen = new Set([path]);
        let current = parentOf(path);
        while (current && !seen.has(current)) {
            seen.add(current);
            out.push(current);
            current = parentOf(current);
        }
        return out;
    };
}

export function isPathHidden(hidden, ancestorsOf, path) {
    const set = hidden instanceof Set ? hidden : new Set(hidden);
    if (set.has(path)) return true;
    return ancestorsOf(path).some((a) => set.has(a));
}

export function hideObjectPaths(hidden, ancestorsOf, allPaths, paths) {
    const set = new Set(hidden);
    for (const path of paths) {
        for (const other of allPaths) if (ancestorsOf(other).includes(path)) set.delete(other);
        set.add(path);
    }
    return [...set].sort();
}

// Shows the paths and only them: a hidden ancestor is opened and its other children
// hidden instead.
export function showObjectPaths(hidden, ancestorsOf, allPaths, paths) {
    const set = new Set(hidden);
    const shown = new Set(paths);
    for (const path of paths) {
        const ancestors = ancestorsOf(path);
        const hiddenAncestors = ancestors.filter((a) => set.has(a));
        set.delete(path);
        for (const a of ancestors) set.delete(a);
        for (const other of allPaths) if (ancestorsOf(other).includes(path)) set.delete(other);
        for (const a of hiddenAncestors) {
            for (const child of allPaths) {
                const chain = ancestorsOf(child);
                if (chain[0] !== a) continue;
                const onWay = child === path || ancestors.includes(child) || [...shown].some((s) => s === child || ancestorsOf(s).includes(child));
                if (!onWay) set.add(child);
            }
        }
    }
    return [...set].sort();
}

// Keeps active scene paths and family slots whose parent instance is active.
export function pruneHiddenPaths(hidden, scene, topology) {
    const active = (path) => isObject(scene?.nodes?.[path]) && scene.nodes[path].active !== false;
    const slots = new Map((Array.isArray(topology) ? topology : []).filter((n) => n?.nodeType === 'deferredFamily').map((n) => [n.path, n]));
    return [...new Set(hidden)].filter((p) => {
        if (active(p)) return true;
        const slot = slots.get(p);
        const owner = slot ? (slot.parentInstancePath ?? slot.parentPath) : null;
        return Boolean(owner) && active(owner);
    }).sort();
}

// ---- framing, grid, quad, sun -----------------------------------------------------------------

export function frameOrthographic(center, radius, direction, ratio) {
    const r = Math.max(0.001, radius);
    const zoom = Math.max(0.01, Math.min(4, 4 * ratio) / (1.15 * r));
    const distance = Math.max(8, 4 * r);
    return {
        zoom, target: [...center], position: center.map((c, i) => c + direction[i] * distance), near: 0.01, far: Math.max(1000, 20 * r),
    };
}

// A camera with a field of view: the sphere fits the narrower of the two half angles.
export function frameWithFieldOfView(center, radius, currentPosition, verticalFovDegrees, ratio) {
    const r = Math.max(0.001, radius);
    const halfVertical = (verticalFovDegrees * Math.PI) / 360;
    const halfHorizontal = Math.atan(Math.tan(halfVertical) * ratio);
    const half = Math.min(halfVertical, halfHorizontal);
    const distance = (1.15 * r) / Math.sin(half);
    let direction = currentPosition.map((p, i) => p - center[i]);
    let length = Math.hypot(...direction);
    if (!(length > 1e-12)) {
        direction = [...VIEW_DIRECTIONS.camera];
        length = 1;
    }
    direction = direction.map((d) => d / length);
    return {
        distance, target: [...center], position: center.map((c, i) => c + direction[i] * distance),
        near: Math.max(0.00001, distance / 1000), far: Math.max(1, distance + 20 * r),
    };
}

export function gridLayout(unit) {
    const coarse = { size: 12, divisions: 24, colours: ['#777777', '#555555'] };
    if (unit === 'cm') return { coarse, fine: { size: 4, divisions: 400, colours: ['#666666', '#484d50'], lift: 0.0001 } };
    if (unit === 'mm') return { coarse, fine: { size: 1, divisions: 200, colours: ['#666666', '#484d50'], lift: 0.0001 } };
    return { coarse, fine: null };
}

// Viewport rectangles in canvas pixels, y from the top.
export function viewportRects(layout, width, height) {
    if (layout !== 'quad') return { full: { x: 0, y: 0, width, height } };
    const left = Math.floor(width / 2);
    const top = Math.floor(height / 2);
    return {
        topLeft: { x: 0, y: 0, width: left, height: top },
        topRight: { x: left, y: 0, width: width - left, height: top },
        bottomLeft: { x: 0, y: top, width: left, height: height - top },
        bottomRight: { x: left, y: top, width: width - left, height: height - top },
    };
}

export function sunPlacement(state, bounds) {
    const d = state?.sceneToSun;
    const par = state?.directNormalPar;
    if (state?.visible !== true || !isVector(d) || Math.hypot(...d) === 0 || typeof par !== 'number' || !Number.isFinite(par) || par <= 0) {
        return { visible: false };
    }
    const length = Math.hypot(...d);
    const direction = d.map((x) => x / length);
    let center = [0, 0, 0];
    let size = 2;
    if (bounds) {
        center = bounds.min.map((m, i) => (m + bounds.max[i]) / 2);
        size = Math.max(1, Math.hypot(...bounds.max.map((m, i) => m - bounds.min[i])));
    }
    const distance = Math.max(6, 3 * size);
    const extent = Math.max(2, 0.75 * size);
    return {
        visible: true, direction, target: center, position: center.map((c, i) => c + direction[i] * distance),
        intensity: Math.min(4, 0.8 + par / 600), shadow: { left: -extent, right: extent, top: extent, bottom: -extent, near: 0.1, far: 2.5 * distance },
    };
}

// A colour given as "#rgb", "#rrggbb" or three numbers within 0..1; null otherwise.
export function parseOverrideColour(value) {
    if (typeof value === 'string') {
        const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(value.trim());
        if (!m) return null;
        const hex = m[1].length === 3 ? m[1].split('').map((c) => c + c).join('') : m[1];
        return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255);
    }
    if (Array.isArray(value) && value.length === 3 && value.every((x) => typeof x === 'number' && Number.isFinite(x))) return [...value];
    return null;
}

export function colourToHex(color) {
    const c = Array.isArray(color) ? color : [0, 0, 0];
    return `#${c.map((x) => Math.round(Math.min(1, Math.max(0, Number(x) || 0)) * 255).toString(16).padStart(2, '0')).join('')}`;
}

export function hexToColour(hex) {
    return parseOverrideColour(hex);
}

// ---- the editor's rewrites ---------------------------------------------------------------------

// The scene after an instance of a family was removed: its nodes go, later siblings move
// down one index (parent paths too).
export function remapSceneAfterRemoval(scene, familyPath, removedIndex) {
    const nodes = {};
    for (const [path, node] of Object.entries(scene?.nodes ?? {})) {
        const next = remapPathAfterDeferredInstanceRemoval(path, familyPath, removedIndex);
        if (next === null) continue;
        const copyNode = copy(node);
        if (typeof copyNode.parentPath === 'string') {
            const parent = remapPathAfterDeferredInstanceRemoval(copyNode.parentPath, familyPath, removedIndex);
            if (parent === null) continue;
            copyNode.parentPath = parent;
        }
        nodes[next] = copyNode;
    }
    scene.nodes = nodes;
    return scene;
}

export function remapPathsAfterRemoval(paths, familyPath, removedIndex) {
    const out = [];
    for (const p of paths) {
        const next = remapPathAfterDeferredInstanceRemoval(p, familyPath, removedIndex);
        if (next !== null && !out.includes(next)) out.push(next);
    }
    return out;
}

// The gizmo's factors while a scale drag runs: each at least 1e-6 (1 when not finite);
// a cylinder's diameter follows one radial factor, Z when its handle is dragged.
export function gizmoScaleFactors(scale, shapeKey, axis) {
    const f = scale.map((x) => (Number.isFinite(x) ? Math.max(1e-6, x) : 1));
    if (shapeKey === 'cylinder') {
        const radial = axis === 'Z' ? f[2] : f[1];
        return [f[0], radial, radial];
    }
    return f;
}

// A new custom dimension set from the shape the object had before.
export function customDimensionsFrom(previous, referenceDimensions) {
    const p = isObject(previous) ? previous : {};
    const ref = Array.isArray(referenceDimensions) && referenceDimensions.length === 3 && referenceDimensions.every((x) => Number.isFinite(x) && x > 0) ? referenceDimensions : null;
    const first = (...values) => values.find((v) => typeof v === 'number' && Number.isFinite(v));
    return {
        length: first(p.length) ?? 1,
        width: first(p.width, p.diameter1, p.diameter) ?? (ref ? ref[1] / ref[0] : 0.4),
        height: first(p.height, p.thickness, p.diameter2, p.diameter) ?? (ref ? ref[2] / ref[0] : 0.8),
    };
}
