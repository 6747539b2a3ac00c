// A build without the script runtime: collections with scripts cannot run.
#include "script/script_runtime.h"

namespace runner {

std::unique_ptr<ScriptRuntime> ScriptRuntime::create(const ScriptLimits &, std::string &error) {
    error = "this build has no script runtime";
    return nullptr;
}

}  // namespace runner
