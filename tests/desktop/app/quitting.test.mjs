// Quitting again and again, each time from a fresh start of the real `arborix`: the
// last window closed by the window manager, Ctrl+Q over one window, Ctrl+Q over three
// document windows (under WebDriver). Each quit ends with exit
// code 0, and neither a page (its console is printed, ARBORIX_ALLOW_AUTOMATION=1) nor
// the application prints an error or a warning: a page that closed its own window gets
// the answer of its close command, which comes after the application's exit request.
// That race shows under load, so by hand the flow runs many tries beside busy
// processes: ARBORIX_QUIT_TRIES tries of each kind (1 unless set; 20 by hand, beside
// `stress-ng --cpu 10`). Run by ctest (label `desktop`).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { WAIT_LIMIT_MS, labelsByHandle, launch, run, until, userFolders, visibleWindows } from '../webdriver.mjs';

const binary = process.env.ARBORIX_BINARY;
assert.ok(binary, 'ARBORIX_BINARY names the arborix executable');
const TRIES = Number(process.env.ARBORIX_QUIT_TRIES ?? 1);
const UNTITLED = '^Arborix - Untitled$';

let work;

before(async () => {
    work = await fs.mkdtemp(path.join(os.tmpdir(), 'arborix-quitting-'));
});

after(async () => {
    if (work) await fs.rm(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

// The lines that tell of something amiss: a page's console error or warning, or an
// error or warning of the application.
const amiss = (printed) => printed.split('\n').filter((line) => /CONSOLE (ERROR|WARN)|^(Warning|Error)\b/i.test(line));

// Starts arborix for a new user in `folder` as a user does, its whole output (its web
// processes' too) into one pipe; `quit` ends it through its window. Answers the exit
// code and the output.
async function startAndQuit(folder, quit) {
    await fs.mkdir(folder, { recursive: true });
    const child = spawn(binary, [], {
        env: { ...process.env, ...userFolders(folder), HOME: folder, ARBORIX_ALLOW_AUTOMATION: '1' },
        stdio: ['ignore', 'pipe', 'pipe'],
    });
    let printed = '';
    child.stdout.on('data', (chunk) => { printed += chunk.toString(); });
    child.stderr.on('data', (chunk) => { printed += chunk.toString(); });
    const exited = once(child, 'exit');
    try {
        const [window] = await until('the main window', async () => {
            const found = await visibleWindows(UNTITLED);
            return found.length ? found : null;
        });
        await quit(window);
        const [code] = await Promise.race([exited, sleep(WAIT_LIMIT_MS, [null], { ref: false })]);
        return { code, printed };
    } finally {
        if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    }
}

test('the last window closed by the window manager ends the application without a failure', async () => {
    for (let attempt = 1; attempt <= TRIES; attempt += 1) {
        const { code, printed } = await startAndQuit(path.join(work, `close-${attempt}`), async (window) => {
            await run('wmctrl', ['-i', '-c', `0x${Number(window).toString(16)}`]);
        });
        assert.equal(code, 0, `try ${attempt}: ${printed}`);
        assert.deepEqual(amiss(printed), [], `try ${attempt}: ${printed}`);
    }
});

test('Ctrl+Q over one window ends the application without a failure', async () => {
    for (let attempt = 1; attempt <= TRIES; attempt += 1) {
        const { code, printed } = await startAndQuit(path.join(work, `quit-${attempt}`), async (window) => {
            await run('xdotool', ['windowactivate', '--sync', window]);
            await run('xdotool', ['key', '--clearmodifiers', 'ctrl+q']);
        });
        assert.equal(code, 0, `try ${attempt}: ${printed}`);
        assert.deepEqual(amiss(printed), [], `try ${attempt}: ${printed}`);
    }
});

// quit.test.mjs quits over three windows once in every run; this repeats it by hand.
test('Ctrl+Q over three windows ends the application without a failure',
    { skip: process.env.ARBORIX_QUIT_TRIES ? false : 'once in quit.test.mjs; repeated with ARBORIX_QUIT_TRIES' },
    async () => {
        for (let attempt = 1; attempt <= TRIES; attempt += 1) {
            const folder = path.join(work, `three-${attempt}`);
            await fs.mkdir(folder, { recursive: true });
            // Beside the executable's whole output, its exit code once it has ended.
            const output = path.join(folder, 'output.txt');
            const status = path.join(folder, 'status.txt');
            const pidFile = path.join(folder, 'pid.txt');
            const wrapper = path.join(folder, 'arborix-kept');
            await fs.writeFile(wrapper, `#!/bin/sh\n"${binary}" "$@" >"${output}" 2>&1 &\necho $! >"${pidFile}"\n`
                + `wait $!\necho $? >"${status}"\n`);
            await fs.chmod(wrapper, 0o755);
            const app = await launch({ binary: wrapper, args: [], env: { ...userFolders(folder), HOME: folder } });
            try {
                // Main and two document windows more (the WebDriver session's own window holds
                // no document: the quit leaves it alone).
                const mainHandle = await app.switchToLabel('main');
                await app.waitFor('return Boolean(window.arborixApp && window.arborixApp.startup)');
                for (const which of ['second', 'third']) {
                    const before = new Set((await labelsByHandle(app, mainHandle)).values());
                    await app.execute('window.__ARBORIX__.core.invoke("create_new_window"); return true');
                    const [handle] = await until(`the ${which} window`, async () =>
                        [...(await labelsByHandle(app, mainHandle))].find(([, label]) => label && !before.has(label)));
                    await app.switchTo(handle);
                    await app.waitFor('return Boolean(window.arborixApp && window.arborixApp.startup)');
                    await app.switchTo(mainHandle);
                }
                await app.executeAsync(`const done = arguments[arguments.length - 1];
                    window.__ARBORIX__.window.getCurrentWindow().setFocus().then(() => done(true), () => done(false));`);
                await app.waitFor('return document.hasFocus()');
                await run('xdotool', ['key', '--clearmodifiers', 'ctrl+q']);
                const code = await until('the application ended', () => fs.readFile(status, 'utf8').catch(() => null));
                const printed = await fs.readFile(output, 'utf8');
                assert.equal(code.trim(), '0', `try ${attempt}: ${printed}`);
                assert.match(printed, /Quit workflow targeting 3 window\(s\)/, `try ${attempt}: ${printed}`);
                assert.deepEqual(amiss(printed), [], `try ${attempt}: ${printed}`);
            } finally {
                await app.quit();
                // The driver ends the script, not the application it started.
                const pid = Number(await fs.readFile(pidFile, 'utf8').catch(() => ''));
                if (pid && !(await fs.stat(status).catch(() => null))) {
                    try {
                        process.kill(pid, 'SIGKILL');
                    } catch {
                        // already ended
                    }
                }
            }
        }
    });
