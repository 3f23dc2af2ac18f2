// Just enough HTML reading for the help's own fragments: elements with their tag,
// attributes, classes, parent and children, the ids, and the text; and the links with
// the form each one takes.

const VOID = new Set(['img', 'br', 'hr', 'meta', 'link', 'input', 'source', 'wbr', 'col']);
const ENTITIES = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0' };

export function decodeEntities(text) {
    return text.replace(/&(#x[0-9a-f]+|#\d+|\w+);/gi, (whole, name) => {
        if (name[0] === '#') return String.fromCodePoint(name[1].toLowerCase() === 'x' ? parseInt(name.slice(2), 16) : Number(name.slice(1)));
        return ENTITIES[name] ?? whole;
    });
}

function parseAttributes(text) {
    const attrs = {};
    for (const m of text.matchAll(/([^\s=/]+)(?:\s*=\s*"([^"]*)"|\s*=\s*'([^']*)')?/g)) {
        attrs[m[1].toLowerCase()] = decodeEntities(m[2] ?? m[3] ?? '');
    }
    return attrs;
}

export function parseFragment(html) {
    const root = { tag: '#root', attrs: {}, classes: [], children: [], parent: null };
    const elements = [];
    const ids = [];
    let current = root;
    const pattern = /<!--[\s\S]*?-->|<(\/?)([a-zA-Z][\w-]*)((?:\s+[^\s=>/]+(?:\s*=\s*(?:"[^"]*"|'[^']*'))?)*)\s*(\/?)>|([^<]+)/g;
    for (const m of html.matchAll(pattern)) {
        if (m[0].startsWith('<!--')) continue;
        if (m[5] !== undefined) {
            current.children.push({ text: decodeEntities(m[5]) });
            continue;
        }
        const tag = m[2].toLowerCase();
        if (m[1]) {
            if (current.tag !== tag) throw new Error(`</${tag}> closes <${current.tag}>`);
            current = current.parent;
            continue;
        }
        const attrs = parseAttributes(m[3]);
        const element = { tag, attrs, classes: (attrs.class ?? '').split(/\s+/).filter(Boolean), children: [], parent: current };
        current.children.push(element);
        elements.push(element);
        if (attrs.id !== undefined) ids.push(attrs.id);
        if (!VOID.has(tag) && !m[4]) current = element;
    }
    if (current !== root) throw new Error(`<${current.tag}> is not closed`);
    const strip = (e) => {
        e.children = e.children.filter((c) => c.tag !== undefined);
        return e;
    };
    // keep text for textOf, but let children list elements only
    for (const e of [root, ...elements]) {
        e.nodes = e.children;
        strip(e);
    }
    for (const e of elements) {
        Object.defineProperty(e, 'descendants', { get: () => collect(e) });
    }
    return { top: root.children, elements, ids };
}

function collect(e) {
    const out = [];
    for (const c of e.children) out.push(c, ...collect(c));
    return out;
}

export function textOf(e) {
    return e.nodes.map((n) => (n.text !== undefined ? n.text : textOf(n))).join('').replace(/\s+/g, ' ').trim();
}

const SECTION = /^event\.preventDefault\(\); window\.arborixApp\.documentationModule\.navigateToAnchor\('([\w-]+)', '([\w-]+)'\); return false;$/;
const PAGE = /^event\.preventDefault\(\); window\.arborixApp\.documentationModule\.navigateTo\('([\w-]+)'\); return false;$/;

// Each link of a page with its form: 'section' (another page's section), 'page',
// 'here' (a section of the same page), 'outside', or 'broken'.
export function pageLinks(page) {
    return page.elements.filter((e) => e.tag === 'a').map((a) => {
        const { href, onclick, target } = a.attrs;
        const base = { raw: `<a ${Object.entries(a.attrs).map(([k, v]) => `${k}="${v}"`).join(' ')}>`, text: textOf(a), href, target };
        if (onclick !== undefined) {
            const section = SECTION.exec(onclick);
            if (section && href === `#${section[2]}`) return { ...base, kind: 'section', page: section[1], anchor: section[2] };
            const whole = PAGE.exec(onclick);
            if (whole && href === '#') return { ...base, kind: 'page', page: whole[1] };
            return { ...base, kind: 'broken' };
        }
        if (href && /^#./.test(href) && target === undefined) return { ...base, kind: 'here', anchor: href.slice(1) };
        if (href && /^https?:\/\//.test(href)) return { ...base, kind: 'outside' };
        return { ...base, kind: 'broken' };
    });
}
