// The editor's own reading of the model text: line by line, light-weight, for display
// only (highlighting, the outline, completion, tooltips). What the text means is
// decided by the back end's parser; nothing here must ever be taken as a parse result.
//
// Line readings: declarations, submodel lines (template definitions and instances),
// template scope (which template body a line belongs to) and indexed names.

export const DECLARATION_KINDS = Object.freeze([
    { keyword: 'const', list: 'constants', cls: 'const_var', kind: 'constant', type: 'const' },
    { keyword: 'param', list: 'parameters', cls: 'param_var', kind: 'parameter', type: 'param' },
    { keyword: 'inputvar', list: 'inputVars', cls: 'input_var', kind: 'input', type: 'input' },
    { keyword: 'indepvar', list: 'independentVars', cls: 'indep_var', kind: 'independent', type: 'indep' },
    { keyword: 'algvar', list: 'algebraicVars', cls: 'alg_var', kind: 'algebraic', type: 'alg' },
    { keyword: 'dervar', list: 'derivedVars', cls: 'deriv_var', kind: 'derived', type: 'derived' },
    { keyword: 'implvar', list: 'implicitVars', cls: 'impl_var', kind: 'implicit', type: 'impl' },
].map((k) => Object.freeze(k)));

const KIND_BY_KEYWORD = new Map(DECLARATION_KINDS.map((k) => [k.keyword, k]));
const DECLARATION_START = /^(const|param|inputvar|indepvar|algvar|dervar|implvar)\s*\(/;
const NAME_CHAR = /[A-Za-z0-9_]/;

// The lines of a text. The editor's text has "\n" breaks only; others are read too.
export function splitLines(text) {
    const value = String(text ?? '');
    return value.includes('\r') ? value.split(/\r\n|\n|\r/) : value.split('\n');
}

export function emptyVariables() {
    return {
        constants: [], parameters: [], inputVars: [], independentVars: [], algebraicVars: [],
        derivedVars: [], implicitVars: [], submodels: [], submodelTemplates: [],
    };
}

// ---- small readers ------------------------------------------------------------------

// The base name of an indexed name ("flow[i]" -> "flow"); other names unchanged.
export function baseName(name) {
    const text = String(name).trim();
    const bracket = text.indexOf('[');
    return (bracket < 0 ? text : text.slice(0, bracket)).trim();
}

export function isIndexedName(name) {
    return /^[^[]+\[.*\]$/.test(String(name).trim());
}

function unquote(text) {
    const t = String(text ?? '').trim();
    if (t.length >= 2 && (t[0] === '"' || t[0] === "'") && t[t.length - 1] === t[0]) return t.slice(1, -1);
    return t;
}

function withoutParameterList(text) {
    const open = text.indexOf('(');
    return (open < 0 ? text : text.slice(0, open)).trim();
}

// Splits an argument list at commas outside quotes, parentheses and square brackets
// (a backslash escapes the next character inside quotes). With `max`, the last piece
// keeps any further commas. Pieces are trimmed.
export function splitArguments(text, max = Infinity) {
    const pieces = [];
    let depth = 0;
    let quote = null;
    let start = 0;
    for (let i = 0; i < text.length; i++) {
        const c = text[i];
        if (quote) {
            if (c === '\\') i++;
            else if (c === quote) quote = null;
        } else if (c === '"' || c === "'") {
            quote = c;
        } else if (c === '(' || c === '[') {
            depth++;
        } else if (c === ')' || c === ']') {
            depth = Math.max(0, depth - 1);
        } else if (c === ',' && depth === 0 && pieces.length < max - 1) {
            pieces.push(text.slice(start, i).trim());
            start = i + 1;
        }
    }
    pieces.push(text.slice(start).trim());
    return pieces;
}

// Index of the parenthesis closing the one at `open` (quotes respected), or -1.
function closingParenthesis(text, open) {
    let depth = 0;
    let quote = null;
    for (let i = open; i < text.length; i++) {
        const c = text[i];
        if (quote) {
            if (c === '\\') i++;
            else if (c === quote) quote = null;
        } else if (c === '"' || c === "'") {
            quote = c;
        } else if (c === '(') {
            depth++;
        } else if (c === ')') {
            depth--;
            if (depth === 0) return i;
        }
    }
    return -1;
}

function isCodeLine(trimmed) {
    return trimmed !== '' && !trimmed.startsWith('//');
}

// A declaration line: keyword(name, value-or-unit[, 'description']) with an optional
// trailing comment. Answers {keyword, name, baseName, indexed, valueOrUnit,
// description} or null.
export function readDeclaration(line) {
    const trimmed = String(line).trim();
    if (!isCodeLine(trimmed)) return null;
    const start = DECLARATION_START.exec(trimmed);
    if (!start) return null;
    const open = start[0].length - 1;
    const close = closingParenthesis(trimmed, open);
    if (close < 0) return null;
    const rest = trimmed.slice(close + 1).trim();
    if (rest !== '' && !rest.startsWith('//')) return null;
    const args = splitArguments(trimmed.slice(open + 1, close), 3);
    if (args.length < 2) return null;
    const name = unquote(args[0]);
    if (name === '') return null;
    return {
        keyword: start[1], name, baseName: baseName(name), indexed: isIndexedName(name),
        valueOrUnit: args[1], description: args.length > 2 ? unquote(args[2]) : '',
    };
}

// A submodel line: model(args) optionally followed by `{` or `{}` and a comment.
// Answers {kind: 'template', name, description} or {kind: 'instance', name,
// baseName, template, description}, or null.
export function readSubmodelLine(line) {
    const trimmed = String(line).trim();
    if (!isCodeLine(trimmed)) return null;
    const start = /^model\s*\(/.exec(trimmed);
    if (!start) return null;
    const open = start[0].length - 1;
    const close = closingParenthesis(trimmed, open);
    if (close < 0) return null;
    let rest = trimmed.slice(close + 1).trim();
    if (rest.startsWith('{}')) rest = rest.slice(2).trim();
    else if (rest.startsWith('{')) rest = rest.slice(1).trim();
    if (rest !== '' && !rest.startsWith('//')) return null;
    const args = splitArguments(trimmed.slice(open + 1, close));
    const second = args[1] ?? '';
    if (args.length < 2 || second.startsWith('"') || second.startsWith("'")) {
        const name = withoutParameterList(args[0] ?? '');
        if (name === '') return null;
        return { kind: 'template', name, description: unquote(second) };
    }
    const name = args[0].trim();
    if (name === '') return null;
    return {
        kind: 'instance', name, baseName: baseName(name), template: withoutParameterList(second),
        description: unquote(args[2] ?? ''),
    };
}

// Braces outside quotes and before any `//`: how many open, and the change of depth.
export function countBraces(line) {
    let opens = 0;
    let delta = 0;
    let quote = null;
    const text = String(line);
    for (let i = 0; i < text.length; i++) {
        const c = text[i];
        if (quote) {
            if (c === '\\') i++;
            else if (c === quote) quote = null;
        } else if (c === '"' || c === "'") {
            quote = c;
        } else if (c === '/' && text[i + 1] === '/') {
            break;
        } else if (c === '{') {
            opens++;
            delta++;
        } else if (c === '}') {
            delta--;
        }
    }
    return { opens, delta };
}

// ---- the whole text -----------------------------------------------------------------

function pushUnique(list, seen, value) {
    if (value === '' || seen.has(value)) return;
    seen.add(value);
    list.push(value);
}

// Reads the whole text once. The answer holds:
//   variables: the nine name lists (published as window.arborixVariables);
//   declarations: [{line, keyword, cls, kind, type, name, baseName, indexed,
//                   valueOrUnit, description, template (null outside every body)}];
//   templates: Map name -> {name, description, line, components: [declaration]};
//   instances: [{line, name, baseName, template, description, parent}];
//   lineTemplate: per line, the template whose body holds it, or null;
//   submodelComponentTypes, templateComponentTypes, kindByName (base name -> class).
export function analyseModelText(text) {
    const lines = splitLines(text);
    const variables = emptyVariables();
    const seen = Object.fromEntries(Object.keys(variables).map((k) => [k, new Set()]));
    const declarations = [];
    const templates = new Map();
    const instances = [];
    const lineTemplate = new Array(lines.length).fill(null);

    let depth = 0;
    let current = null;
    let pending = null;
    for (let i = 0; i < lines.length; i++) {
        const line = lines[i];
        const trimmed = line.trim();
        const braces = line.includes('{') || line.includes('}') ? countBraces(line) : { opens: 0, delta: 0 };
        let owner = current;

        if (isCodeLine(trimmed)) {
            // The loose reading of the name lists: everything after the parenthesis up
            // to the first comma, blank or closing parenthesis.
            const start = DECLARATION_START.exec(trimmed);
            if (start) {
                const after = trimmed.slice(start[0].length);
                const end = after.search(/[,\s)]/);
                const kind = KIND_BY_KEYWORD.get(start[1]);
                pushUnique(variables[kind.list], seen[kind.list], end < 0 ? after : after.slice(0, end));
                const declaration = readDeclaration(trimmed);
                if (declaration) {
                    const record = { line: i, ...declaration, cls: kind.cls, kind: kind.kind, type: kind.type, template: current?.name ?? null };
                    declarations.push(record);
                    current?.components.push(record);
                }
            } else if (/^model\s*\(/.test(trimmed)) {
                const submodel = readSubmodelLine(trimmed);
                if (submodel?.kind === 'template') {
                    pushUnique(variables.submodelTemplates, seen.submodelTemplates, submodel.name);
                    let record = templates.get(submodel.name);
                    if (!record) {
                        record = { name: submodel.name, description: submodel.description, line: i, components: [] };
                        templates.set(submodel.name, record);
                    }
                    if (!current) {
                        if (braces.opens > 0) {
                            if (depth + braces.delta > 0) {
                                current = record;
                                owner = record;
                            }
                        } else {
                            pending = record;
                        }
                    }
                } else if (submodel?.kind === 'instance') {
                    pushUnique(variables.submodels, seen.submodels, submodel.baseName);
                    instances.push({ line: i, name: submodel.name, baseName: submodel.baseName,
                        template: submodel.template, description: submodel.description, parent: current?.name ?? null });
                }
            }
            if (!current && pending && braces.opens > 0 && pending.line !== i) {
                if (depth + braces.delta > 0) {
                    current = pending;
                    owner = pending;
                }
                pending = null;
            }
        }
        lineTemplate[i] = owner?.name ?? null;
        depth += braces.delta;
        if (depth <= 0) {
            depth = 0;
            current = null;
        }
    }

    const templateComponentTypes = {};
    for (const [name, record] of templates) {
        const types = {};
        for (const d of record.components) if (!(d.baseName in types)) types[d.baseName] = d.cls;
        templateComponentTypes[name] = types;
    }
    const submodelComponentTypes = {};
    for (const instance of instances) {
        const types = templateComponentTypes[instance.template];
        if (!types) continue;
        for (const [component, cls] of Object.entries(types)) {
            const key = `${instance.baseName}.${component}`;
            if (!(key in submodelComponentTypes)) submodelComponentTypes[key] = cls;
        }
    }
    const kindByName = new Map();
    for (const kind of DECLARATION_KINDS) {
        for (const name of variables[kind.list]) {
            const base = baseName(name);
            if (base !== '' && !kindByName.has(base)) kindByName.set(base, kind.cls);
        }
    }
    return {
        lineCount: lines.length, variables, declarations, templates, instances, lineTemplate,
        templateComponentTypes, submodelComponentTypes, kindByName,
        instanceNames: new Set(instances.map((x) => x.baseName)),
    };
}

// Whether a line starts a declaration (the editor refreshes sooner after one).
export function startsDeclaration(line) {
    return DECLARATION_START.test(String(line).trim());
}

// ---- the outline --------------------------------------------------------------------

const STRIP_SPECIAL = /[/'"]/g;

// One line without its comments and with the contents of its strings dropped (the
// quotes stay); `state.inComment` carries a block comment over to the next line.
function stripLine(line, state) {
    let out = '';
    let i = 0;
    while (i < line.length) {
        if (state.inComment) {
            const end = line.indexOf('*/', i);
            if (end < 0) return out;
            state.inComment = false;
            i = end + 2;
            continue;
        }
        STRIP_SPECIAL.lastIndex = i;
        const found = STRIP_SPECIAL.exec(line);
        if (!found) return out + line.slice(i);
        const j = found.index;
        out += line.slice(i, j);
        const c = line[j];
        if (c === '/') {
            if (line[j + 1] === '/') return out;
            if (line[j + 1] === '*') {
                state.inComment = true;
                i = j + 2;
            } else {
                out += '/';
                i = j + 1;
            }
            continue;
        }
        let k = j + 1;
        while (k < line.length && line[k] !== c) k += line[k] === '\\' ? 2 : 1;
        if (k >= line.length) return `${out}${c}`;
        out += c + c;
        i = k + 1;
    }
    return out;
}

// Lines with comments removed and the contents of strings dropped (quotes kept), so
// that braces inside either count for nothing.
export function stripCommentsAndStrings(lines) {
    const state = { inComment: false };
    return lines.map((line) => stripLine(line, state));
}

// The template name of a submodel definition line of the stripped text, or null.
export function definitionName(strippedLine) {
    const trimmed = strippedLine.trim();
    const start = /^model\s*\(/.exec(trimmed);
    if (!start) return null;
    const open = start[0].length - 1;
    const close = closingParenthesis(trimmed, open);
    if (close < 0) return null;
    if (!trimmed.slice(close + 1).trim().startsWith('{')) return null;
    const args = splitArguments(trimmed.slice(open + 1, close));
    if (args.length > 1 && !(args[1].startsWith('"') || args[1].startsWith("'"))) return null;
    const name = withoutParameterList(args[0]);
    return name === '' ? null : name;
}

const OUTLINE_SPECIAL = /[{}/'"]/g;

function hasNonSpace(line, from, to) {
    for (let i = from; i < to; i++) if (line.charCodeAt(i) > 32) return true;
    return false;
}

// Reads one line for the outline without building its stripped text: whether any code
// remains outside comments, and its braces outside comments and strings (in `braces`).
// `state.inComment` carries a block comment over to the next line.
function scanOutlineLine(line, state, braces) {
    braces.length = 0;
    let code = false;
    let i = 0;
    if (state.inComment) {
        const end = line.indexOf('*/');
        if (end < 0) return false;
        state.inComment = false;
        i = end + 2;
    }
    while (i <= line.length) {
        OUTLINE_SPECIAL.lastIndex = i;
        const found = OUTLINE_SPECIAL.exec(line);
        const j = found ? found.index : line.length;
        if (!code && hasNonSpace(line, i, j)) code = true;
        if (!found) break;
        const c = line[j];
        if (c === '/') {
            const next = line[j + 1];
            if (next === '/') break;
            if (next === '*') {
                const end = line.indexOf('*/', j + 2);
                if (end < 0) {
                    state.inComment = true;
                    break;
                }
                i = end + 2;
                continue;
            }
            code = true;
            i = j + 1;
        } else if (c === '{' || c === '}') {
            code = true;
            braces.push(c);
            i = j + 1;
        } else {
            code = true;
            let k = j + 1;
            while (k < line.length && line[k] !== c) k += line[k] === '\\' ? 2 : 1;
            i = k + 1;
        }
    }
    return code;
}

// The outline: [{kind: 'top', line} | {kind: 'submodel', line, name, endLine}] with
// zero-based lines. Takes the text, or its lines as the editor already holds them (so a
// long model is not joined and split again for every rebuild).
export function buildOutline(text) {
    const lines = Array.isArray(text) ? text : splitLines(text);
    const items = [];
    const state = { inComment: false };
    const braces = [];
    let depth = 0;
    let open = null;
    for (let i = 0; i < lines.length; i++) {
        const line = lines[i];
        const commentBefore = state.inComment;
        if (!scanOutlineLine(line, state, braces)) continue;
        if (depth === 0 && !open) {
            // Only a line that reads "model" first can be a definition; its stripped
            // text is built for that check alone.
            let name = null;
            if (line.includes('model')) {
                const stripped = stripLine(line, { inComment: commentBefore });
                if (/^\s*model\s*\(/.test(stripped)) name = definitionName(stripped);
            }
            if (name !== null) {
                open = { kind: 'submodel', line: i, name, endLine: i };
                items.push(open);
            } else if (items.length === 0 || items[items.length - 1].kind !== 'top') {
                items.push({ kind: 'top', line: i });
            }
        }
        for (const c of braces) {
            if (c === '{') {
                depth++;
            } else if (depth > 0) {
                depth--;
                if (depth === 0 && open) {
                    open.endLine = i;
                    open = null;
                }
            }
        }
    }
    if (open) open.endLine = lines.length - 1;
    return items;
}

// The outline item that holds a line: the last one starting at or above it; the
// first item also holds the lines above all items.
export function outlineItemIndexForLine(items, line) {
    if (items.length === 0) return -1;
    let index = 0;
    for (let i = 0; i < items.length; i++) {
        if (items[i].line <= line) index = i;
        else break;
    }
    return index;
}

// ---- parse errors -------------------------------------------------------------------

// The line of an error as a whole number, or `fallback` when it does not read as one.
export function errorLineNumber(error, fallback) {
    const n = Number(error?.line);
    return Number.isFinite(n) ? Math.trunc(n) : fallback;
}

// Errors in ascending order of line (unreadable lines count as 0); equal lines keep
// their order.
export function sortErrors(errors) {
    return (Array.isArray(errors) ? errors : [])
        .map((error, index) => ({ error, index, key: errorLineNumber(error, 0) }))
        .sort((a, b) => a.key - b.key || a.index - b.index)
        .map((x) => x.error);
}

// "Line N:" of an error row (N is 1 when the line is unreadable), and its copy text.
export function errorLineLabel(error) {
    return `Line ${errorLineNumber(error, 1)}:`;
}

export function errorCopyText(error) {
    return `${errorLineLabel(error)} ${String(error?.message ?? '')}`;
}

// ---- compiled models ----------------------------------------------------------------

export const COMPILE_DOCS_SENTENCE = 'See Documentation > Modelling > Compilation.';

export function compiledSupportFromAnswer(answer) {
    const a = answer && typeof answer === 'object' ? answer : {};
    return {
        checked: true,
        available: a.available === true,
        reasonCode: typeof a.reasonCode === 'string' && a.reasonCode !== '' ? a.reasonCode : 'unknown',
        reason: typeof a.reason === 'string' && a.reason !== '' ? a.reason : 'Compiled model support check did not return a reason.',
        rustcVersion: typeof a.rustcVersion === 'string' ? a.rustcVersion : null,
    };
}

export function compiledSupportFromFailure(error) {
    const message = typeof error === 'string' ? error : String(error?.message ?? error);
    return {
        checked: true, available: false, reasonCode: 'check_failed',
        reason: `Unable to verify compiled model prerequisites: ${message}`, rustcVersion: null,
    };
}

export function compiledWarningText(support) {
    const reason = support?.reason ? String(support.reason) : 'Compiled model prerequisites are not available on this machine.';
    return reason.includes(COMPILE_DOCS_SENTENCE) ? reason : `${reason} ${COMPILE_DOCS_SENTENCE}`;
}

// ---- find ---------------------------------------------------------------------------

export const MODEL_FIND_MAX_MATCHES = 10000;

function lowerSameLength(text) {
    const lower = text.toLowerCase();
    if (lower.length === text.length) return lower;
    // A character whose lower case is longer: fold one character at a time, keeping
    // the columns of the original text.
    let out = '';
    for (const c of text) {
        const l = c.toLowerCase();
        out += l.length === c.length ? l : c;
    }
    return out;
}

// Plain, case-insensitive, non-overlapping matches of `query` in the lines, in
// document order: {matches: [{line, from, to}], more} (more: there are others beyond
// the limit).
export function findMatches(lines, query, limit = MODEL_FIND_MAX_MATCHES) {
    const matches = [];
    if (!query) return { matches, more: false };
    const needle = lowerSameLength(String(query));
    const size = needle.length;
    for (let line = 0; line < lines.length; line++) {
        const text = lines[line];
        if (text.length < size) continue;
        const hay = lowerSameLength(text);
        let at = hay.indexOf(needle);
        while (at >= 0) {
            if (matches.length === limit) return { matches, more: true };
            matches.push({ line, from: at, to: at + size });
            at = hay.indexOf(needle, at + size);
        }
    }
    return { matches, more: false };
}

export function matchCountText(query, count, more) {
    if (!query) return '';
    if (more) return `${MODEL_FIND_MAX_MATCHES}+ matches`;
    return count === 1 ? '1 match' : `${count} matches`;
}

// ---- geometry and light properties --------------------------------------------------

export const GEOMETRY_PROPERTIES = Object.freeze({
    length: { unit: 'm', writable: true, description: 'Geometry length' },
    width: { unit: 'm', writable: true, description: 'Geometry width' },
    height: { unit: 'm', writable: true, description: 'Geometry height' },
    diameter: { unit: 'm', writable: true, description: 'Geometry diameter' },
    diameter1: { unit: 'm', writable: true, description: 'Geometry diameter 1' },
    diameter2: { unit: 'm', writable: true, description: 'Geometry diameter 2' },
    thickness: { unit: 'm', writable: true, description: 'Geometry thickness' },
    area: { unit: 'm^2', writable: false, description: 'Geometry area' },
    volume: { unit: 'm^3', writable: false, description: 'Geometry volume' },
});

// Writable dimensions of each shape, in the order the shapes define them.
export const SHAPE_DIMENSIONS = Object.freeze({
    Cuboid: ['length', 'width', 'height'],
    Cylinder: ['length', 'diameter'],
    'Oval disk': ['length', 'width', 'thickness'],
    Ellipsoid: ['length', 'diameter1', 'diameter2'],
    Custom: ['length', 'width', 'height'],
});

export const LIGHT_UNIT = 'µmol.s^-1';
export const LIGHT_PROPERTIES = Object.freeze({
    incident_par: 'Total incident PAR photon flux',
    absorbed_par: 'Total absorbed PAR photon flux',
    transmitted_par: 'Total transmitted PAR photon flux',
    reflected_par: 'Total reflected PAR photon flux',
});

function shapeOf(shapes, template) {
    if (!template || !shapes || typeof shapes !== 'object') return null;
    const entry = Object.prototype.hasOwnProperty.call(shapes, template) ? shapes[template] : null;
    const shape = entry && typeof entry === 'object' ? entry.shape : null;
    return typeof shape === 'string' && SHAPE_DIMENSIONS[shape] ? shape : null;
}

function shapeProperties(shape, assignmentTarget) {
    const dims = SHAPE_DIMENSIONS[shape] ?? [];
    return assignmentTarget ? [...dims] : [...dims, 'area', 'volume'];
}

// ---- path resolution ----------------------------------------------------------------

function pathSegments(path) {
    return String(path ?? '').split('.').map((s) => baseName(s.replace(/\s+/g, ''))).filter((s) => s !== '');
}

// The template a dotted instance path reaches: the first segment a top-level instance
// (else any instance), each further one a child instance of the template reached so
// far (else any instance). Null when a segment names no instance.
export function resolveTemplatePath(model, segments) {
    let template = null;
    for (let i = 0; i < segments.length; i++) {
        const name = segments[i];
        const scope = i === 0 ? null : template;
        const found = model.instances.find((x) => x.baseName === name && x.parent === scope)
            ?? model.instances.find((x) => x.baseName === name);
        if (!found) return null;
        template = found.template;
    }
    return template;
}

// ---- completion ---------------------------------------------------------------------

const MODEL_BODY = '\n  // components and equations\n}';
const BLOCK_BODY = ' {\n  // equations\n}';

const fixed = (type, rows) => rows.map(([text, description, extra]) => ({ text, type, description, ...(extra ?? {}) }));

export const DECLARATION_SNIPPETS = Object.freeze(fixed('declaration', [
    ["indepvar(name, unit, 'description')", 'Independent variable - represents time'],
    ["const(name, value, 'description')", 'Constant - fixed value that never changes'],
    ["param(name, value, 'description')", 'Parameter - fixed during simulation, can change between runs'],
    ["inputvar(name, unit, 'description')", 'Input variable - linked to external data'],
    ["algvar(name, unit, 'description')", 'Algebraic variable - calculated from equations'],
    ["dervar(name, initialvalue, 'description')", 'Derived variable - has differential equation and initial value'],
    ["implvar(name, initialvalue, 'description')", 'Implicit variable - algebraic unknown solved by the DAE solver via residual()'],
]));

export const SUBMODEL_SNIPPETS = Object.freeze(fixed('declaration', [
    [`model(template, 'description') {${MODEL_BODY}`, 'Submodel template definition'],
    [`model(template(size), 'description') {${MODEL_BODY}`, 'Parameterized submodel template definition'],
    ["model(instance, template, 'description')", 'Submodel instantiation'],
    ["model(instance, template(2), 'description')", 'Parameterized submodel instantiation'],
]));

export const MATH_FUNCTIONS = Object.freeze(fixed('function', [
    ['exp(x)', 'Exponential function (e^x)'],
    ['ln(x)', 'Natural logarithm'],
    ['pow10(x)', 'Power of 10 (10^x)'],
    ['log10(x)', 'Base-10 logarithm'],
    ['sqrt(x)', 'Square root'],
    ['abs(x)', 'Absolute value'],
    ['neg(x)', 'Negative value (-x)'],
    ['sin(x)', 'Sine function'],
    ['cos(x)', 'Cosine function'],
    ['tan(x)', 'Tangent function'],
    ['asin(x)', 'Arcsine function'],
    ['acos(x)', 'Arccosine function'],
    ['atan(x)', 'Arctangent function'],
    ['sinh(x)', 'Hyperbolic sine'],
    ['cosh(x)', 'Hyperbolic cosine'],
    ['tanh(x)', 'Hyperbolic tangent'],
    ['pi()', 'Pi constant (3.14159...)'],
]));

export const SPECIAL_FUNCTIONS = Object.freeze(fixed('function', [
    ['initial(x)', 'Initial value of variable x'],
    ['deriv(x)', 'Derivative of variable x with respect to independent variable'],
    ['residual(x)', 'Direct residual form for an implicit variable; prefer x = RHS when the relation is naturally solved for x.'],
    ['previous(x)', 'Previous value of variable x'],
    ['valueat(x, at)', 'Value of variable x at specific time'],
    ['average(x, from, to)', 'Average value of variable x over time period'],
    ['integral(x, from, to)', 'Integral of variable x over time period'],
]));

export const CONVERSION_FUNCTIONS = Object.freeze(fixed('function', [
    ['degc2k(x)', 'Convert degrees Celsius to Kelvin'],
    ['k2degc(x)', 'Convert Kelvin to degrees Celsius'],
    ['deg2rad(x)', 'Convert degrees to radians'],
    ['rad2deg(x)', 'Convert radians to degrees'],
    ['nounit(x)', 'Remove unit from value, keeping only the number'],
]));

export const CONTROL_STRUCTURES = Object.freeze(fixed('control', [
    ['if (condition; then; else)', 'Inline if-then-else'],
    [`if (condition)${BLOCK_BODY}`, 'If block'],
    [`if (condition)${BLOCK_BODY} else${BLOCK_BODY}`, 'If-else block'],
    [`if (condition)${BLOCK_BODY} else if (condition)${BLOCK_BODY} else${BLOCK_BODY}`, 'If-else if-else block'],
    [`while (condition)${BLOCK_BODY}`, 'While loop'],
    ['sum i in family { expression }', 'Sum expression over an indexed family', { cursorOffset: 9 }],
    ['sum i in family\n{\n  if (i == 0) {\n    continue\n  } else {\n    expression\n  }\n}',
        'Filtered sum expression over an indexed family', { cursorOffset: 9 }],
]));

export const GEOM_ROOT = Object.freeze({ text: 'geom', type: 'geometry', description: 'Geometry component namespace for the current submodel' });
export const LIGHT_ROOT = Object.freeze({ text: 'light', type: 'light', description: 'Read-only integrated PAR totals for the current submodel object' });

export const COMPLETION_LIMIT = 10;

const PATH_BEFORE = '((?:[A-Za-z_][A-Za-z0-9_]*\\s*(?:\\[[^\\]]*\\])?\\s*\\.\\s*)*)';
const GEOM_CONTEXT = new RegExp(`${PATH_BEFORE}\\bgeom\\s*\\.\\s*$`);
const LIGHT_CONTEXT = new RegExp(`${PATH_BEFORE}\\blight\\s*\\.\\s*$`);
const SUM_CONTEXT = /\bsum\s+[A-Za-z_][A-Za-z0-9_]*\s+in\s+$/;
const MEMBER_CONTEXT = /((?:[A-Za-z_][A-Za-z0-9_]*\s*(?:\[[^\]]*\])?\s*\.\s*)+)$/;

function isAssignmentTarget(lineText, referenceStart) {
    const before = lineText.slice(0, referenceStart);
    return before.trim() === '' || /\binitial\s*\(\s*$/.test(before);
}

// The run of name characters around `ch`: {start, end}.
export function wordAround(lineText, ch) {
    let start = ch;
    let end = ch;
    while (start > 0 && NAME_CHAR.test(lineText[start - 1])) start--;
    while (end < lineText.length && NAME_CHAR.test(lineText[end])) end++;
    return { start, end };
}

function nameItem(name, type, description) {
    const base = baseName(name);
    if (isIndexedName(name)) return { text: `${base}[]`, type, description, cursorOffset: base.length + 1 };
    return { text: base, type, description };
}

function componentItems(model, template) {
    const items = [];
    const seen = new Set();
    for (const d of model.templates.get(template)?.components ?? []) {
        if (seen.has(d.baseName)) continue;
        seen.add(d.baseName);
        items.push(nameItem(d.name, d.type, d.description || `${d.keyword} from ${template}`));
    }
    return items;
}

function existingSubmodelItems(model) {
    const items = [];
    const seen = new Set();
    for (const x of model.instances) {
        if (seen.has(x.baseName)) continue;
        seen.add(x.baseName);
        items.push(nameItem(x.name, 'submodel', 'Instantiated submodel'));
    }
    for (const name of model.templates.keys()) items.push({ text: name, type: 'submodel', description: 'Submodel template' });
    return items;
}

function existingVariableItems(model) {
    const items = [];
    const seen = new Set();
    for (const kind of DECLARATION_KINDS) {
        for (const name of model.variables[kind.list]) {
            const base = baseName(name);
            if (base === '' || seen.has(base)) continue;
            seen.add(base);
            items.push(nameItem(name, kind.kind, `Previously declared ${kind.kind} variable`));
        }
    }
    return items;
}

function filterItems(items, typed) {
    const prefix = typed.toLowerCase();
    const kept = prefix === '' ? items : items.filter((item) => item.text.toLowerCase().startsWith(prefix));
    return kept.slice(0, COMPLETION_LIMIT);
}

// The completion at (lineNo, ch): {items, from, to, typed, context} with from/to the
// columns of the word replaced on that line. `context` is "geometry", "light", "sum"
// or "general".
export function completionAt(model, shapes, lineText, lineNo, ch) {
    const { start, end } = wordAround(lineText, ch);
    const typed = lineText.slice(start, ch);
    const before = lineText.slice(0, start);
    const answer = (context, items) => ({ items: filterItems(items, typed), from: start, to: end, typed, context });
    const enclosing = model.lineTemplate[lineNo] ?? null;

    const geometry = GEOM_CONTEXT.exec(before);
    if (geometry) {
        const path = pathSegments(geometry[1]);
        const template = path.length ? resolveTemplatePath(model, path) : enclosing;
        const shape = shapeOf(shapes, template);
        if (!shape) return answer('geometry', []);
        const target = isAssignmentTarget(lineText, geometry.index);
        return answer('geometry', shapeProperties(shape, target).map((p) => ({
            text: p, type: 'geometry', description: `${GEOMETRY_PROPERTIES[p].description} (${GEOMETRY_PROPERTIES[p].unit})`,
        })));
    }
    const light = LIGHT_CONTEXT.exec(before);
    if (light) {
        const path = pathSegments(light[1]);
        const template = path.length ? resolveTemplatePath(model, path) : enclosing;
        if (!template || isAssignmentTarget(lineText, light.index)) return answer('light', []);
        return answer('light', Object.entries(LIGHT_PROPERTIES).map(([p, description]) => ({
            text: p, type: 'light', description: `${description} (${LIGHT_UNIT}; read-only)`,
        })));
    }
    if (SUM_CONTEXT.test(before)) {
        const items = [];
        const seen = new Set();
        for (const d of model.declarations) {
            if (!d.indexed || seen.has(d.baseName)) continue;
            seen.add(d.baseName);
            items.push({ text: d.baseName, type: 'indexed', description: `Indexed ${d.kind} family` });
        }
        return answer('sum', items);
    }

    const items = [];
    let template = enclosing;
    const member = MEMBER_CONTEXT.exec(before);
    if (member) {
        const path = pathSegments(member[1]);
        const reached = resolveTemplatePath(model, path);
        if (reached) {
            items.push(...componentItems(model, reached));
            template = reached;
        } else {
            template = null;
        }
    }
    items.push(GEOM_ROOT);
    if (template) items.push(LIGHT_ROOT);
    items.push(...DECLARATION_SNIPPETS, ...SUBMODEL_SNIPPETS, ...MATH_FUNCTIONS, ...SPECIAL_FUNCTIONS,
        ...CONVERSION_FUNCTIONS, ...CONTROL_STRUCTURES, ...existingSubmodelItems(model), ...existingVariableItems(model));
    return answer('general', items);
}

// Where the cursor goes inside an item's text after it is picked: the offset within
// the text (the end when the item says nothing and is neither a declaration nor a
// function).
export function pickOffset(item) {
    if (Number.isInteger(item.cursorOffset)) return item.cursorOffset;
    if (item.type === 'declaration' || item.type === 'function') {
        const paren = item.text.indexOf('(');
        if (paren >= 0) return paren + 1;
    }
    return item.text.length;
}

// ---- hover tooltips -----------------------------------------------------------------

const SEGMENT = '[A-Za-z_][A-Za-z0-9_]*\\s*(?:\\[[^\\]]*\\])?';
const GEOM_REFERENCE = new RegExp(`((?:${SEGMENT}\\s*\\.\\s*)*)\\bgeom\\s*\\.\\s*([A-Za-z_][A-Za-z0-9_]*)`, 'g');
const LIGHT_REFERENCE = new RegExp(`((?:${SEGMENT}\\s*\\.\\s*)*)\\blight\\s*\\.\\s*(incident_par|absorbed_par|transmitted_par|reflected_par)\\b`, 'g');
const DOTTED_REFERENCE = new RegExp(`(?<![A-Za-z0-9_])${SEGMENT}(?:\\s*\\.\\s*${SEGMENT})*`, 'g');

function referenceContaining(pattern, lineText, ch) {
    pattern.lastIndex = 0;
    let m;
    while ((m = pattern.exec(lineText)) !== null) {
        if (m[0].length === 0) {
            pattern.lastIndex++;
            continue;
        }
        if (m.index <= ch && ch < m.index + m[0].length) return m;
        if (m.index > ch) return null;
    }
    return null;
}

// The reference under the pointer at column `ch`: {kind: 'geometry'|'light'|'dotted',
// text (blanks removed), from, to, path, property} or null.
export function referenceAt(lineText, ch) {
    const geometry = referenceContaining(GEOM_REFERENCE, lineText, ch);
    if (geometry) {
        return { kind: 'geometry', text: geometry[0].replace(/\s+/g, ''), from: geometry.index,
            to: geometry.index + geometry[0].length, path: pathSegments(geometry[1]), property: geometry[2] };
    }
    const light = referenceContaining(LIGHT_REFERENCE, lineText, ch);
    if (light) {
        return { kind: 'light', text: light[0].replace(/\s+/g, ''), from: light.index,
            to: light.index + light[0].length, path: pathSegments(light[1]), property: light[2] };
    }
    const dotted = referenceContaining(DOTTED_REFERENCE, lineText, ch);
    if (dotted) {
        return { kind: 'dotted', text: dotted[0].replace(/\s+/g, ''), from: dotted.index, to: dotted.index + dotted[0].length };
    }
    return null;
}

// What a tooltip shows for a reference on line `lineNo`: {description, valueText,
// secondary} or null when there is nothing to show.
export function tooltipInfo(model, shapes, reference, lineNo) {
    if (!reference) return null;
    const enclosing = model.lineTemplate[lineNo] ?? null;
    if (reference.kind === 'geometry') {
        const property = GEOMETRY_PROPERTIES[reference.property];
        const template = reference.path.length ? resolveTemplatePath(model, reference.path) : enclosing;
        const shape = shapeOf(shapes, template);
        if (!property || !shape || !shapeProperties(shape, false).includes(reference.property)) return null;
        return {
            description: property.description, valueText: property.unit,
            secondary: `${property.writable ? 'Writable dimension for ' : 'Read-only computed metric for '}${shape}`,
        };
    }
    if (reference.kind === 'light') {
        const template = reference.path.length ? resolveTemplatePath(model, reference.path) : enclosing;
        if (!template) return null;
        return { description: LIGHT_PROPERTIES[reference.property], valueText: LIGHT_UNIT,
            secondary: 'Read-only total calculated by the light engine' };
    }

    const segments = reference.text.split('.');
    if (segments.length === 1) {
        const base = baseName(segments[0]);
        const instance = model.instances.find((x) => x.name === segments[0] || x.baseName === base);
        if (instance) {
            const templateDescription = model.templates.get(instance.template)?.description ?? '';
            if (!instance.description && !templateDescription) return null;
            return { description: instance.description, valueText: '',
                secondary: templateDescription ? `Submodel: ${templateDescription}` : '' };
        }
        const template = model.templates.get(segments[0]) ?? model.templates.get(base);
        if (template) {
            return template.description ? { description: template.description, valueText: '', secondary: '' } : null;
        }
    }

    let template = enclosing;
    for (let i = 0; i < segments.length - 1; i++) {
        const name = baseName(segments[i]);
        const scope = template;
        let found = model.instances.find((x) => x.baseName === name && x.parent === scope);
        if (!found && i === 0 && scope !== null) found = model.instances.find((x) => x.baseName === name && x.parent === null);
        if (!found) return null;
        template = found.template;
    }
    const last = segments[segments.length - 1];
    const lastBase = baseName(last);
    const candidates = [];
    if (template) candidates.push(...(model.templates.get(template)?.components ?? []));
    if (!template || segments.length === 1) candidates.push(...model.declarations.filter((d) => d.template === null));
    const found = candidates.find((d) => d.name === last || (d.indexed && d.baseName === lastBase) || d.name === lastBase);
    if (!found) return null;
    return { description: found.description, valueText: found.valueOrUnit.replace(/_/g, ' '), secondary: '' };
}

// ---- occurrences --------------------------------------------------------------------

// The word at the cursor, leniently: an indexed reference containing or ending at the
// cursor, else the identifier containing the cursor or ending just before it.
export function wordAtCursor(lineText, ch) {
    const indexed = /[A-Za-z_][A-Za-z0-9_]*\[\s*(?:[A-Za-z_][A-Za-z0-9_]*\s*(?:[+-]\s*\d+)?|\d+)\s*\]/g;
    let m;
    while ((m = indexed.exec(lineText)) !== null) {
        if (m.index <= ch && ch <= m.index + m[0].length) return { text: m[0], base: baseName(m[0]), indexed: true };
        if (m.index > ch) break;
    }
    const { start, end } = wordAround(lineText, ch);
    if (start === end) return null;
    const text = lineText.slice(start, end);
    if (!/^[A-Za-z_]/.test(text)) return null;
    return { text, base: text, indexed: false };
}

// The name whose occurrences are highlighted for the word at the cursor, or null when
// that word is not declared.
export function highlightNameFor(model, word) {
    if (!word) return null;
    if (model.kindByName.has(word.base) || model.instanceNames.has(word.base) || model.templates.has(word.base)) {
        return word.base;
    }
    return null;
}

// Whole-word occurrences of `name` in a line: [[from, to]].
export function wholeWordOccurrences(lineText, name) {
    const out = [];
    if (!name) return out;
    let at = lineText.indexOf(name);
    while (at >= 0) {
        const before = at > 0 ? lineText[at - 1] : '';
        const after = lineText[at + name.length] ?? '';
        if (!(before && NAME_CHAR.test(before)) && !(after && NAME_CHAR.test(after))) out.push([at, at + name.length]);
        at = lineText.indexOf(name, at + name.length);
    }
    return out;
}
