// Status lines shown to people: the code and its reason phrase.
#include "http_status.h"

#include <fmt/core.h>

namespace cli {

std::string status_text(int status) {
    const char *phrase = reason_phrase(status);
    return phrase[0] ? fmt::format("{} {}", status, phrase) : std::to_string(status);
}

}  // namespace cli
