// The sandbox: pm.sendRequest.
// (A part of the sandbox module: see modules.js.)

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
