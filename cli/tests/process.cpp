#include "process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

namespace clitest {
namespace {

void make_pipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
}

// A pseudo-terminal in raw mode (no CR added to LF): fds[0] the side the
// test reads, fds[1] the terminal the child writes to.
void make_pty(int fds[2]) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        throw std::runtime_error(std::string("pty: ") + std::strerror(errno));
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) throw std::runtime_error(std::string("pty: ") + std::strerror(errno));
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    fds[0] = master;
    fds[1] = slave;
}

// argv for execve: the texts it points into, and the pointers themselves.
struct Argv {
    std::vector<std::string> text;
    std::vector<char *> ptrs;
    Argv(const std::string &program, const std::vector<std::string> &args) : text{program} {
        text.insert(text.end(), args.begin(), args.end());
        for (std::string &a : text) ptrs.push_back(a.data());
        ptrs.push_back(nullptr);
    }
};

}  // namespace

Outcome run_process(const std::string &program, const std::vector<std::string> &args, const Options &options) {
    int in[2], out[2], err[2];
    make_pipe(in);
    if (options.stdout_terminal)
        make_pty(out);
    else
        make_pipe(out);
    if (options.stderr_terminal)
        make_pty(err);
    else
        make_pipe(err);

    std::vector<std::string> env_text;
    for (char **e = environ; *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool dropped = options.set_env.count(name) > 0;
        for (const std::string &u : options.unset_env) dropped = dropped || u == name;
        if (!dropped) env_text.push_back(entry);
    }
    for (const auto &[name, value] : options.set_env) env_text.push_back(name + "=" + value);
    std::vector<char *> envp;
    for (std::string &e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    Argv argv(program, args);

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(127);
        ::execve(program.c_str(), argv.ptrs.data(), envp.data());
        const char msg[] = "exec failed\n";
        ssize_t ignored = ::write(STDERR_FILENO, msg, sizeof msg - 1);
        (void)ignored;
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);

    // Feed the input and drain both outputs together, so that no pipe fills
    // up while the child waits on another.
    Outcome outcome;
    size_t written = 0;
    int in_fd = in[1];
    if (options.input.empty()) {
        ::close(in_fd);
        in_fd = -1;
    }
    struct sigaction ignore_pipe {}, old_pipe {};
    ignore_pipe.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore_pipe, &old_pipe);
    int open_outputs = 2;
    int out_fd = out[0], err_fd = err[0];
    while (open_outputs > 0 || in_fd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == in_fd) {
                ssize_t w = ::write(in_fd, options.input.data() + written, options.input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                if (w < 0 || written == options.input.size()) {
                    ::close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
            if (r > 0) {
                (fds[i].fd == out_fd ? outcome.out : outcome.err).append(buf, static_cast<size_t>(r));
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            // End of output: EOF of a pipe, EIO of a pty whose child side closed.
            ::close(fds[i].fd);
            if (fds[i].fd == out_fd)
                out_fd = -1;
            else
                err_fd = -1;
            --open_outputs;
        }
    }
    ::sigaction(SIGPIPE, &old_pipe, nullptr);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

Background::Background(const std::string &program, const std::vector<std::string> &args) {
    Argv argv(program, args);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        ::execv(program.c_str(), argv.ptrs.data());
        ::_exit(127);
    }
    pid_ = pid;
}

Background::~Background() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

bool Background::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    pid_ = -1;  // reaped: never signal a number the system may hand out again
    return false;
}

int spawn_to_files(const std::string &program, const std::vector<std::string> &args, const std::string &out,
                   const std::string &err, const std::string &xdg) {
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(127);
        setenv("XDG_DATA_HOME", xdg.c_str(), 1);
        std::vector<char *> argv;
        std::string copy_program = program;
        argv.push_back(copy_program.data());
        std::vector<std::string> copy = args;
        for (std::string &a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(copy_program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> result;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

}  // namespace clitest
