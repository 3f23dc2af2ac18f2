// A small stand-in for the back end's data inputs and outputs of one window, installed
// into a FakeShell: the records, their numbering and defaults, and a plain CSV parser
// good enough for the fixtures of the page tests (comma-separated, header rows skipped,
// titles and "(unit)" rows taken from the file when asked).

const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

export const KNOWN_UNITS = new Set(['s', 'min', 'h', 'd', 'm', 'cm', 'kg', 'g', 'degC', 'K', 'W.m^-2', 'mol']);
const DIMENSION = { s: 't', min: 't', h: 't', d: 't', m: 'l', cm: 'l', kg: 'mass', g: 'mass', degC: 'temp', K: 'temp' };

export function parseCsv(content, formatSettings = {}, timeSettings = {}) {
    const lines = String(content).split(/\r?\n/).filter((l) => l.trim() !== '');
    if (lines.length === 0) throw new Error('CSV file is empty');
    const cells = lines.map((l) => l.split(','));
    const titleRow = formatSettings.extractTitles ? cells[(formatSettings.extractTitlesRow ?? 1) - 1] ?? [] : [];
    const unitRow = formatSettings.extractUnits ? cells[(formatSettings.extractUnitsRow ?? 1) - 1] ?? [] : [];
    const data = cells.slice(formatSettings.headerRows ?? 1);
    if (data.length === 0) throw new Error('No data rows after skipping headers');
    const count = Math.max(...data.map((r) => r.length));
    let columns = Array.from({ length: count }, (_, c) => data.map((r) => {
        const v = Number(r[c]);
        return r[c] === undefined || r[c].trim() === '' || !Number.isFinite(v) ? null : v;
    }));
    let titles = Array.from({ length: count }, (_, c) => (titleRow[c] ?? '').replace(/\s*\(.*\)\s*$/, '').trim());
    let units = Array.from({ length: count }, (_, c) => ((unitRow[c] ?? '').match(/\(([^)]*)\)/)?.[1] ?? ''));
    if (timeSettings.dateColumnEnabled || timeSettings.timeColumnEnabled) {
        columns = [data.map((_, i) => i), ...columns];
        titles = ['Decimal time', ...titles];
        units = [timeSettings.decimalTimeUnit ?? 's', ...units];
    }
    return { columns, columnTitles: titles, columnUnits: units, rowCount: data.length, columnCount: columns.length };
}

export class FakeDataIO {
    constructor(shell, { inputs = [], outputs = [], files = {}, geometry = {} } = {}) {
        this.shell = shell;
        this.inputs = clone(inputs);
        this.outputs = clone(outputs);
        this.files = new Map(Object.entries(files)); // what load_input_file_content can read
        this.geometry = geometry; // input id -> payload or error text
        this.saveAnswers = []; // answers of select_output_file, in order
        this.install();
    }

    nextNumber(list, prefix) {
        return Math.max(0, ...list.map((r) => Number(String(r.id).slice(prefix.length)) || 0)) + 1;
    }

    input(id) {
        const found = this.inputs.find((i) => i.id === id);
        if (!found) throw new Error(`Input not found: ${id}`);
        return found;
    }

    output(id) {
        const found = this.outputs.find((o) => o.id === id);
        if (!found) throw new Error(`Output not found: ${id}`);
        return found;
    }

    install() {
        const on = (name, handler) => this.shell.command(name, handler);
        on('dataio_get_inputs', () => clone(this.inputs));
        on('dataio_get_input', ({ inputId }) => clone(this.input(inputId)));
        on('dataio_get_outputs', () => clone(this.outputs));
        on('dataio_get_output', ({ outputId }) => clone(this.output(outputId)));
        on('dataio_get_workspace', () => clone({ inputs: this.inputs, outputs: this.outputs }));
        on('dataio_add_input', ({ inputType }) => {
            const n = this.nextNumber(this.inputs, 'input-');
            const record = {
                id: `input-${n}`, name: inputType === 'object3d' ? `3D Object ${n}` : `Input ${n}`, inputType, filePath: '',
                formatSettings: { headerRows: 1, delimiter: 'Comma (,)', decimalSeparator: 'Point (.)', extractTitles: false, extractTitlesRow: 1, extractUnits: false, extractUnitsRow: 1 },
                timeSettings: { independentVariableColumnIndex: 0, dateColumnEnabled: false, dateColumnIndex: 1, dateFormat: 'dd/MM/yyyy', timeColumnEnabled: false, timeColumnIndex: 1, timeFormat: 'HH:mm:ss', decimalTime: 0, decimalTimeUnit: 's' },
                columnTitles: [], columnUnits: [],
            };
            this.inputs.push(record);
            return clone(record);
        });
        on('dataio_add_output', () => {
            const n = this.nextNumber(this.outputs, 'output-');
            const record = { id: `output-${n}`, name: `Output ${n}`, type: 'Simulation', filePath: '', formatSettings: { delimiter: 'Comma (,)' } };
            this.outputs.push(record);
            return clone(record);
        });
        on('dataio_delete_input', ({ inputId }) => { this.input(inputId); this.inputs = this.inputs.filter((i) => i.id !== inputId); return null; });
        on('dataio_delete_output', ({ outputId }) => { this.output(outputId); this.outputs = this.outputs.filter((o) => o.id !== outputId); return null; });
        on('dataio_update_input_name', ({ inputId, name }) => { this.input(inputId).name = name; return null; });
        on('dataio_update_input_file', ({ inputId, filePath }) => {
            const input = this.input(inputId);
            input.filePath = filePath;
            if (input.inputType === 'object3d') input.objectSettings = {};
            return null;
        });
        on('dataio_update_input_file_content', ({ inputId, content }) => { this.input(inputId).rawFileContent = content; return null; });
        on('dataio_update_input_file_exists', ({ inputId, fileExists }) => { this.input(inputId).fileExists = fileExists; return null; });
        on('dataio_update_format_setting', ({ inputId, setting, value }) => {
            if (value === null || (typeof value === 'number' && !Number.isFinite(value))) throw new Error(`Invalid ${setting} value`);
            this.input(inputId).formatSettings[setting] = value;
            return null;
        });
        on('dataio_update_time_setting', ({ inputId, setting, value }) => { this.input(inputId).timeSettings[setting] = value; return null; });
        on('dataio_clear_input_column_titles', ({ inputId }) => { this.input(inputId).columnTitles = []; return null; });
        on('dataio_clear_input_column_units', ({ inputId }) => { this.input(inputId).columnUnits = []; return null; });
        on('dataio_update_input_parsed_columns', ({ inputId, parsedColumns, columnTitles, columnUnits }) => {
            const input = this.input(inputId);
            input.parsedColumns = parsedColumns;
            const keep = (parsed, stored, isTitle) => parsed.map((v, i) => (v && !(isTitle && v === `Column ${i + 1}`) ? v : (stored?.[i] ?? '')));
            input.columnTitles = keep(columnTitles, input.columnTitles, true);
            input.columnUnits = keep(columnUnits, input.columnUnits, false);
            return null;
        });
        on('dataio_update_column_title', ({ inputId, columnIndex, title }) => { this.input(inputId).columnTitles[columnIndex] = title; return null; });
        on('dataio_update_column_unit', ({ inputId, columnIndex, unit }) => { this.input(inputId).columnUnits[columnIndex] = unit; return null; });
        on('dataio_update_object_settings', ({ inputId, settings }) => { this.input(inputId).objectSettings = settings; return null; });
        on('dataio_load_workspace', ({ workspace }) => { this.inputs = clone(workspace.inputs); this.outputs = clone(workspace.outputs); return null; });
        on('dataio_reset', () => { this.inputs = []; this.outputs = []; return null; });
        on('dataio_load_object_inputs', () => []);
        on('dataio_get_object_geometry', ({ inputId }) => {
            const g = this.geometry[inputId];
            if (g === undefined) throw new Error('3D object has not been loaded');
            if (typeof g === 'string') throw new Error(g);
            return clone(g);
        });
        on('dataio_set_output_enabled', ({ outputId, enabled }) => { this.output(outputId).enabled = enabled; return null; });
        on('dataio_update_output_name', ({ outputId, name }) => { this.output(outputId).name = name; return null; });
        on('dataio_update_output_type', ({ outputId, outputType }) => { this.output(outputId).type = outputType; return null; });
        on('dataio_update_output_file_path', ({ outputId, filePath }) => { this.output(outputId).filePath = filePath; return null; });
        on('dataio_update_output_interval', ({ outputId, interval }) => { this.output(outputId).outputInterval = interval; return null; });
        on('dataio_update_output_format_setting', ({ outputId, value }) => { this.output(outputId).formatSettings = { delimiter: value }; return null; });
        const flagBlock = (block) => ({ outputId, setting, value }) => {
            const output = this.output(outputId);
            output[block] = { ...(output[block] ?? {}), [setting]: value };
            return null;
        };
        on('dataio_update_output_static_calibration_setting', flagBlock('staticCalibrationSettings'));
        on('dataio_update_output_moving_window_setting', flagBlock('movingWindowCalibrationSettings'));
        on('dataio_update_output_local_analysis_setting', flagBlock('localAnalysisSettings'));
        on('dataio_update_output_morris_screening_setting', flagBlock('morrisScreeningSettings'));
        on('dataio_update_output_extended_fast_setting', flagBlock('extendedFASTSettings'));
        on('select_output_file', () => (this.saveAnswers.length ? this.saveAnswers.shift() : null));
        on('parse_csv_input_rust', ({ content, formatSettings, timeSettings }) => {
            try {
                return parseCsv(content, formatSettings, timeSettings);
            } catch (error) {
                throw new Error(error.message.startsWith('CSV') || error.message.startsWith('No data') ? error.message : `CSV parsing error: ${error.message}`);
            }
        });
        on('load_input_file_content', ({ filePath }) => {
            if (!this.files.has(filePath)) throw new Error(`Failed to read file: ${filePath}: No such file or directory`);
            return this.files.get(filePath);
        });
        on('validate_input_file_paths', ({ filePaths }) => filePaths.map((p) => this.files.has(p)));
        on('validate_measurement_unit', ({ unit }) => (KNOWN_UNITS.has(unit.trim())
            ? { is_valid: true, error: null }
            : { is_valid: false, error: `Unknown unit symbol '${unit.trim()}'` }));
        on('can_convert_units', ({ fromUnit, toUnit }) => DIMENSION[fromUnit] !== undefined && DIMENSION[fromUnit] === DIMENSION[toUnit]);
        on('open_data_preview_window', () => null);
    }
}
