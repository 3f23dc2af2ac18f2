// The analysis pages' component records: normalisation of what a workspace holds, the
// sections as saved, run counts, display order, which components a list may hold and
// how the lists follow the model, and the typed fields' rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as ar from '../../../ui/lib/analysis-records.js';

test('settings loaded from a workspace: invalid numbers fall back to each field\'s default', () => {
    const cases = [
        [{ sampleSize: 'abc' }, 'sampleSize', 10],
        [{ sampleSize: 1 }, 'sampleSize', 10],
        [{ sampleSize: '12' }, 'sampleSize', 12],
        [{ sampleSize: 5.9 }, 'sampleSize', 5],
        [{ resolution: 0 }, 'resolution', 4],
        [{ resolution: 2 }, 'resolution', 2],
        [{ calculateInteractions: 0 }, 'calculateInteractions', true],
        [{ calculateInteractions: false }, 'calculateInteractions', false],
    ];
    for (const [stored, key, expected] of cases) assert.equal(ar.normalizeMorrisSettings(stored)[key], expected, JSON.stringify(stored));
    const fast = [
        [{ frequency: 7 }, 'frequency', 16],
        [{ frequency: 8 }, 'frequency', 8],
        [{ interferenceFactor: 3 }, 'interferenceFactor', 4],
        [{ interferenceFactor: '6' }, 'interferenceFactor', 6],
        [{ repetitionNumber: 0 }, 'repetitionNumber', 1],
        [{ repetitionNumber: null }, 'repetitionNumber', 1],
    ];
    for (const [stored, key, expected] of fast) assert.equal(ar.normalizeFastSettings(stored)[key], expected, JSON.stringify(stored));
    assert.deepEqual(ar.normalizeMorrisSettings(null), { sampleSize: 10, resolution: 4, calculateInteractions: true });
    assert.deepEqual(ar.normalizeFastSettings('x'), { repetitionNumber: 1, frequency: 16, interferenceFactor: 4 });
    for (const [stored, expected] of [[0, 1000], [-5, 1000], ['many', 1000], [2.7, 2], ['2.7', 2], [1, 1], [undefined, 1000]]) {
        assert.equal(ar.normalizeSimulationNumber(stored), expected, String(stored));
    }
});

test('source records: all eight distribution keys, names trimmed, nameless records and repeats dropped', () => {
    const sources = ar.normalizeSourceList([
        { variableName: '  k ', distributionType: 'Normal', normalMean: '5', normalStdDev: '' },
        { variableName: '   ' },
        { enabled: true },
        null,
        { variableName: 'k', distributionType: 'Triangular' },
        { variableName: 'b', enabled: 0, distributionType: 'Beta', uniformMinimum: Infinity, uniformMaximum: 'x', triangularMode: 2.5 },
    ]);
    assert.deepEqual(sources, [
        { variableName: 'k', enabled: true, distributionType: 'Normal', uniformMinimum: 1, uniformMaximum: 1, triangularMinimum: 1,
            triangularMode: 1, triangularMaximum: 1, normalMean: 5, normalStdDev: 1 },
        { variableName: 'b', enabled: true, distributionType: 'Uniform', uniformMinimum: 1, uniformMaximum: 1, triangularMinimum: 1,
            triangularMode: 2.5, triangularMaximum: 1, normalMean: 1, normalStdDev: 1 },
    ]);
    assert.deepEqual(Object.keys(sources[0]), ['variableName', 'enabled', ...ar.DISTRIBUTION_KEYS]);
    assert.equal(ar.DISTRIBUTION_KEYS.length, 8);
    assert.equal(ar.normalizeSourceRecord({ variableName: 'x', enabled: false }).enabled, false);
});

test('target records: interval, input, column and scaling normalised', () => {
    const cases = [
        [{ interval: 0 }, 'interval', 1],
        [{ interval: '-2' }, 'interval', 1],
        [{ interval: '0.5' }, 'interval', 0.5],
        [{ intervalType: 'data i/o column' }, 'intervalType', 'Fixed value'],
        [{ intervalType: 'Data I/O column' }, 'intervalType', 'Data I/O column'],
        [{ inputId: 7 }, 'inputId', ''],
        [{ inputId: 'in-1' }, 'inputId', 'in-1'],
        [{ columnIndex: '' }, 'columnIndex', null],
        [{ columnIndex: undefined }, 'columnIndex', null],
        [{ columnIndex: -1 }, 'columnIndex', null],
        [{ columnIndex: '3' }, 'columnIndex', 3],
        [{ columnIndex: 0 }, 'columnIndex', 0],
        [{ localAnalysisSettings: { scalingType: 'Other', fixedValue: 0 } }, 'localAnalysisSettings', { scalingType: 'Component value', fixedValue: 1 }],
        [{ localAnalysisSettings: { scalingType: 'Fixed value', fixedValue: '-0.2' } }, 'localAnalysisSettings', { scalingType: 'Fixed value', fixedValue: -0.2 }],
    ];
    for (const [fields, key, expected] of cases) {
        const record = ar.normalizeTargetRecord({ variableName: ' y ', ...fields }, { localAnalysis: true });
        assert.deepEqual(record[key], expected, JSON.stringify(fields));
        assert.equal(record.variableName, 'y');
    }
    assert.deepEqual(Object.keys(ar.normalizeTargetRecord({ variableName: 'y' }, { localAnalysis: true })),
        ['variableName', 'enabled', 'intervalType', 'interval', 'inputId', 'columnIndex', 'localAnalysisSettings']);
    assert.equal('localAnalysisSettings' in ar.normalizeTargetRecord({ variableName: 'y', localAnalysisSettings: {} }), false);
    assert.equal(ar.normalizeTargetRecord({ variableName: '' }), null);
});

test('the sections as saved: keys in order, defaults for a missing or broken state', () => {
    const s = ar.sensitivitySection({ method: 'Sobol', morrisScreeningSettings: { sampleSize: 'abc' }, sourceComponents: 'x' });
    assert.deepEqual(s, {
        method: 'Local analysis', morrisScreeningSettings: { sampleSize: 10, resolution: 4, calculateInteractions: true },
        extendedFASTSettings: { repetitionNumber: 1, frequency: 16, interferenceFactor: 4 }, sourceComponents: [], targetComponents: [],
    });
    assert.deepEqual(Object.keys(s), ['method', 'morrisScreeningSettings', 'extendedFASTSettings', 'sourceComponents', 'targetComponents']);
    const u = ar.uncertaintySection({ simulationNumber: 'many', targetComponents: [{ variableName: 'y', localAnalysisSettings: {} }] });
    assert.deepEqual(Object.keys(u), ['simulationNumber', 'sourceComponents', 'targetComponents']);
    assert.equal(u.simulationNumber, 1000);
    assert.deepEqual(u.targetComponents, [{ variableName: 'y', enabled: true, intervalType: 'Fixed value', interval: 1, inputId: '', columnIndex: null }]);
});

test('run counts per method', () => {
    const three = [{ variableName: 'a' }, { variableName: 'b' }, { variableName: 'c' }, { variableName: 'd', enabled: false }, { variableName: ' ' }];
    const four = [...three, { variableName: 'e' }];
    const cases = [
        ['Local analysis', three, {}, {}, 7],
        ['Local analysis', [], {}, {}, 1],
        ['Morris screening', three, { sampleSize: 10, calculateInteractions: true }, {}, 100],
        ['Morris screening', three, { sampleSize: 10, calculateInteractions: false }, {}, 40],
        ['Morris screening', four, { sampleSize: 10, calculateInteractions: true }, {}, 160],
        ['Morris screening', three, { sampleSize: 1, calculateInteractions: false }, {}, 8],
        ['Extended FAST', three, {}, { repetitionNumber: 1, frequency: 16, interferenceFactor: 4 }, 387],
        ['Extended FAST', three, {}, { repetitionNumber: 2, frequency: 8, interferenceFactor: 3 }, 390],
    ];
    for (const [method, sources, morris, fast, expected] of cases) {
        assert.equal(ar.sensitivityRunCount(method, sources, morris, fast), expected, `${method} ${JSON.stringify(morris)} ${JSON.stringify(fast)}`);
    }
    assert.equal(ar.effectiveRunTotal(12.8, 7), 12);
    assert.equal(ar.effectiveRunTotal(0, 7), 7);
    assert.equal(ar.effectiveRunTotal(null, 7), 7);
    assert.equal(ar.uncertaintyRunCount(null, 250), 250);
    assert.equal(ar.uncertaintyRunCount(300.5, 250), 300);
    assert.equal(ar.uncertaintyRunCount(undefined, 2.5), 1000);
});

const LISTS = {
    parameters: [{ name: 'k' }, { name: 'y0', has_initial_equation: true }, { name: 'b' }],
    algebraic: [{ name: 'z' }],
    implicit: [],
    derived: [{ name: 'y', unit: 'g' }],
    geometry: [
        { name: 'plant.geom.length', writable: true },
        { name: 'plant.geom.width', writable: true, has_compute_equation: true },
        { name: 'plant.geom.area', writable: false },
    ],
    light: [{ name: 'light.par' }],
};

test('display order: by category in model order, then unknown names in insertion order', () => {
    const records = [{ variableName: 'zzz' }, { variableName: 'y' }, { variableName: 'b' }, { variableName: 'k' }, { variableName: 'plant.geom.length' }];
    assert.deepEqual(ar.displayOrder(records, LISTS, ar.SOURCE_CATEGORIES).map((r) => r.index), [3, 2, 1, 4, 0]);
    assert.deepEqual(ar.enabledNames([{ variableName: 'y0' }, { variableName: 'k' }, { variableName: 'b', enabled: false }], LISTS, ar.SOURCE_CATEGORIES,
        { excludeCalculated: true }), ['k']);
    assert.equal(ar.colourOfComponent(LISTS, 'k'), '#FFA500');
    assert.equal(ar.colourOfComponent(LISTS, 'light.par'), '#FFD166');
    assert.equal(ar.colourOfComponent(LISTS, 'missing'), '#B8B8B8');
    assert.equal(ar.unitOfComponent(LISTS, 'y'), 'g');
});

test('which components a list may hold', () => {
    const cases = [
        // name, categories, source, resolving, allowed
        ['k', ar.SOURCE_CATEGORIES, true, false, true],
        ['z', ar.SOURCE_CATEGORIES, true, false, false],
        ['z', ar.TARGET_CATEGORIES, false, false, true],
        ['k', ar.TARGET_CATEGORIES, false, false, false],
        ['plant.geom.area', ar.SOURCE_CATEGORIES, true, false, false],
        ['plant.geom.area', ar.TARGET_CATEGORIES, false, false, true],
        ['plant.geom.width', ar.SOURCE_CATEGORIES, true, false, true],
        ['other.geom.length', ar.SOURCE_CATEGORIES, true, false, false],
        ['other.geom.length', ar.SOURCE_CATEGORIES, true, true, true],
        ['other.geom.area', ar.SOURCE_CATEGORIES, true, true, false],
        ['other.geom.area', ar.TARGET_CATEGORIES, false, true, true],
        ['light.other', ar.TARGET_CATEGORIES, false, true, true],
        ['light.other', ar.SOURCE_CATEGORIES, true, true, false],
        ['plain_missing', ar.TARGET_CATEGORIES, false, true, false],
    ];
    for (const [name, categories, source, geometryResolving, expected] of cases) {
        assert.equal(ar.isAllowedComponent(LISTS, name, categories, { source, geometryResolving }), expected, `${name} ${source} ${geometryResolving}`);
    }
});

test('reconciliation: repeats and unknown names dropped, calculated sources disabled, changes reported', () => {
    const sources = [
        ar.defaultSourceRecord('k'), ar.defaultSourceRecord('y0'), ar.defaultSourceRecord('k'), ar.defaultSourceRecord('gone'),
        ar.defaultSourceRecord('plant.geom.width'), ar.defaultSourceRecord('plant.geom.area'),
    ];
    const targets = [ar.defaultTargetRecord('y', { localAnalysis: true }), ar.defaultTargetRecord('plant.geom.area', { localAnalysis: true }),
        ar.defaultTargetRecord('k', { localAnalysis: true })];
    const r = ar.reconcileComponents(sources, targets, LISTS, { localAnalysis: true });
    assert.deepEqual(r.sources.map((s) => [s.variableName, s.enabled]), [['k', true], ['y0', false], ['plant.geom.width', false]]);
    assert.deepEqual(r.targets.map((t) => t.variableName), ['y', 'plant.geom.area']);
    assert.equal(r.changed, true);
    assert.equal(r.sourcesChanged, true);
    const again = ar.reconcileComponents(r.sources, r.targets, LISTS, { localAnalysis: true });
    assert.equal(again.changed, false);
    assert.equal(again.sourcesChanged, false);
    // While the scene resolves, stored geometry and light names wait for it.
    const waiting = ar.reconcileComponents([ar.defaultSourceRecord('tree.geom.length')], [ar.defaultTargetRecord('tree.light.par')], LISTS,
        { geometryResolving: true });
    assert.equal(waiting.changed, false);
    assert.equal(ar.reconcileComponents([ar.defaultSourceRecord('tree.geom.length')], [], LISTS, {}).sources.length, 0);
});

test('selections resolve by index, then by name, else vanish', () => {
    const rows = [{ variableName: 'a' }, { variableName: 'b' }];
    assert.deepEqual(ar.resolveSelection({ type: 'source', index: 1, variableName: 'b' }, rows), { type: 'source', index: 1, variableName: 'b' });
    assert.deepEqual(ar.resolveSelection({ type: 'source', index: 5, variableName: 'a' }, rows), { type: 'source', index: 0, variableName: 'a' });
    assert.deepEqual(ar.resolveSelection({ type: 'source', index: 0, variableName: 'b' }, rows), { type: 'source', index: 1, variableName: 'b' });
    assert.equal(ar.resolveSelection({ type: 'source', index: 3, variableName: 'c' }, rows), null);
    assert.equal(ar.resolveSelection(null, rows), null);
});

test('typed field texts: what each field stores', () => {
    const cases = [
        ['distribution', '', true, 1],
        ['distribution', ' 2.5 ', true, 2.5],
        ['distribution', '-1e-3', true, -0.001],
        ['distribution', '1abc', false],
        ['interval', '0', false],
        ['interval', '', false],
        ['interval', '0.25', true, 0.25],
        ['fixedValue', '0', false],
        ['fixedValue', '-3', true, -3],
        ['sampleSize', '1', false],
        ['sampleSize', '2', true, 2],
        ['repetitionNumber', '1', true, 1],
        ['frequency', '7', false],
        ['frequency', '64', true, 64],
        ['interferenceFactor', '3', false],
        ['simulationNumber', '0', false],
        ['simulationNumber', '250', true, 250],
        ['unknown', '1', false],
    ];
    for (const [field, text, ok, value] of cases) {
        const r = ar.acceptFieldText(field, text);
        assert.equal(r.ok, ok, `${field} "${text}"`);
        if (ok) assert.equal(r.value, value, `${field} "${text}"`);
    }
});
