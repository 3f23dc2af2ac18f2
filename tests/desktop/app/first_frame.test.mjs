// A new window's first frame on the real screen, under the desktop's light, dark and
// high-contrast GTK themes: from the moment it is mapped it shows the pages' own
// background (#4B4B4B), or already the page's loading dialog over it, never the
// theme's window colour or the web view's white while its page starts. The same for
// the chart settings and data preview windows, which are transparent, and which the
// virtual screen, without a compositing manager, would show black. Read from the
// window's pixels (ImageMagick's import) as soon as the window is on the screen; when
// the page was quicker than the grab, the colours it draws there are the same ones.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { launch, pageWentAway, run, until, userFolders, visibleWindows } from '../webdriver.mjs';

const binary = process.env.ARBORIX_BINARY;
assert.ok(binary, 'ARBORIX_BINARY names the arborix executable');

const PAGE_BACKGROUND = [0x4B, 0x4B, 0x4B];
const PANEL = [0x5A, 0x5A, 0x5A];
// The line around the auxiliary windows' pages.
const FRAME = [0x8B, 0x8B, 0x8B];
// The loading dialog's overlay, rgba(0, 0, 0, 0.55), over the page's background.
const UNDER_OVERLAY = PAGE_BACKGROUND.map((c) => Math.round(c * 0.45));

// The pixels of an X window as the screen shows them: { width, height, rgb }.
async function grab(window, file) {
    await run('import', ['-window', window, '-depth', '8', `rgb:${file}`]);
    const rgb = await fs.readFile(file);
    const [width, height] = (await run('xdotool', ['getwindowgeometry', '--shell', window]))
        .match(/WIDTH=(\d+)\s+HEIGHT=(\d+)/).slice(1).map(Number);
    assert.equal(rgb.length, width * height * 3, `${width}x${height} pixels of window ${window}`);
    return { width, height, rgb };
}

const hex = (c) => `#${c.map((v) => v.toString(16).padStart(2, '0').toUpperCase()).join('')}`;
const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 2);

// The colours of a 20 by 20 pixel block whose left edge is `left` pixels from the
// window's left (or, when negative, from its right) and whose bottom is 20 pixels above
// the window's bottom: away from the menu bar and from the dialog in the middle.
function blockColours(shot, left) {
    const x0 = left >= 0 ? left : shot.width + left;
    const found = new Set();
    for (let y = shot.height - 40; y < shot.height - 20; y += 1) {
        for (let x = x0; x < x0 + 20; x += 1) {
            const i = (y * shot.width + x) * 3;
            found.add(hex([shot.rgb[i], shot.rgb[i + 1], shot.rgb[i + 2]]));
        }
    }
    return [...found];
}
// Right of the sidebar, in the page's main area: only background on the started page.
const mainArea = (shot) => blockColours(shot, 80);
// The middle of an auxiliary window's header (its top 10 to 30 pixels): only
// background, beside the title and the close button.
function headerMiddle(shot) {
    const found = new Set();
    const x0 = Math.floor(shot.width / 2) - 10;
    for (let y = 10; y < 30; y += 1) {
        for (let x = x0; x < x0 + 20; x += 1) {
            const i = (y * shot.width + x) * 3;
            found.add(hex([shot.rgb[i], shot.rgb[i + 1], shot.rgb[i + 2]]));
        }
    }
    return [...found];
}
// The top edge in the middle: the line around the page once the page has been drawn.
const topEdge = (shot) => {
    const i = Math.floor(shot.width / 2) * 3;
    return [shot.rgb[i], shot.rgb[i + 1], shot.rgb[i + 2]];
};
// Inside the Data I/O page's inspector on the right, drawn in the panels' colour once the
// page has painted: the sign that the screen shows the started page.
const inspector = (shot) => blockColours(shot, -40);

const allowed = (colour) => [PAGE_BACKGROUND, UNDER_OVERLAY].some((c) => near(c, colour.match(/[0-9A-F]{2}/g).map((h) => parseInt(h, 16))));

for (const theme of ['Adwaita', 'Adwaita:dark', 'HighContrast']) {
    describe(`under the ${theme} theme`, () => {
        let work;
        let app;
        let mainHandle;
        before(async () => {
            work = await fs.mkdtemp(path.join(os.tmpdir(), 'arborix-first-frame-'));
            app = await launch({ binary, args: [], env: { ...userFolders(work), HOME: work, GTK_THEME: theme } });
            mainHandle = await app.switchToLabel('main');
            await app.waitFor('return Boolean(window.arborixApp && window.arborixApp.startup)');
        });
        after(async () => {
            if (app) await app.quit();
            if (work) await fs.rm(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
        });

        test('a new window shows the pages\' background from its first frame', async () => {
            const known = new Set(await visibleWindows('^Arborix'));
            // Not awaited: the window is looked for on the screen while the command runs.
            await app.execute('window.__ARBORIX__.core.invoke("create_new_window"); return true');
            const window = await until('the new window on the screen',
                async () => (await visibleWindows('^Arborix')).find((id) => !known.has(id)) ?? null);
            const first = mainArea(await grab(window, path.join(work, 'first.rgb')));
            assert.ok(first.every(allowed), `first frame under ${theme}: ${first.join(' ')}`);
            // The same part of the window once its page has started: still the background.
            await until('the new window\'s page', async () => {
                for (const handle of await app.windowHandles()) {
                    try {
                        await app.switchTo(handle);
                        const ready = await app.execute(`const a = window.arborixApp;
                            return window.arborixWindowLabel !== 'main' && Boolean(a && a.startup)
                                && document.getElementById('workspace-loading-overlay').hidden`);
                        if (ready) return true;
                    } catch (error) {
                        // the spare view, taken by the new window while the script ran in it
                        if (!pageWentAway(error)) throw error;
                    }
                }
                return false;
            });
            // The screen follows the page a few frames later, later still on a busy machine:
            // wait until it shows the page's inspector, then read the main area beside it.
            let settled = [];
            let right = [];
            await until('the started page on the screen', async () => {
                const shot = await grab(window, path.join(work, 'settled.rgb'));
                [settled, right] = [mainArea(shot), inspector(shot)];
                return right.length === 1 && right[0] === hex(PANEL);
            }).catch(() => assert.fail(`the started page under ${theme}: inspector ${right.join(' ')}`));
            assert.deepEqual(settled, [hex(PAGE_BACKGROUND)], `the started page's main area under ${theme}`);
        });

        test('the chart settings and data preview windows show the pages\' background from their first frame', async () => {
            await app.switchTo(mainHandle);
            // The settings window is shown once its page has rendered, for a focused document
            // window whose Simulation page is active. Main has no chart with settings to
            // render: once the page is loaded and listens, main sends the word for it.
            assert.deepEqual(await app.call('open_dashboard_settings_window', { itemId: 'none' }), { ok: null });
            await app.switchToLabel('dashboard-settings-main');
            await app.waitFor('return window.settingsWindow?.unlisteners.length === 3');
            await app.switchTo(mainHandle);
            await app.executeAsync(`const done = arguments[arguments.length - 1];
                window.__ARBORIX__.window.getCurrentWindow().setFocus().then(() => done(true), () => done(false));`);
            await app.waitFor('return document.hasFocus()');
            assert.deepEqual(await app.call('set_simulation_module_active', { active: true }), { ok: null });
            const windows = [
                ['Chart Settings',
                    "window.__ARBORIX__.event.emitTo('dashboard-settings-main', 'settings-window-ready', null); return true"],
                // Shown as soon as its page starts, before the page has drawn.
                ['Data Preview', 'window.__ARBORIX__.core.invoke("open_data_preview_window", { inputId: "input-1" }); return true'],
            ];
            for (const [title, script] of windows) {
                const known = new Set(await visibleWindows(`^${title}$`));
                await app.execute(script);
                const window = await until(`the ${title} window on the screen`,
                    async () => (await visibleWindows(`^${title}$`)).find((id) => !known.has(id)) ?? null);
                const first = headerMiddle(await grab(window, path.join(work, 'first.rgb')));
                assert.ok(first.every(allowed), `first frame of ${title} under ${theme}: ${first.join(' ')}`);
                let settled = [];
                await until(`the ${title} page on the screen`, async () => {
                    const shot = await grab(window, path.join(work, 'settled.rgb'));
                    settled = headerMiddle(shot);
                    return near(topEdge(shot), FRAME);
                });
                assert.deepEqual(settled, [hex(PAGE_BACKGROUND)], `the ${title} page's header under ${theme}`);
            }
        });
    });
}
