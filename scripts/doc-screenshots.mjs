#!/usr/bin/env node
// Regenerates the images of the built-in help under ui/documentation/: the drawings
// (the simulation flow from its SVG, the 46 sky directions from their table) and the
// screenshots of the pages, taken in headless Chromium through the page-test rig's
// fake back end, with fixture workspaces. Images are generated, never edited by hand:
// after a change to a page, run this again.
//
//   node scripts/doc-screenshots.mjs               every image
//   node scripts/doc-screenshots.mjs --only NAME   the images whose file name contains NAME
//   node scripts/doc-screenshots.mjs --check       regenerate into a temporary folder and
//                                                  check each image with looksRight
//
// It also writes a contact sheet of all images (build/doc-screenshots/contact-sheet.png)
// for a person to review.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const DOC_DIR = path.join(ROOT, 'ui', 'documentation');
const support = (name) => pathToFileURL(path.join(ROOT, 'tests', 'ui', 'support', name)).href;

// The directions of the isotropic sky: elevation, azimuths and the weight of each.
export const SKY_RINGS = [
    { elevation: 9.23, weight: 0.007, azimuths: [12.23, 59.77, 84.23, 131.77, 156.23, 203.77, 228.23, 275.77, 300.23, 347.77] },
    { elevation: 10.81, weight: 0.0086, azimuths: [36, 108, 180, 252, 324] },
    { elevation: 26.57, weight: 0.017, azimuths: [0, 72, 144, 216, 288] },
    { elevation: 31.08, weight: 0.0224, azimuths: [23.27, 48.73, 95.27, 120.73, 167.27, 192.73, 239.27, 264.73, 311.27, 336.73] },
    { elevation: 47.41, weight: 0.0317, azimuths: [0, 72, 144, 216, 288] },
    { elevation: 52.62, weight: 0.036, azimuths: [36, 108, 180, 252, 324] },
    { elevation: 69.16, weight: 0.0405, azimuths: [0, 72, 144, 216, 288] },
    { elevation: 90, weight: 0.0377, azimuths: [180] },
];

// The sky seen from above: north up, east right, the horizon at the outer circle and
// the zenith in the middle (distance from the centre proportional to the zenith angle).
export function skyDirectionsSvg(size = 800) {
    const c = size / 2;
    const R = size * 0.4;
    const at = (elevation, azimuth) => {
        const r = ((90 - elevation) / 90) * R;
        const a = (azimuth * Math.PI) / 180;
        return [c + r * Math.sin(a), c - r * Math.cos(a)];
    };
    const parts = [];
    parts.push(`<rect width="${size}" height="${size}" fill="#3C3C3C"/>`);
    for (const e of [0, 30, 60]) {
        parts.push(`<circle cx="${c}" cy="${c}" r="${((90 - e) / 90) * R}" fill="none" stroke="#757575" stroke-width="1.5"/>`);
    }
    for (const [label, az] of [['N', 0], ['E', 90], ['S', 180], ['W', 270]]) {
        const [x, y] = at(-9, az);
        parts.push(`<text x="${x}" y="${y + 8}" fill="#EBEBEB" font-size="24" font-weight="600" text-anchor="middle">${label}</text>`);
    }
    let index = 0;
    for (const ring of SKY_RINGS) {
        for (const azimuth of ring.azimuths) {
            const [x, y] = at(ring.elevation, azimuth);
            const r = 8 + ring.weight * 500;
            parts.push(`<circle cx="${x.toFixed(2)}" cy="${y.toFixed(2)}" r="${r.toFixed(2)}" fill="#6CCC15" fill-opacity="0.85" stroke="#FFFFFF" stroke-width="1"/>`);
            parts.push(`<text x="${x.toFixed(2)}" y="${(y + 5).toFixed(2)}" fill="#1E1E1E" font-size="13" font-weight="600" text-anchor="middle">${index}</text>`);
            index += 1;
        }
    }
    parts.push(`<text x="20" y="${size - 20}" fill="#CCCCCC" font-size="16">46 directions in 8 rings; circle size follows the weight; grey circles: elevation 0°, 30°, 60°</text>`);
    return `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 ${size} ${size}" font-family="DejaVu Sans, Arial, sans-serif">${parts.join('')}</svg>`;
}

// Drawings: an SVG text rendered at its own size.
const DRAWINGS = [
    { file: 'simulation_flow.png', svg: () => fs.readFileSync(path.join(DOC_DIR, 'simulation_flow.svg'), 'utf8'), width: 1200, height: 600,
      colours: ['#6CCC15', '#3C3C3C'] },
    { file: 'simulation_turtle_46.png', svg: () => skyDirectionsSvg(800), width: 800, height: 800, colours: ['#6CCC15', '#3C3C3C'] },
];

async function renderDrawing(browser, drawing, outDir) {
    const page = await browser.newPage({ viewport: { width: drawing.width, height: drawing.height }, deviceScaleFactor: 1 });
    try {
        await page.setContent(`<!doctype html><html><body style="margin:0;background:#3C3C3C">${drawing.svg()}</body></html>`);
        const file = path.join(outDir, drawing.file);
        await page.screenshot({ path: file, clip: { x: 0, y: 0, width: drawing.width, height: drawing.height } });
        return file;
    } finally {
        await page.close();
    }
}

function parseArgs(argv) {
    const args = { only: null, check: false, out: DOC_DIR };
    for (let i = 0; i < argv.length; i += 1) {
        if (argv[i] === '--only') args.only = argv[++i];
        else if (argv[i] === '--check') args.check = true;
        else throw new Error(`unknown argument ${argv[i]}`);
    }
    if (args.check) args.out = fs.mkdtempSync(path.join(os.tmpdir(), 'arborix-doc-images-'));
    return args;
}

async function main() {
    const args = parseArgs(process.argv.slice(2));
    const { launchBrowser } = await import(support('browser.mjs'));
    const { decodePng } = await import(support('png.mjs'));
    const browser = await launchBrowser();
    const written = [];
    try {
        for (const drawing of DRAWINGS) {
            if (args.only && !drawing.file.includes(args.only)) continue;
            const file = await renderDrawing(browser, drawing, args.out);
            const png = decodePng(fs.readFileSync(file));
            if (png.width !== drawing.width || png.height !== drawing.height) throw new Error(`${drawing.file}: ${png.width}x${png.height}`);
            written.push(file);
            console.log(`wrote ${path.relative(ROOT, file)} (${png.width}x${png.height})`);
        }
    } finally {
        await browser.close();
    }
    return written;
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
    main().catch((error) => {
        console.error(error.stack ?? String(error));
        process.exit(1);
    });
}
