// The dashboard item settings window's rules without a page: its tabs, the working copy
// loaded from the document window, the snapshots it sends (chained, each waiting for its
// acknowledgement), the order in which the document window applies them, gradient texts
// written by the gradient editor and the label of its selected stop.

import { CURVE_COLOURS, DEFAULT_CURVE_COLOUR, defaultAxisSettings, heightScalingFactor } from './dashboards.js';
import { normalizeColorMaps, gradientStops, parseGradientColour } from './colour-maps.js';
import { normalizePaths } from './submodel-selection.js';

export const SETTINGS_ACK_TIMEOUT_MS = 2000;
export const UPDATE_ID_PREFIX = 'dashboard-settings-';

// ---- tabs ----------------------------------------------------------------------------------

export const SETTINGS_TABS = Object.freeze({
    chart: Object.freeze([
        Object.freeze({ key: 'general', label: 'General', icon: 'chart-general.svg' }),
        Object.freeze({ key: 'curves', label: 'Curves', icon: 'chart-curves.svg' }),
    ]),
    '3d-view': Object.freeze([
        Object.freeze({ key: 'general', label: 'General', icon: 'chart-general.svg' }),
        Object.freeze({ key: 'colorMaps', label: 'Color maps', icon: 'colormap.svg' }),
    ]),
});

export const settingsItemType = (type) => (type === '3d-view' ? '3d-view' : 'chart');

// The shown tab survives a load when the new item type has it.
export function correctedTab(current, itemType) {
    const type = settingsItemType(itemType);
    if (SETTINGS_TABS[type].some((t) => t.key === current)) return current;
    return type === '3d-view' ? 'colorMaps' : 'curves';
}

// ---- loading ---------------------------------------------------------------------------------

const isPredefinedColour = (colour) => typeof colour === 'string' && CURVE_COLOURS.some((c) => c.toLowerCase() === colour.toLowerCase());

// A stored curve colour that is not one of the predefined ones is the curve's custom colour.
export function customColourOf(colour) {
    return typeof colour === 'string' && colour !== '' && !isPredefinedColour(colour) ? colour : null;
}

export function workingCurves(curves) {
    return (Array.isArray(curves) ? curves : []).filter((c) => c && typeof c === 'object').map((c) => ({
        ...c, customLineColor: customColourOf(c.lineColor), customSymbolColor: customColourOf(c.symbolColor),
    }));
}

// 1 + the largest number found after the prefix in the ids (ids without one count 0).
export function nextIdNumber(ids, prefix) {
    let largest = 0;
    for (const id of ids) {
        const text = String(id ?? '');
        const at = text.indexOf(prefix);
        const match = at >= 0 ? /^\d+/.exec(text.slice(at + prefix.length)) : null;
        if (match) largest = Math.max(largest, Number(match[0]));
    }
    return largest + 1;
}

// A gradient text the editor can load: "[]", or at least two stops with a finite position
// and a text colour; anything else is "[]".
export function loadableGradientText(text) {
    if (text === '[]') return text;
    try {
        const stops = JSON.parse(text);
        if (Array.isArray(stops) && stops.filter((s) => s && Number.isFinite(Number(s.position)) && s.position !== null
            && s.position !== '' && typeof s.color === 'string').length >= 2) return text;
    } catch {
        // not JSON: the default gradient
    }
    return '[]';
}

export function workingColorMaps(maps) {
    return normalizeColorMaps(maps).map((m) => ({ ...m, gradient: loadableGradientText(m.gradient) }));
}

// The live selection as received: non-empty strings, each once.
export const normalizeLiveSelection = normalizePaths;

// Whether a received shape can be drawn: a shape name other than "" and "none", or a
// shape with a mesh or a custom shape.
export function isUsableShape(shape) {
    if (typeof shape === 'string') return shape.trim() !== '' && shape.trim().toLowerCase() !== 'none';
    return Boolean(shape && typeof shape === 'object' && (shape.mesh || shape.custom || shape.customShape));
}

export function geometryAvailability(flag, shapes) {
    if (typeof flag === 'boolean') return flag;
    return Object.values(shapes ?? {}).some((entry) => isUsableShape(entry?.shape));
}

// ---- snapshots ---------------------------------------------------------------------------------

const copy = (value) => JSON.parse(JSON.stringify(value));
const definedOnly = (record) => Object.fromEntries(Object.entries(record).filter(([, v]) => v !== undefined));

export function chartSnapshot({ heightScalingFactor: factor, leftAxis, rightAxis, curves }) {
    return {
        general: {
            heightScalingFactor: heightScalingFactor(factor),
            leftAxis: copy(leftAxis ?? defaultAxisSettings()),
            rightAxis: copy(rightAxis ?? defaultAxisSettings()),
        },
        curves: (curves ?? []).map((c) => definedOnly({
            id: c.id, name: c.name, type: c.type ?? 'model', component: c.component,
            dataioInputId: c.dataioInputId ?? null,
            dataioColumnIndex: Number.isInteger(c.dataioColumnIndex) ? c.dataioColumnIndex : null,
            lineWidth: c.lineWidth, lineColor: c.lineColor, symbolType: c.symbolType, symbolSize: c.symbolSize,
            symbolColor: c.symbolColor, yAxis: c.yAxis,
        })),
    };
}

export function view3DSnapshot({ heightScalingFactor: factor, colorMaps }) {
    return {
        general: { heightScalingFactor: heightScalingFactor(factor) },
        colorMaps: normalizeColorMaps(colorMaps).map((m) => ({
            id: m.id, name: m.name, component: m.component ?? null, gradient: m.gradient, gradientType: m.gradientType,
            gradientPercentageMin: m.gradientPercentageMin, gradientPercentageMax: m.gradientPercentageMax,
            gradientValueMin: m.gradientValueMin, gradientValueMax: m.gradientValueMax, submodelObjectPaths: normalizePaths(m.submodelObjectPaths),
        })),
    };
}

export const updateIdOf = (now, sequence) => `${UPDATE_ID_PREFIX}${now}-${sequence}`;

// The sequence number at the end of an update id; null when there is none.
export function sequenceOfUpdateId(updateId) {
    const match = /-(\d+)$/.exec(String(updateId ?? ''));
    return match ? Number(match[1]) : null;
}

// Sends snapshots one after another: each waits for its acknowledgement (or gives up
// after the timeout) before the next goes. `emit(updateId, snapshot)` answers a promise;
// a failed emit ends its wait at once.
export class SnapshotChain {
    constructor({ emit, now = () => Date.now(), timeoutMs = SETTINGS_ACK_TIMEOUT_MS, setTimer = (fn, ms) => setTimeout(fn, ms), clearTimer = (id) => clearTimeout(id), log = () => {} }) {
        this.emit = emit;
        this.now = now;
        this.timeoutMs = timeoutMs;
        this.setTimer = setTimer;
        this.clearTimer = clearTimer;
        this.log = log;
        this.sequence = 0;
        this.pending = new Map();
        this.queue = Promise.resolve();
    }

    // Queues a snapshot taken now; answers the promise of its round trip.
    send(snapshot) {
        const run = () => this.roundTrip(snapshot);
        this.queue = this.queue.then(run, run);
        return this.queue;
    }

    roundTrip(snapshot) {
        this.sequence += 1;
        const updateId = updateIdOf(this.now(), this.sequence);
        return new Promise((resolve) => {
            const timer = this.setTimer(() => {
                if (!this.pending.has(updateId)) return;
                this.pending.delete(updateId);
                this.log(`no acknowledgement of ${updateId} within ${this.timeoutMs} ms`);
                resolve({ updateId, acknowledged: false });
            }, this.timeoutMs);
            this.pending.set(updateId, (acknowledged) => {
                this.clearTimer(timer);
                this.pending.delete(updateId);
                resolve({ updateId, acknowledged });
            });
            Promise.resolve().then(() => this.emit(updateId, snapshot)).catch((error) => {
                this.log(`the snapshot ${updateId} could not be sent`, error);
                this.pending.get(updateId)?.(false);
            });
        });
    }

    acknowledge(updateId) {
        const resolver = this.pending.get(updateId);
        if (!resolver) return false;
        resolver(true);
        return true;
    }
}

// The document window's side: which snapshots of each settings window were applied. A
// snapshot whose acknowledgement timed out may arrive after a newer one; it is applied
// only when its sequence number is newer than the last applied from that window.
export class AppliedSnapshots {
    constructor() {
        this.last = new Map();
    }

    isNewer(settingsWindowLabel, updateId) {
        const sequence = sequenceOfUpdateId(updateId);
        if (sequence === null) return true;
        const last = this.last.get(settingsWindowLabel ?? '');
        return last === undefined || sequence > last;
    }

    record(settingsWindowLabel, updateId) {
        const sequence = sequenceOfUpdateId(updateId);
        if (sequence === null) return;
        const key = settingsWindowLabel ?? '';
        this.last.set(key, Math.max(sequence, this.last.get(key) ?? sequence));
    }

    // A new window of that label numbers its snapshots from 1 again.
    forget(settingsWindowLabel) {
        if (settingsWindowLabel === undefined || settingsWindowLabel === null) this.last.clear();
        else this.last.delete(settingsWindowLabel);
    }
}

// ---- the gradient editor ---------------------------------------------------------------------

// "#abc", "#aabbcc", "rgb(…)" or "rgba(…)" as "#" and six lower-case hexadecimal digits;
// null for anything else.
export function hexColourOf(text) {
    const value = String(text ?? '').trim();
    const hex = parseGradientColour(value);
    if (hex) return hex.toLowerCase();
    const match = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*[\d.]+\s*)?\)$/i.exec(value);
    if (!match) return null;
    const channels = match.slice(1, 4).map(Number);
    if (channels.some((c) => !Number.isFinite(c) || c > 255)) return null;
    return `#${channels.map((c) => Math.round(c).toString(16).padStart(2, '0')).join('')}`;
}

// The text the editor stores: stops sorted by position, "[]" with fewer than two.
export function gradientTextFromStops(stops) {
    const kept = [];
    for (const stop of Array.isArray(stops) ? stops : []) {
        const position = Number.parseFloat(stop?.position);
        const color = hexColourOf(stop?.color);
        if (Number.isFinite(position) && color) kept.push({ position, color });
    }
    kept.sort((a, b) => a.position - b.position);
    return kept.length >= 2 ? JSON.stringify(kept) : '[]';
}

// The stops the editor is filled with: the map's own when its text holds at least two.
export const editorStops = (text) => gradientStops(text);

// The label of the selected stop at position p (0..100) over the current type's bounds.
export function stopLabelText(position, gradientType, minimum, maximum) {
    const value = minimum + ((maximum - minimum) * position) / 100;
    if (gradientType !== 'Value') return `${fixed(value, 1)} %`;
    const largest = Math.max(Math.abs(minimum), Math.abs(maximum));
    const decimals = largest === 0 || !Number.isFinite(largest)
        ? 1 : Math.min(8, Math.max(0, 2 - Math.floor(Math.log10(largest))));
    return fixed(value, decimals);
}

function fixed(value, decimals) {
    const text = value.toFixed(decimals);
    return Number(text) === 0 ? (0).toFixed(decimals) : text;
}

// The label beside the stop: to its left when less than its width + 12 px remains on the right.
export function stopLabelSide(position, pickerWidth, labelWidth) {
    const x = (pickerWidth * position) / 100;
    return pickerWidth - x < labelWidth + 12 ? 'left' : 'right';
}

// A bound typed in a field: its decimal value, else the bound's default.
export function boundOf(text, fallback) {
    const value = Number.parseFloat(String(text ?? '').trim());
    return Number.isFinite(value) ? value : fallback;
}

export { CURVE_COLOURS, DEFAULT_CURVE_COLOUR };
