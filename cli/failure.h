// How a command of the command-line host ends: the exit statuses shared by
// every subcommand, the failure that carries one, and the one-line messages
// on standard error.
#ifndef APICLIENT_CLI_FAILURE_H
#define APICLIENT_CLI_FAILURE_H

#include <stdexcept>
#include <string>

namespace cli {

// Exit statuses, the same for every subcommand.
enum Exit : int {
    kExitOk = 0,
    kExitFailed = 1,  // a request failed (transfer error; in `run`, also status >= 400), a query found nothing
    kExitUsage = 2,   // bad option or argument
    kExitInput = 3,   // a file or directory cannot be read, written or used
    kExitHttpError = 22,  // `request --fail`: a status of 400 or more, as curl
    kExitWriteError = 23,  // `request -O`: a URL without a file name, as curl
    kExitFileSize = 63,   // `request`: a body larger than --max-filesize (1 GiB by default), as curl
};

// Ends the current command: main() prints "apiclient: <message>" on standard
// error and exits with status.
class Failure : public std::runtime_error {
public:
    Failure(int status, const std::string &message) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// The library's message for the last reported failure, or fallback when the
// library left none.
std::string library_error(const char *fallback);

// From now on print_error(), print_warning() and print_note() print nothing
// (curl's -s); usage errors are still reported by main().
void silence_messages();
bool messages_silenced();

// Prints one line on standard error: "apiclient: <message>" (control bytes
// escaped when standard error is a terminal).
void print_error(const std::string &message);
void print_warning(const std::string &message);
// "apiclient: <message>" for something done that the user should know of.
void print_note(const std::string &message);

}  // namespace cli

#endif
