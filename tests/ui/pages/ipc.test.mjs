// ui/ipc.js against the fake shell: commands and their errors, events addressed to
// windows, messages between two windows, dialogs and files.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRig } from '../support/rig.mjs';

let rig;
let session;
let first;
let second;
before(async () => {
    rig = await startRig();
    rig.server.addFixture('/test-blank.html', '<!DOCTYPE html><html><head><title>t</title></head><body></body></html>');
    session = await rig.newSession();
    first = await session.openWindow('document-first', { path: '/test-blank.html' });
    second = await session.openWindow('dashboard-settings-document-first', { path: '/test-blank.html' });
    for (const page of [first, second]) {
        await page.evaluate(async () => {
            window.ipc = await import('/ipc.js');
        });
    }
});
after(async () => {
    await session?.close();
    await rig?.close();
});

test('a command answers its value, and a failure rejects with the error text', async () => {
    session.shell.command('echo', (args) => args);
    session.shell.command('explode', () => {
        throw new Error('poisoned lock: another task failed inside');
    });
    const answers = await first.evaluate(async () => {
        const value = await window.ipc.invoke('echo', { text: '\u2028 <b>', n: [1, 2.5] });
        const errors = [];
        for (const name of ['explode', 'no_such_command']) {
            try {
                await window.ipc.invoke(name);
            } catch (error) {
                errors.push([typeof error, error]);
            }
        }
        return { value, errors, shell: window.ipc.hasShell(), label: window.ipc.currentWindowLabel() };
    });
    assert.deepEqual(answers, {
        value: { text: '\u2028 <b>', n: [1, 2.5] },
        errors: [['string', 'poisoned lock: another task failed inside'], ['string', 'Command no_such_command not found']],
        shell: true,
        label: 'document-first',
    });
    assert.deepEqual(session.shell.callsOf('echo'), [{ name: 'echo', args: { text: '\u2028 <b>', n: [1, 2.5] }, label: 'document-first' }]);
});

test('a window hears only the back-end events about itself', async () => {
    await first.evaluate(async () => {
        window.heard = [];
        window.stopRuns = await window.ipc.listenForWindow('simulation-progress', (payload) => window.heard.push(payload.percent ?? payload));
        window.everything = [];
        await window.ipc.listen('examples-folder-changed', (payload, record) => window.everything.push([record.event, payload, record.source]));
    });
    await session.shell.emit('simulation-progress', { windowLabel: 'document-other', percent: 10 });
    await session.shell.emit('simulation-progress', { windowLabel: 'document-first', percent: 20 });
    await session.shell.emit('simulation-progress', { percent: 30 }); // addressed to no window
    await session.shell.emit('simulation-progress', 'document-first');
    await session.shell.emit('examples-folder-changed', { path: '/x' });
    assert.deepEqual(await first.evaluate(() => [window.heard, window.everything]),
        [[20, 'document-first'], [['examples-folder-changed', { path: '/x' }, null]]]);
    await first.evaluate(() => window.stopRuns());
    await session.shell.emit('simulation-progress', { windowLabel: 'document-first', percent: 40 });
    assert.deepEqual(await first.evaluate(() => window.heard), [20, 'document-first']);
});

test('windows talk to each other by label, and an event to all reaches all', async () => {
    for (const page of [first, second]) {
        await page.evaluate(async () => {
            window.messages = [];
            await window.ipc.listen('dashboard-settings', (payload, record) => window.messages.push({ ...payload, from: record.source, to: record.target }));
            await window.ipc.once('settings-window-ready', (payload) => window.messages.push(`ready ${payload}`));
        });
    }
    await first.evaluate(() => window.ipc.emitTo('dashboard-settings-document-first', 'dashboard-settings', { itemId: 'chart-1' }));
    await second.evaluate(() => window.ipc.emit('settings-window-ready', 'once'));
    await second.evaluate(() => window.ipc.emit('settings-window-ready', 'twice'));
    await second.waitForFunction(() => window.messages.length === 2);
    await first.waitForFunction(() => window.messages.length === 1);
    assert.deepEqual(await first.evaluate(() => window.messages), ['ready once']);
    assert.deepEqual(await second.evaluate(() => window.messages),
        [{ itemId: 'chart-1', from: 'document-first', to: 'dashboard-settings-document-first' }, 'ready once']);
    assert.deepEqual(session.shell.events.map((e) => [e.from, e.event, e.target]), [
        ['document-first', 'dashboard-settings', 'dashboard-settings-document-first'],
        ['dashboard-settings-document-first', 'settings-window-ready', null],
        ['dashboard-settings-document-first', 'settings-window-ready', null],
    ]);
    // a window looked up by label
    const found = await first.evaluate(async () => {
        const w = await window.ipc.windowByLabel('dashboard-settings-document-first');
        const missing = await window.ipc.windowByLabel('data-preview-input-9');
        await w.hide();
        return [w.label, missing];
    });
    assert.deepEqual(found, ['dashboard-settings-document-first', null]);
    assert.deepEqual(session.shell.windowOps.at(-1), { from: 'document-first', label: 'dashboard-settings-document-first', op: 'hide', args: [] });
});

test('dialogs, the text of a chosen file, and addresses', async () => {
    session.shell.dialogAnswers.open.push('/data/weather.csv');
    session.shell.dialogAnswers.confirm.push(true, false);
    session.shell.files.set('/data/weather.csv', 'time;temp\n0;12.5\n');
    const result = await first.evaluate(async () => {
        const path = await window.ipc.openFileDialog({ filters: [{ name: 'CSV', extensions: ['csv'] }] });
        const text = await window.ipc.readTextFile(path);
        let refused = null;
        try {
            await window.ipc.readTextFile('/data/other.csv');
        } catch (error) {
            refused = error;
        }
        const answers = [await window.ipc.confirm('Delete the input?'), await window.ipc.confirm('Really?')];
        // the page's own confirm is the shell's too, and answers later
        const pageConfirm = window.confirm('Page question') instanceof Promise;
        window.ipc.alert('Failed to save workspace: disk full');
        await window.ipc.openUrl('https://example.org/docs');
        return { path, text, refused, answers, pageConfirm, cancelled: await window.ipc.saveFileDialog() };
    });
    assert.deepEqual(result, {
        path: '/data/weather.csv', text: 'time;temp\n0;12.5\n', refused: 'path not allowed: /data/other.csv',
        answers: [true, false], pageConfirm: true, cancelled: null,
    });
    assert.deepEqual(session.shell.dialogLog.map((d) => [d.kind, d.args[0]]), [
        ['open', { filters: [{ name: 'CSV', extensions: ['csv'] }] }],
        ['confirm', 'Delete the input?'], ['confirm', 'Really?'], ['confirm', 'Page question'],
        ['message', 'Failed to save workspace: disk full'], ['save', {}],
    ]);
    assert.deepEqual(session.shell.opened, ['https://example.org/docs']);
});

test('serial writes through the shell keep one write per key in flight', async () => {
    let release;
    session.shell.command('sim_set_parameter_value', async (args) => {
        if (args.value === 1) await new Promise((r) => { release = r; });
        return args.value;
    });
    const pending = first.evaluate(async () => {
        const gate = window.ipc.serialWrites('parameter:k');
        const write = (value) => gate(() => window.ipc.invoke('sim_set_parameter_value', { name: 'k', value }));
        return Promise.all([write(1), write(2), write(3)]);
    });
    while (!release) await new Promise((r) => setTimeout(r, 10));
    assert.deepEqual(session.shell.callsOf('sim_set_parameter_value').map((c) => c.args.value), [1]);
    release();
    assert.deepEqual(await pending, [1, 3, 3]);
    assert.deepEqual(session.shell.callsOf('sim_set_parameter_value').map((c) => c.args.value), [1, 3]);
});

test('without the shell every call fails or does nothing, visibly', async () => {
    const plain = await session.openWindow('plain', { path: '/test-blank.html', shell: false });
    const result = await plain.evaluate(async () => {
        const ipc = await import('/ipc.js');
        const outcome = async (promise) => promise.then((v) => ['ok', v], (e) => ['error', e]);
        return {
            shell: ipc.hasShell(),
            label: ipc.currentWindowLabel(),
            invoke: await outcome(ipc.invoke('get_document')),
            unlisten: typeof (await ipc.listen('x', () => {})),
            window: await ipc.windowByLabel('main'),
            emit: await outcome(ipc.emit('x', 1)),
        };
    });
    assert.deepEqual(result, {
        shell: false, label: null, invoke: ['error', 'The desktop shell is not available'], unlisten: 'function',
        window: null, emit: ['error', 'The desktop shell is not available'],
    });
    await plain.close();
});
