#!/usr/bin/env node
// Writes ui/documentation/licenses.html: the full licence text of every library the
// front end ships (from ui/vendor) and of the libraries the back end links whose
// licences ask for their notice to travel with the program (from the Debian
// packages' copyright files, which carry the upstream texts). Run it again when a
// vendored library or a back-end dependency changes.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const manifest = JSON.parse(fs.readFileSync(path.join(root, 'ui/vendor/manifest.json'), 'utf8'));

const escapeHtml = (text) => String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

const MIT = `Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in
all copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN
THE SOFTWARE.`;

// The front end's libraries, in the order of the About page.
const FRONT = [
    { key: 'chart.js', name: 'Chart.js', home: 'https://www.chartjs.org/' },
    { key: 'codemirror', name: 'CodeMirror', home: 'https://codemirror.net/5/' },
    { key: 'date-fns', name: 'date-fns', home: 'https://date-fns.org/' },
    { key: 'dragula', name: 'Dragula', home: 'https://github.com/bevacqua/dragula' },
    { key: 'grapick', name: 'Grapick', home: 'https://github.com/artf/grapick',
      text: `The MIT License (MIT)\n\nCopyright (c) Artur Arseniev\n\n${MIT}` },
    { key: 'tabulator-tables', name: 'Tabulator', home: 'https://tabulator.info/' },
    { key: 'three', name: 'Three.js', home: 'https://threejs.org/',
      note: 'Includes the OrbitControls and TransformControls add-ons.',
      version: (v) => `revision ${v.split('.')[1]}` },
];

// The back end's libraries whose notices must accompany the program. `license` picks
// the stanza when the package's main files carry several.
const BACK = [
    { pkg: 'libsundials-dev', name: 'SUNDIALS (CVODE and IDA)', home: 'https://computing.llnl.gov/projects/sundials', stanza: 'src/cvode/*' },
    { pkg: 'libfmt-dev', name: '{fmt}', home: 'https://fmt.dev/' },
    { pkg: 'nlohmann-json3-dev', name: 'JSON for Modern C++', home: 'https://json.nlohmann.me/' },
    { pkg: 'libcli11-dev', name: 'CLI11', home: 'https://github.com/CLIUtils/CLI11' },
    { pkg: 'libpcre2-dev', name: 'PCRE2', home: 'https://www.pcre.org/' },
    { pkg: 'libbrotli-dev', name: 'Brotli', home: 'https://github.com/google/brotli' },
];

// System libraries the program loads from the distribution; they are not part of it.
const SYSTEM = [
    ['GTK 3', 'LGPL-2.1-or-later', 'https://www.gtk.org/'],
    ['WebKitGTK 4.1', 'LGPL-2.1 and BSD-2-Clause', 'https://webkitgtk.org/'],
    ['GLib', 'LGPL-2.1-or-later', 'https://gitlab.gnome.org/GNOME/glib'],
    ['OpenSSL libcrypto', 'Apache-2.0', 'https://www.openssl.org/'],
    ['libuuid (util-linux)', 'BSD-3-Clause', 'https://github.com/util-linux/util-linux'],
    ['Vulkan loader', 'Apache-2.0', 'https://github.com/KhronosGroup/Vulkan-Loader'],
];

// One stanza of a machine-readable Debian copyright file: its fields, continuation
// lines kept with their first blank removed and " ." as an empty line.
function stanzas(text) {
    return text.split(/\n\s*\n/).map((block) => {
        const fields = {};
        let current = null;
        for (const line of block.split('\n')) {
            const m = /^([A-Za-z-]+):\s?(.*)$/.exec(line);
            if (m && !line.startsWith(' ')) {
                current = m[1];
                fields[current] = [m[2]];
            } else if (current) {
                fields[current].push(line);
            }
        }
        return fields;
    });
}

const unindent = (lines) => lines.map((l) => (l.trim() === '.' ? '' : l.startsWith(' ') ? l.slice(1) : l)).join('\n').trim();

function debianLicence({ pkg, stanza = '*' }) {
    const file = `/usr/share/doc/${pkg}/copyright`;
    const all = stanzas(fs.readFileSync(file, 'utf8'));
    const main = all.find((s) => s.Files && s.Files[0].trim() === stanza);
    if (!main) throw new Error(`${file}: no stanza for ${stanza}`);
    const name = main.License[0].trim();
    let body = main.License.slice(1);
    if (!body.length) {
        const own = all.find((s) => !s.Files && s.License && s.License[0].trim() === name);
        if (!own) throw new Error(`${file}: no text for ${name}`);
        body = own.License.slice(1);
    }
    const copyright = unindent(main.Copyright ?? []);
    return { licence: name, text: `Copyright ${copyright.split('\n').join('\nCopyright ')}\n\n${unindent(body)}` };
}

function debianVersion(pkg) {
    const changelog = `/usr/share/doc/${pkg}/changelog.Debian.gz`;
    try {
        return /^\S+ \(([^)]+)\)/.exec(zlibText(changelog))[1].replace(/[-+~].*$/, '').replace(/^\d+:/, '');
    } catch {
        return '';
    }
}

import zlib from 'node:zlib';
function zlibText(file) {
    return zlib.gunzipSync(fs.readFileSync(file)).toString('utf8');
}

function block(name, meta, text, note) {
    return `<div class="licence-item">
<div class="licence-name">${escapeHtml(name)}</div>
<div class="licence-meta">${escapeHtml(meta)}</div>${note ? `\n<p>${escapeHtml(note)}</p>` : ''}
<pre class="doc-code licence-text">${escapeHtml(text.trim())}</pre>
</div>`;
}

const front = FRONT.map((lib) => {
    const entry = manifest.libraries[lib.key];
    const licenceFile = Object.keys(entry.files).find((f) => /licen[cs]e/i.test(f));
    const text = lib.text ?? fs.readFileSync(path.join(root, 'ui/vendor', licenceFile), 'utf8');
    const version = lib.version ? lib.version(entry.version) : entry.version;
    return block(`${lib.name} — ${version}`, `${entry.license} · ${lib.home}`, text, lib.note);
});

const back = BACK.map((lib) => {
    const { licence, text } = debianLicence(lib);
    const version = debianVersion(lib.pkg);
    return block(version ? `${lib.name} — ${version}` : lib.name, `${licence} · ${lib.home}`, text);
});

const rows = SYSTEM.map(([name, licence, home]) =>
    `<tr><td>${escapeHtml(name)}</td><td>${escapeHtml(licence)}</td><td><a href="${escapeHtml(home)}" target="_blank">${escapeHtml(home)}</a></td></tr>`);

const html = `<div class="doc-page licenses-page">
<h1>Third-party licences</h1>
<p>Arborix is built on the work of others. Every library below travels with the program: the front-end libraries are part of the application's embedded pages, and the back-end libraries are linked into the program. Their licences ask that their notices accompany it; here they are in full.</p>

<div class="doc-text-title" id="front-end-libraries">Front-end libraries</div>
${front.join('\n')}

<div class="doc-text-title" id="back-end-libraries">Back-end libraries</div>
${back.join('\n')}

<div class="doc-text-title" id="system-libraries">System libraries</div>
<p>The desktop application uses these libraries of your Linux distribution, which installs them with their own licences; they are not part of Arborix.</p>
<table>
<tr class="doc-text-subtitle"><td>Component</td><td>Licence</td><td>Home page</td></tr>
${rows.join('\n')}
</table>
</div>
`;
fs.writeFileSync(path.join(root, 'ui/documentation/licenses.html'), html);
console.log('wrote ui/documentation/licenses.html');
