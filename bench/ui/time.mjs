#!/usr/bin/env node
// Date labels of simulation times in a zone with daylight saving, as charts and
// readouts write them: 10^6 labels.
//
//   node bench/ui/time.mjs
//
// Target: 10^6 date labels <= 1 s. The fastest of three passes is reported: it is the
// one least disturbed by other work on the machine.

import { performance } from 'node:perf_hooks';
import { loadavg } from 'node:os';
import { formatDateLabel, dateTimeAxisLabels } from '../../ui/lib/time.js';

const COUNT = 1_000_000;
const TARGET_S = 1;
const start = Date.UTC(2024, 0, 1);

function pass() {
    const begin = performance.now();
    let length = 0;
    // An hour and a bit apart: across both daylight saving changes of the year.
    for (let i = 0; i < COUNT; i++) length += formatDateLabel(start + i * 3_700_000, 'Europe/Brussels').length;
    return [(performance.now() - begin) / 1000, length];
}

formatDateLabel(start, 'Europe/Brussels');
const times = [];
let check = 0;
for (let run = 0; run < 3; run++) {
    const [seconds, length] = pass();
    times.push(seconds);
    check = length;
}
const best = Math.min(...times);
const axisStart = performance.now();
for (let i = 0; i < 1000; i++) dateTimeAxisLabels(Array.from({ length: 10 }, (_, k) => start + (i + k) * 3_600_000), 'Europe/Brussels');
const axis = performance.now() - axisStart;

console.log(`load average ${loadavg().map((x) => x.toFixed(1)).join(' ')} (other work on the machine stretches these figures)`);
console.log(`${'10^6 date labels (Europe/Brussels)'.padEnd(52)} ${best.toFixed(3).padStart(9)} s   target ${TARGET_S} s   ratio ${(best / TARGET_S).toFixed(2)}   (${check} characters)`);
console.log(`${'1000 axes of 10 ticks'.padEnd(52)} ${axis.toFixed(1).padStart(9)} ms`);
