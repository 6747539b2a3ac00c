// require('atob'): base64 to a binary string.
module.exports = require('./base64.js').atob;
