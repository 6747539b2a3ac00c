// The sandbox: console, with node's way of showing values.
// (A part of the sandbox module: see modules.js.)

function inspect(value, depth, seen) {
    var t = typeof value;
    if (value === null) return 'null';
    if (t === 'undefined') return 'undefined';
    if (t === 'string') return depth === 0 ? value : "'" + value.replace(/\\/g, '\\\\').replace(/'/g, "\\'").replace(/\n/g, '\\n') + "'";
    if (t === 'number' || t === 'boolean' || t === 'bigint') return String(value);
    if (t === 'symbol') return value.toString();
    if (t === 'function') return value.name ? '[Function: ' + value.name + ']' : '[Function (anonymous)]';
    if (value instanceof Error) return value.stack ? String(value.name) + ': ' + value.message : String(value);
    if (value instanceof Date) return isNaN(value) ? 'Invalid Date' : value.toISOString();
    if (value instanceof RegExp) return String(value);
    seen = seen || [];
    if (seen.indexOf(value) >= 0) return '[Circular]';
    if (depth > 2) return Array.isArray(value) ? '[Array]' : '[Object]';
    seen.push(value);
    var parts = [], out;
    if (Array.isArray(value)) {
        for (var i = 0; i < value.length && i < 100; i++) parts.push(inspect(value[i], depth + 1, seen));
        if (value.length > 100) parts.push('... ' + (value.length - 100) + ' more items');
        out = parts.length ? '[ ' + parts.join(', ') + ' ]' : '[]';
    } else {
        var keys = Object.keys(value);
        for (var k = 0; k < keys.length; k++) {
            var key = /^[A-Za-z_$][\w$]*$/.test(keys[k]) ? keys[k] : "'" + keys[k] + "'";
            parts.push(key + ': ' + inspect(value[keys[k]], depth + 1, seen));
        }
        out = parts.length ? '{ ' + parts.join(', ') + ' }' : '{}';
    }
    seen.pop();
    return out;
}

function formatArgs(args) {
    var parts = [];
    for (var i = 0; i < args.length; i++) parts.push(inspect(args[i], 0));
    return parts.join(' ');
}

var consoleObject = {};
['log', 'info', 'warn', 'error', 'debug'].forEach(function (level) {
    consoleObject[level] = function (...args) { native.console(level, formatArgs(args)); };
});
consoleObject.clear = function () {};
