// The pages' layout in the real window at the sizes the window allows, from its
// smallest (1000 x 600) up: no element shows a scroll bar that has nothing to scroll
// (content no larger than its box but by rounding), and every filter button of the
// Examples page shows its label whole. One start of the application visits every page
// at each size. Run by ctest (label `desktop`).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { PAGES } from '../../../ui/lib/pages.js';
import { focusCurrentWindow, installedLayout, launch, run, userFolders } from '../webdriver.mjs';

// Width x height of the whole window (menu bar included), the smallest first.
const SIZES = [[1000, 600], [1100, 600], [1600, 1200]];
// A scroll range this small is rounding of a layout that fits, never content to reach.
const ROUNDING_PX = 2;

let work;
let app;
let mainWindow;

before(async () => {
    work = await fs.mkdtemp(path.join(os.tmpdir(), 'arborix-layout-'));
    const binary = await installedLayout(work);
    app = await launch({ binary, args: [], env: { ...userFolders(work), HOME: work } });
    await app.switchToLabel('main');
    await app.waitFor('return window.arborixApp && typeof window.arborixApp.navigateTo === "function"');
    mainWindow = await focusCurrentWindow(app);
});

after(async () => {
    if (app) await app.quit();
    if (work) await fs.rm(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

// Shows `page` and answers, once two frames have been laid out, every element (the
// document's own scrolling included) that scrolls by no more than rounding.
async function scrollsWithoutContent(page) {
    return app.executeAsync(`const [page, rounding, done] = arguments;
        window.arborixApp.navigateTo(page);
        requestAnimationFrame(() => requestAnimationFrame(() => {
            const found = [];
            const name = (el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '')
                + (typeof el.className === 'string' && el.className ? '.' + el.className.trim().split(/\\s+/).join('.') : '');
            const check = (el, vertical, horizontal) => {
                const excess = [vertical ? el.scrollHeight - el.clientHeight : 0,
                    horizontal ? el.scrollWidth - el.clientWidth : 0];
                if (excess.some((e) => e > 0 && e <= rounding))
                    found.push(name(el) + ': content ' + el.scrollWidth + 'x' + el.scrollHeight
                        + ' in ' + el.clientWidth + 'x' + el.clientHeight);
            };
            check(document.scrollingElement, true, true);
            const scrolls = (value) => value === 'auto' || value === 'scroll';
            for (const el of document.querySelectorAll('body *')) {
                if (el.clientHeight === 0 && el.clientWidth === 0) continue;
                const style = getComputedStyle(el);
                check(el, scrolls(style.overflowY), scrolls(style.overflowX));
            }
            done(found);
        }));`, page, ROUNDING_PX);
}

// The filter buttons of the Examples page whose label does not show whole: cut by its
// own box (an ellipsis) or reaching outside its button.
async function cutFilterLabels() {
    return app.execute(`const cut = [];
        for (const button of document.querySelectorAll('.examples-filter-category, .examples-filter-clear, .examples-chip')) {
            if (button.offsetParent === null) continue;
            const label = button.querySelector('span') ?? button;
            const inner = label.getBoundingClientRect();
            const outer = button.getBoundingClientRect();
            if (label.scrollWidth > label.clientWidth || label.scrollHeight > label.clientHeight
                || inner.left < outer.left - 0.5 || inner.right > outer.right + 0.5
                || inner.top < outer.top - 0.5 || inner.bottom > outer.bottom + 0.5)
                cut.push(button.textContent.trim() + ' (' + Math.round(outer.width) + ' px wide)');
        }
        return cut;`);
}

test('at every window size, no page shows a scroll bar without content to scroll, and the Examples filter reads whole', async () => {
    const faults = [];
    for (const [width, height] of SIZES) {
        await run('xdotool', ['windowsize', '--sync', mainWindow, String(width), String(height)]);
        await app.waitFor('return window.innerWidth === arguments[0]', { args: [width] });
        for (const { id } of PAGES) {
            for (const fault of await scrollsWithoutContent(id)) faults.push(`${width}x${height} ${id}: ${fault}`);
        }
        await app.execute('window.arborixApp.navigateTo("examples"); return true');
        await app.waitFor('return document.querySelectorAll(".examples-filter-category").length > 0');
        for (const label of await cutFilterLabels()) faults.push(`${width}x${height} examples filter: "${label}" is cut`);
        // Every category chosen: the rows of their subcategories show too.
        // (each click draws the filter again: the next button is looked up afresh)
        await app.execute(`for (let left = 20; left > 0; left -= 1) {
                const button = document.querySelector('.examples-filter-category:not(.on)');
                if (!button) break;
                button.click();
            }
            return true`);
        await app.waitFor('return document.querySelectorAll(".examples-chip").length > 0');
        for (const label of await cutFilterLabels()) faults.push(`${width}x${height} examples filter: "${label}" is cut`);
        await app.execute('document.querySelector(".examples-filter-clear").click(); return true');
    }
    assert.deepEqual(faults, []);
});
