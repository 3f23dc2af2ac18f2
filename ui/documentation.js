// The Documentation page: the built-in help as a small browser. An index and pages
// loaded on demand from the embedded assets, a history with Back, Forward and Home,
// scroll positions kept per history entry, anchors inside and across pages, a Content
// panel that follows the reader, find in page, and outside links opened in the
// system's browser.

import * as ipc from './ipc.js';
import { escapeHtml, jsArg } from './lib/escape.js';
import { PAGE_TITLES, INDEX_ROWS, pagePath, isWholeDocument } from './lib/doc-pages.js';
import {
    MAX_HISTORY_ENTRIES, initialHistory, currentEntry, isCurrentEntry, pushEntry, canGoBack, canGoForward,
} from './lib/doc-history.js';
import { CONTENTS_ACTIVE_OFFSET, pickActiveSection } from './lib/doc-highlight.js';
import { findContents } from './lib/doc-contents.js';
import { matchRanges, isBlankQuery, counterText, stepIndex } from './lib/doc-search.js';

const LOG = '[Documentation]';
const SELF = 'window.arborixApp.documentationModule';
const CONTAINER_ID = 'documentation-page';
const LOADING_PAGE = '<div class="doc-page"><p>Loading...</p></div>';
// Reader input that ends automatic scrolling: the reader has taken over.
const READER_INPUT = ['wheel', 'touchstart', 'keydown', 'mousedown'];

function errorPageHtml(pageId) {
    return `<div class="doc-page"><h1>Error</h1><p>Could not load ${escapeHtml(pageId)}</p></div>`;
}

function isTextEntry(target) {
    if (!target || target.nodeType !== 1) return false;
    const tag = target.tagName.toLowerCase();
    return tag === 'input' || tag === 'textarea' || target.isContentEditable === true;
}

function byId(id) {
    return document.getElementById(id);
}

// An element of the page body with this id (the page's own anchors only).
function anchorTarget(body, anchorId) {
    if (!body || !anchorId) return null;
    try {
        return body.querySelector(`#${CSS.escape(anchorId)}`);
    } catch {
        return null;
    }
}

export class DocumentationModule {
    constructor(app) {
        this.app = app;
        this.currentPage = null;
        this.pageContent = new Map();
        this.pageDisplayTitles = new Map(Object.entries(PAGE_TITLES));
        Object.assign(this, initialHistory());
        this.maxHistoryEntries = MAX_HISTORY_ENTRIES;
        this.loadRequestId = 0;
        this.scrollSettleId = 0;
        this.activeContentsId = null;
        this.contentsAnchorOverride = null;
        this.contentsUpdateFrame = null;
        this.contentsResizeObserver = null;
        this.contentsActiveOffset = CONTENTS_ACTIVE_OFFSET;
        this.searchQuery = '';
        this.searchMatches = [];
        this.currentMatchIndex = -1;
        this.searchBarVisible = false;
        this.installShortcuts();
    }

    // ---- history --------------------------------------------------------------------

    canGoBack() {
        return canGoBack(this);
    }

    canGoForward() {
        return canGoForward(this);
    }

    push(pageId, anchorId, capture = true) {
        pushEntry(this, pageId, anchorId, capture ? this.bodyScrollTop() : undefined);
    }

    navigateTo(pageId) {
        this.push(pageId, null);
        return this.showCurrentEntry();
    }

    navigateToAnchor(pageId, anchorId) {
        if (isCurrentEntry(this, pageId, anchorId)) {
            this.scrollToAnchor(anchorId);
            return Promise.resolve();
        }
        this.push(pageId, anchorId);
        return this.showCurrentEntry();
    }

    // The entry shown when the page is next entered (Info buttons of other pages).
    queueEntry(pageId, anchorId = null) {
        if (isCurrentEntry(this, pageId, anchorId)) {
            // Following the same link again lands on its section again.
            currentEntry(this).scrollTop = null;
            return;
        }
        // A hidden page reads as unscrolled; its position was kept when it was left.
        this.push(pageId, anchorId, this.app?.currentPage === 'documentation');
    }

    goBack() {
        if (!this.canGoBack()) return Promise.resolve();
        this.captureScroll();
        this.historyIndex -= 1;
        return this.showCurrentEntry();
    }

    goForward() {
        if (!this.canGoForward()) return Promise.resolve();
        this.captureScroll();
        this.historyIndex += 1;
        return this.showCurrentEntry();
    }

    // A navigation of its own: Back returns to the page.
    goHome() {
        if (currentEntry(this).pageId === null) return Promise.resolve();
        this.push(null, null);
        return this.showCurrentEntry();
    }

    restoreCurrentEntry() {
        return this.showCurrentEntry();
    }

    captureScroll() {
        const top = this.bodyScrollTop();
        if (top !== undefined) currentEntry(this).scrollTop = top;
    }

    // ---- showing an entry -----------------------------------------------------------

    async showCurrentEntry() {
        this.hideFindBar();
        const entry = currentEntry(this);
        this.currentPage = entry.pageId;
        this.renderIntoContainer();
        if (entry.pageId !== null && !this.pageContent.has(entry.pageId)) {
            const requestId = ++this.loadRequestId;
            await this.loadPage(entry.pageId);
            // A newer navigation took over while this page loaded.
            if (currentEntry(this) !== entry || this.loadRequestId !== requestId) return;
            this.renderIntoContainer();
        }
        this.restoreEntryScroll(entry);
    }

    async loadPage(pageId) {
        if (this.pageContent.has(pageId)) return;
        let text = null;
        try {
            const response = await fetch(pagePath(pageId));
            if (response.ok) {
                const body = await response.text();
                if (!isWholeDocument(body)) text = body;
            }
        } catch (error) {
            console.error(`${LOG} ${pageId} could not be loaded:`, error);
        }
        this.pageContent.set(pageId, text ?? errorPageHtml(pageId));
    }

    bodyElement() {
        return byId(CONTAINER_ID)?.querySelector('.doc-body') ?? null;
    }

    bodyScrollTop() {
        const body = this.bodyElement();
        return body ? body.scrollTop : undefined;
    }

    // ---- rendering ------------------------------------------------------------------

    renderDocumentationPage() {
        if (this.currentPage === null) return this.renderIndex();
        return this.renderDetail(this.prepareDetail(this.currentPage));
    }

    renderNavigation(title) {
        const onIndex = this.currentPage === null;
        const disabled = (flag) => (flag ? ' disabled' : '');
        return '<div class="doc-nav"><div class="doc-nav-buttons">'
            + `<button type="button" class="doc-nav-button doc-nav-home" title="Documentation home"${disabled(onIndex)}`
            + ` onclick="${SELF}.goHome()">Home</button>`
            + '<button type="button" class="doc-nav-button doc-nav-button-icon" title="Back" aria-label="Back"'
            + `${disabled(!this.canGoBack())} onclick="${SELF}.goBack()">\u2190</button>`
            + '<button type="button" class="doc-nav-button doc-nav-button-icon" title="Forward" aria-label="Forward"'
            + `${disabled(!this.canGoForward())} onclick="${SELF}.goForward()">\u2192</button>`
            + `</div><h1 class="doc-nav-title">${escapeHtml(title)}</h1></div>`;
    }

    renderIndex() {
        const rows = INDEX_ROWS.map((row) => {
            if (row.kind === 'header') return `<div class="doc-index-header">${escapeHtml(row.title)}</div>`;
            if (row.kind === 'subsection') return `<div class="doc-index-subsection">${escapeHtml(row.title)}</div>`;
            const sub = row.kind === 'sub-item' ? ' doc-index-subitem' : '';
            return `<button type="button" class="doc-index-item${sub}" data-page-id="${escapeHtml(row.pageId)}"`
                + ` onclick="${SELF}.navigateTo(${jsArg(row.pageId)})">`
                + `<span class="doc-index-title">${escapeHtml(row.title)}</span>`
                + '<span class="doc-index-arrow" aria-hidden="true">\u2192</span></button>';
        }).join('');
        return '<div class="documentation-content doc-detail doc-main">'
            + this.renderNavigation('Documentation')
            + `<div class="doc-body"><div class="doc-index">${rows}</div></div></div>`;
    }

    // The page's content root, its title (moved into the navigation bar) and its
    // Content list (moved into the side panel).
    prepareDetail(pageId) {
        const raw = this.pageContent.get(pageId) ?? LOADING_PAGE;
        const parsed = new DOMParser().parseFromString(raw, 'text/html');
        let root = parsed.body.querySelector('.doc-page');
        if (!root) {
            root = parsed.createElement('div');
            root.className = 'doc-page';
            root.append(...parsed.body.childNodes);
        }
        const heading = root.querySelector('h1') ?? parsed.body.querySelector('h1');
        const ownTitle = heading ? heading.textContent.trim() : '';
        heading?.remove();
        const title = ownTitle || (this.pageDisplayTitles.get(pageId) ?? 'Documentation');
        const contents = findContents(root);
        if (contents) {
            contents.heading.remove();
            contents.list.remove();
        }
        return { title, html: root.outerHTML, entries: contents ? contents.entries : null };
    }

    renderContentsEntries(entries) {
        return entries.map((entry) => {
            const label = escapeHtml(entry.label);
            const own = entry.id !== null
                ? `<a class="component-item doc-contents-item" href="#${escapeHtml(entry.id)}"`
                    + ` data-anchor-id="${escapeHtml(entry.id)}" title="${label}">${label}</a>`
                : `<div class="component-item doc-contents-group">${label}</div>`;
            const children = entry.children.length > 0
                ? `<div class="component-list">${this.renderContentsEntries(entry.children)}</div>` : '';
            return own + children;
        }).join('');
    }

    renderDetail({ title, html, entries }) {
        const findBar = '<div class="doc-search-bar" id="doc-search-bar" hidden>'
            + '<label class="doc-search-label" for="doc-search-input">Find:</label>'
            + '<input type="text" id="doc-search-input" class="doc-search-input" placeholder="Search in page..."'
            + ' autocomplete="off" autocorrect="off" autocapitalize="off" spellcheck="false">'
            + '<span id="doc-search-counter" class="doc-search-counter" hidden></span>'
            + `<button type="button" class="doc-search-close" title="Close" aria-label="Close" onclick="${SELF}.hideFindBar()">\u00d7</button>`
            + '</div>';
        const panel = entries
            ? '<aside class="doc-contents-panel"><div class="resize-handle"></div>'
                + '<nav class="model-components-section doc-contents-list" aria-label="Page contents">'
                + '<div class="inspector-section-header"><img src="/sidebar.svg" alt="" width="12" height="12">Content</div>'
                + `${this.renderContentsEntries(entries)}</nav></aside>`
            : '';
        return '<div class="documentation-content doc-detail">'
            + this.renderNavigation(title)
            + findBar
            + `<div class="doc-layout${entries ? ' has-contents' : ''}"><div class="doc-body">${html}</div>${panel}</div>`
            + '</div>';
    }

    renderIntoContainer() {
        let container = byId(CONTAINER_ID);
        if (!container) {
            this.app?.render();
            container = byId(CONTAINER_ID);
            if (!container) return;
        }
        const samePage = this.renderedPageId === this.currentPage;
        const listScroll = samePage ? (container.querySelector('.doc-contents-list')?.scrollTop ?? 0) : 0;
        container.innerHTML = this.renderDocumentationPage();
        this.renderedPageId = this.currentPage;
        this.activeContentsId = null;
        this.contentsAnchorOverride = null;
        const body = container.querySelector('.doc-body');
        if (body) body.scrollTop = 0;
        this.wire(container, body, listScroll);
    }

    // ---- wiring after a render -------------------------------------------------------

    wire(container, body, listScroll) {
        this.contentsResizeObserver?.disconnect();
        this.contentsResizeObserver = null;

        for (const link of container.querySelectorAll('a[target="_blank"]')) {
            link.addEventListener('click', (event) => {
                event.preventDefault();
                this.openExternal(link.getAttribute('href'));
            });
        }

        if (body && this.currentPage !== null) {
            body.addEventListener('click', (event) => {
                const link = event.target?.closest?.('a');
                if (!link || !body.contains(link) || link.hasAttribute('onclick')) return;
                if (link.getAttribute('target') === '_blank') return;
                const href = link.getAttribute('href') ?? '';
                if (!href.startsWith('#') || href.length < 2) return;
                event.preventDefault();
                this.navigateToAnchor(this.currentPage, href.slice(1));
            });
        }

        const input = byId('doc-search-input');
        if (input) {
            input.addEventListener('input', () => this.search(input.value));
            input.addEventListener('keydown', (event) => {
                if (event.key === 'Enter') {
                    event.preventDefault();
                    if (event.shiftKey) this.findPrevious();
                    else this.findNext();
                } else if (event.key === 'Escape') {
                    event.preventDefault();
                    this.hideFindBar();
                }
            });
        }

        const panel = container.querySelector('.doc-contents-panel');
        if (!panel || !body) return;
        if (typeof this.app?.updateInspectorPanelWidth === 'function') {
            this.app.updateInspectorPanelWidth(this.app.inspectorPanelWidth);
        }
        panel.querySelector('.resize-handle')?.addEventListener('mousedown', (event) => this.app?.startResizeInspector(event));
        const list = panel.querySelector('.doc-contents-list');
        list.scrollTop = listScroll;
        list.addEventListener('click', (event) => {
            const item = event.target?.closest?.('.doc-contents-item');
            if (!item) return;
            event.preventDefault();
            const id = item.dataset.anchorId;
            if (id) this.navigateToAnchor(this.currentPage, id);
        });
        const release = () => {
            this.contentsAnchorOverride = null;
            this.scheduleContentsUpdate();
        };
        for (const type of READER_INPUT) body.addEventListener(type, release, { passive: true });
        body.addEventListener('scroll', () => this.scheduleContentsUpdate(), { passive: true });
        if (typeof ResizeObserver === 'function') {
            // The body's own size (the window) and its content's (images decoding).
            this.contentsResizeObserver = new ResizeObserver(() => this.scheduleContentsUpdate());
            this.contentsResizeObserver.observe(body);
            if (body.firstElementChild) this.contentsResizeObserver.observe(body.firstElementChild);
        }
        this.updateContentsHighlight();
    }

    openExternal(url) {
        if (!url || !ipc.hasShell()) return;
        ipc.openUrl(url).catch((error) => console.error(`${LOG} ${url} could not be opened:`, error));
    }

    // ---- scrolling ----------------------------------------------------------------------

    restoreEntryScroll(entry) {
        if (typeof entry.scrollTop === 'number') {
            const top = entry.scrollTop;
            this.settleScroll((body) => {
                body.scrollTop = top;
            });
        } else if (entry.anchorId) {
            this.scrollToAnchor(entry.anchorId);
        }
    }

    scrollToAnchor(anchorId) {
        const body = this.bodyElement();
        if (!anchorTarget(body, anchorId)) return;
        this.contentsAnchorOverride = anchorId;
        this.settleScroll((b) => {
            const target = anchorTarget(b, anchorId);
            if (!target) return;
            const padding = parseFloat(getComputedStyle(b).scrollPaddingTop) || 0;
            b.scrollTop += target.getBoundingClientRect().top - b.getBoundingClientRect().top - padding;
        });
        this.scheduleContentsUpdate();
    }

    // Applies a scroll now and again after each image of the body that is still loading
    // has loaded or failed: screenshots have an automatic height, so the content below
    // them moves when they decode. The reader's own input, or a newer settle, ends it.
    settleScroll(apply) {
        const id = ++this.scrollSettleId;
        const body = this.bodyElement();
        if (!body) return;
        apply(body);
        const pending = [...body.querySelectorAll('img')].filter((img) => !img.complete);
        if (pending.length === 0) return;
        let remaining = pending.length;
        let done = false;
        const finish = () => {
            if (done) return;
            done = true;
            for (const type of READER_INPUT) body.removeEventListener(type, finish);
        };
        for (const type of READER_INPUT) body.addEventListener(type, finish, { passive: true });
        const onImage = () => {
            remaining -= 1;
            if (done) return;
            if (id !== this.scrollSettleId || !body.isConnected) {
                finish();
                return;
            }
            apply(body);
            if (remaining === 0) finish();
        };
        for (const img of pending) {
            img.addEventListener('load', onImage, { once: true });
            img.addEventListener('error', onImage, { once: true });
        }
    }

    // ---- the Content panel's highlight --------------------------------------------------

    scheduleContentsUpdate() {
        if (this.contentsUpdateFrame !== null) return;
        this.contentsUpdateFrame = requestAnimationFrame(() => {
            this.contentsUpdateFrame = null;
            this.updateContentsHighlight();
        });
    }

    updateContentsHighlight() {
        const container = byId(CONTAINER_ID);
        const body = container?.querySelector('.doc-body');
        const list = container?.querySelector('.doc-contents-list');
        if (!body || !list) return;
        const bodyTop = body.getBoundingClientRect().top;
        const items = [...list.querySelectorAll('.doc-contents-item[data-anchor-id]')];
        const sections = [];
        for (const item of items) {
            const target = anchorTarget(body, item.dataset.anchorId);
            if (target) sections.push({ id: item.dataset.anchorId, top: target.getBoundingClientRect().top - bodyTop });
        }
        const active = pickActiveSection({
            sections,
            scrollTop: body.scrollTop,
            clientHeight: body.clientHeight,
            scrollHeight: body.scrollHeight,
            override: this.contentsAnchorOverride,
            offset: this.contentsActiveOffset,
        });
        let activeItem = null;
        for (const item of items) {
            const on = active !== null && item.dataset.anchorId === active;
            item.classList.toggle('active', on);
            if (on) {
                item.setAttribute('aria-current', 'location');
                activeItem ??= item;
            } else {
                item.removeAttribute('aria-current');
            }
        }
        if (active === this.activeContentsId) return;
        this.activeContentsId = active;
        if (activeItem) {
            // The least scroll of the list that shows the entry; nothing else moves.
            const listBox = list.getBoundingClientRect();
            const itemBox = activeItem.getBoundingClientRect();
            if (itemBox.top < listBox.top) list.scrollTop -= listBox.top - itemBox.top;
            else if (itemBox.bottom > listBox.bottom) list.scrollTop += itemBox.bottom - listBox.bottom;
        }
    }

    // ---- find in page -----------------------------------------------------------------

    showFindBar() {
        const bar = byId('doc-search-bar');
        const input = byId('doc-search-input');
        if (!bar || !input) return;
        bar.hidden = false;
        this.searchBarVisible = true;
        input.focus();
        input.select();
    }

    hideFindBar() {
        this.clearSearchHighlights();
        this.searchQuery = '';
        this.searchMatches = [];
        this.currentMatchIndex = -1;
        this.searchBarVisible = false;
        const bar = byId('doc-search-bar');
        if (bar) bar.hidden = true;
        const input = byId('doc-search-input');
        if (input) input.value = '';
        const counter = byId('doc-search-counter');
        if (counter) counter.hidden = true;
    }

    clearSearchHighlights() {
        const parents = new Set();
        for (const span of this.searchMatches) {
            if (!span.isConnected) continue;
            parents.add(span.parentNode);
            span.replaceWith(document.createTextNode(span.textContent));
        }
        for (const parent of parents) parent.normalize();
    }

    search(query) {
        this.clearSearchHighlights();
        this.searchQuery = query;
        this.searchMatches = [];
        this.currentMatchIndex = -1;
        const counter = byId('doc-search-counter');
        const body = this.bodyElement();
        if (isBlankQuery(query) || !body) {
            if (counter) counter.hidden = true;
            return;
        }
        const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
        const nodes = [];
        for (let node = walker.nextNode(); node; node = walker.nextNode()) nodes.push(node);
        for (const node of nodes) {
            const ranges = matchRanges(node.data, query);
            if (ranges.length === 0) continue;
            const fragment = document.createDocumentFragment();
            let at = 0;
            for (const [start, end] of ranges) {
                if (start > at) fragment.append(node.data.slice(at, start));
                const span = document.createElement('span');
                span.className = 'doc-search-highlight';
                span.textContent = node.data.slice(start, end);
                fragment.append(span);
                this.searchMatches.push(span);
                at = end;
            }
            if (at < node.data.length) fragment.append(node.data.slice(at));
            node.replaceWith(fragment);
        }
        if (this.searchMatches.length > 0) this.currentMatchIndex = 0;
        this.showCurrentMatch();
    }

    findNext() {
        this.moveMatch(1);
    }

    findPrevious() {
        this.moveMatch(-1);
    }

    moveMatch(delta) {
        if (this.searchMatches.length === 0) return;
        this.currentMatchIndex = stepIndex(this.currentMatchIndex, delta, this.searchMatches.length);
        this.showCurrentMatch();
    }

    showCurrentMatch() {
        const counter = byId('doc-search-counter');
        if (counter) {
            counter.hidden = false;
            counter.textContent = counterText(this.currentMatchIndex, this.searchMatches.length);
        }
        this.searchMatches.forEach((span, i) => {
            span.className = i === this.currentMatchIndex ? 'doc-search-current' : 'doc-search-highlight';
        });
        const current = this.searchMatches[this.currentMatchIndex];
        const body = this.bodyElement();
        if (!current || !body) return;
        const bodyBox = body.getBoundingClientRect();
        const box = current.getBoundingClientRect();
        const top = body.scrollTop + (box.top - bodyBox.top) - (body.clientHeight - box.height) / 2;
        body.scrollTo({ top: Math.max(0, top), behavior: 'smooth' });
    }

    // ---- keyboard -------------------------------------------------------------------

    // Back and Forward from the keyboard, only while this page is shown and the key is
    // not typed into a field.
    installShortcuts() {
        if (typeof document === 'undefined') return;
        document.addEventListener('keydown', (event) => {
            if (this.app?.currentPage !== 'documentation' || isTextEntry(event.target)) return;
            let move = 0;
            if ((event.ctrlKey || event.metaKey) && event.key === '[') move = -1;
            else if ((event.ctrlKey || event.metaKey) && event.key === ']') move = 1;
            else if ((event.altKey || event.metaKey) && event.key === 'ArrowLeft') move = -1;
            else if ((event.altKey || event.metaKey) && event.key === 'ArrowRight') move = 1;
            if (move === 0) return;
            event.preventDefault();
            if (move < 0) this.goBack();
            else this.goForward();
        });
    }
}

if (typeof window !== 'undefined') window.DocumentationModule = DocumentationModule;
