// The one-line messages of the command-line host and the library's message
// of the last failure.
#include "failure.h"

#include <fmt/core.h>

#include "apiclient.h"
#include "terminal.h"

namespace cli {

std::string library_error(const char *fallback) {
    const char *message = api_last_error();
    return message && message[0] ? message : fallback;
}

namespace {
bool g_silenced = false;
}

void silence_messages() { g_silenced = true; }
bool messages_silenced() { return g_silenced; }

void print_error(const std::string &message) {
    if (!g_silenced) fmt::print(stderr, "apiclient: {}\n", for_stderr(message));
}

void print_warning(const std::string &message) {
    if (!g_silenced) fmt::print(stderr, "apiclient: warning: {}\n", for_stderr(message));
}

void print_note(const std::string &message) {
    if (!g_silenced) fmt::print(stderr, "apiclient: {}\n", for_stderr(message));
}

}  // namespace cli
