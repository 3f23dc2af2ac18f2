// The desktop application end to end: the real `arborix` started without
// arguments on a virtual display with a window manager, once as a user starts
// it (standard output into a file, a second start beside it) and once under
// WebKitWebDriver, asserting what the windows show and what the pages get.
// Run by ctest (label `desktop`).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { WAIT_LIMIT_MS, labelsByHandle, launch, pageWentAway, run, until, userFolders } from '../webdriver.mjs';

const binary = process.env.ARBORIX_BINARY;
assert.ok(binary, 'ARBORIX_BINARY names the arborix executable');
const documentsData = path.join(import.meta.dirname, '..', 'documents', 'data');

const START_LINES = [
    '\u{1F331} Starting Arborix Desktop App...',
    '\u{1F4E1} Connecting to backend server at http://127.0.0.1:8080',
    '\u26A0\uFE0F  Make sure the Arborix backend server is running!',
    'Setting up application...',
    'Setting menu on app...',
    'Menu set successfully!',
    "Windows quit hook: initialized (using the shell's run events)",
    'Creating document for window: main',
    'Application setup complete!',
    'Windows: event loop ready',
];

let work;

before(async () => {
    work = await fs.mkdtemp(path.join(os.tmpdir(), 'arborix-app-'));
});

after(async () => {
    // A web process that is still ending may write its shader cache while the folder goes.
    if (work) await fs.rm(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

// The titles of the top-level windows, as the window manager lists them.
async function windowTitles() {
    const listing = await run('wmctrl', ['-l']);
    return listing.split('\n').filter(Boolean).map((line) => line.split(/\s+/).slice(3).join(' '));
}

// The environment of one user: configuration and web data in the test's folder.
function userEnvironment() {
    return {
        ...process.env,
        ...userFolders(work),
    };
}

// Starts arborix as a user does, standard output into `logFile`.
async function startArborix(logFile) {
    const log = await fs.open(logFile, 'w');
    const child = spawn(binary, [], { env: userEnvironment(), stdio: ['ignore', log.fd, 'pipe'] });
    await log.close();
    child.errors = '';
    child.stderr.on('data', (chunk) => { child.errors += chunk.toString(); });
    return child;
}

async function stop(child) {
    if (child.exitCode !== null || child.signalCode !== null) return;
    child.kill('SIGTERM');
    await Promise.race([once(child, 'exit'), sleep(5000)]);
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
}

describe('starting', () => {
    test('a start writes its lines in order into redirected output; a second start is its own process', async () => {
        const firstLog = path.join(work, 'first.log');
        const secondLog = path.join(work, 'second.log');
        const first = await startArborix(firstLog);
        let second;
        try {
            const lines = async (file) => (await fs.readFile(file, 'utf8')).split('\n').filter(Boolean);
            await until('the first start', async () => (await lines(firstLog)).includes('Windows: event loop ready'));
            assert.deepEqual(await lines(firstLog), START_LINES);
            await until('the window "Arborix - Untitled"', async () => (await windowTitles()).includes('Arborix - Untitled'));

            second = await startArborix(secondLog);
            await until('the second start', async () => (await lines(secondLog)).includes('Windows: event loop ready'));
            assert.deepEqual(await lines(secondLog), START_LINES);
            await until('two untitled windows', async () =>
                (await windowTitles()).filter((title) => title === 'Arborix - Untitled').length === 2);
            // No hand-over: both processes keep running, each with its own main window.
            assert.equal(first.exitCode, null, first.errors);
            assert.equal(second.exitCode, null, second.errors);
        } finally {
            await stop(first);
            if (second) await stop(second);
        }
    });
});

describe('quitting', () => {
    test('closing the last window ends the application with exit code 0 through a quit', async () => {
        const log = path.join(work, 'quit.log');
        const child = await startArborix(log);
        try {
            const lines = async () => (await fs.readFile(log, 'utf8')).split('\n').filter(Boolean);
            await until('the start', async () => (await lines()).includes('Windows: event loop ready'));
            await until('the window', async () => (await windowTitles()).includes('Arborix - Untitled'));
            const exited = once(child, 'exit');
            // One press of the close button as soon as the window is there, most
            // likely before its page listens: the request waits for the page.
            await run('wmctrl', ['-c', 'Arborix - Untitled']);
            const [code] = await Promise.race([exited, sleep(WAIT_LIMIT_MS, [null], { ref: false })]);
            assert.equal(code, 0, `${(await lines()).join('\n')}\n${child.errors}`);
            const printed = await lines();
            assert.equal(printed.filter((line) => line.startsWith('Window close requested for main')).length, 1,
                printed.join('\n'));
            // The page closed its window through the close command ...
            assert.ok(printed.includes("Removed model and simulation state for window 'main'"), printed.join('\n'));
            // ... and the shell's request to end is held back and becomes a quit that
            // finds no document window left, then ends with 0.
            assert.ok(printed.includes('Quit requested - beginning graceful shutdown sequence'), printed.join('\n'));
            // The close command's own report of the closed window may come
            // after these (it runs on a worker while the main thread ends).
            const last = printed.lastIndexOf('No document windows open - exiting immediately');
            assert.deepEqual(printed.slice(last, last + 3), [
                'No document windows open - exiting immediately',
                'Windows: ExitRequested received - quit already pending, allowing exit',
                'Windows: Exit received',
            ], printed.join('\n'));
        } finally {
            await stop(child);
        }
    });
});

describe('output to a pipe', () => {
    test('every line reaches a pipe as it is printed: a closed window\'s state is reported removed at its close', async () => {
        // The application's output through a pipe (buffered as a pipe is) into a file;
        // the exit code once every process writing there has ended.
        const output = path.join(work, 'piped.txt');
        const status = path.join(work, 'piped-status.txt');
        const pid = path.join(work, 'piped-pid.txt');
        const wrapper = path.join(work, 'arborix-piped');
        await fs.writeFile(wrapper, `#!/bin/sh\n("${binary}" "$@" & echo $! >"${pid}"; wait $!; echo $? >"${status}") 2>&1 | cat >"${output}"\n`);
        await fs.chmod(wrapper, 0o755);
        const app = await launch({ binary: wrapper, args: [], env: userEnvironment() });
        try {
            const mainHandle = await app.switchToLabel('main');
            await app.waitFor('return Boolean(window.arborixApp && window.arborixApp.startup)');
            const before = new Set((await labelsByHandle(app, mainHandle)).values());
            await app.execute('window.__ARBORIX__.core.invoke("create_new_window"); return true');
            const [handle, label] = await until('the new window', async () =>
                [...(await labelsByHandle(app, mainHandle))].find(([, found]) => found && !before.has(found)));
            await app.switchTo(handle);
            await app.waitFor('return Boolean(window.arborixApp && window.arborixApp.startup)');
            // The page closes its window as its close button does when nothing is unsaved.
            await app.execute('setTimeout(() => window.__ARBORIX__.core.invoke("force_close_window"), 0); return true');
            await app.switchTo(mainHandle);
            // Nothing else is printed after that line: it reaches the pipe on its own.
            const removed = `Removed model and simulation state for window '${label}'`;
            await until(`"${removed}" in the output`, async () =>
                (await fs.readFile(output, 'utf8')).split('\n').includes(removed));
        } finally {
            await app.quit();
            // The driver ends the script, not the application it started.
            const started = Number(await fs.readFile(pid, 'utf8').catch(() => ''));
            if (started && !(await fs.stat(status).catch(() => null))) {
                try {
                    process.kill(started, 'SIGKILL');
                } catch {
                    // already ended
                }
            }
        }
    });
});

describe('the application under WebDriver', () => {
    let app;
    const files = {};

    before(async () => {
        files.start = path.join(work, 'start.arbx');
        files.leaf = path.join(work, 'leaf.arbx');
        files.dialogs = path.join(work, 'dialogs.jsonl');
        await fs.writeFile(files.start, '{\n  "modelling": {\n    "modelCode": ""\n  }\n}');
        // Open (from main), Save As (in the new window), Open again (from main).
        await fs.writeFile(files.dialogs, [files.start, files.leaf, files.leaf]
            .map((file) => JSON.stringify({ path: file })).join('\n') + '\n');
        const env = userEnvironment();
        env.ARBORIX_TEST_DIALOGS = files.dialogs;
        app = await launch({ binary, args: [], env });
        await app.switchToLabel('main');
    });

    after(async () => {
        if (app) await app.quit();
    });

    test('the main window shows the front end under "Arborix - Untitled"', async () => {
        assert.equal(await app.currentUrl(), 'arborix://app/index.html');
        await until('the window title', async () => (await windowTitles()).includes('Arborix - Untitled'));
        const members = await app.waitFor(`const a = window.arborixApp;
            if (!a || typeof a.newWindow !== 'function') return null;
            return { newWindow: typeof a.newWindow, openDocument: typeof a.openDocument,
                     saveDocument: typeof a.saveDocument, saveDocumentAs: typeof a.saveDocumentAs,
                     importBotaniqWorkspace: typeof a.importBotaniqWorkspace, navigateTo: typeof a.navigateTo,
                     recentFiles: Array.isArray(a.recentFiles), currentPage: typeof a.currentPage };`);
        assert.deepEqual(members, {
            newWindow: 'function', openDocument: 'function', saveDocument: 'function', saveDocumentAs: 'function',
            importBotaniqWorkspace: 'function', navigateTo: 'function', recentFiles: true, currentPage: 'string',
        });
    });

    test('greet round-trips; an unknown name answers its text', async () => {
        assert.deepEqual(await app.call('greet', { name: 'Ann' }),
            { ok: "Hello, Ann! You've been greeted from C++!" });
        assert.deepEqual(await app.call('Greet', { name: 'Ann' }), { rejected: 'Command Greet not found', type: 'string' });
        assert.deepEqual(await app.call('greet', { name: 3 }), {
            rejected: 'invalid args `name` for command `greet`: invalid type: integer `3`, expected a string',
            type: 'string',
        });
    });

    test('open after an edit opens a new window; save as there; opening that file again focuses it', async () => {
        const mainHandle = await app.windowHandle();
        assert.deepEqual(await app.call('set_document_modified', { modified: true }), { ok: null });
        const opened = await app.call('open_document_dialog');
        assert.equal(opened.ok.file_path, files.start, JSON.stringify(opened));

        // The edited main window was not reused: the file went to a new document window.
        let label = null;
        const handle = await until('the new document window', async () => {
            for (const candidate of await app.windowHandles()) {
                try {
                    await app.switchTo(candidate);
                    label = await app.execute(
                        'return window.__ARBORIX__ ? window.__ARBORIX__.window.getCurrentWindow().label : null');
                } catch (error) {
                    // the spare view, taken by the new window while the script ran in it
                    if (!pageWentAway(error)) throw error;
                    continue;
                }
                if (/^document-[0-9a-f-]{36}$/.test(label)) return candidate;
            }
            return null;
        });
        assert.notEqual(handle, mainHandle);
        await until('its title', async () =>
            (await windowTitles()).includes(`Arborix - start (${files.start})`));

        // Save As in the new window writes the golden file of the documents' tests.
        const sent = (await fs.readFile(path.join(documentsData, 'sent_leaf.json'), 'utf8')).replaceAll('@DIR@', work);
        const saved = await app.call('save_document_as', { content: JSON.parse(sent) });
        assert.equal(saved.ok && saved.ok.file_path, files.leaf, JSON.stringify(saved));
        assert.deepEqual(await fs.readFile(files.leaf), await fs.readFile(path.join(documentsData, 'saved_leaf.arbx')));
        const leafTitle = `Arborix - leaf (${files.leaf})`;
        await until('the saved title', async () => (await windowTitles()).includes(leafTitle));

        // Opening that file from the first window brings the second to the front.
        await app.switchTo(mainHandle);
        await run('xdotool', ['search', '--name', '^Arborix - Untitled$', 'windowactivate', '--sync']);
        const titlesBefore = (await windowTitles()).sort();
        assert.deepEqual(await app.call('open_document_dialog'), { ok: null });
        await until('the second window in front', async () =>
            (await run('xdotool', ['getactivewindow', 'getwindowname'])).trim() === leafTitle);
        // No window was added: the file's window was brought forward. (The
        // WebDriver session has a window of its own beside the two.)
        assert.deepEqual((await windowTitles()).sort(), titlesBefore);
    });
});
