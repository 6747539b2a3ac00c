// The sandbox: the variable scopes (pm.globals, pm.environment, pm.variables...) and replaceIn.
// (A part of the sandbox module: see modules.js.)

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
