// The analysis component picker: what it offers for a selection of submodel objects,
// which names a pick stands for, when an entry is hidden, the status line and where the
// menu goes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildPickerContent, renderPickerMarkup, renderPickerChunk, entryAt, menuPosition, pickerStatus } from '../../../ui/lib/component-picker.js';

const p = (name, extra = {}) => ({ name, var_type: 'param', ...extra });
const leaf = (i, local, extra = {}) => p(`plant.leaf[${i}].${local}`, { submodel_path: `plant.leaf[${i}]`, local_name: local, ...extra });
const LISTS = {
    parameters: [p('k'), p('c[10]'), p('c[0]'), p('c[1]'), p('c[i]'), leaf(0, 'area_factor'), leaf(1, 'area_factor'), leaf(0, 'leaf_only')],
    derived: [{ name: 'biomass', var_type: 'dervar' }, { name: 'plant.leaf[1].mass', var_type: 'dervar', submodel_path: 'plant.leaf[1]', local_name: 'mass' }],
    light: [{ name: 'light.incoming_par', var_type: 'lightvar' }, { name: 'plant.leaf[0].light.absorbed', var_type: 'lightvar', local_name: 'light.absorbed' }],
    geometry: [{ name: 'plant.leaf[0].geom.length', var_type: 'geomvar', submodel_path: 'plant.leaf[0]', local_name: 'geom.length' },
        { name: 'plant.leaf[0].geom.area', var_type: 'geomvar', submodel_path: 'plant.leaf[0]', local_name: 'geom.area', writable: false }],
};
const CATEGORIES = [
    { key: 'parameters', header: 'PARAMETERS', colour: '#FFA500' },
    { key: 'derived', header: 'DERIVED VARIABLES', colour: '#6CCC15' },
    { key: 'geometry', header: 'GEOMETRY', colour: '#2DE2A6', filter: (c) => c.writable !== false },
    { key: 'light', header: 'LIGHT', colour: '#FFD166' },
];
const INSTANCES = ['plant', 'plant.leaf[0]', 'plant.leaf[1]'];
const build = (selectedPaths, inList = []) => buildPickerContent({
    lists: LISTS, categories: CATEGORIES, selectedPaths, instancePaths: INSTANCES, hasSubmodelObjects: true,
    isInList: (n) => inList.includes(n), displayLabel: (path) => path.slice(path.lastIndexOf('.') + 1),
});
const summary = (content) => content.sections.map((s) => `${s.header}: ${s.entries.map((e) => (e.kind === 'family'
    ? `${e.identifier}(${e.members.map((m) => m.label).join(',')})` : `${e.label}=${e.concreteNames.join('+')}`)).join(' ')}`);

test('top level: top-level components only, families in numeric order, scene-wide light only', () => {
    const content = build([]);
    assert.deepEqual(content.status, { text: 'Showing top-level model components', title: '' });
    assert.deepEqual(summary(content), [
        'PARAMETERS: k=k c(c[0],c[1],c[10]) c[i]=c[i]',
        'DERIVED VARIABLES: biomass=biomass',
        'LIGHT: light.incoming_par=light.incoming_par',
    ]);
});

test('one object: its components by local name, geometry and light without their prefix, the filter applied', () => {
    const content = build(['plant.leaf[0]']);
    assert.deepEqual(content.status, { text: "Showing model components for 'leaf[0]'", title: 'plant.leaf[0]', label: 'leaf[0]' });
    assert.deepEqual(summary(content), [
        'PARAMETERS: area_factor=plant.leaf[0].area_factor leaf_only=plant.leaf[0].leaf_only',
        'GEOMETRY: length=plant.leaf[0].geom.length',
        'LIGHT: absorbed=plant.leaf[0].light.absorbed',
    ]);
});

test('two objects: one entry per shared component, standing for both; hidden once both are in the list', () => {
    const content = build(['plant.leaf[0]', 'plant.leaf[1]']);
    assert.equal(content.status.text, 'Showing shared model components for 2 selected submodels');
    assert.deepEqual(summary(content), ['PARAMETERS: area_factor=plant.leaf[0].area_factor+plant.leaf[1].area_factor']);
    assert.equal(content.sections[0].entries[0].title, 'plant.leaf[0].area_factor');
    assert.deepEqual(summary(build(['plant.leaf[0]', 'plant.leaf[1]'], ['plant.leaf[0].area_factor'])),
        ['PARAMETERS: area_factor=plant.leaf[0].area_factor+plant.leaf[1].area_factor'], 'one of the two names is not enough');
    const done = build(['plant.leaf[0]', 'plant.leaf[1]'], ['plant.leaf[0].area_factor', 'plant.leaf[1].area_factor']);
    assert.deepEqual(done, { status: done.status, message: 'No model components available for the current selection', sections: [] });
});

test('status texts', () => {
    const label = { hasSubmodelObjects: true, displayLabel: (x) => x };
    assert.equal(pickerStatus(['@top-level'], label).text, 'Showing top-level model components');
    assert.equal(pickerStatus(['@top-level', 'a'], label).text, 'Showing shared model components for top-level and 1 selected submodels');
    assert.equal(pickerStatus(['a', 'b', 'c'], label).text, 'Showing shared model components for 3 selected submodels');
    assert.equal(pickerStatus([], { hasSubmodelObjects: false }), null);
    assert.equal(buildPickerContent({ lists: null, categories: CATEGORIES }).message, 'No model components available');
});

test('markup: texts escaped, entries found by position, families folded unless expanded', () => {
    const content = buildPickerContent({ lists: { parameters: [p('<b>"x"</b>'), p('c[1]'), p('c[0]')] }, categories: CATEGORIES });
    const html = renderPickerMarkup(content, {});
    assert.ok(html.includes('&lt;b&gt;&quot;x&quot;&lt;/b&gt;'));
    assert.ok(!html.includes('<b>'));
    assert.ok(html.includes('<div class="picker-family-members" hidden>'));
    assert.ok(renderPickerMarkup(content, { 'parameters:c': true }).includes('<div class="picker-family-members">'));
    assert.equal(entryAt(content, '0:1:0').name, 'c[0]');
    assert.equal(entryAt(content, '0:0').name, '<b>"x"</b>');
    assert.equal(entryAt(content, '3:0'), null);
});

test('long lists are written a chunk at a time, each section header with its first entry', () => {
    const lists = { parameters: [p('a'), p('b')], derived: [{ name: 'd', var_type: 'dervar' }] };
    const content = buildPickerContent({ lists, categories: CATEGORIES });
    const texts = (html) => [...html.matchAll(/data-pick="([^"]+)"|class="picker-header"[^>]*>([^<]+)</g)].map((m) => m[1] ?? m[2]);
    assert.deepEqual(texts(renderPickerChunk(content, {}, 0, 1)), ['PARAMETERS', '0:0']);
    assert.deepEqual(texts(renderPickerChunk(content, {}, 1, 2)), ['0:1', 'DERIVED VARIABLES', '1:0']);
    assert.deepEqual(texts(renderPickerChunk(content, {}, 3, 5)), []);
});

test('placement: under the button, moved left and above near the edges', () => {
    const viewport = { width: 1000, height: 800 };
    const menu = { width: 300, height: 200 };
    assert.deepEqual(menuPosition({ left: 100, top: 50, bottom: 70 }, menu, viewport), { left: 100, top: 76 });
    assert.deepEqual(menuPosition({ left: 900, top: 50, bottom: 70 }, menu, viewport), { left: 692, top: 76 });
    assert.deepEqual(menuPosition({ left: 100, top: 700, bottom: 720 }, menu, viewport), { left: 100, top: 494 });
    assert.deepEqual(menuPosition({ left: 2, top: 100, bottom: 120 }, { width: 300, height: 900 }, viewport), { left: 8, top: 8 });
});
