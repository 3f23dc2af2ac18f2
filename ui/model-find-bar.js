// The find and replace bar of the model editor. It replaces the editor library's own
// search dialog: the library's search commands (and so the Edit menu and the usual
// keys) open and step this bar. The search is plain text and ignores case.

import { findMatches, matchCountText, MODEL_FIND_MAX_MATCHES } from './lib/model-text.js';

const RECOUNT_DELAY_MS = 150;
const SOFT_LINE_BREAK = '\u000b';

function lowerSameLength(text) {
    const lower = text.toLowerCase();
    return lower.length === text.length ? lower : text;
}

export class ModelFindBar {
    constructor(cm, host) {
        this.cm = cm;
        this.host = host;
        this.mode = 'find';
        this.query = '';
        this.matches = [];
        this.more = false;
        this.currentIndex = -1;
        this.overlay = null;
        this.currentMark = null;
        this.recountTimeout = null;

        this.element = this.build();
        host.insertBefore(this.element, host.firstChild);
        this.onChanges = () => {
            if (!this.isOpen()) return;
            clearTimeout(this.recountTimeout);
            this.recountTimeout = setTimeout(() => {
                this.recountTimeout = null;
                this.recompute({ keepIndex: true });
            }, RECOUNT_DELAY_MS);
        };
        cm.on('changes', this.onChanges);
        cm.state.arborixFindBar = this;
    }

    build() {
        const bar = document.createElement('div');
        bar.className = 'model-find-bar';
        bar.hidden = true;
        bar.innerHTML = `
<div class="model-find-row">
  <div class="model-find-field">
    <span class="model-find-icon" aria-hidden="true">&#x1F50D;&#xFE0E;</span>
    <select class="model-find-mode" aria-label="Find or replace">
      <option value="find">Find</option><option value="replace">Replace</option>
    </select>
    <input type="text" class="model-find-input" aria-label="Find" autocomplete="off" autocorrect="off" autocapitalize="off" spellcheck="false">
    <span class="model-find-count" aria-live="polite"></span>
    <button type="button" class="model-find-clear" aria-label="Clear" title="Clear" hidden>&#x2297;</button>
  </div>
  <div class="model-find-steps">
    <button type="button" class="model-find-prev" aria-label="Find previous" title="Find previous">&#x2039;</button><button type="button" class="model-find-next" aria-label="Find next" title="Find next">&#x203A;</button>
  </div>
  <button type="button" class="model-find-done">Done</button>
</div>
<div class="model-find-row model-replace-row">
  <label class="model-replace-label"><span aria-hidden="true">&#x270E;</span> With</label>
  <input type="text" class="model-replace-input" aria-label="Replace with" placeholder="Text" autocomplete="off" autocorrect="off" autocapitalize="off" spellcheck="false">
  <div class="model-find-steps">
    <button type="button" class="model-replace-one">Replace</button><button type="button" class="model-replace-all">All</button>
  </div>
</div>`;
        const $ = (selector) => bar.querySelector(selector);
        this.modeSelect = $('.model-find-mode');
        this.input = $('.model-find-input');
        this.countElement = $('.model-find-count');
        this.clearButton = $('.model-find-clear');
        this.replaceInput = $('.model-replace-input');

        this.input.addEventListener('input', () => this.setQuery(this.input.value));
        this.input.addEventListener('keydown', (event) => {
            if (event.key === 'Enter') {
                event.preventDefault();
                if (event.shiftKey) this.findPrevious();
                else this.findNext();
            } else if (event.key === 'Escape') {
                event.preventDefault();
                this.close();
            }
        });
        this.replaceInput.addEventListener('keydown', (event) => {
            if (event.key === 'Enter') {
                event.preventDefault();
                this.replaceCurrent();
            } else if (event.key === 'Escape') {
                event.preventDefault();
                this.close();
            }
        });
        this.modeSelect.addEventListener('change', () => {
            this.setMode(this.modeSelect.value);
            this.input.focus();
        });
        this.clearButton.addEventListener('click', () => this.clear());
        $('.model-find-prev').addEventListener('click', () => this.findPrevious());
        $('.model-find-next').addEventListener('click', () => this.findNext());
        $('.model-find-done').addEventListener('click', () => this.close());
        $('.model-replace-one').addEventListener('click', () => this.replaceCurrent());
        $('.model-replace-all').addEventListener('click', () => this.replaceAll());
        return bar;
    }

    isOpen() {
        return !this.element.hidden;
    }

    setMode(mode) {
        this.mode = mode === 'replace' ? 'replace' : 'find';
        this.modeSelect.value = this.mode;
        this.element.classList.toggle('replace-mode', this.mode === 'replace');
    }

    open(mode) {
        this.setMode(mode);
        if (this.isOpen()) {
            this.input.focus();
            this.input.select();
            return;
        }
        this.element.hidden = false;
        this.cm.refresh();
        if (this.cm.somethingSelected()) {
            const selection = this.cm.getSelection();
            if (!selection.includes('\n') && !selection.includes(SOFT_LINE_BREAK)) this.input.value = selection;
        }
        this.input.focus();
        this.input.select();
        this.setQuery(this.input.value);
    }

    close() {
        clearTimeout(this.recountTimeout);
        this.recountTimeout = null;
        this.element.hidden = true;
        this.removeHighlights();
        this.matches = [];
        this.more = false;
        this.currentIndex = -1;
        this.cm.refresh();
        this.cm.focus();
    }

    clear() {
        this.input.value = '';
        this.setQuery('');
        this.input.focus();
    }

    setQuery(text) {
        this.query = String(text ?? '');
        if (this.input.value !== this.query) this.input.value = this.query;
        this.clearButton.hidden = this.query === '';
        this.recompute({ keepIndex: false });
        if (this.matches.length > 0) this.selectMatch(0);
    }

    removeHighlights() {
        if (this.overlay) this.cm.removeOverlay(this.overlay);
        this.overlay = null;
        this.currentMark?.clear();
        this.currentMark = null;
    }

    lines() {
        const lines = [];
        this.cm.eachLine((handle) => {
            lines.push(handle.text);
        });
        return lines;
    }

    recompute({ keepIndex }) {
        this.removeHighlights();
        const { matches, more } = findMatches(this.lines(), this.query, MODEL_FIND_MAX_MATCHES);
        this.matches = matches;
        this.more = more;
        if (this.query) {
            this.overlay = this.makeOverlay(this.query);
            this.cm.addOverlay(this.overlay);
        }
        this.countElement.textContent = matchCountText(this.query, matches.length, more);
        this.element.classList.toggle('no-matches', this.query !== '' && matches.length === 0);
        if (keepIndex && this.currentIndex >= 0 && matches.length > 0) {
            this.currentIndex = Math.min(this.currentIndex, matches.length - 1);
            this.markCurrent();
        } else {
            this.currentIndex = -1;
        }
    }

    // Highlights every occurrence in the visible lines, the same non-overlapping way
    // the matches are counted.
    makeOverlay(query) {
        const needle = lowerSameLength(query);
        return {
            token(stream) {
                const hay = lowerSameLength(stream.string);
                if (hay.startsWith(needle, stream.pos)) {
                    stream.pos += needle.length;
                    return 'arborix-find-match';
                }
                const next = hay.indexOf(needle, stream.pos + 1);
                if (next < 0) stream.skipToEnd();
                else stream.pos = next;
                return null;
            },
        };
    }

    markCurrent() {
        this.currentMark?.clear();
        const match = this.matches[this.currentIndex];
        this.currentMark = match
            ? this.cm.markText({ line: match.line, ch: match.from }, { line: match.line, ch: match.to }, { className: 'cm-arborix-find-current' })
            : null;
    }

    selectMatch(index) {
        const match = this.matches[index];
        if (!match) return;
        this.currentIndex = index;
        const from = { line: match.line, ch: match.from };
        const to = { line: match.line, ch: match.to };
        this.cm.setSelection(from, to, { scroll: false });
        const margin = Math.round(this.cm.getScrollInfo().clientHeight / 3);
        this.cm.scrollIntoView({ from, to }, margin);
        this.markCurrent();
    }

    currentIsSelected() {
        const match = this.matches[this.currentIndex];
        if (!match || this.cm.listSelections().length !== 1) return false;
        const from = this.cm.getCursor('from');
        const to = this.cm.getCursor('to');
        return from.line === match.line && to.line === match.line && from.ch === match.from && to.ch === match.to;
    }

    step(forward) {
        if (!this.isOpen()) {
            this.open(this.mode);
            return;
        }
        const count = this.matches.length;
        if (count === 0) return;
        if (this.currentIsSelected()) {
            this.selectMatch((this.currentIndex + (forward ? 1 : count - 1)) % count);
            return;
        }
        const before = (a, b) => a.line < b.line || (a.line === b.line && a.ch < b.ch);
        if (forward) {
            const end = this.cm.getCursor('to');
            const index = this.matches.findIndex((m) => !before({ line: m.line, ch: m.from }, end));
            this.selectMatch(index < 0 ? 0 : index);
        } else {
            const start = this.cm.getCursor('from');
            let index = -1;
            for (let i = count - 1; i >= 0; i--) {
                const m = this.matches[i];
                if (!before(start, { line: m.line, ch: m.to })) {
                    index = i;
                    break;
                }
            }
            this.selectMatch(index < 0 ? count - 1 : index);
        }
    }

    findNext() {
        this.step(true);
    }

    findPrevious() {
        this.step(false);
    }

    replaceCurrent() {
        if (this.matches.length === 0) return;
        if (!this.currentIsSelected()) {
            this.findNext();
            return;
        }
        const text = this.replaceInput.value;
        this.cm.replaceSelection(text, 'end', '+arborix-replace');
        const cursor = this.cm.getCursor();
        this.cm.setCursor(cursor, null, { scroll: false });
        clearTimeout(this.recountTimeout);
        this.recountTimeout = null;
        this.recompute({ keepIndex: false });
        const index = this.matches.findIndex((m) => m.line > cursor.line || (m.line === cursor.line && m.from >= cursor.ch));
        if (this.matches.length > 0) this.selectMatch(index < 0 ? 0 : index);
    }

    replaceAll() {
        if (this.matches.length === 0) return;
        const text = this.replaceInput.value;
        const matches = this.matches;
        this.cm.operation(() => {
            for (let i = matches.length - 1; i >= 0; i--) {
                const m = matches[i];
                this.cm.replaceRange(text, { line: m.line, ch: m.from }, { line: m.line, ch: m.to }, '+arborix-replace');
            }
        });
        clearTimeout(this.recountTimeout);
        this.recountTimeout = null;
        this.recompute({ keepIndex: false });
    }

    destroy() {
        clearTimeout(this.recountTimeout);
        this.recountTimeout = null;
        this.removeHighlights();
        this.cm.off('changes', this.onChanges);
        if (this.cm.state.arborixFindBar === this) delete this.cm.state.arborixFindBar;
        this.element.remove();
    }
}

// The library's search commands act on the bar of the editor they run on.
function installCommands() {
    const CodeMirror = globalThis.CodeMirror;
    if (!CodeMirror || CodeMirror.commands.__arborixFindBar) return;
    const bar = (cm) => cm.state.arborixFindBar ?? null;
    Object.assign(CodeMirror.commands, {
        find: (cm) => bar(cm)?.open('find'),
        findPersistent: (cm) => bar(cm)?.open('find'),
        replace: (cm) => bar(cm)?.open('replace'),
        replaceAll: (cm) => bar(cm)?.open('replace'),
        findNext: (cm) => bar(cm)?.findNext(),
        findPrev: (cm) => bar(cm)?.findPrevious(),
        clearSearch: (cm) => {
            const b = bar(cm);
            if (b?.isOpen()) b.close();
        },
        __arborixFindBar: () => {},
    });
}

if (typeof window !== 'undefined') {
    window.ModelFindBar = ModelFindBar;
    // CodeMirror is a deferred classic script, run before any module script.
    installCommands();
}
