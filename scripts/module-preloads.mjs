#!/usr/bin/env node
// Keeps the module preloads of ui/index.html in step with the modules its scripts import.
//
// A window's page runs some twenty module scripts, which import about a hundred more,
// up to six levels deep. Without a hint the web view learns of a module only once the
// module that imports it has arrived and been parsed, so the page waits for six round
// trips to the shell, one level after the other, before its scripts can run. A
// `<link rel="modulepreload">` for every module that the page's scripts import
// statically lets the web view ask for all of them as soon as it reads the head.
// Modules loaded by a dynamic import() (the 3D library) are left out: they are loaded
// when needed, not with the page.
//
//   node scripts/module-preloads.mjs           write the preloads into ui/index.html
//   node scripts/module-preloads.mjs --check   exit 1 when they are not what would be written

import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, posix } from 'node:path';
import { fileURLToPath } from 'node:url';

export const UI_DIR = join(dirname(fileURLToPath(import.meta.url)), '..', 'ui');
const BEGIN = '<!-- module preloads: written by scripts/module-preloads.mjs -->';
const END = '<!-- end of module preloads -->';

// Static import and re-export specifiers of a module's text (not import()).
const STATIC_IMPORT = /^[ \t]*(?:import|export)\b(?![ \t]*\()[^'"`;]*?\bfrom[ \t]*['"]([^'"]+)['"]|^[ \t]*import[ \t]*['"]([^'"]+)['"]/gm;

export function staticImports(text) {
    return [...text.matchAll(STATIC_IMPORT)].map((m) => m[1] ?? m[2]);
}

// A specifier of the module at `from` (a path of the store with a leading "/") as a path
// of the store; null for one that leaves the store.
function resolve(from, specifier) {
    if (specifier.startsWith('/')) return posix.normalize(specifier);
    if (specifier.startsWith('./') || specifier.startsWith('../')) return posix.normalize(posix.join(posix.dirname(from), specifier));
    return null;
}

const read = (uiDir, path) => readFileSync(join(uiDir, ...path.slice(1).split('/')), 'utf8');

// The page's own module scripts (their paths) and its inline modules' imports.
export function pageModules(html) {
    const scripts = [...html.matchAll(/<script\s+type="module"\s+src="([^"]+)"\s*><\/script>/g)].map((m) => m[1]);
    const inline = [...html.matchAll(/<script\s+type="module"\s*>([\s\S]*?)<\/script>/g)].flatMap((m) => staticImports(m[1]));
    return { scripts, inline: inline.map((s) => resolve('/index.html', s)).filter(Boolean) };
}

// Every module that the page's scripts import, directly or not, in a fixed order
// (sorted), without the page's own scripts.
export function preloadedModules(uiDir = UI_DIR, html = read(uiDir, '/index.html')) {
    const { scripts, inline } = pageModules(html);
    const seen = new Set();
    const queue = [...scripts, ...inline];
    while (queue.length) {
        const path = queue.shift();
        if (seen.has(path)) continue;
        seen.add(path);
        for (const specifier of staticImports(read(uiDir, path))) {
            const target = resolve(path, specifier);
            if (target && !seen.has(target)) queue.push(target);
        }
    }
    const own = new Set(scripts);
    return [...seen].filter((path) => !own.has(path)).sort();
}

// The preload block as index.html carries it, indented by `indent`.
export function preloadBlock(modules, indent) {
    return [BEGIN, ...modules.map((path) => `<link rel="modulepreload" href="${path}">`), END].join(`\n${indent}`);
}

// index.html with its preload block replaced by the one for `modules`.
export function withPreloads(html, modules) {
    const start = html.indexOf(BEGIN);
    const end = html.indexOf(END);
    if (start < 0 || end < start) throw new Error(`index.html has no block between "${BEGIN}" and "${END}"`);
    const lineStart = html.lastIndexOf('\n', start) + 1;
    const indent = html.slice(lineStart, start);
    return html.slice(0, start) + preloadBlock(modules, indent) + html.slice(end + END.length);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
    const file = join(UI_DIR, 'index.html');
    const html = readFileSync(file, 'utf8');
    const written = withPreloads(html, preloadedModules(UI_DIR, html));
    if (process.argv.includes('--check')) {
        if (written !== html) {
            console.error('ui/index.html: its module preloads are out of date; run node scripts/module-preloads.mjs');
            process.exit(1);
        }
    } else if (written !== html) {
        writeFileSync(file, written);
    }
}
