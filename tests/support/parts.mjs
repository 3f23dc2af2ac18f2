// One long file of tests run as several ctest tests (tests/ui/CMakeLists.txt,
// arborix_desktop_flow), so that ctest spreads it over the cores instead of one process
// taking all its tests in turn. ARBORIX_TEST_PART=k/n (1 <= k <= n) keeps the file's
// tests numbered k, k + n, k + 2n, ... in the order the file declares them; n parts
// together run every test once. Without the variable the file runs whole. Each part runs
// the file's own set-up (its before hooks: a browser, an application), so a file is split
// only where no test depends on another having run.
//
//   import { test } from '../../support/parts.mjs';     // instead of node:test's test
//   for (const theme of inPart(THEMES)) describe(...);  // a suite per item, shared out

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
const mine = (index) => index % parts === part - 1;
let declared = 0;

// node:test's test, for the tests of this part only.
export function test(...args) {
    const index = declared;
    declared += 1;
    return mine(index) ? nodeTest(...args) : undefined;
}

// The items of `list` that belong to this part, by the same rule: for a file whose
// suites are made in a loop, each with set-up of its own.
export function inPart(list) {
    return list.filter((_, index) => mine(index));
}
