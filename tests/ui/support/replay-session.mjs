// A session the real back end answered (scripts/record-sessions.mjs), replayed by a
// FakeShell: each recorded command answers what the back end answered, the answer
// recorded with the same arguments first, else the command's first answer; a
// recorded error fails the call with its text.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { REPO_ROOT } from './paths.mjs';

export const SESSIONS_DIR = join(REPO_ROOT, 'tests', 'ui', 'fixtures', 'sessions');

export function loadSession(name) {
    return JSON.parse(readFileSync(join(SESSIONS_DIR, `${name}.json`), 'utf8'));
}

export function replaySession(shell, name) {
    const session = loadSession(name);
    const byCommand = new Map();
    for (const call of session.calls) {
        if (!byCommand.has(call.command)) byCommand.set(call.command, []);
        byCommand.get(call.command).push(call);
    }
    for (const [command, calls] of byCommand) {
        shell.command(command, (args) => {
            const key = JSON.stringify(args ?? {});
            const call = calls.find((c) => JSON.stringify(c.args ?? {}) === key) ?? calls[0];
            if ('error' in call) throw new Error(call.error);
            return structuredClone(call.answer);
        });
    }
    return session;
}
