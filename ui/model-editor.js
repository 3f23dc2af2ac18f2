// The model text editor of the Modelling page: one CodeMirror editor with the model
// language's highlighting (declared components coloured by kind, submodel templates
// and qualified references followed), completion, hover tooltips, occurrence marks,
// error marks in the gutter, soft line breaks and the find bar. It reads the text only
// for its own display; the back end's parser decides what the text means.

import { escapeHtml } from './lib/escape.js';
import {
    analyseModelText, emptyVariables, startsDeclaration, completionAt, pickOffset, referenceAt,
    tooltipInfo, wordAtCursor, highlightNameFor, wholeWordOccurrences, readSubmodelLine,
} from './lib/model-text.js';

const LOG = '[ModelEditor]';
const SOFT_LINE_BREAK = '\u000b';
const QUICK_REFRESH_MS = 100;
const REFRESH_MS = 300;
const TOOLTIP_DELAY_MS = 300;

export const BUILTIN_WORDS = new Set(['exp', 'ln', 'pow10', 'log10', 'sqrt', 'abs', 'neg', 'sin', 'cos', 'tan', 'asin',
    'acos', 'atan', 'sinh', 'cosh', 'tanh', 'expint', 'pi', 'degc2k', 'k2degc', 'deg2rad', 'rad2deg', 'nounit',
    'uniform', 'triangular', 'normal', 'poisson', 'initial', 'deriv', 'residual', 'previous', 'valueat', 'average',
    'integral', 'if', 'else', 'while', 'sum', 'in', 'continue', 'indepvar', 'const', 'param', 'inputvar', 'algvar',
    'dervar', 'implvar']);

const EMPTY_MODEL = analyseModelText('');
const PATH_BEFORE_IDENTIFIER = /((?:[A-Za-z_][A-Za-z0-9_]*\s*(?:\[[^\]]*\])?\s*\.\s*)+)$/;

function isPlainObject(value) {
    return value !== null && typeof value === 'object' && Object.getPrototypeOf(value) === Object.prototype;
}

// The highlighting mode "arborix". It reads the lists the editor prepared from the
// whole text (declared kinds, templates, instances), so that it scans no further than
// the current line.
function defineArborixMode(CodeMirror) {
    CodeMirror.defineMode('arborix', (config) => {
        const model = () => config.arborixEditor?.model ?? EMPTY_MODEL;
        return {
            startState: () => ({ comment: false, string: null, inModelCall: false, modelDepth: 0,
                pendingTemplate: null, template: null, templateDepth: 0, afterGeom: false }),
            copyState: (s) => ({ ...s }),
            token(stream, state) {
                if (stream.sol()) {
                    state.inModelCall = false;
                    state.modelDepth = 0;
                    if (!state.comment && !state.string && stream.string.includes('model')) {
                        const submodel = readSubmodelLine(stream.string);
                        if (submodel?.kind === 'template') state.pendingTemplate = submodel.name;
                    }
                }
                if (state.comment) {
                    const end = stream.string.indexOf('*/', stream.pos);
                    if (end < 0) stream.skipToEnd();
                    else {
                        stream.pos = end + 2;
                        state.comment = false;
                    }
                    return 'comment';
                }
                if (state.string) {
                    while (!stream.eol()) {
                        const c = stream.next();
                        if (c === '\\') stream.next();
                        else if (c === state.string) {
                            state.string = null;
                            break;
                        }
                    }
                    return 'string';
                }
                if (stream.eatSpace()) return null;
                const afterGeom = state.afterGeom;
                state.afterGeom = false;
                if (afterGeom && stream.peek() === '.') {
                    stream.next();
                    return 'geom_var';
                }
                if (stream.match('//')) {
                    stream.skipToEnd();
                    return 'comment';
                }
                if (stream.match('/*')) {
                    state.comment = true;
                    return this.token(stream, state);
                }
                const c = stream.peek();
                if (c === '"' || c === "'") {
                    stream.next();
                    state.string = c;
                    return this.token(stream, state);
                }
                if (stream.match(/^model(?=\s*\()/)) {
                    state.inModelCall = true;
                    state.modelDepth = 0;
                    return 'model_keyword';
                }
                const word = stream.match(/^[A-Za-z_][A-Za-z0-9_]*/, false);
                if (word && BUILTIN_WORDS.has(word[0])) {
                    stream.pos += word[0].length;
                    return 'builtin';
                }
                if (stream.match(/^(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?/)) return null;
                if (stream.match(/^[+\-*/=<>!&|]+/)) return 'operator';
                if (/[()[\]{}]/.test(c)) {
                    stream.next();
                    if (c === '(' && state.inModelCall) state.modelDepth++;
                    else if (c === ')' && state.inModelCall && --state.modelDepth <= 0) state.inModelCall = false;
                    else if (c === '{') {
                        if (state.template) state.templateDepth++;
                        else if (state.pendingTemplate) {
                            state.template = state.pendingTemplate;
                            state.templateDepth = 1;
                            state.pendingTemplate = null;
                        }
                    } else if (c === '}' && state.template && --state.templateDepth <= 0) {
                        state.template = null;
                        state.templateDepth = 0;
                    }
                    return 'bracket';
                }
                if (word) {
                    stream.pos += word[0].length;
                    return identifierClass(model(), state, stream, word[0]);
                }
                stream.next();
                return null;
            },
            lineComment: '//',
        };
    });
}

function identifierClass(model, state, stream, name) {
    if (state.inModelCall) return 'model_name';
    const rest = stream.string.slice(stream.pos);
    const dotFollows = /^\s*(?:\[[^\]]*\])?\s*\./.test(rest);
    if (dotFollows && model.instanceNames.has(name)) return 'model_name';
    if (name === 'geom' && /^\s*\./.test(rest)) {
        state.afterGeom = true;
        return 'geom_var';
    }
    const prefix = stream.string.slice(Math.max(0, stream.start - 200), stream.start);
    const path = PATH_BEFORE_IDENTIFIER.exec(prefix);
    if (path) {
        const segments = path[1].split('.').map((s) => s.replace(/\[[^\]]*\]/g, '').trim()).filter(Boolean);
        const last = segments[segments.length - 1];
        if (last === 'geom') return 'geom_var';
        return model.submodelComponentTypes[`${last}.${name}`] ?? 'variable';
    }
    if (state.template) {
        const own = model.templateComponentTypes[state.template]?.[name];
        if (own) return own;
    }
    return model.kindByName.get(name) ?? 'variable';
}

export class ModelEditor {
    constructor() {
        this.editor = null;
        this.editorElement = null;
        this.onChangeCallback = null;
        this.softLineBreakChar = SOFT_LINE_BREAK;
        this.model = EMPTY_MODEL;
        this.variables = emptyVariables();
        this.submodelComponentTypes = {};
        this.templateComponentTypes = {};
        this.modelShapes = {};
        this.errorsByLine = new Map();
        this.errorLineHandles = [];
        this.tooltipElement = null;
        this.errorTooltipElement = null;
        this.hoveredVariable = null;
        this.hoveredVariableLine = null;
        this.tooltipTimeout = null;
        this.tooltipPosition = null;
        this.showTooltip = false;
        this.highlightedVariable = null;
        this.highlightMarks = [];
        this.changeTimeout = null;
        this.startTimeout = null;
        this.setContentTimeouts = [];
        this.findBar = null;
        // Set by the Modelling page: highlights the error row of a 1-based line, or
        // clears the highlight with null.
        this.onErrorLineHover = null;
        publishVariables(this.variables);
    }

    initialize(parent, initialText, onChange) {
        const element = document.createElement('div');
        element.className = 'model-editor';
        this.editorElement = element;
        parent.appendChild(element);
        try {
            const CodeMirror = globalThis.CodeMirror;
            if (!CodeMirror) throw new Error('CodeMirror not loaded');
            if (!CodeMirror.modes.arborix) defineArborixMode(CodeMirror);
            this.onChangeCallback = typeof onChange === 'function' ? onChange : null;
            const text = String(initialText ?? '');
            this.updateVariables(text);
            this.editor = CodeMirror(element, {
                value: text,
                mode: 'arborix',
                arborixEditor: this,
                lineNumbers: true,
                lineWrapping: true,
                autoCloseBrackets: true,
                matchBrackets: true,
                styleActiveLine: true,
                indentWithTabs: false,
                indentUnit: 2,
                tabSize: 2,
                // The soft line break is drawn by its own widget, not as a special character.
                specialChars: /[\u0000-\u0008\u000c-\u001f\u007f-\u009f\u00ad\u061c\u200b\u200e\u200f\u2028\u2029\u202d\u202e\u2066\u2067\u2069\ufeff\ufff9-\ufffc]/,
                hintOptions: {
                    hint: (cm) => this.completionSource(cm),
                    completeSingle: false,
                    alignWithWord: true,
                    closeOnUnfocus: false,
                },
                extraKeys: {
                    'Shift-Enter': (cm) => cm.replaceSelection(SOFT_LINE_BREAK, 'end', '+input'),
                    Backspace: (cm) => this.deleteSoftLineBreak(cm, -1),
                    Delete: (cm) => this.deleteSoftLineBreak(cm, 1),
                    Tab: (cm) => this.handleTab(cm),
                    'Shift-Tab': (cm) => cm.indentSelection('subtract'),
                },
            });
            this.markSoftLineBreaks();
            this.editor.on('changes', (cm, changes) => this.handleChange(changes));
            this.editor.on('cursorActivity', () => this.handleCursorActivity());
            this.installPointerHandlers();
            if (globalThis.ModelFindBar) this.findBar = new globalThis.ModelFindBar(this.editor, element);
            if (text.trim() !== '') {
                this.startTimeout = setTimeout(() => {
                    this.startTimeout = null;
                    this.rehighlight();
                }, 200);
            }
            this.updateScrollWidth();
            return this.editor;
        } catch (error) {
            element.textContent = `Failed to initialize editor: ${error?.message ?? error}`;
            throw error;
        }
    }

    // ---- text -----------------------------------------------------------------------

    getContent() {
        return this.editor ? this.editor.getValue() : '';
    }

    getLines() {
        if (!this.editor) return [];
        const lines = [];
        this.editor.getDoc().iter((line) => { lines.push(line.text); });
        return lines;
    }

    setContent(text) {
        if (!this.editor) return;
        const value = String(text ?? '');
        this.updateVariables(value);
        this.editor.setValue(value);
        this.markSoftLineBreaks();
        this.setContentTimeouts.forEach(clearTimeout);
        this.setContentTimeouts = [setTimeout(() => {
            this.rehighlight();
            this.setContentTimeouts.push(setTimeout(() => this.rehighlight(), 50));
        }, 150)];
    }

    updateVariables(text) {
        this.model = analyseModelText(text);
        this.variables = this.model.variables;
        this.submodelComponentTypes = this.model.submodelComponentTypes;
        this.templateComponentTypes = this.model.templateComponentTypes;
        publishVariables(this.variables);
        this.highlightedVariable = undefined; // marks follow the new declarations
    }

    setModelShapes(map) {
        const copy = {};
        if (isPlainObject(map)) {
            for (const [name, settings] of Object.entries(map)) {
                if (String(name).trim() === '' || !isPlainObject(settings)) continue;
                copy[name] = JSON.parse(JSON.stringify(settings));
            }
        }
        this.modelShapes = copy;
    }

    // Re-reads every line with the current declarations: switching the mode away and
    // back drops the library's cached line states.
    rehighlight() {
        if (!this.editor) return;
        this.editor.setOption('mode', 'text/plain');
        this.editor.setOption('mode', 'arborix');
    }

    handleChange(changes = null) {
        // Only the lines an edit touched can hold a new soft line break or a wider row;
        // the whole text is read again by the refresh after typing stops.
        const range = changedLineRange(changes);
        this.markSoftLineBreaks(range);
        this.updateScrollWidth(range);
        this.onChangeCallback?.(this.editor.getValue());
        const cursorLine = this.editor.getLine(this.editor.getCursor().line) ?? '';
        clearTimeout(this.changeTimeout);
        this.changeTimeout = setTimeout(() => this.refreshAfterChange(), startsDeclaration(cursorLine) ? QUICK_REFRESH_MS : REFRESH_MS);
    }

    refreshAfterChange() {
        this.changeTimeout = null;
        if (!this.editor) return;
        this.updateVariables(this.editor.getValue());
        this.updateScrollWidth();
        this.rehighlight();
        this.handleCursorActivity();
        this.offerCompletion();
    }

    // ---- keys -----------------------------------------------------------------------

    deleteSoftLineBreak(cm, direction) {
        const CodeMirror = globalThis.CodeMirror;
        if (cm.somethingSelected()) return CodeMirror.Pass;
        const cursor = cm.getCursor();
        const line = cm.getLine(cursor.line);
        const first = direction < 0 ? cursor.ch - 1 : cursor.ch;
        const second = direction < 0 ? cursor.ch : cursor.ch - 1;
        for (const at of [first, second]) {
            if (at >= 0 && line[at] === SOFT_LINE_BREAK) {
                cm.replaceRange('', { line: cursor.line, ch: at }, { line: cursor.line, ch: at + 1 }, '+delete');
                return undefined;
            }
        }
        return CodeMirror.Pass;
    }

    handleTab(cm) {
        if (cm.state.completionActive) return globalThis.CodeMirror.Pass;
        if (cm.somethingSelected()) cm.indentSelection('add');
        else cm.replaceSelection('  ', 'end', '+input');
        return undefined;
    }

    // ---- soft line breaks -------------------------------------------------------------

    markSoftLineBreaks(range = null) {
        const cm = this.editor;
        if (!cm) return;
        const from = range ? range.from : cm.firstLine();
        const to = range ? Math.min(range.to, cm.lastLine()) + 1 : cm.lastLine() + 1;
        cm.operation(() => {
            cm.eachLine(from, to, (handle) => {
                const text = handle.text;
                if (!text.includes(SOFT_LINE_BREAK)) return;
                const line = cm.getLineNumber(handle);
                const marked = new Set(cm.findMarks({ line, ch: 0 }, { line, ch: text.length })
                    .filter((m) => m.arborixSoftBreak).map((m) => m.find()?.from.ch));
                for (let ch = text.indexOf(SOFT_LINE_BREAK); ch >= 0; ch = text.indexOf(SOFT_LINE_BREAK, ch + 1)) {
                    if (marked.has(ch)) continue;
                    const mark = cm.markText({ line, ch }, { line, ch: ch + 1 }, {
                        replacedWith: this.softBreakWidget(), atomic: true, handleMouseEvents: false,
                    });
                    mark.arborixSoftBreak = true;
                }
            });
        });
    }

    softBreakWidget() {
        const widget = document.createElement('span');
        widget.className = 'soft-line-break';
        widget.innerHTML = '<span class="soft-line-break-mark" aria-hidden="true">\u21b5</span>';
        widget.addEventListener('mousedown', (event) => {
            const cm = this.editor;
            if (!cm) return;
            event.preventDefault();
            event.stopPropagation();
            const rect = widget.getBoundingClientRect();
            const upper = event.clientY < rect.top + rect.height / 2;
            let pos = cm.coordsChar({ left: event.clientX, top: upper ? rect.top - 3 : rect.bottom + 3 }, 'window');
            if (upper) {
                const mark = cm.findMarksAt(pos).find((m) => m.arborixSoftBreak)
                    ?? cm.getAllMarks().find((m) => m.arborixSoftBreak && m.replacedWith === widget);
                const at = mark?.find();
                if (at && (pos.line > at.from.line || (pos.line === at.from.line && pos.ch > at.from.ch))) pos = at.from;
            }
            if (event.shiftKey) cm.extendSelection(pos);
            else cm.setCursor(pos);
            cm.focus();
        });
        return widget;
    }

    // Long lines scroll instead of wrapping; the widest row (a line split at its soft
    // line breaks) decides the scroll width.
    updateScrollWidth(range = null) {
        const cm = this.editor;
        if (!cm) return;
        const tab = cm.getOption('tabSize');
        // An edit can only widen the widest row here; a narrower text is measured
        // again by the refresh.
        let widest = range ? (this.widestRow ?? 0) : 0;
        const from = range ? range.from : cm.firstLine();
        const to = range ? Math.min(range.to, cm.lastLine()) + 1 : cm.lastLine() + 1;
        const before = this.widestRow;
        cm.eachLine(from, to, (handle) => {
            const text = handle.text;
            if (text.length <= widest) return;
            for (const row of text.split(SOFT_LINE_BREAK)) {
                let width = 0;
                for (const c of row) width = c === '\t' ? width + tab - (width % tab) : width + 1;
                if (width > widest) widest = width;
            }
        });
        this.widestRow = widest;
        if (widest === before) return;
        const px = Math.ceil(widest * cm.defaultCharWidth()) + 12;
        cm.display.lineDiv.style.minWidth = `${px}px`;
    }

    // ---- errors -----------------------------------------------------------------------

    highlightErrorLines(errors) {
        const cm = this.editor;
        this.errorsByLine = new Map();
        if (!cm) return;
        cm.operation(() => {
            for (const handle of this.errorLineHandles) {
                cm.removeLineClass(handle, 'gutter', 'line-error-gutter');
                cm.removeLineClass(handle, 'wrap', 'line-error');
            }
            this.errorLineHandles = [];
            for (const error of Array.isArray(errors) ? errors : []) {
                const n = Number(error?.line);
                if (!Number.isInteger(n) || n < 1 || n > cm.lineCount()) continue;
                const line = n - 1;
                if (!this.errorsByLine.has(line)) this.errorsByLine.set(line, error);
                const handle = cm.addLineClass(line, 'gutter', 'line-error-gutter');
                cm.addLineClass(line, 'wrap', 'line-error');
                this.errorLineHandles.push(handle);
            }
        });
        this.handleCursorActivity();
    }

    jumpToLine(n) {
        const cm = this.editor;
        const line = Number(n) - 1;
        if (!cm || !Number.isInteger(line) || line < 0 || line >= cm.lineCount()) return;
        cm.setCursor({ line, ch: 0 });
        cm.scrollIntoView({ line, ch: 0 }, 100);
        cm.focus();
    }

    focus() {
        this.editor?.focus();
    }

    // ---- cursor: occurrences and the error row --------------------------------------

    handleCursorActivity() {
        const cm = this.editor;
        if (!cm) return;
        const cursor = cm.getCursor();
        this.onErrorLineHover?.(this.errorsByLine.has(cursor.line) ? cursor.line + 1 : null);
        const word = wordAtCursor(cm.getLine(cursor.line) ?? '', cursor.ch);
        const name = highlightNameFor(this.model, word);
        if (name === this.highlightedVariable) return;
        this.highlightedVariable = name;
        cm.operation(() => {
            for (const mark of this.highlightMarks) mark.clear();
            this.highlightMarks = [];
            if (!name) return;
            let line = 0;
            cm.eachLine((handle) => {
                if (handle.text.includes(name)) {
                    for (const [from, to] of wholeWordOccurrences(handle.text, name)) {
                        this.highlightMarks.push(cm.markText({ line, ch: from }, { line, ch: to }, { className: 'variable-highlight' }));
                    }
                }
                line++;
            });
        });
    }

    // ---- completion -------------------------------------------------------------------

    completionSource(cm) {
        const cursor = cm.getCursor();
        const result = completionAt(this.model, this.modelShapes, cm.getLine(cursor.line) ?? '', cursor.line, cursor.ch);
        const from = { line: cursor.line, ch: result.from };
        const to = { line: cursor.line, ch: result.to };
        const list = result.items.map((item) => ({
            text: item.text,
            item,
            render: (element) => {
                element.classList.add('model-hint');
                element.innerHTML = `<div class="model-hint-text">${escapeHtml(item.text.split('\n')[0])}</div>`
                    + `<div class="model-hint-type">${escapeHtml(item.type)}</div>`
                    + `<div class="model-hint-description">${escapeHtml(item.description)}</div>`;
            },
            hint: (editor, data) => {
                editor.replaceRange(item.text, data.from, data.to, 'complete');
                const offset = pickOffset(item);
                const before = item.text.slice(0, offset).split('\n');
                const line = data.from.line + before.length - 1;
                const ch = before.length === 1 ? data.from.ch + offset : before[before.length - 1].length;
                editor.setCursor({ line, ch });
            },
        }));
        return { list, from, to, context: result.context, typed: result.typed };
    }

    offerCompletion() {
        const cm = this.editor;
        if (!cm || cm.state.completionActive || typeof cm.showHint !== 'function' || !cm.hasFocus()) return;
        if (cm.somethingSelected()) return;
        const { typed, context, list } = this.completionSource(cm);
        if (list.length === 0) return;
        if (typed.length >= 1 || context === 'geometry' || context === 'light') cm.showHint();
    }

    // ---- pointer: tooltips and the gutter ---------------------------------------------

    installPointerHandlers() {
        const wrapper = this.editor.getWrapperElement();
        this.pointerMove = (event) => this.handlePointerMove(event);
        this.pointerLeave = () => {
            this.hideTooltip();
            this.hideErrorTooltip();
            this.onErrorLineHover?.(null);
        };
        wrapper.addEventListener('mousemove', this.pointerMove);
        wrapper.addEventListener('mouseleave', this.pointerLeave);
    }

    overGutter(event) {
        try {
            const gutters = this.editor.getGutterElement();
            const rect = gutters.getBoundingClientRect();
            return event.clientX >= rect.left && event.clientX < rect.right;
        } catch {
            return false;
        }
    }

    handlePointerMove(event) {
        const cm = this.editor;
        if (!cm) return;
        if (this.overGutter(event)) {
            this.hideTooltip();
            try {
                const line = cm.lineAtHeight(event.clientY, 'window');
                const error = this.errorsByLine.get(line);
                if (error) {
                    this.showErrorTooltip(event, error);
                    this.onErrorLineHover?.(line + 1);
                    return;
                }
            } catch {
                // a failed check counts as no marked line
            }
            this.hideErrorTooltip();
            this.onErrorLineHover?.(null);
            return;
        }
        this.hideErrorTooltip();
        this.handleTooltipMove(event);
    }

    showErrorTooltip(event, error) {
        if (!this.errorTooltipElement) {
            this.errorTooltipElement = document.createElement('div');
            this.errorTooltipElement.className = 'error-tooltip';
            document.body.appendChild(this.errorTooltipElement);
        }
        const tip = this.errorTooltipElement;
        tip.textContent = `Line ${error.line}: ${String(error.message ?? '')}`;
        tip.style.left = `${event.clientX + 10}px`;
        tip.style.top = `${event.clientY - 30}px`;
        tip.hidden = false;
    }

    hideErrorTooltip() {
        if (this.errorTooltipElement) this.errorTooltipElement.hidden = true;
    }

    handleTooltipMove(event) {
        const cm = this.editor;
        this.tooltipPosition = { x: event.clientX, y: event.clientY };
        let reference = null;
        let line = null;
        try {
            const pos = cm.coordsChar({ left: event.clientX, top: event.clientY }, 'window');
            const coords = cm.charCoords(pos, 'window');
            // coordsChar answers the nearest position also beside the text.
            if (event.clientY >= coords.top && event.clientY <= coords.bottom) {
                line = pos.line;
                const text = cm.getLine(line) ?? '';
                let ch = pos.ch;
                if (pos.sticky === 'before' && ch > 0) ch -= 1;
                else if (ch >= text.length && ch > 0) ch -= 1;
                reference = referenceAt(text, ch);
            }
        } catch {
            reference = null;
        }
        if (!reference) {
            this.hoveredVariable = null;
            this.hideTooltip();
            return;
        }
        const key = `${reference.from}:${reference.text}`;
        if (key === this.hoveredVariable && line === this.hoveredVariableLine) return;
        this.hideTooltip();
        this.hoveredVariable = key;
        this.hoveredVariableLine = line;
        this.tooltipTimeout = setTimeout(() => {
            this.tooltipTimeout = null;
            const info = tooltipInfo(this.model, this.modelShapes, reference, line);
            if (info) this.drawTooltip(info);
        }, TOOLTIP_DELAY_MS);
    }

    drawTooltip(info) {
        if (!this.tooltipElement) {
            this.tooltipElement = document.createElement('div');
            this.tooltipElement.className = 'variable-tooltip';
            document.body.appendChild(this.tooltipElement);
        }
        const tip = this.tooltipElement;
        const parts = [];
        if (info.description) parts.push(`<div class="variable-tooltip-description">${escapeHtml(info.description)}</div>`);
        if (info.valueText) parts.push(`<div class="variable-tooltip-value">${escapeHtml(info.valueText.replace(/_/g, ' '))}</div>`);
        if (info.secondary) parts.push(`<div class="variable-tooltip-secondary">${escapeHtml(info.secondary)}</div>`);
        tip.innerHTML = parts.join('');
        tip.hidden = false;
        this.showTooltip = true;
        const { x, y } = this.tooltipPosition ?? { x: 0, y: 0 };
        const width = tip.offsetWidth;
        const height = tip.offsetHeight;
        let left = x + 10;
        if (left + width > window.innerWidth) left = x - 10 - width;
        if (left < 0) left = 10;
        let top = y - 10 - height;
        if (top < 0) top = y + 20;
        else if (top + height > window.innerHeight) top = window.innerHeight - height - 10;
        tip.style.left = `${left}px`;
        tip.style.top = `${top}px`;
    }

    hideTooltip() {
        clearTimeout(this.tooltipTimeout);
        this.tooltipTimeout = null;
        this.hoveredVariable = null;
        this.hoveredVariableLine = null;
        this.showTooltip = false;
        if (this.tooltipElement) this.tooltipElement.hidden = true;
    }

    // ---- teardown ----------------------------------------------------------------------

    destroy() {
        clearTimeout(this.changeTimeout);
        clearTimeout(this.startTimeout);
        clearTimeout(this.tooltipTimeout);
        this.setContentTimeouts.forEach(clearTimeout);
        this.changeTimeout = null;
        this.startTimeout = null;
        this.tooltipTimeout = null;
        this.setContentTimeouts = [];
        this.findBar?.destroy();
        this.findBar = null;
        for (const mark of this.highlightMarks) mark.clear();
        this.highlightMarks = [];
        this.errorLineHandles = [];
        this.errorsByLine = new Map();
        if (this.editor) {
            const wrapper = this.editor.getWrapperElement();
            wrapper.removeEventListener('mousemove', this.pointerMove);
            wrapper.removeEventListener('mouseleave', this.pointerLeave);
            this.editor.closeHint?.();
            wrapper.remove();
        }
        this.editor = null;
        this.editorElement?.remove();
        this.editorElement = null;
        this.tooltipElement?.remove();
        this.tooltipElement = null;
        this.errorTooltipElement?.remove();
        this.errorTooltipElement = null;
    }
}

// The lines (after the edit) that one change touched: {from, to}, or null for the
// whole text.
function changedLineRange(changes) {
    // Several changes in one operation are in the coordinates of their own moment:
    // read everything.
    if (!Array.isArray(changes) || changes.length !== 1) return null;
    const [change] = changes;
    return { from: change.from.line, to: change.from.line + change.text.length - 1 };
}

function publishVariables(variables) {
    if (typeof window !== 'undefined') window.arborixVariables = variables;
}

if (typeof window !== 'undefined') {
    window.ModelEditor = ModelEditor;
}
