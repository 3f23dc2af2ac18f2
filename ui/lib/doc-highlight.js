// Which section of a documentation page the Content panel marks as the one being read.

export const CONTENTS_ACTIVE_OFFSET = 24;

// sections: [{id, top}] with `top` the heading's distance below the visible top of the
// page body (negative once scrolled past). scrollTop, clientHeight, scrollHeight: the
// body's. override: an anchor the reader followed, which keeps the mark until the reader
// scrolls. Answers the id of the active section, or null.
export function pickActiveSection({
    sections, scrollTop = 0, clientHeight = 0, scrollHeight = 0, override = null, offset = CONTENTS_ACTIVE_OFFSET,
}) {
    if (!Array.isArray(sections) || sections.length === 0) return null;
    if (override !== null && override !== undefined && sections.some((s) => s.id === override)) return override;
    const sorted = [...sections].sort((a, b) => a.top - b.top);
    // At the very end of the page the last section is the one read, even a short one
    // whose heading can never reach the top.
    if (scrollTop > 0 && scrollTop + clientHeight >= scrollHeight - 1) return sorted[sorted.length - 1].id;
    let active = null;
    for (const section of sorted) {
        if (section.top <= offset) active = section.id;
    }
    return active ?? sorted[0].id;
}
