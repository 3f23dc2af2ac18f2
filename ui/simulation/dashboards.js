// SimulationModule's dashboards: the list of dashboards and their rows of items, the
// title toolbar and its add menus, the Dashboards tab of the inspector, each
// dashboard's content (built once and then only shown or hidden), item selection and
// titles, moving items with Dragula, dropping model components on items, and curves
// added to charts. Methods mixed into SimulationModule.
//
// Charts are drawn by ./charts.js; 3D view items and colour maps belong to their own
// part of the page, reached through the optional hooks named `*3D*` and `*ColorMap*`.

import { escapeHtml, jsArg } from '../lib/escape.js';
import { isGeometryComponentName, geometryFieldFromComponentName } from '../lib/geometry.js';
import {
    defaultDashboards, defaultChartSettings, loadDashboards, normalizeDashboards, nextDashboardId, nextItemId,
    largestItemNumber, newRowId, newCurves, rowHeightPixels, findItem, takeItem, itemTypeOf, allItemIds,
} from '../lib/dashboards.js';

const M = 'window.arborixApp.simulationModule';
const DRAG_START_PX = 5;
const AUTOSCROLL_EDGE_PX = 50;
const AUTOSCROLL_STEP_PX = 10;
const AUTOSCROLL_INTERVAL_MS = 20;
const MENU_GAP_PX = 6;
const MENU_MARGIN_PX = 8;

const byId = (id) => document.getElementById(id);
const cssId = (id) => (globalThis.CSS?.escape ? CSS.escape(id) : String(id).replace(/[^a-zA-Z0-9_-]/g, '\\$&'));

export const dashboardMethods = {
    initializeDashboardState() {
        this.dashboards = defaultDashboards();
        this.dashboardCounter = 1;
        this.currentDashboard = 'dashboard-1';
        this.itemCounter = 0;
        this.selectedItemId = null;
        this.dashboardAddMenu = null;
        this.itemDrake = null;
        this.dashboardListDrake = null;
        this.dashboardDOMCache = new Map();
        this.dashboardScrollPositions = new Map();
        this.isComponentDragActive = false;
        this.componentDragHandlersInstalled = false;
        this.deselectHandler = null;
        this.injectDashboardStyles();
    },

    // Each dashboard's container is a layer of its own over the content wrapper, with
    // its own scrolling, so switching dashboards keeps every scroll position.
    injectDashboardStyles() {
        if (typeof document === 'undefined' || byId('dashboard-styles')) return;
        const style = document.createElement('style');
        style.id = 'dashboard-styles';
        style.textContent = '#simulation-main-content .content-wrapper{position:relative;overflow:hidden}'
            + '.dashboard-container{position:absolute;inset:0;overflow-y:auto;overflow-x:hidden}';
        document.head.appendChild(style);
    },

    // ---- lookups ---------------------------------------------------------------------------------

    findDashboard(id) {
        return (this.dashboards ?? []).find((d) => d.id === id) ?? null;
    },

    findDashboardItem(itemId) {
        return findItem(this.dashboards, itemId)?.item ?? null;
    },

    findDashboardIdForItem(itemId) {
        return findItem(this.dashboards, itemId)?.dashboard.id ?? null;
    },

    getDashboardItemIds() {
        return allItemIds(this.dashboards);
    },

    normalizeDashboardsForUI(dashboards) {
        return normalizeDashboards(dashboards, { normalize3D: this.normalize3DItem?.bind(this) ?? null });
    },

    hasUsableModelGeometry() {
        return this.hasUsableGeometry();
    },

    // ---- workspace -------------------------------------------------------------------------------

    loadDashboardsFromWorkspace(stored) {
        this.closeDashboardAddMenu();
        this.disposeAllDashboardSceneViewers();
        this.destroyAllCharts();
        for (const element of this.dashboardDOMCache.values()) element.remove();
        this.dashboardDOMCache.clear();
        this.dashboardScrollPositions.clear();
        this.dashboards = loadDashboards(stored, { normalize3D: this.normalize3DItem?.bind(this) ?? null });
        this.dashboardCounter = Math.max(1, this.dashboards.length);
        this.itemCounter = largestItemNumber(this.dashboards);
        this.currentDashboard = this.dashboards[0]?.id ?? null;
        this.selectedItemId = null;
    },

    resetDashboards() {
        this.closeDashboardAddMenu();
        this.disposeAllDashboardSceneViewers();
        this.destroyAllCharts();
        for (const element of this.dashboardDOMCache.values()) element.remove();
        this.dashboardDOMCache.clear();
        this.dashboardScrollPositions.clear();
        this.itemDrake?.destroy();
        this.itemDrake = null;
        this.dashboardListDrake?.destroy();
        this.dashboardListDrake = null;
        if (this.deselectHandler) document.removeEventListener('click', this.deselectHandler);
        this.deselectHandler = null;
        this.dashboards = defaultDashboards();
        this.dashboardCounter = 1;
        this.currentDashboard = 'dashboard-1';
        this.itemCounter = 0;
        this.selectedItemId = null;
    },

    // ---- the toolbar --------------------------------------------------------------------------------

    renderDashboardToolbar() {
        const toolbar = byId('dashboard-title-toolbar');
        if (!toolbar) return;
        const none = this.dashboards.length === 0;
        const options = this.dashboards.map((d) => `<option value="${escapeHtml(d.id)}"${d.id === this.currentDashboard ? ' selected' : ''}>${escapeHtml(d.name)}</option>`).join('');
        toolbar.innerHTML = '<div class="dashboard-switcher">'
            + `<select id="dashboard-switch-dropdown" aria-label="Dashboard"${none ? ' disabled' : ''} onchange="${M}.selectDashboard(this.value)">${options}</select>`
            + `<button type="button" id="dashboard-edit-name-button" class="icon-button" title="Edit dashboard name"${this.currentDashboard ? '' : ' disabled'}`
            + ` onclick="${M}.startToolbarRename()"><img src="/edit.svg" alt="Edit dashboard name"></button></div>`
            + `<button type="button" id="dashboard-add-button" class="icon-button" title="Add dashboard or item" onclick="${M}.toggleGlobalAddMenu(this)">`
            + '<img src="/add.svg" alt="Add dashboard or item"></button>';
    },

    startToolbarRename() {
        const select = byId('dashboard-switch-dropdown');
        const dashboard = this.findDashboard(this.currentDashboard);
        if (!select || !dashboard || select.parentElement.querySelector('.dashboard-name-input')) return;
        this.closeDashboardAddMenu();
        const field = this.makeInlineEditor(dashboard.name, (text) => this.renameDashboard(dashboard.id, text), () => this.renderDashboardToolbar());
        select.style.display = 'none';
        select.after(field);
        field.focus();
        field.select();
    },

    // An inline text editor: Enter or leaving commits, Escape cancels; a save commits it
    // first through commitPendingEdit.
    makeInlineEditor(value, commit, done) {
        const field = document.createElement('input');
        field.type = 'text';
        field.className = 'dashboard-name-input';
        field.value = value;
        for (const [k, v] of [['autocomplete', 'off'], ['autocorrect', 'off'], ['autocapitalize', 'off'], ['spellcheck', 'false']]) field.setAttribute(k, v);
        let finished = false;
        const finish = (save) => {
            if (finished) return;
            finished = true;
            if (save) commit(field.value);
            field.remove();
            done();
        };
        field.commitPendingEdit = () => finish(true);
        field.addEventListener('keydown', (event) => {
            if (event.key === 'Enter') {
                event.preventDefault();
                finish(true);
            } else if (event.key === 'Escape' || event.key === 'Esc') {
                event.preventDefault();
                event.stopPropagation();
                finish(false);
            }
        });
        field.addEventListener('blur', () => finish(true));
        field.addEventListener('click', (event) => event.stopPropagation());
        field.addEventListener('mousedown', (event) => event.stopPropagation());
        return field;
    },

    renameDashboard(id, text) {
        const dashboard = this.findDashboard(id);
        const name = String(text ?? '').trim();
        if (!dashboard || name === '' || name === dashboard.name) return;
        dashboard.name = name;
        this.markDirty();
        this.renderDashboardToolbar();
        this.updateInspectorIfDashboards();
    },

    // ---- add menus ------------------------------------------------------------------------------------

    addMenuEntries(dashboardId, global) {
        const entries = [];
        if (global) entries.push({ label: 'Dashboard', action: () => this.addNewDashboard() });
        const disabled = global && !this.currentDashboard;
        entries.push({ label: 'Chart item', disabled, action: () => this.addItemToDashboard(dashboardId ?? this.currentDashboard, 'chart') });
        if (this.hasUsableModelGeometry()) {
            entries.push({ label: '3D view item', disabled, action: () => this.addItemToDashboard(dashboardId ?? this.currentDashboard, '3d-view') });
        }
        return entries;
    },

    toggleGlobalAddMenu(button) {
        this.toggleAddMenu(button, null, true);
    },

    toggleDashboardAddMenu(button, dashboardId) {
        this.toggleAddMenu(button, dashboardId, false);
    },

    toggleAddMenu(button, dashboardId, global) {
        if (this.dashboardAddMenu) {
            this.closeDashboardAddMenu();
            return;
        }
        const menu = document.createElement('div');
        menu.className = 'dashboard-add-menu';
        menu.setAttribute('role', 'menu');
        document.body.appendChild(menu);
        const state = { element: menu, button, dashboardId, global, entries: [], listeners: [] };
        this.dashboardAddMenu = state;
        this.fillAddMenu(state);
        this.placeAddMenu(state);
        const outside = (event) => {
            if (menu.contains(event.target) || button.contains(event.target)) return;
            this.closeDashboardAddMenu();
        };
        document.addEventListener('mousedown', outside, true);
        state.listeners.push(['mousedown', outside, true]);
    },

    fillAddMenu(state) {
        state.entries = this.addMenuEntries(state.dashboardId, state.global);
        state.element.innerHTML = state.entries.map((e, i) => `<button type="button" role="menuitem" class="dashboard-add-entry${e.disabled ? ' disabled' : ''}"`
            + ` data-entry="${i}"${e.disabled ? ' aria-disabled="true"' : ''}>${escapeHtml(e.label)}</button>`).join('');
        state.element.onclick = (event) => {
            const index = event.target?.closest?.('[data-entry]')?.dataset.entry;
            const entry = state.entries[Number(index)];
            if (!entry || entry.disabled) return;
            this.closeDashboardAddMenu();
            entry.action();
        };
    },

    placeAddMenu(state) {
        const b = state.button.getBoundingClientRect();
        const m = state.element.getBoundingClientRect();
        let left = Math.min(b.left, window.innerWidth - MENU_MARGIN_PX - m.width);
        left = Math.max(MENU_MARGIN_PX, left);
        let top = b.top - m.height - MENU_GAP_PX;
        if (top < MENU_MARGIN_PX) {
            top = b.bottom + MENU_GAP_PX;
            top = Math.max(MENU_MARGIN_PX, Math.min(top, window.innerHeight - MENU_MARGIN_PX - m.height));
        }
        state.element.style.left = `${left}px`;
        state.element.style.top = `${top}px`;
    },

    closeDashboardAddMenu() {
        const state = this.dashboardAddMenu;
        if (!state) return;
        for (const [type, listener, capture] of state.listeners) document.removeEventListener(type, listener, capture);
        state.element.remove();
        this.dashboardAddMenu = null;
    },

    // The scene changed: the "3D view item" entry follows whether geometry is usable.
    refreshDashboardAddMenuGeometryAvailability() {
        const state = this.dashboardAddMenu;
        if (!state) return;
        this.fillAddMenu(state);
    },

    // ---- dashboards ----------------------------------------------------------------------------------

    addNewDashboard() {
        this.closeDashboardAddMenu();
        const next = nextDashboardId(this.dashboards, this.dashboardCounter);
        this.dashboardCounter = next.counter;
        this.dashboards.push({ id: next.id, name: next.name, rows: [] });
        this.rememberDashboardScroll();
        this.currentDashboard = next.id;
        this.selectedItemId = null;
        this.markDirty();
        this.updateInspectorContentVisibility(true);
    },

    rememberDashboardScroll() {
        const container = this.currentDashboard ? this.dashboardDOMCache.get(this.currentDashboard) : null;
        if (container) this.dashboardScrollPositions.set(this.currentDashboard, container.scrollTop);
    },

    selectDashboard(id) {
        this.closeDashboardAddMenu();
        if (id === this.currentDashboard || !this.findDashboard(id)) return;
        this.rememberDashboardScroll();
        this.setSelectedDashboardItem(null);
        this.currentDashboard = id;
        this.updateInspectorContentVisibility(true);
        setTimeout(() => {
            if (this.currentDashboard !== id) return;
            this.renderDashboardToolbar();
            const container = this.dashboardDOMCache.get(id);
            if (container) container.scrollTop = this.dashboardScrollPositions.get(id) ?? 0;
            for (const itemId of this.chartItemIdsOf(id)) this.updateSingleChart(itemId);
            this.updateAllChartsXAxis();
            this.updateDashboardSceneViewerActiveStates();
        }, 0);
    },

    async deleteDashboard(id) {
        const dashboard = this.findDashboard(id);
        if (!dashboard) return;
        const yes = await this.confirmDelete('Are you sure you want to delete the dashboard?', dashboard.name);
        if (!yes || !this.findDashboard(id)) return;
        if (id === this.currentDashboard) this.setSelectedDashboardItem(null);
        for (const r of dashboard.rows) for (const item of r.items) this.disposeDashboardItem(item);
        this.invalidateDashboardCache(id);
        this.dashboardScrollPositions.delete(id);
        this.dashboards = this.dashboards.filter((d) => d.id !== id);
        if (id === this.currentDashboard) this.currentDashboard = null;
        if (this.dashboards.length === 0) {
            this.dashboards = defaultDashboards();
            this.dashboardCounter = 1;
        }
        this.markDirty();
        this.updateInspectorContentVisibility(true);
        setTimeout(() => this.renderDashboardToolbar(), 0);
    },

    confirmDelete(question, item) {
        const dialog = globalThis.confirmationDialog;
        if (!dialog) return Promise.resolve(false);
        return dialog.show({ title: 'Delete', question, item, confirmText: 'Delete' });
    },

    // ---- items -----------------------------------------------------------------------------------------

    addItemToDashboard(dashboardId, type) {
        this.closeDashboardAddMenu();
        const dashboard = this.findDashboard(dashboardId);
        if (!dashboard) return null;
        const next = nextItemId(this.dashboards, this.itemCounter);
        this.itemCounter = next.counter;
        const item = type === '3d-view'
            ? { id: next.id, type: '3d-view', title: '3D view', ...(this.default3DItemFields?.() ?? { settings: { general: { heightScalingFactor: 1 }, colorMaps: [] } }) }
            : { id: next.id, type: 'chart', title: 'Chart', settings: defaultChartSettings() };
        const selected = this.selectedItemId ? findItem([dashboard], this.selectedItemId) : null;
        if (selected) selected.row.items.splice(selected.index + 1, 0, item);
        else dashboard.rows.push({ id: newRowId(), items: [item] });
        this.markDirty();
        this.invalidateDashboardCache(dashboardId);
        this.selectedItemId = item.id;
        this.refreshCurrentDashboardView(dashboardId === this.currentDashboard ? item.id : null);
        this.updateInspectorIfDashboards();
        return item;
    },

    async deleteDashboardItem(itemId) {
        const found = findItem(this.dashboards, itemId);
        if (!found || found.dashboard.id !== this.currentDashboard) return;
        const yes = await this.confirmDelete('Are you sure you want to delete the item?', found.item.title || 'Item');
        if (!yes) return;
        const again = findItem(this.dashboards, itemId);
        if (!again) return;
        if (this.selectedItemId === itemId) this.setSelectedDashboardItem(null);
        this.disposeDashboardItem(again.item);
        this.unlinkDashboardSettingsItem?.(itemId);
        takeItem(this.dashboards, itemId);
        this.markDirty();
        this.invalidateDashboardCache(again.dashboard.id);
        this.refreshCurrentDashboardView();
    },

    disposeDashboardItem(item) {
        if (itemTypeOf(item) === 'chart') this.destroyChart(item.id);
        else this.disposeDashboardSceneViewer(item.id);
    },

    chartItemIdsOf(dashboardId) {
        const d = this.findDashboard(dashboardId);
        return d ? d.rows.flatMap((r) => r.items.filter((i) => itemTypeOf(i) === 'chart').map((i) => i.id)) : [];
    },

    // ---- selection and titles --------------------------------------------------------------------------

    setSelectedDashboardItem(itemId) {
        const next = itemId && this.findDashboardItem(itemId) ? itemId : null;
        if (next === this.selectedItemId) return;
        const wasItem = this.selectedItemId ? this.findDashboardItem(this.selectedItemId) : null;
        this.selectedItemId = next;
        const item = next ? this.findDashboardItem(next) : null;
        const entering3D = itemTypeOf(item) === '3d-view' && item !== null;
        const leaving3D = wasItem !== null && itemTypeOf(wasItem) === '3d-view';
        if (entering3D || leaving3D) this.handle3DItemSelectionChange(entering3D, leaving3D);
    },

    selectDashboardItem(itemId) {
        this.setSelectedDashboardItem(itemId);
        this.applyItemSelectionMarks();
        this.pointSettingsWindowAtItem?.(this.selectedItemId);
    },

    // Marks and buttons change in place: a rebuild would make the navigator flicker.
    applyItemSelectionMarks() {
        const container = this.dashboardDOMCache.get(this.currentDashboard);
        if (!container) return;
        for (const element of container.querySelectorAll('.dashboard-item')) {
            const selected = element.dataset.itemId === this.selectedItemId;
            element.classList.toggle('selected', selected);
            element.querySelector('.dashboard-item-header')?.classList.toggle('selected', selected);
            element.querySelector('.dashboard-item-buttons')?.remove();
            const title = element.querySelector('.dashboard-item-title');
            const item = this.findDashboardItem(element.dataset.itemId);
            if (title && item && !title.querySelector('input')) this.writeItemTitle(title, item, selected);
            if (selected) element.querySelector('.dashboard-item-header')?.insertAdjacentHTML('beforeend', this.itemButtonsMarkup(item));
        }
    },

    writeItemTitle(element, item, selected) {
        element.textContent = item.title || (selected ? 'Edit title...' : '');
        element.classList.toggle('placeholder', !item.title && selected);
    },

    itemButtonsMarkup(item) {
        const id = jsArg(item.id);
        const toolbar = itemTypeOf(item) === '3d-view' ? this.item3DToolbarMarkup(item) : '';
        return `<div class="dashboard-item-buttons">${toolbar}`
            + `<button type="button" class="icon-button item-delete-button" title="Delete" onclick="event.stopPropagation(); ${M}.deleteDashboardItem(${id})"><img src="/trash.svg" alt="Delete"></button>`
            + `<button type="button" class="icon-button item-settings-button" title="Settings" onclick="event.stopPropagation(); ${M}.openDashboardItemSettings?.(${id})"><img src="/settings.svg" alt="Settings"></button>`
            + '</div>';
    },

    handleItemTitleClick(event, itemId) {
        event.stopPropagation();
        if (this.selectedItemId !== itemId) {
            this.selectDashboardItem(itemId);
            return;
        }
        const title = event.currentTarget;
        const item = this.findDashboardItem(itemId);
        if (!item || title.querySelector('input')) return;
        const field = this.makeInlineEditor(item.title ?? '', (text) => {
            const next = String(text ?? '').trim();
            if (next === item.title) return;
            item.title = next;
            this.markDirty();
        }, () => this.writeItemTitle(title, item, this.selectedItemId === itemId));
        field.className = 'dashboard-title-input';
        title.textContent = '';
        title.appendChild(field);
        field.focus();
        field.select();
    },

    // ---- building the view --------------------------------------------------------------------------------

    updateInspectorIfDashboards() {
        if (this.simulationInspectorPage === 'dashboards') this.updateInspectorOnly();
    },

    ensureCurrentDashboard() {
        if (this.dashboards.length === 0) {
            this.currentDashboard = null;
            this.selectedItemId = null;
            return;
        }
        if (!this.currentDashboard || !this.findDashboard(this.currentDashboard)) {
            this.currentDashboard = this.dashboards[0].id;
            this.setSelectedDashboardItem(null);
        }
    },

    updateInspectorContentVisibility(rebuildMain = false) {
        this.ensureCurrentDashboard();
        this.updateInspectorOnly();
        this.renderDashboardToolbar();
        if (this.simulationInspectorPage === 'dashboards') setTimeout(() => this.initializeDashboardListDragging(), 0);
        if (rebuildMain) this.updateMainContentArea();
    },

    invalidateDashboardCache(dashboardId) {
        const element = this.dashboardDOMCache.get(dashboardId);
        const dashboard = this.findDashboard(dashboardId);
        // A rebuild makes new viewers; the items' hidden maps, highlights and settings
        // windows stay with them.
        for (const r of dashboard?.rows ?? []) for (const item of r.items) if (itemTypeOf(item) === '3d-view') this.dropDashboardViewerEntry(item.id);
        for (const itemId of this.chartItemIdsOf(dashboardId)) this.destroyChart(itemId);
        if (element) element.remove();
        this.dashboardDOMCache.delete(dashboardId);
    },

    refreshCurrentDashboardView(focusItemId = null) {
        const id = this.currentDashboard;
        this.rememberDashboardScroll();
        this.updateMainContentArea();
        setTimeout(() => {
            if (this.currentDashboard !== id) return;
            const container = this.dashboardDOMCache.get(id);
            if (container) container.scrollTop = this.dashboardScrollPositions.get(id) ?? 0;
            if (focusItemId) {
                requestAnimationFrame(() => container?.querySelector(`[data-item-id="${cssId(focusItemId)}"]`)?.scrollIntoView({ block: 'nearest' }));
            }
        }, 0);
    },

    refreshMainContent() {
        this.updateMainContentArea();
    },

    updateMainContentArea(force = false) {
        if (!force && !this.isPageShown()) return;
        const wrapper = document.querySelector('#simulation-main-content .content-wrapper');
        if (!wrapper) return;
        this.closeDashboardAddMenu();
        this.ensureCurrentDashboard();
        this.renderDashboardToolbar();
        const id = this.currentDashboard;
        const dashboard = this.findDashboard(id);
        if (!dashboard) {
            for (const c of wrapper.querySelectorAll('.dashboard-container')) c.style.display = 'none';
            wrapper.querySelector('.dashboard-not-found')?.remove();
            wrapper.insertAdjacentHTML('beforeend', '<div class="dashboard-not-found">Dashboard not found</div>');
            return;
        }
        wrapper.querySelector('.dashboard-not-found')?.remove();
        let container = this.dashboardDOMCache.get(id);
        if (container && container.isConnected) {
            for (const c of wrapper.querySelectorAll('.dashboard-container')) c.style.display = c === container ? '' : 'none';
            void this.initializeAll3DViewers(id);
            this.updateDashboardSceneViewerActiveStates();
            this.applyItemSelectionMarks();
            return;
        }
        container = document.createElement('div');
        container.className = 'dashboard-container';
        container.id = `dashboard-container-${id}`;
        container.dataset.dashboardId = id;
        container.innerHTML = this.dashboardContentMarkup(dashboard);
        if (!wrapper.querySelector('.dashboard-container')) wrapper.innerHTML = '';
        for (const c of wrapper.querySelectorAll('.dashboard-container')) c.style.display = 'none';
        wrapper.appendChild(container);
        this.dashboardDOMCache.set(id, container);
        const finish = () => this.afterDashboardAttached(id);
        setTimeout(finish, 0);
        setTimeout(finish, 100);
    },

    // Runs twice (next tick and 100 ms later): creating a chart replaces the item's old
    // one and viewers are reused, so the second run is harmless.
    afterDashboardAttached(id) {
        const container = this.dashboardDOMCache.get(id);
        if (!container?.isConnected) return;
        this.initializeItemDragging();
        for (const itemId of this.chartItemIdsOf(id)) {
            const chart = this.chartInstances.get(itemId);
            if (!chart || chart.canvas !== document.getElementById(`chart-${itemId}`)) this.initializeChart(itemId);
        }
        void this.initializeAll3DViewers(id);
        this.installDeselectHandler();
        this.installComponentDragHandlers();
        if (this.simulationCompleted) this.updateAllChartsXAxis();
        this.renderDashboardToolbar();
    },

    dashboardContentMarkup(dashboard) {
        const zone = (position) => `<div class="row-drop-zone" data-position="${position}"><span>Drop here to create new row</span></div>`;
        if (dashboard.rows.length === 0) return `${zone(0)}<div class="dashboard-empty">No dashboard items yet.</div>`;
        let html = zone(0);
        dashboard.rows.forEach((row, index) => {
            html += this.rowMarkup(row) + zone(index + 1);
        });
        return html;
    },

    rowMarkup(row) {
        const has3D = row.items.some((i) => itemTypeOf(i) === '3d-view');
        return `<div class="dashboard-row${has3D ? ' has-3d-item' : ''}" data-row-id="${escapeHtml(row.id)}" style="height:${rowHeightPixels(row)}px">`
            + row.items.map((item) => this.itemMarkup(item)).join('') + '</div>';
    },

    itemMarkup(item) {
        const selected = item.id === this.selectedItemId;
        const id = jsArg(item.id);
        const type = itemTypeOf(item);
        const title = item.title || (selected ? 'Edit title...' : '');
        const content = type === 'chart' ? this.chartMarkup(item.id) : (this.item3DContentMarkup?.(item) ?? '<div class="view-3d-host"></div>');
        return `<div class="dashboard-item ${type === 'chart' ? 'chart-item' : 'view-3d-item'}${selected ? ' selected' : ''}" data-item-id="${escapeHtml(item.id)}"`
            + ` onclick="${M}.selectDashboardItem(${id})">`
            + `<div class="dashboard-item-header${selected ? ' selected' : ''}">`
            + `<div class="dashboard-item-title${!item.title && selected ? ' placeholder' : ''}" onclick="${M}.handleItemTitleClick(event, ${id})">${escapeHtml(title)}</div>`
            + (selected ? this.itemButtonsMarkup(item) : '')
            + '</div>'
            + `<div class="dashboard-item-content">${content}</div></div>`;
    },

    installDeselectHandler() {
        if (this.deselectHandler) document.removeEventListener('click', this.deselectHandler);
        this.deselectHandler = (event) => {
            const target = event.target;
            if (!(target instanceof Element) || !target.closest('#simulation-main-content .content-wrapper')) return;
            if (target.closest('.dashboard-item, #simulation-progress-bar, #range-selection-container, #position-indicator')) return;
            if (!this.selectedItemId) return;
            this.setSelectedDashboardItem(null);
            this.applyItemSelectionMarks();
        };
        document.addEventListener('click', this.deselectHandler);
    },

    // ---- the Dashboards tab ------------------------------------------------------------------------------

    renderDashboardsInspector() {
        const rows = this.dashboards.map((d) => {
            const id = jsArg(d.id);
            const current = d.id === this.currentDashboard;
            return `<div class="dashboard-list-row${current ? ' selected' : ''}" data-dashboard-id="${escapeHtml(d.id)}" onclick="${M}.selectDashboard(${id})">`
                + '<span class="dashboard-drag-handle" title="Drag to reorder" aria-hidden="true">&#9776;</span>'
                + `<span class="dashboard-list-name" onclick="event.stopPropagation(); ${M}.handleDashboardNameClick(this, ${id})">${escapeHtml(d.name)}</span>`
                + `<button type="button" class="icon-button" title="Delete dashboard" onclick="event.stopPropagation(); ${M}.deleteDashboard(${id})"><img src="/trash.svg" alt="Delete dashboard"></button>`
                + `<button type="button" class="icon-button" title="Add item to dashboard" onclick="event.stopPropagation(); ${M}.toggleDashboardAddMenu(this, ${id})"><img src="/add.svg" alt="Add item to dashboard"></button>`
                + `<div class="dashboard-list-drop-zone" title="Drop dashboard item here" data-dashboard-id="${escapeHtml(d.id)}"></div>`
                + '</div>';
        }).join('');
        return '<div class="dashboards-inspector"><div class="dashboards-header"><span class="page-section-header">Dashboards</span>'
            + `<button type="button" class="icon-button" title="Add new dashboard" onclick="${M}.addNewDashboard()"><img src="/add.svg" alt="Add new dashboard"></button></div>`
            + `<div class="dashboard-list">${rows}</div></div>`;
    },

    handleDashboardNameClick(element, id) {
        if (id !== this.currentDashboard) {
            this.selectDashboard(id);
            return;
        }
        const dashboard = this.findDashboard(id);
        if (!dashboard || element.querySelector('input')) return;
        this.closeDashboardAddMenu();
        const field = this.makeInlineEditor(dashboard.name, (text) => this.renameDashboard(id, text), () => {
            element.textContent = this.findDashboard(id)?.name ?? '';
        });
        element.textContent = '';
        element.appendChild(field);
        field.focus();
        field.select();
    },

    initializeDashboardListDragging() {
        this.dashboardListDrake?.destroy();
        this.dashboardListDrake = null;
        const list = document.querySelector('#simulation-inspector-panel .dashboard-list');
        const dragula = globalThis.dragula;
        if (!list || !dragula || this.dashboards.length < 2) return;
        this.dashboardListDrake = dragula([list], {
            moves: (el, source, handle) => Boolean(handle?.closest?.('.dashboard-drag-handle')),
            direction: 'vertical',
        });
        this.dashboardListDrake.on('drop', () => {
            const ids = [...list.querySelectorAll('.dashboard-list-row')].map((r) => r.dataset.dashboardId);
            const next = ids.map((id) => this.findDashboard(id));
            if (next.some((d) => !d) || next.length !== this.dashboards.length) return;
            this.dashboards = next;
            this.markDirty();
            this.renderDashboardToolbar();
        });
        // Item drops on the list rows use the item instance's containers.
        this.initializeItemDragging();
    },

    // ---- moving items -----------------------------------------------------------------------------------

    initializeItemDragging() {
        this.itemDrake?.destroy();
        this.itemDrake = null;
        const dragula = globalThis.dragula;
        if (!dragula) return;
        const containers = [];
        for (const container of this.dashboardDOMCache.values()) {
            containers.push(...container.querySelectorAll('.dashboard-row, .row-drop-zone'));
        }
        containers.push(...document.querySelectorAll('#simulation-inspector-panel .dashboard-list-drop-zone'));
        if (containers.length === 0) return;
        const invalid = (el, handle) => Boolean(handle?.closest?.('.component-item, .chart-main-container, .chart-overview-container, .view-3d-host, input, button'));
        const drake = dragula(containers, {
            moves: (el, source, handle) => el.classList.contains('dashboard-item') && !invalid(el, handle),
            invalid,
            accepts: (el, target) => target.classList.contains('dashboard-row') || target.classList.contains('row-drop-zone')
                || target.classList.contains('dashboard-list-drop-zone'),
            direction: 'horizontal',
            revertOnSpill: true,
            mirrorContainer: document.body,
        });
        let scrollTimer = null;
        let pointerY = null;
        const stopScroll = () => {
            clearInterval(scrollTimer);
            scrollTimer = null;
        };
        const trackPointer = (event) => {
            pointerY = event.clientY;
        };
        drake.on('drag', (el) => {
            document.body.classList.add('dragging-dashboard-item');
            this.dashboardDOMCache.get(this.currentDashboard)?.classList.add('dragging');
            if (el.dataset.itemId !== this.selectedItemId) this.selectDashboardItem(el.dataset.itemId);
            document.addEventListener('mousemove', trackPointer);
            scrollTimer = setInterval(() => {
                const container = this.dashboardDOMCache.get(this.currentDashboard);
                if (!container || pointerY === null) return;
                const rect = container.getBoundingClientRect();
                if (pointerY < rect.top + AUTOSCROLL_EDGE_PX) container.scrollTop -= AUTOSCROLL_STEP_PX;
                else if (pointerY > rect.bottom - AUTOSCROLL_EDGE_PX) container.scrollTop += AUTOSCROLL_STEP_PX;
            }, AUTOSCROLL_INTERVAL_MS);
        });
        drake.on('over', (el, container) => {
            container.classList.add('drop-hover');
            container.closest('.dashboard-list-row')?.classList.add('drop-hover');
        });
        drake.on('out', (el, container) => {
            container.classList.remove('drop-hover');
            container.closest('.dashboard-list-row')?.classList.remove('drop-hover');
        });
        const clearMarks = () => {
            stopScroll();
            document.removeEventListener('mousemove', trackPointer);
            pointerY = null;
            document.body.classList.remove('dragging-dashboard-item');
            for (const c of this.dashboardDOMCache.values()) c.classList.remove('dragging');
            for (const e of document.querySelectorAll('.drop-hover')) e.classList.remove('drop-hover');
        };
        drake.on('dragend', clearMarks);
        drake.on('cancel', clearMarks);
        drake.on('drop', (el, target, source, sibling) => {
            clearMarks();
            this.handleItemDrop(el, target, sibling);
        });
        this.itemDrake = drake;
    },

    handleItemDrop(el, target, sibling) {
        const itemId = el.dataset.itemId;
        const sourceId = this.findDashboardIdForItem(itemId);
        if (!sourceId || !target) return;
        let targetId;
        if (target.classList.contains('dashboard-list-drop-zone')) {
            el.remove();
            targetId = target.dataset.dashboardId;
            const dashboard = this.findDashboard(targetId);
            if (!dashboard) return;
            const item = takeItem(this.dashboards, itemId);
            dashboard.rows.push({ id: newRowId(), items: [item] });
        } else {
            const container = target.closest('.dashboard-container');
            targetId = container?.dataset.dashboardId;
            const dashboard = this.findDashboard(targetId);
            if (!dashboard) return;
            const beforeId = sibling?.classList?.contains('dashboard-item') ? sibling.dataset.itemId : null;
            const item = takeItem(this.dashboards, itemId);
            if (target.classList.contains('row-drop-zone')) {
                const position = Number(target.dataset.position);
                const row = { id: newRowId(), items: [item] };
                if (Number.isInteger(position)) dashboard.rows.splice(Math.max(0, Math.min(dashboard.rows.length, position)), 0, row);
                else dashboard.rows.push(row);
            } else {
                const row = dashboard.rows.find((r) => r.id === target.dataset.rowId);
                if (!row) dashboard.rows.push({ id: newRowId(), items: [item] });
                else {
                    const at = beforeId ? row.items.findIndex((i) => i.id === beforeId) : -1;
                    if (at >= 0) row.items.splice(at, 0, item);
                    else row.items.push(item);
                }
            }
        }
        if (this.selectedItemId === itemId && targetId !== sourceId) this.setSelectedDashboardItem(null);
        for (const d of [this.findDashboard(sourceId), this.findDashboard(targetId)]) if (d) d.rows = d.rows.filter((r) => r.items.length > 0);
        this.markDirty();
        this.invalidateDashboardCache(sourceId);
        if (targetId !== sourceId) this.invalidateDashboardCache(targetId);
        this.refreshCurrentDashboardView(targetId === this.currentDashboard ? itemId : null);
        this.updateInspectorIfDashboards();
    },

    // ---- dropping model components on items ----------------------------------------------------------------

    installComponentDragHandlers() {
        if (this.componentDragHandlersInstalled) return;
        this.componentDragHandlersInstalled = true;
        document.addEventListener('mousedown', (event) => this.prepareComponentDrag(event));
        document.addEventListener('dragover', (event) => {
            if (event.target?.closest?.('#simulation-main-content .dashboard-item')) event.preventDefault();
        });
        document.addEventListener('drop', (event) => this.handleNativeComponentDrop(event));
    },

    componentDragPayload(pressed) {
        const item = pressed.closest('.component-item[data-component]');
        const family = item ? null : pressed.closest('.family-header')?.closest('.component-family');
        const sources = item ? [item.dataset.component]
            : family ? [...family.querySelectorAll('.component-item[data-component]')].map((e) => e.dataset.component) : [];
        const names = [];
        const descriptors = [];
        for (const name of sources) {
            const resolved = this.getSelectedComponentNamesForSharedComponent(name) ?? [];
            for (const n of resolved) if (!names.includes(n)) names.push(n);
            if (resolved.length) descriptors.push({ component: name, label: this.getSubmodelComponentLocalName?.(name) || name });
        }
        return { names, descriptors };
    },

    prepareComponentDrag(event) {
        if (event.button !== 0) return;
        const pressed = event.target instanceof Element ? event.target.closest('#simulation-inspector-panel .component-item[data-component], #simulation-inspector-panel .family-header') : null;
        if (!pressed) return;
        const { names, descriptors } = this.componentDragPayload(pressed);
        if (names.length === 0) return;
        // The browser's own drag of the entry would swallow the moves and the release.
        event.preventDefault();
        const objects = this.getSelectedSubmodelObjectPaths().filter((p) => p !== '@top-level');
        const drag = { pressed, names, descriptors, objects, x: event.clientX, y: event.clientY, ghost: null, target: null };
        const move = (e) => this.moveComponentDrag(e, drag);
        const end = (e) => {
            document.removeEventListener('mousemove', move);
            document.removeEventListener('mouseup', end);
            document.removeEventListener('mouseleave', leave);
            this.endComponentDrag(e, drag, true);
        };
        const leave = (e) => {
            if (e.relatedTarget) return;
            document.removeEventListener('mousemove', move);
            document.removeEventListener('mouseup', end);
            document.removeEventListener('mouseleave', leave);
            this.endComponentDrag(e, drag, false);
        };
        document.addEventListener('mousemove', move);
        document.addEventListener('mouseup', end);
        document.addEventListener('mouseleave', leave);
    },

    componentDropAllowed(item, drag) {
        if (!item) return false;
        if (itemTypeOf(item) === 'chart') return true;
        return drag.descriptors.length > 0 && drag.objects.length > 0;
    },

    moveComponentDrag(event, drag) {
        if (!drag.ghost) {
            if (Math.hypot(event.clientX - drag.x, event.clientY - drag.y) <= DRAG_START_PX) return;
            this.isComponentDragActive = true;
            const ghost = drag.pressed.cloneNode(true);
            ghost.classList.add('component-drag-ghost');
            document.body.appendChild(ghost);
            drag.ghost = ghost;
            drag.pressed.classList.add('component-drag-source');
        }
        event.preventDefault();
        drag.ghost.style.left = `${event.clientX + 10}px`;
        drag.ghost.style.top = `${event.clientY + 10}px`;
        const under = document.elementFromPoint(event.clientX, event.clientY)?.closest?.('.dashboard-item');
        const shown = this.dashboardDOMCache.get(this.currentDashboard);
        const element = under && shown?.contains(under) ? under : null;
        const item = element ? this.findDashboardItem(element.dataset.itemId) : null;
        const target = this.componentDropAllowed(item, drag) ? element : null;
        if (drag.target && drag.target !== target) drag.target.classList.remove('component-drop-target');
        if (target) target.classList.add('component-drop-target');
        drag.target = target;
    },

    endComponentDrag(event, drag, released) {
        if (!drag.ghost) return;
        drag.ghost.remove();
        drag.pressed.classList.remove('component-drag-source');
        drag.target?.classList.remove('component-drop-target');
        this.isComponentDragActive = false;
        // The click that ends a drag is not a click on the component.
        const swallow = (e) => {
            e.stopPropagation();
            e.preventDefault();
        };
        document.addEventListener('click', swallow, { capture: true, once: true });
        setTimeout(() => document.removeEventListener('click', swallow, { capture: true }), 0);
        if (!released || !drag.target) return;
        const item = this.findDashboardItem(drag.target.dataset.itemId);
        if (!item) return;
        if (itemTypeOf(item) === 'chart') this.addCurvesToItem(item.id, drag.names);
        else for (const d of drag.descriptors) this.addColorMapToItem?.(item.id, d, drag.objects);
    },

    handleNativeComponentDrop(event) {
        const element = event.target?.closest?.('#simulation-main-content .dashboard-item');
        if (!element) return;
        const name = event.dataTransfer?.getData('text/plain');
        if (!name) return;
        event.preventDefault();
        const item = this.findDashboardItem(element.dataset.itemId);
        const objects = this.getSelectedSubmodelObjectPaths().filter((p) => p !== '@top-level');
        if (!item) return;
        if (itemTypeOf(item) === 'chart') this.addCurvesToItem(item.id, [name]);
        else if (objects.length > 0) this.addColorMapToItem?.(item.id, { component: name, label: name }, objects);
    },

    // ---- curves -------------------------------------------------------------------------------------------

    addCurvesToItem(itemId, names) {
        const item = this.findDashboardItem(itemId);
        if (!item || itemTypeOf(item) !== 'chart' || !Array.isArray(names) || names.length === 0) return [];
        // Curves store concrete names: an abstract geometry field becomes the selected objects'.
        const concrete = [];
        for (const name of names) {
            const resolved = isGeometryComponentName(name) ? this.geometryConcreteNamesForField(geometryFieldFromComponentName(name)) : [name];
            for (const n of resolved) concrete.push(n);
        }
        if (concrete.length === 0) return [];
        if (!item.settings) item.settings = defaultChartSettings();
        if (!Array.isArray(item.settings.curves)) item.settings.curves = [];
        const curves = newCurves(item.settings.curves, concrete);
        item.settings.curves.push(...curves);
        this.markDirty();
        if (!this.chartInstances.has(itemId)) this.initializeChart(itemId);
        else this.updateChartFromSettings(itemId);
        return curves;
    },
};
