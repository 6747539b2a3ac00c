// Runs a program as a child process and collects what it wrote.
#ifndef APICLIENT_CLI_TESTS_PROCESS_H
#define APICLIENT_CLI_TESTS_PROCESS_H

#include <map>
#include <string>
#include <vector>

namespace clitest {

struct Outcome {
    int status = -1;  // exit status; 128 + signal number when killed by one
    std::string out;  // standard output, byte for byte
    std::string err;  // standard error
};

struct Options {
    std::string input;                              // fed to standard input, which is then closed
    std::map<std::string, std::string> set_env;     // variables set (or replaced) in the child
    std::vector<std::string> unset_env;             // variables removed in the child
    bool stdout_terminal = false;                   // standard output is a terminal (a pty in raw mode)
    bool stderr_terminal = false;                   // standard error is a terminal (a pty in raw mode)
    std::string cwd;                                // the child's current directory ("": this one's)
};

// Runs program with args to its end.
Outcome run_process(const std::string &program, const std::vector<std::string> &args, const Options &options = {});

// A program left running in the background (its output discarded) until the
// object goes away, which stops it with SIGTERM and waits for it.
class Background {
public:
    Background(const std::string &program, const std::vector<std::string> &args);
    ~Background();
    Background(const Background &) = delete;
    Background &operator=(const Background &) = delete;
    // Whether it is still running.
    bool running();

private:
    int pid_ = -1;
};

// Starts program with args, its standard output and error into the files
// out and err, XDG_DATA_HOME set to xdg; returns its pid (the caller waits
// for it). For tests that signal the program while it runs.
int spawn_to_files(const std::string &program, const std::vector<std::string> &args, const std::string &out,
                   const std::string &err, const std::string &xdg);

// Lines of text without their line ends.
std::vector<std::string> lines(const std::string &text);

}  // namespace clitest

#endif
