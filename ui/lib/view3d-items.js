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

// ---- the items' viewers ------------------------------------------------------------------

export const DASHBOARD_VIEWER_HOST_PREFIX = 'dashboard-3d-view-';
export const dashboardViewerHostId = (itemId) => `${DASHBOARD_VIEWER_HOST_PREFIX}${itemId}`;

// Whether two lists of hidden object paths differ (in length or at any position): the
// selector's order is kept in the item, so a reordering counts as a change too.
export function hiddenPathsDiffer(a, b) {
    const x = Array.isArray(a) ? a : [];
    const y = Array.isArray(b) ? b : [];
    return x.length !== y.length || x.some((p, i) => p !== y[i]);
}

// ---- the dashboard sun ---------------------------------------------------------------------

const isFiniteTriple = (v) => Array.isArray(v) && v.length === 3 && v.every(isFiniteNumber);

// The sun a viewer is given for an answer of `calculate_dashboard_sun`: shown only with a
// light driver, above the apparent horizon and with direct light; null stands for
// neutral lighting (night, no driver, or an answer that cannot be read).
export function dashboardSunState(answer) {
    if (!isObject(answer) || answer.driverMode === 'disabled') return null;
    const sun = isObject(answer.sun) ? answer.sun : null;
    if (!sun || sun.aboveApparentHorizon !== true) return null;
    const par = answer.directNormalPar;
    if (!isFiniteNumber(par) || par <= 0) return null;
    if (!isFiniteTriple(sun.sceneToSun)) return null;
    return { visible: true, directNormalPar: par, sceneToSun: [...sun.sceneToSun] };
}

// One sun for every viewer at one model time. The last answer is cached by its exact
// model time; requests carry an increasing id, and an answer is applied only while its
// request is the newest and the position has not moved, so scrubbing never shows an
// older sun. `fetch(modelTime)` answers a promise of the back end's answer (null when
// there is no back end); `apply(state)` gives the state to the active viewers;
// `position()` reads the current position.
export class DashboardSun {
    constructor({ fetch, apply, position, onFailure = () => {} }) {
        this.fetch = fetch;
        this.apply = apply;
        this.position = position;
        this.onFailure = onFailure;
        this.requestId = 0;
        this.inFlightTime = null;
        this.cache = null;
    }

    isValid(time = this.position()) {
        return this.cache !== null && this.cache.modelTime === time;
    }

    // The cached state when it belongs to the position, else none.
    currentState() {
        return this.isValid() ? this.cache.state : null;
    }

    // `wanted`: whether any active viewer shows shadows.
    schedule(wanted) {
        if (!wanted) {
            this.requestId += 1;
            this.inFlightTime = null;
            return;
        }
        const time = this.position();
        if (this.isValid(time)) {
            this.apply(this.cache.state);
            return;
        }
        if (this.inFlightTime !== null && this.inFlightTime === time) return;
        this.request(time);
    }

    request(time) {
        const id = ++this.requestId;
        this.inFlightTime = time;
        const asked = isFiniteNumber(time) ? this.fetch(time) : null;
        if (!asked) {
            this.inFlightTime = null;
            this.cache = { modelTime: time, state: null };
            this.apply(null);
            return Promise.resolve();
        }
        const stale = () => {
            if (id !== this.requestId) return true;
            if (this.position() !== time) {
                this.inFlightTime = null;
                return true;
            }
            return false;
        };
        return Promise.resolve(asked).then((answer) => {
            if (stale()) return;
            this.inFlightTime = null;
            this.cache = { modelTime: time, state: dashboardSunState(answer) };
            this.apply(this.cache.state);
        }, (error) => {
            if (stale()) return;
            this.inFlightTime = null;
            this.cache = null;
            this.apply(null);
            this.onFailure(error);
        });
    }

    // Forgets the answer and voids any request in flight.
    invalidate() {
        this.requestId += 1;
        this.inFlightTime = null;
        this.cache = null;
    }
}
