// Environment store and {{name}} substitution.
#include <cstdlib>
#include <cstring>
#include <string>

#include "apiclient.h"
#include "util.h"

using testsupport::LibraryTest;

namespace {

std::string subst(const char *text) {
    char *out = ac_env_substitute(text);
    EXPECT_NE(out, nullptr);
    std::string s = out ? out : "";
    free(out);
    return s;
}

class EnvTest : public LibraryTest {};

TEST_F(EnvTest, SetGetReplaceKeepsPositionAndCase) {
    ASSERT_EQ(api_env_set("Token", "one"), 1);
    ASSERT_EQ(api_env_set("b", "2"), 1);
    ASSERT_EQ(api_env_set("Token", "three"), 1);
    EXPECT_STREQ(api_env_get("Token"), "three");
    EXPECT_STREQ(api_env_get("token"), "");
    EXPECT_STREQ(api_env_json(), R"({"Token":"three","b":"2"})");
    EXPECT_STREQ(api_last_error(), "");
}

TEST_F(EnvTest, RefusalsAndTheirMessages) {
    EXPECT_EQ(api_env_set(nullptr, "x"), 0);
    EXPECT_STREQ(api_last_error(), "api_env_set: empty or null key");
    EXPECT_EQ(api_env_set("", "x"), 0);
    EXPECT_STREQ(api_last_error(), "api_env_set: empty or null key");
    EXPECT_EQ(api_env_set("latin", "caf\xe9"), 0);
    EXPECT_STREQ(api_last_error(), "api_env_set: name or value is not valid UTF-8");
    EXPECT_EQ(api_env_set("\xff", "x"), 0);
    EXPECT_STREQ(api_env_json(), "{}");
    // A later success leaves the older message in place.
    EXPECT_EQ(api_env_set("ok", "1"), 1);
    EXPECT_STREQ(api_last_error(), "api_env_set: name or value is not valid UTF-8");
}

TEST_F(EnvTest, FullStoreRefusesNewNamesButReplacesOld) {
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(api_env_set(("v" + std::to_string(i)).c_str(), "x"), 1);
    EXPECT_EQ(api_env_set("new", "x"), 0);
    EXPECT_STREQ(api_last_error(), "api_env_set: maximum environment variables (1000) reached");
    EXPECT_EQ(api_env_set("v999", "changed"), 1);
    EXPECT_STREQ(api_env_get("v999"), "changed");
    ac_env_init();
    EXPECT_STREQ(api_env_json(), "{}");
    EXPECT_EQ(api_env_set("new", "x"), 1);
}

TEST_F(EnvTest, NullValueIsEmptyAndLeavesPlaceholder) {
    ASSERT_EQ(api_env_set("e", nullptr), 1);
    EXPECT_STREQ(api_env_get("e"), "");
    EXPECT_STREQ(api_env_json(), R"({"e":""})");
    EXPECT_EQ(subst("a{{e}}b"), "a{{e}}b");
}

TEST_F(EnvTest, LongValueIsCutAtCharacterBoundary) {
    std::string ascii(10000, 'x');
    ASSERT_EQ(api_env_set("big", ascii.c_str()), 1);
    EXPECT_EQ(std::strlen(api_env_get("big")), 8191u);
    EXPECT_EQ(subst("{{big}}"), ascii);  // a placeholder takes the value whole

    // 4095 two-byte characters plus one: a byte cut at 8191 would split one.
    std::string wide;
    for (int i = 0; i < 4100; ++i) wide += "\xc3\xa9";
    ASSERT_EQ(api_env_set("wide", wide.c_str()), 1);
    EXPECT_EQ(std::string(api_env_get("wide")), wide.substr(0, 8190));
}

TEST_F(EnvTest, SubstitutionCases) {
    ASSERT_EQ(api_env_set("a", "v"), 1);
    ASSERT_EQ(api_env_set("base", "http://h"), 1);
    ASSERT_EQ(api_env_set("ref", "{{a}}"), 1);
    std::string name255(255, 'n'), name256(256, 'n');
    ASSERT_EQ(api_env_set(name255.c_str(), "long"), 1);
    ASSERT_EQ(api_env_set(name256.c_str(), "too long"), 1);
    struct Case {
        std::string in, out;
    } cases[] = {
        {"{{base}}/x", "http://h/x"},
        {"{{ a }}", "v"},             // blanks around the name
        {"{{\ta}}", "{{\ta}}"},       // a tab is part of the name
        {"{{a", "{{a"},               // no closing braces
        {"{{}}", "{{}}"},             // empty name
        {"{{{a}}}", "{v}"},           // the second brace starts the placeholder
        {"{{ref}}", "{{a}}"},         // inserted values are not scanned again
        {"{{missing}}{{a}}", "{{missing}}v"},
        {"{{" + name255 + "}}", "long"},
        {"{{" + name256 + "}}", "{{" + name256 + "}}"},
        {"no braces", "no braces"},
        {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(subst(c.in.c_str()), c.out) << c.in;
    EXPECT_EQ(subst(nullptr), "");
    // Lookups by substitution go through the lookup buffer too.
    EXPECT_STREQ(api_env_get("a"), "v");
}

TEST_F(EnvTest, SubstitutionGrowsBeyondFirstGuess) {
    std::string value(5000, 'z');
    ASSERT_EQ(api_env_set("z", value.c_str()), 1);
    std::string text;
    for (int i = 0; i < 50; ++i) text += "{{z}}.";
    std::string expected;
    for (int i = 0; i < 50; ++i) expected += value + ".";
    EXPECT_EQ(subst(text.c_str()), expected);
}

// Placeholders may add at most 64 MiB to a text: one more 8191-byte value
// past that refuses the text, naming the variable, before anything is held;
// a request with such a text fails with the same words and is not sent.
TEST_F(EnvTest, AnExpansionPastTheBoundIsRefusedNamingItsVariable) {
    ASSERT_EQ(api_init(nullptr), 1);  // the store stays through the requests
    std::string value(8191, 'z');
    ASSERT_EQ(api_env_set("small", "s"), 1);
    ASSERT_EQ(api_env_set("big", value.c_str()), 1);
    const size_t fit = (size_t{64} << 20) / (value.size() - 7);  // each "{{big}}" adds 8184 bytes
    std::string text = "{{small}}";
    for (size_t i = 0; i < fit + 1; ++i) text += "{{big}}";
    ac_set_error("earlier");
    EXPECT_EQ(ac_env_substitute(text.c_str()), nullptr);
    EXPECT_STREQ(api_last_error(), "ac_env_substitute: variable 'big' expands the text past 64 MiB");

    // Nothing listens on port 9: a request that went out would be refused.
    const std::string requests[] = {
        "{\"url\":\"http://127.0.0.1:9/" + text + "\"}",
        "{\"method\":\"POST\",\"url\":\"http://127.0.0.1:9/\",\"body\":\"" + text + "\"}",
        "{\"url\":\"http://127.0.0.1:9/\",\"headers\":{\"X-Big\":\"" + text + "\"}}",
    };
    for (const std::string &request : requests) {
        EXPECT_EQ(api_request(request.c_str()), 0);
        EXPECT_STREQ(api_last_error(), "api_request: variable 'big' expands the text past 64 MiB")
            << request.substr(0, 60);
    }
}

TEST_F(EnvTest, ManyOpenBracesStayLinear) {
    // A text full of "{{" and no "}}" is copied unchanged; the search for the
    // closing braces never runs past the longest usable name.
    std::string text(4 << 20, '{');
    EXPECT_EQ(subst(text.c_str()), text);
}

}  // namespace
