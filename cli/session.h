// The library session of one command: api_init() with the storage directory
// through api_cleanup(), and how its requests are recorded in the history.
#ifndef APICLIENT_CLI_SESSION_H
#define APICLIENT_CLI_SESSION_H

#include <chrono>
#include <string>

#include "http_text.h"

namespace cli {

// One api_init() .. api_cleanup() span. With a storage directory the
// history is loaded; a history file that exists but cannot be taken is
// protected: nothing is recorded over it.
class Session {
public:
    // storage "" means no storage directory (history in memory only). The
    // directory must exist (see prepare_storage()).
    explicit Session(const std::string &storage, bool record_history);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Records one exchange in the history (status from the last response).
    // url is shown as written; a password in its user information is
    // replaced by ***.
    void record(const std::string &method, const std::string &url);
    // From here on, records reach the history file in batches: at most once
    // every kHistoryInterval, at flush() and when the session ends, instead
    // of one durable rewrite of the whole file per record (a crash loses the
    // records of the last interval at most). For long runs.
    void batch_history_writes();
    // Writes what a batch holds.
    void flush();
    // "" when the history file was taken, else why it was not.
    const std::string &history_problem() const { return history_problem_; }
    const std::string &storage() const { return storage_; }

private:
    static constexpr std::chrono::milliseconds kHistoryInterval{1000};

    std::string storage_;
    bool record_ = false;
    bool warned_ = false;
    bool batch_ = false;
    std::chrono::steady_clock::time_point last_write_ = std::chrono::steady_clock::now();
    std::string history_problem_;
};

// url with the password of its user information (scheme://user:pass@host)
// replaced by ***; any other URL unchanged.
using runner::mask_url_password;

}  // namespace cli

#endif
