// The "Content" list of a documentation page, lifted out of the page into the side
// panel. Works on DOM elements handed in (a parsed page); touches no global document.

function collapse(text) {
    return String(text ?? '').replace(/\s+/g, ' ').trim();
}

function childElements(element) {
    return element ? [...element.children] : [];
}

function isList(element) {
    const tag = element?.tagName?.toLowerCase();
    return tag === 'ol' || tag === 'ul';
}

// Entries {id (anchor id, or null for a group label), label, children} of one list.
export function parseContentList(list) {
    const entries = [];
    for (const item of childElements(list)) {
        if (item.tagName.toLowerCase() !== 'li') continue;
        const labelElement = childElements(item).find((c) => ['a', 'span'].includes(c.tagName.toLowerCase()));
        const label = labelElement ? collapse(labelElement.textContent) : '';
        if (label === '') continue;
        let id = null;
        if (labelElement.tagName.toLowerCase() === 'a') {
            const href = labelElement.getAttribute('href') ?? '';
            if (href.length > 1 && href.startsWith('#')) id = href.slice(1);
        }
        const children = childElements(item).filter(isList).flatMap((nested) => parseContentList(nested));
        entries.push({ id, label, children });
    }
    return entries;
}

// The page's Content heading and its list, when the page has one: the first element
// of class doc-text-title reading "Content", followed directly by a list. Answers
// {entries, heading, list} or null (no list, or an empty one).
export function findContents(root) {
    const heading = [...root.querySelectorAll('.doc-text-title')].find((e) => collapse(e.textContent) === 'Content');
    if (!heading) return null;
    const list = heading.nextElementSibling;
    if (!isList(list)) return null;
    const entries = parseContentList(list);
    return entries.length > 0 ? { entries, heading, list } : null;
}
