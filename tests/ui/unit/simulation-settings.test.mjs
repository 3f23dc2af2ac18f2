// The Simulation page's settings rules: which solvers a model may use, solver
// parameters as the back end spells them, location ranges, decimal texts and distance
// units.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as s from '../../../ui/lib/simulation-settings.js';

test('solvers offered and forced by the model class', () => {
    const cases = [
        [{ hasDerived: false, hasImplicit: false }, ['Algebraic'], 'Bdf', 'Algebraic'],
        [{ hasDerived: true, hasImplicit: false }, ['RK4Adaptive', 'RK4Fixed', 'Euler', 'Bdf', 'Dae'], 'Bdf', null],
        // Derived variables loaded with "Algebraic": the first solver offered, not none.
        [{ hasDerived: true, hasImplicit: false }, ['RK4Adaptive', 'RK4Fixed', 'Euler', 'Bdf', 'Dae'], 'Algebraic', 'RK4Adaptive'],
        [{ hasDerived: true, hasImplicit: true }, ['Dae'], 'RK4Fixed', 'Dae'],
        [{ hasDerived: false, hasImplicit: true }, ['Dae'], 'Dae', null],
        [{ hasDerived: false, hasImplicit: false }, ['Algebraic'], 'Algebraic', null],
    ];
    for (const [model, options, current, forced] of cases) {
        assert.deepEqual(s.solverOptionsFor(model), options, JSON.stringify(model));
        assert.equal(s.forcedSolverFor(current, model), forced, `${JSON.stringify(model)} with ${current}`);
    }
});

test('solver parameters: camelCase, snake_case and lower-case solver keys over the defaults', () => {
    const merged = s.mergeSolverParameters({
        rk4_adaptive: { max_step_size: 0.5, accuracy: '1e-4' },
        Bdf: { rtol: 1e-8 },
        dae: { atol: 'abc', rtol: null },
        euler: { step_size: 0.25 },
        RK4Fixed: { stepSize: Infinity },
        algebraic: { stepSize: 2 },
    });
    assert.deepEqual(merged, {
        Algebraic: { stepSize: 2 },
        Euler: { stepSize: 0.25 },
        RK4Fixed: { stepSize: 1.0 },
        RK4Adaptive: { maxStepSize: 0.5, accuracy: 1e-4 },
        Bdf: { rtol: 1e-8, atol: 1e-10 },
        Dae: { rtol: 1e-6, atol: 1e-10 },
    });
    assert.deepEqual(s.mergeSolverParameters(null), s.defaultSolverParameters());
    assert.equal(s.solverSettingsFrom('', {}).solver, 'Algebraic');
    assert.equal(s.solverSettingsFrom(undefined, {}).solver, 'Algebraic');
});

test('location texts: ranges, unset, and what is refused', () => {
    const cases = [
        ['latitude', '50.8', { ok: true, value: 50.8 }],
        ['latitude', '-90', { ok: true, value: -90 }],
        ['latitude', '91', { ok: false }],
        ['latitude', '', { ok: true, value: null }],
        ['longitude', '-180.5', { ok: false }],
        ['longitude', '4.35', { ok: true, value: 4.35 }],
        ['altitude', '-400', { ok: true, value: -400 }],
        ['altitude', 'high', { ok: false }],
    ];
    for (const [kind, text, expected] of cases) assert.deepEqual(s.parseLocationValue(kind, text), expected, `${kind} ${text}`);
    assert.equal(s.storedLocationValue('latitude', 95), null);
    assert.equal(s.storedLocationValue('longitude', '12'), 12);
});

test('decimal and integer prefixes of texts', () => {
    const cases = [['12', 12], ['12abc', 12], [' -1.5e3x', -1500], ['.5', 0.5], ['1.', 1], ['abc', NaN], ['', NaN], ['+3', 3]];
    for (const [text, expected] of cases) assert.ok(Object.is(s.parseDecimal(text), expected), `${text}`);
    assert.equal(s.parseInteger('1700000000.9'), 1700000000);
    assert.ok(Number.isNaN(s.parseInteger('x1')));
});

test('unit suffix space and distance units', () => {
    assert.equal(s.unitSuffixSpace('h'), 34);
    assert.equal(s.unitSuffixSpace('min'), 39);
    assert.equal(s.unitSuffixSpace('a very long unit'), 76);
    assert.equal(s.metresToDisplayDistance(0.25, 'cm'), 25);
    assert.equal(s.metresToDisplayDistance(0.5, 'cm', 2), 5000);
    assert.equal(s.displayDistanceToMetres(2000, 'mm', 1), 2);
    assert.equal(s.displayDistanceToMetres(1e9, 'mm', 3), 1);
    assert.equal(s.geometryUnitForPower('cm', 1), 'cm');
    assert.equal(s.geometryUnitForPower('cm', 2), 'cm^2');
    assert.equal(s.effectiveDistanceUnit(null, 'mm'), 'mm');
    assert.equal(s.effectiveDistanceUnit('m', 'mm'), 'm');
    assert.equal(s.effectiveDistanceUnit('km', 'inch'), 'cm');
});
