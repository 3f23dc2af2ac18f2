// The page-test rig: the real pages of ui/, served locally, in Debian's Chromium, with
// a fake desktop shell whose command table, call log, events, dialogs and files the
// test controls from Node.
//
//   const rig = await startRig();                 // one browser per test file
//   const session = await rig.newSession();       // one browser context per test
//   session.shell.command('get_document', () => ({ file_path: '/w.arbx', content: {} }));
//   const page = await session.openWindow('document-1');
//   ...
//   await session.close(); await rig.close();
//
// Time: no test measures the wall clock between two events, since a loaded machine
// spreads them apart. A page whose behaviour depends on time (batches coalesced within
// a window, debounced parses and saves, throttled redraws, polling) is opened in a
// session made with newSession({ clock: true }): its pages' Date, performance.now,
// timers and animation frames then come from Playwright's clock, which runs as usual
// until the test calls holdTime(page), and afterwards moves only by advanceTime(ms).
//
//   const session = await rig.newSession({ clock: true });
//   ...
//   await session.holdTime(page);                  // events now arrive at one instant
//   await session.shell.emit('simulation-data', first);
//   await session.shell.emit('simulation-data', second);
//   await session.advanceTime(500);                 // the coalescing window ends
//
// Anything a test waits for it waits for as such (waitForFunction, waitForSelector, an
// event), never a fixed pause; the limits of every wait are generous (WAIT_LIMIT_MS),
// as a busy machine may take many times longer than an idle one.

import { randomUUID } from 'node:crypto';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser } from './browser.mjs';
import { startServer } from './server.mjs';
import { installFakeShell } from './fake-shell-page.js';
import { SCREENSHOT_DIR } from './paths.mjs';

const BINDING = '__arborixFakeShellBinding';

// The longest any single wait, action or page load of a test may take before it fails:
// minutes, not seconds, so that a machine at a load of 20 on 8 cores stays far inside it.
// A test file as a whole is bounded by node --test's own limit (tests/ui/CMakeLists.txt).
export const WAIT_LIMIT_MS = 180_000;

// Where the clock of a session made with { clock: true } starts: a fixed instant, so a
// page's dates do not depend on the day the tests run.
export const CLOCK_START = Date.UTC(2026, 0, 15, 9, 0, 0);

function deferred() {
    let resolve;
    let reject;
    const promise = new Promise((res, rej) => {
        resolve = res;
        reject = rej;
    });
    return { promise, resolve, reject };
}

// Waits until `predicate()` (in Node; it may return a promise) holds, polling, and
// answers its value; fails naming `what` after `timeout` ms. For what a test cannot
// wait for in the page: calls the fake shell received, events the pages emitted.
export async function until(predicate, what, { timeout = WAIT_LIMIT_MS, interval = 20 } = {}) {
    const end = Date.now() + timeout;
    for (;;) {
        const value = await predicate();
        if (value) return value;
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
        await new Promise((resolve) => setTimeout(resolve, interval));
    }
}

// Stops the clock of the page's browser context (installed by newSession({ clock: true }))
// at about the page's present time. The page's time moves on between reading it and
// stopping it, and the clock cannot be set back, so it stops a little ahead, firing
// only the timers due in between, as a moment's delay of the machine would.
export async function pauseClock(page) {
    const clock = page.context().clock;
    for (let ahead = 50; ; ahead *= 2) {
        const now = await page.evaluate(() => Date.now());
        try {
            await clock.pauseAt(now + ahead);
            return;
        } catch (error) {
            // Stopping failed after the clock had stopped: let it run before trying again.
            await clock.resume();
            if (!/to the past/.test(String(error?.message)) || ahead > 60_000) throw error;
        }
    }
}

// Runs the page's clock `ms` on at once, firing every timer due meanwhile, then lets it
// run as usual again: for a test that needs what a page does after a delay (a debounce,
// a quiet time) without waiting for it in real time. The session has { clock: true }.
export async function runTimers(page, ms) {
    await pauseClock(page);
    try {
        await page.context().clock.runFor(ms);
    } finally {
        await page.context().clock.resume();
    }
}

// Elements on their way out: still drawn (fading), gone a moment later.
export const LEAVING_SELECTORS = ['.confirmation-dialog-overlay.closing'];

// Waits until the page is still, so that what a screenshot shows is what stays: no CSS
// transition or animation running towards an end (a dialog's overlay fading out, a
// panel sliding in) and nothing of LEAVING_SELECTORS left. On a busy machine the moment
// after a click can still be mid-fade, so every pixel check waits for this first.
// Endless animations (a progress indicator) never end and are part of how the page
// looks, and a paused one does not move, so neither is waited for. Fails naming what
// still moves after `timeout` ms.
export async function waitUntilStill(page, { timeout = WAIT_LIMIT_MS } = {}) {
    // In the page: what still moves (`still: false`), or whether nothing does (`still: true`).
    const motion = ({ selectors, still }) => {
        const names = document.getAnimations()
            .filter((animation) => animation.playState === 'running' && animation.effect?.getComputedTiming().endTime !== Infinity)
            .map((animation) => {
                const target = animation.effect?.target;
                const classes = typeof target?.className === 'string' && target.className.trim() ? `.${target.className.trim().split(/\s+/).join('.')}` : '';
                return `${animation.transitionProperty ?? animation.animationName ?? 'an animation'} on ${target ? `${target.tagName.toLowerCase()}${classes}` : 'the document'}`;
            });
        for (const selector of selectors) {
            if (document.querySelector(selector)) names.push(`${selector} still on the page`);
        }
        return still ? names.length === 0 : names;
    };
    try {
        await page.waitForFunction(motion, { selectors: LEAVING_SELECTORS, still: true }, { timeout });
    } catch (error) {
        const moving = await page.evaluate(motion, { selectors: LEAVING_SELECTORS, still: false }).catch(() => []);
        throw new Error(`the page did not come to rest: ${moving.join(', ') || error.message}`);
    }
}

// Answers of the commands every document window sends while it starts.
export const START_UP_COMMANDS = {
    get_document: () => null,
    get_pending_botaniq_import: () => null,
    update_recent_files_menu: () => null,
    close_listener_ready: () => null,
    set_document_modified: () => null,
    set_model_code: () => [],
    set_simulation_3d_scene_module_visible: () => null,
    // ... opens its 3D scene pop-up when the model has submodel objects, and hides it with
    // every workspace loaded.
    open_simulation_3d_scene_window: () => null,
    // After each parse of the model text the Simulation page reads the model's objects.
    get_model_topology: () => [],
    set_simulation_3d_scene_visible: () => null,
    create_new_window: () => null,
    // The Simulation page reads its settings when it is built and resets them with the
    // workspace.
    sim_get_simulation_time_range: () => [0, 100],
    sim_get_solver: () => 'Algebraic',
    sim_get_solver_parameters: () => ({}),
    sim_get_light_gpu_adapters: () => [],
    sim_reset: () => null,
    // ... and tells the back end when it is shown or hidden.
    set_simulation_module_active: () => null,
    // The Data I/O page, shown first, lists the window's inputs and outputs.
    dataio_get_inputs: () => [],
    dataio_get_outputs: () => [],
    // The Calibration page hands its section over with every workspace loaded, and
    // resets the back end's copy with the workspace.
    cal_load_workspace: () => null,
    cal_reset: () => null,
    // So does the Sensitivity page.
    sens_load_workspace: () => null,
    sens_reset: () => null,
    // The Uncertainty page does the same with its own section.
    unc_load_workspace: () => null,
    unc_reset: () => null,
};

// Answers about a parsed model that holds no values yet: no derived or implicit
// variables, empty value maps, an empty start-time snapshot and no run snapshot. Page
// tests spread them first into their own answers and override what their model has.
export const EMPTY_MODEL_ANSWERS = Object.freeze({
    has_derived_variables: () => false,
    has_implicit_variables: () => false,
    sim_get_all_parameter_values: () => ({}),
    sim_get_all_derived_initial_values: () => ({}),
    sim_get_all_implicit_initial_values: () => ({}),
    sim_get_all_geometry_initial_values: () => ({}),
    get_initialized_model_snapshot: () => ({ time: 0, values: {}, derivatives: {}, residuals: {} }),
    get_current_model_snapshot: () => null,
});

// The desktop shell as the pages see it, held in Node.
export class FakeShell {
    constructor() {
        this.commands = new Map(Object.entries(START_UP_COMMANDS));
        this.calls = []; // { name, args, label } in arrival order
        this.events = []; // events the pages emitted: { event, payload, target, from }
        this.windowOps = []; // { from, label, op, args }
        this.dialogLog = []; // { kind, args, from }
        this.dialogAnswers = { open: [], save: [], ask: [], confirm: [] };
        this.files = new Map(); // path -> text, what readTextFile may read
        this.opened = []; // addresses given to shell.open
        this.pages = new Map(); // label -> page
    }

    // Sets the handler of a command: (args, { label, page }) -> value or promise. A
    // thrown error or a rejection answers its message as the command's error text.
    command(name, handler) {
        this.commands.set(name, handler);
        return this;
    }

    // Holds the next calls of a command until the test releases them: release(value)
    // answers value, release() the command's usual answer, fail(text) an error.
    hold(name) {
        const gate = deferred();
        const reached = deferred();
        const usual = this.commands.get(name);
        let answer = null;
        this.commands.set(name, async (args, context) => {
            reached.resolve(args);
            await gate.promise;
            if (answer.fail !== undefined) throw new Error(answer.fail);
            if (answer.useUsual) return usual ? usual(args, context) : null;
            return answer.value;
        });
        return {
            reached: reached.promise,
            release: (...value) => {
                answer = value.length === 0 ? { useUsual: true } : { value: value[0] };
                if (usual) this.commands.set(name, usual);
                gate.resolve();
            },
            fail: (text) => {
                answer = { fail: text };
                if (usual) this.commands.set(name, usual);
                gate.resolve();
            },
        };
    }

    callsOf(name) {
        return this.calls.filter((c) => c.name === name);
    }

    callNames() {
        return this.calls.map((c) => c.name);
    }

    // Delivers an event from the back end, to every window or to one label.
    async emit(event, payload, { to = null } = {}) {
        for (const [label, page] of this.pages) {
            if (to === null || to === label) {
                await page.evaluate(([e, p, t]) => window.__fakeShell.deliver(e, p, t, null), [event, payload ?? null, to]);
            }
        }
    }

    async handle(page, message) {
        const from = [...this.pages].find(([, p]) => p === page)?.[0] ?? null;
        switch (message.type) {
        case 'invoke': {
            this.calls.push({ name: message.name, args: message.args, label: from });
            const handler = this.commands.get(message.name);
            if (!handler) return { error: `Command ${message.name} not found` };
            try {
                const value = await handler(message.args ?? {}, { label: from, page });
                return { ok: value === undefined ? null : value };
            } catch (error) {
                return { error: String(error?.message ?? error) };
            }
        }
        case 'emitted':
            this.events.push({ event: message.event, payload: message.payload, target: message.target, from });
            return { ok: null };
        case 'window':
            this.windowOps.push({ from, label: message.label, op: message.op, args: message.args });
            return { ok: null };
        case 'getByLabel':
            return { ok: this.pages.has(message.label) };
        case 'dialog': {
            this.dialogLog.push({ kind: message.kind, args: message.args, from });
            if (message.kind === 'message') return { ok: null };
            const queue = this.dialogAnswers[message.kind] ?? [];
            if (queue.length > 0) return { ok: queue.shift() };
            return { ok: message.kind === 'open' || message.kind === 'save' ? null : false };
        }
        case 'fs':
            if (message.op === 'readTextFile') {
                return this.files.has(message.path) ? { ok: this.files.get(message.path) } : { error: `path not allowed: ${message.path}` };
            }
            this.files.set(message.path, message.text);
            return { ok: null };
        case 'open':
            this.opened.push(message.url);
            return { ok: null };
        case 'flush':
            return { ok: null };
        default:
            return { error: `unknown fake shell message: ${message.type}` };
        }
    }
}

// One browser context: a fresh profile (storage, cache) with its own fake shell.
export class Session {
    constructor(rig, context) {
        this.rig = rig;
        this.context = context;
        this.shell = new FakeShell();
        this.consoleErrors = new Map(); // page -> [text]
        this.requests = []; // every URL any page asked for
        this.channelName = `arborix-fake-shell-${randomUUID()}`;
    }

    get origin() {
        return this.rig.server.origin;
    }

    async init({ clock = false } = {}) {
        this.context.setDefaultTimeout(WAIT_LIMIT_MS);
        this.context.setDefaultNavigationTimeout(WAIT_LIMIT_MS);
        if (clock) await this.context.clock.install({ time: CLOCK_START });
        this.clockInstalled = clock;
        this.timeHeld = false;
        await this.context.exposeBinding(BINDING, ({ page }, message) => this.shell.handle(page, message));
        this.context.on('request', (request) => this.requests.push(request.url()));
        return this;
    }

    // Starts over in the same browser context: every window closed, a new fake shell,
    // the pages' storage emptied. Much cheaper than a new context, since the browser
    // keeps what it compiled of the pages' scripts.
    async reset() {
        const pages = this.context.pages();
        for (const page of pages) {
            const cleared = await page.evaluate(() => {
                localStorage.clear();
                sessionStorage.clear();
                return true;
            }).catch(() => false);
            if (cleared) break;
        }
        for (const page of pages) await page.close();
        if (this.timeHeld) await this.releaseTime();
        this.shell = new FakeShell();
        this.consoleErrors = new Map();
        this.requests.length = 0;
        this.channelName = `arborix-fake-shell-${randomUUID()}`;
        return this;
    }

    offOriginRequests() {
        return this.requests.filter((url) => !url.startsWith(`${this.origin}/`)
            && !url.startsWith('data:') && !url.startsWith('blob:'));
    }

    // Opens a page of ui/ as a window with this label. `before` are scripts (functions
    // or source texts) run before the page's own scripts, e.g. stand-in page modules.
    // `shell: false` opens the page as a plain browser would, without the shell;
    // `prepare(page)` runs before the page is loaded (e.g. to start measuring).
    async openWindow(label = `document-${randomUUID()}`,
        { path = '/index.html', before = [], waitUntil = 'load', shell = true, prepare = null } = {}) {
        const page = await this.context.newPage();
        const errors = [];
        this.consoleErrors.set(page, errors);
        page.on('console', (message) => {
            if (message.type() === 'error') errors.push(message.text());
        });
        page.on('pageerror', (error) => errors.push(`uncaught: ${error.message}`));
        if (shell) {
            this.shell.pages.set(label, page);
            await page.addInitScript(installFakeShell, { label, binding: BINDING, channelName: this.channelName });
        }
        for (const script of before) {
            await page.addInitScript(typeof script === 'function' ? script : { content: script });
        }
        if (prepare) await prepare(page);
        await page.goto(`${this.origin}${path}`, { waitUntil });
        return page;
    }

    // Resolves once the window's start-up (construction to the end of any load) ended.
    async settled(page) {
        await page.waitForFunction(() => window.arborixApp !== undefined);
        await page.evaluate(() => window.arborixApp.startup);
    }

    // Resolves once every command, event and dialog the page has sent so far (and what its
    // pending work sends within a few tasks) is in the fake shell's logs: for a test that
    // checks something did NOT happen, instead of a pause.
    async flush(page) {
        await page.evaluate(() => window.__fakeShell.flush());
    }

    // Resolves once the page has drawn `count` more frames: for what a page lays out or
    // paints in an animation frame (not while the time is held).
    async frames(page, count = 2) {
        await page.evaluate((n) => new Promise((resolve) => {
            const next = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => next(left - 1)));
            next(n);
        }), count);
    }

    // Stops the pages' clock where it stands (see the top of this file): from now on no
    // timer fires, no animation frame runs and Date and performance.now stand still
    // until advanceTime. Every window of the session shares the one clock.
    async holdTime(page) {
        if (!this.clockInstalled) throw new Error('holdTime needs a session made with { clock: true }');
        await pauseClock(page);
        this.timeHeld = true;
    }

    // Moves the held clock on by `ms`, firing every timer and animation frame due on the way.
    async advanceTime(ms) {
        if (!this.timeHeld) throw new Error('advanceTime needs the time held (holdTime)');
        await this.context.clock.runFor(ms);
    }

    // Lets the clock run as usual again.
    async releaseTime() {
        await this.context.clock.resume();
        this.timeHeld = false;
    }

    errorsOf(page) {
        return this.consoleErrors.get(page) ?? [];
    }

    // Keeps a picture of the page once it is still (waitUntilStill).
    async screenshot(page, name) {
        await waitUntilStill(page);
        mkdirSync(SCREENSHOT_DIR, { recursive: true });
        const path = join(SCREENSHOT_DIR, `${name}.png`);
        await page.screenshot({ path });
        return path;
    }

    async close() {
        await this.context.close();
    }
}

export class UiRig {
    constructor(server, browser) {
        this.server = server;
        this.browser = browser;
    }

    // `clock: true`: the session's pages take their time from a clock the test can hold
    // and advance (holdTime, advanceTime, releaseTime).
    async newSession({ viewport = { width: 1280, height: 800 }, clock = false } = {}) {
        const context = await this.browser.newContext({ viewport, locale: 'en-US', timezoneId: 'UTC' });
        return new Session(this, context).init({ clock });
    }

    async close() {
        await this.browser.close();
        await this.server.close();
    }
}

export async function startRig() {
    const server = await startServer();
    // The machine's network is closed anyway; a request that leaves the origin goes to
    // the local server as the browser's proxy, which refuses it at once instead of
    // letting it time out, and offOriginRequests() catches it. (Intercepting requests in
    // the test instead would turn off the browser's cache, and every window would fetch
    // and compile every script again.)
    const browser = await launchBrowser({ proxy: server.origin });
    return new UiRig(server, browser);
}
