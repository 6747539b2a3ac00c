// The sandbox: pm.test, and script errors in node's words.
// (A part of the sandbox module: see modules.js.)

// The engine's own wording of common errors, in the words newman's users see
// (node's), so that reports read the same.
var MESSAGE_REWRITES = [
    [/^'([^']*)' is not defined$/, '$1 is not defined'],
    [/^([^ ]+) is not initialized$/, "Cannot access '$1' before initialization"],
    [/^'([^']*)' is read-only$/, 'Assignment to constant variable.'],
    [/^empty array$/, 'Reduce of empty array with no initial value'],
    [/^cannot read property '([^']*)' of (undefined|null)$/, 'Cannot read properties of $2 (reading \'$1\')'],
    [/^cannot set property '([^']*)' of (undefined|null)$/, 'Cannot set properties of $2 (setting \'$1\')'],
    [/^stack overflow$/, 'Maximum call stack size exceeded'],
    [/^cannot convert symbol to string$/, 'Cannot convert a Symbol value to a string'],
    [/^cannot convert to object$/, 'Cannot convert undefined or null to object'],
    [/^invalid array length$/, 'Invalid array length'],
    [/^(expecting hex digit|expecting %|malformed UTF-8)$/, 'URI malformed']
];

// For "not a function" thrown by a call in the script itself: the callee as
// written there ("pm.response.json2"), found at the position the error's
// stack gives, or null.
function calleeOf(e) {
    var at = /^\s*at [^\n]*\(script:(\d+):(\d+)\)/.exec(String(e && e.stack || ''));
    if (!at) return null;
    var source = native.source();
    if (typeof source !== 'string') return null;
    var line = Number(at[1]), column = Number(at[2]) - 1;
    var text = source.split('\n')[line - 1];
    if (text === undefined) return null;
    if (line === 1) column -= SCRIPT_PREFIX.length;
    if (text[column] !== '(') return null;
    var before = text.slice(0, column);
    var callee = /([A-Za-z_$][\w$]*(?:\s*\.\s*[A-Za-z_$][\w$]*)*)\s*$/.exec(before);
    if (!callee) return null;
    // a callee on a computed value (`f().g`, `a[0].g`) has no name of its own
    if (/[.)\]]\s*$/.test(before.slice(0, callee.index))) return null;
    return callee[1].replace(/\s+/g, '');
}

function nodeMessage(message, error) {
    message = String(message);
    if (message === 'not a function' && error) {
        var callee = calleeOf(error);
        if (callee) return callee + ' is not a function';
    }
    for (var i = 0; i < MESSAGE_REWRITES.length; i++)
        if (MESSAGE_REWRITES[i][0].test(message)) return message.replace(MESSAGE_REWRITES[i][0], MESSAGE_REWRITES[i][1]);
    return message;
}

// An error that a script catches, in node's words: each `catch (e) {` of a
// script begins with `e = __nodeError(e);` (the runtime puts it there), so
// that e.message and String(e) read as in newman.
function nodeError(e) {
    if (!(e instanceof Error)) return e;
    try {
        if (e.name === 'InternalError' && e.message === 'stack overflow')
            Object.defineProperty(e, 'name', { value: 'RangeError', writable: true, configurable: true });
        var message = nodeMessage(e.message, e);
        if (message !== e.message) e.message = message;
    } catch (ignored) { /* an error a script froze keeps its words */ }
    return e;
}
Object.defineProperty(G, '__nodeError', { value: nodeError, enumerable: false, writable: false, configurable: false });

// A script error as reported: "Name: message", or the thrown value's text.
function describeError(e) {
    if (e instanceof Error || (e && typeof e === 'object' && typeof e.name === 'string' && 'message' in e)) {
        if (e.name === 'InternalError' && e.message === 'out of memory') return 'script exceeded the memory limit';
        var name = e.name === 'InternalError' && e.message === 'stack overflow' ? 'RangeError' : String(e.name);
        var message = nodeMessage(e.message, e);
        return message ? name + ': ' + message : name;
    }
    try { return String(e); } catch (ignored) { return 'a value that cannot be shown'; }
}

// What a failed assertion reports: the error's message, or the test's name
// when something other than an error was thrown.
function errorMessage(e, name) {
    if (e && typeof e === 'object' && e.message !== undefined && e.message !== '') return nodeMessage(e.message, e);
    return name;
}

// pm.test, one for the whole run: it returns the pm of the script run.
function pmTest(name, fn) {
    var pm = run && run.pm;
    name = String(name);
    if (typeof fn !== 'function') {
        native.assertion(name, true, false, '');
        return pm;
    }
    if (fn.length) {
        var reported = false;
        try {
            fn(function (err) {
                if (reported) return;
                reported = true;
                native.assertion(name, !err, false, err ? errorMessage(err, name) : '');
            });
        } catch (e) {
            if (!reported) { reported = true; native.assertion(name, false, false, errorMessage(e, name)); }
        }
        return pm;
    }
    try {
        fn();
    } catch (e) {
        native.assertion(name, false, false, errorMessage(e, name));
        return pm;
    }
    native.assertion(name, true, false, '');
    return pm;
}
pmTest.skip = function (name) {
    native.assertion(String(name), true, true, '');
    return run && run.pm;
};
