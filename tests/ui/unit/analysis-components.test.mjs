// The analysis pages' shared component lists, driven on a small host without a page:
// adding, deleting, enabling and selecting, the typed fields' store-or-revert rules,
// and reconciliation with the model, for the options of both pages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { analysisComponentMethods } from '../../../ui/lib/analysis-components.js';
import * as ar from '../../../ui/lib/analysis-records.js';

const MODEL = {
    parameters: [{ name: 'k' }, { name: 'b' }, { name: 'y0', has_initial_equation: true }],
    algebraic: [{ name: 'z' }],
    implicit: [],
    derived: [{ name: 'y' }],
    submodels: [],
};

const PAGES = {
    sensitivity: {
        page: 'sensitivity', moduleExpr: 'window.arborixApp.sensitivityModule', targetSelectionField: 'selectedSensitivityComponent',
        activeSelectionField: 'activeSensitivitySelectionType', localAnalysisSettings: true,
    },
    uncertainty: {
        page: 'uncertainty', moduleExpr: 'window.arborixApp.uncertaintyModule', targetSelectionField: 'selectedTargetComponent',
        activeSelectionField: 'activeTopSelectionType', selectedOnlyWhenActive: true, deleteMovesActiveToOther: true,
    },
};

function host(pageName) {
    const options = PAGES[pageName];
    const h = Object.assign(Object.create(analysisComponentMethods(options)), {
        options,
        sourceComponents: [],
        targetComponents: [],
        selectedSourceComponent: null,
        [options.targetSelectionField]: null,
        [options.activeSelectionField]: null,
        modelComponents: structuredClone(MODEL),
        simulation: null,
        dirty: 0,
        renders: 0,
        sourcesChanged: 0,
        markDirty() { this.dirty += 1; },
        logFailure() {},
        isCurrentPage: () => true,
        renderAnalysisInspector() { this.renders += 1; },
        afterAnalysisSourcesChanged() { this.sourcesChanged += 1; },
    });
    h.active = () => h[options.activeSelectionField];
    h.targetSelection = () => h[options.targetSelectionField];
    return h;
}

for (const pageName of Object.keys(PAGES)) {
    test(`${pageName}: adding de-duplicates names, selects the first added or existing record and disables calculated sources`, () => {
        const h = host(pageName);
        assert.equal(h.addAnalysisComponents('source', ['k', ' k ', 'y0']), true);
        assert.deepEqual(h.sourceComponents.map((r) => [r.variableName, r.enabled]), [['k', true], ['y0', false]]);
        assert.deepEqual(Object.keys(h.sourceComponents[0]), ['variableName', 'enabled', ...ar.DISTRIBUTION_KEYS]);
        assert.deepEqual(h.selectedSourceComponent, { type: 'source', index: 0, variableName: 'k' });
        assert.equal(h.active(), 'source');
        assert.equal(h.dirty, 1);
        assert.equal(h.addAnalysisComponents('source', ['y0']), false);
        assert.equal(h.selectedSourceComponent.index, 1);
        assert.equal(h.dirty, 1);
        h.addAnalysisComponents('target', ['y']);
        assert.equal(h.active(), 'target');
        assert.equal('localAnalysisSettings' in h.targetComponents[0], pageName === 'sensitivity');
        // A source the model calculates is never enabled.
        h.setAnalysisComponentEnabled('source', 1, true);
        assert.equal(h.sourceComponents[1].enabled, false);
        h.setAnalysisComponentEnabled('source', 0, false);
        assert.equal(h.sourceComponents[0].enabled, false);
    });

    test(`${pageName}: deleting adjusts the selection of that list`, () => {
        const h = host(pageName);
        h.addAnalysisComponents('source', ['k', 'b']);
        h.selectAnalysisComponent('source', 1);
        h.deleteAnalysisComponent('source', 0);
        assert.deepEqual(h.selectedSourceComponent, { type: 'source', index: 0, variableName: 'b' });
        h.addAnalysisComponents('target', ['y']);
        h.deleteAnalysisComponent('target', 0);
        assert.equal(h.targetSelection(), null);
        // The Uncertainty page moves the active selection to the other list.
        assert.equal(h.active(), pageName === 'uncertainty' ? 'source' : null);
    });
}

test('typed fields: valid text is stored as typed, invalid text reverts on change and blur, an emptied distribution stores 1.0', () => {
    const h = host('sensitivity');
    h.addAnalysisComponents('source', ['k']);
    h.addAnalysisComponents('target', ['y']);
    const cases = [
        // method, args, expected stored value, expected re-render
        ['updateAnalysisDistributionValue', [0, 'uniformMaximum', '2.5', 'input'], () => h.sourceComponents[0].uniformMaximum, 2.5, false],
        ['updateAnalysisDistributionValue', [0, 'uniformMaximum', '2.5x', 'input'], () => h.sourceComponents[0].uniformMaximum, 2.5, false],
        ['updateAnalysisDistributionValue', [0, 'uniformMaximum', '2.5x', 'blur'], () => h.sourceComponents[0].uniformMaximum, 2.5, true],
        ['updateAnalysisDistributionValue', [0, 'uniformMaximum', '', 'input'], () => h.sourceComponents[0].uniformMaximum, 2.5, false],
        ['updateAnalysisDistributionValue', [0, 'uniformMaximum', '', 'change'], () => h.sourceComponents[0].uniformMaximum, 1, true],
        ['updateAnalysisTargetInterval', [0, '0', 'input'], () => h.targetComponents[0].interval, 1, false],
        ['updateAnalysisTargetInterval', [0, '0', 'blur'], () => h.targetComponents[0].interval, 1, true],
        ['updateAnalysisTargetInterval', [0, '0.5', 'input'], () => h.targetComponents[0].interval, 0.5, false],
        ['updateAnalysisScalingFixedValue', [0, '0', 'change'], () => h.targetComponents[0].localAnalysisSettings.fixedValue, 1, true],
        ['updateAnalysisScalingFixedValue', [0, '-2', 'change'], () => h.targetComponents[0].localAnalysisSettings.fixedValue, -2, false],
        ['updateAnalysisTargetColumn', [0, '3'], () => h.targetComponents[0].columnIndex, 3, false],
        ['updateAnalysisTargetColumn', [0, ''], () => h.targetComponents[0].columnIndex, null, false],
    ];
    for (const [method, args, read, expected, rerender] of cases) {
        const before = h.renders;
        h[method](...args);
        assert.equal(read(), expected, `${method} ${JSON.stringify(args)}`);
        assert.equal(h.renders > before, rerender, `re-render after ${method} ${JSON.stringify(args)}`);
    }
    // The distribution type switches alone; the values of the other types stay.
    h.sourceComponents[0].normalMean = 5;
    h.updateAnalysisDistributionType(0, 'Normal');
    assert.equal(h.sourceComponents[0].distributionType, 'Normal');
    h.updateAnalysisDistributionType(0, 'Weibull');
    assert.equal(h.sourceComponents[0].distributionType, 'Uniform');
    assert.equal(h.sourceComponents[0].normalMean, 5);
});

test('reconciliation after a model change: a source gaining an initial equation stays, disabled; vanished ones go with their selection', () => {
    const h = host('uncertainty');
    h.addAnalysisComponents('source', ['k', 'b']);
    h.addAnalysisComponents('target', ['z']);
    h.selectAnalysisComponent('source', 1);
    h.selectAnalysisComponent('target', 0);
    h.modelComponents.parameters[0].has_initial_equation = true;
    h.modelComponents.algebraic = [];
    const counted = h.sourcesChanged;
    assert.equal(h.reconcileAnalysisComponents(), true);
    assert.deepEqual(h.sourceComponents.map((r) => [r.variableName, r.enabled]), [['k', false], ['b', true]]);
    assert.deepEqual(h.targetComponents, []);
    assert.equal(h.targetSelection(), null);
    assert.equal(h.active(), 'source');
    assert.ok(h.sourcesChanged > counted);
    assert.equal(ar.sensitivityRunCount('Local analysis', h.sourceComponents), 3);
    assert.equal(h.reconcileAnalysisComponents(), false);
    // Without model components nothing is reconciled.
    h.modelComponents = null;
    h.sourceComponents.push(ar.defaultSourceRecord('gone'));
    assert.equal(h.reconcileAnalysisComponents(), false);
    assert.equal(h.sourceComponents.length, 3);
});
