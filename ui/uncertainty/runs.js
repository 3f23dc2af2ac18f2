// UncertaintyModule's runs: the start/stop button, the run command after the section,
// the five run events of this window, the progress bar with the back end's total, and
// the run statistics on the gauge. The back end runs the analysis on its own thread and
// updates the results after every simulation, so each progress event refreshes the
// charts (through the serialised refresh passes of ./charts.js).
// Methods mixed into UncertaintyModule.

import * as ipc from '../ipc.js';
import { escapeHtml } from '../lib/escape.js';
import { tooltipPosition } from '../lib/calibration-progress.js';
import * as u from '../lib/uncertainty.js';

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());
const element = (id) => (typeof document === 'undefined' ? null : document.getElementById(id));

const HANDLERS = Object.freeze({
    'uncertainty-started': 'handleUncertaintyStarted',
    'uncertainty-progress': 'handleUncertaintyProgress',
    'uncertainty-completed': 'handleUncertaintyCompleted',
    'uncertainty-stopped': 'handleUncertaintyStopped',
    'uncertainty-failed': 'handleUncertaintyFailed',
});

export const runsMethods = {
    initializeRunState() {
        this.isUncertaintyRunning = false;
        this.uncertaintyRunStartedAt = null;
        this.uncertaintyProgressCurrent = 0;
        this.uncertaintyProgressTotal = null;
        this.lastUncertaintyDurationSeconds = null;
        this.lastUncertaintySimulationRuns = null;
        this.windowLabel = null;
        this.uncertaintyListenersSetup = false;
        this.uncertaintyListenersReady = null;
        this.uncertaintyStatsTooltipElement = null;
        this.uncertaintyStatsTooltipRefreshIntervalId = null;
    },

    handleStartStopButton() {
        return this.isUncertaintyRunning ? this.stopUncertainty() : this.startUncertainty();
    },

    updateStartButton() {
        const button = element('uncertainty-start-button');
        if (!button) return;
        button.textContent = this.isUncertaintyRunning ? 'Stop' : 'Start';
        if (this.isUncertaintyRunning) button.setAttribute('data-running', 'true');
        else button.removeAttribute('data-running');
    },

    async startUncertainty() {
        if (this.isUncertaintyRunning) return;
        // Outside the desktop shell nothing can run: never report a run that did not happen.
        if (!ipc.hasShell()) {
            ipc.alert('Uncertainty backend is not available.');
            return;
        }
        this.isUncertaintyRunning = true;
        this.uncertaintyRunStartedAt = now();
        this.uncertaintyProgressTotal = null;
        this.uncertaintyProgressCurrent = 0;
        this.updateStartButton();
        this.updateUncertaintyProgressBar();
        try {
            await this.setupUncertaintyListeners();
            await ipc.invoke('unc_load_workspace', { workspace: this.getUncertaintyData() });
            const compileModel = this.app?.modellingModule?.getUseCompiledModel?.() === true;
            await ipc.invoke('run_uncertainty', { compileModel });
        } catch (error) {
            this.isUncertaintyRunning = false;
            this.uncertaintyRunStartedAt = null;
            this.lastUncertaintyDurationSeconds = null;
            this.lastUncertaintySimulationRuns = this.uncertaintyProgressCurrent;
            this.updateStartButton();
            this.updateUncertaintyProgressBar();
            this.logFailure('the uncertainty analysis could not start', error);
            ipc.alert('Failed to start uncertainty analysis.');
        }
    },

    // The state changes only when the run's end event arrives.
    async stopUncertainty() {
        if (!this.isUncertaintyRunning || !ipc.hasShell()) return;
        try {
            await ipc.invoke('stop_uncertainty', { windowLabel: ipc.currentWindowLabel() });
        } catch (error) {
            this.logFailure('stop_uncertainty failed', error);
        }
    },

    // Registered once, before the first run; the label is read first so that no event is
    // judged without it.
    setupUncertaintyListeners() {
        if (this.uncertaintyListenersReady) return this.uncertaintyListenersReady;
        this.windowLabel = ipc.currentWindowLabel();
        this.uncertaintyListenersReady = Promise.all(Object.entries(HANDLERS).map(([event, method]) => ipc.listen(event, (payload) => {
            if (!payload || payload.windowLabel !== this.windowLabel) return;
            try {
                this[method](payload);
            } catch (error) {
                this.logFailure(`${event} could not be handled`, error);
            }
        }))).then((unlisteners) => {
            this.unsubscribers.push(...unlisteners.filter((f) => typeof f === 'function'));
            this.uncertaintyListenersSetup = true;
        }).catch((error) => {
            this.uncertaintyListenersReady = null;
            throw error;
        });
        return this.uncertaintyListenersReady;
    },

    applyRunEvent(outcome) {
        Object.assign(this, outcome.changes);
        if (outcome.ignored) {
            this.updateUncertaintyProgressBar();
            return;
        }
        this.updateStartButton();
        this.updateUncertaintyProgressBar();
        if (outcome.draw === 'main') this.refreshUncertaintyMainContentArea();
        else if (outcome.draw === 'charts') void this.refreshUncertaintyCharts();
        if (outcome.alert) ipc.alert(outcome.alert);
    },

    handleUncertaintyStarted(payload) {
        this.applyRunEvent(u.onStarted(this, payload, now()));
    },

    handleUncertaintyProgress(payload) {
        this.applyRunEvent(u.onProgress(this, payload));
    },

    handleUncertaintyCompleted(payload) {
        this.applyRunEvent(u.onCompleted(this, payload));
    },

    handleUncertaintyStopped(payload) {
        this.applyRunEvent(u.onStopped(this, payload));
    },

    handleUncertaintyFailed(payload) {
        this.applyRunEvent(u.onFailed(this, payload));
    },

    // ---- progress and statistics -------------------------------------------------------------

    updateUncertaintyProgressBar() {
        const view = u.progressView(this);
        const fill = element('uncertainty-progress-fill');
        if (fill) fill.style.width = `${view.percent}%`;
        const text = element('uncertainty-progress-text');
        if (text) text.textContent = view.text;
        const icon = element('uncertainty-stats-gauge-icon');
        if (icon) icon.title = this.uncertaintyStatistics().gaugeTitle;
    },

    uncertaintyStatistics() {
        return u.statisticsLines(this, { running: this.isUncertaintyRunning, nowMs: now() });
    },

    renderUncertaintyStatsTooltip() {
        const element_ = this.uncertaintyStatsTooltipElement;
        if (!element_) return;
        const lines = this.uncertaintyStatistics();
        element_.innerHTML = `<div class="stats-title">${escapeHtml(lines.title)}</div>`
            + (lines.text !== null ? `<div class="stats-text">${escapeHtml(lines.text)}</div>`
                : lines.rows.map(([label, value]) => `<div class="stats-row"><span>${escapeHtml(label)}</span><span>${escapeHtml(value)}</span></div>`).join(''));
        const icon = element('uncertainty-stats-gauge-icon');
        if (icon) icon.title = lines.gaugeTitle;
    },

    showUncertaintyStatsTooltip(event) {
        if (!this.uncertaintyStatsTooltipElement) {
            const box = document.createElement('div');
            box.className = 'simulation-stats-tooltip';
            document.body.appendChild(box);
            this.uncertaintyStatsTooltipElement = box;
        }
        this.uncertaintyStatsTooltipElement.style.display = 'block';
        this.renderUncertaintyStatsTooltip();
        this.moveUncertaintyStatsTooltip(event);
        if (this.uncertaintyStatsTooltipRefreshIntervalId === null && this.isUncertaintyRunning) {
            this.uncertaintyStatsTooltipRefreshIntervalId = setInterval(() => {
                this.renderUncertaintyStatsTooltip();
                if (!this.isUncertaintyRunning) this.stopUncertaintyStatsRefresh();
            }, 200);
        }
    },

    moveUncertaintyStatsTooltip(event) {
        const box = this.uncertaintyStatsTooltipElement;
        if (!box || !event) return;
        const size = box.getBoundingClientRect();
        const at = tooltipPosition({ x: event.clientX, y: event.clientY }, { width: size.width, height: size.height },
            { width: window.innerWidth, height: window.innerHeight });
        box.style.left = `${at.left}px`;
        box.style.top = `${at.top}px`;
    },

    stopUncertaintyStatsRefresh() {
        if (this.uncertaintyStatsTooltipRefreshIntervalId !== null) clearInterval(this.uncertaintyStatsTooltipRefreshIntervalId);
        this.uncertaintyStatsTooltipRefreshIntervalId = null;
    },

    hideUncertaintyStatsTooltip() {
        this.stopUncertaintyStatsRefresh();
        if (this.uncertaintyStatsTooltipElement) this.uncertaintyStatsTooltipElement.style.display = 'none';
    },
};
