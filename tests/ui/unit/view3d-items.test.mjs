// Stored settings of dashboard 3D items: the viewer's state and the item settings.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
    normalizeViewer3DSettings, defaultViewer3DSettings, normalizeView3DItemSettings, normalizeView3DItem, defaultView3DItemFields, ITEM_VIEWS,
} from '../../../ui/lib/view3d-items.js';

const allSaved = (value) => Object.fromEntries(ITEM_VIEWS.map((v) => [v, value]));

test('defaults: one full viewport on the camera view, nothing saved, cameras as placed by default', () => {
    const d = defaultViewer3DSettings();
    assert.deepEqual(Object.keys(d), ['layout', 'renderMode', 'hiddenObjectPaths', 'savedViewCameras', 'viewCameras', 'viewports']);
    assert.equal(d.layout, 'full');
    assert.equal(d.renderMode, 'solid');
    assert.deepEqual(d.savedViewCameras, allSaved(false));
    assert.deepEqual(d.viewCameras.camera, { position: [4, -6, 3], target: [0, 0, 0.75], zoom: 1 });
    const axis = { front: [0, -8, 0], back: [0, 8, 0], top: [0, 0, 8], bottom: [0, 0, -8], left: [-8, 0, 0], right: [8, 0, 0] };
    for (const [view, position] of Object.entries(axis)) assert.deepEqual(d.viewCameras[view], { position, target: [0, 0, 0], zoom: 1 }, view);
    assert.deepEqual(d.viewports, { full: { view: 'camera', camera: d.viewCameras.camera } });
    assert.notEqual(d.viewports.full.camera, d.viewCameras.camera, 'the viewport holds its own copy');
});

test('fields: render mode, hidden paths, cameras entry by entry, zoom floor, other keys dropped', () => {
    const s = normalizeViewer3DSettings({
        layout: 'quad', renderMode: 'Wireframe', hiddenObjectPaths: ['b', '', 7, 'a'], shadows: false,
        viewCameras: {
            camera: { position: [1, 'x', 3], target: [NaN, 2, null], zoom: 0.001 },
            top: { position: [1, 2], target: 'no', zoom: Infinity },
        },
    });
    assert.equal(s.layout, 'full');
    assert.equal(s.renderMode, 'solid');
    assert.equal(normalizeViewer3DSettings({ renderMode: 'wireframe' }).renderMode, 'wireframe');
    assert.deepEqual(s.hiddenObjectPaths, ['b', 'a']);
    assert.equal('shadows' in s, false);
    assert.deepEqual(s.viewCameras.camera, { position: [1, -6, 3], target: [0, 2, 0.75], zoom: 0.01 });
    assert.deepEqual(s.viewCameras.top, { position: [0, 0, 8], target: [0, 0, 0], zoom: 1 });
    assert.deepEqual(s.viewports.full, { view: 'camera', camera: s.viewCameras.camera });
});

test('saved cameras: a stored map is taken as it is; without one, a camera off its default by 1e-6 counts', () => {
    const near = { position: [4 + 5e-7, -6, 3], target: [0, 0, 0.75], zoom: 1 };
    const off = { position: [4, -6, 3], target: [0, 0, 0.75 + 1e-6], zoom: 1 };
    const zoomed = { position: [0, 0, 8], target: [0, 0, 0], zoom: 1.5 };
    const cases = [
        [{ viewCameras: { camera: near } }, {}],
        [{ viewCameras: { camera: off } }, { camera: true }],
        [{ viewCameras: { top: zoomed, front: { position: [0, -8, 0], target: [0, 0, 0], zoom: 1 } } }, { top: true }],
        [{ viewCameras: { left: 'broken', right: { position: [8, 0, 0], target: [0, 0, 0] } } }, { left: true, right: true }],
        [{ viewCameras: { camera: off }, savedViewCameras: { front: true, camera: 'yes' } }, { front: true }],
        [{ viewCameras: { top: zoomed }, savedViewCameras: {} }, {}],
        // A stored viewport camera marks its view when there is no saved-map.
        [{ viewports: { full: { view: 'top', camera: zoomed } } }, { top: true }],
        [{ viewports: { full: { view: 'top', camera: zoomed } }, savedViewCameras: { top: false } }, {}],
    ];
    for (const [stored, saved] of cases) {
        assert.deepEqual(normalizeViewer3DSettings(stored).savedViewCameras, { ...allSaved(false), ...saved }, JSON.stringify(stored));
    }
});

test('the viewport: a known view, its stored camera becomes the view camera, else the view camera', () => {
    const placed = { position: [1, 2, 3], target: [0, 0, 1], zoom: 2 };
    const a = normalizeViewer3DSettings({ viewports: { full: { view: 'left', camera: placed } } });
    assert.deepEqual(a.viewports.full, { view: 'left', camera: placed });
    assert.deepEqual(a.viewCameras.left, placed);
    const b = normalizeViewer3DSettings({ viewCameras: { back: placed }, viewports: { full: { view: 'back' } } });
    assert.deepEqual(b.viewports.full, { view: 'back', camera: placed });
    const c = normalizeViewer3DSettings({ viewports: { full: { view: 'sideways', camera: placed } } });
    assert.equal(c.viewports.full.view, 'camera');
    assert.deepEqual(c.viewCameras.camera, placed);
    assert.deepEqual(normalizeViewer3DSettings(a), a, 'normalising twice changes nothing');
});

test('item settings and fields: height factor, colour maps, other keys kept', () => {
    const s = normalizeView3DItemSettings({ general: { heightScalingFactor: -2, note: 'n' }, colorMaps: [{ name: 'N' }, 'junk'], extra: 1 });
    assert.deepEqual(s.general, { note: 'n', heightScalingFactor: 1 });
    assert.deepEqual(s.colorMaps.map((m) => [m.id, m.name]), [['color-map-1', 'N'], ['color-map-2', 'Color map 2']]);
    assert.equal(s.extra, 1);
    assert.deepEqual(normalizeView3DItemSettings(undefined), { general: { heightScalingFactor: 1 }, colorMaps: [] });
    assert.equal(normalizeView3DItemSettings({ general: { heightScalingFactor: 2.5 } }).general.heightScalingFactor, 2.5);
    const fields = defaultView3DItemFields();
    assert.deepEqual(fields.settings, { general: { heightScalingFactor: 1 }, colorMaps: [] });
    assert.deepEqual(normalizeView3DItem({ id: 'item-2', viewer3d: null }), fields);
});
