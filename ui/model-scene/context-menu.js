// The dashboard viewer's context menu over an object: selecting all of its kind,
// selecting or deselecting groups of its children, hiding and showing.

import { escapeHtml } from '../lib/escape.js';
import { submodelChildSelectionGroups } from '../lib/scene-structure.js';

const MENU_ID = 'model-scene-submodel-child-context-menu';
const MARGIN = 5;

export const sceneContextMenu = {
    handleContextMenu(event) {
        if (this.mode !== 'dashboard') {
            event.preventDefault();
            return;
        }
        event.preventDefault();
        const selecting = this.selectionEnabled;
        const visibility = this.options.enableObjectVisibilityControls !== false;
        if (!selecting && !visibility) return;
        this.activateViewportAt(event);
        const path = this.pickPath(event);
        if (!path) return;
        this.options.onContextMenu?.(event);
        this.openSubmodelChildContextMenu(path, event.clientX, event.clientY);
    },

    contextMenuEntries(path) {
        const groups = submodelChildSelectionGroups(this.topology, path);
        const selecting = this.selectionEnabled;
        const visibility = this.options.enableObjectVisibilityControls !== false;
        const sections = [];
        if (selecting && typeof this.options.onBulkSelection === 'function') {
            sections.push([
                { label: 'Select all', run: () => this.options.onBulkSelection(path, true) },
                { label: 'Deselect all', run: () => this.options.onBulkSelection(path, false) },
            ]);
        }
        if (selecting && groups.length > 0) {
            sections.push([
                { label: 'Select children', groups, run: (g) => this.selectPaths([...this.selectedPaths, ...g.paths]) },
                { label: 'Deselect children', groups, run: (g) => this.selectPaths(this.selectedPaths.filter((p) => !g.paths.includes(p))) },
            ]);
        }
        if (visibility) {
            const items = [{ label: 'Hide', run: () => this.hidePaths([path]) }];
            if (groups.length > 0) {
                items.push({ label: 'Hide children', groups, run: (g) => this.hidePaths(g.paths) });
                items.push({ label: 'Show children', groups, run: (g) => this.showPaths(g.paths) });
            }
            sections.push(items);
        }
        return sections;
    },

    openSubmodelChildContextMenu(path, x, y) {
        this.closeSubmodelChildContextMenu();
        const sections = this.contextMenuEntries(path);
        if (sections.length === 0) return;
        const menu = document.createElement('div');
        menu.id = MENU_ID;
        menu.className = 'model-scene-context-menu';
        menu.setAttribute('role', 'menu');
        const entries = [];
        sections.forEach((items, i) => {
            if (i > 0) menu.insertAdjacentHTML('beforeend', '<div class="model-scene-menu-separator" role="separator"></div>');
            for (const item of items) {
                const button = document.createElement('button');
                button.type = 'button';
                button.className = 'model-scene-menu-item';
                button.setAttribute('role', 'menuitem');
                button.innerHTML = `${escapeHtml(item.label)}${item.groups ? ' <span aria-hidden="true">\u25b8</span>' : ''}`;
                if (item.groups) button.setAttribute('aria-haspopup', 'menu');
                menu.append(button);
                entries.push([button, item]);
            }
        });
        document.body.append(menu);
        const place = (element, left, top) => {
            const w = element.offsetWidth;
            const h = element.offsetHeight;
            element.style.left = `${Math.max(MARGIN, Math.min(left, window.innerWidth - w - MARGIN))}px`;
            element.style.top = `${Math.max(MARGIN, Math.min(top, window.innerHeight - h - MARGIN))}px`;
        };
        place(menu, x, y);
        const openSubmenu = (button, item, focusFirst) => {
            this.closeContextSubmenu();
            const sub = document.createElement('div');
            sub.className = 'model-scene-context-menu model-scene-context-submenu';
            sub.setAttribute('role', 'menu');
            for (const group of item.groups) {
                const entry = document.createElement('button');
                entry.type = 'button';
                entry.className = 'model-scene-menu-item';
                entry.setAttribute('role', 'menuitem');
                entry.textContent = group.label;
                entry.addEventListener('click', () => {
                    item.run(group);
                    this.closeSubmodelChildContextMenu();
                });
                sub.append(entry);
            }
            document.body.append(sub);
            const b = button.getBoundingClientRect();
            const w = sub.offsetWidth;
            const roomRight = window.innerWidth - b.right - MARGIN;
            const roomLeft = b.left - MARGIN;
            const left = w <= roomRight || roomRight >= roomLeft ? b.right : b.left - w;
            place(sub, left, b.top);
            this.contextSubmenu = sub;
            if (focusFirst) sub.querySelector('button')?.focus();
        };
        for (const [button, item] of entries) {
            if (item.groups) {
                button.addEventListener('click', () => openSubmenu(button, item, false));
                button.addEventListener('keydown', (e) => {
                    if (e.key === 'Enter' || e.key === ' ' || e.key === 'ArrowRight') {
                        e.preventDefault();
                        openSubmenu(button, item, true);
                    }
                });
            } else {
                button.addEventListener('click', () => {
                    item.run();
                    this.closeSubmodelChildContextMenu();
                });
            }
        }
        const outside = (e) => {
            if (!menu.contains(e.target) && !this.contextSubmenu?.contains(e.target)) this.closeSubmodelChildContextMenu();
        };
        const escape = (e) => {
            if (e.key === 'Escape') this.closeSubmodelChildContextMenu();
        };
        document.addEventListener('pointerdown', outside, true);
        document.addEventListener('keydown', escape, true);
        this.contextMenu = { menu, off: () => {
            document.removeEventListener('pointerdown', outside, true);
            document.removeEventListener('keydown', escape, true);
        } };
    },

    closeContextSubmenu() {
        this.contextSubmenu?.remove();
        this.contextSubmenu = null;
    },

    closeSubmodelChildContextMenu() {
        this.closeContextSubmenu();
        if (!this.contextMenu) return;
        this.contextMenu.off();
        this.contextMenu.menu.remove();
        this.contextMenu = null;
    },
};
