// The model's components as the inspectors list them: categories, indexed families
// ("x [ 3 ]" belongs to family x), the submodel object each component belongs to, its
// local name there, and its equivalent in another object (the same variable of a
// sibling instance, possibly of another template). The Simulation inspector and the
// analysis pages decide with these functions alone, so they always agree on which
// component of one object stands for which component of another.

export const TOP_LEVEL_PATH = '@top-level';

export const COMPONENT_CATEGORIES = Object.freeze([
    Object.freeze({ key: 'independent', heading: 'INDEPENDENT VARIABLE', colour: '#FF69B4' }),
    Object.freeze({ key: 'parameters', heading: 'PARAMETERS', colour: '#FFA500' }),
    Object.freeze({ key: 'input', heading: 'INPUT VARIABLES', colour: '#B65DE5' }),
    Object.freeze({ key: 'algebraic', heading: 'ALGEBRAIC VARIABLES', colour: '#6495ED' }),
    Object.freeze({ key: 'implicit', heading: 'IMPLICIT VARIABLES', colour: '#00CED1' }),
    Object.freeze({ key: 'derived', heading: 'DERIVED VARIABLES', colour: '#6CCC15' }),
    Object.freeze({ key: 'geometry', heading: 'GEOMETRY', colour: '#2DE2A6' }),
    Object.freeze({ key: 'light', heading: 'LIGHT', colour: '#FFD166' }),
]);

export const CATEGORY_KEYS = Object.freeze(COMPONENT_CATEGORIES.map((c) => c.key));

export function categoryInfo(key) {
    return COMPONENT_CATEGORIES.find((c) => c.key === key) ?? null;
}

const list = (value) => (Array.isArray(value) ? value : []);

// ---- indexed families ------------------------------------------------------------------

const INDEXED = /^([A-Za-z_][A-Za-z0-9_]*)\s*\[\s*(\d+)\s*\]$/;

// {identifier, index} of a name "x[3]" or "x [ 3 ]"; null for anything else ("x[i]").
export function parseIndexedName(name) {
    const m = INDEXED.exec(String(name ?? '').trim());
    return m ? { identifier: m[1], index: Number(m[2]) } : null;
}

export function familyKey(category, identifier) {
    return `${category}:${identifier}`;
}

// List entries of one category without an object selected: members of an indexed family
// gather where its first member stood, sorted by index; other names stay single.
//   {kind: 'single', component} | {kind: 'family', key, identifier, members: [component]}
export function groupIndexedFamilies(components, category) {
    const entries = [];
    const families = new Map();
    for (const component of list(components)) {
        const indexed = parseIndexedName(component?.name);
        if (!indexed) {
            entries.push({ kind: 'single', component });
            continue;
        }
        let family = families.get(indexed.identifier);
        if (!family) {
            family = { kind: 'family', key: familyKey(category, indexed.identifier), identifier: indexed.identifier, members: [] };
            families.set(indexed.identifier, family);
            entries.push(family);
        }
        family.members.push({ index: indexed.index, component });
    }
    for (const family of families.values()) {
        family.members.sort((a, b) => a.index - b.index);
        family.members = family.members.map((m) => m.component);
    }
    return entries;
}

// ---- light components --------------------------------------------------------------------

const SCENE_LIGHT = /^light\.[^.]+$/;

// A scene-wide light variable ("light.par") as opposed to one object's ("leaf.light.par").
export function isSceneWideLightName(name) {
    return SCENE_LIGHT.test(String(name ?? ''));
}

// The object of a per-object light component: the part before the last ".light.".
export function lightObjectPathOf(name) {
    const s = String(name ?? '');
    const at = s.lastIndexOf('.light.');
    return at > 0 ? s.slice(0, at) : null;
}

// ---- submodel paths and local names -----------------------------------------------------

// The submodel object a component belongs to, or null for the top level. `instancePaths`
// is the set of the model's submodel instance paths.
export function componentSubmodelPath(component, category, instancePaths) {
    const name = String(component?.name ?? '');
    if (category === 'light' || component?.var_type === 'lightvar') {
        const owner = lightObjectPathOf(name);
        return owner !== null && instancePaths.has(owner) ? owner : null;
    }
    if (typeof component?.submodel_path === 'string' && component.submodel_path !== '') return component.submodel_path;
    // The longest instance path that, followed by ".", starts the name.
    for (let dot = name.lastIndexOf('.'); dot > 0; dot = name.lastIndexOf('.', dot - 1)) {
        if (instancePaths.has(name.slice(0, dot))) return name.slice(0, dot);
    }
    return null;
}

// The component's name inside its object ("leaf.area" of "plant.leaf[2]" is "area").
export function componentLocalName(component, submodelPath, display = (p) => p) {
    if (typeof component?.local_name === 'string' && component.local_name !== '') return component.local_name;
    const shown = display(String(component?.name ?? ''));
    if (submodelPath) {
        const prefix = `${display(submodelPath)}.`;
        if (shown.startsWith(prefix)) return shown.slice(prefix.length);
    }
    return shown;
}

export function sharedComponentKey(category, component, localName) {
    return `${category}:${component?.var_type ?? ''}:${localName}`;
}

// ---- the index: every component with its object and local name ---------------------------

// Built once per model load; the list and the equivalents are looked up in it.
//   entries: [{category, component, path (null = top level), local}]
//   byPath: Map path -> entries in category order; TOP_LEVEL_PATH holds the top level's
//   byName: Map name -> entry (the first of that name)
export function indexModelComponents(modelComponents, { instancePaths = new Set(), display = (p) => p } = {}) {
    const entries = [];
    const byPath = new Map();
    const byName = new Map();
    const add = (key, entry) => {
        let bucket = byPath.get(key);
        if (!bucket) byPath.set(key, (bucket = []));
        bucket.push(entry);
    };
    for (const category of CATEGORY_KEYS) {
        for (const component of list(modelComponents?.[category])) {
            if (!component || typeof component.name !== 'string') continue;
            const path = componentSubmodelPath(component, category, instancePaths);
            const entry = { category, component, path, local: componentLocalName(component, path, display) };
            entries.push(entry);
            if (!byName.has(component.name)) byName.set(component.name, entry);
            if (path !== null) add(path, entry);
            else if (component.var_type !== 'lightvar' || isSceneWideLightName(component.name)) add(TOP_LEVEL_PATH, entry);
        }
    }
    return { entries, byPath, byName };
}

// The equivalent of `entry` among the entries of another object: the same local name,
// then the first of the same category and type, else of the same category, else of the
// same type, else the first.
export function findEquivalent(entry, candidates) {
    let sameCategory = null;
    let sameType = null;
    let first = null;
    for (const other of list(candidates)) {
        if (other.local !== entry.local) continue;
        const category = other.category === entry.category;
        const type = other.component.var_type === entry.component.var_type;
        if (category && type) return other;
        if (category && !sameCategory) sameCategory = other;
        if (type && !sameType) sameType = other;
        if (!first) first = other;
    }
    return sameCategory ?? sameType ?? first;
}

// Whether a light entry may be listed: scene-wide ones always, per-object ones only
// when their object intercepts light.
function lightVisible(entry, lightObjects) {
    if (isSceneWideLightName(entry.component.name)) return true;
    const owner = lightObjectPathOf(entry.component.name);
    return owner !== null && lightObjects.has(owner);
}

// The entries one category lists for a selection of object paths (which may hold
// TOP_LEVEL_PATH). Several paths: the components every selected object shares, once
// per shared key, in the order of the first object that has them.
//   options: lightObjects (set of light-intercepting object paths; empty: no light)
export function categoryEntries(index, category, selectedPaths, { lightObjects = new Set() } = {}) {
    if (category === 'light' && lightObjects.size === 0) return [];
    const keep = (entry) => entry.category === category && (category !== 'light' || lightVisible(entry, lightObjects));
    const paths = list(selectedPaths);
    if (paths.length === 0) {
        return index.entries.filter((e) => e.path === null && keep(e)
            && (category !== 'light' || isSceneWideLightName(e.component.name)));
    }
    if (paths.length === 1) return list(index.byPath.get(paths[0])).filter(keep);
    const taken = new Set();
    const shared = [];
    for (const path of paths) {
        for (const entry of list(index.byPath.get(path))) {
            if (!keep(entry)) continue;
            const key = sharedComponentKey(category, entry.component, entry.local);
            if (taken.has(key)) continue;
            if (!paths.every((p) => findEquivalent(entry, index.byPath.get(p)))) continue;
            taken.add(key);
            shared.push(entry);
        }
    }
    return shared;
}

// The entry of a component name, or null.
export function entryOfName(index, name) {
    return index.byName?.get(name) ?? null;
}

// The names a selected component stands for: itself with at most one object selected;
// its equivalent in every selected object with several, or none when one object lacks it.
export function equivalentNamesForSelection(index, name, selectedPaths) {
    const paths = list(selectedPaths);
    if (paths.length <= 1) return [name];
    const entry = entryOfName(index, name);
    if (!entry) return [];
    const names = [];
    for (const path of paths) {
        const equivalent = findEquivalent(entry, index.byPath.get(path));
        if (!equivalent) return [];
        names.push(equivalent.component.name);
    }
    return names;
}

// The equivalents as entries, for panels that need their types and flags; null when one
// selected object has none.
export function equivalentEntriesForSelection(index, name, selectedPaths) {
    const entry = entryOfName(index, name);
    if (!entry) return null;
    const paths = list(selectedPaths);
    if (paths.length <= 1) return [entry];
    const found = paths.map((p) => findEquivalent(entry, index.byPath.get(p)));
    return found.every(Boolean) ? found : null;
}

// The one equivalent of a component in one object (itself when it belongs there).
export function equivalentInPath(index, name, path) {
    const entry = entryOfName(index, name);
    if (!entry) return null;
    if ((entry.path ?? TOP_LEVEL_PATH) === path) return entry;
    return findEquivalent(entry, index.byPath.get(path));
}

// The display name of a list entry: with objects selected, the local name; else the
// display form of the name; light components without their leading "light.".
export function entryDisplayName(entry, selectedPaths, display = (p) => p) {
    let text;
    if (list(selectedPaths).length > 0) {
        text = entry.local;
        if (!text) {
            const first = selectedPaths[0];
            const name = entry.component.name;
            text = display(name.startsWith(`${first}.`) ? name.slice(first.length + 1) : name);
        }
    } else {
        text = display(entry.component.name);
    }
    if (entry.category === 'light' && text.startsWith('light.')) text = text.slice('light.'.length);
    return text;
}
