// CalibrationModule's Settings tab: the method and its moving-window settings, the
// confidence flags, the optimiser and both optimisers' parameters. Every update only
// changes the page's copy and marks the document dirty; the back end gets the whole
// section before each run. Each handler returns its update so that a save can wait for
// a pending edit (ArborixUtils.commitActiveFormControl). Methods mixed into
// CalibrationModule.

import { escapeHtml } from '../lib/escape.js';
import { formatNumber } from '../lib/format-number.js';
import * as cs from '../lib/calibration-settings.js';

const M = 'window.arborixApp.calibrationModule';
const VALUE_FORMAT = { sigDigits: 6, maxDecimals: 6 };

const PARAMETER_FIELDS = Object.freeze({
    Simplex: [
        { key: 'accuracy', label: 'Accuracy', id: 'calibration-simplex-accuracy', mode: 'decimal', update: 'updateSimplexAccuracy' },
        { key: 'maxEvaluations', label: 'Max evaluations', id: 'calibration-simplex-max', mode: 'numeric', update: 'updateSimplexMaxEvaluations' },
    ],
    ShuffledComplexEvolution: [
        { key: 'accuracy', label: 'Accuracy', id: 'calibration-sce-accuracy', mode: 'decimal', update: 'updateSceAccuracy' },
        { key: 'maxEvaluations', label: 'Max evaluations', id: 'calibration-sce-max', mode: 'numeric', update: 'updateSceMaxEvaluations' },
        { key: 'complexes', label: 'Complexes', id: 'calibration-sce-complexes', mode: 'numeric', update: 'updateSceComplexes' },
    ],
});

const textField = (id, mode, value, update, extra = '') => `<input type="text" id="${id}" inputmode="${mode}" value="${escapeHtml(value)}"`
    + ` onchange="return ${M}.${update}(this.value)" onblur="return ${M}.${update}(this.value)"${extra}>`;

export const settingsMethods = {
    // ---- time fields through the Simulation page's display of time ----------------------------

    isDateTimeDisplay() {
        return Boolean(this.simulation?.isDateTimeMode?.());
    },

    displayTimeUnit() {
        return this.simulation?.getIndependentVariableDisplayUnit?.() ?? '';
    },

    canonicalToDisplay(value) {
        const s = this.simulation;
        return typeof s?.canonicalToDisplayTime === 'function' ? s.canonicalToDisplayTime(value) : value;
    },

    displayToCanonical(value) {
        const s = this.simulation;
        return typeof s?.displayToCanonicalTime === 'function' ? s.displayToCanonicalTime(value) : value;
    },

    // A time for a field: '' unless a finite number of at least 0.
    formatTimeField(value, { asDate = false } = {}) {
        if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) return '';
        const s = this.simulation;
        if (asDate && this.isDateTimeDisplay() && typeof s?.formatDateLabel === 'function') {
            return s.formatDateLabel(s.canonicalToDate(value));
        }
        return formatNumber(this.canonicalToDisplay(value), VALUE_FORMAT);
    },

    // ---- the tab ------------------------------------------------------------------------------

    renderSettingsTab() {
        const section = (title, body) => `<div class="page-section"><div class="page-section-header">${escapeHtml(title)}</div>${body}</div>`;
        const row = (label, control) => `<div class="setting-row"><label>${escapeHtml(label)}</label>${control}</div>`;
        const unitField = (input, unit) => `<span class="calibration-unit-field">${input}`
            + `${unit ? `<span class="detail-unit">${escapeHtml(unit)}</span>` : ''}</span>`;
        const checkbox = (checked, update) => '<label class="checkbox-row"><input type="checkbox"'
            + `${checked ? ' checked' : ''} onchange="return ${M}.${update}(this.checked)"> Calculate confidence information</label>`;

        let method = row('Method', `<select id="calibration-method-select" onchange="return ${M}.updateCalibrationMethod(this.value)">`
            + cs.METHODS.map((m) => `<option value="${escapeHtml(m)}"${m === this.calibrationMethod ? ' selected' : ''}>${escapeHtml(m)}</option>`).join('')
            + '</select>');
        if (this.isMovingWindow()) {
            const mw = this.movingWindowSettings;
            const unit = this.displayTimeUnit();
            const dateMode = this.isDateTimeDisplay();
            const start = textField('calibration-moving-window-start', dateMode ? 'text' : 'decimal',
                this.formatTimeField(mw.start, { asDate: true }), 'updateMovingWindowStart');
            method += row('Start', dateMode ? start : unitField(start, unit))
                + row('Period', unitField(textField('calibration-moving-window-period', 'decimal', this.formatTimeField(mw.period), 'updateMovingWindowPeriod'), unit))
                + row('Window size', unitField(textField('calibration-moving-window-size', 'decimal', this.formatTimeField(mw.windowSize), 'updateMovingWindowWindowSize'), unit))
                + row('Optimiser variable initialisation', `<select id="calibration-moving-window-initialisation" onchange="return ${M}.updateMovingWindowInitialisation(this.value)">`
                    + `<option value="bestValues"${mw.optimiserVariableInitialisation !== 'fixedValues' ? ' selected' : ''}>Best of previous window</option>`
                    + `<option value="fixedValues"${mw.optimiserVariableInitialisation === 'fixedValues' ? ' selected' : ''}>Fixed initial values</option></select>`)
                + checkbox(mw.calculateConfidenceInformation === true, 'updateMovingWindowCalculateConfidenceInformation');
        } else {
            method += checkbox(this.staticSettings.calculateConfidenceInformation === true, 'updateStaticCalculateConfidenceInformation');
        }

        const type = cs.normalizeOptimiser(this.optimiserType);
        const block = this.optimiserSettingsByType[type] ?? {};
        const defaults = cs.defaultOptimiserSettings()[type];
        let optimiser = row('Type', `<select id="calibration-optimiser-type-select" onchange="return ${M}.updateOptimiserType(this.value)">`
            + cs.OPTIMISER_TYPES.map((t) => `<option value="${t}"${t === type ? ' selected' : ''}>${escapeHtml(cs.OPTIMISER_LABELS[t])}</option>`).join('')
            + '</select>');
        for (const f of PARAMETER_FIELDS[type]) {
            const value = Number.isFinite(block[f.key]) ? block[f.key] : defaults[f.key];
            optimiser += row(f.label, textField(f.id, f.mode, formatNumber(value, VALUE_FORMAT), f.update));
        }
        return `<div class="calibration-settings">${section('METHOD', method)}${section('OPTIMISER', optimiser)}</div>`;
    },

    setSettingsSelects() {
        if (typeof document === 'undefined') return;
        const method = document.getElementById('calibration-method-select');
        if (method) method.value = this.calibrationMethod;
        const type = document.getElementById('calibration-optimiser-type-select');
        if (type) type.value = cs.normalizeOptimiser(this.optimiserType);
    },

    // ---- updates ------------------------------------------------------------------------------

    updateCalibrationMethod(method) {
        const next = method ? String(method) : cs.STATIC_METHOD;
        if (next === this.calibrationMethod) return Promise.resolve();
        this.calibrationMethod = cs.normalizeMethod(next);
        this.updateCalibrationInspectorContent();
        this.app?.dataIOModule?.updateDataIOPageContent?.();
        this.updateCalibrationProgressBar();
        this.updateCalibrationWindowToggleVisibility();
        this.refreshOptimiserCharts();
        this.refreshConfidenceView();
        this.markDirty();
        return Promise.resolve();
    },

    writeField(id, text) {
        const field = typeof document === 'undefined' ? null : document.getElementById(id);
        if (field) field.value = text;
    },

    updateMovingWindowStart(value) {
        const s = this.simulation;
        let start = NaN;
        if (this.isDateTimeDisplay()) {
            const date = typeof s?.parseInputDate === 'function' ? s.parseInputDate(String(value ?? '')) : null;
            if (date) start = s.dateToCanonical(date);
        } else {
            const typed = cs.parseDecimalText(value);
            if (Number.isFinite(typed)) start = this.displayToCanonical(typed);
        }
        const current = Number.isFinite(this.movingWindowSettings.start) ? this.movingWindowSettings.start : 0;
        if (!Number.isFinite(start) || start < 0) {
            // A refused start puts the stored one back, so the field never shows a value
            // the calibration will not use.
            this.writeField('calibration-moving-window-start', this.formatTimeField(current, { asDate: true }));
            return Promise.resolve();
        }
        if (start !== this.movingWindowSettings.start) {
            this.movingWindowSettings.start = start;
            this.markDirty();
        }
        this.writeField('calibration-moving-window-start', this.formatTimeField(start, { asDate: true }));
        return Promise.resolve();
    },

    updatePositiveTime(key, value) {
        const typed = cs.parseDecimalText(value);
        const canonical = Number.isFinite(typed) ? this.displayToCanonical(typed) : NaN;
        if (!cs.isPositive(canonical) || canonical === this.movingWindowSettings[key]) return Promise.resolve();
        this.movingWindowSettings[key] = canonical;
        this.markDirty();
        return Promise.resolve();
    },

    updateMovingWindowPeriod(value) {
        return this.updatePositiveTime('period', value);
    },

    updateMovingWindowWindowSize(value) {
        return this.updatePositiveTime('windowSize', value);
    },

    updateMovingWindowInitialisation(value) {
        const next = cs.normalizeInitialisation(value);
        if (next === this.movingWindowSettings.optimiserVariableInitialisation) return Promise.resolve();
        this.movingWindowSettings.optimiserVariableInitialisation = next;
        this.markDirty();
        return Promise.resolve();
    },

    updateConfidenceFlag(settings, value) {
        const next = value === true;
        if (next === (settings.calculateConfidenceInformation === true)) return Promise.resolve();
        settings.calculateConfidenceInformation = next;
        // The Data I/O page offers the confidence outputs only while the flag is set.
        this.app?.dataIOModule?.updateDataIOPageContent?.();
        this.updateCalibrationProgressBar();
        this.refreshConfidenceView();
        this.markDirty();
        return Promise.resolve();
    },

    updateStaticCalculateConfidenceInformation(value) {
        return this.updateConfidenceFlag(this.staticSettings, value);
    },

    updateMovingWindowCalculateConfidenceInformation(value) {
        return this.updateConfidenceFlag(this.movingWindowSettings, value);
    },

    // The fields of the shown optimiser read back into its block before a switch, so
    // that a value typed but not yet committed is kept for that optimiser.
    readOptimiserFieldsBack(type) {
        if (typeof document === 'undefined') return;
        const block = this.optimiserSettingsByType[type];
        for (const f of PARAMETER_FIELDS[type] ?? []) {
            const field = document.getElementById(f.id);
            if (!field) continue;
            const value = f.key === 'accuracy' ? cs.acceptedAccuracy(field.value) : cs.acceptedCount(field.value);
            if (value !== null) block[f.key] = value;
        }
    },

    updateOptimiserType(type) {
        const next = type ? String(type) : 'Simplex';
        if (next === this.optimiserType) return Promise.resolve();
        this.readOptimiserFieldsBack(cs.normalizeOptimiser(this.optimiserType));
        this.optimiserType = cs.normalizeOptimiser(next);
        this.updateCalibrationInspectorContent();
        if (!this.isCalibrationRunning) this.progressMaxEvaluations = cs.maxEvaluationsOf(this.optimiserSettingsByType, this.optimiserType);
        this.updateCalibrationProgressBar();
        this.markDirty();
        return Promise.resolve();
    },

    updateOptimiserParameter(type, key, accepted) {
        const block = this.optimiserSettingsByType[type];
        if (accepted === null || block[key] === accepted) return Promise.resolve();
        block[key] = accepted;
        if (key === 'maxEvaluations') {
            if (!this.isCalibrationRunning && type === this.optimiserType) this.progressMaxEvaluations = accepted;
            this.updateCalibrationProgressBar();
        }
        this.markDirty();
        return Promise.resolve();
    },

    updateSimplexAccuracy(value) {
        return this.updateOptimiserParameter('Simplex', 'accuracy', cs.acceptedAccuracy(value));
    },

    updateSimplexMaxEvaluations(value) {
        return this.updateOptimiserParameter('Simplex', 'maxEvaluations', cs.acceptedCount(value));
    },

    updateSceAccuracy(value) {
        return this.updateOptimiserParameter('ShuffledComplexEvolution', 'accuracy', cs.acceptedAccuracy(value));
    },

    updateSceMaxEvaluations(value) {
        return this.updateOptimiserParameter('ShuffledComplexEvolution', 'maxEvaluations', cs.acceptedCount(value));
    },

    updateSceComplexes(value) {
        return this.updateOptimiserParameter('ShuffledComplexEvolution', 'complexes', cs.acceptedCount(value));
    },
};
