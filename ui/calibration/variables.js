// CalibrationModule's Variables tab: the optimiser variables (what the optimiser
// varies, with bounds and an initial value), the objective variables (model outputs
// fitted to a Data I/O column) and the extra model components (whose best-fit course
// is shown); the detail panel of the selected variable, the pickers behind the add
// buttons, the values exchanged with the Simulation page, and how the lists follow the
// model's components. Methods mixed into CalibrationModule.

import * as ipc from '../ipc.js';
import { escapeHtml, jsArg } from '../lib/escape.js';
import { formatNumber } from '../lib/format-number.js';
import { parseDecimalText, parseIntegerText } from '../lib/calibration-settings.js';
import * as cv from '../lib/calibration-variables.js';
import { ComponentPicker, buildPickerContent } from '../lib/component-picker.js';
import { geometryComponentParts, isWritableGeometryField } from '../lib/geometry.js';
import { isSceneWideLightName, lightObjectPathOf, componentSubmodelPath } from '../lib/components.js';

const M = 'window.arborixApp.calibrationModule';
const VALUE_FORMAT = { sigDigits: 6, maxDecimals: 6 };

const PICKER_CATEGORIES = Object.freeze({
    parameters: { key: 'parameters', header: 'PARAMETERS', colour: '#FFA500' },
    derived: { key: 'derived', header: 'DERIVED VARIABLES', colour: '#6CCC15' },
    geometry: { key: 'geometry', header: 'GEOMETRY', colour: '#2DE2A6' },
    algebraic: { key: 'algebraic', header: 'ALGEBRAIC VARIABLES', colour: '#6495ED' },
    implicit: { key: 'implicit', header: 'IMPLICIT VARIABLES', colour: '#00CED1' },
    light: { key: 'light', header: 'LIGHT', colour: '#FFD166' },
});

const EMPTY_TEXTS = Object.freeze({
    optimiser: 'Add components to calibrate.',
    objective: 'Add components to fit to Data I/O data.',
    modelComponent: "Add components to see their 'best fit' simulation results.",
});

const finite = (value) => typeof value === 'number' && Number.isFinite(value);
const listOf = (type, module) => (type === 'optimiser' ? module.optimiserVariables : module.objectiveVariables);

export const variablesMethods = {
    initializeVariablesState() {
        this.selectedCalibrationVariable = null;
        this.variableMenu = null;
        this.expandedPickerFamilies = {};
        this.modelComponentsRequest = 0;
    },

    // ---- the model's components as this page sees them ------------------------------------

    hasUsableGeometry() {
        const s = this.simulation;
        if (typeof s?.hasUsableModelGeometry === 'function') return Boolean(s.hasUsableModelGeometry());
        if (typeof s?.hasUsableGeometry === 'function') return Boolean(s.hasUsableGeometry());
        return false;
    },

    // Light components of light-intercepting objects and the scene-wide ones.
    shownLightComponents() {
        const s = this.simulation;
        const all = Array.isArray(s?.modelComponents?.light) ? s.modelComponents.light : (this.modelComponents?.light ?? []);
        const objects = typeof s?.getLightInterceptingPaths === 'function' ? s.getLightInterceptingPaths() : new Set();
        return all.filter((c) => c && (isSceneWideLightName(c.name) || objects.has(lightObjectPathOf(c.name))));
    },

    geometryComponents(paths = null) {
        const s = this.simulation;
        if (typeof s?.getGeometryModelComponents !== 'function') return [];
        try {
            return s.getGeometryModelComponents(paths) ?? [];
        } catch (error) {
            this.logFailure('the geometry components could not be read', error);
            return [];
        }
    },

    // Every category's list; geometry and light only while the model has usable geometry.
    componentLists() {
        if (!this.modelComponents) return null;
        const usable = this.hasUsableGeometry();
        return {
            ...this.modelComponents,
            geometry: usable ? this.geometryComponents() : [],
            light: usable ? this.shownLightComponents() : [],
        };
    },

    componentOf(name) {
        return cv.categoryOfName(this.componentLists(), name)?.component ?? null;
    },

    calculatedKindOf(name) {
        return cv.calculatedKind(this.componentOf(name));
    },

    displayPath(name) {
        const s = this.simulation;
        return typeof s?.displayModelPath === 'function' ? s.displayModelPath(name) : name;
    },

    getCalibrationVariablesSorted(type) {
        return cv.sortedVariables(listOf(type, this), this.componentLists(), type === 'optimiser' ? cv.OPTIMISER_ORDER : cv.OBJECTIVE_ORDER);
    },

    getEnabledOptimiserNames() {
        return this.getCalibrationVariablesSorted('optimiser')
            .filter(({ record }) => record.enabled !== false && !this.calculatedKindOf(record.variableName))
            .map(({ record }) => record.variableName);
    },

    getEnabledObjectiveNames() {
        return this.objectiveVariables.filter((r) => r.enabled !== false).map((r) => r.variableName);
    },

    selectedRecord() {
        const sel = this.selectedCalibrationVariable;
        if (!sel || (sel.type !== 'optimiser' && sel.type !== 'objective')) return null;
        return listOf(sel.type, this)[sel.index] ?? null;
    },

    // ---- the tab ----------------------------------------------------------------------------

    renderVariablesTab() {
        const lists = this.componentLists();
        const header = (title, buttons, first) => `<div class="calibration-list-header${first ? '' : ' spaced'}">`
            + `<span class="page-section-header">${escapeHtml(title)}</span><span class="calibration-list-buttons">${buttons}</span></div>`;
        const iconButton = (icon, title, handler, extra = '') => `<button type="button" class="icon-button" title="${escapeHtml(title)}"`
            + ` onclick="${handler}"${extra}><img src="/${icon}" alt="${escapeHtml(title)}"></button>`;
        const addButton = (type, title) => iconButton('add.svg', title, `${M}.openVariableMenu(${jsArg(type)}, event)`, ` data-add="${type}"`);
        let html = '<div class="model-inspector calibration-variables">';
        html += header('Optimiser variables',
            iconButton('simulation_from.svg', 'Get values from Simulation', `${M}.getOptimiserValuesFromSimulation()`)
            + iconButton('simulation_to.svg', 'Transfer best values to Simulation', `${M}.transferBestValuesToSimulation()`)
            + addButton('optimiser', 'Add optimiser variable'), true);
        html += `<div class="calibration-list" data-list="optimiser">${this.renderVariableRows('optimiser', lists)}</div>`;
        html += header('Objective variables', addButton('objective', 'Add objective variable'), false);
        html += `<div class="calibration-list" data-list="objective">${this.renderVariableRows('objective', lists)}</div>`;
        html += header('Extra model components', addButton('modelComponent', 'Add model component'), false);
        html += `<div class="calibration-list" data-list="modelComponent">${this.renderExtraComponentRows(lists)}</div>`;
        const record = this.selectedRecord();
        if (record) {
            html += this.selectedCalibrationVariable.type === 'optimiser'
                ? this.renderOptimiserDetail(record, this.selectedCalibrationVariable.index, lists)
                : this.renderObjectiveDetail(record, this.selectedCalibrationVariable.index, lists);
        }
        return `${html}</div>`;
    },

    rowName(name, fallback, lists) {
        const shown = typeof name === 'string' && name !== '' ? this.displayPath(name) : fallback;
        const description = String(cv.categoryOfName(lists, name)?.component.description ?? '').trim();
        const parts = [];
        if (typeof name === 'string' && name !== '' && name !== shown) parts.push(name);
        if (description) parts.push(description);
        const title = parts.length ? ` title="${escapeHtml(parts.join(' — '))}"` : '';
        return `<span class="calibration-name"${title}><bdi>${escapeHtml(shown)}</bdi></span>`;
    },

    renderVariableRows(type, lists) {
        const rows = this.getCalibrationVariablesSorted(type);
        if (rows.length === 0) return `<div class="calibration-empty">${escapeHtml(EMPTY_TEXTS[type])}</div>`;
        const sel = this.selectedCalibrationVariable;
        return rows.map(({ record, index }) => {
            const name = record.variableName;
            const kind = type === 'optimiser' ? cv.calculatedKind(cv.categoryOfName(lists, name)?.component) : null;
            const ticked = record.enabled !== false && !kind;
            let boxTitle;
            if (kind === 'compute') boxTitle = 'Disabled because the model calculates this property';
            else if (kind === 'initial') boxTitle = 'Disabled due to initial equation';
            else boxTitle = ticked ? 'Disable variable' : 'Enable variable';
            const select = type === 'optimiser' ? 'selectOptimiserVariable' : 'selectObjectiveVariable';
            const selected = sel && sel.type === type && sel.index === index;
            return `<div class="component-item calibration-variable${selected ? ' selected' : ''}" data-variable-index="${index}"`
                + ` style="--category-colour: ${escapeHtml(cv.colourOfName(lists, name))}" onclick="${M}.${select}(${index})">`
                + this.rowName(name, `Variable ${index + 1}`, lists)
                + `<input type="checkbox" class="calibration-enabled"${ticked ? ' checked' : ''}${kind ? ' disabled' : ''} title="${escapeHtml(boxTitle)}"`
                + ` onclick="event.stopPropagation()" onchange="const on = this.checked; setTimeout(() => ${M}.setCalibrationVariableEnabled(${jsArg(type)}, ${index}, on), 0)">`
                + `<button type="button" class="icon-button calibration-delete" title="Delete variable"`
                + ` onclick="event.stopPropagation(); ${M}.deleteCalibrationVariable(${jsArg(type)}, ${index})"><img src="/trash.svg" alt="Delete variable"></button>`
                + '</div>';
        }).join('');
    },

    extraComponentNames(lists = this.componentLists()) {
        const s = this.simulation;
        const allLight = (s?.modelComponents?.light ?? this.modelComponents?.light ?? []).map((c) => c.name);
        return cv.extraComponentOrder(this.calibrationStateModelComponents, lists, {
            usableGeometry: this.hasUsableGeometry(), allLightNames: allLight, shownLightNames: (lists?.light ?? []).map((c) => c.name),
        });
    },

    renderExtraComponentRows(lists) {
        const names = this.extraComponentNames(lists);
        if (names.length === 0) return `<div class="calibration-empty">${escapeHtml(EMPTY_TEXTS.modelComponent)}</div>`;
        const sel = this.selectedCalibrationVariable;
        return names.map((name) => `<div class="component-item calibration-extra${sel?.type === 'modelComponent' && sel.name === name ? ' selected' : ''}"`
            + ` data-component-name="${escapeHtml(name)}" style="--category-colour: ${escapeHtml(cv.colourOfName(lists, name))}"`
            + ` onclick="${M}.selectModelComponent(${jsArg(name)})">${this.rowName(name, name, lists)}`
            + '<button type="button" class="icon-button calibration-delete" title="Delete component"'
            + ` onclick="event.stopPropagation(); ${M}.deleteModelComponent(${jsArg(name)})"><img src="/trash.svg" alt="Delete component"></button></div>`).join('');
    },

    renderOptimiserDetail(record, index, lists) {
        const unit = cv.unitOfName(lists, record.variableName);
        const unitText = unit ? `<span class="detail-unit">${escapeHtml(unit)}</span>` : '';
        const plain = (v) => (finite(v) ? String(v) : '');
        const field = (label, update, value, id = '') => `<div class="detail-row"><label>${escapeHtml(label)}</label><div class="detail-value">`
            + `<input type="text" inputmode="decimal"${id ? ` id="${id}"` : ''} value="${escapeHtml(plain(value))}"`
            + ` onchange="return ${M}.${update}(${index}, this.value)" onblur="return ${M}.${update}(${index}, this.value)">${unitText}`;
        const kind = cv.calculatedKind(cv.categoryOfName(lists, record.variableName)?.component);
        let html = `<div class="inspector-detail-panel calibration-detail" data-detail="optimiser">`
            + `<div class="detail-title">${escapeHtml(record.variableName ? this.displayPath(record.variableName) : `Variable ${index + 1}`)}</div>`
            + `${field('Minimum', 'updateOptimiserVariableMinimumValue', record.minimumValue)}</div></div>`
            + `${field('Maximum', 'updateOptimiserVariableMaximumValue', record.maximumValue)}</div></div>`
            + field('Initial value', 'updateOptimiserVariableInitialValue', record.initialValue, `calibration-optimiser-initial-value-${index}`)
            + `<button type="button" class="icon-button" title="Get value from Simulation" onclick="${M}.setOptimiserInitialValueFromSimulation(${index})">`
            + '<img src="/simulation_from.svg" alt="Get value from Simulation"></button></div></div>'
            + '<div class="detail-row"><label>Best value</label><div class="detail-value">'
            + `<span class="calibration-best-value" id="calibration-optimiser-best-value-${index}">${escapeHtml(this.formatCalibrationValue(this.bestOptimiserVariableValues[record.variableName]))}</span>${unitText}`
            + `<button type="button" class="icon-button" title="Transfer best value to Simulation" onclick="${M}.setOptimiserBestValueToSimulation(${index})">`
            + '<img src="/simulation_to.svg" alt="Transfer best value to Simulation"></button></div></div>';
        if (kind === 'compute') html += '<div class="calibration-warning">Variable disabled because the model calculates this geometry property.</div>';
        if (kind === 'initial') html += '<div class="calibration-warning">Variable disabled due to the presence of an initial equation.</div>';
        return `${html}</div>`;
    },

    renderObjectiveDetail(record, index, lists) {
        const unit = cv.unitOfName(lists, record.variableName);
        const inputs = this.availableInputs ?? [];
        const options = inputs.length === 0 ? '<option value="">No inputs available</option>'
            : `<option value=""${record.inputId ? '' : ' selected'}>Select data input</option>`
                + inputs.map((i) => `<option value="${escapeHtml(i.id)}"${i.id === record.inputId ? ' selected' : ''}>${escapeHtml(i.name || i.id)}</option>`).join('');
        return `<div class="inspector-detail-panel calibration-detail" data-detail="objective">`
            + `<div class="detail-title">${escapeHtml(record.variableName ? this.displayPath(record.variableName) : `Variable ${index + 1}`)}</div>`
            + `<div class="detail-row"><label>Data input</label><div class="detail-value"><select class="calibration-objective-input"`
            + ` onchange="return ${M}.updateObjectiveVariableInputId(${index}, this.value)">${options}</select></div></div>`
            + `<div class="detail-row"><label>Data column</label><div class="detail-value"><select id="calibration-objective-column-${index}" disabled`
            + ` onchange="return ${M}.updateObjectiveVariableColumnIndex(${index}, this.value)"><option>Loading...</option></select></div></div>`
            + '<div class="detail-row"><label>Standard deviation</label><div class="detail-value">'
            + `<input type="text" inputmode="decimal" value="${escapeHtml(finite(record.standardDeviation) ? String(record.standardDeviation) : '')}"`
            + ` onchange="return ${M}.updateObjectiveVariableStandardDeviation(${index}, this.value)"`
            + ` onblur="return ${M}.updateObjectiveVariableStandardDeviation(${index}, this.value)">`
            + `${unit ? `<span class="detail-unit">${escapeHtml(unit)}</span>` : ''}</div></div></div>`;
    },

    updateSelectedBestValueField() {
        const sel = this.selectedCalibrationVariable;
        if (sel?.type !== 'optimiser' || typeof document === 'undefined') return;
        const record = this.optimiserVariables[sel.index];
        const field = document.getElementById(`calibration-optimiser-best-value-${sel.index}`);
        if (record && field) field.textContent = this.formatCalibrationValue(this.bestOptimiserVariableValues[record.variableName]);
    },

    refreshVariablesTabIfShown() {
        if (this.calibrationInspectorPage === 'variables') this.updateCalibrationInspectorContent();
    },

    // ---- selecting -------------------------------------------------------------------------

    blurInspectorField() {
        const active = typeof document === 'undefined' ? null : document.activeElement;
        if (active && active.closest?.('#calibration-inspector-panel') && ['INPUT', 'TEXTAREA', 'SELECT'].includes(active.tagName)) active.blur();
    },

    selectCalibrationVariable(selection) {
        this.blurInspectorField();
        this.selectedCalibrationVariable = selection;
        this.updateCalibrationInspectorContent();
        if (selection.type === 'modelComponent') this.refreshModelComponentChart();
        else this.refreshObjectiveDataChart();
        const name = selection.type === 'modelComponent' ? selection.name : listOf(selection.type, this)[selection.index]?.variableName;
        this.highlightComponentObject(name);
    },

    selectOptimiserVariable(index) {
        this.selectCalibrationVariable({ type: 'optimiser', index });
    },

    selectObjectiveVariable(index) {
        this.selectCalibrationVariable({ type: 'objective', index });
    },

    selectModelComponent(name) {
        this.selectCalibrationVariable({ type: 'modelComponent', name });
    },

    // The component's submodel object is selected on the Simulation page (its scene
    // shows it); a top-level component clears that selection.
    highlightComponentObject(name) {
        const s = this.simulation;
        if (!s || typeof name !== 'string') return;
        const options = { expandSelectedPath: true, sceneUpdateReason: 'calibration-model-component-selection' };
        const component = this.componentOf(name);
        const instances = new Set((this.modelComponents?.submodels ?? []).map((m) => m?.path).filter(Boolean));
        if (typeof s.getSimulationSubmodelNodeMap === 'function') for (const p of s.getSimulationSubmodelNodeMap().keys()) instances.add(p);
        const path = (typeof component?.submodel_path === 'string' && component.submodel_path) || componentSubmodelPath({ name }, null, instances);
        try {
            if (path) {
                if (typeof s.selectSimulationSubmodelObject === 'function') s.selectSimulationSubmodelObject(path, options);
                else s.setSelectedSubmodelObjects?.([path], { ...options, expandPath: path });
            } else {
                s.clearSelectedSubmodelObject?.(options);
            }
        } catch (error) {
            this.logFailure('the submodel object could not be selected', error);
        }
    },

    // ---- adding, deleting, enabling ----------------------------------------------------

    async initialValueFor(name) {
        const component = this.componentOf(name);
        const s = this.simulation;
        let value = null;
        if (component?.var_type === 'param' && typeof s?.fetchParameterValue === 'function') value = await s.fetchParameterValue(name);
        else if (component?.var_type === 'dervar' && typeof s?.fetchDerivedInitialValue === 'function') value = await s.fetchDerivedInitialValue(name);
        if (finite(value)) return value;
        const fallback = Number(component?.default_value);
        return component?.default_value !== null && component?.default_value !== undefined && component?.default_value !== ''
            && Number.isFinite(fallback) ? fallback : 0;
    },

    async addCalibrationVariables(type, names) {
        const wanted = [...new Set((Array.isArray(names) ? names : []).filter((n) => typeof n === 'string' && n !== ''))];
        if (wanted.length === 0) return;
        const list = listOf(type, this);
        let firstAdded = null;
        let firstExisting = null;
        for (const name of wanted) {
            const existing = list.findIndex((r) => r.variableName === name);
            if (existing >= 0) {
                if (firstExisting === null) firstExisting = existing;
                continue;
            }
            let record;
            if (type === 'optimiser') {
                record = { variableName: name, initialValue: await this.initialValueFor(name), minimumValue: 0, maximumValue: 0,
                    enabled: !this.calculatedKindOf(name) };
            } else {
                record = { variableName: name, inputId: '', columnIndex: null, standardDeviation: 1, enabled: true };
            }
            list.push(record);
            if (firstAdded === null) firstAdded = list.length - 1;
        }
        this.selectedCalibrationVariable = { type, index: firstAdded ?? firstExisting };
        if (firstAdded !== null) {
            this.markDirty();
            this.tellDataIOAboutVariables();
            if (!this.isCalibrationRunning) this.rebuildCalibrationChartSeries();
        }
        this.updateCalibrationInspectorContent();
        this.highlightComponentObject(list[this.selectedCalibrationVariable.index]?.variableName);
    },

    addStateModelComponents(names) {
        const added = (Array.isArray(names) ? names : []).filter((n) => typeof n === 'string' && n !== '' && !this.calibrationStateModelComponents[n]);
        if (added.length === 0) return;
        for (const name of added) this.calibrationStateModelComponents[name] = true;
        this.selectedCalibrationVariable = { type: 'modelComponent', name: added[0] };
        this.markDirty();
        this.updateCalibrationInspectorContent();
        this.refreshModelComponentChart();
    },

    tellDataIOAboutVariables() {
        const dataIO = this.dataIO;
        if (typeof dataIO?.refreshCalibrationStateModelComponents !== 'function') return;
        Promise.resolve(dataIO.refreshCalibrationStateModelComponents())
            .catch((error) => this.logFailure('the Data I/O page could not follow the variables', error));
    },

    async deleteCalibrationVariable(type, index) {
        const list = listOf(type, this);
        const record = list[index];
        if (!record) return;
        const name = record.variableName || `${type === 'optimiser' ? 'Optimiser' : 'Objective'} variable ${index + 1}`;
        const dialog = typeof window !== 'undefined' ? window.confirmationDialog : null;
        const ask = type === 'optimiser' ? 'confirmDeleteOptimiserVariable' : 'confirmDeleteObjectiveVariable';
        const agreed = typeof dialog?.[ask] === 'function' ? await dialog[ask](name) : await ipc.confirm(`Delete ${name}?`);
        if (!agreed || list[index] !== record) return;
        list.splice(index, 1);
        const sel = this.selectedCalibrationVariable;
        if (sel?.type === type) {
            if (sel.index === index) this.selectedCalibrationVariable = null;
            else if (sel.index > index) this.selectedCalibrationVariable = { type, index: sel.index - 1 };
        }
        this.markDirty();
        if (!this.isCalibrationRunning) this.rebuildCalibrationChartSeries();
        this.updateCalibrationInspectorContent();
        this.tellDataIOAboutVariables();
    },

    deleteModelComponent(name) {
        if (!this.calibrationStateModelComponents[name]) return;
        delete this.calibrationStateModelComponents[name];
        const sel = this.selectedCalibrationVariable;
        if (sel?.type === 'modelComponent' && sel.name === name) this.selectedCalibrationVariable = null;
        this.markDirty();
        this.updateCalibrationInspectorContent();
    },

    setCalibrationVariableEnabled(type, index, enabled) {
        const record = listOf(type, this)[index];
        if (!record) return;
        record.enabled = type === 'optimiser' && this.calculatedKindOf(record.variableName) ? false : enabled === true;
        this.markDirty();
        if (!this.isCalibrationRunning) this.rebuildCalibrationChartSeries();
        this.refreshVariablesTabIfShown();
        this.tellDataIOAboutVariables();
    },

    // Optimiser variables the model calculates cannot be optimised.
    enforceOptimiserModelEquationDisabled() {
        if (!this.modelComponents) return;
        let changed = false;
        for (const record of this.optimiserVariables) {
            if (record.enabled !== false && this.calculatedKindOf(record.variableName)) {
                record.enabled = false;
                changed = true;
            }
        }
        if (changed) this.markDirty();
    },

    // ---- detail fields -------------------------------------------------------------------

    updateNumberField(type, index, key, text) {
        const record = listOf(type, this)[index];
        const value = parseDecimalText(text);
        if (!record || !Number.isFinite(value) || record[key] === value) return Promise.resolve(false);
        record[key] = value;
        this.markDirty();
        return Promise.resolve(true);
    },

    async updateOptimiserVariableMinimumValue(index, value) {
        if (await this.updateNumberField('optimiser', index, 'minimumValue', value)) this.refreshOptimiserCharts();
    },

    async updateOptimiserVariableMaximumValue(index, value) {
        if (await this.updateNumberField('optimiser', index, 'maximumValue', value)) this.refreshOptimiserCharts();
    },

    async updateOptimiserVariableInitialValue(index, value) {
        await this.updateNumberField('optimiser', index, 'initialValue', value);
    },

    async updateObjectiveVariableStandardDeviation(index, value) {
        await this.updateNumberField('objective', index, 'standardDeviation', value);
    },

    async updateObjectiveVariableInputId(index, value) {
        const record = this.objectiveVariables[index];
        if (!record) return;
        record.inputId = String(value ?? '');
        record.columnIndex = null;
        this.invalidateObjectiveDataCache();
        this.markDirty();
        await this.fillObjectiveColumnSelect(index);
        this.refreshObjectiveDataChart();
    },

    async updateObjectiveVariableColumnIndex(index, value) {
        const record = this.objectiveVariables[index];
        if (!record) return;
        if (value === '' || value === null || value === undefined) {
            record.columnIndex = null;
        } else {
            const column = parseIntegerText(value);
            if (!Number.isFinite(column)) return;
            record.columnIndex = column;
        }
        this.invalidateObjectiveDataCache();
        this.markDirty();
        this.refreshObjectiveDataChart();
    },

    fillSelectedObjectiveColumnSelect() {
        const sel = this.selectedCalibrationVariable;
        if (sel?.type !== 'objective') return Promise.resolve();
        return this.fillObjectiveColumnSelect(sel.index);
    },

    // The column choice of an objective variable: the input's columns whose units suit
    // the variable. An answer that arrives after the record or its input changed is
    // dropped, so a slow input never overwrites the list of the one chosen since.
    async fillObjectiveColumnSelect(index) {
        const record = this.objectiveVariables[index];
        const select = () => (typeof document === 'undefined' ? null : document.getElementById(`calibration-objective-column-${index}`));
        const setSingle = (text) => {
            const el = select();
            if (!el) return;
            el.innerHTML = `<option value="">${escapeHtml(text)}</option>`;
            el.disabled = true;
        };
        if (!record) return;
        const inputId = record.inputId;
        if (!inputId) {
            setSingle('Select data input');
            return;
        }
        setSingle('Loading...');
        const stale = () => this.objectiveVariables[index] !== record || record.inputId !== inputId;
        const dataIO = this.dataIO;
        const unit = cv.unitOfName(this.componentLists(), record.variableName);
        let compatible = [];
        try {
            compatible = (await dataIO?.getCompatibleColumns?.(inputId, unit)) ?? [];
        } catch (error) {
            this.logFailure('the compatible columns could not be read', error);
            return;
        }
        if (stale()) return;
        if (compatible.length === 0) {
            setSingle('No compatible columns');
            this.refreshObjectiveDataChart();
            return;
        }
        let all = [];
        try {
            all = (await dataIO?.getAvailableColumns?.(inputId)) ?? [];
        } catch (error) {
            this.logFailure('the columns could not be read', error);
            return;
        }
        if (stale()) return;
        const titleOf = (c) => (typeof c === 'string' ? c : c?.name ?? c?.title ?? '');
        const titles = all.map(titleOf);
        if (record.columnIndex === null || record.columnIndex === undefined) {
            const first = titles.indexOf(titleOf(compatible[0]));
            if (first >= 0) {
                record.columnIndex = first;
                this.markDirty();
            }
        }
        const el = select();
        if (!el) return;
        el.innerHTML = compatible.map((c) => {
            const at = titles.indexOf(titleOf(c));
            if (at < 0) return '';
            const columnUnit = typeof c === 'object' && c ? String(c.unit ?? '') : '';
            return `<option value="${at}"${at === record.columnIndex ? ' selected' : ''}>${escapeHtml(titleOf(c))}${columnUnit ? ` (${escapeHtml(columnUnit)})` : ''}</option>`;
        }).join('');
        el.disabled = false;
        this.refreshObjectiveDataChart();
    },

    // ---- values exchanged with the Simulation page -------------------------------------

    async setOptimiserInitialValueFromSimulation(index) {
        const record = this.optimiserVariables[index];
        const s = this.simulation;
        if (!record || !record.variableName || !s) return;
        const name = record.variableName;
        const kind = this.componentOf(name)?.var_type;
        let value = null;
        if (kind === 'param') value = await s.fetchParameterValue?.(name);
        else if (kind === 'dervar') value = await s.fetchDerivedInitialValue?.(name);
        else if (kind === 'geomvar') {
            const parts = geometryComponentParts(name);
            if (parts) value = s.getGeometryInitialValueMetres?.(parts.path, parts.field);
        }
        if (!finite(value)) value = await s.getComponentValueFromModel?.(name);
        if (!finite(value)) return;
        record.initialValue = value;
        const field = typeof document === 'undefined' ? null : document.getElementById(`calibration-optimiser-initial-value-${index}`);
        if (field) field.value = String(value);
        this.markDirty();
    },

    async getOptimiserValuesFromSimulation() {
        for (let i = 0; i < this.optimiserVariables.length; i += 1) {
            if (this.optimiserVariables[i].variableName) await this.setOptimiserInitialValueFromSimulation(i);
        }
        this.updateCalibrationInspectorContent();
    },

    // Answers whether the value reached the Simulation page; a failure is thrown on.
    async setOptimiserBestValueToSimulation(index) {
        const record = this.optimiserVariables[index];
        const s = this.simulation;
        if (!record || !s) return false;
        const value = Number(this.bestOptimiserVariableValues[record.variableName]);
        if (!Number.isFinite(value)) return false;
        const name = record.variableName;
        const kind = this.componentOf(name)?.var_type;
        if (kind === 'param') await s.setParameterValue(name, value);
        else if (kind === 'dervar') await s.setDerivedInitialValue(name, value);
        else if (kind === 'geomvar') {
            const parts = geometryComponentParts(name);
            if (!parts || !s.applyGeometryInitialValueMetres?.(parts.path, parts.field, value)) return false;
        } else return false;
        s.saveSimulationData?.();
        s.updateInspectorOnly?.();
        return true;
    },

    // One after another; a transfer the Simulation page refuses ends the rest.
    async transferBestValuesToSimulation() {
        for (let i = 0; i < this.optimiserVariables.length; i += 1) {
            const record = this.optimiserVariables[i];
            if (!record.variableName || !Number.isFinite(Number(this.bestOptimiserVariableValues[record.variableName]))) continue;
            try {
                await this.setOptimiserBestValueToSimulation(i);
            } catch (error) {
                this.logFailure(`the best value of ${record.variableName} could not be transferred`, error);
                return;
            }
        }
    },

    // ---- refreshing from the model and the Data I/O page -----------------------------

    async refreshCalibrationModelComponents() {
        const request = ++this.modelComponentsRequest;
        let code = '';
        try {
            code = String((await this.app?.modellingModule?.getCurrentModelCode?.()) ?? '');
        } catch (error) {
            this.logFailure('the model code could not be read', error);
        }
        if (request !== this.modelComponentsRequest) return;
        if (code.trim() === '') {
            this.modelComponents = null;
            this.refreshVariablesTabIfShown();
            return;
        }
        const before = this.modelComponents;
        let after = null;
        try {
            after = await ipc.invoke('extract_model_variables', { code });
        } catch (error) {
            this.logFailure('extract_model_variables failed', error);
            after = null;
        }
        if (request !== this.modelComponentsRequest) return;
        this.modelComponents = after && typeof after === 'object' ? after : null;
        let changed = false;
        if (before && this.modelComponents) {
            const renamed = cv.reconcileRenames(this.optimiserVariables, this.objectiveVariables, before, this.modelComponents);
            if (renamed.changed) {
                this.optimiserVariables = renamed.optimiser;
                this.objectiveVariables = renamed.objective;
                changed = true;
            }
        }
        if (this.modelComponents) {
            const lists = this.componentLists();
            const extra = cv.reconcileExtraComponents(this.calibrationStateModelComponents, lists);
            if (extra.changed) {
                this.calibrationStateModelComponents = extra.selected;
                const sel = this.selectedCalibrationVariable;
                if (sel?.type === 'modelComponent' && !extra.selected[sel.name]) this.selectedCalibrationVariable = null;
                changed = true;
            }
        }
        if (changed) {
            this.markDirty();
            this.tellDataIOAboutVariables();
        }
        this.enforceOptimiserModelEquationDisabled();
        this.refreshVariablesTabIfShown();
    },

    async refreshAvailableInputs() {
        this.invalidateObjectiveDataCache();
        let inputs = [];
        try {
            inputs = (await this.dataIO?.getAvailableTextInputs?.()) ?? [];
        } catch (error) {
            this.logFailure('the Data I/O inputs could not be read', error);
            inputs = [];
        }
        this.availableInputs = Array.isArray(inputs) ? inputs : [];
        this.refreshVariablesTabIfShown();
    },

    handleSubmodelSelectionChanged() {
        this.refreshOpenVariableMenu();
    },

    handleGeometryAvailabilityChanged() {
        this.refreshOpenVariableMenu();
        if (this.isCurrentPage()) this.updateCalibrationInspectorContent();
    },

    // ---- the pickers -----------------------------------------------------------------

    pickerCategories(type) {
        const usable = this.hasUsableGeometry();
        const s = this.simulation;
        const writable = (c) => (typeof c.writable === 'boolean' ? c.writable
            : (typeof s?.isWritableGeometryComponentName === 'function' ? s.isWritableGeometryComponentName(c.name)
                : isWritableGeometryField(geometryComponentParts(c.name)?.field ?? '')));
        let keys;
        if (type === 'optimiser') keys = ['parameters', 'derived', 'geometry'];
        else keys = ['algebraic', 'implicit', 'derived', 'geometry', 'light'];
        if (!usable) keys = keys.filter((k) => k !== 'geometry' && k !== 'light');
        return keys.map((k) => {
            const category = { ...PICKER_CATEGORIES[k] };
            if (k === 'geometry' && type === 'optimiser') category.filter = (c) => !cv.calculatedKind(c) && writable(c);
            return category;
        });
    },

    selectedObjectPaths() {
        const paths = this.simulation?.getSelectedSubmodelObjectPaths?.() ?? [];
        return Array.isArray(paths) ? paths : [];
    },

    buildVariableMenuContent(type) {
        const s = this.simulation;
        const paths = this.selectedObjectPaths();
        const categories = this.pickerCategories(type);
        let lists = null;
        if (this.modelComponents) {
            const base = this.componentLists();
            lists = { ...base };
            if (type === 'modelComponent' && categories.some((c) => c.key === 'geometry')) {
                // The selected objects' own geometry; shared components are matched
                // from the first object's by the picker's rule.
                const objects = paths.filter((p) => p !== '@top-level');
                if (objects.length > 0) lists.geometry = this.geometryComponents(objects);
            }
        }
        const inList = type === 'modelComponent'
            ? (n) => Boolean(this.calibrationStateModelComponents[n])
            : (n) => listOf(type, this).some((r) => r.variableName === n);
        const instancePaths = new Set((this.modelComponents?.submodels ?? []).map((m) => m?.path).filter(Boolean));
        if (typeof s?.getSimulationSubmodelNodeMap === 'function') for (const p of s.getSimulationSubmodelNodeMap().keys()) instancePaths.add(p);
        const hasObjects = typeof s?.hasSimulationSubmodelObjects === 'function' ? s.hasSimulationSubmodelObjects() : instancePaths.size > 0;
        // One display context for the thousands of names of a large model.
        const context = s && globalThis.ArborixModelDisplay ? globalThis.ArborixModelDisplay.forOwner(s) : null;
        return buildPickerContent({
            lists, categories, selectedPaths: paths, instancePaths: [...instancePaths], isInList: inList,
            hasSubmodelObjects: hasObjects, displayPath: context ? (p) => context.format(p) : (p) => this.displayPath(p),
            displayLabel: (p) => (typeof s?.displaySubmodelLabel === 'function' ? s.displaySubmodelLabel(p) : p),
        });
    },

    openVariableMenu(type, event) {
        event?.stopPropagation?.();
        this.closeVariableMenu();
        const anchor = event?.currentTarget ?? (typeof document === 'undefined' ? null : document.querySelector(`#calibration-inspector-panel [data-add="${type}"]`));
        if (!anchor) return;
        this.variableMenu = new ComponentPicker({
            anchor,
            expanded: this.expandedPickerFamilies,
            build: () => this.buildVariableMenuContent(type),
            onPick: (names) => {
                if (type === 'modelComponent') this.addStateModelComponents(names);
                else void this.addCalibrationVariables(type, names).catch((error) => this.logFailure('the variables could not be added', error));
            },
            onClose: () => {
                this.variableMenu = null;
            },
        }).open();
    },

    closeVariableMenu() {
        this.variableMenu?.close();
        this.variableMenu = null;
    },

    refreshOpenVariableMenu() {
        return this.variableMenu ? this.variableMenu.refresh() : false;
    },
};
