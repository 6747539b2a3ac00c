// Environment and globals files of a run: reading a Postman environment (or
// a JSON object of variables) into a scope, and exporting a scope as one.
#ifndef APICLIENT_RUNNER_ENVIRONMENT_H
#define APICLIENT_RUNNER_ENVIRONMENT_H

#include <set>
#include <string>

#include "script/script_runtime.h"

namespace runner {

// {"values": [{"key", "value", "enabled"}]} (values with "enabled": false
// or "disabled": true are skipped, as the library skips them) or a plain object of variables. Throws RunError.
// The keys of values whose "type" is "secret" go into secrets, when given.
void load_variables_file(const std::string &path, VariableScope &scope, std::set<std::string> *secrets = nullptr);

// Writes scope as a Postman environment named name; scope_kind is
// "environment" or "globals". Throws RunError.
void export_variables_file(const std::string &path, const VariableScope &scope, const std::string &name,
                           const std::string &scope_kind);

// Writes the collection in file to path with its "variable" list replaced
// by the values of scope (a collection that is no JSON object is written as
// read). Throws RunError.
void export_collection_file(const std::string &file, const std::string &path, const VariableScope &scope);

}  // namespace runner

#endif
