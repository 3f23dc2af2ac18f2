// The dashboard item settings window: the settings of one dashboard item (a chart's axes,
// height and curves; a 3D view's height and colour maps) edited on a working copy. After
// every change the whole working copy goes to the document window as a snapshot; the
// document window applies it to the live item and acknowledges. Snapshots are chained, so
// the next leaves only after the previous one's acknowledgement (or its time-out), and
// closing sends one last snapshot and waits for it before the window goes.

import * as ipc from './ipc.js';
import { escapeHtml } from './lib/escape.js';
import { createContext } from './lib/model-display.js';
import { defaultAxisSettings, heightScalingFactor } from './lib/dashboards.js';
import { gradientCss } from './lib/colour-maps.js';
import {
    SETTINGS_TABS, CURVE_COLOURS, DEFAULT_CURVE_COLOUR, settingsItemType, correctedTab, workingCurves, workingColorMaps, nextIdNumber,
    normalizeLiveSelection, geometryAvailability, chartSnapshot, view3DSnapshot, SnapshotChain, gradientTextFromStops, editorStops,
    stopLabelText, stopLabelSide, boundOf,
} from './lib/settings-window.js';
import {
    CHOOSE_COMPONENT, GEOMETRY_SECTION, PICKER_CATEGORIES, curveMenu, colorMapMenu, familyExpanded, curveAfterPick, offeredNames,
    reconciledColorMapComponent, rebindCurve, menuPlacement, parseGeometryName, instancePathsOf, objectPathOfComponent,
} from './lib/settings-pickers.js';

const LOG = '[DashboardItemSettingsWindow]';
const SYMBOLS = ['circle', 'square', 'triangle', 'diamond', 'star'];
const NUMBER_DEFAULTS = { gradientPercentageMin: 0, gradientPercentageMax: 100, gradientValueMin: 0, gradientValueMax: 1000 };

const SYMBOL_SVG = {
    circle: '<circle cx="8" cy="8" r="5"/>',
    square: '<rect x="3" y="3" width="10" height="10"/>',
    triangle: '<path d="M8 2.5L14 13.5H2z"/>',
    diamond: '<path d="M8 2L14 8 8 14 2 8z"/>',
    star: '<path d="M8 2v12M2 8h12M3.8 3.8l8.4 8.4M12.2 3.8l-8.4 8.4" fill="none" stroke="currentColor" stroke-width="1.6"/>',
};

export class DashboardItemSettingsWindow {
    constructor() {
        this.itemType = 'chart';
        this.currentTab = 'curves';
        this.currentItemId = null;
        this.curves = [];
        this.colorMaps = [];
        this.selectedCurveId = null;
        this.selectedColorMapId = null;
        this.nextCurveId = 1;
        this.nextColorMapId = 1;
        this.leftAxis = defaultAxisSettings();
        this.rightAxis = defaultAxisSettings();
        this.heightScalingFactor = 1;
        this.modelComponents = null;
        this.modelTopologyNodes = [];
        this.dataIOInputs = [];
        this.selectedSubmodelObjectPaths = [];
        this.geometryShapes = {};
        this.geometryLightUiAvailable = false;
        this.mainWindowLabel = null;
        this.settingsWindowLabel = null;
        this.hasNotifiedReady = false;
        this.isClosing = false;
        this.closePromise = null;
        this.colorMapGradientStates = new Map();
        this.expandedIndexedFamilies = {};
        this.openMenu = null;
        this.unlisteners = [];
        this.drake = null;
        this.chain = new SnapshotChain({
            emit: (updateId, settings) => ipc.emitTo(this.mainWindowLabel, 'settings-updated', {
                targetWindowLabel: this.mainWindowLabel, settingsWindowLabel: this.settingsWindowLabel, updateId,
                itemId: this.currentItemId, itemType: this.itemType, settings,
            }),
            log: (text, error) => console.warn(`${LOG} ${text}`, error ?? ''),
        });
    }

    get settingsUpdateSequence() {
        return this.chain.sequence;
    }

    get pendingSettingsUpdateAcks() {
        return this.chain.pending;
    }

    // ---- start ------------------------------------------------------------------------------

    async start() {
        this.settingsWindowLabel = ipc.currentWindowLabel();
        const own = (handler) => (payload, record) => {
            const target = record?.target ?? null;
            if (target !== null && target !== this.settingsWindowLabel) return;
            try {
                handler(payload ?? {});
            } catch (error) {
                console.error(`${LOG} a message could not be handled:`, error);
            }
        };
        this.unlisteners.push(await ipc.listen('init-settings', own((p) => this.handleInitSettings(p))));
        this.unlisteners.push(await ipc.listen('dashboard-item-submodel-selection-update', own((p) => this.handleSelectionUpdate(p))));
        this.unlisteners.push(await ipc.listen('dashboard-settings-update-applied', own((p) => this.chain.acknowledge(p.updateId))));
        document.addEventListener('click', (event) => {
            if (this.openMenu && !event.target.closest('.settings-picker')) this.closeMenus();
        });
        await ipc.emit('ready-for-settings', {}).catch((error) => console.error(`${LOG} ready failed:`, error));
    }

    // ---- loading ------------------------------------------------------------------------------

    handleInitSettings(payload) {
        this.loadSettings(payload);
        this.render();
        if (!this.hasNotifiedReady) {
            this.hasNotifiedReady = true;
            ipc.emit('settings-window-ready', {}).catch((error) => console.error(`${LOG} ready failed:`, error));
        }
        this.reportSelection();
    }

    loadSettings(payload) {
        this.currentItemId = payload.itemId ?? null;
        this.itemType = settingsItemType(payload.itemType);
        this.currentTab = correctedTab(this.currentTab, this.itemType);
        this.mainWindowLabel = payload.mainWindowLabel ?? this.mainWindowLabel;
        if (payload.settingsWindowLabel) this.settingsWindowLabel = payload.settingsWindowLabel;
        this.takeModel(payload);
        this.dataIOInputs = Array.isArray(payload.dataIOInputs) ? payload.dataIOInputs : [];
        this.selectedSubmodelObjectPaths = normalizeLiveSelection(payload.selectedSubmodelObjectPaths);
        this.geometryShapes = payload.geometryShapes && typeof payload.geometryShapes === 'object' ? payload.geometryShapes : {};
        this.geometryLightUiAvailable = geometryAvailability(payload.geometryLightUiAvailable, this.geometryShapes);
        const settings = payload.settings ?? {};
        const general = settings.general;
        this.heightScalingFactor = heightScalingFactor(general?.heightScalingFactor);
        if (general?.leftAxis) this.leftAxis = { ...general.leftAxis };
        if (general?.rightAxis) this.rightAxis = { ...general.rightAxis };
        this.curves = Array.isArray(settings.curves) ? workingCurves(settings.curves) : [];
        this.nextCurveId = nextIdNumber(this.curves.map((c) => c.id), 'curve-');
        this.selectedCurveId = (this.curves.find((c) => c.id === payload.curveId) ?? this.curves[0])?.id ?? null;
        if (this.itemType === '3d-view') {
            this.destroyGradientEditors();
            this.colorMaps = workingColorMaps(settings.colorMaps);
            this.nextColorMapId = nextIdNumber(this.colorMaps.map((m) => m.id), 'color-map-');
            if (!this.colorMaps.some((m) => m.id === this.selectedColorMapId)) this.selectedColorMapId = this.colorMaps[0]?.id ?? null;
            const selected = this.selectedColorMap();
            if (selected && selected.submodelObjectPaths.length === 0 && this.selectedSubmodelObjectPaths.length > 0) {
                selected.submodelObjectPaths = [...this.selectedSubmodelObjectPaths];
            }
            for (const map of this.colorMaps) map.component = reconciledColorMapComponent(map, this.pickerContext());
        } else {
            this.colorMaps = [];
        }
    }

    takeModel(payload) {
        let modelComponents = payload.modelComponents ?? null;
        if (modelComponents && Array.isArray(payload.lightComponents)) modelComponents = { ...modelComponents, light: payload.lightComponents };
        this.modelComponents = modelComponents;
        this.modelTopologyNodes = Array.isArray(payload.modelTopologyNodes) ? payload.modelTopologyNodes : [];
        this.displayContext = null;
    }

    display(path) {
        if (!this.displayContext) {
            const instances = this.modelTopologyNodes.length > 0 ? this.modelTopologyNodes : (this.modelComponents?.submodels ?? []);
            this.displayContext = createContext(instances, this.modelTopologyNodes);
        }
        return this.displayContext.format(path);
    }

    pickerContext() {
        return {
            modelComponents: this.modelComponents, geometryShapes: this.geometryShapes,
            geometryLightUiAvailable: this.geometryLightUiAvailable, display: (p) => this.display(p),
        };
    }

    selectedCurve() {
        return this.curves.find((c) => c.id === this.selectedCurveId) ?? null;
    }

    selectedColorMap() {
        return this.colorMaps.find((m) => m.id === this.selectedColorMapId) ?? null;
    }

    // ---- the live selection -----------------------------------------------------------------

    handleSelectionUpdate(payload) {
        const paths = normalizeLiveSelection(payload.paths);
        const availabilityBefore = this.geometryLightUiAvailable;
        if (typeof payload.geometryLightUiAvailable === 'boolean') this.geometryLightUiAvailable = payload.geometryLightUiAvailable;
        const lightChanged = Array.isArray(payload.lightComponents)
            && JSON.stringify(payload.lightComponents) !== JSON.stringify(this.modelComponents?.light ?? []);
        const modelChanged = payload.modelComponents !== undefined || payload.modelTopologyNodes !== undefined;
        if (modelChanged) {
            this.takeModel({
                modelComponents: payload.modelComponents ?? this.modelComponents,
                modelTopologyNodes: payload.modelTopologyNodes ?? this.modelTopologyNodes,
                lightComponents: payload.lightComponents,
            });
        } else if (Array.isArray(payload.lightComponents) && this.modelComponents) {
            this.modelComponents = { ...this.modelComponents, light: payload.lightComponents };
        }
        if (payload.geometryShapes && typeof payload.geometryShapes === 'object') this.geometryShapes = payload.geometryShapes;
        if (payload.metadataOnly === true) {
            if (this.itemType === '3d-view') this.renderColorMapsPanel();
            return;
        }
        const pathsChanged = JSON.stringify(paths) !== JSON.stringify(this.selectedSubmodelObjectPaths);
        this.selectedSubmodelObjectPaths = paths;
        const changed = pathsChanged || availabilityBefore !== this.geometryLightUiAvailable || lightChanged || modelChanged;
        if (modelChanged) this.renderCurrentList();
        if (!changed) return;
        if (this.itemType === 'chart' && this.currentTab === 'curves') {
            const curve = this.selectedCurve();
            if (curve) {
                const position = this.curves.indexOf(curve) + 1;
                const next = rebindCurve(curve, paths, position, this.pickerContext());
                if (next.changed) {
                    Object.assign(curve, next.curve);
                    this.renderCurveList();
                    this.emitSettingsUpdate();
                }
            }
            this.renderCurveDetails();
        } else if (this.itemType === '3d-view' && this.currentTab === 'colorMaps') {
            const map = this.selectedColorMap();
            if (!map) return;
            map.submodelObjectPaths = [...paths];
            map.component = reconciledColorMapComponent(map, this.pickerContext());
            this.renderColorMapDetails();
            this.emitSettingsUpdate();
        }
    }

    reportSelection() {
        if (this.itemType === '3d-view') this.reportColorMapObjects();
        else this.reportCurveObject();
    }

    reportCurveObject() {
        const curve = this.selectedCurve();
        let paths = [];
        if (curve && curve.type !== 'dataio' && curve.component) {
            const geometry = parseGeometryName(curve.component);
            if (geometry) {
                paths = [geometry.path];
            } else {
                const instances = instancePathsOf(this.modelComponents);
                for (const category of PICKER_CATEGORIES) {
                    const c = (this.modelComponents?.[category.key] ?? []).find((x) => x?.name === curve.component);
                    if (c) {
                        const path = objectPathOfComponent(c, category.key, instances);
                        paths = path ? [path] : [];
                        break;
                    }
                }
            }
        }
        this.emitToDocument('dashboard-curve-submodel-selection-set', { paths });
    }

    // Never an empty list while closing: that would erase the map's objects through the
    // shared selector.
    reportColorMapObjects() {
        const map = this.selectedColorMap();
        if (this.isClosing) return;
        this.emitToDocument('dashboard-color-map-submodel-selection-set', {
            itemId: this.currentItemId, settingsWindowLabel: this.settingsWindowLabel, paths: map ? [...map.submodelObjectPaths] : [],
        });
    }

    emitToDocument(event, payload) {
        if (!this.mainWindowLabel) return;
        ipc.emitTo(this.mainWindowLabel, event, payload).catch((error) => console.error(`${LOG} ${event} failed:`, error));
    }

    // ---- snapshots ------------------------------------------------------------------------------

    snapshot() {
        return this.itemType === '3d-view'
            ? view3DSnapshot({ heightScalingFactor: this.heightScalingFactor, colorMaps: this.colorMaps })
            : chartSnapshot({ heightScalingFactor: this.heightScalingFactor, leftAxis: this.leftAxis, rightAxis: this.rightAxis, curves: this.curves });
    }

    emitSettingsUpdate({ final = false } = {}) {
        if (!this.mainWindowLabel || !this.currentItemId) return Promise.resolve(null);
        if (this.isClosing && !final) return this.chain.queue;
        return this.chain.send(this.snapshot());
    }

    close() {
        if (this.closePromise) return this.closePromise;
        this.isClosing = true;
        this.closeMenus();
        this.closePromise = (async () => {
            try {
                await this.emitSettingsUpdate({ final: true });
            } catch (error) {
                console.error(`${LOG} the last settings could not be sent:`, error);
            }
            try {
                await ipc.closeCurrentWindow();
            } catch (error) {
                console.error(`${LOG} the window could not be closed:`, error);
            }
        })();
        return this.closePromise;
    }

    // ---- the frame ----------------------------------------------------------------------------------

    render() {
        const root = document.getElementById('settings-root');
        if (!root) return;
        this.closeMenus();
        const tabs = SETTINGS_TABS[this.itemType].map((t) => `<button type="button" class="settings-tab${t.key === this.currentTab ? ' active' : ''}"`
            + ` data-tab="${t.key}" aria-pressed="${t.key === this.currentTab}"><img src="/${t.icon}" alt="">${escapeHtml(t.label)}</button>`).join('');
        root.innerHTML = '<header class="settings-header" data-drag-region>'
            + `<div class="settings-tabs" role="toolbar" aria-label="Settings">${tabs}</div>`
            + '<button type="button" class="settings-close" aria-label="Close">\u00d7</button></header>'
            + '<div class="settings-content">'
            + `<section class="settings-panel" data-panel="general"${this.currentTab === 'general' ? '' : ' hidden'}></section>`
            + (this.itemType === 'chart'
                ? `<section class="settings-panel" data-panel="curves"${this.currentTab === 'curves' ? '' : ' hidden'}></section>`
                : `<section class="settings-panel" data-panel="colorMaps"${this.currentTab === 'colorMaps' ? '' : ' hidden'}></section>`)
            + '</div>';
        if (!this.frameListeners) {
            this.frameListeners = true;
            root.addEventListener('click', (e) => this.handleClick(e));
            root.addEventListener('change', (e) => this.handleChange(e));
            root.addEventListener('input', (e) => this.handleInput(e));
            root.addEventListener('focusout', (e) => this.handleFocusOut(e));
            root.addEventListener('mousedown', (e) => {
                if (e.button === 0 && e.target.closest('[data-drag-region]') && !e.target.closest('button')) {
                    ipc.startDraggingCurrentWindow().catch((error) => console.error(`${LOG} dragging failed:`, error));
                }
            });
        }
        this.renderGeneral();
        if (this.itemType === 'chart') this.renderCurvesPanel();
        else this.renderColorMapsPanel();
        setTimeout(() => this.afterRender(), 0);
    }

    afterRender() {
        if (this.currentTab === 'curves') this.initializeListDragging('.settings-curve-list', this.curves);
        if (this.currentTab === 'colorMaps') {
            this.initializeListDragging('.settings-color-map-list', this.colorMaps);
            this.initializeGradientEditor();
        }
    }

    panel(key) {
        return document.querySelector(`.settings-panel[data-panel="${key}"]`);
    }

    setTab(key) {
        this.currentTab = correctedTab(key, this.itemType) === key ? key : this.currentTab;
        for (const button of document.querySelectorAll('.settings-tab')) {
            const on = button.dataset.tab === this.currentTab;
            button.classList.toggle('active', on);
            button.setAttribute('aria-pressed', String(on));
        }
        for (const section of document.querySelectorAll('.settings-panel')) section.hidden = section.dataset.panel !== this.currentTab;
        setTimeout(() => this.afterRender(), 0);
    }

    renderCurrentList() {
        if (this.itemType === 'chart') this.renderCurveList();
        else this.renderColorMapList();
    }

    // ---- events --------------------------------------------------------------------------------------

    handleClick(event) {
        const target = event.target;
        if (target.closest('.settings-close')) {
            void this.close();
            return;
        }
        const tab = target.closest('.settings-tab');
        if (tab) {
            this.setTab(tab.dataset.tab);
            return;
        }
        if (target.closest('.settings-rename-field') || target.matches('input[type="color"]')) return;
        const action = target.closest('[data-action]');
        if (!action) return;
        const { action: name, id } = action.dataset;
        const handlers = {
            'add-curve': () => this.addCurve(),
            'delete-curve': () => this.deleteCurve(id),
            'select-curve': () => this.selectCurve(id, target),
            'add-color-map': () => this.addColorMap(),
            'delete-color-map': () => this.deleteColorMap(id),
            'select-color-map': () => this.selectColorMap(id, target),
            'remove-map-object': () => this.removeMapObject(action.dataset.path),
            'line-colour': () => this.setCurveStyle('lineColor', action.dataset.colour, true),
            'symbol-colour': () => this.setCurveStyle('symbolColor', action.dataset.colour, true),
            'custom-colour': () => this.pickCustomColour(action.dataset.key, action),
            'symbol-type': () => this.setCurveStyle('symbolType', action.dataset.symbol, true),
            'toggle-picker': () => this.toggleMenu(action),
            'pick-component': () => this.pickComponent(action.dataset.name),
            'toggle-family': () => this.toggleFamily(action.dataset.key),
            'gradient-type': () => this.setGradientType(action.dataset.type),
        };
        if (handlers[name]) {
            event.stopPropagation();
            handlers[name]();
        }
    }

    handleChange(event) {
        const field = event.target.closest('[data-field]');
        if (!field) return;
        const name = field.dataset.field;
        if (name === 'height') {
            this.commitHeight(field.value);
        } else if (name.startsWith('axis:')) {
            this.commitAxis(name.split(':')[1], name.split(':')[2], field);
        } else if (name === 'curve-type') {
            this.setCurveType(field.value);
        } else if (name === 'dataio-input') {
            const curve = this.selectedCurve();
            if (!curve) return;
            curve.dataioInputId = field.value === '' ? null : field.value;
            curve.dataioColumnIndex = null;
            this.renderCurveDetails();
            this.emitSettingsUpdate();
        } else if (name === 'dataio-column') {
            const curve = this.selectedCurve();
            if (!curve) return;
            curve.dataioColumnIndex = field.value === '' ? null : Number.parseInt(field.value, 10);
            this.emitSettingsUpdate();
        } else if (['lineWidth', 'symbolSize', 'yAxis'].includes(name)) {
            this.setCurveStyle(name, field.value, false);
        } else if (name === 'custom-colour-input') {
            this.applyPickedColour(field.dataset.key, field.value);
        }
    }

    handleInput(event) {
        const field = event.target.closest('[data-field="bound-min"], [data-field="bound-max"]');
        if (field) this.commitBounds();
    }

    handleFocusOut(event) {
        const field = event.target.closest('[data-field="height"]');
        if (field) this.commitHeight(field.value);
    }

    // ---- General ------------------------------------------------------------------------------------

    renderGeneral() {
        const panel = this.panel('general');
        if (!panel) return;
        const axis = (key, title, settings) => `<div class="settings-section"><h3>${title}</h3>`
            + `<label class="settings-check"><input type="checkbox" data-field="axis:${key}:autoscale"${settings.autoscale !== false ? ' checked' : ''}> Autoscale</label>`
            + (settings.autoscale === false
                ? `<div class="settings-row"><label>Minimum <input type="number" step="any" data-field="axis:${key}:minimum" value="${escapeHtml(settings.minimum)}"></label>`
                + `<label>Maximum <input type="number" step="any" data-field="axis:${key}:maximum" value="${escapeHtml(settings.maximum)}"></label></div>`
                : '')
            + `<label class="settings-check"><input type="checkbox" data-field="axis:${key}:logarithmic"${settings.logarithmic ? ' checked' : ''}> Logarithmic</label></div>`;
        panel.innerHTML = (this.itemType === 'chart' ? axis('left', 'LEFT AXIS', this.leftAxis) + axis('right', 'RIGHT AXIS', this.rightAxis) : '')
            + '<div class="settings-section"><h3>HEIGHT SCALING FACTOR</h3>'
            + `<input type="number" min="0.1" step="0.1" data-field="height" aria-label="Height scaling factor" value="${this.heightScalingFactor}">`
            + '<p class="settings-help">0.5 = 50% of default height, 1.5 = 150% of default height.</p></div>';
    }

    commitHeight(text) {
        const value = heightScalingFactor(Number.parseFloat(text));
        this.heightScalingFactor = value;
        this.renderGeneral();
        this.emitSettingsUpdate();
    }

    commitAxis(key, part, field) {
        const axis = key === 'left' ? this.leftAxis : this.rightAxis;
        if (part === 'autoscale') {
            axis.autoscale = field.checked;
            this.renderGeneral();
        } else if (part === 'logarithmic') {
            axis.logarithmic = field.checked;
        } else {
            const value = Number.parseFloat(field.value);
            axis[part] = Number.isFinite(value) ? value : 0;
        }
        this.emitSettingsUpdate();
    }

    // ---- lists (curves and colour maps alike) ----------------------------------------------------------

    listMarkup(kind, entries, selectedId, nameOf, tooltip) {
        if (entries.length === 0) return '<div class="settings-list-empty"></div>';
        return entries.map((entry) => `<div class="settings-list-item${entry.id === selectedId ? ' selected' : ''}" data-action="select-${kind}" data-id="${escapeHtml(entry.id)}">`
            + '<span class="settings-drag-handle" aria-hidden="true">\u2261</span>'
            + `<span class="settings-list-name" title="${escapeHtml(entry.name ?? '')}">${escapeHtml(nameOf(entry))}</span>`
            + `<button type="button" class="settings-delete" data-action="delete-${kind}" data-id="${escapeHtml(entry.id)}" title="${tooltip}" aria-label="${tooltip}">`
            + '<img src="/trash.svg" alt=""></button></div>').join('');
    }

    startRename(entry, element, done) {
        const field = document.createElement('input');
        field.type = 'text';
        field.className = 'settings-rename-field';
        for (const [k, v] of Object.entries({ autocomplete: 'off', autocorrect: 'off', autocapitalize: 'off', spellcheck: 'false' })) field.setAttribute(k, v);
        field.value = entry.name ?? '';
        let finished = false;
        const finish = (commit) => {
            if (finished) return;
            finished = true;
            const text = field.value.trim();
            const changed = commit && text !== '' && text !== entry.name;
            if (changed) entry.name = text;
            done();
            if (changed) this.emitSettingsUpdate();
        };
        field.addEventListener('keydown', (e) => {
            if (e.key === 'Enter') field.blur();
            if (e.key === 'Escape') finish(false);
        });
        field.addEventListener('blur', () => finish(true));
        element.replaceWith(field);
        field.focus();
        field.select();
    }

    initializeListDragging(selector, entries) {
        this.drake?.destroy();
        this.drake = null;
        const list = document.querySelector(selector);
        if (!list || entries.length < 2 || typeof globalThis.dragula !== 'function') return;
        this.drake = globalThis.dragula([list], {
            moves: (el, source, handle) => !handle.closest('.settings-rename-field') && !handle.closest('button'),
        });
        this.drake.on('drop', () => {
            const order = [...list.querySelectorAll('.settings-list-item')].map((el) => el.dataset.id);
            entries.sort((a, b) => order.indexOf(a.id) - order.indexOf(b.id));
            this.emitSettingsUpdate();
        });
    }

    // ---- Curves ---------------------------------------------------------------------------------------

    curveDisplayName(curve) {
        if (curve.name === curve.component && curve.component) return this.display(curve.component);
        return curve.name ?? '';
    }

    renderCurvesPanel() {
        const panel = this.panel('curves');
        if (!panel) return;
        panel.innerHTML = '<div class="settings-list-panel"><button type="button" class="settings-add" data-action="add-curve"><img src="/add.svg" alt="">Add curve</button>'
            + '<div class="settings-curve-list settings-list"></div></div><div class="settings-details"></div>';
        this.renderCurveList();
        this.renderCurveDetails();
    }

    renderCurveList() {
        const list = document.querySelector('.settings-curve-list');
        if (list) list.innerHTML = this.listMarkup('curve', this.curves, this.selectedCurveId, (c) => this.curveDisplayName(c), 'Delete curve');
    }

    addCurve() {
        const curve = {
            id: `curve-${this.nextCurveId}`, name: `Curve ${this.curves.length + 1}`, type: 'model', component: null,
            dataioInputId: null, dataioColumnIndex: null, customLineColor: null, customSymbolColor: null,
        };
        this.nextCurveId += 1;
        this.curves.push(curve);
        this.selectedCurveId = curve.id;
        this.renderCurvesPanel();
        document.querySelector(`.settings-list-item[data-id="${CSS.escape(curve.id)}"]`)?.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
        setTimeout(() => this.afterRender(), 0);
        this.emitSettingsUpdate();
    }

    deleteCurve(id) {
        this.curves = this.curves.filter((c) => c.id !== id);
        if (this.selectedCurveId === id) this.selectedCurveId = this.curves[0]?.id ?? null;
        this.renderCurvesPanel();
        setTimeout(() => this.afterRender(), 0);
        this.emitSettingsUpdate();
    }

    selectCurve(id, target) {
        const curve = this.curves.find((c) => c.id === id);
        if (!curve) return;
        const name = target.closest('.settings-list-name');
        if (name && this.selectedCurveId === id) {
            this.startRename(curve, name, () => this.renderCurveList());
            return;
        }
        this.selectedCurveId = id;
        this.renderCurveList();
        this.renderCurveDetails();
        this.reportCurveObject();
    }

    setCurveType(type) {
        const curve = this.selectedCurve();
        if (!curve) return;
        curve.type = type === 'dataio' ? 'dataio' : 'model';
        if (curve.type === 'model') {
            curve.dataioInputId = null;
            curve.dataioColumnIndex = null;
        } else {
            curve.component = null;
        }
        this.renderCurveDetails();
        this.emitSettingsUpdate();
    }

    setCurveStyle(key, value, redraw) {
        const curve = this.selectedCurve();
        if (!curve) return;
        curve[key] = value;
        if (redraw) this.renderCurveDetails();
        this.emitSettingsUpdate();
    }

    // The custom swatch: a custom colour that is not the current one is applied at once;
    // otherwise the colour input opens, and its colour becomes both.
    pickCustomColour(key, swatch) {
        const curve = this.selectedCurve();
        if (!curve) return;
        const customKey = key === 'lineColor' ? 'customLineColor' : 'customSymbolColor';
        const custom = curve[customKey];
        if (custom && curve[key] !== custom) {
            this.setCurveStyle(key, custom, true);
            return;
        }
        swatch.querySelector('input[type="color"]')?.click();
    }

    applyPickedColour(key, colour) {
        const curve = this.selectedCurve();
        if (!curve) return;
        curve[key === 'lineColor' ? 'customLineColor' : 'customSymbolColor'] = colour;
        this.setCurveStyle(key, colour, true);
    }

    swatchesMarkup(key, curve) {
        const stored = curve[key] ?? DEFAULT_CURVE_COLOUR;
        const custom = curve[key === 'lineColor' ? 'customLineColor' : 'customSymbolColor'];
        const action = key === 'lineColor' ? 'line-colour' : 'symbol-colour';
        const swatches = CURVE_COLOURS.map((c) => `<button type="button" class="settings-swatch${c.toLowerCase() === String(stored).toLowerCase() ? ' marked' : ''}"`
            + ` data-action="${action}" data-colour="${c}" style="background:${c}" aria-label="${c}"></button>`).join('');
        const initial = custom ?? curve[key] ?? DEFAULT_CURVE_COLOUR;
        const customMarked = custom && String(stored).toLowerCase() === custom.toLowerCase();
        return `<div class="settings-swatches">${swatches}`
            + `<span class="settings-swatch settings-custom-swatch${customMarked ? ' marked' : ''}" data-action="custom-colour" data-key="${key}" role="button" tabindex="0"`
            + ` aria-label="Custom color"${custom ? ` style="background:${escapeHtml(custom)}"` : ''}>`
            + `<input type="color" data-field="custom-colour-input" data-key="${key}" value="${escapeHtml(/^#[0-9a-fA-F]{6}$/.test(initial) ? initial : DEFAULT_CURVE_COLOUR)}" tabindex="-1"></span></div>`;
    }

    renderCurveDetails() {
        const details = document.querySelector('[data-panel="curves"] .settings-details');
        if (!details) return;
        const curve = this.selectedCurve();
        if (!curve) {
            details.innerHTML = '';
            return;
        }
        const type = curve.type === 'dataio' ? 'dataio' : 'model';
        let source;
        if (type === 'model') {
            source = `<div class="settings-section"><h3>MODEL COMPONENT</h3>${this.pickerButtonMarkup(curve.component, 'curve')}</div>`;
        } else {
            const input = this.dataIOInputs.find((i) => i.id === curve.dataioInputId) ?? null;
            const titles = Array.isArray(input?.columnTitles) ? input.columnTitles : [];
            const units = Array.isArray(input?.columnUnits) ? input.columnUnits : [];
            source = '<div class="settings-section"><h3>DATA I/O INPUT</h3>'
                + '<label>Input <select data-field="dataio-input"><option value="">Select input...</option>'
                + this.dataIOInputs.map((i) => `<option value="${escapeHtml(i.id)}"${i.id === curve.dataioInputId ? ' selected' : ''}>${escapeHtml(i.name || i.id)}</option>`).join('')
                + '</select></label><label>Column <select data-field="dataio-column"><option value="">Select column...</option>'
                + titles.map((t, i) => `<option value="${i}"${i === curve.dataioColumnIndex ? ' selected' : ''}>${escapeHtml(t)}${units[i] ? ` (${escapeHtml(units[i])})` : ''}</option>`).join('')
                + '</select></label></div>';
        }
        const symbol = SYMBOLS.includes(curve.symbolType) ? curve.symbolType : 'circle';
        details.innerHTML = '<div class="settings-section"><h3>CURVE TYPE</h3><select data-field="curve-type" aria-label="Curve type">'
            + `<option value="model"${type === 'model' ? ' selected' : ''}>Model component</option>`
            + `<option value="dataio"${type === 'dataio' ? ' selected' : ''}>Data I/O input column</option></select></div>`
            + source
            + '<div class="settings-section"><h3>LINE</h3>'
            + `<label>Width <input type="number" min="0" step="1" data-field="lineWidth" value="${escapeHtml(curve.lineWidth ?? 1)}"></label>`
            + `<div class="settings-colour-row">Color ${this.swatchesMarkup('lineColor', curve)}</div></div>`
            + '<div class="settings-section"><h3>SYMBOL</h3>'
            + `<label>Size <input type="number" min="0" step="1" data-field="symbolSize" value="${escapeHtml(curve.symbolSize ?? 0)}"></label>`
            + '<div class="settings-symbols">Type '
            + SYMBOLS.map((s) => `<button type="button" class="settings-symbol${s === symbol ? ' marked' : ''}" data-action="symbol-type" data-symbol="${s}" aria-label="${s}">`
                + `<svg viewBox="0 0 16 16" width="14" height="14" fill="currentColor">${SYMBOL_SVG[s]}</svg></button>`).join('')
            + `</div><div class="settings-colour-row">Color ${this.swatchesMarkup('symbolColor', curve)}</div></div>`
            + '<div class="settings-section"><h3>Y-AXIS</h3><select data-field="yAxis" aria-label="Y-axis">'
            + `<option value="left"${curve.yAxis !== 'right' ? ' selected' : ''}>Left axis</option>`
            + `<option value="right"${curve.yAxis === 'right' ? ' selected' : ''}>Right axis</option></select></div>`;
    }

    // ---- the pickers ------------------------------------------------------------------------------------

    componentColour(name) {
        if (parseGeometryName(name)) return GEOMETRY_SECTION.colour;
        for (const category of PICKER_CATEGORIES) {
            if ((this.modelComponents?.[category.key] ?? []).some((c) => c?.name === name)) return category.colour;
        }
        return null;
    }

    pickerButtonMarkup(component, kind) {
        const menu = kind === 'curve' ? this.currentCurveMenu() : this.currentColorMapMenu();
        const offered = offeredNames(menu);
        const geometry = parseGeometryName(component);
        let label = null;
        if (component && (offered.has(component) || (!geometry && this.componentColour(component)))) {
            label = geometry ? geometry.field : this.pickerLabel(component, kind);
        }
        const inner = label === null
            ? `<span class="settings-picker-label">${CHOOSE_COMPONENT}</span>`
            : `<span class="settings-picker-dot" style="background:${this.componentColour(component)}"></span><span class="settings-picker-label">${escapeHtml(label)}</span>`;
        return `<div class="settings-picker"><button type="button" class="settings-picker-button" data-action="toggle-picker" data-kind="${kind}"`
            + ` title="${escapeHtml(component ?? '')}">${inner}<span class="settings-picker-arrow">\u25bc</span></button></div>`;
    }

    pickerLabel(name, kind) {
        const menu = kind === 'curve' ? this.currentCurveMenu() : this.currentColorMapMenu();
        if (menu.kind === 'sections') {
            for (const section of menu.sections) {
                for (const entry of section.entries) {
                    if (entry.kind === 'family') {
                        const member = entry.members.find((m) => m.name === name);
                        if (member) return member.label;
                    } else if (entry.name === name) {
                        return entry.label;
                    }
                }
            }
        }
        return this.display(name);
    }

    currentCurveMenu() {
        return curveMenu({ ...this.pickerContext(), curve: this.selectedCurve(), livePaths: this.selectedSubmodelObjectPaths });
    }

    currentColorMapMenu() {
        return colorMapMenu({ ...this.pickerContext(), map: this.selectedColorMap() });
    }

    closeMenus() {
        for (const menu of document.querySelectorAll('.settings-picker-menu')) menu.remove();
        this.openMenu = null;
    }

    toggleMenu(button) {
        const kind = button.dataset.kind;
        const wasOpen = this.openMenu === kind;
        this.closeMenus();
        if (wasOpen) return;
        const menu = document.createElement('div');
        menu.className = 'settings-picker-menu';
        menu.setAttribute('role', 'listbox');
        const content = kind === 'curve' ? this.currentCurveMenu() : this.currentColorMapMenu();
        const chosen = kind === 'curve' ? this.selectedCurve()?.component : this.selectedColorMap()?.component;
        menu.innerHTML = this.menuMarkup(content, chosen);
        button.parentElement.append(menu);
        this.openMenu = kind;
        const place = () => {
            const rect = button.getBoundingClientRect();
            const p = menuPlacement({ left: rect.left, top: rect.top, bottom: rect.bottom, width: rect.width }, menu.scrollHeight,
                { width: window.innerWidth, height: window.innerHeight });
            Object.assign(menu.style, { position: 'fixed', left: `${p.left}px`, top: `${p.top}px`, width: `${p.width}px`, maxHeight: `${p.maxHeight}px` });
        };
        place();
        requestAnimationFrame(() => {
            place();
            menu.querySelector('.settings-picker-entry.chosen')?.scrollIntoView?.({ block: 'nearest' });
        });
    }

    menuMarkup(content, chosen) {
        if (content.kind === 'message') {
            return `<div class="settings-picker-message"${content.tooltip ? ` title="${escapeHtml(content.tooltip)}"` : ''}>${escapeHtml(content.text)}</div>`;
        }
        const entry = (e, colour) => {
            const c = e.component;
            const tooltip = [e.name, c?.description, c?.unit].filter((t) => typeof t === 'string' && t !== '').join(' \u2014 ');
            return `<button type="button" role="option" class="settings-picker-entry${e.name === chosen ? ' chosen' : ''}" data-action="pick-component"`
                + ` data-name="${escapeHtml(e.name)}" title="${escapeHtml(tooltip)}" aria-selected="${e.name === chosen}">`
                + `<span class="settings-picker-dot" style="background:${colour}"></span>${escapeHtml(this.display(e.label))}</button>`;
        };
        return content.sections.map((section) => `<div class="settings-picker-header" style="color:${section.colour}">${section.header}</div>`
            + section.entries.map((e) => {
                if (e.kind !== 'family') return entry(e, section.colour);
                const open = familyExpanded(e, this.expandedIndexedFamilies, chosen);
                return `<button type="button" class="settings-picker-family" data-action="toggle-family" data-key="${escapeHtml(e.key)}">`
                    + `<span class="settings-picker-dot" style="background:${section.colour}"></span>${escapeHtml(e.identifier)} (${e.members.length})`
                    + ` <span class="settings-family-arrow">${open ? '\u25bc' : '\u25b6'}</span></button>`
                    + `<div class="settings-picker-family-members" data-family="${escapeHtml(e.key)}"${open ? '' : ' hidden'}>`
                    + e.members.map((m) => entry(m, section.colour)).join('') + '</div>';
            }).join('')).join('');
    }

    toggleFamily(key) {
        const group = [...document.querySelectorAll('.settings-picker-family-members')].find((g) => g.dataset.family === key);
        const open = group ? group.hidden : !(this.expandedIndexedFamilies[key] === true);
        this.expandedIndexedFamilies[key] = open;
        for (const g of document.querySelectorAll('.settings-picker-family-members')) {
            if (g.dataset.family !== key) continue;
            g.hidden = !open;
            const arrow = g.previousElementSibling?.querySelector('.settings-family-arrow');
            if (arrow) arrow.textContent = open ? '\u25bc' : '\u25b6';
        }
    }

    pickComponent(name) {
        const kind = this.openMenu;
        this.closeMenus();
        if (kind === 'curve') {
            const curve = this.selectedCurve();
            if (!curve) return;
            Object.assign(curve, curveAfterPick(curve, name));
            this.renderCurveList();
            this.renderCurveDetails();
        } else {
            const map = this.selectedColorMap();
            if (!map) return;
            map.component = offeredNames(this.currentColorMapMenu()).has(name) ? name : null;
            this.renderColorMapDetails();
        }
        this.emitSettingsUpdate();
    }

    // ---- Color maps ---------------------------------------------------------------------------------------

    renderColorMapsPanel() {
        const panel = this.panel('colorMaps');
        if (!panel) return;
        panel.innerHTML = '<div class="settings-list-panel"><button type="button" class="settings-add" data-action="add-color-map"><img src="/add.svg" alt="">Add color map</button>'
            + '<div class="settings-color-map-list settings-list"></div></div><div class="settings-details"></div>';
        this.renderColorMapList();
        this.renderColorMapDetails();
    }

    renderColorMapList() {
        const list = document.querySelector('.settings-color-map-list');
        if (list) list.innerHTML = this.listMarkup('color-map', this.colorMaps, this.selectedColorMapId, (m) => m.name, 'Delete color map');
    }

    addColorMap() {
        const map = {
            id: `color-map-${this.nextColorMapId}`, name: `Color map ${this.colorMaps.length + 1}`, component: null, gradient: '[]',
            gradientType: 'Percentage', ...NUMBER_DEFAULTS, submodelObjectPaths: [...this.selectedSubmodelObjectPaths],
        };
        this.nextColorMapId += 1;
        this.colorMaps.push(map);
        this.selectedColorMapId = map.id;
        this.reportColorMapObjects();
        this.renderColorMapsPanel();
        setTimeout(() => this.afterRender(), 0);
        this.emitSettingsUpdate();
    }

    deleteColorMap(id) {
        this.colorMaps = this.colorMaps.filter((m) => m.id !== id);
        this.colorMapGradientStates.delete(id);
        if (this.selectedColorMapId === id) {
            this.selectedColorMapId = this.colorMaps[0]?.id ?? null;
            this.reportColorMapObjects();
        }
        this.renderColorMapsPanel();
        setTimeout(() => this.afterRender(), 0);
        this.emitSettingsUpdate();
    }

    selectColorMap(id, target) {
        const map = this.colorMaps.find((m) => m.id === id);
        if (!map) return;
        const name = target.closest('.settings-list-name');
        if (name && this.selectedColorMapId === id) {
            this.startRename(map, name, () => this.renderColorMapList());
            return;
        }
        this.selectedColorMapId = id;
        let adopted = false;
        if (map.submodelObjectPaths.length === 0 && this.selectedSubmodelObjectPaths.length > 0) {
            map.submodelObjectPaths = [...this.selectedSubmodelObjectPaths];
            map.component = reconciledColorMapComponent(map, this.pickerContext());
            adopted = true;
        }
        this.reportColorMapObjects();
        this.renderColorMapList();
        this.renderColorMapDetails();
        if (adopted) this.emitSettingsUpdate();
    }

    removeMapObject(path) {
        const map = this.selectedColorMap();
        if (!map) return;
        map.submodelObjectPaths = map.submodelObjectPaths.filter((p) => p !== path);
        map.component = reconciledColorMapComponent(map, this.pickerContext());
        this.renderColorMapDetails();
        this.reportColorMapObjects();
        this.emitSettingsUpdate();
    }

    renderColorMapDetails() {
        const details = document.querySelector('[data-panel="colorMaps"] .settings-details');
        if (!details) return;
        const map = this.selectedColorMap();
        if (!map) {
            details.innerHTML = '';
            return;
        }
        const objects = map.submodelObjectPaths.length === 0
            ? '<p class="settings-help">Select submodel objects in the 3D submodel selector</p>'
            : map.submodelObjectPaths.map((p) => `<div class="settings-object-row"><span title="${escapeHtml(p)}">${escapeHtml(this.display(p))}</span>`
                + `<button type="button" class="settings-delete" data-action="remove-map-object" data-path="${escapeHtml(p)}" title="Deselect submodel object"`
                + ' aria-label="Deselect submodel object"><img src="/trash.svg" alt=""></button></div>').join('');
        const percentage = map.gradientType !== 'Value';
        const [minimum, maximum] = percentage ? [map.gradientPercentageMin, map.gradientPercentageMax] : [map.gradientValueMin, map.gradientValueMax];
        const limits = percentage ? ' min="0" max="100"' : '';
        details.innerHTML = `<div class="settings-section"><h3>Submodel objects</h3>${objects}</div>`
            + `<div class="settings-section"><h3>MODEL COMPONENT</h3>${this.pickerButtonMarkup(map.component, 'color-map')}</div>`
            + '<div class="settings-section"><h3>GRADIENT</h3><div class="settings-gradient-toolbar">'
            + `<input type="number" step="any"${limits} data-field="bound-min" aria-label="Lower bound" value="${escapeHtml(minimum)}">`
            + '<div class="settings-gradient-picker-wrap"><div class="settings-gradient-picker"></div><span class="settings-stop-label" hidden></span></div>'
            + `<input type="number" step="any"${limits} data-field="bound-max" aria-label="Upper bound" value="${escapeHtml(maximum)}">`
            + '<div class="settings-gradient-type" role="group" aria-label="Gradient type">'
            + `<button type="button" data-action="gradient-type" data-type="Percentage" aria-pressed="${percentage}" class="${percentage ? 'marked' : ''}">%</button>`
            + `<button type="button" data-action="gradient-type" data-type="Value" aria-pressed="${!percentage}" class="${percentage ? '' : 'marked'}">Value</button>`
            + '</div></div></div>';
        setTimeout(() => this.initializeGradientEditor(), 0);
    }

    boundKeys(map) {
        return map.gradientType === 'Value' ? ['gradientValueMin', 'gradientValueMax'] : ['gradientPercentageMin', 'gradientPercentageMax'];
    }

    storeBounds(map) {
        const [minKey, maxKey] = this.boundKeys(map);
        const min = document.querySelector('[data-field="bound-min"]');
        const max = document.querySelector('[data-field="bound-max"]');
        if (min) map[minKey] = boundOf(min.value, NUMBER_DEFAULTS[minKey]);
        if (max) map[maxKey] = boundOf(max.value, NUMBER_DEFAULTS[maxKey]);
    }

    commitBounds() {
        const map = this.selectedColorMap();
        if (!map) return;
        this.storeBounds(map);
        this.updateStopLabel();
        this.emitSettingsUpdate();
    }

    setGradientType(type) {
        const map = this.selectedColorMap();
        if (!map) return;
        this.storeBounds(map);
        map.gradientType = type === 'Value' ? 'Value' : 'Percentage';
        const [minKey, maxKey] = this.boundKeys(map);
        const percentage = map.gradientType === 'Percentage';
        for (const [selector, key] of [['[data-field="bound-min"]', minKey], ['[data-field="bound-max"]', maxKey]]) {
            const field = document.querySelector(selector);
            if (!field) continue;
            field.value = map[key];
            if (percentage) {
                field.min = '0';
                field.max = '100';
            } else {
                field.removeAttribute('min');
                field.removeAttribute('max');
            }
        }
        for (const button of document.querySelectorAll('[data-action="gradient-type"]')) {
            const on = button.dataset.type === map.gradientType;
            button.classList.toggle('marked', on);
            button.setAttribute('aria-pressed', String(on));
        }
        this.updateStopLabel();
        this.emitSettingsUpdate();
    }

    destroyGradientEditors() {
        for (const state of this.colorMapGradientStates.values()) {
            try {
                state.picker?.destroy?.();
            } catch {
                // an editor whose element is gone has nothing left to release
            }
        }
        this.colorMapGradientStates.clear();
    }

    initializeGradientEditor() {
        const map = this.selectedColorMap();
        const element = document.querySelector('.settings-gradient-picker');
        if (!map || !element || element.dataset.ready === map.id) return;
        element.dataset.ready = map.id;
        const Grapick = globalThis.Grapick;
        if (typeof Grapick !== 'function') {
            console.warn(`${LOG} the gradient editor is not available; the bounds and the type still work`);
            element.style.background = gradientCss(editorStops(map.gradient));
            return;
        }
        const picker = new Grapick({ el: element, direction: '90deg', min: 0, max: 100 });
        for (const stop of editorStops(map.gradient)) picker.addHandler(stop.position, stop.color, 0, { silent: 1 });
        // filled without events: only the strip is drawn
        picker.change(1, { silent: 1 });
        this.colorMapGradientStates.set(map.id, { picker, dirty: false, initialGradient: map.gradient });
        picker.on('change', () => {
            const current = this.selectedColorMap();
            if (current !== map) return;
            map.gradient = gradientTextFromStops(picker.getHandlers().map((h) => ({ position: h.getPosition(), color: h.getColor() })));
            const state = this.colorMapGradientStates.get(map.id);
            if (state) state.dirty = true;
            this.updateStopLabel();
            this.emitSettingsUpdate();
        });
        for (const event of ['handler:select', 'handler:drag', 'handler:position:change', 'handler:deselect', 'handler:remove']) {
            picker.on(event, () => this.updateStopLabel());
        }
    }

    updateStopLabel() {
        const map = this.selectedColorMap();
        const label = document.querySelector('.settings-stop-label');
        const element = document.querySelector('.settings-gradient-picker');
        if (!map || !label || !element) return;
        const picker = this.colorMapGradientStates.get(map.id)?.picker;
        const selected = picker?.getSelected?.();
        if (!selected) {
            label.hidden = true;
            return;
        }
        const [minKey, maxKey] = this.boundKeys(map);
        const position = selected.getPosition();
        label.textContent = stopLabelText(position, map.gradientType, map[minKey], map[maxKey]);
        label.hidden = false;
        const width = element.clientWidth;
        const x = (width * position) / 100;
        const side = stopLabelSide(position, width, label.offsetWidth);
        label.style.left = side === 'left' ? `${x - label.offsetWidth - 6}px` : `${x + 6}px`;
    }
}

if (typeof window !== 'undefined' && typeof document !== 'undefined') {
    window.DashboardItemSettingsWindow = DashboardItemSettingsWindow;
    const settingsWindow = new DashboardItemSettingsWindow();
    window.settingsWindow = settingsWindow;
    void settingsWindow.start();
}
