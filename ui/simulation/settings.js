// SimulationModule's settings: time units and dates, the time range of the toolbar,
// the solver and its parameters, the time anchor and zone, the location, charts,
// shadows and the geometry distance unit. Methods mixed into SimulationModule.

import * as ipc from '../ipc.js';
import { escapeHtml, jsArg } from '../lib/escape.js';
import { formatNumber } from '../lib/format-number.js';
import * as time from '../lib/time.js';
import {
    SOLVERS, UNKNOWN_SOLVER_HELP, solverInfo, solverOptionsFor, forcedSolverFor, solverSettingsFrom,
    defaultSolverParameters, mergeSolverParameters, parseDecimal, parseInteger, parseLocationValue,
    storedLocationValue, unitSuffixSpace, DISTANCE_UNITS, isDistanceUnit, effectiveDistanceUnit,
    metresToDisplayDistance, displayDistanceToMetres, geometryUnitForPower,
} from '../lib/simulation-settings.js';

const M = 'window.arborixApp.simulationModule';
const VALUE_FORMAT = { sigDigits: 6, maxDecimals: 6 };
const DEFAULT_RANGE = Object.freeze({ from: 0.0, till: 100.0 });

const field = (selector) => document.querySelector(selector);

export const settingsMethods = {
    // ---- time units --------------------------------------------------------------------

    isSupportedTimeDisplayUnit(unit) {
        return time.isSupportedTimeDisplayUnit(unit);
    },

    getModelTimeUnit() {
        return time.modelTimeUnit(this.modelComponents?.independent?.[0]?.unit);
    },

    isTimeDisplayAvailable() {
        return time.isSupportedTimeDisplayUnit(this.getModelTimeUnit());
    },

    getIndependentVariableDisplayUnit() {
        return time.effectiveDisplayUnit(this.displayUnit, this.getModelTimeUnit());
    },

    canonicalToDisplayTime(value) {
        return time.canonicalToDisplayTime(value, this.getModelTimeUnit(), this.getIndependentVariableDisplayUnit());
    },

    displayToCanonicalTime(value) {
        return time.displayToCanonicalTime(value, this.getModelTimeUnit(), this.getIndependentVariableDisplayUnit());
    },

    convertTimeValueBetweenUnits(value, fromUnit, toUnit) {
        return time.convertTimeValueBetweenUnits(value, fromUnit, toUnit);
    },

    dataIOXToDisplayTime(value, columnUnit) {
        return time.dataIOXToDisplayTime(value, columnUnit, this.getModelTimeUnit(), this.getIndependentVariableDisplayUnit());
    },

    displayTimeToDataIOX(value, columnUnit) {
        return time.displayTimeToDataIOX(value, columnUnit, this.getModelTimeUnit(), this.getIndependentVariableDisplayUnit());
    },

    formatDisplayTimeValue(value) {
        return formatNumber(value, VALUE_FORMAT);
    },

    // ---- dates -----------------------------------------------------------------------------

    isDateTimeMode() {
        return this.isTimeDisplayAvailable() && this.timeDisplayType === 'datetime';
    },

    // Unix seconds of model time 0.0; an unset anchor reads as now (it is not stored).
    getAnchorSeconds() {
        return Number.isFinite(this.zeroTimestamp) ? this.zeroTimestamp : time.nowSeconds();
    },

    canonicalToDate(t) {
        return new Date(time.canonicalToEpochSeconds(t, this.getAnchorSeconds(), this.getModelTimeUnit()) * 1000);
    },

    dateToCanonical(date) {
        const ms = date instanceof Date ? date.getTime() : Number(date);
        return time.epochSecondsToCanonical(ms / 1000, this.getAnchorSeconds(), this.getModelTimeUnit());
    },

    displayTimeToDate(value) {
        return this.canonicalToDate(this.displayToCanonicalTime(value));
    },

    dateToDisplayTime(date) {
        return this.canonicalToDisplayTime(this.dateToCanonical(date));
    },

    formatDateLabel(date) {
        return time.formatDateLabel(date instanceof Date ? date.getTime() : Number(date), this.timezone);
    },

    formatDateForInput(date) {
        return time.formatDateForInput(date instanceof Date ? date.getTime() : Number(date), this.timezone);
    },

    // A Date, or null.
    parseInputDate(text) {
        const ms = time.parseInputDate(text, this.timezone);
        return ms === null ? null : new Date(ms);
    },

    // Chart.js tick callback for a date/time axis (values in display time).
    formatDateTimeAxisTick(value, index, ticks) {
        const instants = (ticks ?? []).map((tick) => {
            const v = Number(tick?.value);
            return Number.isFinite(v) ? this.displayTimeToDate(v).getTime() : null;
        });
        return time.dateTimeAxisLabels(instants, this.timezone)[index] ?? '';
    },

    formatRangeDisplayText(from, till) {
        if (this.isDateTimeMode()) {
            return time.rangeDisplayText({ fromText: this.formatDateLabel(this.canonicalToDate(from)),
                tillText: this.formatDateLabel(this.canonicalToDate(till)) });
        }
        return time.rangeDisplayText({
            fromText: this.formatDisplayTimeValue(this.canonicalToDisplayTime(from)),
            tillText: this.formatDisplayTimeValue(this.canonicalToDisplayTime(till)),
            unit: this.getIndependentVariableDisplayUnit(),
        });
    },

    // The toolbar's text of a canonical time: a date, or the decimal in the display unit.
    formatToolbarTime(t) {
        if (this.isDateTimeMode()) return this.formatDateLabel(this.canonicalToDate(t));
        return this.formatDisplayTimeValue(this.canonicalToDisplayTime(t));
    },

    // ---- independent-unit fields -------------------------------------------------------------

    renderIndependentUnitField(inputMarkup, extraClass) {
        return `<span class="simulation-unit-field independent-variable-unit-field ${escapeHtml(extraClass)}">`
            + `${inputMarkup}<span class="independent-unit-suffix" aria-hidden="true"></span></span>`;
    },

    refreshIndependentVariableUnitDisplays() {
        const unit = this.getIndependentVariableDisplayUnit();
        const dateTime = this.isDateTimeMode();
        for (const wrapper of document.querySelectorAll('.independent-variable-unit-field')) {
            const dateField = dateTime && (wrapper.classList.contains('time-unit-field') || wrapper.classList.contains('position-unit-field'));
            const text = unit && !dateField ? unit : '';
            const suffix = wrapper.querySelector('.independent-unit-suffix');
            if (suffix) suffix.textContent = text;
            wrapper.classList.toggle('has-unit', text !== '');
            wrapper.style.setProperty('--simulation-unit-suffix-space', `${unitSuffixSpace(text)}px`);
            if (wrapper.classList.contains('position-unit-field')) wrapper.classList.toggle('datetime-position', dateTime);
        }
    },

    refreshTimeDisplayControls() {
        this.displayUnit = time.isSupportedTimeDisplayUnit(this.displayUnit) ? this.displayUnit : this.getModelTimeUnit();
        this.writeTimeRangeFields();
        this.writeSolverFields();
        this.writeChartFields();
        this.refreshIndependentVariableUnitDisplays();
        const select = field('#display-unit-select');
        if (select) select.value = this.getIndependentVariableDisplayUnit() ?? '';
        // The navigator's texts, the x axes and the position lines follow the display unit.
        this.updateRangeDisplay?.();
        this.updatePositionDisplay?.();
        for (const chart of this.chartInstances?.values() ?? []) {
            chart.options.scales.x.ticks.callback = this.mainChartOptions(chart.$arborix.itemId).scales.x.ticks.callback;
        }
        this.updateAllCharts?.();
        this.updateAllChartsXAxis?.();
        this.updateAllChartsPosition?.();
    },

    // ---- the time range ------------------------------------------------------------------------

    async refreshSimulationTimeRange() {
        if (!ipc.hasShell()) return;
        try {
            const range = await ipc.invoke('sim_get_simulation_time_range');
            if (Array.isArray(range) && range.length === 2) this.setSimulationTimeRange(Number(range[0]), Number(range[1]));
        } catch (error) {
            this.logFailure('sim_get_simulation_time_range failed', error);
        }
    },

    setSimulationTimeRange(from, till) {
        this.pendingSimulationTimeRange = { from, till };
        this.writeTimeRangeFields();
    },

    writeTimeRangeFields() {
        const range = this.pendingSimulationTimeRange;
        if (!range) return;
        const from = field('#simulation-page .time-input-from');
        const till = field('#simulation-page .time-input-till');
        if (from) from.value = this.formatToolbarTime(range.from);
        if (till) till.value = this.formatToolbarTime(range.till);
    },

    // Date fields keep whole seconds only: in date/time mode the range is never read
    // back from them.
    getSimulationTimeRangeFromInputs() {
        const pending = this.pendingSimulationTimeRange;
        if (this.isDateTimeMode()) return pending ? { ...pending } : { ...DEFAULT_RANGE };
        const read = (selector, fallback) => {
            const value = parseDecimal(field(selector)?.value);
            return Number.isFinite(value) ? this.displayToCanonicalTime(value) : fallback;
        };
        return {
            from: read('#simulation-page .time-input-from', pending?.from ?? DEFAULT_RANGE.from),
            till: read('#simulation-page .time-input-till', pending?.till ?? DEFAULT_RANGE.till),
        };
    },

    getSimulationFromValue() {
        return this.getSimulationTimeRangeFromInputs().from;
    },

    getSimulationTillValue() {
        return this.getSimulationTimeRangeFromInputs().till;
    },

    updateSimulationFrom(text) {
        return this.updateSimulationBound('from', text);
    },

    updateSimulationTill(text) {
        return this.updateSimulationBound('till', text);
    },

    async updateSimulationBound(which, text) {
        let value;
        if (this.isDateTimeMode()) {
            const date = this.parseInputDate(text);
            value = date ? this.dateToCanonical(date) : NaN;
            // Before the anchor a From has no meaning; a Till there is only an empty range.
            if (!Number.isFinite(value) || (which === 'from' && value < 0)) {
                this.writeTimeRangeFields();
                return;
            }
        } else {
            const typed = parseDecimal(text);
            if (!Number.isFinite(typed)) return;
            value = this.displayToCanonicalTime(typed);
        }
        if (this.pendingSimulationTimeRange && this.pendingSimulationTimeRange[which] === value) return;
        await this.writeSimulationBound(which, value);
    },

    async writeSimulationBound(which, value) {
        const command = which === 'from' ? 'sim_set_simulation_from' : 'sim_set_simulation_till';
        try {
            await this.persistInspectorConfiguration(command, { [which]: value });
        } catch (error) {
            this.logFailure(`${command} failed`, error);
            return;
        }
        await this.refreshSimulationTimeRange();
        this.markDirty();
        this.refreshTimeDisplayControls();
        this.app?.calibrationModule?.updateObjectiveChartRange?.();
    },

    // Entering date/time mode or moving the anchor: a negative From would start before
    // the anchor, so it becomes 0.
    async clampSimulationFromInDateTimeMode() {
        if (!this.isDateTimeMode()) return;
        const from = this.pendingSimulationTimeRange?.from;
        if (Number.isFinite(from) && from < 0) await this.writeSimulationBound('from', 0);
    },

    // ---- solver ------------------------------------------------------------------------------

    async refreshSolverSettings() {
        if (!ipc.hasShell()) return;
        try {
            const [solver, parameters] = await Promise.all([ipc.invoke('sim_get_solver'), ipc.invoke('sim_get_solver_parameters')]);
            this.pendingSolverSettings = solverSettingsFrom(solver, parameters);
        } catch (error) {
            this.logFailure('the solver settings could not be read', error);
            this.pendingSolverSettings = this.getSolverSettingsSnapshot();
        }
        this.writeSolverFields();
    },

    // The settings as last read from the back end (never the live fields).
    getSolverSettingsSnapshot() {
        if (this.pendingSolverSettings) return structuredClone(this.pendingSolverSettings);
        return { solver: 'Algebraic', parameters: defaultSolverParameters() };
    },

    // The settings as the fields show them (a run reads these).
    getSolverSettingsFromInputs() {
        const snapshot = this.getSolverSettingsSnapshot();
        const solver = field('#solver-type-select')?.value || snapshot.solver || 'Algebraic';
        const parameters = structuredClone(snapshot.parameters);
        for (const s of SOLVERS) {
            for (const p of s.params) {
                const input = field(`#${p.id}`);
                if (!input) continue;
                const value = parseDecimal(input.value);
                parameters[s.value][p.key] = Number.isFinite(value) ? (p.time ? this.displayToCanonicalTime(value) : value) : p.default;
            }
        }
        return { solver, parameters };
    },

    writeSolverFields() {
        const settings = this.getSolverSettingsSnapshot();
        const select = field('#solver-type-select');
        if (select && [...select.options].some((o) => o.value === settings.solver)) select.value = settings.solver;
        for (const s of SOLVERS) {
            for (const p of s.params) {
                const input = field(`#${p.id}`);
                if (!input || input === document.activeElement) continue;
                const value = settings.parameters[s.value]?.[p.key] ?? p.default;
                input.value = p.time ? this.formatDisplayTimeValue(this.canonicalToDisplayTime(value)) : formatNumber(value, VALUE_FORMAT);
            }
        }
    },

    async updateSolver(solver) {
        if (solver === this.getSolverSettingsSnapshot().solver) return;
        try {
            await this.persistInspectorConfiguration('sim_set_solver', { solver });
        } catch (error) {
            this.logFailure('sim_set_solver failed', error);
            return;
        }
        await this.refreshSolverSettings();
        this.markDirty();
        this.updateInspectorOnly();
    },

    // A parameter field of a solver: step sizes are times in the display unit, the
    // tolerances plain numbers; 0 and negatives are refused. Solvers with two values
    // send both, the other from the settings last read.
    async updateSolverParameter(solverValue, key, text) {
        const solver = solverInfo(solverValue);
        const param = solver?.params.find((p) => p.key === key);
        if (!param) return;
        let value = parseDecimal(text);
        if (param.time) value = this.displayToCanonicalTime(value);
        if (!Number.isFinite(value) || value <= 0) return;
        const current = this.getSolverSettingsSnapshot().parameters[solverValue] ?? {};
        if (current[key] === value) return;
        const args = Object.fromEntries(solver.params.map((p) => [p.key, p.key === key ? value : (current[p.key] ?? p.default)]));
        try {
            await ipc.invoke(solver.command, args);
        } catch (error) {
            this.logFailure(`${solver.command} failed`, error);
            return;
        }
        this.invalidateInspectorInitialization();
        await this.refreshSolverSettings();
        this.markDirty();
    },

    // After a model load: the solver the model's class needs, sent only when it differs.
    async forceSolverForModelClass() {
        if (!ipc.hasShell()) return;
        let current;
        try {
            current = await ipc.invoke('sim_get_solver');
        } catch (error) {
            this.logFailure('sim_get_solver failed', error);
            return;
        }
        const forced = forcedSolverFor(current, { hasDerived: this.hasDerivedVariables, hasImplicit: this.hasImplicitVariables });
        if (!forced) return;
        try {
            await this.persistInspectorConfiguration('sim_set_solver', { solver: forced });
        } catch (error) {
            this.logFailure('sim_set_solver failed', error);
            return;
        }
        await this.refreshSolverSettings();
        this.markDirty();
    },

    // ---- time display, anchor and zone -----------------------------------------------------------

    updateDisplayUnit(unit) {
        if (!time.isSupportedTimeDisplayUnit(unit) || unit === this.displayUnit) return;
        this.displayUnit = unit;
        this.markDirty();
        this.refreshTimeDisplayControls();
        this.updateInspectorOnly();
        for (const field_ of ['calibrationModule', 'sensitivityModule', 'uncertaintyModule']) {
            this.app?.[field_]?.refreshTimeDisplayUnit?.();
        }
    },

    async updateTimeDisplayType(type) {
        const next = type === 'datetime' ? 'datetime' : 'decimal';
        if (next === this.timeDisplayType) return;
        this.timeDisplayType = next;
        // The anchor is seeded only when the user asks for dates: a workspace without
        // one keeps none, so its light does not change with the day it is opened.
        if (next === 'datetime' && !Number.isFinite(this.zeroTimestamp)) {
            this.zeroTimestamp = time.nowSeconds();
            await this.persistTimeSettings();
        }
        this.markDirty();
        await this.clampSimulationFromInDateTimeMode();
        this.afterTimeSettingsChange();
    },

    async updateZeroDateTimeFromPicker(text) {
        const date = this.parseInputDate(text);
        if (!date) {
            this.updateInspectorOnly();
            return;
        }
        await this.setZeroTimestamp(Math.round(date.getTime() / 1000));
    },

    async updateZeroTimestamp(text) {
        const value = parseInteger(text);
        if (!Number.isFinite(value)) {
            this.updateInspectorOnly();
            return;
        }
        await this.setZeroTimestamp(value);
    },

    async setZeroTimestamp(seconds) {
        this.zeroTimestamp = seconds;
        await this.persistTimeSettings();
        this.markDirty();
        await this.clampSimulationFromInDateTimeMode();
        this.afterTimeSettingsChange();
    },

    async updateTimezone(text) {
        const zone = String(text ?? '').trim();
        if (!time.isValidTimeZone(zone)) {
            this.updateInspectorOnly();
            return;
        }
        if (zone === this.timezone) return;
        this.timezone = zone;
        if (!Number.isFinite(this.zeroTimestamp)) this.zeroTimestamp = time.nowSeconds();
        await this.persistTimeSettings();
        this.markDirty();
        this.refreshTimeDisplayControls();
        this.updateInspectorOnly();
    },

    afterTimeSettingsChange() {
        this.refreshTimeDisplayControls();
        this.updateInspectorOnly();
        for (const field_ of ['calibrationModule', 'sensitivityModule', 'uncertaintyModule']) {
            this.app?.[field_]?.refreshTimeDisplayUnit?.();
        }
        this.invalidateDashboardSunCache?.(true);
    },

    async persistTimeSettings() {
        const zeroTimestamp = Number.isFinite(this.zeroTimestamp) ? Math.round(this.zeroTimestamp) : null;
        try {
            await this.persistInspectorConfiguration('sim_set_simulation_time_settings',
                { timeSettings: { zeroTimestamp, timezone: this.timezone } });
        } catch (error) {
            this.logFailure('sim_set_simulation_time_settings failed', error);
        }
    },

    // ---- location ------------------------------------------------------------------------------

    async updateLocation(kind, text) {
        const key = { latitude: 'locationLatitude', longitude: 'locationLongitude', altitude: 'locationAltitude' }[kind];
        if (!key) return;
        const parsed = parseLocationValue(kind, text);
        if (!parsed.ok) {
            this.updateInspectorOnly();
            return;
        }
        if (parsed.value === this[key]) return;
        this[key] = parsed.value;
        try {
            await this.persistInspectorConfiguration('sim_set_simulation_location_settings', {
                locationSettings: { latitude: this.locationLatitude, longitude: this.locationLongitude, altitude: this.locationAltitude },
            });
        } catch (error) {
            this.logFailure('sim_set_simulation_location_settings failed', error);
        }
        this.markDirty();
        this.updateInspectorOnly();
        this.invalidateDashboardSunCache?.(true);
    },

    // ---- charts and shadows ---------------------------------------------------------------------

    updateChartsEnabled(enabled) {
        const next = Boolean(enabled);
        if (next === this.chartsEnabled) return;
        this.chartsEnabled = next;
        this.writeChartFields();
        this.updateInspectorOnly();
        this.markDirty();
    },

    updateChartPlotInterval(text) {
        const value = this.displayToCanonicalTime(parseDecimal(text));
        if (!Number.isFinite(value) || value < 0 || value === this.chartPlotInterval) return;
        this.chartPlotInterval = value;
        this.writeChartFields();
        this.markDirty();
        this.updateAllCharts?.();
    },

    writeChartFields() {
        const checkbox = field('#charts-enabled-checkbox');
        if (checkbox) checkbox.checked = this.chartsEnabled;
        const interval = field('#chart-plot-interval-input');
        if (interval && interval !== document.activeElement) {
            interval.value = this.formatDisplayTimeValue(this.canonicalToDisplayTime(this.chartPlotInterval));
        }
    },

    getChartsSettingsFromInputs() {
        return { chartsEnabled: this.chartsEnabled, chartPlotInterval: this.chartPlotInterval };
    },

    isChartsFeatureEnabled() {
        return this.chartsEnabled;
    },

    getChartPlotIntervalValue() {
        return this.chartPlotInterval;
    },

    updateShadowsEnabled(enabled) {
        const next = Boolean(enabled);
        if (next === this.shadowsEnabled) return;
        this.shadowsEnabled = next;
        this.invalidateDashboardSunCache?.(next);
        this.updateInspectorOnly();
        this.markDirty();
    },

    // ---- geometry distance unit ------------------------------------------------------------------

    getEffectiveGeometryDistanceUnit() {
        return effectiveDistanceUnit(this.geometryDistanceUnit, this.getModelScene()?.displayDistanceUnit);
    },

    updateGeometryDistanceUnit(unit) {
        if (!isDistanceUnit(unit) || unit === this.geometryDistanceUnit) return;
        this.geometryDistanceUnit = unit;
        this.markDirty();
        this.updateInspectorOnly();
    },

    metresToDisplayDistance(value, power = 1) {
        return metresToDisplayDistance(value, this.getEffectiveGeometryDistanceUnit(), power);
    },

    displayDistanceToMetres(value, power = 1) {
        return displayDistanceToMetres(value, this.getEffectiveGeometryDistanceUnit(), power);
    },

    formatGeometryValue(metres, power = 1) {
        return formatNumber(this.metresToDisplayDistance(metres, power), VALUE_FORMAT);
    },

    geometryUnitForPower(power = 1) {
        return geometryUnitForPower(this.getEffectiveGeometryDistanceUnit(), power);
    },

    // ---- workspace -------------------------------------------------------------------------------

    applyUISettings(ui) {
        this.chartsEnabled = ui?.chartsEnabled === undefined ? true : ui.chartsEnabled !== false;
        const interval = Number(ui?.chartPlotInterval);
        this.chartPlotInterval = ui?.chartPlotInterval !== undefined && Number.isFinite(interval) && interval >= 0 ? interval : 0.0;
        this.shadowsEnabled = ui?.shadowsEnabled !== false;
        this.displayUnit = time.isSupportedTimeDisplayUnit(ui?.timeDecimalTimeUnit) ? ui.timeDecimalTimeUnit : null;
        this.timeDisplayType = ui?.timeDisplayType === 'datetime' ? 'datetime' : 'decimal';
        this.geometryDistanceUnit = isDistanceUnit(ui?.geometryDistanceUnit) ? ui.geometryDistanceUnit : null;
        this.legacyZeroTimestamp = Number.isFinite(ui?.timeCorrespondingZeroTimestamp) ? ui.timeCorrespondingZeroTimestamp : null;
    },

    applyWorkspaceSettings(data) {
        const stored = data?.timeSettings?.zeroTimestamp;
        // No anchor stays no anchor (see updateTimeDisplayType).
        this.zeroTimestamp = Number.isFinite(stored) ? stored : this.legacyZeroTimestamp ?? null;
        const zone = data?.timeSettings?.timezone;
        this.timezone = time.isValidTimeZone(zone) ? zone.trim() : time.defaultTimeZone();
        const location = data?.locationSettings ?? {};
        this.locationLatitude = storedLocationValue('latitude', location.latitude);
        this.locationLongitude = storedLocationValue('longitude', location.longitude);
        this.locationAltitude = storedLocationValue('altitude', location.altitude);
    },

    workspaceForBackEnd(data) {
        const object = (value) => (value && typeof value === 'object' && !Array.isArray(value) ? value : {});
        return {
            userParameterValues: object(data.userParameterValues),
            userDerivedInitialValues: object(data.userDerivedInitialValues),
            userImplicitInitialValues: object(data.userImplicitInitialValues),
            userGeometryInitialValues: structuredClone(this.geometryInitialValues),
            inputVariableAssignments: this.normalizeWorkspaceInputAssignments(data.inputVariableAssignments),
            simulationFrom: Number.isFinite(data.simulationFrom) ? data.simulationFrom : 0.0,
            simulationTill: Number.isFinite(data.simulationTill) ? data.simulationTill : 100.0,
            timeSettings: { zeroTimestamp: Number.isFinite(this.zeroTimestamp) ? Math.round(this.zeroTimestamp) : null, timezone: this.timezone },
            locationSettings: { latitude: this.locationLatitude, longitude: this.locationLongitude, altitude: this.locationAltitude },
            solver: typeof data.solver === 'string' && data.solver !== '' ? data.solver : 'Algebraic',
            solverSettings: mergeSolverParameters(data.solverSettings ?? data.solverParameters),
        };
    },

    // ---- the Settings tab ---------------------------------------------------------------------------

    renderSettingsInspector() {
        const settings = this.getSolverSettingsSnapshot();
        const options = solverOptionsFor({ hasDerived: this.hasDerivedVariables, hasImplicit: this.hasImplicitVariables });
        const info = solverInfo(settings.solver);
        const section = (title, body) => `<div class="page-section"><div class="page-section-header">${escapeHtml(title)}</div>${body}</div>`;
        const row = (label, control, help = '') => `<div class="setting-row"><label class="setting-label">${escapeHtml(label)}</label>`
            + `${control}${help ? `<div class="setting-help">${escapeHtml(help)}</div>` : ''}</div>`;

        const solverOptions = options.map((value) => `<option value="${escapeHtml(value)}"${value === settings.solver ? ' selected' : ''}>`
            + `${escapeHtml(solverInfo(value).label)}</option>`).join('');
        let solverBody = row('Type', `<select id="solver-type-select" onchange="return ${M}.updateSolver(this.value)">${solverOptions}</select>`)
            + `<div class="setting-help solver-help">${escapeHtml(info?.help ?? UNKNOWN_SOLVER_HELP)}</div>`;
        for (const p of info?.params ?? []) {
            const handler = `return ${M}.updateSolverParameter(${jsArg(info.value)}, ${jsArg(p.key)}, this.value)`;
            const input = `<input type="text" id="${escapeHtml(p.id)}" inputmode="decimal" onchange="${handler}" onblur="${handler}">`;
            solverBody += row(p.label, p.time ? this.renderIndependentUnitField(input, 'setting-unit-field') : input);
        }

        let timeBody;
        if (this.isTimeDisplayAvailable()) {
            const unit = this.getIndependentVariableDisplayUnit();
            const anchor = Number.isFinite(this.zeroTimestamp) ? this.zeroTimestamp : null;
            const zones = time.timeZoneList(this.timezone).map((z) => `<option value="${escapeHtml(z)}"${z === this.timezone ? ' selected' : ''}>${escapeHtml(z)}</option>`).join('');
            timeBody = row('Display type', `<select id="time-display-type-select" onchange="return ${M}.updateTimeDisplayType(this.value)">`
                    + `<option value="decimal"${this.timeDisplayType === 'decimal' ? ' selected' : ''}>Decimal time</option>`
                    + `<option value="datetime"${this.timeDisplayType === 'datetime' ? ' selected' : ''}>Date/time</option></select>`)
                + row('Decimal time unit', `<select id="display-unit-select" onchange="return ${M}.updateDisplayUnit(this.value)">`
                    + time.TIME_UNITS.map((u) => `<option value="${u.key}"${u.key === unit ? ' selected' : ''}>${escapeHtml(u.label)}</option>`).join('')
                    + '</select>')
                + '<div class="linked-anchor" title="Two views of the same anchor: simulation time 0.0">'
                + row('0.0 date/time', `<input type="datetime-local" step="1" id="zero-datetime-input" value="${anchor === null ? '' : escapeHtml(this.formatDateForInput(anchor * 1000))}"`
                    + ` onchange="return ${M}.updateZeroDateTimeFromPicker(this.value)">`)
                + row('0.0 Unix timestamp (s)', `<input type="text" inputmode="numeric" id="zero-timestamp-input" value="${anchor === null ? '' : escapeHtml(String(anchor))}"`
                    + ` onchange="return ${M}.updateZeroTimestamp(this.value)">`)
                + '</div>'
                + row('Timezone', `<select id="timezone-select" onchange="return ${M}.updateTimezone(this.value)">${zones}</select>`);
        } else {
            timeBody = '<div class="setting-help">Time display options require an independent-variable unit of s, min, h, or d.</div>';
        }

        let html = section('SOLVER', solverBody) + section('TIME', timeBody);
        if (this.hasUsableGeometry() && this.isTimeDisplayAvailable()) {
            const text = (v) => (v === null || v === undefined ? '' : escapeHtml(String(v)));
            const loc = (kind, id, value) => `<input type="text" inputmode="decimal" id="${id}" value="${text(value)}"`
                + ` onchange="return ${M}.updateLocation(${jsArg(kind)}, this.value)">`;
            html += section('LOCATION', row('Latitude', loc('latitude', 'location-latitude-input', this.locationLatitude))
                + row('Longitude', loc('longitude', 'location-longitude-input', this.locationLongitude))
                + row('Altitude', '<span class="simulation-unit-field has-unit" style="--simulation-unit-suffix-space: 34px">'
                    + `${loc('altitude', 'location-altitude-input', this.locationAltitude)}<span class="fixed-unit-suffix" aria-hidden="true">m</span></span>`,
                'Elevation above mean sea level.'));
        }
        if (this.hasUsableGeometry()) {
            const interval = this.formatDisplayTimeValue(this.canonicalToDisplayTime(this.getLightSettings().updateInterval));
            const distance = this.getEffectiveGeometryDistanceUnit();
            html += section('GEOMETRY', row('Update interval', this.renderIndependentUnitField(
                `<input type="text" inputmode="decimal" id="geometry-update-interval-input" value="${escapeHtml(interval)}"`
                    + ` onchange="return ${M}.updateLightComputeInterval(this.value)">`, 'setting-unit-field'),
            'Shared with the light computation interval.')
                + row('Distance unit', `<select id="geometry-distance-unit-select" onchange="return ${M}.updateGeometryDistanceUnit(this.value)">`
                    + DISTANCE_UNITS.map((u) => `<option value="${u.key}"${u.key === distance ? ' selected' : ''}>${u.label}</option>`).join('') + '</select>'));
        }
        let charts = `<label class="checkbox-row"><input type="checkbox" id="charts-enabled-checkbox"${this.chartsEnabled ? ' checked' : ''}`
            + ` onchange="return ${M}.updateChartsEnabled(this.checked)"> Enabled</label>`;
        if (this.chartsEnabled) {
            charts += row('Plot interval', this.renderIndependentUnitField(`<input type="text" inputmode="decimal" id="chart-plot-interval-input"`
                + ` onchange="return ${M}.updateChartPlotInterval(this.value)" onblur="return ${M}.updateChartPlotInterval(this.value)">`, 'setting-unit-field'),
            'Caution: a value of 0 will plot the values at every solver step, potentially slowing down the simulation.');
        }
        html += section('CHARTS', charts);
        return `<div class="settings-inspector">${html}</div>`;
    },
};
