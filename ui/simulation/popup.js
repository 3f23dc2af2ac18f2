// SimulationModule's side of the 3D scene pop-up: the document window owns what the
// pop-up shows (selection, expansion, hidden objects, the pop-up viewer's state), sends it
// whole after every change, and applies what the pop-up reports. The pop-up's viewer
// state lives only while the window is open and is never saved. Methods mixed into
// SimulationModule.

import * as ipc from '../ipc.js';
import { normalizePaths } from '../lib/submodel-selection.js';
import { normalizeViewer3DSettings } from '../lib/view3d-items.js';
import { popupLabelOf, sceneDataMessage, pathsOfSelectionMessage, selectionMessage } from '../lib/scene-popup.js';

const SHOW_DATA_DELAY_MS = 75;

export const popupMethods = {
    initializeScenePopupState() {
        this.simulation3DScenePopupOpen = false;
        this.simulation3DSceneViewerUI = null;
        this.scenePopupUnlisteners = [];
        this.scenePopupTopologyRequest = 0;
    },

    // Other files ask whether the pop-up is open under this name.
    get scenePopupOpen() {
        return this.simulation3DScenePopupOpen === true;
    },

    getSimulation3DSceneWindowLabel() {
        return this.windowLabel ? popupLabelOf(this.windowLabel) : null;
    },

    // The pop-up's viewer state, its hidden objects being the page's own.
    simulation3DSceneViewerState() {
        return { ...normalizeViewer3DSettings(this.simulation3DSceneViewerUI), hiddenObjectPaths: [...(this.hiddenObjectPaths ?? [])] };
    },

    getSimulation3DScenePayload(reason) {
        let scene = null;
        try {
            scene = this.buildEffectiveGeometryScene?.({ forMessage: true }) ?? null;
        } catch (error) {
            this.logFailure('the scene for the 3D scene window could not be built', error);
        }
        return sceneDataMessage({
            mainWindowLabel: this.windowLabel,
            scene,
            viewerUI: this.simulation3DSceneViewerState(),
            selectedPaths: this.getSelectedSubmodelObjectPaths(),
            modelShapes: this.app?.modellingModule?.modelShapes ?? {},
            topologyNodes: this.modelTopologyNodes,
            submodels: this.modelComponents?.submodels,
            expandedSubmodelObjectPaths: this.expandedSubmodelObjectPaths,
            hasRenderableSceneObjects: this.hasUsableGeometry?.() === true,
            reason,
        });
    },

    sendSimulation3DSceneDataToWindow(reason) {
        const label = this.getSimulation3DSceneWindowLabel();
        if (!label || !ipc.hasShell()) return Promise.resolve();
        return ipc.emitTo(label, 'simulation-3d-scene-data-update', this.getSimulation3DScenePayload(reason))
            .catch((error) => this.logFailure('the 3D scene window could not be sent its data', error));
    },

    sendSimulation3DSceneSelectionToWindow(paths = this.getSelectedSubmodelObjectPaths()) {
        const label = this.getSimulation3DSceneWindowLabel();
        if (!label || !ipc.hasShell()) return Promise.resolve();
        return ipc.emitTo(label, 'simulation-3d-scene-selection-update', selectionMessage(paths))
            .catch((error) => this.logFailure('the 3D scene window could not be sent the selection', error));
    },

    // The hooks the selection and the runs call after a change of what the pop-up shows.
    sendSceneWindow(kind, payload) {
        if (kind === 'selection') void this.sendSimulation3DSceneSelectionToWindow(payload?.paths);
    },

    notifySceneWindow(reason) {
        if (REFRESH_REASONS.has(reason)) {
            void this.refreshSimulation3DSceneFromModel({ reason });
            return;
        }
        if (this.scenePopupOpen) void this.sendSimulation3DSceneDataToWindow(reason);
    },

    // A workspace load always hides the pop-up; the next model load shows it again.
    markScenePopupClosed() {
        this.hideSimulation3DScenePopup();
    },

    async showSimulation3DScenePopup() {
        if (!this.hasSimulationSubmodelObjects()) {
            this.hideSimulation3DScenePopup();
            return;
        }
        try {
            await ipc.invoke('open_simulation_3d_scene_window');
            if (!this.hasSimulationSubmodelObjects()) return;
            this.simulation3DScenePopupOpen = true;
            await ipc.invoke('set_simulation_3d_scene_visible', { visible: true });
            setTimeout(() => void this.sendSimulation3DSceneDataToWindow('show-popup'), SHOW_DATA_DELAY_MS);
        } catch (error) {
            this.simulation3DScenePopupOpen = false;
            this.logFailure('the 3D scene window could not be shown', error);
        }
    },

    hideSimulation3DScenePopup() {
        this.simulation3DScenePopupOpen = false;
        if (!ipc.hasShell()) return;
        ipc.invoke('set_simulation_3d_scene_visible', { visible: false })
            .catch((error) => this.logFailure('the 3D scene window could not be hidden', error));
    },

    async refreshSimulation3DSceneFromModel({ reason } = {}) {
        const why = reason ?? 'scene-refresh';
        if (!String(why).startsWith('simulation-')) this.invalidateInspectorInitialization?.();
        if (!this.hasSimulationSubmodelObjects()) {
            if (this.simulation3DScenePopupOpen) this.hideSimulation3DScenePopup();
        } else {
            if (!this.simulation3DScenePopupOpen) await this.showSimulation3DScenePopup();
            if (this.simulation3DScenePopupOpen) await this.sendSimulation3DSceneDataToWindow(why);
        }
        this.updateInspectorContentVisibility?.();
        this.updateDashboardAddMenu?.();
        this.sendSettingsWindowSelection?.();
        this.tellPagesAboutGeometry();
        if (this.isPageShown?.() && this.pageActive) this.updateInspectorOnly();
    },

    tellPagesAboutGeometry() {
        for (const field of ['dataIOModule', 'calibrationModule', 'sensitivityModule', 'uncertaintyModule']) {
            const module = this.app?.[field];
            if (typeof module?.handleGeometryAvailabilityChanged !== 'function') continue;
            try {
                module.handleGeometryAvailabilityChanged();
            } catch (error) {
                this.logFailure(`${field} could not follow the geometry`, error);
            }
        }
    },

    // After each parse of the model text: the newest topology answer wins.
    async syncSimulationSubmodelPopupFromParsedModel({ reason } = {}) {
        const request = ++this.modelTopologyRequestId;
        try {
            const answer = await ipc.invoke('get_model_topology');
            if (request !== this.modelTopologyRequestId) return;
            this.modelTopologyNodes = Array.isArray(answer) ? answer : [];
            this.modelTopologyLoaded = true;
            if (this.hasOpenSettingsWindow?.()) {
                const components = await ipc.invoke('extract_model_variables', { code: '' });
                if (request !== this.modelTopologyRequestId) return;
                if (components && typeof components === 'object') this.modelComponents = { ...this.modelComponents, ...components };
            }
            this.modelComponents = {
                ...(this.modelComponents ?? {}),
                submodels: this.modelTopologyNodes.filter((n) => n && n.nodeType !== 'deferredFamily').map((n) => ({ ...n })),
            };
            this.rebuildSubmodelTree();
            this.rebuildComponentIndex?.();
            this.initializeSubmodelObjectExpansion();
            this.reconcileSelectedSubmodelObject();
            this.updateInspectorContentVisibility?.();
            this.sendSettingsWindowSelection?.();
            this.tellPagesAboutSelection();
            await this.refreshSimulation3DSceneFromModel({ reason: reason ?? 'model-topology-parse' });
        } catch (error) {
            this.logFailure('the model topology could not be read after a parse', error);
        }
    },

    // ---- what the pop-up reports ----------------------------------------------------------

    async initializeSimulation3DScenePopupListeners() {
        const own = this.windowLabel;
        if (!own || !ipc.hasShell()) return;
        const handlers = {
            'simulation-3d-scene-request-data': () => this.sendSimulation3DSceneDataToWindow('request-data'),
            'simulation-3d-scene-ui-change': (payload) => this.handleSimulation3DSceneUIChange(payload),
            'simulation-3d-scene-selection-change': (payload) => {
                const paths = pathsOfSelectionMessage(payload);
                if (paths.length > 0) this.setSelectedSubmodelObjects(paths, { notify3DScene: false });
                else this.clearSelectedSubmodelObject({ notify3DScene: false });
                return this.sendSimulation3DSceneDataToWindow('selection-change');
            },
            'simulation-3d-scene-tree-selection-change': (payload) => {
                const paths = pathsOfSelectionMessage(payload);
                const expandPath = typeof payload?.expandPath === 'string' ? payload.expandPath : (paths[paths.length - 1] ?? undefined);
                if (paths.length > 0) this.setSelectedSubmodelObjects(paths, { expandPath });
                else this.clearSelectedSubmodelObject();
                return this.sendSimulation3DSceneDataToWindow('tree-selection-change');
            },
            'simulation-3d-scene-tree-expansion-change': (payload) => {
                if (typeof payload?.path !== 'string' || payload.path === '') return undefined;
                this.setSimulationSubmodelObjectExpanded(payload.path, payload.expanded === true);
                return undefined;
            },
            'simulation-3d-scene-tree-visibility-change': (payload) => {
                this.setSimulationSubmodelObjectsHidden(normalizePaths(payload?.paths), payload?.hidden === true);
            },
            'simulation-3d-scene-tree-show-all': () => {
                if ((this.hiddenObjectPaths ?? []).length === 0) this.notifySceneWindow('visibility-change');
                else this.showAllSimulationSubmodelObjects();
            },
        };
        for (const [event, handler] of Object.entries(handlers)) {
            const off = await ipc.listen(event, (payload, record) => {
                if ((record?.target ?? null) !== own) return;
                try {
                    const result = handler(payload ?? {});
                    if (result && typeof result.catch === 'function') result.catch((error) => this.logFailure(`${event} failed`, error));
                } catch (error) {
                    this.logFailure(`${event} failed`, error);
                }
            });
            this.scenePopupUnlisteners.push(off);
        }
    },

    handleSimulation3DSceneUIChange(payload) {
        const raw = payload?.viewerUI ?? payload;
        const state = normalizeViewer3DSettings(raw);
        this.simulation3DSceneViewerUI = state;
        // hiding from the viewer's own menu reaches the page's hidden objects here
        const hidden = normalizePaths(state.hiddenObjectPaths).sort();
        if (JSON.stringify(hidden) !== JSON.stringify([...(this.hiddenObjectPaths ?? [])].sort())) {
            this.hiddenObjectPaths = hidden;
            this.updateInspectorOnly();
        }
        this.followPopupViewerVisibility?.(state);
        return this.sendSimulation3DSceneDataToWindow('viewer-ui-change');
    },
};

// Reasons after which the pop-up may have to appear or disappear with the model's objects.
const REFRESH_REASONS = new Set([
    'model-components-load', 'model-components-empty', 'model-components-error', 'model-topology-parse',
    'model-code-parse-immediate', 'model-code-reset', 'model-scene-change', 'topology-refresh', 'dashboard-scene-refresh',
    'simulation-page-active', 'other-page-active', 'simulation-reset', 'scene-refresh',
]);
