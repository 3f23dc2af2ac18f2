// The Calibration page of a document window: `CalibrationModule`, one per window as
// `window.arborixApp.calibrationModule`. The page frame (toolbar with the start button,
// progress bar and window slider; main content with the Calibration and Confidence
// views; the inspector with the Variables and Settings tabs) and the two workspace
// sections live here; the settings, the variables and the runs are mixed in from
// ./calibration/*.js, the drawing of the charts from ./calibration/charts.js.
//
// The page holds the authoritative copy of the calibration settings: a change only
// marks the document dirty, and the back end receives the whole section when a
// workspace is loaded and just before each run.

import * as ipc from './ipc.js';
import { escapeHtml, jsArg } from './lib/escape.js';
import { mixin } from './lib/mixins.js';
import * as cs from './lib/calibration-settings.js';
import { settingsMethods } from './calibration/settings.js';
import { variablesMethods } from './calibration/variables.js';
import { runsMethods } from './calibration/runs.js';
import { chartMethods } from './calibration/charts.js';
import { detailChartMethods } from './calibration/detail-charts.js';
import { confidenceMethods } from './calibration/confidence.js';

const LOG = '[Calibration]';
const M = 'window.arborixApp.calibrationModule';

export const CALIBRATION_TABS = Object.freeze([
    { page: 'variables', title: 'Variables', icon: 'modelling.svg' },
    { page: 'settings', title: 'Settings', icon: 'settings.svg' },
]);

export class CalibrationModule {
    constructor(app) {
        this.app = app;
        this.calibrationInspectorPage = 'variables';
        this.calibrationMainContentView = 'Calibration';
        this.applySettings(cs.loadedSettings(null));
        this.calibrationStateModelComponents = {};
        this.modelComponents = null;
        this.modelComponentsNeedUpdate = false;
        this.availableInputs = [];
        this.initializeVariablesState();
        this.initializeRunState();
        this.initializeChartState();
        // Escape closes an open picker first; the charts' zoom handling comes after it.
        this.escapeListener = (event) => {
            if (event.key !== 'Escape') return;
            if (this.variableMenu) {
                this.closeVariableMenu();
                return;
            }
            this.handleChartEscape?.(event);
        };
        if (typeof document !== 'undefined') document.addEventListener('keydown', this.escapeListener);
    }

    log(...args) {
        console.log(LOG, ...args);
    }

    logFailure(what, error) {
        console.error(`${LOG} ${what}:`, error);
    }

    markDirty() {
        this.app?.markDirty?.();
    }

    get simulation() {
        return this.app?.simulationModule ?? null;
    }

    get dataIO() {
        return this.app?.dataIOModule ?? null;
    }

    isCurrentPage() {
        return this.app?.currentPage === 'calibration';
    }

    isMovingWindow() {
        return this.calibrationMethod === cs.MOVING_WINDOW_METHOD;
    }

    applySettings(settings) {
        this.calibrationMethod = settings.method;
        this.staticSettings = settings.staticSettings;
        this.movingWindowSettings = settings.movingWindowSettings;
        this.optimiserType = settings.optimiserType;
        this.optimiserSettingsByType = settings.optimiserSettingsByType;
        this.objectiveVariables = settings.objectiveVariables;
        this.optimiserVariables = settings.optimiserVariables;
    }

    // ---- the page frame --------------------------------------------------------------------

    renderCalibrationPage() {
        const view = this.effectiveMainView();
        const panel = (name, body) => `<div id="calibration-main-content-panel-${name.toLowerCase()}"`
            + ` class="calibration-main-content-panel${view === name ? ' active' : ''}">${body}</div>`;
        return '<div class="calibration-page">'
            + this.renderCalibrationToolbar()
            + '<div class="main-layout">'
            + '<div id="calibration-main-content" class="calibration-main-content">'
            + panel('Calibration', this.renderCalibrationChartLayout())
            + panel('Confidence', this.renderConfidenceView())
            + '</div>'
            + '<aside id="calibration-inspector-panel" class="simulation-inspector-panel calibration-inspector-panel">'
            + '<div id="calibration-resize-handle" class="simulation-resize-handle"></div>'
            + `<div class="inspector-tabs">${this.renderCalibrationTabs()}</div>`
            + `<div class="panel-content">${this.renderCalibrationInspectorContent()}</div>`
            + '</aside>'
            + '</div></div>';
    }

    renderCalibrationToolbar() {
        const view = this.effectiveMainView();
        const viewButton = (name) => `<button type="button" id="calibration-main-view-${name.toLowerCase()}"`
            + ` class="calibration-view-button${view === name ? ' active' : ''}"`
            + ` onclick="${M}.setCalibrationMainContentView(${jsArg(name)})">${name}</button>`;
        const running = this.isCalibrationRunning;
        return '<div class="time-toolbar calibration-toolbar">'
            + '<div class="start-button-container"><button type="button" id="calibration-start-button" class="start-button"'
            + `${running ? ' data-running="true"' : ''} onclick="${M}.handleStartStopButton()">${running ? 'Stop' : 'Start'}</button></div>`
            + '<div class="calibration-toolbar-body">'
            + '<div class="calibration-progress-row">'
            + '<div id="calibration-progress-bar" class="simulation-progress-bar calibration-progress-bar">'
            + '<div id="calibration-progress-fill" class="simulation-progress-fill calibration-progress-fill" style="width: 0%"></div>'
            + '<div id="calibration-window-slider" class="calibration-window-slider"></div>'
            + '<span id="calibration-progress-text" class="progress-text calibration-progress-text" aria-live="polite"></span>'
            + '</div>'
            + '<div class="statistics-gauge"><img id="calibration-stats-gauge-icon" src="/gauge.svg" alt="Calibration statistics"'
            + ` onmouseenter="${M}.showCalibrationStatsTooltip(event)" onmousemove="${M}.moveCalibrationStatsTooltip(event)"`
            + ` onmouseleave="${M}.hideCalibrationStatsTooltip()"></div>`
            + '</div>'
            + '<div class="calibration-toolbar-row">'
            + `<div class="calibration-view-switch">${viewButton('Calibration')}${viewButton('Confidence')}</div>`
            + '<label class="calibration-output">Last objective value'
            + '<input type="text" id="calibration-last-objective" readonly></label>'
            + '<label class="calibration-output">Best objective value'
            + '<input type="text" id="calibration-best-objective" readonly></label>'
            + `<div class="calibration-window-toggle"${this.isMovingWindow() ? '' : ' style="display: none;"'}>`
            + '<span>Show windows</span>'
            + `<button type="button" id="calibration-show-windows-all" class="${this.showWindowsMode === 'All' ? 'active' : ''}"`
            + ` onclick="${M}.setShowWindowsMode('All')">All</button>`
            + `<button type="button" id="calibration-show-windows-single" class="${this.showWindowsMode === 'Single' ? 'active' : ''}"`
            + ` onclick="${M}.setShowWindowsMode('Single')">Single</button>`
            + '</div>'
            + '</div>'
            + '</div></div>';
    }

    effectiveMainView() {
        return this.calibrationMainContentView === 'Confidence' ? 'Confidence' : 'Calibration';
    }

    renderCalibrationTabs() {
        return CALIBRATION_TABS.map((t) => `<button type="button" class="inspector-tab${t.page === this.calibrationInspectorPage ? ' active' : ''}"`
            + ` data-tab="${escapeHtml(t.page)}" title="${escapeHtml(t.title)}" onclick="${M}.setCalibrationInspectorPage(${jsArg(t.page)})">`
            + `<img src="/${escapeHtml(t.icon)}" alt="${escapeHtml(t.title)}"></button>`).join('');
    }

    renderCalibrationInspectorContent() {
        try {
            return this.calibrationInspectorPage === 'settings' ? this.renderSettingsTab() : this.renderVariablesTab();
        } catch (error) {
            this.logFailure('the inspector could not be drawn', error);
            return '<div class="inspector-error">The inspector could not be drawn.</div>';
        }
    }

    // Re-renders the tab strip and the current tab (keeping its scroll position), then
    // sets what the markup cannot say by itself.
    updateCalibrationInspectorContent() {
        const panel = typeof document === 'undefined' ? null : document.getElementById('calibration-inspector-panel');
        if (!panel) return;
        this.closeVariableMenu();
        const tabs = panel.querySelector('.inspector-tabs');
        const content = panel.querySelector('.panel-content');
        if (tabs) tabs.innerHTML = this.renderCalibrationTabs();
        if (content) {
            const scroll = content.scrollTop;
            content.innerHTML = this.renderCalibrationInspectorContent();
            if (scroll) content.scrollTop = scroll;
        }
        this.afterInspectorRender();
    }

    afterInspectorRender() {
        this.setSettingsSelects();
        if (this.calibrationInspectorPage === 'variables') {
            this.refreshChartArea?.();
            void this.fillSelectedObjectiveColumnSelect();
        }
    }

    setCalibrationInspectorPage(page) {
        this.calibrationInspectorPage = page === 'settings' ? 'settings' : 'variables';
        this.updateCalibrationInspectorContent();
        if (this.calibrationInspectorPage === 'variables') {
            void (async () => {
                await this.refreshAvailableInputs();
                await this.refreshCalibrationModelComponents();
            })().catch((error) => this.logFailure('the variables could not be refreshed', error));
        }
    }

    setCalibrationMainContentView(view) {
        const next = view === 'Confidence' ? 'Confidence' : 'Calibration';
        if (next === this.calibrationMainContentView) return;
        this.calibrationMainContentView = next;
        this.applyMainContentView();
        if (next === 'Calibration') this.resizeCalibrationCharts();
        else this.refreshConfidenceView();
    }

    applyMainContentView() {
        if (typeof document === 'undefined') return;
        const view = this.effectiveMainView();
        for (const name of ['Calibration', 'Confidence']) {
            const key = name.toLowerCase();
            document.getElementById(`calibration-main-view-${key}`)?.classList.toggle('active', name === view);
            document.getElementById(`calibration-main-content-panel-${key}`)?.classList.toggle('active', name === view);
        }
    }

    initializeInspectorPanel() {
        if (this.app && typeof this.app.updateInspectorPanelWidth === 'function') {
            this.app.updateInspectorPanelWidth(this.app.inspectorPanelWidth);
        }
        const handle = document.getElementById('calibration-resize-handle');
        if (handle && !handle.dataset.attached) {
            handle.dataset.attached = 'true';
            handle.addEventListener('mousedown', (event) => this.app?.startResizeInspector?.(event));
        }
        this.afterPageRender();
    }

    // After a render of the page: what the markup does not carry by itself.
    afterPageRender() {
        this.setSettingsSelects();
        this.createObjectiveChart();
        this.wireWindowSlider();
        this.updateCalibrationWindowToggleVisibility();
        this.applyChartVisibility();
        this.setupChartResizeObserver();
        this.applyMainContentView();
        this.updateCalibrationToolbarOutputs();
        this.updateStartButton();
    }

    updateCalibrationWindowToggleVisibility() {
        if (typeof document === 'undefined') return;
        let group = document.querySelector('#calibration-page .calibration-window-toggle');
        const container = document.getElementById('calibration-page');
        if (!group && container) {
            container.innerHTML = this.renderCalibrationPage();
            group = container.querySelector('.calibration-window-toggle');
            this.afterPageRenderOnce();
        }
        if (group) group.style.display = this.isMovingWindow() ? 'flex' : 'none';
    }

    // A re-render from the visibility call above must not call back into it.
    afterPageRenderOnce() {
        this.setSettingsSelects();
        this.createObjectiveChart();
        this.wireWindowSlider();
        this.applyMainContentView();
        this.updateCalibrationToolbarOutputs();
    }

    // ---- workspace sections ------------------------------------------------------------------

    async getCalibrationData() {
        return cs.calibrationSection({
            method: this.calibrationMethod,
            staticSettings: this.staticSettings,
            movingWindowSettings: this.movingWindowSettings,
            optimiserType: this.optimiserType,
            optimiserSettingsByType: this.optimiserSettingsByType,
            objectiveVariables: this.objectiveVariables,
            optimiserVariables: this.optimiserVariables,
            stateModelComponents: this.calibrationStateModelComponents,
        });
    }

    getCalibrationUIData() {
        const map = {};
        for (const [name, on] of Object.entries(this.calibrationStateModelComponents ?? {})) if (on) map[name] = true;
        return { stateModelComponents: map };
    }

    async sendCalibrationWorkspace() {
        const workspace = await this.getCalibrationData();
        await ipc.invoke('cal_load_workspace', { workspace });
    }

    async loadCalibrationData(data, uiData) {
        this.clearStaticConfidenceResult?.();
        const stateMap = cs.loadedStateModelComponents(data, uiData);
        if (!data || typeof data !== 'object') {
            await this.resetCalibrationData();
            this.calibrationStateModelComponents = stateMap;
            return;
        }
        this.applySettings(cs.loadedSettings(data));
        this.calibrationStateModelComponents = stateMap;
        this.progressMaxEvaluations = cs.maxEvaluationsOf(this.optimiserSettingsByType, this.optimiserType);
        await Promise.all([this.refreshCalibrationModelComponents(), this.refreshAvailableInputs()]);
        try {
            await this.sendCalibrationWorkspace();
        } catch (error) {
            this.logFailure('cal_load_workspace failed', error);
        }
        if (this.isCurrentPage()) {
            this.updateCalibrationInspectorContent();
            this.updateCalibrationWindowToggleVisibility();
        }
        this.updateCalibrationProgressBar();
    }

    async resetCalibrationData() {
        this.applySettings(cs.loadedSettings(null));
        this.progressMaxEvaluations = 1000;
        this.selectedCalibrationVariable = null;
        this.modelComponents = null;
        this.calibrationStateModelComponents = {};
        this.resetCalibrationProgress();
        // Sent whether or not a run ever happened; a missing back end only logs.
        try {
            await ipc.invoke('cal_reset');
        } catch (error) {
            this.logFailure('cal_reset failed', error);
        }
        if (this.isCurrentPage()) {
            this.updateCalibrationWindowToggleVisibility();
            this.updateCalibrationProgressBar();
        }
    }

    refreshDisplayTimeUnit() {
        this.updateCalibrationInspectorContent();
        this.updateCalibrationProgressBar();
        this.refreshObjectiveDataChart();
        this.refreshModelComponentChart();
    }
}

mixin(CalibrationModule, settingsMethods, variablesMethods, runsMethods, chartMethods, detailChartMethods, confidenceMethods);

if (typeof window !== 'undefined') window.CalibrationModule = CalibrationModule;
