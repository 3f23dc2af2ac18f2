// The dashboard item settings window's rules: tabs across loads, the working copy, the
// snapshots and their chain, the order the document window applies them in, gradient
// texts and the selected stop's label.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
    correctedTab, customColourOf, workingCurves, nextIdNumber, loadableGradientText, geometryAvailability, chartSnapshot, view3DSnapshot,
    SnapshotChain, AppliedSnapshots, sequenceOfUpdateId, updateIdOf, hexColourOf, gradientTextFromStops, stopLabelText, stopLabelSide, boundOf,
} from '../../../ui/lib/settings-window.js';

test('the shown tab survives a load when the new item type has it', () => {
    const cases = [
        ['curves', '3d-view', 'colorMaps'],
        ['colorMaps', 'chart', 'curves'],
        ['general', '3d-view', 'general'],
        ['general', 'chart', 'general'],
        ['curves', 'chart', 'curves'],
        ['colorMaps', 'anything', 'curves'],
    ];
    for (const [tab, type, expected] of cases) assert.equal(correctedTab(tab, type), expected, `${tab} -> ${type}`);
});

test('loading: custom colours, the next ids, gradient texts the editor can load, geometry availability', () => {
    assert.equal(customColourOf('#123456'), '#123456');
    assert.equal(customColourOf('#6ccc15'), null, 'a predefined colour in another case is not custom');
    assert.equal(customColourOf(undefined), null);
    const [curve] = workingCurves([{ id: 'curve-3', lineColor: '#123456', symbolColor: '#E5705D' }]);
    assert.deepEqual([curve.customLineColor, curve.customSymbolColor], ['#123456', null]);
    assert.equal(nextIdNumber(['curve-3', 'curve-12x', 'other', 'curve-'], 'curve-'), 13);
    assert.equal(nextIdNumber([], 'color-map-'), 1);
    const two = '[{"position":0,"color":"#000"},{"position":100,"color":"#fff"}]';
    const cases = [
        ['[]', '[]'], [two, two], ['[{"position":0,"color":"#000"}]', '[]'], ['not json', '[]'], ['', '[]'],
        ['[{"position":"x","color":"#000"},{"position":100,"color":"#fff"}]', '[]'], ['{"a":1}', '[]'],
    ];
    for (const [text, expected] of cases) assert.equal(loadableGradientText(text), expected, text);
    assert.equal(geometryAvailability(false, { a: { shape: 'cuboid' } }), false, 'the payload\'s flag wins');
    assert.equal(geometryAvailability(undefined, { a: { shape: 'none' }, b: { shape: '' } }), false);
    assert.equal(geometryAvailability(undefined, { a: { shape: 'none' }, b: { shape: { mesh: {} } } }), true);
});

test('snapshots: a chart keeps column 0 and leaves out unset styles and custom colours; a 3D item normalises its maps', () => {
    const chart = chartSnapshot({
        heightScalingFactor: 0, leftAxis: { autoscale: false, minimum: 1, maximum: 2, logarithmic: false }, rightAxis: undefined,
        curves: [{ id: 'curve-1', name: 'T', type: 'dataio', component: null, dataioInputId: 'w', dataioColumnIndex: 0, lineWidth: '0',
            customLineColor: '#123456' }],
    });
    assert.deepEqual(chart, {
        general: { heightScalingFactor: 1, leftAxis: { autoscale: false, minimum: 1, maximum: 2, logarithmic: false },
            rightAxis: { autoscale: true, minimum: 0, maximum: 1000, logarithmic: false } },
        curves: [{ id: 'curve-1', name: 'T', type: 'dataio', component: null, dataioInputId: 'w', dataioColumnIndex: 0, lineWidth: '0' }],
    });
    const view = view3DSnapshot({ heightScalingFactor: 1.5, colorMaps: [{ id: 'color-map-1', name: 'N', submodelObjectPaths: ['a', 'a', 'b'], gradientValueMax: '5' }] });
    assert.deepEqual(view.colorMaps[0], {
        id: 'color-map-1', name: 'N', component: null, gradient: '[]', gradientType: 'Percentage', gradientPercentageMin: 0,
        gradientPercentageMax: 100, gradientValueMin: 0, gradientValueMax: 5, submodelObjectPaths: ['a', 'b'],
    });
    assert.equal(view.general.heightScalingFactor, 1.5);
});

// A chain with a hand-driven clock: timers fire only when the test says so.
function manualChain() {
    const timers = [];
    const sent = [];
    const chain = new SnapshotChain({
        emit: (updateId, snapshot) => {
            sent.push({ updateId, snapshot });
            return Promise.resolve();
        },
        now: () => 1000,
        setTimer: (fn, ms) => {
            timers.push({ fn, ms, cleared: false });
            return timers.length - 1;
        },
        clearTimer: (id) => {
            timers[id].cleared = true;
        },
    });
    const fire = () => timers.filter((t) => !t.cleared).forEach((t) => {
        t.cleared = true;
        t.fn();
    });
    return { chain, sent, timers, fire };
}

const tick = () => new Promise((r) => setImmediate(r));

test('the chain: the second snapshot leaves only after the first was acknowledged; a time-out lets the next go', async () => {
    const { chain, sent, timers, fire } = manualChain();
    const first = chain.send({ n: 1 });
    const second = chain.send({ n: 2 });
    await tick();
    assert.deepEqual(sent.map((s) => s.snapshot.n), [1], 'the second waits');
    assert.equal(timers[0].ms, 2000);
    assert.equal(chain.acknowledge('dashboard-settings-1000-7'), false, 'an unknown acknowledgement changes nothing');
    assert.equal(chain.acknowledge(sent[0].updateId), true);
    assert.deepEqual(await first, { updateId: 'dashboard-settings-1000-1', acknowledged: true });
    await tick();
    assert.deepEqual(sent.map((s) => s.updateId), ['dashboard-settings-1000-1', 'dashboard-settings-1000-2']);
    fire();
    assert.deepEqual(await second, { updateId: 'dashboard-settings-1000-2', acknowledged: false });
    assert.equal(chain.pending.size, 0);
});

test('the chain: a failed send ends its wait at once and the chain goes on', async () => {
    const sent = [];
    const chain = new SnapshotChain({
        emit: (updateId) => {
            sent.push(updateId);
            return sent.length === 1 ? Promise.reject(new Error('no window')) : Promise.resolve();
        },
        now: () => 5,
        setTimer: () => 0,
        clearTimer: () => {},
    });
    const first = chain.send({});
    chain.send({});
    assert.deepEqual(await first, { updateId: 'dashboard-settings-5-1', acknowledged: false });
    await tick();
    assert.deepEqual(sent, ['dashboard-settings-5-1', 'dashboard-settings-5-2']);
});

test('applying in order: an older snapshot of a window is not applied after a newer one; a new window starts again', () => {
    assert.equal(sequenceOfUpdateId(updateIdOf(1700000000000, 12)), 12);
    assert.equal(sequenceOfUpdateId('no-number-here'), null);
    const applied = new AppliedSnapshots();
    const w = 'dashboard-settings-document-1';
    const cases = [
        [w, 'dashboard-settings-100-1', true],
        [w, 'dashboard-settings-200-3', true],
        [w, 'dashboard-settings-150-2', false],
        [w, 'dashboard-settings-200-3', false],
        ['dashboard-settings-document-2', 'dashboard-settings-90-1', true],
        [w, 'dashboard-settings-300-4', true],
    ];
    for (const [label, id, expected] of cases) {
        assert.equal(applied.isNewer(label, id), expected, `${label} ${id}`);
        if (expected) applied.record(label, id);
    }
    applied.forget(w);
    assert.equal(applied.isNewer(w, 'dashboard-settings-400-1'), true, 'a window opened anew numbers from 1');
});

test('gradient texts from the editor: colours as six hexadecimal digits, sorted, "[]" below two stops', () => {
    const cases = [
        ['#ABC', '#aabbcc'], ['#6CCC15', '#6ccc15'], ['rgb(255, 0, 16)', '#ff0010'], ['rgba(1,2,3,0.5)', '#010203'],
        ['red', null], ['rgb(300, 0, 0)', null], ['#abcd', null],
    ];
    for (const [text, expected] of cases) assert.equal(hexColourOf(text), expected, text);
    assert.equal(gradientTextFromStops([{ position: '80', color: 'rgb(0,0,0)' }, { position: 10.5, color: '#FFF' }, { position: 50, color: 'nope' }]),
        '[{"position":10.5,"color":"#ffffff"},{"position":80,"color":"#000000"}]');
    assert.equal(gradientTextFromStops([{ position: 0, color: '#000' }]), '[]');
});

test('the selected stop\'s label: percent with one decimal, values with decimals by magnitude, no minus zero', () => {
    const cases = [
        [25, 'Percentage', 0, 100, '25.0 %'],
        [50, 'Percentage', 20, 80, '50.0 %'],
        [50, 'Value', 0, 1000, '500'],
        [50, 'Value', 0, 10, '5.0'],
        [50, 'Value', 0, 8, '4.00'],
        [50, 'Value', 0, 0.5, '0.250'],
        [50, 'Value', 0, 0, '0.0'],
        [50, 'Value', -1, 1, '0.00'],
        [50, 'Value', 0, 1e-12, '0.00000000'],
        [100, 'Value', -5e6, 0, '0'],
    ];
    for (const [p, type, min, max, expected] of cases) assert.equal(stopLabelText(p, type, min, max), expected, `${p} ${type} ${min}..${max}`);
    assert.equal(stopLabelSide(90, 200, 40), 'left');
    assert.equal(stopLabelSide(10, 200, 40), 'right');
    assert.deepEqual(['12.5', ' 3 ', 'x', ''].map((t) => boundOf(t, 7)), [12.5, 3, 7, 7]);
});
