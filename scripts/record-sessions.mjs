#!/usr/bin/env node
// Records what the real back end answers the pages, for the page tests and the
// screenshots to replay through the fake shell. It starts the real `arborix` under
// WebKitWebDriver (the desktop tests' client), opens each fixture workspace through
// File > Open (the native dialog answered by the test hook), shows it on every page,
// then sends the pages' read commands from its window and keeps each with its
// arguments and its answer (or its error text) in
// tests/ui/fixtures/sessions/<workspace>.json. It only records: the desktop flows
// themselves are tested by the pages' own desktop tests.
//
//   node scripts/record-sessions.mjs --binary build/plain/cli/arborix [--only NAME[,NAME...]] [--out DIR]
//
// --only records the fixtures whose names hold one of the NAMEs.
// --out writes the recordings to another folder (a check that records without changing
// the committed ones).
//
// Needs a display (xvfb-run) and a session bus (dbus-run-session), as the desktop
// tests do. A workspace whose pages run a script from its names fails the recording.
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const OUT = path.join(ROOT, 'tests', 'ui', 'fixtures', 'sessions');
const PAGES = ['data-io', 'modelling', 'simulation', 'calibration', 'sensitivity', 'uncertainty', 'documentation', 'examples'];

// The fixture workspaces: some delivered examples (each module at least once) and a
// workspace whose names look like markup.
const FIXTURES = [
    ['linear', path.join(ROOT, 'examples', 'arborix-examples', 'linear')],
    ['carbon_decay_ode', path.join(ROOT, 'examples', 'arborix-examples', 'carbon_decay_ode')],
    ['rcgro', path.join(ROOT, 'examples', 'arborix-examples', 'rcgro')],
    ['rcgro_submodels', path.join(ROOT, 'examples', 'arborix-examples', 'rcgro_submodels')],
    ['staci_movingwindow', path.join(ROOT, 'examples', 'arborix-examples', 'staci_movingwindow')],
    ['light_calculations', path.join(ROOT, 'examples', 'arborix-examples', 'light_calculations')],
    ['hostile_names', path.join(ROOT, 'tests', 'ui', 'fixtures', 'workspaces', 'hostile_names')],
];

// What the pages ask the back end to show a workspace: each read is sent from the
// workspace's window after it has been shown on every page, and its answer (or its
// error text) recorded. The page interface is frozen, so the recorder asks again
// rather than listening in.
const READS = [
    ['dataio_get_workspace', {}], ['dataio_get_inputs', {}], ['dataio_get_outputs', {}],
    ['get_model_code', {}], ['extract_model_variables', 'code'], ['get_model_topology', {}], ['get_model_templates', {}],
    ['has_derived_variables', 'code'], ['has_implicit_variables', 'code'],
    ['sim_get_workspace', {}], ['sim_get_solver', {}], ['sim_get_solver_parameters', {}], ['sim_get_simulation_time_range', {}],
    ['sim_get_all_parameter_values', {}], ['sim_get_all_derived_initial_values', {}], ['sim_get_all_implicit_initial_values', {}],
    ['sim_get_all_geometry_initial_values', {}], ['get_initialized_model_snapshot', {}],
];

function parseArgs(argv) {
    const args = { binary: process.env.ARBORIX_BINARY ?? path.join(ROOT, 'build', 'plain', 'cli', 'arborix'), only: null, out: OUT };
    for (let i = 0; i < argv.length; i += 1) {
        if (argv[i] === '--binary') args.binary = path.resolve(argv[++i]);
        else if (argv[i] === '--only') args.only = argv[++i];
        else if (argv[i] === '--out') args.out = path.resolve(argv[++i]);
        else throw new Error(`unknown argument ${argv[i]}`);
    }
    return args;
}

// Paths of this machine do not belong in a recording: the work folder becomes a
// placeholder that replaying puts back.
function portable(value, work) {
    return JSON.parse(JSON.stringify(value, (_, v) => (typeof v === 'string'
        ? v.split(work).join('${WORKSPACE_DIR}').split(ROOT).join('${REPO}') : v)));
}

async function record(launchAndOpen, binary, name, folder, out) {
    const work = await fs.mkdtemp(path.join(os.tmpdir(), `arborix-record-${name}-`));
    let app;
    try {
        await fs.cp(folder, path.join(work, name), { recursive: true });
        const file = path.join(work, name, `${name}.arbx`);
        app = await launchAndOpen(binary, work, file, 'handleOpen');
        await app.waitFor(`return window.arborixApp.currentWorkspaceFile === ${JSON.stringify(file)}`, { timeout: 60000, interval: 200 });
        // Each page shown and drawn: its container displayed, then two frames.
        for (const page of PAGES) {
            await app.execute(`window.arborixApp.navigateTo(${JSON.stringify(page)})`);
            await app.waitFor(`return window.arborixApp.currentPage === ${JSON.stringify(page)}`, { timeout: 60000 });
            await app.executeAsync(`const done = arguments[arguments.length - 1];
                requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);
        }
        const calls = [];
        // commands that read a model text are given the window's own
        const code = (await app.call('get_model_code', {})).ok ?? '';
        for (const [command, given] of READS) {
            const args = given === 'code' ? { code } : given;
            const answer = await app.call(command, args);
            calls.push('ok' in answer ? { command, args, answer: answer.ok } : { command, args, error: String(answer.rejected) });
        }
        // Checked after the reads too, which leave the pages time to finish drawing.
        if (await app.execute('return Boolean(window.__pwned)')) throw new Error(`${name}: a name of the workspace ran as a script`);
        const session = { workspace: `${name}/${name}.arbx`, calls: portable(calls, work) };
        await fs.mkdir(out, { recursive: true });
        await fs.writeFile(path.join(out, `${name}.json`), `${JSON.stringify(session, null, 1)}\n`);
        console.log(`recorded ${name}: ${session.calls.length} calls`);
    } finally {
        if (app) await app.quit();
        await fs.rm(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    }
}

async function main() {
    const args = parseArgs(process.argv.slice(2));
    const { launchAndOpen } = await import(pathToFileURL(path.join(ROOT, 'tests', 'desktop', 'webdriver.mjs')).href);
    await fs.access(args.binary);
    const start = Date.now();
    const wanted = args.only ? args.only.split(',') : null;
    for (const [name, folder] of FIXTURES.filter(([n]) => !wanted || wanted.some((w) => n.includes(w)))) {
        await record(launchAndOpen, args.binary, name, folder, args.out);
    }
    console.log(`all sessions in ${((Date.now() - start) / 1000).toFixed(1)} s`);
}

main().catch((error) => {
    console.error(error.stack ?? String(error));
    process.exit(1);
});
