// The sandbox that Postman scripts run in: the module loader over the bundled
// libraries, the pm API, the legacy globals, console and timers. Loaded once
// per runtime; begin() builds the objects of one script run, end() closes it.
// `module.native` holds the runtime's bridge functions, reachable from here only.
'use strict';

var native = module.native;
var G = globalThis;

// ---- modules ---------------------------------------------------------------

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

// ---- per-run state -----------------------------------------------------------

var run = null;  // the state of the script being run

function resetRun(info) {
    run = {
        info: info,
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

// ---- console -----------------------------------------------------------------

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
    consoleObject[level] = function () { native.console(level, formatArgs(arguments)); };
});
consoleObject.clear = function () {};

// ---- timers (fire after the script body, at their time) -----------------------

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

// ---- globals that every script sees --------------------------------------------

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
G.setTimeout = function (fn, delay) { return addTimer(fn, delay, Array.prototype.slice.call(arguments, 2), false); };
G.setInterval = function (fn, delay) { return addTimer(fn, delay, Array.prototype.slice.call(arguments, 2), true); };
G.setImmediate = function (fn) { return addTimer(fn, 0, Array.prototype.slice.call(arguments, 1), false); };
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

// ---- variables -------------------------------------------------------------------

// Scope indices understood by the bridge.
var GLOBALS = 0, COLLECTION = 1, ENVIRONMENT = 2, DATA = 3, LOCAL = 4;
var RESOLUTION_ORDER = [LOCAL, DATA, ENVIRONMENT, COLLECTION, GLOBALS];

function valueText(v) {
    if (typeof v === 'string') return v;
    if (v === undefined || v === null) return String(v);
    if (typeof v === 'object') {
        try { return JSON.stringify(v); } catch (e) { return String(v); }
    }
    return String(v);
}

function substitute(template, lookup) {
    if (typeof template !== 'string') return template;
    var out = template;
    for (var pass = 0; pass < 19; pass++) {
        var changed = false;
        out = out.replace(/\{\{([^{}]*?)}}/g, function (match, name) {
            var found = lookup(name);
            if (found === undefined) {
                // Dynamic variables come from the run engine's one generator.
                if (name.charAt(0) !== '$') return match;
                found = native.dynamic(name);
                if (found === undefined) return match;
            }
            changed = true;
            return valueText(found);
        });
        if (!changed) break;
    }
    return out;
}

class VariableScope {
    constructor(index) { this._index = index; }
    get(key) { return native.get(this._index, String(key)); }
    set(key, value) { native.set(this._index, String(key), value); }
    unset(key) { native.unset(this._index, String(key)); }
    has(key) { return native.has(this._index, String(key)); }
    clear() { native.clear(this._index); }
    toObject() { return native.object(this._index); }
    replaceIn(template) {
        var self = this;
        return substitute(template, function (name) {
            return native.has(self._index, name) ? native.get(self._index, name) : undefined;
        });
    }
    toJSON() { return this.toObject(); }
}

class MergedVariables extends VariableScope {
    constructor() { super(LOCAL); }
    get(key) {
        key = String(key);
        for (var i = 0; i < RESOLUTION_ORDER.length; i++)
            if (native.has(RESOLUTION_ORDER[i], key)) return native.get(RESOLUTION_ORDER[i], key);
        return undefined;
    }
    has(key) {
        key = String(key);
        for (var i = 0; i < RESOLUTION_ORDER.length; i++)
            if (native.has(RESOLUTION_ORDER[i], key)) return true;
        return false;
    }
    toObject() {
        var out = {};
        for (var i = RESOLUTION_ORDER.length - 1; i >= 0; i--) Object.assign(out, native.object(RESOLUTION_ORDER[i]));
        return out;
    }
    replaceIn(template) {
        var self = this;
        return substitute(template, function (name) { return self.has(name) ? self.get(name) : undefined; });
    }
}

// ---- headers, query parameters, URLs -------------------------------------------

// A list of {key, value} members kept in a plain array that belongs to the
// request or response data (so that changes reach the request object).
class PropertyList {
    // separator: what parts a member given as text, ':' (headers) or '='
    // (query parameters, whose text without one is a key with no value).
    constructor(members, caseInsensitive, separator) {
        this._members = members;
        this._ci = caseInsensitive;
        this._sep = separator || ':';
    }
    _same(a, b) { return this._ci ? String(a).toLowerCase() === String(b).toLowerCase() : String(a) === String(b); }
    _live() { return this._members.filter(function (m) { return m && !m.disabled; }); }
    one(key) {
        var found;
        for (var m of this._live()) if (this._same(m.key, key)) found = m;
        return found;
    }
    get(key) { var m = this.one(key); return m ? m.value : undefined; }
    has(key, value) {
        var m = this.one(key);
        return arguments.length > 1 ? !!m && m.value === value : !!m;
    }
    all() { return this._live().slice(); }
    count() { return this._live().length; }
    idx(i) { return this._live()[i]; }
    each(fn, ctx) { this._live().forEach(fn, ctx); }
    map(fn, ctx) { return this._live().map(fn, ctx); }
    filter(fn, ctx) { return this._live().filter(fn, ctx); }
    find(fn, ctx) { return this._live().find(fn, ctx); }
    reduce(fn, acc) { return this._live().reduce(fn, acc); }
    indexOf(item) { return this._members.indexOf(item); }
    toObject() {
        var out = {};
        for (var m of this._live()) out[this._ci ? String(m.key).toLowerCase() : m.key] = m.value;
        return out;
    }
    toJSON() { return this._members.slice(); }
    toString() { return this._live().map(function (m) { return m.key + ': ' + m.value; }).join('\n'); }
    _member(item, value) {
        if (typeof item === 'string') {
            if (value !== undefined) return { key: item, value: valueText(value) };
            var at = item.indexOf(this._sep);
            if (this._sep === '=') return at < 0 ? { key: item, value: null } : { key: item.slice(0, at), value: item.slice(at + 1) };
            return at < 0 ? { key: item.trim(), value: '' }
                          : { key: item.slice(0, at).trim(), value: item.slice(at + 1).trim() };
        }
        var m = { key: String(item.key !== undefined ? item.key : item.name), value: item.value === undefined ? '' : item.value };
        if (item.disabled) m.disabled = true;
        return m;
    }
    add(item, value) { this._members.push(this._member(item, value)); }
    append(item, value) { this.add(item, value); }
    upsert(item, value) {
        var m = this._member(item, value), existing = this.one(m.key);
        if (existing) { existing.value = m.value; return false; }
        this._members.push(m);
        return true;
    }
    remove(predicate) {
        var self = this, test;
        if (typeof predicate === 'function') test = predicate;
        else if (predicate && typeof predicate === 'object') test = function (m) { return m === predicate || self._same(m.key, predicate.key); };
        else test = function (m) { return self._same(m.key, predicate); };
        for (var i = this._members.length - 1; i >= 0; i--) if (this._members[i] && test(this._members[i])) this._members.splice(i, 1);
    }
    clear() { this._members.length = 0; }
    populate(items) { for (var it of items || []) this.add(it); }
    repopulate(items) { this.clear(); this.populate(items); }
}

function parseUrl(raw) {
    var url = { raw: raw };
    var rest = raw, m;
    var hashAt = rest.indexOf('#');
    if (hashAt >= 0) { url.hash = rest.slice(hashAt + 1); rest = rest.slice(0, hashAt); }
    var queryAt = rest.indexOf('?');
    var query = null;
    if (queryAt >= 0) { query = rest.slice(queryAt + 1); rest = rest.slice(0, queryAt); }
    if ((m = /^([A-Za-z][A-Za-z0-9+.-]*):\/\//.exec(rest))) { url.protocol = m[1]; rest = rest.slice(m[0].length); }
    var slash = rest.indexOf('/');
    var hostPart = slash >= 0 ? rest.slice(0, slash) : rest;
    var pathPart = slash >= 0 ? rest.slice(slash + 1) : null;
    var at = hostPart.lastIndexOf('@');
    if (at >= 0) {
        var auth = hostPart.slice(0, at), colon = auth.indexOf(':');
        url.auth = colon >= 0 ? { user: auth.slice(0, colon), password: auth.slice(colon + 1) } : { user: auth };
        hostPart = hostPart.slice(at + 1);
    }
    if ((m = /:(\d+|\{\{[^{}]*}})$/.exec(hostPart)) && hostPart.indexOf(']') < m.index + 1) {
        url.port = m[1];
        hostPart = hostPart.slice(0, m.index);
    }
    url.host = hostPart ? (/^\{\{[^{}]*}}$/.test(hostPart) || hostPart[0] === '[' ? [hostPart] : hostPart.split('.')) : [];
    if (pathPart !== null) url.path = pathPart.split('/');
    if (query !== null)
        url.query = query === '' ? [] : query.split('&').map(function (pair) {
            var eq = pair.indexOf('=');
            return eq < 0 ? { key: pair, value: null } : { key: pair.slice(0, eq), value: pair.slice(eq + 1) };
        });
    return url;
}

class Url {
    constructor(data) {
        this._data = data;
        if (!Array.isArray(data.query)) data.query = data.query ? [] : [];
        this.query = new PropertyList(data.query, false, '=');
        this.variables = new PropertyList(Array.isArray(data.variable) ? data.variable : (data.variable = []), false);
    }
    get protocol() { return this._data.protocol; }
    set protocol(v) { this._data.protocol = v; }
    get host() { return this._data.host; }
    set host(v) { this._data.host = typeof v === 'string' ? v.split('.') : v; }
    get port() { return this._data.port; }
    set port(v) { this._data.port = v; }
    get path() { return this._data.path; }
    set path(v) { this._data.path = typeof v === 'string' ? v.replace(/^\//, '').split('/') : v; }
    get hash() { return this._data.hash; }
    set hash(v) { this._data.hash = v; }
    get auth() { return this._data.auth; }
    getHost() { var h = this._data.host; return Array.isArray(h) ? h.join('.') : (h || ''); }
    getPath(unresolved) {
        var p = this._data.path;
        var text = Array.isArray(p) ? '/' + p.join('/') : (p ? (String(p)[0] === '/' ? String(p) : '/' + p) : '/');
        if (unresolved) return text;
        var vars = this.variables;
        return text.replace(/(^|\/):([^\/]+)/g, function (all, lead, name) {
            return vars.has(name) ? lead + vars.get(name) : all;
        });
    }
    getQueryString() {
        return this.query.all().map(function (q) {
            return q.value === null || q.value === undefined ? q.key : q.key + '=' + q.value;
        }).join('&');
    }
    getPathWithQuery() {
        var q = this.getQueryString();
        return this.getPath() + (q ? '?' + q : '');
    }
    getRemote(forcePort) {
        var port = this._data.port;
        if (!port && forcePort) port = this._data.protocol === 'http' ? '80' : '443';
        return this.getHost() + (port ? ':' + port : '');
    }
    getOAuth1BaseUrl() { return (this._data.protocol || 'http') + '://' + this.getRemote() + this.getPath(); }
    addQueryParams(params) { this.query.populate(typeof params === 'string' ? parseUrl('x?' + params).query : params); }
    removeQueryParams(params) {
        var list = Array.isArray(params) ? params : [params], self = this;
        list.forEach(function (p) { self.query.remove(typeof p === 'string' ? p : p.key); });
    }
    update(raw) {
        var fresh = parseUrl(String(raw));
        for (var k of Object.keys(this._data)) delete this._data[k];
        Object.assign(this._data, fresh);
        if (!this._data.query) this._data.query = [];
        this.query = new PropertyList(this._data.query, false, '=');
    }
    toString() {
        var d = this._data, out = '';
        if (d.protocol) out += d.protocol + '://';
        if (d.auth && d.auth.user !== undefined) out += d.auth.user + (d.auth.password !== undefined ? ':' + d.auth.password : '') + '@';
        out += this.getHost();
        if (d.port) out += ':' + d.port;
        if (Array.isArray(d.path) ? d.path.length : d.path) out += this.getPath(true);
        var q = this.getQueryString();
        if (this.query.count()) out += '?' + q;
        if (d.hash) out += '#' + d.hash;
        return out;
    }
    toJSON() { return this._data; }
}

// ---- request and response ------------------------------------------------------

// The request body as Postman's RequestBody offers it, over the body object
// itself: update(), toString(), isEmpty(), and list methods (add, upsert,
// remove, get...) on the urlencoded and formdata arrays. The methods are not
// enumerable, so the object still serialises as it was.
// (the array's own map, filter, find and reduce stay as they are)
var LIST_METHODS = ['one', 'get', 'has', 'all', 'count', 'idx', 'each', 'toObject', 'add', 'append', 'upsert',
                    'remove', 'clear', 'populate', 'repopulate'];

function hide(target, name, fn) {
    Object.defineProperty(target, name, { value: fn, enumerable: false, configurable: true, writable: true });
}

function listView(array) {
    if (!Array.isArray(array) || array.upsert) return array;
    var list = new PropertyList(array, false);
    LIST_METHODS.forEach(function (m) { hide(array, m, function () { return list[m].apply(list, arguments); }); });
    return array;
}

function bodyView(data) {
    var body = data.body;
    if (!body || typeof body !== 'object') return body;
    if (!Object.prototype.hasOwnProperty.call(body, 'update')) {
        hide(body, 'update', function (options) {
            if (typeof options === 'string') options = { mode: 'raw', raw: options };
            for (var k of Object.keys(body)) delete body[k];
            Object.assign(body, options || {});
            listView(body.urlencoded);
            listView(body.formdata);
        });
        hide(body, 'toString', function () { return body.mode === 'raw' ? String(body.raw || '') : ''; });
        hide(body, 'isEmpty', function () {
            var content = body[body.mode];
            return !body.mode || content === undefined || content === null || content === '' ||
                   (Array.isArray(content) && content.length === 0);
        });
    }
    listView(body.urlencoded);
    listView(body.formdata);
    return body;
}

class PmRequest {
    constructor(data) {
        if (typeof data.url === 'string') data.url = parseUrl(data.url);
        else if (!data.url || typeof data.url !== 'object') data.url = { raw: '', host: [], path: [], query: [] };
        else if (!data.url.host && !data.url.path && typeof data.url.raw === 'string') {
            var parsed = parseUrl(data.url.raw);
            for (var k of Object.keys(parsed)) if (data.url[k] === undefined) data.url[k] = parsed[k];
        }
        if (!Array.isArray(data.header)) data.header = [];
        this._data = data;
        this.url = new Url(data.url);
        this.headers = new PropertyList(data.header, true);
    }
    get method() { return this._data.method || 'GET'; }
    set method(v) { this._data.method = String(v).toUpperCase(); }
    get body() { return bodyView(this._data); }
    set body(v) { this._data.body = v; }
    get auth() { return this._data.auth; }
    set auth(v) { this._data.auth = v; }
    get description() { return this._data.description; }
    get id() { return run && run.info.requestId; }
    get name() { return run && run.info.requestName; }
    addHeader(h) { this.headers.add(h); }
    removeHeader(h) { this.headers.remove(typeof h === 'string' ? h : h.key); }
    upsertHeader(h) { this.headers.upsert(h); }
    addQueryParams(p) { this.url.addQueryParams(p); }
    removeQueryParams(p) { this.url.removeQueryParams(p); }
    getHeaders(options) {
        var out = {}, lower = options && options.ignoreCase;
        for (var h of this.headers.all()) out[lower ? String(h.key).toLowerCase() : h.key] = h.value;
        return out;
    }
    toJSON() { return this._data; }
    get to() { return getChai().expect(this).to; }
}

var REASONS = {
    100: 'Continue', 101: 'Switching Protocols', 200: 'OK', 201: 'Created', 202: 'Accepted',
    203: 'Non-Authoritative Information', 204: 'No Content', 205: 'Reset Content', 206: 'Partial Content',
    300: 'Multiple Choices', 301: 'Moved Permanently', 302: 'Found', 303: 'See Other', 304: 'Not Modified',
    307: 'Temporary Redirect', 308: 'Permanent Redirect', 400: 'Bad Request', 401: 'Unauthorized',
    402: 'Payment Required', 403: 'Forbidden', 404: 'Not Found', 405: 'Method Not Allowed', 406: 'Not Acceptable',
    407: 'Proxy Authentication Required', 408: 'Request Timeout', 409: 'Conflict', 410: 'Gone',
    411: 'Length Required', 412: 'Precondition Failed', 413: 'Payload Too Large', 414: 'URI Too Long',
    415: 'Unsupported Media Type', 416: 'Range Not Satisfiable', 417: 'Expectation Failed', 418: "I'm a teapot",
    422: 'Unprocessable Entity', 423: 'Locked', 425: 'Too Early', 426: 'Upgrade Required', 428: 'Precondition Required',
    429: 'Too Many Requests', 431: 'Request Header Fields Too Large', 451: 'Unavailable For Legal Reasons',
    500: 'Internal Server Error', 501: 'Not Implemented', 502: 'Bad Gateway', 503: 'Service Unavailable',
    504: 'Gateway Timeout', 505: 'HTTP Version Not Supported', 511: 'Network Authentication Required'
};

function JSONError(message) {
    var e = new Error(message);
    e.name = 'JSONError';
    return e;
}

// JSON.parse, with the error that newman's users see when it fails: the
// message of jju's parser (what newman's liquid-json falls back to), named
// JSONError: "Unexpected token 'b' at 1:2\n{bad\n ^".
function parseJsonText(text, reviver) {
    text = String(text);
    if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
    try {
        return JSON.parse(text, reviver);
    } catch (e) {
        var detailed = e;
        try {
            loadModule(native.alias('jju-parse')).parse(text, { mode: 'json', reviver: reviver });
        } catch (jjuError) {
            detailed = jjuError;
        }
        throw JSONError(detailed.message);
    }
}

class PmResponse {
    // raw: {code, reason, headers: [[name, value]...], body, time, size}
    constructor(raw) {
        this.code = raw.code;
        this.status = raw.reason || REASONS[raw.code] || '';
        this.responseTime = raw.time;
        this.responseSize = raw.size;
        this._body = raw.body;
        this.headers = new PropertyList(raw.headers.map(function (h) { return { key: h[0], value: h[1] }; }), true);
        this.cookies = new PropertyList([], false);
    }
    reason() { return this.status; }
    details() { return { code: this.code, name: this.status, detail: this.status }; }
    text() { return this._body; }
    json(reviver) { return parseJsonText(this._body, reviver); }
    jsonp(reviver) {
        var t = this._body, m = /^[^(]*\(([\s\S]*)\)[^)]*$/.exec(t);
        return parseJsonText(m ? m[1] : t, reviver);
    }
    size() {
        var header = 0;
        for (var h of this.headers.all()) header += String(h.key).length + String(h.value).length + 4;
        return { body: this.responseSize, header: header, total: this.responseSize + header };
    }
    dataURI() {
        var type = this.headers.get('content-type') || 'text/plain';
        return 'data:' + type + ';base64,' + requireLibrary('btoa')(unescape(encodeURIComponent(this._body)));
    }
    toJSON() {
        return { code: this.code, status: this.status, header: this.headers.toJSON(), body: this._body,
                 responseTime: this.responseTime, responseSize: this.responseSize };
    }
    get to() { return getChai().expect(this).to; }
}

function makeResponse(raw) { return raw ? new PmResponse(raw) : undefined; }

// ---- pm.sendRequest ----------------------------------------------------------------

function sendRequest(req, callback) {
    var self = this;
    if (!req) {
        if (typeof callback === 'function') callback.call(self, new Error('sendrequest: nothing to request'));
        return self;
    }
    var data = req instanceof PmRequest ? req.toJSON() : req;
    // Headers as an object ({name: value}) become the list form, as the
    // Postman SDK reads them.
    if (data && typeof data === 'object' && data.header && typeof data.header === 'object' && !Array.isArray(data.header)) {
        data = Object.assign({}, data, { header: Object.keys(data.header).map(function (k) {
            return { key: k, value: valueText(data.header[k]) };
        }) });
    }
    var text = JSON.stringify(data);
    var outcome = native.send(text);
    // the callback runs after the script body, as newman calls it
    // asynchronously; what it throws is a script error
    if (typeof callback === 'function')
        addTimer(function () {
            if (outcome.error !== undefined) callback.call(self, new Error(outcome.error), undefined);
            else callback.call(self, null, makeResponse(outcome.response));
        }, 0, [], false);
    return self;
}

// ---- pm.test ---------------------------------------------------------------------

// The engine's own wording of common errors, in the words newman's users see
// (node's), so that reports read the same.
var MESSAGE_REWRITES = [
    [/^'([^']*)' is not defined$/, '$1 is not defined'],
    [/^([^ ]+) is not initialized$/, "Cannot access '$1' before initialization"],
    [/^'([^']*)' is read-only$/, 'Assignment to constant variable.'],
    [/^empty array$/, 'Reduce of empty array with no initial value'],
    [/^cannot read property '([^']*)' of (undefined|null)$/, 'Cannot read properties of $2 (reading \'$1\')'],
    [/^cannot set property '([^']*)' of (undefined|null)$/, 'Cannot set properties of $2 (setting \'$1\')'],
    [/^stack overflow$/, 'Maximum call stack size exceeded']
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

function makeTest(pm) {
    var test = function (name, fn) {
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
    };
    test.skip = function (name) {
        native.assertion(String(name), true, true, '');
        return pm;
    };
    return test;
}

// ---- legacy globals --------------------------------------------------------------

function legacyProxy(key, target) {
    return new Proxy(target, {
        get: function (t, prop) { legacyWarn(key === 'postman' ? 'postman.setNextRequest' : key); return t[prop]; },
        set: function (t, prop, value) { legacyWarn(key); t[prop] = value; return true; }
    });
}

function makePostman(isTest, environment, globals) {
    function toStr(value) {
        return (value === false || value) && typeof (value && value.toString) === 'function' ? value.toString() : value;
    }
    var postman = {
        setEnvironmentVariable: function (key, value) { value = toStr(value); environment[key] = value; native.set(ENVIRONMENT, String(key), value); },
        getEnvironmentVariable: function (key) { return native.get(ENVIRONMENT, String(key)); },
        clearEnvironmentVariable: function (key) { if (key) delete environment[key]; native.unset(ENVIRONMENT, String(key)); },
        clearEnvironmentVariables: function () { for (var k of Object.keys(environment)) delete environment[k]; native.clear(ENVIRONMENT); },
        setGlobalVariable: function (key, value) { value = toStr(value); globals[key] = value; native.set(GLOBALS, String(key), value); },
        getGlobalVariable: function (key) { return native.get(GLOBALS, String(key)); },
        clearGlobalVariable: function (key) { if (key) delete globals[key]; native.unset(GLOBALS, String(key)); },
        clearGlobalVariables: function () { for (var k of Object.keys(globals)) delete globals[k]; native.clear(GLOBALS); },
        setNextRequest: function (what) { native.next(what); }
    };
    if (isTest) {
        postman.getResponseHeader = function (name) { var r = responseOfRun(); return r ? r.headers.get(name) : undefined; };
        postman.getResponseCookie = function (name) { return cookiesOfRun().one(String(name)); };
    }
    return postman;
}

function legacyRequest(req) {
    if (!req) return {};
    var body = req.body, data = {};
    if (body && body.mode === 'raw') data = body.raw || {};
    else if (body && (body.mode === 'urlencoded' || body.mode === 'formdata')) {
        for (var p of body[body.mode] || []) {
            if (p.disabled) continue;
            if (data[p.key] !== undefined) data[p.key] = [].concat(data[p.key], p.value);
            else data[p.key] = p.value;
        }
    }
    var headers = {};
    for (var h of req.headers.all()) headers[String(h.key).toLowerCase()] = h.value;
    return { id: run.info.requestId, name: run.info.requestName, description: undefined, headers: headers,
             method: req.method, url: req.url.toString(), data: data };
}

// ---- one run ---------------------------------------------------------------------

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
            var noop = function () { var cb = arguments[arguments.length - 1]; if (typeof cb === 'function') cb(null); };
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
    var pm = {};
    pm.info = { eventName: info.event, iteration: info.iteration, iterationCount: info.iterationCount,
                requestName: info.requestName, requestId: info.requestId };
    pm.globals = SCOPES.globals;
    pm.environment = SCOPES.environment;
    pm.collectionVariables = SCOPES.collectionVariables;
    pm.variables = SCOPES.variables;
    pm.iterationData = SCOPES.iterationData;
    if (info.request) Object.defineProperty(pm, 'request', { get: requestOfRun, enumerable: true, configurable: true });
    if (isTest) Object.defineProperty(pm, 'response', { get: responseOfRun, enumerable: true, configurable: true });
    Object.defineProperty(pm, 'cookies', { get: cookiesOfRun, enumerable: true, configurable: true });
    pm.visualizer = { set: function () {}, clear: function () {} };
    pm.sendRequest = sendRequest;
    pm.execution = {
        setNextRequest: function (what) { native.next(what); },
        skipRequest: function () {
            if (info.event !== 'prerequest') throw new TypeError('pm.execution.skipRequest is not a function');
            native.skip();
            throw SKIP;
        },
        location: info.itemPath.length ? info.itemPath.slice() : [info.requestName]
    };
    pm.execution.location.current = info.eventItemName || info.requestName;
    pm.test = makeTest(pm);
    Object.defineProperty(pm, 'expect', { get: function () { return getChai().expect; }, enumerable: true });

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
