// UncertaintyModule's result charts: on top the distribution of the selected target over
// time (six curves with shaded bands, a zoomable x window and an overview strip) or the
// sampled histogram of the selected source; below, the running average variance of
// every target on a logarithmic axis. Results are fetched while the run progresses:
// refresh passes are serialised (requests during a pass collapse into one more pass),
// deferred while the page is hidden, and answers older than the latest pass are dropped.
// Methods mixed into UncertaintyModule.

import * as ipc from '../ipc.js';
import { formatNumber } from '../lib/format-number.js';
import { getEvenTickStep } from '../lib/ticks.js';
import { DomainNavigator, NAVIGATION_OPTIONS, firstUsableDomain, thinToLimit } from '../lib/range-navigation.js';
import { attachOverviewStrip, makeDragBandPlugin, makeOverviewWindowPlugin } from '../lib/overview-strip.js';
import * as u from '../lib/uncertainty.js';
import { axisStyle, baseChartOptions, chartLibrary, frameBorderPlugin, legendStyle, staleChart } from '../calibration/charts.js';

const OPTIONS = NAVIGATION_OPTIONS.uncertainty;
const ZOOM_MIN_PX = 6;
const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);
const element = (id) => (typeof document === 'undefined' ? null : document.getElementById(id));
const canvasPoint = (canvas, event) => {
    const box = canvas.getBoundingClientRect();
    return { x: event.clientX - box.left, y: event.clientY - box.top };
};
const insideArea = (chart, x, y) => {
    const a = chart.chartArea;
    return Boolean(a) && x >= a.left && x <= a.right && y >= a.top && y <= a.bottom;
};
const legendItemAt = (chart, x, y) => (chart.legend?.legendHitBoxes ?? [])
    .some((box) => x >= box.left && x <= box.left + box.width && y >= box.top && y <= box.top + box.height);

function pathThrough(chart, points) {
    const { ctx, scales } = chart;
    ctx.beginPath();
    points.forEach((p, i) => {
        const x = scales.x.getPixelForValue(p.x);
        const y = scales.y.getPixelForValue(p.y);
        if (i === 0) ctx.moveTo(x, y);
        else ctx.lineTo(x, y);
    });
}

// The bands between Max and Min and between 95 and 5, under the curves, clipped to the
// plot area; then the mean once more on top so that no band or curve hides it.
const targetBandsPlugin = {
    id: 'uncertaintyTargetBands',
    beforeDatasetsDraw(chart) {
        const curves = chart.data.datasets.map((d, i) => ({ label: d.label, data: d.data, visible: chart.isDatasetVisible(i) }));
        const a = chart.chartArea;
        const { ctx } = chart;
        for (const band of u.visibleBands(curves)) {
            ctx.save();
            ctx.beginPath();
            ctx.rect(a.left, a.top, a.right - a.left, a.bottom - a.top);
            ctx.clip();
            pathThrough(chart, band.outline);
            ctx.closePath();
            ctx.fillStyle = band.fill;
            ctx.fill();
            ctx.restore();
        }
    },
    afterDatasetsDraw(chart) {
        const i = chart.data.datasets.findIndex((d) => d.label === 'Mean');
        if (i < 0 || !chart.isDatasetVisible(i)) return;
        const d = chart.data.datasets[i];
        const points = d.data.filter((p) => isNumber(p.x) && isNumber(p.y));
        if (points.length < 2) return;
        const a = chart.chartArea;
        const { ctx } = chart;
        ctx.save();
        ctx.beginPath();
        ctx.rect(a.left, a.top, a.right - a.left, a.bottom - a.top);
        ctx.clip();
        pathThrough(chart, points);
        ctx.strokeStyle = d.borderColor;
        ctx.lineWidth = d.borderWidth ?? 1;
        ctx.stroke();
        ctx.restore();
    },
};

const selectionBandPlugin = makeDragBandPlugin('uncertaintyZoomSelection', '$uncertaintySelection');

const overviewWindowPlugin = makeOverviewWindowPlugin('uncertaintyOverviewWindow', '$uncertaintyWindow');

const lineDataset = (curve, extra = {}) => ({
    label: curve.label, data: curve.data, borderColor: curve.colour, backgroundColor: curve.colour,
    borderWidth: 1, pointRadius: 0, pointHoverRadius: 0, fill: false, tension: 0, order: curve.order, ...extra,
});

export const chartMethods = {
    initializeChartState() {
        this.uncertaintyResultsAvailable = false;
        this.chartRequestToken = 0;
        this.isRefreshingUncertaintyCharts = false;
        this.pendingUncertaintyChartRefresh = false;
        this.pendingUncertaintyChartRefreshWhenVisible = false;
        this.uncertaintyTargetDistributionVisibility = {};
        this.uncertaintyTopChart = null;
        this.uncertaintyTopOverviewChart = null;
        this.uncertaintyTopChartKind = null;
        this.uncertaintyTargetAnswer = null;
        this.uncertaintyBottomChart = null;
        this.uncertaintyTopChartCleanup = null;
        this.uncertaintyZoom = new DomainNavigator(OPTIONS);
        this.uncertaintyZoomSelectionContext = null;
        this.uncertaintyRefreshPasses = new u.RefreshPasses({
            isHidden: () => this.isUncertaintyPageHidden(),
            runPass: () => this.runUncertaintyRefreshPass(),
        });
    },

    // The shell hides a page by its container's display, so the check asks for no layout.
    isUncertaintyPageHidden() {
        const page = element('uncertainty-page');
        return !page || page.style.display === 'none' || page.hidden;
    },

    // ---- the main content --------------------------------------------------------------------

    renderUncertaintyMainContent() {
        if (!this.uncertaintyResultsAvailable) return '<div class="content-wrapper uncertainty-results-empty"></div>';
        return '<div class="content-wrapper uncertainty-results">'
            + '<div class="uncertainty-result-panel uncertainty-top-panel">'
            + '<div id="uncertainty-top-chart-shell" class="uncertainty-chart-shell" style="display: none;">'
            + '<div class="uncertainty-top-main"><canvas id="uncertainty-top-chart"></canvas></div>'
            + '<div id="uncertainty-top-overview" class="uncertainty-top-overview" style="display: none;"><canvas id="uncertainty-top-overview-chart"></canvas></div>'
            + '</div>'
            + '<div id="uncertainty-top-empty" class="uncertainty-empty-state"><span class="uncertainty-empty-text"></span></div>'
            + '</div>'
            + '<div class="uncertainty-result-panel uncertainty-bottom-panel">'
            + '<div class="uncertainty-bottom-main"><canvas id="uncertainty-bottom-chart" style="display: none;"></canvas></div>'
            + '<div id="uncertainty-bottom-empty" class="uncertainty-empty-state"><span class="uncertainty-empty-text"></span></div>'
            + '</div>'
            + '</div>';
    },

    // Destroys the charts, re-renders the main content and draws it again (forced when a
    // refresh waited for the page to be shown).
    refreshUncertaintyMainContentArea() {
        this.destroyUncertaintyCharts();
        const area = element('uncertainty-main-content');
        if (area) area.innerHTML = this.renderUncertaintyMainContent();
        const force = this.pendingUncertaintyChartRefreshWhenVisible && !this.isUncertaintyPageHidden();
        return this.refreshUncertaintyCharts({ force });
    },

    destroyUncertaintyCharts() {
        this.destroyUncertaintyTopCharts();
        this.uncertaintyBottomChart?.destroy();
        this.uncertaintyBottomChart = null;
    },

    destroyUncertaintyTopCharts() {
        this.uncertaintyZoomSelectionContext?.finish(true);
        this.uncertaintyTopChartCleanup?.();
        this.uncertaintyTopChartCleanup = null;
        this.uncertaintyTopChart?.destroy();
        this.uncertaintyTopOverviewChart?.destroy();
        this.uncertaintyTopChart = null;
        this.uncertaintyTopOverviewChart = null;
        this.uncertaintyTopChartKind = null;
        this.uncertaintyTargetAnswer = null;
    },

    // ---- refresh passes ----------------------------------------------------------------------

    refreshUncertaintyCharts(options = {}) {
        const passes = this.uncertaintyRefreshPasses;
        const done = passes.request({ force: Boolean(options.force) });
        this.pendingUncertaintyChartRefreshWhenVisible = passes.pendingWhenVisible;
        this.pendingUncertaintyChartRefresh = passes.pending;
        this.isRefreshingUncertaintyCharts = passes.running;
        return done.then(() => {
            this.pendingUncertaintyChartRefreshWhenVisible = passes.pendingWhenVisible;
            this.pendingUncertaintyChartRefresh = passes.pending;
            this.isRefreshingUncertaintyCharts = passes.running;
        }).catch((error) => this.logFailure('the charts could not be drawn', error));
    },

    // Called by the shell after this page was shown.
    handleUncertaintyPageShown() {
        if (this.pendingUncertaintyChartRefreshWhenVisible) return this.refreshUncertaintyMainContentArea();
        return undefined;
    },

    async runUncertaintyRefreshPass() {
        if (!this.uncertaintyResultsAvailable) {
            this.destroyUncertaintyCharts();
            return;
        }
        if (!element('uncertainty-top-chart-shell')) {
            const area = element('uncertainty-main-content');
            if (area) area.innerHTML = this.renderUncertaintyMainContent();
        }
        const token = ++this.chartRequestToken;
        await this.drawUncertaintyTopChart(token);
        await this.drawUncertaintyBottomChart(token);
    },

    // ---- the top chart -----------------------------------------------------------------------

    showTopEmptyState(text) {
        this.destroyUncertaintyTopCharts();
        const shell = element('uncertainty-top-chart-shell');
        const empty = element('uncertainty-top-empty');
        if (shell) shell.style.display = 'none';
        const overview = element('uncertainty-top-overview');
        if (overview) overview.style.display = 'none';
        if (empty) {
            empty.style.display = '';
            const span = empty.querySelector('.uncertainty-empty-text');
            if (span) span.textContent = text;
        }
    },

    showTopShell(withOverview) {
        const shell = element('uncertainty-top-chart-shell');
        const empty = element('uncertainty-top-empty');
        if (empty) empty.style.display = 'none';
        if (shell) shell.style.display = '';
        const overview = element('uncertainty-top-overview');
        if (overview) overview.style.display = withOverview ? '' : 'none';
    },

    async drawUncertaintyTopChart(token) {
        const choice = u.topChoice({
            active: this.activeTopSelectionType,
            source: this.selectedSourceRecord(),
            target: this.selectedTargetRecord(),
            hasShell: ipc.hasShell(),
        });
        if (choice.message) {
            this.showTopEmptyState(choice.message);
            return;
        }
        const name = choice.record.variableName;
        const isTarget = choice.kind === 'target';
        let answer;
        try {
            answer = isTarget
                ? await ipc.invoke('unc_get_target_distribution_data', { targetName: name })
                : await ipc.invoke('unc_get_source_distribution_data', { sourceName: name });
        } catch (error) {
            if (token !== this.chartRequestToken) return;
            this.logFailure(`the ${choice.kind} distribution could not be read`, error);
            this.showTopEmptyState(isTarget ? u.TOP_TEXTS.targetFailed : u.TOP_TEXTS.sourceFailed);
            return;
        }
        if (token !== this.chartRequestToken) return;
        if (!answer?.available) {
            this.showTopEmptyState(u.TOP_TEXTS.noResults);
            return;
        }
        if (isTarget) this.drawTargetDistribution(choice.record, answer);
        else this.drawSourceDistribution(choice.record, answer);
    },

    axisTitleOf(name) {
        const label = this.displayPath(name);
        const unit = this.unitOf(name);
        return unit ? `${label} (${unit})` : label;
    },

    // Kept while its canvas stays the same, so the zoom and the legend survive the
    // refreshes of a running analysis.
    ensureTargetCharts() {
        const Chart = chartLibrary();
        const canvas = element('uncertainty-top-chart');
        const overviewCanvas = element('uncertainty-top-overview-chart');
        if (!Chart || !canvas || !overviewCanvas) return false;
        if (this.uncertaintyTopChartKind === 'target' && !staleChart(this.uncertaintyTopChart, canvas)
            && !staleChart(this.uncertaintyTopOverviewChart, overviewCanvas)) return true;
        this.destroyUncertaintyTopCharts();
        this.showTopShell(true);
        const options = baseChartOptions();
        const x = axisStyle(null);
        x.type = 'linear';
        x.ticks.maxRotation = 0;
        x.ticks.minRotation = 0;
        if (this.isDateTimeDisplay()) x.ticks.callback = (value, index, ticks) => this.simulation?.formatDateTimeAxisTick?.(value, index, ticks) ?? formatNumber(value);
        options.scales = { x, y: { ...axisStyle(''), type: 'linear' } };
        options.plugins.legend = legendStyle();
        options.plugins.legend.labels.sort = (a, b) => u.LEGEND_ORDER.indexOf(a.text) - u.LEGEND_ORDER.indexOf(b.text);
        options.plugins.legend.onClick = (event, item, legend) => this.toggleTargetCurve(legend.chart, item.text);
        options.elements = { point: { radius: 0, hoverRadius: 0, hitRadius: 0 }, line: { borderWidth: 1, tension: 0 } };
        const main = new Chart(canvas, { type: 'line', data: { datasets: [] }, options, plugins: [frameBorderPlugin, targetBandsPlugin, selectionBandPlugin] });
        const overviewOptions = baseChartOptions();
        overviewOptions.layout = { padding: 0 };
        overviewOptions.scales = { x: { type: 'linear', display: false }, y: { type: 'linear', display: false } };
        overviewOptions.elements = { point: { radius: 0, hoverRadius: 0, hitRadius: 0 }, line: { borderWidth: 1 } };
        const overview = new Chart(overviewCanvas, { type: 'line', data: { datasets: [] }, options: overviewOptions, plugins: [overviewWindowPlugin] });
        this.uncertaintyTopChart = main;
        this.uncertaintyTopOverviewChart = overview;
        this.uncertaintyTopChartKind = 'target';
        const removeDrag = this.attachUncertaintyZoomSelection(main);
        const removeOverview = this.attachUncertaintyOverviewHandling(overview);
        this.uncertaintyTopChartCleanup = () => {
            removeDrag();
            removeOverview();
        };
        return true;
    },

    drawTargetDistribution(record, answer) {
        if (!this.ensureTargetCharts()) return;
        this.showTopShell(true);
        const chart = this.uncertaintyTopChart;
        this.uncertaintyTargetAnswer = answer;
        this.ensureUncertaintyZoomDomain();
        const curves = this.targetCurvesFor(this.targetDrawingIndicesFor(chart));
        // The chart keeps its datasets from one refresh to the next (only their points
        // change), so a running analysis does not rebuild them with every progress event.
        if (chart.data.datasets.length === curves.length && chart.data.datasets.every((d, i) => d.label === curves[i].label)) {
            chart.data.datasets.forEach((d, i) => {
                d.data = curves[i].data;
            });
        } else {
            chart.data.datasets = curves.map((c) => lineDataset(c, { hidden: c.hidden }));
        }
        chart.options.scales.y.title = { display: true, text: this.axisTitleOf(record.variableName), color: '#EBEBEB', font: { size: 11 } };
        this.applyUncertaintyZoom();
        this.refreshUncertaintyOverview();
        chart.update('none');
    },

    targetCurvesFor(indices) {
        return u.targetCurves(this.uncertaintyTargetAnswer, {
            toDisplay: (x) => this.canonicalToDisplay(x), hidden: this.uncertaintyTargetDistributionVisibility, indices,
        });
    },

    // The time points the main chart draws for the current window: a few per pixel column.
    targetDrawingIndicesFor(chart) {
        const zoom = this.uncertaintyZoom;
        const columns = Math.max(50, Math.round(chart.chartArea ? chart.chartArea.right - chart.chartArea.left : chart.width || 1000));
        return u.targetDrawingIndices(this.uncertaintyTargetAnswer, zoom.start, zoom.stop, columns);
    },

    // After the window changed: the main chart's points again, for the new window.
    rethinTargetChart() {
        const chart = this.uncertaintyTopChart;
        if (!chart || this.uncertaintyTopChartKind !== 'target' || !this.uncertaintyTargetAnswer) return;
        const curves = this.targetCurvesFor(this.targetDrawingIndicesFor(chart));
        chart.data.datasets.forEach((d, i) => {
            d.data = curves[i].data;
        });
    },

    // A legend click toggles the entry with its partner and remembers both for later targets.
    toggleTargetCurve(chart, label) {
        const index = chart.data.datasets.findIndex((d) => d.label === label);
        if (index < 0) return;
        const changes = u.legendToggle(label, chart.isDatasetVisible(index));
        for (const [name, visible] of Object.entries(changes)) {
            this.uncertaintyTargetDistributionVisibility[name] = visible;
            const i = chart.data.datasets.findIndex((d) => d.label === name);
            if (i >= 0) chart.setDatasetVisibility(i, visible);
        }
        chart.update('none');
        this.refreshUncertaintyOverview();
    },

    drawSourceDistribution(record, answer) {
        const Chart = chartLibrary();
        this.destroyUncertaintyTopCharts();
        this.showTopShell(false);
        const canvas = element('uncertainty-top-chart');
        if (!Chart || !canvas) return;
        const options = baseChartOptions();
        options.scales = {
            x: { ...axisStyle(this.axisTitleOf(record.variableName)), type: 'linear' },
            y: { ...axisStyle('Relative frequency'), type: 'linear', beginAtZero: true, min: 0 },
        };
        options.plugins.legend = legendStyle();
        options.elements = { point: { radius: 0, hoverRadius: 0, hitRadius: 0 } };
        const datasets = u.sourceCurves(answer).map((c) => lineDataset(c, { stepped: true }));
        this.uncertaintyTopChart = new Chart(canvas, { type: 'line', data: { datasets }, options, plugins: [frameBorderPlugin] });
        this.uncertaintyTopChartKind = 'source';
    },

    // ---- the bottom chart --------------------------------------------------------------------

    showBottomEmptyState(text) {
        this.uncertaintyBottomChart?.destroy();
        this.uncertaintyBottomChart = null;
        const canvas = element('uncertainty-bottom-chart');
        if (canvas) canvas.style.display = 'none';
        const empty = element('uncertainty-bottom-empty');
        if (empty) {
            empty.style.display = '';
            const span = empty.querySelector('.uncertainty-empty-text');
            if (span) span.textContent = text;
        }
    },

    async drawUncertaintyBottomChart(token) {
        try {
            const targets = this.orderedTargetRecords()
                .map((record, position) => ({ record, position }))
                .filter(({ record }) => String(record.variableName ?? '').trim() !== '')
                .map(({ record, position }) => ({ name: record.variableName, position, label: this.displayPath(record.variableName) }));
            if (targets.length === 0) {
                this.showBottomEmptyState(u.VARIANCE_TEXTS.noTargets);
                return;
            }
            if (!ipc.hasShell()) {
                this.showBottomEmptyState(u.TOP_TEXTS.noBackend);
                return;
            }
            const answers = await Promise.all(targets.map((t) => ipc.invoke('unc_get_target_average_variance_data', { targetName: t.name })
                .catch((error) => {
                    this.logFailure(`the average variance of ${t.name} could not be read`, error);
                    return null;
                })));
            if (token !== this.chartRequestToken) return;
            const result = u.averageVarianceCurves(targets, answers);
            if (result.message) {
                this.showBottomEmptyState(result.message);
                return;
            }
            this.drawAverageVariance(result.datasets);
        } catch (error) {
            this.logFailure('the average variance could not be drawn', error);
            this.showBottomEmptyState(u.VARIANCE_TEXTS.failed);
        }
    },

    drawAverageVariance(curves) {
        const Chart = chartLibrary();
        const canvas = element('uncertainty-bottom-chart');
        if (!Chart || !canvas) return;
        this.uncertaintyBottomChart?.destroy();
        const empty = element('uncertainty-bottom-empty');
        if (empty) empty.style.display = 'none';
        canvas.style.display = '';
        const options = baseChartOptions();
        options.scales = {
            x: { ...axisStyle('Evaluation number'), type: 'linear' },
            y: { ...axisStyle('Average variance'), type: 'logarithmic' },
        };
        options.scales.y.ticks = { ...options.scales.y.ticks, callback: (value, index, ticks) => u.varianceTickLabel(value, index, ticks) };
        options.plugins.legend = legendStyle();
        const datasets = curves.map((c) => lineDataset({ ...c, order: 0 }));
        this.uncertaintyBottomChart = new Chart(canvas, { type: 'line', data: { datasets }, options, plugins: [frameBorderPlugin] });
    },

    // ---- the x window of the target chart ----------------------------------------------------

    uncertaintyDomain() {
        const sim = { min: Number(this.simulation?.getSimulationFromValue?.()), max: Number(this.simulation?.getSimulationTillValue?.()) };
        let lo = Infinity;
        let hi = -Infinity;
        for (const value of this.uncertaintyTargetAnswer?.independentValues ?? []) {
            const x = Number(value);
            if (!isNumber(x)) continue;
            if (x < lo) lo = x;
            if (x > hi) hi = x;
        }
        const extent = lo <= hi ? { min: lo, max: hi } : null;
        const domain = firstUsableDomain(sim, extent);
        return domain.max > domain.min ? domain : { min: domain.min, max: domain.min + 1 };
    },

    ensureUncertaintyZoomDomain() {
        const d = this.uncertaintyDomain();
        this.uncertaintyZoom.setDomain(d.min, d.max);
    },

    applyUncertaintyZoom() {
        this.ensureUncertaintyZoomDomain();
        const zoom = this.uncertaintyZoom;
        const chart = this.uncertaintyTopChart;
        if (chart) {
            const start = this.canonicalToDisplay(zoom.start);
            const stop = this.canonicalToDisplay(zoom.stop);
            const x = chart.options.scales.x;
            x.min = start;
            x.max = stop;
            const { stepSize, maxTicksLimit, autoSkip, ...rest } = x.ticks;
            const step = this.isDateTimeDisplay() ? null : getEvenTickStep(start, stop, 6);
            x.ticks = step === null ? rest : { ...rest, stepSize: step, maxTicksLimit: 6, autoSkip: false };
        }
        const overview = this.uncertaintyTopOverviewChart;
        if (overview) {
            overview.options.scales.x.min = this.canonicalToDisplay(zoom.domainMin);
            overview.options.scales.x.max = this.canonicalToDisplay(zoom.domainMax);
            overview.$uncertaintyWindow = { start: zoom.start, stop: zoom.stop, domainMin: zoom.domainMin, domainMax: zoom.domainMax };
        }
    },

    // The whole run, thinned to at most 500 time points, with the main chart's legend.
    refreshUncertaintyOverview() {
        const main = this.uncertaintyTopChart;
        const overview = this.uncertaintyTopOverviewChart;
        if (!main || !overview || !this.uncertaintyTargetAnswer) return;
        const n = Math.min(...['independentValues', ...u.TARGET_CURVES.map((c) => c.key)]
            .map((k) => (Array.isArray(this.uncertaintyTargetAnswer[k]) ? this.uncertaintyTargetAnswer[k].length : 0)));
        const indices = thinToLimit(Array.from({ length: n }, (_, i) => i), OPTIONS.overviewLimit);
        const curves = this.targetCurvesFor(indices);
        if (overview.data.datasets.length === main.data.datasets.length) {
            overview.data.datasets.forEach((d, i) => {
                d.data = curves[i].data;
                overview.setDatasetVisibility(i, main.isDatasetVisible(i));
            });
        } else {
            overview.data.datasets = main.data.datasets.map((d, i) => ({
                label: d.label, data: curves[i].data, borderColor: d.borderColor, borderWidth: 1,
                pointRadius: 0, hidden: !main.isDatasetVisible(i),
            }));
        }
        overview.update('none');
    },

    redrawUncertaintyTopCharts() {
        this.applyUncertaintyZoom();
        this.rethinTargetChart();
        this.uncertaintyTopChart?.update('none');
        this.uncertaintyTopOverviewChart?.update('none');
    },

    setUncertaintyRange(start, stop, options = {}) {
        this.ensureUncertaintyZoomDomain();
        if (this.uncertaintyZoom.setRange(start, stop, options)) this.redrawUncertaintyTopCharts();
    },

    // Escape after the picker: the drag, then the zoom stack, then the whole domain.
    handleUncertaintyChartEscape(event) {
        if (this.uncertaintyZoomSelectionContext) {
            this.uncertaintyZoomSelectionContext.finish(true);
            event?.preventDefault?.();
            return;
        }
        if (this.uncertaintyTopChartKind !== 'target') return;
        this.ensureUncertaintyZoomDomain();
        if (this.uncertaintyZoom.escape()) {
            this.redrawUncertaintyTopCharts();
            event?.preventDefault?.();
        }
    },

    attachUncertaintyZoomSelection(chart) {
        const canvas = chart.canvas;
        const container = canvas.parentElement;
        const setCursor = (cursor) => {
            for (const el of [document.documentElement, document.body, container, canvas]) if (el) el.style.cursor = cursor;
        };
        const down = (event) => {
            if (event.button !== 0 || this.uncertaintyZoomSelectionContext) return;
            const p = canvasPoint(canvas, event);
            if (!insideArea(chart, p.x, p.y) || legendItemAt(chart, p.x, p.y)) return;
            const a = chart.chartArea;
            const clampX = (x) => Math.min(a.right, Math.max(a.left, x));
            const valueAt = (x) => this.displayToCanonical(chart.scales.x.getValueForPixel(x));
            const startPixel = clampX(p.x);
            const context = { chart, startPixel, startValue: valueAt(startPixel), currentPixel: startPixel, currentValue: valueAt(startPixel) };
            const move = (e) => {
                const x = clampX(canvasPoint(canvas, e).x);
                context.currentPixel = x;
                context.currentValue = valueAt(x);
                chart.$uncertaintySelection = context;
                chart.draw();
            };
            const up = () => context.finish(false);
            context.finish = (cancelled) => {
                document.removeEventListener('mousemove', move);
                document.removeEventListener('mouseup', up);
                chart.$uncertaintySelection = null;
                this.uncertaintyZoomSelectionContext = null;
                setCursor('');
                chart.draw();
                const { startValue: s, currentValue: c } = context;
                if (!cancelled && Math.abs(context.currentPixel - context.startPixel) >= ZOOM_MIN_PX && isNumber(s) && isNumber(c) && s !== c) {
                    this.ensureUncertaintyZoomDomain();
                    if (this.uncertaintyZoom.zoomTo(Math.min(s, c), Math.max(s, c))) this.redrawUncertaintyTopCharts();
                }
            };
            this.uncertaintyZoomSelectionContext = context;
            setCursor('col-resize');
            document.addEventListener('mousemove', move);
            document.addEventListener('mouseup', up);
            event.preventDefault();
        };
        const hover = (event) => {
            if (this.uncertaintyZoomSelectionContext) return;
            const p = canvasPoint(canvas, event);
            canvas.style.cursor = legendItemAt(chart, p.x, p.y) ? 'pointer' : (insideArea(chart, p.x, p.y) ? OPTIONS.idleCursor : 'default');
        };
        const leave = () => {
            if (!this.uncertaintyZoomSelectionContext) canvas.style.cursor = 'default';
        };
        canvas.addEventListener('mousedown', down);
        canvas.addEventListener('mousemove', hover);
        canvas.addEventListener('mouseleave', leave);
        return () => {
            if (this.uncertaintyZoomSelectionContext?.chart === chart) this.uncertaintyZoomSelectionContext.finish(true);
            canvas.removeEventListener('mousedown', down);
            canvas.removeEventListener('mousemove', hover);
            canvas.removeEventListener('mouseleave', leave);
        };
    },

    attachUncertaintyOverviewHandling(strip) {
        return attachOverviewStrip(strip, {
            zoom: () => this.uncertaintyZoom,
            ensureDomain: () => this.ensureUncertaintyZoomDomain(),
            setRange: (start, stop) => this.setUncertaintyRange(start, stop, { keepStack: true, fromOverview: true }),
        });
    },
};
