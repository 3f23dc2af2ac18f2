// The data preview window: one column of a text input drawn over the input's
// independent variable, with an overview strip to move through it. The document window
// owns the data; this page asks for it, draws what it receives and asks the document
// window to change the column.

import * as ipc from './ipc.js';
import { drawChartFrame } from './lib/chart-frame.js';
import { formatNumber } from './lib/format-number.js';
import { drawShownRange } from './lib/overview-strip.js';
import { finitePoints, interpolateAt, RangeNavigator, thinPoints } from './lib/range-navigation.js';
import { neighbouringColumn } from './lib/dataio-rules.js';

export const ARBORIX_PRIMARY_COLOR = '#6CCC15';
export const ARBORIX_PRIMARY_FILL = 'rgba(108, 204, 21, 0.18)';
export const LEGEND_TEXT_COLOR = '#EBEBEB';
const GRID_COLOR = '#757575';
const POSITION_HIT_PX = 10;
const CLICK_MOVE_PX = 6;
const HANDLE_PX = 8;
const LEGEND_FORMAT = { sigDigits: 6, maxDecimals: 6 };

export class PreviewChartManager {
    constructor() {
        this.mainChart = null;
        this.overviewChart = null;
        this.mainCanvas = null;
        this.overviewCanvas = null;
        this.currentDataset = null;
        this.navigator = new RangeNavigator({ maxZoomStackDepth: 10 });
        this.zoomSelectionContext = null;
        this.pointerState = null;
        this.overviewDrag = null;
        this.lastInterpolationIndex = 0;
        this.currentColumnIndex = 0;
        this.independentColumnIndex = 0;
        this.columnCount = 0;
        this.columnTitles = [];
        this.columnUnits = [];
        this.points = [];
        this.cleanups = [];
    }

    get maxZoomStackDepth() { return this.navigator.maxZoomStackDepth; }
    get zoomStack() { return this.navigator.zoomStack; }
    get rangeStart() { return this.navigator.rangeStart; }
    get rangeStop() { return this.navigator.rangeStop; }
    get fullRangeStart() { return this.navigator.fullRangeStart; }
    get fullRangeEnd() { return this.navigator.fullRangeEnd; }
    get currentPosition() { return this.navigator.position; }

    initialize(mainCanvas, overviewCanvas) {
        if (!mainCanvas || !overviewCanvas || typeof window.Chart !== 'function') {
            console.error('[Preview Chart] the chart surfaces or Chart.js are missing');
            return false;
        }
        this.destroy();
        this.mainCanvas = mainCanvas;
        this.overviewCanvas = overviewCanvas;
        const manager = this;
        const scale = (display) => ({
            type: 'linear', display,
            grid: { color: GRID_COLOR, lineWidth: 1 }, border: { color: GRID_COLOR },
            ticks: { color: LEGEND_TEXT_COLOR },
        });
        // The main chart is drawn again on every move of the position line. Drawn on the
        // graphics device, each redraw of its thousands of small point marks was replayed
        // there, and the next frame waited for it far longer than the drawing itself took;
        // a canvas kept in memory draws them at once and hands over a finished picture.
        // The first request fixes the context's kind, so this comes before the chart's own.
        mainCanvas.getContext('2d', { willReadFrequently: true });
        this.mainChart = new window.Chart(mainCanvas, {
            type: 'line',
            data: { datasets: [this.mainDataset([])] },
            options: {
                parsing: false, responsive: true, maintainAspectRatio: false, animation: false,
                layout: { padding: { bottom: 5 } },
                plugins: {
                    tooltip: { enabled: false },
                    // At most a few points per pixel are drawn (the smallest and largest of
                    // each pixel kept), so a column of 200,000 values draws as fast as 2,000.
                    decimation: { enabled: true, algorithm: 'min-max' },
                    legend: {
                        position: 'top',
                        labels: {
                            color: LEGEND_TEXT_COLOR, font: { size: 11 }, usePointStyle: true, pointStyle: 'line', boxWidth: 8, boxHeight: 8, padding: 10,
                            generateLabels: (chart) => chart.data.datasets.map((ds, i) => ({
                                text: manager.legendText(), fillStyle: ds.borderColor, strokeStyle: ds.borderColor, fontColor: LEGEND_TEXT_COLOR,
                                lineWidth: 2, pointStyle: 'line', datasetIndex: i, hidden: false,
                            })),
                        },
                        onClick: () => {},
                    },
                },
                scales: {
                    x: scale(true),
                    y: { ...scale(true), ticks: { color: LEGEND_TEXT_COLOR, callback: (v) => formatNumber(v) } },
                },
            },
            plugins: [
                { id: 'previewBorder', beforeDraw: (chart) => drawChartFrame(chart, GRID_COLOR) },
                { id: 'previewPosition', afterDatasetsDraw: (chart) => this.drawPositionLine(chart) },
                { id: 'previewZoomBand', afterDraw: (chart) => this.drawZoomBand(chart) },
            ],
        });
        const container = overviewCanvas.parentElement;
        overviewCanvas.width = Math.max(150, (container?.clientWidth ?? 300) - 4);
        overviewCanvas.height = 36;
        this.overviewChart = new window.Chart(overviewCanvas, {
            type: 'line',
            data: { datasets: [{ data: [], borderColor: ARBORIX_PRIMARY_COLOR, borderWidth: 1, pointRadius: 0, tension: 0 }] },
            options: {
                parsing: false, responsive: false, animation: false,
                plugins: { legend: { display: false }, tooltip: { enabled: false } },
                scales: { x: { type: 'linear', display: false }, y: { type: 'linear', display: false } },
            },
            plugins: [{ id: 'previewRangeBox', afterDatasetsDraw: (chart) => this.drawRangeBox(chart) }],
        });
        this.attachPointerHandlers();
        return true;
    }

    mainDataset(points) {
        return {
            label: this.currentDataset?.seriesLabel ?? 'Series', data: points,
            borderColor: ARBORIX_PRIMARY_COLOR, borderWidth: 1, tension: 0, fill: true, backgroundColor: ARBORIX_PRIMARY_FILL,
            pointRadius: 1, pointBackgroundColor: ARBORIX_PRIMARY_COLOR, pointBorderColor: ARBORIX_PRIMARY_COLOR,
        };
    }

    legendText() {
        if (!this.currentDataset) return 'Preview \u2190';
        const { seriesLabel, yUnit, xValues, yValues } = this.currentDataset;
        const found = interpolateAt(xValues, yValues, this.navigator.position, this.lastInterpolationIndex);
        this.lastInterpolationIndex = found.index;
        const parts = [seriesLabel];
        if (yUnit) parts.push(`(${yUnit})`);
        if (found.value !== null && Number.isFinite(found.value)) parts.push(formatNumber(found.value, LEGEND_FORMAT));
        return `${parts.join(' ')} \u2190`;
    }

    updateData(message) {
        if (!message || !message.xValues?.length || !message.yValues?.length) {
            console.warn('[Preview Chart] a data message without values was ignored');
            return false;
        }
        this.currentDataset = {
            xValues: message.xValues, yValues: message.yValues, seriesLabel: message.yLabel || 'Series',
            yUnit: message.yUnit || '', xLabel: message.xLabel || 'Independent Variable',
        };
        this.currentColumnIndex = Number(message.dependentColumnIndex) || 0;
        this.independentColumnIndex = Number(message.independentColumnIndex) || 0;
        this.columnCount = Number(message.columnCount) || 0;
        this.columnTitles = message.columnTitles ?? [];
        this.columnUnits = message.columnUnits ?? [];
        if (!this.navigator.setData(message.xValues, message.preserveViewState === true)) {
            console.warn('[Preview Chart] the x values have no finite range');
            return false;
        }
        this.points = finitePoints(message.xValues, message.yValues);
        if (this.mainChart) {
            this.mainChart.data.datasets[0] = this.mainDataset(this.points);
            this.overviewChart.data.datasets[0].data = thinPoints(this.points, this.overviewCanvas.parentElement?.clientWidth ?? this.overviewCanvas.width);
            this.overviewChart.options.scales.x.min = this.navigator.fullRangeStart;
            this.overviewChart.options.scales.x.max = this.navigator.fullRangeEnd;
        }
        this.applyLimits();
        return true;
    }

    applyLimits() {
        if (!this.mainChart) return;
        this.mainChart.options.scales.x.min = this.navigator.rangeStart;
        this.mainChart.options.scales.x.max = this.navigator.rangeStop;
        this.mainChart.update('none');
        this.overviewChart.update('none');
    }

    setCurrentPosition(value) {
        if (this.navigator.setPosition(value)) this.mainChart?.update('none');
    }

    applyViewRange(start, stop, { preserveZoomStack = false } = {}) {
        if (this.navigator.apply(start, stop, { preserveZoomStack })) this.applyLimits();
    }

    handleEscape() {
        if (this.zoomSelectionContext) {
            this.zoomSelectionContext = null;
            this.mainChart?.draw();
            return;
        }
        this.navigator.escape();
        this.applyLimits();
    }

    // ---- drawing hooks ----


    drawPositionLine(chart) {
        const p = this.navigator.position;
        if (p === null || p < this.navigator.rangeStart || p > this.navigator.rangeStop) return;
        const { ctx, chartArea: a, scales } = chart;
        const x = Math.round(scales.x.getPixelForValue(p)) + 0.5;
        ctx.save();
        ctx.strokeStyle = 'rgba(200, 200, 200, 0.8)';
        ctx.lineWidth = 1;
        ctx.beginPath();
        ctx.moveTo(x, a.top);
        ctx.lineTo(x, a.bottom);
        ctx.stroke();
        ctx.restore();
    }

    drawZoomBand(chart) {
        const z = this.zoomSelectionContext;
        if (!z) return;
        const { ctx, chartArea: a } = chart;
        const left = Math.min(z.startX, z.currentX);
        const width = Math.abs(z.currentX - z.startX);
        ctx.save();
        ctx.fillStyle = 'rgba(200, 200, 200, 0.12)';
        ctx.strokeStyle = 'rgba(200, 200, 200, 0.35)';
        ctx.fillRect(left, a.top, width, a.bottom - a.top);
        ctx.strokeRect(left + 0.5, a.top + 0.5, width, a.bottom - a.top - 1);
        ctx.restore();
    }

    drawRangeBox(chart) {
        const { rangeStart, rangeStop } = this.navigator;
        if (!(rangeStop > rangeStart)) return;
        const { scales } = chart;
        drawShownRange(chart.ctx, chart.chartArea, scales.x.getPixelForValue(rangeStart),
            scales.x.getPixelForValue(rangeStop), 'rgba(200, 200, 200, 0.85)');
    }

    // ---- pointers ----

    mainX(event) {
        const rect = this.mainCanvas.getBoundingClientRect();
        const a = this.mainChart.chartArea;
        return Math.min(a.right, Math.max(a.left, event.clientX - rect.left));
    }

    overviewValue(event) {
        const rect = this.overviewCanvas.getBoundingClientRect();
        const a = this.overviewChart.chartArea;
        const fraction = rect.width > 0 ? (event.clientX - rect.left) / rect.width : 0;
        const pixel = Math.min(a.right, Math.max(a.left, a.left + fraction * (a.right - a.left)));
        return { pixel, value: this.overviewChart.scales.x.getValueForPixel(pixel) };
    }

    nearPositionLine(x) {
        const p = this.navigator.position;
        if (p === null || p < this.navigator.rangeStart || p > this.navigator.rangeStop) return false;
        return Math.abs(this.mainChart.scales.x.getPixelForValue(p) - x) <= POSITION_HIT_PX;
    }

    attachPointerHandlers() {
        const on = (element, type, handler) => {
            element.addEventListener(type, handler);
            this.cleanups.push(() => element.removeEventListener(type, handler));
        };
        const main = this.mainCanvas;
        on(main, 'pointerdown', (event) => {
            if (!this.currentDataset) return;
            const x = this.mainX(event);
            main.setPointerCapture?.(event.pointerId);
            if (this.nearPositionLine(x)) {
                this.pointerState = { pointerId: event.pointerId };
                this.setCurrentPosition(this.mainChart.scales.x.getValueForPixel(x));
                main.style.cursor = 'col-resize';
            } else {
                this.zoomSelectionContext = { startX: x, currentX: x, pointerId: event.pointerId };
            }
        });
        on(main, 'pointermove', (event) => {
            if (!this.mainChart?.chartArea) return;
            const x = this.mainX(event);
            if (this.pointerState) {
                this.setCurrentPosition(this.mainChart.scales.x.getValueForPixel(x));
            } else if (this.zoomSelectionContext) {
                this.zoomSelectionContext.currentX = x;
                this.mainChart.draw();
            } else {
                main.style.cursor = this.nearPositionLine(x) ? 'col-resize' : 'default';
            }
        });
        on(main, 'pointerup', (event) => {
            if (this.pointerState) {
                this.pointerState = null;
                return;
            }
            const z = this.zoomSelectionContext;
            if (!z) return;
            this.zoomSelectionContext = null;
            const x = this.mainX(event);
            const scale = this.mainChart.scales.x;
            if (Math.abs(x - z.startX) < CLICK_MOVE_PX) {
                this.setCurrentPosition(scale.getValueForPixel(z.startX));
                this.mainChart.draw();
                return;
            }
            const a = scale.getValueForPixel(Math.min(x, z.startX));
            const b = scale.getValueForPixel(Math.max(x, z.startX));
            this.applyViewRange(a, b);
        });
        const cancelMain = () => {
            this.pointerState = null;
            if (this.zoomSelectionContext) {
                this.zoomSelectionContext = null;
                this.mainChart?.draw();
            }
        };
        on(main, 'pointercancel', cancelMain);
        on(main, 'lostpointercapture', cancelMain);

        const overview = this.overviewCanvas;
        on(overview, 'pointerdown', (event) => {
            if (!this.currentDataset) return;
            const { pixel, value } = this.overviewValue(event);
            const scale = this.overviewChart.scales.x;
            const kind = this.navigator.overviewHit(pixel, scale.getPixelForValue(this.navigator.rangeStart), scale.getPixelForValue(this.navigator.rangeStop), HANDLE_PX);
            const origin = { range: this.navigator.range, offset: value - this.navigator.rangeStart };
            if (kind === 'centre') {
                const next = this.navigator.overviewDrag('centre', value, origin);
                this.applyViewRange(next.start, next.stop, { preserveZoomStack: true });
                return;
            }
            overview.setPointerCapture?.(event.pointerId);
            this.overviewDrag = { kind, origin };
        });
        on(overview, 'pointermove', (event) => {
            if (!this.overviewChart?.chartArea) return;
            const { pixel, value } = this.overviewValue(event);
            if (this.overviewDrag) {
                const next = this.navigator.overviewDrag(this.overviewDrag.kind, value, this.overviewDrag.origin);
                this.applyViewRange(next.start, next.stop, { preserveZoomStack: true });
                return;
            }
            const scale = this.overviewChart.scales.x;
            const kind = this.navigator.overviewHit(pixel, scale.getPixelForValue(this.navigator.rangeStart), scale.getPixelForValue(this.navigator.rangeStop), HANDLE_PX);
            overview.style.cursor = kind === 'start' || kind === 'end' ? 'col-resize' : kind === 'move' ? 'move' : 'default';
        });
        on(overview, 'pointerup', () => {
            const drag = this.overviewDrag;
            this.overviewDrag = null;
            if (!drag) return;
            const { start, stop } = drag.origin.range;
            if (Math.abs(start - this.navigator.rangeStart) > 1e-9 || Math.abs(stop - this.navigator.rangeStop) > 1e-9) this.navigator.zoomStack = [];
        });
        const cancelOverview = () => {
            const drag = this.overviewDrag;
            this.overviewDrag = null;
            if (drag) this.applyViewRange(drag.origin.range.start, drag.origin.range.stop, { preserveZoomStack: true });
        };
        on(overview, 'pointercancel', cancelOverview);
    }

    destroy() {
        this.cleanups.forEach((c) => c());
        this.cleanups = [];
        this.mainChart?.destroy();
        this.overviewChart?.destroy();
        this.mainChart = null;
        this.overviewChart = null;
    }
}

export class DataPreviewWindow {
    constructor() {
        this.mainWindowLabel = null;
        this.inputId = null;
        this.chartManager = new PreviewChartManager();
        this.isRendered = false;
        this.eventUnsubscribers = [];
        this.keyHandler = null;
    }

    async start() {
        await ipc.emit('preview-window-ready', {}).catch((e) => console.error('[Preview Window] ready failed:', e));
        this.eventUnsubscribers.push(await ipc.listen('init-preview', (payload) => this.onInit(payload)));
        this.eventUnsubscribers.push(await ipc.listen('preview-data-update', (payload) => this.onData(payload)));
        window.addEventListener('unload', () => this.dispose());
        await ipc.emit('ready-for-preview', {}).catch((e) => console.error('[Preview Window] ready failed:', e));
    }

    render() {
        const root = document.getElementById('preview-root');
        root.innerHTML = `<div class="preview-header" id="preview-header"><span class="preview-title"></span><button class="preview-close" title="Close" aria-label="Close">\u00d7</button></div>
            <div class="preview-content"><div class="preview-charts">
                <div class="preview-main"><canvas id="preview-main-chart"></canvas></div>
                <div class="preview-overview"><canvas id="preview-overview-chart"></canvas></div>
            </div></div>`;
        root.querySelector('.preview-close').addEventListener('click', () => this.close());
        root.querySelector('#preview-header').addEventListener('mousedown', (event) => {
            if (event.button !== 0 || event.target.closest('.preview-close')) return;
            ipc.startDraggingCurrentWindow().catch((e) => console.error('[Preview Window] dragging failed:', e));
        });
        this.chartManager.initialize(document.getElementById('preview-main-chart'), document.getElementById('preview-overview-chart'));
        this.isRendered = true;
    }

    onInit(payload) {
        this.mainWindowLabel = payload?.mainWindowLabel ?? null;
        this.inputId = payload?.inputId ?? null;
        this.render();
        if (!this.keyHandler) {
            this.keyHandler = (event) => this.onKey(event);
            document.addEventListener('keydown', this.keyHandler);
        }
        if (!this.mainWindowLabel || !this.inputId) return;
        ipc.emitTo(this.mainWindowLabel, 'preview-request-data', { inputId: this.inputId })
            .catch((e) => console.error('[Preview Window] asking for data failed:', e));
    }

    onData(message) {
        if (!message || message.inputId !== this.inputId) return;
        if (!this.isRendered) this.render();
        const title = document.querySelector('.preview-title');
        if (title) title.textContent = message.inputName ?? '';
        this.chartManager.updateData(message);
    }

    onKey(event) {
        if (event.key === 'Escape') {
            event.preventDefault();
            this.chartManager.handleEscape();
            return;
        }
        if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
        event.preventDefault();
        if (!this.mainWindowLabel || !this.inputId) return;
        const next = neighbouringColumn(this.chartManager.currentColumnIndex, this.chartManager.columnCount, event.key === 'ArrowRight' ? 1 : -1);
        if (next === null) return;
        ipc.emitTo(this.mainWindowLabel, 'preview-change-column', { inputId: this.inputId, columnIndex: next })
            .catch((e) => console.error('[Preview Window] asking for a column failed:', e));
    }

    async close() {
        try {
            if (this.mainWindowLabel) await ipc.emitTo(this.mainWindowLabel, 'preview-window-closed', { inputId: this.inputId });
            await ipc.hideCurrentWindow();
        } catch (error) {
            console.error('[Preview Window] closing failed:', error);
        }
    }

    dispose() {
        this.eventUnsubscribers.forEach((u) => u());
        this.eventUnsubscribers = [];
        if (this.keyHandler) document.removeEventListener('keydown', this.keyHandler);
        this.chartManager.destroy();
    }
}

window.PreviewChartManager = PreviewChartManager;
window.DataPreviewWindow = DataPreviewWindow;

// Chart.js is a deferred classic script: it has run before this module.
if (document.getElementById('preview-root')) {
    window.dataPreviewWindow = new DataPreviewWindow();
    window.dataPreviewWindow.start();
}
