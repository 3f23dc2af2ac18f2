// SimulationModule's Light tab: the environmental light driver (none, a radiation
// column of a Data I/O input, a computed clear sky) and the light computation (CPU or a
// GPU adapter, the ray budget, the compute interval). They live in the model scene,
// stored through the Modelling page, so they travel with the workspace. Methods mixed
// into SimulationModule.

import * as ipc from '../ipc.js';
import { escapeHtml } from '../lib/escape.js';
import * as light from '../lib/light.js';
import { parseDecimal } from '../lib/simulation-settings.js';

const M = 'window.arborixApp.simulationModule';
const NO_COMPATIBLE = 'No inputs with PPFD- or irradiance-compatible column units found';

export const lightMethods = {
    initializeLightState() {
        this.lightGpuAdapters = [];
        this.lightGpuAdaptersLoaded = false;
        this.lightCompatibleColumnsByInput = new Map();
        this.radiationUnitClassifications = null;
        this.lightInputsRefreshRequestId = 0;
        this.lightInputClassificationRequestId = 0;
        this.lightColumnClassificationRequestId = 0;
        this.lightDriverUpdateRequestId = 0;
    },

    async loadLightGpuAdapters() {
        try {
            this.lightGpuAdapters = light.normaliseGpuAdapters(await ipc.invoke('sim_get_light_gpu_adapters'));
        } catch (error) {
            this.logFailure('sim_get_light_gpu_adapters failed', error);
            this.lightGpuAdapters = [];
        }
        this.lightGpuAdaptersLoaded = true;
        this.updateInspectorOnly();
    },

    getLightEditorScene() {
        return light.lightEditorScene(this.getModelScene());
    },

    getLightSettings() {
        return light.lightSettingsOf(this.getLightEditorScene());
    },

    isLightInterceptingSceneNode(node) {
        return light.isLightInterceptingNode(node);
    },

    hasLightInterceptingObject() {
        return this.getLightInterceptingPaths().size > 0;
    },

    getParticipatingLightObjectCount() {
        return light.participatingLightObjectCount(this.getLightEditorScene());
    },

    estimateRaysPerLightEvent(budget = this.getLightSettings().globalRayCount) {
        return light.estimateRaysPerLightEvent(budget, this.getParticipatingLightObjectCount());
    },

    formatLightRayCount(count) {
        return light.formatLightRayCount(count);
    },

    // ---- classification -------------------------------------------------------------------

    classifyRadiationUnit(unit) {
        this.radiationUnitClassifications ??= light.createUnitClassifier((u) => ipc.invoke('classify_radiation_input_unit', { unit: u }));
        return this.radiationUnitClassifications(unit);
    },

    async compatibleColumnsOf(input) {
        if (this.lightCompatibleColumnsByInput.has(input.id)) return this.lightCompatibleColumnsByInput.get(input.id);
        const columns = await light.compatibleColumns(input, (u) => this.classifyRadiationUnit(u));
        this.lightCompatibleColumnsByInput.set(input.id, columns);
        return columns;
    },

    // The first input with a compatible column and that column; an empty binding when none.
    async firstCompatibleBinding() {
        for (const input of this.textInputs()) {
            const columns = await this.compatibleColumnsOf(input);
            if (columns.length > 0) return { inputId: input.id, columnIndex: columns[0].index };
        }
        return { inputId: '', columnIndex: 0 };
    },

    // ---- changing the scene ------------------------------------------------------------------

    // Every light change: a copy of the scene changed, handed to the Modelling page and
    // stored; without that page there is nowhere to keep it.
    async commitLightScene(change) {
        const modelling = this.app?.modellingModule;
        if (!modelling) return;
        const copy = structuredClone(this.getLightEditorScene());
        change(copy);
        const viewer = modelling.modelSceneViewer;
        if (viewer && typeof viewer.setSceneData === 'function') {
            viewer.setSceneData(copy);
            modelling.modelScene = typeof viewer.getSceneData === 'function' ? viewer.getSceneData() : copy;
        } else {
            modelling.modelScene = copy;
        }
        try {
            this.invalidateInspectorInitialization();
            await modelling.persistModelScene?.();
        } catch (error) {
            this.logFailure('the model scene could not be stored', error);
        }
        this.markDirty();
        this.updateInspectorOnly();
        this.invalidateDashboardSunCache?.(true);
    },

    async updateEnvironmentalLightMode(mode) {
        const request = ++this.lightDriverUpdateRequestId;
        let driver;
        if (mode === 'dataIo') driver = light.makeDriver('dataIo', await this.firstCompatibleBinding());
        else driver = light.makeDriver(mode);
        if (request !== this.lightDriverUpdateRequestId) return;
        await this.commitLightScene((scene) => {
            scene.environmentalDriver = driver;
        });
    },

    currentDataIoBinding() {
        const driver = this.getLightEditorScene().environmentalDriver;
        return driver?.mode === 'dataIo' ? driver.binding ?? null : null;
    },

    async updateEnvironmentalLightInput(inputId) {
        if (!this.currentDataIoBinding()) return;
        const request = ++this.lightDriverUpdateRequestId;
        const input = this.textInputs().find((i) => i.id === inputId);
        const columns = input ? await this.compatibleColumnsOf(input) : [];
        if (request !== this.lightDriverUpdateRequestId || !this.currentDataIoBinding()) return;
        await this.commitLightScene((scene) => {
            scene.environmentalDriver.binding = { ...scene.environmentalDriver.binding, inputId, columnIndex: columns[0]?.index ?? 0 };
        });
    },

    async updateEnvironmentalLightColumn(text) {
        const n = Number(text);
        if (!this.currentDataIoBinding() || !Number.isInteger(n) || n < 0) return;
        await this.commitLightScene((scene) => {
            scene.environmentalDriver.binding = { ...scene.environmentalDriver.binding, columnIndex: n };
        });
    },

    async updateEnvironmentalLightInterpolation(value) {
        if (!this.currentDataIoBinding() || (value !== 'linear' && value !== 'holdLast')) return;
        await this.commitLightScene((scene) => {
            scene.environmentalDriver.binding = { ...scene.environmentalDriver.binding, interpolation: value };
        });
    },

    // Typing in the ray budget refreshes the estimate only; a change stores it.
    previewLightRayBudget(text) {
        const help = document.getElementById('light-ray-estimate-help');
        if (help) help.innerHTML = this.rayEstimateMarkup(light.parseRayBudget(text));
    },

    rayEstimateMarkup(budget) {
        const estimate = budget === null ? null : this.estimateRaysPerLightEvent(budget);
        return `± ${light.formatLightRayCount(estimate)} rays per light event`;
    },

    async updateLightRayBudget(text) {
        const budget = light.parseRayBudget(text);
        if (budget === null || budget === this.getLightSettings().globalRayCount) {
            this.updateInspectorOnly();
            return;
        }
        await this.commitLightScene((scene) => {
            scene.lightSettings = { ...light.lightSettingsOf(scene), globalRayCount: budget };
        });
    },

    async updateLightComputeInterval(text) {
        const value = this.displayToCanonicalTime(parseDecimal(text));
        if (!Number.isFinite(value) || value <= 0) {
            this.updateInspectorOnly();
            return;
        }
        if (value === this.getLightSettings().updateInterval) return;
        await this.commitLightScene((scene) => {
            scene.lightSettings = { ...light.lightSettingsOf(scene), updateInterval: value };
        });
    },

    async updateLightSolver(choice) {
        const next = light.lightSettingsForSolverChoice(this.getLightSettings(), choice, this.lightGpuAdapters);
        if (!next) {
            this.updateInspectorOnly();
            return;
        }
        await this.commitLightScene((scene) => {
            scene.lightSettings = next;
        });
    },

    // ---- the Data I/O inputs -------------------------------------------------------------------

    // A new list of inputs: the binding stays while its column is still compatible, else
    // moves to the same input's first compatible column or the first compatible input;
    // it is stored only when it changed.
    async refreshLightDataIoInputs(inputs) {
        const request = ++this.lightInputsRefreshRequestId;
        this.inputs = Array.isArray(inputs) ? inputs : [];
        this.lightCompatibleColumnsByInput = new Map();
        const columns = new Map();
        for (const input of this.inputs) columns.set(input.id, await this.compatibleColumnsOf(input));
        if (request !== this.lightInputsRefreshRequestId) return;
        const binding = this.currentDataIoBinding();
        if (!binding) {
            if (this.simulationInspectorPage === 'light') this.updateInspectorOnly();
            return;
        }
        let next;
        const own = columns.get(binding.inputId);
        if (own?.some((c) => c.index === binding.columnIndex)) next = binding;
        else if (own?.length) next = { ...binding, columnIndex: own[0].index };
        else {
            const first = this.inputs.find((i) => columns.get(i.id)?.length);
            next = { ...binding, inputId: first?.id ?? '', columnIndex: first ? columns.get(first.id)[0].index : 0 };
        }
        if (next.inputId === binding.inputId && next.columnIndex === binding.columnIndex) {
            if (this.simulationInspectorPage === 'light') this.updateInspectorOnly();
            return;
        }
        await this.commitLightScene((scene) => {
            scene.environmentalDriver.binding = next;
        });
    },

    // ---- the tab --------------------------------------------------------------------------------

    renderLightInspector() {
        const scene = this.getLightEditorScene();
        const driver = scene.environmentalDriver ?? { mode: 'disabled' };
        const settings = light.lightSettingsOf(scene);
        const section = (title, body) => `<div class="page-section"><div class="page-section-header">${escapeHtml(title)}</div>${body}</div>`;
        const row = (label, control, help = '') => `<div class="setting-row"><label class="setting-label">${escapeHtml(label)}</label>${control}`
            + `${help ? `<div class="setting-help">${help}</div>` : ''}</div>`;
        const option = (value, label, current) => `<option value="${escapeHtml(value)}"${value === current ? ' selected' : ''}>${escapeHtml(label)}</option>`;

        let env = row('Mode', `<select id="environmental-light-mode-select" onchange="return ${M}.updateEnvironmentalLightMode(this.value)">`
            + option('disabled', 'Disabled', driver.mode) + option('dataIo', 'Data I/O', driver.mode) + option('clearSky', 'Clear sky', driver.mode) + '</select>');
        if (driver.mode === 'dataIo') {
            env += `<div id="environmental-light-data-warning" class="setting-warning">${escapeHtml(this.lightDataWarning())}</div>`;
        }
        if (driver.mode === 'dataIo' || driver.mode === 'clearSky') {
            const missing = [];
            if (!Number.isFinite(this.zeroTimestamp)) missing.push('0.0 date/time');
            if (this.locationLatitude === null) missing.push('latitude');
            if (this.locationLongitude === null) missing.push('longitude');
            if (this.locationAltitude === null) missing.push('altitude');
            if (missing.length > 0) {
                env += `<div class="setting-warning">Required physical context is missing: ${escapeHtml(missing.join(', '))}. Configure these under Simulation settings.</div>`;
            }
        }
        if (driver.mode === 'dataIo' && this.mayHaveCompatibleInput()) {
            const interpolation = driver.binding?.interpolation ?? 'linear';
            env += row('Input', `<select id="environmental-light-input-select" disabled onchange="return ${M}.updateEnvironmentalLightInput(this.value)">`
                    + '<option>Loading compatible inputs...</option></select>')
                + row('Column', `<select id="environmental-light-column-select" disabled onchange="return ${M}.updateEnvironmentalLightColumn(this.value)">`
                    + '<option>Loading compatible columns...</option></select>')
                + row('Interpolation', `<select id="environmental-light-interpolation-select" onchange="return ${M}.updateEnvironmentalLightInterpolation(this.value)">`
                    + option('linear', 'Linear', interpolation) + option('holdLast', 'Hold last', interpolation) + '</select>');
        }

        const solver = light.selectedLightSolver(settings, this.lightGpuAdapters);
        const solverOptions = light.lightSolverOptions(this.lightGpuAdapters).map((o) => option(o.value, o.label, solver)).join('');
        const interval = this.formatDisplayTimeValue(this.canonicalToDisplayTime(settings.updateInterval));
        const computation = row('Solver', `<select id="light-solver-select" onchange="return ${M}.updateLightSolver(this.value)">${solverOptions}</select>`)
            + row('Ray budget', `<input type="text" inputmode="numeric" id="light-global-ray-count-input" value="${escapeHtml(String(settings.globalRayCount))}"`
                + ` oninput="${M}.previewLightRayBudget(this.value)" onchange="return ${M}.updateLightRayBudget(this.value)">`
                + `<div id="light-ray-estimate-help" class="setting-help">${this.rayEstimateMarkup(light.isValidRayBudget(settings.globalRayCount) ? settings.globalRayCount : null)}</div>`)
            + row('Compute interval', this.renderIndependentUnitField(`<input type="text" inputmode="decimal" id="light-compute-interval-input" value="${escapeHtml(interval)}"`
                + ` onchange="return ${M}.updateLightComputeInterval(this.value)">`, 'setting-unit-field'), 'Also used as the geometry update interval.');

        const shadows = `<label class="checkbox-row"><input type="checkbox" id="shadows-enabled-checkbox"${this.shadowsEnabled ? ' checked' : ''}`
            + ` onchange="return ${M}.updateShadowsEnabled(this.checked)"> Enabled</label><div class="setting-help">Show shadows on 3D dashboard items</div>`;
        return `<div class="light-settings-inspector">${section('LIGHT ENVIRONMENT', env)}${section('LIGHT COMPUTATION', computation)}${section('SHADOWS', shadows)}</div>`;
    },

    // Input selects are shown while some input is unclassified or has a compatible column.
    mayHaveCompatibleInput() {
        const inputs = this.textInputs();
        if (inputs.length === 0) return false;
        return inputs.some((i) => !this.lightCompatibleColumnsByInput.has(i.id) || this.lightCompatibleColumnsByInput.get(i.id).length > 0);
    },

    lightDataWarning() {
        const binding = this.currentDataIoBinding();
        const input = this.textInputs().find((i) => i.id === binding?.inputId);
        if (!input) return NO_COMPATIBLE;
        const columns = this.lightCompatibleColumnsByInput.get(input.id);
        if (columns && !columns.some((c) => c.index === binding.columnIndex)) return NO_COMPATIBLE;
        return '';
    },

    async fillLightInputDropdowns() {
        const inputSelect = document.getElementById('environmental-light-input-select');
        if (!inputSelect || !this.currentDataIoBinding()) return;
        const request = ++this.lightInputClassificationRequestId;
        const compatible = [];
        for (const input of this.textInputs()) {
            const columns = await this.compatibleColumnsOf(input);
            if (columns.length > 0) compatible.push({ input, columns });
        }
        if (request !== this.lightInputClassificationRequestId || !inputSelect.isConnected) return;
        const columnSelect = document.getElementById('environmental-light-column-select');
        const warning = document.getElementById('environmental-light-data-warning');
        if (compatible.length === 0) {
            inputSelect.innerHTML = '<option>No compatible inputs</option>';
            if (columnSelect) columnSelect.innerHTML = '<option>No compatible columns</option>';
            if (warning) warning.textContent = NO_COMPATIBLE;
            return;
        }
        const binding = this.currentDataIoBinding();
        const bound = compatible.find((c) => c.input.id === binding.inputId);
        if (!bound) {
            await this.commitLightScene((scene) => {
                scene.environmentalDriver.binding = { ...scene.environmentalDriver.binding, inputId: compatible[0].input.id, columnIndex: compatible[0].columns[0].index };
            });
            return;
        }
        inputSelect.innerHTML = compatible.map(({ input }) => `<option value="${escapeHtml(input.id)}"${input.id === binding.inputId ? ' selected' : ''}>`
            + `${escapeHtml(input.name || input.fileName || input.id)}</option>`).join('');
        inputSelect.disabled = false;
        if (columnSelect) {
            if (!bound.columns.some((c) => c.index === binding.columnIndex)) {
                await this.commitLightScene((scene) => {
                    scene.environmentalDriver.binding = { ...scene.environmentalDriver.binding, columnIndex: bound.columns[0].index };
                });
                return;
            }
            columnSelect.innerHTML = bound.columns.map((c) => `<option value="${c.index}"${c.index === binding.columnIndex ? ' selected' : ''}>`
                + `${escapeHtml(c.name)} (${escapeHtml(c.unit)})</option>`).join('');
            columnSelect.disabled = false;
        }
        if (warning) warning.textContent = this.lightDataWarning();
    },
};
