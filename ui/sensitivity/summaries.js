// SensitivityModule's summary views: "Ranking" (the sources ranked by a sensitivity
// index per target, a bar chart over a matrix) and "Identifiability" (the source
// subsets with their collinearity and sensitivity indices, a bubble chart over a
// sortable, filterable table). Both are computed from results fetched from the back end
// when the view becomes active and after run events and selection changes.
// Methods mixed into SensitivityModule.

import * as ipc from '../ipc.js';
import { escapeHtml, jsArg } from '../lib/escape.js';
import { formatNumber } from '../lib/format-number.js';
import { logTickLabels } from '../lib/ticks.js';
import * as sr from '../lib/sensitivity-results.js';
import { axisStyle, baseChartOptions, chartLibrary } from '../calibration/charts.js';

const M = 'window.arborixApp.sensitivityModule';
const VALUE_FORMAT = { sigDigits: 6, maxDecimals: 6 };
const GREEN = '#6CCC15';
const IDENTIFIABILITY_ROW_HEIGHT = 22;
const element = (id) => (typeof document === 'undefined' ? null : document.getElementById(id));

export const summaryMethods = {
    initializeSummaryState() {
        this.sensitivityRankingChart = null;
        this.sensitivityIdentifiabilityChart = null;
        this.sensitivityRankingRequestToken = 0;
        this.sensitivityIdentifiabilityRequestToken = 0;
        this.resetSensitivitySummaryState();
    },

    resetSensitivitySummaryState() {
        this.sensitivityRankingData = null;
        this.sensitivityRankingSelectedColumn = 'All';
        this.sensitivityIdentifiabilityData = null;
        this.sensitivityIdentifiabilitySelectedSources = [];
        this.sensitivityIdentifiabilitySelectedSubsetSizes = null;
        this.sensitivityIdentifiabilityShowIdentifiable = true;
        this.sensitivityIdentifiabilityShowUnidentifiable = true;
        this.sensitivityIdentifiabilitySortColumn = 'collinearity';
        this.sensitivityIdentifiabilitySortDirection = 'asc';
        this.sensitivityIdentifiabilityHoveredRowKey = null;
        this.sensitivityIdentifiabilitySelectedRowKey = null;
    },

    teardownSensitivitySummaryCharts() {
        this.sensitivityRankingRequestToken += 1;
        this.sensitivityIdentifiabilityRequestToken += 1;
        this.sensitivityRankingChart?.destroy();
        this.sensitivityRankingChart = null;
        this.sensitivityIdentifiabilityChart?.destroy();
        this.sensitivityIdentifiabilityChart = null;
        this.sensitivityIdentifiabilityHoveredRowKey = null;
    },

    // A finished run: no highlighted subset, every subset size again.
    clearSensitivityIdentifiabilityHighlights(resetSizes = false) {
        this.sensitivityIdentifiabilityHoveredRowKey = null;
        this.sensitivityIdentifiabilitySelectedRowKey = null;
        if (resetSizes) this.sensitivityIdentifiabilitySelectedSubsetSizes = null;
    },

    // ---- ranking -------------------------------------------------------------------------

    renderSensitivityRankingPanel() {
        return '<div class="sensitivity-ranking">'
            + '<div class="analysis-chart-panel sensitivity-ranking-chart"><canvas id="sensitivity-ranking-chart"></canvas>'
            + '<div class="analysis-overlay-text" id="sensitivity-ranking-chart-message"></div></div>'
            + '<div class="sensitivity-ranking-matrix"><div class="sensitivity-ranking-title">Sensitivity indices:</div>'
            + '<div class="sensitivity-ranking-table" id="sensitivity-ranking-table"></div></div></div>';
    },

    synchronizeSensitivityRankingSelectedColumnWithTargets() {
        this.sensitivityRankingSelectedColumn = sr.synchronizeRankingColumn({
            selected: this.sensitivityRankingSelectedColumn,
            localAnalysis: this.isLocalAnalysis(),
            enabledTargets: this.enabledAnalysisTargetNames(),
            selectedTargetName: this.selectedAnalysisRecord('target')?.variableName,
        });
    },

    async refreshSensitivityRankingView() {
        if (this.activeSensitivityView() !== 'Ranking') return;
        const sourceNames = this.enabledAnalysisSourceNames();
        const targetNames = this.enabledAnalysisTargetNames();
        const local = this.isLocalAnalysis();
        const token = ++this.sensitivityRankingRequestToken;
        const results = {};
        if (sourceNames.length > 0 && targetNames.length > 0) {
            const mode = sr.normalizeStatisticMode(this.sensitivityMorrisStatisticMode);
            await Promise.all(targetNames.map(async (target) => {
                let answer;
                try {
                    answer = local
                        ? await ipc.invoke('sens_get_local_relative_data', { selectionType: 'target', componentName: target })
                        : await ipc.invoke('sens_get_morris_elementary_data', { targetName: target, statisticMode: mode });
                } catch (error) {
                    this.logFailure('the ranking results could not be read', error);
                    answer = { available: false };
                }
                results[target] = sr.normalizeCurveResult(answer, local ? ['relativeValues'] : ['effectValues', 'stdDevValues'], local ? 'Curve' : 'Source');
            }));
        }
        if (token !== this.sensitivityRankingRequestToken) return;
        const anyResult = Object.values(results).some((r) => r.available);
        this.sensitivityRankingData = sourceNames.length === 0 || targetNames.length === 0 || anyResult
            ? sr.rankingData({ sourceNames, targetNames, includeAllColumn: local, resultsByTarget: results, seriesKey: local ? 'relativeValues' : 'effectValues' })
            : null;
        this.drawSensitivityRanking();
    },

    sensitivityRankingColumn() {
        const data = this.sensitivityRankingData;
        if (!data) return this.sensitivityRankingSelectedColumn;
        this.sensitivityRankingSelectedColumn = sr.resolveRankingColumn({
            selected: this.sensitivityRankingSelectedColumn, includeAllColumn: data.includeAllColumn,
            targetNames: data.targetNames, selectedTargetName: this.selectedAnalysisRecord('target')?.variableName,
        });
        return this.sensitivityRankingSelectedColumn;
    },

    drawSensitivityRanking() {
        const table = element('sensitivity-ranking-table');
        const message = element('sensitivity-ranking-chart-message');
        const data = this.sensitivityRankingData;
        const sources = this.enabledAnalysisSourceNames();
        const targets = this.enabledAnalysisTargetNames();
        let tableMessage = null;
        if (targets.length === 0) tableMessage = 'Add at least one enabled target component to view sensitivity indices.';
        else if (sources.length === 0) tableMessage = 'Add at least one enabled source component to view sensitivity indices.';
        else if (!data) tableMessage = 'Select source and target components, then run sensitivity analysis.';
        const column = this.sensitivityRankingColumn();
        const rows = data ? sr.sortRankingRows(data.rows, column) : [];
        if (table) {
            if (tableMessage) {
                table.innerHTML = `<div class="analysis-message">${escapeHtml(tableMessage)}</div>`;
            } else {
                const header = (name, label) => `<th class="${name === column ? 'selected' : ''}" data-column="${escapeHtml(name)}"`
                    + ` onclick="${M}.selectSensitivityRankingColumn(${jsArg(name)})">${escapeHtml(label)}${name === column ? ' \u25BC' : ''}</th>`;
                const cell = (name, value) => `<td data-column="${escapeHtml(name)}" onclick="${M}.selectSensitivityRankingColumn(${jsArg(name)})">`
                    + `${escapeHtml(formatNumber(Number.isFinite(value) ? value : 0, VALUE_FORMAT))}</td>`;
                const allClick = data.includeAllColumn ? ` onclick="${M}.selectSensitivityRankingColumn('All')"` : '';
                table.innerHTML = `<table><thead><tr><th class="corner"${allClick}></th>`
                    + (data.includeAllColumn ? header('All', 'All') : '')
                    + data.targetNames.map((t) => header(t, this.displayComponentName(t))).join('') + '</tr></thead><tbody>'
                    + rows.map((r) => `<tr data-source="${escapeHtml(r.sourceName)}"><th${allClick}>${escapeHtml(this.displayComponentName(r.sourceName))}</th>`
                        + (data.includeAllColumn ? cell('All', r.values.All) : '')
                        + data.targetNames.map((t) => cell(t, r.values[t])).join('') + '</tr>').join('')
                    + '</tbody></table>';
            }
        }
        const Chart = chartLibrary();
        let chartMessage = '';
        if (!Chart) chartMessage = 'Chart unavailable.';
        else if (sources.length === 0) chartMessage = 'Add at least one enabled source component.';
        else if (targets.length === 0) chartMessage = 'Add at least one enabled target component.';
        else if (!data || rows.length === 0) chartMessage = 'No ranking data available.';
        if (message) message.textContent = chartMessage;
        const canvas = element('sensitivity-ranking-chart');
        if (!Chart || !canvas) return;
        if (this.sensitivityRankingChart && this.sensitivityRankingChart.canvas !== canvas) {
            this.sensitivityRankingChart.destroy();
            this.sensitivityRankingChart = null;
        }
        const title = sr.rankingAxisTitle({ column, method: this.sensitivityMethod, statisticMode: this.sensitivityMorrisStatisticMode,
            targetLabel: column === 'All' ? 'All' : this.displayComponentName(column) });
        const shown = chartMessage ? [] : rows;
        const dataset = { label: title, data: shown.map((r) => (Number.isFinite(r.values[column]) ? r.values[column] : 0)),
            backgroundColor: GREEN, borderColor: GREEN, borderWidth: 1 };
        if (!this.sensitivityRankingChart) {
            const options = baseChartOptions();
            options.plugins.tooltip = { enabled: true };
            const x = axisStyle(null);
            x.ticks = { color: '#EBEBEB', font: { size: 11 }, minRotation: 35, maxRotation: 55, autoSkip: false };
            options.scales = { x, y: { ...axisStyle(title), type: 'linear', beginAtZero: true, min: 0 } };
            this.sensitivityRankingChart = new Chart(canvas, { type: 'bar', data: { labels: [], datasets: [] }, options });
        }
        const chart = this.sensitivityRankingChart;
        chart.data.labels = shown.map((r) => this.displayComponentName(r.sourceName));
        chart.data.datasets = [dataset];
        chart.options.scales.y.title.text = title;
        chart.options.scales.y.title.display = true;
        chart.update('none');
    },

    selectSensitivityRankingColumn(columnName) {
        const data = this.sensitivityRankingData;
        if (!data) return;
        if (columnName === 'All') {
            if (!data.includeAllColumn) return;
            this.sensitivityRankingSelectedColumn = 'All';
            this.selectedSensitivityComponent = null;
            if (this.activeSensitivitySelectionType === 'target') this.activeSensitivitySelectionType = null;
        } else {
            if (!data.targetNames.includes(columnName)) return;
            this.sensitivityRankingSelectedColumn = columnName;
            const index = this.targetComponents.findIndex((r) => r.variableName === columnName);
            this.selectedSensitivityComponent = index >= 0 ? { type: 'target', index, variableName: columnName } : null;
            if (index >= 0) this.activeSensitivitySelectionType = 'target';
        }
        if (this.isCurrentPage()) this.renderAnalysisInspector();
        this.drawSensitivityRanking();
    },

    // ---- identifiability -------------------------------------------------------------------

    renderSensitivityIdentifiabilityPanel() {
        return '<div class="sensitivity-identifiability">'
            + '<div class="identifiability-toolbar identifiability-sizes" id="sensitivity-identifiability-sizes"></div>'
            + '<div class="identifiability-middle">'
            + '<div class="analysis-chart-panel identifiability-chart"><canvas id="sensitivity-identifiability-chart"></canvas>'
            + '<div class="analysis-overlay-text" id="sensitivity-identifiability-chart-message"></div></div>'
            + '<div class="identifiability-table" id="sensitivity-identifiability-table"></div></div>'
            + '<div class="identifiability-toolbar identifiability-sources"><div id="sensitivity-identifiability-sources"></div>'
            + '<div id="sensitivity-identifiability-status"></div></div></div>';
    },

    async refreshSensitivityIdentifiabilityView() {
        if (this.activeSensitivityView() !== 'Identifiability') return;
        const token = ++this.sensitivityIdentifiabilityRequestToken;
        let answer = null;
        try {
            answer = await ipc.invoke('sens_get_local_identifiability_data');
        } catch (error) {
            this.logFailure('sens_get_local_identifiability_data failed', error);
            answer = null;
        }
        if (token !== this.sensitivityIdentifiabilityRequestToken) return;
        const rows = sr.identifiabilityRows(answer);
        if (rows === null) {
            this.sensitivityIdentifiabilityData = null;
            this.clearSensitivityIdentifiabilityHighlights();
        } else {
            const sourceNames = this.enabledAnalysisSourceNames();
            this.sensitivityIdentifiabilityData = { sourceNames, rows };
            const f = sr.synchronizeIdentifiabilityFilters(this.sensitivityIdentifiabilityFilters(), rows, sourceNames);
            this.sensitivityIdentifiabilitySelectedSources = f.selectedSources;
            this.sensitivityIdentifiabilitySelectedSubsetSizes = f.selectedSizes;
            this.sensitivityIdentifiabilitySortColumn = f.sortColumn;
            this.sensitivityIdentifiabilitySortDirection = f.sortDirection;
        }
        this.drawSensitivityIdentifiability({ instantScroll: true });
    },

    sensitivityIdentifiabilityFilters() {
        return {
            selectedSources: this.sensitivityIdentifiabilitySelectedSources,
            selectedSizes: this.sensitivityIdentifiabilitySelectedSubsetSizes,
            showIdentifiable: this.sensitivityIdentifiabilityShowIdentifiable,
            showUnidentifiable: this.sensitivityIdentifiabilityShowUnidentifiable,
            sortColumn: this.sensitivityIdentifiabilitySortColumn,
            sortDirection: this.sensitivityIdentifiabilitySortDirection,
        };
    },

    shownSensitivityIdentifiabilityRows() {
        const data = this.sensitivityIdentifiabilityData;
        return data ? sr.filterAndSortIdentifiability(data.rows, this.sensitivityIdentifiabilityFilters()) : [];
    },

    // Display names asked once per drawing: thousands of subsets share a dozen sources.
    sensitivityNameMemo() {
        const names = new Map();
        return (name) => {
            if (!names.has(name)) names.set(name, this.displayComponentName(name));
            return names.get(name);
        };
    },

    drawSensitivityIdentifiability({ instantScroll = false } = {}) {
        const shownName = this.sensitivityNameMemo();
        const data = this.sensitivityIdentifiabilityData;
        const rows = this.shownSensitivityIdentifiabilityRows();
        const sizes = data ? sr.availableSubsetSizes(data.rows) : [];
        const selectedSizes = this.sensitivityIdentifiabilitySelectedSubsetSizes ?? sizes;
        const sources = data ? data.sourceNames : [];
        const button = (label, active, handler, extra = '') => `<button type="button" class="identifiability-button${active ? ' active' : ''}"${extra}`
            + ` onclick="${handler}">${escapeHtml(label)}</button>`;
        const sizeBox = element('sensitivity-identifiability-sizes');
        if (sizeBox) {
            sizeBox.innerHTML = button('All', sizes.length > 0 && sizes.every((s) => selectedSizes.includes(s)), `${M}.toggleSensitivityIdentifiabilitySubsetSizesAll()`)
                + sizes.map((s) => button(String(s), selectedSizes.includes(s), `${M}.toggleSensitivityIdentifiabilitySubsetSize(${s})`, ` data-size="${s}"`)).join('');
        }
        const sourceBox = element('sensitivity-identifiability-sources');
        if (sourceBox) {
            const chosen = this.sensitivityIdentifiabilitySelectedSources;
            sourceBox.innerHTML = button('All', sources.length > 0 && sources.every((s) => chosen.includes(s)), `${M}.toggleSensitivityIdentifiabilitySourceSelection('All')`)
                + sources.map((s) => button(shownName(s), chosen.includes(s),
                    `${M}.toggleSensitivityIdentifiabilitySourceSelection(${jsArg(s)})`, ` data-source="${escapeHtml(s)}"`)).join('');
        }
        const statusBox = element('sensitivity-identifiability-status');
        if (statusBox) {
            statusBox.innerHTML = button('Identifiable', this.sensitivityIdentifiabilityShowIdentifiable, `${M}.toggleSensitivityIdentifiabilityStatusVisibility('identifiable')`)
                + button('Unidentifiable', this.sensitivityIdentifiabilityShowUnidentifiable, `${M}.toggleSensitivityIdentifiabilityStatusVisibility('unidentifiable')`);
        }
        let message = null;
        if (!data) message = 'Run sensitivity analysis to view identifiability subsets.';
        else if (data.rows.length === 0) message = 'No identifiability subsets are available for the current run.';
        else if (rows.length === 0) message = 'No subsets match the selected filters.';
        const table = element('sensitivity-identifiability-table');
        if (table) {
            if (message) {
                table.innerHTML = `<div class="analysis-message">${escapeHtml(message)}</div>`;
            } else {
                const sortColumn = this.sensitivityIdentifiabilitySortColumn;
                const arrow = this.sensitivityIdentifiabilitySortDirection === 'asc' ? ' \u25B2' : ' \u25BC';
                const head = (key, label) => `<th class="sortable${key === sortColumn ? ' selected' : ''}" data-sort="${key}"`
                    + ` onclick="${M}.selectSensitivityIdentifiabilitySort('${key}')">${escapeHtml(label)}${key === sortColumn ? arrow : ''}</th>`;
                table.innerHTML = `<table><thead><tr>${head('collinearity', 'Collinearity Index')}${head('sensitivity', 'Sensitivity Index')}<th>Subset</th></tr></thead>`
                    + '<tbody></tbody></table>';
                this.sensitivityIdentifiabilityShownRows = rows;
                this.sensitivityIdentifiabilityNameOf = shownName;
                this.attachSensitivityIdentifiabilityScroll(table);
                this.renderSensitivityIdentifiabilityRows();
                this.scrollSensitivityIdentifiabilityRowIntoView(this.sensitivityIdentifiabilitySelectedRowKey, instantScroll ? 'auto' : 'smooth');
            }
        }
        if (message) this.sensitivityIdentifiabilityShownRows = [];
        this.drawSensitivityIdentifiabilityChart(rows, message);
    },

    // Only the rows in and near the visible band are in the document: thousands of
    // subsets would otherwise cost more to lay out than everything else of the view.
    attachSensitivityIdentifiabilityScroll(table) {
        if (table.dataset.scrollAttached) return;
        table.dataset.scrollAttached = 'true';
        let pending = false;
        table.addEventListener('scroll', () => {
            if (pending) return;
            pending = true;
            requestAnimationFrame(() => {
                pending = false;
                this.renderSensitivityIdentifiabilityRows();
            });
        });
    },

    renderSensitivityIdentifiabilityRows() {
        const table = element('sensitivity-identifiability-table');
        const body = table?.querySelector('tbody');
        if (!body) return;
        const rows = this.sensitivityIdentifiabilityShownRows ?? [];
        const name = this.sensitivityIdentifiabilityNameOf ?? ((n) => n);
        const height = IDENTIFIABILITY_ROW_HEIGHT;
        const first = Math.max(0, Math.floor(table.scrollTop / height) - 20);
        const last = Math.min(rows.length, first + Math.ceil((table.clientHeight || 400) / height) + 40);
        const spacer = (n) => (n > 0 ? `<tr class="identifiability-spacer" style="height: ${n * height}px"></tr>` : '');
        body.innerHTML = spacer(first) + rows.slice(first, last).map((r) => `<tr class="${r.identifiable ? 'identifiable' : 'unidentifiable'}`
            + `${r.key === this.sensitivityIdentifiabilitySelectedRowKey ? ' selected' : ''}${r.key === this.sensitivityIdentifiabilityHoveredRowKey ? ' hovered' : ''}"`
            + ` data-row-key="${escapeHtml(r.key)}" onclick="${M}.selectSensitivityIdentifiabilityRow(this.dataset.rowKey)">`
            + `<td>${escapeHtml(formatNumber(r.collinearityIndex, VALUE_FORMAT))}</td><td>${escapeHtml(formatNumber(r.sensitivityIndex, VALUE_FORMAT))}</td>`
            + `<td>${escapeHtml(r.subset.map(name).join(', '))}</td></tr>`).join('') + spacer(rows.length - last);
    },

    drawSensitivityIdentifiabilityChart(rows, message) {
        const Chart = chartLibrary();
        const overlay = element('sensitivity-identifiability-chart-message');
        const canvas = element('sensitivity-identifiability-chart');
        if (overlay) overlay.textContent = !Chart ? 'Chart unavailable.' : (message === 'No identifiability subsets are available for the current run.' ? 'No subsets match the selected filters.' : (message ?? ''));
        if (!Chart || !canvas) return;
        if (this.sensitivityIdentifiabilityChart && this.sensitivityIdentifiabilityChart.canvas !== canvas) {
            this.sensitivityIdentifiabilityChart.destroy();
            this.sensitivityIdentifiabilityChart = null;
        }
        const points = message ? [] : sr.bubblePoints(rows);
        const range = sr.bubbleXRange(points);
        if (!this.sensitivityIdentifiabilityChart) {
            const options = baseChartOptions();
            options.layout = { padding: { top: 10, right: 4 } };
            options.interaction = { mode: 'nearest', intersect: false };
            options.scales = {
                x: { ...axisStyle('Collinearity Index'), type: 'logarithmic' },
                y: { ...axisStyle('Sensitivity Index'), type: 'linear', min: 0 },
            };
            // collinearity indexes start at 1; ticks named as on the other logarithmic axes
            options.scales.x.ticks.callback = (value, index, ticks) => (value >= 1 && Array.isArray(ticks) && logTickLabels(ticks.map((t) => t.value))[index]
                ? formatNumber(value, { maxDecimals: 2 }) : '');
            options.elements = { point: { hitRadius: 10, hoverBorderColor: '#FFFFFF' } };
            options.onHover = (event, active, chart) => {
                const key = active.length ? chart.data.datasets[active[0].datasetIndex]?.data[active[0].index]?.key ?? null : null;
                chart.canvas.style.cursor = key ? 'pointer' : 'default';
                if (key !== this.sensitivityIdentifiabilityHoveredRowKey) {
                    this.sensitivityIdentifiabilityHoveredRowKey = key;
                    this.highlightSensitivityIdentifiabilityRows();
                    if (key) this.scrollSensitivityIdentifiabilityRowIntoView(key, 'smooth');
                }
            };
            options.onClick = (event, active, chart) => {
                const key = active.length ? chart.data.datasets[active[0].datasetIndex]?.data[active[0].index]?.key ?? null : null;
                if (key) this.selectSensitivityIdentifiabilityRow(key);
            };
            this.sensitivityIdentifiabilityChart = new Chart(canvas, { type: 'bubble', data: { datasets: [] }, options });
            const leave = () => {
                this.sensitivityIdentifiabilityHoveredRowKey = null;
                this.highlightSensitivityIdentifiabilityRows();
            };
            canvas.addEventListener('mouseleave', leave);
        }
        const chart = this.sensitivityIdentifiabilityChart;
        const selected = this.sensitivityIdentifiabilitySelectedRowKey;
        // One dataset per bubble size and status, largest first, so small bubbles stay on
        // top and every style is one value per dataset rather than one per point; the
        // selected bubble is drawn again on top with its white border.
        const groups = new Map();
        for (const p of points) {
            const id = `${p.r}:${p.identifiable}`;
            if (!groups.has(id)) groups.set(id, { r: p.r, identifiable: p.identifiable, data: [] });
            groups.get(id).data.push(p);
        }
        const datasets = [...groups.values()].sort((a, b) => b.r - a.r).map((g) => ({
            data: g.data, clip: false, borderWidth: 1.2,
            backgroundColor: g.identifiable ? 'rgba(108, 204, 21, 0.8)' : 'rgba(255, 159, 26, 0.85)',
            borderColor: g.identifiable ? '#5BB70F' : '#FF9F1A',
        }));
        const chosen = points.find((p) => p.key === selected);
        if (chosen) {
            datasets.push({ data: [chosen], clip: false, borderWidth: 2, borderColor: '#FFFFFF',
                backgroundColor: chosen.identifiable ? 'rgba(108, 204, 21, 0.8)' : 'rgba(255, 159, 26, 0.85)' });
        }
        chart.data.datasets = datasets;
        chart.options.scales.x.min = range.min;
        chart.options.scales.x.max = range.max;
        chart.update('none');
    },

    highlightSensitivityIdentifiabilityRows() {
        const table = element('sensitivity-identifiability-table');
        if (!table) return;
        for (const row of table.querySelectorAll('tbody tr[data-row-key]')) {
            row.classList.toggle('hovered', row.dataset.rowKey === this.sensitivityIdentifiabilityHoveredRowKey);
            row.classList.toggle('selected', row.dataset.rowKey === this.sensitivityIdentifiabilitySelectedRowKey);
        }
    },

    scrollSensitivityIdentifiabilityRowIntoView(key, behavior) {
        const table = element('sensitivity-identifiability-table');
        if (!table || !key) return;
        const index = (this.sensitivityIdentifiabilityShownRows ?? []).findIndex((r) => r.key === key);
        if (index < 0) return;
        const box = table.getBoundingClientRect();
        const headerHeight = Math.max(0, ...[...table.querySelectorAll('thead th')].map((th) => th.getBoundingClientRect().height));
        const rowTop = box.top + headerHeight + index * IDENTIFIABILITY_ROW_HEIGHT - table.scrollTop;
        const delta = sr.scrollDelta({ rowTop, rowBottom: rowTop + IDENTIFIABILITY_ROW_HEIGHT, tableTop: box.top, tableBottom: box.bottom, headerHeight });
        if (delta !== 0) table.scrollBy({ top: delta, behavior });
    },

    selectSensitivityIdentifiabilitySort(columnKey) {
        const key = columnKey === 'sensitivity' ? 'sensitivity' : 'collinearity';
        if (key === this.sensitivityIdentifiabilitySortColumn) {
            this.sensitivityIdentifiabilitySortDirection = this.sensitivityIdentifiabilitySortDirection === 'asc' ? 'desc' : 'asc';
        } else {
            this.sensitivityIdentifiabilitySortColumn = key;
            this.sensitivityIdentifiabilitySortDirection = 'asc';
        }
        this.drawSensitivityIdentifiability({ instantScroll: true });
    },

    selectSensitivityIdentifiabilityRow(rowKey) {
        this.sensitivityIdentifiabilitySelectedRowKey = rowKey ?? null;
        this.highlightSensitivityIdentifiabilityRows();
        this.drawSensitivityIdentifiabilityChart(this.shownSensitivityIdentifiabilityRows(), null);
        this.scrollSensitivityIdentifiabilityRowIntoView(rowKey, 'smooth');
    },

    toggleSensitivityIdentifiabilitySubsetSizesAll() {
        const sizes = this.sensitivityIdentifiabilityData ? sr.availableSubsetSizes(this.sensitivityIdentifiabilityData.rows) : [];
        this.sensitivityIdentifiabilitySelectedSubsetSizes = sr.toggleInList(this.sensitivityIdentifiabilitySelectedSubsetSizes ?? sizes, 'All', sizes);
        this.drawSensitivityIdentifiability({ instantScroll: true });
    },

    toggleSensitivityIdentifiabilitySubsetSize(size) {
        const sizes = this.sensitivityIdentifiabilityData ? sr.availableSubsetSizes(this.sensitivityIdentifiabilityData.rows) : [];
        this.sensitivityIdentifiabilitySelectedSubsetSizes = sr.toggleInList(this.sensitivityIdentifiabilitySelectedSubsetSizes ?? sizes, Number(size), sizes);
        this.drawSensitivityIdentifiability({ instantScroll: true });
    },

    toggleSensitivityIdentifiabilitySourceSelection(name) {
        const sources = this.sensitivityIdentifiabilityData?.sourceNames ?? [];
        this.sensitivityIdentifiabilitySelectedSources = sr.toggleInList(this.sensitivityIdentifiabilitySelectedSources, name, sources);
        this.drawSensitivityIdentifiability({ instantScroll: true });
    },

    toggleSensitivityIdentifiabilityStatusVisibility(status) {
        if (status === 'identifiable') this.sensitivityIdentifiabilityShowIdentifiable = !this.sensitivityIdentifiabilityShowIdentifiable;
        else if (status === 'unidentifiable') this.sensitivityIdentifiabilityShowUnidentifiable = !this.sensitivityIdentifiabilityShowUnidentifiable;
        this.drawSensitivityIdentifiability({ instantScroll: true });
    },
};

