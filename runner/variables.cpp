// Variable scopes of a run and {{placeholder}} substitution.
#include "variables.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>

#include "json.h"

namespace runner {
namespace {

constexpr int kMaxDepth = 20;  // passes over a text whose values hold placeholders

template <size_t N>
const char *pick(std::mt19937_64 &rng, const char *const (&list)[N]) {
    return list[rng() % N];
}

const char *const kFirst[] = {"Ada", "Alan", "Grace", "Linus", "Margaret", "Ken", "Barbara", "Dennis", "Edsger", "Frances"};
const char *const kLast[] = {"Lovelace", "Turing", "Hopper", "Torvalds", "Hamilton", "Thompson", "Liskov", "Ritchie", "Dijkstra", "Allen"};
const char *const kWords[] = {"alpha", "bridge", "copper", "delta", "ember", "forest", "granite", "harbor", "island", "jasper",
                              "kernel", "lantern", "meadow", "nickel", "orbit", "pillar", "quartz", "river", "signal", "timber"};
const char *const kCities[] = {"Lisbon", "Oslo", "Kyoto", "Quito", "Nairobi", "Perth", "Tallinn", "Montreal"};
const char *const kCountries[] = {"Portugal", "Norway", "Japan", "Ecuador", "Kenya", "Australia", "Estonia", "Canada"};
const char *const kCountryCodes[] = {"PT", "NO", "JP", "EC", "KE", "AU", "EE", "CA"};
const char *const kColors[] = {"red", "green", "blue", "orange", "purple", "teal", "maroon", "olive"};
const char *const kCurrencies[] = {"EUR", "USD", "JPY", "GBP", "CHF", "NOK", "CAD", "AUD"};
const char *const kMonths[] = {"January", "February", "March", "April", "May", "June",
                               "July", "August", "September", "October", "November", "December"};
const char *const kWeekdays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
const char *const kProtocols[] = {"http", "https"};
const char *const kSuffixes[] = {"com", "org", "net", "info", "biz"};
const char *const kLocales[] = {"en", "de", "fr", "ja", "pt", "es", "it", "nl"};
const char *const kPrefixes[] = {"Mr.", "Mrs.", "Ms.", "Dr."};
const char *const kNameSuffixes[] = {"Jr.", "Sr.", "I", "II", "III", "IV", "V", "MD", "PhD"};
const char *const kJobs[] = {"Engineer", "Designer", "Analyst", "Manager", "Architect", "Consultant"};
const char *const kMime[] = {"application/json", "text/plain", "image/png", "text/html", "application/pdf"};
const char *const kExt[] = {"json", "txt", "png", "html", "pdf"};
const char *const kAbbrev[] = {"HTTP", "JSON", "XML", "SQL", "TCP", "RAM", "SSL", "PCI"};
const char *const kAgents[] = {"Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0",
                               "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_1) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 Safari/605.1.15"};

std::string digits(std::mt19937_64 &rng, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += static_cast<char>('0' + rng() % 10);
    return out;
}

std::string hex_bytes(std::mt19937_64 &rng, int n, const char *sep) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (i) out += sep;
        unsigned b = static_cast<unsigned>(rng() & 0xff);
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

std::string iso_time(std::chrono::system_clock::time_point t) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(ms % 1000));
    return out;
}

}  // namespace

std::string random_uuid(std::mt19937_64 &rng) {
    std::string h = hex_bytes(rng, 16, "");
    h[12] = '4';
    h[16] = "89ab"[rng() % 4];
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string placeholder_text(const std::string &json) {
    if (json.size() >= 2 && json.front() == '"' && json.find('\\') == std::string::npos)
        return json.substr(1, json.size() - 2);
    Doc doc = parse_json(json);
    if (!doc) return json;
    return text_of(yyjson_doc_get_root(doc.get()));
}

Resolver::Resolver(const Scopes &scopes, bool dynamic, size_t max_expansion)
    : scopes_(scopes), dynamic_(dynamic), max_expansion_(max_expansion), rng_(std::random_device{}()) {}

std::optional<std::string> Resolver::lookup(const std::string &name) {
    for (const VariableScope *scope :
         {&scopes_.local, &scopes_.data, &scopes_.environment, &scopes_.collection, &scopes_.globals})
        if (const std::string *v = scope->get(name)) return placeholder_text(*v);
    if (dynamic_ && !name.empty() && name[0] == '$') {
        bool known = false;
        std::string value = dynamic(name, known);
        if (known) return value;
    }
    return std::nullopt;
}

std::string Resolver::dynamic(const std::string &n, bool &known) {
    known = true;
    auto &r = rng_;
    auto now = std::chrono::system_clock::now();
    if (n == "$guid" || n == "$randomUUID") return random_uuid(r);
    if (n == "$timestamp")
        return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
    if (n == "$isoTimestamp") return iso_time(now);
    if (n == "$randomInt") return std::to_string(r() % 1001);
    if (n == "$randomBoolean") return r() % 2 ? "true" : "false";
    if (n == "$randomAlphaNumeric") return std::string(1, "abcdefghijklmnopqrstuvwxyz0123456789"[r() % 36]);
    if (n == "$randomFirstName") return pick(r, kFirst);
    if (n == "$randomLastName") return pick(r, kLast);
    if (n == "$randomFullName") return std::string(pick(r, kFirst)) + " " + pick(r, kLast);
    if (n == "$randomNamePrefix") return pick(r, kPrefixes);
    if (n == "$randomNameSuffix") return pick(r, kNameSuffixes);
    if (n == "$randomJobTitle" || n == "$randomJobType") return pick(r, kJobs);
    if (n == "$randomUserName") return std::string(pick(r, kFirst)) + "." + pick(r, kLast) + digits(r, 2);
    if (n == "$randomEmail" || n == "$randomExampleEmail")
        return std::string(pick(r, kFirst)) + "." + pick(r, kLast) + "@example." + pick(r, kSuffixes);
    if (n == "$randomWord" || n == "$randomLoremWord" || n == "$randomNoun" || n == "$randomAdjective" ||
        n == "$randomVerb" || n == "$randomDomainWord")
        return pick(r, kWords);
    if (n == "$randomWords" || n == "$randomLoremWords")
        return std::string(pick(r, kWords)) + " " + pick(r, kWords) + " " + pick(r, kWords);
    if (n == "$randomLoremSentence" || n == "$randomPhrase" || n == "$randomCatchPhrase")
        return std::string(pick(r, kWords)) + " " + pick(r, kWords) + " " + pick(r, kWords) + ".";
    if (n == "$randomLoremSlug") return std::string(pick(r, kWords)) + "-" + pick(r, kWords) + "-" + pick(r, kWords);
    if (n == "$randomCity") return pick(r, kCities);
    if (n == "$randomCountry") return pick(r, kCountries);
    if (n == "$randomCountryCode") return pick(r, kCountryCodes);
    if (n == "$randomStreetName") return std::string(pick(r, kLast)) + " Street";
    if (n == "$randomStreetAddress") return std::to_string(1 + r() % 999) + " " + pick(r, kLast) + " Street";
    if (n == "$randomLatitude") return std::to_string(static_cast<double>(r() % 180000) / 1000.0 - 90.0);
    if (n == "$randomLongitude") return std::to_string(static_cast<double>(r() % 360000) / 1000.0 - 180.0);
    if (n == "$randomPhoneNumber") return digits(r, 3) + "-" + digits(r, 3) + "-" + digits(r, 4);
    if (n == "$randomColor") return pick(r, kColors);
    if (n == "$randomHexColor") return "#" + hex_bytes(r, 3, "");
    if (n == "$randomCurrencyCode") return pick(r, kCurrencies);
    if (n == "$randomPrice") return std::to_string(1 + r() % 999) + "." + digits(r, 2);
    if (n == "$randomBankAccount") return digits(r, 8);
    if (n == "$randomMonth") return pick(r, kMonths);
    if (n == "$randomWeekday") return pick(r, kWeekdays);
    if (n == "$randomDatePast" || n == "$randomDateRecent")
        return iso_time(now - std::chrono::hours(1 + static_cast<long>(r() % (24 * 300))));
    if (n == "$randomDateFuture") return iso_time(now + std::chrono::hours(1 + static_cast<long>(r() % (24 * 300))));
    if (n == "$randomProtocol") return pick(r, kProtocols);
    if (n == "$randomDomainSuffix") return pick(r, kSuffixes);
    if (n == "$randomDomainName") return std::string(pick(r, kWords)) + "." + pick(r, kSuffixes);
    if (n == "$randomUrl") return std::string(pick(r, kProtocols)) + "://" + pick(r, kWords) + "." + pick(r, kSuffixes);
    if (n == "$randomIP")
        return std::to_string(r() % 256) + "." + std::to_string(r() % 256) + "." + std::to_string(r() % 256) + "." +
               std::to_string(r() % 256);
    if (n == "$randomIPV6") {
        std::string out;
        for (int i = 0; i < 8; ++i) out += (i ? ":" : "") + hex_bytes(r, 2, "");
        return out;
    }
    if (n == "$randomMACAddress") return hex_bytes(r, 6, ":");
    if (n == "$randomPassword") {
        std::string out;
        for (int i = 0; i < 15; ++i) out += "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[r() % 62];
        return out;
    }
    if (n == "$randomLocale") return pick(r, kLocales);
    if (n == "$randomUserAgent") return pick(r, kAgents);
    if (n == "$randomAbbreviation") return pick(r, kAbbrev);
    if (n == "$randomMimeType") return pick(r, kMime);
    if (n == "$randomFileExt" || n == "$randomCommonFileExt") return pick(r, kExt);
    if (n == "$randomFileName" || n == "$randomCommonFileName") return std::string(pick(r, kWords)) + "." + pick(r, kExt);
    if (n == "$randomSemver") return std::to_string(r() % 10) + "." + std::to_string(r() % 20) + "." + std::to_string(r() % 50);
    known = false;
    return "";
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
