// chai assertions on pm.response and pm.request (to.have.status, to.have.header,
// to.be.ok, to.have.jsonBody, to.have.jsonSchema...), with the messages that
// Postman users see in newman's reports.
'use strict';

module.exports = function (PmRequest, PmResponse, requireLibrary) {
    var lodash = null;
    function _() { return lodash || (lodash = requireLibrary('lodash')); }

    var CLASSES = { info: 1, success: 2, redirection: 3, clientError: 4, serverError: 5 };
    var NAMED = {
        accepted: [202, 'Accepted'], withoutContent: [204, 'No Content'], badRequest: [400, 'Bad Request'],
        unauthorised: [401, 'Unauthorised'], unauthorized: [401, 'Unauthorized'], forbidden: [403, 'Forbidden'],
        notFound: [404, 'Not Found'], notAcceptable: [406, 'Acceptable'], rateLimited: [429, 'Too Many Requests']
    };

    function isResponse(o) { return o instanceof PmResponse; }
    function isRequest(o) { return o instanceof PmRequest; }

    function parseFailure(obj) {
        try {
            obj.json();
            return undefined;
        } catch (e) {
            return e.name === 'JSONError' && e.message ? String(e.message).replace(/(.*?)\n.*/g, '$1') : e.name + ': ' + e.message;
        }
    }

    return function (chai) {
        var Assertion = chai.Assertion;

        // The checks on the asserted object run as assertions of their own only
        // when they fail (a response of the sandbox always passes them), so
        // that the common case costs no extra chai chains.
        function mustBeResponse(a) { if (!isResponse(a._obj)) new Assertion(a._obj).to.be.postmanResponse; }
        function codeOf(a) {
            mustBeResponse(a);
            if (typeof a._obj.code !== 'number') {
                new Assertion(a._obj).to.have.property('code');
                new Assertion(a._obj.code).to.be.a('number');
            }
            return a._obj.code;
        }
        function reasonChecks(a) {
            if (typeof a._obj.reason !== 'function' || typeof a._obj.details !== 'function') {
                new Assertion(a._obj).to.have.property('reason');
                new Assertion(a._obj.reason).to.be.a('function');
                new Assertion(a._obj).to.have.property('details');
                new Assertion(a._obj.details).to.be.a('function');
            }
        }

        Assertion.addProperty('postmanRequest', function () {
            this.assert(isRequest(this._obj), 'expecting a postman request object but got #{this}',
                'not expecting a postman request object');
        });
        Assertion.addProperty('postmanResponse', function () {
            this.assert(isResponse(this._obj), 'expecting a postman response object but got #{this}',
                'not expecting a postman response object');
        });
        Assertion.addProperty('postmanRequestOrResponse', function () {
            this.assert(isResponse(this._obj) || isRequest(this._obj),
                'expecting a postman request or response object but got #{this}',
                'not expecting a postman request or response object');
        });

        function classAssertion(classCode) {
            var code = codeOf(this);
            this.assert(Math.floor(code / 100) === classCode, 'expected response code to be #{exp}XX but found #{act}',
                'expected response code to not be #{exp}XX', classCode, code);
        }
        Assertion.addMethod('statusCodeClass', classAssertion);
        Object.keys(CLASSES).forEach(function (name) {
            Assertion.addProperty(name, function () { classAssertion.call(this, CLASSES[name]); });
        });

        Assertion.addProperty('error', function () {
            var code = codeOf(this), cls = Math.floor(code / 100);
            this.assert(cls === 4 || cls === 5, 'expected response code to be 4XX or 5XX but found #{act}',
                'expected response code to not be 4XX or 5XX', null, code);
        });

        Assertion.addMethod('statusCode', function (code) {
            var actual = codeOf(this);
            this.assert(actual === Number(code), 'expected response to have status code #{exp} but got #{act}',
                'expected response to not have status code #{act}', Number(code), actual);
        });

        Assertion.addMethod('statusReason', function (reason) {
            mustBeResponse(this);
            if (typeof this._obj.reason !== 'function') {
                new Assertion(this._obj).to.have.property('reason');
                new Assertion(this._obj.reason).to.be.a('function');
            }
            reason = String(reason);
            this.assert(this._obj.reason() === reason, 'expected response to have status reason #{exp} but got #{act}',
                'expected response to not have status reason #{act}', reason, this._obj.reason());
        });

        function namedAssertion(code, reason) {
            return function () {
                mustBeResponse(this);
                reasonChecks(this);
                var wanted = reason.toUpperCase(), actual = String(this._obj.reason()).toUpperCase();
                var actualCode = Number(this._obj.details().code);
                this.assert(actual === wanted, 'expected response to have status reason #{exp} but got #{act}',
                    'expected response to not have status reason #{act}', wanted, actual);
                this.assert(actualCode === code, 'expected response to have status code #{exp} but got #{act}',
                    'expected response to not have status code #{act}', code, actualCode);
            };
        }
        Object.keys(NAMED).forEach(function (name) {
            Assertion.addProperty(name, namedAssertion(NAMED[name][0], NAMED[name][1]));
        });

        Assertion.addProperty('ok', function () {
            if (!isResponse(this._obj)) {
                this.assert(chai.util.flag(this, 'object'), 'expected #{this} to be truthy', 'expected #{this} to be falsy');
                return;
            }
            namedAssertion(200, 'OK').call(this);
        });

        Assertion.addMethod('status', function (codeOrReason) {
            mustBeResponse(this);
            if (typeof codeOrReason === 'number') {
                var code = codeOf(this);
                this.assert(code === Number(codeOrReason), 'expected response to have status code #{exp} but got #{act}',
                    'expected response to not have status code #{act}', Number(codeOrReason), code);
            } else {
                if (typeof this._obj.reason !== 'function') {
                    new Assertion(this._obj).to.have.property('reason');
                    new Assertion(this._obj.reason).to.be.a('function');
                }
                this.assert(this._obj.reason() === codeOrReason, 'expected response to have status reason #{exp} but got #{act}',
                    'expected response to not have status reason #{act}', codeOrReason, this._obj.reason());
            }
        });

        Assertion.addMethod('header', function (key, value) {
            if (!isResponse(this._obj) && !isRequest(this._obj)) new Assertion(this._obj).to.be.postmanRequestOrResponse;
            var what = isRequest(this._obj) ? 'request' : 'response';
            var has = this._obj.headers.has(key);
            this.assert(has, 'expected ' + what + " to have header with key '" + String(key) + "'",
                'expected ' + what + " to not have header with key '" + String(key) + "'", true, has);
            if (arguments.length < 2) return;
            var actual = this._obj.headers.one(key).value;
            this.assert(actual === value, "expected '" + String(key) + "' " + what + ' header to be #{exp} but got #{act}',
                "expected '" + String(key) + "' " + what + ' header to not be #{act}', value, actual);
        });

        Assertion.addProperty('withBody', function () {
            mustBeResponse(this);
            var text = this._obj.text();
            this.assert(typeof text === 'string' && text.length, 'expected response to have content in body',
                'expected response to not have content in body');
        });

        Assertion.addProperty('json', function () {
            mustBeResponse(this);
            var failure = parseFailure(this._obj);
            this.assert(!failure, 'expected response body to be a valid json but got error ' + failure,
                'expected response body not to be a valid json');
        });

        Assertion.addMethod('body', function (content) {
            mustBeResponse(this);
            var data;
            if (_().isPlainObject(content)) {
                try { data = this._obj.json(); } catch (e) { /* compared as undefined */ }
                this.assert(_().isEqual(data, content), 'expected response body json to equal #{exp} but got #{act}',
                    'expected response body json to not equal #{exp} but got #{act}', content, data);
                return;
            }
            data = this._obj.text();
            if (arguments.length === 0) {
                this.assert(typeof data === 'string' && data.length, 'expected response to have content in body',
                    'expected response to not have content in body');
                return;
            }
            if (content instanceof RegExp) {
                this.assert(content.exec(data) !== null, 'expected response body text to match #{exp} but got #{act}',
                    'expected response body text #{act} to not match #{exp}', content, data);
                return;
            }
            this.assert(_().isEqual(data, content), 'expected response body to equal #{exp} but got #{act}',
                'expected response body to not equal #{exp}', content, data);
        });

        Assertion.addMethod('jsonBody', function (path, value) {
            mustBeResponse(this);
            var body, failure;
            try { body = this._obj.json(); } catch (e) {
                failure = e.name === 'JSONError' && e.message ? String(e.message).replace(/(.*?)\n.*/g, '$1') : e.name + ': ' + e.message;
            }
            if (arguments.length === 0) {
                this.assert(!failure, 'expected response body to be a valid json but got error ' + failure,
                    'expected response body not to be a valid json');
                return;
            }
            if (typeof path !== 'string') return;
            this.assert(_().has(body, path), 'expected #{act} in response to contain property #{exp}',
                'expected #{act} in response to not contain property #{exp}', path, body);
            if (arguments.length > 1) {
                var at = _().get(body, path);
                this.assert(_().isEqual(at, value), 'expected response body json at "' + path + '" to contain #{exp} but got #{act}',
                    'expected response body json at "' + path + '" to not contain #{exp} but got #{act}', value, at);
            }
        });

        Assertion.addChainableMethod('responseTime', function (value) {
            var time = chai.util.flag(this, 'number');
            this.assert(typeof time === 'number', 'expected response to have a valid response time but got #{act}',
                'expected response to not have a valid response time but got #{act}', null, time);
            if (arguments.length)
                this.assert(_().isEqual(time, value), 'expected response to have a valid response time but got #{act}',
                    'expected response to not have a valid response time but got #{act}', null, time);
        }, function () {
            mustBeResponse(this);
            chai.util.flag(this, 'number', this._obj.responseTime);
            this._obj = this._obj.responseTime;
        });

        Assertion.addChainableMethod('responseSize', function (value) {
            var size = chai.util.flag(this, 'number');
            this.assert(typeof size === 'number', 'expected response to have a valid response size but got #{act}',
                'expected response to not have a valid response size but got #{act}', null, size);
            if (arguments.length)
                this.assert(_().isEqual(size, value), 'expected response size to equal #{act} but got #{exp}',
                    'expected response size to not equal #{act} but got #{exp}', value, size);
        }, function () {
            mustBeResponse(this);
            var size = this._obj.size(), total = (size.header || 0) + (size.body || 0);
            chai.util.flag(this, 'number', total);
            this._obj = total;
        });

        Assertion.addMethod('jsonSchema', function (schema, options) {
            new Assertion(schema).to.be.an('object');
            options = Object.assign({ allErrors: true, logger: false }, options);
            var data = isResponse(this._obj) || (isRequest(this._obj) && typeof this._obj.json === 'function')
                ? this._obj.json() : this._obj;
            var Ajv = requireLibrary('ajv');
            var ajv = new Ajv(options);
            var valid = ajv.validate(schema, data);
            this.assert(valid && !ajv.errors, 'expected data to satisfy schema but found following errors: \n' + ajv.errorsText(),
                'expected data to not satisfy schema', true, valid);
        });
    };
};
