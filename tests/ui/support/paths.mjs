// Where the page tests find the repository's files.
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { existsSync, readFileSync } from 'node:fs';

export const REPO_ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const UI_DIR = join(REPO_ROOT, 'ui');
export const CSP_FILE = join(REPO_ROOT, 'desktop', 'context', 'csp.txt');

// The content security policy the shell serves with every page (one line of text).
export function contentSecurityPolicy() {
    return existsSync(CSP_FILE) ? readFileSync(CSP_FILE, 'utf8').trim() : null;
}

// Screenshots of the page tests are kept here for a person to look at.
export const SCREENSHOT_DIR = process.env.ARBORIX_UI_SCREENSHOTS ?? join(REPO_ROOT, 'build', 'ui-screenshots');
