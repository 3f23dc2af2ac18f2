// The Uncertainty page of a document window: `UncertaintyModule`, one per window as
// `window.arborixApp.uncertaintyModule`. A Monte-Carlo analysis: source components drawn
// from a distribution each, target components whose spread is reported, and the number
// of simulations. This file holds the page frame (toolbar, main content, inspector with
// the Components and Settings tabs) and the workspace section "uncertainty"; the lists
// and fields are mixed in from ./uncertainty/components.js, the runs from
// ./uncertainty/runs.js and the result charts from ./uncertainty/charts.js.
//
// The page holds the authoritative copy of its section: a change only marks the
// document modified, and the back end receives the whole section when a workspace is
// loaded and just before each run.

import * as ipc from './ipc.js';
import { escapeHtml, jsArg } from './lib/escape.js';
import { mixin } from './lib/mixins.js';
import * as ar from './lib/analysis-records.js';
import { componentListMethods, componentMethods } from './uncertainty/components.js';
import { runsMethods } from './uncertainty/runs.js';
import { chartMethods } from './uncertainty/charts.js';

const LOG = '[Uncertainty]';
const M = 'window.arborixApp.uncertaintyModule';

export const UNCERTAINTY_TABS = Object.freeze([
    { page: 'components', title: 'Components', icon: 'modelling.svg' },
    { page: 'settings', title: 'Settings', icon: 'settings.svg' },
]);

export class UncertaintyModule {
    constructor(app) {
        this.app = app;
        this.uncertaintyInspectorPage = 'components';
        this.simulationNumber = ar.DEFAULT_SIMULATION_NUMBER;
        this.sourceComponents = [];
        this.targetComponents = [];
        this.selectedSourceComponent = null;
        this.selectedTargetComponent = null;
        this.activeTopSelectionType = null;
        this.availableInputs = [];
        this.modelComponents = null;
        this.modelComponentsNeedUpdate = false;
        this.variableMenu = null;
        this.unsubscribers = [];
        this.initializeRunState();
        this.initializeChartState();
        // Escape closes an open picker first; the target chart's zoom comes after it.
        this.escapeListener = (event) => {
            if (event.key !== 'Escape' || !this.isCurrentPage()) return;
            if (this.variableMenu) {
                this.closeVariableMenu();
                event.preventDefault();
                return;
            }
            this.handleUncertaintyChartEscape(event);
        };
        if (typeof document !== 'undefined') {
            document.addEventListener('keydown', this.escapeListener);
            this.unsubscribers.push(() => document.removeEventListener('keydown', this.escapeListener));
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

    get simulation() {
        return this.app?.simulationModule ?? null;
    }

    get dataIO() {
        return this.app?.dataIOModule ?? null;
    }

    isCurrentPage() {
        return this.app?.currentPage === 'uncertainty';
    }

    // ---- time through the Simulation page's display of time ----------------------------------

    isDateTimeDisplay() {
        return Boolean(this.simulation?.isDateTimeMode?.());
    }

    displayTimeUnit() {
        return this.simulation?.getIndependentVariableDisplayUnit?.() ?? '';
    }

    canonicalToDisplay(value) {
        const s = this.simulation;
        return typeof s?.canonicalToDisplayTime === 'function' ? s.canonicalToDisplayTime(value) : value;
    }

    displayToCanonical(value) {
        const s = this.simulation;
        return typeof s?.displayToCanonicalTime === 'function' ? s.displayToCanonicalTime(value) : value;
    }

    // ---- the page frame ----------------------------------------------------------------------

    renderUncertaintyPage() {
        const running = this.isUncertaintyRunning;
        return '<div class="uncertainty-page-frame analysis-page">'
            + '<div class="time-toolbar uncertainty-toolbar">'
            + '<div class="start-button-container"><button type="button" id="uncertainty-start-button" class="start-button"'
            + `${running ? ' data-running="true"' : ''} onclick="${M}.handleStartStopButton()">${running ? 'Stop' : 'Start'}</button></div>`
            + '<div class="analysis-toolbar-body">'
            + '<div class="analysis-progress-row">'
            + '<div id="uncertainty-progress-bar" class="simulation-progress-bar analysis-progress-bar">'
            + '<div id="uncertainty-progress-fill" class="simulation-progress-fill" style="width: 0%"></div>'
            + '<span id="uncertainty-progress-text" class="progress-text" aria-live="polite"></span>'
            + '</div>'
            + '<div class="statistics-gauge"><img id="uncertainty-stats-gauge-icon" src="/gauge.svg" alt="Uncertainty statistics"'
            + ` onmouseenter="${M}.showUncertaintyStatsTooltip(event)" onmousemove="${M}.moveUncertaintyStatsTooltip(event)"`
            + ` onmouseleave="${M}.hideUncertaintyStatsTooltip()"></div>`
            + '</div>'
            + '<div class="uncertainty-toolbar-row"></div>'
            + '</div></div>'
            + '<div class="main-layout">'
            + `<div id="uncertainty-main-content" class="uncertainty-main-content">${this.renderUncertaintyMainContent()}</div>`
            + '<aside id="uncertainty-inspector-panel" class="simulation-inspector-panel uncertainty-inspector-panel">'
            + '<div id="uncertainty-resize-handle" class="simulation-resize-handle"></div>'
            + `<div class="inspector-tabs">${this.renderUncertaintyTabs()}</div>`
            + `<div class="panel-content">${this.renderUncertaintyInspectorContent()}</div>`
            + '</aside>'
            + '</div></div>';
    }

    renderUncertaintyTabs() {
        return UNCERTAINTY_TABS.map((t) => `<button type="button" class="inspector-tab${t.page === this.uncertaintyInspectorPage ? ' active' : ''}"`
            + ` data-tab="${escapeHtml(t.page)}" title="${escapeHtml(t.title)}" onclick="${M}.setUncertaintyInspectorPage(${jsArg(t.page)})">`
            + `<img src="/${escapeHtml(t.icon)}" alt="${escapeHtml(t.title)}"></button>`).join('');
    }

    renderUncertaintyInspectorContent() {
        try {
            return this.uncertaintyInspectorPage === 'settings' ? this.renderSettingsTab() : this.renderAnalysisComponentsTab();
        } catch (error) {
            this.logFailure('the inspector could not be drawn', error);
            return '<div class="inspector-error">The inspector could not be drawn.</div>';
        }
    }

    // Re-renders the tab strip and the current tab, keeping its scroll position; an open
    // picker closes first and the column select is filled afterwards.
    updateUncertaintyInspectorContent() {
        const panel = typeof document === 'undefined' ? null : document.getElementById('uncertainty-inspector-panel');
        // Replacing the content blurs a focused field, whose handler may ask for this
        // again while the old content is being removed.
        if (!panel || this.renderingUncertaintyInspector) return;
        this.renderingUncertaintyInspector = true;
        try {
            this.renderUncertaintyInspectorInto(panel);
        } finally {
            this.renderingUncertaintyInspector = false;
        }
        void this.fillAnalysisColumnSelect().catch((error) => this.logFailure('the column select could not be filled', error));
    }

    renderUncertaintyInspectorInto(panel) {
        this.closeVariableMenu();
        const tabs = panel.querySelector('.inspector-tabs');
        const content = panel.querySelector('.panel-content');
        if (tabs) tabs.innerHTML = this.renderUncertaintyTabs();
        if (content) {
            const scroll = content.scrollTop;
            content.innerHTML = this.renderUncertaintyInspectorContent();
            if (scroll) content.scrollTop = scroll;
        }
    }

    setUncertaintyInspectorPage(page) {
        this.uncertaintyInspectorPage = page === 'settings' ? 'settings' : 'components';
        this.updateUncertaintyInspectorContent();
        if (this.uncertaintyInspectorPage !== 'components') return Promise.resolve();
        return (async () => {
            await this.refreshAvailableInputs();
            await this.refreshUncertaintyModelComponents();
            await this.fillAnalysisColumnSelect();
        })().catch((error) => this.logFailure('the components could not be refreshed', error));
    }

    // Called by the shell when the page is shown or re-rendered: the inspector, the main
    // content (drawn once, also what waited while the page was hidden), button and bar.
    initializeInspectorPanel() {
        if (this.app && typeof this.app.updateInspectorPanelWidth === 'function') {
            this.app.updateInspectorPanelWidth(this.app.inspectorPanelWidth);
        }
        const handle = typeof document === 'undefined' ? null : document.getElementById('uncertainty-resize-handle');
        if (handle && !handle.dataset.attached) {
            handle.dataset.attached = 'true';
            handle.addEventListener('mousedown', (event) => this.app?.startResizeInspector?.(event));
        }
        this.updateUncertaintyInspectorContent();
        void this.refreshUncertaintyMainContentArea();
        this.updateStartButton();
        this.updateUncertaintyProgressBar();
    }

    // ---- the workspace section ---------------------------------------------------------------

    // The state normalised in place, so that what is shown is what is saved.
    normaliseUncertaintyState() {
        const section = ar.uncertaintySection(this);
        this.simulationNumber = section.simulationNumber;
        this.sourceComponents = section.sourceComponents;
        this.targetComponents = section.targetComponents;
        return section;
    }

    getUncertaintyData() {
        const section = this.normaliseUncertaintyState();
        return {
            simulationNumber: section.simulationNumber,
            sourceComponents: section.sourceComponents.map((r) => ({ ...r })),
            targetComponents: section.targetComponents.map((r) => ({ ...r })),
        };
    }

    async sendUncertaintyWorkspace() {
        await ipc.invoke('unc_load_workspace', { workspace: this.getUncertaintyData() });
    }

    clearRunAndSelections() {
        this.closeVariableMenu();
        this.isUncertaintyRunning = false;
        this.uncertaintyRunStartedAt = null;
        this.uncertaintyProgressCurrent = 0;
        this.uncertaintyProgressTotal = null;
        this.uncertaintyResultsAvailable = false;
        this.selectedSourceComponent = null;
        this.selectedTargetComponent = null;
        this.activeTopSelectionType = null;
    }

    redrawAll() {
        this.updateStartButton();
        this.updateUncertaintyProgressBar();
        this.updateUncertaintyInspectorContent();
        void this.refreshUncertaintyMainContentArea();
    }

    async loadUncertaintyData(data) {
        this.clearRunAndSelections();
        if (!data || typeof data !== 'object') {
            this.simulationNumber = ar.DEFAULT_SIMULATION_NUMBER;
            this.sourceComponents = [];
            this.targetComponents = [];
            this.availableInputs = [];
            try {
                await ipc.invoke('unc_reset');
            } catch (error) {
                this.logFailure('unc_reset failed', error);
            }
            this.redrawAll();
            return;
        }
        this.simulationNumber = data.simulationNumber;
        this.sourceComponents = Array.isArray(data.sourceComponents) ? data.sourceComponents : [];
        this.targetComponents = Array.isArray(data.targetComponents) ? data.targetComponents : [];
        this.normaliseUncertaintyState();
        await this.refreshAvailableInputs();
        await this.refreshUncertaintyModelComponents();
        try {
            await this.sendUncertaintyWorkspace();
        } catch (error) {
            this.logFailure('unc_load_workspace failed', error);
        }
        this.redrawAll();
    }

    async resetUncertaintyData() {
        this.closeVariableMenu();
        this.destroyUncertaintyCharts();
        this.modelComponents = null;
        this.modelComponentsNeedUpdate = false;
        await this.loadUncertaintyData(null);
    }

    // ---- the model and the inputs ------------------------------------------------------------

    // The model's components again (none for a blank model text), the lists reconciled
    // with them, and the inspector re-rendered on either tab.
    async refreshUncertaintyModelComponents() {
        const changed = await this.refreshAnalysisModelComponents();
        this.updateUncertaintyInspectorContent();
        return changed;
    }

    refreshDisplayTimeUnit() {
        this.updateUncertaintyInspectorContent();
        return this.refreshUncertaintyCharts();
    }
}

mixin(UncertaintyModule, componentListMethods, componentMethods, runsMethods, chartMethods);

if (typeof window !== 'undefined') window.UncertaintyModule = UncertaintyModule;
