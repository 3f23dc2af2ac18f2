// The editor's reading of the model text: line readings, the outline, the find
// matches, completion and tooltips.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
    readDeclaration, readSubmodelLine, analyseModelText, buildOutline, outlineItemIndexForLine,
    findMatches, matchCountText, sortErrors, errorLineLabel, errorCopyText, completionAt, pickOffset,
    referenceAt, tooltipInfo, wordAtCursor, highlightNameFor, wholeWordOccurrences,
    compiledSupportFromAnswer, compiledSupportFromFailure, compiledWarningText,
} from '../../../ui/lib/model-text.js';

test('declaration lines', () => {
    const cases = [
        ["param(k, 0.5_1/d, 'Rate, per day') // note", { keyword: 'param', name: 'k', baseName: 'k', indexed: false, valueOrUnit: '0.5_1/d', description: 'Rate, per day' }],
        ['  dervar(flow[i], 0, "Flow")', { keyword: 'dervar', name: 'flow[i]', baseName: 'flow', indexed: true, valueOrUnit: '0', description: 'Flow' }],
        ["param(x, f(1, 2), 'a, b, c')", { keyword: 'param', name: 'x', baseName: 'x', indexed: false, valueOrUnit: 'f(1, 2)', description: 'a, b, c' }],
        ["const(c, 1, 'it\\'s, fine')", { keyword: 'const', name: 'c', baseName: 'c', indexed: false, valueOrUnit: '1', description: "it\\'s, fine" }],
        ['algvar( y , m )', { keyword: 'algvar', name: 'y', baseName: 'y', indexed: false, valueOrUnit: 'm', description: '' }],
        ["implvar('q', 1, 'Quoted name')", { keyword: 'implvar', name: 'q', baseName: 'q', indexed: false, valueOrUnit: '1', description: 'Quoted name' }],
        ['const(c)', null],
        ['// param(x, 1)', null],
        ["param(x, 1, 'd') + 2", null],
        ['paramx(x, 1)', null],
        ['x = param(1, 2)', null],
        ['', null],
    ];
    for (const [line, expected] of cases) assert.deepEqual(readDeclaration(line), expected, line);
});

test('submodel lines: template definitions and instances', () => {
    const cases = [
        ["model(leaf, 'Leaf organ') {", { kind: 'template', name: 'leaf', description: 'Leaf organ' }],
        ['model(branch(n), "B")', { kind: 'template', name: 'branch', description: 'B' }],
        ['model(tree)', { kind: 'template', name: 'tree', description: '' }],
        ["model(x, 'd') {} // empty", { kind: 'template', name: 'x', description: 'd' }],
        ["model(roots[i], root(3), 'Roots') // x", { kind: 'instance', name: 'roots[i]', baseName: 'roots', template: 'root', description: 'Roots' }],
        ['model(l1, leaf)', { kind: 'instance', name: 'l1', baseName: 'l1', template: 'leaf', description: '' }],
        ['model(l1, leaf) x', null],
        ["model(, 'd')", null],
        ['// model(a, b)', null],
    ];
    for (const [line, expected] of cases) assert.deepEqual(readSubmodelLine(line), expected, line);
});

test('template scope, name lists and component kinds', () => {
    const text = [
        "indepvar(t, h, 'Time')", // 0
        "model(Leaf, 'A leaf')", // 1: the body opens on the next line
        '{', // 2
        "  param(k, 0.5, 'Leaf rate')", // 3
        "  if (k > 0) { algvar(a, m2, 'Area') }", // 4
        '}', // 5
        "model(Shoot, 'A shoot') {", // 6
        "  model(leaf[i], Leaf, 'Leaves')", // 7
        "  algvar(s, m, 'brace } in a string')", // 8
        '}', // 9
        "model(shoot, Shoot, 'Main')", // 10
        'dervar(flow[i], 0)', // 11
        'param(k, 2)', // 12
    ].join('\n');
    const model = analyseModelText(text);
    assert.deepEqual(model.variables, {
        constants: [], parameters: ['k'], inputVars: [], independentVars: ['t'], algebraicVars: ['s'],
        derivedVars: ['flow[i]'], implicitVars: [], submodels: ['leaf', 'shoot'], submodelTemplates: ['Leaf', 'Shoot'],
    });
    assert.deepEqual(model.lineTemplate, [null, null, 'Leaf', 'Leaf', 'Leaf', 'Leaf', 'Shoot', 'Shoot', 'Shoot', 'Shoot', null, null, null]);
    assert.deepEqual(model.instances.map((x) => [x.baseName, x.template, x.parent]), [['leaf', 'Leaf', 'Shoot'], ['shoot', 'Shoot', null]]);
    assert.deepEqual(model.templateComponentTypes, { Leaf: { k: 'param_var' }, Shoot: { s: 'alg_var' } });
    assert.deepEqual(model.submodelComponentTypes, { 'leaf.k': 'param_var', 'shoot.s': 'alg_var' });
    assert.equal(model.kindByName.get('flow'), 'deriv_var');
});

// A header comment, a block comment holding "{", a submodel whose description holds
// "{" and whose body holds "}" in a string, nested braces, a second definition with a
// parameter list, a comment-only stretch, and two instance lines.
const OUTLINE_TEXT = [
    '// Header comment', // 0
    "indepvar(t, h, 'Time')", // 1
    '/* block comment with {', // 2
    '   still comment */', // 3
    "model(leaf, 'Leaf { part') {", // 4
    "  param(a, 1, 'x')", // 5
    '  if (a > 0) {', // 6
    '    algvar(s, m, "has } brace")', // 7
    '  }', // 8
    '}', // 9
    '// between the two', // 10
    '', // 11
    "model(root(n), 'Root') {", // 12
    "  param(b, 2, 'y')", // 13
    '}', // 14
    "model(l1, leaf, 'first')", // 15
    "model(r1, root(2), 'second')", // 16
].join('\n');

test('the outline: top-level code, submodels with their ends, a closing top item', () => {
    assert.deepEqual(buildOutline(OUTLINE_TEXT), [
        { kind: 'top', line: 1 },
        { kind: 'submodel', line: 4, name: 'leaf', endLine: 9 },
        { kind: 'submodel', line: 12, name: 'root', endLine: 14 },
        { kind: 'top', line: 15 },
    ]);
    // an open submodel ends at the last line; instance lines are not definitions
    assert.deepEqual(buildOutline("model(a) {\n  x = 1\n"), [{ kind: 'submodel', line: 0, name: 'a', endLine: 2 }]);
    assert.deepEqual(buildOutline("model(a, b) {\n}"), [{ kind: 'top', line: 0 }]);
    const items = buildOutline(OUTLINE_TEXT);
    assert.deepEqual([0, 1, 5, 11, 12, 16].map((line) => outlineItemIndexForLine(items, line)), [0, 0, 1, 1, 2, 3]);
});

test('find: plain, case-insensitive, non-overlapping, limited', () => {
    const leaf = findMatches(['param(Leaf_area) = 1', 'leaf_area * LEAF_AREA', 'stem'], 'leaf_area');
    assert.deepEqual(leaf, { matches: [{ line: 0, from: 6, to: 15 }, { line: 1, from: 0, to: 9 }, { line: 1, from: 12, to: 21 }], more: false });
    assert.deepEqual(findMatches(['aaaa'], 'aa').matches, [{ line: 0, from: 0, to: 2 }, { line: 0, from: 2, to: 4 }]);
    assert.deepEqual(findMatches(['axb a.b'], 'a.b').matches, [{ line: 0, from: 4, to: 7 }]);
    assert.deepEqual(findMatches(['x'], ''), { matches: [], more: false });
    // a character whose lower case is longer keeps the columns of the text
    assert.deepEqual(findMatches(['\u0130x ab'], 'ab').matches, [{ line: 0, from: 3, to: 5 }]);

    const many = findMatches(['x'.repeat(10001)], 'x');
    assert.equal(many.matches.length, 10000);
    assert.equal(many.more, true);
    const exact = findMatches(['x'.repeat(10000)], 'x');
    assert.equal(exact.more, false);
    const texts = [['', 0, false, ''], ['a', 0, false, '0 matches'], ['a', 1, false, '1 match'], ['a', 2, false, '2 matches'],
        ['a', 10000, false, '10000 matches'], ['a', 10000, true, '10000+ matches']];
    for (const [query, count, more, expected] of texts) assert.equal(matchCountText(query, count, more), expected);
});

test('errors: ordered by line, unreadable lines first, labels and copy texts', () => {
    const errors = [{ line: 12, message: 'b' }, { line: 3, message: 'a' }, { line: 'x', message: 'u' }, { line: 3, message: 'a2' }];
    assert.deepEqual(sortErrors(errors).map((e) => e.message), ['u', 'a', 'a2', 'b']);
    assert.equal(errorLineLabel({ line: 'x' }), 'Line 1:');
    assert.equal(errorCopyText({ line: 7, message: 'Unknown name <q>' }), 'Line 7: Unknown name <q>');
});

test('compiled model support: answers, failures and the warning text', () => {
    assert.deepEqual(compiledSupportFromAnswer({ available: true, reasonCode: 'ok', reason: 'fine', rustcVersion: 'rustc 1.80' }),
        { checked: true, available: true, reasonCode: 'ok', reason: 'fine', rustcVersion: 'rustc 1.80' });
    assert.deepEqual(compiledSupportFromAnswer({ available: 'yes' }), { checked: true, available: false, reasonCode: 'unknown',
        reason: 'Compiled model support check did not return a reason.', rustcVersion: null });
    assert.equal(compiledSupportFromFailure('no pool').reason, 'Unable to verify compiled model prerequisites: no pool');
    assert.equal(compiledWarningText({ reason: 'rustc missing.' }), 'rustc missing. See Documentation > Modelling > Compilation.');
    assert.equal(compiledWarningText({ reason: 'x. See Documentation > Modelling > Compilation.' }), 'x. See Documentation > Modelling > Compilation.');
    assert.equal(compiledWarningText({}), 'Compiled model prerequisites are not available on this machine. See Documentation > Modelling > Compilation.');
});

const COMPLETION_TEXT = [
    "indepvar(t, h, 'Time')", // 0
    "const(g, 9.81, 'Gravity')", // 1
    "model(Leaf, 'A leaf') {", // 2
    "  param(k, 0.5, 'Leaf rate')", // 3
    '', // 4
    '}', // 5
    "model(Shoot, 'A shoot') {", // 6
    "  model(leaf, Leaf, 'The leaf')", // 7
    '  param(n, 3)', // 8
    '', // 9
    '}', // 10
    "model(Stem, 'A stem') {", // 11
    '', // 12
    '}', // 13
    "model(Bare, 'No shape') {", // 14
    '', // 15
    '}', // 16
    "model(shoot, Shoot, 'Main shoot')", // 17
    "dervar(flow[i], 0, 'Flow')", // 18
    '', // 19
].join('\n');
const SHAPES = { Leaf: { shape: 'Oval disk' }, Stem: { shape: 'Cuboid' }, Shoot: { shape: 'Cylinder' }, Bare: { shape: 'None' } };

test('completion: geometry, light, sums, members and the general list', () => {
    const model = analyseModelText(COMPLETION_TEXT);
    const texts = (line, lineNo) => completionAt(model, SHAPES, line, lineNo, line.length).items.map((i) => i.text);
    const cases = [
        ['  geom.', 12, ['length', 'width', 'height']],
        ['  x = geom.', 12, ['length', 'width', 'height', 'area', 'volume']],
        ['  initial(geom.', 12, ['length', 'width', 'height']],
        ['  x = geom.d', 9, ['diameter']],
        ['  x = geom.', 15, []],
        ['x = geom.', 19, []],
        ['x = shoot.leaf.geom.', 19, ['length', 'width', 'thickness', 'area', 'volume']],
        ['x = shoot . leaf[2] . geom.', 19, ['length', 'width', 'thickness', 'area', 'volume']],
        ['  absorbed = light.', 15, ['incident_par', 'absorbed_par', 'transmitted_par', 'reflected_par']],
        ['  light.', 15, []],
        ['x = light.', 19, []],
        ['x = shoot.leaf[1].light.abs', 19, ['absorbed_par']],
        ['y = sum i in ', 19, ['flow']],
    ];
    for (const [line, lineNo, expected] of cases) assert.deepEqual(texts(line, lineNo), expected, line);

    const g = completionAt(model, SHAPES, 'g', 19, 1);
    assert.equal(g.items[0].text, 'geom');
    assert.deepEqual(g.items.find((i) => i.text === 'g'), { text: 'g', type: 'constant', description: 'Previously declared constant variable' });
    assert.deepEqual(completionAt(model, SHAPES, 'y = sum i in ', 19, 13).items[0], { text: 'flow', type: 'indexed', description: 'Indexed derived family' });
    const width = completionAt(model, SHAPES, '  geom.w', 12, 8);
    assert.deepEqual(width.items, [{ text: 'width', type: 'geometry', description: 'Geometry width (m)' }]);
    assert.deepEqual([width.from, width.to, width.typed], [7, 8, 'w']);

    // after an instance: its template's components first (described by keyword and
    // template when they have no description), then the general list
    const member = completionAt(model, SHAPES, 'x = shoot.', 19, 10).items;
    assert.deepEqual(member.slice(0, 4).map((i) => [i.text, i.type, i.description]), [
        ['n', 'param', 'param from Shoot'], ['geom', 'geometry', 'Geometry component namespace for the current submodel'],
        ['light', 'light', 'Read-only integrated PAR totals for the current submodel object'],
        ["indepvar(name, unit, 'description')", 'declaration', 'Independent variable - represents time'],
    ]);
    // at top level without a path: no light root; at most ten items
    const all = completionAt(model, SHAPES, '', 19, 0).items;
    assert.equal(all.length, 10);
    assert.deepEqual(all.slice(0, 2).map((i) => i.text), ['geom', "indepvar(name, unit, 'description')"]);
    // an indexed family is offered as base[] with the cursor between the brackets
    const flow = completionAt(model, SHAPES, 'fl', 19, 2).items;
    assert.deepEqual(flow, [{ text: 'flow[]', type: 'derived', description: 'Previously declared derived variable', cursorOffset: 5 }]);
    assert.deepEqual(completionAt(model, SHAPES, 'LE', 19, 2).items.map((i) => [i.text, i.description]), [['leaf', 'Instantiated submodel'], ['Leaf', 'Submodel template']]);
});

test('completion: where the cursor goes after a pick', () => {
    const model = analyseModelText('');
    const item = (text) => completionAt(model, {}, text, 0, text.length).items.find((i) => i.text.startsWith(text));
    assert.equal(pickOffset(item('par')), 'param('.length);
    assert.equal(pickOffset(item('sq')), 'sqrt('.length);
    assert.equal(pickOffset(item('sum')), 9);
    assert.equal(pickOffset(item('whi')), item('whi').text.length);
    assert.equal(item('while').text, 'while (condition) {\n  // equations\n}');
});

const TOOLTIP_TEXT = [
    "indepvar(t, h, 'Time')", // 0
    "algvar(boundary, m, 'Global boundary')", // 1
    "model(A, 'Template A') {", // 2
    "  param(rate, 1, 'rate of A')", // 3
    '  x = rate', // 4
    '}', // 5
    "model(B, 'Template B') {", // 6
    "  param(rate, 2_1/d, 'rate of B')", // 7
    '  y = rate', // 8
    '}', // 9
    "model(C, 'Template C') {", // 10
    "  param(rate, 3, 'rate of C')", // 11
    '}', // 12
    "model(Root, 'Root system') {", // 13
    "  algvar(Psi_X, MPa, 'Xylem water potential')", // 14
    "  dervar(flow[i], 0, 'Flow per segment')", // 15
    '}', // 16
    "model(Soil, 'Soil') {", // 17
    "  param(depth, 1, 'Soil depth')", // 18
    '}', // 19
    "model(LocalSoil, 'Local soil') {", // 20
    "  param(wet, 1, 'Wetness')", // 21
    '}', // 22
    "model(Plot, 'Plot') {", // 23
    "  model(soil, LocalSoil, 'Plot soil')", // 24
    '  z = soil.wet + soil.depth + soil.boundary', // 25
    '}', // 26
    "model(root, Root, 'Main root')", // 27
    "model(roots[i], Root, 'Roots')", // 28
    "model(soil, Soil, 'Field soil')", // 29
    'w = root.Psi_X + roots[2].flow[3] + rate + missing.Psi_X + root.geom.diameter + root.geom.width + root.light.absorbed_par', // 30
].join('\n');

test('tooltips: resolution order, scopes, paths and indices', () => {
    const model = analyseModelText(TOOLTIP_TEXT);
    const lines = TOOLTIP_TEXT.split('\n');
    const shapes = { Root: { shape: 'Cylinder' } };
    // [line, the text under the pointer (first occurrence, at its second character), expected]
    const cases = [
        [8, 'rate', { description: 'rate of B', valueText: '2 1/d', secondary: '' }],
        [4, 'rate', { description: 'rate of A', valueText: '1', secondary: '' }],
        [30, 'root.Psi_X', { description: 'Xylem water potential', valueText: 'MPa', secondary: '' }],
        [30, 'Psi_X', { description: 'Xylem water potential', valueText: 'MPa', secondary: '' }],
        [30, 'roots[2].flow[3]', { description: 'Flow per segment', valueText: '0', secondary: '' }],
        [30, 'flow[3]', { description: 'Flow per segment', valueText: '0', secondary: '' }],
        [30, 'rate', null],
        [30, 'missing', null],
        [25, 'soil.wet', { description: 'Wetness', valueText: '1', secondary: '' }],
        [25, 'soil.depth', null],
        [25, 'soil.boundary', null],
        [27, 'root', { description: 'Main root', valueText: '', secondary: 'Submodel: Root system' }],
        [27, 'Root', { description: 'Root system', valueText: '', secondary: '' }],
        [1, 'boundary', { description: 'Global boundary', valueText: 'm', secondary: '' }],
        [30, 'geom.diameter', { description: 'Geometry diameter', valueText: 'm', secondary: 'Writable dimension for Cylinder' }],
        [30, 'geom.width', null],
        [30, 'light.absorbed_par', { description: 'Total absorbed PAR photon flux', valueText: 'µmol.s^-1', secondary: 'Read-only total calculated by the light engine' }],
    ];
    for (const [line, under, expected] of cases) {
        const ch = lines[line].indexOf(under) + 1;
        const reference = referenceAt(lines[line], ch);
        assert.deepEqual(tooltipInfo(model, shapes, reference, line), expected, `${line}: ${under}`);
    }
    assert.deepEqual(referenceAt('x = a . b[ 1 ] + c', 5), { kind: 'dotted', text: 'a.b[1]', from: 4, to: 14 });
    assert.equal(referenceAt('x = 1 + 2', 5), null);
});

test('occurrences: the word at the cursor, leniently, and whole words only', () => {
    const model = analyseModelText("param(k, 1)\ndervar(flow[i], 0)\nmodel(L, 'l') {\n}\nmodel(l, L)");
    const cases = [
        ['y = k + kk', 4, 'k'], ['y = k + kk', 5, 'k'], ['y = kk', 5, null], ['y = flow[i+1]', 10, 'flow'],
        ['y = flow[3]', 11, 'flow'], ['l.x', 0, 'l'], ['L', 1, 'L'], ['y = 12', 5, null],
    ];
    for (const [line, ch, expected] of cases) assert.equal(highlightNameFor(model, wordAtCursor(line, ch)), expected, `${line} @${ch}`);
    assert.deepEqual(wholeWordOccurrences('k kk k_k k.x (k)', 'k'), [[0, 1], [9, 10], [14, 15]]);
});
