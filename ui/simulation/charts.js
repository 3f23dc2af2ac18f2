// SimulationModule's dashboard charts: each chart item's main chart (legend with the
// values at the position, position line, drag-to-zoom, legend menu) and its overview
// strip (all data, the selected range and its handles). All charts of a window share
// the time range, the position and the zoom stack. Chart.js draws; times on the x axes
// are display times. Methods mixed into SimulationModule.

import { escapeHtml } from '../lib/escape.js';
import { drawChartFrame } from '../lib/chart-frame.js';
import { formatNumber } from '../lib/format-number.js';
import {
    isGeometryComponentName, isConcreteGeometryComponentName, geometryComponentParts, geometryPowerForField,
} from '../lib/geometry.js';
import { findItem, itemTypeOf } from '../lib/dashboards.js';
import { canonicalToDisplayTime } from '../lib/time.js';
import {
    resampleSeries, decimatePoints, drawingPoints, createGrowingThinner, createColumnIndex, createColumnCache, interpolateColumn, legendLabel, curveStyle, centredRange, zoomStep,
} from '../lib/chart-data.js';

const VALUE_FORMAT = { sigDigits: 6, maxDecimals: 6 };
const TEXT = '#EBEBEB';
const GRID = '#757575';
const POSITION_HIT_PX = 15;
const ZOOM_MIN_PX = 6;
const POSITION_DRAG_INTERVAL_MS = 8;
const OVERVIEW_HANDLE_HIT_PX = 4.5;
const OVERVIEW_MIN_WIDTH = 0.01;

const chartLibrary = () => globalThis.Chart ?? null;

// ---- plug-ins of the main chart --------------------------------------------------------------

const framePlugin = {
    id: 'arborixChartFrame',
    beforeDatasetsDraw(chart) {
        drawChartFrame(chart, GRID);
    },
};

const positionLinePlugin = {
    id: 'arborixPositionLine',
    afterDatasetsDraw(chart) {
        const state = chart.$arborix;
        const scale = chart.scales?.x;
        const a = chart.chartArea;
        if (!state || !scale || !a || !Number.isFinite(state.currentPosition)) return;
        if (state.currentPosition < scale.min || state.currentPosition > scale.max) return;
        const x = Math.round(Math.max(a.left, Math.min(a.right, scale.getPixelForValue(state.currentPosition)))) + 0.5;
        const ctx = chart.ctx;
        ctx.save();
        ctx.strokeStyle = 'rgba(200, 200, 200, 0.8)';
        ctx.lineWidth = 1;
        ctx.beginPath();
        ctx.moveTo(x, a.top);
        ctx.lineTo(x, a.bottom);
        ctx.stroke();
        ctx.restore();
    },
};

const zoomOverlayPlugin = {
    id: 'arborixZoomOverlay',
    afterDraw(chart) {
        const zoom = chart.$arborix?.zoomOverlay;
        const a = chart.chartArea;
        if (!zoom?.active || !a || zoom.startPixel === zoom.currentPixel) return;
        const x0 = Math.max(a.left, Math.min(a.right, Math.min(zoom.startPixel, zoom.currentPixel)));
        const x1 = Math.max(a.left, Math.min(a.right, Math.max(zoom.startPixel, zoom.currentPixel)));
        const ctx = chart.ctx;
        ctx.save();
        ctx.fillStyle = 'rgba(128, 128, 128, 0.25)';
        ctx.fillRect(x0, a.top, x1 - x0, a.bottom - a.top);
        ctx.strokeStyle = 'rgba(128, 128, 128, 0.4)';
        ctx.lineWidth = 1;
        ctx.strokeRect(x0 + 0.5, a.top + 0.5, x1 - x0 - 1, a.bottom - a.top - 1);
        ctx.restore();
    },
};

function selectionBoxPlugin(module) {
    return {
        id: 'arborixOverviewSelection',
        beforeDraw(chart) {
            chart.ctx.clearRect(0, 0, chart.width, chart.height);
        },
        afterDatasetsDraw(chart) {
            const box = module.overviewBoxPixels(chart);
            if (!box) return;
            const a = chart.chartArea;
            const ctx = chart.ctx;
            ctx.save();
            ctx.strokeStyle = 'rgba(180, 180, 180, 0.8)';
            ctx.lineWidth = 1;
            ctx.beginPath();
            ctx.moveTo(box.left, a.top + 0.5);
            ctx.lineTo(box.right, a.top + 0.5);
            ctx.moveTo(box.left, a.bottom - 0.5);
            ctx.lineTo(box.right, a.bottom - 0.5);
            ctx.stroke();
            ctx.fillStyle = 'rgba(200, 200, 200, 0.9)';
            for (const x of [box.left, box.right]) ctx.fillRect(x - 2.5, a.top - 1, 5, a.bottom - a.top + 2);
            ctx.restore();
        },
    };
}

// The legend entry under a point of the canvas, or -1.
function legendEntryAt(chart, x, y) {
    const legend = chart.legend;
    if (!legend?.legendHitBoxes || !legend.options?.display) return -1;
    for (let i = 0; i < legend.legendHitBoxes.length; i += 1) {
        const box = legend.legendHitBoxes[i];
        if (x >= box.left && x <= box.left + box.width && y >= box.top && y <= box.top + box.height) {
            return legend.legendItems?.[i]?.datasetIndex ?? i;
        }
    }
    return -1;
}

export const chartMethods = {
    initializeChartState() {
        this.chartInstances = new Map();
        this.overviewChartInstances = new Map();
        this.zoomStack = [];
        this.maxZoomStackDepth = 20;
        this.zoomSelectionContext = null;
        this.suppressNextChartClick = false;
        this.legendMenu = null;
    },

    // ---- times and values for the axes -------------------------------------------------------------

    displayTimeOf(t) {
        return this.canonicalToDisplayTime(t);
    },

    xAxisDisplayRange() {
        if (this.simulationCompleted) return { min: this.displayTimeOf(this.rangeStart), max: this.displayTimeOf(this.rangeStop) };
        return { min: this.displayTimeOf(this.simulationFromTime()), max: this.displayTimeOf(this.simulationTillTime()) };
    },

    // A geometry component in metres becomes the page's distance unit to the field's power.
    chartDisplayValue(component, value) {
        const parts = geometryComponentParts(component);
        if (!parts) return value;
        return this.metresToDisplayDistance(value, geometryPowerForField(parts.field));
    },

    curveComponent(curve) {
        const stored = curve?.component ?? null;
        if (!stored) return null;
        return isGeometryComponentName(stored) ? this.resolveCurveComponent(stored) : stored;
    },

    curveDisplayName(curve) {
        if (!curve) return 'Unnamed';
        if (curve.name && curve.name !== curve.component) return curve.name;
        const name = curve.component ?? curve.name;
        return name ? this.displayModelPath(name) : 'Unnamed';
    },

    dataioInputOf(inputId) {
        return (this.inputs ?? []).find((i) => i?.id === inputId) ?? null;
    },

    dataioColumns(curve) {
        if (curve?.dataioInputId === null || curve?.dataioInputId === undefined) return null;
        if (curve.dataioColumnIndex === null || curve.dataioColumnIndex === undefined) return null;
        const input = this.dataioInputOf(curve.dataioInputId);
        const columns = input?.parsedColumns;
        if (!Array.isArray(columns)) return null;
        const ts = input.timeSettings ?? {};
        const xIndex = Number.isInteger(ts.independentVariableColumnIndex) ? ts.independentVariableColumnIndex
            : Number.isInteger(ts.independentVariableColumn) ? ts.independentVariableColumn : 0;
        const xs = columns[xIndex];
        const ys = columns[curve.dataioColumnIndex];
        if (!Array.isArray(xs) || !Array.isArray(ys)) return null;
        return { input, xs, ys, xUnit: input.columnUnits?.[xIndex] ?? null, yUnit: input.columnUnits?.[curve.dataioColumnIndex] ?? null };
    },

    // ---- series -------------------------------------------------------------------------------------

    generateInterpolatedData(component, interval, from, till) {
        const times = this.simulationDataStore.timesOf();
        const values = this.simulationDataStore.get(component)?.values;
        if (!times?.length || !values?.length) return null;
        return resampleSeries(times, values, interval, from, till);
    },

    decimateDataForOverview(points, pixelWidth) {
        return decimatePoints(points, pixelWidth);
    },

    interpolateDataIOValue(xs, ys, position) {
        return interpolateColumn(xs, ys, position);
    },

    // Canonical to display time for a whole series, the units looked up once: every drawn
    // point goes through it. The same unit, or a model unit that is no time unit, leaves
    // a time as it is.
    canonicalToDisplayMapping() {
        const modelUnit = this.getModelTimeUnit();
        const displayUnit = this.getIndependentVariableDisplayUnit();
        if (displayUnit === null || displayUnit === modelUnit) return (x) => x;
        return (x) => canonicalToDisplayTime(x, modelUnit, displayUnit);
    },

    // The series a curve plots: x and y arrays (canonical time for model curves, the
    // input's x unit for data columns) and how each becomes a display value; null
    // when there is nothing to draw.
    curveSeries(curve) {
        if (curve?.type === 'dataio') {
            const data = this.dataioColumns(curve);
            if (!data) return null;
            return { xs: data.xs, ys: data.ys, mapX: (x) => this.dataIOXToDisplayTime(x, data.xUnit), mapY: (y) => y, dataio: true };
        }
        const component = this.curveComponent(curve);
        if (!component || !this.simulationDataStore.has(component)) return null;
        const timeSeries = this.simulationDataStore.timeSeries();
        const valueSeries = this.simulationDataStore.get(component);
        const times = timeSeries?.values;
        const values = valueSeries.values;
        if (!times?.length || !values.length) return null;
        const geometry = isConcreteGeometryComponentName(component);
        const mapX = this.canonicalToDisplayMapping();
        const mapY = geometry ? (y) => this.chartDisplayValue(component, y) : (y) => y;
        const interval = Number(this.chartPlotInterval);
        // The stored series are views renewed as the run grows: `sources` names what they follow.
        if (!(interval > 0)) return { xs: times, ys: values, mapX, mapY, dataio: false, growing: true, sources: { xs: timeSeries, ys: valueSeries } };
        const points = this.generateInterpolatedData(component, interval, this.simulationFromTime(), this.simulationTillTime()) ?? [];
        return { xs: points.map((p) => p.x), ys: points.map((p) => p.y), mapX, mapY, dataio: false };
    },

    // The points handed to a main chart: only what its x range and width can show.
    // `columnCache` (createColumnCache) shares the pixel columns between the curves of
    // one drawing.
    curvePoints(curve, chart = null, columnCache = null) {
        const series = this.curveSeries(curve);
        if (!series) return [];
        if (series.dataio) return drawingPoints(series.xs, series.ys, -Infinity, Infinity, Infinity, series.mapX, series.mapY);
        const lo = this.simulationCompleted ? this.rangeStart : this.simulationFromTime();
        const hi = this.simulationCompleted ? this.rangeStop : this.simulationTillTime();
        const columns = Math.max(100, Math.round(chart?.chartArea?.width ?? chart?.width ?? 1000));
        if (chart?.$arborix && series.xs.length > 4 * columns) chart.$arborix.thinned = true;
        // During a run the stored series only grow: each redraw thins only the new samples.
        // After the run a thinner that still fits (the range is still the run's) draws the
        // same points from where it stopped, so the run's last drawing, and a return to the
        // whole run later, do not walk every sample again.
        if (series.growing && chart?.$arborix && !(series.xs[0] < lo)) {
            const mapping = this.curveMappingKey(curve);
            const key = `${curve.id}|${lo}|${hi}|${columns}|${mapping}`;
            const thinners = chart.$arborix.thinners ?? (chart.$arborix.thinners = new Map());
            let entry = thinners.get(curve.id);
            const { sources } = series;
            if (!entry || entry.key !== key || entry.sources.xs !== sources.xs || entry.sources.ys !== sources.ys) {
                if (!this.isSimulationRunning) return drawingPoints(series.xs, series.ys, lo, hi, columns, series.mapX, series.mapY, columnCache);
                // The chart's curves share the run's times, so they share the columns found
                // from them; the same walk over a curve's values also thins it for the
                // overview strip's width, which draws the whole run once it has ended.
                const index = this.sharedColumnIndex(chart, 'columnIndex', lo, hi, columns, sources.xs);
                const stripColumns = this.overviewColumns(this.overviewChartInstances.get(chart.$arborix.itemId));
                const strip = this.sharedColumnIndex(chart, 'overviewColumnIndex', lo, hi, stripColumns, sources.xs);
                entry = {
                    key, sources, overviewKey: `${lo}|${hi}|${stripColumns}|${mapping}`,
                    thinner: createGrowingThinner(lo, hi, columns, series.mapX, series.mapY, index, [strip]),
                };
                thinners.set(curve.id, entry);
            }
            return entry.thinner.update(series.xs, series.ys, sources);
        }
        return drawingPoints(series.xs, series.ys, lo, hi, columns, series.mapX, series.mapY, columnCache);
    },

    // What turns a curve's stored samples into drawn values: its component, the display
    // time unit and a geometry component's distance scale.
    curveMappingKey(curve) {
        const component = this.curveComponent(curve);
        const scale = isConcreteGeometryComponentName(component) ? this.chartDisplayValue(component, 1) : 1;
        return `${component}|${this.getIndependentVariableDisplayUnit()}|${scale}`;
    },

    // One column index per chart, column count and series of times, shared by its curves.
    sharedColumnIndex(chart, slot, lo, hi, columns, times) {
        const key = `${lo}|${hi}|${columns}`;
        let shared = chart.$arborix[slot];
        if (!shared || shared.key !== key || shared.source !== times) {
            shared = { key, source: times, index: createColumnIndex(lo, hi, columns) };
            chart.$arborix[slot] = shared;
        }
        return shared.index;
    },

    // An overview strip's width in pixels, and the columns it thins its curves to.
    overviewWidth(overview) {
        return overview?.canvas?.clientWidth || overview?.width || 0;
    },
    overviewColumns(overview) {
        return Math.max(50, Math.round(this.overviewWidth(overview)));
    },

    // The overview's points of a curve after the run from the thinner that followed it
    // during the run, when it thinned over the same range, width and mapping; else null.
    overviewPointsFromRun(main, curve, series, from, end, columns) {
        const entry = main.$arborix?.thinners?.get(curve.id);
        if (!entry || !series.growing || entry.sources.xs !== series.sources.xs || entry.sources.ys !== series.sources.ys) return null;
        if (entry.overviewKey !== `${from}|${end}|${columns}|${this.curveMappingKey(curve)}`) return null;
        return entry.thinner.update(series.xs, series.ys, series.sources, 1);
    },

    // ---- creating and destroying ---------------------------------------------------------------------

    chartItem(itemId) {
        const found = findItem(this.dashboards, itemId);
        return found && itemTypeOf(found.item) === 'chart' ? found.item : null;
    },

    mainChartOptions(itemId) {
        const dateTime = this.isDateTimeMode();
        const module = this;
        return {
            responsive: true,
            maintainAspectRatio: false,
            animation: false,
            parsing: false,
            layout: { padding: { bottom: 5 } },
            events: ['mousemove', 'mouseout', 'click', 'touchstart', 'touchmove'],
            plugins: {
                tooltip: { enabled: false },
                legend: {
                    display: true,
                    position: 'top',
                    labels: {
                        color: TEXT, font: { size: 11 }, usePointStyle: true, boxWidth: 8, boxHeight: 8, padding: 10,
                        generateLabels: (chart) => module.generateLegendLabels(chart),
                    },
                },
            },
            scales: {
                x: {
                    type: 'linear',
                    min: this.xAxisDisplayRange().min,
                    max: this.xAxisDisplayRange().max,
                    title: { display: false },
                    ticks: {
                        color: TEXT, maxRotation: 0, minRotation: 0,
                        callback: dateTime ? (value, index, ticks) => module.formatDateTimeAxisTick(value, index, ticks) : (value) => formatNumber(value),
                    },
                    grid: { color: GRID, lineWidth: 1 },
                    border: { color: GRID },
                },
                y: {
                    // An axis without a visible curve is not drawn.
                    type: 'linear', position: 'left', display: 'auto', title: { display: false },
                    ticks: { color: TEXT, callback: (value) => formatNumber(value) },
                    grid: { color: GRID, lineWidth: 1 },
                    border: { color: GRID },
                },
            },
            itemId,
        };
    },

    initializeChart(itemId) {
        const Chart = chartLibrary();
        const item = this.chartItem(itemId);
        const canvas = document.getElementById(`chart-${itemId}`);
        if (!Chart || !item || !canvas) return null;
        this.destroyChart(itemId);
        canvas.style.backgroundColor = '#636363';
        const chart = new Chart(canvas, {
            type: 'line',
            data: { datasets: [] },
            options: this.mainChartOptions(itemId),
            plugins: [framePlugin, positionLinePlugin, zoomOverlayPlugin],
        });
        chart.$arborix = { itemId, currentPosition: this.displayTimeOf(this.currentPosition), zoomOverlay: null, module: this };
        this.chartInstances.set(itemId, chart);
        this.installChartInteractions(chart, canvas);
        this.initializeOverviewChart(itemId);
        this.updateChartFromSettings(itemId);
        return chart;
    },

    initializeOverviewChart(itemId) {
        const Chart = chartLibrary();
        const canvas = document.getElementById(`overview-chart-${itemId}`);
        if (!Chart || !canvas) return null;
        this.overviewChartInstances.get(itemId)?.destroy();
        this.overviewChartInstances.delete(itemId);
        const chart = new Chart(canvas, {
            type: 'line',
            data: { datasets: [] },
            options: {
                responsive: true, maintainAspectRatio: false, animation: false, parsing: false,
                events: [],
                plugins: { legend: { display: false }, tooltip: { enabled: false } },
                elements: { point: { radius: 0 }, line: { borderWidth: 1, tension: 0.1 } },
                scales: {
                    x: { type: 'linear', display: false },
                    y: { type: 'linear', display: false, position: 'left' },
                    y2: { type: 'linear', display: false, position: 'right' },
                },
            },
            plugins: [selectionBoxPlugin(this)],
        });
        chart.$arborix = { itemId };
        this.overviewChartInstances.set(itemId, chart);
        this.installOverviewInteractions(chart, canvas);
        return chart;
    },

    destroyChart(itemId) {
        this.chartInstances.get(itemId)?.destroy();
        this.chartInstances.delete(itemId);
        this.overviewChartInstances.get(itemId)?.destroy();
        this.overviewChartInstances.delete(itemId);
    },

    destroyAllCharts() {
        for (const id of [...this.chartInstances.keys(), ...this.overviewChartInstances.keys()]) this.destroyChart(id);
    },

    // ---- settings and data ----------------------------------------------------------------------------

    updateChartFromSettings(itemId) {
        const chart = this.chartInstances.get(itemId);
        const item = this.chartItem(itemId);
        if (!chart || !item) return;
        const curves = item.settings?.curves ?? [];
        const datasets = chart.data.datasets;
        curves.forEach((curve, index) => {
            const style = curveStyle(curve);
            const label = curve.type === 'dataio' ? (curve.name || 'Unnamed') : this.curveDisplayName(curve);
            const options = {
                label, data: [], borderColor: style.borderColor, backgroundColor: style.backgroundColor,
                pointBackgroundColor: style.pointBackgroundColor, pointBorderColor: style.pointBorderColor,
                borderWidth: style.borderWidth, showLine: style.showLine, pointRadius: style.pointRadius,
                pointHoverRadius: style.pointHoverRadius, pointStyle: style.pointStyle, pointBorderWidth: style.pointBorderWidth,
                yAxisID: style.yAxisID, tension: 0, fill: false,
            };
            // Updated in place, so a dataset hidden from its legend entry stays hidden.
            if (datasets[index]) Object.assign(datasets[index], options);
            else datasets.push(options);
        });
        datasets.length = curves.length;
        const general = item.settings?.general ?? {};
        const scales = chart.options.scales;
        for (const [key, axis, position] of [['y', general.leftAxis, 'left'], ['y2', general.rightAxis, 'right']]) {
            if (!axis) continue;
            if (!scales[key]) {
                scales[key] = {
                    type: 'linear', position, display: 'auto', title: { display: false },
                    ticks: { color: TEXT }, grid: { display: false }, border: { color: GRID },
                };
            }
            scales[key].type = axis.logarithmic ? 'logarithmic' : 'linear';
            if (axis.autoscale === false) {
                scales[key].min = Number(axis.minimum);
                scales[key].max = Number(axis.maximum);
            } else {
                delete scales[key].min;
                delete scales[key].max;
            }
        }
        chart.update('none');
        this.updateSingleChart(itemId);
    },

    updateSingleChart(itemId) {
        if (this.chartsEnabled === false) return;
        const chart = this.chartInstances.get(itemId);
        const item = this.chartItem(itemId);
        if (!chart || !item) return;
        const curves = item.settings?.curves ?? [];
        if (curves.length === 0) return;
        chart.$arborix.thinned = false;
        const columnCache = createColumnCache();
        curves.forEach((curve, index) => {
            if (chart.data.datasets[index]) chart.data.datasets[index].data = this.curvePoints(curve, chart, columnCache);
        });
        const range = this.xAxisDisplayRange();
        chart.options.scales.x.min = range.min;
        chart.options.scales.x.max = range.max;
        chart.$arborix.currentPosition = this.displayTimeOf(this.currentPosition);
        chart.update('none');
        this.updateOverviewChart(itemId);
    },

    // `shownOnly`: only the charts of the dashboard shown (a run's redraws); the others are
    // drawn again when their dashboard is selected.
    updateAllCharts({ shownOnly = false } = {}) {
        if (this.chartsEnabled === false) return;
        // Without a dashboard shown (none selected yet) every chart is drawn.
        const showing = shownOnly && this.findDashboard?.(this.currentDashboard);
        const shown = showing ? new Set(this.chartItemIdsOf(this.currentDashboard)) : null;
        for (const itemId of this.chartInstances.keys()) {
            if (!shown || shown.has(itemId)) this.updateSingleChart(itemId);
        }
    },

    // The end of a run: every chart takes the navigable range, the position and the run's
    // last samples in one drawing (the range, the data and the position one after the
    // other would each redraw, and refill, every chart).
    updateAllChartsAtRunEnd() {
        const range = this.xAxisDisplayRange();
        const position = this.displayTimeOf(this.currentPosition);
        for (const [itemId, chart] of this.chartInstances) {
            if (this.chartsEnabled !== false && this.chartItem(itemId)?.settings?.curves?.length) {
                this.updateSingleChart(itemId);
                continue;
            }
            chart.options.scales.x.min = range.min;
            chart.options.scales.x.max = range.max;
            chart.$arborix.currentPosition = position;
            chart.update('none');
            this.overviewChartInstances.get(itemId)?.draw();
        }
        this.refreshDynamicGeometrySceneViewersAfterPositionChange?.();
    },

    updateAllChartsXAxis() {
        const range = this.xAxisDisplayRange();
        for (const [itemId, chart] of this.chartInstances) {
            // A thinned curve holds only what the old range showed: it is filled again.
            if (chart.$arborix?.thinned && this.chartsEnabled !== false) {
                this.updateSingleChart(itemId);
                continue;
            }
            chart.options.scales.x.min = range.min;
            chart.options.scales.x.max = range.max;
            chart.update('none');
        }
        for (const overview of this.overviewChartInstances.values()) overview.draw();
    },

    updateAllChartsPosition() {
        const position = this.displayTimeOf(this.currentPosition);
        for (const chart of this.chartInstances.values()) {
            chart.$arborix.currentPosition = position;
            chart.stop();
            // The legend's texts carry the values at the position.
            chart.update('none');
        }
        this.refreshDynamicGeometrySceneViewersAfterPositionChange?.();
    },

    // ---- overview -----------------------------------------------------------------------------------

    updateOverviewChart(itemId) {
        const overview = this.overviewChartInstances.get(itemId);
        const item = this.chartItem(itemId);
        const main = this.chartInstances.get(itemId);
        if (!overview || !item || !main) return;
        const from = this.displayTimeOf(this.simulationFromTime());
        const end = this.displayTimeOf(this.endOfData());
        const width = this.overviewWidth(overview);
        const columns = this.overviewColumns(overview);
        // The strip's datasets are rewritten in place: a new dataset object makes the chart
        // library build a new controller and new elements for every point of it.
        const datasets = overview.data.datasets;
        let count = 0;
        let min = Infinity;
        let max = -Infinity;
        const fromCanonical = this.simulationFromTime();
        const endCanonical = this.endOfData();
        const columnCache = createColumnCache();
        (item.settings?.curves ?? []).forEach((curve, index) => {
            const series = this.curveSeries(curve);
            if (!series) return;
            // During a run the main chart shows the whole run time: its points serve here too.
            const source = this.isSimulationRunning ? (main.data.datasets[index]?.data ?? []) : series.dataio
                ? drawingPoints(series.xs, series.ys, -Infinity, Infinity, Infinity, series.mapX, series.mapY)
                : this.overviewPointsFromRun(main, curve, series, fromCanonical, endCanonical, columns)
                    ?? drawingPoints(series.xs, series.ys, fromCanonical, endCanonical, columns, series.mapX, series.mapY, columnCache);
            const kept = source.filter((p) => p.x >= from && p.x <= end);
            if (kept.length === 0) return;
            for (const p of [kept[0], kept[kept.length - 1]]) {
                if (p.x < min) min = p.x;
                if (p.x > max) max = p.x;
            }
            const style = curveStyle(curve);
            const dataset = {
                label: curve.type === 'dataio' ? (curve.name || `DataIO: ${this.dataioInputOf(curve.dataioInputId)?.name ?? ''}`) : this.curveDisplayName(curve),
                data: decimatePoints(kept, width), borderColor: style.overviewColor, borderWidth: 1, pointRadius: 0,
                yAxisID: style.yAxisID, tension: 0.1, fill: false,
            };
            if (datasets[count]) Object.assign(datasets[count], dataset);
            else datasets.push(dataset);
            count += 1;
        });
        datasets.length = count;
        overview.options.scales.x.min = Number.isFinite(min) ? min : from;
        overview.options.scales.x.max = Number.isFinite(max) ? max : end;
        overview.update('none');
    },

    // The selection box's ends in the overview's pixels, or null when there is none.
    overviewBoxPixels(chart) {
        const a = chart.chartArea;
        const from = this.simulationFromTime();
        const span = this.endOfData() - from;
        if (!a || !(this.rangeStart >= 0) || !(this.rangeStop >= 0) || this.rangeStart === this.rangeStop || !(span > 0)) return null;
        const at = (t) => Math.max(a.left, Math.min(a.right, a.left + ((t - from) / span) * (a.right - a.left)));
        return { left: at(this.rangeStart), right: at(this.rangeStop) };
    },

    installOverviewInteractions(chart, canvas) {
        const pixelOf = (event) => {
            const rect = canvas.getBoundingClientRect();
            return rect.width > 0 ? ((event.clientX - rect.left) / rect.width) * chart.width : 0;
        };
        const timeOf = (px) => {
            const a = chart.chartArea;
            const from = this.simulationFromTime();
            const fraction = a && a.right > a.left ? (Math.max(a.left, Math.min(a.right, px)) - a.left) / (a.right - a.left) : 0;
            return from + fraction * (this.endOfData() - from);
        };
        const hitOf = (px) => {
            const box = this.overviewBoxPixels(chart);
            if (!box) return 'none';
            if (Math.abs(px - box.left) <= OVERVIEW_HANDLE_HIT_PX) return 'start';
            if (Math.abs(px - box.right) <= OVERVIEW_HANDLE_HIT_PX) return 'stop';
            if (px > box.left && px < box.right) return 'move';
            return 'none';
        };
        let blockClicksUntil = 0;
        canvas.addEventListener('mousemove', (event) => {
            if (chart.$arborix.drag) return;
            const hit = hitOf(pixelOf(event));
            const cursor = hit === 'start' || hit === 'stop' ? 'ew-resize' : hit === 'move' ? 'move' : 'pointer';
            canvas.style.cursor = cursor;
        });
        canvas.addEventListener('mousedown', (event) => {
            if (event.button !== 0) return;
            const px = pixelOf(event);
            const hit = hitOf(px);
            if (hit === 'none') return;
            event.preventDefault();
            event.stopPropagation();
            const pressed = timeOf(px);
            const drag = { hit, offsetStart: pressed - this.rangeStart, offsetStop: this.rangeStop - pressed, moved: false };
            chart.$arborix.drag = drag;
            const move = (e) => {
                drag.moved = true;
                const t = timeOf(pixelOf(e));
                const from = this.simulationFromTime();
                const end = this.endOfData();
                if (hit === 'start') this.updateRangeStart(Math.max(from, Math.min(this.rangeStop - OVERVIEW_MIN_WIDTH, t)));
                else if (hit === 'stop') this.updateRangeStop(Math.min(end, Math.max(this.rangeStart + OVERVIEW_MIN_WIDTH, t)));
                else {
                    const width = drag.offsetStart + drag.offsetStop;
                    const next = centredRange(t - drag.offsetStart + width / 2, width, from, end);
                    this.updateRange(next.start, next.stop);
                }
            };
            const up = () => {
                document.removeEventListener('mousemove', move);
                document.removeEventListener('mouseup', up);
                chart.$arborix.drag = null;
                if (drag.moved) blockClicksUntil = Date.now() + 10;
            };
            document.addEventListener('mousemove', move);
            document.addEventListener('mouseup', up);
        });
        canvas.addEventListener('click', (event) => {
            event.stopPropagation();
            if (Date.now() < blockClicksUntil) return;
            const px = pixelOf(event);
            if (hitOf(px) !== 'none' || !this.simulationCompleted) return;
            const next = centredRange(timeOf(px), this.rangeStop - this.rangeStart, this.simulationFromTime(), this.endOfData());
            this.updateRange(next.start, next.stop);
        });
    },

    // ---- legend ----------------------------------------------------------------------------------------

    generateLegendLabels(chart) {
        const itemId = chart.$arborix?.itemId ?? chart.options.itemId;
        return chart.data.datasets.map((dataset, index) => {
            const symbols = dataset.pointRadius > 0;
            const hidden = !chart.isDatasetVisible(index);
            return {
                text: this.buildLegendLabel(itemId, index, chart),
                fontColor: TEXT,
                fillStyle: symbols ? dataset.pointBackgroundColor : dataset.borderColor,
                strokeStyle: symbols ? dataset.pointBorderColor : dataset.borderColor,
                lineWidth: symbols ? dataset.pointBorderWidth : Math.max(1, dataset.borderWidth),
                pointStyle: symbols ? dataset.pointStyle : 'line',
                hidden,
                datasetIndex: index,
            };
        });
    },

    buildLegendLabel(itemId, datasetIndex, chart = this.chartInstances.get(itemId)) {
        const item = this.chartItem(itemId);
        const curve = item?.settings?.curves?.[datasetIndex];
        if (!item || !curve) return 'Unknown';
        const displayPosition = chart?.$arborix?.currentPosition ?? this.displayTimeOf(this.currentPosition);
        const t = this.displayToCanonicalTime(displayPosition);
        const rightAxis = curve.yAxis === 'right';
        const withValues = this.chartsEnabled !== false;
        if (curve.type === 'dataio') {
            const data = this.dataioColumns(curve);
            let value = null;
            if (data && withValues) value = interpolateColumn(data.xs, data.ys, this.displayTimeToDataIOX(displayPosition, data.xUnit));
            return legendLabel({ name: curve.name || 'Unknown', unit: data?.yUnit || null,
                valueText: Number.isFinite(value) ? formatNumber(value, VALUE_FORMAT) : null, rightAxis });
        }
        const component = this.curveComponent(curve) ?? curve.component ?? curve.name;
        const parts = geometryComponentParts(component);
        const unit = parts ? this.geometryUnitForPower(geometryPowerForField(parts.field)) : (this.findComponent?.(component)?.unit || null);
        let value = withValues ? this.interpolateValueAtPosition(component, t) : null;
        if (Number.isFinite(value)) value = this.chartDisplayValue(component, value);
        return legendLabel({ name: this.curveDisplayName(curve), unit, valueText: Number.isFinite(value) ? formatNumber(value, VALUE_FORMAT) : null, rightAxis });
    },

    openLegendMenu(itemId, curveIndex, clientX, clientY) {
        this.closeLegendMenu();
        const menu = document.createElement('div');
        menu.className = 'chart-legend-menu';
        menu.setAttribute('role', 'menu');
        const icon = (file) => `<img src="/${file}" alt="" width="12" height="12">`;
        menu.innerHTML = `<button type="button" role="menuitem" data-action="edit">${icon('edit.svg')}Edit curve</button>`
            + `<button type="button" role="menuitem" data-action="axis">${icon('switch-axis.svg')}Switch axis</button>`
            + '<div class="menu-separator"></div>'
            + `<button type="button" role="menuitem" data-action="delete" class="destructive">${icon('trash.svg')}Delete curve</button>`;
        document.body.appendChild(menu);
        const rect = menu.getBoundingClientRect();
        menu.style.left = `${Math.max(5, Math.min(clientX, window.innerWidth - rect.width - 5))}px`;
        menu.style.top = `${Math.max(5, Math.min(clientY, window.innerHeight - rect.height - 5))}px`;
        const outside = (event) => {
            if (!menu.contains(event.target)) this.closeLegendMenu();
        };
        menu.addEventListener('click', (event) => {
            const action = event.target?.closest?.('[data-action]')?.dataset.action;
            if (!action) return;
            this.closeLegendMenu();
            this.handleLegendMenuAction(itemId, curveIndex, action);
        });
        document.addEventListener('mousedown', outside, true);
        this.legendMenu = { element: menu, outside };
    },

    closeLegendMenu() {
        if (!this.legendMenu) return false;
        document.removeEventListener('mousedown', this.legendMenu.outside, true);
        this.legendMenu.element.remove();
        this.legendMenu = null;
        return true;
    },

    handleLegendMenuAction(itemId, curveIndex, action) {
        const item = this.chartItem(itemId);
        const curves = item?.settings?.curves;
        if (!curves || !curves[curveIndex]) return;
        if (action === 'edit') {
            this.openDashboardItemSettings?.(itemId, { curveIndex });
            return;
        }
        if (action === 'axis') curves[curveIndex].yAxis = curves[curveIndex].yAxis === 'right' ? 'left' : 'right';
        else if (action === 'delete') curves.splice(curveIndex, 1);
        else return;
        this.markDirty();
        this.updateChartFromSettings(itemId);
    },

    // ---- pointer actions on the main chart -------------------------------------------------------------

    installChartInteractions(chart, canvas) {
        const container = canvas.parentElement ?? canvas;
        const local = (event) => {
            const rect = canvas.getBoundingClientRect();
            return { x: event.clientX - rect.left, y: event.clientY - rect.top };
        };
        const positionPixel = () => {
            const scale = chart.scales?.x;
            const p = chart.$arborix.currentPosition;
            if (!scale || !Number.isFinite(p) || p < scale.min || p > scale.max) return null;
            return scale.getPixelForValue(p);
        };
        const timeAtPixel = (x) => this.displayToCanonicalTime(chart.scales.x.getValueForPixel(x));

        container.addEventListener('pointerdown', (event) => {
            if (event.button !== 0) return;
            const { x, y } = local(event);
            if (legendEntryAt(chart, x, y) >= 0) return;
            event.stopPropagation();
            const line = positionPixel();
            if (line !== null && Math.abs(x - line) <= POSITION_HIT_PX && this.simulationCompleted) {
                this.startPositionDrag(chart, canvas, event, timeAtPixel, local);
                return;
            }
            this.startZoomSelection(chart, canvas, event, local);
        });
        container.addEventListener('pointermove', (event) => {
            if (!this.isComponentDragActive) event.stopPropagation();
            if (this.zoomSelectionContext || chart.$arborix.positionDrag) return;
            const { x, y } = local(event);
            const line = positionPixel();
            let cursor = 'default';
            if (legendEntryAt(chart, x, y) >= 0) cursor = 'pointer';
            else if (line !== null && Math.abs(x - line) <= POSITION_HIT_PX) cursor = 'col-resize';
            canvas.style.cursor = cursor;
            this.requestNativeCursor?.(cursor);
        });
        container.addEventListener('click', (event) => {
            event.stopPropagation();
            if (this.suppressNextChartClick) {
                this.suppressNextChartClick = false;
                return;
            }
            const { x, y } = local(event);
            if (legendEntryAt(chart, x, y) >= 0) return;
            const a = chart.chartArea;
            if (!a || x < a.left || x > a.right || y < a.top || y > a.bottom) return;
            const t = timeAtPixel(x);
            if (Number.isFinite(t)) this.updatePosition(Math.max(this.rangeStart, Math.min(this.rangeStop, t)));
        });
        container.addEventListener('contextmenu', (event) => {
            event.preventDefault();
            event.stopPropagation();
            const { x, y } = local(event);
            const index = legendEntryAt(chart, x, y);
            if (index >= 0) this.openLegendMenu(chart.$arborix.itemId, index, event.clientX, event.clientY);
        });
    },

    startPositionDrag(chart, canvas, event, timeAtPixel, local) {
        chart.$arborix.positionDrag = true;
        try {
            canvas.setPointerCapture?.(event.pointerId);
        } catch {
            // The pointer may already be gone.
        }
        document.body.style.cursor = 'col-resize';
        this.requestNativeCursor?.('col-resize');
        let last = 0;
        const move = (e) => {
            const stamp = Date.now();
            if (stamp - last < POSITION_DRAG_INTERVAL_MS) return;
            last = stamp;
            const t = timeAtPixel(local(e).x);
            if (Number.isFinite(t)) this.updatePosition(Math.max(this.rangeStart, Math.min(this.rangeStop, t)));
        };
        const up = () => {
            canvas.removeEventListener('pointermove', move);
            canvas.removeEventListener('pointerup', up);
            canvas.removeEventListener('pointercancel', up);
            chart.$arborix.positionDrag = false;
            this.suppressNextChartClick = true;
            document.body.style.cursor = '';
            this.requestNativeCursor?.('default');
        };
        canvas.addEventListener('pointermove', move);
        canvas.addEventListener('pointerup', up);
        canvas.addEventListener('pointercancel', up);
    },

    startZoomSelection(chart, canvas, event, local) {
        this.cancelZoomSelection();
        const a = chart.chartArea;
        if (!a) return;
        const clampX = (x) => Math.max(a.left, Math.min(a.right, x));
        const start = clampX(local(event).x);
        const context = {
            chart, itemId: chart.$arborix.itemId, startPixel: start, currentPixel: start, pointerId: event.pointerId,
            startValue: chart.scales.x.getValueForPixel(start), currentValue: chart.scales.x.getValueForPixel(start),
        };
        chart.$arborix.zoomOverlay = { active: true, startPixel: start, currentPixel: start };
        try {
            canvas.setPointerCapture?.(event.pointerId);
        } catch {
            // The pointer may already be gone.
        }
        const move = (e) => {
            context.currentPixel = clampX(local(e).x);
            context.currentValue = chart.scales.x.getValueForPixel(context.currentPixel);
            chart.$arborix.zoomOverlay.currentPixel = context.currentPixel;
            chart.draw();
        };
        const detach = () => {
            canvas.removeEventListener('pointermove', move);
            canvas.removeEventListener('pointerup', up);
            canvas.removeEventListener('pointercancel', cancel);
        };
        const finish = () => {
            detach();
            this.zoomSelectionContext = null;
            chart.$arborix.zoomOverlay = null;
            chart.draw();
        };
        function up() {
            context.finish(true);
        }
        function cancel() {
            context.finish(false);
        }
        context.finish = (apply) => {
            finish();
            if (!apply) return;
            const span = Math.abs(context.currentPixel - context.startPixel);
            const lo = Math.min(context.startValue, context.currentValue);
            const hi = Math.max(context.startValue, context.currentValue);
            if (span < ZOOM_MIN_PX || !Number.isFinite(lo) || !Number.isFinite(hi) || !(hi > lo)) return;
            this.suppressNextChartClick = true;
            this.applyZoomRange(this.displayToCanonicalTime(lo), this.displayToCanonicalTime(hi));
        };
        canvas.addEventListener('pointermove', move);
        canvas.addEventListener('pointerup', up);
        canvas.addEventListener('pointercancel', cancel);
        this.zoomSelectionContext = context;
    },

    // Escape or a new press: the overlay goes, nothing else changes.
    cancelZoomSelection() {
        const context = this.zoomSelectionContext;
        if (!context) return false;
        context.finish(false);
        return true;
    },

    // ---- zoom -------------------------------------------------------------------------------------------

    clearZoomStack() {
        this.zoomStack = [];
    },

    applyZoomRange(start, stop) {
        const next = zoomStep({ start: this.rangeStart, stop: this.rangeStop }, start, stop, this.simulationFromTime(), this.endOfData());
        if (!next) return;
        this.zoomStack.push({ start: this.rangeStart, stop: this.rangeStop });
        while (this.zoomStack.length > this.maxZoomStackDepth) this.zoomStack.shift();
        this.updateRange(next.start, next.stop, true);
    },

    handleKeyDown(event) {
        if (event.key !== 'Escape' && event.key !== 'Esc') return;
        if (!this.pageActive || event.defaultPrevented) return;
        if (this.dashboardAddMenu) {
            this.closeDashboardAddMenu?.();
            return;
        }
        if (this.closeLegendMenu()) return;
        if (this.cancelZoomSelection()) return;
        event.preventDefault();
        if (!this.simulationCompleted) return;
        const from = this.simulationFromTime();
        const end = this.endOfData();
        const previous = this.zoomStack.pop();
        if (previous) this.updateRange(previous.start, previous.stop, true);
        else if (Math.abs(this.rangeStart - from) > 1e-9 || Math.abs(this.rangeStop - end) > 1e-9) this.updateRange(from, end, true);
        else this.updatePosition(end);
    },

    chartMarkup(itemId) {
        const id = escapeHtml(itemId);
        return `<div class="chart-main-container"><canvas id="chart-${id}"></canvas></div>`
            + `<div class="chart-overview-container"><canvas id="overview-chart-${id}" height="36"></canvas></div>`;
    },
};
