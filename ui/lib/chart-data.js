// The numbers of a dashboard chart without a page: resampling a stored series at the
// plot interval, thinning for drawing and for the overview strip, interpolation in
// data columns, the legend label, curve styling, and the x-range arithmetic of zooms.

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

// Index of the last x below `value` (0 when none) and of the first x above it (n - 1
// when none), by bisection over ascending xs.
function lastIndexBelow(xs, value, n) {
    let lo = 0;
    let hi = n - 1;
    if (!(xs[0] < value)) return 0;
    while (hi - lo > 1) {
        const mid = (lo + hi) >> 1;
        if (xs[mid] < value) lo = mid;
        else hi = mid;
    }
    return xs[hi] < value ? hi : lo;
}

function firstIndexAbove(xs, value, n) {
    let lo = 0;
    let hi = n - 1;
    if (!(xs[hi] > value)) return n - 1;
    while (hi - lo > 1) {
        const mid = (lo + hi) >> 1;
        if (xs[mid] > value) hi = mid;
        else lo = mid;
    }
    return xs[lo] > value ? lo : hi;
}

// Below this x a sample of column `bucket` certainly stays in it: short of the
// column's end by far more than rounding can move a sample.
function columnEdge(lo, hi, width, bucket) {
    return lo + (bucket + 1) * width - 1e-9 * ((bucket + 1) * width + Math.abs(lo) + Math.abs(hi));
}

// The pixel columns of [lo, hi] over ascending times: the index of the sample that
// starts each column the samples reach. Every curve of a chart has the same times, so
// the columns are found once from the times and each curve's walk reads only its own
// values. A series that only grows resumes where the last walk ended (`next`).
export function createColumnIndex(lo, hi, buckets) {
    const columns = Math.max(1, Math.floor(buckets) || 1);
    return { lo, hi, columns, width: (hi - lo) / columns, bucket: -1, edge: -Infinity, starts: [], next: -1, source: null };
}

// Walks times [from, to) into `index`.
function advanceColumns(index, xs, from, to) {
    const { lo, hi, columns, width, starts } = index;
    let { bucket, edge } = index;
    for (let i = from; i < to; i += 1) {
        const x = xs[i];
        // The column of x never decreases as x grows, so it is worked out only near a
        // column's end.
        if (!(x < edge)) {
            const b = Math.min(columns - 1, Math.max(0, Math.floor((x - lo) / width)));
            if (b !== bucket) {
                starts.push(i);
                bucket = b;
            }
            edge = columnEdge(lo, hi, width, bucket);
        }
    }
    index.bucket = bucket;
    index.edge = edge;
    index.next = to;
}

// A column's picks in sample order, each once. The lowest, highest and gap lie between
// the first and the last sample.
function pushColumn(out, xs, ys, mapX, mapY, first, a, b, c, last) {
    let t;
    if (a > b) { t = a; a = b; b = t; }
    if (b > c) { t = b; b = c; c = t; }
    if (a > b) { t = a; a = b; b = t; }
    out.push({ x: mapX(xs[first]), y: mapY(ys[first]) });
    let previous = first;
    if (a > previous) { out.push({ x: mapX(xs[a]), y: mapY(ys[a]) }); previous = a; }
    if (b > previous) { out.push({ x: mapX(xs[b]), y: mapY(ys[b]) }); previous = b; }
    if (c > previous) { out.push({ x: mapX(xs[c]), y: mapY(ys[c]) }); previous = c; }
    if (last > previous) out.push({ x: mapX(xs[last]), y: mapY(ys[last]) });
}

// The picks of samples [first, end) of one curve: first, lowest and highest (the first
// of equals), first gap and last (-1 when none). One tight loop over the values.
function summarize(ys, first, end, into) {
    let min = -1;
    let max = -1;
    let gap = -1;
    let low = 0;
    let high = 0;
    let i = first;
    for (; i < end; i += 1) {
        const y = ys[i];
        if (y !== y || y === null) {
            if (gap < 0) gap = i;
        } else break;
    }
    if (i < end) {
        min = i;
        max = i;
        low = ys[i];
        high = low;
        // A typed array holds no null: its loop leaves that test out.
        if (ArrayBuffer.isView(ys)) {
            for (i += 1; i < end; i += 1) {
                const y = ys[i];
                if (y < low) {
                    min = i;
                    low = y;
                } else if (y > high) {
                    max = i;
                    high = y;
                } else if (y !== y && gap < 0) gap = i;
            }
        } else {
            for (i += 1; i < end; i += 1) {
                const y = ys[i];
                if (y === null) {
                    if (gap < 0) gap = i;
                } else if (y < low) {
                    min = i;
                    low = y;
                } else if (y > high) {
                    max = i;
                    high = y;
                } else if (y !== y && gap < 0) gap = i;
            }
        }
    }
    into.min = min;
    into.max = max;
    into.gap = gap;
    into.low = low;
    into.high = high;
    into.last = end - 1;
}

// Pushes the column of samples [first, end): its first sample, its lowest and highest
// (the first of equals), its first gap (a missing value still breaks the line) and its
// last sample.
const columnPicks = { min: -1, max: -1, gap: -1, low: 0, high: 0, last: -1 };
function pushColumnOf(out, xs, ys, mapX, mapY, first, end) {
    summarize(ys, first, end, columnPicks);
    pushColumn(out, xs, ys, mapX, mapY, first, columnPicks.min, columnPicks.max, columnPicks.gap, end - 1);
}

// Pushes columns [from, to) of `starts` (a column ends where the next starts, the
// last one at `end`).
function pushColumns(out, xs, ys, mapX, mapY, starts, from, to, end) {
    for (let k = from; k < to; k += 1) pushColumnOf(out, xs, ys, mapX, mapY, starts[k], k + 1 < starts.length ? Math.min(starts[k + 1], end) : end);
}

// Arrays of points are built by pushing: an array made at its length has holes to the
// engine, and every later read of it (the chart library reads each point several times
// per drawing) pays for that.
const everyPoint = (xs, ys, i0, i1, mapX, mapY) => {
    const out = [];
    for (let i = i0; i <= i1; i += 1) out.push({ x: mapX(xs[i]), y: mapY(ys[i]) });
    return out;
};

// Curves over the same times thinned one after the other (a chart's curves) share the
// columns found from the times: pass one of these to each drawingPoints call. Only for
// times that do not change meanwhile.
export function createColumnCache() {
    return { xs: null, i0: -1, i1: -1, index: null };
}

function columnsOf(cache, xs, lo, hi, columns, i0, i1) {
    const hit = cache?.index;
    if (hit && cache.xs === xs && cache.i0 === i0 && cache.i1 === i1 && hit.lo === lo && hit.hi === hi && hit.columns === columns) return hit.starts;
    const index = createColumnIndex(lo, hi, columns);
    advanceColumns(index, xs, i0 + 1, i1);
    if (cache) Object.assign(cache, { xs, i0, i1, index });
    return index.starts;
}

// The points of ascending (xs, ys) worth drawing over [lo, hi] in `buckets` pixel
// columns: every point when there are few; otherwise, per column, its first, lowest,
// highest and last point (and its first gap, so a missing value still breaks the
// line), plus one neighbour outside each end so lines run to the edges. A chart of a
// million samples then gets a few thousand points and looks the same. `cache`, from
// createColumnCache, shares the columns between curves of the same times.
export function drawingPoints(xs, ys, lo, hi, buckets, mapX = (x) => x, mapY = (y) => y, cache = null) {
    const n = Math.min(xs?.length ?? 0, ys?.length ?? 0);
    if (n === 0) return [];
    const i0 = Number.isFinite(lo) ? lastIndexBelow(xs, lo, n) : 0;
    const i1 = Number.isFinite(hi) ? firstIndexAbove(xs, hi, n) : n - 1;
    const columns = Math.max(1, Math.floor(buckets) || 1);
    if (i1 - i0 + 1 <= 4 * columns || !(hi > lo)) return everyPoint(xs, ys, i0, i1, mapX, mapY);
    const out = [{ x: mapX(xs[i0]), y: mapY(ys[i0]) }];
    const starts = columnsOf(cache, xs, lo, hi, columns, i0, i1);
    pushColumns(out, xs, ys, mapX, mapY, starts, 0, starts.length, i1);
    if (i1 > i0) out.push({ x: mapX(xs[i1]), y: mapY(ys[i1]) });
    return out;
}

// A column being filled joins the picks of the samples after it: the earlier of equal
// extremes and gaps stays.
function joinPicks(column, part) {
    if (part.min >= 0 && (column.min < 0 || part.low < column.low)) {
        column.min = part.min;
        column.low = part.low;
    }
    if (part.max >= 0 && (column.max < 0 || part.high > column.high)) {
        column.max = part.max;
        column.high = part.high;
    }
    if (column.gap < 0) column.gap = part.gap;
    column.last = part.last;
}

// drawingPoints for a series that only grows, as a live run's does: each call answers
// what drawingPoints would for the samples so far, but walks only the samples added
// since the last call, so a redraw during a run (and the run's last drawing) costs the
// new samples and the columns, not the whole series. Valid while lo, hi, the column
// count and the mappings stay the same and no sample lies before lo. Thinners of
// curves over the same growing times may share one `index` (createColumnIndex with the
// same lo, hi and columns).
//
// `alsoIndexes`: more column counts over the same [lo, hi] (a chart's overview strip
// has its own width), answered by update(xs, ys, sources, k) with k = 1, 2, ...; the
// one walk over the new values serves every count.
export function createGrowingThinner(lo, hi, buckets, mapX = (x) => x, mapY = (y) => y, index = createColumnIndex(lo, hi, buckets), alsoIndexes = []) {
    // Per column count: its index, how many of its columns this curve has started, the
    // points of its closed columns after the first sample, and the column being filled.
    // The other counts keep their closed columns' picks (five sample indices each) and
    // make points of them only when asked: the overview strip asks once, at the run's end.
    const grids = [index, ...alsoIndexes].map((grid, k) => {
        if (grid.next < 0) grid.next = 1;
        return { index: grid, started: 0, closed: [], picks: k === 0 ? null : [], made: 0, open: { first: -1, min: -1, max: -1, gap: -1, low: 0, high: 0, last: -1 } };
    });
    const part = { min: -1, max: -1, gap: -1, low: 0, high: 0, last: -1 };
    let firstPoint = null;
    // Where this curve's walk stopped.
    let walked = 1;
    // The first sample past hi ends the drawing for good; -1 while there is none.
    let stop = -1;
    let xsSeen = null;
    let ysSeen = null;

    const closeOpen = (grid, xs, ys) => {
        const { open } = grid;
        if (open.first >= 0) {
            if (grid.picks) grid.picks.push(open.first, open.min, open.max, open.gap, open.last);
            else pushColumn(grid.closed, xs, ys, mapX, mapY, open.first, open.min, open.max, open.gap, open.last);
        }
        open.first = -1;
    };
    // Walks this curve's values up to `end`, in parts between the column starts of
    // every count.
    const walk = (xs, ys, end) => {
        for (const grid of grids) {
            const { index: g } = grid;
            if (g.source !== null && g.source !== xsSeen) throw new Error('a column index follows one series of times');
            g.source = xsSeen;
            if (g.next < end) advanceColumns(g, xs, g.next, end);
        }
        while (walked < end) {
            // The next column start of any count, before end.
            let to = end;
            for (const grid of grids) {
                const at = grid.index.starts[grid.started];
                if (at !== undefined && at < to) to = at;
            }
            if (to > walked) {
                summarize(ys, walked, to, part);
                for (const grid of grids) joinPicks(grid.open, part);
            }
            if (to < end) {
                for (const grid of grids) {
                    if (grid.index.starts[grid.started] !== to) continue;
                    closeOpen(grid, xs, ys);
                    grid.open.first = to;
                    grid.open.min = -1;
                    grid.open.max = -1;
                    grid.open.gap = -1;
                    grid.started += 1;
                }
            }
            walked = to;
        }
    };

    return {
        // `sources` names the series followed when xs and ys are views renewed as it
        // grows; by default the arrays themselves, which then only grow in place. `k`:
        // the column count answered (0: `buckets`, then those of `alsoIndexes`).
        update(xs, ys, sources = null, k = 0) {
            const xsNow = sources ? sources.xs : xs;
            const ysNow = sources ? sources.ys : ys;
            if (xsSeen !== null && (xsNow !== xsSeen || ysNow !== ysSeen)) throw new Error('a growing thinner follows one series');
            xsSeen = xsNow;
            ysSeen = ysNow;
            const n = Math.min(xs.length, ys.length);
            if (n === 0) return [];
            if (stop < 0 && Number.isFinite(hi) && xs[n - 1] > hi) stop = firstIndexAbove(xs, hi, n);
            const end = stop >= 0 ? stop : n - 1;
            firstPoint ??= { x: mapX(xs[0]), y: mapY(ys[0]) };
            walk(xs, ys, end);
            const grid = grids[k];
            if (end + 1 <= 4 * grid.index.columns || !(hi > lo)) return everyPoint(xs, ys, 0, end, mapX, mapY);
            const { picks } = grid;
            if (picks) {
                for (let at = grid.made; at < picks.length; at += 5) {
                    pushColumn(grid.closed, xs, ys, mapX, mapY, picks[at], picks[at + 1], picks[at + 2], picks[at + 3], picks[at + 4]);
                }
                grid.made = picks.length;
            }
            const out = [firstPoint];
            for (const point of grid.closed) out.push(point);
            const { open } = grid;
            if (open.first >= 0) pushColumn(out, xs, ys, mapX, mapY, open.first, open.min, open.max, open.gap, open.last);
            if (end > 0) out.push({ x: mapX(xs[end]), y: mapY(ys[end]) });
            return out;
        },
    };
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
