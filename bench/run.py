#!/usr/bin/env python3
"""Runs every benchmark workload against each contender, round after round,
and prints one table of ratios (scripts/bench.sh starts nginx and calls this).

Each round runs the workloads in a fixed order and, inside a workload, its
contenders one after another in an order that rotates from round to round, so
that drift of the machine falls on all of them alike. In-process figures come
from bench_inproc (Google Benchmark, one fresh process per figure); whole
programs are timed by hyperfine and their peak memory read by /usr/bin/time.
A ratio is formed inside each round from that round's figures; the table
shows the median over the rounds and the range (min-max) of those ratios.
"""
import argparse
import atexit
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

GET_COUNT = 2000
PLAIN_RUN_GETS = 10000  # GETs of the plain run
EACH_COUNT = 500  # processes of the one-request-per-process loops
RUN_REQUESTS = 2000  # requests of the collection runs
REPORT_ITERATIONS = 50  # iterations of the scripted collection in the reports workload: 100,000 requests
TOKEN = "bench-token-0123456789"
DOWNLOAD_BYTES = 1 << 30  # the body of the download workload
SCRIPT_REQUESTS = 2000  # requests of the in-process script loops (wall time)
SCRIPT_REQUESTS_CALLGRIND = 200  # ... under callgrind (instructions)


SCHEMA_V21 = "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"


class Unavailable(Exception):
    """A contender that cannot run here (a program or function not built yet)."""


class Bench:
    def __init__(self, args):
        self.args = args
        self.inproc = os.path.join(args.build, "bench", "bench_inproc")
        self.cli = os.path.join(args.build, "cli", "apiclient")
        self.newman = os.path.join(args.node_modules, ".bin", "newman")
        self.data = args.data
        self.work = args.work
        self.url = args.url
        self.env = dict(os.environ, BENCH_URL=args.url, BENCH_DATA=args.data, BENCH_WORK=args.work)
        self.collection = os.path.join(args.data, "collection.json")
        self.scripted = os.path.join(args.data, "scripted.json")
        self.gets = os.path.join(args.data, "gets.json")
        self.curl_config = os.path.join(args.work, "curl-urls.cfg")
        with open(self.curl_config, "w") as f:
            for _ in range(GET_COUNT):
                f.write('url = "%s/1k.bin"\noutput = "/dev/null"\n' % args.url)

    # ---- runners ----------------------------------------------------------

    def gbench(self, name):
        """Runs one Google Benchmark of bench_inproc; returns its result."""
        if not os.access(self.inproc, os.X_OK):
            raise Unavailable("bench_inproc not built")
        out = subprocess.run(
            [self.inproc, "--benchmark_filter=^%s/" % name, "--benchmark_format=json"],
            env=self.env, capture_output=True, text=True, timeout=600)
        if out.returncode != 0:
            raise Unavailable("bench_inproc %s: exit %d: %s" % (name, out.returncode, out.stderr.strip()[-300:]))
        runs = json.loads(out.stdout)["benchmarks"]
        if not runs:
            raise Unavailable("no benchmark named %s" % name)
        run = runs[0]
        if run.get("error_occurred"):
            raise Unavailable("%s: %s" % (name, run.get("error_message", "error")))
        return run

    def gbench_group(self, names, reps):
        """Runs the named benchmarks of bench_inproc in one process, their
        repetitions randomly interleaved; returns {name: [run per repetition]}."""
        if not os.access(self.inproc, os.X_OK):
            raise Unavailable("bench_inproc not built")
        flt = "^(%s)/" % "|".join(names)
        out = subprocess.run(
            [self.inproc, "--benchmark_filter=" + flt, "--benchmark_format=json",
             "--benchmark_repetitions=%d" % reps, "--benchmark_enable_random_interleaving=true"],
            env=self.env, capture_output=True, text=True, timeout=900)
        if out.returncode != 0:
            raise Unavailable("bench_inproc: exit %d: %s" % (out.returncode, out.stderr.strip()[-300:]))
        found = {}
        for run in json.loads(out.stdout)["benchmarks"]:
            if run.get("run_type", "iteration") != "iteration":
                continue
            name = next((n for n in names if run["name"].startswith(n + "/")), None)
            if name is None:
                continue
            if run.get("error_occurred"):
                found[name] = Unavailable("%s: %s" % (name, run.get("error_message", "error")))
            elif not isinstance(found.get(name), Unavailable):
                found.setdefault(name, []).append(run)
        return found

    def whole(self, argv, check_output=None):
        """Times one run of a whole program with hyperfine and reads its peak
        resident memory with /usr/bin/time. Returns (seconds, peak KiB)."""
        if not os.access(argv[0], os.X_OK) and shutil.which(argv[0]) is None:
            raise Unavailable("%s not found" % argv[0])
        with tempfile.TemporaryDirectory(dir=self.work) as tmp:
            rss_file = os.path.join(tmp, "rss")
            out_file = os.path.join(tmp, "out")
            json_file = os.path.join(tmp, "hyperfine.json")
            wrapped = ["/usr/bin/time", "-f", "%M", "-o", rss_file, "sh", "-c", 'exec "$@" > %s 2>&1' % out_file,
                       "sh"] + argv
            cmd = " ".join(shell_quote(a) for a in wrapped)
            hf = subprocess.run(["hyperfine", "-N", "-i", "--runs", "1", "--style", "none",
                                 "--export-json", json_file, cmd],
                                env=self.env, capture_output=True, text=True, timeout=900)
            if hf.returncode != 0:
                raise Unavailable("hyperfine: %s" % hf.stderr.strip()[-300:])
            with open(json_file) as f:
                result = json.load(f)["results"][0]
            with open(out_file, errors="replace") as f:
                output = f.read()
            with open(rss_file) as f:
                lines = [l for l in f.read().split() if l.isdigit()]
            code = result["exit_codes"][0]
            if code != 0:
                raise Unavailable("%s exited with %d: %s" % (os.path.basename(argv[0]), code, output.strip()[-300:]))
            if check_output and check_output not in output:
                raise Unavailable("%s: unexpected output: %s" % (os.path.basename(argv[0]), output.strip()[-300:]))
            return result["times"][0], int(lines[-1])

    def tree(self, argv):
        """Runs argv to its end, sampling every 5 ms the resident memory of
        it and all its descendants together. Returns (seconds, peak KiB)."""
        start = time.monotonic()
        proc = subprocess.Popen(argv, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        peak = 0
        while proc.poll() is None:
            peak = max(peak, tree_rss_kib(proc.pid))
            time.sleep(0.005)
        seconds = time.monotonic() - start
        err = proc.stderr.read().decode(errors="replace")
        if proc.returncode != 0:
            raise Unavailable("%s exited with %d: %s" % (os.path.basename(argv[0]), proc.returncode, err[-300:]))
        return seconds, peak

    def slow_url(self):
        """The 20 ms server, started on first use and left to the end."""
        if not hasattr(self, "_slow"):
            self._slow = subprocess.Popen([sys.executable, os.path.join(HERE, "slow_server.py"), "20"],
                                          stdout=subprocess.PIPE, text=True)
            self._slow_url = "http://127.0.0.1:%s" % self._slow.stdout.readline().strip()
            atexit.register(self._slow.kill)
        return self._slow_url

    def jobs_files(self):
        return [os.path.join(self.data, "jobs", "c%d.json" % c) for c in range(1, 9)]

    def jobs_cli(self):
        t, rss = self.tree([self.cli, "run"] + self.jobs_files() +
                           ["--jobs", "8", "--no-history", "--env-var", "base=" + self.slow_url()])
        return {"wall_s": t, "rss_kib": rss}

    def jobs_single(self):
        """Each collection alone: the slowest one's wall time, the largest peak."""
        walls, peaks = [], []
        for f in self.jobs_files():
            t, rss = self.tree([self.cli, "run", f, "--no-history", "--env-var", "base=" + self.slow_url()])
            walls.append(t)
            peaks.append(rss)
        return {"wall_s": max(walls), "rss_kib": max(peaks)}

    def jobs_newman(self):
        """newman on the 8 collections, one after another, as a script would."""
        script = " && ".join('"%s" run "%s" --env-var base=%s --silent' % (self.newman, f, self.slow_url())
                             for f in self.jobs_files())
        if not os.access(self.newman, os.X_OK):
            raise Unavailable("newman not installed")
        t, rss = self.tree(["sh", "-c", script])
        return {"wall_s": t, "rss_kib": rss}

    # ---- contenders: each returns a dict of figures -----------------------

    def get_curl_each(self):
        t, _ = self.whole([os.path.join(HERE, "each.sh"), str(EACH_COUNT), "curl", "-sS", "-o", "/dev/null",
                           self.url + "/1k.bin"])
        return {"rps": EACH_COUNT / t}

    def get_cli_each(self):
        """apiclient request, one process per request, recording each in the
        history as by default."""
        store = os.path.join(self.work, "cli-each-storage")
        shutil.rmtree(store, ignore_errors=True)
        os.makedirs(store)
        t, _ = self.whole([os.path.join(HERE, "each.sh"), str(EACH_COUNT), self.cli, "request", "-sS", "-o",
                           "/dev/null", "--storage", store, self.url + "/1k.bin"])
        return {"rps": EACH_COUNT / t}

    def get_curl_one(self):
        t, _ = self.whole(["curl", "-sS", "-K", self.curl_config])
        return {"rps": GET_COUNT / t}

    def download(self, program, target):
        """One 1 GiB body to a file of the work folder (removed after) or to
        /dev/null: apiclient request as by default (history recorded), or
        curl -s."""
        out = os.path.join(self.work, "download.bin") if target == "file" else "/dev/null"
        if program == "cli":
            store = os.path.join(self.work, "cli-download-storage")
            os.makedirs(store, exist_ok=True)
            argv = [self.cli, "request", "-sS", "--storage", store]
        else:
            argv = ["curl", "-sS"]
        try:
            t, rss = self.whole(argv + ["-o", out, self.url + "/1g.bin"])
            if target == "file" and os.path.getsize(out) != DOWNLOAD_BYTES:
                raise Unavailable("%s wrote %d bytes" % (program, os.path.getsize(out)))
        finally:
            if target == "file" and os.path.exists(out):
                os.remove(out)
        return {"wall_s": t, "rss_kib": rss}

    def run_cli(self, history=True, collection=None):
        """apiclient run; with history, each request is recorded in
        history.json (written in batches), as by default."""
        store = os.path.join(self.work, "cli-storage")
        shutil.rmtree(store, ignore_errors=True)
        os.makedirs(store)
        env_file = os.path.join(self.work, "env.json")
        with open(env_file, "w") as f:
            json.dump({"base": self.url, "token": TOKEN}, f)
        argv = [self.cli, "run", collection or self.collection, "--env", env_file, "--storage", store]
        if not history:
            argv.append("--no-history")
        t, rss = self.whole(argv)
        return {"wall_s": t, "rss_kib": rss, "rps": (PLAIN_RUN_GETS if collection == self.gets else RUN_REQUESTS) / t}

    def reports_cli(self, reports):
        """apiclient run of the scripted collection, REPORT_ITERATIONS times
        over, silent, without history; with reports, the json and junit
        ones into files of the work folder (removed after the run)."""
        env_file = os.path.join(self.work, "env.json")
        with open(env_file, "w") as f:
            json.dump({"base": self.url, "token": TOKEN}, f)
        argv = [self.cli, "run", self.scripted, "--env", env_file, "--no-history", "--silent",
                "-n", str(REPORT_ITERATIONS)]
        with tempfile.TemporaryDirectory(dir=self.work) as out:
            if reports:
                argv += ["-r", "json,junit", "--reporter-json-export", os.path.join(out, "report.json"),
                         "--reporter-junit-export", os.path.join(out, "report.xml")]
            t, rss = self.whole(argv)
        return {"wall_s": t, "rss_kib": rss}

    def load_cli(self, count):
        """apiclient run of one request with count collection variables and
        an environment file of count keys: the cost of loading them."""
        collection = os.path.join(self.work, "vars-%d.json" % count)
        env_file = os.path.join(self.work, "vars-env-%d.json" % count)
        if not os.path.exists(collection):
            with open(collection, "w") as f:
                json.dump({"info": {"name": "variables", "schema": SCHEMA_V21},
                           "variable": [{"key": "c%d" % i, "value": "v%d" % i} for i in range(count)],
                           "item": [{"name": "one", "request": {"method": "GET",
                                                                 "url": "{{base}}/1k.bin?c={{c%d}}" % (count - 1)}}]}, f)
            with open(env_file, "w") as f:
                json.dump({"values": [{"key": "base", "value": self.url}] +
                                     [{"key": "e%d" % i, "value": "v%d" % i} for i in range(count)]}, f)
        t, rss = self.whole([self.cli, "run", collection, "--env", env_file, "--no-history"])
        return {"wall_s": t, "rss_kib": rss}

    def run_newman(self, collection=None):
        t, rss = self.whole([self.newman, "run", collection or self.collection, "--env-var", "base=" + self.url,
                             "--env-var", "token=" + TOKEN, "--silent"])
        return {"wall_s": t, "rss_kib": rss}

    def scripts_inproc(self, mode):
        """The scripts of one request in process (bench_scripts): the
        sandbox, or bare QuickJS running chai on the same assertions (the
        floor). Wall time per request, and instructions per request counted
        by callgrind over the timed loop alone."""
        prog = os.path.join(self.args.build, "bench", "bench_scripts")
        valgrind = shutil.which("valgrind")
        if not os.access(prog, os.X_OK):
            raise Unavailable("bench_scripts not built")
        if not valgrind:
            raise Unavailable("valgrind missing")
        out = subprocess.run([prog, mode, str(SCRIPT_REQUESTS)], capture_output=True, text=True, timeout=600)
        if out.returncode != 0:
            raise Unavailable("bench_scripts %s: %s" % (mode, out.stderr.strip()[-300:]))
        wall = json.loads(out.stdout)["seconds"] / SCRIPT_REQUESTS
        cg = subprocess.run([valgrind, "--tool=callgrind", "--instr-atstart=no", "--callgrind-out-file=/dev/null",
                             prog, mode, str(SCRIPT_REQUESTS_CALLGRIND)], capture_output=True, text=True, timeout=1200)
        found = re.search(r"Collected : (\d+)", cg.stderr)
        if cg.returncode != 0 or not found:
            raise Unavailable("callgrind of bench_scripts %s: %s" % (mode, cg.stderr.strip()[-300:]))
        return {"time_s": wall, "instr": int(found.group(1)) / SCRIPT_REQUESTS_CALLGRIND}

    def import_sdk(self):
        node = shutil.which("node")
        if not node or not os.path.isdir(os.path.join(self.args.node_modules, "postman-collection")):
            raise Unavailable("node or postman-collection missing")
        out = subprocess.run([node, os.path.join(HERE, "sdk_import.js"), self.collection, "5"],
                             capture_output=True, text=True, timeout=600, cwd=HERE)
        if out.returncode != 0:
            raise Unavailable("sdk_import.js: %s" % out.stderr.strip()[-300:])
        r = json.loads(out.stdout.strip().splitlines()[-1])
        if r["requests"] != 2000:
            raise Unavailable("SDK walk found %d requests" % r["requests"])
        return {"time_s": r["median_ms"] / 1000, "first_s": r["first_ms"] / 1000}

    def query_jq(self):
        t, _ = self.whole(["jq", ".data.users[1000].address.city", os.path.join(self.data, "www", "big.json")],
                          check_output='"City-91"')
        return {"time_s": t}

    def memory(self):
        found = self.gbench_group(["memory/10000_requests"], 1)
        runs = found.get("memory/10000_requests")
        if not runs or isinstance(runs, Unavailable):
            raise runs or Unavailable("memory benchmark did not run")
        run = runs[0]
        return {"growth_kib": run["growth_kib"], "after_100_kib": run["peak_rss_after_100_kib"],
                "after_10000_kib": run["peak_rss_after_10000_kib"]}


def tree_rss_kib(root):
    """Memory of root and every descendant together, in KiB: the private
    pages of each, plus the shared pages once (the largest of their shared
    sets: the program and its libraries, mapped by all of them). For one
    process alone it is its resident set."""
    parent, private, shared = {}, {}, {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        pid = int(name)
        try:
            with open("/proc/%s/stat" % name) as f:
                parent[pid] = int(f.read().rsplit(")", 1)[1].split()[1])
            with open("/proc/%s/smaps_rollup" % name) as f:
                for line in f:
                    key, _, rest = line.partition(":")
                    if key in ("Private_Clean", "Private_Dirty"):
                        private[pid] = private.get(pid, 0) + int(rest.split()[0])
                    elif key in ("Shared_Clean", "Shared_Dirty"):
                        shared[pid] = shared.get(pid, 0) + int(rest.split()[0])
        except (OSError, IndexError, ValueError):
            continue
    total, most_shared = 0, 0
    for pid in private:
        p = pid
        while p in parent and p != root and p > 1:
            p = parent[p]
        if p == root:
            total += private[pid]
            most_shared = max(most_shared, shared.get(pid, 0))
    return total + most_shared


def seconds(run):
    return run["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[run["time_unit"]]


# What one repetition of an in-process benchmark gives.
def fig_rps(run):
    return {"rps": 1.0 / seconds(run)}


def fig_time(run):
    return {"time_s": seconds(run)}


def fig_per_byte(run):
    return {"time_s": seconds(run), "ns_per_byte": seconds(run) * 1e9 / run["text_bytes"]}


def shell_quote(s):
    if s and all(c.isalnum() or c in "-_./=:@%+," for c in s):
        return s
    return "'" + s.replace("'", "'\"'\"'") + "'"


# Workloads: (key, title, units). A unit is either
#   ("inproc", reps, [(contender key, label, benchmark name, figures of a run)], how):
#     benchmarks of bench_inproc, each with reps repetitions: TOGETHER in one
#     process with the repetitions interleaved (the request loops: what
#     disturbs the machine then falls on all of them alike), or APART, one
#     process each (workloads of large buffers, whose heaps would otherwise
#     shape each other's costs);
#   ("proc", contender key, label, runner): a whole program, or node.
TOGETHER, APART = True, False


def workloads(b):
    return [
        ("get", "2,000 sequential GETs of 1 KiB", [
            ("inproc", 20, [
                ("api", "api_request loop", "get/api_request", fig_rps),
                ("api_keep", "api_request loop, keep_alive", "get/api_request_keepalive", fig_rps),
                ("plain", "plain libcurl loop, new handle", "get/libcurl_new_handle", fig_rps),
                ("keep", "plain libcurl loop, keep-alive", "get/libcurl_keepalive", fig_rps)], TOGETHER),
            ("proc", "curl_each", "curl, one process per request", b.get_curl_each),
            ("proc", "curl_one", "curl, all URLs in one process", b.get_curl_one),
            ("proc", "cli_each", "apiclient request, one process per request", b.get_cli_each),
        ]),
        ("download", "a 1 GiB download", [
            ("proc", "cli_file", "apiclient request -o FILE", lambda: b.download("cli", "file")),
            ("proc", "curl_file", "curl -s -o FILE", lambda: b.download("curl", "file")),
            ("proc", "cli_null", "apiclient request -o /dev/null", lambda: b.download("cli", "null")),
            ("proc", "curl_null", "curl -s -o /dev/null", lambda: b.download("curl", "null")),
        ]),
        ("plain", "10,000-GET plain collection run", [
            ("proc", "cli", "apiclient run", lambda: b.run_cli(collection=b.gets)),
        ]),
        ("jobs", "8 collections of 50 requests, a 20 ms server", [
            ("proc", "cli", "apiclient run of all 8, --jobs 8", b.jobs_cli),
            ("proc", "single", "apiclient run of each alone (slowest, largest)", b.jobs_single),
            ("proc", "newman", "newman on each, one after another", b.jobs_newman),
        ]),
        ("run", "2,000-request Postman collection run", [
            ("proc", "cli", "apiclient run", b.run_cli),
            ("proc", "cli_nohist", "apiclient run --no-history", lambda: b.run_cli(history=False)),
            ("proc", "newman", "newman run --silent", b.run_newman),
        ]),
        ("scripts", "the same with scripts (pre-request + 3 pm.test)", [
            ("proc", "cli", "apiclient run", lambda: b.run_cli(collection=b.scripted)),
            ("proc", "cli_plain", "apiclient run, without the scripts", b.run_cli),
            ("proc", "newman", "newman run --silent", lambda: b.run_newman(collection=b.scripted)),
        ]),
        ("reports", "100,000 scripted requests (that collection 50 times)", [
            ("proc", "json_junit", "apiclient run -r json,junit", lambda: b.reports_cli(True)),
            ("proc", "none", "apiclient run, no report", lambda: b.reports_cli(False)),
        ]),
        ("floor", "the scripts of one request, in process (pre-request + 3 pm.test)", [
            ("proc", "sandbox", "the sandbox", lambda: b.scripts_inproc("sandbox")),
            ("proc", "floor", "bare QuickJS + chai on the same assertions", lambda: b.scripts_inproc("floor")),
        ]),
        ("import", "importing that collection", [
            ("inproc", 10, [
                ("api", "api_import_postman", "import/api_import_postman", fig_time),
                ("yyjson", "yyjson read + parse + walk", "import/yyjson_parse_walk", fig_time)], APART),
            ("proc", "sdk", "postman-collection SDK", b.import_sdk),
        ]),
        ("query", "one query on a 10 MiB JSON body", [
            ("inproc", 10, [
                ("api", "api_json_query", "query/api_json_query", fig_time),
                ("yyjson", "yyjson parse", "query/yyjson_parse", fig_time)], APART),
            ("proc", "jq", "jq (whole process)", b.query_jq),
        ]),
        ("subst", "substitution, 1,000 placeholders", [
            ("inproc", 10, [
                ("1m", "ac_env_substitute, 1 MiB", "subst/1MiB", fig_per_byte),
                ("16m", "ac_env_substitute, 16 MiB", "subst/16MiB", fig_per_byte)], APART),
        ]),
        ("load", "a run of 10,000 and of 100,000 variables (collection and environment each)", [
            ("proc", "10k", "apiclient run, 10,000 + 10,000 variables", lambda: b.load_cli(10000)),
            ("proc", "100k", "apiclient run, 100,000 + 100,000 variables", lambda: b.load_cli(100000)),
        ]),
        ("history", "500 history adds into a full history", [
            ("inproc", 10, [
                ("add", "api_history_add, storage dir", "history/add_full_storage", fig_time),
                ("write", "durable write alone", "history/durable_write", fig_time),
                ("memory", "api_history_add, no storage", "history/add_full_memory", fig_time)], APART),
        ]),
        ("memory", "memory over 10,000 requests", [
            ("proc", "api", "api_request loop", b.memory),
        ]),
    ]


def contender_labels(units):
    for unit in units:
        if unit[0] == "proc":
            yield unit[1], unit[2]
        else:
            for m in unit[2]:
                yield m[0], m[1]


def median_figures(dicts):
    return {f: statistics.median(d[f] for d in dicts) for f in dicts[0]}


# Rows of the table: (workload, what, unit, numerator, denominator, goal).
# numerator/denominator are (workload, contender, figure); a goal is
# (">=", x), ("<=", x), ("within", x) for |ratio - 1| <= x, or None.
def ratio_rows():
    return [
        ("get", "req/s: api_request / plain libcurl", ("get", "api", "rps"), ("get", "plain", "rps"), (">=", 0.95)),
        ("get", "req/s: api_request / libcurl keep-alive", ("get", "api", "rps"), ("get", "keep", "rps"), None),
        ("get", "req/s: api_request keep_alive / libcurl keep-alive", ("get", "api_keep", "rps"), ("get", "keep", "rps"),
         (">=", 0.9)),
        ("get", "req/s: api_request / curl per request", ("get", "api", "rps"), ("get", "curl_each", "rps"), None),
        ("get", "req/s: api_request / curl one process", ("get", "api", "rps"), ("get", "curl_one", "rps"), None),
        ("get", "time: apiclient request / curl -s, a process each", ("get", "curl_each", "rps"),
         ("get", "cli_each", "rps"), ("<=", 1.2)),
        ("download", "wall: apiclient request -o FILE / curl -s -o FILE", ("download", "cli_file", "wall_s"),
         ("download", "curl_file", "wall_s"), ("<=", 1.1)),
        ("download", "wall: ... -o /dev/null / curl -s -o /dev/null", ("download", "cli_null", "wall_s"),
         ("download", "curl_null", "wall_s"), ("<=", 1.1)),
        ("download", "peak RSS: apiclient request -o FILE / curl", ("download", "cli_file", "rss_kib"),
         ("download", "curl_file", "rss_kib"), None),
        ("plain", "req/s: apiclient run of 10,000 GETs / libcurl keep-alive", ("plain", "cli", "rps"),
         ("get", "keep", "rps"), (">=", 0.9)),
        ("jobs", "wall: --jobs 8 / slowest collection alone", ("jobs", "cli", "wall_s"), ("jobs", "single", "wall_s"),
         ("<=", 1.3)),
        ("jobs", "wall: newman one after another / --jobs 8", ("jobs", "newman", "wall_s"), ("jobs", "cli", "wall_s"),
         (">=", 6)),
        ("jobs", "peak memory, all processes: --jobs 8 / one collection's run", ("jobs", "cli", "rss_kib"),
         ("jobs", "single", "rss_kib"), ("<=", 4)),
        ("run", "wall: newman / apiclient run", ("run", "newman", "wall_s"), ("run", "cli", "wall_s"), (">=", 30)),
        ("run", "peak RSS: newman / apiclient run", ("run", "newman", "rss_kib"), ("run", "cli", "rss_kib"), (">=", 10)),
        ("run", "wall: newman / apiclient run --no-history", ("run", "newman", "wall_s"), ("run", "cli_nohist", "wall_s"),
         (">=", 30)),
        ("run", "peak RSS: newman / ... --no-history", ("run", "newman", "rss_kib"), ("run", "cli_nohist", "rss_kib"),
         (">=", 10)),
        ("scripts", "wall: newman / apiclient run", ("scripts", "newman", "wall_s"), ("scripts", "cli", "wall_s"),
         ("every round >=", 40)),
        ("scripts", "peak RSS: newman / apiclient run", ("scripts", "newman", "rss_kib"), ("scripts", "cli", "rss_kib"),
         (">=", 10)),
        ("scripts", "wall: apiclient run with scripts / without", ("scripts", "cli", "wall_s"),
         ("scripts", "cli_plain", "wall_s"), None),
        ("floor", "script cost per request, wall: sandbox / floor", ("floor", "sandbox", "time_s"),
         ("floor", "floor", "time_s"), ("<=", 1.1)),
        ("floor", "script cost per request, instructions (callgrind): sandbox / floor", ("floor", "sandbox", "instr"),
         ("floor", "floor", "instr"), ("<=", 1.1)),
        ("reports", "peak RSS: -r json,junit / no report", ("reports", "json_junit", "rss_kib"),
         ("reports", "none", "rss_kib"), ("<=", 1.5)),
        ("reports", "wall: -r json,junit / no report", ("reports", "json_junit", "wall_s"), ("reports", "none", "wall_s"),
         None),
        ("import", "time: api_import_postman / yyjson", ("import", "api", "time_s"), ("import", "yyjson", "time_s"),
         ("<=", 3)),
        ("import", "time: SDK / api_import_postman", ("import", "sdk", "time_s"), ("import", "api", "time_s"),
         (">=", 10)),
        ("query", "time: api_json_query / yyjson parse", ("query", "api", "time_s"), ("query", "yyjson", "time_s"),
         ("<=", 1.5)),
        ("query", "time: jq / api_json_query", ("query", "jq", "time_s"), ("query", "api", "time_s"), (">=", 5)),
        ("subst", "ns per byte: 16 MiB / 1 MiB", ("subst", "16m", "ns_per_byte"), ("subst", "1m", "ns_per_byte"),
         ("within", 0.20)),
        ("load", "wall: 100,000 variables / 10,000", ("load", "100k", "wall_s"), ("load", "10k", "wall_s"), ("<=", 15)),
        ("history", "time: add / durable write alone", ("history", "add", "time_s"), ("history", "write", "time_s"),
         None),
    ]


def fmt_figure(value, figure):
    if figure == "rps":
        return "%s req/s" % format(round(value), ",")
    if figure in ("wall_s", "time_s", "first_s"):
        if value >= 1:
            return "%.2f s" % value
        if value >= 1e-3:
            return "%.1f ms" % (value * 1e3)
        if value >= 1e-6:
            return "%.0f us" % (value * 1e6)
        return "%.0f ns" % (value * 1e9)
    if figure.endswith("_kib"):
        return "%.1f MiB" % (value / 1024) if abs(value) >= 1024 else "%.0f KiB" % value
    if figure == "ns_per_byte":
        return "%.2f ns/B" % value
    if figure == "instr":
        return "%sk instr" % format(round(value / 1000), ",")
    return "%g" % value


def judge(goal, ratio, ratios=None):
    if goal is None:
        return "-", "(report)"
    kind, x = goal
    if kind == "every round >=":
        return ("met" if min(ratios or [ratio]) >= x else "MISSED"), ">= %g every round" % x
    if kind == ">=":
        return ("met" if ratio >= x else "MISSED"), ">= %g" % x
    if kind == "<=":
        return ("met" if ratio <= x else "MISSED"), "<= %g" % x
    return ("met" if abs(ratio - 1) <= x else "MISSED"), "1 +/- %g" % x


def spread(values):
    """Range of values as a percentage of their median."""
    med = statistics.median(values)
    return 100.0 * (max(values) - min(values)) / med if med else 0.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--url", required=True)
    ap.add_argument("--node-modules", required=True)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--only", default="", help="comma-separated workload keys")
    ap.add_argument("--results", default="", help="write the figures and the table here (JSON and .md)")
    args = ap.parse_args()

    b = Bench(args)
    wls = workloads(b)
    only = set(filter(None, args.only.split(",")))
    if only:
        wls = [w for w in wls if w[0] in only]
    figures = {}       # (workload, contender) -> [figures per round]
    missing = {}       # (workload, contender) -> reason
    started = time.time()
    for rnd in range(args.rounds):
        for wkey, title, units in wls:
            k = rnd % len(units)
            for unit in units[k:] + units[:k]:
                if unit[0] == "proc":
                    _, ckey, label, runner = unit
                    if (wkey, ckey) in missing:
                        continue
                    try:
                        figures.setdefault((wkey, ckey), []).append(runner())
                    except Unavailable as e:
                        missing[(wkey, ckey)] = str(e)
                        figures.pop((wkey, ckey), None)
                    continue
                _, reps, members, together = unit
                live = [m for m in members if (wkey, m[0]) not in missing]
                if not live:
                    continue
                groups = [live] if together else [[m] for m in (live[k % len(live):] + live[:k % len(live)])]
                found = {}
                for group in groups:
                    try:
                        found.update(b.gbench_group([m[2] for m in group], reps))
                    except Unavailable as e:
                        found.update({m[2]: e for m in group})
                for ckey, label, name, extract in live:
                    runs = found.get(name) or Unavailable("%s did not run" % name)
                    if isinstance(runs, Unavailable):
                        missing[(wkey, ckey)] = str(runs)
                        figures.pop((wkey, ckey), None)
                    else:
                        figures.setdefault((wkey, ckey), []).append(median_figures([extract(r) for r in runs]))
        print("bench: round %d of %d done (%.0f s)" % (rnd + 1, args.rounds, time.time() - started),
              file=sys.stderr, flush=True)

    def per_round(w, c, f):
        return [r[f] for r in figures.get((w, c), [])]

    rows = []
    for wkey, what, num, den, goal in ratio_rows():
        if only and wkey not in only:
            continue
        n, d = per_round(*num), per_round(*den)
        title = next((t for k, t, _ in workloads(b) if k == wkey), wkey)
        if not n or not d:
            why = missing.get(num[:2]) or missing.get(den[:2]) or "not run"
            rows.append([title, what, "n/a", "n/a", "n/a", judge(goal, 1)[1], "n/a: " + why[:80]])
            continue
        ratios = [x / y for x, y in zip(n, d) if y]
        med = statistics.median(ratios)
        verdict, goal_text = judge(goal, med, ratios)
        rows.append([title, what,
                     "%s (%.0f%%)" % (fmt_figure(statistics.median(n), num[2]), spread(n)),
                     "%s (%.0f%%)" % (fmt_figure(statistics.median(d), den[2]), spread(d)),
                     "%.2f (%.2f-%.2f)" % (med, min(ratios), max(ratios)), goal_text, verdict])
    if not only or "scripts" in only:
        w, p = per_round("scripts", "cli", "wall_s"), per_round("scripts", "cli_plain", "wall_s")
        if w and p:
            costs = [(x - y) / RUN_REQUESTS for x, y in zip(w, p)]
            rows.append(["the same with scripts (pre-request + 3 pm.test)", "scripts' cost per request (with - without)",
                         "%s (%s-%s)" % (fmt_figure(statistics.median(costs), "time_s"),
                                         fmt_figure(min(costs), "time_s"), fmt_figure(max(costs), "time_s")),
                         "-", "-", "(report)", "-"])
    if not only or "download" in only:
        peaks = per_round("download", "cli_file", "rss_kib") + per_round("download", "cli_null", "rss_kib")
        if peaks:
            rows.append(["a 1 GiB download", "peak RSS of apiclient request -o (FILE and /dev/null)",
                         "%s (max %s)" % (fmt_figure(statistics.median(peaks), "rss_kib"), fmt_figure(max(peaks), "rss_kib")),
                         "-", "-", "< 32 MiB", "met" if max(peaks) < 32 * 1024 else "MISSED"])
    if not only or "memory" in only:
        g = per_round("memory", "api", "growth_kib")
        if g:
            med = statistics.median(g)
            base = statistics.median(per_round("memory", "api", "after_100_kib"))
            rows.append(["memory over 10,000 requests", "peak RSS growth after the first 100",
                         "%s (max %s)" % (fmt_figure(med, "growth_kib"), fmt_figure(max(g), "growth_kib")),
                         "at 100: %s" % fmt_figure(base, "after_100_kib"), "-", "< 1 MiB",
                         "met" if max(g) < 1024 else "MISSED"])
        else:
            rows.append(["memory over 10,000 requests", "peak RSS growth after the first 100", "n/a", "n/a", "n/a",
                         "< 1 MiB", "n/a: " + missing.get(("memory", "api"), "not run")[:80]])

    header = ["workload", "ratio", "numerator (spread)", "denominator (spread)", "ratio median (min-max)", "goal",
              "verdict"]
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    line = lambda r: "  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip()
    print()
    print("Benchmark ratios: %d rounds, %d cores, %s" % (args.rounds, os.cpu_count(), time.strftime("%Y-%m-%d")))
    print(line(header))
    print(line(["-" * w for w in widths]))
    for r in rows:
        print(line(r))
    print()
    print("Figures (median over the rounds, spread = (max - min) / median):")
    for wkey, title, units in wls:
        for ckey, label in contender_labels(units):
            rs = figures.get((wkey, ckey))
            if not rs:
                print("  %-38s %-34s n/a (%s)" % (title, label, missing.get((wkey, ckey), "not run")[:100]))
                continue
            parts = []
            for f in rs[0]:
                vals = [r[f] for r in rs]
                parts.append("%s %s (%.0f%%)" % (f, fmt_figure(statistics.median(vals), f), spread(vals)))
            print("  %-38s %-34s %s" % (title, label, ", ".join(parts)))

    if args.results:
        with open(args.results + ".json", "w") as f:
            json.dump({"rounds": args.rounds, "cores": os.cpu_count(), "date": time.strftime("%Y-%m-%d"),
                       "figures": {"%s/%s" % k: v for k, v in figures.items()},
                       "missing": {"%s/%s" % k: v for k, v in missing.items()}, "table": rows}, f, indent=1)
        with open(args.results + ".md", "w") as f:
            f.write("| " + " | ".join(header) + " |\n|" + "---|" * len(header) + "\n")
            for r in rows:
                f.write("| " + " | ".join(str(c) for c in r) + " |\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
