// The 3D scene pop-up of a document window: the model's submodel object tree and, on
// demand, a grey 3D view of the scene. It holds no state of its own that matters: the
// document window owns the selection, the tree's expansion, the hidden objects and the
// viewer's state, sends them here, and applies what this window reports. A selection
// that came from the document window is applied without being reported back, so the two
// windows never bounce a selection between them.

import * as ipc from './ipc.js';
import { escapeHtml } from './lib/escape.js';
import { createContext } from './lib/model-display.js';
import { isObjectHidden } from './lib/submodel-selection.js';
import { submodelBulkSelectionPaths, submodelChildSelectionGroups } from './lib/scene-structure.js';
import {
    TOP_LEVEL_PATH, documentLabelOfPopup, pathsOfSelectionMessage, popupObjectTree, isRowExpanded, rowDisplayName, rowTooltip,
    selectedDescendantCount, hiddenObjectCount, selectionStatusText, hiddenStatusText, treeClickSelection, menuSelection,
    contextMenuPlacement, submenuPlacement,
} from './lib/scene-popup.js';

const LOG = '[Simulation3DSceneWindow]';
const MENU_ID = 'simulation-3d-scene-submodel-child-context-menu';
const TOOLTIP_GAP = 6;
const INDENT_PX = 14;

// What the viewer's shapes fall back to for a template the Modelling page has not set.
const DEFAULT_SHAPE_SETTINGS = Object.freeze({
    shape: 'None', customObjectInputId: null, interceptLight: false, material: { color: [0.35, 0.65, 0.25] },
    opticalProperties: {
        interaction: 'surfaceLayerV1',
        bands: [{ band: 'PAR', absorptance: 0.85, reflectance: 0.10, transmittance: 0.05, calculatedCoefficient: 'reflectance' }],
    },
});

// The tree is redrawn whenever the document window sends its state, which may come
// between the press and the release of a click (the echo of the click before it, a run's
// update). A browser sends a click only to an element both the press and the release
// reached, so redrawn rows would lose it; instead the new rows are laid over the old
// ones: a row keeps its element for as long as its path is shown, and so do the elements
// inside it that keep their place and tag, only their attributes and texts change.
function updateRowsInPlace(container, markup) {
    const template = document.createElement('template');
    template.innerHTML = markup;
    const fresh = [...template.content.children];
    const shown = new Set(fresh.map((row) => row.dataset.path));
    const kept = new Map();
    for (const row of [...container.children]) {
        if (shown.has(row.dataset.path) && !kept.has(row.dataset.path)) kept.set(row.dataset.path, row);
        else row.remove();
    }
    fresh.forEach((row, i) => {
        const old = kept.get(row.dataset.path);
        if (old) updateNodeInPlace(old, row);
        const placed = old ?? row;
        if (container.children[i] !== placed) container.insertBefore(placed, container.children[i] ?? null);
    });
}

function updateNodeInPlace(old, fresh) {
    if (old.nodeType !== fresh.nodeType || old.nodeName !== fresh.nodeName) {
        old.replaceWith(fresh);
        return;
    }
    if (old.nodeType !== Node.ELEMENT_NODE) {
        if (old.nodeValue !== fresh.nodeValue) old.nodeValue = fresh.nodeValue;
        return;
    }
    for (const name of old.getAttributeNames()) {
        if (!fresh.hasAttribute(name)) old.removeAttribute(name);
    }
    for (const name of fresh.getAttributeNames()) {
        const value = fresh.getAttribute(name);
        if (old.getAttribute(name) !== value) old.setAttribute(name, value);
    }
    const before = [...old.childNodes];
    const after = [...fresh.childNodes];
    after.forEach((node, i) => {
        if (i < before.length) updateNodeInPlace(before[i], node);
        else old.append(node);
    });
    for (const extra of before.slice(after.length)) extra.remove();
}

export class Simulation3DSceneWindow {
    constructor() {
        this.sceneWindowLabel = null;
        this.mainWindowLabel = null;
        this.scene = null;
        this.viewerUI = null;
        this.selectedPaths = [];
        this.selectedPath = null;
        this.modelShapes = {};
        this.topologyNodes = [];
        this.submodels = [];
        this.expandedSubmodelObjectPaths = {};
        this.lastSubmodelObjectSelectionAnchorPath = null;
        this.hasRenderableSceneObjects = false;
        this.sceneViewMode = 'tree';
        this.windowActive = false;
        this.isRendered = false;
        this.suppressSelectionEmit = false;
        this.tree = popupObjectTree([], []);
        this.viewer = null;
        this.viewerPromise = null;
        this.viewerFailed = false;
        this.viewerSceneStale = false;
        this.viewerUpdate = null;
        this.viewerUpdateQueued = false;
        this.unlisteners = [];
        this.cleanups = [];
        this.menu = null;
        this.submenus = [];
        this.tooltip = null;
    }

    // ---- start and end ------------------------------------------------------------------

    async start() {
        this.sceneWindowLabel = ipc.currentWindowLabel();
        this.mainWindowLabel = documentLabelOfPopup(this.sceneWindowLabel);
        if (!this.sceneWindowLabel || !this.mainWindowLabel) {
            console.error(`${LOG} the window label '${this.sceneWindowLabel}' names no document window`);
            return false;
        }
        const own = this.sceneWindowLabel;
        await ipc.emitTo(own, 'simulation-3d-scene-window-ready', {}).catch((e) => console.error(`${LOG} ready failed:`, e));
        const forMe = (handler) => (payload, record) => {
            if ((record?.target ?? null) !== own) return;
            handler(payload ?? {});
        };
        this.unlisteners.push(await ipc.listen('init-simulation-3d-scene', forMe((p) => this.handleInit(p))));
        this.unlisteners.push(await ipc.listen('simulation-3d-scene-data-update', forMe((p) => this.handleDataUpdate(p))));
        this.unlisteners.push(await ipc.listen('simulation-3d-scene-set-active', forMe((p) => this.setWindowActive(p.active === true))));
        this.unlisteners.push(await ipc.listen('simulation-3d-scene-selection-update', forMe((p) => this.handleSelectionUpdate(p))));
        await ipc.emitTo(own, 'ready-for-simulation-3d-scene', {}).catch((e) => console.error(`${LOG} ready failed:`, e));
        return true;
    }

    dispose() {
        for (const off of this.unlisteners) {
            try {
                off();
            } catch {
                // the shell may already be gone while the page unloads
            }
        }
        this.unlisteners = [];
        for (const off of this.cleanups) off();
        this.cleanups = [];
        this.closeContextMenu();
        this.tooltip?.remove();
        this.tooltip = null;
        this.viewer?.dispose();
        this.viewer = null;
    }

    emitToDocument(event, payload) {
        if (!this.mainWindowLabel) return Promise.resolve();
        return ipc.emitTo(this.mainWindowLabel, event, payload).catch((e) => console.error(`${LOG} ${event} failed:`, e));
    }

    // ---- messages from the shell and the document window --------------------------------

    handleInit(payload) {
        if (payload.mainWindowLabel !== this.mainWindowLabel) {
            console.warn(`${LOG} an init for '${payload.mainWindowLabel}' is not for this window's document '${this.mainWindowLabel}'`);
            return;
        }
        this.buildFrame();
        this.setWindowActive(true);
        void this.emitToDocument('simulation-3d-scene-request-data', {});
    }

    handleDataUpdate(message) {
        if (message.mainWindowLabel !== this.mainWindowLabel) {
            console.warn(`${LOG} data for '${message.mainWindowLabel}' is not for this window's document '${this.mainWindowLabel}'`);
            return;
        }
        this.scene = message.scene ?? null;
        this.viewerUI = message.viewerUI ?? null;
        this.selectedPaths = Array.isArray(message.selectedPaths)
            ? pathsOfSelectionMessage({ paths: message.selectedPaths })
            : pathsOfSelectionMessage({ path: message.selectedPath });
        this.selectedPath = this.selectedPaths.length === 1 ? this.selectedPaths[0] : null;
        this.modelShapes = message.modelShapes && typeof message.modelShapes === 'object' ? message.modelShapes : {};
        this.topologyNodes = Array.isArray(message.topologyNodes) ? message.topologyNodes : [];
        this.submodels = Array.isArray(message.submodels) ? message.submodels : [];
        this.expandedSubmodelObjectPaths = { ...(message.expandedSubmodelObjectPaths ?? {}) };
        this.hasRenderableSceneObjects = message.hasRenderableSceneObjects === true;
        this.tree = popupObjectTree(this.topologyNodes, this.submodels);
        this.expandAncestorsOfSelection();
        this.buildFrame();
        this.renderTree();
        if (!this.viewer && !this.viewerPromise && !this.viewerFailed) {
            this.viewerPromise = this.createViewer().finally(() => {
                this.viewerPromise = null;
            });
        } else if (this.viewer) {
            this.viewerSceneStale = true;
            this.refreshViewerIfShown();
        }
        this.updateStatus();
    }

    // A viewer that is not drawing takes the newest scene when it is shown again: while a
    // run streams, the tree view does not rebuild a scene nobody sees.
    refreshViewerIfShown() {
        if (!this.viewer) return;
        if (!(this.windowActive && this.sceneViewMode === '3d')) {
            this.viewer.setHiddenObjectPaths(this.viewerUI?.hiddenObjectPaths ?? []);
            this.applySelectionToViewer();
            return;
        }
        if (!this.viewerSceneStale) return;
        if (this.viewerUpdate) {
            this.viewerUpdateQueued = true;
            return;
        }
        this.viewerSceneStale = false;
        this.viewerUpdate = this.updateViewer().finally(() => {
            this.viewerUpdate = null;
            if (this.viewerUpdateQueued) {
                this.viewerUpdateQueued = false;
                this.refreshViewerIfShown();
            }
        });
    }

    handleSelectionUpdate(payload) {
        this.selectedPaths = pathsOfSelectionMessage(payload);
        this.selectedPath = this.selectedPaths.length === 1 ? this.selectedPaths[0] : null;
        this.applySelectionToViewer();
        this.renderTree();
        this.updateStatus();
    }

    // Every ancestor of a selected row opens, so the selection is seen.
    expandAncestorsOfSelection() {
        for (const path of this.selectedPaths) {
            let node = this.tree.byPath.get(path);
            if (node) this.expandedSubmodelObjectPaths[TOP_LEVEL_PATH] = true;
            while (node && node.parentPath && this.tree.byPath.has(node.parentPath)) {
                this.expandedSubmodelObjectPaths[node.parentPath] = true;
                node = this.tree.byPath.get(node.parentPath);
            }
        }
    }

    setWindowActive(active) {
        this.windowActive = active;
        this.updateViewerActive();
    }

    updateViewerActive() {
        this.viewer?.setActive(this.windowActive && this.sceneViewMode === '3d');
        this.refreshViewerIfShown();
    }

    // ---- the frame ------------------------------------------------------------------------

    buildFrame() {
        if (this.isRendered) return;
        const root = document.getElementById('simulation-3d-scene-root');
        if (!root) return;
        root.innerHTML = '<header class="simulation-3d-scene-header" data-drag-region>'
            + '<div class="simulation-3d-scene-top-toolbar">'
            + '<div class="simulation-3d-scene-mode-group" role="group" aria-label="Scene view">'
            + '<button type="button" class="simulation-3d-scene-mode-button" data-view-mode="tree" aria-label="Submodels" data-tooltip="Submodels">'
            + '<img src="/submodels.svg" alt=""></button>'
            + '<button type="button" class="simulation-3d-scene-mode-button" data-view-mode="3d" aria-label="3D" data-tooltip="3D">'
            + '<img src="/3d.svg" alt=""></button>'
            + '</div><div class="simulation-3d-scene-drag-gap" data-drag-region></div></div></header>'
            + '<div class="simulation-3d-scene-content">'
            + '<div class="simulation-3d-scene-tree-panel"><div class="simulation-3d-scene-tree" role="tree" aria-label="Submodels"></div></div>'
            + '<div class="simulation-3d-scene-viewer-host" hidden></div>'
            + '<div class="simulation-3d-scene-status" hidden>'
            + '<div class="simulation-3d-scene-status-row" data-status="selection" hidden><span class="simulation-3d-scene-status-label"></span>'
            + '<button type="button" class="simulation-3d-scene-status-button" data-action="clear-selection" aria-label="Clear selection" data-tooltip="Clear selection">'
            + '<img src="/clear.svg" alt=""></button></div>'
            + '<div class="simulation-3d-scene-status-row" data-status="hidden" hidden><span class="simulation-3d-scene-status-label"></span>'
            + '<button type="button" class="simulation-3d-scene-status-button" data-action="show-all" aria-label="Show all hidden objects" data-tooltip="Show all">'
            + '<img src="/show.svg" alt=""></button></div>'
            + '</div></div>';
        this.toolbar = document.createElement('div');
        this.toolbar.className = 'simulation-3d-scene-viewer-toolbar';
        this.toolbar.innerHTML = '<button type="button" data-action="frame" aria-label="Frame scene" data-tooltip="Frame scene"><img src="/frame-scene.svg" alt=""></button>'
            + '<span class="simulation-3d-scene-toolbar-separator"></span>'
            + '<button type="button" data-action="solid" data-model-scene-render-mode="solid" aria-label="Solid" data-tooltip="Solid"><img src="/solid.svg" alt=""></button>'
            + '<button type="button" data-action="wireframe" data-model-scene-render-mode="wireframe" aria-label="Wireframe" data-tooltip="Wireframe"><img src="/wireframe.svg" alt=""></button>';
        this.treeElement = root.querySelector('.simulation-3d-scene-tree');
        this.treePanel = root.querySelector('.simulation-3d-scene-tree-panel');
        this.viewerHost = root.querySelector('.simulation-3d-scene-viewer-host');
        this.statusArea = root.querySelector('.simulation-3d-scene-status');
        const on = (target, type, handler, options) => {
            target.addEventListener(type, handler, options);
            this.cleanups.push(() => target.removeEventListener(type, handler, options));
        };
        on(root, 'click', (e) => this.handleFrameClick(e));
        on(root.querySelector('.simulation-3d-scene-header'), 'mousedown', (e) => {
            if (e.button !== 0 || e.target.closest('button')) return;
            ipc.startDraggingCurrentWindow().catch((error) => console.error(`${LOG} dragging failed:`, error));
        });
        on(this.treeElement, 'click', (e) => this.handleTreeClick(e));
        on(this.treeElement, 'contextmenu', (e) => this.handleTreeContextMenu(e));
        // the viewer never sees presses on its toolbar
        for (const type of ['pointerdown', 'pointerup', 'mousedown', 'click']) on(this.toolbar, type, (e) => e.stopPropagation());
        on(this.toolbar, 'click', (e) => this.handleToolbarClick(e));
        for (const scope of [root, this.toolbar]) {
            on(scope, 'mouseover', (e) => this.showTooltipFor(e.target.closest('[data-tooltip]')));
            on(scope, 'focusin', (e) => this.showTooltipFor(e.target.closest('[data-tooltip]')));
            on(scope, 'mouseout', (e) => {
                if (!e.relatedTarget || !e.target.closest('[data-tooltip]')?.contains(e.relatedTarget)) this.hideTooltip();
            });
            on(scope, 'focusout', () => this.hideTooltip());
        }
        on(document, 'pointerdown', (e) => {
            if (this.menu && !this.menu.contains(e.target) && !this.submenus.some((m) => m.contains(e.target))) this.closeContextMenu();
        }, true);
        on(document, 'keydown', (e) => {
            if (e.key === 'Escape') this.closeContextMenu();
        });
        this.isRendered = true;
        this.applyViewMode();
    }

    handleFrameClick(event) {
        const mode = event.target.closest('[data-view-mode]');
        if (mode) {
            this.setViewMode(mode.dataset.viewMode);
            this.hideTooltip();
            return;
        }
        const action = event.target.closest('.simulation-3d-scene-status [data-action]');
        if (action) {
            this.runAction(action.dataset.action);
            this.hideTooltip();
        }
    }

    handleToolbarClick(event) {
        const button = event.target.closest('[data-action]');
        if (!button) return;
        this.runAction(button.dataset.action);
        this.hideTooltip();
    }

    setViewMode(mode) {
        this.sceneViewMode = mode === '3d' ? '3d' : 'tree';
        this.applyViewMode();
    }

    applyViewMode() {
        if (!this.isRendered) return;
        const is3d = this.sceneViewMode === '3d';
        this.treePanel.hidden = is3d;
        this.viewerHost.hidden = !is3d;
        for (const button of document.querySelectorAll('[data-view-mode]')) {
            const pressed = button.dataset.viewMode === this.sceneViewMode;
            button.classList.toggle('active', pressed);
            button.setAttribute('aria-pressed', pressed ? 'true' : 'false');
        }
        if (is3d && this.viewer) requestAnimationFrame(() => this.viewer?.resize());
        this.updateViewerActive();
    }

    runAction(action) {
        if (action === 'clear-selection') {
            this.selectedPaths = [];
            this.selectedPath = null;
            this.applySelectionToViewer();
            this.renderTree();
            this.updateStatus();
            void this.emitToDocument('simulation-3d-scene-selection-change', { path: null, paths: [] });
        } else if (action === 'show-all') {
            if (this.viewerUI) this.viewerUI = { ...this.viewerUI, hiddenObjectPaths: [] };
            if (this.viewer) {
                this.viewer.viewerUI.hiddenObjectPaths = [];
                this.viewer.setHiddenObjectPaths([]);
            }
            this.renderTree();
            this.updateStatus();
            void this.emitToDocument('simulation-3d-scene-tree-show-all', {});
        } else if (action === 'frame') {
            this.viewer?.frameScene(true);
        } else if (action === 'solid' || action === 'wireframe') {
            this.viewer?.setRenderMode(action);
        }
    }

    // ---- tooltips -------------------------------------------------------------------------

    showTooltipFor(button) {
        if (!button || !button.dataset.tooltip) return;
        if (!this.tooltip) {
            this.tooltip = document.createElement('div');
            this.tooltip.className = 'simulation-3d-scene-toolbar-tooltip';
            this.tooltip.setAttribute('role', 'tooltip');
            document.body.append(this.tooltip);
        }
        this.tooltip.textContent = button.dataset.tooltip;
        this.tooltip.hidden = false;
        const rect = button.getBoundingClientRect();
        const width = this.tooltip.offsetWidth;
        const height = this.tooltip.offsetHeight;
        const left = Math.min(Math.max(rect.left + rect.width / 2 - width / 2, TOOLTIP_GAP), window.innerWidth - TOOLTIP_GAP - width);
        const top = Math.min(rect.bottom + TOOLTIP_GAP, window.innerHeight - TOOLTIP_GAP - height);
        this.tooltip.style.left = `${Math.max(TOOLTIP_GAP, left)}px`;
        this.tooltip.style.top = `${Math.max(TOOLTIP_GAP, top)}px`;
    }

    hideTooltip() {
        if (this.tooltip) this.tooltip.hidden = true;
    }

    // ---- the tree -------------------------------------------------------------------------

    isHiddenPath(path) {
        if (!this.hasRenderableSceneObjects || path === TOP_LEVEL_PATH) return false;
        return isObjectHidden(this.tree, this.viewerUI?.hiddenObjectPaths ?? [], path);
    }

    isDirectlyHidden(path) {
        return this.hasRenderableSceneObjects && (this.viewerUI?.hiddenObjectPaths ?? []).includes(path);
    }

    projectedRoots() {
        const nodes = [...this.tree.byPath.values()];
        return createContext(nodes, this.topologyNodes).projectTree(this.tree.roots);
    }

    renderTree() {
        if (!this.treeElement) return;
        const selected = new Set(this.selectedPaths);
        const root = { path: TOP_LEVEL_PATH, displayName: 'Top-level', nodeType: 'root', children: this.projectedRoots() };
        const rows = [];
        const visit = (node, depth) => {
            rows.push(this.rowMarkup(node, depth, selected));
            if (node.children.length > 0 && isRowExpanded(this.expandedSubmodelObjectPaths, node.path)) {
                for (const child of node.children) visit(child, depth + 1);
            }
        };
        visit(root, 0);
        updateRowsInPlace(this.treeElement, rows.join(''));
        const last = this.selectedPaths[this.selectedPaths.length - 1];
        if (last) {
            const row = [...this.treeElement.querySelectorAll('.simulation-3d-scene-tree-row')].find((r) => r.dataset.path === last);
            row?.scrollIntoView?.({ block: 'nearest' });
        }
    }

    rowMarkup(node, depth, selected) {
        const path = node.path;
        const name = path === TOP_LEVEL_PATH ? 'Top-level' : rowDisplayName(node);
        const family = node.nodeType === 'deferredFamily';
        const expanded = isRowExpanded(this.expandedSubmodelObjectPaths, path);
        const hasChildren = node.children.length > 0;
        const classes = ['simulation-3d-scene-tree-row'];
        if (selected.has(path)) classes.push('selected');
        if (this.isHiddenPath(path)) classes.push('hidden');
        if (family) classes.push('family');
        const toggle = hasChildren
            ? `<button type="button" class="simulation-3d-scene-tree-toggle" data-action="toggle" aria-label="${expanded ? 'Collapse' : 'Expand'} ${escapeHtml(name)}"><img src="/${expanded ? 'disclosure_expanded.svg' : 'disclosure.svg'}" alt="" width="9" height="9"></button>`
            : '<span class="simulation-3d-scene-tree-spacer"></span>';
        let marker;
        if (this.hasRenderableSceneObjects && path !== TOP_LEVEL_PATH) {
            const hidden = this.isDirectlyHidden(path);
            const verb = hidden ? 'Show' : 'Hide';
            marker = `<button type="button" class="simulation-3d-scene-visibility${hidden ? ' hidden' : ''}" data-action="visibility"`
                + ` aria-pressed="${hidden}" aria-label="${verb} ${escapeHtml(name)} and children" title="${verb}"><img src="/show.svg" alt=""></button>`;
        } else {
            marker = `<span class="simulation-3d-scene-swatch${family ? ' family' : ''}"></span>`;
        }
        const count = hasChildren && !expanded ? selectedDescendantCount(node, selected) : 0;
        const pill = count > 0 ? `<span class="simulation-3d-scene-count">${count}</span>` : '';
        const tooltip = path === TOP_LEVEL_PATH ? 'Top-level' : rowTooltip(node);
        return `<div class="${classes.join(' ')}" role="treeitem" data-path="${escapeHtml(path)}" aria-selected="${selected.has(path)}"`
            + `${hasChildren ? ` aria-expanded="${expanded}"` : ''} style="padding-left:${depth * INDENT_PX}px" title="${escapeHtml(tooltip)}">`
            + `${toggle}${marker}<span class="simulation-3d-scene-tree-name">${escapeHtml(name)}</span>${pill}</div>`;
    }

    rowOf(event) {
        return event.target.closest('.simulation-3d-scene-tree-row');
    }

    isSelectableRow(path) {
        return path === TOP_LEVEL_PATH || (this.tree.byPath.has(path) && this.tree.byPath.get(path).nodeType !== 'deferredFamily');
    }

    handleTreeClick(event) {
        const row = this.rowOf(event);
        if (!row) return;
        const path = row.dataset.path;
        const button = event.target.closest('button');
        if (button?.dataset.action === 'toggle') {
            this.toggleExpansion(path);
            return;
        }
        if (button?.dataset.action === 'visibility') {
            void this.emitToDocument('simulation-3d-scene-tree-visibility-change', { paths: [path], hidden: !this.isDirectlyHidden(path) });
            return;
        }
        if (button || !this.isSelectableRow(path)) return;
        // The first click of a double click selects; the second, counted by the browser,
        // opens or closes the row instead.
        if (event.detail === 2) {
            this.handleRowDoubleClick(path);
            return;
        }
        const next = treeClickSelection(this.tree, this.selectedPaths, this.lastSubmodelObjectSelectionAnchorPath, path,
            { shift: event.shiftKey, ctrl: event.ctrlKey || event.metaKey });
        if (!next) return;
        this.lastSubmodelObjectSelectionAnchorPath = next.anchor;
        this.applyTreeSelection(next.paths, next.expandPath);
    }

    handleRowDoubleClick(path) {
        const node = path === TOP_LEVEL_PATH ? { children: this.tree.roots } : this.tree.byPath.get(path);
        if (!this.isSelectableRow(path) || !(node?.children?.length > 0)) return;
        this.toggleExpansion(path);
    }

    toggleExpansion(path) {
        const expanded = !isRowExpanded(this.expandedSubmodelObjectPaths, path);
        this.expandedSubmodelObjectPaths[path] = expanded;
        this.renderTree();
        void this.emitToDocument('simulation-3d-scene-tree-expansion-change', { path, expanded });
    }

    // A selection made here: shown at once (the viewer without echo) and reported.
    applyTreeSelection(paths, expandPath) {
        this.selectedPaths = paths;
        this.selectedPath = paths.length === 1 ? paths[0] : null;
        this.applySelectionToViewer();
        this.renderTree();
        this.updateStatus();
        void this.emitToDocument('simulation-3d-scene-tree-selection-change',
            { path: this.selectedPath, paths: [...paths], expandPath: expandPath ?? null });
    }

    // ---- the context menu -------------------------------------------------------------------

    handleTreeContextMenu(event) {
        const row = this.rowOf(event);
        event.preventDefault();
        if (!row || event.target.closest('button')) return;
        const path = row.dataset.path;
        if (!this.isSelectableRow(path)) return;
        this.openContextMenu(path, event.clientX, event.clientY);
    }

    contextMenuSections(path) {
        const bulk = submodelBulkSelectionPaths(this.topologyNodes, path);
        const select = (paths, adding) => {
            const next = menuSelection(this.selectedPaths, paths, adding, path);
            this.applyTreeSelection(next.paths, next.expandPath);
        };
        const sections = [[
            { label: 'Select all', run: () => select(bulk, true) },
            { label: 'Deselect all', run: () => select(bulk, false) },
        ]];
        const groups = path === TOP_LEVEL_PATH ? [] : submodelChildSelectionGroups(this.topologyNodes, path);
        if (groups.length > 0) {
            sections.push([
                { label: 'Select children', groups, run: (g) => select(g.paths, true) },
                { label: 'Deselect children', groups, run: (g) => select(g.paths, false) },
            ]);
            const visibility = (hidden) => (g) => void this.emitToDocument('simulation-3d-scene-tree-visibility-change', { paths: [...g.paths], hidden });
            sections.push([
                { label: 'Hide children', groups, run: visibility(true) },
                { label: 'Show children', groups, run: visibility(false) },
            ]);
        }
        return sections;
    }

    openContextMenu(path, x, y) {
        this.closeContextMenu();
        this.viewer?.closeSubmodelChildContextMenu?.();
        this.hideTooltip();
        const menu = document.createElement('div');
        menu.id = MENU_ID;
        menu.className = 'legend-context-menu submodel-child-context-menu';
        menu.setAttribute('role', 'menu');
        this.contextMenuSections(path).forEach((items, i) => {
            if (i > 0) menu.insertAdjacentHTML('beforeend', '<div class="submodel-child-context-menu-separator" role="separator"></div>');
            for (const item of items) menu.append(this.menuEntry(item, menu));
        });
        document.body.append(menu);
        this.menu = menu;
        const place = contextMenuPlacement({ x, y }, { width: menu.offsetWidth, height: menu.offsetHeight },
            { width: window.innerWidth, height: window.innerHeight });
        menu.style.left = `${place.left}px`;
        menu.style.top = `${place.top}px`;
        menu.querySelector('[role="menuitem"]')?.focus();
    }

    menuEntry(item, menu) {
        const button = document.createElement('button');
        button.type = 'button';
        button.className = 'submodel-child-context-menu-item';
        button.setAttribute('role', 'menuitem');
        button.innerHTML = `<span>${escapeHtml(item.label)}</span>${item.groups ? '<span aria-hidden="true">\u25b8</span>' : ''}`;
        if (!item.groups) {
            button.addEventListener('click', () => {
                this.closeContextMenu();
                item.run();
            });
            return button;
        }
        button.setAttribute('aria-haspopup', 'menu');
        const open = (focusFirst) => this.openSubmenu(item, button, menu, focusFirst);
        button.addEventListener('click', () => open(false));
        button.addEventListener('keydown', (e) => {
            if (e.key === 'ArrowRight') {
                e.preventDefault();
                open(true);
            }
        });
        return button;
    }

    openSubmenu(item, entry, menu, focusFirst) {
        for (const other of this.submenus) other.remove();
        this.submenus = [];
        const sub = document.createElement('div');
        sub.className = 'legend-context-menu submodel-child-context-menu submodel-child-context-submenu';
        sub.setAttribute('role', 'menu');
        sub.setAttribute('aria-label', item.label);
        for (const group of item.groups) {
            const button = document.createElement('button');
            button.type = 'button';
            button.className = 'submodel-child-context-menu-item';
            button.setAttribute('role', 'menuitem');
            button.textContent = group.label;
            button.addEventListener('click', () => {
                this.closeContextMenu();
                item.run(group);
            });
            sub.append(button);
        }
        document.body.append(sub);
        this.submenus.push(sub);
        const place = submenuPlacement(menu.getBoundingClientRect(), entry.getBoundingClientRect(),
            { width: sub.offsetWidth, height: sub.offsetHeight }, { width: window.innerWidth, height: window.innerHeight });
        sub.style.left = `${place.left}px`;
        sub.style.top = `${place.top}px`;
        if (focusFirst) sub.querySelector('button')?.focus();
    }

    closeContextMenu() {
        for (const sub of this.submenus) sub.remove();
        this.submenus = [];
        this.menu?.remove();
        this.menu = null;
    }

    // ---- the status area --------------------------------------------------------------------

    updateStatus() {
        if (!this.statusArea) return;
        const selection = selectionStatusText(this.selectedPaths);
        const hiddenCount = this.hasRenderableSceneObjects ? hiddenObjectCount(this.tree, this.viewerUI?.hiddenObjectPaths ?? []) : 0;
        const hidden = hiddenStatusText(hiddenCount);
        const fill = (key, text) => {
            const row = this.statusArea.querySelector(`[data-status="${key}"]`);
            row.hidden = text === '';
            row.querySelector('.simulation-3d-scene-status-label').textContent = text;
        };
        fill('selection', selection);
        fill('hidden', hidden);
        this.statusArea.hidden = selection === '' && hidden === '';
    }

    // ---- the viewer -------------------------------------------------------------------------

    viewerAdapter() {
        const windowLabel = this.mainWindowLabel;
        const call = (name, args, empty) => (windowLabel ? ipc.invoke(name, { windowLabel, ...args }) : Promise.resolve(empty));
        return {
            getModelShapeSettings: (templateName) => ({ ...DEFAULT_SHAPE_SETTINGS, ...(this.modelShapes?.[templateName] ?? {}) }),
            getModelTopology: () => call('get_model_topology_for_window', {}, []),
            getModelTemplates: () => call('get_model_templates_for_window', {}, []),
            getCustomObjectInputs: () => call('dataio_get_inputs_for_window', {}, []),
            getCustomObjectGeometry: (inputId) => call('dataio_get_object_geometry_for_window', { inputId }, null),
            // the pop-up's scene is the document's to keep: nothing here is saved
            commitModelSceneChange: () => {},
            persistModelScene: () => {},
            commitModellingUIChange: () => {},
        };
    }

    async createViewer() {
        try {
            const load = globalThis.loadArborix3DModules;
            if (typeof load !== 'function') throw new Error('the 3D modules cannot be loaded');
            const modules = await load();
            const viewer = new modules.ModelSceneViewer(this.viewerAdapter(), this.viewerHost, this.scene, this.viewerUI, {
                mode: 'dashboard',
                grayscale: true,
                toolbarElement: this.toolbar,
                toggleSelectionOnClick: false,
                enableShiftPathSelection: true,
                clearSelectionOnBackgroundClick: false,
                onViewerUIChange: (state) => this.handleViewerUIChange(state),
                onSelectionChange: (paths) => this.handleViewerSelection(paths),
                onBulkSelection: (path, selecting) => {
                    const next = menuSelection(this.selectedPaths, submodelBulkSelectionPaths(this.topologyNodes, path), selecting, path);
                    this.applyTreeSelection(next.paths, next.expandPath);
                },
            });
            this.viewer = viewer;
            await viewer.initialize();
            if (this.viewer !== viewer) return;
            viewer.canvasArea.append(this.toolbar);
            viewer.renderer?.setClearColor(0x5a5a5a, 1);
            viewer.setHiddenObjectPaths(this.viewerUI?.hiddenObjectPaths ?? []);
            this.applySelectionToViewer();
            this.applyViewMode();
            // the viewer frames a view whose camera was never placed once it has a size
            this.updateViewerActive();
        } catch (error) {
            console.error(`${LOG} the 3D view could not be created:`, error);
            this.viewer?.dispose();
            this.viewer = null;
            this.viewerFailed = true;
            if (this.viewerHost) this.viewerHost.innerHTML = '<div class="simulation-3d-scene-viewer-error">Failed to load 3D scene</div>';
        }
    }

    async updateViewer() {
        const viewer = this.viewer;
        try {
            await viewer.setSceneData(this.scene);
            if (this.viewer !== viewer) return;
            viewer.viewerUI.hiddenObjectPaths = [...(this.viewerUI?.hiddenObjectPaths ?? [])];
            viewer.setHiddenObjectPaths(this.viewerUI?.hiddenObjectPaths ?? []);
            this.updateViewerActive();
            this.applySelectionToViewer();
        } catch (error) {
            console.error(`${LOG} the 3D view could not take the new scene:`, error);
        }
    }

    applySelectionToViewer() {
        if (!this.viewer) return;
        this.suppressSelectionEmit = true;
        try {
            this.viewer.selectPaths(this.selectedPaths);
        } finally {
            this.suppressSelectionEmit = false;
        }
    }

    handleViewerUIChange(state) {
        this.viewerUI = state;
        this.updateStatus();
        this.renderTree();
        void this.emitToDocument('simulation-3d-scene-ui-change', { viewerUI: state });
    }

    handleViewerSelection(paths) {
        if (this.suppressSelectionEmit) return;
        this.selectedPaths = [...paths];
        this.selectedPath = paths.length === 1 ? paths[0] : null;
        this.updateStatus();
        this.renderTree();
        void this.emitToDocument('simulation-3d-scene-selection-change', { path: this.selectedPath, paths: [...paths] });
    }
}

if (typeof window !== 'undefined' && typeof document !== 'undefined') {
    window.Simulation3DSceneWindow = Simulation3DSceneWindow;
    const popup = new Simulation3DSceneWindow();
    window.simulation3DSceneWindow = popup;
    window.addEventListener('beforeunload', () => popup.dispose());
    void popup.start();
}
