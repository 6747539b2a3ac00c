// The failure that stops a run before or outside its requests (a file that
// cannot be read or used, an option that cannot be honoured).
#ifndef APICLIENT_RUNNER_ERROR_H
#define APICLIENT_RUNNER_ERROR_H

#include <stdexcept>
#include <string>

namespace runner {

class RunError : public std::runtime_error {
public:
    explicit RunError(const std::string &message) : std::runtime_error(message) {}
};

}  // namespace runner

#endif
