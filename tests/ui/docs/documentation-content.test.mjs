// The built-in help as a reader meets it: every page loads as a fragment with its one
// title, the sections other pages and the examples link to exist, every link and
// image resolves, and the About and licence pages say what they must. Pure file
// checks, no browser: seconds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { UI_DIR, REPO_ROOT } from '../support/paths.mjs';
import { decodePng } from '../support/png.mjs';
import { PAGE_TITLES } from '../../../ui/lib/doc-pages.js';
import { parseFragment, pageLinks, textOf } from './fragment.mjs';

const DOC_DIR = join(UI_DIR, 'documentation');
const PAGE_IDS = Object.keys(PAGE_TITLES);
const html = (pageId) => readFileSync(join(DOC_DIR, `${pageId}.html`), 'utf8');
const parsed = new Map(PAGE_IDS.filter((id) => existsSync(join(DOC_DIR, `${id}.html`))).map((id) => [id, parseFragment(html(id))]));

// The page titles readers see (the h1 of each page).
const TITLES = {
    gettingstarted: 'Getting started', datainout: 'Data I/O', model_syntax: 'Syntax', model_editor: 'Editor',
    model_3d_structure: '3D structure', model_compilation: 'Compilation', simulation: 'Simulation',
    calibration: 'Calibration', sensitivity: 'Sensitivity analysis', uncertainty: 'Uncertainty analysis',
    units: 'Units', examples: 'Examples', cli: 'Command line interface (CLI)', changelog: 'Changelog',
    about: 'About Arborix', licenses: 'Third-party licences',
};

const EXAMPLES = ['linear', 'carbon-decay-algebraic', 'carbon-decay-ode', 'carbon-decay-dae', 'rcgro', 'rcgro-submodels',
    'staci', 'staci-movingwindow', 'farquhar', 'penman-monteith', 'light-calculations', 'corvane-logo'];

// Sections other parts of the application, the examples and the changelog link to.
const ANCHORS = {
    gettingstarted: ['main-window', 'submodel-selector', 'workspaces'],
    datainout: ['inputs', 'text-file-input', 'object-input', 'outputs', 'simulation-results', 'calibration-results',
        'sensitivity-results', 'uncertainty-results'],
    model_syntax: ['components', 'implicit-variables', 'indexed-components', 'equations', 'initial', 'comments', 'functions',
        'operators', 'control', 'SingleLineIfThenElse', 'MultiLineIfThenElse', 'WhileLoop', 'ForLoop', 'SumLoop',
        'submodels', 'indexed-submodels', 'deferred-topology-slots', 'geometry-light', 'geometry-components',
        'light-components', 'scene-light-components', 'light-component-availability', 'examples'],
    model_editor: ['real-time-validation', 'unit-validation', 'syntax-highlighting', 'component-highlighting',
        'parentheses-matching', 'hover-tooltips', 'autocomplete', 'indentation', 'find-replace', 'submodel-overview'],
    model_3d_structure: ['overview', 'toolbar', 'objects', 'shapes-optical-properties', 'settings'],
    model_compilation: ['how-it-works', 'toggle', 'prerequisites', 'quick-check'],
    simulation: ['overview', 'simulation-flow', 'time-navigation', 'model-components', 'dashboards', 'chart-dashboard-item',
        'dashboard-chart-settings', 'dashboard-chart-settings-general', 'dashboard-chart-navigation',
        '3d-view-dashboard-item', 'dashboard-3d-view-settings', 'dashboard-3d-view-navigation', 'light-settings',
        'light-environment', 'light-radiation-generation', 'light-computation', 'light-object-calculation',
        'light-convergence-diagnostic', 'light-shadows', 'settings', 'settings-solver', 'settings-time',
        'settings-location', 'settings-geometry', 'settings-charts'],
    calibration: ['overview', 'settings', 'method', 'static-calibration', 'moving-window-calibration', 'optimiser', 'variables',
        'optimiser-variables', 'optimiser-variables-results-all-windows', 'objective-variables', 'extra-model-components',
        'confidence-information'],
    sensitivity: ['overview', 'methods', 'source-target-components', 'source-components', 'target-components', 'local-analysis',
        'local-sensitivity-functions', 'local-ranking', 'local-identifiability', 'morris-screening',
        'morris-elementary-effects', 'morris-interactions', 'morris-ranking', 'extended-fast'],
    uncertainty: ['overview', 'settings', 'source-target-components', 'source-components', 'target-components'],
    units: ['unit-syntax', 'valid-prefixes', 'supported-units', 'ratio-units', 'unit-conversions'],
    examples: ['overview', 'examples-folder', 'filtering-examples', 'example-cards', ...EXAMPLES.map((e) => `example-${e}`),
        'example-linear-calibration', 'example-light-calculations-incoming', 'example-light-calculations-tree',
        'example-light-calculations-sensor', 'example-corvane-logo-light', 'example-corvane-logo-water',
        'example-corvane-logo-carbon', 'example-corvane-logo-balances'],
    cli: ['overview', 'basic-usage', 'model-validation', 'simulation', 'calibration', 'sensitivity', 'uncertainty'],
    changelog: ['version-2-3', 'version-2-2', 'version-2-1', 'version-2-0'],
    about: [],
    licenses: [],
};
const WITHOUT_CONTENTS = ['about', 'licenses'];

// Links named by other parts of the system (Info buttons, inspectors, the changelog).
const LINKED_FROM_ELSEWHERE = [
    'gettingstarted#submodel-selector', 'model_syntax#indexed-components', 'model_syntax#submodels',
    'model_syntax#implicit-variables', 'model_syntax#MultiLineIfThenElse', 'model_syntax#geometry-components',
    'model_3d_structure#overview', 'model_3d_structure#shapes-optical-properties', 'datainout#object-input',
    'datainout#inputs', 'simulation#model-components', 'simulation#settings-solver', 'simulation#settings-time',
    'simulation#settings-location', 'simulation#settings-geometry', 'simulation#light-computation',
    'simulation#light-environment', 'examples#example-light-calculations', 'cli#simulation',
];

test('sixteen pages, each a fragment with one doc-page root whose first child is its only h1', async (t) => {
    assert.deepEqual(PAGE_IDS.sort(), Object.keys(TITLES).sort());
    for (const id of PAGE_IDS) {
        await t.test(id, () => {
            assert.ok(parsed.has(id), `documentation/${id}.html exists`);
            const page = parsed.get(id);
            assert.doesNotMatch(html(id), /<(html|head|body|!doctype)\b/i, 'a fragment, not a whole document');
            const roots = page.elements.filter((e) => e.classes.includes('doc-page'));
            assert.equal(roots.length, 1, 'one doc-page root');
            assert.equal(page.top[0], roots[0], 'the root is the first element');
            const h1s = page.elements.filter((e) => e.tag === 'h1');
            assert.equal(h1s.length, 1, 'one h1');
            assert.equal(roots[0].children[0], h1s[0], 'the h1 is the root\'s first child');
            assert.equal(textOf(h1s[0]), TITLES[id]);
            if (id === 'about') assert.ok(roots[0].classes.includes('about-page'));
        });
    }
});

test('every listed section exists once on its page, and the Content list is where it belongs', async (t) => {
    for (const id of PAGE_IDS) {
        await t.test(id, () => {
            const page = parsed.get(id);
            for (const anchor of ANCHORS[id]) {
                assert.equal(page.ids.filter((x) => x === anchor).length, 1, `#${anchor} on ${id}`);
            }
            const duplicates = page.ids.filter((x, i) => page.ids.indexOf(x) !== i);
            assert.deepEqual(duplicates, [], 'ids are unique');
            const heading = page.elements.find((e) => e.classes.includes('doc-text-title') && textOf(e) === 'Content');
            if (WITHOUT_CONTENTS.includes(id)) {
                assert.equal(heading, undefined, 'no Content list');
                return;
            }
            assert.ok(heading, 'a Content heading');
            const siblings = heading.parent.children;
            const list = siblings[siblings.indexOf(heading) + 1];
            assert.equal(list?.tag, 'ol', 'an ol right after the heading');
            assert.ok(list.classes.includes('doc-list'));
            const entries = list.descendants.filter((e) => e.tag === 'a');
            assert.ok(entries.length > 0);
            for (const a of entries) {
                assert.match(a.attrs.href, /^#./);
                assert.ok(page.ids.includes(a.attrs.href.slice(1)), `Content entry ${a.attrs.href} has its section`);
                assert.equal(a.attrs.onclick, undefined, 'Content entries are in-page links');
            }
            // every section banner with an id is reachable from the list
            const listed = new Set(entries.map((a) => a.attrs.href.slice(1)));
            const banners = page.elements.filter((e) => e.classes.includes('doc-text-title') && e.attrs.id);
            for (const b of banners) assert.ok(listed.has(b.attrs.id), `section #${b.attrs.id} is in the Content list`);
        });
    }
});

test('every example has its section with one heading per module it uses', () => {
    const page = parsed.get('examples');
    const modules = ['datainout', 'modelling', 'simulation', 'calibration', 'sensitivity', 'uncertainty'];
    for (const example of EXAMPLES) {
        const section = page.elements.find((e) => e.attrs.id === `example-${example}`);
        assert.ok(section.classes.includes('doc-text-subtitle-gray'), `${example} opens with a grey banner`);
        const own = page.ids.filter((x) => x.startsWith(`example-${example}-`)
            && !EXAMPLES.some((other) => other.length > example.length && other.startsWith(example) && x.startsWith(`example-${other}`)));
        assert.ok(own.includes(`example-${example}-modelling`) && own.includes(`example-${example}-simulation`), example);
        for (const id of own) {
            const heading = page.elements.find((e) => e.attrs.id === id);
            assert.deepEqual(heading.classes.filter((c) => c.startsWith('doc-')).sort(), ['doc-module-title', 'doc-text-subtitle']);
            const icon = heading.descendants.find((e) => e.tag === 'img');
            assert.ok(icon?.classes.includes('doc-module-icon'), `${id} has its module icon`);
        }
        for (const module of own.map((x) => x.slice(`example-${example}-`.length))) {
            assert.ok(modules.includes(module) || ['incoming', 'tree', 'sensor', 'light', 'water', 'carbon', 'balances'].includes(module), module);
        }
    }
    // an example's modules follow its categories in the catalogue
    const manifest = JSON.parse(readFileSync(join(REPO_ROOT, 'examples', 'arborix-examples', 'examples.json'), 'utf8'));
    for (const entry of manifest.examples) {
        const anchor = entry.documentation.split('#')[1];
        for (const category of entry.categoryIds.filter((c) => modules.includes(c))) {
            assert.ok(page.ids.includes(`${anchor}-${category}`), `${anchor}-${category}`);
        }
    }
});

test('every documentation reference of the examples manifest opens a section of the Examples page', () => {
    const manifest = JSON.parse(readFileSync(join(REPO_ROOT, 'examples', 'arborix-examples', 'examples.json'), 'utf8'));
    assert.ok(manifest.examples.length > 0);
    for (const entry of manifest.examples) {
        const [pageId, anchor] = entry.documentation.split('#');
        assert.ok(parsed.has(pageId), entry.documentation);
        assert.ok(parsed.get(pageId).ids.includes(anchor), entry.documentation);
    }
});

test('every link resolves: other pages and their sections, sections of the same page, outside addresses', async (t) => {
    for (const id of PAGE_IDS) {
        await t.test(id, () => {
            for (const link of pageLinks(parsed.get(id))) {
                const where = `${id}: ${link.raw}`;
                switch (link.kind) {
                case 'page':
                    assert.ok(parsed.has(link.page), where);
                    break;
                case 'section':
                    assert.ok(parsed.has(link.page), where);
                    assert.ok(parsed.get(link.page).ids.includes(link.anchor), where);
                    break;
                case 'here':
                    assert.ok(parsed.get(id).ids.includes(link.anchor), where);
                    break;
                case 'outside':
                    assert.equal(link.target, '_blank', `${where} opens in the system's browser`);
                    assert.match(link.href, /^https:\/\//, where);
                    break;
                default:
                    assert.fail(`${where}: not one of the three link forms`);
                }
            }
        });
    }
    for (const reference of LINKED_FROM_ELSEWHERE) {
        const [pageId, anchor] = reference.split('#');
        assert.ok(parsed.get(pageId)?.ids.includes(anchor), reference);
    }
});

test('the link parser tells the three forms apart and refuses anything else', () => {
    const cases = [
        ['<a href="#x" onclick="event.preventDefault(); window.arborixApp.documentationModule.navigateToAnchor(\'units\', \'x\'); return false;">u</a>', { kind: 'section', page: 'units', anchor: 'x' }],
        ['<a href="#" onclick="event.preventDefault(); window.arborixApp.documentationModule.navigateTo(\'cli\'); return false;">c</a>', { kind: 'page', page: 'cli' }],
        ['<a href="#here">h</a>', { kind: 'here', anchor: 'here' }],
        ['<a href="https://example.org/" target="_blank">o</a>', { kind: 'outside', target: '_blank' }],
        // a section link whose href names another anchor than the one it opens
        ['<a href="#y" onclick="window.arborixApp.documentationModule.navigateToAnchor(\'units\', \'x\')">u</a>', { kind: 'broken' }],
        ['<a href="/documentation/units.html">u</a>', { kind: 'broken' }],
        ['<a href="#" onclick="alert(1)">u</a>', { kind: 'broken' }],
        ['<a>no address</a>', { kind: 'broken' }],
    ];
    for (const [markup, expected] of cases) {
        const [link] = pageLinks(parseFragment(`<div class="doc-page"><h1>T</h1><p>${markup}</p></div>`));
        for (const [key, value] of Object.entries(expected)) assert.equal(link[key], value, `${markup}: ${key}`);
    }
});

test('every image exists; screenshots have a description and their natural size', async (t) => {
    for (const id of PAGE_IDS) {
        await t.test(id, () => {
            for (const img of parsed.get(id).elements.filter((e) => e.tag === 'img')) {
                const src = img.attrs.src ?? '';
                assert.match(src, /^\/[\w./-]+$/, `${id}: ${src} is a path of the application`);
                const file = join(UI_DIR, ...src.slice(1).split('/'));
                assert.ok(existsSync(file), `${id}: ${src} exists`);
                assert.ok('alt' in img.attrs, `${id}: ${src} has an alt attribute`);
                if (!src.startsWith('/documentation/')) continue;
                assert.ok(img.attrs.alt.trim().length > 0, `${id}: ${src} is described`);
                const png = decodePng(readFileSync(file));
                assert.deepEqual([Number(img.attrs.width), Number(img.attrs.height)], [png.width, png.height], `${id}: ${src} size`);
                const frame = img.parent;
                assert.ok(frame.classes.includes('screenshot-image') && frame.parent.classes.includes('screenshot-item'), `${id}: ${src} framed`);
            }
        });
    }
});

test('every image of the documentation folder is shown by some page, and the drawing has its raster form', () => {
    const shown = new Set([...parsed.values()].flatMap((p) => p.elements.filter((e) => e.tag === 'img').map((e) => e.attrs.src)));
    for (const file of readdirSync(DOC_DIR).filter((f) => f.endsWith('.png'))) {
        assert.ok(shown.has(`/documentation/${file}`), `${file} is used`);
    }
    assert.ok(existsSync(join(DOC_DIR, 'simulation_flow.svg')));
    assert.ok(shown.has('/documentation/simulation_flow.png'));
});

test('About shows the version and leads to the licences; the licences carry every shipped library\'s text', () => {
    const about = parsed.get('about');
    const cmake = readFileSync(join(REPO_ROOT, 'CMakeLists.txt'), 'utf8');
    const version = /project\(Arborix VERSION (\d+\.\d+\.\d+)/.exec(cmake)[1];
    assert.ok(about.elements.some((e) => textOf(e) === `VERSION ${version}`), `VERSION ${version}`);
    const links = pageLinks(about);
    const licences = links.find((l) => l.text === 'Third-party licences');
    assert.deepEqual([licences?.kind, licences?.page], ['page', 'licenses']);
    const named = links.filter((l) => l.kind === 'outside').map((l) => l.text);
    for (const name of ['Chart.js', 'CodeMirror', 'date-fns', 'Dragula', 'Grapick', 'Tabulator', 'Three.js', 'SUNDIALS']) {
        assert.ok(named.includes(name), name);
    }
    assert.ok(about.elements.some((e) => e.tag === 'img' && e.attrs.src === '/arborix_logo.svg'));

    const text = textOf(parsed.get('licenses').top[0]).replace(/\s+/g, ' ');
    const manifest = JSON.parse(readFileSync(join(UI_DIR, 'vendor', 'manifest.json'), 'utf8'));
    for (const [name, library] of Object.entries(manifest.libraries)) {
        const licenceFile = Object.keys(library.files).find((f) => /licen[cs]e/i.test(f));
        if (licenceFile) {
            const licence = readFileSync(join(UI_DIR, 'vendor', licenceFile), 'utf8').replace(/\s+/g, ' ').trim();
            assert.ok(text.includes(licence), `${name}: the whole licence text`);
        }
        assert.ok(text.includes(library.version.replace(/^0\.(\d+)\.0$/, 'revision $1')), `${name} ${library.version}`);
    }
    assert.ok(text.includes('Three.js — revision 180') && text.includes('OrbitControls') && text.includes('TransformControls'));
    assert.doesNotMatch(text, /content-delivery network/i);
});

test('the light pages state the coefficients the light computation applies', () => {
    const text = textOf(parsed.get('simulation').top[0]).replace(/\s+/g, ' ');
    const constants = readFileSync(join(REPO_ROOT, 'core', 'light', 'light_constants.hpp'), 'utf8')
        + readFileSync(join(REPO_ROOT, 'core', 'engine', 'light_result.hpp'), 'utf8')
        + readFileSync(join(REPO_ROOT, 'core', 'light', 'radiation_environment.cpp'), 'utf8')
        + readFileSync(join(REPO_ROOT, 'core', 'light', 'sky_distribution.cpp'), 'utf8')
        + readFileSync(join(REPO_ROOT, 'core', 'light', 'solar_position.cpp'), 'utf8');
    // each value as the page writes it, and as the code holds it
    const cases = [
        ['1098', /haurwitz_ghi_coefficient = 1098\.0/],
        ['0.059', /haurwitz_attenuation_coefficient = 0\.059/],
        ['2.04', /par_umol_per_joule = 2\.04/],
        ['0.065', /min_cos_zenith = 0\.065/],
        ['87°', /max_beam_zenith_degrees = 87\.0/],
        ['1366.1', /spencer_solar_constant = 1366\.1/],
        ['0.034221', /0\.034221/],
        ['0.9511 − 0.1604 k + 4.388 k² − 16.638 k³ + 12.336 k⁴', /0\.9511 - 0\.1604 \* k \+ 4\.388 \* k \* k - 16\.638 \* k \* k \* k \+ 12\.336/],
        ['1 − 0.09 k', /1\.0 - 0\.09 \* k/],
        ['0.5667', /atmospheric_refraction_degrees = 0\.5667/],
        ['0.26667', /sun_radius_degrees = 0\.26667/],
        ['2.25577×10', /2\.25577e-5/],
        ['5.25588', /5\.25588/],
    ];
    for (const [shown, held] of cases) {
        assert.ok(text.includes(shown), `page states ${shown}`);
        assert.match(constants, held, `code holds ${shown}`);
    }
    // the sky table: every ring's elevation, weight and azimuths as the code's table has them
    const rows = [...readFileSync(join(REPO_ROOT, 'core', 'light', 'sky_distribution.cpp'), 'utf8')
        .matchAll(/\{(\d+\.\d+), (\d+\.\d+), \{[^}]*\}, (\d+\.\d+)\}/g)].map((m) => m.slice(1).map(Number));
    assert.equal(rows.length, 46);
    const page = parsed.get('simulation');
    const table = page.elements.filter((e) => e.tag === 'table').find((t) => textOf(t).includes('Azimuths'));
    const ringRows = table.descendants.filter((e) => e.tag === 'tr').slice(1).map((tr) => tr.children.map(textOf));
    const fromPage = ringRows.flatMap(([, , elevation, weight, azimuths]) => azimuths.split(',').map((a) => [Number(elevation), Number(a), Number(weight)]));
    assert.deepEqual(fromPage, rows);
});
