// Library state, lifecycle, the accessors of the last response and the
// exported shells of the request engine; api_request as its list of steps.
#include <cstdarg>
#include <cstring>

#include <sys/stat.h>

#include <curl/curl.h>

#include "apiclient.h"
#include "auth.h"
#include "boundary.h"
#include "history.h"
#include "platform.h"
#include "redirect.h"
#include "request.h"
#include "response.h"
#include "share.h"
#include "text.h"
#ifdef APICLIENT_TEST_HOOKS
#include "curl_seam.h"  // test builds: libcurl allocates through the seam too
#endif

extern "C" {
char g_last_error[2048] = "";
char g_storage_dir[1024] = "";
int g_initialized = 0;
char *g_response_body = nullptr;
size_t g_response_body_len = 0;
size_t g_response_body_cap = 0;
char *g_response_headers_json = nullptr;
int g_response_status = 0;
char g_response_time_json[512] = "{}";
}

namespace {

using ac::Prep;

const char kEmptyBody[] = "";
constexpr long kStreamBufferSize = 524288;
const char kEmptyHeaders[] = "{}";

// A storage directory holds tokens and passwords in its files: it is created
// private, and one that another user owns or may write into (a shared 1777
// folder among them) is refused, as is such a history file in it, as ssh
// does for its keys. One that does not exist and cannot be created is taken:
// nothing is then written there.
bool storage_is_private(const char *dir) {
    ::mkdir(dir, 0700);  // an existing directory is fine
    bool exists = false;
    if (!ac::path_is_private(dir, exists)) {
        ac_set_error("api_init: storage directory '%s' is not private", dir);
        return false;
    }
    char history[sizeof g_storage_dir + 16];
    if (exists && ac::history_path(dir, history, sizeof history) && !ac::path_is_private(history, exists)) {
        ac_set_error("api_init: history file '%s' is not private", history);
        return false;
    }
    return true;
}

int init(const char *storage_dir) {
    ac_clear_error();
    char dir[sizeof g_storage_dir] = "";
    if (storage_dir && *storage_dir) {
        ac::copy_cut(dir, sizeof dir, storage_dir);
        if (!storage_is_private(dir)) return 0;  // nothing else changes
    }
#ifdef APICLIENT_TEST_HOOKS
    CURLcode rc = ac::curl_global_init_seam(CURL_GLOBAL_ALL);
#else
    CURLcode rc = curl_global_init(CURL_GLOBAL_ALL);
#endif
    if (rc != CURLE_OK) {
        ac_set_error("api_init: curl_global_init failed (%d)", static_cast<int>(rc));
        return 0;
    }
    // Recorded only now: the history in memory is always the one loaded for
    // the directory it is written to, never another one's.
    std::memcpy(g_storage_dir, dir, sizeof dir);
    ac_env_init();
    ac_history_init();
    ac_collection_init();
    g_initialized = 1;
    return 1;
}

void cleanup() {
    ac::free_response();
    ac_env_cleanup();
    ac_history_cleanup();
    ac_collection_cleanup();
    ac::drop_share();  // before libcurl's global state goes
    if (g_initialized == 1) {
        curl_global_cleanup();
        g_initialized = 0;
    }
    g_storage_dir[0] = '\0';
    ac_clear_error();
}

int request(const char *config_json, api_body_writer writer, void *writer_data) {
    ac_clear_error();
    ac::clear_response();
    if (!g_initialized) init(nullptr);

    ac::RequestObject req;
    if (ac::read_request_object(config_json, req) == Prep::failed) return 0;
    ac::Transfer transfer;
    if (ac::open_transfer(req, transfer) == Prep::failed) return 0;
    if (ac::prepare_body(req, transfer) == Prep::failed) return 0;
    if (ac::build_headers(req, transfer) == Prep::failed) return 0;
    if (ac::apply_auth(req, transfer) == Prep::failed) return 0;
    if (ac::set_request_options(req, transfer) == Prep::failed) return 0;
    if (ac::join_share(req, transfer) == Prep::failed) return 0;
    ac::ResponseCapture response;
    response.limit = req.max_response_bytes;
    response.follows_redirects = req.follow_redirects != 0;
    response.writer = writer;
    response.writer_data = writer_data;
    if (!response.attach(transfer.easy.get())) return 0;
    if (req.request_head && !response.record_request_head(transfer.easy.get())) return 0;
    // A streamed body comes in pieces larger than curl's own.
    if (writer && transfer.set(CURLOPT_BUFFERSIZE, kStreamBufferSize) == Prep::failed) return 0;

    int ok = ac::perform_transfer(req, transfer, response) == Prep::ok ? 1 : 0;
    // A streamed body is never held, whatever stopped it.
    if (writer && g_response_body) {
        g_response_body[0] = '\0';
        g_response_body_len = 0;
    }
    return ok;
}

}  // namespace

extern "C" {

int api_init(const char *storage_dir) {
    return ac::c_boundary("api_init", 0, [&] { return init(storage_dir); });
}

void api_cleanup(void) {
    ac::c_boundary_void([] { cleanup(); });
}

const char *api_last_error(void) {
    return ac::c_boundary<const char *>(nullptr, g_last_error, [] { return g_last_error; });
}

void ac_set_error(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    ac::c_boundary_void([&] {
        if (!fmt)
            g_last_error[0] = '\0';
        else
            ac::vformat_cut(g_last_error, sizeof g_last_error, fmt, args);
    });
    va_end(args);
}

void ac_clear_error(void) {
    ac::c_boundary_void([] { g_last_error[0] = '\0'; });
}

int api_request(const char *config_json) {
    return ac::c_boundary("api_request", 0, [&] { return request(config_json, nullptr, nullptr); });
}

int api_request_stream(const char *config_json, api_body_writer write_fn, void *userdata) {
    return ac::c_boundary("api_request", 0, [&] { return request(config_json, write_fn, userdata); });
}

const char *api_response_body(void) {
    return ac::c_boundary<const char *>(nullptr, kEmptyBody,
                                        [] { return g_response_body ? g_response_body : kEmptyBody; });
}

const char *api_response_headers_json(void) {
    return ac::c_boundary<const char *>(
        nullptr, kEmptyHeaders, [] { return g_response_headers_json ? g_response_headers_json : kEmptyHeaders; });
}

int api_response_status(void) {
    return ac::c_boundary(nullptr, 0, [] { return g_response_status; });
}

const char *api_response_info_json(void) {
    return ac::c_boundary<const char *>(nullptr, kEmptyHeaders, [] { return ac::response_info_json(); });
}

const char *api_response_reason(void) {
    return ac::c_boundary<const char *>(nullptr, kEmptyBody, [] { return ac::response_reason(); });
}

const char *api_response_time_json(void) {
    return ac::c_boundary<const char *>(nullptr, g_response_time_json, [] { return g_response_time_json; });
}

}  // extern "C"
