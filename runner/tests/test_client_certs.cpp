// newman's URL match patterns of --ssl-client-cert-list, held to
// postman-collection's UrlMatchPattern by a recording
// (data/url_match_patterns.tsv, made by url_match_patterns.py).
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "client_certs.h"

namespace {

TEST(ClientCerts, UrlMatchPatternsMatchAsPostmanCollectionsDo) {
    std::ifstream in(RUNNER_TEST_DATA_DIR "/url_match_patterns.tsv");
    ASSERT_TRUE(in) << "missing recording";
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        size_t a = line.find('\t'), b = line.rfind('\t');
        ASSERT_NE(a, b) << line;
        std::string pattern = line.substr(0, a), url = line.substr(a + 1, b - a - 1);
        bool want = line.substr(b + 1) == "1";
        EXPECT_EQ(runner::url_matches_pattern(pattern, url), want) << pattern << " on " << url;
        ++cases;
    }
    EXPECT_GT(cases, 400);
}

}  // namespace
