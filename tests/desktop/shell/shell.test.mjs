// The desktop shell end to end: the real GTK and WebKitGTK shell (its test
// host, tests/desktop/shell/host) driven by WebKitWebDriver, asserting what
// the pages receive and what the screen shows. Run by ctest (label
// `desktop`) on a virtual display with a window manager.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import fs from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import { launch, run, until } from '../webdriver.mjs';

const binary = process.env.ARBORIX_SHELL_HOST;
assert.ok(binary, 'ARBORIX_SHELL_HOST names the test host');

let work;
let server;
let origin;
let app;
let env;
const files = {};

// A local web server: a page that talks to the shell directly, a script and
// an address that pages of the application must not reach.
async function startServer() {
    server = http.createServer((request, response) => {
        if (request.url === '/page.html') {
            response.writeHead(200, { 'Content-Type': 'text/html' });
            response.end(`<!DOCTYPE html><title>outside</title><script>
                window.apiType = typeof window.__ARBORIX__;
                const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.arborix;
                if (!handler) window.result = { missing: true };
                else handler.postMessage({ cmd: 'touch', args: '{}' }).then(
                    (value) => { window.result = { value: value === undefined ? 'undefined' : value }; },
                    (error) => { window.result = { error: String(error) }; });
            </script>`);
        } else if (request.url === '/evil.js') {
            response.writeHead(200, { 'Content-Type': 'text/javascript', 'Access-Control-Allow-Origin': '*' });
            response.end('window.evil = true;');
        } else {
            response.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
            response.end('{"outside": true}');
        }
    });
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    origin = `http://127.0.0.1:${server.address().port}`;
}

// The pop-up menus of the host on the screen: windows of its class that the window
// manager does not frame (so children of the root window) typed as menus.
async function popupMenus() {
    const menus = [];
    const ids = await run('xdotool', ['search', '--onlyvisible', '--maxdepth', '1', '--classname', '^arborix_shell_host$'])
        .then((found) => found.split('\n').filter(Boolean), () => []);  // xdotool answers 1 when it finds none
    for (const id of ids) {
        const type = await run('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE']).catch(() => '');
        if (/_NET_WM_WINDOW_TYPE_(POPUP|DROPDOWN)_MENU/.test(type)) menus.push(id);
    }
    return menus;
}

async function ready(session) {
    await session.waitFor("return document.getElementById('status') && document.getElementById('status').textContent.startsWith('ready')");
}

before(async () => {
    work = await fs.mkdtemp(path.join(os.tmpdir(), 'arborix-shell-'));
    await startServer();
    files.picked = path.join(work, 'picked.csv');
    files.neighbour = path.join(work, 'neighbour.csv');
    files.backEnd = path.join(work, 'chosen by the back end.arbx');
    files.dialogs = path.join(work, 'dialogs.jsonl');
    await fs.writeFile(files.picked, 'time,value\n0,1.5\n');
    await fs.writeFile(files.neighbour, 'not picked');
    await fs.writeFile(files.dialogs, [
        JSON.stringify({ path: files.picked }),
        JSON.stringify({ cancel: true }),
        JSON.stringify({ path: files.backEnd }),
        JSON.stringify({ confirm: true }),
    ].join('\n') + '\n');
    env = { XDG_DATA_HOME: path.join(work, 'data'), ARBORIX_TEST_DIALOGS: files.dialogs };
    app = await launch({ binary, args: ['--allow-navigation', `${origin}/`], env });
    await app.switchToLabel('main');
    await ready(app);
});

after(async () => {
    if (app) await app.quit();
    if (server) server.close();
    // A web process that is still ending may write its shader cache while the folder goes.
    if (work) await fs.rm(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

describe('calls', () => {
    test('echo answers its argument as it was sent, line separators and a megabyte included', async () => {
        const same = await app.executeAsync(`
            const done = arguments[arguments.length - 1];
            const values = ['a\\u2028b\\u2029c', { nested: [1, 2.5, null, true, 'é', '\\u0000'] },
                            'x'.repeat(1 << 20) + '\\u2028end'];
            Promise.all(values.map((value) => window.__ARBORIX__.core.invoke('echo', { value })))
                .then((answers) => done(answers.map((answer, i) => JSON.stringify(answer) === JSON.stringify(values[i]))),
                      (error) => done(String(error)));`);
        assert.deepEqual(same, [true, true, true]);
    });

    test('an answer of several megabytes arrives whole beside a small one, escapes and every UTF-8 length intact', async () => {
        // The host writes rows that the page rebuilds here and compares.
        const report = await app.executeAsync(`
            const done = arguments[arguments.length - 1];
            const rows = 60000;
            const label = (index) => 'row ' + index + ' "\u00e9"\\\\\\n\\t\\u2028 \u00b5m\u00b2 \ud83c\udf31 \\u0001';
            const api = window.__ARBORIX__;
            Promise.all([api.core.invoke('large_answer', { rows }), api.core.invoke('echo', { value: 'after' })])
                .then(([answer, after]) => {
                    let wrong = 0;
                    for (let index = 0; index < rows; index += 1) {
                        const row = answer.rows[index];
                        if (!row || row.index !== index || row.label !== label(index) ||
                            row.value !== index * 0.25 - 1e-7 || Object.keys(row).length !== 3) wrong += 1;
                    }
                    done({ count: answer.rows.length, wrong, bytes: JSON.stringify(answer).length, after });
                }, (error) => done(String(error)));`);
        assert.equal(typeof report, 'object', String(report));
        assert.deepEqual({ count: report.count, wrong: report.wrong, after: report.after },
            { count: 60000, wrong: 0, after: 'after' });
        assert.ok(report.bytes > 5_000_000, `${report.bytes} characters`);
    });

    test('failures come as their text', async () => {
        assert.deepEqual(await app.call('fail', { message: 'Failed to read file: gone' }),
            { rejected: 'Failed to read file: gone', type: 'string' });
        assert.deepEqual(await app.call('Echo', {}), { rejected: 'Command Echo not found', type: 'string' });
        assert.deepEqual(await app.call('not_json', {}), { rejected: 'the answer is not JSON', type: 'string' });
        assert.deepEqual(await app.call('plugin:fs|read_dir', { path: '/' }),
            { rejected: 'Command plugin:fs|read_dir not allowed by ACL', type: 'string' });
    });

    test('a typed array is a byte body', async () => {
        const lengths = await app.executeAsync(`
            const done = arguments[arguments.length - 1];
            const bytes = new Uint8Array(256).map((_, i) => i);
            Promise.all([window.__ARBORIX__.core.invoke('bytes_length', bytes),
                         window.__ARBORIX__.core.invoke('bytes_length', bytes.buffer.slice(0, 10))]).then(done, (e) => done(String(e)));`);
        assert.deepEqual(lengths, [256, 10]);
    });

    test('a page from a local web server gets no answer and runs nothing', async () => {
        await app.navigate(`${origin}/page.html`);
        const result = await app.waitFor('return window.result');
        assert.deepEqual(result, { value: 'undefined' });
        assert.equal(await app.execute('return window.apiType'), 'undefined');
        await app.navigate('arborix://app/index.html');
        await ready(app);
        assert.deepEqual(await app.call('touches'), { ok: 0 });
    });
});

describe('large answers', () => {
    test('answers settle in the order the back end gave them, large or small, before an event sent after them', async () => {
        const report = await app.executeAsync(`
            const done = arguments[arguments.length - 1];
            const api = window.__ARBORIX__;
            // Every escape of JSON and characters of one to four UTF-8 bytes: answers of megabytes.
            const large = '"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\\u2028\\u2029 \u00e9 \u00b5m\u00b2 \u2713 \ud83c\udf31 </script>'.repeat(30000);
            const order = [];
            const heard = new Promise((resolve) => api.event.once('released', (event) => {
                order.push('event');
                resolve(event.payload);
            }));
            const answers = [
                api.core.invoke('hold', { value: large })
                    .then((value) => order.push(value === large ? 'large' : 'large, changed')),
                api.core.invoke('hold', { value: 'small' }).then((value) => order.push(value)),
                api.core.invoke('hold', { value: [large, { nested: large }] }).then((value) =>
                    order.push(value[0] === large && value[1].nested === large ? 'two large' : 'two large, changed')),
            ];
            api.core.invoke('release', { event: 'released' })
                .then(() => Promise.all([...answers, heard]))
                .then((settled) => done({ order, payload: settled[3] }), (error) => done(String(error)));`);
        assert.deepEqual(report, { order: ['large', 'small', 'two large', 'event'], payload: { released: 3 } });
    });
});

describe('events', () => {
    test('a thousand events from a back-end thread arrive in order', async () => {
        await app.execute('window.heard.length = 0');
        assert.deepEqual(await app.call('emit_events', { event: 'tick', count: 1000 }), { ok: null });
        await app.waitFor("return window.heard.filter((e) => e.event === 'tick').length >= 1000", { timeout: 20000 });
        const order = await app.execute(`
            const ticks = window.heard.filter((e) => e.event === 'tick');
            return { count: ticks.length, inOrder: ticks.every((e, i) => e.payload.index === i),
                     target: ticks[0].target, source: ticks[0].source };`);
        assert.deepEqual(order, { count: 1000, inOrder: true, target: 'main', source: null });
    });

    test('emitTo reaches only its window, and a window hears another window emit', async () => {
        assert.deepEqual(await app.call('open_window', { label: 'second' }), { ok: null });
        assert.deepEqual(await app.call('listen_once', { label: 'second', event: 'hello' }), { ok: null });
        await app.switchToLabel('second');
        await ready(app);
        await app.execute('window.heard.length = 0');
        const mainHandle = await app.switchToLabel('main');
        await app.execute('window.heard.length = 0');

        await app.executeAsync(`const done = arguments[arguments.length - 1];
            window.__ARBORIX__.event.emitTo('second', 'ping', { n: 1 }).then(() => done(true), (e) => done(String(e)));`);
        assert.deepEqual(await app.call('emit_to', { label: 'second', event: 'ping', payload: { n: 2 } }), { ok: null });

        await app.switchToLabel('second');
        const pings = await app.waitFor(
            "const p = window.heard.filter((e) => e.event === 'ping'); return p.length >= 2 ? p : null");
        assert.deepEqual(pings, [
            { event: 'ping', payload: { n: 1 }, target: 'second', source: 'main' },
            { event: 'ping', payload: { n: 2 }, target: 'second', source: null },
        ]);
        await app.executeAsync(`const done = arguments[arguments.length - 1];
            window.__ARBORIX__.window.getCurrentWindow().emit('hello', { from: 'second' }).then(() => done(true));`);

        await app.switchTo(mainHandle);
        const hello = await app.waitFor("return window.heard.find((e) => e.event === 'hello')");
        assert.deepEqual(hello, { event: 'hello', payload: { from: 'second' }, target: null, source: 'second' });
        assert.equal(await app.execute("return window.heard.some((e) => e.event === 'ping')"), false);
        // The back end's one-shot listener on 'second' heard that page's event.
        assert.deepEqual(await app.call('heard'),
            { ok: [{ event: 'hello', payload: { from: 'second' }, source: 'second', target: null }] });
    });

    test('the close button asks the back end, which may keep the window; moves are reported', async () => {
        assert.deepEqual(await app.call('keep_open', { label: 'second', keep: true }), { ok: null });
        await app.execute('window.heard.length = 0');
        await run('wmctrl', ['-c', 'Host second']);
        const asked = await app.waitFor("return window.heard.find((e) => e.event === 'close-requested')");
        assert.deepEqual(asked.payload, { label: 'second' });
        assert.equal((await app.call('window_state', { label: 'second' })).ok.visible, true);
        await run('xdotool', ['search', '--name', '^Host second$', 'windowmove', '40', '50']);
        await app.waitFor(`return window.__ARBORIX__.core.invoke('window_events', { label: 'second' })
            .then((kinds) => kinds.includes('moved'))`);
        const events = (await app.call('window_events', { label: 'second' })).ok;
        assert.ok(events.includes('close-requested') && !events.includes('destroyed'), JSON.stringify(events));
        assert.deepEqual(await app.call('keep_open', { label: 'second', keep: false }), { ok: null });
    });

    test('a window closed from its page is gone', async () => {
        const closing = await app.executeAsync(`const done = arguments[arguments.length - 1];
            window.__ARBORIX__.window.getByLabel('second').then((second) => second.close())
                .then(() => done(true), (e) => done(String(e)));`);
        assert.equal(closing, true);
        await app.waitFor(`return window.__ARBORIX__.window.getByLabel('second').then((found) => found === null)`);
        assert.deepEqual(await app.call('window_state', { label: 'second' }),
            { rejected: 'window not found: second', type: 'string' });
    });
});

describe('pages', () => {
    test('module imports and fetch of the own store work', async () => {
        assert.equal(await app.execute('return window.hostModuleAnswer'), 42);
        const data = await app.executeAsync(`const done = arguments[arguments.length - 1];
            fetch('data.json').then((r) => r.json()).then(done, (e) => done(String(e)));`);
        assert.deepEqual(data, { fixture: 'fetched' });
    });

    test('a script or a request to http://127.0.0.1 is blocked', async () => {
        const outcome = await app.executeAsync(`const done = arguments[arguments.length - 1];
            const script = document.createElement('script');
            const loaded = new Promise((resolve) => {
                script.onload = () => resolve('loaded');
                script.onerror = () => resolve('blocked');
            });
            script.src = arguments[0] + '/evil.js';
            document.head.appendChild(script);
            const fetched = fetch(arguments[0] + '/data').then(() => 'fetched', () => 'refused');
            Promise.all([loaded, fetched]).then(([script, request]) => done({ script, request, evil: window.evil === true }));`,
            origin);
        assert.deepEqual(outcome, { script: 'blocked', request: 'refused', evil: false });
    });

    test('a file picked through the dialog hook reads, its neighbour does not', async () => {
        const outcome = await app.executeAsync(`const done = arguments[arguments.length - 1];
            const api = window.__ARBORIX__;
            (async () => {
                const picked = await api.dialog.open({ title: 'Select Data File', filters: [{ name: 'Text', extensions: ['csv'] }] });
                const text = await api.fs.readTextFile(picked);
                const neighbour = await api.fs.readTextFile(arguments[0]).then(() => 'read', (e) => e);
                const cancelled = await api.dialog.open({});
                return { picked, text, neighbour, cancelled };
            })().then(done, (e) => done(String(e)));`, files.neighbour);
        assert.deepEqual(outcome, {
            picked: files.picked,
            text: 'time,value\n0,1.5\n',
            neighbour: `path not allowed: ${files.neighbour}`,
            cancelled: null,
        });
        // The back end's own dialogs take the next answer.
        assert.deepEqual(await app.call('choose_file'), { ok: files.backEnd });
    });

    test('confirm answers a promise from the dialog hook; alert needs no answer', async () => {
        const answer = await app.executeAsync(`const done = arguments[arguments.length - 1];
            const shown = window.alert('Run failed');
            const asked = window.confirm('Delete the input?');
            Promise.resolve(asked).then((yes) => done({ shown: shown === undefined, promise: asked instanceof Promise, yes }));`);
        assert.deepEqual(answer, { shown: true, promise: true, yes: true });
    });

    test('no page leaves the application, and a link to a new window opens in its own window', async () => {
        const handles = (await app.windowHandles()).length;
        // The navigation starts at the page's next task and asks the shell first; a call
        // sent after that task reaches the shell behind the question, and its answer comes
        // back behind the shell's, so once it is answered the navigation was decided.
        const stayed = await app.executeAsync(`const done = arguments[arguments.length - 1];
            window.stayedHere = true;
            location.href = 'https://example.invalid/';
            setTimeout(() => window.__ARBORIX__.core.invoke('echo', { value: 'after' })
                .then((value) => done(value), (e) => done(String(e))), 0);`);
        assert.equal(stayed, 'after');
        assert.equal(await app.currentUrl(), 'arborix://app/index.html');
        assert.equal(await app.execute('return window.stayedHere === true'), true, 'the page was not left');
        await app.click(await app.find('#own-page'));
        await app.waitFor("return location.pathname === '/other.html' && document.getElementById('status').textContent.startsWith('ready')");
        assert.equal(await app.execute('return window.hostLabel'), 'main');
        assert.equal((await app.windowHandles()).length, handles);
        await app.navigate('arborix://app/index.html');
        await ready(app);
    });

    test("the menu's accelerator reaches the menu handler", async () => {
        assert.deepEqual(await app.call('set_menu'), { ok: null });
        await app.execute('window.heard.length = 0');
        await run('xdotool', ['search', '--name', '^Host main$', 'windowactivate', '--sync']);
        await run('xdotool', ['key', '--clearmodifiers', 'ctrl+k']);
        const byKey = await app.waitFor("return window.heard.find((e) => e.event === 'menu')");
        assert.deepEqual(byKey.payload, { id: 'say_hello' });
        // The bar in the window shows the new menu: F10 opens its first
        // submenu, whose first item is Say Hello.
        await app.execute('window.heard.length = 0');
        await run('xdotool', ['key', 'F10']);
        // The submenu is on the screen, holding the keyboard: the keys after it go to it,
        // in the order they are sent.
        await until('the submenu shown', async () => (await popupMenus()).length > 0);
        await run('xdotool', ['key', 'Down', 'Return']);
        const byBar = await app.waitFor("return window.heard.find((e) => e.event === 'menu')");
        assert.deepEqual(byBar.payload, { id: 'say_hello' });
    });

    test('the window shows its page on the screen', async () => {
        const state = await app.call('window_state', { label: 'main' });
        assert.equal(state.ok.visible, true);
        assert.equal(state.ok.title, 'Host main');
        assert.ok(state.ok.width >= 800 && state.ok.height >= 600, JSON.stringify(state.ok));
        const shot = path.join(work, 'screen.png');
        await run('import', ['-window', 'root', shot]);
        // The share of the screen painted in the host page's green.
        const share = Number(await run('convert', [shot, '-fill', 'black', '+opaque', '#6CCC15', '-fill', 'white',
            '-opaque', '#6CCC15', '-colorspace', 'gray', '-format', '%[fx:mean]', 'info:']));
        assert.ok(share > 0.1, `the page's colour covers ${share} of the screen`);
    });
});

describe('the end of the application', () => {
    test('a call whose answer comes after the loop has ended never reaches its page as a failure', async () => {
        // The host's whole output (its web processes' console lines too) through a pipe
        // into a file, and its exit code once every process writing there has ended.
        const output = path.join(work, 'end-output.txt');
        const status = path.join(work, 'end-status.txt');
        const wrapper = path.join(work, 'host-kept');
        await fs.writeFile(wrapper, `#!/bin/sh\n("${binary}" "$@"; echo $? >"${status}.part") 2>&1 | cat >"${output}"\n`
            + `mv "${status}.part" "${status}"\n`);
        await fs.chmod(wrapper, 0o755);
        const ending = await launch({ binary: wrapper, env: { ...env, XDG_DATA_HOME: path.join(work, 'end-data') } });
        try {
            await ending.switchToLabel('main');
            await ready(ending);
            // A page learns of a failed call through its promise; it logs the outcome. The call
            // goes after the script has answered: the application ends at once.
            await ending.execute(`setTimeout(() => window.__ARBORIX__.core.invoke('answer_after_exit', { value: 'late' }).then(
                (value) => console.log('answer_after_exit answered ' + JSON.stringify(value)),
                (error) => console.error('answer_after_exit failed: ' + error)), 50);
                return true;`);
            const code = await until('the host and its web processes ended', () => fs.readFile(status, 'utf8').catch(() => null));
            const printed = await fs.readFile(output, 'utf8');
            assert.equal(code.trim(), '0', printed);
            assert.ok(printed.includes('host: exit 0'), printed);
            assert.deepEqual(printed.split('\n').filter((line) => line.includes('answer_after_exit failed')), [], printed);
        } finally {
            await ending.quit();
        }
    });
});

describe('restart', () => {
    test('local storage survives a restart', async () => {
        await app.switchToLabel('main');
        await app.execute("localStorage.setItem('arborix_recent_files', JSON.stringify(['/data/leaf.arbx']))");
        // The application ends at the page's request; it answers no more.
        await app.execute("setTimeout(() => window.__ARBORIX__.core.invoke('exit', { code: 0 }), 50); return true");
        await app.quit();
        app = await launch({ binary, env });
        await app.switchToLabel('main');
        await ready(app);
        assert.equal(await app.execute("return localStorage.getItem('arborix_recent_files')"), '["/data/leaf.arbx"]');
    });
});
