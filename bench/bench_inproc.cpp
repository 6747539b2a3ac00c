// In-process figures of the benchmark workloads, side by side with their
// baselines, measured with Google Benchmark. Each benchmark is run alone in a
// fresh process by bench/run.py (--benchmark_filter), round after round.
//
// Inputs come from the environment that bench/run.py sets:
//   BENCH_URL   base URL of the loopback nginx, e.g. http://127.0.0.1:18080
//   BENCH_DATA  folder written by bench/gen_data.py
//   BENCH_WORK  scratch folder (history storage directories)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <yyjson.h>

#include "apiclient.h"
#include "plain_curl.h"

namespace {

std::string env_or(const char *name, const char *fallback) {
    const char *v = std::getenv(name);
    return v && *v ? v : fallback;
}

const std::string &base_url() {
    static const std::string url = env_or("BENCH_URL", "http://127.0.0.1:18080");
    return url;
}
const std::string &data_dir() {
    static const std::string dir = env_or("BENCH_DATA", "bench-data");
    return dir;
}
const std::string &work_dir() {
    static const std::string dir = env_or("BENCH_WORK", "/tmp");
    return dir;
}

std::string read_whole(const std::string &path) {
    std::string out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

// Peak resident set size of this process so far, in KiB (VmHWM).
long peak_rss_kib() {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    std::fclose(f);
    return kib;
}

constexpr int kWarmupRequests = 20;

// ---- 2,000 sequential GETs of a 1 KiB resource ----------------------------

void get_api_request(benchmark::State &state) {
    const std::string config = "{\"url\":\"" + base_url() + "/1k.bin\"}";
    api_init(nullptr);
    for (int i = 0; i < kWarmupRequests; ++i) api_request(config.c_str());
    for (auto _ : state) {
        if (!api_request(config.c_str()) || api_response_status() != 200 || g_response_body_len != 1024) {
            state.SkipWithError(api_last_error());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    api_cleanup();
}

// The same loop with "keep_alive": 1, so that every request reuses the
// connection of the one before through the library's share object.
void get_api_request_keepalive(benchmark::State &state) {
    const std::string config = "{\"url\":\"" + base_url() + "/1k.bin\",\"keep_alive\":1}";
    api_init(nullptr);
    for (int i = 0; i < kWarmupRequests; ++i) api_request(config.c_str());
    for (auto _ : state) {
        if (!api_request(config.c_str()) || api_response_status() != 200 || g_response_body_len != 1024) {
            state.SkipWithError(api_last_error());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    api_cleanup();
}

template <int (*Get)(const char *)>
void get_plain(benchmark::State &state) {
    const std::string url = base_url() + "/1k.bin";
    curl_global_init(CURL_GLOBAL_ALL);
    for (int i = 0; i < kWarmupRequests; ++i) Get(url.c_str());
    for (auto _ : state) {
        if (!Get(url.c_str()) || plain_body_len() != 1024) {
            state.SkipWithError("plain libcurl GET failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    plain_release();
    curl_global_cleanup();
}

// ---- importing the 2,000-request Postman collection -----------------------

// Every benchmark of large buffers does one untimed call first: the figures
// are those of a process that has done the work before (the allocator's
// thresholds set, its heap grown), for the library and its baseline alike.

void import_api(benchmark::State &state) {
    const std::string path = data_dir() + "/collection.json";
    api_init(nullptr);
    api_import_postman(path.c_str());
    for (auto _ : state) {
        if (!api_import_postman(path.c_str()) || api_collection_count() != 2000) {
            state.SkipWithError(*api_last_error() ? api_last_error() : "import gave no 2,000 requests");
            break;
        }
    }
    api_cleanup();
}

// What an importer cannot do without: read the file, parse it, and visit
// every member that the import reads (an explicit stack, no recursion).
size_t walk_postman(yyjson_val *items) {
    size_t requests = 0, touched = 0;
    std::vector<yyjson_val *> stack{items};
    while (!stack.empty()) {
        yyjson_val *arr = stack.back();
        stack.pop_back();
        size_t idx, max;
        yyjson_val *el;
        yyjson_arr_foreach(arr, idx, max, el) {
            if (!yyjson_is_obj(el)) continue;
            touched += yyjson_get_len(yyjson_obj_get(el, "name"));
            yyjson_val *sub = yyjson_obj_get(el, "item");
            if (yyjson_is_arr(sub)) {
                stack.push_back(sub);
                continue;
            }
            yyjson_val *req = yyjson_obj_get(el, "request");
            if (!yyjson_is_obj(req)) continue;
            ++requests;
            touched += yyjson_get_len(yyjson_obj_get(req, "method"));
            yyjson_val *url = yyjson_obj_get(req, "url");
            if (yyjson_is_obj(url)) url = yyjson_obj_get(url, "raw");
            touched += yyjson_get_len(url);
            size_t hi, hmax;
            yyjson_val *h;
            yyjson_arr_foreach(yyjson_obj_get(req, "header"), hi, hmax, h) {
                touched += yyjson_get_len(yyjson_obj_get(h, "key")) + yyjson_get_len(yyjson_obj_get(h, "value"));
            }
            yyjson_val *body = yyjson_obj_get(req, "body");
            touched += yyjson_get_len(yyjson_obj_get(body, "mode")) + yyjson_get_len(yyjson_obj_get(body, "raw"));
            yyjson_val *auth = yyjson_obj_get(req, "auth");
            const char *type = yyjson_get_str(yyjson_obj_get(auth, "type"));
            if (type) {
                size_t pi, pmax;
                yyjson_val *p;
                yyjson_arr_foreach(yyjson_obj_get(auth, type), pi, pmax, p) {
                    touched += yyjson_get_len(yyjson_obj_get(p, "key")) + yyjson_get_len(yyjson_obj_get(p, "value"));
                }
            }
        }
    }
    benchmark::DoNotOptimize(touched);
    return requests;
}

// Reads the whole file into one buffer of its size, as the library does.
char *read_exact(const char *path, size_t *len) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return nullptr;
    struct stat st {};
    char *buf = nullptr;
    if (::fstat(fileno(f), &st) == 0 && (buf = static_cast<char *>(std::malloc(static_cast<size_t>(st.st_size) + 1)))) {
        *len = std::fread(buf, 1, static_cast<size_t>(st.st_size), f);
        buf[*len] = '\0';
    }
    std::fclose(f);
    return buf;
}

size_t bare_import(const char *path) {
    size_t len = 0;
    char *text = read_exact(path, &len);
    yyjson_doc *doc = text ? yyjson_read(text, len, 0) : nullptr;
    size_t n = doc ? walk_postman(yyjson_obj_get(yyjson_doc_get_root(doc), "item")) : 0;
    yyjson_doc_free(doc);
    std::free(text);
    return n;
}

void import_yyjson(benchmark::State &state) {
    const std::string path = data_dir() + "/collection.json";
    bare_import(path.c_str());
    for (auto _ : state) {
        if (bare_import(path.c_str()) != 2000) {
            state.SkipWithError("bare parse found no 2,000 requests");
            break;
        }
    }
}

// ---- one query on a 10 MiB JSON body --------------------------------------

const char kQueryPath[] = "$.data.users[1000].address.city";

void query_api(benchmark::State &state) {
    const std::string config = "{\"url\":\"" + base_url() + "/big.json\"}";
    api_init(nullptr);
    if (!api_request(config.c_str()) || api_response_status() != 200) {
        state.SkipWithError(api_last_error());
        api_cleanup();
        return;
    }
    api_json_query(kQueryPath);
    for (auto _ : state) {
        const char *value = api_json_query(kQueryPath);
        if (std::strcmp(value, "\"City-91\"") != 0) {
            state.SkipWithError(*api_last_error() ? api_last_error() : "query gave a wrong value");
            break;
        }
    }
    state.counters["body_bytes"] = static_cast<double>(g_response_body_len);
    api_cleanup();
}

void query_yyjson(benchmark::State &state) {
    static const std::string body = read_whole(data_dir() + "/www/big.json");
    yyjson_doc_free(yyjson_read(body.data(), body.size(), 0));
    for (auto _ : state) {
        yyjson_doc *doc = yyjson_read(body.data(), body.size(), 0);
        if (!doc) {
            state.SkipWithError("bare parse failed");
            break;
        }
        benchmark::DoNotOptimize(yyjson_doc_get_root(doc));
        yyjson_doc_free(doc);
    }
    state.counters["body_bytes"] = static_cast<double>(body.size());
}

// ---- substitution of 1 MiB and 16 MiB texts with 1,000 placeholders -------

constexpr int kPlaceholders = 1000;

// A text of about size bytes: filler with kPlaceholders placeholders spread
// evenly, each naming one of the kPlaceholders variables.
std::string subst_text(size_t size) {
    std::string text;
    text.reserve(size + 64);
    const std::string filler = "The quick brown fox jumps over the lazy dog; {not a placeholder} ";
    size_t gap = size / kPlaceholders;
    for (int i = 0; i < kPlaceholders; ++i) {
        char ph[32];
        std::snprintf(ph, sizeof ph, "{{var%04d}}", i);
        text += ph;
        size_t until = static_cast<size_t>(i + 1) * gap;
        while (text.size() < until) text.append(filler, 0, std::min(filler.size(), until - text.size()));
    }
    return text;
}

void subst(benchmark::State &state) {
    const size_t size = static_cast<size_t>(state.range(0)) << 20;
    api_init(nullptr);
    for (int i = 0; i < kPlaceholders; ++i) {
        char name[32], value[32];
        std::snprintf(name, sizeof name, "var%04d", i);
        std::snprintf(value, sizeof value, "value-%04d", i);
        api_env_set(name, value);
    }
    // Made once per size and kept across repetitions, so that a repetition
    // measures calls in their steady state, not the building of the input.
    static std::string texts[2];
    std::string &text = texts[size > (1u << 20)];
    if (text.empty()) text = subst_text(size);
    for (auto _ : state) {
        char *out = ac_env_substitute(text.c_str());
        if (!out || std::strncmp(out, "value-0000", 10) != 0) {
            std::free(out);
            state.SkipWithError("substitution gave a wrong text");
            break;
        }
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["text_bytes"] = static_cast<double>(text.size());
    api_cleanup();
}

// ---- 500 history adds into a full history ----------------------------------

constexpr int kHistoryMax = 500;

std::string history_entry(int i) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "{\"method\":\"POST\",\"url\":\"http://127.0.0.1:18080/api/orders/%d?trace=%d\",\"status\":200}", i,
                  i);
    return buf;
}

std::string fresh_storage_dir(const char *tag) {
    std::string dir = work_dir() + "/" + tag + "-" + std::to_string(getpid());
    ::mkdir(dir.c_str(), 0755);
    std::remove((dir + "/history.json").c_str());
    return dir;
}

void fill_history() {
    for (int i = 0; i < kHistoryMax; ++i) api_history_add(history_entry(i).c_str());
}

void history_add(benchmark::State &state) {
    const bool with_storage = state.range(0) != 0;
    const std::string dir = with_storage ? fresh_storage_dir("history") : "";
    api_init(with_storage ? dir.c_str() : nullptr);
    fill_history();
    std::vector<std::string> entries;
    for (int i = 0; i < kHistoryMax; ++i) entries.push_back(history_entry(kHistoryMax + i));
    size_t next = 0;
    for (auto _ : state) api_history_add(entries[next++ % entries.size()].c_str());
    if (api_history_count() != kHistoryMax) state.SkipWithError("history is not full");
    if (with_storage) {
        struct stat st {};
        ::stat((dir + "/history.json").c_str(), &st);
        state.counters["file_bytes"] = static_cast<double>(st.st_size);
    }
    api_cleanup();
    if (with_storage) {
        std::remove((dir + "/history.json").c_str());
        ::rmdir(dir.c_str());
    }
}

// The durable write alone: the same history file, replaced atomically.
void history_write(benchmark::State &state) {
    const std::string dir = fresh_storage_dir("history-write");
    api_init(dir.c_str());
    fill_history();
    const std::string path = dir + "/history.json";
    const std::string text = read_whole(path);
    for (auto _ : state) {
        if (!ac_write_file_atomic(path.c_str(), text.data(), text.size())) {
            state.SkipWithError("atomic write failed");
            break;
        }
    }
    state.counters["file_bytes"] = static_cast<double>(text.size());
    api_cleanup();
    std::remove(path.c_str());
    ::rmdir(dir.c_str());
}

// ---- memory over 10,000 requests --------------------------------------------

void memory_requests(benchmark::State &state) {
    const std::string config = "{\"url\":\"" + base_url() + "/1k.bin\"}";
    api_init(nullptr);
    long after_first = 0, after_all = 0;
    for (auto _ : state) {
        int i = 0;
        for (; i < 100; ++i)
            if (!api_request(config.c_str())) break;
        after_first = peak_rss_kib();
        for (; i < 10000; ++i)
            if (!api_request(config.c_str())) break;
        after_all = peak_rss_kib();
        if (i != 10000) state.SkipWithError(api_last_error());
    }
    state.counters["peak_rss_after_100_kib"] = static_cast<double>(after_first);
    state.counters["peak_rss_after_10000_kib"] = static_cast<double>(after_all);
    state.counters["growth_kib"] = static_cast<double>(after_all - after_first);
    api_cleanup();
}

}  // namespace

// Iterations are per repetition: bench/run.py asks for repetitions (2,000
// GETs = 20 repetitions of 100), and runs the request loops in one process
// with --benchmark_enable_random_interleaving, so that what disturbs the
// machine falls on all of them alike; the others run one process each.
#define BENCH_REAL(fn, name, iters, unit) \
    BENCHMARK(fn)->Name(name)->Iterations(iters)->UseRealTime()->Unit(benchmark::unit)

BENCH_REAL(get_api_request, "get/api_request", 100, kMicrosecond);
BENCH_REAL(get_api_request_keepalive, "get/api_request_keepalive", 100, kMicrosecond);
BENCH_REAL(get_plain<plain_get_new_handle>, "get/libcurl_new_handle", 100, kMicrosecond);
BENCH_REAL(get_plain<plain_get_kept_handle>, "get/libcurl_keepalive", 100, kMicrosecond);
BENCH_REAL(import_api, "import/api_import_postman", 2, kMillisecond);
BENCH_REAL(import_yyjson, "import/yyjson_parse_walk", 2, kMillisecond);
BENCH_REAL(query_api, "query/api_json_query", 2, kMillisecond);
BENCH_REAL(query_yyjson, "query/yyjson_parse", 2, kMillisecond);
BENCH_REAL(subst, "subst/1MiB", 16, kMillisecond)->Arg(1);
BENCH_REAL(subst, "subst/16MiB", 4, kMillisecond)->Arg(16);
BENCH_REAL(history_add, "history/add_full_storage", 50, kMicrosecond)->Arg(1);
BENCH_REAL(history_add, "history/add_full_memory", 50, kMicrosecond)->Arg(0);
BENCH_REAL(history_write, "history/durable_write", 50, kMicrosecond);
BENCH_REAL(memory_requests, "memory/10000_requests", 1, kMillisecond);

BENCHMARK_MAIN();
