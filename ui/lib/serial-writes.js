// Writes that must reach the back end one at a time and in order, where only the
// newest value matters: a field typed into quickly, a slider dragged. Per key, one
// write is in flight; the next waits; a newer waiting write replaces the older one,
// whose caller then settles with the newer write's outcome (its value was superseded,
// not lost: the newer write carries the newer state).

export function createSerialWrites() {
    const gates = new Map(); // key -> { pending: { task, waiters } | null }

    function start(key, gate, task, waiters) {
        let outcome;
        try {
            outcome = Promise.resolve(task());
        } catch (error) {
            outcome = Promise.reject(error);
        }
        outcome.then(
            (value) => waiters.forEach((w) => w.resolve(value)),
            (error) => waiters.forEach((w) => w.reject(error)),
        ).finally(() => {
            const next = gate.pending;
            gate.pending = null;
            if (next) start(key, gate, next.task, next.waiters);
            else gates.delete(key);
        });
    }

    // serialWrites(key) answers the gate of that key: call it with a function that
    // starts the write and answers its promise.
    return function serialWrites(key) {
        return (task) => new Promise((resolve, reject) => {
            const waiter = { resolve, reject };
            const gate = gates.get(key);
            if (!gate) {
                const fresh = { pending: null };
                gates.set(key, fresh);
                start(key, fresh, task, [waiter]);
            } else if (gate.pending) {
                gate.pending.task = task;
                gate.pending.waiters.push(waiter);
            } else {
                gate.pending = { task, waiters: [waiter] };
            }
        });
    };
}
