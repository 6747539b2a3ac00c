// atob and btoa as Postman's sandbox gives them: btoa encodes the low byte of
// each character (a binary string) in base64; atob decodes base64, skipping
// characters outside its alphabet, to a binary string.
'use strict';

var ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

function btoa(input) {
    var s = String(input), out = '';
    for (var i = 0; i < s.length; i += 3) {
        var a = s.charCodeAt(i) & 0xff, b = i + 1 < s.length ? s.charCodeAt(i + 1) & 0xff : -1,
            c = i + 2 < s.length ? s.charCodeAt(i + 2) & 0xff : -1;
        out += ALPHABET[a >> 2];
        out += ALPHABET[((a & 3) << 4) | (b < 0 ? 0 : b >> 4)];
        out += b < 0 ? '=' : ALPHABET[((b & 15) << 2) | (c < 0 ? 0 : c >> 6)];
        out += c < 0 ? '=' : ALPHABET[c & 63];
    }
    return out;
}

function atob(input) {
    var s = String(input).replace(/-/g, '+').replace(/_/g, '/'), bits = 0, count = 0, out = '';
    for (var i = 0; i < s.length; i++) {
        var v = ALPHABET.indexOf(s[i]);
        if (s[i] === '=') break;
        if (v < 0) continue;
        bits = (bits << 6) | v;
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += String.fromCharCode((bits >> count) & 0xff);
        }
    }
    return out;
}

module.exports = { atob: atob, btoa: btoa };
