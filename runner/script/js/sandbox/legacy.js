// The sandbox: the legacy globals (postman, tests, request, environment...).
// (A part of the sandbox module: see modules.js.)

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
