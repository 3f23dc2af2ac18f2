// SensitivityModule's runs: the Start/Stop button, the run command, the five events of
// this window, the progress bar and the run statistics under the gauge. The back end
// runs the analysis on a thread of its own and reports by events; the page mirrors it
// and, when a run ends, refreshes the active result view so it fetches the new results.
// Methods mixed into SensitivityModule.

import * as ipc from '../ipc.js';
import { escapeHtml } from '../lib/escape.js';
import * as sr from '../lib/sensitivity-results.js';

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

const EVENTS = Object.freeze({
    'sensitivity-started': 'handleSensitivityStarted',
    'sensitivity-progress': 'handleSensitivityProgress',
    'sensitivity-completed': 'handleSensitivityCompleted',
    'sensitivity-stopped': 'handleSensitivityStopped',
    'sensitivity-failed': 'handleSensitivityFailed',
});

const finite = (value) => typeof value === 'number' && Number.isFinite(value);

export const runsMethods = {
    initializeRunState() {
        this.isSensitivityRunning = false;
        this.sensitivityRunStartedAt = null;
        this.sensitivityProgressCurrent = 0;
        this.sensitivityProgressTotal = null;
        this.lastSensitivityDurationSeconds = null;
        this.lastSensitivitySimulationRuns = null;
        this.windowLabel = null;
        this.sensitivityListenersSetup = false;
        this.sensitivityListenersReady = null;
        this.sensitivityStatsTooltipElement = null;
        this.sensitivityStatsTooltipRefreshIntervalId = null;
    },

    // A loaded or new workspace: idle, nothing reported.
    resetSensitivityRunState() {
        this.isSensitivityRunning = false;
        this.sensitivityRunStartedAt = null;
        this.sensitivityProgressCurrent = 0;
        this.sensitivityProgressTotal = null;
    },

    handleStartStopButton() {
        return this.isSensitivityRunning ? this.stopSensitivity() : this.startSensitivity();
    },

    updateStartButton() {
        const button = typeof document === 'undefined' ? null : document.getElementById('sensitivity-start-button');
        if (!button) return;
        button.textContent = this.isSensitivityRunning ? 'Stop' : 'Start';
        if (this.isSensitivityRunning) button.setAttribute('data-running', 'true');
        else button.removeAttribute('data-running');
    },

    // Without the desktop shell no analysis can run: say so rather than pretend one ran.
    async startSensitivity() {
        if (this.isSensitivityRunning) return;
        if (!ipc.hasShell()) {
            // The shell's message dialog is missing too: the browser's own alert says it.
            if (typeof window !== 'undefined' && typeof window.alert === 'function') window.alert('Sensitivity backend is not available.');
            return;
        }
        this.isSensitivityRunning = true;
        this.sensitivityRunStartedAt = now();
        this.sensitivityProgressTotal = null;
        this.sensitivityProgressCurrent = 0;
        this.updateStartButton();
        this.updateSensitivityProgressBar();
        this.refreshSensitivityActiveMainView();
        try {
            await this.setupSensitivityListeners();
            await ipc.invoke('sens_load_workspace', { workspace: this.getSensitivityData() });
            const compileModel = this.app?.modellingModule?.getUseCompiledModel?.() === true;
            await ipc.invoke('run_sensitivity', { compileModel });
        } catch (error) {
            this.isSensitivityRunning = false;
            this.sensitivityRunStartedAt = null;
            this.lastSensitivityDurationSeconds = null;
            this.lastSensitivitySimulationRuns = Math.trunc(this.sensitivityProgressCurrent);
            this.updateStartButton();
            this.updateSensitivityProgressBar();
            this.logFailure('the sensitivity analysis could not start', error);
            ipc.alert('Failed to start sensitivity analysis.');
        }
    },

    // The state changes only when the back end's end event arrives.
    async stopSensitivity() {
        if (!this.isSensitivityRunning) return;
        try {
            await ipc.invoke('stop_sensitivity', { windowLabel: ipc.currentWindowLabel() });
        } catch (error) {
            this.logFailure('stop_sensitivity failed', error);
        }
    },

    // Registered once for the page's life; the label is read first so that no event is
    // judged without it.
    setupSensitivityListeners() {
        if (this.sensitivityListenersReady) return this.sensitivityListenersReady;
        this.windowLabel = ipc.currentWindowLabel();
        this.sensitivityListenersReady = Promise.all(Object.entries(EVENTS).map(([event, method]) => ipc.listen(event, (payload) => {
            if (!payload || payload.windowLabel !== this.windowLabel) return;
            try {
                this[method](payload);
            } catch (error) {
                this.logFailure(`${event} could not be handled`, error);
            }
        }))).then((offs) => {
            for (const off of offs) if (typeof off === 'function') this.unsubscribers.push(off);
            this.sensitivityListenersSetup = true;
        });
        return this.sensitivityListenersReady;
    },

    handleSensitivityStarted(payload) {
        this.isSensitivityRunning = true;
        if (this.sensitivityRunStartedAt === null) this.sensitivityRunStartedAt = now();
        const total = payload.totalSimulations;
        this.sensitivityProgressTotal = finite(total) && total > 0 ? Math.floor(total) : null;
        this.sensitivityProgressCurrent = 0;
        this.updateStartButton();
        this.updateSensitivityProgressBar();
        this.refreshSensitivityActiveMainView();
    },

    handleSensitivityProgress(payload) {
        const total = payload.totalSimulations;
        if (finite(total) && total > 0) this.sensitivityProgressTotal = Math.floor(total);
        const done = payload.completedSimulations;
        if (finite(done) && done >= 0) {
            this.sensitivityProgressCurrent = Math.floor(done);
            this.updateSensitivityProgressBar();
        }
    },

    handleSensitivityCompleted(payload) {
        this.isSensitivityRunning = false;
        this.sensitivityProgressCurrent = this.configuredOrReportedTotal();
        this.lastSensitivityDurationSeconds = finite(payload.durationSeconds) ? payload.durationSeconds : null;
        this.lastSensitivitySimulationRuns = this.sensitivityProgressCurrent;
        this.sensitivityRunStartedAt = null;
        this.clearSensitivityIdentifiabilityHighlights(true);
        this.updateStartButton();
        this.updateSensitivityProgressBar();
        this.refreshSensitivityActiveMainView();
    },

    handleSensitivityStopped(payload) {
        this.isSensitivityRunning = false;
        this.lastSensitivityDurationSeconds = finite(payload.durationSeconds) ? payload.durationSeconds : null;
        // The runs reached, as the bar showed them: never more than the run's total.
        this.lastSensitivitySimulationRuns = Math.min(Math.trunc(this.sensitivityProgressCurrent), this.configuredOrReportedTotal());
        this.sensitivityProgressTotal = null;
        this.sensitivityProgressCurrent = 0;
        this.sensitivityRunStartedAt = null;
        this.updateStartButton();
        this.updateSensitivityProgressBar();
        this.refreshSensitivityActiveMainView();
    },

    handleSensitivityFailed(payload) {
        this.handleSensitivityStopped(payload);
        if (typeof payload.message === 'string' && payload.message !== '') ipc.alert(payload.message);
    },

    configuredOrReportedTotal() {
        return sr.progressBar({ method: '', progress: 0, reportedTotal: this.sensitivityProgressTotal,
            configuredTotal: this.getSensitivityNumSimulations() }).total;
    },

    handleSensitivityConfigurationChanged() {
        if (this.isSensitivityRunning) {
            this.sensitivityProgressCurrent = Math.min(this.sensitivityProgressCurrent, this.configuredOrReportedTotal());
        } else {
            this.sensitivityProgressTotal = null;
            this.sensitivityProgressCurrent = 0;
        }
        this.updateSensitivityProgressBar();
    },

    updateSensitivityProgressBar() {
        const bar = sr.progressBar({
            method: this.sensitivityMethod, progress: this.sensitivityProgressCurrent,
            reportedTotal: this.sensitivityProgressTotal, configuredTotal: this.getSensitivityNumSimulations(),
        });
        if (typeof document === 'undefined') return;
        const fill = document.getElementById('sensitivity-progress-fill');
        const text = document.getElementById('sensitivity-progress-text');
        if (fill) fill.style.width = `${bar.percent}%`;
        if (text) text.textContent = bar.text;
        this.updateSensitivityStatsGauge();
    },

    // ---- run statistics ------------------------------------------------------------------

    sensitivityStatistics() {
        return sr.runStatistics({
            running: this.isSensitivityRunning, label: 'sensitivity', startedAt: this.sensitivityRunStartedAt, now: now(),
            progress: this.sensitivityProgressCurrent, lastDuration: this.lastSensitivityDurationSeconds, lastRuns: this.lastSensitivitySimulationRuns,
        });
    },

    updateSensitivityStatsGauge() {
        const icon = typeof document === 'undefined' ? null : document.getElementById('sensitivity-stats-gauge-icon');
        if (icon) icon.title = sr.statisticsIconTitle(this.sensitivityStatistics());
    },

    renderSensitivityStatsTooltip() {
        const element = this.sensitivityStatsTooltipElement;
        if (!element) return;
        const stats = this.sensitivityStatistics();
        const rows = sr.statisticsRows(stats);
        element.innerHTML = `<div class="stats-title">${escapeHtml(stats.title)}</div>`
            + (rows === null ? `<div class="stats-text">${escapeHtml(sr.NO_STATISTICS)}</div>`
                : rows.map(([label, value]) => `<div class="stats-row"><span>${escapeHtml(label)}</span><span>${escapeHtml(value)}</span></div>`).join(''));
        this.updateSensitivityStatsGauge();
    },

    showSensitivityStatsTooltip(event) {
        if (!this.sensitivityStatsTooltipElement) {
            const element = document.createElement('div');
            element.className = 'simulation-stats-tooltip';
            document.body.appendChild(element);
            this.sensitivityStatsTooltipElement = element;
        }
        this.sensitivityStatsTooltipElement.style.display = 'block';
        this.renderSensitivityStatsTooltip();
        this.moveSensitivityStatsTooltip(event);
        if (this.sensitivityStatsTooltipRefreshIntervalId === null && this.isSensitivityRunning) {
            this.sensitivityStatsTooltipRefreshIntervalId = setInterval(() => {
                this.renderSensitivityStatsTooltip();
                if (!this.isSensitivityRunning) this.stopSensitivityStatsRefresh();
            }, 200);
        }
    },

    moveSensitivityStatsTooltip(event) {
        const element = this.sensitivityStatsTooltipElement;
        if (!element || !event) return;
        const box = element.getBoundingClientRect();
        const at = sr.tooltipPosition({ x: event.clientX, y: event.clientY }, { width: box.width, height: box.height },
            { width: window.innerWidth, height: window.innerHeight });
        element.style.left = `${at.left}px`;
        element.style.top = `${at.top}px`;
    },

    stopSensitivityStatsRefresh() {
        if (this.sensitivityStatsTooltipRefreshIntervalId !== null) clearInterval(this.sensitivityStatsTooltipRefreshIntervalId);
        this.sensitivityStatsTooltipRefreshIntervalId = null;
    },

    hideSensitivityStatsTooltip() {
        this.stopSensitivityStatsRefresh();
        if (this.sensitivityStatsTooltipElement) this.sensitivityStatsTooltipElement.style.display = 'none';
    },
};
