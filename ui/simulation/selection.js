// SimulationModule's submodel object selection: which objects scope the inspector,
// the range anchor, the tree's expansion and the objects hidden in the 3D view. The
// rules are in ../lib/submodel-selection.js; this file keeps the state, follows the
// selected component, and tells the other pages and windows. Methods mixed into
// SimulationModule.

import {
    TOP_LEVEL_PATH, normalizePaths, buildObjectTree, fallbackTopologyNodes, isLiveObject, isSelectable,
    selectionAfterClick, expansionAlong, ancestorsOf, hidePaths, showPaths,
} from '../lib/submodel-selection.js';
import { equivalentInPath, equivalentEntriesForSelection, entryOfName } from '../lib/components.js';
import { isGeometryComponentName, geometryFieldFromComponentName } from '../lib/geometry.js';

const SELECTION_LISTENERS = ['dataIOModule', 'calibrationModule', 'sensitivityModule', 'uncertaintyModule'];

export const selectionMethods = {
    initializeSelectionState() {
        this.selectedSubmodelObjectPaths = [];
        this.selectedSubmodelObjectPath = null;
        this.lastSubmodelObjectSelectionAnchorPath = null;
        this.expandedSubmodelObjectPaths = {};
        this.hiddenObjectPaths = [];
        this.submodelTree = buildObjectTree([]);
    },

    // The tree from the topology once one has arrived, else from the components' list.
    rebuildSubmodelTree() {
        const nodes = this.modelTopologyLoaded || this.modelTopologyNodes.length > 0
            ? this.modelTopologyNodes
            : fallbackTopologyNodes(this.modelComponents?.submodels);
        this.submodelTree = buildObjectTree(nodes);
    },

    buildSubmodelObjectTree() {
        return this.submodelTree.roots;
    },

    getSimulationSubmodelNodeMap() {
        return this.submodelTree.byPath;
    },

    hasSimulationSubmodelObjects() {
        return this.submodelTree.roots.length > 0;
    },

    displaySubmodelLabel(path) {
        const context = this.modelDisplayContext?.();
        if (context && typeof path === 'string') return context.label(path);
        const dot = path.lastIndexOf('.');
        return dot >= 0 ? path.slice(dot + 1) : path;
    },

    getSelectedSubmodelObjectPaths() {
        return [...this.selectedSubmodelObjectPaths];
    },

    getSingleSelectedSubmodelObjectPath() {
        return this.selectedSubmodelObjectPaths.length === 1 ? this.selectedSubmodelObjectPaths[0] : null;
    },

    // The selected component after a selection change: its equivalent in the one object,
    // kept while every object has one, dropped when it belongs to a submodel and none is
    // selected; a geometry field stays while its details can be shown.
    followSelectedComponent(paths) {
        const name = this.selectedModelComponent;
        if (!name) return;
        if (isGeometryComponentName(name)) {
            if (!this.canShowGeometryDetails(geometryFieldFromComponentName(name))) this.selectedModelComponent = null;
            return;
        }
        const entry = entryOfName(this.componentIndex, name);
        if (!entry) {
            this.selectedModelComponent = null;
            return;
        }
        if (paths.length === 0) {
            if (entry.path !== null) this.selectedModelComponent = null;
        } else if (paths.length === 1) {
            this.selectedModelComponent = equivalentInPath(this.componentIndex, name, paths[0])?.component.name ?? null;
        } else if (!equivalentEntriesForSelection(this.componentIndex, name, paths)) {
            this.selectedModelComponent = null;
        }
    },

    setSelectedSubmodelObjects(paths, options = {}) {
        const next = normalizePaths(paths);
        const focus = options.expandPath ?? next[next.length - 1] ?? null;
        const before = JSON.stringify([this.selectedSubmodelObjectPaths, this.expandedSubmodelObjectPaths, this.getSingleSelectedSubmodelObjectPath()]);
        const selectionChanged = JSON.stringify(next) !== JSON.stringify(this.selectedSubmodelObjectPaths);
        let expansionChanged = false;
        if (focus) {
            const opened = expansionAlong(this.submodelTree, this.expandedSubmodelObjectPaths, focus, { expandSelectedPath: options.expandSelectedPath });
            this.expandedSubmodelObjectPaths = opened.expanded;
            expansionChanged = opened.changed;
        }
        this.selectedSubmodelObjectPaths = next;
        this.selectedSubmodelObjectPath = next[0] ?? null;
        this.followSelectedComponent(next);
        const after = JSON.stringify([this.selectedSubmodelObjectPaths, this.expandedSubmodelObjectPaths, this.getSingleSelectedSubmodelObjectPath()]);
        if (before !== after) this.updateInspectorOnly();
        if (options.notify3DScene !== false) {
            this.sendSceneWindow?.('selection', { paths: next });
            if (expansionChanged) this.notifySceneWindow?.(options.sceneUpdateReason ?? 'submodel-selection-expansion-change');
        }
        if (selectionChanged) this.tellPagesAboutSelection();
    },

    selectSimulationSubmodelObject(path, options = {}) {
        const next = selectionAfterClick(this.submodelTree, this.selectedSubmodelObjectPaths, this.lastSubmodelObjectSelectionAnchorPath,
            path, options);
        this.lastSubmodelObjectSelectionAnchorPath = next.anchor;
        this.setSelectedSubmodelObjects(next.paths, { ...options, expandPath: next.focus ?? undefined });
    },

    clearSelectedSubmodelObject(options = {}) {
        if (this.selectedSubmodelObjectPaths.length === 0) return;
        this.selectedSubmodelObjectPaths = [];
        this.selectedSubmodelObjectPath = null;
        this.lastSubmodelObjectSelectionAnchorPath = null;
        this.expandedSubmodelObjectPaths = {};
        this.followSelectedComponent([]);
        this.updateInspectorOnly();
        if (options.notify3DScene !== false) {
            this.sendSceneWindow?.('selection', { paths: [] });
            this.notifySceneWindow?.(options.sceneUpdateReason ?? 'submodel-selection-clear');
        }
        this.tellPagesAboutSelection();
    },

    // After a model change: only selectable paths stay, their ancestors open.
    reconcileSelectedSubmodelObject() {
        const kept = this.selectedSubmodelObjectPaths.filter((p) => isSelectable(this.submodelTree, p));
        if (this.lastSubmodelObjectSelectionAnchorPath && !isSelectable(this.submodelTree, this.lastSubmodelObjectSelectionAnchorPath)) {
            this.lastSubmodelObjectSelectionAnchorPath = null;
        }
        for (const path of kept) {
            for (const ancestor of ancestorsOf(this.submodelTree, path)) this.expandedSubmodelObjectPaths[ancestor] = true;
        }
        const changed = kept.length !== this.selectedSubmodelObjectPaths.length;
        this.selectedSubmodelObjectPaths = kept;
        this.selectedSubmodelObjectPath = kept[0] ?? null;
        this.followSelectedComponent(kept);
        if (changed) this.tellPagesAboutSelection();
    },

    initializeSubmodelObjectExpansion() {
        for (const root of this.submodelTree.roots) {
            if (!(root.path in this.expandedSubmodelObjectPaths)) this.expandedSubmodelObjectPaths[root.path] = true;
        }
    },

    setSimulationSubmodelObjectExpanded(path, expanded, options = {}) {
        this.expandedSubmodelObjectPaths[path] = Boolean(expanded);
        if (options.notify3DScene !== false) this.notifySceneWindow?.('tree-expansion-change');
    },

    isSimulationSubmodelObjectLive(path) {
        return isLiveObject(this.submodelTree, path);
    },

    setSimulationSubmodelObjectsHidden(paths, hidden) {
        const list = normalizePaths(paths);
        const next = hidden ? hidePaths(this.submodelTree, this.hiddenObjectPaths, list) : showPaths(this.submodelTree, this.hiddenObjectPaths, list);
        this.applyHiddenObjects(next);
    },

    showAllSimulationSubmodelObjects() {
        if (this.hiddenObjectPaths.length === 0) return;
        this.applyHiddenObjects([]);
    },

    applyHiddenObjects(list) {
        this.hiddenObjectPaths = list;
        this.updateInspectorOnly();
        this.copyHiddenPathsToSelected3DItem?.(list);
        this.notifySceneWindow?.('visibility-change');
    },

    tellPagesAboutSelection() {
        const paths = this.getSelectedSubmodelObjectPaths();
        this.sendSettingsWindowSelection?.();
        for (const field of SELECTION_LISTENERS) {
            const module = this.app?.[field];
            if (typeof module?.handleSubmodelSelectionChanged !== 'function') continue;
            try {
                module.handleSubmodelSelectionChanged(paths);
            } catch (error) {
                this.logFailure(`${field} could not follow the selection`, error);
            }
        }
    },
};

export { TOP_LEVEL_PATH };
