// Simulation time as the user sees it: decimal times in a chosen unit, and dates in the
// simulation's time zone anchored at an instant that stands for model time 0.0.
// The back end always speaks the model's own time unit ("canonical" time); every
// conversion to and from what the page shows lives here.
//
// Dates are computed from the zone's wall-clock parts (Intl), never from a Date built
// from parts in the machine's own zone: the machine's zone is not the simulation's, and
// a wall-clock time that the machine's zone skips or repeats would silently move.

import { parse as parseWithPattern, isValid } from '../vendor/date-fns/date-fns.js';

export const TIME_UNITS = Object.freeze([
    Object.freeze({ key: 's', label: 'Seconds (s)', seconds: 1 }),
    Object.freeze({ key: 'min', label: 'Minutes (min)', seconds: 60 }),
    Object.freeze({ key: 'h', label: 'Hours (h)', seconds: 3600 }),
    Object.freeze({ key: 'd', label: 'Days (d)', seconds: 86400 }),
]);

const SECONDS = new Map(TIME_UNITS.map((u) => [u.key, u.seconds]));

export function isSupportedTimeDisplayUnit(unit) {
    return typeof unit === 'string' && SECONDS.has(unit);
}

// The model's time unit as written on its independent variable: "-" and blank mean none.
export function modelTimeUnit(text) {
    const unit = typeof text === 'string' ? text.trim() : '';
    return unit === '' || unit === '-' ? null : unit;
}

// The unit times are shown in: the chosen one when it is one of the four, else the
// model's own; none when the model's unit is not a time unit the page knows.
export function effectiveDisplayUnit(displayUnit, modelUnit) {
    if (!isSupportedTimeDisplayUnit(modelUnit)) return null;
    return isSupportedTimeDisplayUnit(displayUnit) ? displayUnit : modelUnit;
}

// Identity when the value is not finite or either unit is unknown: a time of unknown
// unit is shown as it is rather than scaled by a guess.
export function convertTimeValueBetweenUnits(value, fromUnit, toUnit) {
    const v = Number(value);
    if (!Number.isFinite(v) || !isSupportedTimeDisplayUnit(fromUnit) || !isSupportedTimeDisplayUnit(toUnit)) return value;
    if (fromUnit === toUnit) return v;
    return (v * SECONDS.get(fromUnit)) / SECONDS.get(toUnit);
}

export function canonicalToDisplayTime(value, modelUnit, displayUnit) {
    return convertTimeValueBetweenUnits(value, modelUnit, displayUnit);
}

export function displayToCanonicalTime(value, modelUnit, displayUnit) {
    return convertTimeValueBetweenUnits(value, displayUnit, modelUnit);
}

// A Data I/O time column with a unit of its own is converted from that unit; one
// without a unit holds model time; any other unit is passed through.
export function dataIOXToDisplayTime(value, columnUnit, modelUnit, displayUnit) {
    const unit = typeof columnUnit === 'string' ? columnUnit.trim() : '';
    if (unit === '') return canonicalToDisplayTime(value, modelUnit, displayUnit);
    if (isSupportedTimeDisplayUnit(unit) && isSupportedTimeDisplayUnit(displayUnit)) {
        return convertTimeValueBetweenUnits(value, unit, displayUnit);
    }
    return value;
}

export function displayTimeToDataIOX(value, columnUnit, modelUnit, displayUnit) {
    const unit = typeof columnUnit === 'string' ? columnUnit.trim() : '';
    if (unit === '') return displayToCanonicalTime(value, modelUnit, displayUnit);
    if (isSupportedTimeDisplayUnit(unit) && isSupportedTimeDisplayUnit(displayUnit)) {
        return convertTimeValueBetweenUnits(value, displayUnit, unit);
    }
    return value;
}

// ---- the anchor: model time <-> instants ---------------------------------------------

// A model unit the page does not know counts as seconds.
function secondsOfModelUnit(modelUnit) {
    return SECONDS.get(modelUnit) ?? 1;
}

// Epoch seconds of model time t.
export function canonicalToEpochSeconds(t, anchorSeconds, modelUnit) {
    return Number(anchorSeconds) + Number(t) * secondsOfModelUnit(modelUnit);
}

export function epochSecondsToCanonical(seconds, anchorSeconds, modelUnit) {
    return (Number(seconds) - Number(anchorSeconds)) / secondsOfModelUnit(modelUnit);
}

export function nowSeconds(now = Date.now()) {
    return Math.floor(now / 1000);
}

// ---- time zones -----------------------------------------------------------------------

// One formatter per zone: building one is far dearer than formatting with it, and a
// chart axis or a range of readouts formats thousands of dates in one zone.
const zoneFormatters = new Map();

function zoneFormatter(zone) {
    let formatter = zoneFormatters.get(zone);
    if (!formatter) {
        formatter = new Intl.DateTimeFormat('en-US', {
            timeZone: zone, hour12: false, year: 'numeric', month: '2-digit', day: '2-digit',
            hour: '2-digit', minute: '2-digit', second: '2-digit',
        });
        zoneFormatters.set(zone, formatter);
    }
    return formatter;
}

export function isValidTimeZone(zone) {
    if (typeof zone !== 'string' || zone.trim() === '') return false;
    try {
        zoneFormatter(zone.trim());
        return true;
    } catch {
        return false;
    }
}

export function defaultTimeZone() {
    let zone = null;
    try {
        zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
    } catch {
        zone = null;
    }
    return isValidTimeZone(zone) ? zone : 'UTC';
}

export const FALLBACK_TIME_ZONES = Object.freeze([
    'UTC', 'Europe/Brussels', 'Europe/London', 'Europe/Paris', 'Europe/Amsterdam', 'Europe/Berlin',
    'America/New_York', 'America/Chicago', 'America/Denver', 'America/Los_Angeles', 'America/Sao_Paulo',
    'Africa/Cairo', 'Africa/Johannesburg', 'Asia/Dubai', 'Asia/Kolkata', 'Asia/Shanghai', 'Asia/Tokyo',
    'Australia/Sydney', 'Pacific/Auckland',
]);

// The zones offered in the Timezone select: the platform's list (else a fixed one),
// the current zone added, invalid ones and duplicates removed, sorted.
export function timeZoneList(currentZone, platformList = undefined) {
    let list = platformList;
    if (list === undefined) {
        try {
            list = typeof Intl.supportedValuesOf === 'function' ? Intl.supportedValuesOf('timeZone') : null;
        } catch {
            list = null;
        }
    }
    const base = Array.isArray(list) && list.length > 0 ? list : FALLBACK_TIME_ZONES;
    const zones = [...new Set([...base, currentZone].filter((z) => isValidTimeZone(z)))];
    return zones.sort((a, b) => a.localeCompare(b));
}

// Wall-clock parts from formatToParts; some engines write midnight as hour "24".
export function partsFromFormatted(list) {
    const parts = { year: NaN, month: NaN, day: NaN, hour: NaN, minute: NaN, second: NaN };
    for (const { type, value } of list) {
        if (type in parts) parts[type] = Number(value);
    }
    if (parts.hour === 24) parts.hour = 0;
    return parts;
}

function formattedParts(t, zone) {
    return partsFromFormatted(zoneFormatter(zone).formatToParts(t));
}

// Asking the zone's formatter costs microseconds, and charts label thousands of
// instants: per UTC day, the zone's offset is asked at the day's start and at the next
// day's start; when both agree the zone did not change its clocks that day (no zone
// changes them twice in one day), and every instant of the day is its UTC time shifted
// by that offset. Days with a change ask the formatter for every instant.
const DAY = 86400000;
const dayOffsets = new Map(); // zone -> Map(day -> offset in ms, or null: the clocks change that day)
const MAX_CACHED_DAYS = 200000;

function offsetOfDay(day, zone) {
    let days = dayOffsets.get(zone);
    if (!days) dayOffsets.set(zone, (days = new Map()));
    let offset = days.get(day);
    if (offset === undefined) {
        if (days.size >= MAX_CACHED_DAYS) days.clear();
        const start = formattedParts(day * DAY, zone);
        const end = formattedParts((day + 1) * DAY, zone);
        const a = Date.UTC(start.year, start.month - 1, start.day, start.hour, start.minute, start.second) - day * DAY;
        const b = Date.UTC(end.year, end.month - 1, end.day, end.hour, end.minute, end.second) - (day + 1) * DAY;
        offset = a === b ? a : null;
        days.set(day, offset);
    }
    return offset;
}

// The zone's wall clock at an instant (milliseconds since the epoch); null when the
// instant is not a valid date.
export function wallClockParts(ms, zone) {
    const t = Number(ms);
    if (!Number.isFinite(t) || Math.abs(t) > 8.64e15) return null;
    const offset = offsetOfDay(Math.floor(t / DAY), zone);
    if (offset === null) return formattedParts(t, zone);
    const wall = new Date(Math.floor(t / 1000) * 1000 + offset);
    return {
        year: wall.getUTCFullYear(), month: wall.getUTCMonth() + 1, day: wall.getUTCDate(),
        hour: wall.getUTCHours(), minute: wall.getUTCMinutes(), second: wall.getUTCSeconds(),
    };
}

const two = (n) => String(n).padStart(2, '0');
const four = (n) => (n < 0 ? `-${String(-n).padStart(4, '0')}` : String(n).padStart(4, '0'));

function partsText(p, separator) {
    return `${four(p.year)}-${two(p.month)}-${two(p.day)}${separator}${two(p.hour)}:${two(p.minute)}:${two(p.second)}`;
}

// "2024-03-31 03:30:00" in the zone; '' for an invalid instant.
export function formatDateLabel(ms, zone) {
    const p = wallClockParts(ms, zone);
    return p ? partsText(p, ' ') : '';
}

// The value of a datetime-local input: "2024-03-31T03:30:00".
export function formatDateForInput(ms, zone) {
    const p = wallClockParts(ms, zone);
    return p ? partsText(p, 'T') : '';
}

// The zone's offset at an instant: its wall clock read as if UTC, minus the instant
// (both to the second, as the wall clock has no fraction).
export function zoneOffsetMs(ms, zone) {
    const second = Math.floor(Number(ms) / 1000) * 1000;
    if (!Number.isFinite(second) || Math.abs(second) > 8.64e15) return NaN;
    const p = wallClockParts(second, zone);
    return Date.UTC(p.year, p.month - 1, p.day, p.hour, p.minute, p.second) - second;
}

// The instant of a wall-clock time in the zone. Two passes: the offset at the wall time
// read as UTC is a first guess; the offset at that guess settles it. A wall time the
// zone skips (clocks forward) lands after the gap, one it repeats on the later instant.
export function wallClockToEpochMs(parts, zone) {
    const { year, month, day, hour = 0, minute = 0, second = 0 } = parts;
    const wall = Date.UTC(year, month - 1, day, hour, minute, second);
    if (!Number.isFinite(wall)) return NaN;
    const first = wall - zoneOffsetMs(wall, zone);
    return wall - zoneOffsetMs(first, zone);
}

const INPUT_DATE = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2}))?$/;

// A date text as the user typed it or the picker gave it: the wall clock of the zone;
// any other text with the fixed pattern as the machine's local time. Answers epoch
// milliseconds, or null.
export function parseInputDate(text, zone, referenceDate = new Date()) {
    const s = typeof text === 'string' ? text.trim() : '';
    if (s === '') return null;
    const m = INPUT_DATE.exec(s);
    if (m) {
        const [year, month, day, hour, minute, second] = m.slice(1).map((x) => Number(x ?? 0));
        if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return null;
        const ms = wallClockToEpochMs({ year, month, day, hour, minute, second }, zone);
        return Number.isFinite(ms) ? ms : null;
    }
    const date = parseWithPattern(s, 'yyyy-MM-dd HH:mm:ss', referenceDate);
    return isValid(date) ? date.getTime() : null;
}

// ---- chart axis ticks ------------------------------------------------------------------

const DAY_MS = 86400000;

function dayKey(p) {
    return p.year * 10000 + p.month * 100 + p.day;
}

// Labels of a date/time axis: `tickMs` are the ticks' instants (null or NaN when a tick
// has none). Ticks closer than a day show the time ("HH:mm", or "HH:mm:ss" under a
// minute), with the date as a second line on the first tick and where the day changes;
// wider ticks show only the date. The year is written on the first tick and where it
// changes. Answers one label per tick: a text, or [time, date] for two lines.
export function dateTimeAxisLabels(tickMs, zone) {
    const parts = tickMs.map((ms) => (ms === null || ms === undefined || !Number.isFinite(Number(ms)) ? null : wallClockParts(ms, zone)));
    let spacing = Infinity;
    let previous = null;
    for (const ms of tickMs) {
        if (ms === null || ms === undefined || !Number.isFinite(Number(ms))) continue;
        if (previous !== null && ms - previous > 0) spacing = Math.min(spacing, ms - previous);
        previous = Number(ms);
    }
    const timeLevel = spacing < DAY_MS;
    const withSeconds = spacing < 60000;
    let last = null;
    return parts.map((p, index) => {
        if (!p) return '';
        const first = last === null;
        const yearChanged = !first && p.year !== last.year;
        const dayChanged = first || dayKey(p) !== dayKey(last);
        last = p;
        const date = first || yearChanged
            ? `${two(p.day)}/${two(p.month)}/${two(((p.year % 100) + 100) % 100)}`
            : `${two(p.day)}/${two(p.month)}`;
        if (!timeLevel) return date;
        const time = withSeconds ? `${two(p.hour)}:${two(p.minute)}:${two(p.second)}` : `${two(p.hour)}:${two(p.minute)}`;
        return dayChanged || index === 0 ? [time, date] : time;
    });
}

// ---- range text ------------------------------------------------------------------------

// "a - b unit" in decimal mode (the values already formatted); the two date labels in
// date/time mode.
export function rangeDisplayText({ fromText, tillText, unit = null }) {
    const text = `${fromText} - ${tillText}`;
    return unit ? `${text} ${unit}` : text;
}
