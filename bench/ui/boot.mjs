#!/usr/bin/env node
// The document window's start-up and page switches in Debian's Chromium, and
// formatNumber in bulk (in the page and in Node).
//
//   node bench/ui/boot.mjs [--runs N]
//
// Boot: a cold window each run (a fresh browser context: no cache, no compiled code),
// the fake shell answering at once, every page module present (stand-ins, so the
// figure is the shell's own cost plus loading the libraries). Measured from the start
// of navigation to the moment the rendered application is in the page.
// Targets: first render <= 300 ms, page switch <= 5 ms, 10^6 formatNumber <= 0.5 s.

import { performance } from 'node:perf_hooks';
import { loadavg } from 'node:os';
import { startRig } from '../../tests/ui/support/rig.mjs';
import { standIns } from '../../tests/ui/support/stand-ins-page.js';
import { formatNumber } from '../../ui/lib/format-number.js';

const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 10;
const ALL_MODULES = Object.fromEntries(['DataIOModule', 'ModellingModule', 'SimulationModule', 'CalibrationModule',
    'SensitivityModule', 'UncertaintyModule', 'DocumentationModule', 'ExamplesModule', 'BotaniqImportModule'].map((c) => [c, {}]));

// Notes the time the rendered application appears, without touching the page's code.
function watchFirstRender() {
    new MutationObserver((_, observer) => {
        if (document.querySelector('.app-container')) {
            window.__firstRender = performance.now();
            observer.disconnect();
        }
    }).observe(document, { childList: true, subtree: true });
}

const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
};
const line = (what, value, unit, target) => console.log(
    `${what.padEnd(48)} ${value.toFixed(unit === 's' ? 3 : 2).padStart(9)} ${unit}   target ${target} ${unit}   ratio ${(value / target).toFixed(2)}`);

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
    const switches = [];
    for (let run = 0; run < runs; run++) {
        const session = await rig.newSession();
        const page = await session.openWindow('document-bench', { before: [watchFirstRender, standIns(ALL_MODULES)] });
        await session.settled(page);
        boots.push(await page.evaluate(() => window.__firstRender));
        switches.push(await page.evaluate(() => {
            const order = ['modelling', 'simulation', 'calibration', 'sensitivity', 'uncertainty', 'documentation', 'examples', 'data-io'];
            const times = [];
            for (let round = 0; round < 25; round++) {
                for (const target of order) {
                    const start = performance.now();
                    window.arborixApp.navigateTo(target);
                    times.push(performance.now() - start);
                }
            }
            times.sort((a, b) => a - b);
            return times[Math.floor(times.length / 2)];
        }));
        await session.close();
    }

    const session = await rig.newSession();
    const page = await session.openWindow('document-bench');
    await session.settled(page);
    const inPage = await page.evaluate(async (count) => {
        const { formatNumber: format } = await import('/lib/format-number.js');
        const values = [];
        let x = 0.7390851332151607;
        for (let i = 0; i < count; i++) {
            x = (x * 9301 + 49297) % 233280;
            values.push(((x / 233280) - 0.3) * 10 ** ((i % 17) - 6));
        }
        const options = { sigDigits: 6, maxDecimals: 6 };
        const start = performance.now();
        let length = 0;
        for (let i = 0; i < values.length; i++) length += format(values[i], i % 2 === 0 ? undefined : options).length;
        return [(performance.now() - start) / 1000, length];
    }, 1_000_000);
    await session.close();

    const values = sampleValues(1_000_000);
    formatMany(formatNumber, values.slice(0, 10_000), { sigDigits: 6, maxDecimals: 6 }); // compile first
    const inNode = formatMany(formatNumber, values, { sigDigits: 6, maxDecimals: 6 });

    console.log(`machine load (1, 5, 15 min): ${loadavg().map((l) => l.toFixed(1)).join(', ')}; ${runs} cold windows`);
    line('first render, all modules built (median, cold)', median(boots), 'ms', 300);
    line('first render (slowest of the runs)', Math.max(...boots), 'ms', 300);
    line('page switch (median)', median(switches), 'ms', 5);
    line('10^6 formatNumber in Chromium', inPage[0], 's', 0.5);
    line('10^6 formatNumber in Node', inNode[0], 's', 0.5);
} finally {
    await rig.close();
}
