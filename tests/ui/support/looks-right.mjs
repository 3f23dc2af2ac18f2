// looksRight(page, checks): does the window look right to a person? Collects every
// problem before failing, so one run names them all, and keeps a screenshot. It looks
// once the page is still (waitUntilStill): no fade or slide under way, no overlay leaving.
//
// checks (every entry optional):
//   visible:   [selector]  each matches an element that is displayed, not transparent,
//                          has a size and lies at least partly inside the window
//   uncovered: [selector]  the element is what the pointer would hit at its centre
//   canvases:  [selector]  each canvas shows more than one colour (it drew something)
//   colours:   [{ selector, colour: '#6CCC15', at: [dx, dy], tolerance }]  the pixel on
//                          screen at the element's centre (or offset from its top left)
//   unclipped: [selector]  every match shows its whole text: not cut by its own box,
//                          by an ancestor that hides overflow, or by the window
//   consoleErrors: errors collected for the page (Session.errorsOf); none may be there
//   allowConsole: [RegExp] errors that this check expects
//   screenshot: name       where the screenshot is kept (Session.screenshot)
//   session:   the Session (for consoleErrors and the screenshot)

import assert from 'node:assert/strict';
import { decodePng } from './png.mjs';
import { waitUntilStill } from './rig.mjs';

function parseColour(text) {
    const hex = text.replace('#', '');
    return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
}

function formatColour([r, g, b]) {
    return `#${[r, g, b].map((v) => v.toString(16).padStart(2, '0').toUpperCase()).join('')}`;
}

async function geometry(page, selectors) {
    return page.evaluate((list) => list.map((selector) => {
        const elements = [...document.querySelectorAll(selector)];
        return {
            selector,
            items: elements.map((el) => {
                const rect = el.getBoundingClientRect();
                const style = getComputedStyle(el);
                let opacity = 1;
                for (let node = el; node instanceof Element; node = node.parentElement) {
                    opacity *= Number(getComputedStyle(node).opacity);
                }
                const cx = rect.left + rect.width / 2;
                const cy = rect.top + rect.height / 2;
                const hit = document.elementFromPoint(cx, cy);
                const hitName = hit ? `${hit.tagName.toLowerCase()}${hit.id ? `#${hit.id}` : ''}${hit.className && typeof hit.className === 'string' ? `.${hit.className.trim().split(/\s+/).join('.')}` : ''}` : 'nothing';

                // Clipping of the text: by the element's own box, by ancestors that
                // hide overflow, by the window.
                const clips = [];
                if (style.overflowX !== 'visible' || style.textOverflow === 'ellipsis') {
                    if (el.scrollWidth > el.clientWidth + 1) clips.push(`its own box cuts it (${el.scrollWidth} > ${el.clientWidth} px wide)`);
                }
                if (style.overflowY !== 'visible' && el.scrollHeight > el.clientHeight + 1) {
                    clips.push(`its own box cuts it (${el.scrollHeight} > ${el.clientHeight} px high)`);
                }
                const range = document.createRange();
                range.selectNodeContents(el);
                const text = range.getBoundingClientRect();
                if (text.width > 0) {
                    for (let node = el.parentElement; node && node !== document.documentElement; node = node.parentElement) {
                        const s = getComputedStyle(node);
                        if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
                        const box = node.getBoundingClientRect();
                        if (text.left < box.left - 1 || text.right > box.right + 1 || text.top < box.top - 1 || text.bottom > box.bottom + 1) {
                            clips.push(`an ancestor (${node.tagName.toLowerCase()}.${String(node.className).trim().split(/\s+/).join('.')}) hides part of it`);
                            break;
                        }
                    }
                    if (text.right > innerWidth + 1 || text.bottom > innerHeight + 1 || text.left < -1 || text.top < -1) {
                        clips.push('it runs out of the window');
                    }
                }
                return {
                    rect: { x: rect.left, y: rect.top, width: rect.width, height: rect.height },
                    displayed: style.display !== 'none' && style.visibility !== 'hidden' && el.getClientRects().length > 0,
                    opacity,
                    inWindow: rect.right > 0 && rect.bottom > 0 && rect.left < innerWidth && rect.top < innerHeight,
                    hitSelf: hit !== null && (hit === el || el.contains(hit)),
                    hitName,
                    text: (el.textContent ?? '').trim().slice(0, 60),
                    clips,
                };
            }),
        };
    }), selectors);
}

export async function looksRight(page, checks = {}) {
    // What a person judges is the page at rest, not a frame of a fade that is ending.
    await waitUntilStill(page);
    const problems = [];
    const wanted = [...new Set([
        ...(checks.visible ?? []), ...(checks.uncovered ?? []), ...(checks.canvases ?? []),
        ...(checks.colours ?? []).map((c) => c.selector), ...(checks.unclipped ?? []),
    ])];
    const found = Object.fromEntries((await geometry(page, wanted)).map((g) => [g.selector, g.items]));

    for (const selector of checks.visible ?? []) {
        const items = found[selector];
        if (items.length === 0) problems.push(`${selector}: not on the page`);
        for (const item of items) {
            if (!item.displayed) problems.push(`${selector}: not displayed`);
            else if (item.rect.width < 1 || item.rect.height < 1) problems.push(`${selector}: has no size`);
            else if (item.opacity < 0.05) problems.push(`${selector}: transparent`);
            else if (!item.inWindow) problems.push(`${selector}: outside the window`);
        }
    }
    for (const selector of checks.uncovered ?? []) {
        const items = found[selector];
        if (items.length === 0) problems.push(`${selector}: not on the page`);
        for (const item of items) {
            if (!item.hitSelf) problems.push(`${selector}: covered by ${item.hitName}`);
        }
    }
    for (const selector of checks.unclipped ?? []) {
        const items = found[selector];
        if (items.length === 0) problems.push(`${selector}: not on the page`);
        for (const item of items) {
            for (const clip of item.clips) problems.push(`${selector} "${item.text}": text clipped, ${clip}`);
        }
    }

    const needPixels = (checks.canvases ?? []).length > 0 || (checks.colours ?? []).length > 0;
    const shot = await page.screenshot();
    if (checks.session && checks.screenshot) await checks.session.screenshot(page, checks.screenshot);
    if (needPixels) {
        const image = decodePng(shot);
        const scale = image.width / (await page.evaluate(() => innerWidth));
        for (const selector of checks.canvases ?? []) {
            const items = found[selector];
            if (items.length === 0) problems.push(`${selector}: not on the page`);
            for (const item of items) {
                const { x, y, width, height } = item.rect;
                const seen = new Set();
                for (let i = 0; i < 24 && seen.size < 2; i++) {
                    for (let j = 0; j < 24 && seen.size < 2; j++) {
                        const px = image.pixel((x + (width * (i + 0.5)) / 24) * scale, (y + (height * (j + 0.5)) / 24) * scale);
                        seen.add(px.slice(0, 3).join(','));
                    }
                }
                if (seen.size < 2) problems.push(`${selector}: the canvas is blank (one colour, ${formatColour([...seen][0].split(',').map(Number))})`);
            }
        }
        for (const { selector, colour, at, tolerance = 8 } of checks.colours ?? []) {
            const items = found[selector];
            if (items.length === 0) problems.push(`${selector}: not on the page`);
            for (const item of items) {
                const { x, y, width, height } = item.rect;
                const [px, py] = at ? [x + at[0], y + at[1]] : [x + width / 2, y + height / 2];
                const seen = image.pixel(px * scale, py * scale);
                const want = parseColour(colour);
                if (want.some((v, i) => Math.abs(v - seen[i]) > tolerance)) {
                    problems.push(`${selector}: shows ${formatColour(seen)} where ${colour.toUpperCase()} is expected`);
                }
            }
        }
    }

    const errors = checks.consoleErrors ?? checks.session?.errorsOf(page) ?? [];
    const allowed = checks.allowConsole ?? [];
    for (const error of errors) {
        if (!allowed.some((pattern) => pattern.test(error))) problems.push(`console error: ${error}`);
    }

    assert.ok(problems.length === 0, `the window does not look right:\n  ${problems.join('\n  ')}`);
}
