// UncertaintyModule's inspector: the source and target lists, the selected component's
// details (distribution or interval), the Settings tab with the number of simulations,
// and the edits of each field. Typed values are stored while valid and reverted on
// change or blur when not; each accepted change marks the document modified and
// refreshes the result charts. Methods mixed into UncertaintyModule.

import * as ipc from '../ipc.js';
import { escapeHtml, jsArg } from '../lib/escape.js';
import { formatNumber } from '../lib/format-number.js';
import * as cv from '../lib/calibration-variables.js';
import * as u from '../lib/uncertainty.js';

const M = 'window.arborixApp.uncertaintyModule';
const VALUE_FORMAT = { sigDigits: 6, maxDecimals: 6 };
const element = (id) => (typeof document === 'undefined' ? null : document.getElementById(id));

export const SOURCE_ORDER = Object.freeze(['parameters', 'derived', 'geometry']);
export const TARGET_ORDER = Object.freeze(['algebraic', 'implicit', 'derived', 'geometry', 'light']);

export const DISTRIBUTIONS = Object.freeze([
    Object.freeze({ value: 'Uniform', label: 'Uniform (continuous)', fields: [['uniformMinimum', 'Minimum'], ['uniformMaximum', 'Maximum']] }),
    Object.freeze({ value: 'Triangular', label: 'Triangular (continuous)', fields: [['triangularMinimum', 'Minimum'], ['triangularMode', 'Mode'], ['triangularMaximum', 'Maximum']] }),
    Object.freeze({ value: 'Normal', label: 'Normal (continuous)', fields: [['normalMean', 'Mean'], ['normalStdDev', 'Std dev']] }),
]);
export const INTERVAL_TYPES = Object.freeze([
    Object.freeze({ value: 'Fixed value', label: 'Fixed interval' }),
    Object.freeze({ value: 'Data I/O column', label: 'Data I/O column' }),
]);
const CALCULATED = Object.freeze({
    compute: { message: 'Component disabled because the model calculates this geometry property.', title: 'Disabled because the model calculates this property' },
    initial: { message: 'Component disabled due to the presence of an initial equation.', title: 'Disabled due to initial equation' },
});

// One labelled field of the detail panel, with the unit after it when there is one.
const detailRow = (label, control, unit = '') => `<div class="detail-row"><label>${escapeHtml(label)}</label><div class="detail-value">`
    + `${control}${unit ? `<span class="detail-unit">${escapeHtml(unit)}</span>` : ''}</div></div>`;

const finite = (text) => {
    const t = String(text ?? '').trim();
    if (t === '') return null;
    const v = Number(t);
    return Number.isFinite(v) ? v : null;
};

export const componentMethods = {
    listOf(type) {
        return type === 'source' ? this.sourceComponents : this.targetComponents;
    },

    selectionOf(type) {
        return type === 'source' ? this.selectedSourceComponent : this.selectedTargetComponent;
    },

    setSelectionOf(type, value) {
        if (type === 'source') this.selectedSourceComponent = value;
        else this.selectedTargetComponent = value;
    },

    // A stored selection by its index, else by its name (index corrected), else none.
    resolveSelection(type) {
        const sel = this.selectionOf(type);
        if (!sel) return null;
        const list = this.listOf(type);
        if (list[sel.index]?.variableName === sel.variableName) return list[sel.index];
        const index = list.findIndex((r) => r.variableName === sel.variableName);
        if (index < 0) {
            this.setSelectionOf(type, null);
            return null;
        }
        this.setSelectionOf(type, { type, index, variableName: sel.variableName });
        return list[index];
    },

    selectedSourceRecord() {
        return this.resolveSelection('source');
    },

    selectedTargetRecord() {
        return this.resolveSelection('target');
    },

    orderedRecords(type) {
        return cv.sortedVariables(this.listOf(type), this.componentLists(), type === 'source' ? SOURCE_ORDER : TARGET_ORDER);
    },

    orderedTargetRecords() {
        return this.orderedRecords('target').map((e) => e.record);
    },

    componentLists() {
        if (!this.modelComponents) return null;
        const s = this.simulation;
        const usable = typeof s?.hasUsableModelGeometry === 'function' ? Boolean(s.hasUsableModelGeometry()) : false;
        return {
            ...this.modelComponents,
            geometry: usable && typeof s?.getGeometryModelComponents === 'function' ? (s.getGeometryModelComponents() ?? []) : [],
            light: usable && Array.isArray(s?.modelComponents?.light) ? s.modelComponents.light : [],
        };
    },

    componentOf(name) {
        return cv.categoryOfName(this.componentLists(), name)?.component ?? null;
    },

    calculatedKindOf(name) {
        return cv.calculatedKind(this.componentOf(name));
    },

    unitOf(name) {
        return cv.unitOfName(this.componentLists(), name);
    },

    displayPath(name) {
        const s = this.simulation;
        return typeof s?.displayModelPath === 'function' ? s.displayModelPath(name) : name;
    },

    // ---- the Components tab ------------------------------------------------------------------

    renderComponentsTab() {
        const addButton = (type, title) => `<button type="button" class="icon-button" data-add="${type}" title="${escapeHtml(title)}"`
            + ` onclick="${M}.openVariableMenu(${jsArg(type)}, event)"><img src="/add.svg" alt="${escapeHtml(title)}"></button>`;
        const header = (title, type, buttonTitle, first) => `<div class="calibration-list-header${first ? '' : ' spaced'}">`
            + `<span class="page-section-header">${escapeHtml(title)}</span><span class="calibration-list-buttons">${addButton(type, buttonTitle)}</span></div>`;
        const list = (type, help) => {
            const rows = this.orderedRecords(type);
            const body = rows.length === 0 ? `<div class="calibration-empty">${escapeHtml(help)}</div>`
                : rows.map(({ record, index }, i) => this.renderComponentRow(type, record, index, i)).join('');
            return `<div class="calibration-list" data-list="${type}">${body}</div>`;
        };
        return '<div class="model-inspector uncertainty-components">'
            + header('Source components', 'source', 'Add source component', true)
            + list('source', 'Add source components to sample from.')
            + header('Target components', 'target', 'Add target component', false)
            + list('target', 'Add target components to calculate their uncertainty.')
            + this.renderDetailPanel()
            + '</div>';
    },

    renderComponentRow(type, record, index, position) {
        const name = record.variableName;
        const shown = name ? this.displayPath(name) : `Component ${position + 1}`;
        const description = String(this.componentOf(name)?.description ?? '').trim();
        // The full name only when the shown form differs from it, with the description.
        const title = name && name !== shown ? ` title="${escapeHtml([name, description].filter(Boolean).join(' — '))}"` : '';
        const sel = this.selectionOf(type);
        const selected = this.activeTopSelectionType === type && sel?.index === index;
        const calculated = type === 'source' ? this.calculatedKindOf(name) : null;
        const checked = record.enabled !== false && !calculated;
        const boxTitle = calculated ? CALCULATED[calculated].title : (checked ? 'Disable component' : 'Enable component');
        return `<div class="component-item calibration-variable uncertainty-component${selected ? ' selected' : ''}" data-type="${type}" data-index="${index}"`
            + ` style="--category-colour: ${escapeHtml(cv.colourOfName(this.componentLists(), name))}" onclick="${M}.selectUncertaintyComponent(${jsArg(type)}, ${index})">`
            + `<span class="calibration-name"${title}><bdi>${escapeHtml(shown)}</bdi></span>`
            + `<input type="checkbox" class="calibration-enabled"${checked ? ' checked' : ''}${calculated ? ' disabled' : ''} title="${escapeHtml(boxTitle)}"`
            + ` onclick="event.stopPropagation()" onchange="const on = this.checked; setTimeout(() => ${M}.setUncertaintyComponentEnabled(${jsArg(type)}, ${index}, on), 0)">`
            + `<button type="button" class="icon-button calibration-delete" title="Delete component" onclick="event.stopPropagation(); ${M}.deleteUncertaintyComponent(${jsArg(type)}, ${index})">`
            + '<img src="/trash.svg" alt="Delete component"></button>'
            + '</div>';
    },

    renderDetailPanel() {
        let body = '';
        if (this.activeTopSelectionType === 'source') {
            const record = this.selectedSourceRecord();
            if (record) body = this.renderSourceDetails(record);
        } else if (this.activeTopSelectionType === 'target') {
            const record = this.selectedTargetRecord();
            if (record) body = this.renderTargetDetails(record);
        }
        return body ? `<div class="inspector-detail-panel uncertainty-details">${body}</div>` : '';
    },

    renderSourceDetails(record) {
        const calculated = this.calculatedKindOf(record.variableName);
        const unit = this.unitOf(record.variableName);
        const index = this.selectedSourceComponent.index;
        const type = DISTRIBUTIONS.find((d) => d.value === record.distributionType) ?? DISTRIBUTIONS[0];
        let html = calculated ? `<div class="help-text" style="color: #FFA500;">${escapeHtml(CALCULATED[calculated].message)}</div>` : '';
        html += detailRow('Distribution', `<select id="uncertainty-source-distribution" onchange="${M}.setSourceDistributionType(${index}, this.value)">`
            + DISTRIBUTIONS.map((d) => `<option value="${escapeHtml(d.value)}"${d === type ? ' selected' : ''}>${escapeHtml(d.label)}</option>`).join('')
            + '</select>');
        for (const [key, label] of type.fields) {
            const handler = (fn) => `return ${M}.${fn}(${index}, ${jsArg(key)}, this.value)`;
            html += detailRow(label, `<input type="text" inputmode="decimal" id="uncertainty-source-${key}" value="${escapeHtml(formatNumber(record[key], VALUE_FORMAT))}"`
                + ` oninput="${handler('inputSourceValue')}" onchange="${handler('commitSourceValue')}" onblur="${handler('commitSourceValue')}">`, unit);
        }
        return html;
    },

    renderTargetDetails(record) {
        const index = this.selectedTargetComponent.index;
        let html = detailRow('Interval type', `<select id="uncertainty-target-interval-type" onchange="${M}.setTargetIntervalType(${index}, this.value)">`
            + INTERVAL_TYPES.map((t) => `<option value="${escapeHtml(t.value)}"${t.value === record.intervalType ? ' selected' : ''}>${escapeHtml(t.label)}</option>`).join('')
            + '</select>');
        if (record.intervalType === 'Data I/O column') {
            const inputs = Array.isArray(this.availableInputs) ? this.availableInputs : [];
            const options = inputs.length === 0 ? '<option value="">No inputs available</option>'
                : '<option value="">Select data input</option>' + inputs.map((i) => `<option value="${escapeHtml(i.id)}"${i.id === record.inputId ? ' selected' : ''}>${escapeHtml(i.name || i.id)}</option>`).join('');
            html += detailRow('Data input', `<select id="uncertainty-target-input" onchange="${M}.setTargetInput(${index}, this.value)">${options}</select>`)
                + detailRow('Data column', `<select id="uncertainty-target-column-${index}" disabled onchange="${M}.setTargetColumn(${index}, this.value)">`
                + `<option value="">${record.inputId ? 'Loading...' : 'Select data input'}</option></select>`);
        } else {
            const handler = (fn) => `return ${M}.${fn}(${index}, this.value)`;
            const unit = this.displayTimeUnit();
            html += detailRow('Interval', `<input type="text" inputmode="decimal" id="uncertainty-target-interval" value="${escapeHtml(formatNumber(this.canonicalToDisplay(record.interval), VALUE_FORMAT))}"`
                + ` oninput="${handler('inputTargetInterval')}" onchange="${handler('commitTargetInterval')}" onblur="${handler('commitTargetInterval')}">`, unit);
        }
        return html;
    },

    // ---- the Settings tab --------------------------------------------------------------------

    renderSettingsTab() {
        return '<div class="model-inspector uncertainty-settings"><div class="page-section-header">SETTINGS</div>'
            + detailRow('Number of simulations', `<input type="number" id="uncertainty-simulation-number" min="1" step="1" value="${this.simulationNumber}"`
            + ` oninput="${M}.inputSimulationNumber(this.value)" onchange="return ${M}.commitSimulationNumber(this.value)"`
            + ` onblur="return ${M}.commitSimulationNumber(this.value)">`)
            + '</div>';
    },

    // Accepted while typing when valid; an invalid text is put back on change or blur.
    inputSimulationNumber(text) {
        const value = u.parseSimulationNumber(text);
        if (value === null || value === this.simulationNumber) return;
        this.simulationNumber = value;
        this.uncertaintyProgressTotal = null;
        this.uncertaintyProgressCurrent = 0;
        this.markDirty();
        this.updateUncertaintyProgressBar();
    },

    commitSimulationNumber(text) {
        if (u.parseSimulationNumber(text) === null) {
            this.updateUncertaintyInspectorContent();
            return Promise.resolve();
        }
        this.inputSimulationNumber(text);
        return Promise.resolve();
    },

    // ---- edits -------------------------------------------------------------------------------

    afterComponentChange({ inspector = false } = {}) {
        this.markDirty();
        if (inspector) this.updateUncertaintyInspectorContent();
        this.updateUncertaintyProgressBar();
        return this.refreshUncertaintyCharts();
    },

    inputSourceValue(index, key, text) {
        const record = this.sourceComponents[index];
        if (!record) return undefined;
        const empty = String(text ?? '').trim() === '';
        const value = empty ? 1.0 : finite(text);
        if (value === null || value === record[key]) return undefined;
        record[key] = value;
        return this.afterComponentChange();
    },

    commitSourceValue(index, key, text) {
        const empty = String(text ?? '').trim() === '';
        if (!empty && finite(text) === null) {
            this.updateUncertaintyInspectorContent();
            return Promise.resolve();
        }
        const done = this.inputSourceValue(index, key, text);
        if (empty) this.updateUncertaintyInspectorContent();
        return done ?? Promise.resolve();
    },

    setSourceDistributionType(index, value) {
        const record = this.sourceComponents[index];
        if (!record) return undefined;
        const next = DISTRIBUTIONS.some((d) => d.value === value) ? value : 'Uniform';
        if (record.distributionType === next) return undefined;
        record.distributionType = next;
        return this.afterComponentChange({ inspector: true });
    },

    inputTargetInterval(index, text) {
        const record = this.targetComponents[index];
        const shown = finite(text);
        if (!record || shown === null || !(shown > 0)) return undefined;
        const value = this.displayToCanonical(shown);
        if (!(Number.isFinite(value) && value > 0) || value === record.interval) return undefined;
        record.interval = value;
        return this.afterComponentChange();
    },

    commitTargetInterval(index, text) {
        const shown = finite(text);
        if (shown === null || !(shown > 0)) {
            this.updateUncertaintyInspectorContent();
            return Promise.resolve();
        }
        return this.inputTargetInterval(index, text) ?? Promise.resolve();
    },

    setTargetIntervalType(index, value) {
        const record = this.targetComponents[index];
        if (!record) return undefined;
        const next = value === 'Data I/O column' ? 'Data I/O column' : 'Fixed value';
        if (record.intervalType === next) return undefined;
        record.intervalType = next;
        return this.afterComponentChange({ inspector: true });
    },

    setTargetInput(index, value) {
        const record = this.targetComponents[index];
        if (!record) return undefined;
        record.inputId = typeof value === 'string' ? value : '';
        record.columnIndex = null;
        return this.afterComponentChange({ inspector: true });
    },

    setTargetColumn(index, value) {
        const record = this.targetComponents[index];
        if (!record) return undefined;
        const parsed = Number.parseInt(String(value), 10);
        record.columnIndex = Number.isInteger(parsed) && parsed >= 0 ? parsed : null;
        return this.afterComponentChange();
    },

    // Fills the column select of the selected target from the Data I/O page's columns that
    // are compatible with the independent variable's unit.
    async fillSelectedTargetColumnSelect() {
        const record = this.activeTopSelectionType === 'target' ? this.selectedTargetRecord() : null;
        if (!record || record.intervalType !== 'Data I/O column') return;
        const index = this.selectedTargetComponent.index;
        const select = element(`uncertainty-target-column-${index}`);
        if (!select) return;
        const option = (value, label) => `<option value="${escapeHtml(value)}">${escapeHtml(label)}</option>`;
        if (!record.inputId) {
            select.innerHTML = option('', 'Select data input');
            select.disabled = true;
            if (record.columnIndex !== null) {
                record.columnIndex = null;
                this.markDirty();
            }
            return;
        }
        const unit = (this.modelComponents?.independent ?? [])[0]?.unit ?? '';
        let compatible = [];
        let all = [];
        try {
            compatible = (await this.dataIO?.getCompatibleColumns?.(record.inputId, unit)) ?? [];
            all = (await this.dataIO?.getAvailableColumns?.(record.inputId)) ?? [];
        } catch (error) {
            this.logFailure('the data columns could not be read', error);
        }
        const indices = [];
        for (const column of compatible) {
            const i = all.findIndex((c) => (c?.name ?? c) === (column?.name ?? column));
            if (i >= 0) indices.push({ index: i, column: all[i] });
        }
        if (indices.length === 0) {
            select.innerHTML = option('', 'No compatible columns');
            select.disabled = true;
            if (record.columnIndex !== null) {
                record.columnIndex = null;
                this.markDirty();
            }
            return;
        }
        if (!indices.some((c) => c.index === record.columnIndex)) {
            record.columnIndex = indices[0].index;
            this.markDirty();
        }
        select.innerHTML = indices.map(({ index: i, column }) => {
            const name = column?.name ?? String(column);
            return option(String(i), column?.unit ? `${name} (${column.unit})` : name);
        }).join('');
        select.value = String(record.columnIndex);
        select.disabled = false;
    },

    // ---- selecting, enabling, deleting -------------------------------------------------------

    selectUncertaintyComponent(type, index) {
        const record = this.listOf(type)[index];
        if (!record) return undefined;
        this.setSelectionOf(type, { type, index, variableName: record.variableName });
        this.activeTopSelectionType = type;
        this.updateUncertaintyInspectorContent();
        this.followComponentIn3D(record.variableName);
        return this.refreshUncertaintyCharts();
    },

    setUncertaintyComponentEnabled(type, index, enabled) {
        const record = this.listOf(type)[index];
        if (!record) return undefined;
        const next = Boolean(enabled) && !(type === 'source' && this.calculatedKindOf(record.variableName));
        if (record.enabled === next) {
            this.updateUncertaintyInspectorContent();
            return undefined;
        }
        record.enabled = next;
        return this.afterComponentChange({ inspector: true });
    },

    deleteUncertaintyComponent(type, index) {
        const list = this.listOf(type);
        if (!list[index]) return undefined;
        list.splice(index, 1);
        const sel = this.selectionOf(type);
        if (sel) {
            if (sel.index === index) {
                this.setSelectionOf(type, null);
                if (this.activeTopSelectionType === type) {
                    const other = type === 'source' ? 'target' : 'source';
                    this.activeTopSelectionType = this.resolveSelection(other) ? other : null;
                }
            } else if (sel.index > index) {
                this.setSelectionOf(type, { ...sel, index: sel.index - 1 });
            }
        }
        return this.afterComponentChange({ inspector: true });
    },

    // The picker hands over concrete names; the first added (or first existing) record
    // becomes the selection of its list.
    addUncertaintyComponents(type, names) {
        const list = this.listOf(type);
        let first = null;
        let added = false;
        for (const raw of [...new Set((Array.isArray(names) ? names : [names]).map((n) => String(n ?? '').trim()).filter(Boolean))]) {
            let index = list.findIndex((r) => r.variableName === raw);
            if (index < 0) {
                list.push(type === 'source' ? this.newSourceRecord(raw) : this.newTargetRecord(raw));
                index = list.length - 1;
                added = true;
                if (first === null || !first.added) first = { index, added: true };
            } else if (first === null) {
                first = { index, added: false };
            }
        }
        if (first !== null) {
            this.setSelectionOf(type, { type, index: first.index, variableName: list[first.index].variableName });
            this.activeTopSelectionType = type;
        }
        if (added) this.markDirty();
        this.updateUncertaintyInspectorContent();
        this.updateUncertaintyProgressBar();
        if (first !== null) this.followComponentIn3D(list[first.index].variableName);
        return this.refreshUncertaintyCharts();
    },

    // The 3D selection follows the component's submodel object, or is cleared.
    followComponentIn3D(name) {
        const s = this.simulation;
        if (!s) return;
        const reason = 'uncertainty-model-component-selection';
        const component = this.componentOf(name);
        let path = component?.submodel_path ?? null;
        if (!path) {
            const paths = (this.modelComponents?.submodels ?? []).map((m) => m?.path).filter((p) => typeof p === 'string' && name?.startsWith(`${p}.`));
            path = paths.sort((a, b) => b.length - a.length)[0] ?? null;
        }
        try {
            if (path && typeof s.selectSubmodelObject === 'function') s.selectSubmodelObject(path, { expandSelectedPath: true, sceneUpdateReason: reason });
            else if (!path && typeof s.clearSubmodelSelection === 'function') s.clearSubmodelSelection({ sceneUpdateReason: reason });
        } catch (error) {
            this.logFailure('the 3D selection could not follow the component', error);
        }
    },

    openVariableMenu() {},

    closeVariableMenu() {
        this.variableMenu?.close?.();
        this.variableMenu = null;
    },

    refreshOpenVariableMenu() {
        return this.variableMenu ? this.variableMenu.refresh() : false;
    },

    async sendUncertaintyWorkspace() {
        await ipc.invoke('unc_load_workspace', { workspace: this.getUncertaintyData() });
    },
};
