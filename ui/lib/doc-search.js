// Find in a documentation page: where a query occurs in a text, case-insensitively.

export function isBlankQuery(query) {
    return typeof query !== 'string' || query.trim() === '';
}

function escapeRegExp(text) {
    return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// [start, end) of every occurrence, left to right, not overlapping. Case is folded
// character by character, so the offsets are those of `text` itself.
export function matchRanges(text, query) {
    if (isBlankQuery(query) || typeof text !== 'string' || text === '') return [];
    const pattern = new RegExp(escapeRegExp(query), 'giu');
    const ranges = [];
    for (const match of text.matchAll(pattern)) ranges.push([match.index, match.index + match[0].length]);
    return ranges;
}

export function counterText(currentIndex, total) {
    return total > 0 ? `${currentIndex + 1} of ${total}` : 'No results';
}

// The next index, wrapping around at both ends.
export function stepIndex(index, delta, total) {
    if (total <= 0) return -1;
    return (((index + delta) % total) + total) % total;
}
