// The Documentation page in a real page with small fixture pages: history, scroll
// positions kept per entry (also while screenshots decode), the Content panel and
// its highlight, find in page, keyboard shortcuts, outside links and load failures.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startRig } from '../support/rig.mjs';
import { UI_DIR } from '../support/paths.mjs';
import { looksRight } from '../support/looks-right.mjs';

const SCREENSHOT = readFileSync(join(UI_DIR, 'examples', 'linear.png'));

const filler = (n, word = 'Leaf area grows with temperature sum') => Array.from({ length: n }, (_, i) => `<p>${word} ${i}.</p>`).join('');

// A long page with a Content list, screenshots at the top (they decode late) and a
// short last section; an outside link, a link to another page and one inside the page.
const GROWTH = `<div class="doc-page">
<h1>Crop growth</h1>
<p>How a crop grows. See <a href="https://example.org/lai" target="_blank">the reference</a>,
the <a href="#units" onclick="event.preventDefault(); window.arborixApp.documentationModule.navigateTo('units')">units</a>
and the <a href="#harvest">harvest</a>.</p>
<div class="doc-text-title">Content</div>
<ol class="doc-list">
  <li><a href="#leaves">Leaves</a></li>
  <li><span>Inspectors</span>
    <ul><li><a href="#roots">  Roots and
        soil </a></li><li><a href="#stems">Stems</a></li></ul></li>
  <li><a href="#harvest">Harvest</a></li>
</ol>
<div class="screenshot-item"><img class="late" src="/documentation/late-1.png" alt="Leaves"></div>
<div class="screenshot-item"><img class="late" src="/documentation/late-2.png" alt="Roots"></div>
<div class="doc-text-title" id="leaves">Leaves</div>${filler(30)}
<div class="doc-text-title" id="roots">Roots</div>${filler(30, 'Model roots take up water')}
<div class="doc-text-title" id="stems">Stems</div>${filler(30, 'The MODEL of stems')}
<div class="doc-text-title" id="harvest">Harvest</div><p>Harvest ends the season.</p>
</div>`;

const UNITS = `<div class="doc-page"><h1>Units</h1><p>Units of the language: a model, a Model, a MODEL.</p>
<div class="doc-text-title" id="prefixes">Prefixes</div>${filler(40, 'Kilo and milli')}
<div class="doc-text-title" id="tables">Tables</div>${filler(40, 'Length and mass')}</div>`;

const UNTITLED = '<p>A page without a heading or a root of its own.</p>';

let rig;
let session;
let page;
// The fixture's screenshots arrive when this gate opens (the test holds it to read a
// page whose screenshots are still decoding).
let imageGate = Promise.resolve();

before(async () => {
    rig = await startRig();
    rig.server.addFixture('/documentation/growth.html', GROWTH);
    rig.server.addFixture('/documentation/units.html', UNITS);
    rig.server.addFixture('/documentation/cli.html', UNTITLED);
    session = await rig.newSession();
});
after(async () => {
    await session?.close();
    await rig?.close();
});

async function openWindow(label) {
    await session.reset();
    const page_ = await session.openWindow(label, {
        prepare: (p) => p.route('**/documentation/late-*.png', async (route) => {
            await imageGate;
            await route.fulfill({ body: SCREENSHOT, contentType: 'image/png', headers: { 'Cache-Control': 'no-store' } });
        }),
    });
    await session.settled(page_);
    await page_.evaluate(() => window.arborixApp.navigateTo('documentation'));
    return page_;
}

const doc = (p) => p.evaluate(() => {
    const m = window.arborixApp.documentationModule;
    const buttons = [...document.querySelectorAll('#documentation-page .doc-nav-button')];
    return {
        title: document.querySelector('#documentation-page .doc-nav-title')?.textContent,
        pages: m.history.map((e) => e.pageId),
        anchors: m.history.map((e) => e.anchorId),
        index: m.historyIndex,
        disabled: buttons.map((b) => b.disabled),
    };
});
const scrollTop = (p) => p.evaluate(() => document.querySelector('#documentation-page .doc-body').scrollTop);
const call = (p, script) => p.evaluate(`window.arborixApp.documentationModule.${script}`);
const imagesLoaded = (p) => p.waitForFunction(() => [...document.querySelectorAll('#documentation-page img')]
    .every((img) => img.complete));
// A click in the sidebar leaves it open over the page (pointer and focus are in it).
async function showPage(p, id) {
    await p.click(`.nav-item[data-page="${id}"]`);
    await p.mouse.move(640, 400);
    await p.evaluate(() => document.activeElement?.blur());
}
const frames = (p) => p.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

test('the index, Back, Forward and Home as a reader uses them', async () => {
    page = await openWindow('document-docs');
    // Home, Back, Forward
    assert.deepEqual(await doc(page), { title: 'Documentation', pages: [null], anchors: [null], index: 0, disabled: [true, true, true] });
    const rows = await page.$$eval('#documentation-page .doc-body > .doc-index > *', (els) => els.map((e) => e.className.replace('doc-index-', '')));
    assert.deepEqual(rows.slice(0, 6), ['header', 'item', 'item', 'item', 'header', 'item']);
    await looksRight(page, {
        session, screenshot: 'documentation-index',
        visible: ['.doc-nav', '.doc-index-header:first-child', '.doc-index-item[data-page-id="gettingstarted"]'],
        uncovered: ['.doc-index-item[data-page-id="units"]', '.doc-nav-button'],
        unclipped: ['.doc-nav-title', '.doc-index-item[data-page-id="units"] .doc-index-title', '.doc-index-header:first-child'],
        colours: [
            { selector: '.doc-index-header', colour: '#6CCC15', at: [6, 6] },
            { selector: '.doc-nav', colour: '#646464', at: [400, 4] },
        ],
    });

    await page.click('.doc-index-item[data-page-id="units"]');
    await page.waitForSelector('#documentation-page #prefixes');
    assert.deepEqual(await doc(page), { title: 'Units', pages: [null, 'units'], anchors: [null, null], index: 1, disabled: [false, false, true] });
    // the page's own heading went into the bar
    assert.equal(await page.$$eval('#documentation-page .doc-body h1', (h) => h.length), 0);
    await page.click('.doc-nav-button[aria-label="Back"]');
    assert.deepEqual((await doc(page)).disabled, [true, true, false]);
    assert.equal((await doc(page)).title, 'Documentation');
    await page.click('.doc-nav-button[aria-label="Forward"]');
    assert.equal((await doc(page)).title, 'Units');
    await page.click('.doc-nav-button[aria-label="Back"]');
    // a new visit after Back drops the entries ahead
    await call(page, "navigateTo('cli')");
    assert.deepEqual(await doc(page), { title: 'Command line interface (CLI)', pages: [null, 'cli'], anchors: [null, null], index: 1, disabled: [false, false, true] });
    // Home is an entry of its own; Home on the index does nothing
    await page.click('.doc-nav-home');
    assert.deepEqual((await doc(page)).pages, [null, 'cli', null]);
    await call(page, 'goHome()');
    assert.deepEqual((await doc(page)).pages, [null, 'cli', null]);
    await page.click('.doc-nav-button[aria-label="Back"]');
    assert.equal((await doc(page)).title, 'Command line interface (CLI)');
    assert.equal(await page.textContent('#documentation-page .doc-body'), 'A page without a heading or a root of its own.');
});

test('a missing page shows "Error" and is not asked for again; the same anchor twice is one entry', async () => {
    await call(page, "navigateTo('nopage')");
    await page.waitForFunction(() => document.querySelector('#documentation-page .doc-nav-title').textContent === 'Error');
    assert.equal(await page.textContent('#documentation-page .doc-body'), 'Could not load nopage');
    const asked = () => rig.server.requests.filter((r) => r === '/documentation/nopage.html').length;
    const before_ = asked();
    await call(page, 'goBack()');
    await call(page, 'goForward()');
    assert.equal(asked(), before_);

    const entries = (await doc(page)).pages.length;
    await call(page, "navigateToAnchor('units', 'tables')");
    await call(page, "navigateToAnchor('units', 'tables')");
    assert.equal((await doc(page)).pages.length, entries + 1);
    await call(page, "navigateToAnchor('units', 'prefixes')");
    assert.deepEqual((await doc(page)).anchors.slice(-2), ['tables', 'prefixes']);
    // an anchor the page does not have is ignored
    await call(page, "navigateToAnchor('units', 'nothing')");
    assert.equal(await scrollTop(page), 0);
});

test('ten visits with the history capped at five keep the last five', async () => {
    await page.evaluate(() => {
        window.arborixApp.documentationModule.maxHistoryEntries = 5;
    });
    for (let i = 1; i <= 10; i++) await call(page, `navigateToAnchor('units', 'a${i}')`);
    const state = await doc(page);
    assert.deepEqual(state.anchors, ['a6', 'a7', 'a8', 'a9', 'a10']);
    assert.equal(state.index, 4);
    await page.evaluate(() => {
        window.arborixApp.documentationModule.maxHistoryEntries = 50;
    });
});

test('a page left at 640 px is back at 640 px by Back, also once its screenshots have decoded', async () => {
    let release;
    imageGate = new Promise((r) => {
        release = r;
    });
    // the reader scrolls on while the screenshots at the top are still on their way
    await call(page, "navigateTo('growth')");
    await page.evaluate(() => {
        document.querySelector('#documentation-page .doc-body').scrollTop = 640;
    });
    await call(page, "navigateTo('units')");
    await page.click('.doc-nav-button[aria-label="Back"]');
    assert.equal(await page.evaluate(() => [...document.querySelectorAll('#documentation-page img')].some((i) => !i.complete)), true);
    assert.equal(await scrollTop(page), 640);
    const headingBefore = await page.evaluate(() => document.getElementById('leaves').offsetTop);
    release();
    await imagesLoaded(page);
    await frames(page);
    // the screenshots pushed the text down, and the reader is still at 640 px
    assert.ok(await page.evaluate(() => document.getElementById('leaves').offsetTop) > headingBefore + 200);
    assert.equal(await scrollTop(page), 640);

    // leaving the documentation page keeps the position too
    await page.evaluate(() => {
        document.querySelector('#documentation-page .doc-body').scrollTop = 900;
    });
    await page.click('.nav-item[data-page="data-io"]');
    await page.click('.nav-item[data-page="documentation"]');
    await imagesLoaded(page);
    await frames(page);
    assert.equal(await scrollTop(page), 900);
});

test('the Content panel lists sections as links and groups as labels, and follows the reader', async () => {
    await call(page, "navigateTo('growth')");
    await imagesLoaded(page);
    const panel = await page.evaluate(() => [...document.querySelectorAll('.doc-contents-list .component-item')].map((e) => ({
        kind: e.classList.contains('doc-contents-group') ? 'group' : 'link',
        label: e.textContent,
        anchor: e.dataset.anchorId ?? null,
        nested: e.parentElement.classList.contains('component-list'),
    })));
    assert.deepEqual(panel, [
        { kind: 'link', label: 'Leaves', anchor: 'leaves', nested: false },
        { kind: 'group', label: 'Inspectors', anchor: null, nested: false },
        { kind: 'link', label: 'Roots and soil', anchor: 'roots', nested: true },
        { kind: 'link', label: 'Stems', anchor: 'stems', nested: true },
        { kind: 'link', label: 'Harvest', anchor: 'harvest', nested: false },
    ]);
    // the Content heading and its list left the page body
    assert.equal(await page.$$eval('#documentation-page .doc-body ol.doc-list', (l) => l.length), 0);
    const active = () => page.evaluate(() => [...document.querySelectorAll('.doc-contents-item.active')]
        .map((e) => `${e.dataset.anchorId}:${e.getAttribute('aria-current')}`));
    await frames(page);
    assert.deepEqual(await active(), ['leaves:location'], 'at the top: the first section');

    // the last heading within 24 px of the top
    const scrollToHeading = (id, offset) => page.evaluate(([i, o]) => {
        const body = document.querySelector('#documentation-page .doc-body');
        const top = document.getElementById(i).getBoundingClientRect().top - body.getBoundingClientRect().top;
        body.scrollTop += top - o;
    }, [id, offset]);
    await scrollToHeading('roots', 24);
    await frames(page);
    assert.deepEqual(await active(), ['roots:location']);
    await scrollToHeading('roots', 26);
    await frames(page);
    assert.deepEqual(await active(), ['leaves:location']);
    // at the very end: the short last section
    await page.evaluate(() => {
        const body = document.querySelector('#documentation-page .doc-body');
        body.scrollTop = body.scrollHeight;
    });
    await frames(page);
    assert.deepEqual(await active(), ['harvest:location']);

    // a followed entry keeps the mark until the reader scrolls
    await page.evaluate(() => {
        document.querySelector('#documentation-page .doc-body').scrollTop = 0;
    });
    await page.click('.doc-contents-item[data-anchor-id="stems"]');
    await frames(page);
    assert.deepEqual(await active(), ['stems:location']);
    assert.equal(await page.evaluate(() => window.arborixApp.documentationModule.contentsAnchorOverride), 'stems');
    await page.click('.doc-contents-item[data-anchor-id="harvest"]');
    await frames(page);
    assert.deepEqual(await active(), ['harvest:location']);
    await page.mouse.move(400, 400);
    // one notch: still within the long Stems section above the short last one
    await page.mouse.wheel(0, -120);
    await page.waitForFunction(() => window.arborixApp.documentationModule.contentsAnchorOverride === null);
    await frames(page);
    assert.deepEqual(await active(), ['stems:location']);

    // an in-page link goes through the history; the outside link goes to the system's browser
    await page.click('.doc-contents-item[data-anchor-id="leaves"]');
    const entries = (await doc(page)).pages.length;
    await page.evaluate(() => {
        document.querySelector('#documentation-page .doc-body').scrollTop = 0;
    });
    await page.click('#documentation-page .doc-body a[href="#harvest"]');
    assert.deepEqual((await doc(page)).anchors.at(-1), 'harvest');
    assert.equal((await doc(page)).pages.length, entries + 1);
    await page.evaluate(() => {
        document.querySelector('#documentation-page .doc-body').scrollTop = 0;
    });
    await page.click('#documentation-page a[target="_blank"]');
    await page.waitForFunction(() => window.__fakeShell.log.length >= 0);
    await frames(page);
    assert.deepEqual(session.shell.opened, ['https://example.org/lai']);
    assert.equal(page.url().endsWith('/index.html'), true);
    await looksRight(page, {
        session, screenshot: 'documentation-page',
        visible: ['.doc-nav', '.doc-contents-panel', '.doc-contents-item', '.doc-body .doc-page > p:first-child'],
        uncovered: ['.doc-contents-item', '.doc-nav-button'],
        unclipped: ['.doc-nav-title', '.doc-contents-list .inspector-section-header'],
        colours: [
            { selector: '.doc-contents-panel', colour: '#4B4B4B', at: [100, 400] },
            { selector: '.doc-contents-item.active', colour: '#6CCC15', at: [4, 4] },
        ],
    });

    // the cross-page link has its own handler
    await page.click('#documentation-page .doc-body a[href="#units"]');
    await page.waitForSelector('#documentation-page #prefixes');
    assert.equal((await doc(page)).title, 'Units');
});

test('the Content list of a page, case by case', async () => {
    const cases = [
        ['no Content title', '<div class="doc-text-title">Overview</div><ol><li><a href="#a">A</a></li></ol>', null],
        ['a title not followed by a list', '<div class="doc-text-title">Content</div><p>x</p><ol><li><a href="#a">A</a></li></ol>', null],
        ['an empty list', '<div class="doc-text-title">Content</div><ol><li> </li></ol>', null],
        ['links, a group, a link without anchor, blank labels dropped', `<div class="doc-text-title"> Content </div>
            <ol><li><a href="#a">  First\n  part </a></li><li><span>Group</span><ul><li><a href="#b">B</a></li><li></li></ul></li>
            <li><a href="#">Top</a></li><li><a href="#c"></a></li></ol>`,
        [{ id: 'a', label: 'First part', children: [] }, { id: null, label: 'Group', children: [{ id: 'b', label: 'B', children: [] }] },
            { id: null, label: 'Top', children: [] }]],
        ['only the first Content title counts', `<div class="doc-text-title">Content</div><p>none</p>
            <div class="doc-text-title">Content</div><ul><li><a href="#z">Z</a></li></ul>`, null],
    ];
    const results = await page.evaluate(async (list) => {
        const { findContents } = await import('/lib/doc-contents.js');
        return list.map(([, html]) => {
            const root = new DOMParser().parseFromString(`<div class="doc-page">${html}</div>`, 'text/html').body.firstElementChild;
            return findContents(root)?.entries ?? null;
        });
    }, cases);
    cases.forEach(([name, , expected], i) => assert.deepEqual(results[i], expected, name));
    // a page without a list has no side panel
    await call(page, "navigateTo('units')");
    assert.equal(await page.$('#documentation-page .doc-contents-panel'), null);
    assert.equal(await page.$eval('#documentation-page .doc-layout', (l) => l.className), 'doc-layout');
});

test('find: "model" three times in any case, 1 of 3, Shift+Enter wraps to the third', async () => {
    await call(page, 'showFindBar()');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'doc-search-input');
    await page.keyboard.type('model');
    const state = () => page.evaluate(() => ({
        counter: document.getElementById('doc-search-counter').textContent,
        marks: [...document.querySelectorAll('#documentation-page .doc-body .doc-search-highlight, #documentation-page .doc-body .doc-search-current')]
            .map((s) => `${s.textContent}${s.className === 'doc-search-current' ? '*' : ''}`),
    }));
    assert.deepEqual(await state(), { counter: '1 of 3', marks: ['model*', 'Model', 'MODEL'] });
    await page.keyboard.press('Shift+Enter');
    assert.deepEqual(await state(), { counter: '3 of 3', marks: ['model', 'Model', 'MODEL*'] });
    await page.keyboard.press('Enter');
    assert.deepEqual(await state(), { counter: '1 of 3', marks: ['model*', 'Model', 'MODEL'] });
    await page.keyboard.type('xyz');
    assert.deepEqual(await state(), { counter: 'No results', marks: [] });
    await page.fill('#doc-search-input', '   ');
    assert.equal(await page.isVisible('#doc-search-counter'), false);
    await page.fill('#doc-search-input', 'model');
    await looksRight(page, {
        session, screenshot: 'documentation-find',
        visible: ['.doc-search-bar', '.doc-search-current'],
        unclipped: ['#doc-search-counter', '.doc-search-label'],
        colours: [{ selector: '.doc-search-bar', colour: '#646464', at: [4, 4] }],
    });
    await page.keyboard.press('Escape');
    const after_ = await page.evaluate(() => ({
        bar: document.getElementById('doc-search-bar').hidden,
        value: document.getElementById('doc-search-input').value,
        spans: document.querySelectorAll('.doc-search-highlight, .doc-search-current').length,
        text: document.querySelector('#documentation-page .doc-body p').innerHTML,
        nodes: document.querySelector('#documentation-page .doc-body p').childNodes.length,
    }));
    assert.deepEqual(after_, { bar: true, value: '', spans: 0, text: 'Units of the language: a model, a Model, a MODEL.', nodes: 1 });
    // the menu's find on the index: there is no bar to show
    await call(page, 'goHome()');
    await call(page, 'showFindBar()');
    assert.equal(await page.$('#doc-search-bar'), null);
    await call(page, 'goBack()');
});

test('Ctrl+[ and Alt+Left go back only on this page and outside fields', async () => {
    await call(page, "navigateTo('cli')");
    const title = async () => (await doc(page)).title;
    await page.keyboard.press('Control+BracketLeft');
    assert.equal(await title(), 'Units');
    await page.keyboard.press('Control+BracketRight');
    assert.equal(await title(), 'Command line interface (CLI)');
    await page.keyboard.press('Alt+ArrowLeft');
    assert.equal(await title(), 'Units');
    await page.keyboard.press('Alt+ArrowRight');
    assert.equal(await title(), 'Command line interface (CLI)');
    // typed into the find field: the key stays there
    await call(page, 'showFindBar()');
    await page.keyboard.press('Alt+ArrowLeft');
    assert.equal(await title(), 'Command line interface (CLI)');
    await call(page, 'hideFindBar()');
    // on another page: nothing
    await page.click('.nav-item[data-page="examples"]');
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Control+BracketLeft');
    await page.click('.nav-item[data-page="documentation"]');
    assert.equal(await title(), 'Command line interface (CLI)');
});

test('a page that loads after a newer navigation is not drawn over it', async () => {
    let release;
    const gate = new Promise((r) => {
        release = r;
    });
    await page.route('**/documentation/slow.html', async (route) => {
        await gate;
        await route.fulfill({ body: '<div class="doc-page"><h1>Slow</h1></div>', contentType: 'text/html' });
    });
    const loads = page.evaluate(() => window.arborixApp.documentationModule.navigateTo('slow'));
    await page.waitForFunction(() => document.querySelector('#documentation-page .doc-nav-title').textContent === 'Documentation');
    await call(page, "navigateTo('units')");
    release();
    await loads;
    assert.equal((await doc(page)).title, 'Units');
    // back to it: loaded meanwhile, shown at once
    await call(page, 'goBack()');
    assert.equal((await doc(page)).title, 'Slow');
});

test('a section queued from another page lands on its heading; the page keeps the place its reader left', async () => {
    await call(page, "navigateTo('units')");
    await page.evaluate(() => {
        document.querySelector('#documentation-page .doc-body').scrollTop = 700;
    });
    await showPage(page, 'examples');
    await page.evaluate(() => window.arborixApp.openDocumentation('growth', 'roots'));
    await imagesLoaded(page);
    await frames(page);
    const headingTop = () => page.evaluate(() => {
        const body = document.querySelector('#documentation-page .doc-body');
        return Math.round(document.getElementById('roots').getBoundingClientRect().top - body.getBoundingClientRect().top);
    });
    assert.equal(await headingTop(), 10); // the body's scroll padding
    await page.click('.doc-nav-button[aria-label="Back"]');
    await frames(page);
    assert.equal(await scrollTop(page), 700);
    await page.click('.doc-nav-button[aria-label="Forward"]');
    // queued again while it is the entry shown: back on the heading
    await page.evaluate(() => {
        document.querySelector('#documentation-page .doc-body').scrollTop = 50;
    });
    await showPage(page, 'examples');
    const entries = (await doc(page)).pages.length;
    await page.evaluate(() => window.arborixApp.openDocumentation('growth', 'roots'));
    await imagesLoaded(page);
    await frames(page);
    assert.equal((await doc(page)).pages.length, entries);
    assert.equal(await headingTop(), 10);
    assert.deepEqual(session.errorsOf(page), []);
});

// The help's own pages (this file replaces only units, cli and its fixtures' pages).
test('the help\'s own pages show their content, not "Error"; a link to another page lands on its section', async () => {
    page = await openWindow('document-help');
    const shown = () => page.evaluate(() => ({
        title: document.querySelector('#documentation-page .doc-nav-title')?.textContent,
        loading: document.querySelector('#documentation-page .doc-body')?.textContent.trim() === 'Loading...',
        contents: [...document.querySelectorAll('#documentation-page .doc-contents-item')].map((a) => a.dataset.anchorId),
        text: document.querySelector('#documentation-page .doc-body')?.textContent.length ?? 0,
    }));
    // page, title, whether it has a Content panel, one of its sections
    const cases = [
        ['gettingstarted', 'Getting started', true, 'submodel-selector'],
        ['examples', 'Examples', true, 'example-light-calculations'],
        ['datainout', 'Data I/O', true, 'object-input'],
        ['model_syntax', 'Syntax', true, 'geometry-light'],
        ['model_editor', 'Editor', true, 'find-replace'],
        ['model_3d_structure', '3D structure', true, 'shapes-optical-properties'],
        ['model_compilation', 'Compilation', true, 'quick-check'],
        ['simulation', 'Simulation', true, 'light-environment'],
        ['calibration', 'Calibration', true, 'confidence-information'],
        ['sensitivity', 'Sensitivity analysis', true, 'extended-fast'],
        ['uncertainty', 'Uncertainty analysis', true, 'target-components'],
        ['changelog', 'Changelog', true, 'version-2-0'],
        ['about', 'About Arborix', false, null],
        ['licenses', 'Third-party licences', false, null],
    ];
    for (const [id, title, hasContents, section] of cases) {
        await call(page, `navigateTo('${id}')`);
        await page.waitForFunction(() => document.querySelector('#documentation-page .doc-body')?.textContent.trim() !== 'Loading...');
        const now = await shown();
        assert.equal(now.title, title, id);
        assert.ok(now.text > 200, `${id} shows its text`);
        assert.equal(now.contents.length > 0, hasContents, `${id}: Content panel`);
        if (section) assert.ok(now.contents.includes(section), `${id}: ${section} in the Content panel`);
    }
    // About leads to the licences
    await call(page, "navigateTo('about')");
    await page.waitForSelector('#documentation-page .about-version');
    assert.equal(await page.textContent('#documentation-page .about-version'), 'VERSION 2.3.0');
    await page.click('#documentation-page a:text("Third-party licences")');
    await page.waitForFunction(() => document.querySelector('#documentation-page .doc-nav-title').textContent === 'Third-party licences');

    // a link of one page to a section of another lands on that section's heading,
    // which the Content panel marks
    await call(page, "navigateTo('gettingstarted')");
    await page.waitForSelector('#documentation-page #submodel-selector');
    await page.click('#documentation-page #submodel-selector ~ p a:text("Submodels")');
    await page.waitForSelector('#documentation-page #indexed-submodels');
    await frames(page);
    assert.equal((await doc(page)).title, 'Syntax');
    const top = await page.evaluate(() => {
        const body = document.querySelector('#documentation-page .doc-body');
        return Math.round(document.getElementById('submodels').getBoundingClientRect().top - body.getBoundingClientRect().top);
    });
    assert.equal(top, 10); // the body's scroll padding
    assert.equal(await page.getAttribute('#documentation-page .doc-contents-item.active', 'data-anchor-id'), 'submodels');
    await page.click('.doc-nav-button[aria-label="Back"]');
    assert.equal((await doc(page)).title, 'Getting started');

    // the simulation page's drawings at their natural size, banners in the page's green
    await call(page, "navigateToAnchor('simulation', 'simulation-flow')");
    await imagesLoaded(page);
    const sizes = await page.$$eval('#documentation-page .screenshot-image img', (imgs) => imgs.map((i) => [i.naturalWidth, i.naturalHeight, Number(i.getAttribute('width')), Number(i.getAttribute('height'))]));
    assert.ok(sizes.length >= 2);
    for (const [w, h, aw, ah] of sizes) assert.deepEqual([w, h], [aw, ah]);
    await looksRight(page, {
        session, screenshot: 'documentation-simulation-flow',
        visible: ['#documentation-page #simulation-flow', '#documentation-page #simulation-flow + .screenshot-item img'],
        colours: [{ selector: '#documentation-page #simulation-flow', colour: '#6CCC15', at: [6, 6] }],
        unclipped: ['#documentation-page #simulation-flow'],
    });
    assert.deepEqual(session.errorsOf(page), []);
});
