// What the Examples page decides without a page: the order of the cards, the category
// filter, what each card offers for its install state, where its Info button leads,
// and the texts of its notices and questions.

const NAME_ORDER = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

// By name as a reader sorts: case and accents ignored, "Example 2" before "Example 10".
// Equal names keep the catalogue's order.
export function sortExamples(examples) {
    return (Array.isArray(examples) ? examples : [])
        .map((example, index) => ({ example, index }))
        .sort((a, b) => NAME_ORDER.compare(String(a.example?.name ?? ''), String(b.example?.name ?? '')) || a.index - b.index)
        .map(({ example }) => example);
}

function idsOf(list) {
    return new Set(Array.isArray(list) ? list : []);
}

// The examples that have every required category and every required subcategory.
export function filterExamples(examples, requiredCategories, requiredSubcategories) {
    const categories = [...(requiredCategories ?? [])];
    const subcategories = [...(requiredSubcategories ?? [])];
    return (Array.isArray(examples) ? examples : []).filter((example) => {
        const own = idsOf(example.categoryIds);
        const ownSub = idsOf(example.subcategoryIds);
        return categories.every((id) => own.has(id)) && subcategories.every((id) => ownSub.has(id));
    });
}

// A click on a category: a required one leaves the requirements with all its
// subcategories; any other becomes required. Answers new sets.
export function toggleCategory(categories, requiredCategories, requiredSubcategories, categoryId) {
    const nextCategories = new Set(requiredCategories);
    const nextSubcategories = new Set(requiredSubcategories);
    if (nextCategories.has(categoryId)) {
        nextCategories.delete(categoryId);
        const category = (categories ?? []).find((c) => c.id === categoryId);
        for (const sub of category?.subcategories ?? []) nextSubcategories.delete(sub.id);
    } else {
        nextCategories.add(categoryId);
    }
    return { requiredCategories: nextCategories, requiredSubcategories: nextSubcategories };
}

export function toggleSubcategory(requiredSubcategories, subcategoryId) {
    const next = new Set(requiredSubcategories);
    if (next.has(subcategoryId)) next.delete(subcategoryId);
    else next.add(subcategoryId);
    return next;
}

// A newer revision than the installed copy exists.
export function hasUpdate(example) {
    if (!example) return false;
    if (example.status === 'updateAvailable') return true;
    return example.status === 'modified' && Number.isInteger(example.revision)
        && Number.isInteger(example.installedRevision) && example.revision > example.installedRevision;
}

// "{page}#{section}": the documentation page and section of an example, or null when
// the text is not such a reference.
export function documentationReference(text) {
    if (typeof text !== 'string') return null;
    const at = text.indexOf('#');
    if (at <= 0 || at === text.length - 1) return null;
    return { pageId: text.slice(0, at), anchorId: text.slice(at + 1) };
}

const BADGES = {
    notInstalled: { text: 'Not installed', kind: 'not-installed' },
    installed: { text: 'Installed', kind: 'installed' },
    update: { text: 'Update available', kind: 'installed' },
    modified: { text: 'Modified', kind: 'modified' },
    blocked: { text: 'Unavailable', kind: 'blocked' },
};

// What a card shows and offers: badges, the action of its main area (null: none) and
// its tooltip, and the small buttons in order. `busy`: an install or open of this
// example is under way.
export function cardView(example, busy = false) {
    const status = example?.status;
    const blocked = status === 'blocked';
    const newer = hasUpdate(example);
    const view = {
        blocked,
        badges: [],
        mainAction: blocked ? null : (status === 'updateAvailable' ? 'updateAndOpen' : 'open'),
        mainDisabled: busy || blocked,
        mainTooltip: null,
        buttons: [],
    };
    if (status === 'notInstalled') {
        view.badges.push(BADGES.notInstalled);
        view.mainTooltip = 'Install and open this example';
        view.buttons.push({ action: 'open', label: busy ? 'Installing\u2026' : 'Install and open', disabled: busy });
    } else {
        if (status === 'upToDate') view.badges.push(BADGES.installed);
        else if (status === 'updateAvailable') view.badges.push(BADGES.update);
        else if (status === 'modified') view.badges.push(...(newer ? [BADGES.modified, BADGES.update] : [BADGES.modified]));
        else if (blocked) view.badges.push(BADGES.blocked);
        if (blocked) view.mainTooltip = 'This example cannot be installed into the current folder';
        const updating = status === 'updateAvailable';
        const openLabel = updating ? 'Update and open' : 'Open';
        view.buttons.push({
            action: updating ? 'updateAndOpen' : 'open',
            label: busy ? (updating ? 'Updating\u2026' : 'Opening\u2026') : openLabel,
            disabled: busy || blocked,
        });
        if (status === 'modified' && newer) {
            view.buttons.push({ action: 'update', label: busy ? 'Updating\u2026' : 'Update', disabled: busy });
        } else if (status === 'modified') {
            view.buttons.push({ action: 'reset', label: 'Reset', disabled: busy });
        }
        view.buttons.push({ action: 'reveal', label: 'Reveal', disabled: false });
    }
    if (documentationReference(example?.documentation)) {
        view.buttons.push({ action: 'info', label: 'Info', disabled: false, tooltip: 'Show the documentation of this example' });
    }
    return view;
}

// ---- texts ---------------------------------------------------------------------------

const quoted = (name) => `\u201c${name ?? ''}\u201d`;

export function alreadyOpenNotice(name, deferred) {
    return deferred
        ? `${quoted(name)} is already open. Close that window and click again to apply the pending changes.`
        : `${quoted(name)} is already open.`;
}

// An example shown in another window is neither updated nor reset under it.
export function openElsewhereNotice(name, action) {
    return `${quoted(name)} is open in another window. Close it first, then ${action === 'reset' ? 'reset' : 'update'}.`;
}

const KEPT = 'Files you added, including simulation results, are kept.';

export function updateQuestion(name) {
    return {
        title: 'Update example',
        question: `Replace your modified copy of ${quoted(name)} with the latest version?`,
        item: KEPT,
        confirmText: 'Update',
        cancelText: 'Cancel',
        irreversible: false,
        emphasizeItem: false,
    };
}

export function resetQuestion(name) {
    return {
        title: 'Reset example',
        question: `Replace your copy of ${quoted(name)} with the original?`,
        item: KEPT,
        confirmText: 'Reset',
        cancelText: 'Cancel',
        irreversible: false,
        emphasizeItem: false,
    };
}

// The error text of a failed command, or the action's own words when it has none.
export function failureNotice(error, fallback) {
    return typeof error === 'string' && error.trim() !== '' ? error : fallback;
}
