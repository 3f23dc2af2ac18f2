// The data preview window on its own, with a fake shell standing in for the back end
// and the document window: its start-up messages, drawing a column, the legend at the
// position line, zooming and Escape, column steps, closing and dragging.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { startRig, until } from '../support/rig.mjs';
import { looksRight } from '../support/looks-right.mjs';

const DOCUMENT = 'document-p';
const LABEL = `data-preview-${DOCUMENT}-input-1`;

let rig;
let session;
before(async () => {
    rig = await startRig();
    session = await rig.newSession({ viewport: { width: 500, height: 300 } });
});
after(async () => {
    await session?.close();
    await rig?.close();
});
beforeEach(async () => {
    await session.reset();
});

function message(extra = {}) {
    const n = 101;
    return {
        inputId: 'input-1', preserveViewState: false, independentColumnIndex: 0, dependentColumnIndex: 1, columnCount: 3,
        columnTitles: ['time', 'height', 'mass'], columnUnits: ['d', 'cm', 'g'],
        xValues: Array.from({ length: n }, (_, i) => i), yValues: Array.from({ length: n }, (_, i) => (i === 50 ? null : 2 * i)),
        xLabel: 'time', yLabel: 'height', xUnit: 'd', yUnit: 'cm', inputName: 'Weather', rowCount: n, timestamp: 1, reason: 'toggle-open',
        ...extra,
    };
}

const emitted = (event) => session.shell.events.filter((e) => e.event === event);

const waitFor = (predicate) => until(predicate, 'the preview');

async function openPreview() {
    const page = await session.openWindow(LABEL, { path: '/data-preview-window.html' });
    await waitFor(() => emitted('ready-for-preview').length === 1);
    await session.shell.emit('init-preview', { mainWindowLabel: DOCUMENT, inputId: 'input-1' }, { to: LABEL });
    await waitFor(() => emitted('preview-request-data').length === 1);
    await session.shell.emit('preview-data-update', message(), { to: LABEL });
    await page.waitForFunction(() => window.dataPreviewWindow.chartManager.currentDataset !== null);
    return page;
}

const chart = (page) => page.evaluate(() => {
    const m = window.dataPreviewWindow.chartManager;
    return { start: m.rangeStart, stop: m.rangeStop, stack: m.zoomStack.length, position: m.currentPosition, legend: m.legendText(),
        points: m.mainChart.data.datasets[0].data.length, overview: m.overviewChart.data.datasets[0].data.length };
});

test('start-up messages in order, the data request to the document window, the column drawn', async () => {
    const page = await openPreview();
    assert.deepEqual(session.shell.events.slice(0, 2).map((e) => [e.event, e.payload, e.target]),
        [['preview-window-ready', {}, null], ['ready-for-preview', {}, null]]);
    assert.deepEqual(emitted('preview-request-data').map((e) => [e.payload, e.target]), [[{ inputId: 'input-1' }, DOCUMENT]]);
    const shown = await chart(page);
    assert.deepEqual([shown.start, shown.stop, shown.stack, shown.position], [0, 100, 0, 0]);
    assert.equal(shown.points, 100, 'the point without a value is left out');
    assert.ok(shown.overview <= 100);
    assert.equal(shown.legend, 'height (cm) 0 \u2190');
    assert.equal(await page.title(), 'Data Quick View');
    await looksRight(page, {
        session, screenshot: 'data-preview',
        visible: ['#preview-main-chart', '#preview-overview-chart', '.preview-close'],
        uncovered: ['.preview-close'],
        canvases: ['#preview-main-chart', '#preview-overview-chart'],
    });
    // a message for another input changes nothing
    await session.shell.emit('preview-data-update', message({ inputId: 'input-2', yLabel: 'other' }), { to: LABEL });
    assert.equal((await chart(page)).legend, 'height (cm) 0 \u2190');
});

test('a drag zooms, a short press moves the position line, Escape goes back', async () => {
    const page = await openPreview();
    const area = await page.evaluate(() => {
        const m = window.dataPreviewWindow.chartManager;
        const r = m.mainCanvas.getBoundingClientRect();
        const a = m.mainChart.chartArea;
        const x = m.mainChart.scales.x;
        return { left: r.left, top: r.top, y: r.top + (a.top + a.bottom) / 2, px: (v) => 0, p20: r.left + x.getPixelForValue(20), p60: r.left + x.getPixelForValue(60), p40: r.left + x.getPixelForValue(40) };
    });
    await page.mouse.move(area.p20, area.y);
    await page.mouse.down();
    await page.mouse.move(area.p40, area.y, { steps: 3 });
    await page.mouse.move(area.p60, area.y, { steps: 3 });
    await page.mouse.up();
    let shown = await chart(page);
    assert.ok(Math.abs(shown.start - 20) < 0.5 && Math.abs(shown.stop - 60) < 0.5, `zoomed to ${shown.start}..${shown.stop}`);
    assert.equal(shown.stack, 1);
    assert.equal(shown.position, shown.start, 'the position moved into the shown range');

    const middle = await page.evaluate(() => {
        const m = window.dataPreviewWindow.chartManager;
        return m.mainCanvas.getBoundingClientRect().left + m.mainChart.scales.x.getPixelForValue(45);
    });
    await page.mouse.move(middle, area.y);
    await page.mouse.down();
    await page.mouse.move(middle + 3, area.y);
    await page.mouse.up();
    shown = await chart(page);
    assert.ok(Math.abs(shown.position - 45) < 0.5, `position ${shown.position}`);
    assert.equal(shown.stack, 1, 'no zoom');
    assert.match(shown.legend, /^height \(cm\) 9\d(\.\d+)? \u2190$/);

    await page.keyboard.press('Escape');
    shown = await chart(page);
    assert.deepEqual([shown.start, shown.stop, shown.stack], [0, 100, 0]);

    // a kept view survives a column change, clamped into the new data
    await page.evaluate(() => window.dataPreviewWindow.chartManager.applyViewRange(80, 95));
    await session.shell.emit('preview-data-update', message({ preserveViewState: true, dependentColumnIndex: 2, xValues: [0, 50, 90], yValues: [1, 2, 3] }), { to: LABEL });
    shown = await chart(page);
    assert.deepEqual([shown.start, shown.stop], [80, 90]);
});

test('arrow keys ask the document window for the neighbouring column, never past the ends', async () => {
    const page = await openPreview();
    await page.keyboard.press('ArrowRight');
    await waitFor(() => emitted('preview-change-column').length === 1);
    assert.deepEqual(emitted('preview-change-column').map((e) => [e.payload, e.target]), [[{ inputId: 'input-1', columnIndex: 2 }, DOCUMENT]]);
    // the preview's own column changes only with the document window's answer
    await session.shell.emit('preview-data-update', message({ dependentColumnIndex: 2, preserveViewState: true }), { to: LABEL });
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowLeft');
    await waitFor(() => emitted('preview-change-column').length === 2);
    await session.flush(page);
    assert.deepEqual(emitted('preview-change-column').map((e) => e.payload.columnIndex), [2, 1]);
});

test('the close button tells the document window and hides the preview; the header drags the window', async () => {
    const page = await openPreview();
    await page.mouse.move(40, 15);
    await page.mouse.down();
    await page.mouse.up();
    await waitFor(() => session.shell.windowOps.some((op) => op.op === 'startDragging'));
    await page.click('.preview-close');
    await waitFor(() => session.shell.windowOps.some((op) => op.op === 'hide'));
    assert.deepEqual(emitted('preview-window-closed').map((e) => [e.payload, e.target]), [[{ inputId: 'input-1' }, DOCUMENT]]);
    assert.deepEqual(session.shell.windowOps.filter((op) => op.op === 'hide').map((op) => op.label), [LABEL]);
});
