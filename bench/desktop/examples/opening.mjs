#!/usr/bin/env node
// The desktop's first seconds, as a new user meets them: the Examples page of the main
// window and the twelve delivered examples opened from it. Run on a display with a
// window manager (`make bench` starts a virtual one):
//
//   dbus-run-session -- xvfb-run -a -s '-screen 0 1600x1200x24' ./scripts/with-window-manager \
//       node bench/desktop/examples/opening.mjs [--runs N] [--settle MS] [--binary PATH] [--module PATH]
//
// The application runs from a folder laid out as an installation (bin/arborix, the
// desktop module beside it as in the build, share/arborix/arborix-examples). A first
// start installs every example (its figures are not counted); each of the `--runs`
// starts after it is a fresh process on the same user folders, and in it:
//   - Examples page: from the click on "Examples" in the sidebar to the frame in which
//     the last card's image is painted (every image decoded and drawn), and to the
//     moment every image had arrived (the rest is the page's drawing);
//   - each example, from the click on its "Open" button (the button's click in the
//     main window's page) to: the new window's first frame on the screen (the
//     window mapped, found by its title), the loading dialog painted (the page's first
//     contentful paint: the dialog is the only content of a window that opens a
//     workspace), and the workspace loaded (the dialog taken down), with the web
//     page's own course in between: its navigation start (the web process ready),
//     the page's modules run (DOMContentLoaded) and each load step begun.
// Times of the page are its performance clock on the wall clock (timeOrigin), the
// same clock as this process's Date.now(); BENCH_TRACE=1 names each step on standard
// error as it begins. Printed: the median over the runs of each
// figure, per example, and the load average before and after every start.
import fs from 'node:fs/promises';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

import { launch, run, userFolders } from '../../../tests/desktop/webdriver.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const option = (name, fallback) => {
    const at = process.argv.indexOf(name);
    return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
};
const runs = Number(option('--runs', 5));
const built = path.resolve(option('--binary', path.join(root, 'build/bench/cli/arborix')));
// The desktop module where the build puts it, relative to the executable.
const builtModule = path.resolve(option('--module', path.join(path.dirname(built), '../lib/arborix/arborix-desktop.so')));
const delivered = path.join(root, 'examples', 'arborix-examples');
const exampleIds = JSON.parse(await fs.readFile(path.join(delivered, 'examples.json'), 'utf8')).examples.map((e) => e.id);

// The pause between a window's close and the next click on "Open" (`--settle`, ms).
const SETTLE_MS = Number(option('--settle', 1500));
const load = () => loadavg().map((value) => value.toFixed(2)).join(' ');
const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const median = (values) => (values.length ? quantile([...values].sort((a, b) => a - b), 0.5) : NaN);

// An installation of the built executable and its module in `work`.
async function install(work) {
    const binary = path.join(work, 'bin', 'arborix');
    await fs.mkdir(path.dirname(binary), { recursive: true });
    await fs.copyFile(built, binary);
    await fs.chmod(binary, 0o755);
    const module = path.join(path.dirname(binary), path.relative(path.dirname(built), builtModule));
    await fs.mkdir(path.dirname(module), { recursive: true });
    await fs.copyFile(builtModule, module);
    await fs.mkdir(path.join(work, 'share', 'arborix'), { recursive: true });
    await fs.symlink(delivered, path.join(work, 'share', 'arborix', 'arborix-examples'));
    return binary;
}

// The X ids of the visible application windows.
async function arborixWindows() {
    try {
        return new Set((await run('xdotool', ['search', '--onlyvisible', '--name', '^Arborix'])).split('\n').filter(Boolean));
    } catch {
        return new Set();  // xdotool answers 1 when it finds none
    }
}

// Remembers, in the current page, the wall-clock time of the next click anywhere.
const CATCH_CLICK = `window.__benchClickAt = null;
    document.addEventListener('click', (event) => {
        window.__benchClickAt = performance.timeOrigin + event.timeStamp;
    }, { capture: true, once: true });
    return true;`;

// A click on the element of the main window (which may lie behind the window that the
// driver opened at its start: a pointer there would hit that window).
const CLICK = 'document.querySelector(arguments[0]).click(); return true;';

// From the click on "Examples" to the frame that shows every card's image.
async function examplesPage(app) {
    await app.execute(CATCH_CLICK);
    await app.execute(CLICK, '.nav-item[data-page="examples"]');
    // Polled by a timer, not by animation frames: a slow frame would otherwise count
    // twice, once in the images' arrival and once in their painting.
    const [loaded, painted] = await app.executeAsync(`const done = arguments[arguments.length - 1];
        const now = () => performance.timeOrigin + performance.now();
        const check = () => {
            const images = [...document.querySelectorAll('#examples-page .example-thumbnail img')];
            if (images.length >= arguments[0] && images.every((img) => img.complete && img.naturalWidth > 0)) {
                const loadedAt = now();
                // The frame after this one has the images on the screen.
                requestAnimationFrame(() => requestAnimationFrame(() => done([loadedAt, now()])));
            } else {
                setTimeout(check, 2);
            }
        };
        check();`, exampleIds.length);
    const clickedAt = await app.execute('return window.__benchClickAt');
    return { loaded: loaded - clickedAt, painted: painted - clickedAt };
}

// The wall-clock times of the page of a window that opened a workspace, once loaded.
const PAGE_COURSE = `const a = window.arborixApp;
    const hidden = performance.getEntriesByName('workspace-loading hidden')[0];
    if (!a || !hidden) return null;
    const at = (entry) => (entry ? performance.timeOrigin + entry.startTime : null);
    const navigation = performance.getEntriesByType('navigation')[0];
    const steps = {};
    for (const entry of performance.getEntriesByType('mark')) {
        if (entry.name.startsWith('workspace-loading ')) steps[entry.name.slice(18)] = at(entry);
    }
    return {
        file: a.currentWorkspaceFile,
        origin: performance.timeOrigin,
        modules: navigation ? performance.timeOrigin + navigation.domContentLoadedEventStart : null,
        dialog: at(performance.getEntriesByName('first-contentful-paint')[0]),
        steps,
    };`;

async function openExample(app, mainHandle, exampleId, windowsBefore) {
    await app.switchTo(mainHandle);
    await app.execute(CATCH_CLICK);
    await app.execute(CLICK, `.example-card[data-example-id="${exampleId}"] .example-action[data-action="open"]`);
    // The first frame: the window mapped on the screen.
    let mappedAt = null;
    const end = Date.now() + 180_000;
    while (mappedAt === null) {
        const now = await arborixWindows();
        if ([...now].some((id) => !windowsBefore.has(id))) mappedAt = Date.now();
        else if (Date.now() > end) throw new Error(`no window for ${exampleId}`);
        else await sleep(2);
    }
    const clickedAt = await app.execute('return window.__benchClickAt');
    // The page's course, once the workspace is loaded.
    for (;;) {
        // The new window may have taken a view made before the click (the shell keeps
        // one ready), so it is found by its page, not as a new handle.
        for (const handle of await app.windowHandles()) {
            if (handle === mainHandle) continue;
            await app.switchTo(handle);
            const course = await app.execute(PAGE_COURSE);
            if (course) {
                await app.execute('window.__ARBORIX__.core.invoke("force_close_window"); return true');
                const fromClick = (time) => (time === null ? NaN : time - clickedAt);
                const steps = Object.fromEntries(Object.entries(course.steps).map(([key, time]) => [key, fromClick(time)]));
                return {
                    handle,
                    firstFrame: mappedAt - clickedAt, pageStart: fromClick(course.origin), modules: fromClick(course.modules),
                    dialog: fromClick(course.dialog), loaded: steps.hidden, steps,
                };
            }
        }
        if (Date.now() > end) throw new Error(`${exampleId} did not load`);
        await sleep(20);
    }
}

async function untilClosed(app, handle, windows) {
    const end = Date.now() + 60_000;
    while ((await app.windowHandles()).includes(handle)) {
        if (Date.now() > end) throw new Error('a window did not close');
        await sleep(20);
    }
    // The window manager may still show it a moment.
    while ((await arborixWindows()).size > windows.size && Date.now() < end) await sleep(20);
}

// One start of the application: the Examples page, then every example opened and closed.
async function oneStart(binary, work) {
    const app = await launch({ binary, args: [], env: { ...userFolders(work), HOME: work }, scriptTimeout: 180000 });
    try {
        const mainHandle = await app.switchToLabel('main');
        await app.waitFor('return window.arborixApp && window.arborixApp.examplesModule && document.querySelector(".nav-item")');
        const page = await examplesPage(app);
        if (process.env.BENCH_TRACE) console.error(`examples page: images loaded ${page.loaded}, painted ${page.painted}`);
        await sleep(SETTLE_MS);
        const examples = {};
        for (const exampleId of exampleIds) {
            const windows = await arborixWindows();
            if (process.env.BENCH_TRACE) console.error(`opening ${exampleId}`);
            examples[exampleId] = await openExample(app, mainHandle, exampleId, windows);
            await app.switchTo(mainHandle);
            await untilClosed(app, examples[exampleId].handle, windows);
            // The card is ready again once its busy mark is gone.
            await app.waitFor(`return !window.arborixApp.examplesModule.busy.has(${JSON.stringify(exampleId)})`);
            // A person reads the page a moment before the next click; the application
            // uses such a pause to prepare the next window (a web process started ahead).
            await sleep(SETTLE_MS);
        }
        return { page, examples };
    } finally {
        await app.quit();
    }
}

const work = await fs.mkdtemp(path.join(tmpdir(), 'arborix-opening-bench-'));
try {
    const binary = await install(work);
    console.log(`examples page and example windows, ${runs} runs after one that installs; load average before: ${load()}`);
    await oneStart(binary, work);
    const results = [];
    for (let r = 0; r < runs; r += 1) {
        const before = load();
        results.push(await oneStart(binary, work));
        console.log(`run ${r + 1}: load average before ${before}, after ${load()}`);
    }
    const ms = (value) => (Number.isFinite(value) ? `${value.toFixed(0)}`.padStart(6) : '     -');
    const pages = results.map((r) => r.page.painted);
    const arrived = results.map((r) => r.page.loaded);
    console.log(`Examples page, click to the last image painted: median ${ms(median(pages))} ms ` +
        `(runs: ${pages.map((t) => t.toFixed(0)).join(' ')}); every image loaded: median ${ms(median(arrived))} ms`);
    const columns = ['firstFrame', 'pageStart', 'modules', 'dialog', 'preparing', 'data', 'model', 'components', 'views3d', 'loaded'];
    console.log(`medians in ms from the click on "Open": ${'example'.padEnd(22)}${columns.map((c) => c.padStart(11)).join('')}`);
    const figure = (e, column) => (column in e ? e[column] : e.steps[column] ?? NaN);
    for (const exampleId of exampleIds) {
        const values = columns.map((column) => median(results.map((r) => figure(r.examples[exampleId], column))));
        console.log(`${' '.repeat(37)}${exampleId.padEnd(22)}${values.map((v) => ms(v).padStart(11)).join('')}`);
    }
    const worst = (column) => Math.max(...exampleIds.map((id) => median(results.map((r) => figure(r.examples[id], column)))));
    console.log(`slowest example: first frame ${ms(worst('firstFrame'))} ms, dialog ${ms(worst('dialog'))} ms, ` +
        `loaded ${ms(worst('loaded'))} ms; load average after: ${load()}`);
} finally {
    await fs.rm(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}
