// I/O faults under every writer of the library (the table of
// tests/support/writers.h: history file, collection file, Postman export): a
// full file system, a file-size limit, a read-only directory, a read-only
// file system, a sync of the new file that fails (the targets that cannot be
// files are tests/test_writers.cpp's). Each time the old file must be intact, no
// temporary file may be left, and the failure must be reported where the
// writer reports failures (the history never does, but keeps the new entry
// in memory); the history, which is not synced, writes through a failing
// sync. Each case runs in a child process, which may take a mount
// namespace, a resource limit or another user of its own.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "apiclient.h"
#include "platform.h"
#include "rel_util.h"
#include "util.h"
#include "writers.h"

namespace {

off_t rel_file_size(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

using testsupport::Writer;

// A fault, set up in the child around placing the old file. Returns "" when
// in place, "skip: ..." when this system cannot provide it.
struct Fault {
    const char *name;
    std::function<std::string(const std::string &dir, const std::function<bool()> &place_old)> arrange;
    bool arrange_sync_failure = false;  // fails the sync of the new file
};

// A private mount namespace: as root directly, otherwise through a user
// namespace in which this process is root. (Mount calls name a source and a
// type even where the kernel ignores them, for valgrind's sake.)
std::string enter_mount_namespace() {
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) == 0)
            return "";
        return std::string("skip: no mount namespace (") + std::strerror(errno) + ")";
    }
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return std::string("skip: no user namespace (") + std::strerror(errno) + ")";
    testsupport::write_text("/proc/self/setgroups", "deny");
    testsupport::write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    testsupport::write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    if (::mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("skip: mount namespace not private (") + std::strerror(errno) + ")";
    return "";
}

// Drops the rights that let root write anywhere.
std::string become_unprivileged() {
    if (::geteuid() != 0) return "";
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
        return std::string("skip: cannot leave root (") + std::strerror(errno) + ")";
    return "";
}

const Fault kFaults[] = {
    {"full file system",
     [](const std::string &dir, const std::function<bool()> &place_old) -> std::string {
         std::string ns = enter_mount_namespace();
         if (!ns.empty()) return ns;
         if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
             return std::string("skip: no tmpfs (") + std::strerror(errno) + ")";
         if (!place_old()) return "cannot place the old file";
         // Everything but about 16 KiB taken by the old file and ballast.
         std::string ballast_path = dir + "/ballast";
         FILE *b = std::fopen(ballast_path.c_str(), "wb");
         std::string block(4096, 'x');
         while (b && std::fwrite(block.data(), 1, block.size(), b) == block.size() && std::fflush(b) == 0) {
         }
         if (b) std::fclose(b);
         if (::truncate(ballast_path.c_str(), std::max<off_t>(0, rel_file_size(ballast_path) - 16384)) != 0)
             return "cannot size the ballast";
         return "";
     }},
    {"file-size limit",
     [](const std::string &, const std::function<bool()> &place_old) -> std::string {
         if (!place_old()) return "cannot place the old file";
         std::signal(SIGXFSZ, SIG_IGN);
         struct rlimit rl = {100 * 1024, 100 * 1024};
         return ::setrlimit(RLIMIT_FSIZE, &rl) == 0 ? "" : "setrlimit failed";
     }},
    {"read-only directory",
     [](const std::string &dir, const std::function<bool()> &place_old) -> std::string {
         if (!place_old()) return "cannot place the old file";
         // The unprivileged user of the case reads the old file back.
         for (const auto &e : std::filesystem::directory_iterator(dir)) ::chmod(e.path().c_str(), 0644);
         if (::chmod(dir.c_str(), 0555) != 0) return "chmod failed";
         return become_unprivileged();
     }},
    {"read-only file system",
     [](const std::string &dir, const std::function<bool()> &place_old) -> std::string {
         if (!place_old()) return "cannot place the old file";
         std::string ns = enter_mount_namespace();
         if (!ns.empty()) return ns;
         if (::mount(dir.c_str(), dir.c_str(), "none", MS_BIND, nullptr) != 0 ||
             ::mount("none", dir.c_str(), "none", MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
             return std::string("skip: no read-only bind mount (") + std::strerror(errno) + ")";
         return "";
     }},
    // The new file must reach the disk before it replaces the old one: a
    // failed sync fails the write with the old file in place.
    {"failing sync",
     [](const std::string &, const std::function<bool()> &place_old) -> std::string {
         if (!place_old()) return "cannot place the old file";
         ac::fsync_fail_at(1);
         return "";
     },
     true},
};

// Runs one writer under one fault in a child; "" when everything held. The
// control (no fault) must write.
std::string run_case(const Writer &w, const Fault &f, const std::string &dir, bool control = false) {
    std::string target = w.target(dir);
    std::string old = w.old_content();
    return rel::run_in_child([&]() -> std::string {
        std::string arranged = f.arrange(dir, [&] { return testsupport::write_text(target, old); });
        if (!arranged.empty()) return arranged;
        ac_set_error("earlier");
        int result = w.write(dir, target);
        std::string err = api_last_error();
        std::string verdict;
        std::string want = w.message(target);
        if (result < 0) verdict += "the writer could not start; ";
        if (control) {
            if (result != 1) verdict += "the write failed without a fault: " + err;
            std::string now = testsupport::read_text(target);
            if (now.size() < 300 * 1024 || now == old) verdict += "the new file is not there; ";
            if (!testsupport::temp_files_in(dir).empty()) verdict += "temporary files left";
            api_cleanup();
            return verdict;
        }
        if (!want.empty()) {
            if (result != 0) verdict += "the write reported success; ";
            if (err != want) verdict += "message '" + err + "', expected '" + want + "'; ";
        } else if (result != 1) {
            verdict += "the history lost an entry in memory; ";
        }
        std::string now = testsupport::read_text(target);
        if (now != old) verdict += "the old file changed (" + std::to_string(now.size()) + " bytes); ";
        std::string temps = testsupport::temp_files_in(dir);
        if (!temps.empty()) verdict += "temporary files left: " + temps;
        api_cleanup();
        return verdict;
    });
}

TEST(IoFaults, OldFileIntactAndFailureReported) {
    // Without a fault every writer replaces its file: the faults are the cause.
    const Fault none{"no fault", [](const std::string &, const std::function<bool()> &place_old) {
                         return place_old() ? std::string() : std::string("cannot place the old file");
                     }};
    for (const Writer &w : testsupport::library_writers()) {
        testsupport::TempDir dir;
        EXPECT_EQ(run_case(w, none, dir.path(), true), "") << w.name;
    }
    int skipped = 0, run = 0;
    for (const Fault &f : kFaults) {
        for (const Writer &w : testsupport::library_writers()) {
            testsupport::TempDir dir;
            // The unprivileged user of the read-only case must reach the directory.
            ::chmod(dir.path().c_str(), 0755);
            // A writer that does not sync writes through a failing sync.
            bool unsynced = f.arrange_sync_failure && !w.synced;
            std::string verdict = run_case(w, f, dir.path(), unsynced);
            if (verdict.rfind("skip: ", 0) == 0) {
                std::printf("[ skipped  ] %s / %s: %s\n", f.name, w.name, verdict.c_str() + 6);
                ++skipped;
                continue;
            }
            ++run;
            EXPECT_EQ(verdict, "") << f.name << " / " << w.name;
        }
    }
    std::string figure = std::to_string(run) + " writer and fault pairs held, " + std::to_string(skipped) +
                         " not available here";
    rel::record_figure("io-faults", figure);
    std::printf("[ figures  ] %s\n", figure.c_str());
}

}  // namespace
