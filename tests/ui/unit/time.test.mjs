// Simulation time: unit conversions, dates in the simulation's zone (gaps and repeats
// of daylight saving, zones with half and quarter hour offsets), parsing typed dates,
// and the levels of date axis labels. Run under TZ=UTC and TZ=Europe/Brussels (ctest
// registers both): nothing here may depend on the machine's own zone except the one
// fallback pattern that is read as local time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as time from '../../../ui/lib/time.js';

test('time values convert between the four units and pass through anything else', () => {
    const cases = [
        [90, 's', 'min', 1.5],
        [1.5, 'h', 'min', 90],
        [2, 'd', 'h', 48],
        [36, 'h', 'd', 1.5],
        [7, 's', 's', 7],
        [7, '-', 'h', 7],
        [7, 'h', 'years', 7],
        [Infinity, 'h', 's', Infinity],
    ];
    for (const [value, from, to, expected] of cases) {
        assert.equal(time.convertTimeValueBetweenUnits(value, from, to), expected, `${value} ${from} -> ${to}`);
    }
    assert.equal(time.canonicalToDisplayTime(3, 'd', 'h'), 72);
    assert.equal(time.displayToCanonicalTime(72, 'd', 'h'), 3);
    assert.ok(Number.isNaN(time.convertTimeValueBetweenUnits(NaN, 's', 'h')));
});

test('display units: the chosen one, else the model unit; none without a time unit', () => {
    assert.equal(time.effectiveDisplayUnit('h', 's'), 'h');
    assert.equal(time.effectiveDisplayUnit(null, 'd'), 'd');
    assert.equal(time.effectiveDisplayUnit('fortnight', 'min'), 'min');
    assert.equal(time.effectiveDisplayUnit('h', time.modelTimeUnit(' - ')), null);
    assert.equal(time.modelTimeUnit(' h '), 'h');
    assert.equal(time.modelTimeUnit(''), null);
});

test('Data I/O time columns: their own unit, model time without one, others unchanged', () => {
    assert.equal(time.dataIOXToDisplayTime(120, 'min', 'd', 'h'), 2);
    assert.equal(time.dataIOXToDisplayTime(2, '', 'd', 'h'), 48);
    assert.equal(time.dataIOXToDisplayTime(5, 'DOY', 'd', 'h'), 5);
    assert.equal(time.displayTimeToDataIOX(2, 'min', 'd', 'h'), 120);
    assert.equal(time.displayTimeToDataIOX(48, ' ', 'd', 'h'), 2);
});

test('model time and instants through the anchor', () => {
    const anchor = Date.UTC(2024, 0, 1) / 1000;
    assert.equal(time.canonicalToEpochSeconds(1.5, anchor, 'd'), anchor + 129600);
    assert.equal(time.epochSecondsToCanonical(anchor + 7200, anchor, 'h'), 2);
    assert.equal(time.canonicalToEpochSeconds(10, anchor, '-'), anchor + 10); // unknown unit: seconds
    assert.equal(time.epochSecondsToCanonical(anchor - 60, anchor, 'min'), -1);
});

test('wall-clock dates to instants, across daylight saving and odd offsets', () => {
    const cases = [
        // zone, typed text, instant (UTC), label shown back
        ['UTC', '2024-06-01T12:00', '2024-06-01T12:00:00.000Z', '2024-06-01 12:00:00'],
        ['Europe/Brussels', '2024-01-15 08:30:15', '2024-01-15T07:30:15.000Z', '2024-01-15 08:30:15'],
        ['Europe/Brussels', '2024-07-15T08:30', '2024-07-15T06:30:00.000Z', '2024-07-15 08:30:00'],
        // 02:30 does not exist on 31 March (02:00 -> 03:00): the instant after the gap.
        ['Europe/Brussels', '2024-03-31T02:30', '2024-03-31T01:30:00.000Z', '2024-03-31 03:30:00'],
        // 02:30 happens twice on 27 October: the later one, in winter time.
        ['Europe/Brussels', '2024-10-27T02:30', '2024-10-27T01:30:00.000Z', '2024-10-27 02:30:00'],
        // Lord Howe Island: +10:30 in winter, +11 in summer (a half-hour shift).
        ['Australia/Lord_Howe', '2024-07-01T12:00', '2024-07-01T01:30:00.000Z', '2024-07-01 12:00:00'],
        ['Australia/Lord_Howe', '2024-01-01T12:00', '2024-01-01T01:00:00.000Z', '2024-01-01 12:00:00'],
        // Kathmandu: +05:45.
        ['Asia/Kathmandu', '2024-01-01T00:00:00', '2023-12-31T18:15:00.000Z', '2024-01-01 00:00:00'],
    ];
    for (const [zone, text, iso, label] of cases) {
        const ms = time.parseInputDate(text, zone);
        assert.equal(new Date(ms).toISOString(), iso, `${zone} ${text}`);
        assert.equal(time.formatDateLabel(ms, zone), label, `${zone} ${text} shown back`);
    }
    assert.equal(time.formatDateForInput(Date.UTC(2024, 2, 31, 1, 30), 'Europe/Brussels'), '2024-03-31T03:30:00');
});

test('midnight is hour 00, also where the formatter writes 24', () => {
    assert.equal(time.formatDateLabel(Date.UTC(2024, 0, 1, 23), 'Europe/Brussels'), '2024-01-02 00:00:00');
    const parts = time.partsFromFormatted([
        { type: 'month', value: '03' }, { type: 'literal', value: '/' }, { type: 'day', value: '05' },
        { type: 'year', value: '2024' }, { type: 'hour', value: '24' }, { type: 'minute', value: '07' },
        { type: 'second', value: '09' },
    ]);
    assert.deepEqual(parts, { year: 2024, month: 3, day: 5, hour: 0, minute: 7, second: 9 });
});

test('typed dates that are not wall-clock texts', () => {
    for (const text of ['', '   ', 'tomorrow', '2024-13-01T00:00', '2024-02-01T25:00', '2024-02-01T10:61']) {
        assert.equal(time.parseInputDate(text, 'UTC'), null, JSON.stringify(text));
    }
    // The fixed pattern as the machine's local time.
    assert.equal(time.parseInputDate('2024-1-5 3:04:05', 'Asia/Tokyo'), new Date(2024, 0, 5, 3, 4, 5).getTime());
});

test('date axis labels: time level under a day, seconds under a minute, dates otherwise', () => {
    const utc = (...a) => Date.UTC(...a);
    const cases = [
        ['hours across midnight', [utc(2024, 0, 1, 22), utc(2024, 0, 1, 23), utc(2024, 0, 2, 0)],
            [['22:00', '01/01/24'], '23:00', ['00:00', '02/01']]],
        ['seconds', [utc(2024, 0, 1, 10, 0, 0), utc(2024, 0, 1, 10, 0, 30)], [['10:00:00', '01/01/24'], '10:00:30']],
        ['days', [utc(2024, 0, 1), utc(2024, 0, 2), utc(2024, 0, 3)], ['01/01/24', '02/01', '03/01']],
        ['days across a new year', [utc(2023, 11, 31), utc(2024, 0, 1)], ['31/12/23', '01/01/24']],
        ['a tick without a date', [utc(2024, 0, 1), null, utc(2024, 0, 3)], ['01/01/24', '', '03/01']],
    ];
    for (const [what, ticks, expected] of cases) assert.deepEqual(time.dateTimeAxisLabels(ticks, 'UTC'), expected, what);
    // Wall clock of the zone: 23:00 UTC is already the next day in Brussels.
    assert.deepEqual(time.dateTimeAxisLabels([utc(2024, 0, 1, 22), utc(2024, 0, 1, 23)], 'Europe/Brussels'),
        [['23:00', '01/01/24'], ['00:00', '02/01']]);
});

test('time zones: validity, the default, the offered list', () => {
    assert.equal(time.isValidTimeZone('Europe/Brussels'), true);
    assert.equal(time.isValidTimeZone('Mars/Olympus'), false);
    assert.equal(time.isValidTimeZone('  '), false);
    assert.ok(time.isValidTimeZone(time.defaultTimeZone()));
    const fallback = time.timeZoneList('Asia/Kathmandu', []);
    assert.ok(fallback.includes('Asia/Kathmandu') && fallback.includes('UTC'));
    assert.deepEqual(fallback, [...fallback].sort((a, b) => a.localeCompare(b)));
    assert.deepEqual(time.timeZoneList('UTC', ['Nowhere/Town', 'UTC', 'Europe/Paris']), ['Europe/Paris', 'UTC']);
});

test('labels agree with the platform formatter at every instant, clock changes included', () => {
    const two = (n) => String(n).padStart(2, '0');
    for (const zone of ['Europe/Brussels', 'Australia/Lord_Howe', 'Asia/Kathmandu', 'America/New_York']) {
        const reference = new Intl.DateTimeFormat('en-US', { timeZone: zone, hourCycle: 'h23', year: 'numeric', month: '2-digit',
            day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit' });
        // Every 17 min 13.5 s through 2024: every hour of every day, across each change.
        for (let ms = Date.UTC(2024, 0, 1); ms < Date.UTC(2025, 0, 1); ms += 1033500) {
            const p = Object.fromEntries(reference.formatToParts(ms).map(({ type, value }) => [type, value]));
            const expected = `${p.year}-${p.month}-${p.day} ${two(Number(p.hour) % 24)}:${p.minute}:${p.second}`;
            const label = time.formatDateLabel(ms, zone);
            if (label !== expected) assert.fail(`${zone} at ${new Date(ms).toISOString()}: ${label} != ${expected}`);
        }
    }
});
