// Decisions of the Data I/O page that need no page: names, file names, the saved form
// of inputs and outputs, unit and column choices, the data table's rows, the preview
// window's label and data message, the 3D object pick. Importable in Node.

export const OUTPUT_TYPES = Object.freeze(['Simulation', 'Calibration', 'Sensitivity', 'Uncertainty']);
export const INPUT_KINDS = Object.freeze([
    Object.freeze({ kind: 'textFile', label: 'Text file' }),
    Object.freeze({ kind: 'object3d', label: '3D object' }),
]);
export const DECIMAL_TIME_TITLE = 'Decimal time';

// ---- names -------------------------------------------------------------------------

// A new output named after its type: the bare type name when no other output uses it,
// else the type name with the smallest k from 2 that no other output uses.
export function nameForNewOutput(typeName, outputs, ownId = null) {
    const taken = new Set((outputs ?? []).filter((o) => o && o.id !== ownId).map((o) => o.name));
    if (!taken.has(typeName)) return typeName;
    for (let k = 2; ; k += 1) {
        const candidate = `${typeName} ${k}`;
        if (!taken.has(candidate)) return candidate;
    }
}

// ---- paths and file names ------------------------------------------------------------

// Paths come from Windows and Unix documents alike: both separators split.
export function splitPath(path) {
    return String(path ?? '').split(/[/\\]/);
}

// Where the save dialog starts for an output that has a path: its folder written with
// forward slashes, and its file name.
export function folderAndFileName(path) {
    const parts = splitPath(path);
    return { folder: parts.slice(0, -1).join('/'), fileName: parts[parts.length - 1] };
}

export function defaultOutputFilename(type, documentPath) {
    const known = OUTPUT_TYPES.includes(type) ? type : 'Simulation';
    const postfix = known.toLowerCase();
    const path = typeof documentPath === 'string' ? documentPath.trim() : '';
    if (!path) return `Untitled_${postfix}.csv`;
    const parts = splitPath(path);
    const stem = parts[parts.length - 1].replace(/\.arbx$/i, '') || 'Untitled';
    return `${stem}_${postfix}.csv`;
}

// ---- the saved section ----------------------------------------------------------------

const RUN_TIME_INPUT_KEYS = new Set(['rawFileContent', 'parsedColumns', 'fileExists', 'fileName']);

export function savedInput(input) {
    return Object.fromEntries(Object.entries(input ?? {}).filter(([key]) => !RUN_TIME_INPUT_KEYS.has(key)));
}

const unlessFalse = (value) => value !== false;
const onlyIfTrue = (value) => value === true;
const DEFAULT_FORMAT = Object.freeze({ delimiter: 'Comma (,)' });

// An output rebuilt in the fixed key order of its type. `independentNames`: the model's
// independent variables, always written by a simulation output; `lockedStateNames`:
// the state components a calibration output always writes.
export function savedOutput(output, { independentNames = [], lockedStateNames = [] } = {}) {
    const type = output.type ?? 'Simulation';
    const head = { id: output.id, name: output.name, type, filePath: output.filePath ?? '' };
    const formatSettings = output.formatSettings ?? { ...DEFAULT_FORMAT };
    const enabled = unlessFalse(output.enabled);
    switch (type) {
    case 'Calibration': {
        const state = { ...(output.stateModelComponents ?? {}) };
        for (const name of lockedStateNames) state[name] = true;
        return {
            ...head,
            movingWindowCalibrationSettings: output.movingWindowCalibrationSettings
                ?? { entirePeriodStateEnabled: false, perWindowStateEnabled: false, perWindowEvaluationsEnabled: false },
            staticCalibrationSettings: output.staticCalibrationSettings ?? { bestFitStateEnabled: false },
            stateModelComponents: state,
            formatSettings,
            enabled,
        };
    }
    case 'Simulation': {
        const selected = {};
        for (const name of independentNames) selected[name] = true;
        for (const [name, value] of Object.entries(output.selectedColumns ?? {})) {
            if (value === true) selected[name] = true;
        }
        return { ...head, selectedColumns: selected, formatSettings, outputInterval: output.outputInterval ?? 0, enabled };
    }
    case 'Sensitivity': {
        const local = output.localAnalysisSettings ?? {};
        const morris = output.morrisScreeningSettings ?? {};
        const fast = output.extendedFASTSettings ?? {};
        return {
            ...head,
            formatSettings,
            localAnalysisSettings: {
                simulationsEnabled: onlyIfTrue(local.simulationsEnabled),
                absoluteEnabled: unlessFalse(local.absoluteEnabled),
                relativeEnabled: unlessFalse(local.relativeEnabled),
                rankingEnabled: onlyIfTrue(local.rankingEnabled),
                identifiabilityEnabled: onlyIfTrue(local.identifiabilityEnabled),
            },
            morrisScreeningSettings: {
                samplesEnabled: onlyIfTrue(morris.samplesEnabled),
                rankingEnabled: unlessFalse(morris.rankingEnabled),
                effectEnabled: unlessFalse(morris.effectEnabled),
            },
            extendedFASTSettings: {
                effectsEnabled: unlessFalse(fast.effectsEnabled),
                samplesEnabled: onlyIfTrue(fast.samplesEnabled),
            },
            enabled,
        };
    }
    case 'Uncertainty': {
        const settings = output.uncertaintySettings ?? {};
        return {
            ...head,
            formatSettings,
            uncertaintySettings: {
                summaryOutput: unlessFalse(settings.summaryOutput),
                targetComponentUncertaintyOutput: unlessFalse(settings.targetComponentUncertaintyOutput),
            },
            enabled,
        };
    }
    default:
        return { ...head, formatSettings, enabled };
    }
}

// The names the enabled simulation outputs with a file write, in order of first use.
export function simulationOutputColumns(outputs) {
    const names = [];
    const seen = new Set();
    for (const output of outputs ?? []) {
        if (!output || output.enabled === false || output.type !== 'Simulation') continue;
        if (!output.filePath || !output.selectedColumns) continue;
        for (const [name, value] of Object.entries(output.selectedColumns)) {
            if (value === true && !seen.has(name)) {
                seen.add(name);
                names.push(name);
            }
        }
    }
    return names;
}

// ---- units and columns -----------------------------------------------------------------

// Whether two units are compatible without asking the back end: true or false when the
// texts decide it, null when only the unit system can.
export function unitsDecidedLocally(fromUnit, toUnit) {
    const from = String(fromUnit ?? '').trim();
    const to = String(toUnit ?? '').trim();
    if (!from || !to) return !from && !to;
    if (from === to) return true;
    return null;
}

// The columns of an input that a target unit can take, as {name, unit}; `compatible`
// (from, to) answers a promise of a boolean.
export async function compatibleColumns(input, targetUnit, compatible) {
    const titles = input?.columnTitles ?? [];
    if (titles.length === 0) return [];
    const units = input.columnUnits ?? [];
    const target = String(targetUnit ?? '').trim();
    if (!target || units.length === 0) {
        return titles.map((name, i) => ({ name, unit: units[i] ?? '' }));
    }
    const result = [];
    for (let i = 0; i < titles.length; i += 1) {
        const unit = units[i] ?? '';
        if (await compatible(unit, target)) result.push({ name: titles[i], unit });
    }
    return result;
}

// ---- text inputs -------------------------------------------------------------------------

export function columnTitle(titles, index) {
    const title = titles?.[index];
    return title ? String(title) : `Column ${index + 1}`;
}

export function titleWithUnit(title, unit) {
    return unit ? `${title} (${unit})` : title;
}

export function hasDecimalTimeColumn(titles) {
    return (titles?.[0] ?? '') === DECIMAL_TIME_TITLE;
}

// The options of a column list: option i (value i) stands for parsed column offset + i.
// The date and time lists skip a leading "Decimal time" column, which the back end
// computes from them.
export function columnOptions(titles, units, offset = 0) {
    const options = [];
    for (let column = offset; column < (titles?.length ?? 0); column += 1) {
        const i = column - offset;
        options.push({ value: i, text: titleWithUnit(columnTitle(titles, column), units?.[column] ?? '') });
    }
    return options;
}

// The stored choice of a list when it is an integer within range; otherwise the first
// option, which the page then stores.
export function choiceWithin(stored, count) {
    if (Number.isInteger(stored) && stored >= 0 && stored < count) return { index: stored, store: false };
    return { index: 0, store: true };
}

// The parsed columns turned into table rows {col_0, col_1, ...}, from row `start` for at
// most `length` rows. A value the column does not have stays empty: a made-up 0 would
// look like a measurement.
export function rowsFromColumns(columns, columnCount, start = 0, length = Infinity) {
    const count = columnCount ?? columns.length;
    const total = columns[0]?.length ?? 0;
    const first = Math.max(0, Math.min(total, start));
    const end = Math.min(total, first + length);
    const rows = new Array(end - first);
    for (let r = first; r < end; r += 1) {
        const row = {};
        for (let c = 0; c < count; c += 1) {
            const value = columns[c]?.[r];
            row[`col_${c}`] = value === undefined ? null : value;
        }
        rows[r - first] = row;
    }
    return rows;
}

// The input as the back end holds it once a parse result is stored: the parsed columns,
// and per column the parsed title or unit, except where that is empty (or, for a title,
// the default "Column {n}"), which keeps the one stored before, so what the user set
// survives a re-parse. Computed here so that a large file's columns need not be read
// back from the back end just after they were sent to it.
export function inputAfterParse(input, result) {
    const merged = (parsed, stored, isTitle) => (parsed ?? []).map((value, i) => (
        value && !(isTitle && value === `Column ${i + 1}`) ? value : (stored?.[i] ?? '')));
    return {
        ...input,
        parsedColumns: result.columns,
        columnTitles: merged(result.columnTitles, input.columnTitles, true),
        columnUnits: merged(result.columnUnits, input.columnUnits, false),
    };
}

// The cell text of the data table: empty for nothing, numbers (and numeric texts)
// through the shared formatter, anything else as it is.
export function cellText(value, formatNumber) {
    if (value === null || value === undefined || value === '') return '';
    if (typeof value === 'number') return formatNumber(value);
    const number = Number(value);
    if (typeof value === 'string' && value.trim() !== '' && Number.isFinite(number)) return formatNumber(number);
    return String(value);
}

// The reference moments of the format examples: 3 January 2004, local time.
export const DATE_EXAMPLE_MOMENT = Object.freeze([2004, 0, 3, 0, 0, 0]);
export const TIME_EXAMPLE_MOMENT = Object.freeze([2004, 0, 3, 3, 1, 4]);

export function formatExample(dateFns, pattern, kind) {
    const parts = kind === 'time' ? TIME_EXAMPLE_MOMENT : DATE_EXAMPLE_MOMENT;
    if (!dateFns?.format) return kind === 'time' ? '03:01:04' : '03/01/2004';
    try {
        return dateFns.format(new Date(...parts), String(pattern ?? ''));
    } catch {
        return 'Invalid format';
    }
}

// ---- the data preview window -------------------------------------------------------------

// One label per input of one document window: the same input id exists in every
// document, so the document's label is part of it.
export function previewWindowLabel(documentLabel, inputId) {
    return `data-preview-${documentLabel}-${inputId}`;
}

// The message that draws one column of an input, keys in the order the preview reads
// them; null when there is nothing to draw.
export function previewDataMessage(input, selectedColumn, preserveViewState, reason, now = Date.now()) {
    const columns = input?.parsedColumns;
    if (!Array.isArray(columns) || columns.length === 0) return null;
    const stored = input.timeSettings?.independentVariableColumnIndex;
    const xIndex = Number.isInteger(stored) && stored >= 0 && stored < columns.length ? stored : 0;
    const yIndex = Number.isInteger(selectedColumn) && selectedColumn >= 0 ? selectedColumn : 0;
    const xValues = columns[xIndex] ?? [];
    const yValues = columns[yIndex] ?? [];
    if (xValues.length === 0 || yValues.length === 0) return null;
    const titles = input.columnTitles ?? [];
    const units = input.columnUnits ?? [];
    const message = {
        inputId: input.id,
        preserveViewState: Boolean(preserveViewState),
        independentColumnIndex: xIndex,
        dependentColumnIndex: yIndex,
        columnCount: columns.length,
        columnTitles: titles,
        columnUnits: units,
        xValues,
        yValues,
        xLabel: columnTitle(titles, xIndex),
        yLabel: columnTitle(titles, yIndex),
        xUnit: units[xIndex] ?? '',
        yUnit: units[yIndex] ?? '',
        inputName: input.name || input.id,
        rowCount: Math.min(xValues.length, yValues.length),
        timestamp: now,
    };
    if (reason) message.reason = reason;
    return message;
}

// The neighbouring column the preview asks for with an arrow key, or null.
export function neighbouringColumn(current, columnCount, step) {
    if (!(columnCount > 0)) return null;
    const from = Number.isInteger(current) ? current : 0;
    const next = Math.min(columnCount - 1, Math.max(0, from + step));
    return next === from ? null : next;
}

// ---- 3D object inputs ----------------------------------------------------------------------

// Files have y up; the preview has z up.
export function toPreviewCoordinates([x, y, z]) {
    return [x, -z, y];
}

function nearestOnSegment(a, b, p) {
    const ab = [b[0] - a[0], b[1] - a[1], b[2] - a[2]];
    const length2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
    let t = 0;
    if (length2 > 0) {
        t = ((p[0] - a[0]) * ab[0] + (p[1] - a[1]) * ab[1] + (p[2] - a[2]) * ab[2]) / length2;
        t = Math.min(1, Math.max(0, t));
    }
    const q = [a[0] + ab[0] * t, a[1] + ab[1] * t, a[2] + ab[2] * t];
    return (q[0] - p[0]) ** 2 + (q[1] - p[1]) ** 2 + (q[2] - p[2]) ** 2;
}

// The attachment point a click on a triangle picks: the midpoint of the triangle's
// edge nearest the hit point (edges (a,b), (b,c), (c,a); a tie keeps the earlier).
// Distances are measured in the preview's coordinates, where the hit point lies; the
// midpoint is taken from the file's own vertices, so the stored point is exact.
export function pickedEdgeMidpoint(fileVertices, triangle, hitPoint) {
    const [ia, ib, ic] = triangle;
    const edges = [[ia, ib], [ib, ic], [ic, ia]];
    let best = null;
    let bestDistance = Infinity;
    for (const [i, j] of edges) {
        const d = nearestOnSegment(toPreviewCoordinates(fileVertices[i]), toPreviewCoordinates(fileVertices[j]), hitPoint);
        if (d < bestDistance) {
            bestDistance = d;
            best = [i, j];
        }
    }
    const [p, q] = [fileVertices[best[0]], fileVertices[best[1]]];
    return [(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2];
}

// The texts of the TOPOLOGY panel: status, metric rows and component blocks.
export function topologySummary(report, error) {
    if (!report) {
        return {
            ok: false,
            status: 'Topology invalid',
            metrics: [['Reason', error || 'Topology information is unavailable.']],
            components: [],
        };
    }
    return {
        ok: true,
        status: 'Closed shell',
        metrics: [
            ['Connected components', String(report.connectedComponentCount ?? 0)],
            ['Boundary edges', '0'],
            ['Self-intersections', '0'],
            ['Component intersections', '0'],
        ],
        components: (report.components ?? []).map((c) => ({
            title: `Component ${Number(c.componentIndex ?? 0) + 1}`,
            rows: [
                ['Vertices', String(c.vertexCount ?? 0)],
                ['Triangles', String(c.triangleCount ?? 0)],
                ...(c.windingReversed === true ? [['Winding', 'Normalized']] : []),
            ],
        })),
    };
}

export const PREVIEW_VIEWS = Object.freeze(['front', 'back', 'top', 'bottom', 'left', 'right', 'camera']);

export function previewView(view) {
    return PREVIEW_VIEWS.includes(view) ? view : 'camera';
}

// ---- pop-ups ----------------------------------------------------------------------------

// Where a pop-up menu opens: under the button (6 px), moved left to fit, above the
// button when it would leave the window, never closer than 8 px to the top left.
export function menuPosition(button, menu, viewport) {
    let left = button.left;
    let top = button.bottom + 6;
    if (left + menu.width > viewport.width - 8) left = viewport.width - 8 - menu.width;
    if (top + menu.height > viewport.height - 8) top = button.top - 6 - menu.height;
    return { left: Math.max(8, left), top: Math.max(8, top) };
}

// Where the unit error note goes: 5 px under the field, above it when it would leave
// the window, at least 10 px inside both side edges.
export function errorNotePosition(field, viewport) {
    let top = field.bottom + 5;
    if (top + 30 > viewport.height - 10) top = field.top - 35;
    let left = field.left;
    if (left + 250 > viewport.width - 10) left = viewport.width - 10 - 250;
    return { left: Math.max(10, left), top };
}
