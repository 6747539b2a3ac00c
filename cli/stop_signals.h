// SIGINT and SIGTERM handled by a function of the command's own while an
// object lives, the earlier handling restored when it goes.
#ifndef APICLIENT_CLI_STOP_SIGNALS_H
#define APICLIENT_CLI_STOP_SIGNALS_H

#include <csignal>

namespace cli {

class StopSignals {
public:
    // flags: SA_RESTART to resume system calls the signal cuts, 0 to have
    // them fail with EINTR (for a caller that waits and must act on it).
    StopSignals(void (*handler)(int), int flags) {
        struct sigaction sa {};
        sa.sa_handler = handler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = flags;
        sigaction(SIGINT, &sa, &old_int_);
        sigaction(SIGTERM, &sa, &old_term_);
    }
    ~StopSignals() {
        sigaction(SIGINT, &old_int_, nullptr);
        sigaction(SIGTERM, &old_term_, nullptr);
    }
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

private:
    struct sigaction old_int_ {}, old_term_ {};
};

}  // namespace cli

#endif
