// The calibration's variable lists without a page: which category a name belongs to
// (its colour and unit), the order the lists are shown in, which optimiser variables
// the model calculates itself, and how variables follow components renamed in the
// model code. `lists` is the model's component lists by category key (the Simulation
// page supplies geometry and light).

import { COMPONENT_CATEGORIES } from './components.js';

export const NO_CATEGORY_COLOUR = '#6B6B6B';
export const OPTIMISER_ORDER = Object.freeze(['parameters', 'derived', 'geometry']);
export const OBJECTIVE_ORDER = Object.freeze(['algebraic', 'implicit', 'derived', 'geometry', 'light']);
export const EXTRA_ORDER = OBJECTIVE_ORDER;
// Categories in which a vanished variable may be matched with a renamed component.
export const RENAME_CATEGORIES = Object.freeze({ optimiser: ['parameters', 'derived'], objective: ['algebraic', 'implicit', 'derived'] });
export const RENAME_THRESHOLD = 0.6;

const list = (value) => (Array.isArray(value) ? value : []);
const named = (c) => c && typeof c.name === 'string';

// The first category, in display order, holding the name: {key, colour, component}.
export function categoryOfName(lists, name) {
    if (!lists) return null;
    for (const category of COMPONENT_CATEGORIES) {
        const component = list(lists[category.key]).find((c) => named(c) && c.name === name);
        if (component) return { key: category.key, colour: category.colour, component };
    }
    return null;
}

export const colourOfName = (lists, name) => categoryOfName(lists, name)?.colour ?? NO_CATEGORY_COLOUR;
export const unitOfName = (lists, name) => String(categoryOfName(lists, name)?.component.unit ?? '');

// 'initial' or 'compute' when the model calculates the component itself, else null.
export function calculatedKind(component) {
    if (component?.has_initial_equation === true) return 'initial';
    if (component?.has_compute_equation === true) return 'compute';
    return null;
}

// Records in display order: walking the categories and, within each, the components in
// model order, the first record of each listed name; then the rest in stored order.
//   returns [{record, index}] (index: position in the stored list)
export function sortedVariables(records, lists, categories) {
    const placed = new Set();
    const result = [];
    const firstIndexOf = new Map();
    list(records).forEach((record, index) => {
        const name = record?.variableName;
        if (typeof name === 'string' && !firstIndexOf.has(name)) firstIndexOf.set(name, index);
    });
    for (const key of categories) {
        for (const component of list(lists?.[key])) {
            if (!named(component)) continue;
            const index = firstIndexOf.get(component.name);
            if (index === undefined || placed.has(index)) continue;
            placed.add(index);
            result.push({ record: records[index], index });
        }
    }
    list(records).forEach((record, index) => {
        if (!placed.has(index)) result.push({ record, index });
    });
    return result;
}

// A geometry or light name by its form alone.
export function looksLikeGeometryOrLight(name) {
    const s = String(name ?? '');
    return s.includes('.geom.') || s.includes('.light.') || s.startsWith('light.');
}

// The extra components as listed: the selected names met while walking the categories
// in model order, then the remaining ones in map order. Names the model cannot show now
// (geometry and light without usable geometry; light of objects that do not intercept
// light) are left out of the list but stay selected.
//   options: usableGeometry, allLightNames (the back end's list), shownLightNames
export function extraComponentOrder(selected, lists, { usableGeometry = false, allLightNames = [], shownLightNames = [] } = {}) {
    const names = Object.keys(selected ?? {}).filter((n) => selected[n]);
    const chosen = new Set(names);
    const result = [];
    const seen = new Set();
    const categories = usableGeometry ? EXTRA_ORDER : EXTRA_ORDER.filter((k) => k !== 'geometry' && k !== 'light');
    for (const key of categories) {
        for (const component of list(lists?.[key])) {
            if (!named(component) || !chosen.has(component.name) || seen.has(component.name)) continue;
            seen.add(component.name);
            result.push(component.name);
        }
    }
    const allLight = new Set(allLightNames);
    const shownLight = new Set(shownLightNames);
    const inCategory = (key, name) => list(lists?.[key]).some((c) => named(c) && c.name === name);
    for (const name of names) {
        if (seen.has(name)) continue;
        if (allLight.has(name) && !shownLight.has(name)) continue;
        if (!usableGeometry && (looksLikeGeometryOrLight(name) || inCategory('geometry', name) || inCategory('light', name))) continue;
        seen.add(name);
        result.push(name);
    }
    return result;
}

// How alike two names are: the length of their common prefix, compared without case,
// divided by the longer name's length.
export function renameScore(a, b) {
    const x = String(a).toLowerCase();
    const y = String(b).toLowerCase();
    const longer = Math.max(x.length, y.length);
    if (longer === 0) return 0;
    let n = 0;
    while (n < x.length && n < y.length && x[n] === y[n]) n += 1;
    return n / longer;
}

const namesIn = (lists, key) => new Set(list(lists?.[key]).filter(named).map((c) => c.name));

// The variables after the model's components changed from `before` to `after`: a
// variable whose component vanished from an allowed category takes the name of the most
// alike new, unused component of that category (the same unit first) when the names are
// alike enough. Answers new lists and whether anything changed.
export function reconcileRenames(optimiserVariables, objectiveVariables, before, after) {
    const lists = { optimiser: optimiserVariables.map((r) => ({ ...r })), objective: objectiveVariables.map((r) => ({ ...r })) };
    if (!before || !after) return { ...lists, changed: false };
    const used = new Set([...lists.optimiser, ...lists.objective].map((r) => r.variableName));
    const allNew = new Set(Object.keys(after).flatMap((key) => [...namesIn(after, key)]));
    let changed = false;
    for (const type of ['optimiser', 'objective']) {
        for (const record of lists[type]) {
            const name = record.variableName;
            if (typeof name !== 'string' || allNew.has(name)) continue;
            const key = RENAME_CATEGORIES[type].find((k) => namesIn(before, k).has(name));
            if (!key) continue;
            const old = list(before[key]).find((c) => c.name === name);
            const previous = namesIn(before, key);
            let candidates = list(after[key]).filter((c) => named(c) && !previous.has(c.name) && !used.has(c.name));
            const unit = String(old?.unit ?? '').trim();
            const sameUnit = candidates.filter((c) => String(c.unit ?? '').trim() === unit);
            if (sameUnit.length > 0) candidates = sameUnit;
            let best = null;
            let bestScore = -1;
            for (const c of candidates) {
                const score = renameScore(name, c.name);
                if (score > bestScore) {
                    best = c;
                    bestScore = score;
                }
            }
            if (!best || bestScore < RENAME_THRESHOLD) continue;
            used.delete(name);
            used.add(best.name);
            record.variableName = best.name;
            changed = true;
        }
    }
    return { ...lists, changed };
}

// The extra components that still make sense after a model change: geometry names and
// components of the output categories stay, others are dropped.
export function reconcileExtraComponents(selected, lists) {
    const keep = {};
    let changed = false;
    const kept = new Set(['algebraic', 'implicit', 'derived', 'geometry', 'light'].flatMap((k) => [...namesIn(lists, k)]));
    for (const [name, on] of Object.entries(selected ?? {})) {
        if (!on) continue;
        if (name.includes('.geom.') || kept.has(name)) keep[name] = true;
        else changed = true;
    }
    return { selected: keep, changed };
}
