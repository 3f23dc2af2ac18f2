// The documentation page's history, as in a small browser: entries {pageId (null: the
// index), anchorId, scrollTop}, the current one at historyIndex, at most
// maxHistoryEntries kept. The functions work on any object holding these three fields
// (the page module itself).

export const MAX_HISTORY_ENTRIES = 50;

export function initialHistory() {
    return { history: [{ pageId: null, anchorId: null, scrollTop: null }], historyIndex: 0 };
}

export function currentEntry(state) {
    return state.history[state.historyIndex] ?? null;
}

export function isCurrentEntry(state, pageId, anchorId) {
    const entry = currentEntry(state);
    return entry !== null && entry.pageId === (pageId ?? null) && entry.anchorId === (anchorId ?? null);
}

// A new entry after the current one: the entries ahead are dropped, the oldest go when
// the cap is passed, and the new one is current. `capturedScroll` (a number, or
// undefined for none) is stored in the entry being left first.
export function pushEntry(state, pageId, anchorId, capturedScroll) {
    const leaving = currentEntry(state);
    if (leaving && capturedScroll !== undefined) leaving.scrollTop = capturedScroll;
    state.history = state.history.slice(0, state.historyIndex + 1);
    state.history.push({ pageId: pageId ?? null, anchorId: anchorId ?? null, scrollTop: null });
    const cap = Math.max(1, Number(state.maxHistoryEntries) || MAX_HISTORY_ENTRIES);
    if (state.history.length > cap) state.history = state.history.slice(state.history.length - cap);
    state.historyIndex = state.history.length - 1;
    return currentEntry(state);
}

export function canGoBack(state) {
    return state.historyIndex > 0;
}

export function canGoForward(state) {
    return state.historyIndex < state.history.length - 1;
}
