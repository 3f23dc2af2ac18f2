// UncertaintyModule's inspector: the source and target lists come from the analysis
// pages' component module (with this page's labels: continuous distributions, "Fixed
// interval", no tooltips, a row selected only in the active list); this file adds the
// Settings tab with the number of simulations and the hooks through which the lists'
// changes reach the progress bar and the result charts. Methods mixed into
// UncertaintyModule.

import { escapeHtml } from '../lib/escape.js';
import * as ar from '../lib/analysis-records.js';
import { analysisComponentMethods } from '../lib/analysis-components.js';

const M = 'window.arborixApp.uncertaintyModule';

export const componentListMethods = analysisComponentMethods({
    page: 'uncertainty',
    moduleExpr: M,
    targetSelectionField: 'selectedTargetComponent',
    activeSelectionField: 'activeTopSelectionType',
    emptyTexts: { source: 'Add source components to sample from.', target: 'Add target components to calculate their uncertainty.' },
    distributionLabel: 'Distribution',
    distributionOptionLabels: { Uniform: 'Uniform (continuous)', Triangular: 'Triangular (continuous)', Normal: 'Normal (continuous)' },
    intervalTypeLabels: { 'Fixed value': 'Fixed interval', 'Data I/O column': 'Data I/O column' },
    tooltips: false,
    localAnalysisSettings: false,
    showDistributions: () => true,
    selectedOnlyWhenActive: true,
    deleteMovesActiveToOther: true,
    sceneReason: 'uncertainty-model-component-selection',
});

export const componentMethods = {
    // ---- what the charts read of the lists -----------------------------------------------

    selectedSourceRecord() {
        return this.selectedAnalysisRecord('source');
    },

    selectedTargetRecord() {
        return this.selectedAnalysisRecord('target');
    },

    orderedTargetRecords() {
        return this.sortedAnalysisComponents('target').map((e) => e.record);
    },

    unitOf(name) {
        return ar.unitOfComponent(this.analysisComponentLists(), name);
    },

    displayPath(name) {
        return this.displayComponentName(name);
    },

    // ---- the component module's hooks ----------------------------------------------------

    renderAnalysisInspector() {
        this.updateUncertaintyInspectorContent();
    },

    afterAnalysisSourcesChanged() {
        this.updateUncertaintyProgressBar();
    },

    afterAnalysisTargetsChanged() {
        this.updateUncertaintyProgressBar();
    },

    afterAnalysisSelectionChanged() {
        void this.refreshUncertaintyCharts();
    },

    afterAnalysisValuesChanged() {
        void this.refreshUncertaintyCharts();
    },

    // ---- the Settings tab ----------------------------------------------------------------

    renderSettingsTab() {
        return '<div class="model-inspector uncertainty-settings"><div class="page-section-header">SETTINGS</div>'
            + '<div class="detail-row"><label for="uncertainty-simulation-number">Number of simulations</label><div class="detail-value">'
            + `<input type="number" id="uncertainty-simulation-number" min="1" step="1" value="${escapeHtml(String(this.simulationNumber))}"`
            + ` oninput="${M}.updateSimulationNumber(this.value, 'input')" onchange="return ${M}.updateSimulationNumber(this.value, 'change')"`
            + ` onblur="return ${M}.updateSimulationNumber(this.value, 'blur')"></div></div>`
            + '</div>';
    },

    // Stored while typing when valid; an invalid text is put back on change or blur. A new
    // number forgets the back end's total, so the bar shows 0 of the new number until the
    // next progress event of a running analysis brings the real total back.
    updateSimulationNumber(text, eventKind = 'change') {
        const result = ar.acceptFieldText('simulationNumber', text);
        if (!result.ok) {
            if (eventKind !== 'input') this.updateUncertaintyInspectorContent();
            return Promise.resolve(false);
        }
        if (result.value === this.simulationNumber) return Promise.resolve(false);
        this.simulationNumber = result.value;
        this.uncertaintyProgressTotal = null;
        this.uncertaintyProgressCurrent = 0;
        this.markDirty();
        this.updateUncertaintyProgressBar();
        return Promise.resolve(true);
    },
};
