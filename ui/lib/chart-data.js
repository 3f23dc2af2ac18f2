// The numbers of a dashboard chart without a page: resampling a stored series at the
// plot interval, thinning for the overview strip, interpolation in data columns, the
// legend label, curve styling, and the x-range arithmetic of zooms.

// Points {x, y} of a stored series at from, from + interval, ... up to min(till, last
// stored x); interval 0 answers every stored pair. One forward pass over the samples.
export function resampleSeries(xs, ys, interval, from, till) {
    const n = Math.min(xs?.length ?? 0, ys?.length ?? 0);
    if (n === 0) return [];
    if (!(interval > 0)) {
        const all = new Array(n);
        for (let i = 0; i < n; i += 1) all[i] = { x: xs[i], y: ys[i] };
        return all;
    }
    const end = Math.min(till, xs[n - 1]);
    const points = [];
    let cursor = 0;
    for (let target = from; target <= end; target += interval) {
        while (cursor < n - 1 && xs[cursor + 1] < target) cursor += 1;
        const x0 = xs[cursor];
        if (cursor < n - 1) {
            const x1 = xs[cursor + 1];
            if (x0 <= target && target <= x1) {
                const y = x1 === x0 ? ys[cursor] : ys[cursor] + ((ys[cursor + 1] - ys[cursor]) * (target - x0)) / (x1 - x0);
                points.push({ x: target, y });
            }
        } else if (target === x0) {
            points.push({ x: target, y: ys[cursor] });
        }
    }
    return points;
}

// At most about one point per pixel (never fewer than 50): the first point, every
// step-th below n - step, and the last.
export function decimatePoints(points, pixelWidth) {
    const n = points.length;
    const width = Number.isFinite(pixelWidth) && pixelWidth > 0 ? pixelWidth : 0;
    const target = Math.max(50, Math.min(width, n));
    if (n <= target) return points;
    const step = Math.ceil(n / target);
    const kept = [points[0]];
    for (let i = step; i < n - step; i += step) kept.push(points[i]);
    kept.push(points[n - 1]);
    return kept;
}

// Linear interpolation in a data column: end values outside, a binary search inside.
export function interpolateColumn(xs, ys, position) {
    const n = Math.min(xs?.length ?? 0, ys?.length ?? 0);
    if (n === 0 || !Number.isFinite(position)) return null;
    if (position <= xs[0]) return ys[0];
    if (position >= xs[n - 1]) return ys[n - 1];
    let lo = 0;
    let hi = n - 1;
    while (hi - lo > 1) {
        const mid = (lo + hi) >> 1;
        if (xs[mid] <= position) lo = mid;
        else hi = mid;
    }
    const x0 = xs[lo];
    const x1 = xs[hi];
    return x1 === x0 ? ys[lo] : ys[lo] + ((ys[hi] - ys[lo]) * (position - x0)) / (x1 - x0);
}

// "name (unit) value arrow": the unit and value parts only when known.
export function legendLabel({ name, unit = null, valueText = null, rightAxis = false }) {
    let text = name || 'Unknown';
    if (unit) text += ` (${unit})`;
    if (valueText) text += ` ${valueText}`;
    return `${text} ${rightAxis ? '→' : '←'}`;
}

const decimal = (value) => {
    if (typeof value === 'number') return value;
    if (typeof value === 'string' && value.trim() !== '') return Number(value.trim());
    return Number.NaN;
};

const POINT_STYLES = { circle: 'circle', square: 'rect', triangle: 'triangle', diamond: 'rectRot', star: 'star' };

// The drawing of a curve: Chart.js dataset options of the main chart and the overview.
export function curveStyle(curve) {
    const lineColor = curve?.lineColor || '#6CCC15';
    const symbolColor = curve?.symbolColor || lineColor;
    const width = decimal(curve?.lineWidth);
    const lineWidth = Number.isFinite(width) && width >= 0 ? width : 1;
    const size = decimal(curve?.symbolSize);
    const symbolSize = Number.isFinite(size) && size > 0 ? size : 0;
    let pointBorderWidth = 0;
    if (symbolSize > 0) pointBorderWidth = lineWidth > 0 ? lineWidth : 1;
    return {
        borderColor: lineColor,
        backgroundColor: symbolColor,
        pointBackgroundColor: symbolColor,
        pointBorderColor: symbolColor,
        borderWidth: lineWidth,
        showLine: lineWidth > 0,
        pointRadius: symbolSize,
        pointHoverRadius: symbolSize,
        pointStyle: POINT_STYLES[curve?.symbolType] ?? 'circle',
        pointBorderWidth,
        yAxisID: curve?.yAxis === 'right' ? 'y2' : 'y',
        overviewColor: symbolSize > 0 ? symbolColor : lineColor,
    };
}

// A decimal text with at least `decimals` digits after its point ("10" -> "10.00");
// scientific texts stay as they are.
export function withDecimals(text, decimals = 2) {
    if (typeof text !== 'string' || text === '' || /[eE]/.test(text) || !/\d$/.test(text)) return text;
    const at = Math.max(text.lastIndexOf('.'), text.lastIndexOf(','));
    if (at < 0) return `${text}.${'0'.repeat(decimals)}`;
    const have = text.length - at - 1;
    return have >= decimals ? text : text + '0'.repeat(decimals - have);
}

// ---- x range ------------------------------------------------------------------------------

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// A range of the same width centred on t, kept inside [lo, hi]: the end that met its
// limit stays there and the other restores the width (bounded by its own limit).
export function centredRange(t, width, lo, hi) {
    let start = Math.max(lo, t - width / 2);
    let stop = Math.min(hi, t + width / 2);
    if (stop - start < width) {
        if (start === lo) stop = Math.min(hi, lo + width);
        else if (stop === hi) start = Math.max(lo, hi - width);
    }
    return { start, stop };
}

// Moving a whole range by delta: against a limit it stops there, keeping its width.
export function shiftedRange(start, stop, delta, lo, hi) {
    const width = stop - start;
    let s = start + delta;
    let e = stop + delta;
    if (s < lo) {
        s = lo;
        e = lo + width;
    } else if (e > hi) {
        e = hi;
        s = hi - width;
    }
    return { start: s, stop: e };
}

// The zoom stack's step: the range to show and whether it changes anything.
export function zoomStep(current, start, stop, lo, hi) {
    if (!Number.isFinite(start) || !Number.isFinite(stop)) return null;
    const s = clamp(start, lo, hi);
    const e = clamp(stop, lo, hi);
    if (!(e > s)) return null;
    if (Math.abs(s - current.start) <= 1e-9 && Math.abs(e - current.stop) <= 1e-9) return null;
    return { start: s, stop: e };
}

// The range field: a width centred on the current range's centre, within [lo, hi].
export function rangeFromWidth(current, width, lo, hi) {
    const w = Math.min(width, hi - lo);
    const centre = (current.start + current.stop) / 2;
    let start = centre - w / 2;
    let stop = centre + w / 2;
    if (start < lo) {
        start = lo;
        stop = lo + w;
    } else if (stop > hi) {
        stop = hi;
        start = hi - w;
    }
    return { start, stop };
}

// The smallest width a handle drag keeps: one model time unit, but never more than a
// thousandth of the run, so runs shorter than one unit stay navigable.
export function handleMinimumWidth(span) {
    return Math.min(1, 0.001 * Math.max(0, span));
}
