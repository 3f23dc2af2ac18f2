#!/usr/bin/env node
// The document window's start-up and page switches in Debian's Chromium, and
// formatNumber in bulk (in the page and in Node).
//
//   node bench/ui/boot.mjs [--runs N]
//
// Boot: a cold window each run (a fresh browser context: no cache, no compiled code),
// a back end answering at once, every page module present (stand-ins, so the figure
// is the shell's own cost plus loading the libraries). Measured from the start of
// navigation to the moment the rendered application is in the page.
// Targets: first render <= 300 ms, page switch <= 5 ms, 10^6 formatNumber <= 0.5 s.
// On a busy machine the wall-clock figures stretch with the load; the renderer's
// main-thread processor time until the window settled is printed beside them.

import { performance } from 'node:perf_hooks';
import { loadavg } from 'node:os';
import { startRig } from '../../tests/ui/support/rig.mjs';
import { standIns } from '../../tests/ui/support/stand-ins-page.js';
import { formatNumber } from '../../ui/lib/format-number.js';

const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 10;
const ALL_MODULES = Object.fromEntries(['DataIOModule', 'ModellingModule', 'SimulationModule', 'CalibrationModule',
    'SensitivityModule', 'UncertaintyModule', 'DocumentationModule', 'ExamplesModule', 'BotaniqImportModule'].map((c) => [c, {}]));

// A back end that answers at once, inside the page: the figure is the window's own
// cost, not the round trips of the test rig's fake shell through the driver.
function instantShell() {
    const answers = { get_document: null, get_pending_botaniq_import: null, set_model_code: [] };
    const window_ = { label: 'document-bench', close: async () => {}, hide: async () => {}, show: async () => {},
        setFocus: async () => {}, setCursorIcon: async () => {}, startDragging: async () => {}, emit: async () => {} };
    window.__ARBORIX__ = {
        core: { invoke: async (name) => answers[name] ?? null },
        event: { listen: () => () => {}, once: () => () => {}, emit: async () => {}, emitTo: async () => {} },
        window: { getCurrentWindow: () => window_, getByLabel: async () => null },
        dialog: {}, fs: {}, shell: {},
    };
}

// Notes the time the rendered application appears, without touching the page's code,
// and offers a promise of it, so the bench waits without polling the page.
function watchFirstRender() {
    window.__firstRenderDone = new Promise((resolve) => {
        new MutationObserver((_, observer) => {
            if (document.querySelector('.app-container')) {
                window.__firstRender = performance.now();
                observer.disconnect();
                resolve(window.__firstRender);
            }
        }).observe(document, { childList: true, subtree: true });
    });
}

const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
};
const line = (what, value, unit, target) => console.log(
    `${what.padEnd(52)} ${value.toFixed(unit === 's' ? 3 : 2).padStart(9)} ${unit}   target ${target} ${unit}   ratio ${(value / target).toFixed(2)}`);

// A spread of magnitudes that reaches both notations and both roundings.
function sampleValues(count) {
    const values = new Array(count);
    let x = 0.7390851332151607;
    for (let i = 0; i < count; i++) {
        x = (x * 9301 + 49297) % 233280;
        values[i] = ((x / 233280) - 0.3) * 10 ** ((i % 17) - 6);
    }
    return values;
}

function formatMany(format, values, options) {
    const start = performance.now();
    let length = 0;
    for (let i = 0; i < values.length; i++) length += format(values[i], i % 2 === 0 ? undefined : options).length;
    return [(performance.now() - start) / 1000, length];
}

const rig = await startRig();
try {
    // warm the browser process itself (not the page): the first renderer start-up is
    // the browser's cost, not the window's
    const warm = await rig.newSession();
    await (await warm.openWindow('main', { path: '/favicon.png' })).close();
    await warm.close();

    const boots = [];
    const cpu = [];
    const switches = [];
    for (let run = 0; run < runs; run++) {
        const session = await rig.newSession();
        let cdp = null;
        const page = await session.openWindow('document-bench', {
            shell: false,
            waitUntil: 'commit',
            before: [instantShell, watchFirstRender, standIns(ALL_MODULES)],
            // the renderer's main-thread processor time, which other work on the
            // machine does not stretch the way it stretches the wall clock
            prepare: async (p) => {
                cdp = await session.context.newCDPSession(p);
                await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
            },
        });
        boots.push(await page.evaluate(() => window.__firstRenderDone));
        const metrics = Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
        cpu.push(metrics.ThreadTime * 1000);
        await page.evaluate(() => window.arborixApp.startup);
        switches.push(await page.evaluate(() => {
            const order = ['modelling', 'simulation', 'calibration', 'sensitivity', 'uncertainty', 'documentation', 'examples', 'data-io'];
            // the page's clock is coarse (0.1 ms): time rounds of eight switches
            const times = [];
            for (let round = 0; round < 25; round++) {
                const start = performance.now();
                for (const target of order) window.arborixApp.navigateTo(target);
                times.push((performance.now() - start) / order.length);
            }
            times.sort((a, b) => a - b);
            return times[Math.floor(times.length / 2)];
        }));
        await session.close();
    }

    // formatNumber: compiled first, then three timed passes of 10^6 values; the fastest
    // pass is the one least disturbed by other work on the machine.
    const session = await rig.newSession();
    let cdp = null;
    const page = await session.openWindow('document-bench', {
        prepare: async (p) => {
            cdp = await session.context.newCDPSession(p);
            await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
        },
    });
    await session.settled(page);
    const threadTime = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value;
    const pageStart = await threadTime();
    const inPage = await page.evaluate(async (count) => {
        const { formatNumber: format } = await import('/lib/format-number.js');
        // the same values as sampleValues() below (the page's policy forbids eval)
        const sample = (n) => {
            const out = new Array(n);
            let x = 0.7390851332151607;
            for (let i = 0; i < n; i++) {
                x = (x * 9301 + 49297) % 233280;
                out[i] = ((x / 233280) - 0.3) * 10 ** ((i % 17) - 6);
            }
            return out;
        };
        const formatMany = (values) => {
            const options = { sigDigits: 6, maxDecimals: 6 };
            const start = performance.now();
            let length = 0;
            for (let i = 0; i < values.length; i++) length += format(values[i], i % 2 === 0 ? undefined : options).length;
            return [(performance.now() - start) / 1000, length];
        };
        const values = sample(count);
        formatMany(values.slice(0, 200_000));
        return [formatMany(values)[0], formatMany(values)[0], formatMany(values)[0]];
    }, 1_000_000);
    // processor time of the page's thread over the three passes, the warm-up and the
    // making of the values (a few percent of it)
    const inPageCpu = (await threadTime()) - pageStart;
    await session.close();

    const values = sampleValues(1_000_000);
    formatMany(formatNumber, values.slice(0, 200_000), { sigDigits: 6, maxDecimals: 6 });
    const nodeStart = process.cpuUsage();
    const inNode = [0, 1, 2].map(() => formatMany(formatNumber, values, { sigDigits: 6, maxDecimals: 6 })[0]);
    const nodeCpu = process.cpuUsage(nodeStart);
    const inNodeCpu = (nodeCpu.user + nodeCpu.system) / 1e6 / 3;

    console.log(`machine load (1, 5, 15 min): ${loadavg().map((l) => l.toFixed(1)).join(', ')}; ${runs} cold windows`);
    line('first render, all modules built (median, cold)', median(boots), 'ms', 300);
    line('first render (slowest of the runs)', Math.max(...boots), 'ms', 300);
    line('  main-thread processor time to first render (median)', median(cpu), 'ms', 300);
    line('page switch (median)', median(switches), 'ms', 5);
    line('10^6 formatNumber in Chromium (fastest of 3)', Math.min(...inPage), 's', 0.5);
    line('10^6 formatNumber in Chromium (median of 3)', median(inPage), 's', 0.5);
    line('  processor time per pass', inPageCpu / 3, 's', 0.5);
    line('10^6 formatNumber in Node (fastest of 3)', Math.min(...inNode), 's', 0.5);
    line('  processor time per pass', inNodeCpu, 's', 0.5);
} finally {
    await rig.close();
}
