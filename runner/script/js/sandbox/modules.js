// The sandbox that Postman scripts run in: the module loader over the bundled
// libraries, the pm API, the legacy globals, console and timers. Loaded once
// per runtime; begin() builds the objects of one script run, end() closes it.
// `module.native` holds the runtime's bridge functions, reachable from here only.
//
// The sandbox is one module made of the files of js/sandbox/, joined in the
// order runner/script/CMakeLists.txt gives (SANDBOX_PARTS) into one function
// scope; this one comes first. Here: the module loader over the bundled
// libraries, and chai with the response assertions.
'use strict';

var native = module.native;
var G = globalThis;

var moduleCache = {};
var loading = 0;  // modules being loaded right now
// Names a script may require, as Postman's sandbox exposes them.
var PUBLIC_MODULES = {
    lodash: 1, moment: 1, chai: 1, ajv: 1, uuid: 1, xml2js: 1, 'crypto-js': 1, tv4: 1, atob: 1, btoa: 1,
    events: 1, timers: 1, buffer: 1, cheerio: 1
};

function dirname(id) {
    var i = id.lastIndexOf('/');
    return i > 0 ? id.slice(0, i) : '/';
}

function loadModule(id) {
    var cached = moduleCache[id];
    if (cached) return cached.exports;
    var deps = native.deps(id);
    var wrapper = native.load(id);
    var m = { id: id, exports: {}, loaded: false };
    moduleCache[id] = m;
    var localRequire = function (request) {
        var target = deps[request] || native.alias(request);
        if (!target) throw new Error("Cannot find module '" + request + "'");
        return loadModule(target);
    };
    loading++;
    try {
        wrapper.call(m.exports, m.exports, localRequire, m, id, dirname(id), G);
    } catch (e) {
        delete moduleCache[id];
        throw e;
    } finally {
        loading--;
    }
    m.loaded = true;
    return m.exports;
}

// After a script that was stopped while a library loaded: that library
// (and what it was loading) is loaded afresh when next asked for.
function recover() {
    for (var id of Object.keys(moduleCache)) if (!moduleCache[id].loaded) delete moduleCache[id];
    loading = 0;
}

function requireLibrary(name) {
    name = String(name);
    var id = PUBLIC_MODULES[name] ? native.alias(name) : undefined;
    if (!id) throw new Error("Cannot find module '" + name + "'");
    return loadModule(id);
}

var chai = null;
function getChai() {
    if (!chai) {
        var loaded = requireLibrary('chai');
        loaded.use(loadModule(native.alias('response-assertions'))(PmRequest, PmResponse, requireLibrary));
        chai = loaded;
    }
    return chai;
}
