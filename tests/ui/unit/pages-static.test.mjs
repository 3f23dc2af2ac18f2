// Static checks over every file of ui/: the pages' policy, local-only references, and
// the single door to the shell.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { listFiles } from '../../../scripts/vendor.mjs';
import { UI_DIR, contentSecurityPolicy } from '../support/paths.mjs';

const files = listFiles(UI_DIR);
const own = files.filter((p) => !p.startsWith('vendor/'));
const pages = files.filter((p) => p.endsWith('.html'));
const read = (path) => readFileSync(join(UI_DIR, ...path.split('/')), 'utf8');

function metaPolicies(html) {
    return [...html.matchAll(/<meta\s+http-equiv="Content-Security-Policy"\s+content="([^"]*)"\s*\/?>/gi)].map((m) => m[1]);
}

test('every page carries the shell\'s content security policy in one meta tag', async (t) => {
    const policy = contentSecurityPolicy();
    assert.ok(policy, 'desktop/context/csp.txt holds the policy');
    assert.ok(pages.includes('index.html'));
    for (const page of pages) {
        await t.test(page, () => {
            const html = read(page);
            // Pages under documentation/ are fetched into the main page, not shown as
            // windows of their own; a policy in them would be inert either way.
            if (page.startsWith('documentation/')) return;
            assert.deepEqual(metaPolicies(html), [policy]);
            // the policy must come before anything it governs
            assert.ok(html.search(/<meta\s+http-equiv="Content-Security-Policy"/i) < html.search(/<(script|link)\b/i));
        });
    }
});

test('pages and scripts reference their own origin only', () => {
    for (const path of own.filter((p) => /\.(html|js|mjs|css)$/.test(p))) {
        // A help page's link to an outside address loads nothing: the Documentation page
        // hands it to the system's browser. Such links are the help's only exception.
        const text = path.startsWith('documentation/')
            ? read(path).replace(/<a href="https:\/\/[^"]*" target="_blank">/g, '<a>')
            : read(path);
        const remote = text.match(/(?:src|href)\s*=\s*["'](?:https?:)?\/\/[^"']*/gi)
            ?? text.match(/(?:import|from)\s*\(?\s*["'](?:https?:)?\/\/[^"']*/gi)
            ?? text.match(/url\(\s*["']?(?:https?:)?\/\/[^)]*/gi);
        assert.equal(remote, null, `${path} loads from another origin: ${remote}`);
    }
});

test('only ipc.js touches the shell\'s page interface', () => {
    const touching = own.filter((p) => /\.(html|js|mjs)$/.test(p) && read(p).includes('__ARBORIX__'));
    assert.deepEqual(touching.sort(), ['index.html', 'ipc.js']);
    // index.html only reads the window label in its first-frame script
    const uses = read('index.html').match(/__ARBORIX__[.\w]*/g);
    assert.deepEqual(uses, ['__ARBORIX__.window.getCurrentWindow']);
});

test('pure logic in ui/lib touches no page at import', async () => {
    for (const path of own.filter((p) => p.startsWith('lib/') && p.endsWith('.js'))) {
        await import(new URL(`../../../ui/${path}`, import.meta.url).href);
    }
});

// The icons at the root of ui/: each one a pages' file names exists, and each one there
// is named by a page (an icon shipped but drawn nowhere, or named but missing, is a fault
// a page would only show as a broken image). All are drawn alike: a 24 x 24 view, white.
test('the root icons: named by the pages, present, drawn in one style', () => {
    const icons = own.filter((p) => /^[^/]+\.svg$/.test(p));
    const scripts = own.filter((p) => /\.(html|js|mjs)$/.test(p));
    const named = new Set();
    for (const path of scripts) {
        for (const m of read(path).matchAll(/['"`/]([\w-]+\.svg)\b/g)) named.add(m[1]);
    }
    assert.deepEqual([...named].filter((name) => !icons.includes(name) && name !== 'simulation_flow.svg'), [], 'named but missing');
    assert.deepEqual(icons.filter((name) => !named.has(name)), [], 'shipped but named nowhere');
    for (const name of ['3d.svg', 'disclosure.svg', 'disclosure_expanded.svg', 'sidebar.svg', 'switch-axis.svg']) {
        const svg = read(name);
        assert.match(svg, /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" viewBox="0 0 24 24" width="24" height="24"[^>]*stroke="#FFFFFF"/, name);
        assert.match(svg, /<title>[^<]+<\/title>/, name);
    }
});
