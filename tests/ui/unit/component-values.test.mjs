// The inspector's value texts: several names' values combined into one text, and when
// two model times are the same moment.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { combineValues, sameModelTime } from '../../../ui/simulation/components.js';

test('values of several names as one text', () => {
    const format = (v) => v.toFixed(2);
    const cases = [
        [[], 'Unavailable'],
        [[1, 1.001], '1.00'],
        [[1, 2], 'Mixed'],
        [['Not stored', 'Not stored'], 'Not stored'],
        [['Not stored', 1], 'Mixed'],
        [[1, 'Unavailable'], 'Unavailable'],
        [[1, NaN], 'Unavailable'],
        [[1, undefined], 'Unavailable'],
        [[Infinity], 'Unavailable'],
    ];
    for (const [values, expected] of cases) assert.equal(combineValues(values, format), expected, JSON.stringify(values));
});

test('model times match within rounding only', () => {
    const cases = [
        [1, 1 + 1e-10, true],
        [1, 1 + 1e-8, false],
        [1e9, 1e9 + 1e-6, true],
        [1e9, 1e9 + 1e-5, false],
        [0, 1e-9, true],
        [NaN, NaN, false],
        [null, 0, false],
    ];
    for (const [a, b, expected] of cases) assert.equal(sameModelTime(a, b), expected, `${a} ~ ${b}`);
});
