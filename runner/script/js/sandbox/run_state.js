// The sandbox: the state of the script being run.
// (A part of the sandbox module: see modules.js.)

var run = null;  // the state of the script being run

function resetRun(info) {
    run = {
        info: info,
        pm: null,
        testIndex: 0,
        legacyTests: null,
        legacyWarned: {},
        warnings: true,
        timers: [],
        timerSeq: 0,
        request: null,
        requestBaseline: null,
        response: null,
        cookies: null
    };
}
