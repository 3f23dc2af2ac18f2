#!/usr/bin/env node
// The built-in help in Debian's Chromium: rendering its largest page and finding a
// common word in it, and the size of all its images (they are part of the executable).
//
//   node bench/ui/documentation.mjs [--runs N]
//
// Render: from navigateTo to the page drawn with its Content panel, the page's text
// already loaded (the window keeps loaded pages), so the figure is the drawing. Search:
// typing the word into the find bar to the counter showing the matches.
// Targets: largest page rendered <= 50 ms, searched <= 50 ms, images <= 15 MB.

import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { loadavg } from 'node:os';
import { startRig } from '../../tests/ui/support/rig.mjs';
import { UI_DIR } from '../../tests/ui/support/paths.mjs';

const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 15;
const WORD = 'model';

const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
};
const line = (what, value, unit, target) => console.log(
    `${what.padEnd(52)} ${value.toFixed(2).padStart(9)} ${unit}   target ${target} ${unit}   ratio ${(value / target).toFixed(2)}`);

const docDir = join(UI_DIR, 'documentation');
const pages = readdirSync(docDir).filter((f) => f.endsWith('.html'))
    .map((f) => ({ id: f.slice(0, -5), bytes: statSync(join(docDir, f)).size }))
    .sort((a, b) => b.bytes - a.bytes);
const images = readdirSync(docDir).filter((f) => /\.(png|svg)$/.test(f)).reduce((sum, f) => sum + statSync(join(docDir, f)).size, 0);
const largest = pages[0];

const rig = await startRig();
try {
    const session = await rig.newSession();
    const page = await session.openWindow('document-bench-docs');
    await session.settled(page);
    await page.evaluate(() => window.arborixApp.navigateTo('documentation'));
    // load every page once, as a reader's window would have them
    for (const p of pages) {
        await page.evaluate((id) => window.arborixApp.documentationModule.navigateTo(id), p.id);
    }
    const renders = [];
    const searches = [];
    let matches = 0;
    for (let i = 0; i < runs; i += 1) {
        await page.evaluate(() => window.arborixApp.documentationModule.goHome());
        renders.push(await page.evaluate(async (id) => {
            const start = performance.now();
            await window.arborixApp.documentationModule.navigateTo(id);
            document.querySelector('#documentation-page .doc-contents-panel, #documentation-page .doc-body').getBoundingClientRect();
            return performance.now() - start;
        }, largest.id));
        const result = await page.evaluate((word) => {
            const m = window.arborixApp.documentationModule;
            m.showFindBar();
            const input = document.getElementById('doc-search-input');
            const start = performance.now();
            input.value = word;
            input.dispatchEvent(new Event('input', { bubbles: true }));
            document.getElementById('doc-search-counter').getBoundingClientRect();
            const took = performance.now() - start;
            const count = m.searchMatches.length;
            m.hideFindBar();
            return { took, count };
        }, WORD);
        searches.push(result.took);
        matches = result.count;
    }
    console.log(`machine load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}; largest page ${largest.id} (${largest.bytes} bytes), ${matches} matches of "${WORD}"`);
    line(`largest page rendered (median of ${runs})`, median(renders), 'ms', 50);
    line(`"${WORD}" found in it (median of ${runs})`, median(searches), 'ms', 50);
    line('documentation images, all together', images / 1e6, 'MB', 15);
    await session.close();
} finally {
    await rig.close();
}
