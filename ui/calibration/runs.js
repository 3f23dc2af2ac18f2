// CalibrationModule's runs: starting and stopping a calibration in the back end, the
// calibration events of this window, the evaluations and the per-window records of a
// moving-window run, the window the user inspects, the progress bar and its texts, the
// last and best objective values and the run statistics. The back end runs the
// optimiser on a thread of its own and reports by events; the page only mirrors it.
// Receiving data never draws: one animation frame draws whatever arrived since the last.
// Methods mixed into CalibrationModule.

import * as ipc from '../ipc.js';
import { escapeHtml } from '../lib/escape.js';
import { formatNumber } from '../lib/format-number.js';
import * as cs from '../lib/calibration-settings.js';
import * as cp from '../lib/calibration-progress.js';

const VALUE_FORMAT = { sigDigits: 6, maxDecimals: 6 };
const { isNumber } = cp;
const validWindow = (value) => isNumber(value) && value > 0;
const copyArray = (value) => (Array.isArray(value) ? value.slice() : []);

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());
const requestFrame = (fn) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(fn) : setTimeout(fn, 16));
const cancelFrame = (handle) => (typeof cancelAnimationFrame === 'function' ? cancelAnimationFrame(handle) : clearTimeout(handle));

const EVENTS = Object.freeze({
    'calibration-evaluations': 'handleCalibrationEvaluations',
    'calibration-completed': 'handleCalibrationCompleted',
    'calibration-stopped': 'handleCalibrationStopped',
    'calibration-failed': 'handleCalibrationFailed',
    'calibration-confidence-started': 'handleCalibrationConfidenceStarted',
    'calibration-confidence-progress': 'handleCalibrationConfidenceProgress',
    'calibration-confidence-completed': 'handleCalibrationConfidenceCompleted',
    'calibration-window-started': 'handleCalibrationWindowStarted',
    'calibration-window-state': 'handleCalibrationWindowState',
});

function newWindowRecord() {
    return {
        evaluations: [], lastEvaluationNumber: 0, lastObjectiveValue: '', bestEvaluationNumber: '', bestObjectiveValue: '',
        bestObjectiveValues: [], bestOptimiserVariableValues: {}, durationSeconds: null, confidenceSimulationRuns: null,
        confidenceResult: null, confidenceErrorMessage: null, windowFrom: null, windowTill: null,
        stateIndependentValues: [], stateValuesByVariable: {},
    };
}

export const runsMethods = {
    initializeRunState() {
        this.isCalibrationRunning = false;
        this.isCalibrationStopRequested = false;
        this.windowLabel = null;
        this.calibrationListenersSetup = false;
        this.calibrationListenersReady = null;
        this.progressMaxEvaluations = null;
        this.lastStaticCalibrationDurationSeconds = null;
        this.lastMovingWindowCalibrationDurationSeconds = null;
        this.lastStaticCalibrationSimulationRuns = null;
        this.lastMovingWindowCalibrationSimulationRuns = null;
        this.lastStaticCalibrationConfidenceSimulationRuns = null;
        this.lastMovingWindowCalibrationConfidenceSimulationRuns = null;
        this.calibrationStatsTooltipElement = null;
        this.calibrationStatsTooltipRefreshIntervalId = null;
        this.calibrationRenderHandle = null;
        this.clearRunProgressState();
    },

    // The state a new run (or a reset) starts from; the last runs' statistics stay.
    clearRunProgressState() {
        this.terminalProgressPercent = null;
        this.calibrationBestDirty = false;
        this.confidenceProgressActive = false;
        this.confidenceProgressPercent = 0;
        this.currentEvaluation = 0;
        this.bestEvaluation = '';
        this.lastObjectiveValue = '';
        this.bestObjectiveValue = '';
        this.bestOptimiserVariableValues = {};
        this.currentWindowIndex = null;
        this.currentWindowCount = null;
        this.currentWindowFrom = null;
        this.currentWindowTill = null;
        this.selectedWindowIndex = null;
        this.followLatestWindow = true;
        this.windowData = {};
        this.pendingStaticCalibrationConfidenceSimulationRuns = null;
        this.currentCalibrationStartedAtMs = null;
        this.activeMovingWindowDurationStartMs = null;
        this.activeMovingWindowDurationWindowIndex = null;
    },

    resetCalibrationProgress() {
        this.cancelCalibrationRender();
        this.invalidateObjectiveDataCache();
        this.clearStaticConfidenceResult();
        this.clearRunProgressState();
        this.updateCalibrationToolbarOutputs();
        this.updateSelectedBestValueField?.();
        this.rebuildCalibrationChartSeries();
        this.refreshConfidenceView();
    },

    // ---- value texts -------------------------------------------------------------------------

    formatCalibrationValue(value) {
        if (value === '' || value === null || value === undefined) return '';
        if (typeof value === 'number') return formatNumber(value, VALUE_FORMAT);
        return String(value);
    },

    formatTimePoint(value) {
        if (!isNumber(value)) return '';
        const s = this.simulation;
        if (this.isDateTimeDisplay() && typeof s?.formatDateLabel === 'function') return s.formatDateLabel(s.canonicalToDate(value));
        return formatNumber(this.canonicalToDisplay(value), VALUE_FORMAT);
    },

    formatDisplayTimeRange(from, till) {
        const a = this.formatTimePoint(from);
        const b = this.formatTimePoint(till);
        if (a === '' && b === '') return '';
        const unit = this.isDateTimeDisplay() ? '' : this.displayTimeUnit();
        return `${a || '?'} - ${b || '?'}${unit ? ` ${unit}` : ''}`;
    },

    // ---- start and stop ----------------------------------------------------------------------

    handleStartStopButton() {
        return this.isCalibrationRunning ? this.stopCalibration() : this.startCalibration();
    },

    updateStartButton() {
        const button = typeof document === 'undefined' ? null : document.getElementById('calibration-start-button');
        if (!button) return;
        button.textContent = this.isCalibrationRunning ? 'Stop' : 'Start';
        if (this.isCalibrationRunning) button.setAttribute('data-running', 'true');
        else button.removeAttribute('data-running');
    },

    async startCalibration() {
        if (this.isCalibrationRunning) return;
        this.enforceOptimiserModelEquationDisabled();
        this.isCalibrationRunning = true;
        this.isCalibrationStopRequested = false;
        this.progressMaxEvaluations = cs.maxEvaluationsOf(this.optimiserSettingsByType, this.optimiserType);
        this.updateStartButton();
        this.resetCalibrationProgress();
        this.currentCalibrationStartedAtMs = now();
        this.createObjectiveChart();
        try {
            await this.setupCalibrationListeners();
            await this.sendCalibrationWorkspace();
            const compileModel = this.app?.modellingModule?.getUseCompiledModel?.() === true;
            await ipc.invoke('run_calibration', { compileModel });
        } catch (error) {
            this.isCalibrationRunning = false;
            this.isCalibrationStopRequested = false;
            this.updateStartButton();
            this.logFailure('the calibration could not start', error);
            ipc.alert('Failed to start calibration.');
        }
    },

    async stopCalibration() {
        if (!this.isCalibrationRunning || !ipc.hasShell() || this.isCalibrationStopRequested) return;
        this.isCalibrationStopRequested = true;
        try {
            await ipc.invoke('stop_calibration', { windowLabel: ipc.currentWindowLabel() });
        } catch (error) {
            this.isCalibrationStopRequested = false;
            this.logFailure('stop_calibration failed', error);
        }
    },

    // Registered once per page module, before the first run; the label is read first so
    // that no event is judged without it.
    setupCalibrationListeners() {
        if (this.calibrationListenersReady) return this.calibrationListenersReady;
        this.windowLabel = ipc.currentWindowLabel();
        this.calibrationListenersReady = Promise.all(Object.entries(EVENTS).map(([event, method]) => ipc.listen(event, (payload) => {
            if (!payload || payload.windowLabel !== this.windowLabel) return;
            try {
                this[method](payload);
            } catch (error) {
                this.logFailure(`${event} could not be handled`, error);
            }
        }))).then(() => {
            this.calibrationListenersSetup = true;
        });
        return this.calibrationListenersReady;
    },

    // ---- evaluations -------------------------------------------------------------------------

    ensureWindowData(index, meta = {}) {
        if (!validWindow(index)) return null;
        let record = this.windowData[index];
        if (!record) {
            record = newWindowRecord();
            this.windowData[index] = record;
        }
        if (meta.windowFrom !== undefined) record.windowFrom = meta.windowFrom;
        if (meta.windowTill !== undefined) record.windowTill = meta.windowTill;
        return record;
    },

    optimiserValueMap(record) {
        const names = this.chartOptimiserNames();
        const values = Array.isArray(record.variableValues) ? record.variableValues : [];
        const map = {};
        names.forEach((name, i) => {
            if (i < values.length) map[name] = values[i];
        });
        return map;
    },

    handleCalibrationEvaluations(payload) {
        if (!this.isCalibrationRunning) return;
        for (const record of Array.isArray(payload.evaluations) ? payload.evaluations : []) this.ingestEvaluation(record);
        if (payload.series && typeof payload.series === 'object') this.ingestSeries(payload.series);
        this.scheduleCalibrationRender();
    },

    // Data only: no chart or document work, so a batch of any size costs one frame.
    ingestEvaluation(record) {
        if (!record || !isNumber(record.evaluationNumber)) return;
        const isBest = record.evaluationNumber === record.bestEvaluationNumber;
        if (this.isMovingWindow()) {
            const index = validWindow(record.windowIndex) ? record.windowIndex : this.currentWindowIndex;
            const win = this.ensureWindowData(index);
            if (!win) return;
            win.evaluations.push(record);
            win.lastEvaluationNumber = record.evaluationNumber;
            win.lastObjectiveValue = record.objectiveValue;
            win.bestEvaluationNumber = record.bestEvaluationNumber;
            win.bestObjectiveValue = record.bestObjectiveValue;
            if (isBest) {
                win.bestObjectiveValues = copyArray(record.objectiveValues);
                win.bestOptimiserVariableValues = this.optimiserValueMap(record);
            }
            if (!validWindow(this.selectedWindowIndex)) this.selectedWindowIndex = index;
            if (this.selectedWindowIndex !== index) return;
            this.currentEvaluation = record.evaluationNumber;
            this.lastObjectiveValue = record.objectiveValue;
            this.bestEvaluation = record.bestEvaluationNumber;
            this.bestObjectiveValue = record.bestObjectiveValue;
            this.bestOptimiserVariableValues = { ...win.bestOptimiserVariableValues };
        } else {
            this.currentEvaluation = record.evaluationNumber;
            this.lastObjectiveValue = record.objectiveValue;
            this.bestEvaluation = record.bestEvaluationNumber;
            this.bestObjectiveValue = record.bestObjectiveValue;
            if (isBest) this.bestOptimiserVariableValues = this.optimiserValueMap(record);
        }
        this.appendEvaluationToChartSeries(record);
        if (isBest) this.calibrationBestDirty = true;
    },

    ingestSeries(series) {
        const byVariable = {};
        for (const entry of Array.isArray(series.objectiveVariableSeries) ? series.objectiveVariableSeries : []) {
            const name = entry?.componentName ?? entry?.component_name;
            if (!name) continue;
            byVariable[name] = {
                lastIndependentValues: copyArray(entry.lastIndependentValues), lastDependentValues: copyArray(entry.lastDependentValues),
                bestIndependentValues: copyArray(entry.bestIndependentValues), bestDependentValues: copyArray(entry.bestDependentValues),
                storageLastValues: copyArray(entry.storageLastValues), storageBestValues: copyArray(entry.storageBestValues),
            };
        }
        const snapshot = {
            storageIndependentValues: copyArray(series.storageIndependentValues),
            storageBestIndependentValues: copyArray(series.storageBestIndependentValues),
            seriesByVariable: byVariable,
        };
        this.storageIndependentValues = snapshot.storageIndependentValues;
        this.storageBestIndependentValues = snapshot.storageBestIndependentValues;
        Object.assign(this.objectiveSeriesByVariable, byVariable);
        if (validWindow(series.windowIndex)) {
            const win = this.ensureWindowData(series.windowIndex);
            if (win) win.objectiveSeriesSnapshot = snapshot;
        }
    },

    // ---- drawing: one frame for whatever arrived ---------------------------------------------

    scheduleCalibrationRender() {
        if (this.calibrationRenderHandle !== null) return;
        this.calibrationRenderHandle = requestFrame(() => {
            this.calibrationRenderHandle = null;
            this.renderCalibrationFrame();
        });
    },

    cancelCalibrationRender() {
        if (this.calibrationRenderHandle === null) return;
        cancelFrame(this.calibrationRenderHandle);
        this.calibrationRenderHandle = null;
    },

    flushCalibrationRender() {
        this.cancelCalibrationRender();
        this.renderCalibrationFrame();
    },

    renderCalibrationFrame() {
        this.updateCalibrationToolbarOutputs();
        this.refreshObjectiveChart();
        this.refreshOptimiserCharts();
        this.refreshObjectiveDataChart();
        if (this.calibrationBestDirty) {
            this.calibrationBestDirty = false;
            this.updateSelectedBestValueField?.();
            this.refreshModelComponentChart();
        }
    },

    // ---- the end of a run --------------------------------------------------------------------

    closeWindowTiming() {
        const index = this.activeMovingWindowDurationWindowIndex;
        const start = this.activeMovingWindowDurationStartMs;
        if (validWindow(index) && isNumber(start)) {
            const record = this.ensureWindowData(index);
            if (record) record.durationSeconds = Math.max(0, now() - start) / 1000;
        }
        this.activeMovingWindowDurationStartMs = null;
        this.activeMovingWindowDurationWindowIndex = null;
        this.updateCalibrationStatsGauge();
    },

    updateLastCalibrationDurationFromEvent(payload) {
        const moving = this.isMovingWindow();
        const totals = cp.windowTotals(this.windowData);
        const simulationRuns = moving ? totals.simulationRuns
            : Math.max(0, Math.trunc(isNumber(this.currentEvaluation) ? this.currentEvaluation : 0));
        const confidenceRuns = moving ? totals.confidenceRuns : this.pendingStaticCalibrationConfidenceSimulationRuns;
        const prefix = moving ? 'lastMovingWindowCalibration' : 'lastStaticCalibration';
        if (isNumber(payload?.durationSeconds) && payload.durationSeconds >= 0) this[`${prefix}DurationSeconds`] = payload.durationSeconds;
        this[`${prefix}SimulationRuns`] = simulationRuns;
        this[`${prefix}ConfidenceSimulationRuns`] = confidenceRuns;
    },

    endRun(payload, { keepBestWhenMissing }) {
        this.isCalibrationRunning = false;
        this.isCalibrationStopRequested = false;
        this.confidenceProgressActive = false;
        this.confidenceProgressPercent = 0;
        if (this.isMovingWindow()) this.closeWindowTiming();
        this.updateLastCalibrationDurationFromEvent(payload);
        this.currentCalibrationStartedAtMs = null;
        const take = (key, field) => {
            const value = payload?.[key];
            if (keepBestWhenMissing && (value === null || value === undefined)) return;
            this[field] = value ?? '';
        };
        take('bestEvaluationNumber', 'bestEvaluation');
        take('bestObjectiveValue', 'bestObjectiveValue');
        this.updateCalibrationToolbarOutputs();
        this.updateStartButton();
    },

    handleCalibrationCompleted(payload) {
        if (!this.isCalibrationRunning) return;
        this.flushCalibrationRender();
        this.terminalProgressPercent = 100;
        this.endRun(payload, { keepBestWhenMissing: false });
    },

    handleCalibrationStopped(payload) {
        this.flushCalibrationRender();
        // Taken before the confidence progress is cleared: a stop during a confidence
        // calculation keeps its percent.
        this.terminalProgressPercent = this.getCalibrationProgressPercent();
        this.endRun(payload, { keepBestWhenMissing: true });
    },

    handleCalibrationFailed(payload) {
        if (!this.isCalibrationRunning) return;
        this.isCalibrationRunning = false;
        this.isCalibrationStopRequested = false;
        this.confidenceProgressActive = false;
        this.confidenceProgressPercent = 0;
        if (this.isMovingWindow()) this.closeWindowTiming();
        this.updateLastCalibrationDurationFromEvent(payload);
        this.currentCalibrationStartedAtMs = null;
        this.updateCalibrationStatsGauge();
        this.updateStartButton();
        if (payload.message !== undefined && payload.message !== null) ipc.alert(String(payload.message));
    },

    // ---- confidence progress -----------------------------------------------------------------

    handleCalibrationConfidenceStarted(payload) {
        if (!this.isCalibrationRunning) return;
        this.confidenceProgressActive = true;
        this.confidenceProgressPercent = 0;
        if (this.isMovingWindow()) {
            if (validWindow(payload.windowIndex) && this.followLatestWindow) this.selectedWindowIndex = payload.windowIndex;
        } else {
            this.pendingStaticCalibrationConfidenceSimulationRuns = null;
        }
        this.updateCalibrationProgressBar();
        this.refreshConfidenceView();
    },

    handleCalibrationConfidenceProgress(payload) {
        if (!this.isCalibrationRunning) return;
        this.confidenceProgressActive = true;
        if (isNumber(payload.percent)) this.confidenceProgressPercent = payload.percent;
        const estimate = cp.confidenceRunEstimate(payload.totalElements);
        if (this.isMovingWindow()) {
            if (validWindow(payload.windowIndex)) {
                if (this.followLatestWindow) this.selectedWindowIndex = payload.windowIndex;
                this.ensureWindowData(payload.windowIndex).confidenceSimulationRuns = estimate;
            }
        } else {
            this.pendingStaticCalibrationConfidenceSimulationRuns = estimate;
        }
        this.updateCalibrationProgressBar();
    },

    handleCalibrationConfidenceCompleted(payload) {
        if (!this.isCalibrationRunning) return;
        this.confidenceProgressPercent = 100;
        const record = this.isMovingWindow() && validWindow(payload.windowIndex) ? this.ensureWindowData(payload.windowIndex) : null;
        this.applyConfidenceResult(payload, record);
        this.confidenceProgressActive = false;
        this.updateCalibrationProgressBar();
        this.refreshConfidenceView();
    },

    // ---- moving windows ----------------------------------------------------------------------

    handleCalibrationWindowStarted(payload) {
        if (!this.isCalibrationRunning) return;
        if (this.activeMovingWindowDurationWindowIndex !== null) this.closeWindowTiming();
        this.currentWindowIndex = payload.windowIndex;
        this.currentWindowCount = payload.windowCount;
        this.currentWindowFrom = payload.windowFrom;
        this.currentWindowTill = payload.windowTill;
        this.ensureWindowData(payload.windowIndex, { windowFrom: payload.windowFrom, windowTill: payload.windowTill });
        this.activeMovingWindowDurationStartMs = now();
        this.activeMovingWindowDurationWindowIndex = payload.windowIndex;
        if (!validWindow(this.selectedWindowIndex) || this.followLatestWindow) {
            this.setSelectedWindow(payload.windowIndex, { refreshCharts: true, force: true });
        } else {
            this.updateCalibrationProgressBar();
            this.refreshConfidenceView();
        }
    },

    handleCalibrationWindowState(payload) {
        if (!this.isMovingWindow() || !validWindow(payload.windowIndex)) return;
        const record = this.ensureWindowData(payload.windowIndex, { windowFrom: payload.windowFrom, windowTill: payload.windowTill });
        record.stateIndependentValues = copyArray(payload.independentValues);
        const values = {};
        for (const [name, list] of Object.entries(payload.objectiveStateValues ?? {})) values[name] = copyArray(list);
        record.stateValuesByVariable = values;
        if (this.showWindowsMode === 'All' && (!validWindow(this.selectedWindowIndex) || this.selectedWindowIndex === this.currentWindowIndex)) {
            this.calibrationBestDirty = true;
            this.scheduleCalibrationRender();
        }
    },

    setSelectedWindow(index, options = {}) {
        if (!this.isMovingWindow()) return;
        const choice = cp.windowSelection(this, index, options);
        if (!choice) return;
        this.followLatestWindow = choice.follow;
        if (choice.index === this.selectedWindowIndex && !options.force) {
            this.updateCalibrationProgressBar();
            this.refreshConfidenceView();
            return;
        }
        this.selectedWindowIndex = choice.index;
        this.updateCalibrationProgressBar();
        if (options.refreshCharts) this.renderCalibrationWindowData(choice.index, { resetZoom: this.showWindowsMode === 'Single' });
        else this.refreshConfidenceView();
    },

    // Draws one window from its own records: its evaluations replayed into fresh series
    // without drawing, its last series snapshot, its best values.
    renderCalibrationWindowData(index, options = {}) {
        this.cancelCalibrationRender();
        const record = this.windowData[index] ?? null;
        this.rebuildCalibrationChartSeries();
        for (const evaluation of record?.evaluations ?? []) this.appendEvaluationToChartSeries(evaluation);
        const snapshot = record?.objectiveSeriesSnapshot;
        this.storageIndependentValues = copyArray(snapshot?.storageIndependentValues);
        this.storageBestIndependentValues = copyArray(snapshot?.storageBestIndependentValues);
        this.objectiveSeriesByVariable = { ...(snapshot?.seriesByVariable ?? {}) };
        this.rescaleObjectiveChart();
        this.refreshObjectiveChart();
        if (options.resetZoom) this.resetDetailZoom();
        this.refreshOptimiserCharts();
        this.refreshObjectiveDataChart();
        this.refreshModelComponentChart();
        this.currentEvaluation = record ? record.lastEvaluationNumber : 0;
        this.lastObjectiveValue = record ? record.lastObjectiveValue : '';
        this.bestEvaluation = record ? record.bestEvaluationNumber : '';
        this.bestObjectiveValue = record ? record.bestObjectiveValue : '';
        this.bestOptimiserVariableValues = record ? { ...record.bestOptimiserVariableValues } : {};
        this.updateCalibrationToolbarOutputs();
        this.updateSelectedBestValueField?.();
        this.refreshConfidenceView();
    },

    // ---- the window slider -------------------------------------------------------------------

    wireWindowSlider() {
        if (typeof document === 'undefined') return;
        const bar = document.getElementById('calibration-progress-bar');
        const slider = document.getElementById('calibration-window-slider');
        if (!bar || bar.dataset.wired) return;
        bar.dataset.wired = 'true';
        const pick = (event) => {
            const rect = bar.getBoundingClientRect();
            const fraction = rect.width > 0 ? (event.clientX - rect.left) / rect.width : 0;
            this.setSelectedWindow(cp.windowAtFraction(this, fraction), { userInitiated: true, refreshCharts: true });
        };
        bar.addEventListener('click', (event) => {
            if (this.isMovingWindow()) pick(event);
        });
        slider?.addEventListener('mousedown', (event) => {
            if (!this.isMovingWindow()) return;
            event.preventDefault();
            const move = (moveEvent) => pick(moveEvent);
            const up = () => {
                document.removeEventListener('mousemove', move);
                document.removeEventListener('mouseup', up);
            };
            document.addEventListener('mousemove', move);
            document.addEventListener('mouseup', up);
        });
    },

    // ---- progress and toolbar ----------------------------------------------------------------

    getCalibrationProgressPercent() {
        return cp.progressPercent(this, {
            movingWindow: this.isMovingWindow(),
            maxEvaluations: cs.maxEvaluationsOf(this.optimiserSettingsByType, this.optimiserType),
        });
    },

    getCalibrationProgressText() {
        return cp.progressText(this, {
            method: this.calibrationMethod,
            movingWindow: this.isMovingWindow(),
            maxEvaluations: cs.maxEvaluationsOf(this.optimiserSettingsByType, this.optimiserType),
            format: (v) => formatNumber(v, VALUE_FORMAT),
            formatRange: (from, till) => this.formatDisplayTimeRange(from, till),
        });
    },

    updateCalibrationProgressBar() {
        if (typeof document === 'undefined') return;
        const fill = document.getElementById('calibration-progress-fill');
        if (fill) fill.style.width = `${this.getCalibrationProgressPercent()}%`;
        const text = document.getElementById('calibration-progress-text');
        if (text) text.textContent = this.getCalibrationProgressText();
        const slider = document.getElementById('calibration-window-slider');
        if (slider) {
            const geometry = cp.sliderGeometry(this, { movingWindow: this.isMovingWindow() });
            if (!geometry) {
                slider.style.display = 'none';
            } else {
                slider.style.display = 'block';
                slider.style.left = `${geometry.leftPercent}%`;
                slider.style.width = geometry.widthPercent > 0 ? `calc(${geometry.widthPercent}% - 2px)` : '0%';
            }
        }
        this.updateCalibrationStatsGauge();
    },

    updateCalibrationToolbarOutputs() {
        if (typeof document !== 'undefined') {
            const last = document.getElementById('calibration-last-objective');
            if (last) last.value = this.formatCalibrationValue(this.lastObjectiveValue);
            const best = document.getElementById('calibration-best-objective');
            if (best) best.value = this.formatCalibrationValue(this.bestObjectiveValue);
        }
        this.updateCalibrationProgressBar();
        const group = typeof document === 'undefined' ? null : document.querySelector('#calibration-page .calibration-window-toggle');
        if (group) group.style.display = this.isMovingWindow() ? 'flex' : 'none';
    },

    // ---- statistics --------------------------------------------------------------------------

    calibrationStatistics() {
        const context = cp.statisticsContext(this, {
            movingWindow: this.isMovingWindow(), mode: this.showWindowsMode, running: this.isCalibrationRunning, nowMs: now(),
        });
        return cp.statisticsLines(context);
    },

    updateCalibrationStatsGauge() {
        const icon = typeof document === 'undefined' ? null : document.getElementById('calibration-stats-gauge-icon');
        if (icon) icon.title = this.calibrationStatistics().gaugeTitle;
    },

    renderCalibrationStatsTooltip() {
        const lines = this.calibrationStatistics();
        const element = this.calibrationStatsTooltipElement;
        if (!element) return;
        element.innerHTML = `<div class="stats-title">${escapeHtml(lines.title)}</div>`
            + (lines.text !== null ? `<div class="stats-text">${escapeHtml(lines.text)}</div>`
                : lines.rows.map(([label, value]) => `<div class="stats-row"><span>${escapeHtml(label)}</span><span>${escapeHtml(value)}</span></div>`).join(''));
        this.updateCalibrationStatsGauge();
    },

    showCalibrationStatsTooltip(event) {
        if (!this.calibrationStatsTooltipElement) {
            const element = document.createElement('div');
            element.className = 'simulation-stats-tooltip';
            document.body.appendChild(element);
            this.calibrationStatsTooltipElement = element;
        }
        this.calibrationStatsTooltipElement.style.display = 'block';
        this.renderCalibrationStatsTooltip();
        this.moveCalibrationStatsTooltip(event);
        if (this.calibrationStatsTooltipRefreshIntervalId === null) {
            this.calibrationStatsTooltipRefreshIntervalId = setInterval(() => {
                this.renderCalibrationStatsTooltip();
                if (!this.isCalibrationRunning) this.stopStatsRefresh();
            }, 200);
        }
    },

    moveCalibrationStatsTooltip(event) {
        const element = this.calibrationStatsTooltipElement;
        if (!element || !event) return;
        const box = element.getBoundingClientRect();
        const at = cp.tooltipPosition({ x: event.clientX, y: event.clientY }, { width: box.width, height: box.height },
            { width: window.innerWidth, height: window.innerHeight });
        element.style.left = `${at.left}px`;
        element.style.top = `${at.top}px`;
    },

    stopStatsRefresh() {
        if (this.calibrationStatsTooltipRefreshIntervalId !== null) clearInterval(this.calibrationStatsTooltipRefreshIntervalId);
        this.calibrationStatsTooltipRefreshIntervalId = null;
    },

    hideCalibrationStatsTooltip() {
        this.stopStatsRefresh();
        if (this.calibrationStatsTooltipElement) this.calibrationStatsTooltipElement.style.display = 'none';
    },
};
