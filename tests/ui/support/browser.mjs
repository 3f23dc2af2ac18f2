// Debian's Chromium driven by playwright-core: no browser is ever downloaded. The
// machine's network is closed, so every background service of the browser is off.

import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.ARBORIX_CHROMIUM ?? '/usr/bin/chromium';

export const CHROMIUM_ARGS = [
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
    '--disable-quic',
    '--lang=en-US',
    // WebGL 2 on the software renderer: the machines have no graphics device.
    '--use-angle=swiftshader',
    '--enable-unsafe-swiftshader',
];

// `proxy`: an address that every request goes through, except those to the machine
// itself (the browser's own rule).
export async function launchBrowser({ proxy = null } = {}) {
    const args = [...CHROMIUM_ARGS];
    if (proxy) args.push(`--proxy-server=${proxy}`);
    // Chromium's sandbox refuses to run as root (the CI user).
    if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
    return chromium.launch({ executablePath: CHROMIUM, headless: true, args });
}
