// The selection of submodel objects as pure rules: normalising paths, ranges among
// siblings, toggles, the tree's expansion along a path, and hiding and showing objects
// in the 3D view (a hidden object hides its whole subtree).

export const TOP_LEVEL_PATH = '@top-level';

// Non-empty strings, first occurrence kept.
export function normalizePaths(paths) {
    const seen = new Set();
    const out = [];
    for (const p of Array.isArray(paths) ? paths : []) {
        if (typeof p !== 'string' || p === '' || seen.has(p)) continue;
        seen.add(p);
        out.push(p);
    }
    return out;
}

// The tree: nodes linked by parentPath (unknown parents make roots), empty families
// dropped, topology order kept. Answers {roots, byPath}.
export function buildObjectTree(nodes) {
    const kept = (Array.isArray(nodes) ? nodes : []).filter((n) => n && typeof n.path === 'string'
        && !(n.nodeType === 'deferredFamily' && Number(n.size ?? 0) === 0));
    const byPath = new Map(kept.map((n) => [n.path, { ...n, children: [] }]));
    const roots = [];
    for (const node of byPath.values()) {
        const parent = node.parentPath ? byPath.get(node.parentPath) : null;
        if (parent) parent.children.push(node);
        else roots.push(node);
    }
    return { roots, byPath };
}

// Nodes from the component list's instances when no topology has arrived.
export function fallbackTopologyNodes(submodels) {
    return (Array.isArray(submodels) ? submodels : []).filter((s) => s && typeof s.path === 'string').map((s) => {
        const dot = s.path.lastIndexOf('.');
        const last = s.path.slice(dot + 1);
        const indexMatch = /\[(\d+)\]$/.exec(s.path);
        return {
            path: s.path,
            parentPath: dot > 0 ? s.path.slice(0, dot) : null,
            nodeType: 'instance',
            name: s.name || last.replace(/\[\d+\]$/, ''),
            index: s.index ?? (indexMatch ? Number(indexMatch[1]) : null),
            templateName: s.templateName ?? s.template_name ?? null,
            description: s.description ?? null,
            templateDescription: s.templateDescription ?? s.template_description ?? null,
        };
    });
}

export function isLiveObject(tree, path) {
    const node = tree.byPath.get(path);
    return Boolean(node) && node.nodeType !== 'deferredFamily';
}

export function isSelectable(tree, path) {
    return path === TOP_LEVEL_PATH || isLiveObject(tree, path);
}

// The siblings from the anchor to the path, inclusive, in tree order; null when they
// are not both live objects under one parent.
export function siblingRange(tree, anchor, path) {
    if (!isLiveObject(tree, anchor) || !isLiveObject(tree, path)) return null;
    const a = tree.byPath.get(anchor);
    const b = tree.byPath.get(path);
    const parentA = tree.byPath.has(a.parentPath) ? a.parentPath : null;
    const parentB = tree.byPath.has(b.parentPath) ? b.parentPath : null;
    if (parentA !== parentB) return null;
    const siblings = (parentA === null ? tree.roots : tree.byPath.get(parentA).children).filter((n) => n.nodeType !== 'deferredFamily');
    const i = siblings.findIndex((n) => n.path === anchor);
    const j = siblings.findIndex((n) => n.path === path);
    const [lo, hi] = i <= j ? [i, j] : [j, i];
    return siblings.slice(lo, hi + 1).map((n) => n.path);
}

// The selection after a click. Answers {paths, anchor, focus}.
export function selectionAfterClick(tree, current, anchor, path, { range = false, additive = false } = {}) {
    const selected = normalizePaths(current);
    if (range) {
        const span = anchor ? siblingRange(tree, anchor, path) : null;
        if (span) return { paths: normalizePaths([...selected, ...span]), anchor, focus: path };
        return { paths: [path], anchor: path, focus: path };
    }
    if (additive) {
        if (selected.includes(path)) {
            const rest = selected.filter((p) => p !== path);
            return { paths: rest, anchor: path, focus: rest.length ? rest[rest.length - 1] : null };
        }
        return { paths: [...selected, path], anchor: path, focus: path };
    }
    return { paths: [path], anchor: path, focus: path };
}

export function ancestorsOf(tree, path) {
    const out = [];
    let node = tree.byPath.get(path);
    const seen = new Set();
    while (node && node.parentPath && tree.byPath.has(node.parentPath) && !seen.has(node.parentPath)) {
        seen.add(node.parentPath);
        out.unshift(node.parentPath);
        node = tree.byPath.get(node.parentPath);
    }
    return out;
}

// The expansion map after opening the tree along a path: its ancestors (and the path
// itself when asked or already open) stay open, every other open node closes.
export function expansionAlong(tree, expanded, path, { expandSelectedPath = false } = {}) {
    const open = new Set(ancestorsOf(tree, path));
    if (expandSelectedPath || expanded[path]) open.add(path);
    if (tree.byPath.has(path) && !expanded[TOP_LEVEL_PATH]) open.add(TOP_LEVEL_PATH);
    const next = {};
    for (const [p, isOpen] of Object.entries(expanded)) {
        if (isOpen && p === TOP_LEVEL_PATH) next[p] = true;
        else if (isOpen && open.has(p)) next[p] = true;
    }
    for (const p of open) next[p] = true;
    const changed = JSON.stringify(Object.keys(next).sort()) !== JSON.stringify(Object.keys(expanded).filter((k) => expanded[k]).sort());
    return { expanded: next, changed };
}

// ---- hidden objects ----------------------------------------------------------------------

function parentOf(tree, path) {
    const node = tree.byPath.get(path);
    if (node) return node.parentPath ?? null;
    const dot = path.lastIndexOf('.');
    return dot > 0 ? path.slice(0, dot) : null;
}

function ancestorChain(tree, path) {
    const out = [];
    const seen = new Set([path]);
    for (let p = parentOf(tree, path); p && !seen.has(p); p = parentOf(tree, p)) {
        seen.add(p);
        out.push(p);
    }
    return out;
}

function isDescendant(tree, path, of) {
    return ancestorChain(tree, path).includes(of);
}

export function isObjectHidden(tree, hidden, path) {
    const set = new Set(hidden);
    return set.has(path) || ancestorChain(tree, path).some((p) => set.has(p));
}

// Hiding: known paths enter the list, their descendants leave it (they are hidden
// through their ancestor).
export function hidePaths(tree, hidden, paths) {
    let list = [...hidden];
    for (const path of paths) {
        if (!tree.byPath.has(path)) continue;
        list = list.filter((p) => p !== path && !isDescendant(tree, p, path));
        list.push(path);
    }
    return [...new Set(list)].sort();
}

// Showing: the path, its ancestors and descendants leave the list; an ancestor that was
// hidden is opened up by hiding its other children one by one, so that only the path
// (and its own line of ancestors) becomes visible.
export function showPaths(tree, hidden, paths) {
    let list = new Set(hidden);
    const showing = new Set(paths);
    for (const path of paths) {
        const chain = ancestorChain(tree, path);
        const hiddenAncestors = chain.filter((a) => list.has(a) || chain.slice(chain.indexOf(a) + 1).some((b) => list.has(b)));
        for (const p of [...list]) {
            if (p === path || chain.includes(p) || isDescendant(tree, p, path)) list.delete(p);
        }
        for (const ancestor of hiddenAncestors) {
            const node = tree.byPath.get(ancestor);
            for (const child of node?.children ?? []) {
                if (showing.has(child.path) || chain.includes(child.path)) continue;
                list.add(child.path);
            }
        }
    }
    return [...list].sort();
}
