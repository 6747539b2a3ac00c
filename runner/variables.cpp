// Variable scopes of a run and {{placeholder}} substitution.
#include "variables.h"

#include <algorithm>
#include <map>

#include "json_doc.h"
#include "postman_request.h"

namespace runner {
namespace {

constexpr int kMaxDepth = 20;  // passes over a text whose values hold placeholders

}  // namespace

std::string placeholder_text(const std::string &json) {
    if (json.size() >= 2 && json.front() == '"' && json.find('\\') == std::string::npos)
        return json.substr(1, json.size() - 2);
    util::Doc doc = util::parse_json(json);
    if (!doc) return json;
    return postman::js_string(yyjson_doc_get_root(doc.get()));
}

Resolver::Resolver(const Scopes &scopes, bool dynamic, size_t max_expansion)
    : scopes_(scopes), dynamic_(dynamic), max_expansion_(max_expansion), rng_(std::random_device{}()) {}

std::optional<std::string> Resolver::lookup(const std::string &name) {
    for (const VariableScope *scope :
         {&scopes_.local, &scopes_.data, &scopes_.environment, &scopes_.collection, &scopes_.globals})
        if (const std::string *v = scope->get(name)) {
            // A data file's null is no value (newman leaves the placeholder).
            if (scope == &scopes_.data && *v == "null") continue;
            return placeholder_text(*v);
        }
    if (dynamic_ && !name.empty() && name[0] == '$') {
        bool known = false;
        std::string value = dynamic(name, known);
        if (known) return value;
    }
    return std::nullopt;
}

std::string Resolver::dynamic(const std::string &n, bool &known) {
    std::string value;
    known = dynamic_value(n, rng_, value);
    return value;
}

std::optional<std::string> Resolver::dynamic_variable(const std::string &name) {
    std::string value;
    if (!dynamic_value(name, rng_, value)) return std::nullopt;
    return value;
}

namespace {

// The placeholder {{name}} at text[open] (a name without braces): the byte
// after its "}}", or npos.
size_t placeholder_end(const std::string &text, size_t open) {
    size_t end = open + 2;
    while (end < text.size() && text[end] != '{' && text[end] != '}') ++end;
    if (end + 1 < text.size() && text[end] == '}' && text[end + 1] == '}' && end > open + 2) return end + 2;
    return std::string::npos;
}

// A text being expanded, each of its bytes knowing which variables it came
// out of: pieces[k] covers [start, next piece's start) and came out of the
// variables of chains[chain] (none for the text as written).
struct Traced {
    struct Piece {
        size_t start;
        int chain;
    };
    std::string text;
    std::vector<Piece> pieces;
};

class Chains {
public:
    Chains() { list_.emplace_back(); }
    const std::vector<std::string> &names(int id) const { return list_[static_cast<size_t>(id)]; }
    // The chain holding the names of all of ids and name.
    int joined(const std::vector<int> &ids, const std::string &name) {
        // Most placeholders lie inside one piece: one look-up for those.
        if (ids.size() == 1) {
            auto [at, added] = extended_.try_emplace({ids[0], name}, 0);
            if (added) at->second = joined_anew(ids, name);
            return at->second;
        }
        return joined_anew(ids, name);
    }

private:
    int joined_anew(const std::vector<int> &ids, const std::string &name) {
        std::vector<std::string> names{name};
        for (int id : ids) names.insert(names.end(), list_[static_cast<size_t>(id)].begin(), list_[static_cast<size_t>(id)].end());
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        auto [at, added] = ids_.try_emplace(names, static_cast<int>(list_.size()));
        if (added) list_.push_back(std::move(names));
        return at->second;
    }
    std::vector<std::vector<std::string>> list_;
    std::map<std::vector<std::string>, int> ids_;
    std::map<std::pair<int, std::string>, int> extended_;
};

}  // namespace

std::string Resolver::substitute(std::string_view text) {
    if (text.find("{{") == std::string_view::npos) return std::string(text);
    const size_t limit = text.size() + max_expansion_;
    Chains chains;
    Traced cur{std::string(text), {{0, 0}}};
    std::set<std::string> kept;  // names left as written where they would repeat
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        Traced out;
        out.text.reserve(cur.text.size());
        size_t piece = 0;  // the piece of cur that holds the next byte to copy
        auto piece_end = [&](size_t k) { return k + 1 < cur.pieces.size() ? cur.pieces[k + 1].start : cur.text.size(); };
        auto mark = [&](int chain) {  // the bytes appended next come out of chain
            if (!out.pieces.empty() && out.pieces.back().start == out.text.size()) out.pieces.pop_back();
            if (out.pieces.empty() || out.pieces.back().chain != chain) out.pieces.push_back({out.text.size(), chain});
        };
        auto copy = [&](size_t from, size_t to) {
            while (from < to) {
                while (piece_end(piece) <= from) ++piece;
                size_t until = std::min(to, piece_end(piece));
                mark(cur.pieces[piece].chain);
                out.text.append(cur.text, from, until - from);
                from = until;
            }
        };
        bool changed = false;
        size_t i = 0;
        while (i < cur.text.size()) {
            size_t open = cur.text.find("{{", i);
            if (open == std::string::npos) break;
            size_t end = placeholder_end(cur.text, open);
            if (end == std::string::npos) {
                copy(i, open + 1);
                i = open + 1;
                continue;
            }
            std::string name = cur.text.substr(open + 2, end - 2 - (open + 2));
            copy(i, open);
            // The variables the placeholder's bytes came out of.
            std::vector<int> from;
            bool repeats = false;
            for (size_t k = piece; k < cur.pieces.size() && cur.pieces[k].start < end; ++k) {
                if (piece_end(k) <= open) continue;
                from.push_back(cur.pieces[k].chain);
                const std::vector<std::string> &names = chains.names(cur.pieces[k].chain);
                repeats = repeats || std::binary_search(names.begin(), names.end(), name);
            }
            std::optional<std::string> value;
            if (repeats)
                kept.insert(name);
            else
                value = lookup(name);
            if (!value) {
                copy(open, end);
            } else {
                if (out.text.size() + value->size() + (cur.text.size() - end) > limit)
                    throw ExpansionError("variable '" + name + "' expands the text past " +
                                         (max_expansion_ % (1 << 20) == 0
                                              ? std::to_string(max_expansion_ >> 20) + " MiB"
                                              : std::to_string(max_expansion_) + " bytes"));
                mark(chains.joined(from, name));
                out.text += *value;
                changed = true;
            }
            i = end;
        }
        copy(i, cur.text.size());
        cur = std::move(out);
        if (!changed) break;
    }
    // What stays: note each name once per run, apart from the repeats.
    const std::string &result = cur.text;
    for (size_t at = result.find("{{"); at != std::string::npos; at = result.find("{{", at + 1)) {
        size_t end = placeholder_end(result, at);
        if (end == std::string::npos) continue;
        std::string name = result.substr(at + 2, end - at - 4);
        if (kept.count(name)) continue;
        if (reported_.insert(name).second) pending_.push_back(name);
    }
    for (const std::string &name : kept)
        if (repeated_reported_.insert(name).second) repeated_.push_back(name);
    return std::move(cur.text);
}

std::vector<std::string> Resolver::repeated() {
    std::vector<std::string> out;
    out.swap(repeated_);
    return out;
}

std::vector<std::string> Resolver::unresolved() {
    std::vector<std::string> out;
    out.swap(pending_);
    return out;
}

}  // namespace runner
