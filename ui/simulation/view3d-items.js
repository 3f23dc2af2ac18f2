// SimulationModule's 3D view items: each item's read-only scene viewer (created once per
// host element, reused while the host lives, disposed with its dashboard's content),
// which viewers render (only the current dashboard's, only while the page is shown),
// the item toolbar, the sun shared by every viewer at one model time, and how
// selecting a 3D item takes over the page's submodel selector. Methods mixed into
// SimulationModule; the colours of the objects come from ./colour-maps.js, the rules
// without a page from ../lib/view3d-items.js.

import * as ipc from '../ipc.js';
import { escapeHtml, jsArg } from '../lib/escape.js';
import { itemTypeOf } from '../lib/dashboards.js';
import {
    normalizeViewer3DSettings, dashboardViewerHostId, hiddenPathsDiffer, DashboardSun,
} from '../lib/view3d-items.js';

const M = 'window.arborixApp.simulationModule';
const FAILED_TEXT = 'Failed to load 3D view';
const TOOLBAR_BUTTONS = Object.freeze([
    { action: 'frame', label: 'Frame scene', icon: 'frame-scene.svg' },
    { action: 'solid', label: 'Solid', icon: 'solid.svg' },
    { action: 'wireframe', label: 'Wireframe', icon: 'wireframe.svg' },
]);

const is3DItem = (item) => Boolean(item) && itemTypeOf(item) === '3d-view';

export const view3DItemMethods = {
    initializeView3DItemState() {
        // item id -> { viewer, initializing, dashboardId, host, sceneKey }
        this.dashboardSceneViewers = new Map();
        // transient highlight paths per item (the settings window's selection mirror)
        this.dashboardItemHighlights = new Map();
        this.selector3DSnapshot = null;
        this.dashboardSunHolds = 0;
        this.dashboardSun = new DashboardSun({
            fetch: (modelTime) => (ipc.hasShell() ? ipc.invoke('calculate_dashboard_sun', { modelTime }) : null),
            apply: (state) => this.applyDashboardSunToViewers(state),
            position: () => this.currentPosition,
            onFailure: (error) => this.logFailure('calculate_dashboard_sun failed', error),
        });
    },

    // ---- scenes and hosts ----------------------------------------------------------------------

    // The Modelling page's scene (its viewer's when it has one), or none.
    getCurrentModelSceneForDashboard() {
        return this.getModelScene();
    },

    isModelGeometryResolving() {
        const modelling = this.app?.modellingModule;
        return !this.modelTopologyLoaded || Boolean(modelling?.isLoadingWorkspace) || Boolean(modelling?.modelSceneInitializing);
    },

    // The dashboard viewers read the Modelling page's shape settings and never write its
    // scene: they draw a scene with simulated dimensions, which must not reach the model.
    dashboardViewerHost() {
        const modelling = this.app?.modellingModule;
        return {
            getModelShapeSettings: (name) => modelling?.getModelShapeSettings?.(name) ?? null,
        };
    },

    dashboardViewerOptions(itemId, toolbarElement) {
        return {
            mode: 'dashboard',
            grayscale: true,
            toolbarElement: toolbarElement ?? null,
            enableSelection: false,
            enableObjectVisibilityControls: false,
            clearSelectionOnBackgroundClick: false,
            onViewerUIChange: (state) => this.handleDashboardViewerUIChange(itemId, state),
            onObjectHoverChange: (path, point) => this.reportDashboardViewerHover(itemId, path, point),
        };
    },

    dashboardViewerHostElement(itemId) {
        return typeof document === 'undefined' ? null : document.getElementById(dashboardViewerHostId(itemId));
    },

    isDashboardViewerHostLive(itemId, host) {
        return Boolean(host?.isConnected) && this.dashboardViewerHostElement(itemId) === host;
    },

    isDashboardViewerActive(record) {
        const shown = Boolean(this.pageActive) || this.app?.currentPage === 'simulation';
        return shown && record.dashboardId === this.currentDashboard;
    },

    async loadDashboardViewerModules() {
        const load = globalThis.loadArborix3DModules;
        if (typeof load !== 'function') throw new Error('the 3D modules are not available');
        const modules = await load();
        if (!modules?.ModelSceneViewer) throw new Error('the 3D modules have no scene viewer');
        return modules;
    },

    // ---- creating, reusing and disposing viewers -------------------------------------------------

    initializeDashboardSceneViewer(item) {
        if (!is3DItem(item)) return Promise.resolve(null);
        const host = this.dashboardViewerHostElement(item.id);
        if (!host) return Promise.resolve(null);
        let record = this.dashboardSceneViewers.get(item.id);
        if (record && record.host !== host) {
            this.dropDashboardViewerEntry(item.id);
            record = null;
        }
        const dashboardId = this.findDashboardIdForItem(item.id);
        if (record?.viewer) return this.refreshDashboardSceneViewer(item, record, dashboardId);
        if (record?.initializing) return record.initializing;
        item.viewer3d = normalizeViewer3DSettings(item.viewer3d);
        const entry = { viewer: null, initializing: null, dashboardId, host, sceneKey: null };
        this.dashboardSceneViewers.set(item.id, entry);
        entry.initializing = this.createDashboardSceneViewer(item.id, entry);
        return entry.initializing;
    },

    async refreshDashboardSceneViewer(item, record, dashboardId) {
        const viewer = record.viewer;
        record.dashboardId = dashboardId;
        try {
            await this.applySceneToDashboardViewer(record, this.buildEffectiveGeometryScene());
        } catch (error) {
            this.logFailure('the 3D view could not take the scene', error);
        }
        if (this.dashboardSceneViewers.get(item.id) !== record || viewer.disposed) return null;
        viewer.setActive(this.isDashboardViewerActive(record));
        viewer.setSelectionEnabled(false);
        this.updateColorMapColors();
        this.reapplyDashboardSun(item.id, { fetch: true });
        return viewer;
    },

    async createDashboardSceneViewer(itemId, record) {
        const current = () => this.dashboardSceneViewers.get(itemId) === record && this.isDashboardViewerHostLive(itemId, record.host);
        let viewer = null;
        try {
            const { ModelSceneViewer } = await this.loadDashboardViewerModules();
            const item = this.findDashboardItem(itemId);
            if (!current() || !is3DItem(item)) return null;
            const toolbar = record.host.closest('.dashboard-item')?.querySelector('.dashboard-item-header') ?? null;
            const scene = this.buildEffectiveGeometryScene();
            viewer = new ModelSceneViewer(this.dashboardViewerHost(), record.host, scene, item.viewer3d, this.dashboardViewerOptions(itemId, toolbar));
            record.sceneKey = JSON.stringify(scene);
            await viewer.initialize();
            if (!current()) {
                viewer.dispose();
                return null;
            }
            // A new item is framed once it has a size; the framed camera is saved with it.
            const settings = this.findDashboardItem(itemId)?.viewer3d;
            if (settings && !settings.savedViewCameras[settings.viewports.full.view]) {
                await viewer.frameSceneWhenReady(true, 'full');
                if (!current()) {
                    viewer.dispose();
                    return null;
                }
            }
            record.viewer = viewer;
            record.initializing = null;
            viewer.setSelectionEnabled(false);
            viewer.setActive(this.isDashboardViewerActive(record));
            this.applyDashboardItemHighlight(itemId);
            this.updateColorMapColors();
            this.refreshDashboard3DToolbar(itemId);
            this.reapplyDashboardSun(itemId, { fetch: true });
            return viewer;
        } catch (error) {
            viewer?.dispose();
            if (this.dashboardSceneViewers.get(itemId) === record) this.dashboardSceneViewers.delete(itemId);
            this.logFailure(`the 3D view of ${itemId} could not be created`, error);
            if (this.isDashboardViewerHostLive(itemId, record.host)) {
                record.host.innerHTML = `<div class="view-3d-error">${escapeHtml(FAILED_TEXT)}</div>`;
            }
            return null;
        }
    },

    // The 3D items of a dashboard one after another, then which of them render.
    async initializeAll3DViewers(dashboardId) {
        const dashboard = this.findDashboard(dashboardId);
        for (const row of dashboard?.rows ?? []) {
            for (const item of row.items) {
                if (!is3DItem(item)) continue;
                try {
                    await this.initializeDashboardSceneViewer(item);
                } catch (error) {
                    this.logFailure(`the 3D view of ${item.id} could not be prepared`, error);
                }
            }
        }
        this.updateDashboardSceneViewerActiveStates();
    },

    // Disposes the viewer and forgets its entry (a creation in flight sees that and
    // disposes what it made).
    dropDashboardViewerEntry(itemId) {
        const record = this.dashboardSceneViewers.get(itemId);
        if (!record) return;
        this.dashboardSceneViewers.delete(itemId);
        if (record.viewer) {
            try {
                record.viewer.dispose();
            } catch (error) {
                this.logFailure(`the 3D view of ${itemId} could not be disposed`, error);
            }
            if (record.host?.isConnected) record.host.replaceChildren();
        }
    },

    disposeDashboardSceneViewer(itemId) {
        this.dropDashboardViewerEntry(itemId);
        this.dashboardItemHighlights.delete(itemId);
        this.forgetColorMapState(itemId);
        this.unlinkDashboardSettingsItem?.(itemId);
    },

    disposeDashboardSceneViewersForDashboard(dashboardId) {
        const dashboard = this.findDashboard(dashboardId);
        for (const row of dashboard?.rows ?? []) for (const item of row.items) if (is3DItem(item)) this.disposeDashboardSceneViewer(item.id);
    },

    disposeAllDashboardSceneViewers() {
        for (const itemId of [...this.dashboardSceneViewers.keys()]) this.disposeDashboardSceneViewer(itemId);
        this.dashboardSun.invalidate();
    },

    hasDashboard3DViewers() {
        return this.dashboardSceneViewers.size > 0;
    },

    // ---- scenes ------------------------------------------------------------------------------------

    // A viewer takes a scene only when it differs from the one it shows, unless forced (a
    // new model topology comes with the same scene).
    async applySceneToDashboardViewer(record, scene, force = false) {
        const key = JSON.stringify(scene);
        if (!force && key === record.sceneKey) return;
        record.sceneKey = key;
        await record.viewer.setSceneData(scene);
    },

    // The scene at the position, for every viewer (waiting for those being created).
    async applySceneToDashboardViewers(scene, { force = false } = {}) {
        for (const [itemId, record] of [...this.dashboardSceneViewers]) {
            if (record.initializing) await record.initializing;
            if (this.dashboardSceneViewers.get(itemId) !== record || !record.viewer || record.viewer.disposed) continue;
            try {
                await this.applySceneToDashboardViewer(record, scene, force);
            } catch (error) {
                this.logFailure(`the 3D view of ${itemId} could not take the scene`, error);
            }
            // The sun's shadow box follows the objects.
            this.reapplyDashboardSun(itemId);
        }
    },

    async refreshDashboardSceneViewers() {
        this.invalidateDashboardSunCache(false);
        await this.applySceneToDashboardViewers(this.buildEffectiveGeometryScene(), { force: true });
        this.updateDashboardSceneViewerActiveStates();
        this.updateColorMapColors();
        this.notifySceneWindow?.('dashboard-scene-refresh');
    },

    // Builds the current dashboard while the workspace loads, so its viewers exist (and
    // stay inactive) before the page is first shown.
    async prewarm3DViewers() {
        try {
            this.ensureCurrentDashboard();
            if (!this.currentDashboard) return;
            this.updateMainContentArea(true);
            const id = this.currentDashboard;
            for (const itemId of this.chartItemIdsOf(id)) if (!this.chartInstances.has(itemId)) this.initializeChart(itemId);
            await this.initializeAll3DViewers(id);
        } catch (error) {
            this.logFailure('the dashboards could not be prepared', error);
        }
    },

    // ---- activity ------------------------------------------------------------------------------------

    updateDashboardSceneViewerActiveStates() {
        for (const [itemId, record] of this.dashboardSceneViewers) {
            const viewer = record.viewer;
            if (!viewer || viewer.disposed) continue;
            const active = this.isDashboardViewerActive(record);
            viewer.setActive(active);
            if (active) {
                this.reapplyDashboardSun(itemId);
                this.frameUnsavedDashboardCamera(itemId, record);
            } else {
                viewer.setScientificSunState(null);
            }
        }
        this.scheduleDashboardSunUpdate();
    },

    // A viewer created while its page was hidden could not be framed then: it is framed
    // (and the camera saved) the first time it is shown.
    frameUnsavedDashboardCamera(itemId, record) {
        const settings = this.findDashboardItem(itemId)?.viewer3d;
        if (!settings || settings.savedViewCameras[settings.viewports.full.view] || record.framing) return;
        record.framing = record.viewer.frameSceneWhenReady(true, 'full').finally(() => {
            record.framing = null;
        });
    },

    // ---- view changes, toolbar, hover ---------------------------------------------------------------------

    handleDashboardViewerUIChange(itemId, state) {
        const item = this.findDashboardItem(itemId);
        if (!is3DItem(item)) return;
        item.viewer3d = normalizeViewer3DSettings(state);
        this.refreshDashboard3DToolbar(itemId);
        this.markDirty();
    },

    item3DToolbarMarkup(item) {
        const mode = normalizeViewer3DSettings(item?.viewer3d).renderMode;
        const id = jsArg(item.id);
        return '<div class="view-3d-toolbar" role="toolbar" aria-label="3D view">'
            + TOOLBAR_BUTTONS.map((b) => {
                const isMode = b.action !== 'frame';
                const on = isMode && b.action === mode;
                const mark = isMode ? ` data-model-scene-render-mode="${b.action}" aria-pressed="${on}"` : ' data-view-3d-action="frame"';
                return `<button type="button" class="icon-button view-3d-toolbar-button${on ? ' active' : ''}"${mark}`
                    + ` title="${escapeHtml(b.label)}" aria-label="${escapeHtml(b.label)}"`
                    + ` onclick="event.stopPropagation(); ${M}.handleDashboard3DViewAction(${id}, ${jsArg(b.action)})">`
                    + `<img src="/${b.icon}" alt=""></button>`;
            }).join('')
            + '<span class="view-3d-toolbar-separator" aria-hidden="true"></span></div>';
    },

    refreshDashboard3DToolbar(itemId) {
        if (typeof document === 'undefined') return;
        const item = this.findDashboardItem(itemId);
        if (!is3DItem(item)) return;
        const mode = normalizeViewer3DSettings(item.viewer3d).renderMode;
        const header = this.dashboardViewerHostElement(itemId)?.closest('.dashboard-item')?.querySelector('.dashboard-item-header');
        for (const button of header?.querySelectorAll('[data-model-scene-render-mode]') ?? []) {
            const on = button.dataset.modelSceneRenderMode === mode;
            button.classList.toggle('active', on);
            button.setAttribute('aria-pressed', on ? 'true' : 'false');
        }
    },

    async handleDashboard3DViewAction(itemId, action) {
        if (!['frame', 'solid', 'wireframe'].includes(action)) return;
        const item = this.findDashboardItem(itemId);
        if (!is3DItem(item)) return;
        let viewer = this.dashboardSceneViewers.get(itemId)?.viewer ?? null;
        if (!viewer) viewer = await this.initializeDashboardSceneViewer(item);
        if (!viewer || viewer.disposed) return;
        if (action === 'frame') viewer.frameScene(true, 'full');
        else viewer.setRenderMode(action);
        this.refreshDashboard3DToolbar(itemId);
    },

    // The viewer reports the object under the pointer in window coordinates; the
    // colour maps' pop-up is placed within the item.
    reportDashboardViewerHover(itemId, path, point) {
        if (!path) {
            this.handleColorMapHover(itemId, null);
            return;
        }
        const box = this.colorMapItemContent(itemId)?.getBoundingClientRect();
        const x = box && Number.isFinite(point?.clientX) ? point.clientX - box.left : undefined;
        const y = box && Number.isFinite(point?.clientY) ? point.clientY - box.top : undefined;
        this.handleColorMapHover(itemId, { path, x, y });
    },

    // ---- the sun -------------------------------------------------------------------------------------

    hasActiveShadowViewers() {
        if (!this.shadowsEnabled) return false;
        for (const record of this.dashboardSceneViewers.values()) if (record.viewer?.active && !record.viewer.disposed) return true;
        return false;
    },

    scheduleDashboardSunUpdate() {
        if (this.dashboardSunHolds > 0) return;
        this.dashboardSun.schedule(this.hasActiveShadowViewers());
    },

    // While the page is being entered no sun is asked for (the entry's refresh would
    // forget the answer); the last release asks once. Entries may overlap.
    holdDashboardSun() {
        this.dashboardSunHolds = (this.dashboardSunHolds ?? 0) + 1;
    },

    releaseDashboardSun() {
        if (!(this.dashboardSunHolds > 0)) return;
        this.dashboardSunHolds -= 1;
        if (this.dashboardSunHolds === 0) this.scheduleDashboardSunUpdate();
    },

    invalidateDashboardSunCache(refresh = false) {
        this.dashboardSun.invalidate();
        for (const itemId of this.dashboardSceneViewers.keys()) this.applyDashboardSunToViewer(itemId, null);
        if (refresh) this.scheduleDashboardSunUpdate();
    },

    applyDashboardSunToViewers(state) {
        for (const itemId of this.dashboardSceneViewers.keys()) this.applyDashboardSunToViewer(itemId, state);
    },

    applyDashboardSunToViewer(itemId, state) {
        const viewer = this.dashboardSceneViewers.get(itemId)?.viewer;
        if (!viewer || viewer.disposed) return;
        const shown = Boolean(state) && this.shadowsEnabled && is3DItem(this.findDashboardItem(itemId)) && viewer.active;
        viewer.setScientificSunState(shown ? state : null);
    },

    reapplyDashboardSun(itemId, { fetch = false } = {}) {
        this.applyDashboardSunToViewer(itemId, this.dashboardSun.currentState());
        if (fetch && !this.dashboardSun.isValid()) this.scheduleDashboardSunUpdate();
    },

    // ---- the submodel selector and the selected 3D item ---------------------------------------------------

    // Called after the selected item changed, when the new or the previous one is a 3D item.
    handle3DItemSelectionChange(entering3D, leaving3D) {
        if (entering3D) {
            if (!leaving3D && !this.selector3DSnapshot) {
                this.selector3DSnapshot = { selected: this.getSelectedSubmodelObjectPaths(), hidden: [...this.hiddenObjectPaths] };
            }
            this.takeSelectorFor3DItem(this.selectedItemId);
        } else if (leaving3D) {
            this.restoreSelectorAfter3DItems();
        }
    },

    takeSelectorFor3DItem(itemId) {
        this.setDashboard3DItemHighlight(itemId, null);
        this.clearSelectedSubmodelObject();
        this.loadSelected3DItemHiddenObjects(itemId);
    },

    // The item's hidden objects become the selector's (and its viewer's).
    loadSelected3DItemHiddenObjects(itemId) {
        const item = this.findDashboardItem(itemId);
        if (!is3DItem(item)) return;
        const hidden = [...normalizeViewer3DSettings(item.viewer3d).hiddenObjectPaths];
        this.hiddenObjectPaths = hidden;
        this.dashboardSceneViewers.get(itemId)?.viewer?.setHiddenObjectPaths(hidden);
        this.reapplyDashboardSun(itemId, { fetch: true });
        this.updateInspectorOnly();
        this.notifySceneWindow?.('dashboard-item-visibility-sync');
    },

    restoreSelectorAfter3DItems() {
        const snapshot = this.selector3DSnapshot;
        this.selector3DSnapshot = null;
        if (!snapshot) return;
        this.hiddenObjectPaths = [...snapshot.hidden];
        if (snapshot.selected.length > 0) this.setSelectedSubmodelObjects(snapshot.selected, { expandPath: snapshot.selected.at(-1) });
        else this.clearSelectedSubmodelObject();
        this.updateInspectorOnly();
        this.notifySceneWindow?.('dashboard-item-visibility-sync');
    },

    discard3DSelectorState() {
        this.selector3DSnapshot = null;
    },

    // Hiding or showing objects in the selector (or the pop-up) while a 3D item of the
    // current dashboard is selected is copied into that item.
    followPopupViewerVisibility(viewerUI) {
        const paths = Array.isArray(viewerUI?.hiddenObjectPaths) ? viewerUI.hiddenObjectPaths : null;
        if (paths) this.copyHiddenPathsToSelected3DItem(paths);
    },

    copyHiddenPathsToSelected3DItem(paths = this.hiddenObjectPaths) {
        const itemId = this.selectedItemId;
        const item = itemId ? this.findDashboardItem(itemId) : null;
        if (!is3DItem(item) || this.findDashboardIdForItem(itemId) !== this.currentDashboard) return;
        const settings = normalizeViewer3DSettings(item.viewer3d);
        const next = paths.filter((p) => typeof p === 'string' && p !== '');
        if (!hiddenPathsDiffer(next, settings.hiddenObjectPaths)) return;
        item.viewer3d = { ...settings, hiddenObjectPaths: [...next] };
        this.dashboardSceneViewers.get(itemId)?.viewer?.setHiddenObjectPaths(next);
        this.reapplyDashboardSun(itemId, { fetch: true });
        this.refreshDashboard3DToolbar(itemId);
        this.markDirty();
    },

    // Objects highlighted in an item's viewer while its settings window is open; a later
    // call replaces an earlier one still waiting for the viewer. Null or [] clears.
    setDashboard3DItemHighlight(itemId, paths) {
        const list = Array.isArray(paths) ? paths.filter((p) => typeof p === 'string' && p !== '') : [];
        if (list.length > 0) this.dashboardItemHighlights.set(itemId, list);
        else this.dashboardItemHighlights.delete(itemId);
        this.applyDashboardItemHighlight(itemId);
    },

    applyDashboardItemHighlight(itemId) {
        const viewer = this.dashboardSceneViewers.get(itemId)?.viewer;
        if (!viewer || viewer.disposed) return;
        // The viewer keeps selection disabled; the highlight is drawn, never picked.
        viewer.selectPaths(this.dashboardItemHighlights.get(itemId) ?? []);
        viewer.setSelectionEnabled(false);
    },
};
