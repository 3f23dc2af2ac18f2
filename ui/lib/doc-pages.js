// The built-in help's pages: their fallback titles and the rows of the index. Pages
// are HTML fragments served from the embedded assets under /documentation/.

// Used while a page loads or when it has no heading of its own.
export const PAGE_TITLES = Object.freeze({
    gettingstarted: 'Getting started',
    examples: 'Examples',
    units: 'Units',
    datainout: 'Data I/O',
    model_syntax: 'Syntax',
    model_editor: 'Editor',
    model_3d_structure: '3D structure',
    model_compilation: 'Compilation',
    simulation: 'Simulation',
    calibration: 'Calibration',
    sensitivity: 'Sensitivity analysis',
    uncertainty: 'Uncertainty analysis',
    cli: 'Command line interface (CLI)',
    changelog: 'Changelog',
    about: 'About Arborix',
    licenses: 'Third-party licences',
});

export function pageTitle(pageId) {
    return Object.prototype.hasOwnProperty.call(PAGE_TITLES, pageId) ? PAGE_TITLES[pageId] : 'Documentation';
}

// The index in order: banners (header), clickable rows (item, sub-item) and rows that
// only group the sub-items below them (subsection). `licenses` is reached from About.
export const INDEX_ROWS = Object.freeze([
    { kind: 'header', title: 'Essentials' },
    { kind: 'item', title: 'Getting started', pageId: 'gettingstarted' },
    { kind: 'item', title: 'Examples', pageId: 'examples' },
    { kind: 'item', title: 'Units', pageId: 'units' },
    { kind: 'header', title: 'Modules' },
    { kind: 'item', title: 'Data I/O', pageId: 'datainout' },
    { kind: 'subsection', title: 'Modelling' },
    { kind: 'sub-item', title: 'Syntax', pageId: 'model_syntax' },
    { kind: 'sub-item', title: 'Editor', pageId: 'model_editor' },
    { kind: 'sub-item', title: '3D structure', pageId: 'model_3d_structure' },
    { kind: 'sub-item', title: 'Compilation', pageId: 'model_compilation' },
    { kind: 'item', title: 'Simulation', pageId: 'simulation' },
    { kind: 'item', title: 'Calibration', pageId: 'calibration' },
    { kind: 'item', title: 'Sensitivity analysis', pageId: 'sensitivity' },
    { kind: 'item', title: 'Uncertainty analysis', pageId: 'uncertainty' },
    { kind: 'header', title: 'Arborix' },
    { kind: 'item', title: 'Command line interface (CLI)', pageId: 'cli' },
    { kind: 'item', title: 'Changelog', pageId: 'changelog' },
    { kind: 'item', title: 'About', pageId: 'about' },
].map((row) => Object.freeze(row)));

// The asset path of a page. Ids are the pages' own names; anything else is encoded so
// that it cannot reach outside the folder.
export function pagePath(pageId) {
    return `/documentation/${encodeURIComponent(String(pageId))}.html`;
}

// The asset store answers an unknown path with the application's own index.html. A
// documentation page is a fragment: a whole document is not one.
export function isWholeDocument(text) {
    return /^\s*(<!--[\s\S]*?-->\s*)*<!doctype\s/i.test(text) || /<html[\s>]/i.test(text);
}
