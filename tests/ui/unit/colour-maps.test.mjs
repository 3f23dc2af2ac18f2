// Colour maps of 3D items: the record, gradients, value -> colour, the object
// components, the colours of an item, the legend and the maps made by drops.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
    normalizeColorMap, normalizeColorMaps, parseGradientColour, gradientStops, gradientCss, gradientColourAt,
    valueGradientPosition, percentageGradientPosition, colorMapValueColour, colorMapSuffix, colorMapObjectComponents,
    colorMapStreamedComponents, colorMapObjectColours, colorMapDisplayName, colorMapUnit, colorMapLegendLabel,
    listedColorMaps, legendEntryWidth, legendWidth, hoverPopupPosition, nextColorMapNumber, colorMapsFromDrop,
} from '../../../ui/lib/colour-maps.js';

const DEFAULT_STOPS = [{ position: 0, color: '#000000' }, { position: 50, color: '#6CCC15' }, { position: 100, color: '#ffffff' }];
const BLACK_WHITE = [{ position: 0, color: '#000000' }, { position: 100, color: '#ffffff' }];

test('a stored map: defaults by position, numbers kept only when finite, paths once, other keys dropped', () => {
    const cases = [
        [null, 3, {
            id: 'color-map-3', name: 'Color map 3', component: null, gradient: '[]', gradientType: 'Percentage',
            gradientPercentageMin: 0, gradientPercentageMax: 100, gradientValueMin: 0, gradientValueMax: 1000, submodelObjectPaths: [],
        }],
        [{
            id: '', name: '', component: '', gradient: 'not json', gradientType: 'value', gradientPercentageMin: '25',
            gradientPercentageMax: 'x', gradientValueMin: null, gradientValueMax: Infinity, submodelObjectPaths: ['a', '', 3, 'b', 'a'], shadow: true,
        }, 1, {
            id: 'color-map-1', name: 'Color map 1', component: null, gradient: 'not json', gradientType: 'Percentage',
            gradientPercentageMin: 25, gradientPercentageMax: 100, gradientValueMin: 0, gradientValueMax: 1000, submodelObjectPaths: ['a', 'b'],
        }],
        [{
            id: 'm', name: 'Leaf N', component: 'plant.leaf[0].n', gradient: '', gradientType: 'Value',
            gradientPercentageMin: -5, gradientPercentageMax: 50, gradientValueMin: -1, gradientValueMax: 2.5, submodelObjectPaths: 'plant.leaf[0]',
        }, 2, {
            id: 'm', name: 'Leaf N', component: 'plant.leaf[0].n', gradient: '', gradientType: 'Value',
            gradientPercentageMin: -5, gradientPercentageMax: 50, gradientValueMin: -1, gradientValueMax: 2.5, submodelObjectPaths: [],
        }],
    ];
    for (const [stored, position, expected] of cases) {
        const got = normalizeColorMap(stored, position);
        assert.deepEqual(got, expected);
        assert.deepEqual(Object.keys(got), Object.keys(expected));
        assert.deepEqual(normalizeColorMap(got, position), got, 'normalising twice changes nothing');
    }
    assert.deepEqual(normalizeColorMaps([{}, { id: 'x' }]).map((m) => [m.id, m.name]), [['color-map-1', 'Color map 1'], ['x', 'Color map 2']]);
    assert.deepEqual(normalizeColorMaps('nope'), []);
});

test('gradient texts: colours doubled and trimmed, positions clamped and sorted, unusable texts give the default', () => {
    assert.equal(parseGradientColour('#abc'), '#aabbcc');
    assert.equal(parseGradientColour(' #AbC '), '#AAbbCC');
    assert.equal(parseGradientColour('#12AbeF'), '#12AbeF');
    for (const bad of ['abc', '#abcd', '#ggg', '', null, 5, '#1234567']) assert.equal(parseGradientColour(bad), null, String(bad));

    assert.deepEqual(gradientStops('[{"position": 150, "color": "#fff"}, {"position": "-3", "color": " #102030"}, {"position": 40, "color": "red"}]'),
        [{ position: 0, color: '#102030' }, { position: 100, color: '#ffffff' }]);
    const defaults = [undefined, null, '[]', '', 'not json', '{"position": 0}', '[{"position": 10, "color": "#123456"}]',
        '[{"position": 0, "color": "red"}, {"position": 100, "color": "blue"}]', '[{"position": null, "color": "#000"}, {"position": 5, "color": "#fff"}]'];
    for (const text of defaults) assert.deepEqual(gradientStops(text), DEFAULT_STOPS, String(text));
    assert.equal(gradientCss(DEFAULT_STOPS), 'linear-gradient(90deg, #000000 0%, #6CCC15 50%, #ffffff 100%)');
});

test('colour at a gradient position: ends, blends rounded per channel, equal positions', () => {
    const cases = [
        [BLACK_WHITE, 50, '#808080'], // 127.5 rounds up
        [BLACK_WHITE, 25, '#404040'], // 63.75
        [BLACK_WHITE, -10, '#000000'],
        [BLACK_WHITE, 250, '#ffffff'],
        [DEFAULT_STOPS, 50, '#6ccc15'],
        [DEFAULT_STOPS, 75, '#b6e68a'], // 108+73.5, 204+25.5, 21+117
        [[{ position: 20, color: '#FF0000' }, { position: 80, color: '#0000ff' }], 10, '#ff0000'],
        [[{ position: 20, color: '#FF0000' }, { position: 80, color: '#0000ff' }], 90, '#0000ff'],
        [[{ position: 0, color: '#000000' }, { position: 50, color: '#ff0000' }, { position: 50, color: '#00ff00' }, { position: 100, color: '#0000ff' }], 50, '#ff0000'],
    ];
    for (const [stops, p, expected] of cases) assert.equal(gradientColourAt(stops, p), expected, `${p}`);
    for (const p of [NaN, Infinity, null, '50']) assert.equal(gradientColourAt(BLACK_WHITE, p), null);
});

test('value maps: clipped to the bounds, equal bounds at the middle, non-finite gives nothing', () => {
    const cases = [
        [500, 0, 1000, 50], [1500, 0, 1000, 100], [-1, 0, 1000, 0], [7, 3, 3, 50], [2, 4, 0, 50],
        [NaN, 0, 1000, null], [1, NaN, 1000, null], [1, 0, Infinity, null],
    ];
    for (const [v, lo, hi, expected] of cases) assert.equal(valueGradientPosition(v, lo, hi), expected, `${v} in ${lo}..${hi}`);
});

test('percentage maps: observed range, percentage bounds, flat ranges widened to 0', () => {
    const cases = [
        [4, { min: 2, max: 6 }, 0, 100, 50],
        [3, { min: 2, max: 6 }, 25, 75, 0],
        [4, { min: 2, max: 6 }, 25, 75, 50],
        [6, { min: 2, max: 6 }, 25, 75, 100],
        [5, { min: 5, max: 5 }, 0, 100, 100], // all 5: read as 0..5
        [-5, { min: -5, max: -5 }, 0, 100, 0],
        [0, { min: 0, max: 0 }, 0, 100, 0], // all zero: the low end
        [4, { min: 2, max: 6 }, 30, 30, 50],
        [4, null, 0, 100, null],
        [NaN, { min: 2, max: 6 }, 0, 100, null],
    ];
    for (const [v, range, lo, hi, expected] of cases) assert.equal(percentageGradientPosition(v, range, lo, hi), expected, `${v} ${JSON.stringify(range)} ${lo}..${hi}`);
    const map = normalizeColorMap({}, 1);
    assert.equal(colorMapValueColour(map, 4, { min: 2, max: 6 }), '#6ccc15');
    assert.equal(colorMapValueColour(normalizeColorMap({ gradientType: 'Value' }, 1), 1500, null), '#ffffff');
});

test('the suffix rule: the reference path from the model, else the longest painted prefix', () => {
    const objects = ['canopy.leaf[1]', 'canopy.leaf[3]'];
    const cases = [
        ['canopy.leaf[0].geom.height', objects, 'canopy.leaf[0]', 'geom.height'],
        ['canopy.leaf[1].n', objects, null, 'n'],
        ['canopy.leaf[1].sub.n', ['canopy.leaf[1]', 'canopy.leaf[1].sub'], null, 'n'],
        ['canopy.leaf[0].n', objects, null, null], // path unknown
        ['root.n', objects, 'canopy.leaf[0]', null], // name does not start with the path
        ['canopy.leaf[10].n', ['canopy.leaf[1]'], null, null],
        [null, objects, null, null],
    ];
    for (const [component, paths, reference, expected] of cases) assert.equal(colorMapSuffix(component, paths, reference), expected, component);
    const map = normalizeColorMap({ component: 'canopy.leaf[0].geom.height', submodelObjectPaths: objects }, 1);
    assert.deepEqual(colorMapObjectComponents(map, 'canopy.leaf[0]'), [
        { path: 'canopy.leaf[1]', component: 'canopy.leaf[1].geom.height' },
        { path: 'canopy.leaf[3]', component: 'canopy.leaf[3].geom.height' },
    ]);
    assert.deepEqual(colorMapObjectComponents(map, null), []);
});

test('components streamed for the maps: 3D items only, known or geometry names, each once', () => {
    const item = (type, colorMaps) => ({ id: 'i', type, settings: { colorMaps } });
    const dashboards = [
        { rows: [{ items: [item('3d-view', [
            { component: 'p.a[0].n', submodelObjectPaths: ['p.a[0]', 'p.a[1]', 'p.a[2]'] },
            { component: 'p.a[0].geom.length', submodelObjectPaths: ['p.a[1]'] },
        ]), item('chart', [{ component: 'p.b.n', submodelObjectPaths: ['p.b'] }])] }] },
        { rows: [{ items: [item('3d-view', [{ component: 'p.a[1].n', submodelObjectPaths: ['p.a[1]', 'p.a[0]'] }])] }] },
    ];
    const known = new Set(['p.a[0].n', 'p.a[1].n']);
    const got = colorMapStreamedComponents(dashboards, {
        referencePathOf: (name) => name.slice(0, name.indexOf('].') + 1),
        isStreamable: (name) => known.has(name) || name.includes('.geom.'),
    });
    assert.deepEqual(got, ['p.a[0].n', 'p.a[1].n', 'p.a[1].geom.length']);
});

test('object colours: earlier maps win, hidden maps give way, Percentage maps need data', () => {
    const maps = normalizeColorMaps([
        { id: 'first', component: 'o1.v', gradient: JSON.stringify(BLACK_WHITE), submodelObjectPaths: ['o1', 'o2'] },
        { id: 'second', component: 'o2.w', gradientType: 'Value', gradientValueMin: 0, gradientValueMax: 10, gradient: JSON.stringify(BLACK_WHITE), submodelObjectPaths: ['o2', 'o3', 'o4'] },
        { id: 'third', component: 'o5.z', submodelObjectPaths: ['o5'] },
    ]);
    const values = { 'o1.v': 0, 'o2.v': 10, 'o2.w': 5, 'o3.w': 20, 'o4.w': NaN, 'o5.z': 1 };
    const ranges = { 'o1.v': { min: 0, max: 4 }, 'o2.v': { min: 2, max: 10 } };
    const options = (hidden = []) => ({
        isHidden: (id) => hidden.includes(id), valueOf: (c) => values[c], rangeOf: (c) => ranges[c] ?? null,
    });
    assert.deepEqual(Object.fromEntries(colorMapObjectColours(maps, options())), { o1: '#000000', o2: '#ffffff', o3: '#ffffff' });
    assert.deepEqual(Object.fromEntries(colorMapObjectColours(maps, options(['first']))), { o2: '#808080', o3: '#ffffff' });
});

test('legend: labels, listed maps, entry and legend widths', () => {
    const map = normalizeColorMap({ name: 'p.a[0].n', component: 'p.a[0].n', submodelObjectPaths: ['p.a[0]', 'p.a[1]'] }, 1);
    assert.equal(colorMapDisplayName(map, (p) => p.replace('[0]', '')), 'p.a.n');
    assert.equal(colorMapDisplayName({ ...map, name: 'Nitrogen' }), 'Nitrogen');
    const units = { 'p.a[1].n': ' g ' };
    assert.equal(colorMapUnit(map, (c) => units[c], 'p.a[0]'), 'g');
    assert.equal(colorMapUnit(map, (c) => ({ 'p.a[0].n': 'mg', ...units })[c], 'p.a[0]'), 'mg');
    assert.equal(colorMapUnit(map, () => '  ', 'p.a[0]'), null);
    assert.equal(colorMapLegendLabel('N', 'g'), 'N (g)');
    assert.equal(colorMapLegendLabel('N', null), 'N');
    assert.deepEqual(listedColorMaps([{ id: 'a', name: 'A' }, { id: '', name: 'B' }, { id: 'c', name: '' }]).map((m) => m.id), ['a']);

    const cases = [[['abcde'], 87], [['x'.repeat(40)], 180], [['x'.repeat(20), 'y'], 148]];
    for (const [labels, width] of cases) assert.equal(legendEntryWidth(labels), width, labels.join());
    assert.equal(legendWidth(2, 180), 385);
    assert.equal(legendWidth(1, 87), 105);
});

test('hover pop-up placement: offset from the pointer, kept inside the host', () => {
    const host = { width: 400, height: 300 };
    const popup = { width: 100, height: 50 };
    const cases = [
        [{ x: 50, y: 60 }, { left: 64, top: 74 }],
        [{ x: 390, y: 290 }, { left: 290, top: 240 }],
        [{ x: -30, y: -30 }, { left: 10, top: 10 }],
        [null, { left: 12, top: 12 }],
    ];
    for (const [pointer, expected] of cases) assert.deepEqual(hoverPopupPosition(pointer, popup, host), expected);
    assert.deepEqual(hoverPopupPosition({ x: 5, y: 5 }, { width: 500, height: 500 }, host), { left: 10, top: 10 });
});

test('drops: numbering after the largest exact id, labels trimmed, nothing without names or objects', () => {
    const existing = [{ id: 'color-map-1' }, { id: 'color-map-7' }, { id: 'color-map-12x' }, { id: 'my-color-map-30' }];
    assert.equal(nextColorMapNumber(existing), 8);
    assert.equal(nextColorMapNumber([]), 1);
    const made = colorMapsFromDrop(existing, [{ component: 'p.a[0].n', label: '  Nitrogen ' }, { component: 'p.a[0].c', label: ' ' }], ['p.a[0]', 'p.a[2]']);
    assert.deepEqual(made.map((m) => [m.id, m.name, m.component, m.gradient, m.gradientType, m.submodelObjectPaths]), [
        ['color-map-8', 'Nitrogen', 'p.a[0].n', '[]', 'Percentage', ['p.a[0]', 'p.a[2]']],
        ['color-map-9', 'p.a[0].c', 'p.a[0].c', '[]', 'Percentage', ['p.a[0]', 'p.a[2]']],
    ]);
    assert.deepEqual(colorMapsFromDrop(existing, [{ component: '', label: 'x' }], ['p']), []);
    assert.deepEqual(colorMapsFromDrop(existing, [{ component: 'p.n' }], []), []);
});
