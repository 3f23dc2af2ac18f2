#!/usr/bin/env node
// Brings the front end's outside libraries into ui/vendor from the npm packages pinned
// in package.json (installed by scripts/setup), and records every vendored file's
// SHA-256 in ui/vendor/manifest.json. The pages load only these copies, never a
// network address.
//
//   node scripts/vendor.mjs           write ui/vendor and its manifest
//   node scripts/vendor.mjs --check   compare ui/vendor with what would be written;
//                                     exit 1 and name every difference
//
// To move a library to another version: change its pin in package.json, `npm install`,
// run this script, look at the diff, commit package.json, the lockfile and ui/vendor.

import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync, mkdirSync, readdirSync, rmSync, existsSync } from 'node:fs';
import { dirname, join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..');
export const VENDOR_DIR = join(ROOT, 'ui', 'vendor');
export const MANIFEST = 'manifest.json';

// three's add-ons import the bare name 'three', which only a bundler or an import map
// resolves; in the store they sit two folders below three.module.js. The viewer's
// fall-back loader rewrites exactly this relative specifier, so it must read so.
function threeAddon(text, source) {
    const pattern = /from\s+'three';/g;
    const count = (text.match(pattern) ?? []).length;
    if (count !== 1) throw new Error(`${source}: expected one import from 'three', found ${count}`);
    return text.replace(pattern, "from '../../three.module.js';");
}

// What is vendored: per package, [file in the package, file under ui/vendor, rewrite?].
// The paths of three's files are fixed: the back end reads them out of the asset store.
export const LIBRARIES = [
    { name: 'three', files: [
        ['build/three.core.js', 'three/three.core.js'],
        ['build/three.module.js', 'three/three.module.js'],
        ['examples/jsm/controls/OrbitControls.js', 'three/addons/controls/OrbitControls.js', threeAddon],
        ['examples/jsm/controls/TransformControls.js', 'three/addons/controls/TransformControls.js', threeAddon],
        ['LICENSE', 'three/LICENSE'],
    ] },
    { name: 'chart.js', files: [
        ['dist/chart.umd.js', 'chart.js/chart.umd.js'],
        ['LICENSE.md', 'chart.js/LICENSE.md'],
    ] },
    { name: 'codemirror', files: [
        ['lib/codemirror.js', 'codemirror/lib/codemirror.js'],
        ['lib/codemirror.css', 'codemirror/lib/codemirror.css'],
        ['addon/edit/closebrackets.js', 'codemirror/addon/edit/closebrackets.js'],
        ['addon/edit/matchbrackets.js', 'codemirror/addon/edit/matchbrackets.js'],
        ['addon/hint/show-hint.js', 'codemirror/addon/hint/show-hint.js'],
        ['addon/hint/show-hint.css', 'codemirror/addon/hint/show-hint.css'],
        ['addon/search/searchcursor.js', 'codemirror/addon/search/searchcursor.js'],
        ['addon/search/jump-to-line.js', 'codemirror/addon/search/jump-to-line.js'],
        ['addon/dialog/dialog.js', 'codemirror/addon/dialog/dialog.js'],
        ['addon/dialog/dialog.css', 'codemirror/addon/dialog/dialog.css'],
        ['addon/selection/active-line.js', 'codemirror/addon/selection/active-line.js'],
        ['LICENSE', 'codemirror/LICENSE'],
    ] },
    { name: 'tabulator-tables', files: [
        ['dist/js/tabulator.min.js', 'tabulator/tabulator.min.js'],
        ['dist/css/tabulator.min.css', 'tabulator/tabulator.min.css'],
        ['LICENSE', 'tabulator/LICENSE'],
    ] },
    { name: 'dragula', files: [
        ['dist/dragula.min.js', 'dragula/dragula.min.js'],
        ['dist/dragula.min.css', 'dragula/dragula.min.css'],
        ['license', 'dragula/LICENSE'],
    ] },
    { name: 'date-fns', files: [
        ['LICENSE.md', 'date-fns/LICENSE.md'],
    ], bundle: {
        // Three functions out of hundreds: one small module, built once.
        output: 'date-fns/date-fns.js',
        source: "export { format, parse, isValid } from 'date-fns';\n",
    } },
    { name: 'grapick', files: [
        ['dist/grapick.min.js', 'grapick/grapick.min.js'],
        ['dist/grapick.min.css', 'grapick/grapick.min.css'],
    ] },
];

export function sha256(bytes) {
    return createHash('sha256').update(bytes).digest('hex');
}

function readJson(path) {
    return JSON.parse(readFileSync(path, 'utf8'));
}

// The pins of package.json; vendoring from an installed version that differs from its
// pin would record a library the lockfile does not describe.
function installedPackage(name) {
    const pins = readJson(join(ROOT, 'package.json')).devDependencies ?? {};
    const dir = join(ROOT, 'node_modules', ...name.split('/'));
    if (!existsSync(join(dir, 'package.json'))) {
        throw new Error(`${name} is not installed: run scripts/setup (npm ci) first`);
    }
    const meta = readJson(join(dir, 'package.json'));
    if (pins[name] !== meta.version) {
        throw new Error(`${name}: package.json pins ${pins[name]}, node_modules holds ${meta.version}`);
    }
    return { dir, version: meta.version, license: meta.license ?? null };
}

async function bundle(library, dir) {
    const esbuild = await import('esbuild');
    const result = await esbuild.build({
        stdin: { contents: library.bundle.source, resolveDir: dir, loader: 'js', sourcefile: 'date-fns-entry.js' },
        bundle: true,
        format: 'esm',
        minify: true,
        legalComments: 'inline',
        target: 'es2020',
        write: false,
        logLevel: 'silent',
    });
    return Buffer.from(result.outputFiles[0].contents);
}

// Everything ui/vendor must hold: a map from path (relative, "/"-separated) to bytes,
// and the manifest describing it.
export async function buildVendorTree() {
    const files = new Map();
    const manifest = { libraries: {} };
    const bundler = installedPackage('esbuild');
    for (const library of LIBRARIES) {
        const pkg = installedPackage(library.name);
        const entry = { version: pkg.version, license: pkg.license, files: {} };
        const own = new Map();
        for (const [from, to, rewrite] of library.files) {
            let bytes = readFileSync(join(pkg.dir, from));
            if (rewrite) bytes = Buffer.from(rewrite(bytes.toString('utf8'), `${library.name}/${from}`), 'utf8');
            own.set(to, bytes);
        }
        if (library.bundle) {
            own.set(library.bundle.output, await bundle(library, ROOT));
            entry.bundledWith = `esbuild ${bundler.version}`;
        }
        for (const path of [...own.keys()].sort()) {
            if (files.has(path)) throw new Error(`ui/vendor/${path} is vendored twice`);
            files.set(path, own.get(path));
            entry.files[path] = sha256(own.get(path));
        }
        manifest.libraries[library.name] = entry;
    }
    files.set(MANIFEST, Buffer.from(`${JSON.stringify(manifest, null, 2)}\n`, 'utf8'));
    return { files, manifest };
}

export function listFiles(dir, base = dir) {
    if (!existsSync(dir)) return [];
    const out = [];
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
        const path = join(dir, entry.name);
        if (entry.isDirectory()) out.push(...listFiles(path, base));
        else out.push(relative(base, path).split(sep).join('/'));
    }
    return out.sort();
}

// Differences between ui/vendor on disk and the tree it should hold, as texts.
export function compareWithDisk(files) {
    const problems = [];
    const onDisk = new Set(listFiles(VENDOR_DIR));
    for (const [path, bytes] of files) {
        if (!onDisk.has(path)) problems.push(`missing: ui/vendor/${path}`);
        else if (!readFileSync(join(VENDOR_DIR, path)).equals(bytes)) problems.push(`differs: ui/vendor/${path}`);
        onDisk.delete(path);
    }
    for (const path of onDisk) problems.push(`not vendored by scripts/vendor.mjs: ui/vendor/${path}`);
    return problems;
}

async function main() {
    const check = process.argv.includes('--check');
    const { files } = await buildVendorTree();
    if (check) {
        const problems = compareWithDisk(files);
        for (const p of problems) console.error(p);
        if (problems.length > 0) process.exit(1);
        console.log(`ui/vendor matches the pinned packages (${files.size} files)`);
        return;
    }
    rmSync(VENDOR_DIR, { recursive: true, force: true });
    for (const [path, bytes] of files) {
        const target = join(VENDOR_DIR, ...path.split('/'));
        mkdirSync(dirname(target), { recursive: true });
        writeFileSync(target, bytes);
    }
    console.log(`wrote ${files.size} files to ui/vendor`);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
    main().catch((error) => {
        console.error(`vendor: ${error.message ?? error}`);
        process.exit(1);
    });
}
