// The Examples page in a real page with a fake back end: the cards and their states,
// the category filter, catalogue loads that collapse, the folder watch, the actions
// with their questions and notices, and texts from the catalogue shown as text.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRig, until } from '../support/rig.mjs';
import { looksRight } from '../support/looks-right.mjs';
import { test } from '../../support/parts.mjs';

const HOSTILE = '<img src=x onerror="window.pwned = 1">';

function catalogue(overrides = {}) {
    return {
        schemaVersion: 1,
        folder: { path: '/home/ann/Arborix/Examples', isDefault: true, exists: true, writable: true },
        settingsError: null,
        categories: [
            { id: 'simulation', name: 'Simulation', icon: 'simulation.svg', description: '',
                subcategories: [{ id: 'ode', name: 'ODE' }, { id: 'dae', name: 'DAE' }] },
            { id: 'calibration', name: 'Calibration', icon: 'calibration.svg', description: '',
                subcategories: [{ id: 'static', name: 'Static calibration' }] },
            { id: 'light', name: 'Light', icon: 'uncertainty.svg', description: '', subcategories: [] },
        ],
        examples: [
            { id: 'ex10', name: 'Example 10', description: 'Ten', revision: 1, categoryIds: ['simulation'], subcategoryIds: ['ode'],
                thumbnail: 'examples/linear.png', documentation: 'examples#example-10', status: 'notInstalled',
                installedRevision: null, installedPath: null, openInWindow: null },
            { id: 'ex2', name: 'example 2', description: 'Two', revision: 1, categoryIds: ['simulation', 'calibration'],
                subcategoryIds: ['ode', 'static'], thumbnail: 'examples/rcgro.png', documentation: null, status: 'upToDate',
                installedRevision: 1, installedPath: '/home/ann/Arborix/Examples/ex2', openInWindow: null },
            { id: 'odd', name: HOSTILE, description: '<b>bold</b> & "quoted"', revision: 3, categoryIds: ['nothing', 'calibration'],
                subcategoryIds: [], thumbnail: null, documentation: 'examples#example-odd', status: 'modified',
                installedRevision: 2, installedPath: '/x/odd', openInWindow: null },
            { id: 'upd', name: 'Update me', description: 'Newer', revision: 2, categoryIds: [], subcategoryIds: [],
                thumbnail: 'examples/missing.png', documentation: null, status: 'updateAvailable', installedRevision: 1,
                installedPath: '/x/upd', openInWindow: null },
            { id: 'zed', name: 'Zed', description: 'Blocked', revision: 1, categoryIds: ['light'], subcategoryIds: [],
                thumbnail: null, documentation: null, status: 'blocked', installedRevision: null, installedPath: null, openInWindow: null },
        ],
        warnings: [],
        ...overrides,
    };
}

let rig;
let session;
before(async () => {
    rig = await startRig();
    session = await rig.newSession({ clock: true });
});
after(async () => {
    await session?.close();
    await rig?.close();
});

// A document window on the Examples page whose back end answers `current` as the
// catalogue (a function may change it between calls).
async function openExamples(label, current = () => catalogue()) {
    await session.reset();
    const shell = session.shell;
    shell.command('get_examples_catalogue', () => current());
    for (const name of ['start_examples_folder_watch', 'stop_examples_folder_watch', 'reveal_examples_folder']) shell.command(name, () => null);
    const page = await session.openWindow(label);
    await session.settled(page);
    await page.evaluate(() => window.arborixApp.navigateTo('examples'));
    await page.waitForSelector('.example-card, .examples-message');
    await page.waitForFunction(() => !window.arborixApp.examplesModule.loading);
    return page;
}

const names = (page) => page.$$eval('.example-card', (cards) => cards.map((c) => c.querySelector('.example-name').textContent));
const watchCalls = () => session.shell.callNames().filter((n) => /examples/.test(n) && n !== 'reveal_examples_folder');
const notice = (page) => page.evaluate(() => {
    const n = document.querySelector('.examples-notice');
    return n ? `${n.classList.contains('error') ? 'error: ' : ''}${n.textContent}` : null;
});
// The notice once it reads `text` (a busy machine may draw it a moment after
// the action ends), else what it reads after a while.
async function shownNotice(page, text) {
    await page.waitForFunction((expected) => {
        const n = document.querySelector('.examples-notice');
        return n && `${n.classList.contains('error') ? 'error: ' : ''}${n.textContent}` === expected;
    }, text).catch(() => {});
    return notice(page);
}
const idle = (page) => page.waitForFunction(() => {
    const m = window.arborixApp.examplesModule;
    return !m.loading && m.busy.size === 0;
});

test('cards by name with their states; catalogue texts are shown as text', async () => {
    const page = await openExamples('document-cards');
    assert.deepEqual(await names(page), [HOSTILE, 'example 2', 'Example 10', 'Update me', 'Zed']);
    const cards = await page.$$eval('.example-card', (list) => list.map((c) => ({
        id: c.dataset.exampleId,
        badges: [...c.querySelectorAll('.example-badge')].map((b) => b.textContent),
        main: c.querySelector('.example-card-main').disabled ? 'disabled' : (c.querySelector('.example-card-main').title || 'enabled'),
        buttons: [...c.querySelectorAll('.example-action')].map((b) => `${b.textContent}${b.disabled ? ' (off)' : ''}`),
        icons: [...c.querySelectorAll('.example-category')].map((e) => e.title),
    })));
    assert.deepEqual(cards, [
        { id: 'odd', badges: ['Modified', 'Update available'], main: 'enabled', buttons: ['Open', 'Update', 'Reveal', 'Info'], icons: ['Calibration example'] },
        { id: 'ex2', badges: ['Installed'], main: 'enabled', buttons: ['Open', 'Reveal'], icons: ['Simulation example', 'Calibration example'] },
        { id: 'ex10', badges: ['Not installed'], main: 'Install and open this example', buttons: ['Install and open', 'Info'], icons: ['Simulation example'] },
        { id: 'upd', badges: ['Update available'], main: 'enabled', buttons: ['Update and open', 'Reveal'], icons: [] },
        { id: 'zed', badges: ['Unavailable'], main: 'disabled', buttons: ['Open (off)', 'Reveal'], icons: ['Light example'] },
    ]);
    const hostile = await page.evaluate(() => ({
        pwned: window.pwned ?? null,
        description: document.querySelector('[data-example-id="odd"] .example-description').textContent,
        images: document.querySelectorAll('[data-example-id="odd"] .example-card-main img').length,
    }));
    assert.deepEqual(hostile, { pwned: null, description: '<b>bold</b> & "quoted"', images: 0 });
    // the folder row of a default folder that exists
    const folder = await page.evaluate(() => ({
        path: document.querySelector('.examples-folder-path').value,
        buttons: [...document.querySelectorAll('.examples-folder-row button')].map((b) => b.textContent),
        warning: document.querySelector('.examples-folder-warning')?.textContent ?? null,
    }));
    assert.deepEqual(folder, { path: '/home/ann/Arborix/Examples', buttons: ['Choose\u2026', 'Reveal'], warning: null });
    // a thumbnail that does not load is hidden; the others show
    await page.waitForFunction(() => [...document.querySelectorAll('.example-thumbnail img')].every((i) => i.complete));
    assert.deepEqual(await page.$$eval('.example-thumbnail img', (imgs) => imgs.map((i) => i.hidden)), [false, false, true]);
    await page.mouse.move(640, 790);
    await looksRight(page, {
        session, screenshot: 'examples-page',
        visible: ['.examples-folder-row', '.examples-filter-category', '.example-card', '.example-badge'],
        uncovered: ['.example-action', '.examples-filter-category'],
        unclipped: ['.example-name', '.example-badge', '.example-action', '.examples-filter-category span'],
        colours: [
            { selector: '[data-example-id="ex2"]', colour: '#636363', at: [3, 120] },
            { selector: '[data-example-id="odd"] .example-badge.modified', colour: '#D9A441', at: [2, 8] },
        ],
    });
    assert.deepEqual(session.errorsOf(page), []);
});

test('thumbnails: a placeholder until the image comes, and the loaded image kept through every re-render', async () => {
    // rcgro.png is held until the test lets it through; linear.png comes at once.
    let release;
    const held = new Promise((resolve) => {
        release = resolve;
    });
    const route = async (request) => {
        await held;
        await request.continue().catch(() => {});  // the test may have ended and unrouted it
    };
    await session.context.route('**/examples/rcgro.png', route);
    try {
        const page = await openExamples('document-thumbnails');
        const frame = (id) => `[data-example-id="${id}"] .example-thumbnail`;
        await page.waitForFunction((selector) => document.querySelector(`${selector} img`)?.complete, frame('ex10'));
        // The image on its way: its frame says so, never an empty frame.
        assert.deepEqual(await page.evaluate((selectors) => selectors.map((s) => document.querySelector(s).classList.contains('loading')),
            [frame('odd'), frame('ex2'), frame('ex10')]), [false, true, false]);
        release();
        await page.waitForFunction((selector) => !document.querySelector(selector).classList.contains('loading'), frame('ex2'));
        // A reload of the catalogue and a filter each render the cards anew: the frames
        // hold the images already loaded in the frame that the page draws next.
        const kept = await page.evaluate(async (selectors) => {
            const module = window.arborixApp.examplesModule;
            const before = selectors.map((s) => document.querySelector(`${s} img`));
            const shown = () => selectors.map((s, i) => {
                const image = document.querySelector(`${s} img`);
                return image === before[i] && image.complete && image.naturalWidth > 0
                    && !document.querySelector(s).classList.contains('loading');
            });
            const seen = [];
            await module.loadCatalogue();
            seen.push(shown());
            module.toggleCategory('simulation');
            await new Promise((resolve) => requestAnimationFrame(resolve));
            seen.push(shown());
            module.clearFilter();
            await new Promise((resolve) => requestAnimationFrame(resolve));
            seen.push(shown());
            return seen;
        }, [frame('ex10'), frame('ex2')]);
        assert.deepEqual(kept, [[true, true], [true, true], [true, true]]);
        // Each thumbnail was asked for once.
        assert.equal(session.requests.filter((url) => url.endsWith('/examples/rcgro.png')).length, 1);
        assert.deepEqual(session.errorsOf(page).filter((e) => !/missing\.png/.test(e)), []);
    } finally {
        release();
        await session.context.unroute('**/examples/rcgro.png', route);
    }
});

test('the filter requires every chosen category; dropping one drops its subcategories; Clear', async () => {
    const page = await openExamples('document-filter');
    const state = () => page.evaluate(() => ({
        on: [...document.querySelectorAll('.examples-filter-category')].map((b) => b.getAttribute('aria-pressed')),
        chips: [...document.querySelectorAll('.examples-chip')].map((c) => `${c.textContent}${c.classList.contains('on') ? '*' : ''}`),
        clear: document.querySelector('.examples-filter-clear').disabled,
        cards: [...document.querySelectorAll('.example-card')].map((c) => c.dataset.exampleId),
        message: document.querySelector('.examples-body .examples-message')?.textContent ?? null,
    }));
    assert.deepEqual(await state(), { on: ['false', 'false', 'false'], chips: [], clear: true, cards: ['odd', 'ex2', 'ex10', 'upd', 'zed'], message: null });
    // steps: what is clicked -> the state after it
    const steps = [
        ['[data-category-id="simulation"]', { on: ['true', 'false', 'false'], chips: ['ODE', 'DAE'], clear: false, cards: ['ex2', 'ex10'], message: null }],
        ['[data-category-id="calibration"]', { on: ['true', 'true', 'false'], chips: ['ODE', 'DAE', 'Static calibration'], clear: false, cards: ['ex2'], message: null }],
        ['[data-subcategory-id="static"]', { on: ['true', 'true', 'false'], chips: ['ODE', 'DAE', 'Static calibration*'], clear: false, cards: ['ex2'], message: null }],
        ['[data-subcategory-id="dae"]', { on: ['true', 'true', 'false'], chips: ['ODE', 'DAE*', 'Static calibration*'], clear: false, cards: [],
            message: 'No examples match the selected categories.' }],
        ['[data-category-id="simulation"]', { on: ['false', 'true', 'false'], chips: ['Static calibration*'], clear: false, cards: ['ex2'], message: null }],
        ['[data-subcategory-id="static"]', { on: ['false', 'true', 'false'], chips: ['Static calibration'], clear: false, cards: ['odd', 'ex2'], message: null }],
        ['.examples-filter-clear', { on: ['false', 'false', 'false'], chips: [], clear: true, cards: ['odd', 'ex2', 'ex10', 'upd', 'zed'], message: null }],
    ];
    for (const [selector, expected] of steps) {
        await page.click(selector);
        assert.deepEqual(await state(), expected, selector);
    }
    // the filter stays while another page is shown
    await page.click('[data-category-id="light"]');
    await page.evaluate(() => window.arborixApp.navigateTo('data-io'));
    await page.evaluate(() => window.arborixApp.navigateTo('examples'));
    await idle(page);
    assert.deepEqual((await state()).cards, ['zed']);
});

test('catalogue loads collapse; a burst of folder changes costs one load; a hidden page watches nothing', async () => {
    let version = 0;
    const page = await openExamples('document-watch', () => catalogue({ examples: catalogue().examples.slice(0, version + 1) }));
    // activation: listener, watch started, catalogue, watch started again
    assert.deepEqual(watchCalls(), ['start_examples_folder_watch', 'get_examples_catalogue', 'start_examples_folder_watch']);

    // a reload asked for twice during a load: two requests in all, the later answer wins
    session.shell.calls.length = 0;
    const held = session.shell.hold('get_examples_catalogue');
    await page.evaluate(() => {
        const m = window.arborixApp.examplesModule;
        window.loads = [m.loadCatalogue(), m.loadCatalogue(), m.loadCatalogue()];
    });
    await held.reached;
    version = 1;
    held.release(catalogue({ examples: [] }));
    await page.evaluate(() => Promise.all(window.loads));
    assert.deepEqual(session.shell.callsOf('get_examples_catalogue').length, 2);
    assert.deepEqual(await names(page), ['example 2', 'Example 10']);

    // three changes 100 ms apart on the page's clock: one catalogue 300 ms after the
    // last, then one watch start
    session.shell.calls.length = 0;
    await session.holdTime(page);
    for (let i = 0; i < 3; i++) {
        await session.shell.emit('examples-folder-changed', {}, { to: 'document-watch' });
        await session.advanceTime(100);
    }
    await session.advanceTime(199);
    await session.flush(page);
    assert.deepEqual(watchCalls(), [], 'nothing within 300 ms of the last change');
    await session.advanceTime(1);
    await until(() => watchCalls().length >= 2, 'the reload and the watch start');
    await idle(page);
    await session.advanceTime(1000);
    await session.flush(page);
    assert.deepEqual(watchCalls(), ['get_examples_catalogue', 'start_examples_folder_watch']);

    // hidden: the watch stops, a pending reload is dropped, later changes schedule nothing
    session.shell.calls.length = 0;
    await session.shell.emit('examples-folder-changed', {}, { to: 'document-watch' });
    await page.evaluate(() => window.arborixApp.navigateTo('data-io'));
    await session.shell.emit('examples-folder-changed', {}, { to: 'document-watch' });
    await session.advanceTime(1000);
    await session.flush(page);
    await session.releaseTime();
    assert.deepEqual(watchCalls(), ['stop_examples_folder_watch']);
});

test('watch commands keep their order: a slow start ends before the stop that follows it', async () => {
    const page = await openExamples('document-order');
    await page.evaluate(() => window.arborixApp.navigateTo('data-io'));
    await page.waitForFunction(() => window.__fakeShell.log.some((e) => e.name === 'stop_examples_folder_watch'));
    session.shell.calls.length = 0;
    const start = session.shell.hold('start_examples_folder_watch');
    await page.evaluate(() => window.arborixApp.navigateTo('examples'));
    await start.reached;
    await page.evaluate(() => window.arborixApp.navigateTo('data-io'));
    await page.evaluate(() => window.arborixApp.navigateTo('examples'));
    await page.evaluate(() => window.arborixApp.navigateTo('data-io'));
    await session.flush(page);
    // nothing overtakes the start still on its way
    assert.deepEqual(watchCalls().filter((n) => n !== 'get_examples_catalogue'), ['start_examples_folder_watch']);
    start.release(null);
    await page.waitForFunction(() => window.__fakeShell.log.filter((e) => /_examples_folder_watch$/.test(e.name)).length >= 6);
    await session.flush(page);
    const watch = watchCalls().filter((n) => n !== 'get_examples_catalogue');
    // the last command is a stop: no watcher is left for the hidden page
    assert.equal(watch.at(-1), 'stop_examples_folder_watch');
});

test('install and open: busy marks, the overwrite question, notices, failures', async () => {
    const page = await openExamples('document-actions');
    await page.evaluate(() => {
        window.arborixApp.examplesModule.noticeDurationMs = 1500;
    });
    // a card stays busy while its command runs; a second click is ignored
    const opening = session.shell.hold('open_example');
    await page.click('[data-example-id="ex10"] .example-action[data-action="open"]');
    await opening.reached;
    assert.deepEqual(await page.$eval('[data-example-id="ex10"] .example-action', (b) => [b.textContent, b.disabled]), ['Installing\u2026', true]);
    assert.equal(await page.$eval('[data-example-id="ex10"] .example-card-main', (b) => b.disabled), true);
    await page.evaluate(() => window.arborixApp.examplesModule.open('ex10'));
    opening.release({ outcome: 'opened' });
    await idle(page);
    assert.deepEqual(session.shell.callsOf('open_example').map((c) => c.args), [{ exampleId: 'ex10', overwriteModified: false }]);
    assert.equal(await page.$eval('[data-example-id="ex10"] .example-action', (b) => b.textContent), 'Install and open');

    // changed files: the question; declining sends nothing more, accepting replaces them
    for (const [answer, expected] of [['.confirmation-dialog-button.cancel', 1], ['.confirmation-dialog-button.confirm', 2]]) {
        session.shell.calls.length = 0;
        session.shell.command('open_example', ({ overwriteModified }) => (overwriteModified ? { outcome: 'opened' }
            : { outcome: 'needsConfirmation', name: 'example 2', modified: ['data/weather.csv'] }));
        await page.click('[data-example-id="ex2"] .example-card-main');
        await page.waitForSelector('.confirmation-dialog.neutral');
        assert.equal(await page.textContent('.confirmation-dialog-title'), 'Replace example');
        assert.equal(await page.textContent('.confirmation-dialog-item'), 'data/weather.csv');
        await page.click(answer);
        await idle(page);
        await page.waitForFunction(() => !document.querySelector('.confirmation-dialog-overlay'));
        assert.deepEqual(session.shell.callsOf('open_example').map((c) => c.args.overwriteModified), [false, true].slice(0, expected));
    }

    // already open elsewhere: a notice, not an error; a newer notice replaces it and keeps
    // its own time (on the page's clock)
    await session.holdTime(page);
    session.shell.command('open_example', () => ({ outcome: 'alreadyOpen', name: 'example 2', deferred: true }));
    await page.click('[data-example-id="ex2"] .example-card-main');
    await idle(page);
    assert.equal(await shownNotice(page,
        '\u201cexample 2\u201d is already open. Close that window and click again to apply the pending changes.'),
        '\u201cexample 2\u201d is already open. Close that window and click again to apply the pending changes.');
    await page.evaluate(() => {
        window.arborixApp.examplesModule.noticeDurationMs = 6000;
    });
    session.shell.command('open_example', () => { throw new Error('Failed to copy the example: disk full'); });
    await page.click('[data-example-id="ex2"] .example-card-main');
    await idle(page);
    assert.equal(await shownNotice(page, 'error: Failed to copy the example: disk full'), 'error: Failed to copy the example: disk full');
    // past the first notice's own time: the newer one stays, until its own time has passed
    await session.advanceTime(1800);
    await session.flush(page);
    assert.equal(await notice(page), 'error: Failed to copy the example: disk full');
    await session.advanceTime(4199);
    await session.flush(page);
    assert.equal(await notice(page), 'error: Failed to copy the example: disk full');
    await session.advanceTime(1);
    await page.waitForFunction(() => !document.querySelector('.examples-notice'));
    await session.releaseTime();
    // every action ends with a fresh catalogue
    assert.ok(session.shell.callNames().lastIndexOf('get_examples_catalogue') > session.shell.callNames().lastIndexOf('open_example'));
});

test('update and open, update, reset: the catalogue is read again before each decides', async () => {
    let current = catalogue();
    const page = await openExamples('document-update', () => current);
    const sequence = () => session.shell.calls.filter((c) => ['install_example', 'open_example'].includes(c.name))
        .map((c) => `${c.name}(${c.args.exampleId}, ${c.args.overwriteModified})`);

    // a clean update installs without a question, then opens
    session.shell.command('install_example', () => ({ outcome: 'installed' }));
    session.shell.command('open_example', () => ({ outcome: 'opened' }));
    await page.click('[data-example-id="upd"] .example-card-main');
    await idle(page);
    assert.deepEqual(sequence(), ['install_example(upd, false)', 'open_example(upd, false)']);
    // changed since the card was drawn: nothing asked, nothing opened
    session.shell.calls.length = 0;
    session.shell.command('install_example', () => ({ outcome: 'needsConfirmation', name: 'Update me', modified: ['a.csv'] }));
    await page.click('[data-example-id="upd"] .example-action[data-action="updateAndOpen"]');
    await idle(page);
    assert.deepEqual(sequence(), ['install_example(upd, false)']);
    assert.equal(await page.$('.confirmation-dialog'), null);

    // Update of a modified copy asks the update question
    session.shell.calls.length = 0;
    session.shell.command('install_example', ({ overwriteModified }) => (overwriteModified ? { outcome: 'installed' }
        : { outcome: 'needsConfirmation', name: HOSTILE, modified: ['model.arbx'] }));
    await page.click('[data-example-id="odd"] .example-action[data-action="update"]');
    await page.waitForSelector('.confirmation-dialog');
    const question = await page.evaluate(() => ({
        title: document.querySelector('.confirmation-dialog-title').textContent,
        question: document.querySelector('.confirmation-dialog-question').textContent,
        item: document.querySelector('.confirmation-dialog-item').textContent,
        buttons: [...document.querySelectorAll('.confirmation-dialog-button')].map((b) => b.textContent),
        irreversible: document.querySelector('.confirmation-dialog-irreversible') !== null,
    }));
    assert.deepEqual(question, {
        title: 'Update example', question: `Replace your modified copy of \u201c${HOSTILE}\u201d with the latest version?`,
        item: 'Files you added, including simulation results, are kept.', buttons: ['Cancel', 'Update'], irreversible: false,
    });
    await page.click('.confirmation-dialog-button.confirm');
    await idle(page);
    assert.deepEqual(sequence(), ['install_example(odd, false)', 'install_example(odd, true)']);
    assert.equal(await page.evaluate(() => window.pwned ?? null), null);
    // the answered question leaves the page before the next action looks for one
    await page.waitForFunction(() => !document.querySelector('.confirmation-dialog'), null, { timeout: 5000 });

    // Reset of an example open in another window: the notice, no question; once it closed, the question
    current = catalogue({ examples: catalogue().examples.map((e) => (e.id === 'odd'
        ? { ...e, revision: 2, openInWindow: 'document-other' } : e)) });
    await page.evaluate(() => window.arborixApp.examplesModule.loadCatalogue());
    session.shell.calls.length = 0;
    await page.click('[data-example-id="odd"] .example-action[data-action="reset"]');
    await idle(page);
    assert.equal(await notice(page), `\u201c${HOSTILE}\u201d is open in another window. Close it first, then reset.`);
    assert.equal(await page.$('.confirmation-dialog'), null);
    current = catalogue({ examples: catalogue().examples.map((e) => (e.id === 'odd' ? { ...e, revision: 2 } : e)) });
    await page.click('[data-example-id="odd"] .example-action[data-action="reset"]');
    await page.waitForSelector('.confirmation-dialog');
    assert.equal(await page.textContent('.confirmation-dialog-title'), 'Reset example');
    await page.click('.confirmation-dialog-button.confirm');
    await idle(page);
    assert.deepEqual(sequence(), ['install_example(odd, true)']);
});

test('the folder row: choose, cancel, use the default, reveal, and the states of the body', async () => {
    let current = catalogue({ folder: { path: '/home/ann/Arborix/Examples', isDefault: true, exists: false, writable: true } });
    const page = await openExamples('document-folder', () => current);
    // no folder chosen yet: the cards show, with Choose and without Use default
    assert.deepEqual(await page.$$eval('.examples-folder-row button', (b) => b.map((x) => x.textContent)), ['Choose\u2026', 'Reveal']);
    assert.equal((await names(page)).length, 5);

    session.shell.calls.length = 0;
    session.shell.command('choose_examples_folder', () => null);
    await page.click('.examples-folder-row button:text-is("Choose\u2026")');
    await idle(page);
    assert.deepEqual(session.shell.callNames(), ['choose_examples_folder']);

    current = catalogue({ folder: { path: '/data/examples', isDefault: false, exists: true, writable: false } });
    session.shell.command('choose_examples_folder', () => current.folder);
    await page.click('.examples-folder-row button:text-is("Choose\u2026")');
    await idle(page);
    await page.waitForSelector('.examples-folder-warning');
    assert.deepEqual(await page.$$eval('.examples-folder-row button', (b) => b.map((x) => x.textContent)), ['Change\u2026', 'Reveal', 'Use default']);
    assert.equal(await page.textContent('.examples-folder-warning'), 'Not writable');

    session.shell.calls.length = 0;
    await page.click('.examples-folder-row button:text-is("Reveal")');
    await page.click('[data-example-id="ex2"] .example-action[data-action="reveal"]');
    assert.deepEqual(session.shell.callsOf('reveal_examples_folder').map((c) => c.args), [{ exampleId: null }, { exampleId: 'ex2' }]);

    // a stored setting that cannot be used: no cards until it is fixed
    current = catalogue({ folder: null, settingsError: 'The examples folder /gone does not exist' });
    session.shell.command('reset_examples_folder', () => {
        current = catalogue();
        return current.folder;
    });
    await page.evaluate(() => window.arborixApp.examplesModule.loadCatalogue());
    const body = await page.textContent('.examples-body .examples-message');
    assert.equal(body, 'Examples folder needs attentionThe examples folder /gone does not existChoose a folder or restore the default before opening examples.');
    assert.deepEqual(await page.$$eval('.examples-folder-row button', (b) => b.map((x) => x.textContent)), ['Choose\u2026', 'Use default']);
    await page.click('.examples-folder-row button:text-is("Use default")');
    await idle(page);
    assert.equal((await names(page)).length, 5);

    session.shell.command('reset_examples_folder', () => { throw new Error('Failed to store the setting'); });
    await page.evaluate(() => window.arborixApp.examplesModule.useDefaultFolder());
    assert.equal(await notice(page), 'error: Failed to store the setting');

    // the catalogue cannot be read; the catalogue has no examples
    session.shell.command('get_examples_catalogue', () => { throw new Error('Catalogue task failed: no manifest'); });
    await page.evaluate(() => window.arborixApp.examplesModule.loadCatalogue());
    assert.equal(await page.textContent('.examples-body .examples-message'), 'Examples are unavailableCatalogue task failed: no manifest');
    session.shell.command('get_examples_catalogue', () => catalogue({ examples: [] }));
    await page.evaluate(() => window.arborixApp.examplesModule.loadCatalogue());
    assert.equal(await page.textContent('.examples-body .examples-message'), 'No examples are bundled with this version.');
});

test('Info opens the example\'s section of the documentation', async () => {
    const page = await openExamples('document-info');
    await page.click('[data-example-id="ex10"] .example-action[data-action="info"]');
    const state = await page.evaluate(() => {
        const m = window.arborixApp.documentationModule;
        const entry = m.history[m.historyIndex];
        return [window.arborixApp.currentPage, entry.pageId, entry.anchorId];
    });
    assert.deepEqual(state, ['documentation', 'examples', 'example-10']);
});
