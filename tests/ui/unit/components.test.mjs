// The inspectors' view of the model's components: indexed families, the object each
// component belongs to, local names, the components two objects share and which
// component of one object stands for one of another.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as c from '../../../ui/lib/components.js';

test('indexed names: identifier and numeric index, blanks ignored', () => {
    const cases = [
        ['x[3]', { identifier: 'x', index: 3 }],
        [' x [ 3 ] ', { identifier: 'x', index: 3 }],
        ['_leaf2[10]', { identifier: '_leaf2', index: 10 }],
        ['x[i]', null],
        ['x[-1]', null],
        ['2x[1]', null],
        ['plant.x[1]', null],
        ['x', null],
    ];
    for (const [name, expected] of cases) assert.deepEqual(c.parseIndexedName(name), expected, name);
});

test('families take the place of their first member, members sorted by index', () => {
    const names = ['a', 'x [ 10 ]', 'b', 'x[2]', 'x[i]', 'y[0]', 'x[1]'];
    const entries = c.groupIndexedFamilies(names.map((name) => ({ name })), 'algebraic');
    assert.deepEqual(entries.map((e) => (e.kind === 'family' ? `${e.key}=${e.members.map((m) => m.name).join(',')}` : e.component.name)),
        ['a', 'algebraic:x=x[1],x[2],x [ 10 ]', 'b', 'x[i]', 'algebraic:y=y[0]']);
});

// A model with two leaves of one template and a root of another, a scene-wide light
// variable and per-object light variables.
function model() {
    const p = (name, extra = {}) => ({ name, var_type: 'param', ...extra });
    return {
        independent: [{ name: 't', var_type: 'indepvar', unit: 'd' }],
        parameters: [p('k'), p('leaf[0].sla'), p('leaf[0].k'), p('leaf[1].sla'), p('leaf[1].k', { has_initial_equation: true }),
            p('root.k', { submodel_path: 'root', local_name: 'k' }), p('root.depth', { submodel_path: 'root', local_name: 'depth' })],
        input: [], implicit: [], geometry: [],
        algebraic: [{ name: 'leaf[0].area', var_type: 'algvar' }, { name: 'leaf[1].area', var_type: 'algvar' }, { name: 'total', var_type: 'algvar' }],
        derived: [{ name: 'leaf[0].mass', var_type: 'dervar' }, { name: 'leaf[1].mass', var_type: 'dervar' }, { name: 'root.k2', var_type: 'dervar' }],
        light: [{ name: 'light.par', var_type: 'lightvar' }, { name: 'leaf[0].light.absorbed', var_type: 'lightvar' },
            { name: 'leaf[1].light.absorbed', var_type: 'lightvar' }],
        submodels: [],
    };
}
const instances = new Set(['leaf[0]', 'leaf[1]', 'root']);
const names = (entries) => entries.map((e) => e.component.name);

test('objects and local names of components', () => {
    const index = c.indexModelComponents(model(), { instancePaths: instances });
    const byName = Object.fromEntries(index.entries.map((e) => [e.component.name, e]));
    assert.equal(byName['leaf[1].sla'].path, 'leaf[1]');
    assert.equal(byName['leaf[1].sla'].local, 'sla');
    assert.equal(byName['root.k'].local, 'k');
    assert.equal(byName.k.path, null);
    assert.equal(byName['leaf[0].light.absorbed'].path, 'leaf[0]');
    assert.equal(byName['light.par'].path, null);
    // The longest instance path wins.
    const nested = c.indexModelComponents({ algebraic: [{ name: 'a.b.c', var_type: 'algvar' }] }, { instancePaths: new Set(['a', 'a.b']) });
    assert.equal(nested.entries[0].path, 'a.b');
    assert.equal(nested.entries[0].local, 'c');
});

test('the list per selection: top level, one object, shared components of several', () => {
    const index = c.indexModelComponents(model(), { instancePaths: instances });
    const light = new Set(['leaf[0]', 'leaf[1]']);
    const cases = [
        ['no selection', 'parameters', [], ['k']],
        ['no selection, light', 'light', [], ['light.par']],
        ['top level', 'parameters', ['@top-level'], ['k']],
        ['top level, light', 'light', ['@top-level'], ['light.par']],
        ['one leaf', 'parameters', ['leaf[1]'], ['leaf[1].sla', 'leaf[1].k']],
        ['one leaf, light', 'light', ['leaf[0]'], ['leaf[0].light.absorbed']],
        ['two leaves', 'parameters', ['leaf[0]', 'leaf[1]'], ['leaf[0].sla', 'leaf[0].k']],
        ['two leaves, derived', 'derived', ['leaf[1]', 'leaf[0]'], ['leaf[1].mass']],
        // Different templates: only the local names both have ("k").
        ['leaf and root', 'parameters', ['leaf[0]', 'root'], ['leaf[0].k']],
        ['top level and root', 'parameters', ['@top-level', 'root'], ['k']],
        ['root and a leaf, derived: no shared local name', 'derived', ['root', 'leaf[0]'], []],
    ];
    for (const [what, category, paths, expected] of cases) {
        assert.deepEqual(names(c.categoryEntries(index, category, paths, { lightObjects: light })), expected, what);
    }
    assert.deepEqual(c.categoryEntries(index, 'light', [], { lightObjects: new Set() }), [], 'no light objects, no light');
    assert.deepEqual(names(c.categoryEntries(index, 'light', ['leaf[1]'], { lightObjects: new Set(['leaf[0]']) })), [],
        'an object that intercepts no light has no light components');
});

test('equivalents: same local name, preferring category and type', () => {
    const entry = (category, name, type, local) => ({ category, component: { name, var_type: type }, path: 'p', local });
    const target = entry('parameters', 'a.k', 'param', 'k');
    const cases = [
        ['same category and type first', [entry('algebraic', 'b.k', 'algvar', 'k'), entry('parameters', 'b.k2', 'param', 'k')], 'b.k2'],
        ['then same category', [entry('algebraic', 'b.k', 'param', 'k'), entry('parameters', 'b.k3', 'dervar', 'k')], 'b.k3'],
        ['then same type', [entry('derived', 'b.k', 'dervar', 'k'), entry('algebraic', 'b.k4', 'param', 'k')], 'b.k4'],
        ['then the first', [entry('derived', 'b.k5', 'dervar', 'k'), entry('algebraic', 'b.k6', 'algvar', 'k')], 'b.k5'],
        ['another local name is no equivalent', [entry('parameters', 'b.j', 'param', 'j')], null],
    ];
    for (const [what, candidates, expected] of cases) {
        assert.equal(c.findEquivalent(target, candidates)?.component.name ?? null, expected, what);
    }
    const index = c.indexModelComponents(model(), { instancePaths: instances });
    assert.deepEqual(c.equivalentNamesForSelection(index, 'leaf[0].sla', ['leaf[0]', 'leaf[1]']), ['leaf[0].sla', 'leaf[1].sla']);
    assert.deepEqual(c.equivalentNamesForSelection(index, 'leaf[0].sla', ['leaf[0]', 'root']), [], 'root has no sla');
    assert.deepEqual(c.equivalentNamesForSelection(index, 'leaf[0].sla', ['leaf[1]']), ['leaf[0].sla']);
    assert.equal(c.equivalentInPath(index, 'leaf[0].k', 'root').component.name, 'root.k');
});

test('display names of list entries', () => {
    const index = c.indexModelComponents(model(), { instancePaths: instances });
    const byName = (n) => index.entries.find((e) => e.component.name === n);
    assert.equal(c.entryDisplayName(byName('leaf[0].sla'), ['leaf[0]']), 'sla');
    assert.equal(c.entryDisplayName(byName('leaf[0].light.absorbed'), ['leaf[0]']), 'light.absorbed'.slice(6));
    assert.equal(c.entryDisplayName(byName('light.par'), []), 'par');
    assert.equal(c.entryDisplayName(byName('total'), [], (p) => p.toUpperCase()), 'TOTAL');
});
