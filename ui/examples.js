// The Examples page: the examples delivered with the application as cards with their
// install state, a category filter, and the actions install, open, update, reset and
// reveal, plus the choice of the folder the examples are copied into. The catalogue
// and every file operation are the back end's; the page renders what it is given,
// sends commands, and reloads the catalogue after every action. While the page is
// shown, a watcher of the examples folder reports changes and the cards follow.

import * as ipc from './ipc.js';
import { escapeHtml, jsArg } from './lib/escape.js';
import {
    sortExamples, filterExamples, toggleCategory, toggleSubcategory, hasUpdate, documentationReference, cardView,
    alreadyOpenNotice, openElsewhereNotice, updateQuestion, resetQuestion, failureNotice,
} from './lib/examples-catalogue.js';

const LOG = '[Examples]';
const SELF = 'window.arborixApp.examplesModule';
const CONTAINER_ID = 'examples-page';
const FOLDER_REFRESH_DELAY_MS = 300;
const NOTICE_DURATION_MS = 6000;

function call(method, ...args) {
    return `${SELF}.${method}(${args.map((a) => jsArg(a)).join(', ')})`;
}

export class ExamplesModule {
    constructor(app) {
        this.app = app;
        this.catalogue = null;
        this.error = null;
        this.loading = false;
        this.refreshQueued = false;
        this.refreshPromise = null;
        this.busy = new Set();
        // One image element per thumbnail path, loaded once and moved into each new
        // rendering of its card: the page is re-rendered on every catalogue reload and
        // every action, and images parsed anew would each be fetched and decoded again,
        // leaving their frames empty meanwhile.
        this.thumbnails = new Map();
        this.requiredCategories = new Set();
        this.requiredSubcategories = new Set();
        this.notice = null;
        this.noticeTimer = null;
        this.pageActive = false;
        this.watchLifecycleId = 0;
        this.watchListenerPromise = null;
        this.watchListenerUnsubscribe = null;
        this.watchRefreshTimer = null;
        this.watchCommandChain = Promise.resolve();
        // How long a burst of folder changes is waited out, and a notice stays.
        this.folderRefreshDelayMs = FOLDER_REFRESH_DELAY_MS;
        this.noticeDurationMs = NOTICE_DURATION_MS;
    }

    // ---- catalogue ------------------------------------------------------------------

    // Loads collapse: any number of requests during a load cost exactly one more pass,
    // and every caller waits for the same promise.
    loadCatalogue() {
        if (this.loading) {
            this.refreshQueued = true;
            return this.refreshPromise;
        }
        if (!ipc.hasShell()) return Promise.resolve();
        this.loading = true;
        this.refreshPromise = (async () => {
            try {
                do {
                    this.refreshQueued = false;
                    try {
                        this.catalogue = await ipc.invoke('get_examples_catalogue');
                        this.error = null;
                        this.loadThumbnails();
                    } catch (error) {
                        this.catalogue = null;
                        this.error = typeof error === 'string' ? error : 'Could not load the example catalogue.';
                    }
                } while (this.refreshQueued);
            } finally {
                this.loading = false;
                this.refreshPromise = null;
            }
            this.renderIntoContainer();
            // The folder may have been removed, made or changed meanwhile: starting the
            // watch again replaces the watcher.
            if (this.pageActive) this.chainWatchCommand('start_examples_folder_watch');
        })();
        return this.refreshPromise;
    }

    // ---- thumbnails ------------------------------------------------------------------

    // Starts loading every thumbnail of the catalogue that is not loaded or loading yet.
    loadThumbnails() {
        if (typeof document === 'undefined') return;
        for (const example of Array.isArray(this.catalogue?.examples) ? this.catalogue.examples : []) {
            if (example.thumbnail) this.thumbnail(example.thumbnail);
        }
    }

    // The image element of a thumbnail path, made (and its loading started) on first use.
    // Its frame shows a placeholder until the image has loaded; an image that fails to
    // load is hidden.
    thumbnail(path) {
        let image = this.thumbnails.get(path);
        if (image) return image;
        image = document.createElement('img');
        image.alt = '';
        image.decoding = 'async';
        const settle = () => image.parentElement?.classList.remove('loading');
        image.addEventListener('load', settle);
        image.addEventListener('error', () => {
            image.hidden = true;
            settle();
        });
        image.src = path;
        this.thumbnails.set(path, image);
        return image;
    }

    // Puts each thumbnail into its card's frame in the page (a frame keeps an image that is
    // already in it).
    attachThumbnails() {
        const container = typeof document === 'undefined' ? null : document.getElementById(CONTAINER_ID);
        if (!container) return;
        for (const frame of container.querySelectorAll('.example-thumbnail[data-thumbnail]')) {
            const image = this.thumbnail(frame.dataset.thumbnail);
            if (image.parentElement !== frame) frame.replaceChildren(image);
            frame.classList.toggle('loading', !image.complete);
        }
    }

    findExample(exampleId) {
        return this.catalogue?.examples?.find((e) => e.id === exampleId) ?? null;
    }

    exampleName(exampleId) {
        return this.findExample(exampleId)?.name ?? exampleId;
    }

    // ---- page activation and the folder watch ----------------------------------------

    setPageActive(active) {
        const shown = Boolean(active);
        if (shown === this.pageActive) {
            // Selecting the page again checks the examples folder again.
            return shown ? this.loadCatalogue() : Promise.resolve();
        }
        this.pageActive = shown;
        this.watchLifecycleId += 1;
        const activation = this.watchLifecycleId;
        if (!shown) {
            clearTimeout(this.watchRefreshTimer);
            this.watchRefreshTimer = null;
            this.chainWatchCommand('stop_examples_folder_watch');
            return Promise.resolve();
        }
        return (async () => {
            await this.ensureFolderListener();
            if (!this.isCurrentActivation(activation)) return;
            await this.chainWatchCommand('start_examples_folder_watch');
            if (!this.isCurrentActivation(activation)) return;
            await this.loadCatalogue();
        })();
    }

    isCurrentActivation(activation) {
        return this.pageActive && activation === this.watchLifecycleId;
    }

    // One listener per module; registrations under way are shared.
    ensureFolderListener() {
        if (!ipc.hasShell()) return Promise.resolve();
        if (!this.watchListenerPromise) {
            this.watchListenerPromise = ipc.listen('examples-folder-changed', () => this.scheduleFolderRefresh())
                .then((unlisten) => {
                    this.watchListenerUnsubscribe = unlisten;
                })
                .catch((error) => {
                    this.watchListenerPromise = null;
                    console.error(`${LOG} the folder listener could not be registered:`, error);
                });
        }
        return this.watchListenerPromise;
    }

    // Start and stop go out strictly one after the other, so a slow start can never
    // finish after the stop that followed it and leave a watcher for a hidden page.
    chainWatchCommand(name) {
        if (!ipc.hasShell()) return this.watchCommandChain;
        const run = () => ipc.invoke(name).catch((error) => {
            // No folder to watch yet is an ordinary state; the catalogue stays usable.
            console.warn(`${LOG} ${name} failed:`, error);
        });
        this.watchCommandChain = this.watchCommandChain.then(run, run);
        return this.watchCommandChain;
    }

    // A burst of changes causes one reload, 300 ms after the last of them.
    scheduleFolderRefresh() {
        if (!this.pageActive) return;
        clearTimeout(this.watchRefreshTimer);
        const activation = this.watchLifecycleId;
        this.watchRefreshTimer = setTimeout(() => {
            this.watchRefreshTimer = null;
            if (this.isCurrentActivation(activation)) this.loadCatalogue();
        }, this.folderRefreshDelayMs);
    }

    // ---- actions --------------------------------------------------------------------

    // Answers whether the example ended installed. kind "update" asks the update
    // question, "defer" asks nothing (the copy changed since its card was drawn: the
    // explicit Update button is for that), any other the overwrite question.
    async install(exampleId, overwriteModified = false, kind = 'replace') {
        if (!ipc.hasShell() || this.busy.has(exampleId)) return false;
        this.busy.add(exampleId);
        this.renderIntoContainer();
        try {
            const result = await ipc.invoke('install_example', { exampleId, overwriteModified });
            if (result?.outcome !== 'needsConfirmation') return true;
            this.busy.delete(exampleId);
            this.renderIntoContainer();
            if (kind === 'defer') return false;
            const name = result.name ?? this.exampleName(exampleId);
            const yes = kind === 'update'
                ? await this.ask(updateQuestion(name))
                : await this.askOverwrite(name, Array.isArray(result.modified) ? result.modified : []);
            if (!yes) return false;
            return await this.install(exampleId, true, kind);
        } catch (error) {
            this.notify(failureNotice(error, 'Could not install the example.'), true);
            return false;
        } finally {
            this.busy.delete(exampleId);
            await this.loadCatalogue();
        }
    }

    async open(exampleId, overwriteModified = false) {
        if (!ipc.hasShell() || this.busy.has(exampleId)) return;
        this.busy.add(exampleId);
        this.renderIntoContainer();
        try {
            const result = await ipc.invoke('open_example', { exampleId, overwriteModified });
            if (result?.outcome === 'needsConfirmation') {
                this.busy.delete(exampleId);
                this.renderIntoContainer();
                const name = result.name ?? this.exampleName(exampleId);
                if (await this.askOverwrite(name, Array.isArray(result.modified) ? result.modified : [])) {
                    await this.open(exampleId, true);
                }
            } else if (result?.outcome === 'alreadyOpen') {
                this.notify(alreadyOpenNotice(result.name ?? this.exampleName(exampleId), result.deferred === true), false);
            }
        } catch (error) {
            this.notify(failureNotice(error, 'Could not open the example.'), true);
        } finally {
            this.busy.delete(exampleId);
            await this.loadCatalogue();
        }
    }

    // The card of an example with an update: the catalogue is read again first, since
    // the state on the card may be old.
    async updateAndOpen(exampleId) {
        await this.loadCatalogue();
        const example = this.findExample(exampleId);
        if (!example) return;
        if (example.status !== 'updateAvailable') {
            await this.open(exampleId);
            return;
        }
        if (example.openInWindow) {
            this.notify(openElsewhereNotice(example.name, 'update'), false);
            return;
        }
        if (await this.install(exampleId, false, 'defer')) await this.open(exampleId);
    }

    async update(exampleId) {
        await this.loadCatalogue();
        const example = this.findExample(exampleId);
        if (!example || !hasUpdate(example)) return;
        if (example.openInWindow) {
            this.notify(openElsewhereNotice(example.name, 'update'), false);
            return;
        }
        await this.install(exampleId, false, 'update');
    }

    // Back to the original files; never opens the example.
    async reset(exampleId) {
        await this.loadCatalogue();
        const example = this.findExample(exampleId);
        if (!example) return;
        if (example.openInWindow) {
            this.notify(openElsewhereNotice(example.name, 'reset'), false);
            return;
        }
        if (await this.ask(resetQuestion(example.name))) await this.install(exampleId, true);
    }

    async reveal(exampleId = null) {
        if (!ipc.hasShell()) return;
        try {
            await ipc.invoke('reveal_examples_folder', { exampleId: exampleId ?? null });
        } catch (error) {
            this.notify(failureNotice(error, 'Could not open that folder.'), true);
        }
    }

    openInfo(exampleId) {
        const reference = documentationReference(this.findExample(exampleId)?.documentation);
        if (reference) this.app?.openDocumentation(reference.pageId, reference.anchorId);
    }

    async chooseFolder() {
        if (!ipc.hasShell()) return;
        try {
            const folder = await ipc.invoke('choose_examples_folder');
            if (folder !== null && folder !== undefined) await this.loadCatalogue();
        } catch (error) {
            this.notify(failureNotice(error, 'Could not use that folder.'), true);
        }
    }

    async useDefaultFolder() {
        if (!ipc.hasShell()) return;
        try {
            await ipc.invoke('reset_examples_folder');
            await this.loadCatalogue();
        } catch (error) {
            this.notify(failureNotice(error, 'Could not reset the folder.'), true);
        }
    }

    ask(options) {
        const dialog = globalThis.confirmationDialog;
        return dialog ? dialog.show(options) : Promise.resolve(false);
    }

    askOverwrite(name, modified) {
        const dialog = globalThis.confirmationDialog;
        return dialog ? dialog.confirmOverwriteExample(name, modified) : Promise.resolve(false);
    }

    // ---- filter ---------------------------------------------------------------------

    toggleCategory(categoryId) {
        const next = toggleCategory(this.catalogue?.categories ?? [], this.requiredCategories,
            this.requiredSubcategories, categoryId);
        this.requiredCategories = next.requiredCategories;
        this.requiredSubcategories = next.requiredSubcategories;
        this.renderIntoContainer();
    }

    toggleSubcategory(subcategoryId) {
        this.requiredSubcategories = toggleSubcategory(this.requiredSubcategories, subcategoryId);
        this.renderIntoContainer();
    }

    clearFilter() {
        this.requiredCategories = new Set();
        this.requiredSubcategories = new Set();
        this.renderIntoContainer();
    }

    // ---- notices --------------------------------------------------------------------

    // A newer notice replaces the shown one; the timer of an older notice never takes
    // down a newer one.
    notify(message, isError = false) {
        clearTimeout(this.noticeTimer);
        const notice = { message: String(message), isError: Boolean(isError) };
        this.notice = notice;
        this.renderIntoContainer();
        this.noticeTimer = setTimeout(() => {
            if (this.notice !== notice) return;
            this.notice = null;
            this.noticeTimer = null;
            this.renderIntoContainer();
        }, this.noticeDurationMs);
    }

    // ---- rendering ------------------------------------------------------------------

    renderIntoContainer() {
        if (typeof document === 'undefined') return;
        const container = document.getElementById(CONTAINER_ID);
        if (!container) {
            this.app?.render();
            return;
        }
        const scroller = container.querySelector('.examples-scroll');
        const scrollTop = scroller ? scroller.scrollTop : 0;
        container.innerHTML = this.renderExamplesPage();
        const fresh = container.querySelector('.examples-scroll');
        if (fresh) fresh.scrollTop = scrollTop;
    }

    renderExamplesPage() {
        // Whoever puts this markup in the page does so before the current task ends: the
        // thumbnails are put into their frames right after, before the next frame.
        if (typeof queueMicrotask === 'function') queueMicrotask(() => this.attachThumbnails());
        const notice = this.notice
            ? `<div class="examples-notice${this.notice.isError ? ' error' : ''}" role="status">${escapeHtml(this.notice.message)}</div>`
            : '';
        return '<div class="examples-page"><div class="examples-scroll">'
            + this.renderFolderSection()
            + `<section class="examples-body"><div class="examples-section-header">EXAMPLES</div>${this.renderBody()}</section>`
            + `</div>${notice}</div>`;
    }

    renderFolderSection() {
        const folder = this.catalogue?.folder ?? null;
        const settingsError = this.catalogue?.settingsError ?? null;
        const custom = folder !== null && !folder.isDefault;
        const path = folder?.path ?? '';
        const buttons = [`<button type="button" class="examples-button" onclick="${call('chooseFolder')}">`
            + `${custom ? 'Change\u2026' : 'Choose\u2026'}</button>`];
        if (folder) buttons.push(`<button type="button" class="examples-button" onclick="${call('reveal', null)}">Reveal</button>`);
        if (custom || (!folder && settingsError)) {
            buttons.push(`<button type="button" class="examples-button" onclick="${call('useDefaultFolder')}">Use default</button>`);
        }
        const warning = folder && folder.writable === false ? '<div class="examples-folder-warning">Not writable</div>' : '';
        return '<section class="examples-folder"><div class="examples-section-header">Examples folder</div>'
            + '<div class="examples-folder-row">'
            + `<input type="text" class="examples-folder-path${folder?.isDefault ? ' default' : ''}" readonly`
            + ` aria-label="Examples folder" value="${escapeHtml(path)}" title="${escapeHtml(path)}">`
            + `${buttons.join('')}</div>${warning}</section>`;
    }

    renderMessage(title, ...lines) {
        const heading = title ? `<div class="examples-message-title">${escapeHtml(title)}</div>` : '';
        return `<div class="examples-message">${heading}${lines.map((l) => `<p>${escapeHtml(l)}</p>`).join('')}</div>`;
    }

    renderBody() {
        if (this.error !== null) return this.renderMessage('Examples are unavailable', this.error);
        if (!this.catalogue) return this.renderMessage(null, 'Loading examples\u2026');
        if (this.catalogue.settingsError) {
            return this.renderMessage('Examples folder needs attention', this.catalogue.settingsError,
                'Choose a folder or restore the default before opening examples.');
        }
        const examples = Array.isArray(this.catalogue.examples) ? this.catalogue.examples : [];
        if (examples.length === 0) return this.renderMessage(null, 'No examples are bundled with this version.');
        const shown = sortExamples(filterExamples(examples, this.requiredCategories, this.requiredSubcategories));
        const grid = shown.length > 0
            ? `<div class="examples-grid">${shown.map((e) => this.renderCard(e)).join('')}</div>`
            : this.renderMessage(null, 'No examples match the selected categories.');
        return this.renderFilter() + grid;
    }

    renderFilter() {
        const categories = Array.isArray(this.catalogue?.categories) ? this.catalogue.categories : [];
        if (categories.length === 0) return '';
        const icon = (category, className, withTitle) => (category.icon
            ? `<img class="${className}" src="${escapeHtml(category.icon)}" alt=""`
                + `${withTitle ? ` title="${escapeHtml(category.name)}"` : ''} onerror="this.hidden = true">`
            : '');
        const buttons = categories.map((category) => {
            const on = this.requiredCategories.has(category.id);
            return `<button type="button" class="examples-filter-category${on ? ' on' : ''}" aria-pressed="${on}"`
                + ` data-category-id="${escapeHtml(category.id)}" onclick="${call('toggleCategory', category.id)}">`
                + `${icon(category, 'examples-filter-icon', false)}<span>${escapeHtml(category.name)}</span></button>`;
        }).join('');
        const clear = `<button type="button" class="examples-filter-clear"${this.requiredCategories.size === 0 ? ' disabled' : ''}`
            + ` onclick="${call('clearFilter')}">Clear</button>`;
        const rows = categories
            .filter((c) => this.requiredCategories.has(c.id) && Array.isArray(c.subcategories) && c.subcategories.length > 0)
            .map((category) => {
                const chips = category.subcategories.map((sub) => {
                    const on = this.requiredSubcategories.has(sub.id);
                    return `<button type="button" class="examples-chip${on ? ' on' : ''}" aria-pressed="${on}"`
                        + ` data-subcategory-id="${escapeHtml(sub.id)}" onclick="${call('toggleSubcategory', sub.id)}">`
                        + `${escapeHtml(sub.name)}</button>`;
                }).join('');
                return `<div class="examples-subfilter-row">${icon(category, 'examples-subfilter-icon', true)}${chips}</div>`;
            }).join('');
        return `<div class="examples-filter"><div class="examples-filter-row">${buttons}${clear}</div>${rows}</div>`;
    }

    renderCard(example) {
        const id = example.id;
        const view = cardView(example, this.busy.has(id));
        const main = view.mainAction ? ` onclick="${call(view.mainAction, id)}"` : '';
        // The frame only: its image is put in once the markup is in the page (attachThumbnails).
        const thumbnail = example.thumbnail ? ` data-thumbnail="${escapeHtml(example.thumbnail)}"` : '';
        const badges = view.badges.map((b) => `<span class="example-badge ${b.kind}">${escapeHtml(b.text)}</span>`).join('');
        const categories = (this.catalogue?.categories ?? [])
            .filter((c) => Array.isArray(example.categoryIds) && example.categoryIds.includes(c.id))
            .map((c) => `<span class="example-category" title="${escapeHtml(`${c.name} example`)}">`
                + `<img src="${escapeHtml(c.icon)}" alt="${escapeHtml(c.name)}" onerror="this.hidden = true"></span>`)
            .join('');
        const buttons = view.buttons.map((b) => `<button type="button" class="example-action" data-action="${b.action}"`
            + `${b.tooltip ? ` title="${escapeHtml(b.tooltip)}"` : ''}${b.disabled ? ' disabled' : ''}`
            + ` onclick="${call(b.action === 'info' ? 'openInfo' : b.action, id)}">${escapeHtml(b.label)}</button>`).join('');
        return `<div class="example-card${view.blocked ? ' blocked' : ''}" data-example-id="${escapeHtml(id)}">`
            + `<button type="button" class="example-card-main"${view.mainDisabled ? ' disabled' : ''}`
            + `${view.mainTooltip ? ` title="${escapeHtml(view.mainTooltip)}"` : ''}${main}>`
            + `<span class="example-thumbnail"${thumbnail}></span>`
            + `<span class="example-title-line"><span class="example-name">${escapeHtml(example.name)}</span>`
            + `<span class="example-badges">${badges}</span></span>`
            + `<span class="example-description">${escapeHtml(example.description)}</span></button>`
            + (categories ? `<div class="example-categories">${categories}</div>` : '')
            + `<div class="example-actions">${buttons}</div></div>`;
    }
}

if (typeof window !== 'undefined') window.ExamplesModule = ExamplesModule;
