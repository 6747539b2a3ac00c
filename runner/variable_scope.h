// A variable scope of a run (globals, collection variables, environment,
// iteration data, local pm.variables): the run engine keeps them, the script
// sandbox reads and changes them.
#ifndef APICLIENT_RUNNER_VARIABLE_SCOPE_H
#define APICLIENT_RUNNER_VARIABLE_SCOPE_H

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace runner {

// One variable scope (globals, collection variables, environment, iteration
// data, local pm.variables). Values are JSON texts so that stored values keep
// their JSON type ("\"abc\"", "42", "true", "{\"a\":1}"); insertion order is
// kept for toObject() and exports. A script that sets undefined or a function
// stores "null"; a stored text that is not JSON reads as that string.
class VariableScope {
public:
    // JSON text of the value, or nullptr when the key is not set.
    const std::string *get(const std::string &key) const {
        auto at = index_.find(key);
        return at == index_.end() ? nullptr : &items_[at->second].second;
    }
    // Setting a key costs the same however many the scope holds, so a file
    // of N variables loads in time linear in N.
    void set(const std::string &key, std::string json_value) {
        auto [at, added] = index_.try_emplace(key, items_.size());
        if (!added) {
            items_[at->second].second = std::move(json_value);
            return;
        }
        items_.emplace_back(key, std::move(json_value));
    }
    bool unset(const std::string &key) {
        auto at = index_.find(key);
        if (at == index_.end()) return false;
        size_t pos = at->second;
        index_.erase(at);
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(pos));
        for (size_t i = pos; i < items_.size(); ++i) index_[items_[i].first] = i;
        return true;
    }
    void clear() {
        items_.clear();
        index_.clear();
    }
    const std::vector<std::pair<std::string, std::string>> &items() const { return items_; }

private:
    std::vector<std::pair<std::string, std::string>> items_;
    std::unordered_map<std::string, size_t> index_;  // key -> position in items_
};

}  // namespace runner

#endif
