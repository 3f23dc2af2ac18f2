// The arithmetic behind the Calibration page's charts, kept apart from drawing: values
// for logarithmic axes, ranges found by one scan, the stitched best course of a
// moving-window run, the windows' confidence bounds, and the confidence results
// (normalised, put in display order, coloured and described).

import { finitePoints } from './range-navigation.js';

// A value on a logarithmic axis: not finite → a gap, 0 or below → 1e-12.
export function normaliseLogValue(value) {
    if (typeof value !== 'number' || !Number.isFinite(value)) return null;
    return value <= 0 ? 1e-12 : value;
}

// Whether a value may set the range of a logarithmic axis: the objective penalty of
// 1e300 and above is drawn but never stretches the axis.
export const isPlottable = (v) => typeof v === 'number' && Number.isFinite(v) && v > 0 && v < 1e300;

// Smallest and largest plottable value by one scan (null ends when there is none).
export function plottableExtent(values, extent = { min: null, max: null }) {
    for (const v of values) {
        if (!isPlottable(v)) continue;
        if (extent.min === null || v < extent.min) extent.min = v;
        if (extent.max === null || v > extent.max) extent.max = v;
    }
    return extent;
}

// The y range of a logarithmic objective axis: a decade beyond the values each way.
export function logRange(extent) {
    if (extent?.min === null || extent?.max === null || extent === undefined) return { min: undefined, max: undefined };
    return { min: extent.min / 10, max: extent.max * 10 };
}

// Smallest and largest evaluation number by one scan; [1, 2] without any.
export function evaluationRange(records) {
    let lo = Infinity;
    let hi = -Infinity;
    for (const r of records) {
        const n = r?.evaluationNumber;
        if (typeof n !== 'number' || !Number.isFinite(n)) continue;
        if (n < lo) lo = n;
        if (n > hi) hi = n;
    }
    if (lo === Infinity) return { min: 1, max: 2 };
    return { min: lo, max: hi };
}

// The last window of the overview's x axis.
export function overviewWindowMax({ running, currentWindowIndex, windowCount, windowIndices }) {
    const finite = (v) => typeof v === 'number' && Number.isFinite(v) && v > 0;
    let max = null;
    if (running && finite(currentWindowIndex)) max = currentWindowIndex;
    else if (finite(windowCount)) max = windowCount;
    else if (windowIndices.length > 0) max = Math.max(...windowIndices);
    else if (finite(currentWindowIndex)) max = currentWindowIndex;
    else max = 1;
    return max <= 1 ? 2 : max;
}

// The indices of the windows that have a record, ascending.
export const windowIndicesOf = (windowData) => Object.keys(windowData ?? {})
    .map(Number).filter((i) => Number.isInteger(i) && i > 0 && windowData[i]).sort((a, b) => a - b);

// The best state course of a variable over the windows before the active one, each
// window's segment replacing the overlapping tail of the earlier ones, then the
// active window's own course from its start on.
export function stitchedCourse(windowData, activeIndex, name, activeFrom) {
    if (!Number.isFinite(activeFrom)) return [];
    const courseOf = (record) => {
        const xs = record?.stateIndependentValues;
        const ys = record?.stateValuesByVariable?.[name];
        return Array.isArray(xs) && Array.isArray(ys) && xs.length > 0 && ys.length > 0 ? finitePoints(xs, ys) : null;
    };
    let points = [];
    const last = Math.max(1, activeIndex - 1);
    for (let index = 1; index <= last; index += 1) {
        if (index === activeIndex) continue;
        const record = windowData?.[index];
        const course = courseOf(record);
        if (!course) continue;
        const segment = course.filter((p) => p.x <= activeFrom);
        if (segment.length === 0) continue;
        const start = Number.isFinite(record.windowFrom) ? record.windowFrom : segment[0].x;
        points = points.filter((p) => p.x < start).concat(segment);
    }
    const own = courseOf(windowData?.[activeIndex]);
    if (own) {
        const tail = own.filter((p) => p.x >= activeFrom);
        points = points.concat(tail);
    }
    return points;
}

// Points with from <= x <= till; everything when a bound is not finite.
export function clipPoints(points, from, till) {
    if (!Number.isFinite(from) || !Number.isFinite(till)) return points;
    return points.filter((p) => p.x >= from && p.x <= till);
}

// The confidence bounds of a variable over the windows shown, the larger bound above.
export function confidenceBounds(windowData, indices, name) {
    const upper = [];
    const lower = [];
    for (const index of indices) {
        const summary = windowData?.[index]?.confidenceResult?.summaries?.find((s) => s.variableName === name);
        if (!summary || !Number.isFinite(summary.ci95Lower) || !Number.isFinite(summary.ci95Upper)) continue;
        upper.push({ x: index, y: Math.max(summary.ci95Lower, summary.ci95Upper) });
        lower.push({ x: index, y: Math.min(summary.ci95Lower, summary.ci95Upper) });
    }
    return { upper, lower };
}

// The polygon of the confidence band: upper points in order, lower points back; null
// with fewer than two usable pairs.
export function bandPolygon(upper, lower) {
    const pairs = [];
    const n = Math.min(upper.length, lower.length);
    for (let i = 0; i < n; i += 1) {
        const u = upper[i];
        const l = lower[i];
        if ([u?.x, u?.y, l?.x, l?.y].every((v) => typeof v === 'number' && Number.isFinite(v))) pairs.push([u, l]);
    }
    if (pairs.length < 2) return null;
    return [...pairs.map(([u]) => u), ...pairs.map(([, l]) => l).reverse()];
}

// ---- confidence results ----------------------------------------------------------------

const toNumber = (v) => (v === null || v === undefined || v === '' ? NaN : Number(v));
const matrixOf = (rows) => (Array.isArray(rows) ? rows.map((row) => (Array.isArray(row) ? row.map(toNumber) : [])) : []);
const trimmedText = (v) => (typeof v === 'string' && v.trim() !== '' ? v.trim() : null);

// The result the page keeps from a `confidence` payload, or null when it says nothing.
// A missing matrix entry is not a number in both matrices: an undefined correlation is
// shown as an empty cell, never as a correlation of 0.
export function normaliseConfidence(payload) {
    if (!payload || typeof payload !== 'object' || Array.isArray(payload)) return null;
    const names = Array.isArray(payload.variableNames) ? payload.variableNames : [];
    const summaries = (Array.isArray(payload.summaries) ? payload.summaries : []).map((s, i) => ({
        variableName: (typeof s?.variableName === 'string' && s.variableName) || (typeof names[i] === 'string' && names[i]) || `Var ${i + 1}`,
        bestValue: toNumber(s?.bestValue),
        ci95Lower: toNumber(s?.ci95Lower),
        ci95Upper: toNumber(s?.ci95Upper),
        relativeStandardErrorPercent: toNumber(s?.relativeStandardErrorPercent),
    }));
    const variableNames = names.length > 0
        ? names.map((n, i) => (typeof n === 'string' && n !== '' ? n : summaries[i]?.variableName ?? `Var ${i + 1}`))
        : summaries.map((s) => s.variableName);
    const correlationMatrix = matrixOf(payload.correlationMatrix);
    const covarianceMatrix = matrixOf(payload.covarianceMatrix);
    const warningMessage = trimmedText(payload.warningMessage);
    const d = payload.diagnostics && typeof payload.diagnostics === 'object' ? payload.diagnostics : {};
    const diagnostics = {
        methodName: typeof d.methodName === 'string' ? d.methodName : '',
        rankDeficient: d.rankDeficient === true,
        notes: (Array.isArray(d.notes) ? d.notes : []).filter((n) => typeof n === 'string' && n !== ''),
    };
    if (summaries.length === 0 && correlationMatrix.length === 0 && covarianceMatrix.length === 0 && warningMessage === null) return null;
    return { summaries, variableNames, correlationMatrix, covarianceMatrix, warningMessage, diagnostics };
}

export const confidenceLabels = (result) => (result.summaries.length > 0 ? result.summaries.map((s) => s.variableName) : result.variableNames);

// The result in the display order of the optimiser list: each shown name takes the first
// label equal to it not yet taken, the other labels follow in their order; summaries,
// names and both matrices (rows and columns) move together.
export function reorderConfidence(result, displayOrder) {
    if (!result) return result;
    const labels = confidenceLabels(result);
    const taken = new Set();
    const order = [];
    for (const name of displayOrder) {
        const i = labels.findIndex((l, k) => l === name && !taken.has(k));
        if (i >= 0) {
            taken.add(i);
            order.push(i);
        }
    }
    labels.forEach((_, i) => { if (!taken.has(i)) order.push(i); });
    if (order.every((v, i) => v === i)) return result;
    const pick = (list) => order.filter((i) => i < list.length).map((i) => list[i]);
    const matrix = (m) => pick(m).map((row) => order.filter((i) => i < row.length).map((i) => row[i]));
    return {
        ...result,
        summaries: pick(result.summaries),
        variableNames: pick(result.variableNames),
        correlationMatrix: matrix(result.correlationMatrix),
        covarianceMatrix: matrix(result.covarianceMatrix),
    };
}

// The colour of a correlation cell: grey towards orange below 0, towards green above,
// with dark text on light cells.
// (Called once per cell of a matrix of thousands: no arrays made per call.)
export function correlationColour(value) {
    if (typeof value !== 'number' || !Number.isFinite(value)) return null;
    const v = Math.max(-1, Math.min(1, value));
    const f = Math.abs(v);
    const channel = (to) => Math.round(235 + (to - 235) * f);
    const r = channel(v < 0 ? 245 : 108);
    const g = channel(v < 0 ? 161 : 204);
    const b = channel(v < 0 ? 0 : 21);
    const luminance = (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
    return { background: `rgb(${r}, ${g}, ${b})`, text: luminance > 0.62 ? '#111111' : '#FFFFFF' };
}

// The message under the bar chart, or above the matrix (with the mode's name).
export function confidenceMessage(context, mode = null) {
    const M = mode;
    const m = mode ? mode.toLowerCase() : null;
    if (!context.enabled) return 'Confidence information is disabled in the calibration settings.';
    if (context.errorMessage && !context.result) {
        return mode ? `${M} matrix unavailable because confidence calculation failed for this selection.` : 'Confidence calculation failed for this selection.';
    }
    if (context.movingWindow && !context.windowSelected) {
        return mode ? `Select a moving window to view the ${m} matrix.` : 'Select a moving window to view confidence information.';
    }
    if (context.inProgress) return mode ? `${M} matrix will appear when confidence calculation completes.` : 'Confidence calculation in progress...';
    return mode ? `No ${m} matrix available.` : 'No confidence information available.';
}

// The warning line: the present texts joined by " | ".
export function confidenceWarning(errorMessage, result) {
    const parts = [];
    if (errorMessage) parts.push(errorMessage);
    if (result?.warningMessage) parts.push(result.warningMessage);
    if (result?.diagnostics?.notes?.length) parts.push(result.diagnostics.notes.join(' | '));
    if (result?.diagnostics?.rankDeficient) parts.push('Confidence matrix may be ill-conditioned (rank deficient).');
    return parts.join(' | ');
}

// The y axis of the bar chart reaches a tenth above the largest relative standard error.
export function barSuggestedMax(summaries) {
    let max = null;
    for (const s of summaries) {
        const v = s.relativeStandardErrorPercent;
        if (Number.isFinite(v) && v >= 0 && (max === null || v > max)) max = v;
    }
    return max === null || max === 0 ? 1 : 1.1 * max;
}

// The four lines under a bar.
export function barLabelLines(summary, path, format) {
    const text = (v) => (Number.isFinite(v) ? format(v) : 'n/a');
    const half = Number.isFinite(summary.ci95Lower) && Number.isFinite(summary.ci95Upper) ? Math.abs(summary.ci95Upper - summary.ci95Lower) / 2 : NaN;
    return [path, `Best: ${text(summary.bestValue)}`, `95% CI: ${text(half)}`, `RSE: ${text(summary.relativeStandardErrorPercent)} %`];
}

// ---- thinning for drawing ----------------------------------------------------------------

// The points of a scatter worth drawing: the first point of each cell of `cell` pixels
// of a cols x rows drawing over the given ranges (y mapped by `mapY`, e.g. log10 for a
// logarithmic axis). Points outside the ranges are kept as they are. Thousands of
// evaluations that land on the same dot are drawn once; the picture stays the same.
export function distinctCells(points, { xMin, xMax, yMin, yMax, cols, rows, cell = 1, mapY = (y) => y }) {
    if (points.length <= 2 * cols || ![xMin, xMax, yMin, yMax].every(Number.isFinite) || !(xMax > xMin)) return points;
    const y0 = mapY(yMin);
    const y1 = mapY(yMax);
    if (!Number.isFinite(y0) || !Number.isFinite(y1) || !(y1 > y0)) return points;
    const cx = cols / cell / (xMax - xMin);
    const cy = rows / cell / (y1 - y0);
    const width = Math.ceil(cols / cell) + 1;
    const seen = new Set();
    const kept = [];
    for (const p of points) {
        const y = p.y === null ? NaN : mapY(p.y);
        if (!(p.x >= xMin && p.x <= xMax && y >= y0 && y <= y1)) {
            kept.push(p);
            continue;
        }
        const key = Math.floor((y - y0) * cy) * width + Math.floor((p.x - xMin) * cx);
        if (seen.has(key)) continue;
        seen.add(key);
        kept.push(p);
    }
    return kept;
}

// Smallest and largest finite value by one scan (null ends when there is none).
export function plainExtent(values) {
    let min = null;
    let max = null;
    for (const v of values) {
        if (typeof v !== 'number' || !Number.isFinite(v)) continue;
        if (min === null || v < min) min = v;
        if (max === null || v > max) max = v;
    }
    return { min, max };
}
