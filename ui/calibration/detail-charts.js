// CalibrationModule's detail charts: the objective data chart (observed column against
// the last and best-fitting courses of an objective variable) and the model component
// chart (the best-fit course of an extra component), each with an overview strip. Both
// share one zoom on the time axis: drag on a chart to zoom, Escape walks back through
// up to 20 earlier ranges, the overview's window can be dragged, resized or re-centred.
// Observed points are fetched once per (variable, input, column) and shared by
// concurrent updates; a late answer for an earlier selection never overwrites a newer one.
// Methods mixed into CalibrationModule.

import * as ipc from '../ipc.js';
import { formatNumber } from '../lib/format-number.js';
import { getEvenTickStep } from '../lib/ticks.js';
import { isSupportedTimeDisplayUnit } from '../lib/time.js';
import * as cc from '../lib/calibration-charts.js';
import { DomainNavigator, NAVIGATION_OPTIONS, finitePoints, firstUsableDomain, thinToLimit } from '../lib/range-navigation.js';
import { attachOverviewStrip, makeDragBandPlugin, makeOverviewWindowPlugin } from '../lib/overview-strip.js';
import { unitOfName } from '../lib/calibration-variables.js';
import { axisStyle, baseChartOptions, chartLibrary, frameBorderPlugin, GREEN, legendStyle, staleChart, WHITE } from './charts.js';

const OPTIONS = NAVIGATION_OPTIONS.calibrationDetail;
const ZOOM_MIN_PX = 6;
const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);
const element = (id) => (typeof document === 'undefined' ? null : document.getElementById(id));
const PAIRS = Object.freeze({
    objective: { canvas: 'calibration-objective-data-chart-canvas', overview: 'calibration-objective-data-overview-chart-canvas', main: 'calibrationObjectiveDataChart', strip: 'calibrationObjectiveDataOverviewChart' },
    component: { canvas: 'calibration-model-component-chart-canvas', overview: 'calibration-model-component-overview-chart-canvas', main: 'calibrationModelComponentChart', strip: 'calibrationModelComponentOverviewChart' },
});

const selectionOverlayPlugin = makeDragBandPlugin('calibrationZoomSelection', '$calibrationSelection');

const overviewRangePlugin = makeOverviewWindowPlugin('calibrationOverviewRange', '$calibrationRange');

const legendItemAt = (chart, x, y) => (chart.legend?.legendHitBoxes ?? [])
    .some((box) => x >= box.left && x <= box.left + box.width && y >= box.top && y <= box.top + box.height);
const insideArea = (chart, x, y) => {
    const a = chart.chartArea;
    return Boolean(a) && x >= a.left && x <= a.right && y >= a.top && y <= a.bottom;
};
const canvasPoint = (canvas, event) => {
    const box = canvas.getBoundingClientRect();
    return { x: event.clientX - box.left, y: event.clientY - box.top };
};

export const detailChartMethods = {
    initializeDetailChartState() {
        this.calibrationObjectiveDataChart = null;
        this.calibrationObjectiveDataOverviewChart = null;
        this.calibrationModelComponentChart = null;
        this.calibrationModelComponentOverviewChart = null;
        this.calibrationDetailCleanups = { objective: null, component: null };
        this.calibrationObjectiveDataChartVisibility = {};
        this.calibrationObjectiveDataCache = new Map();
        this.calibrationObjectiveDataRequestGeneration = 0;
        this.calibrationDetailZoom = new DomainNavigator(OPTIONS);
        this.calibrationDetailZoomSelectionContext = null;
    },

    renderDetailChartContainer(id, prefix) {
        return `<div id="${id}" class="calibration-detail-chart hidden"><div class="calibration-detail-panel">`
            + `<div class="calibration-chart-panel calibration-detail-main"><canvas id="${prefix}-chart-canvas"></canvas></div>`
            + `<div class="calibration-detail-overview"><canvas id="${prefix}-overview-chart-canvas"></canvas></div>`
            + '</div></div>';
    },

    detailCharts() {
        return [this.calibrationObjectiveDataChart, this.calibrationObjectiveDataOverviewChart,
            this.calibrationModelComponentChart, this.calibrationModelComponentOverviewChart];
    },

    // ---- the chart pairs ---------------------------------------------------------------------

    ensureObjectiveDataChart() {
        return this.ensureDetailPair('objective', true);
    },

    ensureModelComponentChart() {
        return this.ensureDetailPair('component', false);
    },

    ensureDetailPair(kind, withLegend) {
        const Chart = chartLibrary();
        const ids = PAIRS[kind];
        const canvas = element(ids.canvas);
        const overviewCanvas = element(ids.overview);
        if (!Chart || !canvas || !overviewCanvas) return false;
        if (this[ids.main] && !staleChart(this[ids.main], canvas) && !staleChart(this[ids.strip], overviewCanvas)) return true;
        this.calibrationDetailCleanups[kind]?.();
        this[ids.main]?.destroy();
        this[ids.strip]?.destroy();
        const dateTime = this.isDateTimeDisplay();
        const options = baseChartOptions();
        const x = axisStyle(null);
        x.type = 'linear';
        x.ticks.maxRotation = 0;
        x.ticks.minRotation = 0;
        if (dateTime) x.ticks.callback = (value, index, ticks) => this.simulation?.formatDateTimeAxisTick?.(value, index, ticks) ?? formatNumber(value);
        options.scales = { x, y: { ...axisStyle('Value'), type: 'linear' } };
        if (withLegend) {
            options.plugins.legend = legendStyle();
            options.plugins.legend.onClick = (event, item, legend) => {
                Chart.defaults.plugins.legend.onClick.call(legend, event, item, legend);
                const dataset = legend.chart.data.datasets[item.datasetIndex];
                if (dataset) this.calibrationObjectiveDataChartVisibility[dataset.canonicalLabel ?? dataset.label] = legend.chart.isDatasetVisible(item.datasetIndex);
                this.refreshDetailOverview(kind);
            };
        }
        const main = new Chart(canvas, { type: 'scatter', data: { datasets: [] }, options, plugins: [selectionOverlayPlugin, frameBorderPlugin] });
        const overviewOptions = baseChartOptions();
        overviewOptions.layout = { padding: 0 };
        overviewOptions.scales = { x: { type: 'linear', display: false }, y: { type: 'linear', display: false } };
        overviewOptions.elements = { point: { radius: 0, hoverRadius: 0, hitRadius: 0 }, line: { borderWidth: 1 } };
        const strip = new Chart(overviewCanvas, { type: 'line', data: { datasets: [] }, options: overviewOptions, plugins: [overviewRangePlugin] });
        this[ids.main] = main;
        this[ids.strip] = strip;
        const removeMain = this.attachZoomSelection(main, kind);
        const removeStrip = this.attachOverviewHandling(strip);
        this.calibrationDetailCleanups[kind] = () => {
            removeMain();
            removeStrip();
        };
        return true;
    },

    // ---- observed points ---------------------------------------------------------------------

    invalidateObjectiveDataCache() {
        this.calibrationObjectiveDataCache = new Map();
        this.calibrationObjectiveDataRequestGeneration += 1;
    },

    objectiveDataKey(variable) {
        const column = variable?.columnIndex;
        return JSON.stringify([variable?.variableName || '', variable?.inputId || '', column === null || column === undefined || column === '' ? null : Number(column)]);
    },

    async getCalibrationObjectiveDataPoints(variable) {
        const key = this.objectiveDataKey(variable);
        const cache = this.calibrationObjectiveDataCache;
        if (cache.has(key)) return cache.get(key);
        const request = this.fetchObjectiveDataPoints(variable);
        cache.set(key, request);
        try {
            const points = await request;
            if (cache.get(key) === request) cache.set(key, points);
            return points;
        } catch (error) {
            if (cache.get(key) === request) cache.delete(key);
            throw error;
        }
    },

    async fetchObjectiveDataPoints(variable) {
        let xs = [];
        let ys = [];
        try {
            const answer = await ipc.invoke('cal_get_objective_variable_data', {
                variableName: variable.variableName, inputId: variable.inputId, columnIndex: Number(variable.columnIndex),
            });
            xs = Array.isArray(answer?.independentValues) ? answer.independentValues : [];
            ys = Array.isArray(answer?.dependentValues) ? answer.dependentValues : [];
        } catch (error) {
            this.logFailure('the observed values could not be read', error);
        }
        if (xs.length === 0 || ys.length === 0) ({ xs, ys } = await this.observedFromDataIO(variable));
        return finitePoints(xs, ys);
    },

    // The Data I/O page's parsed columns, the time column converted to the model's unit.
    async observedFromDataIO(variable) {
        const input = await this.dataIO?.getInput?.(variable.inputId);
        const columns = input?.parsedColumns ?? input?.parsed_columns;
        if (!Array.isArray(columns)) return { xs: [], ys: [] };
        const time = input.timeSettings ?? {};
        const timeColumn = Number(time.independentVariableColumnIndex ?? time.independentVariableColumn ?? 0);
        const raw = Array.isArray(columns[timeColumn]) ? columns[timeColumn] : [];
        const ys = Array.isArray(columns[Number(variable.columnIndex)]) ? columns[Number(variable.columnIndex)] : [];
        const from = String(input.columnUnits?.[timeColumn] ?? '').trim();
        const to = String(this.simulation?.getModelTimeUnit?.() ?? '').trim();
        const convert = this.simulation?.convertTimeValueBetweenUnits;
        const xs = isSupportedTimeDisplayUnit(from) && isSupportedTimeDisplayUnit(to) && typeof convert === 'function'
            ? raw.map((x) => convert.call(this.simulation, Number(x), from, to)) : raw.map(Number);
        return { xs, ys };
    },

    // ---- updating the charts -----------------------------------------------------------------

    refreshObjectiveDataChart() {
        void this.updateObjectiveDataChartForSelection().catch((error) => this.logFailure('the objective data chart could not be drawn', error));
    },

    refreshModelComponentChart() {
        void this.updateModelComponentChartForSelection().catch((error) => this.logFailure('the model component chart could not be drawn', error));
    },

    yTitleOf(name) {
        const unit = name ? unitOfName(this.componentLists(), name) : '';
        return `${name ? this.displayPath(name) : 'Value'} (${unit || '-'})`;
    },

    // The window the details show: the selected one, else the current one.
    activeWindow() {
        if (!this.isMovingWindow()) return null;
        const index = isNumber(this.selectedWindowIndex) && this.selectedWindowIndex > 0 ? this.selectedWindowIndex : this.currentWindowIndex;
        const record = this.windowData?.[index];
        const from = isNumber(record?.windowFrom) ? record.windowFrom : this.currentWindowFrom;
        const till = isNumber(record?.windowTill) ? record.windowTill : this.currentWindowTill;
        return { index, record, from, till };
    },

    async updateObjectiveDataChartForSelection() {
        const generation = ++this.calibrationObjectiveDataRequestGeneration;
        const sel = this.selectedCalibrationVariable;
        if (sel?.type !== 'objective' || !this.ensureObjectiveDataChart()) return;
        const variable = this.objectiveVariables[sel.index];
        if (!variable) return;
        const key = this.objectiveDataKey(variable);
        const hasColumn = variable.inputId && variable.columnIndex !== null && variable.columnIndex !== undefined && variable.columnIndex !== '';
        const observed = hasColumn ? await this.getCalibrationObjectiveDataPoints(variable) : [];
        const current = this.selectedCalibrationVariable;
        if (generation !== this.calibrationObjectiveDataRequestGeneration || current?.type !== 'objective'
            || this.objectiveDataKey(this.objectiveVariables[current.index]) !== key) return;
        const chart = this.calibrationObjectiveDataChart;
        const name = variable.variableName;
        const active = this.activeWindow();
        const single = active && this.showWindowsMode === 'Single';
        let data = observed;
        if (single) data = cc.clipPoints(observed, active.from, active.till);
        else if (!active) data = cc.clipPoints(observed, Number(this.simulation?.getSimulationFromValue?.()), Number(this.simulation?.getSimulationTillValue?.()));

        const snapshot = active?.record?.objectiveSeriesSnapshot;
        const fit = snapshot?.seriesByVariable?.[name] ?? this.objectiveSeriesByVariable?.[name] ?? null;
        const display = (points) => points.map((p) => ({ x: this.canonicalToDisplay(p.x), y: p.y }));
        const datasets = [{ label: 'Data', data: display(data), backgroundColor: GREEN, borderColor: GREEN, pointRadius: 3, showLine: false, order: 0 }];
        const course = (label, points, colour, order) => ({ label, data: display(points), borderColor: colour, backgroundColor: colour, borderWidth: 1.5, pointRadius: 0, showLine: true, spanGaps: false, order });
        if (active && !single) {
            const stitched = cc.stitchedCourse(this.windowData, active.index, name, active.from);
            if (stitched.length > 0) datasets.push(course('All', stitched, WHITE, 3));
        }
        if (fit) {
            const storageX = snapshot?.storageIndependentValues?.length ? snapshot.storageIndependentValues : this.storageIndependentValues;
            const lastX = storageX?.length ? storageX : fit.lastIndependentValues;
            const lastY = fit.storageLastValues?.length ? fit.storageLastValues : fit.lastDependentValues;
            const storageBestX = snapshot?.storageBestIndependentValues?.length ? snapshot.storageBestIndependentValues
                : (this.storageBestIndependentValues?.length ? this.storageBestIndependentValues : storageX);
            const bestX = storageBestX?.length ? storageBestX : fit.bestIndependentValues;
            const bestY = fit.storageBestValues?.length ? fit.storageBestValues : fit.bestDependentValues;
            let last = finitePoints(lastX, lastY);
            let best = finitePoints(bestX, bestY);
            if (active) {
                last = cc.clipPoints(last, active.from, active.till);
                best = cc.clipPoints(best, active.from, active.till);
            }
            datasets.push(course('Last evaluation', last, '#B8B8B8', 1), course('Best fit', best, WHITE, 2));
        }
        for (const d of datasets) if (this.calibrationObjectiveDataChartVisibility[d.canonicalLabel ?? d.label] === false) d.hidden = true;
        chart.data.datasets = datasets;
        chart.options.scales.y.title.text = this.yTitleOf(name);
        this.applyDetailZoom();
        this.refreshDetailOverview('objective');
        chart.update('none');
    },

    async updateModelComponentChartForSelection() {
        const sel = this.selectedCalibrationVariable;
        if (sel?.type !== 'modelComponent' || !this.ensureModelComponentChart()) return;
        const chart = this.calibrationModelComponentChart;
        const name = sel.name;
        chart.options.scales.y.title.text = this.yTitleOf(name);
        let points = [];
        try {
            const answer = await ipc.invoke('cal_get_model_component_data', { componentName: name });
            points = finitePoints(answer?.independentValues, answer?.dependentValues);
        } catch (error) {
            this.logFailure('the model component values could not be read', error);
        }
        const active = this.activeWindow();
        if (active && this.showWindowsMode === 'Single') points = cc.clipPoints(points, active.from, active.till);
        if (chart !== this.calibrationModelComponentChart) return;
        chart.data.datasets = [{ label: this.displayPath(name), canonicalLabel: name, data: points.map((p) => ({ x: this.canonicalToDisplay(p.x), y: p.y })),
            borderColor: WHITE, backgroundColor: WHITE, borderWidth: 1.5, pointRadius: 0, showLine: true }];
        this.applyDetailZoom();
        this.refreshDetailOverview('component');
        chart.update('none');
    },

    // ---- the zoom ----------------------------------------------------------------------------

    detailDomain() {
        const active = this.activeWindow();
        const windowDomain = active && this.showWindowsMode === 'Single' ? { min: active.from, max: active.till } : null;
        const sim = { min: Number(this.simulation?.getSimulationFromValue?.()), max: Number(this.simulation?.getSimulationTillValue?.()) };
        let lo = Infinity;
        let hi = -Infinity;
        for (const chart of [this.calibrationObjectiveDataChart, this.calibrationModelComponentChart]) {
            for (const d of chart?.data.datasets ?? []) {
                for (const p of d.data) {
                    if (!isNumber(p.x)) continue;
                    if (p.x < lo) lo = p.x;
                    if (p.x > hi) hi = p.x;
                }
            }
        }
        const extent = lo <= hi ? { min: this.displayToCanonical(lo), max: this.displayToCanonical(hi) } : null;
        if (windowDomain && isNumber(windowDomain.min) && isNumber(windowDomain.max)) {
            return windowDomain.max > windowDomain.min ? windowDomain : { min: windowDomain.min, max: windowDomain.min + 1 };
        }
        if (isNumber(sim.min) && isNumber(sim.max) && !(sim.max > sim.min)) return firstUsableDomain(extent, { min: sim.min, max: sim.min + 1 });
        return firstUsableDomain(sim, extent);
    },

    ensureCalibrationDetailZoomDomain() {
        const domain = this.detailDomain();
        this.calibrationDetailZoom.setDomain(domain.min, domain.max);
    },

    // Puts the shown range on both main charts and the whole domain on both overviews.
    applyDetailZoom() {
        this.ensureCalibrationDetailZoomDomain();
        const zoom = this.calibrationDetailZoom;
        const start = this.canonicalToDisplay(zoom.start);
        const stop = this.canonicalToDisplay(zoom.stop);
        const step = this.isDateTimeDisplay() ? null : getEvenTickStep(start, stop, 6);
        for (const chart of [this.calibrationObjectiveDataChart, this.calibrationModelComponentChart]) {
            if (!chart) continue;
            const x = chart.options.scales.x;
            x.min = start;
            x.max = stop;
            const { stepSize, maxTicksLimit, autoSkip, ...rest } = x.ticks;
            x.ticks = step === null ? rest : { ...rest, stepSize: step, maxTicksLimit: 6, autoSkip: false };
        }
        const marks = { start: zoom.start, stop: zoom.stop, domainMin: zoom.domainMin, domainMax: zoom.domainMax };
        for (const strip of [this.calibrationObjectiveDataOverviewChart, this.calibrationModelComponentOverviewChart]) {
            if (!strip) continue;
            strip.options.scales.x.min = this.canonicalToDisplay(zoom.domainMin);
            strip.options.scales.x.max = this.canonicalToDisplay(zoom.domainMax);
            strip.$calibrationRange = marks;
        }
    },

    updateObjectiveChartRange() {
        if (!this.calibrationObjectiveDataChart) return;
        this.applyDetailZoom();
        this.calibrationObjectiveDataChart.update('none');
        this.calibrationObjectiveDataOverviewChart?.update('none');
    },

    redrawDetailCharts() {
        this.applyDetailZoom();
        for (const chart of this.detailCharts()) chart?.update('none');
    },

    updateCalibrationDetailRange(start, stop, { preserveZoomStack = false, fromOverview = false } = {}) {
        this.ensureCalibrationDetailZoomDomain();
        if (this.calibrationDetailZoom.setRange(start, stop, { keepStack: preserveZoomStack, fromOverview })) this.redrawDetailCharts();
    },

    applyCalibrationDetailZoomRange(start, stop) {
        this.ensureCalibrationDetailZoomDomain();
        if (this.calibrationDetailZoom.zoomTo(start, stop)) this.redrawDetailCharts();
    },

    resetDetailZoom() {
        this.cancelDetailSelection();
        this.ensureCalibrationDetailZoomDomain();
        this.calibrationDetailZoom.showWholeDomain();
        this.redrawDetailCharts();
    },

    resetCalibrationDetailZoomToDomainRange() {
        this.resetDetailZoom();
    },

    // Escape after the picker: the drag, then the zoom stack, then the whole domain.
    handleChartEscape(event) {
        if (!this.isCurrentPage()) return;
        if (this.calibrationDetailZoomSelectionContext) {
            this.cancelDetailSelection();
            event?.preventDefault?.();
            return;
        }
        const type = this.selectedCalibrationVariable?.type;
        if (type !== 'objective' && type !== 'modelComponent') return;
        this.ensureCalibrationDetailZoomDomain();
        if (this.calibrationDetailZoom.escape()) {
            this.redrawDetailCharts();
            event?.preventDefault?.();
        }
    },

    handleCalibrationKeyDown(event) {
        this.escapeListener?.(event);
    },

    // ---- drag selection on a main chart ------------------------------------------------------

    attachZoomSelection(chart, kind) {
        const canvas = chart.canvas;
        const container = canvas.parentElement;
        const setCursor = (cursor) => {
            for (const el of [document.documentElement, document.body, container, canvas]) if (el) el.style.cursor = cursor;
        };
        const down = (event) => {
            if (event.button !== 0 || this.calibrationDetailZoomSelectionContext) return;
            const p = canvasPoint(canvas, event);
            if (!insideArea(chart, p.x, p.y) || legendItemAt(chart, p.x, p.y)) return;
            const a = chart.chartArea;
            const clampX = (x) => Math.min(a.right, Math.max(a.left, x));
            const valueAt = (x) => this.displayToCanonical(chart.scales.x.getValueForPixel(x));
            const startPixel = clampX(p.x);
            const context = { chart, kind, startPixel, startValue: valueAt(startPixel), currentPixel: startPixel, currentValue: valueAt(startPixel) };
            const move = (e) => {
                const x = clampX(canvasPoint(canvas, e).x);
                context.currentPixel = x;
                context.currentValue = valueAt(x);
                chart.$calibrationSelection = context;
                chart.draw();
            };
            const up = () => context.finish(false);
            context.finish = (cancelled) => {
                document.removeEventListener('mousemove', move);
                document.removeEventListener('mouseup', up);
                chart.$calibrationSelection = null;
                this.calibrationDetailZoomSelectionContext = null;
                setCursor('');
                chart.draw();
                const { startValue: s, currentValue: c } = context;
                if (!cancelled && Math.abs(context.currentPixel - context.startPixel) >= ZOOM_MIN_PX && isNumber(s) && isNumber(c) && s !== c) {
                    this.applyCalibrationDetailZoomRange(Math.min(s, c), Math.max(s, c));
                }
            };
            this.calibrationDetailZoomSelectionContext = context;
            setCursor('col-resize');
            document.addEventListener('mousemove', move);
            document.addEventListener('mouseup', up);
            event.preventDefault();
        };
        const hover = (event) => {
            if (this.calibrationDetailZoomSelectionContext) return;
            const p = canvasPoint(canvas, event);
            canvas.style.cursor = legendItemAt(chart, p.x, p.y) ? 'pointer' : (insideArea(chart, p.x, p.y) ? OPTIONS.idleCursor : 'default');
        };
        canvas.addEventListener('mousedown', down);
        canvas.addEventListener('mousemove', hover);
        return () => {
            if (this.calibrationDetailZoomSelectionContext?.chart === chart) this.cancelDetailSelection();
            canvas.removeEventListener('mousedown', down);
            canvas.removeEventListener('mousemove', hover);
        };
    },

    cancelDetailSelection() {
        this.calibrationDetailZoomSelectionContext?.finish(true);
    },

    // ---- the overview strips -----------------------------------------------------------------

    refreshDetailOverview(kind) {
        const ids = PAIRS[kind];
        const main = this[ids.main];
        const strip = this[ids.strip];
        if (!main || !strip) return;
        strip.data.datasets = main.data.datasets.map((d, i) => ({
            label: d.label,
            data: thinToLimit(d.data, OPTIONS.overviewLimit),
            borderColor: d.borderColor ?? '#EBEBEB',
            borderWidth: 1,
            pointRadius: 0,
            showLine: true,
            spanGaps: d.spanGaps ?? false,
            hidden: !main.isDatasetVisible(i),
        }));
        strip.update('none');
    },

    attachOverviewHandling(strip) {
        return attachOverviewStrip(strip, {
            zoom: () => this.calibrationDetailZoom,
            ensureDomain: () => this.ensureCalibrationDetailZoomDomain(),
            setRange: (start, stop) => this.updateCalibrationDetailRange(start, stop, { preserveZoomStack: true, fromOverview: true }),
        });
    },
};
