// A calibration run as the toolbar shows it, without a page: the progress percent and
// text, which moving window is selected and where its slider sits, the confidence
// estimate, and the run counts of the statistics. The state passed in is the page
// module's run state (same field names).

export const isNumber = (value) => typeof value === 'number' && Number.isFinite(value);
const clampPercent = (value) => Math.min(100, Math.max(0, value));
const validWindow = (value) => isNumber(value) && value > 0;

// Simulation runs of a confidence calculation over n elements: one baseline run and a
// perturbation each way per element.
export function confidenceRunEstimate(totalElements) {
    const n = Number(totalElements);
    if (typeof totalElements !== 'number' || !Number.isFinite(n) || n < 0) return null;
    return 1 + 2 * Math.trunc(n);
}

// The bar's percent: frozen at the end of a run; the confidence calculation's while one
// runs; else windows done of all windows, or evaluations of the maximum.
export function progressPercent(state, { movingWindow, maxEvaluations }) {
    if (isNumber(state.terminalProgressPercent)) return state.terminalProgressPercent;
    if (state.confidenceProgressActive) {
        return isNumber(state.confidenceProgressPercent) ? clampPercent(state.confidenceProgressPercent) : 0;
    }
    let value;
    let maximum;
    if (movingWindow) {
        maximum = isNumber(state.currentWindowCount) && state.currentWindowCount > 0 ? state.currentWindowCount : 1;
        value = validWindow(state.currentWindowIndex) ? state.currentWindowIndex : 0;
    } else {
        maximum = isNumber(state.progressMaxEvaluations) && state.progressMaxEvaluations > 0 ? state.progressMaxEvaluations : maxEvaluations;
        value = isNumber(state.currentEvaluation) && state.currentEvaluation >= 0 ? state.currentEvaluation : 0;
    }
    if (!(maximum > 0)) return 0;
    const percent = (value / maximum) * 100;
    return Number.isFinite(percent) ? clampPercent(percent) : 0;
}

// The time range text of a window, from its record else the current window's.
function windowRangeText(state, index, formatRange) {
    const record = state.windowData?.[index];
    let from = record?.windowFrom;
    let till = record?.windowTill;
    if (!isNumber(from) && !isNumber(till) && index === state.currentWindowIndex) {
        from = state.currentWindowFrom;
        till = state.currentWindowTill;
    }
    return formatRange(from, till) || '?';
}

// The text over the bar.
//   options: method (its name), movingWindow, format (numbers), formatRange (from, till)
export function progressText(state, { method, movingWindow, maxEvaluations, format, formatRange }) {
    const count = state.currentWindowCount;
    if (state.confidenceProgressActive) {
        const percent = Math.round(isNumber(state.confidenceProgressPercent) ? clampPercent(state.confidenceProgressPercent) : 0);
        if (movingWindow && validWindow(state.currentWindowIndex) && isNumber(count) && count > 0) {
            const w = state.currentWindowIndex;
            return `${method} - Window ${w} of ${count} (${windowRangeText(state, w, formatRange)}) - Confidence information (${percent}%)`;
        }
        return `${method} - Confidence information (${percent}%)`;
    }
    if (movingWindow) {
        const shown = validWindow(state.selectedWindowIndex) ? state.selectedWindowIndex : state.currentWindowIndex;
        if (!validWindow(shown) || !isNumber(count) || !(count > 0)) return `${method} - Window -`;
        return `${method} - Window ${shown} of ${count} (${windowRangeText(state, shown, formatRange)})`;
    }
    const maximum = isNumber(state.progressMaxEvaluations) && state.progressMaxEvaluations > 0 ? state.progressMaxEvaluations : maxEvaluations;
    const current = isNumber(state.currentEvaluation) && state.currentEvaluation >= 0 ? state.currentEvaluation : 0;
    const best = isNumber(state.bestEvaluation) ? format(state.bestEvaluation) : '-';
    return `${method} - Current ${format(current)} of ${maximum > 0 ? format(maximum) : '-'} (max) | Best ${best}`;
}

// The window a selection request lands on and whether the selection then follows the
// newest window. null: the request is not a window.
//   returns {index, follow}
export function windowSelection(state, index, { userInitiated = false } = {}) {
    if (!validWindow(index)) return null;
    const current = validWindow(state.currentWindowIndex) ? state.currentWindowIndex : null;
    const newest = current === null ? index : Math.max(1, current);
    const count = isNumber(state.currentWindowCount) && state.currentWindowCount > 0 ? state.currentWindowCount : index;
    const clamped = Math.max(1, Math.min(Math.trunc(index), count, newest));
    let follow = state.followLatestWindow !== false;
    if (userInitiated) follow = current === null || clamped >= current;
    return { index: clamped, follow };
}

// The window under the pointer at `fraction` (0 ... 1) across the bar.
export function windowAtFraction(state, fraction) {
    const count = state.currentWindowCount;
    if (!isNumber(count) || !(count > 0)) return 1;
    const f = Math.min(1, Math.max(0, Number(fraction) || 0));
    const index = Math.floor(f * count) + 1;
    const newest = validWindow(state.currentWindowIndex) ? state.currentWindowIndex : 1;
    return Math.min(Math.max(1, index), Math.max(1, newest));
}

// Where the slider sits: null when hidden (static method), else percents of the bar.
export function sliderGeometry(state, { movingWindow }) {
    if (!movingWindow) return null;
    const count = state.currentWindowCount;
    if (!isNumber(count) || !(count > 0)) return { leftPercent: 0, widthPercent: 0 };
    const s = validWindow(state.selectedWindowIndex) ? state.selectedWindowIndex
        : (validWindow(state.currentWindowIndex) ? state.currentWindowIndex : 1);
    const shown = Math.min(Math.max(1, s), count);
    return { leftPercent: ((shown - 1) / count) * 100, widthPercent: 100 / count };
}

// Simulation runs of one window: its last evaluation number, else its records.
export function windowSimulationRuns(record) {
    if (!record) return null;
    if (isNumber(record.lastEvaluationNumber) && record.lastEvaluationNumber >= 0) return Math.trunc(record.lastEvaluationNumber);
    return Array.isArray(record.evaluations) ? record.evaluations.length : null;
}

// Totals over all windows: {simulationRuns, confidenceRuns}, each null when no window
// has one.
export function windowTotals(windowData) {
    let simulationRuns = null;
    let confidenceRuns = null;
    for (const record of Object.values(windowData ?? {})) {
        const runs = windowSimulationRuns(record);
        if (runs !== null) simulationRuns = (simulationRuns ?? 0) + runs;
        if (isNumber(record?.confidenceSimulationRuns)) confidenceRuns = (confidenceRuns ?? 0) + record.confidenceSimulationRuns;
    }
    return { simulationRuns, confidenceRuns };
}

// The statistics tooltip's context: {title, duration (seconds or null), simulationRuns,
// confidenceRuns, noDurationText}.
//   options: movingWindow, mode ('All' | 'Single'), running, nowMs
export function statisticsContext(state, { movingWindow, mode, running, nowMs }) {
    const elapsed = isNumber(state.currentCalibrationStartedAtMs) ? Math.max(0, nowMs - state.currentCalibrationStartedAtMs) / 1000 : null;
    const none = 'No calibration statistics available yet';
    if (!movingWindow) {
        return {
            title: running ? 'Current calibration' : 'Last calibration',
            duration: running ? elapsed : state.lastStaticCalibrationDurationSeconds,
            simulationRuns: running ? state.currentEvaluation : state.lastStaticCalibrationSimulationRuns,
            confidenceRuns: running ? state.pendingStaticCalibrationConfidenceSimulationRuns : state.lastStaticCalibrationConfidenceSimulationRuns,
            noDurationText: none,
        };
    }
    if (mode !== 'Single') {
        const live = windowTotals(state.windowData);
        const pick = (liveValue, last) => {
            if (running && liveValue !== null) return liveValue;
            return isNumber(last) ? last : liveValue;
        };
        return {
            title: running ? 'Current calibration (all windows)' : 'Last calibration (all windows)',
            duration: running ? elapsed : state.lastMovingWindowCalibrationDurationSeconds,
            simulationRuns: pick(live.simulationRuns, state.lastMovingWindowCalibrationSimulationRuns),
            confidenceRuns: pick(live.confidenceRuns, state.lastMovingWindowCalibrationConfidenceSimulationRuns),
            noDurationText: none,
        };
    }
    const s = validWindow(state.selectedWindowIndex) ? state.selectedWindowIndex
        : (validWindow(state.currentWindowIndex) ? state.currentWindowIndex : null);
    if (s === null) {
        return { title: 'Window calibration (single view)', duration: null, simulationRuns: null, confidenceRuns: null, noDurationText: 'No window selected' };
    }
    const record = state.windowData?.[s];
    const timing = state.activeMovingWindowDurationWindowIndex === s && isNumber(state.activeMovingWindowDurationStartMs);
    return {
        title: running ? `Current window ${s} calibration` : `Window ${s} calibration`,
        duration: timing ? Math.max(0, nowMs - state.activeMovingWindowDurationStartMs) / 1000 : (record?.durationSeconds ?? null),
        simulationRuns: windowSimulationRuns(record),
        confidenceRuns: record?.confidenceSimulationRuns ?? null,
        noDurationText: 'No duration available for selected window yet',
    };
}

// The tooltip's rows, or only the title and the text without duration.
export function statisticsLines(context) {
    if (!isNumber(context.duration)) return { title: context.title, rows: [], text: context.noDurationText, gaugeTitle: context.noDurationText };
    const duration = `${context.duration.toFixed(3)} s`;
    const runs = isNumber(context.simulationRuns) ? String(Math.max(0, Math.trunc(context.simulationRuns))) : 'n/a';
    const rows = [['Duration', duration], ['Simulation runs', runs]];
    if (isNumber(context.confidenceRuns)) rows.push(['Confidence simulation runs', String(Math.max(0, Math.trunc(context.confidenceRuns)))]);
    return { title: context.title, rows, text: null, gaugeTitle: `${context.title}: ${duration}` };
}

// A tooltip box placed 12 px right of and below the pointer, flipped to the other side
// when it would come within 8 px of the right or bottom edge, never nearer than 8 px to
// the left and top.
export function tooltipPosition(pointer, size, viewport) {
    const margin = 8;
    const offset = 12;
    let left = pointer.x + offset;
    let top = pointer.y + offset;
    if (left + size.width > viewport.width - margin) left = pointer.x - offset - size.width;
    if (top + size.height > viewport.height - margin) top = pointer.y - offset - size.height;
    return { left: Math.max(margin, left), top: Math.max(margin, top) };
}
