// SensitivityModule's main content: the row of view buttons under the progress bar and
// the curve views that plot results over the independent variable (Simulations,
// Absolute and Relative sensitivities, Morris elementary effects with their time slider
// and scatter, Morris interactions, Extended FAST's first-order and total pair). Each
// fetch carries a request token and a key built from the selection: only the latest
// answer for the current selection and view is drawn. Dragging on a chart zooms, the
// overview strip moves the window, Escape walks back. Methods mixed into SensitivityModule.

import * as ipc from '../ipc.js';
import { escapeHtml, jsArg } from '../lib/escape.js';
import { formatNumber } from '../lib/format-number.js';
import * as ar from '../lib/analysis-records.js';
import * as sr from '../lib/sensitivity-results.js';
import { DomainNavigator, NAVIGATION_OPTIONS, sensitivityDomain, thinPoints, thinToLimit } from '../lib/range-navigation.js';
import { axisStyle, baseChartOptions, chartLibrary, frameBorderPlugin, legendStyle } from '../calibration/charts.js';

const M = 'window.arborixApp.sensitivityModule';
const OPTIONS = NAVIGATION_OPTIONS.sensitivity;
const ZOOM_MIN_PX = 6;
const HANDLE_HIT_PX = 4.5;
const SLIDER_HIT_PX = 14;
const element = (id) => (typeof document === 'undefined' ? null : document.getElementById(id));
const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());
const idOf = (view) => view.toLowerCase().replace(/[^a-z]+/g, '-');
const TWO_PART_VIEWS = new Set(['Elementary effects', 'Effects']);

// The drag band over a main chart, and the Morris slider line.
const overlayPlugin = {
    id: 'sensitivityOverlay',
    afterDatasetsDraw(chart) {
        const a = chart.chartArea;
        if (!a) return;
        const ctx = chart.ctx;
        const s = chart.$sensitivitySelection;
        if (s) {
            ctx.save();
            ctx.fillStyle = 'rgba(128, 128, 128, 0.25)';
            ctx.fillRect(Math.min(s.startPixel, s.currentPixel), a.top, Math.abs(s.currentPixel - s.startPixel), a.bottom - a.top);
            ctx.restore();
        }
        const slider = chart.$sensitivitySlider;
        if (Number.isFinite(slider)) {
            const x = chart.scales.x.getPixelForValue(slider);
            if (x >= a.left - 0.5 && x <= a.right + 0.5) {
                ctx.save();
                ctx.strokeStyle = 'rgba(200, 200, 200, 0.8)';
                ctx.lineWidth = 1;
                ctx.beginPath();
                ctx.moveTo(x, a.top);
                ctx.lineTo(x, a.bottom);
                ctx.stroke();
                ctx.restore();
            }
        }
    },
};

// The window shown on an overview strip.
const overviewRangePlugin = {
    id: 'sensitivityOverviewRange',
    afterDatasetsDraw(chart) {
        const r = chart.$sensitivityRange;
        const a = chart.chartArea;
        if (!r || !a || !(r.max > r.min)) return;
        const toPixel = (v) => a.left + ((v - r.min) / (r.max - r.min)) * (a.right - a.left);
        const x0 = toPixel(r.start);
        const x1 = toPixel(r.stop);
        const ctx = chart.ctx;
        ctx.save();
        ctx.fillStyle = 'rgba(255, 255, 255, 0.12)';
        ctx.fillRect(x0, a.top, x1 - x0, a.bottom - a.top);
        ctx.fillStyle = 'rgba(200, 200, 200, 0.9)';
        ctx.fillRect(x0 - 1, a.top, 2, a.bottom - a.top);
        ctx.fillRect(x1 - 1, a.top, 2, a.bottom - a.top);
        ctx.restore();
    },
};

// The points of a series sorted by x that fall in [start, stop], with one point either
// side so the line runs to the plot's edges.
function pointsInWindow(points, start, stop) {
    const n = points.length;
    if (n === 0 || !Number.isFinite(start) || !Number.isFinite(stop)) return points;
    let lo = 0;
    let hi = n;
    while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (points[mid].x < start) lo = mid + 1;
        else hi = mid;
    }
    let end = lo;
    while (end < n && points[end].x <= stop) end += 1;
    return points.slice(Math.max(0, lo - 1), Math.min(n, end + 1));
}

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

export const curveMethods = {
    initializeCurveState() {
        this.sensitivityMainContentArea = 'Simulations';
        this.sensitivityMainContentAreaByMethod = { ...sr.DEFAULT_VIEW_BY_METHOD };
        this.sensitivitySimulationsRequestToken = 0;
        this.sensitivityCharts = { main: null, overview: null, main2: null, overview2: null, scatter: null };
        this.sensitivityChartCleanups = [];
        this.sensitivityChartView = null;
        this.sensitivityZoom = new DomainNavigator(OPTIONS);
        this.sensitivityZoomSelection = null;
        this.resetSensitivityCurveState();
    },

    // A loaded or new workspace: default modes, remembered views, slider and window.
    resetSensitivityCurveState() {
        this.sensitivityMorrisStatisticMode = 'Mean';
        this.sensitivityMorrisElementaryCurveMode = 'Mean';
        this.sensitivityMorrisElementarySliderTime = Number.NaN;
        this.sensitivityMorrisElementaryScatterSeries = [];
        this.sensitivityMainContentAreaByMethod = { ...sr.DEFAULT_VIEW_BY_METHOD };
        this.sensitivityMainContentArea = sr.DEFAULT_VIEW_BY_METHOD[this.sensitivityMethod] ?? 'Simulations';
        this.sensitivityZoom = new DomainNavigator(OPTIONS);
        this.sensitivityZoomDomainKey = null;
    },

    activeSensitivityView() {
        return sr.resolveView(this.sensitivityMethod, this.sensitivityMainContentArea);
    },

    normalizeSensitivityMainContentAreas() {
        for (const method of ar.SENSITIVITY_METHODS) {
            this.sensitivityMainContentAreaByMethod[method] = sr.resolveView(method, this.sensitivityMainContentAreaByMethod[method]);
        }
        this.sensitivityMainContentArea = this.activeSensitivityView();
    },

    rememberSensitivityMainContentArea() {
        this.sensitivityMainContentAreaByMethod[this.sensitivityMethod] = this.activeSensitivityView();
    },

    restoreSensitivityMainContentArea() {
        this.sensitivityMainContentArea = sr.resolveView(this.sensitivityMethod, this.sensitivityMainContentAreaByMethod[this.sensitivityMethod]);
    },

    // ---- toolbar and panels -----------------------------------------------------------

    renderSensitivityMainContentToolbar() {
        const active = this.activeSensitivityView();
        let html = '<div class="sensitivity-view-buttons">' + sr.viewsOf(this.sensitivityMethod).map((view) => `<button type="button"`
            + ` class="sensitivity-main-content-button${view === active ? ' active' : ''}" data-view="${escapeHtml(view)}"`
            + ` onclick="${M}.setSensitivityMainContentArea(${jsArg(view)})">${escapeHtml(view)}</button>`).join('') + '</div>';
        if (this.sensitivityMethod === ar.MORRIS_SCREENING) {
            const mode = sr.normalizeStatisticMode(this.sensitivityMorrisStatisticMode);
            html += '<div class="analysis-toggle sensitivity-statistic-toggle">' + ['Mean', 'Mean*'].map((m) => `<button type="button"`
                + ` class="${m === mode ? 'active' : ''}" data-mode="${escapeHtml(m)}" onclick="${M}.setSensitivityMorrisStatisticMode(${jsArg(m)})">${escapeHtml(m)}</button>`).join('') + '</div>';
        }
        return html;
    },

    refreshSensitivityMainContentToolbar() {
        const row = typeof document === 'undefined' ? null : document.querySelector('#sensitivity-page .sensitivity-main-content-toolbar-row');
        if (row) row.innerHTML = this.renderSensitivityMainContentToolbar();
    },

    // The message a curve view shows instead of its charts, or null when it can draw.
    sensitivityCurveMessage(view) {
        if (view === 'Interactions' && this.morrisScreeningSettings.calculateInteractions === false) return sr.INTERACTIONS_OFF_TEXT;
        return this.sensitivityCurveRequest(view) ? null : sr.MISSING_SELECTION_TEXTS[view];
    },

    sensitivityCurveRequest(view = this.activeSensitivityView()) {
        const source = this.selectedAnalysisRecord('source');
        const target = this.selectedAnalysisRecord('target');
        return sr.curveRequest({
            view,
            active: this.activeSensitivitySelectionType,
            sourceName: source?.variableName?.trim() || null,
            targetName: target?.variableName?.trim() || null,
            statisticMode: this.sensitivityMorrisStatisticMode,
            calculateInteractions: this.morrisScreeningSettings.calculateInteractions,
        });
    },

    renderSensitivityMainContentPanels() {
        const active = this.activeSensitivityView();
        return sr.viewsOf(this.sensitivityMethod).map((view) => {
            let body;
            if (view === 'Ranking') body = this.renderSensitivityRankingPanel();
            else if (view === 'Identifiability') body = this.renderSensitivityIdentifiabilityPanel();
            else body = this.renderSensitivityCurvePanel(view);
            return `<div class="sensitivity-main-panel${view === active ? ' active' : ''}" data-view="${escapeHtml(view)}"`
                + ` id="sensitivity-panel-${idOf(view)}">${body}</div>`;
        }).join('');
    },

    // Only the active view has canvases: the chart ids exist once in the document.
    renderSensitivityCurvePanel(view) {
        if (view !== this.activeSensitivityView()) return '';
        const message = this.sensitivityCurveMessage(view);
        if (message) return `<div class="analysis-message sensitivity-curve-message">${escapeHtml(message)}</div>`;
        const pair = (suffix, extra = '') => `<div class="analysis-chart-panel${extra}">`
            + `<div class="analysis-main-chart"><canvas id="sensitivity-main-chart${suffix}"></canvas></div>`
            + `<div class="analysis-overview-chart"><canvas id="sensitivity-overview-chart${suffix}"></canvas></div></div>`;
        if (view === 'Elementary effects') {
            const mode = sr.normalizeCurveMode(this.sensitivityMorrisElementaryCurveMode);
            const toggle = '<div class="analysis-toggle sensitivity-curve-toggle">' + ['Mean', 'Std. dev.'].map((m) => `<button type="button"`
                + ` class="${m === mode ? 'active' : ''}" data-mode="${escapeHtml(m)}" onclick="${M}.setSensitivityMorrisElementaryCurveMode(${jsArg(m)})">${escapeHtml(m)}</button>`).join('') + '</div>';
            return '<div class="analysis-halves">'
                + `<div class="analysis-half">${toggle}${pair('')}</div>`
                + '<div class="analysis-half"><div class="analysis-chart-panel"><div class="analysis-scatter-chart"><canvas id="sensitivity-scatter-chart"></canvas>'
                + '<div class="analysis-overlay-text" id="sensitivity-scatter-message"></div></div></div></div></div>';
        }
        if (view === 'Effects') return `<div class="analysis-halves"><div class="analysis-half">${pair('')}</div><div class="analysis-half">${pair('-2')}</div></div>`;
        return pair('');
    },

    // Rendering the page schedules this: the active view takes over its panel.
    renderSensitivityMainContentViews() {
        const view = this.activeSensitivityView();
        if (view === 'Ranking' || view === 'Identifiability') {
            this.teardownSensitivityCurveCharts();
            if (view === 'Ranking') void this.refreshSensitivityRankingView();
            else void this.refreshSensitivityIdentifiabilityView();
            return;
        }
        void this.refreshSensitivityCurveView();
    },

    setSensitivityMainContentArea(area) {
        const view = sr.resolveView(this.sensitivityMethod, area);
        if (view === this.activeSensitivityView() && view === this.sensitivityMainContentArea) return;
        this.sensitivityMainContentArea = view;
        this.rememberSensitivityMainContentArea();
        this.refreshSensitivityMainContentToolbar();
        this.refreshSensitivityMainContentArea();
    },

    setSensitivityMorrisStatisticMode(mode) {
        if (this.sensitivityMethod !== ar.MORRIS_SCREENING) return;
        const next = sr.normalizeStatisticMode(mode);
        if (next === this.sensitivityMorrisStatisticMode) return;
        this.sensitivityMorrisStatisticMode = next;
        this.markDirty();
        this.refreshSensitivityMainContentToolbar();
        this.refreshSensitivityActiveMainView();
    },

    setSensitivityMorrisElementaryCurveMode(mode) {
        if (this.activeSensitivityView() !== 'Elementary effects') return;
        const next = sr.normalizeCurveMode(mode);
        if (next === this.sensitivityMorrisElementaryCurveMode) return;
        this.sensitivityMorrisElementaryCurveMode = next;
        for (const button of document.querySelectorAll('#sensitivity-page .sensitivity-curve-toggle button')) {
            button.classList.toggle('active', button.dataset.mode === next);
        }
        void this.refreshSensitivityCurveView();
    },

    refreshSensitivityMainContentArea() {
        this.teardownSensitivityCharts();
        const wrapper = typeof document === 'undefined' ? null : document.querySelector('#sensitivity-main-content .content-wrapper');
        if (!wrapper) return;
        wrapper.innerHTML = this.renderSensitivityMainContentPanels();
        this.renderSensitivityMainContentViews();
    },

    refreshSensitivityActiveMainView() {
        const view = this.activeSensitivityView();
        if (view === 'Ranking') return this.refreshSensitivityRankingView();
        if (view === 'Identifiability') return this.refreshSensitivityIdentifiabilityView();
        return this.refreshSensitivityCurveView();
    },

    refreshSensitivitySimulationsContentForSelectionChange() {
        if (!this.isCurrentPage() && typeof document !== 'undefined' && !document.getElementById('sensitivity-main-content')) return;
        this.refreshSensitivityMainContentArea();
    },

    // ---- charts ---------------------------------------------------------------------------

    teardownSensitivityCurveCharts() {
        this.sensitivityZoomSelection?.finish(true);
        for (const off of this.sensitivityChartCleanups.splice(0)) off();
        this.sensitivitySimulationsRequestToken += 1;
        for (const key of Object.keys(this.sensitivityCharts)) {
            this.sensitivityCharts[key]?.destroy();
            this.sensitivityCharts[key] = null;
        }
        this.sensitivityChartView = null;
    },

    teardownSensitivityCharts() {
        this.teardownSensitivityCurveCharts();
        this.teardownSensitivitySummaryCharts?.();
    },

    displayTime(t) {
        const s = this.simulation;
        return typeof s?.canonicalToDisplayTime === 'function' ? s.canonicalToDisplayTime(t) : t;
    },

    isSensitivityDateTime() {
        return typeof this.simulation?.isDateTimeMode === 'function' && this.simulation.isDateTimeMode() === true;
    },

    // The window's domain: the simulation's time range (display units).
    ensureSensitivityZoomDomain() {
        const s = this.simulation;
        const from = typeof s?.getSimulationFromValue === 'function' ? Number(s.getSimulationFromValue()) : Number.NaN;
        const till = typeof s?.getSimulationTillValue === 'function' ? Number(s.getSimulationTillValue()) : Number.NaN;
        const canonical = sensitivityDomain(from, till);
        const min = this.displayTime(canonical.min);
        const max = this.displayTime(canonical.max);
        const key = `${min}:${max}`;
        if (key !== this.sensitivityZoomDomainKey && Number.isFinite(min) && Number.isFinite(max) && max > min) {
            this.sensitivityZoomDomainKey = key;
            this.sensitivityZoom.setDomain(min, max);
        }
        return this.sensitivityZoom;
    },

    createSensitivityCharts(view) {
        const Chart = chartLibrary();
        const canvases = [element('sensitivity-main-chart'), element('sensitivity-overview-chart')];
        if (view === 'Effects') canvases.push(element('sensitivity-main-chart-2'), element('sensitivity-overview-chart-2'));
        if (view === 'Elementary effects') canvases.push(element('sensitivity-scatter-chart'));
        if (!Chart || canvases.some((c) => !c)) return false;
        const c = this.sensitivityCharts;
        if (this.sensitivityChartView === view && c.main?.canvas === canvases[0]) return true;
        this.teardownSensitivityCurveCharts();
        const mainOptions = (withLegend) => {
            const options = baseChartOptions();
            const x = axisStyle(null);
            x.type = 'linear';
            x.ticks.maxRotation = 0;
            x.ticks.minRotation = 0;
            if (this.isSensitivityDateTime()) x.ticks.callback = (value, index, ticks) => this.simulation?.formatDateTimeAxisTick?.(value, index, ticks) ?? formatNumber(value);
            options.scales = { x, y: { ...axisStyle(''), type: 'linear' } };
            options.elements = { point: { radius: 0, hoverRadius: 0, hitRadius: 0 }, line: { borderWidth: 1.5, tension: 0 } };
            if (withLegend) {
                options.plugins.legend = legendStyle();
                options.plugins.legend.onClick = (event, item, legend) => {
                    Chart.defaults.plugins.legend.onClick.call(legend, event, item, legend);
                    this.afterSensitivityLegendToggle(item.datasetIndex);
                };
            }
            return options;
        };
        const overviewOptions = () => {
            const options = baseChartOptions();
            options.layout = { padding: 0 };
            options.scales = { x: { type: 'linear', display: false }, y: { type: 'linear', display: false, stacked: view === 'Effects', min: view === 'Effects' ? 0 : undefined } };
            options.elements = { point: { radius: 0, hoverRadius: 0, hitRadius: 0 }, line: { borderWidth: 1 } };
            return options;
        };
        const stackedOptions = (options) => {
            options.scales.y.stacked = true;
            options.scales.y.min = 0;
            return options;
        };
        const line = (canvas, options) => new Chart(canvas, { type: 'line', data: { datasets: [] }, options, plugins: [overlayPlugin, frameBorderPlugin] });
        c.main = line(canvases[0], view === 'Effects' ? stackedOptions(mainOptions(true)) : mainOptions(true));
        c.overview = new Chart(canvases[1], { type: 'line', data: { datasets: [] }, options: overviewOptions(), plugins: [overviewRangePlugin] });
        this.sensitivityChartCleanups.push(this.attachSensitivityZoomSelection(c.main), this.attachSensitivityOverview(c.overview));
        if (view === 'Effects') {
            c.main2 = line(canvases[2], stackedOptions(mainOptions(false)));
            c.overview2 = new Chart(canvases[3], { type: 'line', data: { datasets: [] }, options: overviewOptions(), plugins: [overviewRangePlugin] });
            this.sensitivityChartCleanups.push(this.attachSensitivityZoomSelection(c.main2), this.attachSensitivityOverview(c.overview2));
        }
        if (view === 'Elementary effects') {
            const options = baseChartOptions();
            options.scales = { x: { ...axisStyle('Mean'), type: 'linear' }, y: { ...axisStyle('Std. Dev.'), type: 'linear' } };
            c.scatter = new Chart(element('sensitivity-scatter-chart'), { type: 'scatter', data: { datasets: [] }, options, plugins: [frameBorderPlugin] });
            this.sensitivityChartCleanups.push(this.attachSensitivitySlider(c.main));
        }
        this.sensitivityChartView = view;
        return true;
    },

    afterSensitivityLegendToggle() {
        const c = this.sensitivityCharts;
        if (this.sensitivityChartView === 'Effects' && c.main && c.main2) {
            c.main2.data.datasets.forEach((d, i) => c.main2.setDatasetVisibility(i, c.main.isDatasetVisible(i)));
            c.main2.update('none');
        }
        if (this.sensitivityChartView === 'Elementary effects') this.drawSensitivityScatter();
    },

    // ---- fetching and drawing a curve view ------------------------------------------------

    async refreshSensitivityCurveView() {
        const view = this.activeSensitivityView();
        if (sr.SUMMARY_VIEWS.includes(view)) return;
        const request = this.sensitivityCurveRequest(view);
        if (!request) {
            this.teardownSensitivityCurveCharts();
            return;
        }
        if (!this.createSensitivityCharts(view)) return;
        this.sensitivitySimulationsRequestToken += 1;
        const token = this.sensitivitySimulationsRequestToken;
        let result = null;
        try {
            result = await ipc.invoke(request.command, request.args);
        } catch (error) {
            this.logFailure(`${request.command} failed`, error);
            result = { available: false };
        }
        if (token !== this.sensitivitySimulationsRequestToken || this.activeSensitivityView() !== view) return;
        if (this.sensitivityCurveRequest(view)?.key !== request.key) return;
        this.drawSensitivityCurveResult(view, request, result);
    },

    sensitivityDisplayName(name) {
        return name ? this.displayComponentName(name) : name;
    },

    drawSensitivityCurveResult(view, request, result) {
        const c = this.sensitivityCharts;
        if (!c.main) return;
        const toDisplay = (x) => this.displayTime(x);
        const sources = this.enabledAnalysisSourceNames();
        const targets = this.enabledAnalysisTargetNames();
        const sourceName = request.args.sourceName ?? null;
        const targetName = request.args.targetName ?? null;
        const sourceLabel = sourceName ? this.sensitivityDisplayName(sourceName) : '';
        const targetLabel = targetName ? this.sensitivityDisplayName(targetName) : '';
        const lineSet = (label, canonical, data, colour, extra = {}) => ({
            label, canonicalLabel: canonical, data, borderColor: colour, backgroundColor: colour, borderWidth: 1.5, pointRadius: 0, showLine: true, ...extra,
        });
        let datasets = [];
        let datasets2 = [];
        let yTitle = '';
        let yTitle2 = '';
        if (view === 'Simulations') {
            const r = sr.normalizePairResult(result, ['referenceValues', 'forwardValues', 'backwardValues']);
            const pts = (k) => (r.available ? sr.finitePoints(r.independentValues, r[k], toDisplay) : []);
            datasets = [
                lineSet('Reference', 'Reference', pts('referenceValues'), '#6CCC15'),
                lineSet(sourceLabel ? `Forward (${sourceLabel})` : 'Forward', 'Forward', pts('forwardValues'), '#FFFFFF'),
                lineSet(sourceLabel ? `Backward (${sourceLabel})` : 'Backward', 'Backward', pts('backwardValues'), '#B8B8B8'),
            ];
            const unit = ar.unitOfComponent(this.analysisComponentLists(), targetName);
            yTitle = `${targetLabel} (${unit})`;
        } else if (view === 'Absolute sensitivities') {
            const r = sr.normalizePairResult(result, ['absoluteValues']);
            const label = sourceLabel && targetLabel ? `d(${targetLabel}) / d(${sourceLabel})` : 'Absolute sensitivity';
            datasets = [lineSet(label, label, r.available ? sr.finitePoints(r.independentValues, r.absoluteValues, toDisplay) : [], '#6CCC15')];
            yTitle = label;
        } else {
            const keyOf = { 'Relative sensitivities': ['relativeValues'], 'Elementary effects': ['effectValues', 'stdDevValues'],
                Interactions: ['interactionValues'], Effects: ['firstOrderValues', 'totalValues'] }[view];
            const r = sr.normalizeCurveResult(result, keyOf, view === 'Relative sensitivities' ? 'Curve' : 'Source');
            const order = view === 'Relative sensitivities' && request.args.selectionType === 'source' ? targets : sources;
            const curves = sr.orderCurves(r.curves, order);
            const mode = sr.normalizeCurveMode(this.sensitivityMorrisElementaryCurveMode);
            const seriesKey = view === 'Elementary effects' ? (mode === 'Std. dev.' ? 'stdDevValues' : 'effectValues') : keyOf[0];
            const scatter = [];
            curves.forEach((curve, i) => {
                const colour = sr.curveColour(curve.name, i, sources);
                const label = this.sensitivityDisplayName(curve.name);
                if (view === 'Effects') {
                    const first = sr.finitePoints(curve.independentValues, curve.firstOrderValues, toDisplay);
                    const total = sr.finitePoints(curve.independentValues, curve.totalValues, toDisplay);
                    if (first.length === 0 || total.length === 0) return;
                    const style = { fill: true, borderWidth: 0.75, backgroundColor: `${colour}99` };
                    datasets.push(lineSet(label, curve.name, first, colour, style));
                    datasets2.push(lineSet(label, curve.name, total, colour, style));
                    return;
                }
                const points = sr.finitePoints(curve.independentValues, curve[seriesKey], toDisplay);
                if (points.length === 0) return;
                datasets.push(lineSet(label, curve.name, points, colour));
                if (view === 'Elementary effects') {
                    scatter.push({ name: curve.name, independentValues: curve.independentValues.map(toDisplay), effectValues: curve.effectValues,
                        stdDevValues: curve.stdDevValues, colour });
                }
            });
            if (view === 'Relative sensitivities') yTitle = 'Relative sensitivity';
            if (view === 'Elementary effects') {
                yTitle = mode === 'Std. dev.' ? 'Elementary effect (Std. dev.)' : `Elementary effect (${sr.normalizeStatisticMode(this.sensitivityMorrisStatisticMode)})`;
                this.sensitivityMorrisElementaryScatterSeries = scatter;
            }
            if (view === 'Interactions') yTitle = `Interaction effect (${sourceLabel || 'Selected source'})`;
            if (view === 'Effects') {
                yTitle = targetLabel ? `${targetLabel} First order effects` : 'First order effects';
                yTitle2 = targetLabel ? `${targetLabel} Total effects` : 'Total effects';
            }
        }
        const apply = (chart, overview, sets, title) => {
            if (!chart) return;
            // The chart draws about a point per pixel of the window; the full series stays
            // with the dataset for the next zoom.
            for (const d of sets) d.fullData = d.data;
            chart.data.datasets = sets;
            chart.options.scales.y.title = { display: title !== '', text: title, color: '#EBEBEB', font: { size: 11 } };
            if (overview) {
                overview.data.datasets = sets.map((d) => ({ ...d, fullData: null, data: thinToLimit(d.fullData ?? d.data, OPTIONS.overviewLimit), borderWidth: 1, hidden: false }));
            }
        };
        apply(c.main, c.overview, datasets, yTitle);
        apply(c.main2, c.overview2, datasets2, yTitle2);
        this.applySensitivityZoom();
        if (c.main2) c.main2.data.datasets.forEach((d, i) => c.main2.setDatasetVisibility(i, c.main.isDatasetVisible(i)));
        for (const chart of [c.main, c.overview, c.main2, c.overview2]) chart?.update('none');
        if (view === 'Elementary effects') this.drawSensitivityScatter();
    },

    // The window on the main charts, the whole domain on the overviews.
    applySensitivityZoom() {
        const z = this.ensureSensitivityZoomDomain();
        const c = this.sensitivityCharts;
        for (const chart of [c.main, c.main2]) {
            if (!chart) continue;
            chart.options.scales.x.min = z.start;
            chart.options.scales.x.max = z.stop;
            const width = chart.chartArea ? chart.chartArea.right - chart.chartArea.left : chart.width;
            for (const d of chart.data.datasets) if (d.fullData) d.data = thinPoints(pointsInWindow(d.fullData, z.start, z.stop), width);
        }
        for (const strip of [c.overview, c.overview2]) {
            if (!strip) continue;
            strip.options.scales.x.min = z.domainMin;
            strip.options.scales.x.max = z.domainMax;
            strip.$sensitivityRange = { start: z.start, stop: z.stop, min: z.domainMin, max: z.domainMax };
        }
        if (this.sensitivityChartView === 'Elementary effects' && c.main) {
            let t = this.sensitivityMorrisElementarySliderTime;
            if (!Number.isFinite(t)) t = z.start;
            t = Math.min(z.stop, Math.max(z.start, t));
            this.sensitivityMorrisElementarySliderTime = t;
            c.main.$sensitivitySlider = t;
        }
    },

    redrawSensitivityZoom() {
        this.applySensitivityZoom();
        const c = this.sensitivityCharts;
        for (const chart of [c.main, c.overview, c.main2, c.overview2]) chart?.update('none');
        if (this.sensitivityChartView === 'Elementary effects') this.drawSensitivityScatter();
    },

    // Escape: the drag first, then the zoom stack, then the whole domain.
    handleSensitivityEscape(event) {
        if (this.sensitivityZoomSelection) {
            this.sensitivityZoomSelection.finish(true);
            event?.preventDefault?.();
            return;
        }
        if (!this.sensitivityCharts.main) return;
        if (this.ensureSensitivityZoomDomain().escape()) {
            this.redrawSensitivityZoom();
            event?.preventDefault?.();
        }
    },

    attachSensitivityZoomSelection(chart) {
        const canvas = chart.canvas;
        const down = (event) => {
            if (event.button !== 0 || this.sensitivityZoomSelection || this.sensitivitySliderDrag) return;
            const p = canvasPoint(canvas, event);
            if (!insideArea(chart, p.x, p.y) || legendItemAt(chart, p.x, p.y)) return;
            const a = chart.chartArea;
            const clampX = (x) => Math.min(a.right, Math.max(a.left, x));
            const valueAt = (x) => chart.scales.x.getValueForPixel(x);
            const startPixel = clampX(p.x);
            const context = { chart, startPixel, currentPixel: startPixel };
            const move = (e) => {
                context.currentPixel = clampX(canvasPoint(canvas, e).x);
                chart.$sensitivitySelection = context;
                chart.draw();
            };
            const up = () => context.finish(false);
            context.finish = (cancelled) => {
                document.removeEventListener('mousemove', move);
                document.removeEventListener('mouseup', up);
                chart.$sensitivitySelection = null;
                this.sensitivityZoomSelection = null;
                chart.draw();
                if (cancelled || Math.abs(context.currentPixel - context.startPixel) < ZOOM_MIN_PX) return;
                const s = valueAt(context.startPixel);
                const e = valueAt(context.currentPixel);
                this.sensitivityZoomEndedAt = now();
                if (this.ensureSensitivityZoomDomain().zoomTo(Math.min(s, e), Math.max(s, e))) this.redrawSensitivityZoom();
            };
            this.sensitivityZoomSelection = context;
            document.addEventListener('mousemove', move);
            document.addEventListener('mouseup', up);
        };
        canvas.addEventListener('mousedown', down);
        return () => canvas.removeEventListener('mousedown', down);
    },

    attachSensitivityOverview(strip) {
        const canvas = strip.canvas;
        const geometry = (event) => {
            const z = this.ensureSensitivityZoomDomain();
            const a = strip.chartArea;
            const px = canvasPoint(canvas, event).x;
            const span = z.domainMax - z.domainMin || 1;
            const toValue = (x) => z.domainMin + ((x - a.left) / (a.right - a.left || 1)) * span;
            const toPixel = (v) => a.left + ((v - z.domainMin) / span) * (a.right - a.left);
            return { z, px, value: Math.min(z.domainMax, Math.max(z.domainMin, toValue(px))), toPixel };
        };
        const down = (event) => {
            if (event.button !== 0 || !strip.chartArea) return;
            const g = geometry(event);
            const hit = g.z.overviewHit(g.px, g.toPixel(g.z.start), g.toPixel(g.z.stop), HANDLE_HIT_PX);
            if (hit === 'outside') {
                const next = g.z.centreOn(g.value);
                if (g.z.setRange(next.start, next.stop, { keepStack: true, fromOverview: true })) this.redrawSensitivityZoom();
                return;
            }
            const origin = { start: g.z.start, stop: g.z.stop };
            const grab = g.value;
            const move = (e) => {
                const next = g.z.overviewDrag(hit, geometry(e).value, origin, grab);
                if (g.z.setRange(next.start, next.stop, { keepStack: true, fromOverview: true })) this.redrawSensitivityZoom();
            };
            const up = () => {
                document.removeEventListener('mousemove', move);
                document.removeEventListener('mouseup', up);
            };
            document.addEventListener('mousemove', move);
            document.addEventListener('mouseup', up);
            event.preventDefault();
        };
        canvas.addEventListener('mousedown', down);
        return () => canvas.removeEventListener('mousedown', down);
    },

    // ---- the Morris slider and scatter -----------------------------------------------------

    setSensitivityMorrisSliderTime(t) {
        const z = this.ensureSensitivityZoomDomain();
        const next = Math.min(z.stop, Math.max(z.start, t));
        if (Number.isFinite(this.sensitivityMorrisElementarySliderTime) && Math.abs(next - this.sensitivityMorrisElementarySliderTime) < 1e-9) return;
        this.sensitivityMorrisElementarySliderTime = next;
        const main = this.sensitivityCharts.main;
        if (main) {
            main.$sensitivitySlider = next;
            main.draw();
        }
        this.drawSensitivityScatter();
    },

    attachSensitivitySlider(chart) {
        const canvas = chart.canvas;
        const near = (p) => {
            const t = chart.$sensitivitySlider;
            return Number.isFinite(t) && Math.abs(chart.scales.x.getPixelForValue(t) - p.x) <= SLIDER_HIT_PX && insideArea(chart, p.x, p.y);
        };
        const down = (event) => {
            const p = canvasPoint(canvas, event);
            if (event.button !== 0 || !near(p)) return;
            event.stopImmediatePropagation();
            event.preventDefault();
            let last = 0;
            this.sensitivitySliderDrag = true;
            const move = (e) => {
                const t = now();
                if (t - last < 8) return;
                last = t;
                const a = chart.chartArea;
                const x = Math.min(a.right, Math.max(a.left, canvasPoint(canvas, e).x));
                this.setSensitivityMorrisSliderTime(chart.scales.x.getValueForPixel(x));
            };
            const up = () => {
                document.removeEventListener('mousemove', move);
                document.removeEventListener('mouseup', up);
                this.sensitivitySliderDrag = false;
                this.sensitivityZoomEndedAt = now();
            };
            document.addEventListener('mousemove', move);
            document.addEventListener('mouseup', up);
        };
        const click = (event) => {
            const p = canvasPoint(canvas, event);
            if (!insideArea(chart, p.x, p.y) || legendItemAt(chart, p.x, p.y)) return;
            if (this.sensitivityZoomEndedAt && now() - this.sensitivityZoomEndedAt < 10) return;
            this.setSensitivityMorrisSliderTime(chart.scales.x.getValueForPixel(p.x));
        };
        const hover = (event) => {
            if (this.sensitivityZoomSelection) return;
            canvas.style.cursor = near(canvasPoint(canvas, event)) ? 'col-resize' : OPTIONS.idleCursor;
        };
        // Registered before the zoom's handler on the same canvas would be, so a press on
        // the line drags it rather than starting a zoom.
        canvas.addEventListener('mousedown', down, true);
        canvas.addEventListener('click', click);
        canvas.addEventListener('mousemove', hover);
        return () => {
            canvas.removeEventListener('mousedown', down, true);
            canvas.removeEventListener('click', click);
            canvas.removeEventListener('mousemove', hover);
        };
    },

    drawSensitivityScatter() {
        const c = this.sensitivityCharts;
        const scatter = c.scatter;
        const message = element('sensitivity-scatter-message');
        if (!scatter || !c.main) return;
        const z = this.ensureSensitivityZoomDomain();
        const series = this.sensitivityMorrisElementaryScatterSeries;
        const visible = new Set(c.main.data.datasets.filter((d, i) => c.main.isDatasetVisible(i)).map((d) => d.canonicalLabel));
        const shown = series.filter((s) => visible.has(s.name));
        const datasets = [];
        const highlights = [];
        let inside = 0;
        for (const s of shown) {
            const points = [];
            let best = null;
            for (let i = 0; i < s.independentValues.length; i += 1) {
                const t = s.independentValues[i];
                const x = s.effectValues[i];
                const y = s.stdDevValues[i];
                if (!Number.isFinite(t) || !Number.isFinite(x) || !Number.isFinite(y)) continue;
                if (t >= z.start && t <= z.stop) points.push({ x, y });
                const d = Math.abs(t - this.sensitivityMorrisElementarySliderTime);
                if (!best || d < best.d) best = { d, x, y };
            }
            inside += points.length;
            datasets.push({ label: s.name, data: points, pointRadius: 1, pointHitRadius: 3, backgroundColor: s.colour, borderColor: s.colour });
            if (best) highlights.push({ label: `${s.name} (slider)`, data: [{ x: best.x, y: best.y }], pointRadius: 3.5, backgroundColor: s.colour,
                borderColor: '#FFFFFF', borderWidth: 1, order: -1 });
        }
        let text = '';
        if (series.length > 0 && shown.length === 0) text = 'All curves are hidden in the top chart legend.';
        else if (shown.length > 0 && inside === 0) text = 'No points in the current time range.';
        scatter.data.datasets = series.length === 0 ? [] : [...datasets, ...highlights];
        scatter.options.scales.x.title.text = sr.normalizeStatisticMode(this.sensitivityMorrisStatisticMode);
        scatter.options.scales.x.title.display = true;
        scatter.update('none');
        if (message) message.textContent = text;
    },
};
