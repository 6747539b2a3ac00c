// The postman-collection SDK on the benchmark collection, timed inside node:
// new Collection(json) and a walk of every item, reading what an import
// reads (name, method, URL, headers, body, auth). The file is read and
// JSON.parse'd outside the timed part. Prints one JSON line.
'use strict';
const fs = require('fs');
const { Collection } = require('postman-collection');

const file = process.argv[2];
const reps = Number(process.argv[3] || 5);
const text = fs.readFileSync(file, 'utf8');
const times = [];
let parseMs = 0;
let requests = 0;
for (let r = 0; r < reps; r++) {
  const p0 = process.hrtime.bigint();
  const json = JSON.parse(text);
  const t0 = process.hrtime.bigint();
  const collection = new Collection(json);
  let n = 0;
  let touched = 0;
  collection.forEachItem((item) => {
    n++;
    const req = item.request;
    touched += item.name.length + req.method.length + req.url.toString().length;
    req.headers.each((h) => { touched += h.key.length + String(h.value).length; });
    if (req.body && req.body.raw) touched += req.body.raw.length;
    if (req.auth) {
      const params = req.auth.parameters();
      if (params) params.each((p) => { touched += String(p.key).length; });
    }
  });
  const t1 = process.hrtime.bigint();
  if (touched === 0) throw new Error('walk read nothing');
  times.push(Number(t1 - t0) / 1e6);
  parseMs = Number(t0 - p0) / 1e6;
  requests = n;
}
const first = times[0];
times.sort((a, b) => a - b);
console.log(JSON.stringify({ median_ms: times[Math.floor(times.length / 2)], first_ms: first, min_ms: times[0],
  max_ms: times[times.length - 1], json_parse_ms: parseMs, requests }));
