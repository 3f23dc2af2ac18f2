// The stored settings of a dashboard 3D item: its viewer's state (`viewer3d`: render
// mode, hidden objects, one camera per view and the single full viewport) and its
// item settings (height factor and colour maps). Older items stored cameras without
// saying which the user had placed; a camera that differs from its view's default is
// taken as placed.

import { defaultViewCamera } from './scene-viewer-state.js';
import { heightScalingFactor } from './dashboards.js';
import { normalizeColorMaps } from './colour-maps.js';

export const ITEM_VIEWS = Object.freeze(['camera', 'front', 'back', 'top', 'bottom', 'left', 'right']);
export const CAMERA_TOLERANCE = 1e-6;

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isFiniteNumber = (v) => typeof v === 'number' && Number.isFinite(v);

function vectorOf(stored, fallback) {
    if (!Array.isArray(stored) || stored.length !== 3) return [...fallback];
    return stored.map((x, i) => (isFiniteNumber(x) ? x : fallback[i]));
}

export function normalizeItemCamera(camera, view) {
    const fallback = defaultViewCamera(view);
    const c = isObject(camera) ? camera : {};
    return {
        position: vectorOf(c.position, fallback.position),
        target: vectorOf(c.target, fallback.target),
        zoom: isFiniteNumber(c.zoom) ? Math.max(0.01, c.zoom) : fallback.zoom,
    };
}

// Whether a camera stored without a saved-map was moved away from the view's default.
// One that cannot be read counts as moved.
export function cameraDiffersFromDefault(camera, view) {
    const fallback = defaultViewCamera(view);
    if (!isObject(camera)) return true;
    const vectorDiffers = (v, d) => !Array.isArray(v) || v.length !== 3
        || v.some((x, i) => !isFiniteNumber(x) || Math.abs(x - d[i]) >= CAMERA_TOLERANCE);
    if (vectorDiffers(camera.position, fallback.position) || vectorDiffers(camera.target, fallback.target)) return true;
    return !isFiniteNumber(camera.zoom) || Math.abs(camera.zoom - fallback.zoom) >= CAMERA_TOLERANCE;
}

export function normalizeViewer3DSettings(settings) {
    const s = isObject(settings) ? settings : {};
    const storedCameras = isObject(s.viewCameras) ? s.viewCameras : {};
    const hasSavedMap = isObject(s.savedViewCameras);
    const viewCameras = {};
    const savedViewCameras = {};
    for (const view of ITEM_VIEWS) {
        viewCameras[view] = normalizeItemCamera(storedCameras[view], view);
        savedViewCameras[view] = hasSavedMap
            ? s.savedViewCameras[view] === true
            : Object.hasOwn(storedCameras, view) && cameraDiffersFromDefault(storedCameras[view], view);
    }
    const storedFull = isObject(s.viewports) && isObject(s.viewports.full) ? s.viewports.full : {};
    const view = ITEM_VIEWS.includes(storedFull.view) ? storedFull.view : 'camera';
    let camera;
    if (isObject(storedFull.camera)) {
        camera = normalizeItemCamera(storedFull.camera, view);
        if (!hasSavedMap) savedViewCameras[view] = true;
    } else {
        camera = normalizeItemCamera(viewCameras[view], view);
    }
    viewCameras[view] = normalizeItemCamera(camera, view);
    return {
        layout: 'full',
        renderMode: s.renderMode === 'wireframe' ? 'wireframe' : 'solid',
        hiddenObjectPaths: (Array.isArray(s.hiddenObjectPaths) ? s.hiddenObjectPaths : []).filter((p) => typeof p === 'string' && p !== ''),
        savedViewCameras,
        viewCameras,
        viewports: { full: { view, camera } },
    };
}

export const defaultViewer3DSettings = () => normalizeViewer3DSettings(null);

// The item's `settings`: the height factor read as everywhere else (other keys of
// `general` stay), the colour maps normalised; other keys of the settings stay too, so
// nothing a newer version stored is lost.
export function normalizeView3DItemSettings(settings) {
    const s = isObject(settings) ? settings : {};
    const storedGeneral = isObject(s.general) ? s.general : {};
    return {
        ...s,
        general: { ...storedGeneral, heightScalingFactor: heightScalingFactor(storedGeneral.heightScalingFactor) },
        colorMaps: normalizeColorMaps(s.colorMaps),
    };
}

export const defaultView3DItemFields = () => ({
    viewer3d: defaultViewer3DSettings(),
    settings: { general: { heightScalingFactor: 1 }, colorMaps: [] },
});

// The keys a 3D item gets from its stored form (id, type and title are the
// dashboards' own).
export function normalizeView3DItem(item) {
    const src = isObject(item) ? item : {};
    return { viewer3d: normalizeViewer3DSettings(src.viewer3d), settings: normalizeView3DItemSettings(src.settings) };
}
