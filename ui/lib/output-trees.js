// The component trees of the Data I/O page's outputs without a page: the MODEL
// COMPONENTS of a Simulation output and the STATE MODEL COMPONENTS of a Calibration
// output. Components are grouped by category, then (with no submodel object selected)
// into indexed families and a tree of submodel nodes; each row stands for one or more
// concrete names, and its check mark says how many of them are ticked. Names the
// calibration needs are locked: they count as ticked and cannot be unticked.

import { parseIndexedName } from './components.js';

export const TICKED = '✓';
export const PARTIAL = '−';
export const TOP_LEVEL = '@top-level';

const list = (value) => (Array.isArray(value) ? value : []);

// The status line above both trees, or null without submodel objects.
export function treeStatus(selectedPaths, { hasSubmodelObjects, displayLabel = (p) => p }) {
    if (!hasSubmodelObjects) return null;
    const paths = list(selectedPaths);
    if (paths.length === 0) return { text: 'Showing all model components', title: '' };
    if (paths.length === 1 && paths[0] === TOP_LEVEL) return { text: 'Showing top-level model components', title: '' };
    if (paths.length === 1) return { text: `Showing model components for '${displayLabel(paths[0])}'`, title: paths[0] };
    if (paths.includes(TOP_LEVEL)) return { text: `Showing shared model components for top-level and ${paths.length - 1} selected submodels`, title: '' };
    return { text: `Showing shared model components for ${paths.length} selected submodels`, title: '' };
}

// The submodel a component belongs to: its own path, else the longest instance path p
// with the name starting "p.".
export function submodelOf(component, instancePaths) {
    if (typeof component?.submodel_path === 'string' && component.submodel_path !== '') return component.submodel_path;
    const name = String(component?.name ?? '');
    let best = null;
    for (const p of instancePaths) {
        if (name.startsWith(`${p}.`) && (best === null || p.length > best.length)) best = p;
    }
    return best;
}

// Families and single rows of a flat list of components.
//   [{kind: 'component', component} | {kind: 'family', base, members: [component]}]
export function familiesAndRows(components) {
    const entries = [];
    const families = new Map();
    for (const component of list(components)) {
        const indexed = parseIndexedName(component?.name);
        if (!indexed) {
            entries.push({ kind: 'component', component });
            continue;
        }
        let family = families.get(indexed.identifier);
        if (!family) {
            family = { kind: 'family', base: indexed.identifier, members: [] };
            families.set(indexed.identifier, family);
            entries.push(family);
        }
        family.members.push({ index: indexed.index, component });
    }
    for (const family of families.values()) {
        family.members.sort((a, b) => a.index - b.index);
        family.members = family.members.map((m) => m.component);
    }
    return entries;
}

const INDEXED_SEGMENT = /^(.*)\[(\d+)\]$/;

// The entry list of one category without a selection: top-level families and rows
// first, then the submodel nodes in order of first use, each holding its own
// components and then its child nodes; nodes with nothing below them are dropped.
//   node: {kind: 'node', key, label, path, components: [component], children: [node]}
//   options: instancePaths, isSingleton(path), displayLabel(path)
export function buildEntries(components, { instancePaths = [], isSingleton = () => false, displayLabel = (p) => p } = {}) {
    const paths = list(instancePaths);
    if (paths.length === 0) return familiesAndRows(components);
    const top = [];
    const roots = [];
    const nodes = new Map();
    const nodeFor = (key, label, path, parent) => {
        let node = nodes.get(key);
        if (!node) {
            node = { kind: 'node', key, label, path, components: [], children: [] };
            nodes.set(key, node);
            (parent ? parent.children : roots).push(node);
        }
        return node;
    };
    for (const component of list(components)) {
        const path = submodelOf(component, paths);
        if (!path) {
            top.push(component);
            continue;
        }
        let parent = null;
        let prefix = '';
        for (const segment of path.split('.')) {
            const parentPath = prefix;
            prefix = prefix ? `${prefix}.${segment}` : segment;
            const indexed = INDEXED_SEGMENT.exec(segment);
            if (indexed && !isSingleton(prefix)) parent = nodeFor(`array:${parentPath}:${indexed[1]}`, indexed[1], null, parent);
            parent = nodeFor(prefix, displayLabel(prefix), prefix, parent);
        }
        parent.components.push(component);
    }
    const prune = (node) => {
        node.children = node.children.filter(prune);
        return node.components.length > 0 || node.children.length > 0;
    };
    return [...familiesAndRows(top), ...roots.filter(prune)];
}

// Every component below a node, its own first.
export function nodeComponents(node) {
    return [...node.components, ...node.children.flatMap(nodeComponents)];
}

export function findNode(entries, key) {
    for (const entry of list(entries)) {
        if (entry.kind !== 'node') continue;
        if (entry.key === key) return entry;
        const inner = findNode(entry.children, key);
        if (inner) return inner;
    }
    return null;
}

// The check mark of a set of names: all ticked, some, or none. `locked` names count as
// ticked; with `unlockedOnly`, a set whose names are all locked is ticked and some
// locked names make it partly ticked (the calibration's family and node rule).
export function markOf(names, selected, locked = new Set()) {
    const all = list(names);
    if (all.length === 0) return '';
    const on = all.filter((n) => locked.has(n) || selected[n] === true).length;
    if (on === all.length) return TICKED;
    return on > 0 ? PARTIAL : '';
}

// Calibration groups (category header): ticked when each is locked or ticked; partly
// when some unlocked one is ticked.
export function calibrationGroupMark(names, selected, locked) {
    const all = list(names);
    if (all.length === 0) return '';
    if (all.every((n) => locked.has(n) || selected[n] === true)) return TICKED;
    return all.some((n) => !locked.has(n) && selected[n] === true) ? PARTIAL : '';
}

// Calibration families and nodes: ticked when all unlocked members are ticked (or all
// are locked); partly when some member is locked or ticked.
export function calibrationFamilyMark(names, selected, locked) {
    const all = list(names);
    if (all.length === 0) return '';
    const unlocked = all.filter((n) => !locked.has(n));
    if (unlocked.every((n) => selected[n] === true)) return TICKED;
    return all.some((n) => locked.has(n) || selected[n] === true) ? PARTIAL : '';
}

// What a toggle sends: the names (without excluded ones) and the new state, ticked
// unless all of them are ticked already. null when nothing is to be sent.
export function toggleOf(names, selected, excluded = new Set()) {
    const targets = [...new Set(list(names).filter((n) => !excluded.has(n)))];
    if (targets.length === 0) return null;
    const state = !targets.every((n) => selected[n] === true);
    return { names: targets, selected: state };
}

// The name a row shows: inside a node, its display form without the node's; else its
// given name; light and geometry rows without their leading "light." and "geom.".
export function rowLabel(component, category, { nodePath = null, display = (p) => p, given = null } = {}) {
    let text;
    const shown = display(String(component?.name ?? ''));
    const prefix = nodePath ? `${display(nodePath)}.` : null;
    if (prefix && shown.startsWith(prefix)) text = shown.slice(prefix.length);
    else text = given ?? shown;
    if (category === 'light' && text.startsWith('light.')) text = text.slice('light.'.length);
    if (category === 'geometry' && text.startsWith('geom.')) text = text.slice('geom.'.length);
    return text;
}

// Missing locked names of a calibration output's state selection.
export function missingLockedNames(stateModelComponents, locked) {
    return [...locked].filter((n) => stateModelComponents?.[n] !== true);
}
