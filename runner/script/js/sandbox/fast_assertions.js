// The sandbox: a fast path for the assertions collections use most
// (pm.expect(x).to.equal/eql/include/have.property, pm.response.to.have.status
// and .jsonBody). (A part of the sandbox module: see modules.js.)
//
// pm.expect(x) and pm.response.to give an assertion of chai's own kind (its
// prototype is chai's Assertion.prototype, its flags chai's __flags) without
// chai's Proxy around it. The methods above first check cheaply whether the
// assertion passes; when it does they do what chai does on a pass (flags
// set, a new assertion returned). Anything else, and every assertion that
// does not pass the cheap check, goes to chai itself with the same flags and
// arguments, so that chai decides and every failure message is chai's. Every
// other word of chai (not, deep, a, lengthOf, header...) is chai's own,
// reached through the prototype; a word chai does not know reaches chai's
// Proxy, which names it as chai does ("Invalid Chai property: equl...").

var fastProto = null;

// The flags are a field: an own property from the start, which a Proxy on
// the prototype chain then never sees set.
class FastAssertion {
    __flags = null;
    constructor(flags) { this.__flags = flags; }
}

function fastAssertion(flags) { return new FastAssertion(flags); }

function newFlags(object, message) {
    var f = Object.create(null);
    f.ssfi = chai.Assertion;
    f.lockSsfi = undefined;
    f.object = object;
    f.message = message;
    return f;
}

function copyFlags(from) {
    var f = Object.create(null);
    for (var k in from) f[k] = from[k];
    return f;
}

// What chai's methods return after a pass: a new assertion with the same flags.
function next(a) { return fastAssertion(copyFlags(a.__flags)); }

// The same assertion as chai builds it (with its Proxy), to hand a word or a
// failure to chai.
function chaiOf(a) {
    var real = new chai.Assertion();
    chai.util.transferFlags(a, real, true);
    return real;
}

// Flags under which the cheap checks below are not chai's.
function plain(f) { return !f.negate && !f.deep && !f.nested && !f.own && !f.any && !f.all && !f.contains; }

// Whether two values are deep-equal as chai's eql sees them, for the values
// JSON gives (plain objects and arrays of strings, numbers, booleans and
// null); false for anything else or deeper than 64 levels, which chai then
// decides.
function jsonEqual(a, b, depth) {
    if (a === b) return a !== 0 || 1 / a === 1 / b;
    if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null || depth > 64) return false;
    var proto = Object.getPrototypeOf(a);
    if (proto !== Object.getPrototypeOf(b) || (proto !== Object.prototype && proto !== Array.prototype)) return false;
    if (proto === Array.prototype) {
        if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
        for (var i = 0; i < a.length; i++) if (!jsonEqual(a[i], b[i], depth + 1)) return false;
        return true;
    }
    if (Object.getOwnPropertySymbols(a).length || Object.getOwnPropertySymbols(b).length) return false;
    var keys = Object.keys(a);
    if (keys.length !== Object.keys(b).length) return false;
    for (var k = 0; k < keys.length; k++) {
        var key = keys[k];
        if (!Object.prototype.hasOwnProperty.call(b, key) || !jsonEqual(a[key], b[key], depth + 1)) return false;
    }
    return true;
}

function makeFastProto() {
    var p = FastAssertion.prototype;
    // chai's language chains: a new assertion with the same flags
    ['to', 'be', 'been', 'is', 'and', 'has', 'have', 'with', 'that', 'which', 'at', 'of', 'same', 'but', 'does',
     'still', 'also'].forEach(function (word) {
        Object.defineProperty(p, word, { get: function () { return next(this); }, configurable: true });
    });
    p.equal = function (val, msg) {
        var f = this.__flags;
        if (msg) f.message = msg;
        if (plain(f) && val === f.object) return next(this);
        return chaiOf(this).equal(val, msg);
    };
    p.eql = function (val, msg) {
        var f = this.__flags;
        if (msg) f.message = msg;
        if (!f.negate && jsonEqual(val, f.object, 0)) return next(this);
        return chaiOf(this).eql(val, msg);
    };
    p.include = function (val, msg) {
        var f = this.__flags, obj = f.object;
        if (msg) f.message = msg;
        if (plain(f) && ((typeof obj === 'string' && typeof val === 'string') ||
                         (Array.isArray(obj) && Object.getPrototypeOf(obj) === Array.prototype)) &&
            obj.indexOf(val) !== -1)
            return next(this);
        return chaiOf(this).include(val, msg);
    };
    p.property = function (name, ...rest) {
        var f = this.__flags, obj = f.object;
        if (rest.length > 1 && rest[1]) f.message = rest[1];
        if (plain(f) && (typeof name === 'string' || typeof name === 'number') && obj !== null && obj !== undefined &&
            name in Object(obj)) {
            var value = obj[name];
            if (!rest.length || rest[0] === value) {
                f.object = value;
                return next(this);
            }
        }
        return chaiOf(this).property(name, ...rest);
    };
    p.status = function (codeOrReason) {
        var f = this.__flags, obj = f.object;
        if (!f.negate && obj instanceof PmResponse &&
            ((typeof codeOrReason === 'number' && obj.code === codeOrReason) ||
             (typeof codeOrReason === 'string' && typeof obj.reason === 'function' && obj.reason() === codeOrReason)))
            return next(this);
        return chaiOf(this).status(codeOrReason);
    };
    p.jsonBody = function (...args) {
        var f = this.__flags, obj = f.object;
        if (!args.length && !f.negate && obj instanceof PmResponse) {
            try {
                obj.json();
                return next(this);
            } catch (e) {
                // chai reports it
            }
        }
        return chaiOf(this).jsonBody(...args);
    };
    // A word chai does not know goes to chai's Proxy, which names it.
    var words = chai.Assertion.prototype;
    Object.setPrototypeOf(p, new Proxy(words, {
        get: function (target, name, receiver) {
            if (typeof name !== 'string' || Reflect.has(target, name)) return Reflect.get(target, name, receiver);
            return chaiOf(receiver)[name];
        }
    }));
    return p;
}

// chai's expect(value, message), on the fast path.
function fastExpect(value, message) {
    if (!fastProto) {
        getChai();
        fastProto = makeFastProto();
    }
    return fastAssertion(newFlags(value, message));
}
fastExpect.fail = function (...args) { return getChai().expect.fail(...args); };
