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
    // The pages are composited in software: composited through the software renderer
    // as well, every browser's GPU process took half a core, and eight of them side by
    // side a fifth of the page tests' time. WebGL still draws through it.
    '--disable-gpu-compositing',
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
