#!/usr/bin/env node
// The desktop application's start: the time from asking WebKitWebDriver for
// the application (the driver already up, the process not yet started) to
// the first contentful paint of the main window's page (the page's own paint
// timing, taken on the same wall clock). Each run is a fresh process with
// fresh user folders; with --baseline (another arborix, e.g. an older build)
// the two alternate run by run, so a burst of load falls on both alike.
// Run on a display (a virtual one will do):
//
//   dbus-run-session -- xvfb-run -a -s '-screen 0 1600x1200x24' ./scripts/with-window-manager \
//       node bench/desktop/app/startup.mjs [--runs N] [--binary PATH] [--baseline PATH]
//
// Printed: the median and the quartiles of each, and the load average before
// and after (the figures stretch with the load of the machine).
import fs from 'node:fs/promises';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launch, userFolders } from '../../../tests/desktop/webdriver.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const option = (name, fallback) => {
    const at = process.argv.indexOf(name);
    return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
};
const runs = Number(option('--runs', 10));
const programs = [{ label: 'arborix', binary: path.resolve(option('--binary', path.join(root, 'build/bench/cli/arborix'))) }];
const baseline = option('--baseline', null);
if (baseline) programs.push({ label: 'baseline', binary: path.resolve(baseline) });

async function firstPaint(binary) {
    const work = await fs.mkdtemp(path.join(tmpdir(), 'arborix-start-bench-'));
    let app;
    try {
        app = await launch({ binary, args: [], env: { ...userFolders(work), HOME: work } });
        await app.switchToLabel('main', { timeout: 60000 });
        const painted = await app.waitFor(`const paint = performance.getEntriesByName('first-contentful-paint')[0];
            return paint ? performance.timeOrigin + paint.startTime : null;`, { timeout: 60000 });
        return painted - app.requestedAt;
    } finally {
        if (app) await app.quit();
        await fs.rm(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    }
}

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const load = () => loadavg().map((value) => value.toFixed(2)).join(' ');

console.log(`desktop start to first contentful paint, ${runs} runs each; load average before: ${load()}`);
const times = programs.map(() => []);
await firstPaint(programs[0].binary);  // warm-up: the page cache
for (let run = 0; run < runs; run += 1) {
    for (let k = 0; k < programs.length; k += 1) {
        const index = (k + run) % programs.length;
        times[index].push(await firstPaint(programs[index].binary));
    }
}
programs.forEach((program, index) => {
    const sorted = [...times[index]].sort((a, b) => a - b);
    console.log(`${program.label.padEnd(9)} median ${quantile(sorted, 0.5).toFixed(0)} ms ` +
        `(quartiles ${quantile(sorted, 0.25).toFixed(0)}-${quantile(sorted, 0.75).toFixed(0)} ms)  ${program.binary}`);
});
console.log(`load average after: ${load()}`);
