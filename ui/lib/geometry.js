// Geometry components: each dimension of a scene object's shape, and its calculated
// area and volume, as model components that can be listed, charted and given a
// starting value. An abstract name ("__geometry__:length") stands for a field of
// whatever objects are selected; a concrete one ("plant.leaf[0].geom.length") for one
// object's. Values are metres (m^2, m^3); only labels use the display unit.

export const GEOMETRY_PREFIX = '__geometry__:';
const CONCRETE_MARKER = '.geom.';

export const SHAPE_DIMENSIONS = Object.freeze({
    cuboid: Object.freeze(['length', 'width', 'height']),
    cylinder: Object.freeze(['length', 'diameter']),
    ovalDisk: Object.freeze(['length', 'width', 'thickness']),
    ellipsoid: Object.freeze(['length', 'diameter1', 'diameter2']),
    custom: Object.freeze(['length', 'width', 'height']),
    mesh: Object.freeze([]),
});
export const METRIC_FIELDS = Object.freeze(['area', 'volume']);

export const geometryComponentName = (field) => `${GEOMETRY_PREFIX}${field}`;
export const isGeometryComponentName = (name) => typeof name === 'string' && name.startsWith(GEOMETRY_PREFIX);
export const geometryFieldFromComponentName = (name) => (isGeometryComponentName(name) ? name.slice(GEOMETRY_PREFIX.length) : null);
export const concreteGeometryComponentName = (path, field) => `${path}${CONCRETE_MARKER}${field}`;

// {path, field} of a concrete name; null when the marker is missing or at the start.
export function geometryComponentParts(name) {
    if (typeof name !== 'string') return null;
    const at = name.lastIndexOf(CONCRETE_MARKER);
    if (at <= 0) return null;
    const field = name.slice(at + CONCRETE_MARKER.length);
    return field === '' ? null : { path: name.slice(0, at), field };
}

export const isConcreteGeometryComponentName = (name) => geometryComponentParts(name) !== null;

export function geometryPowerForField(field) {
    if (field === 'area') return 2;
    if (field === 'volume') return 3;
    return 1;
}

// The shape's name: "mesh" and "custom" for shape objects, the text for the others,
// null for anything unrecognised.
export function normalizeSceneShape(shape) {
    if (shape && typeof shape === 'object') {
        if (shape.custom) return 'custom';
        if (shape.mesh) return 'mesh';
        return null;
    }
    if (shape === 'none') return 'none';
    return typeof shape === 'string' && shape in SHAPE_DIMENSIONS ? shape : null;
}

export const isGeometryShapeEditable = (shape) => {
    const s = normalizeSceneShape(shape);
    return s !== null && s !== 'none' && s !== 'mesh';
};
export const isUsableGeometryShape = (shape) => {
    const s = normalizeSceneShape(shape);
    return s !== null && s !== 'none';
};
export const geometryDimensionFieldsForShape = (shape) => [...(SHAPE_DIMENSIONS[normalizeSceneShape(shape)] ?? [])];

export function isWritableGeometryField(field) {
    return !METRIC_FIELDS.includes(field);
}

// The scene object of a path unless it is inactive.
export function geometryObject(scene, path) {
    const node = scene?.nodes?.[path];
    return node && node.active !== false ? node : null;
}

// A selection whose objects all have one editable shape: its fields; else not valid.
//   isLiveNode(path): a live submodel object that is not a family
export function geometrySelectionContext(scene, paths, isLiveNode) {
    const invalid = { valid: false, shape: null, fields: [] };
    if (!Array.isArray(paths) || paths.length === 0) return invalid;
    let shape = null;
    for (const path of paths) {
        if (path === '@top-level' || !isLiveNode(path)) return invalid;
        const node = geometryObject(scene, path);
        if (!node || !isGeometryShapeEditable(node.shape)) return invalid;
        const s = normalizeSceneShape(node.shape);
        if (shape !== null && s !== shape) return invalid;
        shape = s;
    }
    return { valid: true, shape, fields: [...SHAPE_DIMENSIONS[shape]] };
}

const finite = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// The starting value of an object's field: the override, else the scene's dimension.
export function startingValueMetres(scene, overrides, path, field) {
    const local = finite(overrides?.[path]?.[field]);
    if (local !== null) return local;
    const node = scene?.nodes?.[path];
    const shape = normalizeSceneShape(node?.shape);
    return finite(node?.dimensions?.[shape]?.[field]);
}

function applyDimension(scene, path, field, value) {
    const node = scene.nodes?.[path];
    if (!node || !isGeometryShapeEditable(node.shape) || !Number.isFinite(value)) return;
    const shape = normalizeSceneShape(node.shape);
    if (!SHAPE_DIMENSIONS[shape].includes(field)) return;
    node.dimensions ??= {};
    node.dimensions[shape] ??= {};
    node.dimensions[shape][field] = value;
}

// A copy of the scene with the starting values applied, then the simulated dimensions
// (`simulated`: Map concrete name -> metres at the moment shown).
export function buildEffectiveGeometryScene(scene, overrides, simulated = new Map()) {
    const copy = structuredClone(scene ?? {});
    for (const [path, fields] of Object.entries(overrides ?? {})) {
        for (const [field, value] of Object.entries(fields ?? {})) applyDimension(copy, path, field, value);
    }
    for (const [name, value] of simulated) {
        const parts = geometryComponentParts(name);
        if (parts) applyDimension(copy, parts.path, parts.field, value);
    }
    return copy;
}

// The same scene for a message written out at once (the 3D scene pop-up's): only the
// objects whose dimensions change are copied, the others are the scene's own and must
// not be changed. A deep copy of a thousand objects costs more than the whole message.
export function effectiveGeometrySceneForMessage(scene, overrides, simulated = new Map()) {
    const source = scene ?? {};
    const nodes = { ...(source.nodes ?? {}) };
    const copy = { ...source, nodes };
    const copied = new Set();
    const apply = (path, field, value) => {
        const node = nodes[path];
        if (!node || !Number.isFinite(value) || !isGeometryShapeEditable(node.shape)) return;
        if (!SHAPE_DIMENSIONS[normalizeSceneShape(node.shape)].includes(field)) return;
        if (!copied.has(path)) {
            const dimensions = {};
            for (const [shape, fields] of Object.entries(node.dimensions ?? {})) dimensions[shape] = { ...fields };
            nodes[path] = { ...node, dimensions };
            copied.add(path);
        }
        applyDimension(copy, path, field, value);
    };
    for (const [path, fields] of Object.entries(overrides ?? {})) {
        for (const [field, value] of Object.entries(fields ?? {})) apply(path, field, value);
    }
    for (const [name, value] of simulated) {
        const parts = geometryComponentParts(name);
        if (parts) apply(parts.path, parts.field, value);
    }
    return copy;
}

// Overrides that still apply to the scene: existing objects of an editable shape,
// dimension fields of that shape, finite values. A scene without nodes prunes nothing
// (it may not have been read yet).
export function pruneGeometryInitialValues(scene, overrides) {
    const nodes = scene?.nodes;
    if (!nodes || Object.keys(nodes).length === 0) return overrides ?? {};
    const kept = {};
    for (const [path, fields] of Object.entries(overrides ?? {})) {
        const node = nodes[path];
        if (!node || !isGeometryShapeEditable(node.shape)) continue;
        const allowed = SHAPE_DIMENSIONS[normalizeSceneShape(node.shape)];
        const entries = Object.entries(fields ?? {}).filter(([f, v]) => allowed.includes(f) && Number.isFinite(v));
        if (entries.length > 0) kept[path] = Object.fromEntries(entries);
    }
    return kept;
}

// Saves of one key at a time, only the newest value waiting: while a save runs, newer
// values replace the waiting one, and the save repeats while one waits.
//   queue.push(key, value) -> promise settled when that value (or a newer) was sent
export function createLatestValueQueue(send, onError = () => {}) {
    const queues = new Map();
    async function drain(key, q) {
        while (q.pending) {
            const { value, waiters } = q.pending;
            q.pending = null;
            try {
                await send(key, value);
            } catch (error) {
                onError(error, key, value);
            }
            waiters.forEach((w) => w());
        }
        q.saving = false;
        queues.delete(key);
    }
    return {
        push(key, value) {
            let q = queues.get(key);
            if (!q) queues.set(key, (q = { saving: false, pending: null }));
            const done = new Promise((resolve) => {
                if (q.pending) {
                    q.pending.value = value;
                    q.pending.waiters.push(resolve);
                } else {
                    q.pending = { value, waiters: [resolve] };
                }
            });
            if (!q.saving) {
                q.saving = true;
                void drain(key, q);
            }
            return done;
        },
        get size() {
            return queues.size;
        },
    };
}
