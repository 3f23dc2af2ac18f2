// The shared widgets in a real page: the confirmation dialog, committing a pending
// edit, the workspace loading dialog, and markup built from hostile texts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRig } from '../support/rig.mjs';
import { looksRight } from '../support/looks-right.mjs';

let rig;
let session;
let page;
before(async () => {
    rig = await startRig();
    session = await rig.newSession();
    page = await session.openWindow('document-widgets');
    await session.settled(page);
});
after(async () => {
    await session?.close();
    await rig?.close();
});

const HOSTILE = '<img src=x onerror="window.pwned=1">"quoted" & \'single\'';

const dialogGone = () => page.waitForFunction(() => !document.querySelector('.confirmation-dialog-overlay'));

test('a question without options, shown as plain text in the orange box', async () => {
    await page.evaluate(() => {
        window.answer = window.confirmationDialog.show();
    });
    const texts = await page.evaluate(() => Object.fromEntries(['title', 'question', 'item', 'irreversible', 'close']
        .map((part) => [part, document.querySelector(`.confirmation-dialog-${part}`)?.textContent ?? null])));
    assert.deepEqual(texts, {
        title: 'Delete', question: 'Are you sure you want to delete this item?', item: '',
        irreversible: 'This cannot be undone.', close: '\u00d7',
    });
    assert.deepEqual(await page.$$eval('.confirmation-dialog-actions button', (b) => b.map((x) => x.textContent)), ['Cancel', 'Delete']);
    await page.waitForFunction(() => document.activeElement?.classList.contains('cancel'));
    await looksRight(page, {
        session, screenshot: 'confirmation-default',
        visible: ['.confirmation-dialog', '.confirmation-dialog-button'],
        uncovered: ['.confirmation-dialog-button', '.confirmation-dialog-close'],
        unclipped: ['.confirmation-dialog-title', '.confirmation-dialog-question', '.confirmation-dialog-button'],
        colours: [{ selector: '.confirmation-dialog', colour: '#F6510C', at: [8, 60] }],
    });
    await page.keyboard.press('Enter'); // the focused button is Cancel
    assert.equal(await page.evaluate(() => window.answer), false);
    await dialogGone();
});

test('each way of answering resolves as it should, and takes the dialog down', async () => {
    const ways = [
        ['the close button', (p) => p.click('.confirmation-dialog-close'), false],
        ['Cancel', (p) => p.click('.confirmation-dialog-button.cancel'), false],
        ['the confirm button', (p) => p.click('.confirmation-dialog-button.confirm'), true],
        ['a click beside the box', (p) => p.mouse.click(5, 5), false],
        ['a click inside the box', async (p) => {
            await p.click('.confirmation-dialog-question');
            await p.click('.confirmation-dialog-button.confirm');
        }, true],
        ['Escape', (p) => p.keyboard.press('Escape'), false],
    ];
    for (const [way, act, expected] of ways) {
        await page.evaluate((item) => {
            window.answer = window.confirmationDialog.confirmDeleteInput(item);
        }, HOSTILE);
        assert.equal(await page.textContent('.confirmation-dialog-item'), HOSTILE);
        assert.equal(await page.evaluate(() => document.querySelector('.confirmation-dialog img')), null);
        await act(page);
        assert.equal(await page.evaluate(() => window.answer), expected, way);
        await dialogGone();
        assert.equal(await page.evaluate(() => window.pwned), undefined);
    }
});

test('the neutral question of a changed example', async () => {
    await page.evaluate(() => {
        window.answer = window.confirmationDialog.confirmOverwriteExample('Carbon decay', ['a.csv', 'b.csv', 'c.csv', 'd.csv', 'e.csv']);
    });
    assert.equal(await page.textContent('.confirmation-dialog-question'),
        'You have changed files in \u201cCarbon decay\u201d. Replace them with the original?');
    assert.equal(await page.textContent('.confirmation-dialog-item'), 'a.csv, b.csv, c.csv and 2 more');
    assert.equal(await page.$('.confirmation-dialog-irreversible'), null);
    assert.deepEqual(await page.$$eval('.confirmation-dialog-actions button', (b) => b.map((x) => x.textContent)), ['Keep my changes', 'Replace']);
    await looksRight(page, {
        session, screenshot: 'confirmation-neutral',
        unclipped: ['.confirmation-dialog-question', '.confirmation-dialog-item', '.confirmation-dialog-button'],
        colours: [{ selector: '.confirmation-dialog.neutral', colour: '#6CCC15', at: [8, 60] }],
    });
    await page.click('.confirmation-dialog-button.confirm');
    assert.equal(await page.evaluate(() => window.answer), true);
    await dialogGone();
});

test('a dialog shown while the last one is being taken down stays and works', async () => {
    const answers = await page.evaluate(async () => {
        const first = window.confirmationDialog.show({ title: 'First' });
        document.querySelector('.confirmation-dialog-button.confirm').click();
        const second = window.confirmationDialog.show({ title: 'Second' });
        await new Promise((r) => setTimeout(r, 400)); // past the 200 ms removal of the first
        const shown = [...document.querySelectorAll('.confirmation-dialog-title')].map((t) => t.textContent);
        // a key meant for the first dialog's listener no longer reaches it
        document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
        return { first: await first, second: await second, shown };
    });
    assert.deepEqual(answers, { first: true, second: false, shown: ['Second'] });
    await dialogGone();
});

test('a dialog replaced before it was answered answers false', async () => {
    const answers = await page.evaluate(async () => {
        const first = window.confirmationDialog.show({ title: 'First' });
        const second = window.confirmationDialog.show({ title: 'Second' });
        const firstAnswer = await first;
        document.querySelector('.confirmation-dialog-overlay:not(.closing) .confirmation-dialog-button.confirm')?.click();
        const overlays = document.querySelectorAll('.confirmation-dialog-overlay:not(.closing)').length;
        return { first: firstAnswer, second: await second, overlays };
    });
    assert.deepEqual(answers, { first: false, second: true, overlays: 0 });
    await dialogGone();
});

test('committing the focused field before a save', async () => {
    // focus, the field's markup, what must have happened, the answer
    const cases = [
        ['nothing', null, [], false],
        ['a button', '<button id="f">b</button>', [], false],
        ['an input with commitPendingEdit and a change handler',
            '<input id="f" onchange="window.trace.push(\'change\')">', ['pending'], true],
        ['an input whose change handler returns a slow promise',
            '<input id="f" onchange="return window.slowUpdate(event)">', ['update started change false', 'update done'], true],
        ['a text area with a blur handler', '<textarea id="f" onblur="window.trace.push(event.type)"></textarea>', ['blur'], true],
        ['a select with an input handler', '<select id="f" oninput="window.trace.push(event.type)"><option>a</option></select>', ['input'], true],
        ['an input without handlers', '<input id="f">', ['bubbled change'], true],
    ];
    for (const [name, markup, trace, answer] of cases) {
        const result = await page.evaluate(async ([html, withPending]) => {
            window.trace = [];
            window.slowUpdate = (event) => {
                window.trace.push(`update started ${event.type} ${event.bubbles}`);
                return new Promise((r) => setTimeout(() => {
                    window.trace.push('update done');
                    r();
                }, 100));
            };
            const host = document.createElement('div');
            host.id = 'commit-host';
            host.innerHTML = html ?? '';
            document.body.append(host);
            const field = document.getElementById('f');
            if (field && withPending) {
                field.commitPendingEdit = async () => {
                    window.trace.push('pending');
                };
            }
            const onDocumentChange = () => window.trace.push('bubbled change');
            document.addEventListener('change', onDocumentChange);
            field?.focus();
            const committed = await window.ArborixUtils.commitActiveFormControl(document);
            const focused = document.activeElement === field;
            const trace = [...window.trace]; // taking the field away blurs it once more
            document.removeEventListener('change', onDocumentChange);
            host.remove();
            return { trace, committed, focused };
        }, [markup, name.includes('commitPendingEdit')]);
        assert.deepEqual(result.trace, trace, name);
        assert.equal(result.committed, answer, name);
        if (markup && answer) assert.equal(result.focused, true, `${name}: the field keeps the focus`);
    }
    const failure = await page.evaluate(async () => {
        const input = document.createElement('input');
        input.setAttribute('onchange', 'return Promise.reject(new Error("value out of range"))');
        document.body.append(input);
        input.focus();
        try {
            await window.ArborixUtils.commitActiveFormControl();
            return 'committed';
        } catch (error) {
            return error.message;
        } finally {
            input.remove();
        }
    });
    assert.equal(failure, 'value out of range');
});

test('the loading dialog: nesting, steps, the label, the bar never falling back', async () => {
    const states = await page.evaluate(async () => {
        const d = window.workspaceLoadingDialog;
        const read = () => ({
            shown: !document.getElementById('workspace-loading-overlay').hidden,
            inert: document.getElementById('app').hasAttribute('inert'),
            title: document.getElementById('workspace-loading-title').textContent,
            text: document.getElementById('workspace-loading-text').textContent,
            aria: document.getElementById('workspace-loading-text').getAttribute('aria-label'),
            detail: document.getElementById('workspace-loading-detail').textContent,
            fill: document.getElementById('workspace-loading-fill').style.width,
        });
        const out = {};
        d.show();
        d.show('Importing Botaniq workspace');
        d.hideStaticOverlay(); // does nothing while shown
        out.nested = read();
        d.beginStep('data');
        d.setSubProgress(2, 3, 'weather.csv (1/3)');
        out.data = read();
        d.beginStep('preparing');
        out.back = read();
        d.setSubProgress(1, 2);
        out.subOfEarlier = read();
        d.hide();
        out.afterOneHide = read();
        d.hide();
        out.afterTwoHides = read();
        d.hide(); // one hide too many changes nothing
        d.setSteps(['model', 'views3d']);
        d.show();
        d.beginStep('views3d');
        out.subset = read();
        d.setSubProgress(1, 1);
        out.subsetEnd = read();
        d.hide();
        try {
            await d.run('Opening workspace', async () => {
                throw new Error('broken file');
            });
        } catch (error) {
            out.runFailure = error.message;
        }
        out.afterRun = read();
        out.count = d.showCount;
        return out;
    });
    assert.deepEqual(states.nested, { shown: true, inert: true, title: 'Importing Botaniq workspace', text: 'Opening workspace ... 0 %',
        aria: 'Opening workspace 0 percent', detail: '', fill: '0%' });
    assert.deepEqual(states.data, { ...states.nested, text: 'Loading data files ... 30 %', aria: 'Loading data files 30 percent',
        detail: 'weather.csv (1/3)', fill: '30%' });
    assert.deepEqual(states.back, { ...states.data, text: 'Preparing workspace ... 30 %', aria: 'Preparing workspace 30 percent', detail: '' });
    assert.deepEqual(states.subOfEarlier, states.back);
    assert.equal(states.afterOneHide.shown, true);
    assert.equal(states.afterTwoHides.shown, false);
    assert.equal(states.afterTwoHides.inert, false);
    assert.equal(states.subset.text, 'Preparing 3D views ... 33 %'); // 10 of 30
    assert.equal(states.subsetEnd.text, 'Preparing 3D views ... 100 %');
    assert.equal(states.runFailure, 'broken file');
    assert.deepEqual([states.afterRun.shown, states.afterRun.inert, states.count], [false, false, 0]);
});

test('the loading dialog sits above every other dialog and builds its markup where a page has none', async () => {
    await page.evaluate(() => {
        window.confirmationDialog.show({ title: 'Underneath' });
        window.workspaceLoadingDialog.show('Opening workspace');
        window.workspaceLoadingDialog.beginStep('components');
        window.workspaceLoadingDialog.setDetail('a very long file name that goes on and on and on and on and on and on and on and on.csv');
    });
    await looksRight(page, {
        session, screenshot: 'loading-over-confirmation',
        visible: ['.workspace-loading-dialog'],
        uncovered: ['.workspace-loading-dialog', '#workspace-loading-text'],
        unclipped: ['#workspace-loading-title', '#workspace-loading-text'],
        colours: [{ selector: '.workspace-loading-bar', colour: '#6CCC15', at: [3, 3] }],
    });
    // the long detail line is cut with an ellipsis on one line, not wrapped
    assert.equal(await page.evaluate(() => {
        const d = document.getElementById('workspace-loading-detail');
        return d.scrollWidth > d.clientWidth && getComputedStyle(d).textOverflow === 'ellipsis' && d.getClientRects().length === 1;
    }), true);
    await page.evaluate(() => {
        window.workspaceLoadingDialog.hide();
        window.confirmationDialog.hide();
    });
    await dialogGone();

    // an auxiliary window's page without the static markup
    rig.server.addFixture('/test-bare-window.html', '<!DOCTYPE html><html><head>'
        + '<link rel="stylesheet" href="/app.css"></head><body><div id="app"></div>'
        + '<script type="module" src="/workspace-loading.js"></script></body></html>');
    const bare = await session.openWindow('data-preview-input-1', { path: '/test-bare-window.html' });
    await bare.waitForFunction(() => window.workspaceLoadingDialog);
    const built = await bare.evaluate(() => {
        window.workspaceLoadingDialog.show();
        window.workspaceLoadingDialog.beginStep('model');
        const overlay = document.getElementById('workspace-loading-overlay');
        return [overlay.parentElement === document.body, !overlay.hidden,
            document.getElementById('workspace-loading-text').textContent];
    });
    assert.deepEqual(built, [true, true, 'Loading model ... 40 %']);
    await bare.close();
});

test('texts and handler arguments built into markup stay texts and arguments', async () => {
    const values = [HOSTILE, '</script><script>window.pwned=1</script>', 'input-1', "it's \"x\"", ['a', { b: 1 }], null, 3.5];
    const received = await page.evaluate(async (list) => {
        const { escapeHtml, jsArg } = window.ArborixUtils;
        const host = document.createElement('div');
        host.innerHTML = list.map((v, i) => `<button id="b${i}" onclick="window.got.push(${jsArg(v)})">${escapeHtml(JSON.stringify(v))}</button>`).join('');
        document.body.append(host);
        window.got = [];
        for (let i = 0; i < list.length; i++) document.getElementById(`b${i}`).click();
        const labels = [...host.querySelectorAll('button')].map((b) => b.textContent);
        host.remove();
        return { got: window.got, labels, pwned: window.pwned ?? null, scripts: document.querySelectorAll('body script:not([src])').length };
    }, values);
    assert.deepEqual(received.got, values);
    assert.deepEqual(received.labels, values.map((v) => JSON.stringify(v)));
    assert.equal(received.pwned, null);
});

test('numbers are formatted in the page\'s language', async () => {
    const texts = await page.evaluate(() => [
        window.ArborixUtils.formatNumber(1234567.5, { useGrouping: true }),
        window.ArborixUtils.formatNumber(1 / 3, { sigDigits: 6, maxDecimals: 6 }),
        window.ArborixUtils.formatNumber(2.5e-7),
    ]);
    assert.deepEqual(texts, ['1,234,567.5', '0.333333', '2.5e-7']);
    assert.deepEqual(session.errorsOf(page), []);
    assert.deepEqual(session.offOriginRequests(), []);
});
