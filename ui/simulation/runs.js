// SimulationModule's runs: the Start/Stop button, the run command and its events, the
// streamed series, the progress bar and its text, the run statistics tooltip, and the
// refreshes a run drives (charts, 3D views, inspector). Methods mixed into
// SimulationModule.
//
// A run lives in the back end; the page only follows it. Progress, phase, data and
// completion are heard only while the page thinks a run is active; stop and failure
// always, so the page can never stay "running" after the back end has ended a run.

import * as ipc from '../ipc.js';
import { escapeHtml } from '../lib/escape.js';
import { formatLightRayCount } from '../lib/light.js';
import { isGeometryComponentName, geometryFieldFromComponentName, concreteGeometryComponentName } from '../lib/geometry.js';
import { dashboardCurveComponents } from '../lib/dashboards.js';
import {
    RunDataStore, runCounter, lightConvergence, runStatistics, convergenceDisplay, normalizePhase, progressText, chartRedrawDue,
} from '../lib/run-state.js';

const RUN_EVENTS = ['simulation-phase', 'simulation-progress', 'simulation-data', 'simulation-completed', 'simulation-stopped', 'simulation-failed'];
const TOOLTIP_MARGIN = 8;
const TOOLTIP_OFFSET = 12;

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

export const runMethods = {
    initializeRunState() {
        this.isSimulationRunning = false;
        this.simulationCompleted = false;
        this.simulationPhase = 'idle';
        this.currentProgress = 0;
        this.progressListenersSetup = false;
        this.progressListenersPromise = null;
        this.simulationDataStore = new RunDataStore();
        this.incrementalUpdateStats = null;
        this.requestedInspectorStorageComponents = new Set();
        this.completedInspectorSnapshot = null;
        this.actualSimulationEnd = null;
        this.independentVariableValue = null;
        this.currentSimulationStartedAtMs = null;
        this.currentSimulationModelEvaluations = null;
        this.currentSimulationLightRaysTraced = null;
        this.currentSimulationLightConvergence = null;
        this.lastSimulationDurationSeconds = null;
        this.lastSimulationModelEvaluations = null;
        this.lastSimulationLightRaysTraced = null;
        this.lastSimulationLightConvergence = null;
        this.simulationStatsTooltipElement = null;
        this.simulationStatsTooltipRefreshIntervalId = null;
        this.dynamicGeometrySceneRefreshInFlight = false;
        this.dynamicGeometrySceneRefreshQueued = false;
        this.dynamicGeometrySceneRefreshReason = null;
    },

    // ---- the button -----------------------------------------------------------------------

    toggleSimulation() {
        return this.isSimulationRunning ? this.stopSimulation() : this.startSimulation();
    },

    updateStartButton() {
        const button = document.querySelector('#simulation-page .start-button');
        if (!button) return;
        button.textContent = this.isSimulationRunning ? 'Stop' : 'Start';
        if (this.isSimulationRunning) button.setAttribute('data-running', 'true');
        else button.removeAttribute('data-running');
    },

    // ---- starting and stopping -------------------------------------------------------------

    independentVariableName() {
        return this.modelComponents?.independent?.[0]?.name ?? null;
    },

    async startSimulation() {
        if (this.isSimulationRunning) return;
        if (!this.independentVariableName()) {
            await ipc.alert('No model loaded. Please load a model first.');
            return;
        }
        const compileModel = this.app?.modellingModule?.useCompiledModel === true;
        this.isSimulationRunning = true;
        this.completedInspectorSnapshot = null;
        this.simulationCompleted = false;
        this.currentSimulationStartedAtMs = now();
        this.clearLiveSimulationStats();
        this.resetSimulationDataStore();

        const bar = document.getElementById('simulation-progress-bar');
        bar?.classList.remove('range-active');
        const fill = document.getElementById('simulation-progress-fill');
        if (fill) {
            fill.style.display = '';
            fill.style.background = '#6CCC15';
            fill.style.width = '0%';
        }
        this.updateTimePanel?.();
        this.updateStartButton();
        this.simulationPhase = compileModel ? 'compiling' : 'simulating';
        this.currentProgress = 0;
        this.renderProgressText();

        const chartConfig = this.gatherChartConfig();
        this.requestedInspectorStorageComponents = new Set(chartConfig.inspectorComponents);
        await this.setupProgressListeners();
        try {
            await this.app?.dataIOModule?.initSimulationOutputs?.();
        } catch (error) {
            this.logFailure('the simulation outputs could not be prepared', error);
        }
        let answer;
        try {
            answer = await ipc.invoke('run_simulation', { chartConfig, compileModel });
        } catch (error) {
            await ipc.alert(`Failed to start simulation: ${error}`);
            this.returnToIdle();
            return;
        }
        if (answer && answer.success === false) {
            // No end event follows a refused start: the page goes back to idle itself.
            await ipc.alert(`Simulation failed: ${answer.message ?? ''}`);
            this.returnToIdle();
        }
    },

    returnToIdle() {
        this.isSimulationRunning = false;
        this.currentSimulationStartedAtMs = null;
        this.clearLiveSimulationStats();
        this.simulationPhase = 'idle';
        this.renderProgressText();
        this.updateStartButton();
        this.app?.dataIOModule?.closeSimulationOutputs?.();
    },

    async stopSimulation() {
        const label = this.windowLabel ?? ipc.currentWindowLabel();
        try {
            await ipc.invoke('stop_simulation', { windowLabel: label });
        } catch (error) {
            this.logFailure('stop_simulation failed', error);
        }
        this.updateStartButton();
    },

    // ---- the chart configuration -------------------------------------------------------------

    // A stored abstract geometry name stands for the one selected object's field; with
    // several or no objects selected it resolves to nothing.
    resolveCurveComponent(name) {
        if (!isGeometryComponentName(name)) return name;
        const path = this.getSingleSelectedSubmodelObjectPath?.();
        return path ? concreteGeometryComponentName(path, geometryFieldFromComponentName(name)) : null;
    },

    getDashboardCurveComponents() {
        return dashboardCurveComponents(this.dashboards, (name) => this.resolveCurveComponent(name));
    },

    getInspectorStorageComponents() {
        const name = this.selectedModelComponent;
        if (!name) return [];
        const names = this.getSelectedComponentNamesForSharedComponent(name) ?? [];
        const derived = names.filter((n) => this.findComponentCategory?.(n) === 'derived').map((n) => `deriv(${n})`);
        return [...names, ...derived];
    },

    getColorMapComponents() {
        return this.getDashboardColorMapComponents?.() ?? [];
    },

    shouldStreamGeometrySceneUpdates() {
        const has3DItem = (this.dashboards ?? []).some((d) => (d.rows ?? []).some((r) => (r.items ?? []).some((i) => i.type === '3d-view')));
        return has3DItem || Boolean(this.scenePopupOpen) || Boolean(this.hasSimulationSubmodelObjects?.());
    },

    gatherChartConfig() {
        const chartsEnabled = this.chartsEnabled !== false;
        const interval = Number(this.chartPlotInterval);
        return {
            chartsEnabled,
            chartPlotInterval: Number.isFinite(interval) ? interval : 0.0,
            chartComponents: chartsEnabled ? this.getDashboardCurveComponents() : [],
            colorMapComponents: this.getColorMapComponents(),
            inspectorComponents: this.getInspectorStorageComponents(),
            geometrySceneUpdates: this.shouldStreamGeometrySceneUpdates(),
        };
    },

    // The inspector shows a component that the run does not stream yet: asked for once.
    async requestMissingInspectorStorageComponents() {
        if (!this.isSimulationRunning || !this.windowLabel) return;
        const missing = this.getInspectorStorageComponents()
            .filter((n) => !this.simulationDataStore.has(n) && !this.requestedInspectorStorageComponents.has(n));
        if (missing.length === 0) return;
        for (const n of missing) this.requestedInspectorStorageComponents.add(n);
        try {
            await ipc.invoke('request_simulation_inspector_components', { windowLabel: this.windowLabel, components: missing });
        } catch (error) {
            for (const n of missing) this.requestedInspectorStorageComponents.delete(n);
            this.logFailure('request_simulation_inspector_components failed', error);
        }
    },

    // ---- events -----------------------------------------------------------------------------

    async setupProgressListeners() {
        if (this.progressListenersSetup) return;
        if (this.progressListenersPromise) {
            await this.progressListenersPromise;
            return;
        }
        if (!this.windowLabel) this.windowLabel = ipc.currentWindowLabel();
        const handlers = {
            'simulation-phase': (p) => this.handleSimulationPhase(p),
            'simulation-progress': (p) => this.handleSimulationProgress(p),
            'simulation-data': (p) => this.handleSimulationData(p),
            'simulation-completed': (p) => this.handleSimulationEnded('completed', p),
            'simulation-stopped': (p) => this.handleSimulationEnded('stopped', p),
            'simulation-failed': (p) => this.handleSimulationEnded('failed', p),
        };
        this.progressListenersPromise = Promise.all(RUN_EVENTS.map((event) => ipc.listen(event, (payload) => {
            if (!ipc.isForWindow(payload, this.windowLabel)) return;
            try {
                handlers[event](payload);
            } catch (error) {
                this.logFailure(`${event} could not be handled`, error);
            }
        })));
        await this.progressListenersPromise;
        this.progressListenersSetup = true;
    },

    handleSimulationPhase(payload) {
        if (!this.isSimulationRunning) return;
        this.simulationPhase = normalizePhase(payload?.phase);
        this.renderProgressText();
    },

    handleSimulationProgress(payload) {
        if (!this.isSimulationRunning) return;
        if (this.simulationPhase !== 'simulating') this.simulationPhase = 'simulating';
        this.updateCurrentSimulationStats(payload);
        const progress = Number(payload?.progress);
        if (Number.isFinite(progress)) this.currentProgress = progress;
        const fill = document.getElementById('simulation-progress-fill');
        if (fill) fill.style.width = `${Math.max(0, Math.min(100, this.currentProgress))}%`;
        this.renderProgressText();
    },

    handleSimulationData(payload) {
        if (!this.isSimulationRunning) return;
        const batch = payload?.data;
        if (!Array.isArray(batch) || batch.length === 0) return;
        const store = this.simulationDataStore;
        if (!store.timeName) store.timeName = this.independentVariableName();
        const names = store.appendBatch(batch);
        const last = store.lastTime();
        if (Number.isFinite(last)) {
            this.currentPosition = last;
            this.independentVariableValue = last;
        }
        // 3D views, colour maps, the sun and the inspector follow every batch.
        this.scheduleDashboardSunUpdate();
        this.updateColorMapColors?.();
        if (names.some((n) => n.includes('.geom.'))) this.requestDynamicGeometrySceneViewerRefresh('simulation-data');
        if (this.selectedModelComponent) void this.updateInspectorValue?.();
        // Charts at most every 500 ms; the next allowed batch or the run's end draws the rest.
        const { due, stats } = chartRedrawDue(this.incrementalUpdateStats, now());
        this.incrementalUpdateStats = stats;
        if (due) this.updateAllCharts?.({ shownOnly: true });
    },

    handleSimulationEnded(kind, payload) {
        if (kind === 'completed' && !this.isSimulationRunning) return;
        this.updateLastSimulationStats(payload);
        this.isSimulationRunning = false;
        this.currentSimulationStartedAtMs = null;
        this.clearLiveSimulationStats();
        this.simulationPhase = 'idle';
        if (kind === 'failed') {
            this.renderProgressText();
            this.updateStartButton();
            this.app?.dataIOModule?.closeSimulationOutputs?.();
            // The run's own reason, or the user never learns why it ended.
            const message = typeof payload?.message === 'string' && payload.message !== '' ? payload.message : 'unknown error';
            void ipc.alert(`Simulation failed: ${message}`);
            return;
        }
        if (kind === 'completed') {
            this.currentProgress = 100;
            const fill = document.getElementById('simulation-progress-fill');
            if (fill) fill.style.width = '100%';
        }
        this.simulationCompleted = true;
        this.completedInspectorSnapshot = payload?.modelSnapshot && typeof payload.modelSnapshot === 'object' ? payload.modelSnapshot : null;
        const modelTime = Number.isFinite(payload?.modelTime) ? payload.modelTime : null;
        this.initializeRangeOnCompletion?.(modelTime, { drawCharts: false });
        this.renderProgressText();
        this.updateAllChartsAtRunEnd?.();
        this.updateColorMapColors?.();
        this.updateStartButton();
        if (this.selectedModelComponent) void this.updateInspectorValue?.();
        this.app?.dataIOModule?.closeSimulationOutputs?.();
    },

    // ---- the data store -------------------------------------------------------------------------

    resetSimulationDataStore() {
        this.dynamicGeometrySceneRefreshQueued = false;
        this.dynamicGeometrySceneRefreshReason = null;
        this.simulationDataStore = new RunDataStore();
        this.simulationDataStore.timeName = this.independentVariableName();
        this.simulationDataStore.span = { from: this.simulationFromTime(), till: this.simulationTillTime() };
        this.lastInterpolationIndex = 0;
        this.lastModelTime = null;
        this.actualSimulationEnd = null;
        this.updateColorMapColors?.();
        this.incrementalUpdateStats = null;
    },

    // ---- statistics ------------------------------------------------------------------------------

    clearLiveSimulationStats() {
        this.currentSimulationModelEvaluations = null;
        this.currentSimulationLightRaysTraced = null;
        this.currentSimulationLightConvergence = null;
    },

    updateCurrentSimulationStats(payload) {
        this.currentSimulationModelEvaluations = runCounter(payload?.modelEvaluations);
        this.currentSimulationLightRaysTraced = runCounter(payload?.lightRaysTraced);
        this.currentSimulationLightConvergence = lightConvergence(payload?.lightConvergence);
    },

    updateLastSimulationStats(payload) {
        const stats = runStatistics(payload);
        this.lastSimulationDurationSeconds = stats.durationSeconds;
        this.lastSimulationModelEvaluations = stats.modelEvaluations;
        this.lastSimulationLightRaysTraced = stats.lightRaysTraced;
        this.lastSimulationLightConvergence = stats.lightConvergence;
    },

    // ---- progress text ------------------------------------------------------------------------

    renderProgressText() {
        const element = document.getElementById('progress-text');
        if (!element) return;
        const shown = this.isSimulationRunning && !this.simulationCompleted;
        element.hidden = !shown;
        if (!shown) return;
        const text = progressText(this.simulationPhase, this.currentProgress);
        element.setAttribute('aria-label', text.ariaLabel);
        // Label and ellipsis only change with the phase; the percentage is updated in place.
        if (element.dataset.phase !== this.simulationPhase) {
            element.dataset.phase = this.simulationPhase;
            element.innerHTML = `<span class="progress-label" aria-hidden="true">${escapeHtml(text.label)}</span>`
                + (text.ellipsis ? '<span class="progress-ellipsis" aria-hidden="true"><span>.</span><span>.</span><span>.</span></span>' : '')
                + '<span class="progress-percent" aria-hidden="true"></span>';
        }
        const percent = element.querySelector('.progress-percent');
        if (percent) percent.textContent = text.percent;
    },

    // ---- the statistics tooltip ------------------------------------------------------------------

    showSimulationStatsTooltip(event) {
        if (!this.simulationStatsTooltipElement) {
            const element = document.createElement('div');
            element.className = 'simulation-stats-tooltip';
            element.setAttribute('role', 'tooltip');
            document.body.appendChild(element);
            this.simulationStatsTooltipElement = element;
        }
        this.simulationStatsTooltipElement.hidden = false;
        this.refreshSimulationStatsTooltip();
        this.positionSimulationStatsTooltip(event);
        if (this.isSimulationRunning && this.simulationStatsTooltipRefreshIntervalId === null) {
            this.simulationStatsTooltipRefreshIntervalId = setInterval(() => {
                if (!this.isSimulationRunning || this.simulationStatsTooltipElement?.hidden) {
                    clearInterval(this.simulationStatsTooltipRefreshIntervalId);
                    this.simulationStatsTooltipRefreshIntervalId = null;
                }
                this.refreshSimulationStatsTooltip();
            }, 200);
        }
    },

    moveSimulationStatsTooltip(event) {
        if (this.simulationStatsTooltipElement && !this.simulationStatsTooltipElement.hidden) this.positionSimulationStatsTooltip(event);
    },

    hideSimulationStatsTooltip() {
        if (this.simulationStatsTooltipElement) this.simulationStatsTooltipElement.hidden = true;
        if (this.simulationStatsTooltipRefreshIntervalId !== null) {
            clearInterval(this.simulationStatsTooltipRefreshIntervalId);
            this.simulationStatsTooltipRefreshIntervalId = null;
        }
    },

    positionSimulationStatsTooltip(event) {
        const element = this.simulationStatsTooltipElement;
        if (!element || !event) return;
        const { width, height } = element.getBoundingClientRect();
        let left = event.clientX + TOOLTIP_OFFSET;
        let top = event.clientY + TOOLTIP_OFFSET;
        if (left + width > window.innerWidth - TOOLTIP_MARGIN) left = event.clientX - TOOLTIP_OFFSET - width;
        if (top + height > window.innerHeight - TOOLTIP_MARGIN) top = event.clientY - TOOLTIP_OFFSET - height;
        element.style.left = `${Math.max(TOOLTIP_MARGIN, left)}px`;
        element.style.top = `${Math.max(TOOLTIP_MARGIN, top)}px`;
    },

    simulationStatsRows() {
        const running = this.isSimulationRunning;
        const duration = running
            ? (this.currentSimulationStartedAtMs !== null ? (now() - this.currentSimulationStartedAtMs) / 1000 : null)
            : this.lastSimulationDurationSeconds;
        const evaluations = running ? this.currentSimulationModelEvaluations : this.lastSimulationModelEvaluations;
        const rays = running ? this.currentSimulationLightRaysTraced : this.lastSimulationLightRaysTraced;
        const convergence = running ? this.currentSimulationLightConvergence : this.lastSimulationLightConvergence;
        const title = running ? 'Current simulation' : 'Last simulation';
        if (duration === null && evaluations === null && rays === null) return { title, empty: true };
        const rows = [
            ['Duration', Number.isFinite(duration) ? `${duration.toFixed(3)} s` : 'n/a', ''],
            ['Model evaluations', evaluations === null ? 'n/a' : String(evaluations), ''],
        ];
        let note = '';
        let state = 'none';
        if (this.hasLightInterceptingObject?.()) {
            rows.push(['Light rays traced', rays === null ? 'n/a' : formatLightRayCount(rays), '']);
            const display = convergenceDisplay(convergence, this.participatingLightObjectCount?.() ?? 0);
            rows.push(['Light convergence', display.value, display.state]);
            note = display.note;
            state = display.state;
        }
        return { title, empty: false, rows, note, state };
    },

    refreshSimulationStatsTooltip() {
        const element = this.simulationStatsTooltipElement;
        if (!element) return;
        const stats = this.simulationStatsRows();
        let html = `<div class="stats-title">${escapeHtml(stats.title)}</div>`;
        if (stats.empty) {
            html += '<div class="stats-empty">No run statistics available yet</div>';
        } else {
            for (const [label, value, state] of stats.rows) {
                html += `<div class="stats-row"><span class="stats-label">${escapeHtml(label)}</span>`
                    + `<span class="stats-value${state ? ` ${state}` : ''}">${escapeHtml(value)}</span></div>`;
            }
            if (stats.note) html += `<div class="stats-note ${stats.state}">${escapeHtml(stats.note)}</div>`;
        }
        element.innerHTML = html;
    },

    // ---- geometry viewers during and after runs ----------------------------------------------------

    hasDynamicGeometryTargets() {
        return Boolean(this.scenePopupOpen) || Boolean(this.hasSimulationSubmodelObjects?.())
            || this.hasDashboard3DViewers();
    },

    // One refresh at a time; requests meanwhile leave one follow-up with the newest reason.
    requestDynamicGeometrySceneViewerRefresh(reason) {
        if (!this.shouldStreamGeometrySceneUpdates() || !this.hasDynamicGeometryTargets()) return;
        if (this.dynamicGeometrySceneRefreshInFlight) {
            this.dynamicGeometrySceneRefreshQueued = true;
            this.dynamicGeometrySceneRefreshReason = reason;
            return;
        }
        this.dynamicGeometrySceneRefreshInFlight = true;
        void (async () => {
            try {
                const scene = this.buildEffectiveGeometryScene();
                await this.applySceneToDashboardViewers(scene);
                this.updateColorMapColors?.();
                if (this.scenePopupOpen || this.hasSimulationSubmodelObjects?.()) this.notifySceneWindow?.(reason);
            } catch (error) {
                this.logFailure('the 3D views could not be refreshed', error);
            } finally {
                this.dynamicGeometrySceneRefreshInFlight = false;
                if (this.dynamicGeometrySceneRefreshQueued) {
                    const next = this.dynamicGeometrySceneRefreshReason;
                    this.dynamicGeometrySceneRefreshQueued = false;
                    this.dynamicGeometrySceneRefreshReason = null;
                    this.requestDynamicGeometrySceneViewerRefresh(next);
                }
            }
        })();
    },

    refreshDynamicGeometrySceneViewersAfterPositionChange() {
        if (this.isSimulationRunning || !this.simulationCompleted) return;
        const hasGeometry = [...this.simulationDataStore.keys()].some((n) => n.includes('.geom.'));
        if (hasGeometry) this.requestDynamicGeometrySceneViewerRefresh('position-change');
    },

    // ---- the page's activity ------------------------------------------------------------------------

    async sendModuleActive(active) {
        if (!ipc.hasShell()) return;
        try {
            await ipc.invoke('set_simulation_module_active', { active });
        } catch (error) {
            this.logFailure('set_simulation_module_active failed', error);
        }
    },
};
