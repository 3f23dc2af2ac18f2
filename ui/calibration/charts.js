// CalibrationModule's charts: every place where the page draws its results goes through
// these methods, so the runs only keep data and ask for a drawing. This file holds the
// layout of the Calibration view, the series the charts are drawn from, the objective
// chart (per evaluation, or per window for a moving-window run shown as "All") and the
// two optimiser charts; the objective data and model component charts with their zoom
// are in ./detail-charts.js, the Confidence view in ./confidence.js. Methods mixed into
// CalibrationModule.

import { drawChartFrame } from '../lib/chart-frame.js';
import { formatNumber } from '../lib/format-number.js';
import { alignedAxis, getEvenTickStep, logTickCallback } from '../lib/ticks.js';
import * as cc from '../lib/calibration-charts.js';

export const TEXT = '#EBEBEB';
export const GRID = '#757575';
export const GREEN = '#6CCC15';
export const WHITE = '#FFFFFF';
const CONTRIBUTION_COLOURS = ['#5DCECC', '#5DB8E5', '#5D85E5', '#B65DE5', '#E5705D', '#E5A85D', '#E5D85D', '#B8B8B8', '#000000'];
const VALUE_TITLE = 'Optimiser variable value';

export const chartLibrary = () => (typeof globalThis !== 'undefined' ? globalThis.Chart ?? null : null);
const element = (id) => (typeof document === 'undefined' ? null : document.getElementById(id));
const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);
const requestFrame = (fn) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(fn) : setTimeout(fn, 16));

// The top and right edges of the chart area; the axes draw the other two.
export const frameBorderPlugin = {
    id: 'calibrationChartFrame',
    beforeDraw(chart) {
        drawChartFrame(chart, GRID);
    },
};

// The 95 % confidence band of the value chart, filled between the two bound series.
const confidenceBandPlugin = {
    id: 'calibrationConfidenceBand',
    beforeDatasetsDraw(chart) {
        const sets = chart.data.datasets;
        const upperIndex = sets.findIndex((d) => d.label === 'CI 95% upper');
        const lowerIndex = sets.findIndex((d) => d.label === 'CI 95% lower');
        if (upperIndex < 0 || lowerIndex < 0 || !chart.isDatasetVisible(upperIndex) || !chart.isDatasetVisible(lowerIndex)) return;
        const polygon = cc.bandPolygon(sets[upperIndex].data, sets[lowerIndex].data);
        if (!polygon) return;
        const { ctx, chartArea: a, scales } = chart;
        ctx.save();
        ctx.beginPath();
        ctx.rect(a.left, a.top, a.right - a.left, a.bottom - a.top);
        ctx.clip();
        ctx.beginPath();
        polygon.forEach((p, i) => {
            const x = scales.x.getPixelForValue(p.x);
            const y = scales.y.getPixelForValue(p.y);
            if (i === 0) ctx.moveTo(x, y);
            else ctx.lineTo(x, y);
        });
        ctx.closePath();
        ctx.fillStyle = 'rgba(108, 204, 21, 0.2)';
        ctx.fill();
        ctx.restore();
    },
};

export const axisStyle = (title) => ({
    title: { display: Boolean(title), text: title ?? '', color: TEXT, font: { size: 11 } },
    ticks: { color: TEXT, font: { size: 11 }, callback: (value) => formatNumber(value) },
    grid: { color: GRID, lineWidth: 1 },
    border: { display: true, color: GRID },
});

export const legendStyle = () => ({ display: true, position: 'top', labels: { color: TEXT, font: { size: 11 }, usePointStyle: true, padding: 10, boxWidth: 8, boxHeight: 8 } });

export const baseChartOptions = () => ({
    responsive: true,
    maintainAspectRatio: false,
    animation: false,
    layout: { padding: { bottom: 5 } },
    plugins: { legend: { display: false }, tooltip: { enabled: false } },
});

// A canvas kept by a chart that a later render of the page replaced.
export const staleChart = (chart, canvas) => Boolean(chart) && chart.canvas !== canvas;

const logAxis = (title, largeFrom) => ({
    ...axisStyle(title),
    type: 'logarithmic',
    ticks: { color: TEXT, font: { size: 11 }, callback: logTickCallback(largeFrom) },
});

const line = (label, data, colour, extra = {}) => ({
    label, data, borderColor: colour, backgroundColor: colour, borderWidth: 1, pointRadius: 0, tension: 0, ...extra,
});

function applyAligned(scale, lower, upper) {
    const aligned = alignedAxis(lower, upper, 6);
    if (aligned) {
        scale.min = aligned.min;
        scale.max = aligned.max;
        scale.ticks = { ...scale.ticks, stepSize: aligned.stepSize, maxTicksLimit: 6, autoSkip: false };
    } else {
        scale.min = isNumber(lower) ? lower : undefined;
        scale.max = isNumber(upper) ? upper : undefined;
        const { stepSize, maxTicksLimit, autoSkip, ...rest } = scale.ticks ?? {};
        scale.ticks = rest;
    }
}

function windowTicks(scale, maxWindow) {
    const step = getEvenTickStep(1, maxWindow, 6);
    scale.min = 1;
    scale.max = maxWindow;
    scale.ticks = { ...scale.ticks, callback: (v) => String(Math.round(Number(v))) };
    if (step !== null) Object.assign(scale.ticks, { stepSize: step, maxTicksLimit: 6, autoSkip: false });
}

function clearWindowTicks(scale) {
    scale.min = undefined;
    scale.max = undefined;
    scale.ticks = { color: TEXT, font: { size: 11 }, callback: (value) => formatNumber(value) };
}

// The new datasets written into the chart's own objects where the labels match, so a
// redraw updates the drawn elements instead of building them again.
export function reuseDatasets(current, next) {
    return next.map((dataset, i) => {
        const old = current[i];
        if (!old || old.label !== dataset.label) return dataset;
        for (const key of Object.keys(old)) if (!(key in dataset)) delete old[key];
        return Object.assign(old, dataset);
    });
}

export const chartMethods = {
    initializeChartState() {
        this.showWindowsMode = 'All';
        this.chartSeries = { optimiserNames: [], evaluations: [] };
        this.storageIndependentValues = [];
        this.storageBestIndependentValues = [];
        this.objectiveSeriesByVariable = {};
        this.staticConfidenceResult = null;
        this.staticConfidenceErrorMessage = null;
        this.calibrationChart = null;
        this.calibrationOptimiserValueChart = null;
        this.calibrationOptimiserObjectiveChart = null;
        this.calibrationChartSeries = { objective: [], bestObjective: [], partial: [] };
        this.calibrationEnabledObjectiveNames = [];
        this.calibrationChartObjectiveNames = [];
        this.calibrationChartMaxObjective = null;
        this.calibrationChartMinObjective = null;
        this.calibrationObjectiveChartVisibility = {};
        this.calibrationResizeObserver = null;
        this.initializeDetailChartState();
        this.initializeConfidenceState();
    },

    // ---- layout ------------------------------------------------------------------------------

    renderCalibrationChartLayout() {
        const panel = (id) => `<div class="calibration-chart-panel"><canvas id="${id}"></canvas></div>`;
        return '<div id="calibration-chart-layout" class="calibration-chart-layout">'
            + '<div id="calibration-optimiser-charts" class="calibration-optimiser-charts hidden">'
            + panel('calibration-optimiser-value-chart') + panel('calibration-optimiser-objective-chart') + '</div>'
            + this.renderDetailChartContainer('calibration-objective-data-chart', 'calibration-objective-data')
            + this.renderDetailChartContainer('calibration-model-component-chart', 'calibration-model-component')
            + `<div class="calibration-chart-panel calibration-objective-chart-panel"><canvas id="calibration-objective-chart"></canvas></div>`
            + '</div>';
    },

    // Which detail chart the selection asks for: 1 optimiser, 2 objective data, 3 model component.
    selectedDetailChart() {
        const type = this.selectedCalibrationVariable?.type;
        if (type === 'optimiser') return 'calibration-optimiser-charts';
        if (type === 'objective') return 'calibration-objective-data-chart';
        if (type === 'modelComponent') return 'calibration-model-component-chart';
        return null;
    },

    // Shows the detail chart of the selection (creating and refreshing its charts).
    applyChartVisibility() {
        const layout = element('calibration-chart-layout');
        if (!layout) return;
        const shown = this.selectedDetailChart();
        for (const id of ['calibration-optimiser-charts', 'calibration-objective-data-chart', 'calibration-model-component-chart']) {
            element(id)?.classList.toggle('hidden', id !== shown);
        }
        layout.classList.toggle('has-top-chart', shown !== null);
        if (shown === 'calibration-optimiser-charts') this.refreshOptimiserCharts();
        else if (shown === 'calibration-objective-data-chart') {
            this.ensureObjectiveDataChart();
            this.refreshObjectiveDataChart();
        } else if (shown === 'calibration-model-component-chart') {
            this.ensureModelComponentChart();
            this.refreshModelComponentChart();
        }
        this.resizeCalibrationCharts();
    },

    refreshChartArea() {
        this.applyChartVisibility();
    },

    // Resizes the charts of the view shown, once per frame however often it is asked. The
    // other view's charts sit in a box that is not displayed: resizing them would measure
    // an empty box and redraw them (20,000 evaluations and more) for nothing. Showing their
    // view again asks for a resize.
    resizeCalibrationCharts() {
        if (this.calibrationResizePending) return;
        this.calibrationResizePending = true;
        requestFrame(() => {
            this.calibrationResizePending = false;
            if (this.effectiveMainView?.() !== 'Confidence') {
                for (const chart of [this.calibrationChart, this.calibrationOptimiserValueChart, this.calibrationOptimiserObjectiveChart, ...this.detailCharts()]) {
                    chart?.resize();
                }
            } else if (this.calibrationConfidenceBarChart) {
                this.updateConfidenceScrollWidth();
                this.calibrationConfidenceBarChart.resize();
            }
        });
    },

    setupChartResizeObserver() {
        if (typeof window === 'undefined') return;
        this.calibrationResizeObserver?.disconnect();
        this.calibrationResizeObserver = null;
        if (typeof ResizeObserver === 'undefined') {
            if (!this.calibrationResizeListener) {
                this.calibrationResizeListener = () => this.resizeCalibrationCharts();
                window.addEventListener('resize', this.calibrationResizeListener);
            }
            return;
        }
        const observer = new ResizeObserver(() => this.resizeCalibrationCharts());
        for (const id of ['calibration-chart-layout', 'calibration-main-content', 'calibration-optimiser-charts',
            'calibration-objective-data-chart', 'calibration-model-component-chart', 'calibration-confidence-chart-panel']) {
            const el = element(id);
            if (el) observer.observe(el);
        }
        this.calibrationResizeObserver = observer;
    },

    // ---- series ------------------------------------------------------------------------------

    // Fresh series for the enabled names as they stand now: the order of `variableValues`
    // and `objectiveValues` in the records that follow.
    rebuildCalibrationChartSeries() {
        this.chartSeries = { optimiserNames: this.getEnabledOptimiserNames(), evaluations: [] };
        this.calibrationEnabledOptimiserNames = this.chartSeries.optimiserNames;
        this.calibrationEnabledObjectiveNames = this.getEnabledObjectiveNames();
        this.calibrationChartObjectiveNames = this.calibrationEnabledObjectiveNames.slice();
        this.calibrationChartSeries = { objective: [], bestObjective: [], partial: this.calibrationChartObjectiveNames.map(() => []) };
        this.calibrationEvaluationRecords = this.chartSeries.evaluations;
        this.calibrationChartMaxObjective = null;
        this.calibrationChartMinObjective = null;
        this.objectiveSeriesByVariable = {};
        this.storageIndependentValues = [];
        this.storageBestIndependentValues = [];
        this.refreshObjectiveChart();
        this.refreshOptimiserCharts();
    },

    appendEvaluationToChartSeries(record) {
        if (!isNumber(record?.evaluationNumber)) return;
        this.chartSeries.evaluations.push(record);
        const x = record.evaluationNumber;
        const contributions = Array.isArray(record.objectiveValues) ? record.objectiveValues : [];
        const extent = { min: this.calibrationChartMinObjective, max: this.calibrationChartMaxObjective };
        cc.plottableExtent([record.objectiveValue], extent);
        cc.plottableExtent(contributions, extent);
        this.calibrationChartMinObjective = extent.min;
        this.calibrationChartMaxObjective = extent.max;
        const series = this.calibrationChartSeries;
        series.objective.push({ x, y: cc.normaliseLogValue(record.objectiveValue) });
        series.bestObjective.push({ x, y: cc.normaliseLogValue(record.bestObjectiveValue) });
        series.partial.forEach((points, i) => points.push({ x, y: cc.normaliseLogValue(contributions[i]) }));
    },

    chartOptimiserNames() {
        return this.chartSeries.optimiserNames.length > 0 ? this.chartSeries.optimiserNames : this.getEnabledOptimiserNames();
    },

    isWindowOverview() {
        return this.isMovingWindow() && this.showWindowsMode === 'All';
    },

    overviewMaxWindow() {
        return cc.overviewWindowMax({
            running: this.isCalibrationRunning, currentWindowIndex: this.currentWindowIndex,
            windowCount: this.currentWindowCount, windowIndices: cc.windowIndicesOf(this.windowData),
        });
    },

    // ---- the objective chart -----------------------------------------------------------------

    createObjectiveChart() {
        const Chart = chartLibrary();
        const canvas = element('calibration-objective-chart');
        this.calibrationChart?.destroy();
        this.calibrationChart = null;
        if (!Chart || !canvas) return;
        const options = baseChartOptions();
        options.plugins.legend = legendStyle();
        options.plugins.legend.onClick = (event, item, legend) => {
            Chart.defaults.plugins.legend.onClick.call(legend, event, item, legend);
            const dataset = legend.chart.data.datasets[item.datasetIndex];
            if (dataset) this.calibrationObjectiveChartVisibility[dataset.canonicalLabel ?? dataset.label] = legend.chart.isDatasetVisible(item.datasetIndex);
        };
        options.scales = { x: { ...axisStyle('Evaluation number'), type: 'linear' }, y: logAxis('Objective value', 100000) };
        options.plugins.decimation = { enabled: true, algorithm: 'min-max' };
        options.parsing = false;
        this.calibrationChart = new Chart(canvas, { type: 'line', data: { datasets: [] }, options, plugins: [frameBorderPlugin] });
        this.refreshObjectiveChart();
    },

    rescaleObjectiveChart() {
        const chart = this.calibrationChart;
        if (!chart) return;
        const range = cc.logRange({ min: this.calibrationChartMinObjective, max: this.calibrationChartMaxObjective });
        chart.options.scales.y.min = range.min;
        chart.options.scales.y.max = range.max;
    },

    refreshObjectiveChart() {
        const chart = this.calibrationChart;
        if (!chart) return;
        const datasets = this.isWindowOverview() ? this.objectiveOverviewDatasets() : this.objectiveEvaluationDatasets();
        for (const dataset of datasets) {
            dataset.hidden = this.calibrationObjectiveChartVisibility[dataset.canonicalLabel ?? dataset.label] === false;
        }
        // Fresh datasets: the decimation keeps its own copies inside the chart's objects.
        chart.data.datasets = datasets;
        chart.update('none');
    },

    objectiveEvaluationDatasets() {
        const chart = this.calibrationChart;
        const { x, y } = chart.options.scales;
        x.title.text = 'Evaluation number';
        clearWindowTicks(x);
        this.rescaleObjectiveChart();
        void y;
        const series = this.calibrationChartSeries;
        // Chart.js keeps each pixel column's extremes of these lines (its min-max
        // decimation): 20,000 evaluations draw as a few thousand points and look the same.
        return [
            line('Objective', series.objective, GREEN, { parsing: false }),
            line('Best objective', series.bestObjective, WHITE, { parsing: false }),
            ...this.calibrationChartObjectiveNames.map((name, n) => line(`Objective (${this.displayPath(name)})`, series.partial[n] ?? [],
                CONTRIBUTION_COLOURS[n % CONTRIBUTION_COLOURS.length], { canonicalLabel: `Objective (${name})`, parsing: false })),
        ];
    },

    objectiveOverviewDatasets() {
        const chart = this.calibrationChart;
        const names = this.calibrationChartObjectiveNames.length > 0 ? this.calibrationChartObjectiveNames : this.getEnabledObjectiveNames();
        const best = [];
        const partial = names.map(() => []);
        const plotted = [];
        for (const index of cc.windowIndicesOf(this.windowData)) {
            const record = this.windowData[index];
            if (isNumber(record.bestObjectiveValue)) {
                best.push({ x: index, y: cc.normaliseLogValue(record.bestObjectiveValue) });
                plotted.push(record.bestObjectiveValue);
            }
            names.forEach((_, i) => {
                const v = record.bestObjectiveValues?.[i];
                if (isNumber(v)) {
                    partial[i].push({ x: index, y: cc.normaliseLogValue(v) });
                    plotted.push(v);
                }
            });
        }
        const { x, y } = chart.options.scales;
        x.title.text = 'Moving window number';
        windowTicks(x, this.overviewMaxWindow());
        const range = cc.logRange(cc.plottableExtent(plotted));
        y.min = range.min;
        y.max = range.max;
        const dots = { pointRadius: 3, showLine: true };
        return [
            line('Best objective', best, WHITE, dots),
            ...names.map((name, n) => line(`Objective (${this.displayPath(name)})`, partial[n], CONTRIBUTION_COLOURS[n % CONTRIBUTION_COLOURS.length],
                { ...dots, canonicalLabel: `Objective (${name})` })),
        ];
    },

    // ---- the optimiser charts ----------------------------------------------------------------

    ensureOptimiserCharts() {
        const Chart = chartLibrary();
        const valueCanvas = element('calibration-optimiser-value-chart');
        const objectiveCanvas = element('calibration-optimiser-objective-chart');
        if (!Chart || !valueCanvas || !objectiveCanvas) return false;
        if (!this.calibrationOptimiserValueChart || staleChart(this.calibrationOptimiserValueChart, valueCanvas)) {
            this.calibrationOptimiserValueChart?.destroy();
            const options = baseChartOptions();
            options.scales = { x: { ...axisStyle('Evaluation number'), type: 'linear' }, y: { ...axisStyle(VALUE_TITLE), type: 'linear' } };
            this.calibrationOptimiserValueChart = new Chart(valueCanvas, { type: 'scatter', data: { datasets: [] }, options, plugins: [frameBorderPlugin, confidenceBandPlugin] });
        }
        if (!this.calibrationOptimiserObjectiveChart || staleChart(this.calibrationOptimiserObjectiveChart, objectiveCanvas)) {
            this.calibrationOptimiserObjectiveChart?.destroy();
            const options = baseChartOptions();
            options.scales = { x: { ...axisStyle(VALUE_TITLE), type: 'linear' }, y: logAxis('Objective value', 10000) };
            this.calibrationOptimiserObjectiveChart = new Chart(objectiveCanvas, { type: 'scatter', data: { datasets: [] }, options, plugins: [frameBorderPlugin] });
        }
        return true;
    },

    refreshOptimiserCharts() {
        const sel = this.selectedCalibrationVariable;
        if (sel?.type !== 'optimiser' || !this.ensureOptimiserCharts()) return;
        const valueChart = this.calibrationOptimiserValueChart;
        const objectiveChart = this.calibrationOptimiserObjectiveChart;
        const record = this.optimiserVariables[sel.index];
        const names = this.calibrationEnabledOptimiserNames?.length > 0 ? this.calibrationEnabledOptimiserNames : this.getEnabledOptimiserNames();
        const k = record ? names.indexOf(record.variableName) : -1;
        const overview = this.isWindowOverview();
        element('calibration-optimiser-charts')?.classList.toggle('single', overview);
        valueChart.options.scales.y.title.text = VALUE_TITLE;
        if (k < 0) {
            valueChart.data.datasets = [];
            objectiveChart.data.datasets = [];
        } else if (overview) {
            this.drawOptimiserOverview(record, valueChart);
            objectiveChart.data.datasets = [];
        } else {
            this.drawOptimiserEvaluations(record, k, valueChart, objectiveChart);
        }
        valueChart.update('none');
        objectiveChart.update('none');
    },

    drawOptimiserEvaluations(record, k, valueChart, objectiveChart) {
        const records = this.chartSeries.evaluations;
        const range = cc.evaluationRange(records);
        const bestNumber = isNumber(Number(this.bestEvaluation)) && this.bestEvaluation !== '' ? Number(this.bestEvaluation) : records.at(-1)?.bestEvaluationNumber;
        let bestRecord = null;
        const values = [];
        const objective = [];
        let xMin = null;
        let xMax = null;
        const extent = { min: null, max: null };
        for (const r of records) {
            const v = r.variableValues?.[k];
            if (r.evaluationNumber === bestNumber) bestRecord = r;
            if (!isNumber(v)) continue;
            values.push({ x: r.evaluationNumber, y: v });
            if (isNumber(r.objectiveValue)) {
                objective.push({ x: v, y: cc.normaliseLogValue(r.objectiveValue) });
                cc.plottableExtent([r.objectiveValue], extent);
                if (xMin === null || v < xMin) xMin = v;
                if (xMax === null || v > xMax) xMax = v;
            }
        }
        const min = Number(record.minimumValue);
        const max = Number(record.maximumValue);
        const bestValue = bestRecord?.variableValues?.[k];
        const white = (label, data, extra = {}) => ({ label, data, borderColor: WHITE, backgroundColor: WHITE, showLine: true, borderWidth: 2, pointRadius: 0, ...extra });
        const size = (c) => ({ cols: Math.max(50, Math.round(c.chartArea ? c.chartArea.right - c.chartArea.left : c.width || 500)),
            rows: Math.max(50, Math.round(c.chartArea ? c.chartArea.bottom - c.chartArea.top : c.height || 300)) });
        const valueExtent = cc.plainExtent(values.map((p) => p.y));
        const shownValues = cc.distinctCells(values, { xMin: range.min, xMax: range.max, yMin: valueExtent.min, yMax: valueExtent.max, ...size(valueChart) });
        const datasets = [{ label: 'Value', data: shownValues, backgroundColor: GREEN, borderColor: GREEN, pointRadius: 3, showLine: false, order: 1 }];
        if (isNumber(min)) datasets.push(white('Minimum', [{ x: range.min, y: min }, { x: range.max, y: min }]));
        if (isNumber(max)) datasets.push(white('Maximum', [{ x: range.min, y: max }, { x: range.max, y: max }]));
        if (isNumber(bestValue)) datasets.push(white('Best', [{ x: bestRecord.evaluationNumber, y: bestValue }], { showLine: false, pointRadius: 3, order: 0 }));
        valueChart.data.datasets = reuseDatasets(valueChart.data.datasets, datasets);
        const { x, y } = valueChart.options.scales;
        x.title.text = 'Evaluation number';
        clearWindowTicks(x);
        x.min = range.min;
        x.max = range.max;
        applyAligned(y, min, max);

        const yMax = extent.max === null ? undefined : extent.max * 10;
        const yMin = extent.min === null ? 1e-12 : extent.min / 10;
        const lineTop = yMax ?? yMin * 10;
        const shownObjective = cc.distinctCells(objective, { xMin, xMax, yMin: extent.min ?? 1e-12, yMax: extent.max ?? 1e-12, mapY: Math.log10, ...size(objectiveChart) });
        const objectiveSets = [{ label: 'Objective', data: shownObjective, backgroundColor: GREEN, borderColor: GREEN, pointRadius: 3, order: 1 }];
        if (isNumber(min)) objectiveSets.push(white('Minimum', [{ x: min, y: yMin }, { x: min, y: lineTop }]));
        if (isNumber(max)) objectiveSets.push(white('Maximum', [{ x: max, y: yMin }, { x: max, y: lineTop }]));
        const bestObjective = cc.normaliseLogValue(bestRecord?.objectiveValue);
        if (isNumber(bestValue) && bestObjective !== null) objectiveSets.push(white('Best', [{ x: bestValue, y: bestObjective }], { showLine: false, pointRadius: 3, order: 0 }));
        objectiveChart.data.datasets = reuseDatasets(objectiveChart.data.datasets, objectiveSets);
        const scales = objectiveChart.options.scales;
        applyAligned(scales.x, isNumber(min) ? min : xMin, isNumber(max) ? max : xMax);
        scales.y.min = yMin;
        scales.y.max = yMax;
    },

    drawOptimiserOverview(record, valueChart) {
        const name = record.variableName;
        const indices = cc.windowIndicesOf(this.windowData);
        const points = [];
        for (const index of indices) {
            const v = this.windowData[index].bestOptimiserVariableValues?.[name];
            if (isNumber(v)) points.push({ x: index, y: v });
        }
        const pageBest = this.bestOptimiserVariableValues?.[name];
        if (points.length === 0 && isNumber(this.currentWindowIndex) && isNumber(pageBest)) points.push({ x: this.currentWindowIndex, y: pageBest });
        const maxWindow = this.overviewMaxWindow();
        const bounds = cc.confidenceBounds(this.windowData, points.map((p) => p.x), name);
        const withBounds = bounds.upper.length > 0;
        const shown = isNumber(this.selectedWindowIndex) && this.selectedWindowIndex > 0 ? this.selectedWindowIndex : this.currentWindowIndex;
        const shownBest = this.windowData[shown]?.bestOptimiserVariableValues?.[name];
        const markerValue = isNumber(shownBest) ? shownBest : pageBest;
        const min = Number(record.minimumValue);
        const max = Number(record.maximumValue);
        const white = (label, data) => ({ label, data, borderColor: WHITE, backgroundColor: WHITE, showLine: true, borderWidth: 2, pointRadius: 0 });
        const datasets = [{ label: 'Value', data: points, borderColor: WHITE, backgroundColor: WHITE, pointRadius: 3, showLine: true, borderWidth: 1, order: 1 }];
        if (withBounds) {
            const bound = (label, data) => ({ label, data, borderColor: GREEN, backgroundColor: GREEN, borderWidth: 1, pointRadius: 0, showLine: true, fill: false, order: 2 });
            datasets.push(bound('CI 95% upper', bounds.upper), bound('CI 95% lower', bounds.lower));
        }
        if (isNumber(shown) && isNumber(markerValue)) {
            datasets.push({ label: 'Current window', data: [{ x: shown, y: markerValue }], backgroundColor: GREEN, borderColor: GREEN, pointRadius: 4, order: 0 });
        }
        if (isNumber(min)) datasets.push(white('Minimum', [{ x: 1, y: min }, { x: maxWindow, y: min }]));
        if (isNumber(max)) datasets.push(white('Maximum', [{ x: 1, y: max }, { x: maxWindow, y: max }]));
        valueChart.data.datasets = datasets;
        const { x, y } = valueChart.options.scales;
        x.title.text = 'Moving window number';
        windowTicks(x, maxWindow);
        y.title.text = withBounds ? `${VALUE_TITLE} ± 95% CI` : VALUE_TITLE;
        applyAligned(y, min, max);
    },

    // ---- "Show windows" ----------------------------------------------------------------------

    setShowWindowsMode(mode) {
        const next = mode === 'All' ? 'All' : 'Single';
        if (next === this.showWindowsMode) return;
        const previous = this.showWindowsMode;
        this.showWindowsMode = next;
        const shown = isNumber(this.selectedWindowIndex) && this.selectedWindowIndex > 0 ? this.selectedWindowIndex
            : (isNumber(this.currentWindowIndex) && this.currentWindowIndex > 0 ? this.currentWindowIndex : null);
        if (this.isMovingWindow() && next === 'Single' && shown !== null) {
            this.renderCalibrationWindowData(shown, { resetZoom: previous === 'All' });
        } else {
            if (previous !== next) this.resetDetailZoom();
            this.refreshObjectiveChart();
        }
        this.refreshOptimiserCharts();
        this.refreshObjectiveDataChart();
        this.refreshModelComponentChart();
        element('calibration-show-windows-all')?.classList.toggle('active', next === 'All');
        element('calibration-show-windows-single')?.classList.toggle('active', next === 'Single');
        this.updateCalibrationStatsGauge();
        this.resizeCalibrationCharts();
    },
};
