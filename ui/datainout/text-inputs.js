// The detail view of a delimited text input: its file, format and time settings, the
// parsed data table with its title and unit editors, column selection and the raw view.
// The back end parses; the page shows what the back end stores.

import * as ipc from '../ipc.js';
import { escapeHtml, jsArg } from '../lib/escape.js';
import { formatNumber } from '../lib/format-number.js';
import {
    cellText, choiceWithin, inputAfterParse, columnOptions, columnTitle, errorNotePosition, formatExample, hasDecimalTimeColumn, rowsFromColumns,
} from '../lib/dataio-rules.js';

const M = 'window.arborixApp.dataIOModule';
const PARSE_DELAY_MS = 500;
const UNIT_NOTE_MS = 5000;
const TABLE_PAGE_ROWS = 500;

const DATE_TOOLTIP = [
    'Supported date format characters:',
    'd - the day as number without a leading zero (1 to 31).',
    'dd - the day as number with a leading zero (01 to 31).',
    "EEE - the abbreviated localized day name (e.g. 'Mon' to 'Sun').",
    "EEEE - the long localized day name (e.g. 'Monday' to 'Sunday').",
    'M - the month as number without a leading zero (1-12).',
    'MM - the month as number with a leading zero (01-12).',
    "MMM - the abbreviated localized month name (e.g. 'Jan' to 'Dec').",
    "MMMM - the long localized month name (e.g. 'January' to 'December').",
    'yy - the year as two digit number (00-99).',
    'yyyy - the year as four digit number.',
].join('\n');

const TIME_TOOLTIP = [
    'Supported time format characters:',
    'H - the hour without a leading zero (0 to 23).',
    'HH - the hour with a leading zero (00 to 23).',
    'h - the hour without a leading zero (1 to 12).',
    'hh - the hour with a leading zero (01 to 12).',
    'm - the minute without a leading zero (0 to 59).',
    'mm - the minute with a leading zero (00 to 59).',
    's - the second without a leading zero (0 to 59).',
    'ss - the second with a leading zero (00 to 59).',
    "S - fractional seconds (repeat S for precision, e.g. 'SSS' for milliseconds).",
    "a - use AM/PM display. a will be replaced by either 'AM' or 'PM'.",
    "aaa - use am/pm display. aaa will be replaced by either 'am' or 'pm'.",
].join('\n');

const options = (values, current) => values
    .map((v) => `<option value="${escapeHtml(v)}"${v === current ? ' selected' : ''}>${escapeHtml(v)}</option>`).join('');

function setting(label, control, description) {
    return `<div class="dataio-setting"><label class="dataio-setting-label">${label}</label><div class="dataio-setting-control">${control}</div>`
        + `<div class="dataio-setting-description">${escapeHtml(description)}</div></div>`;
}

const NUMBER_FORMAT = { sigDigits: 6, maxDecimals: 6 };

export const textInputs = {
    renderInputDetailContent(input) {
        const id = input.id;
        const a = jsArg(id);
        const missing = input.fileExists === false && input.filePath
            ? '<div class="dataio-file-missing"><span class="dataio-red-dot"></span>File not found: The selected file could not be located at the specified path.</div>'
            : '';
        let markup = `<div class="dataio-detail" data-detail-input="${escapeHtml(id)}">
            <div class="dataio-detail-section"><h3 class="dataio-detail-header">FILE</h3>
                <div class="dataio-file-row">${this.filePathField(input.filePath, 'No file selected')}
                <button class="dataio-button" onclick="return ${M}.selectInputFile(${a})">Select</button></div>${missing}</div>`;
        if (input.rawFileContent) {
            const fs = input.formatSettings ?? {};
            const ts = input.timeSettings ?? {};
            const mode = this._inputViewModeMap.get(id) ?? 'Parsed';
            const active = this.activePreviewInputId === id ? ' active' : '';
            const parseError = this._parseErrors.get(id);
            const extractRow = (key, rowKey, label, description) => {
                const on = fs[key] === true;
                return setting(escapeHtml(label), `<input type="checkbox" class="dataio-${key}" ${on ? 'checked' : ''} onchange="return ${M}.onExtractToggle(${a}, ${jsArg(key)}, this)">
                    <span class="dataio-from-row${on ? '' : ' is-off'}">From row</span>
                    <input type="number" class="dataio-${rowKey}" min="1" max="10" value="${escapeHtml(String(fs[rowKey] ?? 1))}" ${on ? '' : 'disabled'}
                        onchange="return ${M}.updateFormatSetting(${a}, ${jsArg(rowKey)}, parseInt(this.value, 10))">`, description);
            };
            const dateOn = ts.dateColumnEnabled === true;
            const timeOn = ts.timeColumnEnabled === true;
            const dateFormat = ts.dateFormat ?? 'dd/MM/yyyy';
            const timeFormat = ts.timeFormat ?? 'HH:mm:ss';
            markup += `<div class="dataio-detail-section"><div class="dataio-detail-header-row"><h3 class="dataio-detail-header">DATA</h3>
                    <div class="dataio-data-actions"><div class="dataio-view-mode" role="group">
                        ${['Parsed', 'Raw'].map((m) => `<button class="dataio-view-mode-button${m === mode ? ' active' : ''}" onclick="return ${M}.setInputViewMode(${a}, ${jsArg(m)})">${m}</button>`).join('')}
                    </div><button class="dataio-view-button${active}" data-input-id="${escapeHtml(id)}" onclick="return ${M}.togglePreview(${a})"><img src="/show.svg" alt="" width="12" height="12">View</button></div></div>
                    <div class="dataio-parse-error" id="dataio-parse-error-${escapeHtml(id)}" role="alert"${parseError ? '' : ' hidden'}>${escapeHtml(parseError ?? '')}</div>
                    <div class="dataio-data-table" id="data-table-${escapeHtml(id)}"></div></div>
                <div class="dataio-detail-section"><h3 class="dataio-detail-header">FORMAT SETTINGS</h3>
                ${setting('Header rows', `<input type="number" class="dataio-headerRows" min="0" max="10" value="${escapeHtml(String(fs.headerRows ?? 1))}" onchange="return ${M}.updateFormatSetting(${a}, 'headerRows', parseInt(this.value, 10))">`, 'Number of header rows in the file. These will be skipped during data processing.')}
                ${setting('Delimiter', `<select class="dataio-delimiter" onchange="return ${M}.updateFormatSetting(${a}, 'delimiter', this.value)">${options(['Comma (,)', 'Semicolon (;)', 'Tab', 'Space'], fs.delimiter ?? 'Comma (,)')}</select>`, 'Character separating the columns.')}
                ${setting('Decimal separator', `<select class="dataio-decimalSeparator" onchange="return ${M}.updateFormatSetting(${a}, 'decimalSeparator', this.value)">${options(['Point (.)', 'Comma (,)'], fs.decimalSeparator ?? 'Point (.)')}</select>`, 'Separator between integer and fractional part of numbers. E.g. 3.14 or 3,14.')}
                ${extractRow('extractTitles', 'extractTitlesRow', 'Extract column titles from file', 'Extract column titles from the specified row. Column titles can be edited inline after extraction.')}
                ${extractRow('extractUnits', 'extractUnitsRow', 'Extract column units from file', 'Extract units from the specified row using pattern (unit). If disabled, units default to empty.')}
                </div>
                <div class="dataio-detail-section"><h3 class="dataio-detail-header">TIME SETTINGS</h3>
                ${setting('Independent variable column', `<select id="time-column-${escapeHtml(id)}" class="dataio-time-column" onchange="return ${M}.updateTimeSetting(${a}, 'independentVariableColumnIndex', parseInt(this.value, 10))"></select>`, 'Select the column that contains the independent variable (typically time).')}
                <div class="dataio-setting"><label class="dataio-setting-label">Time conversion</label>
                <div class="dataio-time-grid">
                    <input type="checkbox" class="dataio-dateColumnEnabled" ${dateOn ? 'checked' : ''} onchange="return ${M}.toggleDateTimeColumn(${a}, 'dateColumnEnabled', this)">
                    <span class="dataio-date-part${dateOn ? '' : ' is-off'}">Date in column</span>
                    <select id="date-column-${escapeHtml(id)}" class="dataio-date-column" ${dateOn ? '' : 'disabled'} onchange="return ${M}.updateTimeSetting(${a}, 'dateColumnIndex', parseInt(this.value, 10))"></select>
                    <span class="dataio-date-part${dateOn ? '' : ' is-off'}">Format</span>
                    <input type="text" class="dataio-dateFormat" value="${escapeHtml(dateFormat)}" title="${escapeHtml(DATE_TOOLTIP)}" ${dateOn ? '' : 'disabled'} oninput="return ${M}.updateFormatPattern(${a}, 'dateFormat', this.value)">
                    <span class="dataio-date-part${dateOn ? '' : ' is-off'}">E.g.</span>
                    <span class="dataio-date-part dataio-date-example${dateOn ? '' : ' is-off'}">14/10/2025</span>
                    <input type="checkbox" class="dataio-timeColumnEnabled" ${timeOn ? 'checked' : ''} onchange="return ${M}.toggleDateTimeColumn(${a}, 'timeColumnEnabled', this)">
                    <span class="dataio-time-part${timeOn ? '' : ' is-off'}">Time in column</span>
                    <select id="time-of-day-column-${escapeHtml(id)}" class="dataio-time-of-day-column" ${timeOn ? '' : 'disabled'} onchange="return ${M}.updateTimeSetting(${a}, 'timeColumnIndex', parseInt(this.value, 10))"></select>
                    <span class="dataio-time-part${timeOn ? '' : ' is-off'}">Format</span>
                    <input type="text" class="dataio-timeFormat" value="${escapeHtml(timeFormat)}" title="${escapeHtml(TIME_TOOLTIP)}" ${timeOn ? '' : 'disabled'} oninput="return ${M}.updateFormatPattern(${a}, 'timeFormat', this.value)">
                    <span class="dataio-time-part${timeOn ? '' : ' is-off'}">E.g.</span>
                    <span class="dataio-time-part dataio-time-example${timeOn ? '' : ' is-off'}">03:01:04</span>
                </div>
                <div class="dataio-decimal-row"${dateOn || timeOn ? '' : ' hidden'}>
                    <span>Corresponding decimal time</span>
                    <input type="number" class="dataio-decimalTime" value="${escapeHtml(String(ts.decimalTime ?? 0))}" onchange="return ${M}.updateTimeSetting(${a}, 'decimalTime', parseFloat(this.value))">
                    <select class="dataio-decimalTimeUnit" onchange="return ${M}.updateTimeSetting(${a}, 'decimalTimeUnit', this.value)">${options(['s', 'min', 'h', 'd'], ts.decimalTimeUnit ?? 's')}</select>
                </div></div></div>`;
        }
        return `${markup}</div>`;
    },

    // ---- choosing the file ----

    async selectInputFile(inputId) {
        const input = await this.getInput(inputId);
        if (input?.inputType === 'object3d') return this.selectObjectInputFile(inputId);
        let path;
        try {
            path = await ipc.openFileDialog({ multiple: false, filters: [{ name: 'Data files', extensions: ['csv', 'txt', 'tsv', 'dat'] }] });
        } catch (error) {
            this.logFailure('the file dialog failed', error);
            return;
        }
        if (!path) return;
        const previousPath = input?.filePath ?? '';
        try {
            await this.writeInput('dataio_update_input_file', { inputId, filePath: path });
            const content = await ipc.readTextFile(path);
            await this.writeInput('dataio_update_input_file_content', { inputId, content });
        } catch (error) {
            // A new path beside the previous file's content would describe data the
            // input does not hold: the input goes back to its previous path.
            this.logFailure(`reading ${path} failed`, error);
            try {
                await this.writeInput('dataio_update_input_file', { inputId, filePath: previousPath });
            } catch (restoreError) {
                this.logFailure('restoring the previous path failed', restoreError);
            }
            ipc.alert(`Could not read the file \u201c${path}\u201d: ${error}`, { title: 'Data I/O', kind: 'error' });
            await this.updateDataIOPageContent();
            return;
        }
        this.markDirty();
        await this.updateDataIOPageContent();
        await this.parseInputFile(inputId);
    },

    // ---- settings ----

    async updateFormatSetting(inputId, key, value) {
        try {
            await this.writeInput('dataio_update_format_setting', { inputId, setting: key, value });
            this.markDirty();
        } catch (error) {
            this.logFailure(`setting ${key} failed`, error);
        }
        this.parseInputFileDebounced(inputId);
    },

    async onExtractToggle(inputId, key, box) {
        const on = box.checked;
        const row = box.parentElement;
        row.querySelector('input[type="number"]').disabled = !on;
        row.querySelector('.dataio-from-row').classList.toggle('is-off', !on);
        try {
            if (on) {
                await this.writeInput(key === 'extractTitles' ? 'dataio_clear_input_column_titles' : 'dataio_clear_input_column_units', { inputId });
            }
        } catch (error) {
            this.logFailure(`clearing for ${key} failed`, error);
        }
        await this.updateFormatSetting(inputId, key, on);
    },

    async updateTimeSetting(inputId, key, value) {
        try {
            await this.writeInput('dataio_update_time_setting', { inputId, setting: key, value });
            this.markDirty();
        } catch (error) {
            this.logFailure(`setting ${key} failed`, error);
        }
        this.parseInputFileDebounced(inputId);
    },

    // Every keystroke of a pattern is written, one write per input and pattern in flight.
    async updateFormatPattern(inputId, key, value) {
        this.showFormatExample(key === 'dateFormat' ? 'date' : 'time', value);
        try {
            await this.writeInputSerially(`${inputId}:${key}`, 'dataio_update_time_setting', { inputId, setting: key, value });
            this.markDirty();
        } catch (error) {
            this.logFailure(`setting ${key} failed`, error);
        }
        this.parseInputFileDebounced(inputId);
    },

    async toggleDateTimeColumn(inputId, key, box) {
        const on = box.checked;
        try {
            await this.writeInput('dataio_update_time_setting', { inputId, setting: key, value: on });
        } catch (error) {
            this.logFailure(`setting ${key} failed`, error);
            box.checked = !on;
            return;
        }
        this.markDirty();
        const detail = box.closest('.dataio-detail');
        const part = key === 'dateColumnEnabled' ? 'date' : 'time';
        detail.querySelectorAll(`.dataio-${part}-part`).forEach((e) => e.classList.toggle('is-off', !on));
        const list = detail.querySelector(part === 'date' ? '.dataio-date-column' : '.dataio-time-of-day-column');
        const format = detail.querySelector(part === 'date' ? '.dataio-dateFormat' : '.dataio-timeFormat');
        if (list) list.disabled = !on;
        if (format) format.disabled = !on;
        const either = detail.querySelector('.dataio-dateColumnEnabled')?.checked || detail.querySelector('.dataio-timeColumnEnabled')?.checked;
        const decimal = detail.querySelector('.dataio-decimal-row');
        if (decimal) decimal.hidden = !either;
        this.parseInputFileDebounced(inputId);
    },

    showFormatExample(kind, pattern) {
        const element = document.querySelector(kind === 'date' ? '.dataio-date-example' : '.dataio-time-example');
        if (element) element.textContent = formatExample(window.dateFns, pattern, kind);
    },

    refreshFormatExamples() {
        const date = document.querySelector('.dataio-dateFormat');
        const time = document.querySelector('.dataio-timeFormat');
        if (date) this.showFormatExample('date', date.value);
        if (time) this.showFormatExample('time', time.value);
    },

    // ---- parsing ----

    parseInputFileDebounced(inputId) {
        clearTimeout(this._parseDebounceTimers.get(inputId));
        this._parseDebounceTimers.set(inputId, setTimeout(() => {
            this._parseDebounceTimers.delete(inputId);
            this.parseInputFile(inputId);
        }, PARSE_DELAY_MS));
    },

    // Answers whether the input was parsed and stored.
    async parseInputFile(inputId, { notify = true } = {}) {
        const input = await this.getInput(inputId);
        if (!input || !input.rawFileContent) return false;
        let result;
        try {
            result = await ipc.invoke('parse_csv_input_rust', {
                content: input.rawFileContent, formatSettings: input.formatSettings, timeSettings: input.timeSettings,
            });
            await this.writeInput('dataio_update_input_parsed_columns', {
                inputId, parsedColumns: result.columns, columnTitles: result.columnTitles, columnUnits: result.columnUnits,
            });
        } catch (error) {
            // The previous table stays; the reason is shown above it, where the user
            // changed the setting that caused it.
            console.warn(`[Data I/O] parsing ${inputId} failed:`, error);
            this._parseErrors.set(inputId, String(error));
            this.showParseError(inputId);
            return false;
        }
        this._parseErrors.delete(inputId);
        this.showParseError(inputId);
        if (notify) await this.notifySimulationInputsChanged();
        const stored = inputAfterParse(input, result);
        await this.renderDataTable(inputId, stored);
        await this.fillColumnLists(stored);
        if (this.activePreviewInputId === inputId) await this.sendPreviewDataToWindow(inputId, false, 'parsed');
        return true;
    },

    showParseError(inputId) {
        const element = document.getElementById(`dataio-parse-error-${inputId}`);
        if (!element) return;
        const text = this._parseErrors.get(inputId);
        element.textContent = text ?? '';
        element.hidden = !text;
    },

    // ---- column lists ----

    async fillColumnLists(input) {
        const titles = input.columnTitles ?? [];
        const units = input.columnUnits ?? [];
        if (titles.length === 0) return;
        const ts = input.timeSettings ?? {};
        const fill = (select, opts, stored) => {
            select.innerHTML = opts.map((o) => `<option value="${o.value}">${escapeHtml(o.text)}</option>`).join('');
            if (opts.length === 0) return null;
            const choice = choiceWithin(stored, opts.length);
            select.value = String(choice.index);
            return choice;
        };
        const stores = [];
        const timeList = document.getElementById(`time-column-${input.id}`);
        if (timeList) {
            const choice = fill(timeList, columnOptions(titles, units, 0), ts.independentVariableColumnIndex);
            if (choice?.store) stores.push('independentVariableColumnIndex');
        }
        const offset = hasDecimalTimeColumn(titles) ? 1 : 0;
        const dateList = document.getElementById(`date-column-${input.id}`);
        if (dateList) {
            const choice = fill(dateList, columnOptions(titles, units, offset), ts.dateColumnIndex);
            if (choice?.store) stores.push('dateColumnIndex');
        }
        const timeOfDayList = document.getElementById(`time-of-day-column-${input.id}`);
        if (timeOfDayList) {
            const choice = fill(timeOfDayList, columnOptions(titles, units, offset), ts.timeColumnIndex);
            if (choice?.store) stores.push('timeColumnIndex');
        }
        for (const key of stores) {
            try {
                await this.writeInput('dataio_update_time_setting', { inputId: input.id, setting: key, value: 0 });
                this.markDirty();
            } catch (error) {
                this.logFailure(`storing ${key} failed`, error);
            }
        }
    },

    // ---- the data table ----

    // `known`: the input's record when the caller has just read it.
    async renderDataTable(inputId, known = null) {
        const input = known ?? await this.getInput(inputId);
        const container = document.getElementById(`data-table-${inputId}`);
        if (!input || !container) return;
        this._tabulatorInstances.get(inputId)?.destroy();
        this._tabulatorInstances.delete(inputId);
        const mode = this._inputViewModeMap.get(inputId) ?? 'Parsed';
        const empty = '<div class="dataio-no-data">No data to display</div>';
        if (mode === 'Raw') {
            container.innerHTML = input.rawFileContent ? `<pre class="dataio-raw-text">${escapeHtml(input.rawFileContent)}</pre>` : empty;
            return;
        }
        const titles = input.columnTitles;
        const units = input.columnUnits;
        if (!titles || !units) return;
        const count = titles.length;
        const columns = input.parsedColumns ?? [];
        if (count === 0 || (columns[0]?.length ?? 0) === 0) {
            container.innerHTML = empty;
            return;
        }
        container.innerHTML = '';
        const locked = hasDecimalTimeColumn(titles);
        const rowCount = columns[0].length;
        const definitions = [];
        for (let i = 0; i < count; i += 1) {
            const isLocked = locked && i === 0;
            const title = columnTitle(titles, i);
            const unit = units[i] ?? '';
            definitions.push({
                field: `col_${i}`,
                title,
                resizable: true,
                headerSort: false,
                titleFormatter: () => `<div class="header-title" title="${isLocked ? 'Decimal time (locked)' : 'Click to edit column title'}" data-column="${i}">${escapeHtml(title)}</div>`
                    + `<div class="header-unit${unit ? '' : ' is-empty'}" title="${isLocked ? 'Decimal time unit (locked)' : 'Click to edit unit'}" data-column="${i}">${escapeHtml(unit || 'Edit unit...')}</div>`,
                formatter: (cell) => escapeHtml(cellText(cell.getValue(), (n) => formatNumber(n, NUMBER_FORMAT))),
                cellClick: () => this.selectColumn(inputId, i),
                headerClick: (event) => {
                    if (isLocked) return;
                    if (event.target.closest('.header-unit')) this.startEditingUnit(inputId, i, event.target.closest('.header-unit'));
                    else if (event.target.closest('.header-title')) this.startEditingTitle(inputId, i, event.target.closest('.header-title'));
                },
            });
        }
        // Rows are built a page at a time as the table scrolls towards them: a file of a
        // million rows would otherwise cost a million row records before the first is
        // shown. The request function answers from the columns already in the page.
        const table = new window.Tabulator(container, {
            height: '300px',
            layout: 'fitData',
            resizableColumnFit: true,
            virtualDom: true,
            virtualDomBuffer: 300,
            renderHorizontal: 'virtual',
            placeholder: 'No Data Available',
            ajaxURL: `data-table-${inputId}`,
            ajaxRequestFunc: (url, config, params) => Promise.resolve({
                last_page: Math.max(1, Math.ceil(rowCount / TABLE_PAGE_ROWS)),
                data: rowsFromColumns(columns, count, (params.page - 1) * TABLE_PAGE_ROWS, TABLE_PAGE_ROWS),
            }),
            progressiveLoad: 'scroll',
            paginationSize: TABLE_PAGE_ROWS,
            progressiveLoadScrollMargin: 600,
            columns: definitions,
            rowFormatter: (row) => {
                const selected = this._selectedColumnMap.get(inputId);
                row.getCells().forEach((cell, index) => cell.getElement().classList.toggle('selected-column', index === selected));
            },
        });
        this._tabulatorInstances.set(inputId, table);
        table.on('tableBuilt', () => {
            container.dataset.tableReady = 'true';
            const selected = this._selectedColumnMap.get(inputId);
            if (Number.isInteger(selected) && selected < count) setTimeout(() => this.selectColumn(inputId, selected, { quiet: true }), 0);
        });
        this.installKeyboardHandler(inputId);
    },

    selectColumn(inputId, index, { quiet = false } = {}) {
        const table = this._tabulatorInstances.get(inputId);
        if (!table) return;
        const columns = table.getColumns();
        if (!Number.isInteger(index) || index < 0 || index >= columns.length) return;
        this._selectedColumnMap.set(inputId, index);
        const container = document.getElementById(`data-table-${inputId}`);
        container?.querySelectorAll('.selected-column').forEach((e) => e.classList.remove('selected-column'));
        const column = columns[index];
        column.getCells().forEach((cell) => cell.getElement().classList.add('selected-column'));
        const header = column.getElement();
        header.classList.add('selected-column');
        header.querySelectorAll('.header-title, .header-unit').forEach((e) => e.classList.add('selected-column'));
        if (!quiet && this.activePreviewInputId === inputId) this.sendPreviewDataToWindow(inputId, true, 'column-selection');
    },

    installKeyboardHandler(inputId) {
        if (this._keyboardHandler) document.removeEventListener('keydown', this._keyboardHandler);
        this._keyboardHandler = (event) => {
            if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
            if (this.currentInput !== inputId || this.editingTitle || this.editingUnit) return;
            const table = this._tabulatorInstances.get(inputId);
            if (!table) return;
            const last = table.getColumns().length - 1;
            const current = this._selectedColumnMap.get(inputId);
            const from = Number.isInteger(current) ? current : 0;
            const next = Math.min(last, Math.max(0, from + (event.key === 'ArrowRight' ? 1 : -1)));
            event.preventDefault();
            if (next !== current) this.selectColumn(inputId, next);
        };
        document.addEventListener('keydown', this._keyboardHandler);
    },

    async setInputViewMode(inputId, mode) {
        if (mode !== 'Parsed' && mode !== 'Raw') return;
        if ((this._inputViewModeMap.get(inputId) ?? 'Parsed') === mode) return;
        this._inputViewModeMap.set(inputId, mode);
        await this.updateDataIOContentWrapper();
    },

    // ---- header editors ----

    openHeaderEditor(cell, value, placeholder) {
        const field = document.createElement('input');
        field.type = 'text';
        field.className = 'dataio-header-editor';
        field.placeholder = placeholder;
        field.value = value;
        for (const [name, v] of [['spellcheck', 'false'], ['autocapitalize', 'off'], ['autocorrect', 'off'], ['autocomplete', 'off']]) field.setAttribute(name, v);
        cell.dataset.editing = 'true';
        cell.replaceChildren(field);
        field.addEventListener('click', (event) => event.stopPropagation());
        field.addEventListener('mousedown', (event) => event.stopPropagation());
        field.focus();
        field.select();
        return field;
    },

    async startEditingTitle(inputId, columnIndex, cell) {
        if (!cell || cell.dataset.editing) return;
        this.cancelUnitEditor();
        const input = await this.getInput(inputId);
        const original = input?.columnTitles?.[columnIndex] ?? '';
        const field = this.openHeaderEditor(cell, original, 'Edit title...');
        const state = { inputId, columnIndex, currentValue: original, originalValue: original };
        this.editingTitle = state;
        let finished = false;
        const close = async (save) => {
            if (finished) return;
            finished = true;
            this.editingTitle = null;
            if (save && state.currentValue.trim() !== state.originalValue.trim()) {
                try {
                    await this.writeInputSerially(`${inputId}:title:${columnIndex}`, 'dataio_update_column_title', { inputId, columnIndex, title: state.currentValue.trim() });
                    this.markDirty();
                } catch (error) {
                    this.logFailure('storing the column title failed', error);
                }
            }
            await this.renderDataTable(inputId);
            const stored = await this.getInput(inputId);
            if (stored) await this.fillColumnLists(stored);
        };
        field.addEventListener('input', () => { state.currentValue = field.value; });
        field.addEventListener('keydown', (event) => {
            event.stopPropagation();
            if (event.key === 'Enter') close(true);
            else if (event.key === 'Escape') close(false);
        });
        field.addEventListener('blur', () => close(true));
        field.commitPendingEdit = () => close(true);
    },

    cancelUnitEditor() {
        if (this.editingUnit?.cancel) this.editingUnit.cancel();
        this.editingUnit = null;
        this.removeUnitErrorNote();
    },

    removeUnitErrorNote() {
        const note = this.app?.currentErrorTooltip;
        if (note) {
            clearTimeout(note.timer);
            note.element.remove();
            this.app.currentErrorTooltip = null;
        }
    },

    showUnitErrorNote(field, message) {
        this.removeUnitErrorNote();
        const element = document.createElement('div');
        element.className = 'unit-error';
        element.textContent = message || 'Invalid unit';
        const place = errorNotePosition(field.getBoundingClientRect(), { width: window.innerWidth, height: window.innerHeight });
        element.style.left = `${place.left}px`;
        element.style.top = `${place.top}px`;
        document.body.appendChild(element);
        const note = { element, timer: setTimeout(() => { if (this.app?.currentErrorTooltip === note) this.removeUnitErrorNote(); }, UNIT_NOTE_MS) };
        if (this.app) this.app.currentErrorTooltip = note;
    },

    async validateUnit(text) {
        const answer = await ipc.invoke('validate_measurement_unit', { unit: text });
        return { valid: answer?.is_valid === true || text.trim() === '', error: answer?.error ?? null };
    },

    async startEditingUnit(inputId, columnIndex, cell) {
        if (!cell || cell.dataset.editing) return;
        if (this.editingTitle) document.querySelector('.dataio-header-editor')?.blur();
        this.cancelUnitEditor();
        const input = await this.getInput(inputId);
        const original = input?.columnUnits?.[columnIndex] ?? '';
        const field = this.openHeaderEditor(cell, original, 'Edit unit...');
        const state = { inputId, columnIndex, currentValue: original, originalValue: original, isValid: true, errorMessage: null };
        let finished = false;
        let check = 0;
        const showState = () => {
            field.classList.toggle('invalid', !state.isValid);
            if (!state.isValid && state.currentValue.trim() !== '') this.showUnitErrorNote(field, state.errorMessage);
            else this.removeUnitErrorNote();
        };
        const restore = async () => {
            finished = true;
            if (this.editingUnit === state) this.editingUnit = null;
            this.removeUnitErrorNote();
            await this.renderDataTable(inputId);
        };
        state.cancel = () => {
            if (finished) return;
            restore();
        };
        const store = async (unit) => {
            try {
                await this.writeInputSerially(`${inputId}:unit:${columnIndex}`, 'dataio_update_column_unit', { inputId, columnIndex, unit });
                this.markDirty();
                await this.notifySimulationInputsChanged();
            } catch (error) {
                this.logFailure('storing the column unit failed', error);
            }
            await restore();
            const stored = await this.getInput(inputId);
            if (stored) await this.fillColumnLists(stored);
        };
        const finish = async () => {
            if (finished) return;
            const text = state.currentValue.trim();
            if (text === state.originalValue.trim()) return restore();
            if (text === '') return store('');
            let result;
            try {
                result = await this.validateUnit(text);
            } catch (error) {
                this.logFailure('validating the unit failed', error);
                return restore();
            }
            if (result.valid) return store(text);
            state.isValid = false;
            state.errorMessage = result.error;
            showState();
            field.focus();
            return undefined;
        };
        this.editingUnit = state;
        field.addEventListener('input', async () => {
            state.currentValue = field.value;
            const mine = ++check;
            try {
                const result = await this.validateUnit(field.value);
                if (mine !== check || finished) return;
                state.isValid = result.valid;
                state.errorMessage = result.error;
            } catch {
                if (mine !== check || finished) return;
                state.isValid = false;
                state.errorMessage = 'Validation error';
            }
            showState();
        });
        field.addEventListener('keydown', (event) => {
            event.stopPropagation();
            if (event.key === 'Enter') {
                event.preventDefault();
                finish();
            } else if (event.key === 'Escape') {
                event.preventDefault();
                restore();
            }
        });
        field.addEventListener('blur', () => {
            if (!finished && state.isValid !== false) finish();
        });
        field.commitPendingEdit = () => finish();
    },
};
