// One long file of page tests run as several ctest tests (tests/ui/CMakeLists.txt), so
// that ctest spreads it over the cores instead of one browser taking all its tests in
// turn. ARBORIX_TEST_PART=k/n (1 <= k <= n) keeps the file's tests numbered k, k + n,
// k + 2n, ... in the order the file declares them; n parts together run every test
// once. Without the variable the file runs whole. Each part starts its own browser
// (the file's before hooks), and every test of such a file starts from a fresh window
// and fake shell, so none depends on another having run.
//
//   import { test } from '../support/parts.mjs';    // instead of node:test's test

import { test as nodeTest } from 'node:test';

export function parsePart(text) {
    if (text === undefined || text === '') return { part: 1, parts: 1 };
    const match = /^(\d+)\/(\d+)$/.exec(text);
    const part = match ? Number(match[1]) : NaN;
    const parts = match ? Number(match[2]) : NaN;
    if (!(part >= 1 && part <= parts)) throw new Error(`ARBORIX_TEST_PART must be k/n with 1 <= k <= n, not "${text}"`);
    return { part, parts };
}

const { part, parts } = parsePart(process.env.ARBORIX_TEST_PART);
let declared = 0;

// node:test's test, for the tests of this part only.
export function test(...args) {
    const index = declared;
    declared += 1;
    return index % parts === part - 1 ? nodeTest(...args) : undefined;
}
