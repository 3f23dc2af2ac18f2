// The shell's costs, measured in a page of the test host driven by
// WebKitWebDriver (run on a display: `make bench` starts a virtual one):
//   - the round trip of one command call (page -> command pool -> page),
//     median and 99th percentile of the means of groups of ten calls (the
//     page's clock has a resolution of one millisecond), beside the round
//     trip of a shell operation answered on the main thread (the message
//     path alone);
//   - answers of 10 MB, one after another: the first (memory the processes
//     never touched before) and the median of the seven after it (steady state);
//   - answers of 100,000 small records (about 10 MB of JSON, as an analysis's
//     results come), the first and the median of the three after it;
//   - 100,000 events sent by one back-end thread, until the page heard the last.
// Times are taken in the page with performance.now().
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launch } from '../../../tests/desktop/webdriver.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const binary = process.env.ARBORIX_SHELL_HOST ||
    path.join(root, 'build/bench/bench/desktop/shell/host/arborix_shell_host');
const work = await fs.mkdtemp(path.join(os.tmpdir(), 'arborix-shell-bench-'));
const app = await launch({ binary, env: { XDG_DATA_HOME: path.join(work, 'data') }, scriptTimeout: 600000 });

const load = () => os.loadavg()[0].toFixed(1);
console.log(`load average at the start: ${load()} on ${os.cpus().length} processors`);
try {
    await app.switchToLabel('main');
    await app.waitFor("return document.getElementById('status').textContent.startsWith('ready')");
    const results = await app.executeAsync(`const done = arguments[arguments.length - 1];
        const api = window.__ARBORIX__;
        const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
        // The page's clock ticks in whole milliseconds: calls are timed in
        // groups of ten, one after another, and each group's mean is a sample.
        const roundTrips = async (call, groups) => {
            for (let i = 0; i < 200; i += 1) await call();  // warm up
            const times = [];
            for (let g = 0; g < groups; g += 1) {
                const start = performance.now();
                for (let i = 0; i < 10; i += 1) await call();
                times.push((performance.now() - start) / 10);
            }
            times.sort((a, b) => a - b);
            return { median: quantile(times, 0.5), p99: quantile(times, 0.99) };
        };
        (async () => {
            const command = await roundTrips(() => api.core.invoke('echo', { value: 1 }), 300);
            const operation = await roundTrips(() => api.window.getByLabel('main'), 300);
            const big = [];
            for (let i = 0; i < 8; i += 1) {
                const start = performance.now();
                const text = await api.core.invoke('big', { bytes: 10 << 20 });
                if (text.length !== 10 << 20) throw new Error('short answer');
                big.push(performance.now() - start);
            }
            const steady = big.slice(1).sort((a, b) => a - b);
            const records = [];
            for (let i = 0; i < 4; i += 1) {
                const start = performance.now();
                const answer = await api.core.invoke('large_answer', { rows: 100000 });
                if (answer.rows.length !== 100000) throw new Error('short answer');
                records.push(performance.now() - start);
            }
            const recordsSteady = records.slice(1).sort((a, b) => a - b);
            const count = 100000;
            let heard = 0;
            let last = -1;
            let ordered = true;
            const finished = new Promise((resolve) => {
                api.event.listen('bench-tick', (event) => {
                    if (event.payload.index !== last + 1) ordered = false;
                    last = event.payload.index;
                    heard += 1;
                    if (heard === count) resolve(performance.now());
                });
            });
            const start = performance.now();
            await api.core.invoke('emit_events', { event: 'bench-tick', count });
            const end = await finished;
            return { command, operation, bigFirst: big[0], bigSteady: quantile(steady, 0.5),
                     recordsFirst: records[0], recordsSteady: quantile(recordsSteady, 0.5), events: { count, ms: end - start, ordered } };
        })().then(done, (error) => done({ error: String(error) }));`);
    if (results.error) throw new Error(results.error);
    const ms = (value) => `${value.toFixed(3)} ms`;
    console.log(`command round trip: median ${ms(results.command.median)}, p99 ${ms(results.command.p99)}`);
    console.log(`shell operation round trip (main thread only): median ${ms(results.operation.median)}, p99 ${ms(results.operation.p99)}`);
    console.log(`command / operation (median): ${(results.command.median / results.operation.median).toFixed(2)}`);
    const rate = (time) => `${ms(time)} (${(10 / (time / 1000)).toFixed(1)} MB/s)`;
    console.log(`10 MB answer: first ${rate(results.bigFirst)}, steady state (median of the next 7) ${rate(results.bigSteady)}`);
    console.log(`100,000 records (about 10 MB): first ${rate(results.recordsFirst)}, ` +
        `steady state (median of the next 3) ${rate(results.recordsSteady)}`);
    const perSecond = results.events.count / (results.events.ms / 1000);
    console.log(`${results.events.count} events from one thread: ${ms(results.events.ms)} ` +
        `(${Math.round(perSecond)} events/s, ${(1000 * results.events.ms / results.events.count).toFixed(2)} us each, ` +
        `in order: ${results.events.ordered})`);
    console.log(`load average at the end: ${load()}`);
} finally {
    await app.quit();
    await fs.rm(work, { recursive: true, force: true });
}
