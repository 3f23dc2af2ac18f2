// The 3D scene pop-up's rules without a page: its label, the data message the document
// window sends it, the tree's rows (expansion, hidden objects, counts of selected
// descendants), the gestures on the tree and the texts of its status area. The pop-up
// holds nothing of its own that matters: the document window owns the selection, the
// expansion and the hidden objects, and these functions only say what a gesture asks of
// it.

import { TOP_LEVEL_PATH, normalizePaths, buildObjectTree, fallbackTopologyNodes, isObjectHidden, isSelectable, selectionAfterClick, siblingRange } from './submodel-selection.js';

export { TOP_LEVEL_PATH };
export const SCENE_POPUP_PREFIX = 'simulation-3d-scene-';
export const POPUP_MENU_MARGIN = 5;

// The document window's label from the pop-up's own; null when the label does not start
// with the prefix or names nothing after it.
export function documentLabelOfPopup(label) {
    if (typeof label !== 'string' || !label.startsWith(SCENE_POPUP_PREFIX)) return null;
    const rest = label.slice(SCENE_POPUP_PREFIX.length);
    return rest === '' ? null : rest;
}

export const popupLabelOf = (documentLabel) => `${SCENE_POPUP_PREFIX}${documentLabel}`;

// The scene data message, its keys in the order the pop-up reads them; `reason` only when
// one is given. The copies keep a later change of the document's state out of a message
// already handed to the shell.
export function sceneDataMessage({
    mainWindowLabel, scene = null, viewerUI = null, selectedPaths = [], modelShapes = null, topologyNodes = null,
    submodels = null, expandedSubmodelObjectPaths = null, hasRenderableSceneObjects = false, timestamp = Date.now(), reason,
}) {
    const paths = normalizePaths(selectedPaths);
    const message = {
        mainWindowLabel,
        scene: scene ?? null,
        viewerUI: viewerUI ?? null,
        selectedPath: paths[0] ?? null,
        selectedPaths: paths,
        modelShapes: modelShapes && typeof modelShapes === 'object' ? modelShapes : {},
        topologyNodes: Array.isArray(topologyNodes) ? topologyNodes : [],
        submodels: Array.isArray(submodels) ? submodels : [],
        expandedSubmodelObjectPaths: { ...(expandedSubmodelObjectPaths ?? {}) },
        hasRenderableSceneObjects: hasRenderableSceneObjects === true,
        timestamp,
    };
    if (reason !== undefined && reason !== null) message.reason = reason;
    return message;
}

// The paths a selection message names: its list, else its single path, else none.
export function pathsOfSelectionMessage(payload) {
    if (Array.isArray(payload?.paths)) return normalizePaths(payload.paths);
    if (typeof payload?.path === 'string' && payload.path !== '') return [payload.path];
    return [];
}

// The message telling the pop-up of a selection: the path only when exactly one.
export function selectionMessage(paths) {
    const list = normalizePaths(paths);
    return { path: list.length === 1 ? list[0] : null, paths: list };
}

// ---- the tree -------------------------------------------------------------------------------

// The object tree under "Top-level": the topology as given, else the component list's
// instances.
export function popupObjectTree(topologyNodes, submodels) {
    const nodes = Array.isArray(topologyNodes) && topologyNodes.length > 0 ? topologyNodes : fallbackTopologyNodes(submodels);
    return buildObjectTree(nodes);
}

// The root is open unless its entry is false; every other row only when its entry is true.
export function isRowExpanded(expanded, path) {
    const entry = expanded?.[path];
    return path === TOP_LEVEL_PATH ? entry !== false : entry === true;
}

export function rowDisplayName(node) {
    if (typeof node?.displayName === 'string' && node.displayName !== '') return node.displayName;
    if (typeof node?.name === 'string' && node.name !== '') {
        return Number.isInteger(node.index) && !/\[\d+\]$/.test(node.name) && node.nodeType !== 'deferredFamily'
            ? `${node.name}[${node.index}]` : node.name;
    }
    return String(node?.path ?? '');
}

// The row's tooltip: the path, its template (a family's child template) and the
// description, one per line.
export function rowTooltip(node) {
    const lines = [String(node.path)];
    const template = node.nodeType === 'deferredFamily' ? (node.childTemplateName ?? node.templateName) : node.templateName;
    if (typeof template === 'string' && template !== '') lines.push(`Template: ${template}`);
    const description = node.description || node.templateDescription;
    if (typeof description === 'string' && description !== '') lines.push(description);
    return lines.join('\n');
}

// How many of a row's descendants (objects, not families) are selected.
export function selectedDescendantCount(node, selected) {
    let count = 0;
    const walk = (children) => {
        for (const child of children ?? []) {
            if (child.nodeType !== 'deferredFamily' && selected.has(child.path)) count += 1;
            walk(child.children);
        }
    };
    walk(node.children);
    return count;
}

// Objects (not families) hidden themselves or through an ancestor.
export function hiddenObjectCount(tree, hiddenPaths) {
    const hidden = normalizePaths(hiddenPaths);
    if (hidden.length === 0) return 0;
    let count = 0;
    for (const [path, node] of tree.byPath) {
        if (node.nodeType !== 'deferredFamily' && isObjectHidden(tree, hidden, path)) count += 1;
    }
    return count;
}

const plural = (n) => (n === 1 ? 'submodel' : 'submodels');

export function selectionStatusText(paths) {
    const list = normalizePaths(paths);
    const n = list.length;
    if (n === 0) return '';
    if (list.includes(TOP_LEVEL_PATH)) return n === 1 ? 'Top-level selected' : `Top-level and ${n - 1} selected ${plural(n - 1)}`;
    return `${n} selected ${plural(n)}`;
}

export function hiddenStatusText(count) {
    return count > 0 ? `${count} hidden ${plural(count)}` : '';
}

// ---- gestures -------------------------------------------------------------------------------

// A click on a selectable row. Shift adds the sibling range from the anchor (a range the
// rule refuses makes it a plain click), Ctrl or Meta toggles the row, a plain click
// selects the row alone. Answers {paths, anchor, expandPath}: the clicked path for plain
// clicks, ranges and additions, the last remaining path after a removal, else null.
export function treeClickSelection(tree, current, anchor, path, { shift = false, ctrl = false } = {}) {
    if (!isSelectable(tree, path)) return null;
    const selected = normalizePaths(current);
    if (shift) {
        const span = anchor ? siblingRange(tree, anchor, path) : null;
        if (span) return { paths: normalizePaths([...selected, ...span]), anchor, expandPath: path };
    }
    const result = selectionAfterClick(tree, selected, anchor, path, { additive: ctrl });
    return { paths: result.paths, anchor: result.anchor, expandPath: result.focus ?? null };
}

// The context menu's choices over the selection. `adding` a group appends its paths;
// removing drops them. expandPath: the group's last path when adding, the last remaining
// selected path when removing, else the row.
export function menuSelection(current, groupPaths, adding, rowPath) {
    const selected = normalizePaths(current);
    const group = normalizePaths(groupPaths);
    if (adding) {
        const paths = normalizePaths([...selected, ...group]);
        return { paths, expandPath: group[group.length - 1] ?? rowPath };
    }
    if (rowPath === TOP_LEVEL_PATH && group.includes(TOP_LEVEL_PATH)) return { paths: [], expandPath: null };
    const drop = new Set(group);
    const paths = selected.filter((p) => !drop.has(p));
    return { paths, expandPath: paths[paths.length - 1] ?? rowPath };
}

// The context menu at the pointer, kept 5 px inside the window and never nearer than 5 px
// to its left and top edges.
export function contextMenuPlacement(pointer, size, viewport, margin = POPUP_MENU_MARGIN) {
    let left = pointer.x;
    let top = pointer.y;
    if (left + size.width > viewport.width - margin) left = viewport.width - margin - size.width;
    if (top + size.height > viewport.height - margin) top = viewport.height - margin - size.height;
    return { left: Math.max(margin, left), top: Math.max(margin, top) };
}

// A submenu beside its entry: to the right unless it does not fit there and the left has
// more room; clamped to stay inside the window; raised by its overflow at the bottom
// (else 4 px above the entry's top).
export function submenuPlacement(menuRect, entryRect, size, viewport, margin = POPUP_MENU_MARGIN) {
    const roomRight = viewport.width - margin - menuRect.right;
    const roomLeft = menuRect.left - margin;
    let left = size.width > roomRight && roomLeft > roomRight ? menuRect.left - size.width : menuRect.right;
    left = Math.min(Math.max(left, margin), viewport.width - margin - size.width);
    let offset = -4;
    const bottom = entryRect.top + offset + size.height;
    if (bottom > viewport.height - margin) offset -= bottom - (viewport.height - margin);
    return { left, top: entryRect.top + offset };
}
