// require('btoa'): a binary string to base64.
module.exports = require('./base64.js').btoa;
