// Dashboards of the Simulation page without a page: the records (dashboards, rows,
// items, curves), their ids, reading stored and older forms, the next curve colour and
// the row height. The workspace stores the records as they are; everything here keeps
// unknown keys of items and curves so nothing a newer version wrote is lost.

export const CURVE_COLOURS = Object.freeze([
    '#6CCC15', '#5DCECC', '#5DB8E5', '#5D85E5', '#B65DE5', '#E5705D', '#E5A85D', '#E5D85D', '#B8B8B8', '#FFFFFF', '#000000',
]);
export const DEFAULT_CURVE_COLOUR = CURVE_COLOURS[0];

export const defaultAxisSettings = () => ({ autoscale: true, minimum: 0, maximum: 1000, logarithmic: false });
export const defaultChartGeneralSettings = () => ({
    heightScalingFactor: 1, leftAxis: defaultAxisSettings(), rightAxis: defaultAxisSettings(),
});
export const defaultChartSettings = () => ({ general: defaultChartGeneralSettings(), curves: [] });
export const defaultDashboard = () => ({ id: 'dashboard-1', name: 'Dashboard', rows: [] });
export const defaultDashboards = () => [defaultDashboard()];

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// A factor that is not a finite number above 0 reads as 1.
export function heightScalingFactor(value) {
    const n = typeof value === 'number' ? value : Number.NaN;
    return Number.isFinite(n) && n > 0 ? n : 1;
}

export const itemHeightFactor = (item) => heightScalingFactor(item?.settings?.general?.heightScalingFactor);

// Pixels of a row: the tallest item's factor times 300, never below 100.
export function rowHeightPixels(row) {
    const factors = (row?.items ?? []).map(itemHeightFactor);
    return Math.max(100, 300 * (factors.length ? Math.max(...factors) : 1));
}

export const itemTypeOf = (item) => (item?.type === '3d-view' ? '3d-view' : 'chart');
export const defaultItemTitle = (type) => (type === '3d-view' ? '3D view' : 'Chart');

// ---- ids -----------------------------------------------------------------------------

export function allItemIds(dashboards) {
    const ids = [];
    for (const d of dashboards ?? []) for (const r of d?.rows ?? []) for (const i of r?.items ?? []) if (i && typeof i.id === 'string') ids.push(i.id);
    return ids;
}

// The next "dashboard-N": the counter advanced past every taken id.
export function nextDashboardId(dashboards, counter) {
    const taken = new Set((dashboards ?? []).map((d) => d?.id));
    let n = Number.isInteger(counter) && counter > 0 ? counter : 0;
    do n += 1; while (taken.has(`dashboard-${n}`));
    return { id: `dashboard-${n}`, name: `Dashboard ${n}`, counter: n };
}

export function nextItemId(dashboards, counter) {
    const taken = new Set(allItemIds(dashboards));
    let n = Number.isInteger(counter) && counter > 0 ? counter : 0;
    do n += 1; while (taken.has(`item-${n}`));
    return { id: `item-${n}`, counter: n };
}

// The largest N among "item-N" ids; 0 when none.
export function largestItemNumber(dashboards) {
    let largest = 0;
    for (const id of allItemIds(dashboards)) {
        const m = /^item-(\d+)$/.exec(id);
        if (m) largest = Math.max(largest, Number(m[1]));
    }
    return largest;
}

// Row ids: the time in milliseconds plus a counter, since two rows can be made in one
// millisecond (an item added and another moved by one drop).
let rowSerial = 0;
export function newRowId(now = Date.now()) {
    rowSerial = (rowSerial + 1) % 1_000_000;
    return `row-${now}-${rowSerial}`;
}

// ---- colours -------------------------------------------------------------------------

// The first predefined colour not yet used as a line colour; with all used, the one at
// the curve's position modulo the palette.
export function nextCurveColour(usedColours, curveCountBefore) {
    const used = new Set((usedColours ?? []).map((c) => String(c).toUpperCase()));
    const free = CURVE_COLOURS.find((c) => !used.has(c));
    return free ?? CURVE_COLOURS[(Math.max(0, curveCountBefore) || 0) % CURVE_COLOURS.length];
}

// Curve records for names added to a chart in one batch.
export function newCurves(existingCurves, names, now = Date.now()) {
    const used = (existingCurves ?? []).map((c) => c?.lineColor).filter(Boolean);
    const count = (existingCurves ?? []).length;
    return names.map((name, index) => {
        const colour = nextCurveColour(used, count + index);
        used.push(colour);
        return {
            id: `curve-${now}-${index}`, name, type: 'model', component: name, dataioInputId: null, dataioColumnIndex: null,
            lineWidth: 1, lineColor: colour, symbolType: 'circle', symbolSize: 0, symbolColor: colour, yAxis: 'left',
        };
    });
}

// ---- loading -------------------------------------------------------------------------

// Older items kept their header text in `content`.
export function migrateLegacyItemTitles(dashboards) {
    for (const d of Array.isArray(dashboards) ? dashboards : []) {
        const rows = Array.isArray(d?.rows) ? d.rows : [];
        const flat = Array.isArray(d?.items) ? [{ items: d.items }] : [];
        for (const r of [...rows, ...flat]) {
            for (const item of Array.isArray(r?.items) ? r.items : []) {
                if (!isObject(item)) continue;
                if ((item.title === undefined || item.title === null) && item.content !== undefined) item.title = item.content;
                delete item.content;
            }
        }
    }
    return dashboards;
}

export function normalizeCurve(curve, prefix, c) {
    const src = isObject(curve) ? curve : {};
    const out = { ...src };
    out.id = src.id ?? `${prefix}-curve-${c}`;
    out.type = src.type === 'dataio' || src.type === 'Data I/O input column' ? 'dataio' : 'model';
    out.component = src.component ?? src.variable ?? null;
    out.name = src.name ?? out.component ?? `Curve ${c}`;
    const fallback = src.color ?? src.lineColor ?? src.symbolColor ?? DEFAULT_CURVE_COLOUR;
    out.lineColor = src.lineColor ?? fallback;
    out.symbolColor = src.symbolColor ?? fallback;
    out.dataioInputId = src.dataioInputId ?? src.inputId ?? null;
    out.dataioColumnIndex = 'dataioColumnIndex' in src ? src.dataioColumnIndex : (src.inputColumn ?? null);
    return out;
}

function normalizeChartSettings(item, prefix) {
    const stored = isObject(item.settings) ? item.settings : {};
    const general = { ...defaultChartGeneralSettings(), ...(isObject(stored.general) ? stored.general : {}) };
    general.heightScalingFactor = heightScalingFactor(general.heightScalingFactor);
    const curves = Array.isArray(item.curves) ? item.curves : Array.isArray(stored.curves) ? stored.curves : [];
    return { ...stored, general, curves: curves.map((curve, k) => normalizeCurve(curve, prefix, k + 1)) };
}

// 3D items are drawn by another part of the page; until it normalises them, only the
// height factor is made readable and everything stored is kept.
function normalize3DSettings(item) {
    const stored = isObject(item.settings) ? item.settings : {};
    const general = { ...(isObject(stored.general) ? stored.general : {}) };
    general.heightScalingFactor = heightScalingFactor(general.heightScalingFactor);
    return { ...stored, general, colorMaps: Array.isArray(stored.colorMaps) ? stored.colorMaps : [] };
}

export function normalizeItem(item, prefix, normalize3D = null) {
    const src = isObject(item) ? item : {};
    const out = { ...src };
    out.id = src.id ?? prefix;
    out.type = itemTypeOf(src);
    out.title = typeof src.title === 'string' ? src.title : (src.title === undefined || src.title === null ? defaultItemTitle(out.type) : String(src.title));
    if (out.type === 'chart') {
        if ('curves' in out) delete out.curves;
        out.settings = normalizeChartSettings(src, prefix);
    } else if (normalize3D) {
        Object.assign(out, normalize3D(out));
    } else {
        out.settings = normalize3DSettings(src);
    }
    return out;
}

// Every later duplicate of an item id gets the next "item-N" free of every loaded id.
function repairDuplicateItemIds(dashboards) {
    const reserved = new Set(allItemIds(dashboards));
    const seen = new Set();
    let n = 0;
    for (const d of dashboards) for (const r of d.rows) for (const item of r.items) {
        if (!seen.has(item.id)) {
            seen.add(item.id);
            continue;
        }
        do n += 1; while (reserved.has(`item-${n}`));
        reserved.add(`item-${n}`);
        item.id = `item-${n}`;
        seen.add(item.id);
    }
    return dashboards;
}

// The loaded list as the page uses it; normalising a normalised list changes nothing.
export function normalizeDashboards(dashboards, { normalize3D = null } = {}) {
    const list = Array.isArray(dashboards) ? dashboards : [];
    const out = list.map((dashboard, di) => {
        const src = isObject(dashboard) ? dashboard : {};
        const d = di + 1;
        const id = src.id ?? `dashboard-${d}`;
        const name = src.name ?? `Dashboard ${d}`;
        let rows = [];
        if (Array.isArray(src.rows)) {
            rows = src.rows.map((row, ri) => {
                const r = ri + 1;
                const rowSrc = isObject(row) ? row : {};
                const items = (Array.isArray(rowSrc.items) ? rowSrc.items : [])
                    .map((item, ii) => normalizeItem(item, `dashboard-${d}-row-${r}-item-${ii + 1}`, normalize3D));
                return { id: rowSrc.id ?? `${id}-row-${r}`, items };
            }).filter((row) => row.items.length > 0);
        } else if (Array.isArray(src.items) && src.items.length > 0) {
            rows = [{ id: `${id}-row-1`, items: src.items.map((item, ii) => normalizeItem(item, `dashboard-${d}-row-1-item-${ii + 1}`, normalize3D)) }];
        }
        return { id, name, rows };
    });
    return repairDuplicateItemIds(out);
}

// The whole load: older titles, a default when empty, normalisation.
export function loadDashboards(stored, options = {}) {
    const copy = Array.isArray(stored) ? structuredClone(stored) : [];
    migrateLegacyItemTitles(copy);
    return normalizeDashboards(copy.length > 0 ? copy : defaultDashboards(), options);
}

// ---- lookups --------------------------------------------------------------------------

export function findItem(dashboards, itemId) {
    for (const d of dashboards ?? []) {
        for (const r of d.rows ?? []) {
            const index = (r.items ?? []).findIndex((i) => i.id === itemId);
            if (index >= 0) return { dashboard: d, row: r, item: r.items[index], index };
        }
    }
    return null;
}

// Takes an item out of its dashboard (dropping a row left empty); answers it or null.
export function takeItem(dashboards, itemId) {
    const found = findItem(dashboards, itemId);
    if (!found) return null;
    found.row.items.splice(found.index, 1);
    found.dashboard.rows = found.dashboard.rows.filter((r) => r.items.length > 0);
    return found.item;
}

// The distinct components of every curve of every chart, in order of first appearance;
// `resolve` turns a stored name into the streamed one (or null to skip it).
export function dashboardCurveComponents(dashboards, resolve = (n) => n) {
    const seen = new Set();
    const out = [];
    for (const d of dashboards ?? []) for (const r of d.rows ?? []) for (const item of r.items ?? []) {
        if (itemTypeOf(item) !== 'chart') continue;
        for (const curve of item.settings?.curves ?? []) {
            if (curve?.type === 'dataio' || !curve?.component) continue;
            const name = resolve(curve.component);
            if (name && !seen.has(name)) {
                seen.add(name);
                out.push(name);
            }
        }
    }
    return out;
}
