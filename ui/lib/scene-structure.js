// Pure functions over the model topology and the scene document: selecting ranges,
// connecting paths and groups of submodel instances, rewriting the model text when an
// instance of a deferred family is removed, and scaling scene-object dimensions.
// Loaded by the 3D modules (model-scene-structure.mjs) and importable in Node.

export const TOP_LEVEL_PATH = '@top-level';
export const MINIMUM_DIMENSION_METRES = 1e-6;

// ---- paths -------------------------------------------------------------------------------

function uniquePaths(paths) {
    const seen = new Set();
    const out = [];
    for (const path of paths) {
        if (typeof path !== 'string' || path === '' || seen.has(path)) continue;
        seen.add(path);
        out.push(path);
    }
    return out;
}

function topologyList(topology) {
    return (Array.isArray(topology) ? topology : []).filter((n) => n && typeof n.path === 'string');
}

const isSelectableNode = (node) => Boolean(node) && node.nodeType !== 'deferredFamily';

function nodeMap(topology) {
    const map = new Map();
    for (const node of topologyList(topology)) if (!map.has(node.path)) map.set(node.path, node);
    return map;
}

function selectablePaths(topology) {
    return topologyList(topology).filter(isSelectableNode).map((n) => n.path);
}

function parentOfPath(path) {
    const dot = path.lastIndexOf('.');
    return dot > 0 ? path.slice(0, dot) : null;
}

// ---- dimensions --------------------------------------------------------------------------

// shape key -> [field, axis (0 X, 1 Y, 2 Z), floor ('positive' | 'nonNegative')]
const SCALABLE_FIELDS = Object.freeze({
    cuboid: [['length', 0, 'positive'], ['width', 1, 'positive'], ['height', 2, 'nonNegative']],
    cylinder: [['length', 0, 'positive'], ['diameter', 1, 'positive']],
    ovalDisk: [['length', 0, 'positive'], ['width', 1, 'positive'], ['thickness', 2, 'positive']],
    ellipsoid: [['length', 0, 'positive'], ['diameter1', 1, 'positive'], ['diameter2', 2, 'positive']],
    custom: [['length', 0, 'positive'], ['width', 1, 'positive'], ['height', 2, 'positive']],
});

// The key under which a shape's dimensions are stored: the shape text, or "custom".
export function sceneShapeKey(shape) {
    if (typeof shape === 'string') return shape;
    if (shape && typeof shape === 'object') {
        if (shape.custom && typeof shape.custom === 'object') return 'custom';
        if (shape.mesh && typeof shape.mesh === 'object') return 'mesh';
    }
    return 'none';
}

export function scalableDimensionFields(shape) {
    return (SCALABLE_FIELDS[sceneShapeKey(shape)] ?? []).map(([field, axis, floor]) => ({ field, axis, floor }));
}

export function isDimensionScalableShape(shape) {
    return Object.hasOwn(SCALABLE_FIELDS, sceneShapeKey(shape));
}

export function nearlyEqual(a, b) {
    return Math.abs(a - b) <= 1e-6 * Math.max(1, Math.abs(a), Math.abs(b));
}

const isFiniteNumber = (v) => typeof v === 'number' && Number.isFinite(v);

export function scaleDimensionsForShape(shape, dimensions, scale, minimum = MINIMUM_DIMENSION_METRES) {
    const key = sceneShapeKey(shape);
    const fields = SCALABLE_FIELDS[key];
    if (!fields || !dimensions || typeof dimensions !== 'object') {
        throw new Error(`Shape '${key}' has no scalable dimensions`);
    }
    if (!Array.isArray(scale) || scale.length !== 3 || !scale.every(isFiniteNumber)) {
        throw new Error('Scale must contain three finite values');
    }
    if (key === 'cylinder' && !nearlyEqual(scale[1], scale[2])) {
        throw new Error('Cylinder Y and Z scale factors must match to preserve a circular diameter');
    }
    for (const [field] of fields) {
        if (!isFiniteNumber(dimensions[field])) throw new Error(`Dimension '${field}' must be finite before scaling`);
    }
    const out = { ...dimensions };
    for (const [field, axis, floor] of fields) {
        const value = dimensions[field] * scale[axis];
        out[field] = Math.max(floor === 'nonNegative' ? 0 : minimum, value);
    }
    return out;
}

// Older scenes kept a scale factor in an object's transform; the size now lives in the
// dimensions alone. A scale that cannot be carried over fails loudly instead of being
// dropped, so that no object silently changes its size.
export function bakeLegacySceneScales(scene, minimum = Number.MIN_VALUE) {
    const nodes = scene && typeof scene === 'object' && scene.nodes && typeof scene.nodes === 'object' ? scene.nodes : null;
    if (!nodes) return scene;
    const parents = new Set();
    for (const node of Object.values(nodes)) {
        if (node && typeof node.parentPath === 'string') parents.add(node.parentPath);
    }
    for (const [path, node] of Object.entries(nodes)) {
        const transform = node?.transform;
        if (!transform || typeof transform !== 'object' || !Object.hasOwn(transform, 'scale')) continue;
        const scale = transform.scale;
        delete transform.scale;
        const fail = (ending) => new Error(`Legacy scale for 3D object '${path}' ${ending}`);
        if (!Array.isArray(scale) || scale.length !== 3 || !scale.every((v) => isFiniteNumber(v) && v > 0)) {
            throw fail('must contain three positive finite values');
        }
        if (scale.every((v) => nearlyEqual(v, 1))) continue;
        if (parents.has(path)) throw fail('cannot be baked because it has child objects');
        const key = sceneShapeKey(node.shape);
        const set = node.dimensions?.[key];
        if (!isDimensionScalableShape(node.shape) || !set || typeof set !== 'object') {
            throw fail('cannot be baked because its shape has no editable dimensions');
        }
        node.dimensions[key] = scaleDimensionsForShape(node.shape, set, scale, minimum);
    }
    return scene;
}

// ---- selections --------------------------------------------------------------------------

// Shift-click in a submodel tree: the siblings from the anchor to the clicked node are
// added; null when the two are not selectable siblings (the caller falls back).
export function siblingRangeSelection(topology, currentPaths, anchorPath, clickedPath) {
    const nodes = nodeMap(topology);
    const anchor = nodes.get(anchorPath);
    const clicked = nodes.get(clickedPath);
    if (!isSelectableNode(anchor) || !isSelectableNode(clicked)) return null;
    const parent = anchor.parentPath ?? null;
    if ((clicked.parentPath ?? null) !== parent) return null;
    const siblings = topologyList(topology).filter((n) => isSelectableNode(n) && (n.parentPath ?? null) === parent).map((n) => n.path);
    const a = siblings.indexOf(anchorPath);
    const b = siblings.indexOf(clickedPath);
    const range = siblings.slice(Math.min(a, b), Math.max(a, b) + 1);
    return uniquePaths([...(Array.isArray(currentPaths) ? currentPaths : []), ...range]);
}

// Shift-click in a 3D view: the objects on the way from each selected object to the
// clicked one, through their nearest common (selectable) ancestor.
export function connectingTopologyPathSelection(topology, currentPaths, clickedPath, selectable) {
    const nodes = nodeMap(topology);
    const allowed = new Set(Array.isArray(selectable) ? selectable : selectablePaths(topology));
    if (typeof clickedPath !== 'string' || !allowed.has(clickedPath)) return [];
    const others = uniquePaths(Array.isArray(currentPaths) ? currentPaths : []).filter((p) => p !== clickedPath && allowed.has(p));
    if (others.length === 0) return [clickedPath];
    const chain = (path) => {
        const out = [];
        const seen = new Set();
        let current = path;
        while (typeof current === 'string' && current !== '' && !seen.has(current)) {
            seen.add(current);
            out.push(current);
            const node = nodes.get(current);
            current = node ? (node.parentPath ?? null) : parentOfPath(current);
        }
        return out;
    };
    const clickedChain = chain(clickedPath);
    const result = new Set();
    for (const other of others) {
        const otherChain = chain(other);
        const otherSet = new Set(otherChain);
        let meetIndex = clickedChain.findIndex((p) => otherSet.has(p));
        if (meetIndex < 0) {
            result.add(clickedPath);
            result.add(other);
            continue;
        }
        while (meetIndex < clickedChain.length && !allowed.has(clickedChain[meetIndex])) meetIndex += 1;
        if (meetIndex >= clickedChain.length) {
            // no selectable meeting point: the two chains up to where they meet
            meetIndex = clickedChain.findIndex((p) => otherSet.has(p));
        }
        const meet = clickedChain[meetIndex];
        for (const p of clickedChain.slice(0, meetIndex + 1)) if (allowed.has(p)) result.add(p);
        const otherMeet = otherChain.indexOf(meet);
        for (const p of otherChain.slice(0, otherMeet < 0 ? otherChain.length : otherMeet + 1)) if (allowed.has(p)) result.add(p);
    }
    const order = topologyList(topology).map((n) => n.path);
    const inTopology = order.filter((p) => result.has(p));
    const outside = [...result].filter((p) => !nodes.has(p));
    return uniquePaths([...inTopology, ...outside]);
}

// The context menu's "Select all": the top level selects everything; an instance selects
// every instance of its template anywhere in the model.
export function submodelBulkSelectionPaths(topology, activatedPath) {
    if (activatedPath === TOP_LEVEL_PATH) return uniquePaths([TOP_LEVEL_PATH, ...selectablePaths(topology)]);
    const node = nodeMap(topology).get(activatedPath);
    if (!node) return [];
    const template = typeof node.templateName === 'string' ? node.templateName.trim() : '';
    if (template === '') return [activatedPath];
    return uniquePaths(topologyList(topology)
        .filter((n) => isSelectableNode(n) && typeof n.templateName === 'string' && n.templateName.trim() === template)
        .map((n) => n.path));
}

// The context menu's "Select children": all descendants, then one group per template.
export function submodelChildSelectionGroups(topology, activatedPath) {
    const list = topologyList(topology);
    const activated = nodeMap(topology).get(activatedPath);
    if (!isSelectableNode(activated)) return [];
    const children = new Map();
    for (const node of list) {
        const parent = node.parentPath ?? null;
        if (parent === null) continue;
        if (!children.has(parent)) children.set(parent, []);
        children.get(parent).push(node.path);
    }
    const below = new Set();
    const stack = [activatedPath];
    while (stack.length > 0) {
        for (const child of children.get(stack.pop()) ?? []) {
            if (below.has(child) || child === activatedPath) continue;
            below.add(child);
            stack.push(child);
        }
    }
    const descendants = list.filter((n) => below.has(n.path) && isSelectableNode(n));
    if (descendants.length === 0) return [];
    const groups = new Map();
    for (const node of descendants) {
        const label = [node.templateName, node.name, node.path]
            .map((v) => (typeof v === 'string' ? v.trim() : ''))
            .find((v) => v !== '');
        if (!label) continue;
        if (!groups.has(label)) groups.set(label, []);
        groups.get(label).push(node.path);
    }
    const labels = [...groups.keys()].sort((a, b) => a.localeCompare(b, undefined, { sensitivity: 'base' }));
    return [
        { id: 'all', label: 'All', paths: uniquePaths(descendants.map((n) => n.path)) },
        ...labels.map((label) => ({ id: `template:${label}`, label: `'${label}' items`, paths: uniquePaths(groups.get(label)) })),
    ];
}

// ---- deferred families -------------------------------------------------------------------

const IDENT = '[A-Za-z_][A-Za-z0-9_]*';
const SEGMENT = `${IDENT}(?:\\s*\\[\\s*\\d+\\s*\\])?`;
const DOTTED = `${SEGMENT}(?:\\s*\\.\\s*${SEGMENT})+`;
// prefix, path as written, "[" with blanks, size, "]" and the rest of the line
const MATERIALIZATION_LINE = new RegExp(`^(\\s*model\\s*\\(\\s*)(${DOTTED})(\\s*\\[\\s*)(\\d+)(\\s*\\]\\s*(?:,.*)?\\)\\s*(?:\\/\\/.*)?)$`);

export function readMaterializationLine(line) {
    const match = MATERIALIZATION_LINE.exec(line);
    if (!match) return null;
    return {
        prefix: match[1], writtenPath: match[2], path: match[2].replace(/\s+/g, ''),
        open: match[3], size: Number(match[4]), rest: match[5],
    };
}

function escapeRegExp(text) {
    return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

export function remapPathAfterDeferredInstanceRemoval(path, familyPath, removedIndex) {
    if (typeof path !== 'string' || typeof familyPath !== 'string') return path;
    const match = new RegExp(`^${escapeRegExp(familyPath)}\\[(\\d+)\\](?=\\.|$)`).exec(path);
    if (!match) return path;
    const index = Number(match[1]);
    if (index === removedIndex) return null;
    if (index < removedIndex) return path;
    return `${familyPath}[${index - 1}]${path.slice(match[0].length)}`;
}

export function selectionPathAfterDeferredInstanceRemoval(familyPath, parentInstancePath, removedIndex, nextSize) {
    if (Number.isInteger(nextSize) && nextSize > 0) return `${familyPath}[${Math.max(0, removedIndex - 1)}]`;
    return typeof parentInstancePath === 'string' && parentInstancePath !== '' ? parentInstancePath : null;
}

export function selectionPathAfterDeferredInstanceAddition(familyPath, previousSize) {
    const size = Number.isInteger(previousSize) && previousSize >= 0 ? previousSize : 0;
    return `${familyPath}[${size}]`;
}

export function removeDeferredInstanceFromModelCode(code, familyPath, removedIndex) {
    const text = typeof code === 'string' ? code : '';
    const unchanged = { code: text, changed: false, nextSize: null };
    const lines = text.split(/\r?\n/);
    const familyLine = lines.findIndex((line) => readMaterializationLine(line)?.path === familyPath);
    if (familyLine < 0) return unchanged;
    const family = readMaterializationLine(lines[familyLine]);
    if (!Number.isInteger(removedIndex) || removedIndex < 0 || removedIndex >= family.size) return unchanged;
    const nextSize = family.size - 1;
    const out = [];
    lines.forEach((line, i) => {
        if (i === familyLine) {
            if (nextSize > 0) out.push(`${family.prefix}${family.writtenPath}${family.open}${nextSize}${family.rest}`);
            return;
        }
        const read = readMaterializationLine(line);
        if (!read) {
            out.push(line);
            return;
        }
        const remapped = remapPathAfterDeferredInstanceRemoval(read.path, familyPath, removedIndex);
        if (remapped === null) return;
        if (remapped === read.path) out.push(line);
        else out.push(`${read.prefix}${remapped}${read.open}${read.size}${read.rest}`);
    });
    return { code: out.join('\n'), changed: true, nextSize };
}

// Adding an instance: the family's line gets the new size, or a new line is written
// after the last line that materialises any family (else at the end of the text).
export function addDeferredInstanceToModelCode(code, familyPath, currentSize, childTemplateName = null, templateArguments = []) {
    const text = typeof code === 'string' ? code : '';
    const size = Number.isInteger(currentSize) && currentSize >= 0 ? currentSize : 0;
    const nextSize = size + 1;
    const lines = text.split(/\r?\n/);
    const familyLine = lines.findIndex((line) => {
        const read = readMaterializationLine(line);
        return read && read.path === familyPath && read.size === size;
    });
    if (familyLine >= 0) {
        const read = readMaterializationLine(lines[familyLine]);
        lines[familyLine] = `${read.prefix}${read.writtenPath}${read.open}${nextSize}${read.rest}`;
    } else {
        let line = `model(${familyPath}[${nextSize}]`;
        if (typeof childTemplateName === 'string' && childTemplateName.trim() !== '') {
            line += `, ${childTemplateName}`;
            const args = Array.isArray(templateArguments) ? templateArguments.map(String) : [];
            if (args.length > 0) line += `(${args.join(', ')})`;
        }
        line += ')';
        let last = -1;
        lines.forEach((l, i) => {
            if (readMaterializationLine(l)) last = i;
        });
        if (last >= 0) lines.splice(last + 1, 0, line);
        else if (text === '') lines[0] = line;
        else lines.push(line);
    }
    const next = lines.join('\n');
    return { code: next, changed: next !== text, nextSize };
}
