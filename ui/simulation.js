// The Simulation page of a document window: `SimulationModule`, one per window as
// `window.arborixApp.simulationModule`. The page frame (time toolbar, main content,
// inspector with its tabs) and the workspace section live here; the settings, the
// component inspector, the submodel selection, the geometry components and the light
// settings, runs, dashboards, charts and time navigation are mixed in from
// ./simulation/*.js.
//
// The back end's simulation workspace of the window holds every user value (parameter
// values, initial values, assignments, time range, solver); the page reads them back
// to show them and writes each change the moment it is made.

import * as ipc from './ipc.js';
import { escapeHtml, jsArg } from './lib/escape.js';
import { mixin } from './lib/mixins.js';
import { defaultTimeZone } from './lib/time.js';
import { settingsMethods } from './simulation/settings.js';
import { inspectorMethods } from './simulation/components.js';
import { selectionMethods } from './simulation/selection.js';
import { geometryMethods } from './simulation/geometry.js';
import { lightMethods } from './simulation/light.js';
import { runMethods } from './simulation/runs.js';
import { dashboardMethods } from './simulation/dashboards.js';
import { chartMethods } from './simulation/charts.js';
import { timeNavigationMethods } from './simulation/time-navigation.js';
import { colourMapMethods } from './simulation/colour-maps.js';
import { view3DItemMethods } from './simulation/view3d-items.js';
import { popupMethods } from './simulation/popup.js';
import { settingsLinkMethods } from './simulation/settings-link.js';

const LOG = '[SimulationModule]';

export const INSPECTOR_PAGES = Object.freeze([
    { page: 'model', title: 'Model components', icon: 'modelling.svg' },
    { page: 'dashboards', title: 'Dashboards', icon: 'dashboards.svg' },
    { page: 'light', title: 'Light', icon: 'light.svg' },
    { page: 'simulation', title: 'Settings', icon: 'settings.svg' },
]);

export class SimulationModule {
    constructor(app) {
        this.app = app;
        this.windowLabel = ipc.currentWindowLabel();
        this.pageActive = false;

        // Frame and settings.
        this.simulationInspectorPage = 'model';
        this.pendingSimulationTimeRange = null;
        this.pendingSolverSettings = null;
        this.hasDerivedVariables = false;
        this.hasImplicitVariables = false;
        this.chartsEnabled = true;
        this.chartPlotInterval = 0.0;
        this.shadowsEnabled = true;
        this.displayUnit = null;
        this.timeDisplayType = 'decimal';
        this.zeroTimestamp = null;
        this.timezone = defaultTimeZone();
        this.locationLatitude = null;
        this.locationLongitude = null;
        this.locationAltitude = null;
        this.geometryDistanceUnit = null;
        this.inputs = [];
        this.lastModelTime = null;

        this.initializeRunState();
        this.initializeTimeNavigationState();
        this.initializeChartState();
        this.initializeDashboardState();
        this.initializeView3DItemState();
        this.initializeInspectorState();
        this.initializeSelectionState();
        this.initializeGeometryState();
        this.initializeLightState();
        this.initializeScenePopupState();
        this.initializeSettingsLinkState();

        if (typeof document !== 'undefined') document.addEventListener('keydown', (event) => this.handleKeyDown(event));
        if (ipc.hasShell()) {
            // Each read on its own: none waits for another.
            void this.refreshSimulationTimeRange();
            void this.refreshSolverSettings();
            void this.loadLightGpuAdapters();
            void this.initializeSimulation3DScenePopupListeners();
            void this.initializeSettingsLinkListeners();
        }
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

    // Settings are written to the back end as they change; saving only flags the document.
    saveSimulationData() {
        this.markDirty();
    }

    setPageActive(active) {
        const next = Boolean(active);
        const changed = next !== this.pageActive;
        this.pageActive = next;
        if (!changed) return;
        void this.sendModuleActive(next);
        // Showing the page builds the current dashboard, whose viewers then render.
        if (next) this.updateMainContentArea();
        else this.updateDashboardSceneViewerActiveStates();
        this.notifySceneWindow?.(next ? 'simulation-page-active' : 'other-page-active');
    }

    isPageShown() {
        return Boolean(document.querySelector('#simulation-page .main-layout'));
    }

    // ---- the page frame ------------------------------------------------------------------

    renderSimulationPage() {
        return '<div class="simulation-page">'
            + this.renderTimeToolbar()
            + '<div class="main-layout">'
            + '<div id="simulation-main-content" class="simulation-main-content">'
            + '<div id="dashboard-title-toolbar" class="dashboard-title-toolbar"></div>'
            + '<div class="content-wrapper"></div>'
            + '</div>'
            + '<aside id="simulation-inspector-panel" class="simulation-inspector-panel">'
            + '<div id="simulation-resize-handle" class="simulation-resize-handle"'
            + ' onmousedown="window.arborixApp.startResizeInspector(event)"></div>'
            + `<div class="inspector-tabs">${this.renderInspectorTabs()}</div>`
            + `<div class="panel-content">${this.renderInspectorContent()}</div>`
            + '</aside>'
            + '</div></div>';
    }

    renderTimeToolbar() {
        const module = 'window.arborixApp.simulationModule';
        const timeField = (which, handler) => this.renderIndependentUnitField(
            `<input type="text" class="time-input time-input-${which}" inputmode="decimal" aria-label="${which === 'from' ? 'From' : 'Till'}"`
            + ` onchange="return ${module}.${handler}(this.value)" onblur="return ${module}.${handler}(this.value)">`,
            'time-unit-field');
        return '<div class="time-toolbar">'
            + `<div class="start-button-container"><button type="button" class="start-button" onclick="${module}.toggleSimulation()">Start</button></div>`
            + '<div class="time-group"><img src="/from.svg" alt="From">'
            + `${timeField('from', 'updateSimulationFrom')}</div>`
            + `<div class="time-group">${timeField('till', 'updateSimulationTill')}<img src="/till.svg" alt="Till"></div>`
            + '<div class="progress-row">'
            + '<div id="simulation-progress-bar" class="simulation-progress-bar">'
            + '<div id="simulation-progress-fill" class="simulation-progress-fill" style="width: 0%"></div>'
            + '<span id="progress-text" class="progress-text" aria-live="polite" aria-atomic="true" hidden></span>'
            + '<div id="range-selection-container" class="range-selection-container" hidden>'
            + '<div id="range-selection" class="range-selection"><div id="range-left-handle" class="range-handle"></div>'
            + '<div id="range-body" class="range-body"></div><div id="range-right-handle" class="range-handle"></div></div>'
            + '<span id="range-text" class="range-text"></span><div id="position-indicator" class="position-indicator"></div></div>'
            + '</div>'
            + '</div>'
            + '<div id="range-input-group" class="range-input-group" hidden><img src="/range.svg" alt="Range">'
            + this.renderIndependentUnitField(`<input type="text" id="range-input" inputmode="decimal" aria-label="Range"`
                + ` onchange="${module}.updateRangeFromInput(this.value)" onblur="${module}.updateRangeFromInput(this.value)">`, 'range-unit-field') + '</div>'
            + '<div id="position-input-group" class="position-input-group" hidden><img src="/position.svg" alt="Position">'
            + this.renderIndependentUnitField(`<input type="text" id="position-input" inputmode="decimal" aria-label="Position"`
                + ` onchange="${module}.updatePositionFromInput(this.value)" onblur="${module}.updatePositionFromInput(this.value)">`, 'position-unit-field') + '</div>'
            + `<div class="statistics-gauge" onmouseenter="${module}.showSimulationStatsTooltip(event)"`
            + ` onmousemove="${module}.moveSimulationStatsTooltip(event)" onmouseleave="${module}.hideSimulationStatsTooltip()">`
            + '<img src="/gauge.svg" alt="Simulation statistics"></div>'
            + '</div>';
    }

    // ---- inspector tabs ----------------------------------------------------------------

    visibleInspectorPages() {
        const light = this.hasLightInterceptingObject();
        return INSPECTOR_PAGES.filter((p) => p.page !== 'light' || light);
    }

    // The tab actually shown: an unknown one is the model list; Light without a light
    // object falls back to the settings.
    effectiveInspectorPage(page = this.simulationInspectorPage) {
        if (!INSPECTOR_PAGES.some((p) => p.page === page)) return 'model';
        if (page === 'light' && !this.hasLightInterceptingObject()) return 'simulation';
        return page;
    }

    renderInspectorTabs() {
        const current = this.effectiveInspectorPage();
        return this.visibleInspectorPages().map((p) => `<button type="button" class="inspector-tab${p.page === current ? ' active' : ''}"`
            + ` data-inspector-page="${escapeHtml(p.page)}" title="${escapeHtml(p.title)}"`
            + ` onclick="window.arborixApp.simulationModule.setInspectorPage(${jsArg(p.page)})">`
            + `<img src="/${escapeHtml(p.icon)}" alt="${escapeHtml(p.title)}"></button>`).join('');
    }

    renderInspectorContent() {
        const page = this.effectiveInspectorPage();
        this.simulationInspectorPage = page;
        try {
            if (page === 'simulation') return this.renderSettingsInspector();
            if (page === 'light') return this.renderLightInspector();
            if (page === 'dashboards') return this.renderDashboardsInspector();
            return this.renderModelInspector();
        } catch (error) {
            this.logFailure(`the ${page} tab could not be drawn`, error);
            return '<div class="inspector-error">The inspector could not be drawn.</div>';
        }
    }

    setInspectorPage(page) {
        this.simulationInspectorPage = this.effectiveInspectorPage(page);
        this.updateInspectorOnly();
        if (this.simulationInspectorPage === 'dashboards') setTimeout(() => this.initializeDashboardListDragging(), 0);
    }

    // Re-renders the tab strip and the current tab, keeping the panel's scroll position.
    updateInspectorOnly() {
        const panel = document.querySelector('#simulation-inspector-panel');
        if (!panel) return;
        // Replacing the panel blurs a focused field, whose change handler may ask for
        // another render while this one is writing: that one follows this one.
        if (this.renderingInspector) {
            this.inspectorRenderRequested = true;
            return;
        }
        this.renderingInspector = true;
        try {
            this.renderInspectorPanel(panel);
        } finally {
            this.renderingInspector = false;
        }
        if (this.inspectorRenderRequested) {
            this.inspectorRenderRequested = false;
            queueMicrotask(() => this.updateInspectorOnly());
        }
    }

    renderInspectorPanel(panel) {
        const tabs = panel.querySelector('.inspector-tabs');
        const content = panel.querySelector('.panel-content');
        const scroll = content?.scrollTop ?? 0;
        if (tabs) tabs.innerHTML = this.renderInspectorTabs();
        if (content) {
            content.innerHTML = this.renderInspectorContent();
            // Setting it lays the panel out at once: only when there is a place to keep.
            if (scroll) content.scrollTop = scroll;
        }
        this.afterInspectorRender();
    }

    // After each render, the fields whose values come from the back end or from state.
    afterInspectorRender() {
        queueMicrotask(() => {
            try {
                if (this.simulationInspectorPage === 'model' && this.selectedModelComponent) this.refreshSelectedComponentInspectorControls();
                this.writeTimeRangeFields();
                this.writeSolverFields();
                this.writeChartFields();
                this.refreshIndependentVariableUnitDisplays();
                if (this.simulationInspectorPage === 'light') this.fillLightInputDropdowns();
            } catch (error) {
                this.logFailure('the inspector fields could not be filled', error);
            }
        });
    }

    initializeInspectorPanel() {
        this.updateInspectorOnly();
        this.writeTimeRangeFields();
        this.updateStartButton();
        this.updateTimePanel();
        this.renderProgressText();
        if (this.simulationCompleted) {
            this.enterRangeMode();
            this.attachNavigatorHandlers();
            this.updateRangeDisplay();
            this.updatePositionDisplay();
        }
        this.updateMainContentArea();
    }

    // Builds every dashboard's content once, so the first switch to one draws at once.
    prewarmDashboards() {
        return this.prewarm3DViewers();
    }

    // ---- workspace section -------------------------------------------------------------

    // The back end holds every user value of this section. When it cannot be read the
    // save fails: a section of defaults would overwrite the user's values in the file.
    async getSimulationData() {
        try {
            return await ipc.invoke('sim_get_workspace');
        } catch (error) {
            this.logFailure('sim_get_workspace failed', error);
            throw new Error(`the simulation settings could not be read: ${error}`);
        }
    }

    getSimulationUIData() {
        return {
            chartsEnabled: this.chartsEnabled,
            chartPlotInterval: this.chartPlotInterval,
            shadowsEnabled: this.shadowsEnabled,
            timeDecimalTimeUnit: this.getIndependentVariableDisplayUnit(),
            timeDisplayType: this.timeDisplayType,
            geometryDistanceUnit: this.getEffectiveGeometryDistanceUnit(),
            // The live records: every key an item carries is written back.
            dashboards: this.dashboards,
        };
    }

    async loadSimulationData(data, uiData) {
        this.completedInspectorSnapshot = null;
        this.discard3DSelectorState();
        if (!data) {
            await this.persistInspectorConfiguration('sim_reset', {}).catch((error) => this.logFailure('sim_reset failed', error));
            return;
        }
        const ui = uiData ?? data;
        this.applyUISettings(ui);
        this.loadDashboardsFromWorkspace(ui.dashboards);
        this.applyWorkspaceSettings(data);
        this.loadGeometryInitialValues(data.userGeometryInitialValues);
        const workspace = this.workspaceForBackEnd(data);
        this.simulationCompleted = false;
        this.resetSimulationDataStore();
        this.markScenePopupClosed?.();
        try {
            await this.persistInspectorConfiguration('sim_load_workspace', { workspace });
        } catch (error) {
            this.logFailure('sim_load_workspace failed', error);
        }
        await Promise.all([this.refreshSimulationTimeRange(), this.refreshSolverSettings()]);
        this.resetTimeNavigationForLoad();
        this.updateStartButton();
        this.updateTimePanel();
        this.refreshTimeDisplayControls();
        this.updateInspectorContentVisibility(true);
    }

    async resetSimulationData() {
        try {
            await this.persistInspectorConfiguration('sim_reset', {});
        } catch (error) {
            this.logFailure('sim_reset failed', error);
        }
        this.discard3DSelectorState();
        this.notifySceneWindow?.('simulation-reset');
        this.resetDashboards();
        this.currentProgress = 0;
        this.simulationPhase = 'idle';
        this.simulationCompleted = false;
        this.completedInspectorSnapshot = null;
        this.resetSimulationDataStore();
        this.cancelZoomSelection();
        this.clearZoomStack();
        const bar = document.getElementById('simulation-progress-bar');
        bar?.classList.remove('range-active');
        const fill = document.getElementById('simulation-progress-fill');
        if (fill) {
            fill.style.display = '';
            fill.style.width = '0%';
        }
        this.chartsEnabled = true;
        this.chartPlotInterval = 0.0;
        this.zeroTimestamp = null;
        this.geometryInitialValues = {};
        this.geometryInitialValuesLoaded = false;
        await Promise.all([this.refreshSimulationTimeRange(), this.refreshSolverSettings()]);
        this.resetTimeNavigationForLoad();
        this.updateTimePanel();
        this.updateInspectorContentVisibility(true);
    }
}

mixin(SimulationModule, settingsMethods, inspectorMethods, selectionMethods, geometryMethods, lightMethods,
    runMethods, dashboardMethods, chartMethods, timeNavigationMethods, colourMapMethods, view3DItemMethods, popupMethods, settingsLinkMethods);

if (typeof window !== 'undefined') window.SimulationModule = SimulationModule;
