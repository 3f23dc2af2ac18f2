// A local stand-in for the shell's asset store: serves ui/ on 127.0.0.1 with the same
// path rules (trailing slash dropped, percent-decoded, ".html" and "/index.html" tried,
// index.html for anything else), the same content types and the same policy header.
// Tests may add fixture files that exist only on this server.

import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { join, normalize, sep } from 'node:path';
import { UI_DIR, contentSecurityPolicy } from './paths.mjs';

const CONTENT_TYPES = {
    '.js': 'text/javascript',
    '.mjs': 'text/javascript',
    '.html': 'text/html',
    '.css': 'text/css',
    '.svg': 'image/svg+xml',
    '.png': 'image/png',
    '.json': 'application/json',
};

function contentType(key) {
    const dot = key.lastIndexOf('.');
    return CONTENT_TYPES[dot >= 0 ? key.slice(dot) : ''] ?? 'application/octet-stream';
}

export async function startServer({ root = UI_DIR } = {}) {
    const fixtures = new Map(); // key -> { body, type }
    const requests = [];
    const policy = contentSecurityPolicy();

    async function lookup(key) {
        if (fixtures.has(key)) return fixtures.get(key);
        const file = normalize(join(root, ...key.split('/')));
        if (!file.startsWith(root + sep)) return null;
        try {
            return { body: await readFile(file), type: contentType(key) };
        } catch {
            return null;
        }
    }

    const server = createServer(async (request, response) => {
        // As the browser's proxy (see rig.mjs), the server refuses every request for
        // another host at once; secure ones (CONNECT) it drops, having no handler.
        if (!request.url.startsWith('/')) {
            response.writeHead(502, { 'Content-Type': 'text/plain' });
            response.end('off-origin requests are refused');
            return;
        }
        const url = new URL(request.url, 'http://localhost');
        requests.push(url.pathname);
        let path = url.pathname;
        if (path.length > 1 && path.endsWith('/')) path = path.slice(0, -1);
        try {
            path = decodeURIComponent(path);
        } catch {
            // a malformed escape stays as written, like any other unknown name
        }
        path = path.replace(/^\//, '');
        const candidates = path === '' ? ['/index.html'] : [`/${path}`, `/${path}.html`, `/${path}/index.html`, '/index.html'];
        let found = null;
        for (const key of candidates) {
            found = await lookup(key);
            if (found) break;
        }
        if (!found) {
            response.writeHead(404, { 'Content-Type': 'text/plain' });
            response.end(`asset not found: ${path}`);
            return;
        }
        // The files of ui/ do not change while the tests run: the browser may keep them
        // (and what it compiled of them) from one window to the next. Fixtures may.
        const headers = { 'Content-Type': found.type, 'Cache-Control': found.fixture ? 'no-store' : 'max-age=3600' };
        if (policy && found.withPolicy !== false) headers['Content-Security-Policy'] = policy;
        response.writeHead(200, headers);
        response.end(found.body);
    });

    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const { port } = server.address();
    return {
        origin: `http://127.0.0.1:${port}`,
        requests,
        // A file that only this server has, e.g. a fixture page of a test; `policy: false`
        // serves it without the policy header.
        addFixture(key, body, { type = contentType(key), policy: withPolicy = true } = {}) {
            fixtures.set(key, { body: Buffer.from(body), type, withPolicy, fixture: true });
        },
        close: () => new Promise((resolve) => server.close(resolve)),
    };
}
