// The sandbox: timers, which fire after the script body, at their time.
// (A part of the sandbox module: see modules.js.)

function addTimer(fn, delay, args, repeat) {
    if (typeof fn !== 'function' || !run) return undefined;
    var id = ++run.timerSeq;
    delay = Math.max(0, Number(delay) || 0);
    run.timers.push({ id: id, seq: id, fn: fn, due: Date.now() + delay, args: args, every: repeat ? Math.max(1, delay) : 0 });
    return id;
}
function clearTimer(id) {
    if (!run) return;
    run.timers = run.timers.filter(function (t) { return t.id !== id; });
}
// Fires the earliest timer when it is due. Returns 0 when one fired, the
// milliseconds until the next one is due, or -1 when none is left.
function tick() {
    if (!run || !run.timers.length) return -1;
    var best = 0;
    for (var i = 1; i < run.timers.length; i++) {
        var t = run.timers[i], b = run.timers[best];
        if (t.due < b.due || (t.due === b.due && t.seq < b.seq)) best = i;
    }
    var timer = run.timers[best], wait = timer.due - Date.now();
    if (wait > 0) return wait;
    run.timers.splice(best, 1);
    if (timer.every) {
        timer.due = Date.now() + timer.every;
        timer.seq = ++run.timerSeq;
        run.timers.push(timer);
    }
    timer.fn.apply(undefined, timer.args);
    return 0;
}
