// A long run: 10,000 sequential requests in one process, each with
// substitution in its URL, headers and body and each recorded in the history
// of a storage directory. After the first hundred requests the process has
// all it will ever need: from there to the end the number of open file
// descriptors must stay the same and the heap in use must not grow beyond a
// generous margin (the history reaches its 500 entries on the way).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "apiclient.h"
#include "rel_util.h"
#include "servers.h"
#include "util.h"

namespace {

// The test server in a process of its own, so that its sockets, threads and
// heap are not counted with the library's.
class ServerProcess {
public:
    ServerProcess() {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            testsupport::HttpServer server;
            int port = server.port();
            ssize_t ignored = ::write(fds[1], &port, sizeof port);
            (void)ignored;
            ::close(fds[1]);
            for (;;) ::pause();
        }
        ::close(fds[1]);
        if (::read(fds[0], &port_, sizeof port_) != static_cast<ssize_t>(sizeof port_)) port_ = 0;
        ::close(fds[0]);
    }
    ~ServerProcess() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// 10,000 by default; 1,000 under valgrind, where the heap is not measured
// and the descriptors and the history's cap of 500 are proven as well by
// fewer requests at a tenth of the time.
int requests_from_env() {
    const char *v = std::getenv("AC_LONG_RUN_REQUESTS");
    int n = v ? std::atoi(v) : 0;
    if (n > 0) return n;
    return rel::under_valgrind() ? 1000 : 10000;
}

TEST(LongRun, NoGrowthOfDescriptorsOrMemory) {
    const int total = requests_from_env();
    ServerProcess server;
    ASSERT_GT(server.port(), 0);
    testsupport::TempDir dir(true);
    ASSERT_EQ(api_init(dir.path().c_str()), 1);
    ASSERT_EQ(api_env_set("base", server.url().c_str()), 1);
    ASSERT_EQ(api_env_set("token", "t0ken"), 1);

    size_t heap_at_100 = 0, heap_peak = 0;
    int fds_at_100 = 0, fds_peak = 0;
    for (int i = 0; i < total; ++i) {
        ASSERT_EQ(api_env_set("n", std::to_string(i).c_str()), 1);
        const std::string config =
            R"({"url":"{{base}}/echo?i={{n}}","method":"POST","body":"request {{n}} of {{token}}",)"
            R"("headers":{"X-N":"{{n}}"},"auth":{"type":"bearer","token":"abc"}})";
        ASSERT_EQ(api_request(config.c_str()), 1) << i << ": " << api_last_error();
        ASSERT_EQ(api_response_status(), 200) << i;
        ASSERT_EQ(std::string(api_json_query("$.body")), "\"request " + std::to_string(i) + " of t0ken\"") << i;
        api_history_add(config.c_str());
        if (i % 1000 == 0) { ASSERT_NE(std::string(api_history_list_json(1)).find("{{base}}/echo?i={{n}}"), std::string::npos) << i; }
        if (i == 99) {
            heap_at_100 = rel::heap_in_use();
            fds_at_100 = rel::open_fd_count();
        }
        if (i >= 99) {
            heap_peak = std::max(heap_peak, rel::heap_in_use());
            fds_peak = std::max(fds_peak, rel::open_fd_count());
        }
    }
    EXPECT_EQ(api_history_count(), total < 500 ? total : 500);
    if (total >= 100) {
        EXPECT_LE(fds_peak, fds_at_100) << "descriptors grew";
        if (!rel::under_valgrind()) {
            EXPECT_LT(heap_peak, heap_at_100 + 2 * 1024 * 1024) << "heap grew from " << heap_at_100 << " to " << heap_peak;
        }
    }
    std::string figure = std::to_string(total) + " requests: open descriptors " + std::to_string(fds_at_100) +
                         " after 100, at most " + std::to_string(fds_peak) + " after; heap " +
                         std::to_string(heap_at_100 / 1024) + " KiB after 100, at most " +
                         std::to_string(heap_peak / 1024) + " KiB after";
    rel::record_figure("long-run", figure);
    std::printf("[ figures  ] %s\n", figure.c_str());
    api_cleanup();
}

}  // namespace
