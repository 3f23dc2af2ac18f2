// Colour maps of dashboard 3D items without a page: the stored record, the gradient
// text, where a value falls on the gradient and which colour it gets there, the
// component each painted object contributes, the objects' colours of an item, the
// legend's labels and sizes, the hover pop-up's rows and placement, and the maps made
// from dropped components. Names are the model's full component names throughout.

export const DEFAULT_GRADIENT_STOPS = Object.freeze([
    Object.freeze({ position: 0, color: '#000000' }),
    Object.freeze({ position: 50, color: '#6CCC15' }),
    Object.freeze({ position: 100, color: '#ffffff' }),
]);
export const DEFAULT_GRADIENT_TEXT = '[]';
export const COLOR_MAP_ID_PREFIX = 'color-map-';

const NUMBER_DEFAULTS = Object.freeze({
    gradientPercentageMin: 0, gradientPercentageMax: 100, gradientValueMin: 0, gradientValueMax: 1000,
});

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const nonEmptyText = (v) => typeof v === 'string' && v !== '';

// A number, or a text holding one, that is finite; anything else (null, booleans,
// blank text) is not a stored number.
export function finiteNumberOf(value) {
    if (typeof value === 'number') return Number.isFinite(value) ? value : null;
    if (typeof value === 'string' && value.trim() !== '') {
        const n = Number(value);
        return Number.isFinite(n) ? n : null;
    }
    return null;
}

function uniqueTexts(list) {
    if (!Array.isArray(list)) return [];
    const out = [];
    const seen = new Set();
    for (const p of list) {
        if (!nonEmptyText(p) || seen.has(p)) continue;
        seen.add(p);
        out.push(p);
    }
    return out;
}

// ---- the record ------------------------------------------------------------------------

// One stored map as the item uses it; `position` counts from 1 and gives the defaults
// of id and name. Keys not part of the record are dropped.
export function normalizeColorMap(map, position) {
    const m = isObject(map) ? map : {};
    const out = {
        id: nonEmptyText(m.id) ? m.id : `${COLOR_MAP_ID_PREFIX}${position}`,
        name: nonEmptyText(m.name) ? m.name : `Color map ${position}`,
        component: nonEmptyText(m.component) ? m.component : null,
        gradient: typeof m.gradient === 'string' ? m.gradient : DEFAULT_GRADIENT_TEXT,
        gradientType: m.gradientType === 'Value' ? 'Value' : 'Percentage',
    };
    for (const [key, fallback] of Object.entries(NUMBER_DEFAULTS)) out[key] = finiteNumberOf(m[key]) ?? fallback;
    out.submodelObjectPaths = uniqueTexts(m.submodelObjectPaths);
    return out;
}

export function normalizeColorMaps(maps) {
    return (Array.isArray(maps) ? maps : []).map((m, i) => normalizeColorMap(m, i + 1));
}

// ---- gradients -------------------------------------------------------------------------

const HEX_COLOUR = /^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/;

// "#abc" reads "#aabbcc"; letter case is kept. Null when the text is no such colour.
export function parseGradientColour(value) {
    if (typeof value !== 'string') return null;
    const text = value.trim();
    const match = HEX_COLOUR.exec(text);
    if (!match) return null;
    const digits = match[1];
    return digits.length === 3 ? `#${[...digits].map((d) => d + d).join('')}` : text;
}

export const defaultGradientStops = () => DEFAULT_GRADIENT_STOPS.map((s) => ({ ...s }));

// The stops of a stored gradient text, sorted by position within 0..100; the default
// gradient for a missing or "[]" text and for any text that does not give two usable
// stops. The stored text itself is never changed here.
export function gradientStops(text) {
    if (text === undefined || text === null || text === DEFAULT_GRADIENT_TEXT) return defaultGradientStops();
    let parsed;
    try {
        parsed = JSON.parse(text);
    } catch {
        return defaultGradientStops();
    }
    if (!Array.isArray(parsed)) return defaultGradientStops();
    const stops = [];
    for (const s of parsed) {
        if (!isObject(s)) continue;
        const position = finiteNumberOf(s.position);
        const color = parseGradientColour(s.color);
        if (position === null || color === null) continue;
        stops.push({ position: Math.min(100, Math.max(0, position)), color });
    }
    if (stops.length < 2) return defaultGradientStops();
    return stops.sort((a, b) => a.position - b.position);
}

export function gradientCss(stops) {
    return `linear-gradient(90deg, ${stops.map((s) => `${s.color} ${s.position}%`).join(', ')})`;
}

const channels = (colour) => [1, 3, 5].map((i) => Number.parseInt(colour.slice(i, i + 2), 16));
const hexByte = (n) => Math.min(255, Math.max(0, Math.round(n))).toString(16).padStart(2, '0');

// The colour at gradient position p (0..100) as "#rrggbb" in lower case; null when p is
// not a finite number.
export function gradientColourAt(stops, p) {
    if (typeof p !== 'number' || !Number.isFinite(p) || !stops.length) return null;
    const at = Math.min(100, Math.max(0, p));
    const first = stops[0];
    const last = stops[stops.length - 1];
    let from;
    let to;
    if (at <= first.position) from = to = first;
    else if (at >= last.position) from = to = last;
    else {
        const i = stops.findIndex((s) => s.position >= at);
        from = stops[i - 1];
        to = stops[i];
    }
    const span = to.position - from.position;
    const ratio = span === 0 ? 0 : (at - from.position) / span;
    const a = channels(from.color);
    const b = channels(to.color);
    return `#${a.map((x, k) => hexByte(x + (b[k] - x) * ratio)).join('')}`;
}

// ---- values to gradient positions --------------------------------------------------------

const clampPercent = (x) => Math.min(100, Math.max(0, x));
const isFiniteNumber = (x) => typeof x === 'number' && Number.isFinite(x);

// Absolute bounds: the value's place between them, 50 when they are equal.
export function valueGradientPosition(value, minimum, maximum) {
    if (![value, minimum, maximum].every(isFiniteNumber)) return null;
    if (minimum === maximum) return 50;
    return clampPercent(((value - minimum) / (maximum - minimum)) * 100);
}

// Relative to the observed range {min, max}. A flat range is widened to take in 0, so
// a series that is constant sits at an end of the gradient rather than its middle.
export function percentageGradientPosition(value, range, percentageMin, percentageMax) {
    if (!isFiniteNumber(value) || !range || !isFiniteNumber(range.min) || !isFiniteNumber(range.max)) return null;
    if (!isFiniteNumber(percentageMin) || !isFiniteNumber(percentageMax)) return null;
    let { min, max } = range;
    if (min === max) {
        min = Math.min(min, 0);
        max = Math.max(max, 0);
    }
    const observed = min === max ? 0 : clampPercent(((value - min) / (max - min)) * 100);
    if (percentageMin === percentageMax) return 50;
    return clampPercent(((observed - percentageMin) / (percentageMax - percentageMin)) * 100);
}

export function colorMapGradientPosition(map, value, range) {
    return map.gradientType === 'Value'
        ? valueGradientPosition(value, map.gradientValueMin, map.gradientValueMax)
        : percentageGradientPosition(value, range, map.gradientPercentageMin, map.gradientPercentageMax);
}

export function colorMapValueColour(map, value, range, stops = gradientStops(map.gradient)) {
    const p = colorMapGradientPosition(map, value, range);
    return p === null ? null : gradientColourAt(stops, p);
}

// Smallest and largest of the components' {min, max}; null when none has one.
export function combineRanges(ranges) {
    let min = Infinity;
    let max = -Infinity;
    for (const r of ranges) {
        if (!r || !isFiniteNumber(r.min) || !isFiniteNumber(r.max)) continue;
        min = Math.min(min, r.min);
        max = Math.max(max, r.max);
    }
    return min <= max ? { min, max } : null;
}

// ---- the component of each painted object -------------------------------------------------

// The part of the reference name after its object's path: `referencePath` is the path
// the model's components give the reference (null when they do not know it); without
// it the longest painted object whose path starts the name is taken.
export function colorMapSuffix(component, objectPaths, referencePath = null) {
    if (!nonEmptyText(component)) return null;
    let path = nonEmptyText(referencePath) ? referencePath : null;
    if (path === null) {
        for (const p of objectPaths ?? []) {
            if (component.startsWith(`${p}.`) && (path === null || p.length > path.length)) path = p;
        }
    }
    if (path === null || !component.startsWith(`${path}.`)) return null;
    const suffix = component.slice(path.length + 1);
    return suffix === '' ? null : suffix;
}

// [{path, component}] for every painted object of a map; empty without a suffix.
export function colorMapObjectComponents(map, referencePath = null) {
    const suffix = colorMapSuffix(map.component, map.submodelObjectPaths, referencePath);
    if (suffix === null) return [];
    return map.submodelObjectPaths.map((path) => ({ path, component: `${path}.${suffix}` }));
}

// The names a run must stream for the maps of every 3D item, each once, in first-seen
// order. `referencePathOf(name)` and `isStreamable(name)` come from the model's
// components (a known component or a concrete geometry name is streamable).
export function colorMapStreamedComponents(dashboards, { referencePathOf = () => null, isStreamable = () => false } = {}) {
    const out = [];
    const seen = new Set();
    for (const d of Array.isArray(dashboards) ? dashboards : []) {
        for (const row of d?.rows ?? []) for (const item of row?.items ?? []) {
            if (item?.type !== '3d-view') continue;
            for (const map of normalizeColorMaps(item.settings?.colorMaps)) {
                for (const { component } of colorMapObjectComponents(map, referencePathOf(map.component))) {
                    if (seen.has(component) || !isStreamable(component)) continue;
                    seen.add(component);
                    out.push(component);
                }
            }
        }
    }
    return out;
}

// Object path -> colour of one item. Maps in list order, hidden ones skipped; an object
// keeps the colour of the first map that colours it. `valueOf(component)` is the value
// at the time position (undefined when the component is not stored), `rangeOf` the
// component's observed {min, max} over everything stored.
export function colorMapObjectColours(maps, { isHidden = () => false, referencePathOf = () => null, valueOf, rangeOf = () => null }) {
    const colours = new Map();
    for (const map of maps) {
        if (isHidden(map.id)) continue;
        const objects = colorMapObjectComponents(map, referencePathOf(map.component));
        let range = null;
        if (map.gradientType !== 'Value') {
            range = combineRanges(objects.map((o) => rangeOf(o.component)));
            if (range === null) continue;
        }
        const stops = gradientStops(map.gradient);
        for (const { path, component } of objects) {
            if (colours.has(path)) continue;
            const value = valueOf(component);
            if (value === undefined) continue;
            const colour = colorMapValueColour(map, value, range, stops);
            if (colour !== null) colours.set(path, colour);
        }
    }
    return colours;
}

// ---- legend and hover pop-up -------------------------------------------------------------

export const listedColorMaps = (maps) => maps.filter((m) => nonEmptyText(m.id) && nonEmptyText(m.name));

// The map's name, or the component's display path when the name is the component.
export function colorMapDisplayName(map, displayPath = (p) => p) {
    return map.component !== null && map.name === map.component ? displayPath(map.component) : map.name;
}

// The reference's unit, else the first object component's that has one; null without.
export function colorMapUnit(map, unitOf = () => null, referencePath = null) {
    const trimmed = (name) => {
        const u = unitOf(name);
        return typeof u === 'string' && u.trim() !== '' ? u.trim() : null;
    };
    if (map.component !== null) {
        const own = trimmed(map.component);
        if (own !== null) return own;
    }
    for (const { component } of colorMapObjectComponents(map, referencePath)) {
        const u = trimmed(component);
        if (u !== null) return u;
    }
    return null;
}

export function colorMapLegendLabel(name, unit) {
    return unit ? `${name} (${unit})` : name;
}

export const LEGEND_GAP = 7;

export function legendEntryWidth(labels) {
    const longest = labels.reduce((n, l) => Math.max(n, l.length), 0);
    return Math.min(Math.max(87, Math.ceil(longest * 6.5 + 18)), 180);
}

export function legendWidth(entries, entryWidth) {
    return entries * entryWidth + (entries - 1) * LEGEND_GAP + 16 + 2;
}

// The pop-up's top-left corner within the view host: 14 px right of and below the
// pointer, kept 10 px inside the host, never nearer than 10 px to its top and left.
export function hoverPopupPosition(pointer, popup, host) {
    if (!pointer || !isFiniteNumber(pointer.x) || !isFiniteNumber(pointer.y)) return { left: 12, top: 12 };
    const left = Math.max(10, Math.min(pointer.x + 14, host.width - popup.width - 10));
    const top = Math.max(10, Math.min(pointer.y + 14, host.height - popup.height - 10));
    return { left, top };
}

// ---- maps from dropped components ----------------------------------------------------------

// 1 + the largest N among ids of the exact form "color-map-N".
export function nextColorMapNumber(maps) {
    let largest = 0;
    for (const m of maps ?? []) {
        const match = /^color-map-(\d+)$/.exec(typeof m?.id === 'string' ? m.id : '');
        if (match) largest = Math.max(largest, Number(match[1]));
    }
    return largest + 1;
}

// The maps to append for dropped components ({component, label}); none without a named
// component or without objects.
export function colorMapsFromDrop(existing, components, objectPaths) {
    const named = (components ?? []).filter((c) => nonEmptyText(c?.component));
    const paths = uniqueTexts(objectPaths);
    if (!named.length || !paths.length) return [];
    let n = nextColorMapNumber(existing);
    return named.map((c) => {
        const label = typeof c.label === 'string' ? c.label.trim() : '';
        return normalizeColorMap({
            id: `${COLOR_MAP_ID_PREFIX}${n++}`,
            name: label !== '' ? label : c.component,
            component: c.component,
            submodelObjectPaths: paths,
        }, 0);
    });
}
