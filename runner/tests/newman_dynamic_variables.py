#!/usr/bin/env python3
"""Records the dynamic variables that newman knows, with one value of each.

Not part of the test run (it needs node and newman): it regenerates
data/newman_dynamic_variables.tsv ("name<TAB>value", newman's order), which
test_variables compares the run engine's generator with. The names and values
come from the postman-collection module that newman runs with.

usage: newman_dynamic_variables.py NEWMAN_DIR OUT.tsv
  NEWMAN_DIR: the node_modules directory that holds newman
"""
import json
import os
import subprocess
import sys

SCRIPT = """
const d = require(process.argv[1] + '/postman-collection/lib/superstring/dynamic-variables.js');
const out = {};
for (const name of Object.keys(d)) out[name] = String(d[name].generator());
console.log(JSON.stringify(out));
"""


def main():
    modules, out_path = sys.argv[1], sys.argv[2]
    text = subprocess.run(["node", "-e", SCRIPT, os.path.abspath(modules)], check=True, capture_output=True,
                          text=True).stdout
    values = json.loads(text)
    with open(out_path, "w", encoding="utf-8") as out:
        for name, value in values.items():
            out.write(name + "\t" + value.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
                      .replace("\r", "\\r") + "\n")


if __name__ == "__main__":
    main()
