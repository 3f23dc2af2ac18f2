import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
    ROOT, VENDOR_DIR, MANIFEST, LIBRARIES, sha256, listFiles, buildVendorTree, compareWithDisk,
} from '../../../scripts/vendor.mjs';

const readJson = (path) => JSON.parse(readFileSync(path, 'utf8'));
const manifest = readJson(join(VENDOR_DIR, MANIFEST));
const packageJson = readJson(join(ROOT, 'package.json'));
const lockfile = readJson(join(ROOT, 'package-lock.json'));

// The versions the front end was written against.
const PINS = {
    three: '0.180.0',
    'chart.js': '4.4.0',
    codemirror: '5.65.2',
    'tabulator-tables': '6.3.0',
    dragula: '3.7.3',
    'date-fns': '3.3.1',
    grapick: '0.1.7',
};

test('each library is pinned to one version in package.json, the lockfile and the manifest', () => {
    assert.deepEqual(Object.keys(manifest.libraries).sort(), Object.keys(PINS).sort());
    for (const [name, version] of Object.entries(PINS)) {
        assert.equal(packageJson.devDependencies[name], version, `package.json pin of ${name}`);
        assert.equal(lockfile.packages[`node_modules/${name}`]?.version, version, `lockfile version of ${name}`);
        assert.equal(manifest.libraries[name].version, version, `manifest version of ${name}`);
    }
    for (const [name, range] of Object.entries(packageJson.devDependencies)) {
        assert.match(range, /^\d+\.\d+\.\d+$/, `${name} is pinned exactly`);
    }
});

test('the lockfile records no download address', () => {
    for (const [path, entry] of Object.entries(lockfile.packages)) {
        assert.equal(entry.resolved, undefined, `${path} has a resolved address`);
        if (path !== '') assert.match(entry.integrity ?? '', /^sha512-/, `${path} has an integrity hash`);
    }
});

test('every vendored file has the hash the manifest records, and nothing else is vendored', async (t) => {
    const listed = new Set();
    for (const [name, library] of Object.entries(manifest.libraries)) {
        for (const [path, hash] of Object.entries(library.files)) {
            listed.add(path);
            await t.test(path, () => {
                assert.equal(sha256(readFileSync(join(VENDOR_DIR, ...path.split('/')))), hash, `${name}: ${path}`);
            });
        }
    }
    const onDisk = listFiles(VENDOR_DIR).filter((p) => p !== MANIFEST);
    assert.deepEqual(onDisk, [...listed].sort());
});

test('the store paths of three are the ones the back end reads, and its add-ons import it by path', () => {
    for (const path of ['three/three.core.js', 'three/three.module.js',
        'three/addons/controls/OrbitControls.js', 'three/addons/controls/TransformControls.js']) {
        assert.ok(manifest.libraries.three.files[path], path);
    }
    for (const addon of ['OrbitControls', 'TransformControls']) {
        const text = readFileSync(join(VENDOR_DIR, 'three', 'addons', 'controls', `${addon}.js`), 'utf8');
        assert.match(text, /from '\.\.\/\.\.\/three\.module\.js';/);
        assert.doesNotMatch(text, /from\s+['"]three['"]/);
    }
    assert.match(readFileSync(join(VENDOR_DIR, 'three', 'three.module.js'), 'utf8'), /from '\.\/three\.core\.js'/);
});

// The committed copies are what the script makes from the pinned packages: nobody
// edited a vendored file by hand, and the manifest is current.
test('ui/vendor is reproduced by scripts/vendor.mjs from the installed packages', async () => {
    const { files } = await buildVendorTree();
    assert.deepEqual(compareWithDisk(files), []);
    assert.deepEqual(LIBRARIES.map((l) => l.name).sort(), Object.keys(PINS).sort());
});

test('the date-fns bundle offers format, parse and isValid', async () => {
    const { format, parse, isValid } = await import('../../../ui/vendor/date-fns/date-fns.js');
    const date = parse('2024-02-29 13:05', 'yyyy-MM-dd HH:mm', new Date(0));
    assert.ok(isValid(date));
    assert.equal(format(date, 'dd.MM.yyyy HH:mm'), '29.02.2024 13:05');
    assert.equal(isValid(parse('2023-02-29', 'yyyy-MM-dd', new Date(0))), false);
});
