// Edit distance (optimal string alignment) and the nearest candidate.
#include "suggest.h"

#include <algorithm>

#include <fmt/core.h>

namespace cli {

namespace {

size_t distance(const std::string &a, const std::string &b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

}  // namespace

std::string nearest(const std::string &word, const std::vector<std::string> &candidates) {
    std::string best;
    size_t best_distance = 3;
    for (const std::string &c : candidates) {
        size_t dist = distance(word, c);
        if (dist < best_distance && dist * 2 < std::max(word.size(), c.size())) {
            best = c;
            best_distance = dist;
        }
    }
    return best;
}

std::vector<std::string> option_names(const CLI::App &app) {
    std::vector<std::string> names;
    for (const CLI::Option *opt : app.get_options()) {
        for (const std::string &l : opt->get_lnames()) names.push_back("--" + l);
        for (const std::string &s : opt->get_snames()) names.push_back("-" + s);
    }
    return names;
}

std::string unknown_option_message(const std::string &name, const CLI::App &app, const std::string &help) {
    std::string near = nearest(name, option_names(app));
    return fmt::format("unknown option '{}' ({})", name, near.empty() ? help : "did you mean " + near + "?");
}

}  // namespace cli
