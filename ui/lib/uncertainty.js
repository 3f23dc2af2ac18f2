// The Uncertainty page's rules without a page: the progress texts, what each run event
// does to the run state, the serialised chart refresh passes, the target distribution
// curves with their paired legend entries and shaded bands, the source histogram and
// the average-variance curves on a logarithmic axis. Everything here is importable in
// Node.

// The section, its records and the run count are the analysis pages' shared records.
import { uncertaintyRunCount as runCount } from './analysis-records.js';
import { bandPolygon } from './calibration-charts.js';
import { logTickCallback } from './ticks.js';

export const PROGRESS_LABEL = 'Uncertainty analysis';
export const NO_STATISTICS = 'No run statistics available yet';

const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);

// ---- progress --------------------------------------------------------------------------

// {value, total, percent, text} of the progress bar: the value clamped into [0, total].
export function progressView(state) {
    const total = runCount(state.uncertaintyProgressTotal, state.simulationNumber);
    const raw = isNumber(state.uncertaintyProgressCurrent) ? state.uncertaintyProgressCurrent : 0;
    const value = Math.min(total, Math.max(0, Math.floor(raw)));
    const percent = total > 0 ? (value / total) * 100 : 0;
    return { value, total, percent, text: `${PROGRESS_LABEL} - ${value} of ${total}` };
}

// The statistics tooltip: while running the live duration and runs, else the last run's.
export function statisticsLines(state, { running, nowMs }) {
    const title = running ? 'Current uncertainty analysis run' : 'Last uncertainty analysis run';
    const duration = running
        ? (isNumber(state.uncertaintyRunStartedAt) ? Math.max(0, nowMs - state.uncertaintyRunStartedAt) / 1000 : null)
        : state.lastUncertaintyDurationSeconds;
    const runs = running ? Math.trunc(state.uncertaintyProgressCurrent ?? 0) : state.lastUncertaintySimulationRuns;
    const hasDuration = isNumber(duration);
    const hasRuns = isNumber(runs);
    const gaugeTitle = hasDuration ? `${title}: ${duration.toFixed(3)} s` : NO_STATISTICS;
    if (!hasDuration && !hasRuns) return { title, rows: [], text: NO_STATISTICS, gaugeTitle };
    return {
        title,
        rows: [['Duration', hasDuration ? `${duration.toFixed(3)} s` : 'n/a'], ['Simulation runs', hasRuns ? String(Math.max(0, Math.trunc(runs))) : 'n/a']],
        text: null,
        gaugeTitle,
    };
}

// ---- run events --------------------------------------------------------------------------
// Each returns the fields to change and what to redraw: `draw` is 'main' (re-render the
// main content: results have just become available), 'charts' (refresh them) or null.

const floorPositive = (v) => (isNumber(v) && v > 0 ? Math.floor(v) : null);
const lastStatistics = (payload, runs) => ({
    lastUncertaintyDurationSeconds: isNumber(payload?.durationSeconds) ? payload.durationSeconds : null,
    lastUncertaintySimulationRuns: runs,
});

export function onStarted(state, payload, nowMs) {
    return {
        changes: {
            isUncertaintyRunning: true,
            uncertaintyRunStartedAt: isNumber(state.uncertaintyRunStartedAt) ? state.uncertaintyRunStartedAt : nowMs,
            uncertaintyProgressTotal: floorPositive(payload?.totalSimulations),
            uncertaintyProgressCurrent: 0,
        },
        draw: 'charts',
    };
}

export function onProgress(state, payload) {
    const changes = {};
    const total = floorPositive(payload?.totalSimulations);
    if (total !== null) changes.uncertaintyProgressTotal = total;
    const done = payload?.completedSimulations;
    if (!isNumber(done) || done < 0) return { changes, draw: null, ignored: true };
    changes.uncertaintyProgressCurrent = Math.floor(done);
    const available = state.uncertaintyResultsAvailable || changes.uncertaintyProgressCurrent > 0;
    changes.uncertaintyResultsAvailable = available;
    return { changes, draw: available && !state.uncertaintyResultsAvailable ? 'main' : 'charts' };
}

export function onCompleted(state, payload) {
    const count = runCount(state.uncertaintyProgressTotal, state.simulationNumber);
    const available = state.uncertaintyResultsAvailable || count > 0;
    return {
        changes: {
            isUncertaintyRunning: false,
            uncertaintyProgressCurrent: count,
            uncertaintyResultsAvailable: available,
            ...lastStatistics(payload, count),
        },
        draw: available && !state.uncertaintyResultsAvailable ? 'main' : 'charts',
    };
}

// The bar stays where the run stopped.
export function onStopped(state, payload) {
    const progress = Math.max(0, Math.floor(state.uncertaintyProgressCurrent ?? 0));
    return {
        changes: {
            isUncertaintyRunning: false,
            uncertaintyResultsAvailable: Boolean(state.uncertaintyResultsAvailable) || progress > 0,
            ...lastStatistics(payload, progress),
        },
        draw: 'charts',
    };
}

// The bar returns to 0; results already computed stay visible.
export function onFailed(state, payload) {
    const progress = Math.max(0, Math.floor(state.uncertaintyProgressCurrent ?? 0));
    const message = typeof payload?.message === 'string' && payload.message !== '' ? payload.message : null;
    return {
        changes: {
            isUncertaintyRunning: false,
            uncertaintyProgressTotal: null,
            uncertaintyProgressCurrent: 0,
            uncertaintyResultsAvailable: Boolean(state.uncertaintyResultsAvailable) || progress > 0,
            ...lastStatistics(payload, progress),
        },
        draw: 'charts',
        alert: message,
    };
}

export const RUN_EVENTS = Object.freeze({
    'uncertainty-started': onStarted,
    'uncertainty-progress': onProgress,
    'uncertainty-completed': onCompleted,
    'uncertainty-stopped': onStopped,
    'uncertainty-failed': onFailed,
});

// ---- refresh passes ----------------------------------------------------------------------

// At most one pass runs; every request made meanwhile collapses into one more pass. While
// the page is hidden nothing is fetched: the request is remembered until it is shown.
export class RefreshPasses {
    constructor({ isHidden, runPass }) {
        this.isHidden = isHidden;
        this.runPass = runPass;
        this.running = false;
        this.pending = false;
        this.pendingWhenVisible = false;
        this.passes = 0;
    }

    async request({ force = false } = {}) {
        if (!force && this.isHidden()) {
            this.pendingWhenVisible = true;
            return;
        }
        this.pendingWhenVisible = false;
        this.pending = true;
        if (this.running) return;
        this.running = true;
        try {
            while (this.pending) {
                this.pending = false;
                if (!force && this.isHidden()) {
                    this.pendingWhenVisible = true;
                    break;
                }
                this.passes += 1;
                await this.runPass();
            }
        } finally {
            this.running = false;
        }
    }
}

// ---- the target distribution -------------------------------------------------------------

export const TARGET_CURVES = Object.freeze([
    Object.freeze({ label: 'Max', key: 'maximumValues', colour: '#757575', order: 30 }),
    Object.freeze({ label: '95', key: 'percentile95Values', colour: '#6CCC15', order: 10 }),
    Object.freeze({ label: '50', key: 'percentile50Values', colour: '#B8B8B8', order: 10 }),
    Object.freeze({ label: 'Mean', key: 'meanValues', colour: '#FFFFFF', order: 10 }),
    Object.freeze({ label: '5', key: 'percentile5Values', colour: '#6CCC15', order: 10 }),
    Object.freeze({ label: 'Min', key: 'minimumValues', colour: '#757575', order: 30 }),
]);
export const LEGEND_ORDER = Object.freeze(TARGET_CURVES.map((c) => c.label));
export const LEGEND_PARTNERS = Object.freeze({ Max: 'Min', Min: 'Max', 95: '5', 5: '95' });
export const BANDS = Object.freeze([
    Object.freeze({ upper: 'Max', lower: 'Min', fill: 'rgba(117, 117, 117, 0.5)' }),
    Object.freeze({ upper: '95', lower: '5', fill: 'rgba(108, 204, 21, 0.2)' }),
]);

const valueAt = (ys, i) => (ys[i] === null || ys[i] === undefined ? NaN : Number(ys[i]));

// The six curves of a target answer, x converted by `toDisplay`; each curve pairs the
// independent values index by index up to the shorter array. `indices` (ascending)
// keeps only those time points, the same for every curve so the bands stay aligned.
export function targetCurves(answer, { toDisplay = (x) => x, hidden = {}, indices = null } = {}) {
    const xs = Array.isArray(answer?.independentValues) ? answer.independentValues : [];
    const shown = new Map();
    const xAt = (i) => {
        let x = shown.get(i);
        if (x === undefined) {
            x = toDisplay(Number(xs[i]));
            shown.set(i, x);
        }
        return x;
    };
    return TARGET_CURVES.map((curve) => {
        const ys = Array.isArray(answer?.[curve.key]) ? answer[curve.key] : [];
        const n = Math.min(xs.length, ys.length);
        const data = [];
        if (indices) {
            for (const i of indices) if (i < n) data.push({ x: xAt(i), y: valueAt(ys, i) });
        } else {
            for (let i = 0; i < n; i += 1) data.push({ x: xAt(i), y: valueAt(ys, i) });
        }
        return { label: curve.label, colour: curve.colour, order: curve.order, data, hidden: hidden[curve.label] === false };
    });
}

// The time points of a target worth drawing over [lo, hi] in `columns` pixel columns,
// shared by all its curves: every point when there are few; otherwise, per column, the
// first and last point and each curve's lowest, highest and first missing one, plus one
// point beyond each end so the lines run to the edges. A run of a million time points
// then draws a few thousand, looks the same, and its bands stay index-aligned.
export function targetDrawingIndices(answer, lo, hi, columns) {
    const xs = Array.isArray(answer?.independentValues) ? answer.independentValues : [];
    const series = TARGET_CURVES.map((c) => (Array.isArray(answer?.[c.key]) ? answer[c.key] : []));
    const n = Math.min(xs.length, ...series.map((ys) => ys.length));
    if (n === 0) return [];
    let i0 = 0;
    let i1 = n - 1;
    if (Number.isFinite(lo)) while (i0 + 1 < n && Number(xs[i0 + 1]) < lo) i0 += 1;
    if (Number.isFinite(hi)) {
        let a = i0;
        let b = n - 1;
        while (a < b) {
            const mid = (a + b) >> 1;
            if (Number(xs[mid]) > hi) b = mid;
            else a = mid + 1;
        }
        i1 = a;
    }
    const buckets = Math.max(1, Math.floor(columns) || 1);
    const all = [];
    if (i1 - i0 + 1 <= 4 * buckets || !(hi > lo)) {
        for (let i = i0; i <= i1; i += 1) all.push(i);
        return all;
    }
    const width = (hi - lo) / buckets;
    const picked = new Set();
    const mins = new Array(series.length);
    const maxs = new Array(series.length);
    const gaps = new Array(series.length);
    let bucket = -1;
    let first = -1;
    let last = -1;
    const flush = () => {
        if (first < 0) return;
        picked.add(first);
        picked.add(last);
        for (let k = 0; k < series.length; k += 1) {
            if (mins[k] >= 0) picked.add(mins[k]);
            if (maxs[k] >= 0) picked.add(maxs[k]);
            if (gaps[k] >= 0) picked.add(gaps[k]);
        }
    };
    picked.add(i0);
    for (let i = i0 + 1; i < i1; i += 1) {
        const b = Math.min(buckets - 1, Math.max(0, Math.floor((Number(xs[i]) - lo) / width)));
        if (b !== bucket) {
            flush();
            bucket = b;
            first = i;
            mins.fill(-1);
            maxs.fill(-1);
            gaps.fill(-1);
        }
        last = i;
        for (let k = 0; k < series.length; k += 1) {
            const y = valueAt(series[k], i);
            if (Number.isNaN(y)) {
                if (gaps[k] < 0) gaps[k] = i;
            } else {
                if (mins[k] < 0 || y < valueAt(series[k], mins[k])) mins[k] = i;
                if (maxs[k] < 0 || y > valueAt(series[k], maxs[k])) maxs[k] = i;
            }
        }
    }
    flush();
    picked.add(i1);
    return [...picked].sort((a, b) => a - b);
}

// A legend click: the entry and its partner both take the opposite of the clicked
// entry's visibility. Answers the labels and their new visibility.
export function legendToggle(label, clickedVisible) {
    const visible = !clickedVisible;
    const changes = { [label]: visible };
    const partner = LEGEND_PARTNERS[label];
    if (partner) changes[partner] = visible;
    return changes;
}

// The outline of a band between two visible curves: the upper curve forwards, the lower
// one backwards at the upper curve's x; null below two index-aligned valid points.
export function bandOutline(upper, lower) {
    const outline = bandPolygon(upper, lower);
    if (!outline) return null;
    const half = outline.length / 2;
    for (let i = 0; i < half; i += 1) outline[half + i] = { x: outline[half - 1 - i].x, y: outline[half + i].y };
    return outline;
}

// The bands to fill for the given curves ({label, data, visible}), in drawing order.
export function visibleBands(curves) {
    const byLabel = new Map(curves.map((c) => [c.label, c]));
    const bands = [];
    for (const band of BANDS) {
        const upper = byLabel.get(band.upper);
        const lower = byLabel.get(band.lower);
        if (!upper?.visible || !lower?.visible) continue;
        const outline = bandOutline(upper.data, lower.data);
        if (outline) bands.push({ ...band, outline });
    }
    return bands;
}

export function validPointCount(points) {
    let n = 0;
    for (const p of points) if (isNumber(p?.x) && isNumber(p?.y)) n += 1;
    return n;
}

// ---- the source histogram ----------------------------------------------------------------

const pairs = (xs, ys) => {
    const a = Array.isArray(xs) ? xs : [];
    const b = Array.isArray(ys) ? ys : [];
    const n = Math.min(a.length, b.length);
    const out = [];
    for (let i = 0; i < n; i += 1) out.push({ x: Number(a[i]), y: Number(b[i]) });
    return out;
};

export function sourceCurves(answer) {
    return [
        { label: 'Final', colour: '#FFFFFF', order: 2, data: pairs(answer?.finalX, answer?.finalY) },
        { label: 'Done', colour: '#6CCC15', order: 1, data: pairs(answer?.doneX, answer?.doneY) },
    ];
}

// ---- the average variance ----------------------------------------------------------------

export const VARIANCE_PALETTE = Object.freeze(['#5DCECC', '#5DB8E5', '#5D85E5', '#B65DE5', '#E5705D', '#E5A85D', '#E5D85D', '#B8B8B8', '#000000']);
export const VARIANCE_TEXTS = Object.freeze({
    noTargets: 'Add target components to view average variance over evaluations.',
    noResults: 'Average variance curves will appear as simulations progress.',
    notPositive: 'Average variance curves require positive values for logarithmic scaling.',
    failed: 'Failed to load average variance data.',
});

// `targets` are {name, position, label} in display order; `answers` the answer of each
// (null when its call failed). Answers {datasets} or {message}.
export function averageVarianceCurves(targets, answers) {
    const kept = [];
    targets.forEach((target, i) => {
        const answer = answers[i];
        if (answer && answer.available) kept.push({ target, answer });
    });
    if (kept.length === 0) return { message: VARIANCE_TEXTS.noResults };
    const datasets = [];
    kept.forEach(({ target, answer }, k) => {
        const points = [];
        const xs = Array.isArray(answer.evaluationNumbers) ? answer.evaluationNumbers : [];
        const ys = Array.isArray(answer.averageVarianceValues) ? answer.averageVarianceValues : [];
        const n = Math.min(xs.length, ys.length);
        for (let i = 0; i < n; i += 1) {
            const x = Number(xs[i]);
            const y = ys[i] === null ? NaN : Number(ys[i]);
            if (Number.isFinite(x) && Number.isFinite(y) && y > 0) points.push({ x, y });
        }
        if (points.length === 0) return;
        datasets.push({
            label: target.label || `Target ${k + 1}`,
            colour: VARIANCE_PALETTE[target.position % VARIANCE_PALETTE.length],
            data: points,
        });
    });
    if (datasets.length === 0) return { message: VARIANCE_TEXTS.notPositive };
    return { datasets };
}

// Ticks of the logarithmic axis: powers of ten, or more steps when the variance stays
// within a decade; exponential from 1e5 and below 1e-4.
export const varianceTickLabel = logTickCallback(100000);

// ---- the top chart's choice --------------------------------------------------------------

export const TOP_TEXTS = Object.freeze({
    select: 'Select a source or target component to see results of the analysis',
    sourceDisabled: 'Source component has been disabled',
    targetDisabled: 'Target component has been disabled',
    noBackend: 'Uncertainty backend is not available.',
    noResults: 'No results available',
    targetFailed: 'Failed to load target uncertainty data.',
    sourceFailed: 'Failed to load source distribution data.',
});

// What the top panel shows: {kind: 'source' | 'target', record} or {message}.
export function topChoice({ active, source, target, hasShell }) {
    let choice = null;
    if (active === 'source' && source) choice = source.enabled === false ? { message: TOP_TEXTS.sourceDisabled } : { kind: 'source', record: source };
    else if (active === 'target' && target) choice = target.enabled === false ? { message: TOP_TEXTS.targetDisabled } : { kind: 'target', record: target };
    else return { message: TOP_TEXTS.select };
    if (choice.kind && !hasShell) return { message: TOP_TEXTS.noBackend };
    return choice;
}
