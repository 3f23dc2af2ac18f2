// SimulationModule's side of the dashboard item settings window: opening it for an item,
// sending it the item's settings (again when another item is selected or maps are
// dropped on the linked item), applying the snapshots it sends and acknowledging them,
// telling it the submodel selection, and following the objects its colour maps name.
// The document window's item is the stored truth; the window only edits a copy.
// Methods mixed into SimulationModule.

import * as ipc from '../ipc.js';
import { itemTypeOf, defaultChartSettings, heightScalingFactor } from '../lib/dashboards.js';
import { normalizeView3DItemSettings } from '../lib/view3d-items.js';
import { normalizePaths } from '../lib/submodel-selection.js';
import { AppliedSnapshots } from '../lib/settings-window.js';

const SETTINGS_PREFIX = 'dashboard-settings-';

export const settingsLinkMethods = {
    initializeSettingsLinkState() {
        // item id -> label of the settings window it is linked to
        this.dashboardSettingsWindowLabels = new Map();
        // labels of the settings windows known to be open: an item whose viewer was
        // disposed is unlinked, but its window stays open and follows the next item
        this.openSettingsWindowLabels = new Set();
        this.dashboardColorMapSelectionPaths ??= new Map();
        this.appliedSettingsSnapshots = new AppliedSnapshots();
        this.settingsLinkUnlisteners = [];
    },

    async initializeSettingsLinkListeners() {
        const own = this.windowLabel;
        if (!own || !ipc.hasShell()) return;
        const handlers = {
            'settings-updated': (p) => this.handleSettingsUpdated(p),
            'dashboard-curve-submodel-selection-set': (p) => this.handleCurveSubmodelSelectionSet(p),
            'dashboard-color-map-submodel-selection-set': (p) => this.handleColorMapSubmodelSelectionSet(p),
            'dashboard-settings-window-closed': (p) => this.handleSettingsWindowClosed(p),
        };
        for (const [event, handler] of Object.entries(handlers)) {
            const off = await ipc.listen(event, (payload, record) => {
                const target = record?.target ?? null;
                if (target !== null && target !== own) return;
                try {
                    const result = handler(payload ?? {});
                    if (result && typeof result.catch === 'function') result.catch((error) => this.logFailure(`${event} failed`, error));
                } catch (error) {
                    this.logFailure(`${event} failed`, error);
                }
            });
            this.settingsLinkUnlisteners.push(off);
        }
    },

    // ---- opening and sending ------------------------------------------------------------------

    // The item's settings button, or the chart legend's "Edit curve" ({curveIndex}): the
    // window opens on that curve.
    openDashboardItemSettings(itemId, { curveId = null, curveIndex = null } = {}) {
        const curves = this.findDashboardItem(itemId)?.settings?.curves;
        const id = curveId ?? (Number.isInteger(curveIndex) && Array.isArray(curves) ? (curves[curveIndex]?.id ?? null) : null);
        return this.editDashboardItem(itemId, id);
    },

    async editDashboardItem(itemId, curveId = null) {
        try {
            await ipc.invoke('open_dashboard_settings_window', { itemId, curveId: curveId ?? null });
        } catch (error) {
            this.logFailure('the settings window could not be opened', error);
        }
    },

    hasOpenSettingsWindow() {
        return this.openSettingsWindowLabels.size > 0 || this.dashboardSettingsWindowLabels.size > 0;
    },

    settingsWindowGeometryShapes() {
        const shapes = {};
        for (const [path, node] of Object.entries(this.getModelScene?.()?.nodes ?? {})) {
            if (node && node.active !== false) shapes[path] = { shape: node.shape ?? null };
        }
        return shapes;
    },

    settingsWindowModelFields() {
        return {
            modelComponents: this.modelComponents,
            geometryShapes: this.settingsWindowGeometryShapes(),
            geometryLightUiAvailable: this.hasUsableGeometry?.() === true,
            lightComponents: this.getLightModelComponents?.() ?? [],
            modelTopologyNodes: this.modelTopologyNodes ?? [],
        };
    },

    async sendSettingsToWindow({ itemId, curveId = null, settingsWindowLabel = null } = {}) {
        const item = this.findDashboardItem(itemId);
        if (!item) {
            this.log(`settings were asked for an unknown item '${itemId}'`);
            return;
        }
        let dataIOInputs = [];
        try {
            dataIOInputs = (await this.app?.dataIOModule?.getAvailableTextInputs?.()) ?? [];
        } catch (error) {
            this.logFailure('the Data I/O inputs could not be read', error);
        }
        const label = settingsWindowLabel || this.dashboardSettingsWindowLabels.values().next().value
            || this.openSettingsWindowLabels.values().next().value || `${SETTINGS_PREFIX}${this.windowLabel}`;
        this.openSettingsWindowLabels.add(label);
        for (const [linked, linkedLabel] of [...this.dashboardSettingsWindowLabels]) {
            if (linkedLabel === label && linked !== itemId) this.unlinkDashboardSettingsItem(linked);
        }
        this.dashboardSettingsWindowLabels.set(itemId, label);
        const type = itemTypeOf(item);
        if (type === '3d-view' && this.selectedItemId === itemId) this.loadSelected3DItemHiddenObjects?.(itemId);
        const payload = {
            itemId, curveId, itemType: type, mainWindowLabel: this.windowLabel, settingsWindowLabel: label,
            settings: type === '3d-view' ? normalizeView3DItemSettings(item.settings) : (item.settings ?? defaultChartSettings()),
            dataIOInputs, selectedSubmodelObjectPaths: this.getSelectedSubmodelObjectPaths(), ...this.settingsWindowModelFields(),
        };
        try {
            await ipc.emitTo(label, 'init-settings', payload);
        } catch (error) {
            this.logFailure('the settings could not be sent to their window', error);
        }
    },

    // Another item selected while a settings window is open: the window follows it.
    pointSettingsWindowAtItem(itemId) {
        if (!itemId || !this.hasOpenSettingsWindow() || this.dashboardSettingsWindowLabels.has(itemId)) return;
        void this.sendSettingsToWindow({ itemId });
    },

    // The linked item changed here (maps dropped on it): the window loads it again.
    refreshDashboardSettingsWindow(itemId) {
        const label = this.dashboardSettingsWindowLabels.get(itemId);
        if (label) void this.sendSettingsToWindow({ itemId, settingsWindowLabel: label });
    },

    unlinkDashboardSettingsItem(itemId) {
        this.dashboardSettingsWindowLabels.delete(itemId);
        this.dashboardColorMapSelectionPaths.delete(itemId);
        this.setDashboard3DItemHighlight?.(itemId, null);
    },

    // The submodel selection (and what the pickers need of the model) to every linked window.
    sendSettingsWindowSelection() {
        if (!this.hasOpenSettingsWindow() || !ipc.hasShell()) return;
        const fields = this.settingsWindowModelFields();
        const paths = this.getSelectedSubmodelObjectPaths();
        for (const [itemId, label] of this.dashboardSettingsWindowLabels) {
            const item = this.findDashboardItem(itemId);
            const metadataOnly = itemTypeOf(item) === '3d-view' && this.selectedItemId !== itemId;
            ipc.emitTo(label, 'dashboard-item-submodel-selection-update', { paths, ...fields, metadataOnly })
                .catch((error) => this.logFailure('the selection could not be sent to the settings window', error));
        }
    },

    // ---- what the window sends -------------------------------------------------------------------

    async handleSettingsUpdated(payload) {
        if (payload.targetWindowLabel && payload.targetWindowLabel !== this.windowLabel) return;
        const { itemId, updateId, settingsWindowLabel } = payload;
        const acknowledge = () => {
            if (!settingsWindowLabel || !updateId) return;
            ipc.emitTo(settingsWindowLabel, 'dashboard-settings-update-applied', { itemId, updateId })
                .catch((error) => this.logFailure('the settings could not be acknowledged', error));
        };
        const item = this.findDashboardItem(itemId);
        if (!item) {
            this.log(`settings arrived for an unknown item '${itemId}'`);
            acknowledge();
            return;
        }
        // A snapshot whose acknowledgement timed out may arrive after a newer one: only a
        // newer one than the last applied from that window is applied.
        if (!this.appliedSettingsSnapshots.isNewer(settingsWindowLabel, updateId)) {
            this.log(`an older snapshot '${updateId}' arrived after a newer one and is not applied`);
            acknowledge();
            return;
        }
        this.appliedSettingsSnapshots.record(settingsWindowLabel, updateId);
        const snapshot = payload.settings ?? {};
        if (JSON.stringify(snapshot) === JSON.stringify(item.settings)) {
            acknowledge();
            return;
        }
        const factorBefore = heightScalingFactor(item.settings?.general?.heightScalingFactor);
        if (itemTypeOf(item) === '3d-view') {
            item.settings = normalizeView3DItemSettings(snapshot);
        } else {
            item.settings = { ...snapshot, general: { ...(snapshot.general ?? {}), heightScalingFactor: heightScalingFactor(snapshot.general?.heightScalingFactor) } };
        }
        this.markDirty();
        if (itemTypeOf(item) === '3d-view') this.updateColorMapColors?.();
        else this.updateChartFromSettings?.(itemId);
        if (heightScalingFactor(item.settings.general?.heightScalingFactor) !== factorBefore) {
            const dashboardId = this.findDashboardIdForItem(itemId);
            this.invalidateDashboardCache?.(dashboardId);
            if (dashboardId === this.currentDashboard) this.refreshCurrentDashboardView?.(itemId);
        }
        acknowledge();
    },

    handleCurveSubmodelSelectionSet(payload) {
        const paths = normalizePaths(payload.paths);
        if (paths.length > 0) this.setSelectedSubmodelObjects(paths, { expandPath: paths[paths.length - 1], expandSelectedPath: true });
        else this.clearSelectedSubmodelObject();
    },

    handleColorMapSubmodelSelectionSet(payload) {
        const item = this.findDashboardItem(payload.itemId);
        if (!item || itemTypeOf(item) !== '3d-view') return;
        if (payload.settingsWindowLabel) this.dashboardSettingsWindowLabels.set(item.id, payload.settingsWindowLabel);
        const paths = normalizePaths(payload.paths);
        this.dashboardColorMapSelectionPaths.set(item.id, paths);
        this.setDashboard3DItemHighlight?.(item.id, paths);
        if (this.selectedItemId !== item.id || this.findDashboardIdForItem(item.id) !== this.currentDashboard) return;
        if (paths.length > 0) this.setSelectedSubmodelObjects(paths, { expandPath: paths[paths.length - 1] });
        else this.clearSelectedSubmodelObject();
    },

    handleSettingsWindowClosed(payload) {
        const label = payload?.settingsWindowLabel ?? null;
        for (const [itemId, linked] of [...this.dashboardSettingsWindowLabels]) {
            if (label === null || linked === label) this.unlinkDashboardSettingsItem(itemId);
        }
        if (label === null) this.openSettingsWindowLabels.clear();
        else this.openSettingsWindowLabels.delete(label);
        this.appliedSettingsSnapshots.forget(label);
    },
};
