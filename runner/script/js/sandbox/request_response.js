// The sandbox: pm.request and pm.response.
// (A part of the sandbox module: see modules.js.)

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
    LIST_METHODS.forEach(function (m) { hide(array, m, function (...args) { return list[m](...args); }); });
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
    get to() { return fastExpect(this).to; }
}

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
        // code 0: no response came (the transfer failed), which newman gives
        // as a response without code, status, time, size or body
        var got = raw.code !== 0;
        this.code = got ? raw.code : undefined;
        this.status = got ? raw.reason : undefined;  // the run engine's: as received, or the code's usual one
        this.responseTime = got ? raw.time : undefined;
        this.responseSize = got ? raw.size : undefined;
        this._body = got ? raw.body : undefined;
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
        var body = this.responseSize || 0;
        return { body: body, header: header, total: body + header };
    }
    dataURI() {
        var type = this.headers.get('content-type') || 'text/plain';
        return 'data:' + type + ';base64,' + requireLibrary('btoa')(unescape(encodeURIComponent(this._body)));
    }
    toJSON() {
        return { code: this.code, status: this.status, header: this.headers.toJSON(), body: this._body,
                 responseTime: this.responseTime, responseSize: this.responseSize };
    }
    get to() { return fastExpect(this).to; }
}

function makeResponse(raw) { return raw ? new PmResponse(raw) : undefined; }
