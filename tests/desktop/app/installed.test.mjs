// The desktop application as installed: this build installed with
// `cmake --install` into a fresh prefix, then the installed `arborix` started
// without arguments under WebKitWebDriver. It must load its desktop module
// from the installed tree (found relative to the executable, never through
// the build folder), find the delivered examples there, and show its main
// window; the desktop entry and its icon must be where the application menu
// looks. Run by ctest (label `desktop`).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { launch, run, until, userFolders } from '../webdriver.mjs';

const build = process.env.ARBORIX_BUILD_DIR;
const cmake = process.env.CMAKE_COMMAND;
assert.ok(build && cmake, 'ARBORIX_BUILD_DIR and CMAKE_COMMAND name the build folder and cmake');

let work;
let prefix;
let app;

// The ids of running processes whose executable is `binary`.
async function processesOf(binary) {
    const found = [];
    for (const entry of await fs.readdir('/proc')) {
        if (!/^\d+$/.test(entry)) continue;
        const exe = await fs.readlink(`/proc/${entry}/exe`).catch(() => null);
        if (exe === binary) found.push(entry);
    }
    return found;
}

before(async () => {
    work = await fs.mkdtemp(path.join(os.tmpdir(), 'arborix-installed-'));
    prefix = path.join(work, 'prefix');
    await run(cmake, ['--install', build, '--prefix', prefix]);
});

after(async () => {
    if (app) await app.quit();
    if (work) await fs.rm(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

test('the installed tree holds the executable, its desktop module, the desktop entry and the icons', async () => {
    await fs.access(path.join(prefix, 'bin', 'arborix'), fs.constants.X_OK);
    const modules = [];
    for (const libdir of (await fs.readdir(prefix)).filter((name) => name.startsWith('lib'))) {
        const candidates = await fs.readdir(path.join(prefix, libdir), { recursive: true });
        for (const file of candidates) if (path.basename(file) === 'arborix-desktop.so') modules.push(file);
    }
    assert.equal(modules.length, 1, JSON.stringify(modules));

    const entry = await fs.readFile(path.join(prefix, 'share', 'applications', 'com.arborix.desktop.v2.desktop'), 'utf8');
    assert.match(entry, /^Exec=arborix$/m);
    assert.match(entry, /^Icon=com\.arborix\.desktop\.v2$/m);
    for (const size of [16, 48, 256]) {
        await fs.access(path.join(prefix, 'share', 'icons', 'hicolor', `${size}x${size}`, 'apps', 'com.arborix.desktop.v2.png'));
    }
    await fs.access(path.join(prefix, 'share', 'arborix', 'arborix-examples', 'examples.json'));
});

test('the installed executable opens its main window with the module and the examples of the installed tree', async () => {
    const binary = path.join(prefix, 'bin', 'arborix');
    app = await launch({ binary, args: [], env: { ...userFolders(work), HOME: work } });
    await app.switchToLabel('main');
    assert.equal(await app.currentUrl(), 'arborix://app/index.html');
    await app.waitFor('return window.arborixApp && typeof window.arborixApp.navigateTo === "function"', { timeout: 30000 });

    // The process runs the installed executable and mapped the installed module.
    const [pid] = await until('the installed process', async () => {
        const found = await processesOf(binary);
        return found.length ? found : null;
    });
    const maps = await fs.readFile(`/proc/${pid}/maps`, 'utf8');
    const mapped = [...new Set(maps.split('\n').map((line) => line.split(/\s+/)[5]).filter((file) => file?.endsWith('arborix-desktop.so')))];
    assert.equal(mapped.length, 1, JSON.stringify(mapped));
    assert.ok(mapped[0].startsWith(prefix + path.sep), `${mapped[0]} lies outside ${prefix}`);

    // The delivered examples come from share/arborix below the prefix.
    const catalogue = await app.call('get_examples_catalogue');
    assert.ok(catalogue.ok, JSON.stringify(catalogue));
    assert.ok(JSON.stringify(catalogue.ok).includes('carbon_decay_ode'), JSON.stringify(catalogue).slice(0, 2000));
});
