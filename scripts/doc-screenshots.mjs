#!/usr/bin/env node
// Regenerates the images of the built-in help under ui/documentation/: the drawings
// (the simulation flow from its SVG, the 46 sky directions from their table) and the
// screenshots of the pages, taken in headless Chromium through the page-test rig's
// fake back end, with fixture workspaces. Images are generated, never edited by hand:
// after a change to a page, run this again.
//
//   node scripts/doc-screenshots.mjs               every image
//   node scripts/doc-screenshots.mjs --only NAME   the images whose file name contains NAME
//                                                  (several names separated by commas)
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

// ---- screenshots of the pages ------------------------------------------------------

const readJson = (...parts) => JSON.parse(fs.readFileSync(path.join(ROOT, ...parts), 'utf8'));

// The delivered catalogue as the back end would answer it for a folder where some
// examples are installed, one changed by its user and one not installed yet.
function exampleCatalogue() {
    const manifest = readJson('examples', 'arborix-examples', 'examples.json');
    const status = { linear: 'upToDate', staci: 'modified', rcgro: 'upToDate', light_calculations: 'upToDate', farquhar: 'updateAvailable' };
    return {
        schemaVersion: 1,
        folder: { path: '/home/ann/Documents/Arborix/Examples', isDefault: true, exists: true, writable: true },
        settingsError: null,
        categories: manifest.categories,
        examples: manifest.examples.map((e) => ({
            id: e.id, name: e.name, description: e.description, revision: e.revision, categoryIds: e.categoryIds,
            subcategoryIds: e.subcategoryIds, thumbnail: e.thumbnail, documentation: e.documentation,
            status: status[e.id] ?? 'notInstalled',
            installedRevision: status[e.id] ? (status[e.id] === 'updateAvailable' ? e.revision - 1 || 1 : e.revision) : null,
            installedPath: status[e.id] ? `/home/ann/Documents/Arborix/Examples/${e.id}` : null,
            openInWindow: null,
        })),
        warnings: [],
    };
}

async function openOn(session, pageId, { before } = {}) {
    const page = await session.openWindow(`document-doc-${pageId}`, before ? { before } : undefined);
    await session.settled(page);
    await page.evaluate((id) => window.arborixApp.navigateTo(id), pageId);
    // off the sidebar, which widens while the pointer is on it
    await page.mouse.move(1100, 700);
    await page.evaluate(() => document.activeElement?.blur());
    return page;
}

async function examplesPage(session) {
    const shell = session.shell;
    shell.command('get_examples_catalogue', () => exampleCatalogue());
    for (const name of ['start_examples_folder_watch', 'stop_examples_folder_watch', 'reveal_examples_folder']) shell.command(name, () => null);
    const page = await openOn(session, 'examples');
    await page.waitForSelector('.example-card');
    await page.waitForFunction(() => !window.arborixApp.examplesModule.loading
        && [...document.querySelectorAll('.example-thumbnail img, img.example-thumbnail')].every((i) => i.complete));
    return page;
}

const cardOf = (page, id) => page.locator(`.example-card:has(.example-name:text-is("${id}"))`);

// A model text that shows the editor's colours: every kind of declaration.
const EDITOR_MODEL = fs.readFileSync(path.join(ROOT, 'examples', 'arborix-examples', 'rcgro_submodels', 'rcgro_submodels.arbx'), 'utf8');

async function modellingPage(session, { support = { available: true, reasonCode: 'ok', reason: 'Compiled model prerequisites are available.', rustcVersion: 'rustc 1.63.0' }, errors = [] } = {}) {
    const { modelBackEnd } = await import(support_('modelling-page.mjs'));
    const code = JSON.parse(EDITOR_MODEL).modelling.modelCode;
    const state = modelBackEnd(session.shell, { code, support, errorsFor: () => errors });
    const page = await session.openWindow('document-doc-modelling');
    await session.settled(page);
    state.code = code;
    await page.click('.nav-item[data-page="modelling"]');
    await page.waitForFunction(() => window.arborixApp.modellingModule.modelEditor?.editor
        && !window.arborixApp.modellingModule.editorStarting);
    await page.mouse.move(1100, 700);
    await page.evaluate(() => document.activeElement?.blur());
    await page.waitForFunction(() => document.querySelector('.sidebar').getBoundingClientRect().width < 100);
    await page.waitForTimeout(500);
    return page;
}

async function dataIoPage(session) {
    const { FakeDataIO } = await import(support_('fake-dataio.mjs'));
    const weather = fs.readFileSync(path.join(ROOT, 'examples', 'arborix-examples', 'rcgro', 'data', 'weather.csv'), 'utf8');
    const workspace = readJson('examples', 'arborix-examples', 'rcgro', 'rcgro.arbx');
    const inputs = (workspace.datainouts?.inputs ?? []).map((input) => ({ ...input, rawFileContent: weather, filePath: '/home/ann/Documents/Arborix/Examples/rcgro/data/weather.csv' }));
    const outputs = workspace.datainouts?.outputs ?? [];
    const data = new FakeDataIO(session.shell, { inputs, outputs });
    const page = await session.openWindow('document-doc-dataio');
    await session.settled(page);
    await page.mouse.move(1100, 700);
    const first = inputs[0]?.id;
    if (first) {
        await page.evaluate((id) => window.arborixApp.dataIOModule.parseInputFile(id), first);
        await page.evaluate((id) => window.arborixApp.dataIOModule.selectInput(id), first);
        await page.waitForSelector(`#data-table-${first} .tabulator-cell`);
    }
    await page.waitForTimeout(300);
    return { page, data };
}

async function documentationPage(session) {
    const page = await openOn(session, 'documentation');
    await page.evaluate(() => window.arborixApp.documentationModule.navigateToAnchor('simulation', 'light-environment'));
    await page.waitForSelector('#documentation-page #light-radiation-generation');
    await page.waitForFunction(() => [...document.querySelectorAll('#documentation-page img')].every((i) => i.complete));
    await page.waitForTimeout(200);
    return page;
}

// The Simulation page over the light example's workspace: its scene, settings and
// components as the back end would answer them.
async function simulationPage(session, inspector) {
    const { standIns } = await import(support_('stand-ins-page.js'));
    const workspace = readJson('examples', 'arborix-examples', 'light_calculations', 'light_calculations.arbx');
    const scene = workspace.modelling.modelScene;
    const sim = workspace.simulation;
    // what the real back end answered for this workspace, and what it was not asked
    const { replaySession } = await import(support_('replay-session.mjs'));
    replaySession(session.shell, 'light_calculations');
    const answers = {
        sim_get_light_gpu_adapters: () => [],
        get_current_model_snapshot: () => null,
        calculate_geometry_metrics_for_scene: ({ scene: sc }) => Object.keys(sc.nodes).map((objectPath) => ({ objectPath, area: 1, volume: 0.1 })),
        classify_radiation_input_unit: () => 'other',
        set_model_scene: () => null,
        sim_load_workspace: () => null,
    };
    for (const [name, handler] of Object.entries(answers)) session.shell.command(name, handler);
    const page = await session.openWindow('document-doc-simulation', {
        before: [standIns({
            ModellingModule: { values: { getCurrentModelCode: workspace.modelling.modelCode }, fields: { modelScene: scene } },
            DataIOModule: { values: { getAvailableTextInputs: [] } },
        })],
    });
    await session.settled(page);
    await page.evaluate(() => window.arborixApp.navigateTo('simulation'));
    // the workspace as opening it hands it to the page
    await page.evaluate((data) => window.arborixApp.simulationModule.loadSimulationData(data, { timeDisplayType: 'datetime', timeDecimalTimeUnit: 'd' }), sim);
    await page.mouse.move(600, 500);
    await page.click(`.inspector-tab[data-inspector-page="${inspector}"]`);
    await page.waitForSelector(`.inspector-tab.active[data-inspector-page="${inspector}"]`);
    await page.waitForTimeout(400);
    return page;
}

// The Modelling page's 3D structure view of the light example: its tree, trunk, crown
// and sensors, instances of the templates whose shapes the workspace keeps, with the
// topology and templates the real back end answered for it.
async function structurePage(session, { panel = 'objects', select = null, template = null } = {}) {
    const { modelBackEnd } = await import(support_('modelling-page.mjs'));
    const { replaySession } = await import(support_('replay-session.mjs'));
    const workspace = readJson('examples', 'arborix-examples', 'light_calculations', 'light_calculations.arbx');
    const code = workspace.modelling.modelCode;
    modelBackEnd(session.shell, { code });
    replaySession(session.shell, 'light_calculations');
    const answers = {
        dataio_get_inputs: () => [],
        calculate_geometry_metrics_for_scene: ({ scene: sc }) => Object.keys(sc.nodes).map((objectPath) => ({ objectPath, area: 1, volume: 0.1 })),
        get_current_model_snapshot: () => null,
        get_document: () => ({ file_path: '/home/ann/Documents/Arborix/Examples/light_calculations/light_calculations.arbx', content: workspace }),
    };
    for (const name of ['dataio_reset', 'dataio_load_workspace', 'dataio_load_object_inputs', 'sim_load_workspace']) answers[name] = () => null;
    for (const [name, handler] of Object.entries(answers)) session.shell.command(name, handler);
    const page = await session.openWindow('document-doc-structure');
    await session.settled(page);
    await page.click('.nav-item[data-page="modelling"]');
    await page.waitForFunction(() => window.arborixApp.modellingModule.modelEditor?.editor && !window.arborixApp.modellingModule.editorStarting);
    await page.click('#modelling-main-view-3d');
    await page.waitForFunction(() => window.arborixApp.modellingModule.modelSceneViewer?.renderer);
    await page.waitForSelector('.model-scene-tree-row');
    await page.mouse.move(1100, 700);
    await page.waitForFunction(() => document.querySelector('.sidebar').getBoundingClientRect().width < 100);
    // the whole scene in view: the tree and the sensor in the open, 25 m away
    await page.click('#modelling-toolbar-secondary-row [data-model-scene-action="frame"]');
    await page.click(`.model-scene-tab[data-panel-page="${panel}"]`);
    if (select) {
        await page.click(`.model-scene-tree-row[data-path="${select}"]`);
        await page.waitForSelector('.model-scene-properties:not([hidden])');
    }
    if (template) {
        await page.click(`.model-scene-template-row[data-template="${template}"]`);
        await page.waitForSelector('.model-scene-shape-panel:not([hidden])');
    }
    await page.evaluate(() => document.activeElement?.blur());
    await page.waitForTimeout(600);
    return page;
}

// The Calibration page after a static calibration of a logistic growth curve against
// weekly biomass observations: the relative growth rate and the final biomass found by
// Simplex, the objective falling over the evaluations, and the confidence of the pair.
const LOGISTIC = { r: 0.12, K: 850, t0: 45 };
const logistic = ({ r, K, t0 }, t) => K / (1 + Math.exp(-r * (t - t0)));
// Observations of the curve with a fixed, irregular measuring error (no random draw, so
// the images stay the same from one run to the next).
const ERRORS = [4, -11, 9, -6, 14, -17, 8, 21, -13, 6, -19, 12, -5, 10, -8];
const OBSERVED_DAYS = ERRORS.map((_, i) => 7 * i);
const OBSERVED = OBSERVED_DAYS.map((t, i) => Math.round((logistic(LOGISTIC, t) + ERRORS[i]) * 10) / 10);
const DAYS = Array.from({ length: 101 }, (_, i) => i);

// Nelder and Mead's simplex search for the smallest value of f, from a start point and
// initial steps, within box bounds (a point outside scores Infinity), until the simplex's
// values agree to a relative 1e-6 or the evaluations run out: the optimiser the
// moving-window images run for real, each evaluation reported as it is made.
function simplexSearch(f, start, steps, bounds, maxEvaluations, onEvaluation) {
    let evaluations = 0;
    const score = (x) => {
        const inside = x.every((v, i) => v >= bounds[i][0] && v <= bounds[i][1]);
        const value = inside ? f(x) : Infinity;
        evaluations += 1;
        if (inside) onEvaluation(x, value);
        return value;
    };
    let simplex = [start, ...start.map((_, i) => start.map((v, j) => (i === j ? v + steps[i] : v)))].map((x) => ({ x, value: score(x) }));
    const mix = (a, b, t) => a.map((v, i) => v + t * (b[i] - v));
    while (evaluations < maxEvaluations) {
        simplex.sort((a, b) => a.value - b.value);
        const worst = simplex.at(-1);
        if (worst.value - simplex[0].value <= 1e-6 * (Math.abs(simplex[0].value) + 1e-12)) break;
        const centre = simplex.slice(0, -1).reduce((c, p) => c.map((v, i) => v + p.x[i] / (simplex.length - 1)), start.map(() => 0));
        const reflected = mix(centre, worst.x, -1);
        const rv = score(reflected);
        if (rv < simplex[0].value) {
            const expanded = mix(centre, worst.x, -2);
            const ev = score(expanded);
            simplex[simplex.length - 1] = ev < rv ? { x: expanded, value: ev } : { x: reflected, value: rv };
        } else if (rv < simplex.at(-2).value) {
            simplex[simplex.length - 1] = { x: reflected, value: rv };
        } else {
            const contracted = mix(centre, worst.x, 0.5);
            const cv = score(contracted);
            if (cv < worst.value) simplex[simplex.length - 1] = { x: contracted, value: cv };
            else simplex = simplex.map((p, i) => (i === 0 ? p : { x: mix(simplex[0].x, p.x, 0.5), value: score(mix(simplex[0].x, p.x, 0.5)) }));
        }
    }
    simplex.sort((a, b) => a.value - b.value);
    return simplex[0];
}

// The confidence of a least-squares fit as the back end computes it: the Jacobian of
// the weighted residuals by central differences (steps of 1e-4 · max(|x|, 1); the
// fits here lie far enough from their bounds that these are not shrunk), JᵀJ inverted by Gauss-Jordan (a pivot
// of 1e-14 or less counts as zero; then the diagonal is raised by 1e-12, 1e-10, … 1e-4
// of its largest entry until it inverts), covariance s²·(JᵀJ)⁻¹ with
// s² = objective / (points − parameters), the 95 % interval x ± t·sd with Student's t
// for those degrees of freedom, and the matrix flagged as ill-conditioned when it had
// to be raised or when the condition estimate ‖DJᵀJD‖∞·‖D⁻¹(JᵀJ)⁻¹D⁻¹‖∞, each column
// of J scaled to unit length (D = diag(1/|J_k|)), reaches 1e12.
// A number as the back end writes it in messages: the shortest digits that read back
// to it, positional, never with an exponent.
function plainNumber(v) {
    if (!Number.isFinite(v)) return Number.isNaN(v) ? 'NaN' : (v > 0 ? 'inf' : '-inf');
    const m = /^(-?)(\d)(?:\.(\d+))?e([+-]\d+)$/.exec(String(v));
    if (!m) return String(v);
    const digits = m[2] + (m[3] ?? '');
    const e = Number(m[4]);
    return e >= 0 ? m[1] + digits + '0'.repeat(e - (digits.length - 1)) : `${m[1]}0.${'0'.repeat(-e - 1)}${digits}`;
}
const STUDENT_T_975 = { 1: 12.706, 2: 4.303, 3: 3.182, 4: 2.776, 5: 2.571, 6: 2.447, 7: 2.365, 8: 2.306, 9: 2.262, 10: 2.228, 11: 2.201, 12: 2.179, 13: 2.160 };
function fitConfidence(names, best, residuals, objective) {
    const p = names.length;
    const columns = names.map((_, k) => {
        const h = 1e-4 * Math.max(Math.abs(best[k]), 1);
        const up = best.map((v, i) => (i === k ? v + h : v));
        const down = best.map((v, i) => (i === k ? v - h : v));
        const a = residuals(up);
        const b = residuals(down);
        return a.map((v, i) => (v - b[i]) / (2 * h));
    });
    const n = columns[0].length;
    const A = names.map((_, i) => names.map((__, j) => columns[i].reduce((sum, v, m) => sum + v * columns[j][m], 0)));
    const invert = (X) => {
        const M = X.map((row, i) => [...row, ...names.map((__, j) => (i === j ? 1 : 0))]);
        for (let c = 0; c < p; c += 1) {
            let pivot = c;
            for (let r = c + 1; r < p; r += 1) if (Math.abs(M[r][c]) > Math.abs(M[pivot][c])) pivot = r;
            if (!(Math.abs(M[pivot][c]) > 1e-14)) return null;
            [M[c], M[pivot]] = [M[pivot], M[c]];
            const d = M[c][c];
            for (let k = 0; k < 2 * p; k += 1) M[c][k] /= d;
            for (let r = 0; r < p; r += 1) {
                if (r === c) continue;
                const f = M[r][c];
                for (let k = 0; k < 2 * p; k += 1) M[r][k] -= f * M[c][k];
            }
        }
        return M.map((row) => row.slice(p));
    };
    const largest = Math.max(1, ...A.map((row, i) => Math.abs(row[i])));
    let inverse = null;
    let inverted = A;
    let lambda = 0;
    for (const factor of [0, 1e-12, 1e-10, 1e-8, 1e-6, 1e-4]) {
        lambda = largest * factor;
        inverted = A.map((row, i) => row.map((v, j) => (i === j ? v + lambda : v)));
        inverse = invert(inverted);
        if (inverse) break;
    }
    const norm = (X) => Math.max(...X.map((row) => row.reduce((sum, v) => sum + Math.abs(v), 0)));
    const unit = A.map((row, i) => (row[i] > 0 ? 1 / Math.sqrt(row[i]) : 1));
    const condition = norm(inverted.map((row, i) => row.map((v, j) => v * unit[i] * unit[j])))
        * norm(inverse.map((row, i) => row.map((v, j) => v / (unit[i] * unit[j]))));
    const s2 = objective / (n - p);
    const covariance = inverse.map((row) => row.map((v) => v * s2));
    const t = STUDENT_T_975[n - p];
    // A variance that rounding made negative has no interval; the back end names it.
    const invalid = [];
    const summaries = names.map((variableName, i) => {
        const v = covariance[i][i];
        if (!(Number.isFinite(v) && v >= 0)) {
            invalid.push(`Invalid covariance diagonal value for '${variableName}': ${plainNumber(v)}`);
            return { variableName, bestValue: best[i], ci95Lower: null, ci95Upper: null, relativeStandardErrorPercent: null };
        }
        const sd = Math.sqrt(v);
        return { variableName, bestValue: best[i], ci95Lower: best[i] - t * sd, ci95Upper: best[i] + t * sd, relativeStandardErrorPercent: (sd / Math.abs(best[i])) * 100 };
    });
    const rankDeficient = lambda > 0 || condition >= 1e12;
    const notes = rankDeficient ? ['Matrix appears ill-conditioned or required regularization.'] : [];
    if (lambda > 0) notes.push(`Applied diagonal regularization lambda=${lambda.toExponential(3).replace('e+', 'e')}`);
    return {
        variableNames: names, summaries,
        correlationMatrix: covariance.map((row, i) => row.map((v, j) => {
            const product = covariance[i][i] * covariance[j][j];
            return product > 0 && Number.isFinite(product) ? v / Math.sqrt(product) : null;
        })),
        covarianceMatrix: covariance,
        warningMessage: invalid.length ? invalid.join('; ') : null,
        diagnostics: { rankDeficient, notes },
    };
}

// The logistic curve as the model integrates it from a state: W0 at time `from`.
const logisticFrom = ({ r, K }, W0, from, t) => K / (1 + (K / W0 - 1) * Math.exp(-r * (t - from)));

// A moving-window calibration of r and K on the weekly harvests: windows of 28 days
// every 14 days, each started from the state the previous window's best fit reached,
// its optimiser started from the previous best values; Simplex run for real on each.
export function movingWindowRun() {
    const windows = [];
    let state = logistic(LOGISTIC, 0);
    let start = [0.05, 500];
    const bounds = [[0.01, 0.5], [100, 2000]];
    for (let from = 0, index = 1; from + 28 <= 98; from += 14, index += 1) {
        const till = from + 28;
        const days = OBSERVED_DAYS.filter((t) => t >= from && t <= till);
        const observed = days.map((t) => OBSERVED[OBSERVED_DAYS.indexOf(t)]);
        const W0 = state;
        const residuals = ([r, K]) => days.map((t, i) => (logisticFrom({ r, K }, W0, from, t) - observed[i]) / 12);
        const objective = (x) => residuals(x).reduce((sum, v) => sum + v * v, 0);
        const evaluations = [];
        let best = { n: 0, value: Infinity, x: start };
        simplexSearch(objective, start, [0.02, 100], bounds, 200, (x, value) => {
            const n = evaluations.length + 1;
            if (value < best.value) best = { n, value, x };
            evaluations.push({ evaluationNumber: n, objectiveValue: value, objectiveValues: [value], variableValues: x,
                bestEvaluationNumber: best.n, bestObjectiveValue: best.value, windowIndex: index });
        });
        const span = DAYS.filter((t) => t >= from && t <= till);
        const curve = (x) => span.map((t) => logisticFrom({ r: x[0], K: x[1] }, W0, from, t));
        windows.push({ index, from, till, evaluations, best, span, last: curve(evaluations.at(-1).variableValues), bestCurve: curve(best.x),
            confidence: fitConfidence(['r', 'K'], best.x, residuals, best.value) });
        state = logisticFrom({ r: best.x[0], K: best.x[1] }, W0, from, from + 14);
        start = best.x;
    }
    return windows;
}

async function calibrationPage(session, { view = 'Calibration', tab = 'variables', select = null, confidence = true, moving = false, product = false, extra = false, windowIndex = null } = {}) {
    const { standIns } = await import(support_('stand-ins-page.js'));
    const param = (name, unit, value) => ({ name, var_type: 'param', unit, default_value: value });
    const components = {
        independent: [{ name: 't', var_type: 'indepvar', unit: 'd' }],
        // f: the share of the plant harvested, which the model multiplies with K
        parameters: [param('r', 'd^-1', 0.05), param('K', 'g.m^-2', 500), param('t0', 'd', 45), ...(product ? [param('f', '-', 1)] : [])],
        input: [],
        algebraic: [{ name: 'W', var_type: 'algvar', unit: 'g.m^-2' }, { name: 'growth', var_type: 'algvar', unit: 'g.m^-2.d^-1' }],
        implicit: [], derived: [], geometry: [], light: [], submodels: [],
    };
    const answers = {
        sim_get_simulation_time_range: () => [0, 100],
        sim_get_solver: () => 'RK4Adaptive',
        sim_get_solver_parameters: () => ({}),
        sim_set_solver: () => null,
        sim_set_solver_parameters: () => null,
        sim_get_light_gpu_adapters: () => [],
        extract_model_variables: () => components,
        get_model_topology: () => [],
        has_derived_variables: () => false,
        has_implicit_variables: () => false,
        sim_get_all_parameter_values: () => ({ r: 0.05, K: 500, t0: 45, ...(product ? { f: 1 } : {}) }),
        sim_get_all_derived_initial_values: () => ({}),
        sim_get_all_implicit_initial_values: () => ({}),
        sim_get_all_geometry_initial_values: () => ({}),
        sim_get_parameter_value: () => 0.05,
        sim_get_derived_initial_value: () => null,
        get_initialized_model_snapshot: () => ({ time: 0, values: {}, derivatives: {}, residuals: {} }),
        get_current_model_snapshot: () => null,
        get_component_value: () => null,
        cal_load_workspace: () => null,
        cal_reset: () => null,
        run_calibration: () => ({ success: true, message: 'Calibration started in background' }),
        stop_calibration: () => null,
        cal_get_model_component_data: () => ({ independentValues: DAYS, dependentValues: DAYS.map((t) => LOGISTIC.r * logistic(LOGISTIC, t) * (1 - logistic(LOGISTIC, t) / LOGISTIC.K)) }),
        cal_get_objective_variable_data: () => ({ independentValues: OBSERVED_DAYS, dependentValues: OBSERVED }),
    };
    for (const [name, handler] of Object.entries(answers)) session.shell.command(name, handler);
    const page = await session.openWindow('document-doc-calibration', {
        before: [standIns({
            ModellingModule: { values: { getCurrentModelCode: 'model Growth', getUseCompiledModel: false } },
            DataIOModule: { values: { getAvailableTextInputs: [{ id: 'obs', name: 'Biomass harvests' }], getCompatibleColumns: [], getAvailableColumns: [] } },
        })],
    });
    await session.settled(page);
    await page.evaluate(() => window.arborixApp.simulationModule.loadModelComponents());
    await page.evaluate(() => window.arborixApp.navigateTo('calibration'));
    await page.waitForSelector('#calibration-page .calibration-variables');
    await page.evaluate(([withConfidence, movingWindow, withF, withExtra]) => {
        const m = window.arborixApp.calibrationModule;
        // the harvest file's columns: the day and the biomass, whose unit suits W
        const dataIO = window.arborixApp.dataIOModule;
        dataIO.getAvailableColumns = async () => ['Day', 'Biomass'];
        dataIO.getCompatibleColumns = async () => ['Biomass'];
        m.optimiserVariables = [
            { variableName: 'r', initialValue: 0.05, minimumValue: 0.01, maximumValue: 0.5, enabled: true },
            { variableName: 'K', initialValue: 500, minimumValue: 100, maximumValue: 2000, enabled: true },
            ...(withF ? [{ variableName: 'f', initialValue: 0.8, minimumValue: 0.1, maximumValue: 2, enabled: true }] : []),
        ];
        m.objectiveVariables = [{ variableName: 'W', inputId: 'obs', columnIndex: 1, standardDeviation: 12, enabled: true }];
        m.optimiserSettingsByType.Simplex.maxEvaluations = 200;
        m.staticSettings.calculateConfidenceInformation = withConfidence;
        if (withExtra) m.calibrationStateModelComponents = { growth: true };
        if (movingWindow) {
            m.calibrationMethod = 'Moving window calibration';
            m.movingWindowSettings = { ...m.movingWindowSettings, start: 0, period: 14, windowSize: 28,
                optimiserVariableInitialisation: 'bestValues', calculateConfidenceInformation: withConfidence };
            m.updateCalibrationWindowToggleVisibility();
        }
        m.updateCalibrationInspectorContent();
    }, [confidence, moving, product, extra]);
    await page.mouse.move(600, 500);
    await page.click('#calibration-start-button');
    await page.waitForFunction(() => window.arborixApp.calibrationModule.calibrationListenersSetup
        && document.querySelector('#calibration-start-button').textContent === 'Stop');
    const emit = (event, payload) => session.shell.emit(event, { windowLabel: 'document-doc-calibration', ...payload });
    if (moving) {
        const windows = movingWindowRun();
        for (const w of windows) {
            await emit('calibration-window-started', { windowIndex: w.index, windowCount: windows.length, windowFrom: w.from, windowTill: w.till });
            await emit('calibration-evaluations', { evaluations: w.evaluations, series: {
                windowIndex: w.index, storageIndependentValues: w.span, storageBestIndependentValues: w.span,
                objectiveVariableSeries: [{ componentName: 'W', lastIndependentValues: w.span, lastDependentValues: w.last,
                    bestIndependentValues: w.span, bestDependentValues: w.bestCurve }],
            } });
            await emit('calibration-window-state', { windowIndex: w.index, windowFrom: w.from, windowTill: w.till,
                independentValues: w.span, objectiveStateValues: { W: w.bestCurve } });
            if (confidence) {
                await emit('calibration-confidence-started', { windowIndex: w.index, totalElements: 2 });
                await emit('calibration-confidence-completed', { windowIndex: w.index, errorMessage: '', confidence: w.confidence });
            }
        }
        const last = windows.at(-1);
        await emit('calibration-completed', { completed: true, durationSeconds: 6.8, bestEvaluationNumber: last.best.n, bestObjectiveValue: last.best.value });
        return finishCalibrationPage(page, { tab, select, view, windowIndex });
    }
    if (product) {
        // r, K and f against the harvests, where the model's harvest is f · K / (1 +
        // e^(−r (t − t0))): K and f appear only as their product, so any K with f =
        // 850 / K fits as well, the data cannot tell them apart and JᵀJ is singular.
        const names = ['r', 'K', 'f'];
        const residuals = (x) => OBSERVED_DAYS.map((t, i) => (x[2] * logistic({ r: x[0], K: x[1], t0: LOGISTIC.t0 }, t) - OBSERVED[i]) / 12);
        const best = [LOGISTIC.r, LOGISTIC.K, 1];
        const objective = residuals(best).reduce((sum, v) => sum + v * v, 0);
        const evaluations = [{ evaluationNumber: 1, objectiveValue: objective, objectiveValues: [objective], variableValues: best, bestEvaluationNumber: 1, bestObjectiveValue: objective, windowIndex: null }];
        await emit('calibration-evaluations', { evaluations });
        await emit('calibration-confidence-started', { totalElements: 3 });
        await emit('calibration-confidence-completed', { errorMessage: '', confidence: fitConfidence(names, best, residuals, objective) });
        await emit('calibration-completed', { completed: true, durationSeconds: 2.1, bestEvaluationNumber: 1, bestObjectiveValue: objective });
        return finishCalibrationPage(page, { tab, select, view, windowIndex });
    }
    // Simplex's path from the initial guess towards the fit: each evaluation's r and K,
    // its weighted sum of squares, and the best so far.
    const sse = (r, K) => OBSERVED_DAYS.reduce((sum, t, i) => sum + ((logistic({ r, K, t0: LOGISTIC.t0 }, t) - OBSERVED[i]) / 12) ** 2, 0);
    const evaluations = [];
    let best = { n: 0, value: Infinity, r: 0, K: 0 };
    for (let n = 1; n <= 120; n += 1) {
        const f = Math.exp(-n / 18);
        const wiggle = Math.sin(n * 1.7) * f;
        const r = LOGISTIC.r + (0.05 - LOGISTIC.r) * f + 0.02 * wiggle;
        const K = LOGISTIC.K + (500 - LOGISTIC.K) * f + 120 * Math.cos(n * 2.3) * f;
        const value = sse(r, K);
        if (value < best.value) best = { n, value, r, K };
        evaluations.push({ evaluationNumber: n, objectiveValue: value, objectiveValues: [value], variableValues: [r, K],
            bestEvaluationNumber: best.n, bestObjectiveValue: best.value, windowIndex: null });
    }
    const last = evaluations[evaluations.length - 1].variableValues;
    const curve = (r, K) => DAYS.map((t) => logistic({ r, K, t0: LOGISTIC.t0 }, t));
    await emit('calibration-evaluations', { evaluations, series: {
        storageIndependentValues: DAYS, storageBestIndependentValues: DAYS,
        objectiveVariableSeries: [{ componentName: 'W', lastIndependentValues: DAYS, lastDependentValues: curve(last[0], last[1]),
            bestIndependentValues: DAYS, bestDependentValues: curve(best.r, best.K) }],
    } });
    if (confidence) {
        await emit('calibration-confidence-started', { totalElements: 2 });
        await emit('calibration-confidence-completed', { errorMessage: '', confidence: {
            variableNames: ['r', 'K'],
            summaries: [
                { variableName: 'r', bestValue: best.r, ci95Lower: best.r * 0.93, ci95Upper: best.r * 1.07, relativeStandardErrorPercent: 3.4 },
                { variableName: 'K', bestValue: best.K, ci95Lower: best.K * 0.975, ci95Upper: best.K * 1.025, relativeStandardErrorPercent: 1.2 },
            ],
            correlationMatrix: [[1, -0.42], [-0.42, 1]],
            covarianceMatrix: [['1.6e-5', '-0.0343'], ['-0.0343', '104']],
            diagnostics: { rankDeficient: false, notes: [] },
        } });
    }
    await emit('calibration-completed', { completed: true, durationSeconds: 4.2, bestEvaluationNumber: best.n, bestObjectiveValue: best.value });
    return finishCalibrationPage(page, { tab, select, view, windowIndex });
}

async function finishCalibrationPage(page, { tab, select, view, windowIndex }) {
    await page.waitForFunction(() => document.querySelector('#calibration-start-button').textContent === 'Start');
    // a window picked on the slider, as a click on the progress bar picks it
    if (windowIndex) await page.evaluate((i) => window.arborixApp.calibrationModule.setSelectedWindow(i, { userInitiated: true, refreshCharts: true }), windowIndex);
    if (tab !== 'variables') await page.click(`#calibration-inspector-panel .inspector-tab[data-tab="${tab}"]`);
    if (select) await page.click(select);
    if (view !== 'Calibration') await page.click(`#calibration-main-view-${view.toLowerCase()}`);
    await page.mouse.move(600, 790);
    await page.evaluate(() => document.activeElement?.blur());
    await page.waitForTimeout(800);
    return page;
}

// Identifiability of every subset of parameters from their relative sensitivity curves:
// the collinearity index 1/√(smallest eigenvalue of the product of the unit-length
// sensitivity columns with themselves; Jacobi rotations), the sensitivity index the
// geometric mean of the members' root mean square sensitivities.
function identifiability(columns) {
    const names = Object.keys(columns);
    const delta = Object.fromEntries(names.map((n) => [n, Math.sqrt(columns[n].reduce((a, v) => a + v * v, 0) / columns[n].length)]));
    const unit = Object.fromEntries(names.map((n) => { const l = Math.sqrt(columns[n].reduce((a, v) => a + v * v, 0)); return [n, columns[n].map((v) => v / l)]; }));
    const dot = (a, b) => a.reduce((s, v, i) => s + v * b[i], 0);
    // smallest eigenvalue of a symmetric matrix by Jacobi rotations
    const smallest = (A) => {
        const a = A.map((r) => [...r]); const n = a.length;
        for (let sweep = 0; sweep < 50; sweep += 1) for (let p = 0; p < n; p += 1) for (let q = p + 1; q < n; q += 1) {
            if (Math.abs(a[p][q]) < 1e-15) continue;
            const th = (a[q][q] - a[p][p]) / (2 * a[p][q]);
            const t = Math.sign(th || 1) / (Math.abs(th) + Math.sqrt(th * th + 1));
            const c = 1 / Math.sqrt(t * t + 1), s = t * c;
            for (let k = 0; k < n; k += 1) { const akp = a[k][p], akq = a[k][q]; a[k][p] = c * akp - s * akq; a[k][q] = s * akp + c * akq; }
            for (let k = 0; k < n; k += 1) { const apk = a[p][k], aqk = a[q][k]; a[p][k] = c * apk - s * aqk; a[q][k] = s * apk + c * aqk; }
        }
        return Math.min(...a.map((r, i) => r[i]));
    };
    const subsets = [];
    for (let mask = 1; mask < 1 << names.length; mask += 1) {
        const subset = names.filter((_, i) => mask & (1 << i));
        const gamma = 1 / Math.sqrt(smallest(subset.map((a) => subset.map((b) => dot(unit[a], unit[b])))));
        const index = subset.reduce((p, n) => p * delta[n], 1) ** (1 / subset.length);
        subsets.push({ subset, subsetSize: subset.length, collinearityIndex: Number(gamma.toFixed(2)), sensitivityIndex: Number(index.toFixed(3)), identifiable: gamma < 15 });
    }
    return subsets;
}

// The Sensitivity page after a local analysis of the logistic growth curve's r, K and
// t0 for its biomass W. The back end's answers are the curve's own derivatives
// (∂W/∂K = W/K, ∂W/∂r = (t − t0)·W·(1 − W/K), ∂W/∂t0 = −r·W·(1 − W/K)), so the
// views show what a run of this model gives.
async function sensitivityPage(session, { view = 'Simulations', tab = 'components', select = ['W'], method = 'Local analysis', interactions = false } = {}) {
    const { standIns } = await import(support_('stand-ins-page.js'));
    const param = (name, unit, value, description) => ({ name, var_type: 'param', unit, default_value: value, description });
    const components = {
        independent: [{ name: 't', var_type: 'indepvar', unit: 'd' }],
        parameters: [param('r', 'd^-1', LOGISTIC.r, 'Relative growth rate'), param('K', 'g.m^-2', LOGISTIC.K, 'Carrying capacity'),
            param('t0', 'd', LOGISTIC.t0, 'Day of fastest growth')],
        input: [],
        algebraic: [{ name: 'W', var_type: 'algvar', unit: 'g.m^-2' }],
        implicit: [], derived: [], geometry: [], light: [], submodels: [],
    };
    const W = (p, t) => logistic(p, t);
    const dW = {
        r: (t) => (t - LOGISTIC.t0) * W(LOGISTIC, t) * (1 - W(LOGISTIC, t) / LOGISTIC.K),
        K: (t) => W(LOGISTIC, t) / LOGISTIC.K,
        t0: (t) => -LOGISTIC.r * W(LOGISTIC, t) * (1 - W(LOGISTIC, t) / LOGISTIC.K),
    };
    const relative = (name) => ({ name, independentValues: DAYS, relativeValues: DAYS.map((t) => dW[name](t) * LOGISTIC[name] / W(LOGISTIC, t)) });
    const step = 0.05;
    // Morris screening done for real on the curve: ten trajectories on a four-level grid
    // (step 2/3 of each range), fixed seed; each step's elementary effect at every day.
    const ranges = { r: [0.08, 0.16], K: [700, 1000], t0: [35, 55] };
    const names = Object.keys(ranges);
    let seed = 2024;
    const next = () => {
        seed = (seed * 1103515245 + 12345) % 2147483648;
        return seed / 2147483648;
    };
    const effects = Object.fromEntries(names.map((n) => [n, []]));
    const valueAt = (x) => Object.fromEntries(names.map((n) => [n, ranges[n][0] + x[n] * (ranges[n][1] - ranges[n][0])]));
    for (let trajectory = 0; trajectory < 10; trajectory += 1) {
        const x = Object.fromEntries(names.map((n) => [n, next() < 0.5 ? 0 : 1 / 3]));
        const order = [...names].sort(() => next() - 0.5);
        for (const n of order) {
            const before = valueAt(x);
            x[n] += 2 / 3;
            const after = valueAt(x);
            effects[n].push(DAYS.map((t) => (W(after, t) - W(before, t)) / (2 / 3)));
        }
    }
    // The variance shares Extended FAST estimates, here by quadrature on a 16-point grid
    // per range: first order Var(E[W | p]) / Var(W), total E[Var(W | the others)] / Var(W).
    const fast = () => {
        const g = 16;
        const level = (n, k) => ranges[n][0] + ((k + 0.5) / g) * (ranges[n][1] - ranges[n][0]);
        const values = DAYS.map(() => new Float64Array(g * g * g));
        for (let a = 0; a < g; a += 1) for (let b = 0; b < g; b += 1) for (let c = 0; c < g; c += 1) {
            const p = { r: level('r', a), K: level('K', b), t0: level('t0', c) };
            DAYS.forEach((t, i) => { values[i][(a * g + b) * g + c] = W(p, t); });
        }
        const index = (n, k, rest1, rest2) => {
            const at = { r: 0, K: 0, t0: 0 };
            at[n] = k;
            const others = names.filter((m) => m !== n);
            at[others[0]] = rest1;
            at[others[1]] = rest2;
            return (at.r * g + at.K) * g + at.t0;
        };
        return names.map((name) => {
            const first = [];
            const total = [];
            DAYS.forEach((_, i) => {
                const v = values[i];
                const mean = v.reduce((x, y) => x + y, 0) / v.length;
                const variance = v.reduce((x, y) => x + (y - mean) ** 2, 0) / v.length;
                let between = 0;
                let within = 0;
                for (let k = 0; k < g; k += 1) {
                    let m = 0;
                    for (let u = 0; u < g; u += 1) for (let w = 0; w < g; w += 1) m += v[index(name, k, u, w)];
                    between += (m / (g * g) - mean) ** 2 / g;
                }
                for (let u = 0; u < g; u += 1) for (let w = 0; w < g; w += 1) {
                    let m = 0;
                    let m2 = 0;
                    for (let k = 0; k < g; k += 1) {
                        const x = v[index(name, k, u, w)];
                        m += x;
                        m2 += x * x;
                    }
                    within += (m2 / g - (m / g) ** 2) / (g * g);
                }
                first.push(variance > 0 ? between / variance : 0);
                total.push(variance > 0 ? within / variance : 0);
            });
            return { name, independentValues: DAYS, firstOrderValues: first, totalValues: total };
        });
    };
    // The interaction of two sources, as Morris's design with interactions estimates it:
    // at ten base points of the same grid, the second difference
    // W(a+, b+) − W(a+) − W(b+) + W(base) over the product of the two steps (2/3 each),
    // averaged; the curves of one source are its pairs with each other source.
    const interactionsOf = (source) => names.filter((n) => n !== source).map((other) => {
        let state = 7;
        const pick = () => {
            state = (state * 1103515245 + 12345) % 2147483648;
            return state / 2147483648 < 0.5 ? 0 : 1 / 3;
        };
        const sums = DAYS.map(() => 0);
        for (let sample = 0; sample < 10; sample += 1) {
            const base = Object.fromEntries(names.map((n) => [n, pick()]));
            const moved = (...which) => valueAt(Object.fromEntries(names.map((n) => [n, base[n] + (which.includes(n) ? 2 / 3 : 0)])));
            const [both, a, b, none] = [moved(source, other), moved(source), moved(other), moved()];
            DAYS.forEach((t, i) => { sums[i] += (W(both, t) - W(a, t) - W(b, t) + W(none, t)) / ((2 / 3) * (2 / 3)); });
        }
        return { name: other, independentValues: DAYS, interactionValues: sums.map((v) => v / 10) };
    });
    const morris = (mode) => names.map((name) => {
        const at = DAYS.map((_, i) => effects[name].map((e) => e[i]));
        const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
        const centre = at.map((v) => mean(mode === 'Mean*' ? v.map(Math.abs) : v));
        const sd = at.map((v) => {
            const m = mean(v);
            return Math.sqrt(v.reduce((a, b) => a + (b - m) ** 2, 0) / (v.length - 1));
        });
        return { name, independentValues: DAYS, effectValues: centre, stdDevValues: sd };
    });
    const answers = {
        sim_get_simulation_time_range: () => [0, 100],
        sim_get_solver: () => 'RK4Adaptive',
        sim_get_solver_parameters: () => ({}),
        sim_set_solver: () => null,
        sim_set_solver_parameters: () => null,
        sim_get_light_gpu_adapters: () => [],
        extract_model_variables: () => components,
        get_model_topology: () => [],
        has_derived_variables: () => false,
        has_implicit_variables: () => false,
        sim_get_all_parameter_values: () => ({ ...LOGISTIC }),
        sim_get_all_derived_initial_values: () => ({}),
        sim_get_all_implicit_initial_values: () => ({}),
        sim_get_all_geometry_initial_values: () => ({}),
        get_initialized_model_snapshot: () => ({ time: 0, values: {}, derivatives: {}, residuals: {} }),
        get_current_model_snapshot: () => null,
        get_component_value: () => null,
        sens_load_workspace: () => null,
        sens_reset: () => null,
        run_sensitivity: () => ({ success: true, message: 'Sensitivity analysis started in background' }),
        stop_sensitivity: () => null,
        sens_get_local_simulation_data: ({ sourceName }) => ({ available: true, independentValues: DAYS,
            referenceValues: DAYS.map((t) => W(LOGISTIC, t)),
            forwardValues: DAYS.map((t) => W({ ...LOGISTIC, [sourceName]: LOGISTIC[sourceName] * (1 + step) }, t)),
            backwardValues: DAYS.map((t) => W({ ...LOGISTIC, [sourceName]: LOGISTIC[sourceName] * (1 - step) }, t)) }),
        sens_get_local_absolute_data: ({ sourceName }) => ({ available: true, independentValues: DAYS, absoluteValues: DAYS.map((t) => dW[sourceName ?? 'r'](t)) }),
        sens_get_local_relative_data: ({ selectionType, componentName }) => (selectionType === 'target'
            ? { available: true, curves: ['r', 'K', 't0'].map(relative) }
            : { available: true, curves: [{ ...relative(componentName), name: 'W' }] }),
        sens_get_morris_elementary_data: ({ statisticMode }) => ({ available: true, curves: morris(statisticMode) }),
        sens_get_morris_interaction_data: ({ sourceName }) => ({ available: true, curves: interactionsOf(sourceName) }),
        sens_get_fast_effects_data: () => ({ available: true, curves: fast() }),
        sens_get_local_identifiability_data: () => ({ available: true, subsets: identifiability(Object.fromEntries(['r', 'K', 't0'].map((n) => [n, relative(n).relativeValues]))) }),
    };
    for (const [name, handler] of Object.entries(answers)) session.shell.command(name, handler);
    const label = 'document-doc-sensitivity';
    const page = await session.openWindow(label, {
        before: [standIns({
            ModellingModule: { values: { getCurrentModelCode: 'model Growth', getUseCompiledModel: false } },
            DataIOModule: { values: { getAvailableTextInputs: [], getCompatibleColumns: [], getAvailableColumns: [] } },
        })],
    });
    await session.settled(page);
    await page.evaluate(() => window.arborixApp.simulationModule.loadModelComponents());
    const uniform = (variableName, min, max) => ({ variableName, enabled: true, distributionType: 'Uniform', uniformMinimum: min, uniformMaximum: max });
    await page.evaluate((w) => window.arborixApp.loadWorkspaceData(w, '/home/ann/Documents/Arborix/growth.arbx', null), {
        sensitivity: {
            method,
            morrisScreeningSettings: { sampleSize: 10, resolution: 4, calculateInteractions: interactions },
            sourceComponents: [uniform('r', 0.08, 0.16), uniform('K', 700, 1000), uniform('t0', 35, 55)],
            targetComponents: [{ variableName: 'W', enabled: true, intervalType: 'Fixed value', interval: 1, inputId: '', columnIndex: null,
                localAnalysisSettings: { scalingType: 'Component value', fixedValue: 1 } }],
        },
    });
    await page.evaluate(() => window.arborixApp.navigateTo('sensitivity'));
    await page.waitForSelector('#sensitivity-page .analysis-components');
    await page.click('#sensitivity-start-button');
    await page.waitForFunction(() => window.arborixApp.sensitivityModule.isSensitivityRunning);
    const emit = (event, payload) => session.shell.emit(event, { windowLabel: label, ...payload });
    const total = Number((await page.textContent('#sensitivity-progress-text')).split(' of ')[1]) || 7;
    await emit('sensitivity-started', { started: true, totalSimulations: total });
    await emit('sensitivity-progress', { completedSimulations: total, totalSimulations: total });
    await emit('sensitivity-completed', { completed: true, durationSeconds: 0.8 });
    await page.waitForFunction(() => document.querySelector('#sensitivity-start-button').textContent === 'Start');
    await page.click(`.sensitivity-main-content-button[data-view="${view}"]`);
    for (const name of select) await page.click(`#sensitivity-inspector-panel .component-item[data-name="${name}"]`);
    if (tab !== 'components') await page.click(`#sensitivity-inspector-panel .inspector-tab[data-tab="${tab}"]`);
    await page.mouse.move(600, 790);
    await page.evaluate(() => document.activeElement?.blur());
    await page.waitForTimeout(800);
    return page;
}

// The Uncertainty page after 500 runs of the logistic growth curve with r drawn from a
// normal and K from a uniform distribution. The answers are computed from those draws
// (a fixed-seed generator, so the images repeat): the percentiles of W at each day, the
// histogram of the drawn r, and the running average variance of W over the runs.
async function uncertaintyPage(session, { tab = 'components', select = ['target', 0] } = {}) {
    const { standIns } = await import(support_('stand-ins-page.js'));
    const runs = 500;
    let seed = 12345;
    const uniform01 = () => {
        seed = (seed * 1103515245 + 12345) % 2147483648;
        return (seed + 0.5) / 2147483648;
    };
    const normal = (mean, sd) => mean + sd * Math.sqrt(-2 * Math.log(uniform01())) * Math.cos(2 * Math.PI * uniform01());
    const draws = Array.from({ length: runs }, () => ({ r: normal(0.12, 0.015), K: 700 + 300 * uniform01(), t0: LOGISTIC.t0 }));
    const curves = draws.map((p) => DAYS.map((t) => logistic(p, t)));
    const percentile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    const atDay = DAYS.map((_, i) => curves.map((c) => c[i]).sort((a, b) => a - b));
    const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
    const target = { available: true, independentValues: DAYS,
        minimumValues: atDay.map((v) => v[0]), percentile5Values: atDay.map((v) => percentile(v, 0.05)),
        percentile50Values: atDay.map((v) => percentile(v, 0.5)), meanValues: atDay.map(mean),
        percentile95Values: atDay.map((v) => percentile(v, 0.95)), maximumValues: atDay.map((v) => v.at(-1)) };
    const bins = Array.from({ length: 21 }, (_, i) => 0.07 + 0.005 * i);
    const histogram = bins.map((b) => draws.filter((d) => d.r >= b - 0.0025 && d.r < b + 0.0025).length / runs);
    const evaluations = Array.from({ length: 100 }, (_, i) => 5 * (i + 1));
    const averageVariance = evaluations.map((n) => mean(DAYS.map((_, i) => {
        const v = curves.slice(0, n).map((c) => c[i]);
        const m = mean(v);
        return v.reduce((s, x) => s + (x - m) ** 2, 0) / (n - 1);
    })));
    const components = {
        independent: [{ name: 't', var_type: 'indepvar', unit: 'd' }],
        parameters: [{ name: 'r', var_type: 'param', unit: 'd^-1' }, { name: 'K', var_type: 'param', unit: 'g.m^-2' }, { name: 't0', var_type: 'param', unit: 'd' }],
        input: [],
        algebraic: [{ name: 'W', var_type: 'algvar', unit: 'g.m^-2' }],
        implicit: [], derived: [], geometry: [], light: [], submodels: [],
    };
    const shell = session.shell;
    shell.command('extract_model_variables', () => components);
    shell.command('run_uncertainty', () => ({ success: true, message: 'Uncertainty analysis started in background' }));
    shell.command('stop_uncertainty', () => null);
    shell.command('unc_get_target_distribution_data', () => target);
    shell.command('unc_get_source_distribution_data', () => ({ available: true, finalX: bins, finalY: histogram, doneX: bins, doneY: histogram }));
    shell.command('unc_get_target_average_variance_data', () => ({ available: true, evaluationNumbers: evaluations, averageVarianceValues: averageVariance }));
    const label = 'document-doc-uncertainty';
    const page = await session.openWindow(label, {
        before: [standIns({
            ModellingModule: { values: { getCurrentModelCode: 'model Growth', getUseCompiledModel: false } },
            DataIOModule: { values: { getAvailableTextInputs: [], getCompatibleColumns: [], getAvailableColumns: [] } },
        })],
    });
    await session.settled(page);
    await page.evaluate((section) => window.arborixApp.uncertaintyModule.loadUncertaintyData(section), {
        simulationNumber: runs,
        sourceComponents: [
            { variableName: 'r', enabled: true, distributionType: 'Normal', normalMean: 0.12, normalStdDev: 0.015 },
            { variableName: 'K', enabled: true, distributionType: 'Uniform', uniformMinimum: 700, uniformMaximum: 1000 },
        ],
        targetComponents: [{ variableName: 'W', enabled: true, intervalType: 'Fixed value', interval: 1, inputId: '', columnIndex: null }],
    });
    await page.evaluate(() => window.arborixApp.navigateTo('uncertainty'));
    await page.waitForSelector('#uncertainty-inspector-panel .analysis-list[data-list="target"] .analysis-component');
    await page.click('#uncertainty-start-button');
    await page.waitForSelector('#uncertainty-start-button[data-running="true"]');
    const emit = (event, payload) => session.shell.emit(event, { windowLabel: label, ...payload });
    await emit('uncertainty-started', { started: true, totalSimulations: runs });
    await emit('uncertainty-progress', { completedSimulations: runs, totalSimulations: runs });
    await emit('uncertainty-completed', { completed: true, durationSeconds: 3.1 });
    await page.waitForFunction(() => document.querySelector('#uncertainty-start-button').textContent === 'Start');
    if (select) await page.click(`#uncertainty-inspector-panel .analysis-component[data-type="${select[0]}"][data-index="${select[1]}"]`);
    if (tab !== 'components') await page.click(`#uncertainty-inspector-panel .inspector-tab[data-tab="${tab}"]`);
    await page.mouse.move(600, 790);
    await page.evaluate(() => document.activeElement?.blur());
    await page.waitForTimeout(1000);
    return page;
}

// The Simulation page of the light example with a dashboard holding a 3D view item
// whose colour map paints the tree's crown and trunk by the PAR they absorb, after a
// run to noon: the crown bright, the shaded trunk dark. The topology is the one the
// real back end answered; the run's values follow a clear-sky day's shape.
async function dashboardPage(session, { chart = false, view3d = true } = {}) {
    const { modelBackEnd } = await import(support_('modelling-page.mjs'));
    const { replaySession } = await import(support_('replay-session.mjs'));
    const workspace = readJson('examples', 'arborix-examples', 'light_calculations', 'light_calculations.arbx');
    const code = workspace.modelling.modelCode;
    modelBackEnd(session.shell, { code });
    replaySession(session.shell, 'light_calculations');
    const camera = { position: [6.5, -8.5, 4.6], target: [0, 0, 2.2], zoom: 1 };
    const viewer3d = {
        layout: 'full', renderMode: 'solid', hiddenObjectPaths: [],
        savedViewCameras: { camera: true, front: false, back: false, top: false, bottom: false, left: false, right: false },
        viewCameras: { camera }, viewports: { full: { view: 'camera', camera } },
    };
    const ppfdMap = {
        id: 'color-map-1', name: 'Absorbed PAR', component: 'tree.crown.absorbed', gradient: '[]', gradientType: 'Value',
        gradientValueMin: 0, gradientValueMax: 3000, submodelObjectPaths: ['tree.crown', 'tree.trunk'],
    };
    const curve = (id, component, lineColor, yAxis) => ({ id, name: component, type: 'model', component, dataioInputId: null, dataioColumnIndex: null,
        lineWidth: 2, lineColor, symbolType: 'circle', symbolSize: 3, symbolColor: lineColor, yAxis });
    const simulationUI = {
        chartsEnabled: true, chartPlotInterval: 0, shadowsEnabled: true, timeDecimalTimeUnit: 'h', timeDisplayType: 'decimal', geometryDistanceUnit: 'm',
        dashboards: [{ id: 'dashboard-1', name: 'Light', rows: [...(view3d ? [{ id: 'row-1', items: [
            { id: 'item-1', type: '3d-view', title: 'PAR absorbed by the tree', viewer3d, settings: { general: { heightScalingFactor: 2.2 }, colorMaps: [ppfdMap] } },
        ] }] : []), ...(chart ? [{ id: 'row-2', items: [{ id: 'item-2', type: 'chart', title: 'Absorbed PAR', settings: {
            general: { heightScalingFactor: view3d ? 1 : 2.1, leftAxis: { autoscale: true, minimum: 0, maximum: 2000, logarithmic: false },
                rightAxis: { autoscale: true, minimum: 0, maximum: 100, logarithmic: false } },
            curves: [curve('curve-1', 'tree.crown.absorbed', '#6CCC15', 'left'), curve('curve-2', 'tree.trunk.absorbed', '#E5705D', 'left')] } }] }] : [])] }],
    };
    const answers = {
        dataio_get_inputs: () => [],
        dataio_reset: () => null,
        dataio_load_workspace: () => null,
        dataio_load_object_inputs: () => null,
        sim_load_workspace: () => null,
        sim_get_light_gpu_adapters: () => [],
        get_current_model_snapshot: () => null,
        classify_radiation_input_unit: () => 'other',
        set_model_scene: () => null,
        calculate_geometry_metrics_for_scene: ({ scene: sc }) => Object.keys(sc.nodes).map((objectPath) => ({ objectPath, area: 1, volume: 0.1 })),
        run_simulation: () => ({ success: true, message: 'Simulation started in background' }),
        open_simulation_3d_scene_window: () => null,
        set_simulation_3d_scene_visible: () => null,
        calculate_dashboard_sun: ({ modelTime }) => ({
            modelTime, timestampUtc: '2026-06-21T12:00:00+00:00', driverMode: 'location', directNormalPar: 1650,
            sun: { trueElevationDegrees: 61.4, apparentElevationDegrees: 61.41, azimuthDegrees: 180, sceneToSun: [0, -0.479, 0.878], aboveApparentHorizon: true },
        }),
        get_document: () => ({ file_path: '/home/ann/Documents/Arborix/Examples/light_calculations/light_calculations.arbx',
            content: { ...workspace, simulationUI } }),
    };
    for (const [name, handler] of Object.entries(answers)) session.shell.command(name, handler);
    const label = 'document-doc-dashboard';
    const page = await session.openWindow(label);
    await session.settled(page);
    await page.click('.nav-item[data-page="simulation"]');
    await page.mouse.move(600, 790);
    await page.evaluate(() => document.activeElement?.blur());
    await page.waitForFunction(() => document.querySelector('.sidebar').getBoundingClientRect().width < 100);
    if (view3d) await page.waitForFunction(() => window.arborixApp.simulationModule.dashboardSceneViewers.get('item-1')?.viewer?.active);
    await page.click('#simulation-page .start-button');
    await page.waitForFunction(() => document.querySelector('#simulation-page .start-button').textContent === 'Stop');
    // Hourly values to noon of a clear midsummer day: the crown absorbs most, the trunk
    // in its shade little.
    const hours = Array.from({ length: 13 }, (_, i) => i / 24);
    const open = hours.map((t) => Math.round(Math.max(0, 1900 * Math.sin(Math.PI * (t * 24 - 4) / 16))));
    const emit = (event, payload) => session.shell.emit(event, { windowLabel: label, ...payload });
    await emit('simulation-data', { data: [{ name: 't', values: hours },
        { name: 'tree.crown.absorbed', values: open.map((v) => Math.round(v * 0.8)) }, { name: 'tree.trunk.absorbed', values: open.map((v) => Math.round(v * 0.04)) }] });
    await emit('simulation-completed', { completed: true, durationSeconds: 1.4, modelEvaluations: 13, modelTime: 0.5 });
    await page.waitForFunction(() => document.querySelector('#simulation-page .start-button').textContent === 'Start');
    await page.mouse.move(600, 790);
    await page.waitForTimeout(1500);
    return page;
}

// The item settings window of the dashboard's 3D view item (the light example's
// dashboard above), opened as the item's settings button opens it: the window says it
// is ready and the document window sends the item's settings.
async function itemSettingsWindow(session, { tab = 'Color maps', itemId = 'item-1' } = {}) {
    session.shell.command('open_dashboard_settings_window', () => null);
    const page = await dashboardPage(session, { chart: itemId !== 'item-1' });
    const label = 'dashboard-settings-document-doc-dashboard';
    const settings = await session.openWindow(label, { path: '/dashboard-item-settings-window.html' });
    for (let i = 0; i < 250 && !session.shell.events.some((e) => e.event === 'ready-for-settings' && e.from === label); i += 1) {
        await new Promise((r) => setTimeout(r, 20));
    }
    await page.evaluate(([settingsWindowLabel, id]) => {
        const m = window.arborixApp.simulationModule;
        m.selectDashboardItem(id);
        return m.sendSettingsToWindow({ itemId: id, curveId: null, settingsWindowLabel });
    }, [label, itemId]);
    await settings.waitForSelector('.settings-list-item.selected');
    if (itemId === 'item-1') await settings.waitForSelector('.settings-gradient-picker .grp-handler');
    if (!(await settings.$(`.settings-tab.active:text-is("${tab}")`))) await settings.click(`.settings-tab:text-is("${tab}")`);
    await settings.mouse.move(5, 5);
    await settings.waitForTimeout(500);
    return settings;
}

// The 3D scene pop-up of the light example's Simulation page: the document window opens
// it when the model has scene objects; once it says it is ready, it is told its document
// window and asks for the scene.
async function scenePopup(session, { mode = 'tree', also = [] } = {}) {
    await dashboardPage(session);
    const label = 'simulation-3d-scene-document-doc-dashboard';
    const popup = await session.openWindow(label, { path: '/simulation-3d-scene-window.html' });
    for (let i = 0; i < 250 && !session.shell.events.some((e) => e.event === 'ready-for-simulation-3d-scene' && e.from === label); i += 1) {
        await new Promise((r) => setTimeout(r, 20));
    }
    await session.shell.emit('init-simulation-3d-scene', { mainWindowLabel: 'document-doc-dashboard' }, { to: label });
    await popup.waitForSelector('.simulation-3d-scene-tree-row[data-path="tree.crown"]', { state: 'attached' });
    await popup.click('.simulation-3d-scene-tree-row[data-path="tree.crown"]');
    for (const objectPath of also) await popup.click(`.simulation-3d-scene-tree-row[data-path="${objectPath}"]`, { modifiers: ['Control'] });
    if (mode === '3d') {
        await popup.click('[data-view-mode="3d"]');
        await popup.waitForSelector('.simulation-3d-scene-viewer-host .model-scene-canvas');
        await popup.waitForTimeout(500);
        await popup.click('.simulation-3d-scene-viewer-toolbar [data-action="frame"]');
    }
    await popup.mouse.move(5, 5);
    await popup.waitForTimeout(1500);
    return popup;
}

// A closed ellipsoid mesh (a pod 8 cm long, 3 cm across), as the back end answers an
// OBJ file: the vertices, the triangles and the topology report, its volume summed from
// the triangles (divergence theorem), so the numbers shown belong to this mesh.
function podMesh(rings = 12, segments = 16) {
    const [a, b, c] = [0.04, 0.015, 0.015];
    const vertices = [[-a, 0, 0]];
    for (let i = 1; i < rings; i += 1) {
        const u = Math.PI * (i / rings);
        for (let j = 0; j < segments; j += 1) {
            const v = (2 * Math.PI * j) / segments;
            vertices.push([-a * Math.cos(u), b * Math.sin(u) * Math.cos(v), c * Math.sin(u) * Math.sin(v)]);
        }
    }
    vertices.push([a, 0, 0]);
    const last = vertices.length - 1;
    const at = (ring, j) => 1 + (ring - 1) * segments + (j % segments);
    const indices = [];
    for (let j = 0; j < segments; j += 1) {
        indices.push(0, at(1, j + 1), at(1, j));
        indices.push(last, at(rings - 1, j), at(rings - 1, j + 1));
        for (let ring = 1; ring < rings - 1; ring += 1) {
            indices.push(at(ring, j), at(ring, j + 1), at(ring + 1, j + 1), at(ring, j), at(ring + 1, j + 1), at(ring + 1, j));
        }
    }
    let volume = 0;
    for (let t = 0; t < indices.length; t += 3) {
        const [p, q, r] = [vertices[indices[t]], vertices[indices[t + 1]], vertices[indices[t + 2]]];
        volume += (p[0] * (q[1] * r[2] - q[2] * r[1]) - p[1] * (q[0] * r[2] - q[2] * r[0]) + p[2] * (q[0] * r[1] - q[1] * r[0])) / 6;
    }
    return {
        sourceVertices: vertices, indices,
        topologyReport: { connectedComponentCount: 1, components: [{ componentIndex: 0, vertexCount: vertices.length, triangleCount: indices.length / 3,
            enclosedVolume: Math.abs(volume), windingReversed: volume < 0 }] },
        topologyError: null, effectiveBasePoint: [-a, 0, 0], effectiveTipPoint: [a, 0, 0],
    };
}

// The Data I/O page with a 3D object input read from a pod's OBJ file.
async function objectInputPage(session) {
    const { FakeDataIO } = await import(support_('fake-dataio.mjs'));
    const input = {
        id: 'input-1', name: 'Pod', inputType: 'object3d', filePath: '/home/ann/Documents/Arborix/meshes/pod.obj',
        formatSettings: {}, timeSettings: {}, columnTitles: [], columnUnits: [],
    };
    new FakeDataIO(session.shell, { inputs: [input], geometry: { 'input-1': podMesh() } });
    const page = await session.openWindow('document-doc-object');
    await session.settled(page);
    await page.click('[data-input-id="input-1"]');
    await page.waitForSelector('[data-detail-input="input-1"] .dataio-topology');
    await page.waitForSelector('#object-input-preview-input-1 canvas');
    await page.mouse.move(1100, 790);
    await page.waitForTimeout(800);
    return page;
}

// The editor with its cursor just after `text` on the first line holding it.
async function editorAt(page, text, offset = 0) {
    return page.evaluate(([t, o]) => {
        const cm = window.arborixApp.modellingModule.modelEditor.editor;
        const line = cm.getValue().split('\n').findIndex((l) => l.includes(t));
        const ch = cm.getLine(line).indexOf(t) + t.length + o;
        cm.focus();
        cm.setCursor({ line, ch });
        const a = cm.charCoords({ line, ch: Math.max(0, ch - 1) }, 'window');
        return { x: a.left + 2, y: (a.top + a.bottom) / 2 };
    }, [text, offset]);
}

const editorShots = {
    autosuggest: async (s) => {
        const page = await modellingPage(s);
        await page.evaluate(() => {
            const cm = window.arborixApp.modellingModule.modelEditor.editor;
            const line = cm.getValue().split('\n').findIndex((l) => l.startsWith('total_mass'));
            cm.replaceRange('\nyield = pl', { line, ch: cm.getLine(line).length });
            cm.focus();
            cm.setCursor({ line: line + 1, ch: 10 });
            cm.showHint();
        });
        await page.waitForSelector('.CodeMirror-hints');
        await page.waitForTimeout(200);
        return page;
    },
    hover: async (s) => {
        const page = await modellingPage(s);
        const at = await editorAt(page, 'RUE * fpar', -8);
        await page.evaluate(() => document.activeElement?.blur());
        for (let attempt = 0; attempt < 4; attempt += 1) {
            await page.mouse.move(at.x + attempt, at.y, { steps: 2 });
            const shown = await page.waitForFunction(() => { const t = document.querySelector('.variable-tooltip'); return t && !t.hidden; }, null, { timeout: 1500 })
                .then(() => true, () => false);
            if (shown) break;
        }
        return page;
    },
    highlight: async (s) => {
        const page = await modellingPage(s);
        await editorAt(page, 'deriv(LAI) = SLA', -8);
        await page.waitForTimeout(400);
        return page;
    },
    parentheses: async (s) => {
        const page = await modellingPage(s);
        await editorAt(page, 'growth = if(');
        await page.waitForTimeout(300);
        return page;
    },
};

// The data preview window of the RCGro weather: the temperature against the day.
async function previewWindow(session) {
    const rows = fs.readFileSync(path.join(ROOT, 'examples', 'arborix-examples', 'rcgro', 'data', 'weather.csv'), 'utf8')
        .split(/\r?\n/).filter((l) => /^[-\d]/.test(l)).map((l) => l.split(',').map(Number));
    const label = 'data-preview-document-doc-input-1';
    const emitted = (event) => session.shell.events.filter((e) => e.event === event).length;
    const until = async (check) => {
        for (let i = 0; i < 200 && !check(); i += 1) await new Promise((r) => setTimeout(r, 20));
    };
    const page = await session.openWindow(label, { path: '/data-preview-window.html' });
    await until(() => emitted('ready-for-preview') > 0);
    await session.shell.emit('init-preview', { mainWindowLabel: 'document-doc', inputId: 'input-1' }, { to: label });
    await until(() => emitted('preview-request-data') > 0);
    await session.shell.emit('preview-data-update', {
        inputId: 'input-1', preserveViewState: false, independentColumnIndex: 0, dependentColumnIndex: 1, columnCount: 3,
        columnTitles: ['day', 'T', 'Rs'], columnUnits: ['d', '°C', 'MJ.m^-2.d^-1'],
        xValues: rows.map((r) => r[0]), yValues: rows.map((r) => r[1]),
        xLabel: 'day', yLabel: 'T', xUnit: 'd', yUnit: '°C', inputName: 'Weather', rowCount: rows.length, timestamp: 1, reason: 'toggle-open',
    }, { to: label });
    await page.waitForFunction(() => window.dataPreviewWindow.chartManager.currentDataset !== null);
    await page.waitForTimeout(500);
    return page;
}

// Each screenshot: its file, how to get there, what to capture (the window, or one
// element), and what a person would check it for.
// The Calibration page's rows: the optimiser variable r, the objective variable W and
// the extra model component growth.
const OPTIMISER_R = '[data-list="optimiser"] .component-item[data-variable-index="0"]';
const OBJECTIVE_W = '[data-list="objective"] .component-item[data-variable-index="0"]';
const EXTRA_GROWTH = '[data-list="modelComponent"] .component-item[data-component-name="growth"]';

const SHOTS = [
    { file: 'examples.png', open: examplesPage, colours: [{ selector: '.examples-filter-category', colour: '#646464', tolerance: 200 }] },
    { file: 'screenshot-v2.3.0-examples_catalogue.png', open: examplesPage },
    { file: 'examples_filter.png', open: async (s) => {
        const page = await examplesPage(s);
        await page.click('.examples-filter-category[data-category-id="calibration"]');
        await page.waitForTimeout(200);
        return page;
    }, element: '.examples-filter' },
    { file: 'examples_card_notinstalled.png', open: examplesPage, element: (p) => cardOf(p, 'Carbon decay (DAE)') },
    { file: 'examples_card_installed.png', open: examplesPage, element: (p) => cardOf(p, 'Linear') },
    { file: 'examples_card_modified.png', open: examplesPage, element: (p) => cardOf(p, 'STACI') },
    { file: 'screenshot-v2.0.0-modelling.png', open: modellingPage },
    { file: 'model_editor_valid.png', open: modellingPage, element: '#modelling-validity-message' },
    { file: 'model_editor_invalid.png', open: (s) => modellingPage(s, { errors: [
        { line: 34, message: "Unknown component 'fintt'." },
        { line: 36, message: "Units of the left-hand side (°C.d.d^-1) and the right-hand side (°C) do not match." },
    ] }), element: '#modelling-error-panel' },
    { file: 'model_editor_syntaxhighlight.png', open: modellingPage, element: '#modelling-editor-container' },
    { file: 'model_editor_overview.png', open: modellingPage, element: '#modelling-overview-panel' },
    { file: 'model_editor_autosuggest.png', open: editorShots.autosuggest, element: '#modelling-editor-container' },
    { file: 'model_editor_hovertooltip.png', open: editorShots.hover, element: '#modelling-editor-container' },
    { file: 'model_editor_componenthighlight.png', open: editorShots.highlight, element: '#modelling-editor-container' },
    { file: 'model_editor_parenthesesmatching.png', open: editorShots.parentheses, element: '#modelling-editor-container' },
    { file: 'model_editor_find.png', open: async (s) => {
        const page = await modellingPage(s);
        await page.evaluate(() => window.arborixApp.modellingModule.modelEditor.editor.focus());
        await page.keyboard.press('Control+f');
        await page.keyboard.type('plant');
        await page.waitForTimeout(300);
        return page;
    }, element: '#modelling-editor-container' },
    { file: 'model_compilation_switch.png', open: modellingPage, element: '.modelling-compiled' },
    { file: 'model_compilation_warning.png', open: (s) => modellingPage(s, { support: { available: false, reasonCode: 'rustc_not_found',
        reason: "Rust compiler (rustc) not found in PATH or standard install locations (for example '~/.cargo/bin'). Install Rust with your distribution's rustc package (for example 'sudo apt install rustc') or with rustup.", rustcVersion: null } }),
      element: '.modelling-compiled' },
    { file: 'gettingstarted_quickview.png', open: previewWindow, viewport: { width: 900, height: 500 } },
    { file: 'screenshot-v2.0.0-datainout.png', open: async (s) => (await dataIoPage(s)).page },
    { file: 'gettingstarted_areas.png', open: async (s) => (await dataIoPage(s)).page },
    { file: 'screenshot-v2.0.0-documentation.png', open: documentationPage },
    { file: 'model_3d_structure_areas.png', open: (s) => structurePage(s, { select: 'tree.crown' }) },
    { file: 'screenshot-v2.3.0-3d_model_editor.png', open: (s) => structurePage(s, { panel: 'shapes', template: 'Crown' }) },
    { file: 'model_3d_structure_toolbar.png', open: structurePage, element: '#model-scene-toolbar-controls' },
    { file: 'model_3d_structure_panel_objects.png', open: (s) => structurePage(s, { select: 'tree.crown' }), element: '.model-scene-side-panel' },
    { file: 'model_3d_structure_panel_object_tree.png', open: (s) => structurePage(s, { select: 'tree.crown' }), element: '.model-scene-objects-section' },
    { file: 'model_3d_structure_panel_shapes.png', open: (s) => structurePage(s, { panel: 'shapes', template: 'Crown' }), element: '.model-scene-side-panel' },
    { file: 'model_3d_structure_panel_shape.png', open: (s) => structurePage(s, { panel: 'shapes', template: 'Crown' }), element: '.model-scene-shape-panel' },
    { file: 'model_3d_structure_panel_light_interaction.png', open: (s) => structurePage(s, { panel: 'shapes', template: 'Crown' }), element: '.model-scene-optics' },
    { file: 'model_3d_structure_panel_settings.png', open: (s) => structurePage(s, { panel: 'settings' }), element: '.model-scene-side-panel' },
    { file: 'simulation_toolbar_panel_settings.png', open: (s) => simulationPage(s, 'simulation'), element: '#simulation-inspector-panel' },
    { file: 'simulation_toolbar_panel_light.png', open: (s) => simulationPage(s, 'light'), element: '#simulation-inspector-panel' },
    { file: 'simulation_toolbar_panel_modelcomponents.png', open: (s) => simulationPage(s, 'model'), element: '#simulation-inspector-panel' },
    { file: 'calibration_areas.png', open: calibrationPage },
    { file: 'screenshot-v2.1.0-calibration_static.png', open: calibrationPage },
    { file: 'calibration_objectives_results.png', open: calibrationPage, element: '#calibration-main-content' },
    { file: 'calibration_toolbar_static.png', open: calibrationPage, element: '.calibration-toolbar' },
    { file: 'calibration_panel_variables.png', open: calibrationPage, element: '#calibration-inspector-panel' },
    { file: 'calibration_panel_settings.png', open: (s) => calibrationPage(s, { tab: 'settings' }), element: '#calibration-inspector-panel' },
    { file: 'calibration_objective_variables_results.png', open: (s) => calibrationPage(s, { select: '[data-list="objective"] .component-item[data-variable-index="0"]' }), element: '#calibration-main-content' },
    { file: 'calibration_confidence.png', open: (s) => calibrationPage(s, { view: 'Confidence' }), element: '#calibration-main-content' },
    { file: 'screenshot-v2.2.0-calibration_confidence.png', open: (s) => calibrationPage(s, { view: 'Confidence' }) },
    { file: 'calibration_optimiser_variables_settings.png', open: (s) => calibrationPage(s, { select: OPTIMISER_R }), element: '#calibration-inspector-panel .calibration-detail', across: '#calibration-inspector-panel' },
    { file: 'calibration_optimiser_variables_results.png', open: (s) => calibrationPage(s, { select: OPTIMISER_R }), element: '#calibration-main-content' },
    { file: 'calibration_objective_variables_settings.png', open: (s) => calibrationPage(s, { select: OBJECTIVE_W }), element: '#calibration-inspector-panel .calibration-detail', across: '#calibration-inspector-panel' },
    { file: 'calibration_extra_model_components_settings.png', open: (s) => calibrationPage(s, { extra: true, select: EXTRA_GROWTH }), element: '#calibration-inspector-panel' },
    { file: 'calibration_confidence_warnings.png', open: (s) => calibrationPage(s, { product: true, view: 'Confidence' }), element: '#calibration-main-content' },
    { file: 'calibration_methods.png', open: (s) => calibrationPage(s, { moving: true, tab: 'settings' }), element: '#calibration-inspector-panel .calibration-settings .page-section', across: '#calibration-inspector-panel' },
    { file: 'calibration_toolbar_moving_window.png', open: (s) => calibrationPage(s, { moving: true }), element: '.calibration-toolbar' },
    { file: 'calibration_optimiser_variables_results_moving_window.png', open: (s) => calibrationPage(s, { moving: true, select: OPTIMISER_R }), element: '#calibration-main-content' },
    { file: 'calibration_objective_variables_results_moving_window.png', open: (s) => calibrationPage(s, { moving: true, select: OBJECTIVE_W }), element: '#calibration-main-content' },
    { file: 'screenshot-v2.1.0-calibration_moving_window.png', open: (s) => calibrationPage(s, { moving: true, select: OBJECTIVE_W }) },
    { file: 'screenshot-v2.3.0-moving_window_confidence.png', open: (s) => calibrationPage(s, { moving: true, view: 'Confidence', windowIndex: 4 }) },
    { file: 'simulation_areas.png', open: dashboardPage },
    { file: 'screenshot-v2.3.0-fspm_simulation.png', open: dashboardPage },
    { file: 'simulation_3dviewitem.png', open: dashboardPage, element: '[data-item-id="item-1"]' },
    { file: 'sensitivity_areas.png', open: (s) => sensitivityPage(s, { view: 'Relative sensitivities' }) },
    { file: 'screenshot-v2.2.0-sensitivity_local.png', open: (s) => sensitivityPage(s, { view: 'Relative sensitivities' }) },
    { file: 'sensitivity_local_simulations.png', open: (s) => sensitivityPage(s, { select: ['W', 'r'] }), element: '#sensitivity-main-content' },
    { file: 'sensitivity_local_relative.png', open: (s) => sensitivityPage(s, { view: 'Relative sensitivities' }), element: '#sensitivity-main-content' },
    { file: 'sensitivity_local_ranking.png', open: (s) => sensitivityPage(s, { view: 'Ranking' }), element: '#sensitivity-main-content' },
    { file: 'sensitivity_local_identifiability.png', open: (s) => sensitivityPage(s, { view: 'Identifiability' }), element: '#sensitivity-main-content' },
    { file: 'screenshot-v2.2.0-sensitivity_identifiability.png', open: (s) => sensitivityPage(s, { view: 'Identifiability' }) },
    { file: 'sensitivity_panel_variables.png', open: sensitivityPage, element: '#sensitivity-inspector-panel' },
    { file: 'sensitivity_panel_settings.png', open: (s) => sensitivityPage(s, { tab: 'settings' }), element: '#sensitivity-inspector-panel' },
    { file: 'uncertainty_areas.png', open: uncertaintyPage },
    { file: 'screenshot-v2.2.0-uncertainty.png', open: uncertaintyPage },
    { file: 'uncertainty_target_components.png', open: uncertaintyPage, element: '#uncertainty-main-content' },
    { file: 'uncertainty_source_components.png', open: (s) => uncertaintyPage(s, { select: ['source', 0] }), element: '#uncertainty-main-content' },
    { file: 'uncertainty_panel_components.png', open: (s) => uncertaintyPage(s, { select: ['source', 0] }), element: '#uncertainty-inspector-panel' },
    { file: 'uncertainty_panel_settings.png', open: (s) => uncertaintyPage(s, { tab: 'settings' }), element: '#uncertainty-inspector-panel' },
    { file: 'simulation_3dviewitem_settings_colormaps.png', open: itemSettingsWindow, viewport: { width: 640, height: 280 } },
    { file: 'simulation_3dviewitem_settings_general.png', open: (s) => itemSettingsWindow(s, { tab: 'General' }), viewport: { width: 420, height: 150 } },
    { file: 'gettingstarted_submodel_selector.png', open: scenePopup, viewport: { width: 480, height: 420 } },
    { file: 'gettingstarted_submodel_selector_3d.png', open: (s) => scenePopup(s, { mode: '3d' }), viewport: { width: 640, height: 480 } },
    { file: 'datainout_3dobject_preview.png', open: objectInputPage, element: '#object-input-preview-input-1' },
    { file: 'datainout_3dobject_topology.png', open: objectInputPage, element: '[data-detail-input="input-1"] .dataio-topology' },
    { file: 'simulation_chartitem.png', open: (s) => dashboardPage(s, { chart: true }), element: '[data-item-id="item-2"]' },
    { file: 'simulation_chartitem_settings_curves.png', open: (s) => itemSettingsWindow(s, { itemId: 'item-2', tab: 'Curves' }), viewport: { width: 640, height: 400 } },
    { file: 'simulation_chartitem_settings_general.png', open: (s) => itemSettingsWindow(s, { itemId: 'item-2', tab: 'General' }), viewport: { width: 520, height: 250 } },
    { file: 'simulation_toolbar_timenavigation.png', open: (s) => dashboardPage(s, { chart: true }), element: '#simulation-page .time-toolbar' },
    { file: 'simulation_toolbar_panel_dashboards.png', open: async (s) => {
        const page = await dashboardPage(s, { chart: true });
        await page.click('.inspector-tab[data-inspector-page="dashboards"]');
        await page.waitForSelector('.inspector-tab.active[data-inspector-page="dashboards"]');
        await page.mouse.move(600, 790);
        await page.waitForTimeout(300);
        return page;
    }, element: '#simulation-inspector-panel' },
    { file: 'simulation_3dviewitem_settings_colormaps_item.png', open: itemSettingsWindow, viewport: { width: 640, height: 280 }, element: '[data-panel="colorMaps"] .settings-details' },
    { file: 'simulation_3dviewitem_settings_colormaps_submodelselector.png', open: (s) => scenePopup(s, { also: ['tree.trunk'] }), viewport: { width: 480, height: 420 } },
    { file: 'simulation_chartitem_navigation.png', open: async (s) => {
        const page = await dashboardPage(s, { chart: true });
        // a span of the morning zoomed into, as a drag across the chart does, and the
        // position moved to 07:00
        await page.evaluate(() => {
            const m = window.arborixApp.simulationModule;
            m.applyZoomRange(4 / 24, 10 / 24);
            m.updatePosition(7 / 24);
        });
        await page.waitForTimeout(600);
        return page;
    }, element: '[data-item-id="item-2"]' },
    { file: 'simulation_indepvar.png', open: async (s) => {
        const page = await dashboardPage(s, { chart: true });
        await page.click('.inspector-tab[data-inspector-page="model"]');
        await page.click('#simulation-inspector-panel .component-item[data-component="t"]');
        await page.mouse.move(600, 790);
        await page.waitForTimeout(400);
        return page;
    }, element: '#simulation-inspector-panel' },
    { file: 'screenshot-v2.0.0-simulation.png', open: (s) => dashboardPage(s, { chart: true, view3d: false }) },
    { file: 'sensitivity_morris_elementary_effects.png', open: (s) => sensitivityPage(s, { method: 'Morris screening', view: 'Elementary effects' }), element: '#sensitivity-main-content' },
    { file: 'screenshot-v2.2.0-sensitivity_morris.png', open: (s) => sensitivityPage(s, { method: 'Morris screening', view: 'Elementary effects' }) },
    { file: 'sensitivity_fast_effects.png', open: (s) => sensitivityPage(s, { method: 'Extended FAST', view: 'Effects' }), element: '#sensitivity-main-content' },
    { file: 'screenshot-v2.2.0-sensitivity_fast.png', open: (s) => sensitivityPage(s, { method: 'Extended FAST', view: 'Effects' }) },
    { file: 'sensitivity_local_absolute.png', open: (s) => sensitivityPage(s, { view: 'Absolute sensitivities', select: ['W', 'r'] }), element: '#sensitivity-main-content' },
    { file: 'sensitivity_morris_interactions.png', open: (s) => sensitivityPage(s, { method: 'Morris screening', view: 'Interactions', interactions: true, select: ['W', 'r'] }), element: '#sensitivity-main-content' },
    { file: 'sensitivity_morris_sampling.png', open: (s) => sensitivityPage(s, { method: 'Morris screening', view: 'Elementary effects', tab: 'settings', interactions: true }), element: '#sensitivity-inspector-panel' },
    { file: 'sensitivity_fast_sampling.png', open: (s) => sensitivityPage(s, { method: 'Extended FAST', view: 'Effects', tab: 'settings' }), element: '#sensitivity-inspector-panel' },
    { file: 'sensitivity_source_components_settings.png', open: (s) => sensitivityPage(s, { method: 'Morris screening', view: 'Elementary effects', select: ['r'] }), element: '#sensitivity-inspector-panel .analysis-components' },
    { file: 'sensitivity_target_components_settings.png', open: (s) => sensitivityPage(s, { select: ['W'] }), element: '#sensitivity-inspector-panel .analysis-detail', across: '#sensitivity-inspector-panel' },
    { file: 'sensitivity_morris_ranking.png', open: (s) => sensitivityPage(s, { method: 'Morris screening', view: 'Ranking' }), element: '#sensitivity-main-content' },
];

const support_ = support;

// The fragments name each image with its natural size; a regenerated image brings its
// new size into every fragment that shows it.
function updateSizes(file, width, height) {
    const src = `/documentation/${path.basename(file)}`;
    for (const name of fs.readdirSync(DOC_DIR).filter((f) => f.endsWith('.html'))) {
        const fragment = path.join(DOC_DIR, name);
        const text = fs.readFileSync(fragment, 'utf8');
        const next = text.replace(new RegExp(`(<img src="${src.replace(/[.]/g, '\\.')}"[^>]*?) width="\\d+" height="\\d+"`, 'g'),
            `$1 width="${width}" height="${height}"`);
        if (next !== text) fs.writeFileSync(fragment, next);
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

// Fragments whose size attributes for this image differ from the regenerated image.
function staleSizes(file, width, height) {
    const src = `/documentation/${path.basename(file)}`;
    const stale = [];
    for (const name of fs.readdirSync(DOC_DIR).filter((f) => f.endsWith('.html'))) {
        const text = fs.readFileSync(path.join(DOC_DIR, name), 'utf8');
        for (const m of text.matchAll(new RegExp(`<img src="${src.replace(/[.]/g, '\\.')}"[^>]*? width="(\\d+)" height="(\\d+)"`, 'g'))) {
            if (Number(m[1]) !== width || Number(m[2]) !== height) stale.push(`${name}: ${path.basename(file)} is ${width}x${height}, the page says ${m[1]}x${m[2]}`);
        }
    }
    return stale;
}

// Not blank: at least a few colours, and none covering nearly all of it.
function notBlank(png) {
    const counts = new Map();
    for (let y = 0; y < png.height; y += 4) {
        for (let x = 0; x < png.width; x += 4) {
            const key = png.pixel(x, y).slice(0, 3).join(',');
            counts.set(key, (counts.get(key) ?? 0) + 1);
        }
    }
    const total = [...counts.values()].reduce((a, b) => a + b, 0);
    return counts.size >= 8 && Math.max(...counts.values()) / total < 0.97;
}

// Nothing in view that a reader should not see in a screenshot: the loading overlay,
// a confirmation dialog, an error notice.
async function nothingInTheWay(page) {
    return page.evaluate(() => {
        const shown = (el) => {
            const r = el.getBoundingClientRect();
            const st = getComputedStyle(el);
            return r.width > 0 && r.height > 0 && st.visibility !== 'hidden' && st.display !== 'none' && Number(st.opacity) > 0;
        };
        const blockers = [...document.querySelectorAll('.workspace-loading, .loading-overlay, .confirmation-overlay, .examples-notice.error, .dataio-error')]
            .filter(shown).map((e) => e.className);
        if (/Could not load|Uncaught|TypeError/.test(document.body.innerText)) blockers.push('error text');
        return blockers;
    });
}

async function contactSheet(browser, files) {
    const sheetDir = path.join(ROOT, 'build', 'doc-screenshots');
    fs.mkdirSync(sheetDir, { recursive: true });
    const tiles = files.map((f) => `<figure><img src="data:image/png;base64,${fs.readFileSync(f).toString('base64')}"><figcaption>${path.basename(f)}</figcaption></figure>`).join('');
    const page = await browser.newPage({ viewport: { width: 1600, height: 900 } });
    try {
        await page.setContent(`<!doctype html><style>body{margin:12px;background:#2b2b2b;color:#ddd;font:13px sans-serif;display:grid;grid-template-columns:repeat(4,1fr);gap:12px}
figure{margin:0;background:#3c3c3c;padding:8px;border-radius:6px}img{width:100%;height:auto;display:block}figcaption{margin-top:4px}</style>${tiles}`);
        const sheet = path.join(sheetDir, 'contact-sheet.png');
        await page.screenshot({ path: sheet, fullPage: true });
        return sheet;
    } finally {
        await page.close();
    }
}

async function main() {
    const args = parseArgs(process.argv.slice(2));
    const { launchBrowser } = await import(support('browser.mjs'));
    const { decodePng } = await import(support('png.mjs'));
    const { startRig } = await import(support('rig.mjs'));
    const wanted = (file) => !args.only || args.only.split(',').some((part) => file.includes(part));
    const written = [];
    const problems = [];
    const browser = await launchBrowser();
    try {
        for (const drawing of DRAWINGS.filter((d) => wanted(d.file))) {
            const file = await renderDrawing(browser, drawing, args.out);
            const png = decodePng(fs.readFileSync(file));
            if (png.width !== drawing.width || png.height !== drawing.height) problems.push(`${drawing.file}: ${png.width}x${png.height}`);
            if (!notBlank(png)) problems.push(`${drawing.file}: blank`);
            written.push(file);
            console.log(`wrote ${path.relative(ROOT, file)} (${png.width}x${png.height})`);
        }
        const shots = SHOTS.filter((shot) => wanted(shot.file));
        if (shots.length > 0) {
            const rig = await startRig();
            try {
                for (const shot of shots) {
                    let file;
                    try {
                        const session = await rig.newSession({ viewport: shot.viewport ?? { width: 1280, height: 800 } });
                        try {
                            const page = await shot.open(session);
                            const blockers = await nothingInTheWay(page);
                            if (blockers.length) problems.push(`${shot.file}: in the way: ${blockers.join(', ')}`);
                            file = path.join(args.out, shot.file);
                            if (shot.element && shot.across) {
                                // the element's rows across the whole width of its panel, so
                                // units that reach into the panel's margin are not cut off
                                const box = await page.locator(shot.element).first().boundingBox();
                                const panel = await page.locator(shot.across).first().boundingBox();
                                await page.screenshot({ path: file, clip: { x: panel.x, y: box.y, width: panel.width, height: box.height } });
                            } else if (shot.element) {
                                const target = typeof shot.element === 'function' ? shot.element(page) : page.locator(shot.element).first();
                                await target.screenshot({ path: file });
                            } else {
                                await page.screenshot({ path: file });
                            }
                            if (args.check) {
                                const { looksRight } = await import(support('looks-right.mjs'));
                                await looksRight(page, { session, screenshot: `doc-${path.basename(shot.file, '.png')}`, colours: shot.colours ?? [] });
                            }
                        } finally {
                            await session.close();
                        }
                    } catch (error) {
                        problems.push(`${shot.file}: ${error.message.split('\n').slice(0, 4).join(' ')}`);
                        continue;
                    }
                    const png = decodePng(fs.readFileSync(file));
                    if (!notBlank(png)) problems.push(`${shot.file}: blank`);
                    if (!args.check) updateSizes(file, png.width, png.height);
                    else problems.push(...staleSizes(file, png.width, png.height));
                    written.push(file);
                    console.log(`wrote ${path.relative(ROOT, file)} (${png.width}x${png.height})`);
                }
            } finally {
                await rig.close();
            }
        }
        if (written.length > 0) console.log(`contact sheet: ${path.relative(ROOT, await contactSheet(browser, written))}`);
    } finally {
        await browser.close();
    }
    if (args.check) fs.rmSync(args.out, { recursive: true, force: true });
    if (problems.length > 0) throw new Error(`images that do not look right:\n  ${problems.join('\n  ')}`);
    return written;
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
    main().catch((error) => {
        console.error(error.stack ?? String(error));
        process.exit(1);
    });
}
