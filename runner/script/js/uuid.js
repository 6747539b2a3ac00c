// The uuid module as Postman's sandbox gives it: a function returning a random
// version 4 UUID, also reachable as .v4.
'use strict';

function hex(n) {
    var s = '';
    while (s.length < n) s += Math.floor(Math.random() * 16).toString(16);
    return s;
}

function v4() {
    return hex(8) + '-' + hex(4) + '-4' + hex(3) + '-' + '89ab'[Math.floor(Math.random() * 4)] + hex(3) + '-' + hex(12);
}

module.exports = v4;
module.exports.v4 = v4;
