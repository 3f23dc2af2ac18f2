// A simulation run as the page follows it, without a page: the streamed series (kept
// in place, with their finite extremes), the counters and light convergence of the
// run's events, the progress texts, the statistics note and the chart throttle.

export const CONVERGENCE_THRESHOLD = 0.05;
export const MAX_RAY_BUDGET = 4294967295;
export const CHART_REDRAW_INTERVAL_MS = 500;

// ---- the streamed series ---------------------------------------------------------------

// One component's stored values, kept in a Float64Array that doubles when full: a run
// streams millions of samples per component, and appending to plain arrays (and the
// collector walking them) cost far more than the run's own arithmetic. `values` is a
// view of the samples so far, made again only when the count changed: it reads like an
// array (length, indexing, at) and never copies. A view taken earlier keeps the samples
// it had; readers that follow a growing series across appends hold the series itself.
// min and max are the finite extremes so far.
const INITIAL_CAPACITY = 1024;
// Each growth copies the samples so far into fresh memory; growing fourfold copies a
// third of the final series in all (doubling copies all of it once more). The part not
// yet written is never touched, so the larger reserve costs address space only.
const GROWTH = 4;
// The most samples a run's expected length reserves at once, over a batch's series
// together (512 MB of doubles); longer runs grow as they stream.
const MAX_EXPECTED_SAMPLES = 2 ** 26;
// How far past the samples needed a series grows at once to its expected length.
const EXPECTED_REACH = 16;

const sampleOf = (raw) => (raw === null || raw === undefined ? Number.NaN : Number(raw));

export class RunSeries {
    constructor(name) {
        this.name = name;
        this.length = 0;
        this.data = new Float64Array(0);
        this.view = null;
        this.min = Infinity;
        this.max = -Infinity;
    }

    get values() {
        let view = this.view;
        if (view === null || view.length !== this.length) {
            view = this.data.subarray(0, this.length);
            this.view = view;
        }
        return view;
    }

    // Replaces the samples with a whole series: a Float64Array is adopted as it is
    // (several series may share one), anything else is converted.
    set values(list) {
        const data = list instanceof Float64Array ? list : Float64Array.from(list ?? [], sampleOf);
        this.data = data;
        this.length = data.length;
        this.view = null;
        let min = Infinity;
        let max = -Infinity;
        for (let i = 0; i < data.length; i += 1) {
            const v = data[i];
            if (v < min) min = v;
            if (v > max) max = v;
        }
        this.min = min;
        this.max = max;
    }

    // `expected`: the series' final length when it can be told. When it covers what is
    // needed and is not far beyond it (an estimate early in a run may be far off), the
    // series grows straight to it.
    reserve(count, expected = 0) {
        const needed = this.length + count;
        if (needed <= this.data.length) return;
        const capacity = expected >= needed && expected <= EXPECTED_REACH * needed
            ? expected : Math.max(needed, this.data.length * GROWTH, INITIAL_CAPACITY);
        const grown = new Float64Array(capacity);
        grown.set(this.data.subarray(0, this.length));
        this.data = grown;
        this.view = null;
    }

    append(values, expected = 0) {
        const count = values.length;
        this.reserve(count, expected);
        const target = this.data;
        const offset = this.length;
        let { min, max } = this;
        for (let i = 0; i < count; i += 1) {
            const raw = values[i];
            const v = typeof raw === 'number' ? raw : sampleOf(raw);
            target[offset + i] = v;
            if (v < min) min = v;
            if (v > max) max = v;
        }
        this.length = offset + count;
        this.min = min;
        this.max = max;
    }

    get hasFiniteRange() {
        return this.min <= this.max;
    }
}

// The run's series by component name. `timeName` names the independent variable, whose
// values are every series' times.
export class RunDataStore extends Map {
    constructor() {
        super();
        this.timeName = null;
        // The run's time span {from, till} when known: the rows stored so far then tell
        // how many the run will have.
        this.span = null;
    }

    // The run's row count as the times so far extrapolate it to the span's end (exact for
    // evenly spaced times, with a little room), or 0 when it cannot be told or would
    // reserve more than MAX_EXPECTED_SAMPLES for the batch's series together. Growing
    // fourfold towards a long run's length copies every sample once more and touches a
    // third more fresh memory than the run needs; most of a run's streaming time is the
    // first writes to fresh memory.
    expectedRows(batch) {
        const from = this.span?.from;
        const till = this.span?.till;
        if (!this.timeName || !Number.isFinite(from) || !Number.isFinite(till) || !(till > from)) return 0;
        const times = batch.find((element) => element?.name === this.timeName)?.values;
        if (!Array.isArray(times) || times.length === 0) return 0;
        const rows = (this.get(this.timeName)?.length ?? 0) + times.length;
        const last = times[times.length - 1];
        if (rows < 2 || !(last > from) || !(last <= till)) return 0;
        const rowsAtEnd = Math.ceil(((rows - 1) * (till - from)) / (last - from)) + 1;
        const expected = rowsAtEnd + Math.ceil(rowsAtEnd / 256) + 16;
        return expected * batch.length <= MAX_EXPECTED_SAMPLES ? expected : 0;
    }

    // Appends one batch [{name, values}]; null values become NaN. Answers the names of
    // the batch that were appended.
    appendBatch(batch) {
        const names = [];
        if (!Array.isArray(batch)) return names;
        const expected = this.expectedRows(batch);
        for (const element of batch) {
            if (!element || typeof element.name !== 'string' || !Array.isArray(element.values)) continue;
            let series = this.get(element.name);
            if (!series) {
                series = new RunSeries(element.name);
                this.set(element.name, series);
            }
            series.append(element.values, expected);
            names.push(element.name);
        }
        return names;
    }

    // The series of the independent variable, or null.
    timeSeries() {
        return this.timeName ? this.get(this.timeName) ?? null : null;
    }

    timesOf() {
        return this.timeSeries()?.values ?? null;
    }

    lastTime() {
        const series = this.timeSeries();
        return series && series.length ? series.data[series.length - 1] : null;
    }
}

// Interpolation of a stored series at t from a shared search cursor: positions move a
// little at a time, so the search starts where the last one ended. Answers
// {value (null when none), cursor}.
export function interpolateWithCursor(times, values, t, cursor = 0) {
    const n = times?.length ?? 0;
    if (n === 0 || values?.length !== n || !Number.isFinite(t)) return { value: null, cursor };
    if (t <= times[0]) return { value: values[0], cursor: 0 };
    if (t >= times[n - 1]) return { value: values[n - 1], cursor: n - 1 };
    let i = Math.min(Math.max(0, Number.isInteger(cursor) ? cursor : 0), n - 2);
    while (i < n - 2 && times[i + 1] < t) i += 1;
    while (i > 0 && times[i] > t) i -= 1;
    const t0 = times[i];
    const t1 = times[i + 1];
    if (t1 === t0) return { value: values[i], cursor: i };
    return { value: values[i] + ((values[i + 1] - values[i]) * (t - t0)) / (t1 - t0), cursor: i };
}

// ---- counters and convergence ---------------------------------------------------------

// An event's counter: an integer truncated toward zero, at least 0; null when not finite.
export function runCounter(value) {
    const n = typeof value === 'number' ? value : Number.NaN;
    if (!Number.isFinite(n)) return null;
    return Math.max(0, Math.trunc(n));
}

// A light convergence summary, or null when its error or sample count is unusable.
export function lightConvergence(summary) {
    if (!summary || typeof summary !== 'object') return null;
    const error = summary.sceneAbsorbedRelativeError;
    const samples = summary.effectivePrimarySamples;
    if (typeof error !== 'number' || !Number.isFinite(error) || error < 0) return null;
    if (!Number.isInteger(samples) || samples <= 0) return null;
    const above = summary.objectsAboveThreshold;
    return {
        sceneAbsorbedRelativeError: error,
        effectivePrimarySamples: samples,
        objectsAboveThreshold: Number.isInteger(above) && above >= 0 ? above : 0,
    };
}

// The statistics an end event carries, normalised.
export function runStatistics(payload) {
    const duration = payload?.durationSeconds;
    return {
        durationSeconds: typeof duration === 'number' && Number.isFinite(duration) ? duration : null,
        modelEvaluations: runCounter(payload?.modelEvaluations),
        lightRaysTraced: runCounter(payload?.lightRaysTraced),
        lightConvergence: lightConvergence(payload?.lightConvergence),
    };
}

// The ray budget that should bring the error to the threshold, or null.
export function suggestedRayBudget(summary, participatingObjects) {
    const error = summary?.sceneAbsorbedRelativeError;
    const samples = summary?.effectivePrimarySamples;
    if (!(error > 0) || !(samples > 0)) return null;
    const ratio = error / CONVERGENCE_THRESHOLD;
    let needed = samples * ratio * ratio;
    if (!Number.isFinite(needed) || needed <= 0) return null;
    const floor = 64 * Math.max(0, Math.trunc(participatingObjects) || 0);
    const e = Math.floor(Math.log10(needed)) - 1;
    // Rounding up must not take a product such as 10000 x 0.4^2 (1600.0000000000002)
    // to the next step.
    const up = (x) => Math.ceil(x * (1 - 1e-12));
    if (e > 0) {
        const unit = 10 ** e;
        needed = up(needed / unit) * unit;
    } else {
        needed = up(needed);
    }
    const result = Math.min(MAX_RAY_BUDGET, Math.max(floor, needed));
    return Number.isFinite(result) && result > 0 ? result : null;
}

const groupedInteger = (n) => new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 }).format(n);

export function convergencePercentText(error) {
    const percent = error * 100;
    return `± ${percent < 10 ? percent.toFixed(1) : String(Math.round(percent))}%`;
}

// {value, state ('none', 'warning', 'converged'), note} of the statistics tooltip.
export function convergenceDisplay(summary, participatingObjects) {
    const valid = lightConvergence(summary);
    if (!valid) return { value: 'n/a', state: 'none', note: '' };
    const error = valid.sceneAbsorbedRelativeError;
    const suggestion = suggestedRayBudget(valid, participatingObjects);
    const thresholdPercent = CONVERGENCE_THRESHOLD * 100;
    const value = convergencePercentText(error);
    if (error > CONVERGENCE_THRESHOLD) {
        let note = `Above the ${thresholdPercent}% threshold`;
        const count = valid.objectsAboveThreshold;
        if (count > 0) note += `; ${count}${count === 1 ? ' object contributes' : ' objects contribute'}`;
        note += '.';
        if (suggestion !== null) note += ` Raise the ray budget to about ${groupedInteger(suggestion)}.`;
        return { value, state: 'warning', note };
    }
    if (suggestion !== null && suggestion <= 0.8 * valid.effectivePrimarySamples) {
        return { value, state: 'converged', note: `Converged. About ${groupedInteger(suggestion)} rays would still stay within ${thresholdPercent}%.` };
    }
    return { value, state: 'converged', note: 'Converged.' };
}

// ---- progress text ----------------------------------------------------------------------

export const normalizePhase = (phase) => (phase === 'compiling' || phase === 'simulating' ? phase : 'idle');

// {label, percent, ellipsis, ariaLabel} of the progress text.
export function progressText(phase, progress) {
    const percent = Math.round(Number.isFinite(progress) ? progress : 0);
    if (phase === 'compiling') return { label: 'Compiling model ', ellipsis: true, percent: '', ariaLabel: 'Compiling model' };
    if (phase === 'simulating') return { label: 'Simulating ', ellipsis: true, percent: ` ${percent} %`, ariaLabel: `Simulating ${percent} percent` };
    return { label: '', ellipsis: false, percent: `${percent} %`, ariaLabel: `${percent} percent` };
}

// ---- chart throttle ------------------------------------------------------------------------

// Whether a batch arriving at `now` redraws the charts; the first batch always does.
// Mutates and answers the throttle state {updateCount, lastUpdateTime, skippedUpdates}.
export function chartRedrawDue(stats, now, interval = CHART_REDRAW_INTERVAL_MS) {
    const s = stats ?? { updateCount: 0, lastUpdateTime: null, skippedUpdates: 0 };
    if (s.lastUpdateTime !== null && now - s.lastUpdateTime < interval) {
        s.skippedUpdates += 1;
        return { due: false, stats: s };
    }
    s.updateCount += 1;
    s.lastUpdateTime = now;
    return { due: true, stats: s };
}
