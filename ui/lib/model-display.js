// The names under which submodel instances are shown. Every selection, scene object,
// saved setting and model reference keeps its canonical path ("stem.stem[0].leaf");
// only labels change: a family with a single member shows that member without its
// "[0]", so a model with one stem per stem reads "stem.stem.leaf".

const INDEXED_TAIL = /^(.*)\[(\d+)\]$/;

function pathOf(entry) {
    if (typeof entry === 'string') return entry;
    if (entry && typeof entry === 'object' && typeof entry.path === 'string' && entry.nodeType !== 'deferredFamily') return entry.path;
    return null;
}

// Dotted segments of a path; dots inside brackets never occur in canonical paths.
function segmentsOf(path) {
    return path.split('.');
}

export function createContext(instances = [], topology = []) {
    const list = Array.isArray(instances) ? instances : [];
    const nodes = Array.isArray(topology) ? topology : [];
    const known = new Set();
    for (const entry of list) {
        const path = pathOf(entry);
        if (path) known.add(path);
    }
    const slots = new Map();
    for (const node of nodes) {
        if (node && node.nodeType === 'deferredFamily' && typeof node.path === 'string') slots.set(node.path, node);
    }
    // family path -> member indices among the given instances
    const families = new Map();
    for (const path of known) {
        const match = INDEXED_TAIL.exec(path);
        if (!match) continue;
        const members = families.get(match[1]) ?? [];
        members.push(match[2]);
        families.set(match[1], members);
    }
    const singletons = new Set();
    for (const [family, members] of families) {
        if (members.length !== 1 || members[0] !== '0') continue;
        const slot = slots.get(family);
        if (slot && Number(slot.size) !== 1) continue;
        singletons.add(`${family}[0]`);
    }

    const isSingleton = (path) => typeof path === 'string' && singletons.has(path);

    function format(path) {
        if (path === null || path === undefined) return '';
        if (typeof path !== 'string') return path;
        if (singletons.size === 0) return path;
        const parts = segmentsOf(path);
        let prefix = '';
        const shown = parts.map((segment, i) => {
            prefix = i === 0 ? segment : `${prefix}.${segment}`;
            return singletons.has(prefix) ? segment.slice(0, -3) : segment;
        });
        return shown.join('.');
    }

    function label(path) {
        const text = format(path);
        if (typeof text !== 'string') return text;
        const parts = segmentsOf(text);
        return parts[parts.length - 1];
    }

    function project(node, displayParentPath) {
        let source = node;
        let family = null;
        if (node.nodeType === 'deferredFamily') {
            const member = (node.children ?? []).find((child) => child && child.path === `${node.path}[0]`);
            if (member && singletons.has(member.path)) {
                family = node;
                source = member;
            }
        }
        const copy = { ...source };
        if (family) {
            copy.familyActionPath = family.path;
            copy.familyCanAdd = family.canAdd;
        }
        copy.canonicalParentPath = source.parentPath ?? null;
        copy.parentPath = displayParentPath;
        copy.displayName = source.nodeType === 'deferredFamily' ? source.name : label(source.path);
        copy.children = (source.children ?? []).filter(Boolean).map((child) => project(child, source.path));
        return copy;
    }

    function projectTree(roots) {
        return (Array.isArray(roots) ? roots : []).filter(Boolean).map((root) => project(root, null));
    }

    return { known, singletons, format, label, projectTree, isSingleton };
}

// All display ancestors of the given paths in a projected tree, each once, in the order
// they are found: what must be open for the paths to be seen.
export function ancestorPaths(roots, paths) {
    const byPath = new Map();
    const walk = (nodes) => {
        for (const node of Array.isArray(nodes) ? nodes : []) {
            if (!node || typeof node.path !== 'string') continue;
            byPath.set(node.path, node);
            walk(node.children);
        }
    };
    walk(roots);
    const out = [];
    const seen = new Set();
    for (const path of Array.isArray(paths) ? paths : [paths]) {
        let node = byPath.get(path);
        const visited = new Set();
        while (node && typeof node.parentPath === 'string' && !visited.has(node.path)) {
            visited.add(node.path);
            const parent = node.parentPath;
            if (!seen.has(parent)) {
                seen.add(parent);
                out.push(parent);
            }
            node = byPath.get(parent);
        }
    }
    return out;
}

function simulationPageOf(owner) {
    const app = owner?.app ?? globalThis.arborixApp ?? null;
    return app?.simulationModule ?? null;
}

// The topology and instance lists a page module or window shows. One topology is shared
// by every page of a window once the Simulation page has loaded it; the size of a family
// is never guessed from scene objects or filtered component lists.
export function ownerLists(owner) {
    const simulation = simulationPageOf(owner);
    let topology;
    let shared = false;
    if (simulation && simulation.modelTopologyLoaded === true && Array.isArray(simulation.modelTopologyNodes)) {
        topology = simulation.modelTopologyNodes;
        shared = true;
    } else if (Array.isArray(owner?.modelTopologyNodes)) {
        topology = owner.modelTopologyNodes;
    } else if (Array.isArray(owner?.topologyNodes)) {
        topology = owner.topologyNodes;
    } else {
        topology = EMPTY;
    }
    let instances;
    if (shared || owner?.modelTopologyLoaded === true || (owner?.modelTopologyLoaded !== false && topology.length > 0)) {
        instances = topology;
    } else if (Array.isArray(owner?.modelComponents?.submodels)) {
        instances = owner.modelComponents.submodels;
    } else if (Array.isArray(owner?.submodels)) {
        instances = owner.submodels;
    } else if (Array.isArray(simulation?.modelComponents?.submodels)) {
        instances = simulation.modelComponents.submodels;
    } else {
        instances = EMPTY;
    }
    return { instances, topology };
}

const EMPTY = Object.freeze([]);
const contexts = new WeakMap();

// A context per owner, kept while its lists are the very same lists: any refresh
// (even to an empty list) hands over a new list and so builds a new context.
export function forOwner(owner) {
    const { instances, topology } = ownerLists(owner);
    if (owner === null || (typeof owner !== 'object' && typeof owner !== 'function')) return createContext(instances, topology);
    const cached = contexts.get(owner);
    if (cached && cached.instances === instances && cached.topology === topology) return cached.context;
    const context = createContext(instances, topology);
    contexts.set(owner, { instances, topology, context });
    return context;
}
