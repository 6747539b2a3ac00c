// The sandbox: the globals that every script sees (require, timers, the lazy legacy libraries).
// (A part of the sandbox module: see modules.js.)

function legacyWarn(key) {
    if (!run || !run.warnings || run.legacyWarned[key]) return;
    run.legacyWarned[key] = true;
    var alt = LEGACY_ALTERNATIVES[key];
    native.console('warn', alt ? 'Using "' + key + '" is deprecated. Use "' + alt + '" instead.'
                               : 'Using "' + key + '" is deprecated.');
}

var LEGACY_ALTERNATIVES = {
    tests: 'pm.test()', globals: 'pm.globals', environment: 'pm.environment', data: 'pm.iterationData',
    request: 'pm.request', responseCookies: 'pm.cookies', responseHeaders: 'pm.response.headers',
    responseTime: 'pm.response.responseTime', responseCode: 'pm.response.code',
    responseBody: 'pm.response.text()', iteration: 'pm.info.iteration', _: "require('lodash')",
    CryptoJS: "require('crypto-js')", atob: "require('atob')", btoa: "require('btoa')", tv4: "require('ajv')",
    xml2Json: "require('xml2js')", cheerio: "require('cheerio')",
    'postman.setNextRequest': 'pm.execution.setNextRequest()'
};

function defineLazyGlobal(name, load, legacy) {
    var value, loaded = false;
    Object.defineProperty(G, name, {
        configurable: true,
        enumerable: false,
        get: function () {
            // a library that looks at the global it is about to claim (lodash
            // keeps `_` for noConflict) sees it unset while it loads
            if (loading) return loaded ? value : undefined;
            if (legacy) legacyWarn(name);
            if (!loaded) { value = load(); loaded = true; }
            return value;
        },
        set: function (v) { value = v; loaded = true; }
    });
}

G.console = consoleObject;
G.require = requireLibrary;
G.setTimeout = function (fn, delay, ...args) { return addTimer(fn, delay, args, false); };
G.setInterval = function (fn, delay, ...args) { return addTimer(fn, delay, args, true); };
G.setImmediate = function (fn, ...args) { return addTimer(fn, 0, args, false); };
G.clearTimeout = clearTimer;
G.clearInterval = clearTimer;
G.clearImmediate = clearTimer;
defineLazyGlobal('_', function () { return requireLibrary('lodash'); }, true);
defineLazyGlobal('CryptoJS', function () { return requireLibrary('crypto-js'); }, true);
defineLazyGlobal('tv4', function () { return requireLibrary('tv4'); }, true);
defineLazyGlobal('atob', function () { return requireLibrary('atob'); }, true);
defineLazyGlobal('btoa', function () { return requireLibrary('btoa'); }, true);
defineLazyGlobal('xml2Json', function () { return xml2Json; }, true);
defineLazyGlobal('cheerio', function () { return requireLibrary('cheerio'); }, true);
defineLazyGlobal('Buffer', function () { return loadModule(native.alias('buffer')).Buffer; }, false);

function xml2Json(text) {
    var result = {};
    requireLibrary('xml2js').parseString(text, { explicitArray: false, async: false, trim: true, mergeAttrs: false },
        function (err, value) { result = value; });
    return result;
}
