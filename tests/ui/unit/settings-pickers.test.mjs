// The settings window's component pickers: what the curve and colour-map menus offer,
// the geometry fields of a selection, a curve following a new single selection, a map's
// component reconciled with its objects, and where a menu opens.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
    NO_COMPONENTS, NO_COMPONENTS_FOR_OBJECT, MULTIPLE_OBJECTS, NO_MAP_OBJECTS, curveMenu, colorMapMenu, geometryFields, offeredNames,
    reconciledColorMapComponent, rebindCurve, curveAfterPick, familyExpanded, menuPlacement,
} from '../../../ui/lib/settings-pickers.js';

const leafParam = (i, local, extra = {}) => ({ name: `canopy.leaf[${i}].${local}`, var_type: 'param', submodel_path: `canopy.leaf[${i}]`, local_name: local, ...extra });
const MODEL = {
    independent: [{ name: 't', var_type: 'indepvar' }],
    parameters: [
        { name: 'k', var_type: 'param', description: 'extinction', unit: '-' },
        leafParam(0, 'Psi', { unit: 'MPa' }), leafParam(1, 'Psi', { unit: 'MPa' }), leafParam(0, 'sla'),
        { name: 'canopy.stem.rho', var_type: 'param', local_name: 'rho' },
    ],
    input: [],
    algebraic: [{ name: 'x[2]', var_type: 'algvar' }, { name: 'y', var_type: 'algvar' }, { name: 'x [ 10 ]', var_type: 'algvar' }],
    implicit: [],
    derived: [],
    light: [
        { name: 'canopy.leaf[0].light.par', var_type: 'lightvar' }, { name: 'canopy.leaf[1].light.par', var_type: 'lightvar' },
        { name: 'light.total', var_type: 'lightvar' },
    ],
    submodels: [{ path: 'canopy' }, { path: 'canopy.leaf[0]' }, { path: 'canopy.leaf[1]' }, { path: 'canopy.stem' }],
};
const SHAPES = {
    'canopy.leaf[0]': { shape: 'cuboid' }, 'canopy.leaf[1]': { shape: 'Cuboid' }, 'canopy.stem': { shape: 'cylinder' }, canopy: { shape: 'none' },
};
const context = { modelComponents: MODEL, geometryShapes: SHAPES, geometryLightUiAvailable: true };
const names = (menu) => (menu.kind === 'sections'
    ? menu.sections.map((s) => [s.header, s.entries.map((e) => (e.kind === 'family' ? `${e.identifier}:${e.members.map((m) => m.label).join(',')}` : e.label))])
    : menu.text);

test('the curve menu', () => {
    const newCurve = { id: 'curve-1', name: 'Curve 1', type: 'model', component: null };
    const cases = [
        ['nothing selected: the top level only, indexed families grouped', { curve: newCurve, livePaths: [] }, [
            ['INDEPENDENT VARIABLE', ['t']], ['PARAMETERS', ['k']], ['ALGEBRAIC VARIABLES', ['x:x[2],x [ 10 ]', 'y']], ['LIGHT', ['light.total']]]],
        ['one object: its components by local name and the fields of its shape', { curve: newCurve, livePaths: ['canopy.leaf[0]'] }, [
            ['PARAMETERS', ['Psi', 'sla']], ['LIGHT', ['light.par']], ['GEOMETRY', ['length', 'width', 'height', 'area', 'volume']]]],
        ['two objects and no component: only the warning', { curve: newCurve, livePaths: ['canopy.leaf[0]', 'canopy.leaf[1]'] }, MULTIPLE_OBJECTS],
        ['a bound curve shows its own object whatever is selected', { curve: { ...newCurve, component: 'canopy.leaf[1].Psi' }, livePaths: ['canopy.stem'] }, [
            ['PARAMETERS', ['Psi']], ['LIGHT', ['light.par']], ['GEOMETRY', ['length', 'width', 'height', 'area', 'volume']]]],
        ['an object without components', { curve: newCurve, livePaths: ['canopy'] }, NO_COMPONENTS_FOR_OBJECT],
        ['a Data I/O curve follows the selection', { curve: { ...newCurve, type: 'dataio', component: 'k' }, livePaths: ['canopy.stem'] }, [
            ['PARAMETERS', ['rho']], ['GEOMETRY', ['length', 'diameter', 'area', 'volume']]]],
    ];
    for (const [name, args, expected] of cases) assert.deepEqual(names(curveMenu({ ...context, ...args })), expected, name);
    assert.equal(curveMenu({ ...context, modelComponents: null, curve: newCurve }).text, NO_COMPONENTS);
    const multiple = curveMenu({ ...context, curve: newCurve, livePaths: ['a', 'b'] });
    assert.equal(multiple.tooltip, 'Select a single submodel object to choose a component.');
    // without usable geometry: no LIGHT and no GEOMETRY
    assert.deepEqual(names(curveMenu({ ...context, geometryLightUiAvailable: false, curve: newCurve, livePaths: ['canopy.leaf[0]'] })),
        [['PARAMETERS', ['Psi', 'sla']]]);
});

test('families open when toggled or when they hold the chosen component', () => {
    const family = { key: 'algebraic:x', members: [{ name: 'x[2]' }, { name: 'x [ 10 ]' }] };
    assert.equal(familyExpanded(family, {}, null), false);
    assert.equal(familyExpanded(family, {}, 'x [ 10 ]'), true);
    assert.equal(familyExpanded(family, { 'algebraic:x': false }, 'x[2]'), false);
    assert.equal(familyExpanded(family, { 'algebraic:x': true }, null), true);
});

test('picking renames an automatic name only', () => {
    const cases = [
        [{ name: 'Curve 3', component: null }, 'k', 'k'],
        [{ name: 'y', component: 'y' }, 'k', 'k'],
        [{ name: 'My curve', component: 'y' }, 'k', 'My curve'],
        [{ name: 'Curve 3b', component: null }, 'k', 'Curve 3b'],
    ];
    for (const [curve, pick, expected] of cases) assert.equal(curveAfterPick(curve, pick).name, expected);
});

test('geometry fields: all shapes known and equal, the first editable', () => {
    const cases = [
        [['canopy.leaf[0]', 'canopy.leaf[1]'], ['length', 'width', 'height', 'area', 'volume']],
        [['canopy.leaf[0]', 'canopy.stem'], []],
        [['canopy'], []],
        [['unknown'], []],
        [[], []],
    ];
    for (const [paths, expected] of cases) assert.deepEqual(geometryFields(SHAPES, paths), expected, paths.join());
    assert.deepEqual(geometryFields({ a: { shape: { customShape: {} } } }, ['a']), ['length', 'width', 'height', 'area', 'volume']);
});

test('the colour-map menu: quantities every object has, light without its prefix, geometry only for one shape', () => {
    const cases = [
        ['two leaves share Psi and their light', ['canopy.leaf[0]', 'canopy.leaf[1]'], [
            ['PARAMETERS', ['Psi']], ['LIGHT', ['par']], ['GEOMETRY', ['length', 'width', 'height', 'area', 'volume']]]],
        ['a leaf and the stem share nothing, no geometry', ['canopy.leaf[0]', 'canopy.stem'], NO_COMPONENTS],
        ['no objects', [], NO_MAP_OBJECTS],
    ];
    for (const [name, paths, expected] of cases) {
        assert.deepEqual(names(colorMapMenu({ ...context, map: { submodelObjectPaths: paths } })), expected, name);
    }
    const map = { submodelObjectPaths: ['canopy.leaf[0]', 'canopy.leaf[1]'], component: 'canopy.leaf[0].sla' };
    assert.equal(reconciledColorMapComponent(map, context), null, 'sla is not a quantity of both leaves');
    assert.equal(reconciledColorMapComponent({ ...map, component: 'canopy.leaf[0].Psi' }, context), 'canopy.leaf[0].Psi');
    assert.equal(reconciledColorMapComponent({ ...map, component: 'canopy.leaf[0].geom.width' }, context), 'canopy.leaf[0].geom.width');
    assert.equal(reconciledColorMapComponent({ ...map, component: 'canopy.leaf[0].geom.width' }, { ...context, geometryLightUiAvailable: false }), null);
    assert.ok(offeredNames(colorMapMenu({ ...context, map })).has('canopy.leaf[0].light.par'));
});

test('a curve follows a new single selection to the equivalent component', () => {
    const bound = { id: 'curve-2', name: 'canopy.leaf[0].Psi', type: 'model', component: 'canopy.leaf[0].Psi' };
    const cases = [
        ['to the other leaf, renaming an automatic name', bound, ['canopy.leaf[1]'], { component: 'canopy.leaf[1].Psi', name: 'canopy.leaf[1].Psi' }, true],
        ['a chosen name stays', { ...bound, name: 'Water potential' }, ['canopy.leaf[1]'], { component: 'canopy.leaf[1].Psi', name: 'Water potential' }, true],
        ['an object without that quantity clears it', bound, ['canopy.stem'], { component: null, name: 'Curve 2' }, true],
        ['two objects change nothing', bound, ['canopy.leaf[1]', 'canopy.stem'], { component: 'canopy.leaf[0].Psi', name: 'canopy.leaf[0].Psi' }, false],
        ['its own object changes nothing', bound, ['canopy.leaf[0]'], { component: 'canopy.leaf[0].Psi', name: 'canopy.leaf[0].Psi' }, false],
        ['a geometry field moves to an object of the same shape', { ...bound, name: 'Curve 2', component: 'canopy.leaf[0].geom.width' }, ['canopy.leaf[1]'],
            { component: 'canopy.leaf[1].geom.width', name: 'canopy.leaf[1].geom.width' }, true],
        ['a geometry field the new shape lacks is cleared', { ...bound, name: 'Mine', component: 'canopy.leaf[0].geom.width' }, ['canopy.stem'],
            { component: null, name: 'Mine' }, true],
    ];
    for (const [name, curve, paths, expected, changed] of cases) {
        const result = rebindCurve(curve, paths, 2, context);
        assert.deepEqual({ component: result.curve.component, name: result.curve.name }, expected, name);
        assert.equal(result.changed, changed, name);
    }
    const dataio = { id: 'c', name: 'T', type: 'dataio', component: null };
    assert.equal(rebindCurve(dataio, ['canopy.leaf[1]'], 1, context).curve, dataio);
});

test('menu placement: under the button, kept inside, above when below is short', () => {
    const viewport = { width: 650, height: 400 };
    const cases = [
        [{ left: 100, top: 50, bottom: 76, width: 200 }, 300, { left: 100, width: 200, maxHeight: 200, top: 80, above: false }],
        [{ left: 500, top: 50, bottom: 76, width: 200 }, 100, { left: 440, width: 200, maxHeight: 200, top: 80, above: false }],
        [{ left: 100, top: 330, bottom: 356, width: 200 }, 150, { left: 100, width: 200, maxHeight: 200, top: 176, above: true }],
        [{ left: 100, top: 200, bottom: 226, width: 200 }, 500, { left: 100, width: 200, maxHeight: 200, top: 230, above: false }],
    ];
    for (const [button, height, expected] of cases) assert.deepEqual(menuPlacement(button, height, viewport), expected);
});
