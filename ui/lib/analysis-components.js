// The component lists of the analysis pages (Sensitivity and Uncertainty): the source
// and target lists of the inspector's Components tab, their rows and detail panel, the
// picker behind the add buttons, adding, deleting, enabling and selecting, the typed
// fields, the data column select, the 3D selection following the component, and how
// the lists follow the model's components. Both pages mix in the methods that
// `analysisComponentMethods(options)` answers; what differs between them is in the
// options. Nothing here touches the document until a method is called.
//
// The host page module keeps the state under its own field names (`sourceComponents`,
// `targetComponents`, `modelComponents`, `availableInputs`, the two selections named
// by the options) and provides:
//   app, simulation, dataIO, markDirty(), logFailure(what, error), isCurrentPage(),
//   renderAnalysisInspector()        re-render the inspector's content
//   afterAnalysisSourcesChanged()    run count may have changed (optional)
//   afterAnalysisTargetsChanged()    targets added, deleted or enabled (optional)
//   afterAnalysisSelectionChanged()  refresh the result view for the new selection (optional)
//   afterAnalysisValuesChanged()     an accepted field edit (optional)
//
// options:
//   page: 'sensitivity' | 'uncertainty' (ids, classes, log texts)
//   moduleExpr: how inline handlers reach the module ('window.arborixApp.sensitivityModule')
//   targetSelectionField, activeSelectionField: the host's field names
//   emptyTexts: {source, target}
//   distributionLabel, distributionOptionLabels: {Uniform: ..., ...}
//   intervalTypeLabels: {'Fixed value': ..., 'Data I/O column': ...}
//   tooltips: whether the selects and fields carry titles
//   localAnalysisSettings: whether targets carry scaling settings
//   showDistributions(host): whether the source details show the distribution fields
//   showScaling(host): whether the target details show the scaling fields
//   selectedOnlyWhenActive: a row is marked selected only when its list is the active one
//   deleteMovesActiveToOther: deleting the active selection makes the other list's active
//   sceneReason: the scene-update reason of the 3D selection

import * as ipc from '../ipc.js';
import { escapeHtml, jsArg } from './escape.js';
import { formatNumber } from './format-number.js';
import * as ar from './analysis-records.js';
import { ComponentPicker, buildPickerContent } from './component-picker.js';
import { componentSubmodelPath } from './components.js';
import { geometryComponentParts, isWritableGeometryField } from './geometry.js';

const VALUE_FORMAT = { sigDigits: 6, maxDecimals: 6 };

export const PICKER_CATEGORIES = Object.freeze({
    parameters: { key: 'parameters', header: 'PARAMETERS', colour: '#FFA500' },
    derived: { key: 'derived', header: 'DERIVED VARIABLES', colour: '#6CCC15' },
    geometry: { key: 'geometry', header: 'GEOMETRY', colour: '#2DE2A6' },
    algebraic: { key: 'algebraic', header: 'ALGEBRAIC VARIABLES', colour: '#6495ED' },
    implicit: { key: 'implicit', header: 'IMPLICIT VARIABLES', colour: '#00CED1' },
    light: { key: 'light', header: 'LIGHT', colour: '#FFD166' },
});

const doc = () => (typeof document === 'undefined' ? null : document);

export function analysisComponentMethods(options) {
    const o = {
        emptyTexts: { source: '', target: '' },
        distributionLabel: 'Distribution type',
        distributionOptionLabels: { Uniform: 'Uniform', Triangular: 'Triangular', Normal: 'Normal' },
        intervalTypeLabels: { 'Fixed value': 'Fixed value', 'Data I/O column': 'Data I/O column' },
        tooltips: true,
        localAnalysisSettings: false,
        showDistributions: () => true,
        showScaling: () => false,
        selectedOnlyWhenActive: false,
        deleteMovesActiveToOther: false,
        ...options,
    };
    const M = o.moduleExpr;
    const P = o.page;
    const title = (text) => (o.tooltips && text ? ` title="${escapeHtml(text)}"` : '');
    const listOf = (host, type) => (type === 'source' ? host.sourceComponents : host.targetComponents);
    const selectionField = (type) => (type === 'source' ? 'selectedSourceComponent' : o.targetSelectionField);
    const categoriesOf = (type) => (type === 'source' ? ar.SOURCE_CATEGORIES : ar.TARGET_CATEGORIES);
    const call = (host, name, ...args) => (typeof host[name] === 'function' ? host[name](...args) : undefined);

    return {
        // ---- the model's components as these lists see them ---------------------------

        hasUsableGeometry() {
            const s = this.simulation;
            if (typeof s?.hasUsableModelGeometry === 'function') return Boolean(s.hasUsableModelGeometry());
            if (typeof s?.hasUsableGeometry === 'function') return Boolean(s.hasUsableGeometry());
            return false;
        },

        // Every category's list; geometry and light from the Simulation page.
        analysisComponentLists() {
            if (!this.modelComponents) return null;
            const s = this.simulation;
            let geometry = [];
            let light = [];
            try {
                geometry = typeof s?.getGeometryModelComponents === 'function' ? (s.getGeometryModelComponents(null) ?? []) : [];
            } catch (error) {
                this.logFailure('the geometry components could not be read', error);
            }
            light = Array.isArray(s?.modelComponents?.light) ? s.modelComponents.light : (this.modelComponents.light ?? []);
            return { ...this.modelComponents, geometry, light };
        },

        analysisComponentOf(name, type = null) {
            const categories = type ? categoriesOf(type) : [...ar.TARGET_CATEGORIES, 'parameters'];
            return ar.findComponent(this.analysisComponentLists(), name, categories)?.component ?? null;
        },

        analysisCalculatedKind(name) {
            return ar.calculatedKind(this.analysisComponentOf(name, 'source'));
        },

        displayComponentName(name) {
            const s = this.simulation;
            return typeof s?.displayModelPath === 'function' ? s.displayModelPath(name) : name;
        },

        isGeometryWritable(component) {
            if (typeof component?.writable === 'boolean') return component.writable;
            const s = this.simulation;
            if (typeof s?.isWritableGeometryComponentName === 'function') return Boolean(s.isWritableGeometryComponentName(component?.name));
            return isWritableGeometryField(geometryComponentParts(component?.name)?.field ?? '');
        },

        // The scene has not yet told which geometry and light components exist.
        isGeometryResolving() {
            const s = this.simulation;
            if (typeof s?.isModelGeometryResolving === 'function') return Boolean(s.isModelGeometryResolving());
            const loading = Boolean(this.app?.isLoadingWorkspace || this.app?.workspaceLoading || s?.isLoadingModelScene);
            const topologyLoaded = typeof s?.hasLoadedSubmodelTopology === 'function' ? Boolean(s.hasLoadedSubmodelTopology()) : true;
            return loading || !topologyLoaded;
        },

        sortedAnalysisComponents(type) {
            return ar.displayOrder(listOf(this, type), this.analysisComponentLists(), categoriesOf(type));
        },

        // Enabled sources in display order, the ones the model calculates left out.
        enabledAnalysisSourceNames() {
            return ar.enabledNames(this.sourceComponents, this.analysisComponentLists(), ar.SOURCE_CATEGORIES, { excludeCalculated: true });
        },

        enabledAnalysisTargetNames() {
            return ar.enabledNames(this.targetComponents, this.analysisComponentLists(), ar.TARGET_CATEGORIES);
        },

        selectedAnalysisRecord(type) {
            const sel = this[selectionField(type)];
            return sel ? listOf(this, type)[sel.index] ?? null : null;
        },

        // ---- the Components tab ----------------------------------------------------------

        renderAnalysisComponentsTab() {
            const lists = this.analysisComponentLists();
            const header = (text, type, addTitle, spaced) => `<div class="analysis-list-header${spaced ? ' spaced' : ''}">`
                + `<span class="page-section-header">${escapeHtml(text)}</span>`
                + `<button type="button" class="icon-button" data-add="${type}" title="${escapeHtml(addTitle)}"`
                + ` onclick="${M}.openVariableMenu(${jsArg(type)}, event)"><img src="/add.svg" alt="${escapeHtml(addTitle)}"></button></div>`;
            let html = `<div class="model-inspector analysis-components ${P}-components">`;
            html += header('Source components', 'source', 'Add source component', false);
            html += `<div class="analysis-list" data-list="source">${this.renderAnalysisRows('source', lists)}</div>`;
            html += header('Target components', 'target', 'Add target component', true);
            html += `<div class="analysis-list" data-list="target">${this.renderAnalysisRows('target', lists)}</div>`;
            const active = this[o.activeSelectionField];
            const record = active ? this.selectedAnalysisRecord(active) : null;
            if (record) {
                const index = this[selectionField(active)].index;
                const detail = active === 'source' ? this.renderAnalysisSourceDetail(record, index, lists) : this.renderAnalysisTargetDetail(record, index, lists);
                if (detail) html += `<div class="inspector-detail-panel analysis-detail" data-detail="${active}">${detail}</div>`;
            }
            return `${html}</div>`;
        },

        renderAnalysisRows(type, lists) {
            const rows = this.sortedAnalysisComponents(type);
            if (rows.length === 0) return `<div class="analysis-empty">${escapeHtml(o.emptyTexts[type])}</div>`;
            const sel = this[selectionField(type)];
            const markSelected = !o.selectedOnlyWhenActive || this[o.activeSelectionField] === type;
            return rows.map(({ record, index }) => {
                const name = record.variableName;
                const component = ar.findComponent(lists, name, categoriesOf(type))?.component ?? null;
                const kind = type === 'source' ? ar.calculatedKind(component) : null;
                const ticked = record.enabled !== false && !kind;
                const boxTitle = kind ? ar.CALCULATED_TEXTS[kind].checkboxTitle : (ticked ? 'Disable component' : 'Enable component');
                const shown = name ? this.displayComponentName(name) : `Component ${index + 1}`;
                const description = String(component?.description ?? '').trim();
                const parts = [];
                if (name && shown !== name) parts.push(name);
                if (description) parts.push(description);
                const rowTitle = parts.length ? ` title="${escapeHtml(parts.join(' — '))}"` : '';
                const selected = markSelected && sel && sel.index === index;
                return `<div class="component-item analysis-component${selected ? ' selected' : ''}" data-type="${type}" data-index="${index}"`
                    + ` data-name="${escapeHtml(name)}"${rowTitle} style="--category-colour: ${escapeHtml(ar.colourOfComponent(lists, name))}"`
                    + ` onclick="${M}.selectAnalysisComponent(${jsArg(type)}, ${index})">`
                    + `<span class="analysis-component-name"><bdi>${escapeHtml(shown)}</bdi></span>`
                    + `<input type="checkbox" class="analysis-enabled"${ticked ? ' checked' : ''}${kind ? ' disabled' : ''} title="${escapeHtml(boxTitle)}"`
                    + ` onclick="event.stopPropagation()" onchange="const on = this.checked; setTimeout(() => ${M}.setAnalysisComponentEnabled(${jsArg(type)}, ${index}, on), 0)">`
                    + '<button type="button" class="icon-button analysis-delete" title="Delete component"'
                    + ` onclick="event.stopPropagation(); ${M}.deleteAnalysisComponent(${jsArg(type)}, ${index})"><img src="/trash.svg" alt="Delete component"></button>`
                    + '</div>';
            }).join('');
        },

        renderAnalysisSourceDetail(record, index, lists) {
            const kind = ar.calculatedKind(ar.findComponent(lists, record.variableName, ar.SOURCE_CATEGORIES)?.component);
            let html = kind ? `<div class="analysis-warning">${escapeHtml(ar.CALCULATED_TEXTS[kind].message)}</div>` : '';
            if (!o.showDistributions(this)) return html;
            const unit = ar.unitOfComponent(lists, record.variableName);
            const type = ar.normalizeDistributionType(record.distributionType);
            html += `<div class="detail-row"><label>${escapeHtml(o.distributionLabel)}</label><div class="detail-value">`
                + `<select class="analysis-distribution-type"${title('Distribution type used to describe source component uncertainty.')}`
                + ` onchange="return ${M}.updateAnalysisDistributionType(${index}, this.value)">`
                + ar.DISTRIBUTION_TYPES.map((t) => `<option value="${t}"${t === type ? ' selected' : ''}>${escapeHtml(o.distributionOptionLabels[t])}</option>`).join('')
                + '</select></div></div>';
            for (const [label, key] of ar.DISTRIBUTION_FIELDS[type]) {
                const handler = (kindOfEvent) => `return ${M}.updateAnalysisDistributionValue(${index}, ${jsArg(key)}, this.value, ${jsArg(kindOfEvent)})`;
                html += `<div class="detail-row"><label>${escapeHtml(label)}</label><div class="detail-value">`
                    + `<input type="text" inputmode="decimal" data-key="${key}" value="${escapeHtml(formatNumber(record[key], VALUE_FORMAT))}"`
                    + ` oninput="${handler('input')}" onchange="${handler('change')}" onblur="${handler('blur')}">`
                    + `${unit ? `<span class="detail-unit">${escapeHtml(unit)}</span>` : ''}</div></div>`;
            }
            return html;
        },

        renderAnalysisTargetDetail(record, index, lists) {
            const s = this.simulation;
            const intervalTitle = 'Time instances at which sensitivity output will be generated.\nFixed value: fixed value interval.\n'
                + 'Data I/O column: calculation time instances are taken from a data I/O input column.';
            let html = `<div class="detail-row"><label>Interval type</label><div class="detail-value">`
                + `<select class="analysis-interval-type"${title(intervalTitle)} onchange="return ${M}.updateAnalysisIntervalType(${index}, this.value)">`
                + ar.INTERVAL_TYPES.map((t) => `<option value="${escapeHtml(t)}"${t === record.intervalType ? ' selected' : ''}>${escapeHtml(o.intervalTypeLabels[t])}</option>`).join('')
                + '</select></div></div>';
            if (record.intervalType === ar.DATA_COLUMN_INTERVAL) {
                const inputs = Array.isArray(this.availableInputs) ? this.availableInputs : [];
                const options = inputs.length === 0 ? '<option value="">No inputs available</option>'
                    : `<option value=""${record.inputId ? '' : ' selected'}>Select data input</option>`
                        + inputs.map((i) => `<option value="${escapeHtml(i.id)}"${i.id === record.inputId ? ' selected' : ''}>${escapeHtml(i.name || i.id)}</option>`).join('');
                html += `<div class="detail-row"><label>Data input</label><div class="detail-value"><select class="analysis-input"`
                    + `${title('Data I/O input from which a column will be used for the time instances at which sensitivity output is generated.')}`
                    + ` onchange="return ${M}.updateAnalysisTargetInput(${index}, this.value)">${options}</select></div></div>`
                    + `<div class="detail-row"><label>Data column</label><div class="detail-value"><select id="${P}-target-column-${index}" disabled`
                    + `${title('Data I/O input column which will be used for the time instances at which sensitivity output is generated.')}`
                    + ` onchange="return ${M}.updateAnalysisTargetColumn(${index}, this.value)">`
                    + `<option value="">${record.inputId ? 'Loading...' : 'Select data input'}</option></select></div></div>`;
            } else {
                const shown = typeof s?.canonicalToDisplayTime === 'function' ? s.canonicalToDisplayTime(record.interval) : record.interval;
                const unit = typeof s?.getIndependentVariableDisplayUnit === 'function' ? String(s.getIndependentVariableDisplayUnit() ?? '') : '';
                const handler = (kindOfEvent) => `return ${M}.updateAnalysisTargetInterval(${index}, this.value, ${jsArg(kindOfEvent)})`;
                html += `<div class="detail-row"><label>Interval</label><div class="detail-value">`
                    + `<input type="text" inputmode="decimal" class="analysis-interval"${title('Interval at which sensitivity output is generated.')}`
                    + ` value="${escapeHtml(formatNumber(shown, VALUE_FORMAT))}" oninput="${handler('input')}" onchange="${handler('change')}" onblur="${handler('blur')}">`
                    + `${unit ? `<span class="detail-unit">${escapeHtml(unit)}</span>` : ''}</div></div>`;
            }
            if (o.localAnalysisSettings && o.showScaling(this)) {
                const scaling = ar.normalizeLocalAnalysisSettings(record.localAnalysisSettings);
                const scalingTitle = 'Type of scaling that is used to calculate the relative sensitivity functions.\n'
                    + 'Component value: normalize with the corresponding component value at each time instance.\n'
                    + 'Component average value: normalize with the average component value.\n'
                    + 'Fixed value: normalize with a user-defined value (possibly the measurement error std.dev.).';
                html += `<div class="detail-row"><label>Scaling type</label><div class="detail-value">`
                    + `<select class="analysis-scaling-type"${title(scalingTitle)} onchange="return ${M}.updateAnalysisScalingType(${index}, this.value)">`
                    + ar.SCALING_TYPES.map((t) => `<option value="${escapeHtml(t)}"${t === scaling.scalingType ? ' selected' : ''}>${escapeHtml(t)}</option>`).join('')
                    + '</select></div></div>';
                if (scaling.scalingType === 'Fixed value') {
                    const unit = ar.unitOfComponent(lists, record.variableName);
                    const handler = (kindOfEvent) => `return ${M}.updateAnalysisScalingFixedValue(${index}, this.value, ${jsArg(kindOfEvent)})`;
                    html += `<div class="detail-row"><label>Fixed value</label><div class="detail-value">`
                        + `<input type="text" inputmode="decimal" class="analysis-fixed-value"${title('Fixed value that will be used to scale the absolute sensitivity functions.')}`
                        + ` value="${escapeHtml(formatNumber(scaling.fixedValue, VALUE_FORMAT))}" oninput="${handler('input')}" onchange="${handler('change')}" onblur="${handler('blur')}">`
                        + `${unit ? `<span class="detail-unit">${escapeHtml(unit)}</span>` : ''}</div></div>`;
                }
            }
            return html;
        },

        // ---- selecting, adding, deleting, enabling ----------------------------------------

        selectAnalysisComponent(type, index) {
            const record = listOf(this, type)[index];
            if (!record) return;
            this[selectionField(type)] = { type, index, variableName: record.variableName };
            this[o.activeSelectionField] = type;
            call(this, 'afterAnalysisComponentSelected', type, record);
            this.renderAnalysisInspector();
            call(this, 'afterAnalysisSelectionChanged');
            this.followAnalysisComponentIn3D(record.variableName);
        },

        addAnalysisComponents(type, names) {
            const wanted = [...new Set((Array.isArray(names) ? names : []).filter((n) => typeof n === 'string' && n.trim() !== '').map((n) => n.trim()))];
            if (wanted.length === 0) return false;
            const records = listOf(this, type);
            let firstAdded = null;
            let firstExisting = null;
            for (const name of wanted) {
                const existing = records.findIndex((r) => r.variableName === name);
                if (existing >= 0) {
                    if (firstExisting === null) firstExisting = existing;
                    continue;
                }
                records.push(type === 'source'
                    ? ar.defaultSourceRecord(name, !this.analysisCalculatedKind(name))
                    : ar.defaultTargetRecord(name, { localAnalysis: o.localAnalysisSettings }));
                if (firstAdded === null) firstAdded = records.length - 1;
            }
            const index = firstAdded ?? firstExisting;
            this[selectionField(type)] = { type, index, variableName: records[index].variableName };
            this[o.activeSelectionField] = type;
            call(this, 'afterAnalysisComponentSelected', type, records[index]);
            if (firstAdded !== null) {
                if (type === 'source') call(this, 'afterAnalysisSourcesChanged');
                else call(this, 'afterAnalysisTargetsChanged');
                this.markDirty();
            }
            this.renderAnalysisInspector();
            call(this, 'afterAnalysisSelectionChanged');
            this.followAnalysisComponentIn3D(records[index].variableName);
            return firstAdded !== null;
        },

        deleteAnalysisComponent(type, index) {
            const records = listOf(this, type);
            if (!records[index]) return;
            records.splice(index, 1);
            const field = selectionField(type);
            const sel = this[field];
            if (sel) {
                if (sel.index === index) {
                    this[field] = null;
                    if (this[o.activeSelectionField] === type) {
                        const other = type === 'source' ? 'target' : 'source';
                        this[o.activeSelectionField] = o.deleteMovesActiveToOther && this[selectionField(other)] ? other : null;
                    }
                } else if (sel.index > index) {
                    this[field] = { ...sel, index: sel.index - 1 };
                }
            }
            if (type === 'source') call(this, 'afterAnalysisSourcesChanged');
            else call(this, 'afterAnalysisTargetsChanged');
            this.markDirty();
            this.renderAnalysisInspector();
            call(this, 'afterAnalysisSelectionChanged');
        },

        setAnalysisComponentEnabled(type, index, enabled) {
            const record = listOf(this, type)[index];
            if (!record) return;
            record.enabled = type === 'source' && this.analysisCalculatedKind(record.variableName) ? false : enabled === true;
            if (type === 'source') call(this, 'afterAnalysisSourcesChanged');
            else call(this, 'afterAnalysisTargetsChanged');
            this.markDirty();
            this.renderAnalysisInspector();
            call(this, 'afterAnalysisSelectionChanged');
        },

        // The component's submodel object is selected on the Simulation page, so its
        // scene shows which object the row is about; a top-level component clears it.
        followAnalysisComponentIn3D(name) {
            const s = this.simulation;
            if (!s || typeof name !== 'string') return;
            const options = { expandSelectedPath: true, sceneUpdateReason: o.sceneReason };
            const component = this.analysisComponentOf(name);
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

        // ---- typed fields ---------------------------------------------------------------

        // The common path of every field: a valid text is stored (unless unchanged); an
        // invalid one is ignored while typing and put back on change or blur.
        applyAnalysisField(field, text, eventKind, current, store) {
            const result = ar.acceptFieldText(field, text);
            if (!result.ok) {
                if (eventKind !== 'input') this.renderAnalysisInspector();
                return Promise.resolve(false);
            }
            if (Object.is(result.value, current)) return Promise.resolve(false);
            store(result.value);
            this.markDirty();
            call(this, 'afterAnalysisValuesChanged', field);
            return Promise.resolve(true);
        },

        updateAnalysisDistributionType(index, value) {
            const record = this.sourceComponents[index];
            if (!record) return Promise.resolve(false);
            const type = ar.normalizeDistributionType(value);
            if (record.distributionType !== type) {
                record.distributionType = type;
                this.markDirty();
                call(this, 'afterAnalysisSourcesChanged');
                call(this, 'afterAnalysisValuesChanged', 'distributionType');
            }
            this.renderAnalysisInspector();
            return Promise.resolve(true);
        },

        updateAnalysisDistributionValue(index, key, text, eventKind = 'change') {
            const record = this.sourceComponents[index];
            if (!record || !ar.DISTRIBUTION_VALUE_KEYS.includes(key)) return Promise.resolve(false);
            // While typing, an emptied field waits for change or blur to store 1.0.
            if (eventKind === 'input' && String(text ?? '').trim() === '') return Promise.resolve(false);
            const result = this.applyAnalysisField('distribution', text, eventKind, record[key], (v) => {
                record[key] = v;
                call(this, 'afterAnalysisSourcesChanged');
            });
            // The emptied field shows the 1.0 it now stands for.
            if (String(text ?? '').trim() === '') this.renderAnalysisInspector();
            return result;
        },

        updateAnalysisTargetInterval(index, text, eventKind = 'change') {
            const record = this.targetComponents[index];
            if (!record) return Promise.resolve(false);
            const s = this.simulation;
            const typed = ar.parseTypedDecimal(text);
            const canonical = Number.isFinite(typed) && typeof s?.displayToCanonicalTime === 'function' ? s.displayToCanonicalTime(typed) : typed;
            const asText = String(text ?? '').trim() === '' ? '' : String(canonical);
            return this.applyAnalysisField('interval', asText, eventKind, record.interval, (v) => { record.interval = v; });
        },

        updateAnalysisScalingType(index, value) {
            const record = this.targetComponents[index];
            if (!record) return Promise.resolve(false);
            const scaling = ar.normalizeLocalAnalysisSettings(record.localAnalysisSettings);
            const type = ar.SCALING_TYPES.includes(value) ? value : 'Component value';
            if (scaling.scalingType !== type) {
                record.localAnalysisSettings = { ...scaling, scalingType: type };
                this.markDirty();
                call(this, 'afterAnalysisValuesChanged', 'scalingType');
            }
            this.renderAnalysisInspector();
            return Promise.resolve(true);
        },

        updateAnalysisScalingFixedValue(index, text, eventKind = 'change') {
            const record = this.targetComponents[index];
            if (!record) return Promise.resolve(false);
            const scaling = ar.normalizeLocalAnalysisSettings(record.localAnalysisSettings);
            return this.applyAnalysisField('fixedValue', text, eventKind, scaling.fixedValue,
                (v) => { record.localAnalysisSettings = { ...scaling, fixedValue: v }; });
        },

        updateAnalysisIntervalType(index, value) {
            const record = this.targetComponents[index];
            if (!record) return Promise.resolve(false);
            const type = value === ar.DATA_COLUMN_INTERVAL ? ar.DATA_COLUMN_INTERVAL : ar.FIXED_VALUE_INTERVAL;
            if (record.intervalType !== type) {
                record.intervalType = type;
                this.markDirty();
                call(this, 'afterAnalysisValuesChanged', 'intervalType');
            }
            this.renderAnalysisInspector();
            return Promise.resolve(true);
        },

        updateAnalysisTargetInput(index, value) {
            const record = this.targetComponents[index];
            if (!record) return Promise.resolve(false);
            record.inputId = String(value ?? '');
            record.columnIndex = null;
            this.markDirty();
            call(this, 'afterAnalysisValuesChanged', 'inputId');
            this.renderAnalysisInspector();
            return Promise.resolve(true);
        },

        updateAnalysisTargetColumn(index, value) {
            const record = this.targetComponents[index];
            if (!record) return Promise.resolve(false);
            const column = ar.normalizeColumnIndex(value);
            if (record.columnIndex === column) return Promise.resolve(false);
            record.columnIndex = column;
            this.markDirty();
            call(this, 'afterAnalysisValuesChanged', 'columnIndex');
            return Promise.resolve(true);
        },

        // The column choice of the selected target: the input's columns whose units suit
        // the independent variable. An answer that arrives after the record or its input
        // changed is dropped.
        async fillAnalysisColumnSelect() {
            const sel = this[o.targetSelectionField];
            if (this[o.activeSelectionField] !== 'target' || !sel) return;
            const index = sel.index;
            const record = this.targetComponents[index];
            if (!record || record.intervalType !== ar.DATA_COLUMN_INTERVAL) return;
            const select = () => doc()?.getElementById(`${P}-target-column-${index}`) ?? null;
            const single = (text) => {
                const el = select();
                if (!el) return;
                el.innerHTML = `<option value="">${escapeHtml(text)}</option>`;
                el.disabled = true;
            };
            const clearColumn = () => {
                if (record.columnIndex !== null) {
                    record.columnIndex = null;
                    this.markDirty();
                }
            };
            const inputId = record.inputId;
            if (!inputId) {
                single('Select data input');
                clearColumn();
                return;
            }
            single('Loading...');
            const stale = () => this.targetComponents[index] !== record || record.inputId !== inputId;
            const unit = String(this.modelComponents?.independent?.[0]?.unit ?? '');
            let compatible = [];
            let all = [];
            try {
                compatible = (await this.dataIO?.getCompatibleColumns?.(inputId, unit)) ?? [];
                all = (await this.dataIO?.getAvailableColumns?.(inputId)) ?? [];
            } catch (error) {
                this.logFailure('the data columns could not be read', error);
                compatible = [];
            }
            if (stale()) return;
            const titleOf = (c) => (typeof c === 'string' ? c : c?.name ?? c?.title ?? '');
            const titles = (Array.isArray(all) ? all : []).map(titleOf);
            const options = (Array.isArray(compatible) ? compatible : [])
                .map((c) => ({ at: titles.indexOf(titleOf(c)), name: titleOf(c), unit: typeof c === 'object' && c ? String(c.unit ?? '') : '' }))
                .filter((c) => c.at >= 0);
            if (options.length === 0) {
                single('No compatible columns');
                clearColumn();
                return;
            }
            if (record.columnIndex !== null && !options.some((c) => c.at === record.columnIndex)) clearColumn();
            if (record.columnIndex === null) {
                record.columnIndex = options[0].at;
                this.markDirty();
            }
            const el = select();
            if (!el) return;
            el.innerHTML = options.map((c) => `<option value="${c.at}"${c.at === record.columnIndex ? ' selected' : ''}>`
                + `${escapeHtml(c.name)}${c.unit ? ` (${escapeHtml(c.unit)})` : ''}</option>`).join('');
            el.disabled = false;
        },

        // ---- following the model ----------------------------------------------------------

        // Answers whether anything changed; the caller marks the document modified and
        // refreshes the result view.
        reconcileAnalysisComponents() {
            const lists = this.analysisComponentLists();
            if (!lists) return false;
            const r = ar.reconcileComponents(this.sourceComponents, this.targetComponents, lists, {
                writable: (c) => this.isGeometryWritable(c), geometryResolving: this.isGeometryResolving(), localAnalysis: o.localAnalysisSettings,
            });
            this.sourceComponents = r.sources;
            this.targetComponents = r.targets;
            const sourceSel = ar.resolveSelection(this.selectedSourceComponent, this.sourceComponents);
            const targetSel = ar.resolveSelection(this[o.targetSelectionField], this.targetComponents);
            this.selectedSourceComponent = sourceSel;
            this[o.targetSelectionField] = targetSel;
            const active = this[o.activeSelectionField];
            const still = active === 'source' ? sourceSel : active === 'target' ? targetSel : null;
            if (active && !still) {
                const other = active === 'source' ? targetSel : sourceSel;
                this[o.activeSelectionField] = o.deleteMovesActiveToOther && other ? other.type : null;
            }
            call(this, 'afterAnalysisReconciled', r);
            if (r.sourcesChanged) call(this, 'afterAnalysisSourcesChanged');
            return r.changed;
        },

        async refreshAnalysisModelComponents() {
            this.analysisModelRequest = (this.analysisModelRequest ?? 0) + 1;
            const request = this.analysisModelRequest;
            let code = '';
            try {
                code = String((await this.app?.modellingModule?.getCurrentModelCode?.()) ?? '');
            } catch (error) {
                this.logFailure('the model code could not be read', error);
            }
            if (request !== this.analysisModelRequest) return false;
            let components = null;
            if (code.trim() !== '') {
                try {
                    components = await ipc.invoke('extract_model_variables', { code });
                } catch (error) {
                    this.logFailure('extract_model_variables failed', error);
                    components = null;
                }
                if (request !== this.analysisModelRequest) return false;
            }
            this.modelComponents = components && typeof components === 'object' ? components : null;
            const changed = this.reconcileAnalysisComponents();
            if (changed) {
                this.markDirty();
                call(this, 'afterAnalysisSelectionChanged');
            }
            call(this, 'afterAnalysisModelRefreshed');
            return changed;
        },

        async refreshAvailableInputs() {
            let inputs = [];
            try {
                inputs = (await this.dataIO?.getAvailableTextInputs?.()) ?? [];
            } catch (error) {
                this.logFailure('the Data I/O inputs could not be read', error);
                inputs = [];
            }
            this.availableInputs = Array.isArray(inputs) ? inputs : [];
        },

        handleSubmodelSelectionChanged() {
            this.refreshOpenVariableMenu();
        },

        handleGeometryAvailabilityChanged() {
            const changed = this.reconcileAnalysisComponents();
            if (changed) {
                this.markDirty();
                call(this, 'afterAnalysisSelectionChanged');
            }
            this.refreshOpenVariableMenu();
            if (this.isCurrentPage()) this.renderAnalysisInspector();
        },

        // ---- the picker ---------------------------------------------------------------------

        analysisPickerCategories(type) {
            const usable = this.hasUsableGeometry();
            let keys = [...categoriesOf(type)];
            if (!usable) keys = keys.filter((k) => k !== 'geometry' && k !== 'light');
            return keys.map((k) => {
                const category = { ...PICKER_CATEGORIES[k] };
                if (k === 'geometry' && type === 'source') category.filter = (c) => this.isGeometryWritable(c);
                return category;
            });
        },

        buildVariableMenuContent(type) {
            const s = this.simulation;
            const paths = s?.getSelectedSubmodelObjectPaths?.() ?? [];
            const instancePaths = new Set((this.modelComponents?.submodels ?? []).map((m) => m?.path).filter(Boolean));
            if (typeof s?.getSimulationSubmodelNodeMap === 'function') for (const p of s.getSimulationSubmodelNodeMap().keys()) instancePaths.add(p);
            const hasObjects = typeof s?.hasSimulationSubmodelObjects === 'function' ? s.hasSimulationSubmodelObjects() : instancePaths.size > 0;
            const context = s && globalThis.ArborixModelDisplay ? globalThis.ArborixModelDisplay.forOwner(s) : null;
            return buildPickerContent({
                lists: this.analysisComponentLists(),
                categories: this.analysisPickerCategories(type),
                selectedPaths: Array.isArray(paths) ? paths : [],
                instancePaths: [...instancePaths],
                isInList: (n) => listOf(this, type).some((r) => r.variableName === n),
                hasSubmodelObjects: hasObjects,
                displayPath: context ? (p) => context.format(p) : (p) => this.displayComponentName(p),
                displayLabel: (p) => (typeof s?.displaySubmodelLabel === 'function' ? s.displaySubmodelLabel(p) : p),
            });
        },

        openVariableMenu(type, event) {
            event?.stopPropagation?.();
            this.closeVariableMenu();
            const anchor = event?.currentTarget ?? doc()?.querySelector(`#${P}-inspector-panel [data-add="${type}"]`);
            if (!anchor) return;
            this.expandedPickerFamilies = this.expandedPickerFamilies ?? {};
            this.variableMenu = new ComponentPicker({
                anchor,
                expanded: this.expandedPickerFamilies,
                build: () => this.buildVariableMenuContent(type),
                onPick: (names) => this.addAnalysisComponents(type, names),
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
}
