// The Sensitivity page's results without a page: the views of each method, the request
// key of a curve view, results as the back end answers them made safe to draw, the
// order and colours of the curves, the progress bar, the ranking of the sources per
// target and the identifiability subsets with their filters, sort and bubbles.

import { LOCAL_ANALYSIS, MORRIS_SCREENING, EXTENDED_FAST, effectiveRunTotal } from './analysis-records.js';

export const VIEWS_BY_METHOD = Object.freeze({
    [LOCAL_ANALYSIS]: Object.freeze(['Simulations', 'Absolute sensitivities', 'Relative sensitivities', 'Ranking', 'Identifiability']),
    [MORRIS_SCREENING]: Object.freeze(['Elementary effects', 'Interactions', 'Ranking']),
    [EXTENDED_FAST]: Object.freeze(['Effects']),
});
export const DEFAULT_VIEW_BY_METHOD = Object.freeze({
    [LOCAL_ANALYSIS]: 'Simulations', [MORRIS_SCREENING]: 'Elementary effects', [EXTENDED_FAST]: 'Effects',
});
export const SUMMARY_VIEWS = Object.freeze(['Ranking', 'Identifiability']);
export const CURVE_PALETTE = Object.freeze(['#5DCECC', '#5DB8E5', '#5D85E5', '#B65DE5', '#E5705D', '#E5A85D', '#E5D85D', '#B8B8B8', '#000000']);

export const MISSING_SELECTION_TEXTS = Object.freeze({
    Simulations: 'Select one source and one target component to show simulations.',
    'Absolute sensitivities': 'Select one source and one target component to show absolute sensitivities.',
    'Relative sensitivities': 'Select one source or one target component to show relative sensitivities.',
    'Elementary effects': 'Select a target component to show elementary effects.',
    Interactions: 'Select one source and one target component to show interaction effects.',
    Effects: 'Select a target component to show Extended FAST effects.',
});
export const INTERACTIONS_OFF_TEXT = 'Enable "Calculate interactions" in Settings to visualise interaction effects.';

const list = (value) => (Array.isArray(value) ? value : []);

export const viewsOf = (method) => VIEWS_BY_METHOD[method] ?? VIEWS_BY_METHOD[LOCAL_ANALYSIS];

// The view shown: the asked one when the method has it, else the method's first.
export function resolveView(method, view) {
    const views = viewsOf(method);
    return views.includes(view) ? view : views[0];
}

export const normalizeStatisticMode = (mode) => (mode === 'Mean*' ? 'Mean*' : 'Mean');
export const normalizeCurveMode = (mode) => (mode === 'Std. dev.' ? 'Std. dev.' : 'Mean');

// The side the "Relative sensitivities" view asks about: the last selected side when it
// has a record; else the only side that has one; with both, the target.
export function relativeSelection({ active, sourceName, targetName }) {
    if (active === 'source' && sourceName) return { selectionType: 'source', componentName: sourceName };
    if (active === 'target' && targetName) return { selectionType: 'target', componentName: targetName };
    if (targetName) return { selectionType: 'target', componentName: targetName };
    if (sourceName) return { selectionType: 'source', componentName: sourceName };
    return null;
}

// What a curve view asks and under which key; null when the selection is missing.
//   state: {view, active, sourceName, targetName, statisticMode, calculateInteractions}
export function curveRequest(state) {
    const { view, sourceName, targetName } = state;
    switch (view) {
    case 'Simulations':
    case 'Absolute sensitivities':
    case 'Interactions': {
        if (view === 'Interactions' && state.calculateInteractions === false) return null;
        if (!sourceName || !targetName) return null;
        const command = { Simulations: 'sens_get_local_simulation_data', 'Absolute sensitivities': 'sens_get_local_absolute_data',
            Interactions: 'sens_get_morris_interaction_data' }[view];
        return { key: `${targetName}::${sourceName}`, command, args: { targetName, sourceName } };
    }
    case 'Relative sensitivities': {
        const side = relativeSelection(state);
        if (!side) return null;
        return { key: `${side.selectionType}::${side.componentName}`, command: 'sens_get_local_relative_data', args: side };
    }
    case 'Elementary effects':
        if (!targetName) return null;
        return { key: `target::${targetName}`, command: 'sens_get_morris_elementary_data',
            args: { targetName, statisticMode: normalizeStatisticMode(state.statisticMode) } };
    case 'Effects':
        if (!targetName) return null;
        return { key: `fast::${targetName}`, command: 'sens_get_fast_effects_data', args: { targetName } };
    default:
        return null;
    }
}

// ---- results made safe to draw -------------------------------------------------------

const numbers = (value) => list(value).map((v) => (typeof v === 'number' ? v : Number.NaN));

// A pair result (Simulations, Absolute sensitivities): arrays cut to the shortest;
// unavailable unless `available` is exactly true and something remains.
export function normalizePairResult(result, keys) {
    if (!result || result.available !== true) return { available: false };
    const arrays = ['independentValues', ...keys].map((k) => numbers(result[k]));
    const length = Math.min(...arrays.map((a) => a.length));
    if (length === 0) return { available: false };
    const out = { available: true };
    ['independentValues', ...keys].forEach((k, i) => { out[k] = arrays[i].slice(0, length); });
    return out;
}

// A curve result: names trimmed (an empty one becomes "{fallback} {position}"), arrays
// cut to the shortest, empty curves dropped.
export function normalizeCurveResult(result, keys, fallback = 'Source') {
    if (!result || result.available !== true) return { available: false, curves: [] };
    const curves = [];
    list(result.curves).forEach((curve, i) => {
        if (!curve || typeof curve !== 'object') return;
        const trimmed = typeof curve.name === 'string' ? curve.name.trim() : '';
        const arrays = ['independentValues', ...keys].map((k) => numbers(curve[k]));
        const length = Math.min(...arrays.map((a) => a.length));
        if (length === 0) return;
        const out = { name: trimmed || `${fallback} ${i + 1}` };
        ['independentValues', ...keys].forEach((k, j) => { out[k] = arrays[j].slice(0, length); });
        curves.push(out);
    });
    return { available: true, curves };
}

// Points where both coordinates are finite, x through `toDisplay`.
export function finitePoints(xs, ys, toDisplay = (x) => x) {
    const points = [];
    const n = Math.min(list(xs).length, list(ys).length);
    for (let i = 0; i < n; i += 1) {
        const x = xs[i];
        const y = ys[i];
        if (!Number.isFinite(x) || !Number.isFinite(y)) continue;
        const dx = toDisplay(x);
        if (Number.isFinite(dx)) points.push({ x: dx, y });
    }
    return points;
}

// Curves ordered by a list of names (unknown names last, ties in received order).
export function orderCurves(curves, order) {
    const at = new Map(list(order).map((name, i) => [name, i]));
    return list(curves).map((c, i) => ({ c, i, o: at.has(c.name) ? at.get(c.name) : Number.POSITIVE_INFINITY }))
        .sort((a, b) => (a.o - b.o) || (a.i - b.i)).map(({ c }) => c);
}

// The colour of a curve: the enabled sources take the palette in turn; any other name
// takes the colour of its own position in the curve list.
export function curveColour(name, position, sourceNames) {
    const at = list(sourceNames).indexOf(name);
    return CURVE_PALETTE[(at >= 0 ? at : position) % CURVE_PALETTE.length];
}

// ---- progress -------------------------------------------------------------------------

// The bar: total (reported when positive, else configured), value clamped, fill and text.
export function progressBar({ method, progress, reportedTotal, configuredTotal }) {
    const total = effectiveRunTotal(reportedTotal, configuredTotal);
    const raw = Number.isFinite(progress) && progress > 0 ? progress : 0;
    const value = Math.max(0, Math.min(raw, total > 0 ? total : 0));
    const shown = Math.floor(value);
    return {
        total, value: shown,
        percent: total > 0 ? (value / total) * 100 : 0,
        text: `${method} - ${shown} of ${total}`,
    };
}

// The statistics shown by the gauge: the running run's or the last one's.
export function runStatistics({ running, label, startedAt, now, progress, lastDuration, lastRuns }) {
    if (running) {
        const duration = Number.isFinite(startedAt) && Number.isFinite(now) ? Math.max(0, (now - startedAt) / 1000) : null;
        return { title: `Current ${label}`, duration, runs: Number.isFinite(progress) ? Math.trunc(progress) : null };
    }
    return { title: `Last ${label}`, duration: Number.isFinite(lastDuration) ? lastDuration : null, runs: Number.isInteger(lastRuns) ? lastRuns : null };
}

export const NO_STATISTICS = 'No run statistics available yet';

export function statisticsIconTitle(stats) {
    return stats.duration === null ? NO_STATISTICS : `${stats.title}: ${stats.duration.toFixed(3)} s`;
}

// The tooltip's rows; null means "no statistics yet".
export function statisticsRows(stats) {
    if (stats.duration === null && stats.runs === null) return null;
    return [
        ['Duration', stats.duration === null ? 'n/a' : `${stats.duration.toFixed(3)} s`],
        ['Simulation runs', stats.runs === null ? 'n/a' : String(stats.runs)],
    ];
}

// The tooltip 12 px right of and below the pointer, flipped near the window's edges,
// never closer than 8 px to the top or left.
export function tooltipPosition(pointer, size, viewport) {
    let left = pointer.x + 12;
    let top = pointer.y + 12;
    if (left + size.width > viewport.width - 8) left = pointer.x - 12 - size.width;
    if (top + size.height > viewport.height - 8) top = pointer.y - 12 - size.height;
    return { left: Math.max(8, left), top: Math.max(8, top) };
}

// ---- ranking --------------------------------------------------------------------------

// √(Σ of the squares of the finite values) ÷ √(number of all values); 0 without values
// or when the sum is not positive.
export function rankingIndex(values) {
    const all = list(values);
    if (all.length === 0) return 0;
    let sum = 0;
    for (const v of all) if (typeof v === 'number' && Number.isFinite(v)) sum += v * v;
    return sum > 0 ? Math.sqrt(sum) / Math.sqrt(all.length) : 0;
}

// The ranking data from one normalised curve result per target.
//   seriesKey: 'relativeValues' (local analysis) or 'effectValues' (Morris)
export function rankingData({ sourceNames, targetNames, includeAllColumn, resultsByTarget = {}, seriesKey }) {
    const rows = list(sourceNames).map((sourceName, order) => {
        const values = {};
        let all = 0;
        for (const target of list(targetNames)) {
            const curve = list(resultsByTarget[target]?.curves).find((c) => c.name === sourceName);
            const index = curve ? rankingIndex(curve[seriesKey]) : 0;
            values[target] = index;
            all += index;
        }
        if (includeAllColumn) values.All = all;
        return { sourceName, order, values };
    });
    return { sourceNames: [...list(sourceNames)], targetNames: [...list(targetNames)], includeAllColumn: Boolean(includeAllColumn), rows };
}

// The column that sorts the rows and feeds the bar chart.
export function resolveRankingColumn({ selected, includeAllColumn, targetNames, selectedTargetName }) {
    const targets = list(targetNames);
    if (selected === 'All' && includeAllColumn) return 'All';
    if (selected !== 'All' && targets.includes(selected)) return selected;
    if (selectedTargetName && targets.includes(selectedTargetName)) return selectedTargetName;
    return includeAllColumn ? 'All' : (targets[0] ?? '');
}

// The column after the targets changed (added, deleted, enabled).
export function synchronizeRankingColumn({ selected, localAnalysis, enabledTargets, selectedTargetName }) {
    const targets = list(enabledTargets);
    if (localAnalysis && selected === 'All') return 'All';
    if (selected !== 'All' && targets.includes(selected)) return selected;
    if (selectedTargetName && targets.includes(selectedTargetName)) return selectedTargetName;
    return localAnalysis ? 'All' : (targets[0] ?? '');
}

// Rows by the column's value descending; ties by source order, then name.
export function sortRankingRows(rows, column) {
    const value = (r) => (Number.isFinite(r.values?.[column]) ? r.values[column] : 0);
    return [...list(rows)].sort((a, b) => (value(b) - value(a)) || (a.order - b.order) || a.sourceName.localeCompare(b.sourceName));
}

export function rankingAxisTitle({ column, method, statisticMode, targetLabel = column }) {
    if (column === 'All') return 'Sensitivity index (All targets)';
    if (method === MORRIS_SCREENING) return `Sensitivity index (${normalizeStatisticMode(statisticMode)}, ${targetLabel})`;
    return `Sensitivity index (${targetLabel})`;
}

// ---- identifiability ------------------------------------------------------------------

export const IDENTIFIABLE_LIMIT = 15;

const sig14 = (v) => (Number.isFinite(v) ? Number(v).toPrecision(14) : 'NaN');
export const identifiabilityRowKey = (row) => `${row.subsetLabel}::${sig14(row.collinearityIndex)}::${sig14(row.sensitivityIndex)}`;

// The rows of an answer; null when there is nothing to show.
export function identifiabilityRows(result) {
    const subsets = list(result?.subsets);
    if (result?.available !== true && subsets.length === 0) return null;
    const rows = [];
    for (const s of subsets) {
        const names = list(s?.subset).filter((n) => typeof n === 'string').map((n) => n.trim()).filter((n) => n !== '');
        const collinearityIndex = typeof s?.collinearityIndex === 'number' ? s.collinearityIndex : Number.NaN;
        const sensitivityIndex = typeof s?.sensitivityIndex === 'number' ? s.sensitivityIndex : Number.NaN;
        if (names.length === 0 || !Number.isFinite(collinearityIndex) || !Number.isFinite(sensitivityIndex)) continue;
        const size = Number(s?.subsetSize);
        const row = {
            subset: names,
            subsetSize: Number.isFinite(size) && size > 0 ? Math.floor(size) : names.length,
            subsetLabel: names.join(', '),
            collinearityIndex,
            sensitivityIndex,
            identifiable: typeof s?.identifiable === 'boolean' ? s.identifiable : collinearityIndex < IDENTIFIABLE_LIMIT,
        };
        row.key = identifiabilityRowKey(row);
        rows.push(row);
    }
    return rows;
}

export const availableSubsetSizes = (rows) => [...new Set(list(rows).map((r) => r.subsetSize))].sort((a, b) => a - b);

// Filters kept only as far as the data still has their items.
export function synchronizeIdentifiabilityFilters(filters, rows, sourceNames) {
    const sizes = availableSubsetSizes(rows);
    const sources = list(sourceNames);
    return {
        ...filters,
        selectedSources: list(filters.selectedSources).filter((s) => sources.includes(s)),
        selectedSizes: filters.selectedSizes === null || filters.selectedSizes === undefined ? sizes
            : list(filters.selectedSizes).filter((s) => sizes.includes(s)),
        sortColumn: filters.sortColumn === 'sensitivity' ? 'sensitivity' : 'collinearity',
        sortDirection: filters.sortDirection === 'desc' ? 'desc' : 'asc',
    };
}

// The rows shown: filtered by sources, sizes and status, sorted by the chosen index
// (ties by the other index ascending, then by label).
export function filterAndSortIdentifiability(rows, filters) {
    const sources = list(filters.selectedSources);
    const sizes = filters.selectedSizes === null || filters.selectedSizes === undefined ? null : new Set(filters.selectedSizes);
    const showId = filters.showIdentifiable !== false;
    const showUnid = filters.showUnidentifiable !== false;
    const kept = list(rows).filter((r) => sources.every((s) => r.subset.includes(s))
        && (sizes === null || sizes.has(r.subsetSize))
        && (r.identifiable ? showId : showUnid));
    const primary = filters.sortColumn === 'sensitivity' ? 'sensitivityIndex' : 'collinearityIndex';
    const secondary = primary === 'sensitivityIndex' ? 'collinearityIndex' : 'sensitivityIndex';
    const sign = filters.sortDirection === 'desc' ? -1 : 1;
    return kept.sort((a, b) => (sign * (a[primary] - b[primary])) || (a[secondary] - b[secondary])
        || a.subsetLabel.localeCompare(b.subsetLabel));
}

// Toggling one item of a filter list; "All" selects every item, or none when all were.
export function toggleInList(selected, item, all) {
    const current = list(selected);
    if (item === 'All') return current.length === list(all).length && list(all).every((a) => current.includes(a)) ? [] : [...list(all)];
    return current.includes(item) ? current.filter((s) => s !== item) : [...current, item].sort((a, b) => list(all).indexOf(a) - list(all).indexOf(b));
}

// The bubbles of the shown rows, largest first so that small ones stay on top.
export function bubblePoints(rows) {
    const shown = list(rows);
    const sizes = shown.map((r) => r.subsetSize);
    const smallest = Math.min(...sizes);
    const largest = Math.max(...sizes);
    const points = shown.map((r) => ({
        x: r.collinearityIndex > 0 ? r.collinearityIndex : 1e-6,
        y: Number.isFinite(r.sensitivityIndex) ? r.sensitivityIndex : 0,
        r: largest === smallest ? 7 : 4 + (6 * (r.subsetSize - smallest)) / (largest - smallest),
        key: r.key,
        identifiable: r.identifiable,
    }));
    return points.sort((a, b) => b.r - a.r);
}

// The logarithmic x range of the bubbles.
export function bubbleXRange(points) {
    const xs = list(points).map((p) => p.x).filter((x) => Number.isFinite(x) && x > 0);
    if (xs.length === 0) return { min: 0.9, max: 10 };
    const smallest = Math.min(...xs);
    let largest = Math.max(...xs);
    if (!(largest > smallest)) largest = 10 * smallest;
    return { min: Math.max(0.9 * smallest, 1e-6), max: 1.1 * largest };
}

// A logarithmic tick is labelled only at powers of ten ≥ 1.
export function isLabelledLogTick(value) {
    if (!(value >= 1)) return false;
    const l = Math.log10(value);
    return Math.abs(l - Math.round(l)) < 1e-10;
}

// How far a scrolled table moves so the row is inside its visible band.
export function scrollDelta({ rowTop, rowBottom, tableTop, tableBottom, headerHeight }) {
    const bandTop = tableTop + headerHeight + 6;
    const bandBottom = tableBottom - 6;
    if (rowTop < bandTop) return rowTop - bandTop;
    if (rowBottom > bandBottom) return rowBottom - bandBottom;
    return 0;
}
