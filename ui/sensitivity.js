// The Sensitivity page of a document window: `SensitivityModule`, one per window as
// `window.arborixApp.sensitivityModule`. The page frame (toolbar with the start button,
// progress bar and the view buttons; the result views; the inspector with the
// Components and Settings tabs) and the workspace section "sensitivity" live here; the
// component lists come from the analysis pages' shared module, the runs from
// ./sensitivity/runs.js, the curve views from ./sensitivity/curves.js and the ranking
// and identifiability views from ./sensitivity/summaries.js.
//
// The page holds the authoritative copy of its section: an edit only marks the
// document modified, and the back end receives the whole section when a workspace is
// loaded and right before each run, so it always runs what the page shows.

import * as ipc from './ipc.js';
import { escapeHtml, jsArg } from './lib/escape.js';
import { mixin } from './lib/mixins.js';
import * as ar from './lib/analysis-records.js';
import { analysisComponentMethods } from './lib/analysis-components.js';
import { runsMethods } from './sensitivity/runs.js';
import { curveMethods } from './sensitivity/curves.js';
import { summaryMethods } from './sensitivity/summaries.js';

const LOG = '[Sensitivity]';
const M = 'window.arborixApp.sensitivityModule';

export const SENSITIVITY_TABS = Object.freeze([
    { page: 'components', title: 'Components', icon: 'modelling.svg' },
    { page: 'settings', title: 'Settings', icon: 'settings.svg' },
]);

const SETTING_FIELDS = Object.freeze({
    [ar.MORRIS_SCREENING]: [
        ['sampleSize', 'Sample size', 'Number of times the algorithm is repeated.'],
        ['resolution', 'Resolution', 'Number of parts the source component interval will be divided in.'],
    ],
    [ar.EXTENDED_FAST]: [
        ['repetitionNumber', 'Repetition number', 'Number of times the algorithm is repeated to obtain averaged sensitivity values'],
        ['frequency', 'Frequency', 'Base frequency used to derive the component oscillating frequencies.  Should be kept between 16 and 64 times the number of repetitions'],
        ['interferenceFactor', 'Interference factor', 'Interference factor, expert only!'],
    ],
});

export class SensitivityModule {
    constructor(app) {
        this.app = app;
        this.sensitivityInspectorPage = 'components';
        this.sensitivityMethod = ar.LOCAL_ANALYSIS;
        this.morrisScreeningSettings = ar.normalizeMorrisSettings(null);
        this.extendedFASTSettings = ar.normalizeFastSettings(null);
        this.sourceComponents = [];
        this.targetComponents = [];
        this.selectedSourceComponent = null;
        this.selectedSensitivityComponent = null;
        this.activeSensitivitySelectionType = null;
        this.availableInputs = [];
        this.modelComponents = null;
        this.modelComponentsNeedUpdate = false;
        this.variableMenu = null;
        this.expandedPickerFamilies = {};
        this.unsubscribers = [];
        this.initializeRunState();
        this.initializeCurveState();
        this.initializeSummaryState();
        // Escape closes an open picker first; the charts' zoom handling comes after it.
        this.escapeListener = (event) => {
            if (event.key !== 'Escape') return;
            if (this.variableMenu) {
                this.closeVariableMenu();
                return;
            }
            if (this.app?.currentPage === 'sensitivity') this.handleSensitivityEscape?.(event);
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
        return this.app?.currentPage === 'sensitivity';
    }

    isLocalAnalysis() {
        return this.sensitivityMethod === ar.LOCAL_ANALYSIS;
    }

    // ---- the page frame ------------------------------------------------------------------

    renderSensitivityPage() {
        setTimeout(() => this.renderSensitivityMainContentViews(), 0);
        return '<div class="sensitivity-page analysis-page">'
            + this.renderSensitivityToolbar()
            + '<div class="main-layout">'
            + `<div id="sensitivity-main-content" class="sensitivity-main-content"><div class="content-wrapper">${this.renderSensitivityMainContentPanels()}</div></div>`
            + '<aside id="sensitivity-inspector-panel" class="simulation-inspector-panel sensitivity-inspector-panel">'
            + '<div id="sensitivity-resize-handle" class="simulation-resize-handle"></div>'
            + `<div class="inspector-tabs">${this.renderSensitivityTabs()}</div>`
            + `<div class="panel-content">${this.renderSensitivityInspectorContent()}</div>`
            + '</aside>'
            + '</div></div>';
    }

    renderSensitivityToolbar() {
        const running = this.isSensitivityRunning;
        return '<div class="time-toolbar sensitivity-toolbar">'
            + '<div class="start-button-container"><button type="button" id="sensitivity-start-button" class="start-button"'
            + `${running ? ' data-running="true"' : ''} onclick="${M}.handleStartStopButton()">${running ? 'Stop' : 'Start'}</button></div>`
            + '<div class="analysis-toolbar-body">'
            + '<div class="analysis-progress-row">'
            + '<div id="sensitivity-progress-bar" class="simulation-progress-bar analysis-progress-bar">'
            + '<div id="sensitivity-progress-fill" class="simulation-progress-fill" style="width: 0%"></div>'
            + '<span id="sensitivity-progress-text" class="progress-text" aria-live="polite"></span>'
            + '</div>'
            + '<div class="statistics-gauge"><img id="sensitivity-stats-gauge-icon" src="/gauge.svg" alt="Sensitivity statistics"'
            + ` onmouseenter="${M}.showSensitivityStatsTooltip(event)" onmousemove="${M}.moveSensitivityStatsTooltip(event)"`
            + ` onmouseleave="${M}.hideSensitivityStatsTooltip()"></div>`
            + '</div>'
            + `<div class="sensitivity-main-content-toolbar-row">${this.renderSensitivityMainContentToolbar()}</div>`
            + '</div></div>';
    }

    renderSensitivityTabs() {
        return SENSITIVITY_TABS.map((t) => `<button type="button" class="inspector-tab${t.page === this.sensitivityInspectorPage ? ' active' : ''}"`
            + ` data-tab="${escapeHtml(t.page)}" title="${escapeHtml(t.title)}" onclick="${M}.setSensitivityInspectorPage(${jsArg(t.page)})">`
            + `<img src="/${escapeHtml(t.icon)}" alt="${escapeHtml(t.title)}"></button>`).join('');
    }

    renderSensitivityInspectorContent() {
        try {
            return this.sensitivityInspectorPage === 'settings' ? this.renderSensitivitySettingsTab() : this.renderAnalysisComponentsTab();
        } catch (error) {
            this.logFailure('the inspector could not be drawn', error);
            return '<div class="inspector-error">The inspector could not be drawn.</div>';
        }
    }

    renderSensitivitySettingsTab() {
        const method = this.sensitivityMethod;
        let html = '<div class="model-inspector sensitivity-settings"><div class="page-section-header">METHOD</div>'
            + `<select id="sensitivity-method-select" onchange="return ${M}.setSensitivityMethod(this.value)">`
            + ar.SENSITIVITY_METHODS.map((m) => `<option value="${escapeHtml(m)}"${m === method ? ' selected' : ''}>${escapeHtml(m)}</option>`).join('')
            + '</select>';
        const settings = method === ar.MORRIS_SCREENING ? this.morrisScreeningSettings : this.extendedFASTSettings;
        for (const [key, label, title] of SETTING_FIELDS[method] ?? []) {
            const handler = `return ${M}.updateSensitivitySetting(${jsArg(key)}, this.value)`;
            html += `<div class="detail-row"><label title="${escapeHtml(title)}">${escapeHtml(label)}</label><div class="detail-value">`
                + `<input type="text" inputmode="numeric" id="sensitivity-setting-${key}" title="${escapeHtml(title)}" value="${escapeHtml(String(settings[key]))}"`
                + ` onchange="${handler}" onblur="${handler}"></div></div>`;
        }
        if (method === ar.MORRIS_SCREENING) {
            html += '<label class="green-checkbox" title="Also calculate the 2-factor interaction effects (Extended Morris screening).">'
                + `<input type="checkbox" id="sensitivity-calculate-interactions"${this.morrisScreeningSettings.calculateInteractions ? ' checked' : ''}`
                + ` onchange="return ${M}.setSensitivityCalculateInteractions(this.checked)"><span>Calculate interactions</span></label>`;
        }
        return `${html}</div>`;
    }

    // The inspector's tab strip and content again; an open picker closes first and the
    // data column select is filled afterwards.
    renderAnalysisInspector() {
        const panel = typeof document === 'undefined' ? null : document.getElementById('sensitivity-inspector-panel');
        // Replacing a focused field blurs it, and its blur handler may ask for this very
        // render again: the render under way already shows the state.
        if (!panel || this.sensitivityInspectorRendering) return;
        this.sensitivityInspectorRendering = true;
        try {
            this.writeSensitivityInspector(panel);
        } finally {
            this.sensitivityInspectorRendering = false;
        }
        if (this.sensitivityInspectorPage === 'components') void this.fillAnalysisColumnSelect();
    }

    writeSensitivityInspector(panel) {
        this.closeVariableMenu();
        const tabs = panel.querySelector('.inspector-tabs');
        const content = panel.querySelector('.panel-content');
        if (tabs) tabs.innerHTML = this.renderSensitivityTabs();
        if (content) {
            const scroll = content.scrollTop;
            content.innerHTML = this.renderSensitivityInspectorContent();
            if (scroll) content.scrollTop = scroll;
        }
    }

    updateSensitivityInspectorContent() {
        this.renderAnalysisInspector();
    }

    setSensitivityInspectorPage(page) {
        this.sensitivityInspectorPage = page === 'settings' ? 'settings' : 'components';
        this.renderAnalysisInspector();
        if (this.sensitivityInspectorPage === 'components') {
            void (async () => {
                await this.refreshAvailableInputs();
                await this.refreshSensitivityModelComponents();
                await this.fillAnalysisColumnSelect();
            })().catch((error) => this.logFailure('the components could not be refreshed', error));
        }
    }

    initializeInspectorPanel() {
        if (this.app && typeof this.app.updateInspectorPanelWidth === 'function') {
            this.app.updateInspectorPanelWidth(this.app.inspectorPanelWidth);
        }
        const handle = typeof document === 'undefined' ? null : document.getElementById('sensitivity-resize-handle');
        if (handle && !handle.dataset.attached) {
            handle.dataset.attached = 'true';
            handle.addEventListener('mousedown', (event) => this.app?.startResizeInspector?.(event));
        }
        this.renderAnalysisInspector();
        this.refreshSensitivityMainContentToolbar();
        this.refreshSensitivityMainContentArea();
        this.updateStartButton();
        this.updateSensitivityProgressBar();
    }

    // ---- settings ------------------------------------------------------------------------

    setSensitivityMethod(value) {
        const method = ar.normalizeSensitivityMethod(value);
        if (method === this.sensitivityMethod) return Promise.resolve(false);
        this.rememberSensitivityMainContentArea();
        this.sensitivityMethod = method;
        this.restoreSensitivityMainContentArea();
        this.markDirty();
        this.synchronizeSensitivityRankingSelectedColumnWithTargets();
        this.handleSensitivityConfigurationChanged();
        if (this.isCurrentPage()) {
            this.renderAnalysisInspector();
            this.refreshSensitivityMainContentToolbar();
            this.refreshSensitivityMainContentArea();
        }
        return Promise.resolve(true);
    }

    updateSensitivitySetting(key, text) {
        const target = key === 'sampleSize' || key === 'resolution' ? this.morrisScreeningSettings
            : ['repetitionNumber', 'frequency', 'interferenceFactor'].includes(key) ? this.extendedFASTSettings : null;
        if (!target) return Promise.resolve(false);
        const result = ar.acceptFieldText(key, text);
        if (!result.ok) {
            this.renderAnalysisInspector();
            return Promise.resolve(false);
        }
        if (target[key] === result.value) return Promise.resolve(false);
        target[key] = result.value;
        this.markDirty();
        this.handleSensitivityConfigurationChanged();
        return Promise.resolve(true);
    }

    setSensitivityCalculateInteractions(on) {
        this.morrisScreeningSettings.calculateInteractions = on === true;
        this.markDirty();
        this.handleSensitivityConfigurationChanged();
        if (this.sensitivityMainContentArea === 'Interactions') this.refreshSensitivityMainContentArea();
        return Promise.resolve(true);
    }

    getSensitivityNumSimulations() {
        return ar.sensitivityRunCount(this.sensitivityMethod, this.sourceComponents, this.morrisScreeningSettings, this.extendedFASTSettings);
    }

    // ---- hooks of the shared component lists ------------------------------------------

    afterAnalysisSourcesChanged() {
        this.handleSensitivityConfigurationChanged();
    }

    afterAnalysisTargetsChanged() {
        this.synchronizeSensitivityRankingSelectedColumnWithTargets();
    }

    afterAnalysisComponentSelected(type, record) {
        if (type === 'target') this.sensitivityRankingSelectedColumn = record.variableName;
    }

    afterAnalysisSelectionChanged() {
        this.refreshSensitivitySimulationsContentForSelectionChange();
    }

    afterAnalysisReconciled(result) {
        this.synchronizeSensitivityRankingSelectedColumnWithTargets();
        if (!result.sourcesChanged) this.updateSensitivityProgressBar();
    }

    afterAnalysisModelRefreshed() {
        if (this.sensitivityInspectorPage === 'components' && this.isCurrentPage()) this.renderAnalysisInspector();
    }

    // ---- model components and inputs ------------------------------------------------------

    refreshSensitivityModelComponents() {
        return this.refreshAnalysisModelComponents();
    }

    addSensitivityComponents(type, names) {
        return this.addAnalysisComponents(type, names);
    }

    reconcileSensitivityComponents() {
        return this.reconcileAnalysisComponents();
    }

    refreshDisplayTimeUnit() {
        this.renderAnalysisInspector();
        this.refreshSensitivityActiveMainView();
    }

    // ---- the workspace section -----------------------------------------------------------

    normalizeSensitivityState() {
        const section = ar.sensitivitySection({
            method: this.sensitivityMethod,
            morrisScreeningSettings: this.morrisScreeningSettings,
            extendedFASTSettings: this.extendedFASTSettings,
            sourceComponents: this.sourceComponents,
            targetComponents: this.targetComponents,
        });
        this.sensitivityMethod = section.method;
        this.morrisScreeningSettings = section.morrisScreeningSettings;
        this.extendedFASTSettings = section.extendedFASTSettings;
        this.sourceComponents = section.sourceComponents;
        this.targetComponents = section.targetComponents;
        this.selectedSourceComponent = ar.resolveSelection(this.selectedSourceComponent, this.sourceComponents);
        this.selectedSensitivityComponent = ar.resolveSelection(this.selectedSensitivityComponent, this.targetComponents);
        this.normalizeSensitivityMainContentAreas();
        return section;
    }

    getSensitivityData() {
        return structuredClone(this.normalizeSensitivityState());
    }

    resetSensitivityLoadState() {
        this.resetSensitivityRunState();
        this.resetSensitivitySummaryState();
        this.resetSensitivityCurveState();
        this.selectedSourceComponent = null;
        this.selectedSensitivityComponent = null;
        this.activeSensitivitySelectionType = null;
    }

    async loadSensitivityData(data) {
        this.closeVariableMenu();
        this.resetSensitivityLoadState();
        if (!data || typeof data !== 'object') {
            await this.applyDefaultSensitivityState();
            return;
        }
        this.sensitivityMethod = ar.normalizeSensitivityMethod(data.method);
        this.morrisScreeningSettings = ar.normalizeMorrisSettings(data.morrisScreeningSettings);
        this.extendedFASTSettings = ar.normalizeFastSettings(data.extendedFASTSettings);
        this.sourceComponents = ar.normalizeSourceList(Array.isArray(data.sourceComponents) ? data.sourceComponents : []);
        this.targetComponents = ar.normalizeTargetList(Array.isArray(data.targetComponents) ? data.targetComponents : [], { localAnalysis: true });
        this.restoreSensitivityMainContentArea();
        await this.refreshAvailableInputs();
        await this.refreshSensitivityModelComponents();
        try {
            await ipc.invoke('sens_load_workspace', { workspace: this.getSensitivityData() });
        } catch (error) {
            this.logFailure('sens_load_workspace failed', error);
        }
        this.afterSensitivityLoad();
    }

    async applyDefaultSensitivityState() {
        this.sensitivityMethod = ar.LOCAL_ANALYSIS;
        this.morrisScreeningSettings = ar.normalizeMorrisSettings(null);
        this.extendedFASTSettings = ar.normalizeFastSettings(null);
        this.sourceComponents = [];
        this.targetComponents = [];
        this.availableInputs = [];
        this.restoreSensitivityMainContentArea();
        try {
            await ipc.invoke('sens_reset');
        } catch (error) {
            this.logFailure('sens_reset failed', error);
        }
        this.afterSensitivityLoad();
    }

    afterSensitivityLoad() {
        this.updateStartButton();
        this.updateSensitivityProgressBar();
        if (this.isCurrentPage()) {
            this.renderAnalysisInspector();
            this.refreshSensitivityMainContentToolbar();
            this.refreshSensitivityMainContentArea();
        }
    }

    async resetSensitivityData() {
        this.closeVariableMenu();
        this.resetSensitivityLoadState();
        this.modelComponents = null;
        this.modelComponentsNeedUpdate = false;
        await this.applyDefaultSensitivityState();
    }

    // The module's listeners, for a window that goes away.
    dispose() {
        for (const off of this.unsubscribers.splice(0)) {
            try {
                off();
            } catch (error) {
                this.logFailure('a listener could not be removed', error);
            }
        }
        this.teardownSensitivityCharts();
        this.hideSensitivityStatsTooltip();
    }
}

mixin(SensitivityModule, analysisComponentMethods({
    page: 'sensitivity',
    moduleExpr: M,
    targetSelectionField: 'selectedSensitivityComponent',
    activeSelectionField: 'activeSensitivitySelectionType',
    emptyTexts: {
        source: 'Add source components to analyse their sensitivity impact.',
        target: 'Add target components to evaluate sensitivity responses.',
    },
    localAnalysisSettings: true,
    showDistributions: (m) => m.sensitivityMethod !== ar.LOCAL_ANALYSIS,
    showScaling: (m) => m.sensitivityMethod === ar.LOCAL_ANALYSIS,
    sceneReason: 'sensitivity-model-component-selection',
}), runsMethods, curveMethods, summaryMethods);


if (typeof window !== 'undefined') window.SensitivityModule = SensitivityModule;
