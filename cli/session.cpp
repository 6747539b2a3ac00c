// The library session of one command and its history records, batched or
// one by one.
#include "session.h"

#include <cstdio>

#include <fmt/core.h>

#include "apiclient.h"
#include "failure.h"
#include "json_input.h"
#include "storage.h"

namespace cli {

Session::Session(const std::string &storage, bool record_history) : storage_(storage), record_(record_history) {
    if (!api_init(storage_.empty() ? nullptr : storage_.c_str())) {
        std::string message = library_error("api_init failed");
        api_cleanup();
        throw Failure(kExitInput, message);
    }
    // The library has read the history file; only one it could not take is
    // read again, for the reason.
    if (!storage_.empty() && !ac_history_file_whole()) {
        history_problem_ = check_history_file(storage_);
        if (history_problem_.empty())
            history_problem_ = fmt::format("'{}' could not be read whole", history_path(storage_));
    }
}

Session::~Session() {
    try {
        flush();
    } catch (...) {
    }
    api_cleanup();
}

void Session::record(const std::string &method, const std::string &url) {
    if (!record_) return;
    if (!history_problem_.empty()) {
        // Rewriting would replace the user's file with a one-entry history.
        if (!warned_) print_warning(history_problem_ + "; not recording history (move it away to start anew)");
        warned_ = true;
        return;
    }
    std::string shown = mask_url_password(url);
    util::MutDoc holder = util::new_object_doc();
    yyjson_mut_doc *doc = holder.get();
    yyjson_mut_val *root = yyjson_mut_doc_get_root(doc);
    yyjson_mut_obj_add_strncpy(doc, root, "method", method.data(), method.size());
    yyjson_mut_obj_add_strncpy(doc, root, "url", shown.data(), shown.size());
    // Status and time are fixed now: a batched record is added later.
    yyjson_mut_obj_add_int(doc, root, "status", api_response_status());
    yyjson_mut_obj_add_int(doc, root, "ts", static_cast<int64_t>(ac_now_secs()));
    std::string entry;
    try {
        entry = write_json(doc);
    } catch (const Failure &) {
        // a URL that is not UTF-8 cannot be kept
        entry = fmt::format("{{\"method\":\"GET\",\"status\":{}}}", api_response_status());
    }
    api_history_add(entry.c_str());
    if (batch_ && std::chrono::steady_clock::now() - last_write_ >= kHistoryInterval) flush();
}

void Session::batch_history_writes() {
    batch_ = true;
    api_history_hold(1);
}

void Session::flush() {
    if (!batch_) return;
    // The library rewrites the file once with what was held, and holds again.
    api_history_hold(0);
    api_history_hold(1);
    last_write_ = std::chrono::steady_clock::now();
}

}  // namespace cli
