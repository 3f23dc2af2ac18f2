// CalibrationModule's chart hooks: every place where the page draws its results goes
// through these methods, so the runs only keep data and ask for a drawing. The chart
// series kept here are what the charts are drawn from: the evaluation records since the
// last rebuild and the enabled optimiser names they were recorded with. Drawing itself
// (the objective, optimiser, objective data and model component charts, the detail zoom
// and the Confidence view) fills these hooks; until then they keep the data and draw
// nothing. Methods mixed into CalibrationModule.

import { escapeHtml } from '../lib/escape.js';

export const chartMethods = {
    initializeChartState() {
        this.showWindowsMode = 'All';
        this.chartSeries = { optimiserNames: [], evaluations: [] };
        this.storageIndependentValues = [];
        this.storageBestIndependentValues = [];
        this.objectiveSeriesByVariable = {};
        this.staticConfidenceResult = null;
        this.staticConfidenceErrorMessage = null;
    },

    renderCalibrationChartLayout() {
        return '<div class="calibration-chart-layout"><div class="calibration-chart-empty">'
            + 'Charts of the calibration appear here once a run has evaluations.</div></div>';
    },

    renderConfidenceView() {
        const message = this.staticConfidenceErrorMessage;
        return `<div class="calibration-confidence-view">${message ? `<div class="detail-error">${escapeHtml(message)}</div>` : ''}</div>`;
    },

    // The series are rebuilt from the enabled optimiser names in display order: the
    // order of `variableValues` in the records that follow.
    rebuildCalibrationChartSeries() {
        this.chartSeries = { optimiserNames: this.getEnabledOptimiserNames(), evaluations: [] };
    },

    appendEvaluationToChartSeries(record) {
        this.chartSeries.evaluations.push(record);
    },

    chartOptimiserNames() {
        return this.chartSeries.optimiserNames.length > 0 ? this.chartSeries.optimiserNames : this.getEnabledOptimiserNames();
    },

    createObjectiveChart() {},
    refreshObjectiveChart() {},
    rescaleObjectiveChart() {},
    refreshOptimiserCharts() {},
    refreshObjectiveDataChart() {},
    refreshModelComponentChart() {},
    invalidateObjectiveDataCache() {},
    resetDetailZoom() {},
    resizeCalibrationCharts() {},
    applyChartVisibility() {},
    setupChartResizeObserver() {},
    refreshChartArea() {},
    updateObjectiveChartRange() {},
    handleChartEscape() {},

    refreshConfidenceView() {
        if (typeof document === 'undefined') return;
        const panel = document.getElementById('calibration-main-content-panel-confidence');
        if (panel) panel.innerHTML = this.renderConfidenceView();
    },

    clearStaticConfidenceResult() {
        this.staticConfidenceResult = null;
        this.staticConfidenceErrorMessage = null;
    },

    // A finished confidence calculation, kept with the window it belongs to (or as the
    // static result).
    applyConfidenceResult(payload, record) {
        const result = payload?.confidence ?? null;
        const message = typeof payload?.errorMessage === 'string' ? payload.errorMessage : null;
        if (record) {
            record.confidenceResult = result;
            record.confidenceErrorMessage = message;
        } else {
            this.staticConfidenceResult = result;
            this.staticConfidenceErrorMessage = message;
        }
    },

    setShowWindowsMode(mode) {
        const next = mode === 'Single' ? 'Single' : 'All';
        if (next === this.showWindowsMode) return;
        this.showWindowsMode = next;
        if (typeof document !== 'undefined') {
            document.getElementById('calibration-show-windows-all')?.classList.toggle('active', next === 'All');
            document.getElementById('calibration-show-windows-single')?.classList.toggle('active', next === 'Single');
        }
        const shown = this.selectedWindowIndex ?? this.currentWindowIndex;
        if (shown) this.renderCalibrationWindowData(shown, { resetZoom: next === 'Single' });
        this.updateCalibrationStatsGauge();
    },
};
