// SimulationModule's geometry components: the dimensions of the selected scene objects
// and their area and volume as inspector entries, the starting values the user gives
// them (stored in the back end, never in the scene), the effective scene every 3D view
// shows, and the area and volume metrics of that scene. Methods mixed into
// SimulationModule.

import * as ipc from '../ipc.js';
import { escapeHtml, jsArg } from '../lib/escape.js';
import * as g from '../lib/geometry.js';
import { parseDecimal } from '../lib/simulation-settings.js';

const M = 'window.arborixApp.simulationModule';

export const geometryMethods = {
    initializeGeometryState() {
        this.geometryInitialValues = {};
        this.geometryInitialValuesLoaded = false;
        this.geometryMetrics = {};
        this.geometryMetricsRequest = 0;
        this.geometrySaveQueue = g.createLatestValueQueue(
            (key, { paths, field, value }) => Promise.all(paths.map((objectPath) => this.persistInspectorConfiguration(
                'sim_set_geometry_initial_value', { objectPath, fieldName: field, value }))),
            (error) => this.logFailure('sim_set_geometry_initial_value failed', error));
    },

    // The scene of the Modelling page (the viewer's when it has one).
    getModelScene() {
        const modelling = this.app?.modellingModule;
        if (!modelling) return null;
        const viewer = modelling.modelSceneViewer;
        if (viewer && typeof viewer.getSceneData === 'function') {
            try {
                return viewer.getSceneData();
            } catch (error) {
                this.logFailure('the scene could not be read from the viewer', error);
            }
        }
        return modelling.modelScene ?? null;
    },

    getGeometryObject(path) {
        return g.geometryObject(this.getModelScene(), path);
    },

    isLiveNonFamily(path) {
        const node = this.getSimulationSubmodelNodeMap().get(path);
        return Boolean(node) && node.nodeType !== 'deferredFamily';
    },

    // A live object with an active scene object of usable shape.
    hasUsableGeometry() {
        const scene = this.getModelScene();
        for (const path of this.getSimulationSubmodelNodeMap().keys()) {
            if (!this.isLiveNonFamily(path)) continue;
            const node = g.geometryObject(scene, path);
            if (node && g.isUsableGeometryShape(node.shape)) return true;
        }
        return false;
    },

    getGeometrySelectionContext(paths = this.getSelectedSubmodelObjectPaths()) {
        return g.geometrySelectionContext(this.getModelScene(), paths, (p) => this.isLiveNonFamily(p));
    },

    geometryFieldsForSelection() {
        const context = this.getGeometrySelectionContext();
        return context.valid ? [...context.fields, ...g.METRIC_FIELDS] : [];
    },

    geometryConcreteNamesForField(field) {
        if (!this.getGeometrySelectionContext().valid) return [];
        return this.getSelectedSubmodelObjectPaths().map((p) => g.concreteGeometryComponentName(p, field));
    },

    canShowGeometryDetails(field) {
        if (!this.hasUsableGeometry()) return false;
        const context = this.getGeometrySelectionContext();
        return context.valid && (context.fields.includes(field) || g.METRIC_FIELDS.includes(field));
    },

    // Geometry components for other pages: concrete records of the given objects (or of
    // every shaped object).
    getGeometryModelComponents(paths = null) {
        const scene = this.getModelScene();
        const known = new Map((this.modelComponents?.geometry ?? []).map((c) => [c.name, c]));
        const records = [];
        const seen = new Set();
        const add = (path, field) => {
            const name = g.concreteGeometryComponentName(path, field);
            if (seen.has(name)) return;
            seen.add(name);
            const power = g.geometryPowerForField(field);
            const writable = g.isWritableGeometryField(field);
            records.push({
                name, local_name: `geom.${field}`, submodel_path: path, var_type: 'geomvar', category: 'geometry',
                unit: power === 1 ? 'm' : `m^${power}`, writable,
                has_initial_equation: Boolean(known.get(name)?.has_initial_equation),
                has_compute_equation: Boolean(known.get(name)?.has_compute_equation),
                default_value: writable ? g.startingValueMetres(scene, this.geometryInitialValues, path, field) : null,
            });
        };
        if (Array.isArray(paths)) {
            const context = this.getGeometrySelectionContext(paths);
            if (context.valid) {
                for (const p of paths) [...context.fields, ...g.METRIC_FIELDS].forEach((f) => add(p, f));
            } else if (paths.length > 0 && paths.every((p) => this.isLiveNonFamily(p) && g.normalizeSceneShape(g.geometryObject(scene, p)?.shape) === 'mesh')) {
                for (const p of paths) g.METRIC_FIELDS.forEach((f) => add(p, f));
            }
            return records;
        }
        for (const path of this.getSimulationSubmodelNodeMap().keys()) {
            const node = g.geometryObject(scene, path);
            if (!this.isLiveNonFamily(path) || !node || !g.isUsableGeometryShape(node.shape)) continue;
            [...g.geometryDimensionFieldsForShape(node.shape), ...g.METRIC_FIELDS].forEach((f) => add(path, f));
        }
        return records;
    },

    geometryUnitForComponentName(name) {
        const field = g.geometryFieldFromComponentName(name) ?? g.geometryComponentParts(name)?.field;
        return field ? this.geometryUnitForPower(g.geometryPowerForField(field)) : '';
    },

    modelValueToChartDisplayValue(name, value) {
        const parts = g.geometryComponentParts(name);
        return parts ? this.metresToDisplayDistance(value, g.geometryPowerForField(parts.field)) : value;
    },

    // ---- the list and the detail panel ---------------------------------------------------

    renderGeometryListItems(colour) {
        if (!this.hasUsableGeometry()) return '';
        const context = this.getGeometrySelectionContext();
        if (!context.valid) return '';
        const paths = this.getSelectedSubmodelObjectPaths();
        return [...context.fields, ...g.METRIC_FIELDS].map((field) => {
            const name = g.geometryComponentName(field);
            const controlled = g.isWritableGeometryField(field)
                && paths.every((p) => this.hasInitialEquation(g.concreteGeometryComponentName(p, field)));
            return `<div class="component-item category-geometry geometry-component${this.selectedModelComponent === name ? ' selected' : ''}"`
                + ` data-component="${escapeHtml(name)}" draggable="true">`
                + `<span class="component-name${controlled ? ' initial-equation-controlled' : ''}">${escapeHtml(field)}</span></div>`;
        }).join('');
    },

    selectGeometryComponent(field) {
        this.selectModelComponent(g.geometryComponentName(field));
    },

    renderGeometryDetail(field) {
        const context = this.getGeometrySelectionContext();
        if (!context.valid) return '<div class="detail-error">Geometry not available</div>';
        const power = g.geometryPowerForField(field);
        const unit = this.geometryUnitForPower(power);
        if (g.METRIC_FIELDS.includes(field)) return this.detailRow('Value', this.readOnly('geometry-metric'), unit);
        if (!context.fields.includes(field)) return '<div class="detail-error">Geometry field not available</div>';
        const paths = this.getSelectedSubmodelObjectPaths();
        const computed = paths.filter((p) => this.hasInitialEquation(g.concreteGeometryComponentName(p, field)));
        let html = '';
        if (computed.length < paths.length) {
            const handler = `return ${M}.updateGeometryInitialValue(${jsArg(field)}, this.value)`;
            html += this.detailRow('Initial value', `<input type="text" inputmode="decimal" id="${escapeHtml(`geometry-initial-input-${field}`)}"`
                + ` data-role="geometry-initial" oninput="${handler}" onchange="${handler}">`, unit);
            if (paths.length > 1) html += '<div class="detail-help">This will change all the selected submodels</div>';
        }
        if (computed.length > 0) html += this.detailRow('Initial value (initial equation)', this.readOnly('initial', 'Calculating…'), unit);
        return html + this.detailRow('Value', this.readOnly('geometry-current'), unit);
    },

    async fillGeometryDetail(field) {
        await this.refreshGeometryInitialValues();
        const scene = this.getModelScene();
        const paths = this.getSelectedSubmodelObjectPaths();
        const power = g.geometryPowerForField(field);
        const input = document.getElementById(`geometry-initial-input-${field}`);
        if (input && input !== document.activeElement) {
            const texts = paths.filter((p) => !this.hasInitialEquation(g.concreteGeometryComponentName(p, field)))
                .map((p) => g.startingValueMetres(scene, this.geometryInitialValues, p, field))
                .filter((v) => v !== null).map((v) => this.formatGeometryValue(v));
            if (texts.length > 0) {
                const same = texts.every((t) => t === texts[0]);
                if (paths.length > 1) {
                    input.value = same ? texts[0] : '';
                    input.placeholder = same ? texts[0] : 'Mixed';
                } else {
                    input.value = texts[0];
                    input.placeholder = texts[0];
                }
            }
        }
        const first = paths[0];
        const name = g.concreteGeometryComponentName(first, field);
        const simulated = this.seriesValueAt(name, this.currentPosition);
        let current = Number.isFinite(simulated) ? simulated : null;
        if (current === null) {
            current = g.METRIC_FIELDS.includes(field) ? this.geometryMetrics[first]?.[field] ?? null
                : g.startingValueMetres(scene, this.geometryInitialValues, first, field);
        }
        const text = Number.isFinite(current) ? this.formatGeometryValue(current, power) : '';
        for (const el of document.querySelectorAll('#simulation-inspector-panel [data-role="geometry-current"], #simulation-inspector-panel [data-role="geometry-metric"]')) {
            el.textContent = text;
        }
    },

    // ---- starting values ----------------------------------------------------------------

    async updateGeometryInitialValue(field, text) {
        const context = this.getGeometrySelectionContext();
        if (!context.valid || !context.fields.includes(field)) return;
        const metres = this.displayDistanceToMetres(parseDecimal(text));
        if (!Number.isFinite(metres) || metres <= 0) return;
        const paths = this.getSelectedSubmodelObjectPaths()
            .filter((p) => !this.hasInitialEquation(g.concreteGeometryComponentName(p, field)));
        if (paths.length === 0) return;
        for (const p of paths) (this.geometryInitialValues[p] ??= {})[field] = metres;
        this.geometryInitialValuesLoaded = true;
        const saved = this.queueGeometrySave(paths, field, metres);
        this.markDirty();
        void this.updateGeometryMetrics();
        await saved;
    },

    queueGeometrySave(paths, field, value) {
        return this.geometrySaveQueue.push(`${field}|${paths.join('\u001f')}`, { paths, field, value });
    },

    applyGeometryInitialValueMetres(path, field, metres) {
        const node = this.getGeometryObject(path);
        if (!g.isWritableGeometryField(field) || !Number.isFinite(metres) || metres <= 0 || !node
            || !g.geometryDimensionFieldsForShape(node.shape).includes(field)) return false;
        (this.geometryInitialValues[path] ??= {})[field] = metres;
        this.geometryInitialValuesLoaded = true;
        void this.queueGeometrySave([path], field, metres);
        void this.updateGeometryMetrics();
        return true;
    },

    getGeometryInitialValueMetres(path, field) {
        const v = this.geometryInitialValues[path]?.[field];
        return Number.isFinite(v) ? v : null;
    },

    getGeometryDimensionValueMetres(path, field) {
        const simulated = this.seriesValueAt(g.concreteGeometryComponentName(path, field), this.currentPosition);
        return Number.isFinite(simulated) ? simulated : g.startingValueMetres(this.getModelScene(), this.geometryInitialValues, path, field);
    },

    loadGeometryInitialValues(values) {
        this.geometryInitialValues = structuredClone(values && typeof values === 'object' ? values : {});
        this.geometryInitialValuesLoaded = true;
        this.pruneGeometryInitialValues();
    },

    async refreshGeometryInitialValues() {
        if (this.geometryInitialValuesLoaded || !ipc.hasShell()) return;
        try {
            this.geometryInitialValues = (await ipc.invoke('sim_get_all_geometry_initial_values')) ?? {};
            this.geometryInitialValuesLoaded = true;
            this.pruneGeometryInitialValues();
        } catch (error) {
            this.logFailure('sim_get_all_geometry_initial_values failed', error);
        }
    },

    pruneGeometryInitialValues() {
        this.geometryInitialValues = g.pruneGeometryInitialValues(this.getModelScene(), this.geometryInitialValues);
    },

    // The scene as it stands at the cursor: starting values, then simulated dimensions.
    // forMessage: a copy only as deep as the message written out at once needs.
    buildEffectiveGeometryScene({ forMessage = false } = {}) {
        const simulated = new Map();
        for (const [name, series] of this.simulationDataStore) {
            if (!g.isConcreteGeometryComponentName(name)) continue;
            const v = this.isSimulationRunning ? series.values[series.values.length - 1] : this.seriesValueAt(name, this.currentPosition);
            if (Number.isFinite(v)) simulated.set(name, v);
        }
        const build = forMessage ? g.effectiveGeometrySceneForMessage : g.buildEffectiveGeometryScene;
        return build(this.getModelScene(), this.geometryInitialValues, simulated);
    },

    async updateGeometryMetrics() {
        const scene = this.getModelScene();
        if (!scene || !ipc.hasShell()) return;
        const request = ++this.geometryMetricsRequest;
        try {
            const metrics = await ipc.invoke('calculate_geometry_metrics_for_scene', { scene: this.buildEffectiveGeometryScene() });
            if (request !== this.geometryMetricsRequest) return;
            for (const entry of Array.isArray(metrics) ? metrics : []) {
                this.geometryMetrics[entry.objectPath] = { area: entry.area, volume: entry.volume };
            }
            if (g.isGeometryComponentName(this.selectedModelComponent)) {
                void this.fillGeometryDetail(g.geometryFieldFromComponentName(this.selectedModelComponent));
            }
        } catch (error) {
            this.logFailure('calculate_geometry_metrics_for_scene failed', error);
        }
    },
};
