#!/usr/bin/env node
// The data preview window drawing a large column, in Debian's Chromium.
//
//   node bench/ui/preview_chart.mjs [--points N] [--runs N]
//
// The preview page with an in-page shell: its data message of 200,000 points arrives
// as JSON text, as from the document window. Measured: from the message to both charts
// drawn, and a move of the position line (the legend's interpolated value and the main
// chart redrawn). Both charts draw synchronously (no animation), so each figure is given
// twice: the page's own work, and the wall clock to the next frame, which on a loaded
// machine is mostly the wait for the browser's next frame.
// Targets: drawn <= 300 ms, position move <= 50 ms.

import { loadavg } from 'node:os';
import { startRig } from '../../tests/ui/support/rig.mjs';

const arg = (name, fallback) => (process.argv.includes(name) ? Number(process.argv[process.argv.indexOf(name) + 1]) : fallback);
const points = arg('--points', 200_000);
const runs = arg('--runs', 7);

function benchPage() {
    const listeners = new Map();
    const windowHandle = { label: 'data-preview-document-bench-input-1', close: async () => {}, hide: async () => {}, show: async () => {},
        setFocus: async () => {}, setCursorIcon: async () => {}, startDragging: async () => {}, emit: async () => {} };
    window.__deliver = (event, payload) => (listeners.get(event) ?? []).forEach((h) => h({ event, payload, target: null, source: null }));
    window.__ARBORIX__ = {
        core: { invoke: async () => null },
        event: {
            listen: async (event, handler) => {
                listeners.set(event, [...(listeners.get(event) ?? []), handler]);
                return () => {};
            },
            once: async () => () => {}, emit: async () => {}, emitTo: async () => {},
        },
        window: { getCurrentWindow: () => windowHandle, getByLabel: async () => null },
        dialog: {}, fs: {}, shell: {},
    };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const line = (what, value, target) => console.log(
    `${what.padEnd(52)} ${value.toFixed(2).padStart(9)} ms   target ${target} ms   ratio ${(value / target).toFixed(2)}`);

const rig = await startRig();
try {
    const session = await rig.newSession({ viewport: { width: 500, height: 300 } });
    const page = await session.openWindow('data-preview-document-bench-input-1', { path: '/data-preview-window.html', before: [benchPage], shell: false });
    await page.waitForFunction(() => window.dataPreviewWindow !== undefined);
    const figures = await page.evaluate(async ([count, n]) => {
        const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
        window.__deliver('init-preview', { mainWindowLabel: 'document-bench', inputId: 'input-1' });
        const xValues = Array.from({ length: n }, (_, i) => i * 0.01);
        const yValues = xValues.map((x) => Math.sin(x) * 10 + Math.cos(x * 7));
        const text = JSON.stringify({
            inputId: 'input-1', preserveViewState: false, independentColumnIndex: 0, dependentColumnIndex: 1, columnCount: 2,
            columnTitles: ['time', 'value'], columnUnits: ['d', 'g'], xValues, yValues, xLabel: 'time', yLabel: 'value',
            xUnit: 'd', yUnit: 'g', inputName: 'Large', rowCount: n, timestamp: 0, reason: 'toggle-open',
        });
        const manager = window.dataPreviewWindow.chartManager;
        const drawn = [];
        const drawnFrame = [];
        const moves = [];
        const movesFrame = [];
        for (let i = 0; i < count + 1; i++) {
            const start = performance.now();
            window.__deliver('preview-data-update', JSON.parse(text));
            const worked = performance.now();
            await frame();
            if (i > 0) { // the first warms the page's code
                drawn.push(worked - start);
                drawnFrame.push(performance.now() - start);
            }
        }
        for (let k = 0; k < 30; k++) {
            const start = performance.now();
            manager.setCurrentPosition(manager.fullRangeStart + (manager.fullRangeEnd - manager.fullRangeStart) * ((k * 37) % 100) / 100);
            const worked = performance.now();
            await frame();
            moves.push(worked - start);
            movesFrame.push(performance.now() - start);
        }
        return { drawn, drawnFrame, moves, movesFrame, legend: manager.legendText() };
    }, [runs, points]);
    if (!/^value \(g\) /.test(figures.legend)) throw new Error(`the preview did not draw: ${figures.legend}`);
    console.log(`preview_chart: ${points} points, ${runs} runs, load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
    line('data message to both charts drawn, page work (median)', median(figures.drawn), 300);
    line('the same, to the next frame (median)', median(figures.drawnFrame), 300);
    line('position move, page work (median of 30)', median(figures.moves), 50);
    line('the same, to the next frame (median of 30)', median(figures.movesFrame), 50);
    await session.close();
} finally {
    await rig.close();
}
