// CalibrationModule's Confidence view: the relative standard errors of the best optimiser
// values as bars (with the best value and the half width of the 95 % interval under
// each), the correlation or covariance matrix, and the warnings of the calculation, for
// the static run or the selected window. Methods mixed into CalibrationModule.

import { escapeHtml, jsArg } from '../lib/escape.js';
import { formatNumber } from '../lib/format-number.js';
import * as cc from '../lib/calibration-charts.js';
import { chartLibrary, GREEN, GRID, staleChart, TEXT } from './charts.js';

const M = 'window.arborixApp.calibrationModule';
const VALUE_FORMAT = { sigDigits: 6, maxDecimals: 6 };
const format = (v) => formatNumber(v, VALUE_FORMAT);
// Below this many rows the whole matrix is painted in its first frame.
const MATRIX_ROWS_PAINTED_AT_ONCE = 20;
const ROW_LATER = 'calibration-confidence-row-later';
// The row standing in for the rows of a large matrix written after its first frame.
const ROWS_LATER = 'calibration-confidence-rows-later';
// Its height per row it stands for until it is fitted: more than any row takes, so that
// the matrix box keeps its scroll offset meanwhile.
const STAND_IN_ROW_HEIGHT = 1000;
const showRow = (row) => {
    row.classList.remove(ROW_LATER);
    if (row.classList.length === 0) row.removeAttribute('class');
};
const element = (id) => (typeof document === 'undefined' ? null : document.getElementById(id));

// The correlation colours as classes of one style sheet, with a rule for each colour met
// so far (a few hundred at most: the scale's channels are whole numbers). A style
// attribute on each of thousands of cells made the browser parse a declaration per cell
// and style every cell on its own.
let palette = null;
function correlationPalette() {
    if (palette?.sheet.ownerNode?.isConnected) return palette;
    const style = document.createElement('style');
    style.id = 'calibration-confidence-palette';
    document.head.appendChild(style);
    const classes = new Map();
    palette = {
        sheet: style.sheet,
        classOf({ background, text }) {
            const key = `${background}|${text}`;
            let name = classes.get(key);
            if (name === undefined) {
                name = `calibration-confidence-colour-${classes.size}`;
                this.sheet.insertRule(`.${name} { background: ${background}; color: ${text}; }`, this.sheet.cssRules.length);
                classes.set(key, name);
            }
            return name;
        },
    };
    return palette;
}

export const confidenceMethods = {
    initializeConfidenceState() {
        this.calibrationConfidenceMatrixMode = 'Correlation';
        this.calibrationConfidenceBarChart = null;
    },

    renderConfidenceView() {
        const mode = this.calibrationConfidenceMatrixMode === 'Covariance' ? 'Covariance' : 'Correlation';
        const toggle = (name) => `<button type="button" id="calibration-confidence-matrix-${name.toLowerCase()}"`
            + ` class="calibration-confidence-toggle-button${mode === name ? ' active' : ''}" aria-pressed="${mode === name}"`
            + ` onclick="${M}.setCalibrationConfidenceMatrixMode(${jsArg(name)})">${name}</button>`;
        return '<div class="calibration-confidence-view">'
            + '<div id="calibration-confidence-empty-state" class="calibration-confidence-empty-state" style="display: none">'
            + '<div id="calibration-confidence-empty-tooltip" class="calibration-confidence-empty-tooltip"></div></div>'
            + '<div id="calibration-confidence-chart-panel" class="calibration-confidence-chart-panel">'
            + '<div id="calibration-confidence-chart-scroll" class="calibration-confidence-chart-scroll">'
            + '<div id="calibration-confidence-chart-inner" class="calibration-confidence-chart-inner"><canvas id="calibration-confidence-bar-chart"></canvas></div></div>'
            + '<div id="calibration-confidence-chart-empty" class="calibration-confidence-message"></div></div>'
            + '<div id="calibration-confidence-matrix-panel" class="calibration-confidence-matrix-panel">'
            + '<div class="calibration-confidence-matrix-header"><div></div>'
            + `<div class="calibration-confidence-matrix-heading"><span id="calibration-confidence-matrix-title">${mode} matrix</span>`
            + '<span id="calibration-confidence-matrix-legend" class="calibration-confidence-matrix-legend">'
            + '<span>+1</span><span class="calibration-confidence-gradient"></span><span>-1</span></span></div>'
            + `<div class="calibration-confidence-matrix-toggle" role="group" aria-label="Confidence matrix">${toggle('Correlation')}${toggle('Covariance')}</div></div>`
            + '<div id="calibration-confidence-matrix-scroll" class="calibration-confidence-matrix-scroll"></div></div>'
            + '<div id="calibration-confidence-warning" class="calibration-confidence-warning" style="display: none"></div>'
            + '</div>';
    },

    clearStaticConfidenceResult() {
        this.staticConfidenceResult = null;
        this.staticConfidenceErrorMessage = null;
    },

    // A finished confidence calculation, kept with the window it belongs to (or as the
    // static result).
    applyConfidenceResult(payload, record) {
        const result = cc.normaliseConfidence(payload?.confidence);
        const message = typeof payload?.errorMessage === 'string' && payload.errorMessage.trim() !== '' ? payload.errorMessage.trim() : null;
        if (record) {
            record.confidenceResult = result;
            record.confidenceErrorMessage = message;
        } else {
            this.staticConfidenceResult = result;
            this.staticConfidenceErrorMessage = message;
        }
    },

    applyCalibrationConfidenceCompletedPayload(payload) {
        const index = payload?.windowIndex;
        const record = typeof index === 'number' && index > 0 ? this.ensureWindowData(index) : null;
        this.applyConfidenceResult(payload, record);
        this.refreshConfidenceView();
    },

    setCalibrationConfidenceMatrixMode(mode) {
        if (mode !== 'Correlation' && mode !== 'Covariance') return;
        this.calibrationConfidenceMatrixMode = mode;
        this.refreshConfidenceView();
    },

    // What the view shows: the method's flag, and the static or the selected window's result.
    confidenceContext() {
        const movingWindow = this.isMovingWindow();
        const windowSelected = typeof this.selectedWindowIndex === 'number' && this.selectedWindowIndex > 0;
        const record = movingWindow && windowSelected ? this.windowData?.[this.selectedWindowIndex] : null;
        const enabled = Boolean(movingWindow ? this.movingWindowSettings?.calculateConfidenceInformation : this.staticSettings?.calculateConfidenceInformation);
        const raw = movingWindow ? record?.confidenceResult ?? null : this.staticConfidenceResult;
        const order = this.getCalibrationVariablesSorted('optimiser').map(({ record: r }) => r.variableName);
        return {
            movingWindow, windowSelected, enabled,
            result: raw ? cc.reorderConfidence(raw, order) : null,
            errorMessage: movingWindow ? record?.confidenceErrorMessage ?? null : this.staticConfidenceErrorMessage,
            inProgress: Boolean(this.confidenceProgressActive),
        };
    },

    refreshConfidenceView() {
        this.updateCalibrationConfidenceView();
    },

    updateCalibrationConfidenceView() {
        if (!this.isCurrentPage() || !element('calibration-confidence-empty-state')) return;
        const context = this.confidenceContext();
        const empty = !context.result && !context.inProgress;
        element('calibration-confidence-empty-state').style.display = empty ? 'flex' : 'none';
        element('calibration-confidence-chart-panel').style.display = empty ? 'none' : '';
        element('calibration-confidence-matrix-panel').style.display = empty ? 'none' : '';
        const tip = element('calibration-confidence-empty-tooltip');
        tip.innerHTML = 'No confidence information available.'
            + (context.enabled ? '' : '<br>Enable "Calculate confidence information" in Settings.');
        const warning = cc.confidenceWarning(context.errorMessage, context.result);
        const line = element('calibration-confidence-warning');
        line.textContent = warning;
        line.style.display = warning ? '' : 'none';
        // The matrix goes in before the bar chart measures its box, so the chart is sized
        // and drawn once, at the height the matrix leaves it, and the view is laid out
        // once.
        this.renderCalibrationConfidenceMatrixToDom(context);
        this.fitMatrixStandInRow();
        this.renderConfidenceBarChart(context);
        this.paintMatrixRowsOutOfViewLater();
        this.writeMatrixRowsLater();
        if (this.effectiveMainView?.() === 'Confidence') this.resizeCalibrationCharts();
    },

    // The rows of a large matrix below (or above) its scroll box's view are painted a
    // frame later: the browser would otherwise paint nearly every cell of the table in
    // the first frame, though only the rows in view can be seen. They keep their place
    // and size (only their visibility waits), so nothing moves and the view looks the
    // same; they are shown again as soon as the first frame is on screen. Rows that the
    // last layout says must lie below the view are written hidden already (so their
    // cells are styled once); the layout of this one is checked here, before anything
    // is painted, and a row in view is never left hidden.
    paintMatrixRowsOutOfViewLater() {
        const scroll = element('calibration-confidence-matrix-scroll');
        const table = scroll?.querySelector('table.calibration-confidence-matrix');
        const rows = table ? [...table.tBodies[0].rows].filter((row) => !row.classList.contains(ROWS_LATER)) : null;
        if (!rows) return;
        if ((rows.length > MATRIX_ROWS_PAINTED_AT_ONCE || this.calibrationConfidenceRowsLater) && scroll.clientHeight > 0) {
            const view = scroll.getBoundingClientRect();
            const tableTop = table.getBoundingClientRect().top;
            let pitch = Infinity;
            let previousTop = null;
            for (const row of rows) {
                const box = row.getBoundingClientRect();
                if (box.top >= view.bottom || box.bottom <= view.top) row.classList.add(ROW_LATER);
                else if (row.classList.contains(ROW_LATER)) showRow(row);
                if (previousTop !== null) pitch = Math.min(pitch, box.top - previousTop);
                previousTop = box.top;
            }
            // Where the rows began and how close they followed each other: the next
            // matrix's rows cannot start higher than that, unless the view moved.
            this.calibrationConfidenceRowView = { viewBottom: view.bottom - tableTop, firstRowTop: rows[0].getBoundingClientRect().top - tableTop, pitch };
        }
        const later = rows.filter((row) => row.classList.contains(ROW_LATER));
        if (later.length === 0) return;
        requestAnimationFrame(() => setTimeout(() => {
            for (const row of later) showRow(row);
        }, 0));
    },

    destroyConfidenceBarChart() {
        this.calibrationConfidenceBarChart?.destroy();
        this.calibrationConfidenceBarChart = null;
    },

    renderConfidenceBarChart(context) {
        const message = element('calibration-confidence-chart-empty');
        const inner = element('calibration-confidence-chart-inner');
        const show = (text) => {
            message.textContent = text;
            message.style.display = '';
            inner.style.width = '100%';
            this.destroyConfidenceBarChart();
        };
        const summaries = context.result?.summaries ?? [];
        if (summaries.length === 0) return show(cc.confidenceMessage(context));
        if (!summaries.some((s) => Number.isFinite(s.relativeStandardErrorPercent))) {
            return show('Relative standard error values are unavailable for this confidence result.');
        }
        const Chart = chartLibrary();
        const canvas = element('calibration-confidence-bar-chart');
        if (!Chart || !canvas) return undefined;
        message.style.display = 'none';
        const labels = summaries.map((s) => cc.barLabelLines(s, this.displayPath(s.variableName), format));
        // The bar area gets its width before the chart measures it, so the chart is drawn
        // once at its final size rather than again on the next frame.
        this.setConfidenceScrollWidth(labels, canvas);
        const data = summaries.map((s) => (Number.isFinite(s.relativeStandardErrorPercent) ? s.relativeStandardErrorPercent : null));
        const suggestedMax = cc.barSuggestedMax(summaries);
        const chart = this.calibrationConfidenceBarChart;
        if (chart && !staleChart(chart, canvas)) {
            chart.data.labels = labels;
            chart.data.datasets[0].data = data;
            chart.options.scales.y.suggestedMax = suggestedMax;
            chart.update('none');
            return undefined;
        }
        // A new chart is given its bars at once: Chart.js lays out and draws a chart as it
        // is created, and an empty one would only be laid out and drawn again.
        chart?.destroy();
        this.calibrationConfidenceBarChart = new Chart(canvas, {
            type: 'bar',
            data: { labels, datasets: [{ label: 'Relative standard error (%)', data, backgroundColor: GREEN, borderColor: '#62BB13', borderWidth: 1 }] },
            options: {
                responsive: true, maintainAspectRatio: false, animation: false, layout: { padding: { bottom: 8 } },
                plugins: { legend: { display: false }, tooltip: { enabled: false } },
                scales: {
                    x: { ticks: { color: TEXT, font: { size: 11 }, autoSkip: false, maxRotation: 0, minRotation: 0, padding: 8 }, grid: { color: GRID } },
                    y: {
                        beginAtZero: true, suggestedMax, grid: { color: GRID },
                        ticks: { color: TEXT, font: { size: 11 }, callback: (v) => formatNumber(v) },
                        title: { display: true, text: 'Relative Standard Error (%)', color: TEXT, font: { size: 12, weight: 400 } },
                    },
                },
            },
        });
        return undefined;
    },

    updateConfidenceScrollWidth() {
        const chart = this.calibrationConfidenceBarChart;
        if (chart) this.setConfidenceScrollWidth(chart.data.labels ?? [], chart.canvas);
    },

    // Each bar gets a slot as wide as its widest label line, so many bars scroll sideways.
    // The slot is measured again only for other labels: the frame after an update asks
    // for it too, when the new matrix is waiting to be laid out.
    setConfidenceScrollWidth(labels, canvas) {
        const inner = element('calibration-confidence-chart-inner');
        const scroll = element('calibration-confidence-chart-scroll');
        if (!inner || !scroll || !canvas) return;
        const key = JSON.stringify(labels);
        let slot = this.calibrationConfidenceSlot?.key === key ? this.calibrationConfidenceSlot.slot : null;
        if (slot === null) {
            slot = 120;
            const ctx = canvas.getContext?.('2d');
            if (!ctx) slot = 160;
            else if (labels.length > 0) {
                const family = this.calibrationConfidenceBarChart?.options.font?.family ?? chartLibrary()?.defaults?.font?.family
                    ?? getComputedStyle(canvas).fontFamily ?? 'sans-serif';
                ctx.save();
                ctx.font = `normal 400 11px ${family}`;
                let widest = 0;
                for (const lines of labels) for (const l of lines) widest = Math.max(widest, ctx.measureText(l).width);
                ctx.restore();
                slot = Math.max(95, Math.ceil(widest + 22));
            }
            this.calibrationConfidenceSlot = { key, slot };
        }
        // At least the scroll box's width, left to the layout: reading the box's width here
        // would lay out the whole view, matrix included, in the middle of the update.
        inner.style.minWidth = '100%';
        inner.style.width = `${labels.length * slot}px`;
    },

    renderCalibrationConfidenceMatrixToDom(context) {
        const mode = this.calibrationConfidenceMatrixMode === 'Covariance' ? 'Covariance' : 'Correlation';
        for (const name of ['Correlation', 'Covariance']) {
            const button = element(`calibration-confidence-matrix-${name.toLowerCase()}`);
            button?.classList.toggle('active', name === mode);
            button?.setAttribute('aria-pressed', String(name === mode));
        }
        element('calibration-confidence-matrix-title').textContent = `${mode} matrix`;
        element('calibration-confidence-matrix-legend').style.display = mode === 'Correlation' ? '' : 'none';
        this.calibrationConfidenceRowsLater = null;
        const scroll = element('calibration-confidence-matrix-scroll');
        const matrix = mode === 'Correlation' ? context.result?.correlationMatrix : context.result?.covarianceMatrix;
        const box = (text) => `<div class="calibration-confidence-message">${escapeHtml(text)}</div>`;
        if (!context.result || !matrix || matrix.length === 0) {
            scroll.innerHTML = box(cc.confidenceMessage(context, mode));
            return;
        }
        const labels = cc.confidenceLabels(context.result);
        const size = Math.min(labels.length, matrix.length);
        if (size === 0) {
            scroll.innerHTML = box(`No ${mode.toLowerCase()} matrix available.`);
            return;
        }
        const neutral = 'class="calibration-confidence-cell neutral"';
        const palette = correlationPalette();
        const rowLabel = (i) => escapeHtml(this.displayPath(labels[i]));
        const textOf = (i, j) => {
            const v = matrix[i]?.[j];
            return Number.isFinite(v) && (mode === 'Covariance' || i !== j) ? escapeHtml(format(v)) : '';
        };
        const rowHtml = (i) => {
            let row = `<tr><th class="calibration-confidence-row-label">${rowLabel(i)}</th>`;
            for (let j = 0; j < size; j += 1) {
                const text = textOf(i, j);
                if (mode === 'Covariance' || text === '') row += `<td ${neutral}>${text}</td>`;
                else {
                    const colour = cc.correlationColour(matrix[i]?.[j]);
                    row += colour ? `<td class="calibration-confidence-cell ${palette.classOf(colour)}">${text}</td>` : `<td ${neutral}></td>`;
                }
            }
            return `${row}</tr>`;
        };
        const rowsHtml = (from, to) => {
            let rows = '';
            for (let i = from; i < to; i += 1) rows += rowHtml(i);
            return rows;
        };
        let html = '<table class="calibration-confidence-matrix"><thead><tr><th></th>';
        for (let j = 0; j < size; j += 1) html += `<th>${rowLabel(j)}</th>`;
        html += '</tr></thead><tbody>';
        const first = this.matrixRowsWrittenFirst(size);
        if (first >= size) {
            scroll.innerHTML = `${html}${rowsHtml(0, size)}</tbody></table>`;
            return;
        }
        const stand = this.matrixStandInRow({ size, first, rowLabel, textOf });
        scroll.innerHTML = `${html}${rowsHtml(0, first)}${stand.html}</tbody></table>`;
        this.calibrationConfidenceRowsLater = { ...stand, scroll, next: first, size, rowsHtml };
    },

    // How many rows of a matrix of `size` rows are written for its first frame: those the
    // last layout cannot place below the box's view (see paintMatrixRowsOutOfViewLater),
    // or a first guess; the whole of a small matrix. fitMatrixStandInRow writes more if
    // the view reaches further.
    matrixRowsWrittenFirst(size) {
        if (size <= MATRIX_ROWS_PAINTED_AT_ONCE) return size;
        const last = this.calibrationConfidenceRowView;
        if (!last || !(last.pitch > 0)) return MATRIX_ROWS_PAINTED_AT_ONCE;
        return Math.min(size, Math.max(1, Math.ceil((last.viewBottom - last.firstRowTop) / last.pitch)));
    },

    // The row that stands in for the rows written after the first frame. It is never
    // seen; it gives the table the columns and the height the whole matrix gives it. A
    // table's column widths follow the widest text of each column (whole, and the widest
    // part it cannot be broken at), so each of its cells holds one text of each shape met
    // in its column (digits are all equally wide in the table's tabular figures, so texts
    // that differ only in their digits measure and wrap alike), stacked on one another.
    // Their heights, laid out at the column's width, give each row's height.
    matrixStandInRow({ size, first, rowLabel, textOf }) {
        const stack = (texts) => texts.map((t) => `<div>${t}</div>`).join('');
        const labels = [];
        for (let i = first; i < size; i += 1) labels.push(rowLabel(i));
        // shapeOf[i - first][j]: the place of row i's text in column j's stack (-1 for an
        // empty cell).
        const shapeOf = [];
        let html = `<tr class="${ROWS_LATER}" style="height: ${(size - first) * STAND_IN_ROW_HEIGHT}px"><th class="calibration-confidence-row-label">${stack(labels)}</th>`;
        for (let j = 0; j < size; j += 1) {
            const places = new Map();
            const texts = [];
            for (let i = first; i < size; i += 1) {
                const text = textOf(i, j);
                const row = (shapeOf[i - first] ??= []);
                if (text === '') {
                    row[j] = -1;
                    continue;
                }
                const shape = text.replace(/[0-9]/g, '0');
                let place = places.get(shape);
                if (place === undefined) {
                    place = texts.length;
                    places.set(shape, place);
                    texts.push(text);
                }
                row[j] = place;
            }
            html += `<td class="calibration-confidence-cell">${stack(texts)}</td>`;
        }
        return { html: `${html}</tr>`, from: first, shapeOf };
    },

    // Completes the first frame of a matrix written in part: more rows if the view reaches
    // past the ones written, and the stand-in row's height set to what the rows it stands
    // for will take, so the table is as large as the whole one and its box scrolls alike.
    // Runs before the bar chart measures its box (which lays the view out in any case).
    fitMatrixStandInRow() {
        const later = this.calibrationConfidenceRowsLater;
        const stand = later?.scroll.querySelector(`tr.${ROWS_LATER}`);
        if (!stand) return;
        const writeTheRest = () => {
            stand.insertAdjacentHTML('beforebegin', later.rowsHtml(later.next, later.size));
            stand.remove();
            this.calibrationConfidenceRowsLater = null;
        };
        // A matrix written while its view is hidden has no layout to fit: all of it now.
        if (later.scroll.clientHeight === 0) return writeTheRest();
        const table = stand.closest('table');
        const cellPadding = (cell) => {
            const style = getComputedStyle(cell);
            return parseFloat(style.paddingTop) + parseFloat(style.paddingBottom);
        };
        const spacing = getComputedStyle(table).borderSpacing.split(' ').map(parseFloat);
        const rowGap = spacing[spacing.length - 1] || 0;
        const heights = [...stand.cells].map((cell) => [...cell.children].map((div) => div.getBoundingClientRect().height));
        const padding = [cellPadding(stand.cells[0]), stand.cells.length > 1 ? cellPadding(stand.cells[1]) : 0];
        const rowHeight = (i) => {
            const places = later.shapeOf[i - later.from];
            let height = heights[0][i - later.from] + padding[0];
            for (let j = 0; j < places.length; j += 1) {
                if (places[j] >= 0) height = Math.max(height, heights[j + 1][places[j]] + padding[1]);
            }
            return height;
        };
        // A few rounds at most: a shorter table can make its panel, and so the view, taller.
        for (let round = 0; round < 4; round += 1) {
            const view = later.scroll.getBoundingClientRect();
            const written = stand.previousElementSibling?.getBoundingClientRect();
            let top = written ? written.bottom + rowGap : stand.getBoundingClientRect().top;
            let next = later.next;
            while (next < later.size && top < view.bottom) {
                top += rowHeight(next) + rowGap;
                next += 1;
            }
            const more = next > later.next;
            if (more) {
                stand.insertAdjacentHTML('beforebegin', later.rowsHtml(later.next, next));
                later.next = next;
            }
            if (later.next >= later.size) return writeTheRest();
            let height = (later.size - later.next - 1) * rowGap;
            for (let i = later.next; i < later.size; i += 1) height += rowHeight(i);
            const wanted = `${height}px`;
            if (!more && stand.style.height === wanted) {
                // Its own stack is never taller than the rows it stands for, but for a
                // last row or two next to taller ones written already: then they are
                // written now.
                if (Math.abs(stand.getBoundingClientRect().height - height) < 0.01) return;
                break;
            }
            stand.style.height = wanted;
        }
        return writeTheRest();
    },

    // The rows written after the first frame take the stand-in row's place, in the next
    // frame; a matrix written again meanwhile has taken them along.
    writeMatrixRowsLater() {
        const later = this.calibrationConfidenceRowsLater;
        if (!later) return;
        requestAnimationFrame(() => requestAnimationFrame(() => {
            const stand = later.scroll.querySelector(`tr.${ROWS_LATER}`);
            if (this.calibrationConfidenceRowsLater !== later || !stand) return;
            this.calibrationConfidenceRowsLater = null;
            stand.insertAdjacentHTML('beforebegin', later.rowsHtml(later.next, later.size));
            stand.remove();
        }));
    },
};
