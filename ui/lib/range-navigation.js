// Moving through one x range of a chart: the full range of the data, the range shown,
// a stack of earlier ranges for Escape, a position line, the overview strip's handles,
// interpolation at the position and thinning for small drawings. Pure arithmetic,
// shared by every chart that zooms and pans over x.

export const EPSILON = 1e-9;
export const DEFAULT_MAX_ZOOM_STACK_DEPTH = 10;

// The (x, y) pairs of two columns whose values are both finite, in order.
export function finitePoints(xValues, yValues) {
    const n = Math.min(xValues?.length ?? 0, yValues?.length ?? 0);
    const points = [];
    for (let i = 0; i < n; i += 1) {
        const x = xValues[i];
        const y = yValues[i];
        if (typeof x === 'number' && typeof y === 'number' && Number.isFinite(x) && Number.isFinite(y)) {
            points.push({ x, y });
        }
    }
    return points;
}

// At most about one point per pixel of the drawing (at least 50): the first point,
// every step-th from index step while below n - step, and the last.
export function thinPoints(points, width) {
    const n = points.length;
    const w = Math.max(50, Number.isFinite(width) && width > 0 ? width : 300);
    const target = Math.max(50, Math.min(w, n));
    if (n <= target) return points;
    const step = Math.ceil(n / target);
    const kept = [points[0]];
    for (let i = step; i < n - step; i += step) kept.push(points[i]);
    kept.push(points[n - 1]);
    return kept;
}

// [smallest x, largest x]; equal ends become [x, x + 1]; null when either is not finite.
export function fullRangeOf(xValues) {
    let start = Infinity;
    let end = -Infinity;
    for (const x of xValues ?? []) {
        if (typeof x !== 'number' || Number.isNaN(x)) continue;
        if (x < start) start = x;
        if (x > end) end = x;
    }
    if (!Number.isFinite(start) || !Number.isFinite(end)) return null;
    if (start === end) end = start + 1;
    return { start, end };
}

// Linear interpolation of y at x over ascending x values. `hint` is where the last
// search ended (moving positions stay near it); answers {value, index}, value null
// when there is none.
export function interpolateAt(xValues, yValues, position, hint = 0) {
    const n = Math.min(xValues?.length ?? 0, yValues?.length ?? 0);
    if (n === 0 || !Number.isFinite(position)) return { value: null, index: hint };
    if (position <= xValues[0]) return { value: yValues[0], index: 0 };
    if (position >= xValues[n - 1]) return { value: yValues[n - 1], index: Math.max(0, n - 2) };
    if (n === 1) return { value: yValues[0], index: 0 };
    let i = Math.min(Math.max(0, Number.isInteger(hint) ? hint : 0), n - 2);
    while (i < n - 2 && xValues[i + 1] < position) i += 1;
    while (i > 0 && xValues[i] > position) i -= 1;
    const x0 = xValues[i];
    const x1 = xValues[i + 1];
    if (!Number.isFinite(x0) || !Number.isFinite(x1) || x0 === x1) return { value: yValues[i], index: i };
    const t = (position - x0) / (x1 - x0);
    return { value: yValues[i] + (yValues[i + 1] - yValues[i]) * t, index: i };
}

const clamp = (value, low, high) => Math.min(high, Math.max(low, value));
const sameRange = (a, b) => Math.abs(a.start - b.start) <= EPSILON && Math.abs(a.stop - b.stop) <= EPSILON;

export class RangeNavigator {
    constructor({ maxZoomStackDepth = DEFAULT_MAX_ZOOM_STACK_DEPTH } = {}) {
        this.maxZoomStackDepth = maxZoomStackDepth;
        this.fullRangeStart = 0;
        this.fullRangeEnd = 0;
        this.rangeStart = 0;
        this.rangeStop = 0;
        this.zoomStack = [];
        this.position = null;
    }

    get range() {
        return { start: this.rangeStart, stop: this.rangeStop };
    }

    // New data: the full range from its x values; the shown range kept (clamped) when
    // asked and still meaningful, else the full range with an empty stack. Answers
    // false when the x values have no finite range (nothing changes then).
    setData(xValues, preserveViewState) {
        const full = fullRangeOf(xValues);
        if (!full) return false;
        this.fullRangeStart = full.start;
        this.fullRangeEnd = full.end;
        if (!preserveViewState || this.rangeStart === this.rangeStop) {
            this.showFullRange();
        } else {
            const start = clamp(this.rangeStart, full.start, full.end);
            const stop = clamp(this.rangeStop, full.start, full.end);
            if (stop > start) {
                this.rangeStart = start;
                this.rangeStop = stop;
            } else {
                this.rangeStart = full.start;
                this.rangeStop = full.end;
            }
        }
        if (this.position === null || this.position < full.start || this.position > full.end) {
            this.position = this.rangeStart;
        }
        return true;
    }

    showFullRange() {
        this.rangeStart = this.fullRangeStart;
        this.rangeStop = this.fullRangeEnd;
        this.zoomStack = [];
    }

    pushZoom(range) {
        if (!Number.isFinite(range.start) || !Number.isFinite(range.stop) || range.stop <= range.start) return;
        const newest = this.zoomStack[this.zoomStack.length - 1];
        if (newest && sameRange(newest, range)) return;
        this.zoomStack.push({ start: range.start, stop: range.stop });
        while (this.zoomStack.length > this.maxZoomStackDepth) this.zoomStack.shift();
    }

    // Shows [start, stop] clamped into the full range; answers whether anything changed.
    apply(start, stop, { preserveZoomStack = false } = {}) {
        if (!Number.isFinite(start) || !Number.isFinite(stop)) return false;
        const s = clamp(start, this.fullRangeStart, this.fullRangeEnd);
        const e = clamp(stop, this.fullRangeStart, this.fullRangeEnd);
        if (!(e > s)) return false;
        const next = { start: s, stop: e };
        if (!sameRange(next, this.range) && !preserveZoomStack) this.pushZoom(this.range);
        this.rangeStart = s;
        this.rangeStop = e;
        if (this.position !== null && this.position < s) this.position = s;
        if (this.position !== null && this.position > e) this.position = e;
        return true;
    }

    // Escape: back to the previous range, or to the full range when there is none.
    escape() {
        const previous = this.zoomStack.pop();
        if (previous) {
            this.apply(previous.start, previous.stop, { preserveZoomStack: true });
        } else {
            this.showFullRange();
        }
    }

    // Answers whether the position moved (by more than 1e-9).
    setPosition(value) {
        if (!Number.isFinite(value)) return false;
        const next = clamp(value, this.fullRangeStart, this.fullRangeEnd);
        if (this.position !== null && Math.abs(next - this.position) < EPSILON) return false;
        this.position = next;
        return true;
    }

    minimumSpan() {
        return Math.max((this.fullRangeEnd - this.fullRangeStart) * 1e-6, EPSILON);
    }

    // What a press on the overview strip does, from the pixels of the range's ends:
    // "start" or "end" (a handle, within `handle` px), "move" (inside), "centre" (outside).
    overviewHit(pixel, startPixel, stopPixel, handle = 8) {
        if (Math.abs(pixel - startPixel) <= handle) return 'start';
        if (Math.abs(pixel - stopPixel) <= handle) return 'end';
        if (pixel > startPixel && pixel < stopPixel) return 'move';
        return 'centre';
    }

    // The range a drag of the overview strip asks for, from the value under the pointer.
    overviewDrag(kind, value, origin) {
        const min = this.minimumSpan();
        const { start, stop } = origin.range;
        const width = stop - start;
        switch (kind) {
        case 'start':
            return { start: clamp(value, this.fullRangeStart, stop - min), stop };
        case 'end':
            return { start, stop: clamp(value, start + min, this.fullRangeEnd) };
        case 'move': {
            const s = clamp(value - origin.offset, this.fullRangeStart, this.fullRangeEnd - width);
            return { start: s, stop: s + width };
        }
        default: {
            const s = clamp(value - width / 2, this.fullRangeStart, this.fullRangeEnd - width);
            return { start: s, stop: s + width };
        }
        }
    }
}

// ---- navigation over a fixed domain ----------------------------------------------------
// The charts whose overview always shows a whole domain (the calibration details, the
// sensitivity curves, the uncertainty target): a window inside the domain at least
// max(0.1 % of it, 1e-9) wide, a zoom stack of 20 and Escape. The option sets below hold
// what differs between these charts.

export const DOMAIN_STACK_DEPTH = 20;

export const NAVIGATION_OPTIONS = Object.freeze({
    calibrationDetail: Object.freeze({ overviewLimit: 500, idleCursor: 'col-resize', escapeAfterOverview: 'pop', evenTicks: true, overviewFollowsLegend: true }),
    sensitivity: Object.freeze({ overviewLimit: 600, idleCursor: 'default', escapeAfterOverview: 'reset', evenTicks: false, overviewFollowsLegend: false }),
    uncertainty: Object.freeze({ overviewLimit: 500, idleCursor: 'col-resize', escapeAfterOverview: 'pop', evenTicks: true, overviewFollowsLegend: true }),
});

export const minimumWindowWidth = (min, max) => Math.max((max - min) * 0.001, EPSILON);

// [start, stop] clamped into [min, max] and widened to the minimum width; null when the
// domain or a value is unusable.
export function normaliseRange(start, stop, min, max) {
    if (![start, stop, min, max].every(Number.isFinite) || !(max > min)) return null;
    let s = clamp(start, min, max);
    let e = clamp(stop, min, max);
    const w = minimumWindowWidth(min, max);
    if (e - s < w) {
        e = Math.min(max, s + w);
        s = Math.max(min, e - w);
    }
    return e > s ? { start: s, stop: e } : null;
}

// At most `limit` points: the first, every step-th from index step while below
// n - step (step = ceil(n / limit)), and the last.
export function thinToLimit(points, limit) {
    const n = points.length;
    if (n <= limit) return points;
    const step = Math.ceil(n / limit);
    const kept = [points[0]];
    for (let i = step; i < n - step; i += step) kept.push(points[i]);
    kept.push(points[n - 1]);
    return kept;
}

// The domain of the sensitivity curves: the simulation range, else 0 to 100.
export function sensitivityDomain(from, till) {
    let [min, max] = Number.isFinite(from) && Number.isFinite(till) ? [from, till] : [0, 100];
    if (!(max > min)) [min, max] = [0, 1];
    return { min, max };
}

// The domain of the uncertainty target chart and of the calibration details: the first
// usable of the given candidates ({min, max}), else 0 to 1; a maximum not above the
// minimum moves to minimum + 1.
export function firstUsableDomain(...candidates) {
    for (const c of candidates) {
        if (c && Number.isFinite(c.min) && Number.isFinite(c.max) && c.max > c.min) return { min: c.min, max: c.max };
    }
    return { min: 0, max: 1 };
}

export class DomainNavigator {
    constructor(options = NAVIGATION_OPTIONS.uncertainty) {
        this.options = options;
        this.domainMin = 0;
        this.domainMax = 1;
        this.start = NaN;
        this.stop = NaN;
        this.stack = [];
        this.adjustedByOverview = false;
    }

    get minimumWidth() {
        return minimumWindowWidth(this.domainMin, this.domainMax);
    }

    get isWholeDomain() {
        return Math.abs(this.start - this.domainMin) <= EPSILON && Math.abs(this.stop - this.domainMax) <= EPSILON;
    }

    // A new domain: the window and the stack kept where they still fit, else the whole domain.
    setDomain(min, max) {
        this.domainMin = min;
        this.domainMax = max;
        const kept = normaliseRange(this.start, this.stop, min, max);
        if (!kept) {
            this.start = min;
            this.stop = max;
            this.stack = [];
            return;
        }
        this.start = kept.start;
        this.stop = kept.stop;
        this.stack = this.stack.map((r) => normaliseRange(r.start, r.stop, min, max)).filter(Boolean).slice(-DOMAIN_STACK_DEPTH);
    }

    // Answers whether the window changed.
    setRange(start, stop, { keepStack = false, fromOverview = false } = {}) {
        const next = normaliseRange(start, stop, this.domainMin, this.domainMax);
        if (!next) return false;
        if (Math.abs(next.start - this.start) <= EPSILON && Math.abs(next.stop - this.stop) <= EPSILON) return false;
        if (!keepStack) this.stack = [];
        this.adjustedByOverview = fromOverview;
        this.start = next.start;
        this.stop = next.stop;
        return true;
    }

    // The end of a drag selection: the current window goes on the stack.
    zoomTo(start, stop) {
        if (!normaliseRange(start, stop, this.domainMin, this.domainMax)) return false;
        if (Number.isFinite(this.start) && Number.isFinite(this.stop)) {
            this.stack.push({ start: this.start, stop: this.stop });
            while (this.stack.length > DOMAIN_STACK_DEPTH) this.stack.shift();
        }
        return this.setRange(start, stop, { keepStack: true });
    }

    showWholeDomain() {
        this.stack = [];
        this.start = this.domainMin;
        this.stop = this.domainMax;
        this.adjustedByOverview = false;
    }

    // Escape after the picker and the drag: 'pop', 'reset' or null when nothing applies.
    escape() {
        const popAllowed = !(this.options.escapeAfterOverview === 'reset' && this.adjustedByOverview);
        if (this.stack.length > 0 && popAllowed) {
            const previous = this.stack.pop();
            this.setRange(previous.start, previous.stop, { keepStack: true });
            return 'pop';
        }
        if (!this.isWholeDomain) {
            this.showWholeDomain();
            return 'reset';
        }
        return null;
    }

    // What a press on the overview does, from pixels: 'start', 'stop', 'move' or 'outside'.
    overviewHit(pixel, startPixel, stopPixel, handle = 4.5) {
        if (Math.abs(pixel - startPixel) <= handle) return 'start';
        if (Math.abs(pixel - stopPixel) <= handle) return 'stop';
        if (pixel > startPixel && pixel < stopPixel) return 'move';
        return 'outside';
    }

    // The window a drag on the overview asks for; `grab` is the value where a move began
    // and `origin` the window then.
    overviewDrag(kind, value, origin, grab) {
        const w = this.minimumWidth;
        const { domainMin: min, domainMax: max } = this;
        if (kind === 'start') return { start: clamp(value, min, origin.stop - w), stop: origin.stop };
        if (kind === 'stop') return { start: origin.start, stop: clamp(value, origin.start + w, max) };
        const width = origin.stop - origin.start;
        let start = value - (grab - origin.start);
        if (start < min) start = min;
        if (start + width > max) start = max - width;
        return { start, stop: start + width };
    }

    // A click outside the window centres one of the same width on the value.
    centreOn(value) {
        const width = this.stop - this.start;
        let start = value - width / 2;
        if (start < this.domainMin) start = this.domainMin;
        if (start + width > this.domainMax) start = this.domainMax - width;
        return { start, stop: start + width };
    }
}
