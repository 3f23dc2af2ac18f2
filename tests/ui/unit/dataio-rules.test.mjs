// The Data I/O page's decisions without a page: names, file names, the saved section,
// units and columns, table rows, the preview message and the 3D attachment pick.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { format } from 'date-fns';
import {
    cellText, choiceWithin, inputAfterParse, columnOptions, compatibleColumns, defaultOutputFilename, folderAndFileName, formatExample,
    menuPosition, nameForNewOutput, neighbouringColumn, pickedEdgeMidpoint, previewDataMessage, previewView,
    previewWindowLabel, rowsFromColumns, savedOutput, simulationOutputColumns, topologySummary, unitsDecidedLocally,
} from '../../../ui/lib/dataio-rules.js';

test('new output names: the type, then the smallest free number from 2', () => {
    const out = (...names) => names.map((name, i) => ({ id: `output-${i + 1}`, name }));
    const cases = [
        [[], 'Sensitivity', 'Sensitivity'],
        [out('Sensitivity'), 'Sensitivity', 'Sensitivity 2'],
        [out('Sensitivity', 'Sensitivity 2', 'Sensitivity 4'), 'Sensitivity', 'Sensitivity 3'],
        [out('Calibration'), 'Sensitivity', 'Sensitivity'],
    ];
    for (const [outputs, type, expected] of cases) assert.equal(nameForNewOutput(type, outputs, 'output-new'), expected);
    // the new output's own provisional name does not count
    assert.equal(nameForNewOutput('Simulation', [{ id: 'output-1', name: 'Simulation' }], 'output-1'), 'Simulation');
});

test('suggested output file names and the save dialog\'s start', () => {
    const cases = [
        ['Calibration', '/home/ana/MyWorkspace.arbx', 'MyWorkspace_calibration.csv'],
        ['Calibration', 'C:\\Users\\ana\\MyWorkspace.arbx', 'MyWorkspace_calibration.csv'],
        ['Uncertainty', null, 'Untitled_uncertainty.csv'],
        ['Uncertainty', '   ', 'Untitled_uncertainty.csv'],
        ['Sensitivity', '/w/Trial.ARBX', 'Trial_sensitivity.csv'],
        ['Sensitivity', '/w/.arbx', 'Untitled_sensitivity.csv'],
        ['Simulation', '/w/model.v2.arbx.bak', 'model.v2.arbx.bak_simulation.csv'],
        ['Anything', '/w/a.arbx', 'a_simulation.csv'],
    ];
    for (const [type, path, expected] of cases) assert.equal(defaultOutputFilename(type, path), expected, `${type} ${path}`);
    assert.deepEqual(folderAndFileName('C:\\data\\run/out.csv'), { folder: 'C:/data/run', fileName: 'out.csv' });
    assert.deepEqual(folderAndFileName('out.csv'), { folder: '', fileName: 'out.csv' });
});

test('saved outputs: key order per type, "true unless false" against "true only if true"', () => {
    const sens = savedOutput({ id: 'o', name: 'n', type: 'Sensitivity', filePath: 'f', morrisScreeningSettings: { samplesEnabled: 1, rankingEnabled: 0, effectEnabled: false }, extendedFASTSettings: {} });
    assert.deepEqual(sens.morrisScreeningSettings, { samplesEnabled: false, rankingEnabled: true, effectEnabled: false });
    assert.deepEqual(sens.extendedFASTSettings, { effectsEnabled: true, samplesEnabled: false });
    const unc = savedOutput({ id: 'o', name: 'n', type: 'Uncertainty', uncertaintySettings: { summaryOutput: false } });
    assert.deepEqual(Object.keys(unc), ['id', 'name', 'type', 'filePath', 'formatSettings', 'uncertaintySettings', 'enabled']);
    assert.deepEqual(unc.uncertaintySettings, { summaryOutput: false, targetComponentUncertaintyOutput: true });
    assert.equal(unc.filePath, '');
    const sim = savedOutput({ id: 'o', name: 'n', selectedColumns: { b: true, t: false, c: 'yes' } }, { independentNames: ['t'] });
    assert.equal(sim.type, 'Simulation');
    assert.deepEqual(Object.entries(sim.selectedColumns), [['t', true], ['b', true]]);
    assert.equal(sim.outputInterval, 0);
    const cal = savedOutput({ id: 'o', name: 'n', type: 'Calibration', stateModelComponents: { x: true } }, { lockedStateNames: ['t'] });
    assert.deepEqual(cal.stateModelComponents, { x: true, t: true });
    assert.deepEqual(cal.staticCalibrationSettings, { bestFitStateEnabled: false });
    const other = savedOutput({ id: 'o', name: 'n', type: 'Legacy', enabled: 'no' });
    assert.deepEqual(Object.keys(other), ['id', 'name', 'type', 'filePath', 'formatSettings', 'enabled']);
    assert.equal(other.enabled, true);
});

test('simulation output columns: enabled simulation outputs with a file, first appearance kept', () => {
    const outputs = [
        { type: 'Simulation', filePath: 'a', selectedColumns: { x: true, y: true } },
        { type: 'Simulation', filePath: '', selectedColumns: { q: true } },
        { type: 'Simulation', filePath: 'b', enabled: false, selectedColumns: { r: true } },
        { type: 'Calibration', filePath: 'c', selectedColumns: { s: true } },
        { type: 'Simulation', filePath: 'd', selectedColumns: { y: true, z: true, w: false } },
    ];
    assert.deepEqual(simulationOutputColumns(outputs), ['x', 'y', 'z']);
});

test('units decided by their texts alone, and the columns a unit can take', async () => {
    const cases = [['', '', true], [' ', null, true], ['m', '', false], ['', 'm', false], [' m ', 'm', true], ['m', 'cm', null]];
    for (const [a, b, expected] of cases) assert.equal(unitsDecidedLocally(a, b), expected, `${a}|${b}`);
    const input = { columnTitles: ['t', 'len', 'bare'], columnUnits: ['d', 'cm'] };
    const asked = [];
    const compatible = async (from, to) => { asked.push([from, to]); return from === 'cm'; };
    assert.deepEqual(await compatibleColumns(input, 'm', compatible), [{ name: 'len', unit: 'cm' }]);
    assert.deepEqual(asked, [['d', 'm'], ['cm', 'm'], ['', 'm']], 'in column order, a missing unit as empty');
    assert.deepEqual(await compatibleColumns(input, '', compatible), [{ name: 't', unit: 'd' }, { name: 'len', unit: 'cm' }, { name: 'bare', unit: '' }]);
    assert.deepEqual(await compatibleColumns({ columnTitles: ['a'], columnUnits: [] }, 'm', compatible), [{ name: 'a', unit: '' }]);
    assert.deepEqual(await compatibleColumns({ columnTitles: [] }, 'm', compatible), []);
});

test('column lists, stored choices and table rows', () => {
    assert.deepEqual(columnOptions(['Decimal time', '', 'b'], ['h', '', 'kg'], 1), [{ value: 0, text: 'Column 2' }, { value: 1, text: 'b (kg)' }]);
    assert.deepEqual(columnOptions(['a'], [], 1), []);
    const choices = [[2, 3, { index: 2, store: false }], [5, 3, { index: 0, store: true }], [-1, 3, { index: 0, store: true }],
        [1.5, 3, { index: 0, store: true }], [undefined, 3, { index: 0, store: true }]];
    for (const [stored, count, expected] of choices) assert.deepEqual(choiceWithin(stored, count), expected, String(stored));
    assert.deepEqual(rowsFromColumns([[1, 2], [10]], 2), [{ col_0: 1, col_1: 10 }, { col_0: 2, col_1: null }]);
    // pages of rows: from a start, at most a length, never past the end
    const column = [0, 1, 2, 3, 4];
    const pages = [[0, 2, [0, 1]], [3, 2, [3, 4]], [4, 10, [4]], [5, 2, []], [-1, 1, [0]]];
    for (const [start, length, expected] of pages) {
        assert.deepEqual(rowsFromColumns([column], 1, start, length).map((r) => r.col_0), expected, `${start}+${length}`);
    }
    const f = (n) => `#${n}`;
    assert.deepEqual([null, undefined, '', 0, 2.5, ' 3 ', 'n/a'].map((v) => cellText(v, f)), ['', '', '', '#0', '#2.5', '#3', 'n/a']);
});

test('format examples of the reference moments', () => {
    const fns = { format };
    assert.equal(formatExample(fns, 'dd/MM/yyyy', 'date'), '03/01/2004');
    assert.equal(formatExample(fns, 'EEE d MMM yy', 'date'), 'Sat 3 Jan 04');
    assert.equal(formatExample(fns, 'HH:mm:ss', 'time'), '03:01:04');
    assert.equal(formatExample(fns, 'hh:mm aaa', 'time'), '03:01 am');
    assert.equal(formatExample(fns, 'yyyy j', 'date'), 'Invalid format');
    assert.equal(formatExample(null, 'anything', 'date'), '03/01/2004');
    assert.equal(formatExample(undefined, 'anything', 'time'), '03:01:04');
});

test('the preview: one label per document and input, the data message and the column steps', () => {
    assert.equal(previewWindowLabel('document-7f', 'input-2'), 'data-preview-document-7f-input-2');
    assert.notEqual(previewWindowLabel('document-a', 'input-1'), previewWindowLabel('document-b', 'input-1'));
    const input = {
        id: 'input-1', name: '', parsedColumns: [[0, 1, 2], [5, 6], [7, 8, 9]], columnTitles: ['t', '', 'c'], columnUnits: ['d'],
        timeSettings: { independentVariableColumnIndex: 7 },
    };
    const m = previewDataMessage(input, 1, true, 'column-selection', 42);
    assert.deepEqual(m, {
        inputId: 'input-1', preserveViewState: true, independentColumnIndex: 0, dependentColumnIndex: 1, columnCount: 3,
        columnTitles: ['t', '', 'c'], columnUnits: ['d'], xValues: [0, 1, 2], yValues: [5, 6], xLabel: 't', yLabel: 'Column 2',
        xUnit: 'd', yUnit: '', inputName: 'input-1', rowCount: 2, timestamp: 42, reason: 'column-selection',
    });
    assert.equal(previewDataMessage(input, null, false, null, 1).dependentColumnIndex, 0);
    assert.equal('reason' in previewDataMessage(input, 0, false, undefined, 1), false);
    assert.equal(previewDataMessage({ id: 'x', parsedColumns: [] }, 0, false), null);
    assert.equal(previewDataMessage({ id: 'x', parsedColumns: [[1], []] }, 1, false), null);
    const steps = [[0, 3, -1, null], [0, 3, 1, 1], [2, 3, 1, null], [1, 3, -1, 0], [0, 0, 1, null], [undefined, 2, 1, 1]];
    for (const [current, count, step, expected] of steps) assert.equal(neighbouringColumn(current, count, step), expected, `${current}/${count}/${step}`);
});

test('an attachment pick takes the midpoint of the nearest edge, in file coordinates', () => {
    // A unit cube's bottom face triangle in file coordinates (y up): (0,0,0) (1,0,0) (1,0,1).
    const vertices = [[0, 0, 0], [1, 0, 0], [1, 0, 1]];
    // In the preview (x, -z, y) the triangle is (0,0,0) (1,0,0) (1,-1,0); a hit near the
    // middle of the first edge picks its midpoint (0.5, 0, 0) in file coordinates.
    assert.deepEqual(pickedEdgeMidpoint(vertices, [0, 1, 2], [0.5, -0.05, 0]), [0.5, 0, 0]);
    // near the second edge (1,0,0)-(1,0,1): preview x = 1, y from 0 to -1
    assert.deepEqual(pickedEdgeMidpoint(vertices, [0, 1, 2], [0.95, -0.5, 0]), [1, 0, 0.5]);
    // near the diagonal (1,0,1)-(0,0,0)
    assert.deepEqual(pickedEdgeMidpoint(vertices, [0, 1, 2], [0.45, -0.5, 0]), [0.5, 0, 0.5]);
    // equally near two edges: the earlier edge wins (preview (0,0) (2,0) (0,2), hit (0.5, 0.5))
    assert.deepEqual(pickedEdgeMidpoint([[0, 0, 0], [2, 0, 0], [0, 0, -2]], [0, 1, 2], [0.5, 0.5, 0]), [1, 0, 0]);
});

test('topology texts, views and menu placement', () => {
    const ok = topologySummary({ connectedComponentCount: 1, components: [{ componentIndex: 0, vertexCount: 126, triangleCount: 248, enclosedVolume: 1, windingReversed: false }] }, null);
    assert.deepEqual(ok, {
        ok: true, status: 'Closed shell',
        metrics: [['Connected components', '1'], ['Boundary edges', '0'], ['Self-intersections', '0'], ['Component intersections', '0']],
        components: [{ title: 'Component 1', rows: [['Vertices', '126'], ['Triangles', '248']] }],
    });
    assert.deepEqual(topologySummary({ connectedComponentCount: 1, components: [{ componentIndex: 1, vertexCount: 3, triangleCount: 1, windingReversed: true }] }).components[0],
        { title: 'Component 2', rows: [['Vertices', '3'], ['Triangles', '1'], ['Winding', 'Normalized']] });
    assert.deepEqual(topologySummary(null, 'mesh contains a boundary edge'), { ok: false, status: 'Topology invalid', metrics: [['Reason', 'mesh contains a boundary edge']], components: [] });
    assert.deepEqual(topologySummary(null, null).metrics, [['Reason', 'Topology information is unavailable.']]);
    assert.equal(previewView('top'), 'top');
    assert.equal(previewView('isometric'), 'camera');
    const vp = { width: 1000, height: 800 };
    assert.deepEqual(menuPosition({ left: 100, top: 50, bottom: 70 }, { width: 150, height: 100 }, vp), { left: 100, top: 76 });
    assert.deepEqual(menuPosition({ left: 950, top: 50, bottom: 70 }, { width: 150, height: 100 }, vp), { left: 842, top: 76 });
    assert.deepEqual(menuPosition({ left: 100, top: 750, bottom: 770 }, { width: 150, height: 100 }, vp), { left: 100, top: 644 });
    assert.deepEqual(menuPosition({ left: 2, top: 20, bottom: 40 }, { width: 150, height: 900 }, vp), { left: 8, top: 8 });
});

test('the input after a parse: parsed titles and units, except empty or default ones, which keep the stored', () => {
    const input = { id: 'input-1', name: 'n', columnTitles: ['t', 'mine', 'x'], columnUnits: ['d', 'cm'], parsedColumns: [[0]] };
    const result = { columns: [[1, 2], [3, 4], [5, 6], [7, 8]], columnTitles: ['time', '', 'Column 3', 'Column 3'], columnUnits: ['', 'm', '', 'g'] };
    const after = inputAfterParse(input, result);
    assert.deepEqual(after.parsedColumns, result.columns);
    assert.deepEqual(after.columnTitles, ['time', 'mine', 'x', 'Column 3']);
    assert.deepEqual(after.columnUnits, ['d', 'm', '', 'g']);
    assert.equal(after.name, 'n');
    assert.deepEqual(input.columnTitles, ['t', 'mine', 'x'], 'the record given is not changed');
});
