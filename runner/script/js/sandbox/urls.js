// The sandbox: headers, query parameters and URLs (PropertyList, parseUrl, Url).
// (A part of the sandbox module: see modules.js.)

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
    has(key, ...value) {
        var m = this.one(key);
        return value.length ? !!m && m.value === value[0] : !!m;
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
