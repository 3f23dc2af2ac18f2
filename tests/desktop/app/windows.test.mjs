// The desktop's menu and window handling end to end: the real `arborix` on a
// virtual display with a window manager, under WebKitWebDriver. The page of
// the main window listens for what the back end tells it; xdotool and wmctrl
// play the user; xprop and import look at the windows as the screen shows
// them. Run by ctest (label `desktop`).
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { launch, run } from '../webdriver.mjs';

const binary = process.env.ARBORIX_BINARY;
assert.ok(binary, 'ARBORIX_BINARY names the arborix executable');

let work;
let app;

before(async () => {
    work = await fs.mkdtemp(path.join(os.tmpdir(), 'arborix-windows-'));
});

afterEach(async () => {
    if (app) await app.quit();
    app = null;
});

after(async () => {
    if (work) await fs.rm(work, { recursive: true, force: true });
});

async function until(what, check, timeout = 20000) {
    const end = Date.now() + timeout;
    for (;;) {
        const value = await check();
        if (value) return value;
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
        await sleep(50);
    }
}

// The X window ids of visible windows titled exactly `title`.
async function visibleWindows(title) {
    try {
        return (await run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`])).split('\n').filter(Boolean);
    } catch {
        return [];  // xdotool answers 1 when it finds none
    }
}

// Starts arborix with a fresh configuration; the main page records the
// back end's close events in window.heard.
async function start(name) {
    const env = {
        APPDATA: path.join(work, name, 'config'),
        XDG_DATA_HOME: path.join(work, name, 'data'),
        XDG_CACHE_HOME: path.join(work, name, 'cache'),
    };
    app = await launch({ binary, args: [], env });
    await app.switchToLabel('main');
    await app.waitFor('return window.arborixApp && typeof window.arborixApp.navigateTo === "function"');
    await app.executeAsync(`const done = arguments[arguments.length - 1];
        window.heard = [];
        const api = window.__ARBORIX__;
        Promise.all(['menu-close', 'window-close'].map((name) =>
            api.event.listen(name, (event) => window.heard.push({ event: name, payload: event.payload }))))
            .then(() => done(true));`);
    await run('xdotool', ['search', '--name', '^Arborix - Untitled$', 'windowactivate', '--sync']);
}

describe('closing a document window', () => {
    test('Ctrl+W reaches the focused page as "menu-close" with its label', async () => {
        await start('ctrl-w');
        await run('xdotool', ['key', '--clearmodifiers', 'ctrl+w']);
        const heard = await app.waitFor('return window.heard.length ? window.heard : null');
        assert.deepEqual(heard, [{ event: 'menu-close', payload: 'main' }]);
    });

    test('the close button reaches the page as "window-close" with its label; the page decides', async () => {
        await start('close-button');
        await run('wmctrl', ['-c', 'Arborix - Untitled']);
        const heard = await app.waitFor('return window.heard.length ? window.heard : null');
        assert.deepEqual(heard, [{ event: 'window-close', payload: 'main' }]);
    });
});

describe('auxiliary windows', () => {
    test('a settings window stays hidden until its page is ready, then shows without a frame', async () => {
        await start('settings');
        assert.deepEqual(await app.call('set_simulation_module_active', { active: true }), { ok: null });
        assert.deepEqual(await app.call('open_dashboard_settings_window', { itemId: 'chart-1' }), { ok: null });
        await sleep(700);
        assert.deepEqual(await visibleWindows('Chart Settings'), []);

        // What the settings page sends once it has rendered.
        await app.executeAsync(`const done = arguments[arguments.length - 1];
            window.__ARBORIX__.event.emitTo('dashboard-settings-main', 'settings-window-ready', null).then(() => done(true));`);
        const [id] = await until('the settings window', () => visibleWindows('Chart Settings'));
        // The window manager drew no frame around it.
        assert.match(await run('xprop', ['-id', id, '_NET_FRAME_EXTENTS']), /= 0, 0, 0, 0\s*$/);
        const shot = path.join(work, 'settings.png');
        await run('import', ['-window', id, shot]);
        assert.equal((await run('identify', ['-format', '%w %h', shot])).trim(), '650 400');

        // Opening it again makes no second window.
        assert.deepEqual(await app.call('open_dashboard_settings_window', { itemId: 'chart-2' }), { ok: null });
        assert.equal((await visibleWindows('Chart Settings')).length, 1);
    });
});
