// Stored settings of dashboard 3D items: the viewer's state and the item settings.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
    normalizeViewer3DSettings, defaultViewer3DSettings, normalizeView3DItemSettings, normalizeView3DItem, defaultView3DItemFields, ITEM_VIEWS,
    dashboardSunState, hiddenPathsDiffer, DashboardSun,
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

// ---- the sun and the items' selector ---------------------------------------------------------

const answer = (extra = {}, sun = {}) => ({
    modelTime: 12, timestampUtc: '2024-06-21T12:00:00+00:00', driverMode: 'location', directNormalPar: 800, ...extra,
    sun: { trueElevationDegrees: 60, apparentElevationDegrees: 60.01, azimuthDegrees: 180, sceneToSun: [0, -0.5, 0.866], aboveApparentHorizon: true, ...sun },
});

test('sun state of an answer: shown only with a driver, above the horizon, direct light and a direction', () => {
    assert.deepEqual(dashboardSunState(answer()), { visible: true, directNormalPar: 800, sceneToSun: [0, -0.5, 0.866] });
    const neutral = [
        ['no driver', answer({ driverMode: 'disabled' })],
        ['below the apparent horizon', answer({}, { aboveApparentHorizon: false })],
        ['horizon flag not a boolean', answer({}, { aboveApparentHorizon: 'true' })],
        ['no direct light', answer({ directNormalPar: 0 })],
        ['negative light', answer({ directNormalPar: -3 })],
        ['light not a number', answer({ directNormalPar: '800' })],
        ['infinite light', answer({ directNormalPar: Infinity })],
        ['direction of two', answer({}, { sceneToSun: [0, 1] })],
        ['direction with text', answer({}, { sceneToSun: [0, '1', 0] })],
        ['direction with NaN', answer({}, { sceneToSun: [0, NaN, 1] })],
        ['no sun record', { ...answer(), sun: null }],
        ['no answer', null],
    ];
    for (const [what, a] of neutral) assert.equal(dashboardSunState(a), null, what);
});

test('hidden paths differ by length or at any position', () => {
    const cases = [
        [[], [], false], [['a'], ['a'], false], [['a', 'b'], ['b', 'a'], true], [['a'], ['a', 'b'], true], [null, [], false], [['a'], undefined, true],
    ];
    for (const [a, b, differ] of cases) assert.equal(hiddenPathsDiffer(a, b), differ, JSON.stringify([a, b]));
});

// A back end whose answers the test releases one by one.
function sunRig() {
    const asked = [];
    const applied = [];
    const failures = [];
    const rig = { position: 12, asked, applied, failures };
    rig.sun = new DashboardSun({
        fetch: (modelTime) => new Promise((resolve, reject) => asked.push({ modelTime, resolve, reject })),
        apply: (state) => applied.push(state),
        position: () => rig.position,
        onFailure: (e) => failures.push(e),
    });
    return rig;
}
const settle = () => new Promise((r) => setImmediate(r));

test('one request per position, cached by exact model time; a reply after the position moved is dropped', async () => {
    const r = sunRig();
    r.sun.schedule(true);
    r.sun.schedule(true);
    assert.deepEqual(r.asked.map((a) => a.modelTime), [12], 'viewers at one position share one request');
    r.asked[0].resolve(answer());
    await settle();
    assert.deepEqual(r.applied, [{ visible: true, directNormalPar: 800, sceneToSun: [0, -0.5, 0.866] }]);
    r.sun.schedule(true);
    assert.equal(r.asked.length, 1, 'the cache answers the same position');
    assert.equal(r.applied.length, 2);

    r.position = 12.5;
    assert.equal(r.sun.currentState(), null, 'the cache holds only for its exact time');
    r.sun.schedule(true);
    r.position = 13;
    r.sun.schedule(true);
    assert.deepEqual(r.asked.map((a) => a.modelTime), [12, 12.5, 13]);
    r.asked[2].resolve(answer({ directNormalPar: 300 }));
    r.asked[1].resolve(answer({ directNormalPar: 999 }));
    await settle();
    assert.deepEqual(r.applied.slice(2).map((s) => s.directNormalPar), [300], 'the older request is void');
    assert.equal(r.sun.currentState().directNormalPar, 300);
});

test('a reply whose position changed without a new request is dropped, and the position can be asked again', async () => {
    const r = sunRig();
    r.sun.schedule(true);
    r.position = 20;
    r.asked[0].resolve(answer());
    await settle();
    assert.deepEqual(r.applied, []);
    r.position = 12;
    r.sun.schedule(true);
    assert.deepEqual(r.asked.map((a) => a.modelTime), [12, 12]);
});

test('failures give neutral lighting and clear the cache; no shadow viewer voids the request; invalidation', async () => {
    const r = sunRig();
    r.sun.schedule(true);
    r.asked[0].reject('no model');
    await settle();
    assert.deepEqual(r.applied, [null]);
    assert.deepEqual(r.failures, ['no model']);
    assert.equal(r.sun.cache, null);

    r.sun.schedule(true);
    r.sun.schedule(false);
    r.asked[1].resolve(answer());
    await settle();
    assert.deepEqual(r.applied, [null], 'no viewer wanted the sun any more');

    r.sun.schedule(true);
    r.asked[2].resolve(answer());
    await settle();
    r.sun.invalidate();
    assert.equal(r.sun.currentState(), null);
    r.sun.schedule(true);
    assert.equal(r.asked.length, 4, 'asked again after an invalidation');

    // Without a back end: no sun, cached for the position.
    const applied = [];
    const offline = new DashboardSun({ fetch: () => null, apply: (s) => applied.push(s), position: () => 3 });
    offline.schedule(true);
    offline.schedule(true);
    assert.deepEqual(applied, [null, null]);
    assert.deepEqual(offline.cache, { modelTime: 3, state: null });
});
