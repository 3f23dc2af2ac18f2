// The analysis component picker: the drop-down under the add buttons of the analysis
// pages' component lists. It offers the model components a list may take, by category,
// following the submodel objects selected on the Simulation page: the top level (with
// indexed families folded) when none is, that object's components for one, and only
// the components all of them share for several, each pick then standing for the
// matching component of every selected object.
//
// `buildPickerContent` decides what is offered (no page needed); `renderPickerMarkup`
// writes it; `ComponentPicker` is the open menu itself (it touches the document only
// when opened).

import {
    TOP_LEVEL_PATH, indexModelComponents, groupIndexedFamilies, findEquivalent, isSceneWideLightName,
} from './components.js';
import { escapeHtml } from './escape.js';

const list = (value) => (Array.isArray(value) ? value : []);

// The status line above the entries, or null when the model has no submodel objects.
export function pickerStatus(selectedPaths, { hasSubmodelObjects, displayLabel = (p) => p }) {
    if (!hasSubmodelObjects) return null;
    const paths = list(selectedPaths);
    if (paths.length === 0 || (paths.length === 1 && paths[0] === TOP_LEVEL_PATH)) return { text: 'Showing top-level model components', title: '' };
    if (paths.length === 1) {
        const label = displayLabel(paths[0]);
        return { text: `Showing model components for '${label}'`, title: paths[0], label };
    }
    if (paths.includes(TOP_LEVEL_PATH)) {
        return { text: `Showing shared model components for top-level and ${paths.length - 1} selected submodels`, title: '' };
    }
    return { text: `Showing shared model components for ${paths.length} selected submodels`, title: '' };
}

// Distinct, non-empty paths in their order.
export function normalizeSelectedPaths(paths) {
    const seen = new Set();
    const result = [];
    for (const p of list(paths)) {
        if (typeof p !== 'string' || p === '' || seen.has(p)) continue;
        seen.add(p);
        result.push(p);
    }
    return result;
}

function flatLabel(entry, firstPath) {
    let text = entry.local;
    if (!text) {
        const name = entry.component.name;
        text = firstPath && name.startsWith(`${firstPath}.`) ? name.slice(firstPath.length + 1) : name;
    }
    if (entry.category === 'light' && text.startsWith('light.')) text = text.slice('light.'.length);
    if (entry.category === 'geometry' && text.startsWith('geom.')) text = text.slice('geom.'.length);
    return text;
}

// What the picker offers.
//   lists: component lists by category key (geometry and light as the page supplies them)
//   categories: [{key, header, colour, filter?(component)}] in order
//   selectedPaths: the Simulation page's selected object paths (may hold "@top-level")
//   instancePaths: the model's submodel instance paths
//   isInList(name): whether the name is already in the page's list
//   hasSubmodelObjects, displayPath(path), displayLabel(path)
// Answers {status, message, sections: [{key, header, colour, entries}]}; an entry is
//   {kind: 'item', name, category, label, title, concreteNames}
//   {kind: 'family', key, identifier, colour, members: [item]}
export function buildPickerContent({
    lists, categories, selectedPaths = [], instancePaths = [], isInList = () => false,
    hasSubmodelObjects = false, displayPath = (p) => p, displayLabel = (p) => p,
}) {
    const paths = normalizeSelectedPaths(selectedPaths);
    const status = pickerStatus(paths, { hasSubmodelObjects, displayLabel });
    const empty = !lists || categories.every((c) => list(lists[c.key]).length === 0);
    if (empty) return { status, message: 'No model components available', sections: [] };

    const allowed = new Set(categories.map((c) => c.key));
    const indexLists = {};
    for (const c of categories) indexLists[c.key] = list(lists[c.key]);
    const index = indexModelComponents(indexLists, { instancePaths: new Set(instancePaths), display: displayPath });
    const inPath = (path) => list(index.byPath.get(path)).filter((e) => allowed.has(e.category));

    const concreteNames = (entry) => {
        if (paths.length <= 1) return [entry.component.name];
        const names = [];
        for (const path of paths) {
            const equivalent = findEquivalent(entry, inPath(path));
            if (!equivalent) return [];
            if (!names.includes(equivalent.component.name)) names.push(equivalent.component.name);
        }
        return names;
    };

    const sections = [];
    for (const category of categories) {
        let candidates;
        if (paths.length === 0) {
            candidates = index.entries.filter((e) => e.category === category.key && e.path === null
                && (category.key !== 'light' || isSceneWideLightName(e.component.name)));
        } else if (paths.length === 1) {
            candidates = inPath(paths[0]).filter((e) => e.category === category.key);
        } else {
            candidates = [];
            const taken = new Set();
            for (const path of paths) {
                for (const entry of inPath(path)) {
                    if (entry.category !== category.key) continue;
                    const key = `${entry.category}:${entry.component.var_type ?? ''}:${entry.local}`;
                    if (taken.has(key)) continue;
                    taken.add(key);
                    if (paths.every((p) => findEquivalent(entry, inPath(p)))) candidates.push(entry);
                }
            }
        }
        if (typeof category.filter === 'function') candidates = candidates.filter((e) => category.filter(e.component));
        const items = [];
        for (const entry of candidates) {
            const names = concreteNames(entry);
            if (names.length === 0 || names.every((n) => isInList(n))) continue;
            items.push({ entry, names });
        }
        if (items.length === 0) continue;
        const item = ({ entry, names }, label) => ({
            kind: 'item', name: entry.component.name, category: entry.category, label, title: entry.component.name, concreteNames: names,
        });
        let entries;
        if (paths.length > 0) {
            entries = items.map((i) => item(i, flatLabel(i.entry, paths[0])));
        } else {
            const byName = new Map(items.map((i) => [i.entry.component.name, i]));
            entries = groupIndexedFamilies(items.map((i) => i.entry.component), category.key).map((group) => {
                if (group.kind === 'single') {
                    const i = byName.get(group.component.name);
                    return item(i, displayPath(group.component.name));
                }
                return {
                    kind: 'family', key: group.key, identifier: group.identifier, colour: category.colour,
                    members: group.members.map((c) => item(byName.get(c.name), displayPath(c.name))),
                };
            });
        }
        sections.push({ key: category.key, header: category.header, colour: category.colour, entries });
    }
    if (sections.length === 0) return { status, message: 'No model components available for the current selection', sections: [] };
    return { status, message: null, sections };
}

// The picker's markup. Entries carry their position (section, entry, member) so that a
// click finds them without any text from the model in a handler. A long list is written
// a chunk at a time (`from`, `count` over the entries of all sections in order): a model
// of thousands of components must not cost thousands of rows before the menu shows.
// Members of a folded family are written only when it is opened.
export const PICKER_CHUNK = 100;

const swatch = (colour) => `<span class="component-colour" style="background: ${escapeHtml(colour)}"></span>`;

export function renderFamilyMembers(section, s, e, entry) {
    return entry.members.map((m, i) => `<div class="picker-item" data-pick="${s}:${e}:${i}" title="${escapeHtml(m.title)}">`
        + `${swatch(section.colour)}<span class="picker-label">${escapeHtml(m.label)}</span></div>`).join('');
}

export function pickerEntryCount(content) {
    return content.sections.reduce((n, section) => n + section.entries.length, 0);
}

export function renderPickerChunk(content, expanded = {}, from = 0, count = Infinity) {
    let html = '';
    let at = 0;
    const end = from + count;
    content.sections.forEach((section, s) => {
        section.entries.forEach((entry, e) => {
            const index = at;
            at += 1;
            if (index < from || index >= end) return;
            if (e === 0) {
                html += `<div class="picker-header" data-category="${escapeHtml(section.key)}" style="color: ${escapeHtml(section.colour)}">`
                    + `${escapeHtml(section.header)}</div>`;
            }
            if (entry.kind === 'item') {
                html += `<div class="picker-item" data-pick="${s}:${e}" title="${escapeHtml(entry.title)}">${swatch(section.colour)}`
                    + `<span class="picker-label">${escapeHtml(entry.label)}</span></div>`;
                return;
            }
            const open = expanded[entry.key] === true;
            html += `<div class="picker-family" data-family="${escapeHtml(entry.key)}" data-position="${s}:${e}">`
                + `<div class="picker-family-header" data-family-toggle="${escapeHtml(entry.key)}">${swatch(section.colour)}`
                + `<span class="picker-label">${escapeHtml(entry.identifier)}</span>`
                + `<span class="family-count">${entry.members.length}</span>`
                + `<span class="family-arrow">${open ? '▼' : '▶'}</span></div>`
                + `<div class="picker-family-members"${open ? '' : ' hidden'}>${open ? renderFamilyMembers(section, s, e, entry) : ''}</div></div>`;
        });
    });
    return html;
}

export function renderPickerMarkup(content, expanded = {}) {
    let html = '';
    if (content.status) {
        const title = content.status.title ? ` title="${escapeHtml(content.status.title)}"` : '';
        html += `<div class="picker-status"${title}>${escapeHtml(content.status.text)}</div>`;
    }
    if (content.message) return `${html}<div class="picker-empty">${escapeHtml(content.message)}</div>`;
    return html + renderPickerChunk(content, expanded);
}

export function entryAt(content, position) {
    const [s, e, m] = String(position).split(':').map(Number);
    const entry = content.sections[s]?.entries[e];
    if (!entry) return null;
    return entry.kind === 'family' ? entry.members[m] ?? null : entry;
}

// Where the menu goes: under the button's left edge, 6 px down; moved left to stay
// 8 px inside the right edge; above the button when it would pass the bottom; never
// nearer than 8 px to the left and top.
export function menuPosition(button, menu, viewport) {
    const margin = 8;
    const gap = 6;
    let left = button.left;
    let top = button.bottom + gap;
    if (left + menu.width > viewport.width - margin) left = viewport.width - margin - menu.width;
    if (top + menu.height > viewport.height - margin) top = button.top - gap - menu.height;
    return { left: Math.max(margin, left), top: Math.max(margin, top) };
}

// The open picker. `build()` answers the content afresh (the selection and the list may
// have changed); `onPick(names, category)` adds; expanded families are the page's map.
export class ComponentPicker {
    constructor({ anchor, build, onPick, expanded = {}, onClose = () => {} }) {
        this.anchor = anchor;
        this.build = build;
        this.onPick = onPick;
        this.expanded = expanded;
        this.onClose = onClose;
        this.element = null;
        this.content = null;
    }

    open() {
        const doc = this.anchor.ownerDocument;
        this.element = doc.createElement('div');
        this.element.className = 'component-dropdown-menu calibration-variable-menu';
        this.element.addEventListener('click', (event) => this.handleClick(event));
        doc.body.appendChild(this.element);
        this.documentClick = (event) => {
            if (this.element?.contains(event.target) || this.anchor.contains(event.target)) return;
            this.close();
        };
        this.keyHandler = (event) => {
            if (event.key === 'Escape') this.close();
        };
        doc.addEventListener('click', this.documentClick, true);
        doc.addEventListener('keydown', this.keyHandler);
        this.refresh();
        return this;
    }

    refresh() {
        if (!this.element) return false;
        this.content = this.build();
        this.observer?.disconnect();
        const content = this.content;
        if (content.message || pickerEntryCount(content) <= PICKER_CHUNK) {
            this.element.innerHTML = renderPickerMarkup(content, this.expanded);
        } else {
            // The first rows now, the others as they are scrolled to.
            const head = renderPickerMarkup({ ...content, sections: [] }, this.expanded);
            this.written = PICKER_CHUNK;
            this.element.innerHTML = `${head}${renderPickerChunk(content, this.expanded, 0, PICKER_CHUNK)}<div class="picker-more"></div>`;
            this.watchMore();
        }
        this.place();
        return true;
    }

    watchMore() {
        const more = this.element?.querySelector('.picker-more');
        const view = this.anchor.ownerDocument.defaultView;
        if (!more || typeof view.IntersectionObserver !== 'function') return;
        this.observer = new view.IntersectionObserver((seen) => {
            if (!seen.some((entry) => entry.isIntersecting) || !this.element) return;
            const total = pickerEntryCount(this.content);
            more.insertAdjacentHTML('beforebegin', renderPickerChunk(this.content, this.expanded, this.written, PICKER_CHUNK));
            this.written += PICKER_CHUNK;
            if (this.written >= total) {
                this.observer.disconnect();
                more.remove();
            }
        }, { root: this.element, rootMargin: '200px' });
        this.observer.observe(more);
    }

    place() {
        const view = this.anchor.ownerDocument.defaultView;
        const button = this.anchor.getBoundingClientRect();
        const box = this.element.getBoundingClientRect();
        const at = menuPosition(button, { width: box.width, height: box.height }, { width: view.innerWidth, height: view.innerHeight });
        this.element.style.left = `${at.left}px`;
        this.element.style.top = `${at.top}px`;
    }

    handleClick(event) {
        event.stopPropagation();
        const toggle = event.target.closest('[data-family-toggle]');
        if (toggle) {
            const key = toggle.getAttribute('data-family-toggle');
            this.expanded[key] = !this.expanded[key];
            for (const family of this.element.querySelectorAll('.picker-family')) {
                if (family.getAttribute('data-family') !== key) continue;
                family.querySelector('.family-arrow').textContent = this.expanded[key] ? '▼' : '▶';
                const members = family.querySelector('.picker-family-members');
                if (this.expanded[key] && members.childElementCount === 0) {
                    const [s, e] = family.getAttribute('data-position').split(':').map(Number);
                    members.innerHTML = renderFamilyMembers(this.content.sections[s], s, e, this.content.sections[s].entries[e]);
                }
                members.hidden = !this.expanded[key];
            }
            return;
        }
        const item = event.target.closest('[data-pick]');
        if (!item) return;
        const entry = entryAt(this.content, item.getAttribute('data-pick'));
        if (!entry) return;
        this.close();
        this.onPick(entry.concreteNames, entry.category);
    }

    close() {
        if (!this.element) return;
        this.observer?.disconnect();
        const doc = this.anchor.ownerDocument;
        doc.removeEventListener('click', this.documentClick, true);
        doc.removeEventListener('keydown', this.keyHandler);
        this.element.remove();
        this.element = null;
        this.onClose();
    }
}
