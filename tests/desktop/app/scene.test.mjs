// The 3D structure of the Modelling page in the real window, where WebKitGTK draws
// the scene with the desktop's GL: the move and scale handles of a selected object
// read from the window's pixels in the axis colours, and the view framed on its first
// show exactly as the "Frame scene" button frames it (the canvas has its size by then).
// The scene is the light example's: a tree and two sensors.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { decodePng } from '../../ui/support/png.mjs';
import { launchAndOpen, until, workspaceWindow } from '../webdriver.mjs';

const binary = process.env.ARBORIX_BINARY;
assert.ok(binary, 'ARBORIX_BINARY names the arborix executable');
const example = path.join(import.meta.dirname, '..', '..', '..', 'examples', 'arborix-examples', 'light_calculations');

// The handles' colours, one per axis; drawn unlit, so the pixels hold them exactly.
const AXES = { x: [0xf0, 0x5a, 0x4f], y: [0x6c, 0xcc, 0x15], z: [0x4d, 0xa3, 0xff] };

const VIEWER = 'window.arborixApp.modellingModule.modelSceneViewer';

let work;
let file;
let app;

before(async () => {
    work = await fs.mkdtemp(path.join(os.tmpdir(), 'arborix-scene-'));
    await fs.cp(example, work, { recursive: true });
    file = path.join(work, 'light_calculations.arbx');
    app = await launchAndOpen(binary, work, file, 'modellingModule');
    await workspaceWindow(app, file, 'return { file: a.currentWorkspaceFile, ready: true };');
    await app.execute("window.arborixApp.navigateTo('modelling');"
        + " window.arborixApp.modellingModule.setModellingMainContentView('3D');");
    // Shown once the viewer has the scene's objects and its canvas its size.
    await app.waitFor(`const v = ${VIEWER};
        return Boolean(v && v.visibleBounds() && v.canvasArea && v.canvasArea.clientWidth > 2);`);
});

after(async () => {
    if (app) await app.quit();
    if (work) await fs.rm(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

// How many pixels of the window's page have each axis colour.
async function axisPixels() {
    const image = decodePng(Buffer.from(await app.screenshot(), 'base64'));
    const counts = { x: 0, y: 0, z: 0 };
    for (let y = 0; y < image.height; y += 1) {
        for (let x = 0; x < image.width; x += 1) {
            const [r, g, b] = image.pixel(x, y);
            for (const [axis, colour] of Object.entries(AXES))
                if (r === colour[0] && g === colour[1] && b === colour[2]) counts[axis] += 1;
        }
    }
    return counts;
}

test('the view is framed on its first show as the Frame scene button frames it', async () => {
    const camera = `const v = ${VIEWER}; const vp = v.viewports[v.activeViewport];
        return [...vp.camera.position.toArray(), ...vp.controls.target.toArray()];`;
    const shown = await app.execute(camera);
    await app.execute(`${VIEWER}.frameScene(false);`);
    const framed = await app.execute(camera);
    for (let i = 0; i < framed.length; i += 1)
        assert.ok(Math.abs(shown[i] - framed[i]) <= 1e-6 * Math.max(1, Math.abs(framed[i])), `${shown} / ${framed}`);
});

test('the move and scale handles of a selected object are drawn in the axis colours', async () => {
    const before = await axisPixels();
    for (const mode of ['translate', 'scale']) {
        await app.execute(`const v = ${VIEWER}; v.setTransformMode('${mode}'); v.selectPath('tree.crown');`);
        let seen = null;
        await until(`the ${mode} handles`, async () => {
            seen = await axisPixels();
            return Object.keys(AXES).every((axis) => seen[axis] >= before[axis] + 30);
        });
        await app.execute(`${VIEWER}.selectPath(null);`);
    }
});
