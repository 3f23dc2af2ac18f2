// A small WebDriver client for the desktop's end-to-end tests: it starts
// WebKitWebDriver, which starts the application (or the shell's test host)
// with automation allowed, and speaks the W3C WebDriver protocol to it over
// fetch. The desktop flows of the front end reuse it.
//
//   import { launch } from '../webdriver.mjs';
//   const app = await launch({ binary, args: [], env: { ARBORIX_TEST_DIALOGS: file } });
//   const label = await app.execute('return window.__ARBORIX__.window.getCurrentWindow().label');
//   const answer = await app.call('echo', { value: 1 });     // core.invoke in the current window
//   await app.quit();
//
// Every launch runs its own WebKitWebDriver on a free port, with the
// environment given (on top of this process's, plus ARBORIX_ALLOW_AUTOMATION=1),
// so the application sees the test hooks. Failures of the protocol reject
// with the driver's message.
import { spawn, execFile } from 'node:child_process';
import { once } from 'node:events';
import { readdirSync, readFileSync, readlinkSync } from 'node:fs';
import { appendFile, chmod, copyFile, link, mkdir, mkdtemp, rm, symlink, writeFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

const DRIVER = process.env.WEBKIT_WEBDRIVER || '/usr/bin/WebKitWebDriver';
// The least time any wait of a desktop flow gives the application: the limits the flows
// name were chosen on an idle machine, and a loaded one (a load of 20 on 8 cores) takes
// many times as long to start a window or answer a script. A wait ends as soon as its
// condition holds, so only a failure waits this long.
export const WAIT_LIMIT_MS = 180_000;
const limit = (timeout) => Math.max(timeout, WAIT_LIMIT_MS);

// The W3C key of a web element reference.
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// Whether a WebDriver failure says that the page asked went away meanwhile: its window
// closed ("no such window"), or its page was replaced while a script ran in it ("no
// such frame": the spare web view, listed at about:blank, taken by a window that opened
// then; docs/automation.md). Asking the handle again reaches what it shows now.
export function pageWentAway(error) {
    return /no such (window|frame)/.test(String(error?.message));
}

export async function freePort() {
    const server = net.createServer();
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    const { port } = server.address();
    server.close();
    await once(server, 'close');
    return port;
}

// Whether process `pid` holds the socket listening on 127.0.0.1:`port` (Linux's /proc).
function listensOn(pid, port) {
    const address = `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')}`;
    let inode = null;
    for (const line of readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
        const fields = line.trim().split(/\s+/);
        if (fields[1] === address && fields[3] === '0A') inode = fields[9];
    }
    if (inode === null) return false;
    try {
        return readdirSync(`/proc/${pid}/fd`).some((fd) => {
            try {
                return readlinkSync(`/proc/${pid}/fd/${fd}`) === `socket:[${inode}]`;
            } catch {
                return false;  // closed meanwhile
            }
        });
    } catch {
        return false;  // the driver ended
    }
}

// A port found free may be taken by another program (a flow or page test running beside
// this one) before the driver binds it: the driver then ends, or another driver answers
// on it. Either way the start is tried again on another port; only a driver that never
// gets a port of its own after several tries fails the test.
async function startDriver(env) {
    const end = Date.now() + WAIT_LIMIT_MS;
    const logs = [];
    for (let attempt = 0; attempt < 5; attempt += 1) {
        const started = await startDriverOnce(env, end);
        if (started.url) return started;
        logs.push(started.log.join(''));
        if (Date.now() > end) break;
    }
    throw new Error(`WebKitWebDriver did not start: ${logs.join('\n---\n')}`);
}

async function startDriverOnce(env, end) {
    const port = await freePort();
    const driver = spawn(DRIVER, [`--port=${port}`, '--host=127.0.0.1'], {
        env: { ...process.env, ARBORIX_ALLOW_AUTOMATION: '1', ...env },
        stdio: ['ignore', 'pipe', 'pipe'],
    });
    const log = [];
    const keep = (chunk) => {
        log.push(chunk.toString());
        if (log.length > 200) log.shift();
    };
    driver.stdout.on('data', keep);
    driver.stderr.on('data', keep);
    const url = `http://127.0.0.1:${port}`;
    while (Date.now() < end) {
        if (driver.exitCode !== null || driver.signalCode !== null) return { log };
        try {
            const response = await fetch(`${url}/status`);
            if (response.ok) {
                if (listensOn(driver.pid, port)) return { url, process: driver, log };
                // Someone else's server answered on the port: start over on another.
                break;
            }
        } catch {
            // not listening yet
        }
        await sleep(25);
    }
    if (driver.exitCode === null && driver.signalCode === null) {
        driver.kill('SIGKILL');
        await once(driver, 'exit');
    }
    return { log };
}

async function request(url, method, path, body) {
    const response = await fetch(url + path, {
        method,
        headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
        body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    let json;
    try {
        json = JSON.parse(text);
    } catch {
        throw new Error(`WebDriver ${method} ${path}: ${response.status} ${text.slice(0, 500)}`);
    }
    if (!response.ok || (json.value && json.value.error)) {
        const value = json.value || {};
        throw new Error(`WebDriver ${method} ${path}: ${value.error || response.status}: ${value.message || text.slice(0, 500)}`);
    }
    return json.value;
}

export class Session {
    constructor(driver, id) {
        this.driver = driver;
        this.id = id;
    }

    send(method, path, body) {
        return request(this.driver.url, method, `/session/${this.id}${path}`, body);
    }

    // Runs a script in the current window and answers its return value.
    execute(script, ...args) {
        return this.send('POST', '/execute/sync', { script, args });
    }

    // Runs a script whose last argument is the callback that ends it.
    executeAsync(script, ...args) {
        return this.send('POST', '/execute/async', { script, args });
    }

    // core.invoke in the current window: {ok: value} or {rejected: reason,
    // type: typeof reason}, so that a rejection is compared as it came.
    call(command, args) {
        return this.executeAsync(
            `const done = arguments[arguments.length - 1];
             window.__ARBORIX__.core.invoke(arguments[0], arguments[1])
                 .then((value) => done({ ok: value === undefined ? null : value }),
                       (reason) => done({ rejected: reason, type: typeof reason }));`,
            command, args === undefined ? {} : args);
    }

    // Waits until `predicate` (a script answering a truthy value) holds in the
    // current window; answers that value.
    async waitFor(predicate, { timeout = WAIT_LIMIT_MS, interval = 20, args = [] } = {}) {
        const end = Date.now() + limit(timeout);
        for (;;) {
            const value = await this.execute(predicate, ...args);
            if (value) return value;
            if (Date.now() > end) throw new Error(`timed out waiting for: ${predicate}`);
            await sleep(interval);
        }
    }

    windowHandles() { return this.send('GET', '/window/handles'); }
    windowHandle() { return this.send('GET', '/window'); }
    switchTo(handle) { return this.send('POST', '/window', { handle }); }
    navigate(url) { return this.send('POST', '/url', { url }); }
    currentUrl() { return this.send('GET', '/url'); }
    title() { return this.send('GET', '/title'); }
    setTimeouts(timeouts) { return this.send('POST', '/timeouts', timeouts); }
    screenshot() { return this.send('GET', '/screenshot'); }

    async find(css) {
        const element = await this.send('POST', '/element', { using: 'css selector', value: css });
        return element[ELEMENT];
    }
    click(element) { return this.send('POST', `/element/${element}/click`, {}); }
    text(element) { return this.send('GET', `/element/${element}/text`); }

    // The window handle whose page has this label (the page API's label).
    async switchToLabel(label, { timeout = WAIT_LIMIT_MS } = {}) {
        const end = Date.now() + limit(timeout);
        for (;;) {
            for (const handle of await this.windowHandles()) {
                let found;
                try {
                    await this.switchTo(handle);
                    found = await this.execute(
                        'return window.__ARBORIX__ ? window.__ARBORIX__.window.getCurrentWindow().label : null');
                } catch (error) {
                    // a window that went away meanwhile (one just closed), or the spare taken
                    if (!pageWentAway(error)) throw error;
                }
                if (found === label) return handle;
            }
            if (Date.now() > end) throw new Error(`no window with the label ${label}`);
            await sleep(50);
        }
    }

    async delete() {
        try {
            await this.send('DELETE', '');
        } catch {
            // the application may have ended already
        }
    }
}

// Starts the application under WebKitWebDriver and opens a session on it.
export async function launch({ binary, args = [], env = {}, scriptTimeout = 30000 }) {
    const driver = await startDriver(env);
    // When the application was asked for: the driver is up, the application not yet started.
    const requestedAt = Date.now();
    let value;
    try {
        value = await request(driver.url, 'POST', '/session', {
            capabilities: {
                alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } },
            },
        });
    } catch (error) {
        driver.process.kill('SIGKILL');
        throw new Error(`${error.message}\n${driver.log.join('')}`);
    }
    const session = new Session(driver, value.sessionId);
    await session.setTimeouts({ script: limit(scriptTimeout) });
    session.log = driver.log;
    session.requestedAt = requestedAt;
    // The application the driver started, known now while it is the driver's child.
    const browsers = childProcesses(driver.process.pid);
    // Its process ids (the executable the driver was given, not its web processes).
    session.applicationProcesses = browsers;
    session.quit = async () => {
        await session.delete();
        if (driver.process.exitCode === null) {
            driver.process.kill('SIGTERM');
            await Promise.race([once(driver.process, 'exit'), sleep(3000)]);
            if (driver.process.exitCode === null) driver.process.kill('SIGKILL');
        }
        // An application whose page keeps its window open (an unsaved change
        // asks first) outlives the driver; it would keep the driver's output
        // open, so this test process would never end, and its windows would
        // stay on the display for the next test.
        for (const pid of browsers) {
            try {
                process.kill(pid, 'SIGKILL');
            } catch {
                // already ended
            }
        }
    };
    return session;
}

// The process ids of the children of `pid` (Linux's /proc), none when unknown.
function childProcesses(pid) {
    const found = [];
    try {
        for (const task of readdirSync(`/proc/${pid}/task`)) {
            const listed = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8');
            for (const child of listed.split(/\s+/).filter(Boolean)) found.push(Number(child));
        }
    } catch {
        // no /proc: nothing to end
    }
    return found;
}

// Runs a program and answers its standard output (xdotool, wmctrl, import).
export function run(program, args) {
    return new Promise((resolve, reject) => {
        execFile(program, args, { encoding: 'utf8', maxBuffer: 64 << 20 }, (error, stdout, stderr) => {
            if (error) reject(new Error(`${program} ${args.join(' ')}: ${error.message} ${stderr}`));
            else resolve(stdout);
        });
    });
}

// Waits until `check` answers a true value and answers it; fails naming `what`
// after `timeout` milliseconds.
export async function until(what, check, timeout = WAIT_LIMIT_MS) {
    const end = Date.now() + limit(timeout);
    for (;;) {
        const value = await check();
        if (value) return value;
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
        await sleep(50);
    }
}

// The X id of the active window; none while the window manager has not
// published one (it may still be starting on a busy machine).
export async function activeWindow() {
    try {
        return (await run('xdotool', ['getactivewindow'])).trim();
    } catch {
        return null;
    }
}

// The X window ids of visible windows whose title matches `pattern` (a regular expression).
export async function visibleWindows(pattern) {
    try {
        return (await run('xdotool', ['search', '--onlyvisible', '--name', pattern])).split('\n').filter(Boolean);
    } catch {
        return [];  // xdotool answers 1 when it finds none
    }
}

// The folders of one test user inside `work`: configuration, web data and
// caches, so a test never reads or writes the real user's.
export function userFolders(work) {
    return {
        APPDATA: path.join(work, 'config'),
        XDG_DATA_HOME: path.join(work, 'data'),
        XDG_CACHE_HOME: path.join(work, 'cache'),
    };
}

// Starts `binary` for a test user in `work` and opens `file` through File >
// Open, as the menu runs it in the page (the dialog answered from the test
// hook), once the page's `module` exists. `env` adds to the application's
// environment (GTK_THEME, for one). Answers the session.
export async function launchAndOpen(binary, work, file, module, env = {}) {
    const dialogs = path.join(work, 'dialogs.jsonl');
    await writeFile(dialogs, '');
    const app = await launch({
        binary, args: [], scriptTimeout: 60000,
        env: { ...process.env, ...userFolders(work), ARBORIX_TEST_DIALOGS: dialogs, ...env },
    });
    await app.switchToLabel('main');
    await app.waitFor(`return Boolean(window.arborixApp && window.arborixApp.${module})`, { timeout: 30000 });
    await openFromMenu(app, work, file);
    return app;
}

// Opens `file` through File > Open in the current window of an application that
// launchAndOpen started for the test user in `work`, the file dialog answered from the
// test hook. A window that holds a workspace already keeps it: the file comes in a new
// window (workspaceWindow finds it).
export async function openFromMenu(app, work, file) {
    await appendFile(path.join(work, 'dialogs.jsonl'), `${JSON.stringify({ path: file })}\n`);
    await app.executeAsync('const done = arguments[arguments.length - 1]; window.arborixApp.handleOpen().then(() => done(true), (e) => done(String(e)));');
}

// The set-up of a flow that opens a workspace, as hooks of the suite (or file) that
// calls it: before its tests, a new folder `arborix-{folder}-…` for a test user holding
// `files` (name -> text) and the workspace `file` (`workspace(work)` gives its content,
// `work` being the folder), and the application started there with the workspace opened
// (launchAndOpen, once the page's `module` exists, with `env`); after them, the
// application ended and the folder removed, or kept and named when `keep` is true.
// Answers { work, file, app }, filled in by the set-up.
export function openedWorkspace({ binary, folder, files = {}, file, workspace, module, env = {}, keep = false }) {
    const opened = { work: null, file: null, app: null };
    before(async () => {
        opened.work = await mkdtemp(path.join(os.tmpdir(), `arborix-${folder}-`));
        for (const [name, text] of Object.entries(files)) await writeFile(path.join(opened.work, name), text);
        opened.file = path.join(opened.work, file);
        await writeFile(opened.file, JSON.stringify(workspace(opened.work), null, 2));
        opened.app = await launchAndOpen(binary, opened.work, opened.file, module, env);
    });
    after(async () => {
        if (opened.app) await opened.app.quit();
        if (!opened.work) return;
        if (keep) process.stdout.write(`# kept in ${opened.work}\n`);
        else await rm(opened.work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    });
    return opened;
}

// Switches to the window that holds `file` (the untouched main window is
// reused, else a new one) once `state`, a script run in each window's page
// with `a` the application, answers { file, ready } with ready true.
export async function workspaceWindow(app, file, state) {
    const end = Date.now() + WAIT_LIMIT_MS;
    for (;;) {
        const seen = [];
        for (const handle of await app.windowHandles()) {
            let found;
            try {
                await app.switchTo(handle);
                found = await app.execute(`const a = window.arborixApp;
                    if (!a) return { app: false };
                    ${state}`);
            } catch (error) {
                if (!pageWentAway(error)) throw error;
                continue;
            }
            seen.push(found);
            if (found.file === file && found.ready) return handle;
        }
        if (Date.now() > end) throw new Error(`the workspace was not loaded in any window: ${JSON.stringify(seen)}`);
        await sleep(200);
    }
}

// The built executable laid out in `work` as an installation: bin/arborix (a link of
// ARBORIX_BINARY), the desktop module (ARBORIX_DESKTOP_MODULE) at its place beside it, and
// share/arborix/arborix-examples, the delivered examples, which the application finds
// next to its executable. Answers the path of bin/arborix.
export async function installedLayout(work) {
    const built = process.env.ARBORIX_BINARY;
    const builtModule = process.env.ARBORIX_DESKTOP_MODULE;
    if (!built || !builtModule) throw new Error('ARBORIX_BINARY and ARBORIX_DESKTOP_MODULE name the built executable and module');
    const delivered = path.join(import.meta.dirname, '..', '..', 'examples', 'arborix-examples');
    const binary = path.join(work, 'bin', 'arborix');
    await mkdir(path.dirname(binary), { recursive: true });
    await link(built, binary).catch(() => copyFile(built, binary));
    await chmod(binary, 0o755);
    // The module where the executable looks for it: the same place relative to it as in the build.
    const module = path.join(path.dirname(binary), path.relative(path.dirname(built), builtModule));
    await mkdir(path.dirname(module), { recursive: true });
    await link(builtModule, module).catch(() => copyFile(builtModule, module));
    await mkdir(path.join(work, 'share', 'arborix'), { recursive: true });
    await symlink(delivered, path.join(work, 'share', 'arborix', 'arborix-examples'));
    return binary;
}

// The page labels of the session's windows by WebDriver handle (null for a page
// without the page API); the session goes back to the window `home` afterwards. A
// window that goes away while it is asked (one just closed, or the spare as a window
// takes it) is left out.
export async function labelsByHandle(app, home) {
    const found = new Map();
    try {
        for (const handle of await app.windowHandles()) {
            try {
                await app.switchTo(handle);
                found.set(handle, await app.execute(
                    'return window.__ARBORIX__ ? window.__ARBORIX__.window.getCurrentWindow().label : null'));
            } catch (error) {
                if (!pageWentAway(error)) throw error;
            }
        }
    } finally {
        await app.switchTo(home);
    }
    return found;
}

// Activates the X window `id` and waits until the window manager reports it active.
export async function activate(id) {
    await run('xdotool', ['windowactivate', '--sync', id]);
    await until(`window ${id} active`, async () => (await activeWindow()) === id);
}

// Focuses the session's current window from its page and answers its X window id
// once the window manager has made it the active window.
export async function focusCurrentWindow(app) {
    await app.executeAsync(`const done = arguments[arguments.length - 1];
        window.__ARBORIX__.window.getCurrentWindow().setFocus().then(() => done(true), () => done(false));`);
    await app.waitFor('return document.hasFocus()');
    return until('the active window', activeWindow);
}
