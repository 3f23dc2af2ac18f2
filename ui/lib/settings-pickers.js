// The component pickers of the dashboard item settings window without a page: what the
// curve menu and the colour-map menu offer (categories, indexed families, geometry
// fields), which names a colour map may keep for its objects, how a curve follows a new
// single selection, and where a menu opens. The inspector's rules (object path of a
// component, local names, shared quantities) come from ./components.js, so the pickers
// and the Simulation inspector agree on which component of one object stands for which
// of another.

import { componentSubmodelPath, componentLocalName, sharedComponentKey, groupIndexedFamilies, familyKey } from './components.js';
import { colorMapSuffix } from './colour-maps.js';

export const PICKER_CATEGORIES = Object.freeze([
    Object.freeze({ key: 'independent', header: 'INDEPENDENT VARIABLE', colour: '#FF69B4' }),
    Object.freeze({ key: 'parameters', header: 'PARAMETERS', colour: '#FFA500' }),
    Object.freeze({ key: 'input', header: 'INPUT VARIABLES', colour: '#B65DE5' }),
    Object.freeze({ key: 'algebraic', header: 'ALGEBRAIC VARIABLES', colour: '#6495ED' }),
    Object.freeze({ key: 'implicit', header: 'IMPLICIT VARIABLES', colour: '#00CED1' }),
    Object.freeze({ key: 'derived', header: 'DERIVED VARIABLES', colour: '#6CCC15' }),
    Object.freeze({ key: 'light', header: 'LIGHT', colour: '#FFD166' }),
]);
export const GEOMETRY_SECTION = Object.freeze({ key: 'geometry', header: 'GEOMETRY', colour: '#2DE2A6' });

export const NO_COMPONENTS = 'No model components available';
export const NO_COMPONENTS_FOR_OBJECT = 'No model components for the selected object';
export const MULTIPLE_OBJECTS = 'Multiple submodel objects selected \u2014 select a single object to choose a component.';
export const MULTIPLE_OBJECTS_TOOLTIP = 'Select a single submodel object to choose a component.';
export const NO_MAP_OBJECTS = 'Select one or more submodel objects in the 3D submodel selector first';
export const CHOOSE_COMPONENT = 'Select model component...';

const SHAPE_FIELDS = Object.freeze({
    cuboid: ['length', 'width', 'height'],
    cylinder: ['length', 'diameter'],
    ovalDisk: ['length', 'width', 'thickness'],
    ellipsoid: ['length', 'diameter1', 'diameter2'],
    custom: ['length', 'width', 'height'],
});
const SHAPE_NAMES = { none: 'none', cuboid: 'cuboid', cylinder: 'cylinder', ovaldisk: 'ovalDisk', 'oval disk': 'ovalDisk', ellipsoid: 'ellipsoid', mesh: 'mesh' };
const GEOMETRY_NAME = /^(.+)\.geom\.([A-Za-z0-9_]+)$/;

// ---- model components ----------------------------------------------------------------------

export function instancePathsOf(modelComponents) {
    return new Set((Array.isArray(modelComponents?.submodels) ? modelComponents.submodels : [])
        .map((s) => s?.path).filter((p) => typeof p === 'string' && p !== ''));
}

const categoryList = (modelComponents, key) => (Array.isArray(modelComponents?.[key]) ? modelComponents[key] : []);

// The categories offered: LIGHT only while geometry and light may be offered.
export function offeredCategories(geometryLightUiAvailable) {
    return PICKER_CATEGORIES.filter((c) => c.key !== 'light' || geometryLightUiAvailable === true);
}

export function objectPathOfComponent(component, category, instancePaths) {
    return componentSubmodelPath(component, category, instancePaths);
}

// The component's name inside an object; a leading "light." is dropped for light variables
// when asked (the colour-map label).
export function labelInObject(component, objectPath, display = (p) => p) {
    return componentLocalName(component, objectPath, display);
}

export function sharedKeyOf(component, categoryKey, objectPath, display = (p) => p) {
    const local = componentLocalName(component, objectPath, display);
    if (!local) return null;
    return sharedComponentKey(categoryKey || component?.category || component?.var_type || '', component, local);
}

// ---- geometry ----------------------------------------------------------------------------------

export function normalizeShapeName(shape) {
    if (shape && typeof shape === 'object') return shape.custom || shape.customShape || shape.mesh ? 'custom' : null;
    if (typeof shape !== 'string') return null;
    return SHAPE_NAMES[shape.trim().toLowerCase()] ?? null;
}

// The fields a set of objects offers: all shapes known, the first editable, all equal.
export function geometryFields(shapes, paths) {
    const list = Array.isArray(paths) ? paths : [];
    if (list.length === 0) return [];
    const names = list.map((p) => normalizeShapeName(shapes?.[p]?.shape));
    if (names.some((n) => n === null)) return [];
    const first = names[0];
    if (!SHAPE_FIELDS[first] || names.some((n) => n !== first)) return [];
    return [...SHAPE_FIELDS[first], 'area', 'volume'];
}

export function parseGeometryName(name) {
    const match = GEOMETRY_NAME.exec(String(name ?? ''));
    return match ? { path: match[1], field: match[2] } : null;
}

// ---- the curve menu ----------------------------------------------------------------------------

// The object paths a curve's menu lists components of: its component's object alone (none
// for a top-level component), else the live selection.
export function curveMenuPaths(curve, livePaths, modelComponents) {
    if (curve?.type !== 'dataio' && typeof curve?.component === 'string' && curve.component !== '') {
        const geometry = parseGeometryName(curve.component);
        if (geometry) return [geometry.path];
        const instances = instancePathsOf(modelComponents);
        for (const category of PICKER_CATEGORIES) {
            const found = categoryList(modelComponents, category.key).find((c) => c?.name === curve.component);
            if (found) {
                const path = objectPathOfComponent(found, category.key, instances);
                return path ? [path] : [];
            }
        }
    }
    return Array.isArray(livePaths) ? livePaths : [];
}

// The menu: {kind: 'message', text, tooltip?} or {kind: 'sections', sections: [{key, header,
// colour, entries: [{name, label, component?}] | families}]}. Without a path the top level
// is listed with its indexed families grouped; with one path, that object's components.
export function curveMenu({ modelComponents, curve, livePaths = [], geometryShapes = {}, geometryLightUiAvailable = false, display = (p) => p }) {
    if (!modelComponents) return { kind: 'message', text: NO_COMPONENTS };
    const paths = curveMenuPaths(curve, livePaths, modelComponents);
    if (paths.length > 1) return { kind: 'message', text: MULTIPLE_OBJECTS, tooltip: MULTIPLE_OBJECTS_TOOLTIP };
    const path = paths[0] ?? null;
    const instances = instancePathsOf(modelComponents);
    const sections = [];
    for (const category of offeredCategories(geometryLightUiAvailable)) {
        const members = categoryList(modelComponents, category.key)
            .filter((c) => c && typeof c.name === 'string' && objectPathOfComponent(c, category.key, instances) === path);
        if (members.length === 0) continue;
        if (path) {
            sections.push({ ...category, entries: members.map((c) => ({ name: c.name, label: labelInObject(c, path, display), component: c })) });
        } else {
            const grouped = groupIndexedFamilies(members, category.key).map((g) => (g.kind === 'family'
                ? { kind: 'family', key: g.key, identifier: g.identifier, members: g.members.map((c) => ({ name: c.name, label: display(c.name), component: c })) }
                : { kind: 'single', name: g.component.name, label: display(g.component.name), component: g.component }));
            sections.push({ ...category, entries: grouped, grouped: true });
        }
    }
    if (geometryLightUiAvailable === true && path) {
        const fields = geometryFields(geometryShapes, [path]);
        if (fields.length > 0) sections.push({ ...GEOMETRY_SECTION, entries: fields.map((field) => ({ name: `${path}.geom.${field}`, label: field })) });
    }
    if (sections.length === 0) return { kind: 'message', text: NO_COMPONENTS_FOR_OBJECT };
    return { kind: 'sections', sections };
}

// Whether a family starts expanded: toggled open, or it holds the chosen component.
export function familyExpanded(family, expanded, chosen) {
    if (expanded?.[family.key] !== undefined) return expanded[family.key] === true;
    return family.members.some((m) => m.name === chosen);
}

export const familyKeyOf = familyKey;

// The curve after a pick: an automatic name ("Curve " and digits, or its previous
// component) becomes the chosen name.
export function curveAfterPick(curve, name) {
    const automatic = /^Curve \d+$/.test(String(curve.name ?? '')) || curve.name === curve.component;
    return { ...curve, component: name, name: automatic ? name : curve.name };
}

// ---- the colour-map menu -----------------------------------------------------------------------

// The components a map's objects share: for one object its own; for several, those of the
// first object whose quantity every object has.
export function colorMapMenu({ modelComponents, map, geometryShapes = {}, geometryLightUiAvailable = false, display = (p) => p }) {
    if (!modelComponents) return { kind: 'message', text: NO_COMPONENTS };
    const objects = Array.isArray(map?.submodelObjectPaths) ? map.submodelObjectPaths : [];
    if (objects.length === 0) return { kind: 'message', text: NO_MAP_OBJECTS };
    const instances = instancePathsOf(modelComponents);
    const first = objects[0];
    const sections = [];
    for (const category of offeredCategories(geometryLightUiAvailable)) {
        const all = categoryList(modelComponents, category.key).filter((c) => c && typeof c.name === 'string');
        const keysByObject = new Map(objects.map((p) => [p, new Set()]));
        for (const c of all) {
            const path = objectPathOfComponent(c, category.key, instances);
            if (keysByObject.has(path)) keysByObject.get(path).add(sharedKeyOf(c, category.key, path, display));
        }
        const entries = all.filter((c) => objectPathOfComponent(c, category.key, instances) === first)
            .filter((c) => {
                const key = sharedKeyOf(c, category.key, first, display);
                return key !== null && objects.every((p) => keysByObject.get(p).has(key));
            })
            .map((c) => {
                let label = labelInObject(c, first, display);
                if (c.var_type === 'lightvar' && label.startsWith('light.')) label = label.slice('light.'.length);
                return { name: c.name, label, component: c };
            });
        if (entries.length > 0) sections.push({ ...category, entries });
    }
    if (geometryLightUiAvailable === true) {
        const fields = geometryFields(geometryShapes, objects);
        if (fields.length > 0) sections.push({ ...GEOMETRY_SECTION, entries: fields.map((field) => ({ name: `${first}.geom.${field}`, label: field })) });
    }
    if (sections.length === 0) return { kind: 'message', text: NO_COMPONENTS };
    return { kind: 'sections', sections };
}

export function offeredNames(menu) {
    if (menu.kind !== 'sections') return new Set();
    const names = new Set();
    for (const section of menu.sections) {
        for (const entry of section.entries) {
            if (entry.kind === 'family') for (const m of entry.members) names.add(m.name);
            else names.add(entry.name);
        }
    }
    return names;
}

// A map's component stays only while the menu for its objects offers it.
export function reconciledColorMapComponent(map, context) {
    if (typeof map?.component !== 'string' || map.component === '') return null;
    return offeredNames(colorMapMenu({ ...context, map })).has(map.component) ? map.component : null;
}

// ---- a curve following a new single selection --------------------------------------------------

// The curve after the live selection became `paths`: a model curve with a component and
// exactly one selected object takes the equivalent component in that object (none when
// there is none). Answers {curve, changed}.
export function rebindCurve(curve, paths, position, { modelComponents, geometryShapes = {}, geometryLightUiAvailable = false, display = (p) => p }) {
    const unchanged = { curve, changed: false };
    if (curve?.type === 'dataio' || typeof curve?.component !== 'string' || curve.component === '') return unchanged;
    if (!Array.isArray(paths) || paths.length !== 1) return unchanged;
    const target = paths[0];
    const instances = instancePathsOf(modelComponents);
    const old = curve.component;
    let equivalent = null;
    const geometry = parseGeometryName(old);
    if (geometry) {
        if (geometry.path === target) return unchanged;
        const fields = geometryLightUiAvailable === true ? geometryFields(geometryShapes, [target]) : [];
        equivalent = fields.includes(geometry.field) ? `${target}.geom.${geometry.field}` : null;
    } else {
        let found = null;
        for (const category of PICKER_CATEGORIES) {
            const c = categoryList(modelComponents, category.key).find((x) => x?.name === old);
            if (c) {
                found = { component: c, category: category.key };
                break;
            }
        }
        if (!found) return unchanged;
        const from = objectPathOfComponent(found.component, found.category, instances);
        if (from === target) return unchanged;
        const key = sharedKeyOf(found.component, found.category, from, display);
        const match = categoryList(modelComponents, found.category).find((c) => c && objectPathOfComponent(c, found.category, instances) === target
            && sharedKeyOf(c, found.category, target, display) === key);
        equivalent = match?.name ?? null;
    }
    const automatic = curve.name === '' || curve.name === undefined || /^Curve \d+$/.test(String(curve.name)) || curve.name === old;
    const next = { ...curve, component: equivalent };
    if (automatic) next.name = equivalent ?? `Curve ${position}`;
    return { curve: next, changed: equivalent !== old };
}

// ---- placement -----------------------------------------------------------------------------

// The menu under its button, as wide as it, kept 10 px inside the window; above the button
// when the space below is too small and the space above is larger.
export function menuPlacement(button, menuHeight, viewport) {
    let maxHeight = Math.max(160, Math.min(viewport.height / 2, 320));
    const width = button.width;
    const left = Math.max(10, Math.min(button.left, viewport.width - 10 - width));
    const below = viewport.height - button.bottom - 10;
    const above = button.top;
    const height = Math.min(menuHeight, maxHeight);
    if (below < height && above > height) {
        maxHeight = Math.max(120, Math.min(maxHeight, button.top - 14));
        const shown = Math.min(menuHeight, maxHeight);
        return { left, width, maxHeight, top: Math.max(button.top - shown - 4, 10), above: true };
    }
    return { left, width, maxHeight, top: button.bottom + 4, above: false };
}

export { colorMapSuffix };
