// SimulationModule's time navigation: after a run has ended, the progress bar becomes a
// navigator of a time range (shown by every chart's x axis) and a position inside it
// (read by legends, colour maps, the sun and the inspector). The range and position
// fields, their texts and the interpolation of stored series at the position live
// here too. Times are canonical (the model's time unit) unless named display times.
// Methods mixed into SimulationModule.

import * as ipc from '../ipc.js';
import { formatNumber } from '../lib/format-number.js';
import { parseDecimal } from '../lib/simulation-settings.js';
import { interpolateWithCursor } from '../lib/run-state.js';
import { centredRange, shiftedRange, rangeFromWidth, handleMinimumWidth } from '../lib/chart-data.js';

const VALUE_FORMAT = { sigDigits: 6, maxDecimals: 6 };
// The range and position fields: six significant digits and exactly two decimals.
const RANGE_FORMAT = { sigDigits: 6, maxDecimals: 2, minDecimals: 2, trimTrailingZeros: false };
const SETTER_MINIMUM_WIDTH = 0.01;
const DRAG_THRESHOLD_PX = 3;

const byId = (id) => document.getElementById(id);

export const timeNavigationMethods = {
    initializeTimeNavigationState() {
        this.rangeStart = 0.0;
        this.rangeStop = 100.0;
        this.currentPosition = 0.0;
        this.lastInterpolationIndex = 0;
        this.navigatorDrag = null;
        this.navigatorClickBlockedUntil = 0;
        this.navigatorHandlersAttached = null;
        // The span the range showed whole at the last run's end or load: a range
        // that still shows all of it follows the next run (see below).
        this.shownRunSpan = { from: this.rangeStart, end: this.rangeStop };
    },

    simulationFromTime() {
        const from = this.pendingSimulationTimeRange?.from;
        return Number.isFinite(from) ? from : 0.0;
    },

    simulationTillTime() {
        const till = this.pendingSimulationTimeRange?.till;
        return Number.isFinite(till) ? till : 100.0;
    },

    endOfData() {
        return Number.isFinite(this.actualSimulationEnd) ? this.actualSimulationEnd : this.simulationTillTime();
    },

    // ---- setters -----------------------------------------------------------------------------

    updateRangeStart(t) {
        this.cancelZoomSelection?.();
        this.clearZoomStack?.();
        this.rangeStart = Math.max(this.simulationFromTime(), Math.min(this.rangeStop - SETTER_MINIMUM_WIDTH, t));
        this.afterRangeChange();
    },

    updateRangeStop(t) {
        this.cancelZoomSelection?.();
        this.clearZoomStack?.();
        this.rangeStop = Math.max(this.rangeStart + SETTER_MINIMUM_WIDTH, Math.min(this.endOfData(), t));
        this.afterRangeChange();
    },

    updateRange(start, stop, keepZoomStack = false) {
        if (!keepZoomStack) {
            this.cancelZoomSelection?.();
            this.clearZoomStack?.();
        }
        this.rangeStart = Math.max(this.simulationFromTime(), start);
        this.rangeStop = Math.min(this.endOfData(), stop);
        this.afterRangeChange();
    },

    afterRangeChange() {
        this.updateRangeDisplay();
        this.updateAllChartsXAxis?.();
        this.updateAllChartsPosition?.();
    },

    updatePosition(t) {
        if (!Number.isFinite(t)) return;
        this.currentPosition = Math.max(this.rangeStart, Math.min(this.rangeStop, t));
        this.updatePositionDisplay();
        this.updateAllChartsPosition?.();
    },

    // ---- drawing ------------------------------------------------------------------------------

    navigatorFraction(t) {
        const from = this.simulationFromTime();
        const span = this.endOfData() - from;
        return span > 0 ? (t - from) / span : 0;
    },

    updateRangeDisplay() {
        const selection = byId('range-selection');
        if (selection) {
            const left = this.navigatorFraction(this.rangeStart);
            selection.style.left = `${left * 100}%`;
            selection.style.width = `${(this.navigatorFraction(this.rangeStop) - left) * 100}%`;
        }
        const text = byId('range-text');
        if (text) text.textContent = this.formatRangeDisplayText(this.rangeStart, this.rangeStop);
        const field = byId('range-input');
        if (field && field !== document.activeElement) {
            field.value = this.formatRangeValue(this.rangeStop - this.rangeStart);
        }
        if (this.currentPosition < this.rangeStart || this.currentPosition > this.rangeStop) {
            this.currentPosition = Math.max(this.rangeStart, Math.min(this.rangeStop, this.currentPosition));
            this.updatePositionDisplay();
        }
    },

    updatePositionDisplay() {
        const indicator = byId('position-indicator');
        if (indicator) indicator.style.left = `${this.navigatorFraction(this.currentPosition) * 100}%`;
        const field = byId('position-input');
        if (field && field !== document.activeElement) field.value = this.formatPositionValue(this.currentPosition);
        if (this.selectedModelComponent) void this.updateInspectorValue?.();
        this.updateColorMapColors?.();
        this.scheduleDashboardSunUpdate?.();
        this.refreshDynamicGeometrySceneViewersAfterPositionChange?.();
    },

    updateTimePanel() {
        const ended = Boolean(this.simulationCompleted) && !this.isSimulationRunning;
        const container = byId('range-selection-container');
        if (container) {
            container.hidden = !ended;
            container.style.display = ended ? 'block' : 'none';
        }
        for (const id of ['range-input-group', 'position-input-group']) {
            const group = byId(id);
            if (!group) continue;
            group.hidden = !ended;
            group.style.display = ended ? 'flex' : 'none';
        }
        this.refreshIndependentVariableUnitDisplays?.();
    },

    // ---- the end of a run ---------------------------------------------------------------------

    // `drawCharts: false` when the caller redraws every chart itself right after (the
    // run's end does, with the run's last samples).
    initializeRangeOnCompletion(modelTime, { drawCharts = true } = {}) {
        const last = this.simulationDataStore?.lastTime?.();
        if (Number.isFinite(last)) this.actualSimulationEnd = last;
        // Stored samples may end before the solver's last accepted time.
        if (Number.isFinite(modelTime)) this.actualSimulationEnd = modelTime;
        const from = this.simulationFromTime();
        const end = this.endOfData();
        // A range that showed the whole of the previous run (or of the loaded run
        // time) was nobody's choice: it follows the run now shown, also when that
        // run was stopped before or ran past the old end. A range the user
        // narrowed is kept, within the new run.
        const span = this.shownRunSpan;
        const showedWholeRun = span && this.rangeStart <= span.from && this.rangeStop >= span.end;
        if ((this.rangeStart === 0 && this.rangeStop === 0) || showedWholeRun) {
            this.rangeStart = from;
            this.rangeStop = end;
        } else {
            this.rangeStart = Math.max(from, Math.min(end, this.rangeStart));
            this.rangeStop = Math.max(from, Math.min(end, this.rangeStop));
        }
        this.clearZoomStack?.();
        this.shownRunSpan = { from, end };
        this.currentPosition = end;
        this.updateTimePanel();
        if (drawCharts) this.updateAllChartsXAxis?.();
        this.enterRangeMode();
        clearTimeout(this.rangeCompletionTimer);
        this.rangeCompletionTimer = setTimeout(() => {
            const fill = byId('simulation-progress-fill');
            if (fill) fill.style.setProperty('display', 'none', 'important');
            this.attachNavigatorHandlers();
            this.updateRangeDisplay();
            this.updatePositionDisplay();
            this.updateAllChartsPosition?.();
        }, 100);
    },

    enterRangeMode() {
        byId('simulation-progress-bar')?.classList.add('range-active');
        const fill = byId('simulation-progress-fill');
        if (fill) {
            fill.style.display = 'none';
            fill.style.width = '0%';
            fill.style.background = 'none';
        }
        const text = byId('progress-text');
        if (text) text.hidden = true;
    },

    // A workspace load: the range is the loaded run time, the position its start.
    resetTimeNavigationForLoad() {
        this.actualSimulationEnd = null;
        this.rangeStart = this.simulationFromTime();
        this.rangeStop = this.simulationTillTime();
        this.shownRunSpan = { from: this.rangeStart, end: this.rangeStop };
        this.currentPosition = this.rangeStart;
        this.lastInterpolationIndex = 0;
        this.clearZoomStack?.();
    },

    // ---- pointer actions on the navigator --------------------------------------------------------

    attachNavigatorHandlers() {
        const bar = byId('simulation-progress-bar');
        if (!bar || this.navigatorHandlersAttached === bar) return;
        this.navigatorHandlersAttached = bar;
        const roles = [['range-left-handle', 'left'], ['range-right-handle', 'right'], ['range-body', 'body'], ['position-indicator', 'position']];
        for (const [id, role] of roles) {
            const element = byId(id);
            if (!element) continue;
            element.addEventListener('mousedown', (event) => this.startNavigatorDrag(event, role));
            if (role === 'left' || role === 'right') {
                element.addEventListener('mouseenter', () => this.requestNativeCursor?.('col-resize'));
                element.addEventListener('mouseleave', () => {
                    if (!this.navigatorDrag) this.requestNativeCursor?.('default');
                });
            }
        }
        bar.addEventListener('click', (event) => this.handleNavigatorClick(event));
    },

    startNavigatorDrag(event, role) {
        if (event.button !== undefined && event.button !== 0) return;
        event.preventDefault();
        event.stopPropagation();
        const cursor = role === 'body' ? 'move' : 'col-resize';
        document.body.style.cursor = cursor;
        this.requestNativeCursor?.(cursor);
        const drag = {
            role, pressX: event.clientX, started: false,
            start: this.rangeStart, stop: this.rangeStop, position: this.currentPosition,
        };
        this.navigatorDrag = drag;
        const move = (e) => this.moveNavigatorDrag(e, drag);
        const up = () => {
            document.removeEventListener('mousemove', move);
            document.removeEventListener('mouseup', up);
            document.body.style.cursor = '';
            this.requestNativeCursor?.('default');
            if (drag.started) this.navigatorClickBlockedUntil = Date.now() + 50;
            this.navigatorDrag = null;
        };
        document.addEventListener('mousemove', move);
        document.addEventListener('mouseup', up);
    },

    moveNavigatorDrag(event, drag) {
        const bar = byId('simulation-progress-bar');
        if (!bar) return;
        const dx = event.clientX - drag.pressX;
        if (!drag.started) {
            if (Math.abs(dx) <= DRAG_THRESHOLD_PX) return;
            drag.started = true;
        }
        const from = this.simulationFromTime();
        const end = this.endOfData();
        const width = bar.getBoundingClientRect().width || 1;
        const delta = (dx / width) * (end - from);
        // A handle keeps one unit of width, but at most a thousandth of the run, so a run
        // shorter than one unit can still be narrowed.
        const keep = handleMinimumWidth(end - from);
        switch (drag.role) {
        case 'left':
            this.updateRangeStart(Math.max(from, Math.min(drag.stop - keep, drag.start + delta)));
            break;
        case 'right':
            this.updateRangeStop(Math.max(drag.start + keep, Math.min(end, drag.stop + delta)));
            break;
        case 'body': {
            const next = shiftedRange(drag.start, drag.stop, delta, from, end);
            this.updateRange(next.start, next.stop);
            break;
        }
        default:
            this.updatePosition(Math.max(this.rangeStart, Math.min(this.rangeStop, drag.position + delta)));
        }
    },

    timeAtNavigatorPixel(clientX) {
        const bar = byId('simulation-progress-bar');
        const rect = bar.getBoundingClientRect();
        const from = this.simulationFromTime();
        const x = Math.max(0, Math.min(rect.width, clientX - rect.left));
        return from + (rect.width > 0 ? x / rect.width : 0) * (this.endOfData() - from);
    },

    handleNavigatorClick(event) {
        if (!this.simulationCompleted || Date.now() < this.navigatorClickBlockedUntil) return;
        const target = event.target;
        if (target?.closest?.('#range-left-handle, #range-right-handle, #position-indicator')) return;
        const t = this.timeAtNavigatorPixel(event.clientX);
        if (target?.closest?.('#range-body')) {
            this.updatePosition(t);
            return;
        }
        const next = centredRange(t, this.rangeStop - this.rangeStart, this.simulationFromTime(), this.endOfData());
        this.updateRange(next.start, next.stop);
    },

    // ---- fields -----------------------------------------------------------------------------------

    updateRangeFromInput(text) {
        const typed = parseDecimal(text);
        const width = Number.isFinite(typed) ? this.displayToCanonicalTime(typed) : Number.NaN;
        if (!Number.isFinite(width) || !(width > 0)) {
            const field = byId('range-input');
            if (field) field.value = this.formatRangeValue(this.rangeStop - this.rangeStart);
            return;
        }
        const next = rangeFromWidth({ start: this.rangeStart, stop: this.rangeStop }, width, this.simulationFromTime(), this.endOfData());
        this.updateRange(next.start, next.stop);
    },

    updatePositionFromInput(text) {
        let t = Number.NaN;
        if (this.isDateTimeMode()) {
            const date = this.parseInputDate(text);
            if (date) t = this.dateToCanonical(date);
        } else {
            const typed = parseDecimal(text);
            if (Number.isFinite(typed)) t = this.displayToCanonicalTime(typed);
        }
        if (!Number.isFinite(t)) {
            const field = byId('position-input');
            if (field) field.value = this.formatPositionValue(this.currentPosition);
            return;
        }
        this.updatePosition(Math.max(this.rangeStart, Math.min(this.rangeStop, t)));
    },

    // ---- texts --------------------------------------------------------------------------------------

    // Six significant digits and two decimals, trailing zeros kept ("10.00").
    formatRangeValue(t) {
        return formatNumber(this.canonicalToDisplayTime(t), RANGE_FORMAT);
    },

    formatToolbarTimeValue(t) {
        if (this.isDateTimeMode()) return this.formatDateLabel(this.canonicalToDate(t));
        return formatNumber(this.canonicalToDisplayTime(t), VALUE_FORMAT);
    },

    formatPositionValue(t) {
        if (this.isDateTimeMode()) return this.formatDateLabel(this.canonicalToDate(t));
        return this.formatRangeValue(t);
    },

    // ---- values at the position -----------------------------------------------------------------------

    // The stored value of a component at t; null when either series is missing or
    // their lengths differ. The search cursor is shared by every call.
    interpolateValueAtPosition(component, t) {
        const store = this.simulationDataStore;
        const times = store?.timesOf?.();
        const series = store?.get?.(component);
        if (!times || !series || times.length === 0 || series.values.length !== times.length) return null;
        const { value, cursor } = interpolateWithCursor(times, series.values, t, this.lastInterpolationIndex);
        this.lastInterpolationIndex = cursor;
        return value;
    },

    getInterpolatedComponentValue(component) {
        const v = this.interpolateValueAtPosition(component, this.currentPosition);
        return typeof v === 'number' && Number.isFinite(v) ? formatNumber(v, VALUE_FORMAT) : '';
    },

    // The native cursor follows the page's; only changes are sent, and a newer request
    // voids an older one still on its way.
    requestNativeCursor(cursor) {
        const icon = { 'col-resize': 'colResize', 'ew-resize': 'ewResize', move: 'move', pointer: 'hand', default: 'default' }[cursor] ?? 'default';
        if (this.lastNativeCursor === icon) return;
        this.lastNativeCursor = icon;
        const request = (this.nativeCursorRequest ?? 0) + 1;
        this.nativeCursorRequest = request;
        queueMicrotask(() => {
            if (request !== this.nativeCursorRequest) return;
            ipc.setCursorIcon(icon).catch(() => {});
        });
    },
};
