// Template shape settings: normalisation, defaults and the PAR optics edits.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as shapes from '../../../ui/lib/model-shapes.js';

const optics = (a, r, t, calculated = 'reflectance', extra = {}) => ({
    interaction: 'surfaceLayerV1', bands: [{ band: 'PAR', absorptance: a, reflectance: r, transmittance: t, calculatedCoefficient: calculated, ...extra }],
});
const entry = (over = {}) => ({ shape: 'Cuboid', interceptLight: true, material: { color: [0.1, 0.2, 0.3] }, opticalProperties: optics(0.85, 0.1, 0.05), ...over });

test('normalisation drops invalid entries and band extras', () => {
    const loaded = shapes.normalizeModelShapes({
        Good: entry({ opticalProperties: optics(0.85, 0.1, 0.05, 'absorptance', { provenance: 'measured' }) }),
        Odd: entry({ opticalProperties: optics(0.85, 0.1, 0.05, 'albedo') }),
        FourColours: entry({ material: { color: [0.1, 0.2, 0.3, 1] } }),
        Bright: entry({ material: { color: [1.5, 0.2, 0.3] } }),
        Scalar: { shape: 'Cuboid', interceptLight: true, material: { color: [0.1, 0.2, 0.3] }, absorptance: 0.8 },
        TwoBands: entry({ opticalProperties: { interaction: 'surfaceLayerV1', bands: [optics(0.85, 0.1, 0.05).bands[0], optics(0.85, 0.1, 0.05).bands[0]] } }),
        Short: entry({ opticalProperties: optics(0.85, 0.09, 0.05) }),
        Sphere: entry({ shape: 'Sphere' }),
        NoInput: entry({ shape: 'Custom', customObjectInputId: '  ' }),
        Input: entry({ shape: 'Custom', customObjectInputId: 'obj-1' }),
        Light: entry({ interceptLight: 'yes' }),
        '  ': entry(),
    });
    assert.deepEqual(Object.keys(loaded), ['Good', 'Odd', 'Input']);
    assert.deepEqual(loaded.Good.opticalProperties.bands[0], { band: 'PAR', absorptance: 0.85, reflectance: 0.1, transmittance: 0.05, calculatedCoefficient: 'absorptance' });
    assert.equal(loaded.Odd.opticalProperties.bands[0].calculatedCoefficient, 'reflectance');
    assert.deepEqual(Object.keys(loaded.Input), ['shape', 'customObjectInputId', 'interceptLight', 'material', 'opticalProperties']);
    assert.deepEqual(shapes.normalizeModelShapes([entry()]), {});
});

test('defaults of a template without an entry', () => {
    assert.deepEqual(shapes.getModelShapeSettings({}, 'Leaf'), {
        shape: 'None', interceptLight: false, material: { color: [0.35, 0.65, 0.25] }, opticalProperties: optics(0.85, 0.1, 0.05),
    });
    const colours = [['Cylinder', [0.36, 0.22, 0.1]], ['Oval disk', [0.18, 0.62, 0.2]], ['Cuboid', [0.35, 0.65, 0.25]], ['Ellipsoid', [0.35, 0.65, 0.25]]];
    for (const [shape, colour] of colours) {
        assert.deepEqual(shapes.setModelShape({}, 'Leaf', shape).shapes.Leaf.material.color, colour, shape);
    }
    // switching interception on creates an entry of shape None
    const { shapes: on } = shapes.setModelShapeInterceptLight({}, 'Leaf', true);
    assert.deepEqual([on.Leaf.shape, on.Leaf.interceptLight], ['None', true]);
    assert.equal(shapes.setModelShapeInterceptLight({}, 'Leaf', 'true').shapes, null);
});

test('shape changes keep the material, ignore the same shape, follow another input', () => {
    let map = { Leaf: entry({ material: { color: [0.5, 0.5, 0.5] } }) };
    map = shapes.setModelShape(map, 'Leaf', 'Oval disk').shapes;
    assert.deepEqual([map.Leaf.shape, map.Leaf.material.color], ['Oval disk', [0.5, 0.5, 0.5]]);
    assert.deepEqual(shapes.setModelShape(map, 'Leaf', 'Oval disk'), { shapes: null, result: false });
    map = shapes.setModelShape(map, 'Leaf', 'custom:obj-1').shapes;
    map = shapes.setModelShape(map, 'Leaf', 'custom:obj-2').shapes;
    assert.deepEqual([map.Leaf.shape, map.Leaf.customObjectInputId], ['Custom', 'obj-2']);
    assert.equal(shapes.setModelShape(map, 'Leaf', 'custom:obj-2').shapes, null);
    for (const bad of ['Custom', 'custom:', 'Sphere', null]) assert.equal(shapes.setModelShape(map, 'Leaf', bad).result, false, String(bad));
    map = shapes.setModelShape(map, 'Leaf', 'None').shapes;
    assert.equal('customObjectInputId' in map.Leaf, false);
    assert.equal(shapes.setModelShapeMaterial(map, 'Leaf', { color: [0.5, 0.5, 0.5] }).shapes, null);
    assert.equal(shapes.setModelShapeMaterial(map, 'Leaf', { color: [2, 0, 0] }).shapes, null);
    assert.deepEqual(shapes.setModelShapeMaterial(map, 'Leaf', { color: [1, 0, 0] }).shapes.Leaf.material, { color: [1, 0, 0] });
});

test('optical edits keep the budget of 1', () => {
    let map = { Leaf: entry() };
    const edit = (coefficient, raw) => {
        const { shapes: next, result } = shapes.setModelShapeOpticalCoefficient(map, 'Leaf', coefficient, raw);
        if (next) map = next;
        return result;
    };
    const band = () => map.Leaf.opticalProperties.bands[0];
    assert.equal(edit('absorptance', '0.75').valid, true);
    assert.deepEqual([band().absorptance, band().reflectance, band().transmittance], [0.75, 0.2, 0.05]);
    assert.deepEqual(edit('absorptance', '0.98'), { valid: false, message: 'The editable coefficients exceed the PAR budget of 1.' });
    assert.equal(band().absorptance, 0.75);
    assert.equal(shapes.setModelShapeCalculatedCoefficient(map, 'Leaf', 'transmittance').result, true);
    map = shapes.setModelShapeCalculatedCoefficient(map, 'Leaf', 'transmittance').shapes;
    assert.equal(edit('absorptance', ' 0.60 ').valid, true);
    assert.deepEqual([band().absorptance, band().reflectance, band().transmittance], [0.6, 0.2, 0.2]);

    map = { Leaf: entry({ opticalProperties: optics(0.85, 0, 0.15) }) };
    assert.equal(edit('absorptance', '0.86').valid, false);
    assert.equal(edit('absorptance', '0.80').valid, true);
    assert.deepEqual([band().absorptance, band().reflectance, band().transmittance], [0.8, 0.05, 0.15]);
    assert.equal(edit('transmittance', '0.2').valid, true);
    assert.equal(band().reflectance, 0);

    const refusals = [
        [optics(0.85, 0.1, 0.05), 'reflectance', '0.1', 'Select an editable optical coefficient.'],
        [optics(0.85, 0.1, 0.05), 'albedo', '0.1', 'Select an editable optical coefficient.'],
        [optics(0.85, 0.2, 0.05), 'absorptance', '0.1', 'Select an editable optical coefficient.'],
        [optics(0.85, 0.1, 0.05), 'absorptance', '', 'Optical coefficients must be finite values from 0 to 1.'],
        [optics(0.85, 0.1, 0.05), 'absorptance', '1.2', 'Optical coefficients must be finite values from 0 to 1.'],
        [optics(0.85, 0.1, 0.05), 'absorptance', 'abc', 'Optical coefficients must be finite values from 0 to 1.'],
    ];
    for (const [properties, coefficient, raw, message] of refusals) {
        assert.deepEqual(shapes.calculateModelShapeOpticalEdit(properties, coefficient, raw), { valid: false, message }, `${coefficient}=${raw}`);
    }
    // a calculated value is rounded to 12 significant digits; binary residue is no overdraft
    assert.equal(shapes.calculateModelShapeOpticalEdit(optics(0.5, 0.1, 0.4), 'absorptance', '0.4').opticalProperties.bands[0].reflectance, 0.2);
    assert.equal(shapes.calculateModelShapeOpticalEdit(optics(0.5, 0.4, 0.1), 'absorptance', '0.9').opticalProperties.bands[0].reflectance, 0);
    assert.equal(shapes.setModelShapeOpticalProperties(map, 'Leaf', optics(0.5, 0.5, 0.1)).result, false);
});

test('slider limits are what the other editable coefficient leaves, rounded down', () => {
    const properties = optics(0.85, 0.1, 0.05);
    assert.equal(shapes.opticalSliderLimit(properties, 'absorptance'), 0.95);
    assert.equal(shapes.opticalSliderLimit(properties, 'transmittance'), 0.15);
    assert.equal(shapes.opticalSliderLimit(optics(0.333, 0.333, 0.334), 'absorptance'), 0.66);
    assert.equal(shapes.opticalSliderLimit(properties, 'reflectance'), 0);
});
