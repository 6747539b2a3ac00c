// Variable scopes of a run and {{placeholder}} substitution: newman's
// precedence (local over iteration data over environment over collection
// variables over globals), nested placeholders and dynamic variables.
#ifndef APICLIENT_RUNNER_VARIABLES_H
#define APICLIENT_RUNNER_VARIABLES_H

#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "script/dynamic.h"
#include "script/script_runtime.h"

namespace runner {

struct Scopes {
    VariableScope globals, collection, environment, data, local;
    // Names whose environment or globals entry has "type": "secret": their
    // values are shown as *** in reports.
    std::set<std::string> secret;
    ScriptScopes view() {
        return ScriptScopes{&globals, &collection, &environment, &data, &local};
    }
};

// The text a JSON value stands for in a placeholder: a string's characters,
// any other value as JavaScript's String() writes it.
std::string placeholder_text(const std::string &json_value);

// A text that its placeholders would grow past the bound of its Resolver.
class ExpansionError : public std::runtime_error {
public:
    explicit ExpansionError(const std::string &message) : std::runtime_error(message) {}
};

// What the placeholders of one text may add to it in a run.
constexpr size_t kMaxExpansion = size_t{64} << 20;

class Resolver {
public:
    // dynamic: whether {{$guid}} and the other dynamic variables resolve;
    // max_expansion: what the placeholders of one text may add to it.
    explicit Resolver(const Scopes &scopes, bool dynamic = true, size_t max_expansion = kMaxExpansion);

    // The value of a name by precedence, or of a dynamic variable ($guid...).
    std::optional<std::string> lookup(const std::string &name);
    // A fresh value of a dynamic variable ("$guid"), whatever the scopes
    // hold; nothing for a name newman does not know.
    std::optional<std::string> dynamic_variable(const std::string &name);
    // Every {{name}} that resolves, innermost first ({{a.{{b}}}}), values
    // scanned again for placeholders up to a fixed depth. A placeholder that
    // came out of its own variable's value (x = "a{{x}}", or a = "{{b}}" and
    // b = "{{a}}") stays as written: a variable is expanded once in its own
    // expansion. Placeholders that stay are noted for unresolved() and
    // repeated(). Throws ExpansionError, naming the variable, when the text
    // would grow by more than max_expansion bytes.
    std::string substitute(std::string_view text);
    // Names left unresolved since the last call that were never returned
    // before in this run.
    std::vector<std::string> unresolved();
    // The same for names left as written because they would repeat.
    std::vector<std::string> repeated();

private:
    std::string dynamic(const std::string &name, bool &known);
    const Scopes &scopes_;
    bool dynamic_;
    size_t max_expansion_;
    std::mt19937_64 rng_;
    std::set<std::string> reported_, repeated_reported_;
    std::vector<std::string> pending_, repeated_;
};

}  // namespace runner

#endif
