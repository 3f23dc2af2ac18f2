// Light settings: the ray estimate and its text, the ray budget, the solver choice among
// GPU adapters, and radiation units classified once per unit text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as l from '../../../ui/lib/light.js';

const leaf = (extra = {}) => ({ active: true, interceptLight: true, shape: 'cuboid', ...extra });

test('rays per light event: at least 64 samples per participating object, 47 rays each', () => {
    const scene = { nodes: { a: leaf(), b: leaf({ shape: { mesh: {} } }), c: leaf({ shape: { custom: { inputId: 'i' } } }),
        off: leaf({ active: false }), dark: leaf({ interceptLight: false }), bare: leaf({ shape: 'none' }) } };
    assert.equal(l.participatingLightObjectCount(scene), 3);
    const cases = [[100, 3, 9024], [50000, 3, 2350000], [1, 0, 0], [0, 3, null], [50000.5, 3, null], [4294967296, 1, null]];
    for (const [budget, objects, expected] of cases) assert.equal(l.estimateRaysPerLightEvent(budget, objects), expected, `${budget}/${objects}`);
});

test('ray counts as text: plain below 1000, else three significant digits times a power of ten', () => {
    const cases = [[0, '0'], [999, '999'], [9024, '9.02 × 10<sup>3</sup>'], [1500000, '1.50 × 10<sup>6</sup>'],
        [9995000, '1.00 × 10<sup>7</sup>'], [null, 'n/a'], [NaN, 'n/a']];
    for (const [count, text] of cases) assert.equal(l.formatLightRayCount(count), text, String(count));
});

test('ray budgets typed by the user', () => {
    const cases = [['50000', 50000], ['1', 1], ['4294967295', 4294967295], ['4294967296', null], ['0', null],
        ['50000.5', null], ['-5', null], ['1e5', null], ['', null]];
    for (const [text, expected] of cases) assert.equal(l.parseRayBudget(text), expected, text);
});

test('the light solver select follows the GPU preference', () => {
    const adapters = l.normaliseGpuAdapters(['  NVIDIA RTX ', '', 'Intel UHD', 'nvidia rtx', 'AMD Radeon']);
    assert.deepEqual(adapters, ['NVIDIA RTX', 'Intel UHD', 'AMD Radeon']);
    assert.deepEqual(l.lightSolverOptions(adapters).map((o) => o.value), ['cpu', 'gpu:0', 'gpu:1', 'gpu:2']);
    const cases = [
        [{ solver: l.GPU_SOLVER, gpuPreference: 'intel' }, adapters, 'gpu:1'],
        [{ solver: l.GPU_SOLVER, gpuPreference: null }, adapters, 'gpu:0'],
        [{ solver: l.GPU_SOLVER, gpuPreference: 'matrox' }, adapters, 'gpu:0'],
        [{ solver: l.GPU_SOLVER, gpuPreference: 'intel' }, [], 'cpu'],
        [{ solver: 'cpu', gpuPreference: 'intel' }, adapters, 'cpu'],
    ];
    for (const [settings, list, expected] of cases) assert.equal(l.selectedLightSolver(settings, list), expected, JSON.stringify(settings));
    assert.deepEqual(l.lightSettingsForSolverChoice({ solver: 'cpu', cpuFallback: true, globalRayCount: 7 }, 'gpu:2', adapters),
        { solver: l.GPU_SOLVER, gpuPreference: 'AMD Radeon', globalRayCount: 7 });
    assert.deepEqual(l.lightSettingsForSolverChoice({ solver: l.GPU_SOLVER, gpuPreference: 'x' }, 'cpu', adapters),
        { solver: 'cpu', gpuPreference: null });
    assert.equal(l.lightSettingsForSolverChoice({}, 'gpu:3', adapters), null);
    assert.equal(l.lightSettingsForSolverChoice({}, 'quantum', adapters), null);
});

test('radiation units: one request per unit text, failures asked again', async () => {
    const asked = [];
    let failNext = true;
    const classify = l.createUnitClassifier(async (unit) => {
        asked.push(unit);
        if (unit === 'flaky' && failNext) {
            failNext = false;
            throw new Error('back end busy');
        }
        return { 'W m-2': 'globalHorizontalIrradiance', 'umol m-2 s-1': 'globalPpfd' }[unit] ?? 'temperature';
    });
    const input = { columnTitles: ['time', 'Rg', 'Rg2', '', 'T'], columnUnits: ['d', 'W m-2', 'W m-2', 'umol m-2 s-1', 'degC', 'flaky'] };
    const columns = await l.compatibleColumns(input, classify);
    assert.deepEqual(columns, [
        { index: 1, name: 'Rg', unit: 'W m-2', quantity: 'globalHorizontalIrradiance' },
        { index: 2, name: 'Rg2', unit: 'W m-2', quantity: 'globalHorizontalIrradiance' },
        { index: 3, name: 'Column 4', unit: 'umol m-2 s-1', quantity: 'globalPpfd' },
    ]);
    assert.deepEqual(asked.sort(), ['W m-2', 'd', 'degC', 'flaky', 'umol m-2 s-1']);
    assert.equal(await classify('flaky'), 'temperature', 'a failed classification is asked again');
    assert.equal(asked.filter((u) => u === 'flaky').length, 2);
});

test('the light editor scene: the model scene of the current schema, else the default', () => {
    assert.equal(l.lightEditorScene({ schemaVersion: 8, nodes: { a: {} } }).schemaVersion, 9);
    assert.deepEqual(l.lightEditorScene(null).environmentalDriver, { mode: 'disabled' });
    const scene = { schemaVersion: 9, nodes: {} };
    assert.equal(l.lightEditorScene(scene), scene);
    assert.deepEqual(l.makeDriver('dataIo', { inputId: 'i1', columnIndex: 2 }).binding, { inputId: 'i1', columnIndex: 2, interpolation: 'linear' });
    assert.deepEqual(l.makeDriver('sunny'), { mode: 'disabled' });
});
