// The sandbox: one script run: begin() and end(), and what the module exports.
// (A part of the sandbox module: see modules.js.)

// The parameters of every compiled script function, in this order.
// console and the timer functions are parameters too: newman gives every
// script its own, so that one script replacing them leaves the next alone.
var PARAMETERS = ['pm', 'postman', 'tests', 'request', 'environment', 'globals', 'data', 'iteration',
                  'responseBody', 'responseCode', 'responseHeaders', 'responseTime', 'responseCookies',
                  'console', 'setTimeout', 'setInterval', 'setImmediate', 'clearTimeout', 'clearInterval',
                  'clearImmediate'];
var LEGACY_COUNT = 13;  // pm and the legacy globals come first
var PER_SCRIPT_GLOBALS = [consoleObject, G.setTimeout, G.setInterval, G.setImmediate, G.clearTimeout,
                          G.clearInterval, G.clearImmediate];
// What the runtime puts before a script's first line when it compiles it.
var SCRIPT_PREFIX = '(function (' + PARAMETERS.join(', ') + ') {';

// Objects of the pm API that hold no state of their own.
var SCOPES = {
    globals: new VariableScope(GLOBALS),
    environment: new VariableScope(ENVIRONMENT),
    collectionVariables: new VariableScope(COLLECTION),
    variables: new MergedVariables(),
    iterationData: new VariableScope(DATA)
};

// The pm skeleton, built once: each script run gets an object of its own
// over it (what a script sets on pm stays its own), with pm.info and
// pm.execution.location. pm.request is there when the run engine gives a
// request, pm.response in test scripts.
var PM = Object.create(Object.prototype, {
    globals: { value: SCOPES.globals, enumerable: true, writable: true, configurable: true },
    environment: { value: SCOPES.environment, enumerable: true, writable: true, configurable: true },
    collectionVariables: { value: SCOPES.collectionVariables, enumerable: true, writable: true, configurable: true },
    variables: { value: SCOPES.variables, enumerable: true, writable: true, configurable: true },
    iterationData: { value: SCOPES.iterationData, enumerable: true, writable: true, configurable: true },
    request: { get: function () { return run && run.info.request ? requestOfRun() : undefined; }, enumerable: true, configurable: true },
    response: { get: function () { return run && run.info.event === 'test' ? responseOfRun() : undefined; }, enumerable: true, configurable: true },
    cookies: { get: function () { return cookiesOfRun(); }, enumerable: true, configurable: true },
    visualizer: { value: { set: function () {}, clear: function () {} }, enumerable: true, writable: true, configurable: true },
    sendRequest: { value: sendRequest, enumerable: true, writable: true, configurable: true },
    test: { value: pmTest, enumerable: true, writable: true, configurable: true },
    expect: { get: function () { return fastExpect; }, enumerable: true, configurable: true }
});
var EXECUTION = {
    setNextRequest: function (what) { native.next(what); },
    skipRequest: function () {
        if (!run || run.info.event !== 'prerequest') throw new TypeError('pm.execution.skipRequest is not a function');
        native.skip();
        throw SKIP;
    }
};

function requestOfRun() {
    if (!run.request && run.info.request) {
        try {
            run.request = new PmRequest(JSON.parse(run.info.request));
            run.requestBaseline = JSON.stringify(run.request._data);
        } catch (e) {
            run.info.request = undefined;
        }
    }
    return run.request || undefined;
}

function responseOfRun() {
    if (!run.response && run.info.event === 'test') {
        var raw = native.response();
        if (raw) run.response = new PmResponse(raw);
    }
    return run.response || undefined;
}

// The cookies the response sets (its Set-Cookie headers), as {name, value,
// domain, path, expires, httpOnly, secure} members keyed by name.
function parseSetCookie(line) {
    var parts = String(line).split(';'), first = parts.shift(), eq = first.indexOf('=');
    if (eq <= 0) return null;
    var cookie = { key: first.slice(0, eq).trim(), value: first.slice(eq + 1).trim() };
    cookie.name = cookie.key;
    for (var p of parts) {
        var at = p.indexOf('='), k = (at < 0 ? p : p.slice(0, at)).trim().toLowerCase(), v = at < 0 ? true : p.slice(at + 1).trim();
        if (k === 'domain') cookie.domain = v;
        else if (k === 'path') cookie.path = v;
        else if (k === 'expires') cookie.expires = v;
        else if (k === 'max-age') cookie.maxAge = Number(v);
        else if (k === 'httponly') cookie.httpOnly = true;
        else if (k === 'secure') cookie.secure = true;
    }
    return cookie;
}

function cookiesOfRun() {
    if (!run.cookies) {
        var members = [], response = responseOfRun();
        if (response)
            for (var h of response.headers.all())
                if (String(h.key).toLowerCase() === 'set-cookie') {
                    var c = parseSetCookie(h.value);
                    if (c) members.push(c);
                }
        run.cookies = new PropertyList(members, false);
        run.cookies.jar = function () {
            var noop = function (...args) { var cb = args[args.length - 1]; if (typeof cb === 'function') cb(null); };
            return { get: noop, getAll: noop, set: noop, unset: noop, clear: noop };
        };
    }
    return run.cookies;
}

// info: {event, requestName, requestId, iteration, iterationCount, request (text)}.
// `uses` has bit i set when the script names PARAMETERS[i]: the legacy
// globals a script does not name are not built.
function begin(info, uses) {
    resetRun(info);
    var isTest = info.event === 'test';
    var pm = Object.create(PM);
    run.pm = pm;
    pm.info = { eventName: info.event, iteration: info.iteration, iterationCount: info.iterationCount,
                requestName: info.requestName, requestId: info.requestId };
    pm.execution = Object.create(EXECUTION);
    pm.execution.location = info.itemPath.length ? info.itemPath.slice() : [info.requestName];
    pm.execution.location.current = info.eventItemName || info.requestName;

    var args = [pm];
    if (!uses) {
        for (var i = 1; i < LEGACY_COUNT; i++) args.push(undefined);
        return args.concat(PER_SCRIPT_GLOBALS);
    }
    var used = function (name) { return (uses & (1 << PARAMETERS.indexOf(name))) !== 0; };
    var environmentObject = used('environment') ? native.object(ENVIRONMENT) : {};
    var globalsObject = used('globals') ? native.object(GLOBALS) : {};
    var response = isTest && (used('responseBody') || used('responseCode') || used('responseHeaders') ||
                              used('responseTime') || used('postman')) ? responseOfRun() : undefined;
    if (used('tests')) run.legacyTests = {};
    var responseHeaders;
    if (used('responseHeaders')) {
        responseHeaders = {};
        if (response) for (var h of response.headers.all()) responseHeaders[h.key] = h.value;
    }
    args.push(
        used('postman') ? legacyProxy('postman', makePostman(isTest, environmentObject, globalsObject)) : undefined,
        used('tests') ? legacyProxy('tests', run.legacyTests) : undefined,
        used('request') ? legacyProxy('request', legacyRequest(requestOfRun())) : undefined,
        used('environment') ? legacyProxy('environment', environmentObject) : undefined,
        used('globals') ? legacyProxy('globals', globalsObject) : undefined,
        used('data') ? legacyProxy('data', native.object(DATA)) : undefined,
        info.iteration,
        isTest ? (response ? response.text() : undefined) : undefined,
        isTest && used('responseCode') ? legacyProxy('responseCode', response ? response.details() : { code: NaN, name: '', details: '' }) : undefined,
        isTest && used('responseHeaders') ? legacyProxy('responseHeaders', responseHeaders) : undefined,
        isTest ? (response ? response.responseTime : NaN) : undefined,
        isTest && used('responseCookies') ? legacyProxy('responseCookies', cookiesOfRun().all()) : undefined
    );
    return args.concat(PER_SCRIPT_GLOBALS);
}

// Thrown by pm.execution.skipRequest() to end the script at once.
var SKIP = { skipRequest: true };

function isSkip(e) { return e === SKIP; }

// Closes the run: legacy tests become assertions, and the request object is
// returned as JSON text when the script changed it (undefined otherwise).
function end() {
    if (!run) return undefined;
    run.warnings = false;
    var tests = run.legacyTests;
    if (tests) {
        for (var key of Object.keys(tests)) {
            var passed = Boolean(tests[key]);
            native.assertion(String(key), passed, false, passed ? '' : 'expected ' + String(tests[key]) + ' to be truthy');
        }
    }
    var changed;
    if (run.request) {
        var now = JSON.stringify(run.request._data);
        if (now !== run.requestBaseline) {
            run.request._data.url.raw = run.request.url.toString();
            changed = JSON.stringify(run.request._data);
        }
    }
    run = null;
    return changed;
}

module.exports = {
    parameters: PARAMETERS.join(', '),
    parameterNames: PARAMETERS,
    begin: begin,
    end: end,
    recover: recover,
    tick: tick,
    isSkip: isSkip,
    describe: describeError,
    inspect: inspect
};
