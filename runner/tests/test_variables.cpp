// Variable scopes and substitution: precedence, nested placeholders,
// dynamic variables and the once-per-run note of what stays unresolved.
#include <cctype>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "json_doc.h"
#include "variables.h"

namespace {

using runner::Resolver;
using runner::Scopes;

// Scopes whose environment holds the names with their JSON values.
Scopes environment(std::initializer_list<std::pair<const char *, const char *>> values) {
    Scopes s;
    for (const auto &[name, json] : values) s.environment.set(name, json);
    return s;
}

TEST(Substitution, ScopesResolveInNewmansPrecedence) {
    struct Case {
        const char *scope_set;  // which scopes hold "v": g c e d l
        const char *expected;
    } cases[] = {
        {"g", "global"}, {"gc", "collection"}, {"gce", "environment"}, {"gced", "data"}, {"gcedl", "local"},
        {"cl", "local"}, {"ge", "environment"}, {"gd", "data"},   {"", "{{v}}"},
    };
    for (const Case &c : cases) {
        Scopes s;
        for (const char *p = c.scope_set; *p; ++p) {
            switch (*p) {
            case 'g': s.globals.set("v", "\"global\""); break;
            case 'c': s.collection.set("v", "\"collection\""); break;
            case 'e': s.environment.set("v", "\"environment\""); break;
            case 'd': s.data.set("v", "\"data\""); break;
            case 'l': s.local.set("v", "\"local\""); break;
            }
        }
        Resolver r(s);
        EXPECT_EQ(r.substitute("{{v}}"), c.expected) << c.scope_set;
    }
}

TEST(Substitution, TextsNestedPlaceholdersAndTypedValues) {
    Scopes s = environment({{"one", "\"a\""},
                            {"host.a", "\"example.test\""},
                            {"n", "42"},
                            {"flag", "true"},
                            {"obj", "{\"k\":[1,2]}"},
                            {"quoted", "\"say \\\"hi\\\"\""},
                            {"indirect", "\"{{one}}-{{n}}\""},
                            {"empty", "\"\""}});
    struct Case {
        const char *text, *expected;
    } cases[] = {
        {"http://{{host.{{one}}}}/x", "http://example.test/x"},
        {"{{n}}/{{flag}}/{{obj}}", "42/true/[object Object]"},
        {"{{quoted}}", "say \"hi\""},
        {"{{indirect}}", "a-42"},
        {"[{{empty}}]", "[]"},
        {"{{ one }}", "{{ one }}"},
        {"{{}} {{one", "{{}} {{one"},
        {"{{{one}}}", "{a}"},
        {"no placeholders", "no placeholders"},
    };
    Resolver r(s);
    for (const Case &c : cases) EXPECT_EQ(r.substitute(c.text), c.expected) << c.text;
}

// What marks a value's shape: one character; a number; a run of hex digits
// with "-" or ":" (a UUID, a MAC address, a phone number); a word of letters
// and digits, or a text that starts with a letter; a text that starts with
// a number; an address; a URL; anything else.
std::string shape(std::string v) {
    if (v.size() == 1) return "char";
    if (v.size() > 1 && v[0] == '-' && std::isdigit(static_cast<unsigned char>(v[1]))) v.erase(0, 1);
    if (v.find("://") != std::string::npos) return "url";
    if (v.find('@') != std::string::npos) return "address";
    auto all = [&](const char *set) { return !v.empty() && v.find_first_not_of(set) == std::string::npos; };
    if (all("0123456789")) return "number";
    if (all("0123456789abcdefABCDEF-:") && v.find_first_of("-:") != std::string::npos) return "hex";
    if (all("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")) return "letters";
    if (std::isalpha(static_cast<unsigned char>(v[0]))) return "letters";
    if (std::isdigit(static_cast<unsigned char>(v[0]))) return "digits";
    return "other";
}

// Every name newman knows (recorded from newman's own module by
// newman_dynamic_variables.py) gives a value of the shape of newman's, each
// occurrence its own; a name it does not know stays as written.
TEST(Substitution, DynamicVariablesAreNewmansEveryOne) {
    std::ifstream in(RUNNER_TEST_DATA_DIR "/newman_dynamic_variables.tsv");
    ASSERT_TRUE(in) << "no recorded names";
    std::vector<std::string> names;
    Scopes s;
    Resolver r(s);
    for (std::string line; std::getline(in, line);) {
        size_t tab = line.find('\t');
        std::string name = line.substr(0, tab), sample = line.substr(tab + 1);
        names.push_back(name);
        // Of a few values one at least has newman's shape (an integer may have one digit).
        std::string v;
        for (int i = 0; i < 20 && (i == 0 || shape(v) != shape(sample)); ++i) v = r.substitute("{{" + name + "}}");
        EXPECT_EQ(shape(v), shape(sample)) << name << " gave " << v << ", newman " << sample;
    }
    EXPECT_EQ(names, runner::dynamic_names());
    EXPECT_EQ(names.size(), 118u);
    std::string two = r.substitute("{{$randomUUID}} {{$randomUUID}}");
    EXPECT_NE(two.substr(0, 36), two.substr(37));
    EXPECT_EQ(r.substitute("{{$randomNothing}} {{$}}"), "{{$randomNothing}} {{$}}");
}

TEST(Substitution, DynamicVariablesHaveNewmansShapes) {
    Scopes s;
    Resolver r(s);
    struct Case {
        const char *name, *pattern;
    } cases[] = {
        {"$guid", "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"},
        {"$randomUUID", "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"},
        {"$timestamp", "1[0-9]{9}|[2-9][0-9]{9}"},
        {"$isoTimestamp", "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z"},
        {"$randomInt", "[0-9]{1,4}"},
        {"$randomBoolean", "true|false"},
        // faker's user name: first name and number, or first and last name joined by "." or "_" (and a number).
        {"$randomEmail", "[A-Za-z]+([0-9]{1,2}|[._][A-Za-z]+[0-9]{0,2})@(gmail|yahoo|hotmail)\\.com"},
        {"$randomExampleEmail", "[A-Za-z]+([0-9]{1,2}|[._][A-Za-z]+[0-9]{0,2})@example\\.(org|com|net)"},
        {"$randomDatePast", "[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT[+-][0-9]{4} \\(.+\\)"},
        {"$randomBankAccountIban", "[A-Z]{2}[0-9]{2}[A-Z]{4}[0-9]{20}"},
        {"$randomLoremSentences", "([A-Z][a-z ]+\\. ?){2,6}"},
        {"$randomSemver", "[0-9]\\.[0-9]\\.[0-9]"},
        {"$randomPrice", "[0-9]+\\.[0-9]{2}"},
        {"$randomLatitude", "-?[0-9]{1,2}\\.[0-9]{4}"},
        {"$randomIP", "[0-9]{1,3}(\\.[0-9]{1,3}){3}"},
        {"$randomHexColor", "#[0-9a-f]{6}"},
        {"$randomAlphaNumeric", "[a-z0-9]"},
    };
    for (const Case &c : cases)
        for (int i = 0; i < 20; ++i) {
            std::string v = r.substitute(std::string("{{") + c.name + "}}");
            EXPECT_TRUE(std::regex_match(v, std::regex(c.pattern))) << c.name << " gave " << v;
            if (std::string(c.name) == "$randomInt") {
                EXPECT_LE(std::stoi(v), 1000);
            }
        }
    EXPECT_NE(r.substitute("{{$guid}}"), r.substitute("{{$guid}}"));
    // A variable of that name wins over the dynamic one.
    s.environment.set("$guid", "\"fixed\"");
    EXPECT_EQ(r.substitute("{{$guid}}"), "fixed");
    EXPECT_EQ(r.substitute("{{$noSuchThing}}"), "{{$noSuchThing}}");
}

TEST(Substitution, UnresolvedNamesAreNotedOncePerRun) {
    Scopes s;
    Resolver r(s);
    r.substitute("{{a}}/{{b}}/{{a}}");
    EXPECT_EQ(r.unresolved(), (std::vector<std::string>{"a", "b"}));
    r.substitute("{{a}}{{c}}");
    EXPECT_EQ(r.unresolved(), (std::vector<std::string>{"c"}));
    s.environment.set("d", "\"{{e}}\"");
    r.substitute("{{d}}");
    EXPECT_EQ(r.unresolved(), (std::vector<std::string>{"e"}));
    EXPECT_TRUE(r.unresolved().empty());
}

// A variable met again inside its own expansion stays as written there;
// the same name elsewhere in the text still resolves.
TEST(Substitution, AVariableExpandsOnceInItsOwnExpansion) {
    Scopes s = environment({{"x", "\"{{x}}\""},
                            {"four", "\"{{four}}{{four}}{{four}}{{four}}\""},
                            {"y", "\"a{{y}}\""},
                            {"p", "\"<{{q}}>\""},
                            {"q", "\"({{p}})\""},
                            {"twice", "\"{{one}}{{one}}\""},
                            {"one", "\"1\""},
                            {"k", "\"p\""}});
    struct Case {
        const char *text, *expected;
    } cases[] = {
        {"{{x}}", "{{x}}"},
        {"{{four}}", "{{four}}{{four}}{{four}}{{four}}"},
        {"{{y}}-{{y}}", "a{{y}}-a{{y}}"},
        {"{{p}}|{{q}}", "<({{p}})>|(<{{q}}>)"},
        {"{{twice}}{{one}}", "111"},  // a name met twice side by side is no repeat
        {"{{{{k}}}}", "<({{p}})>"},   // a name made of a placeholder
    };
    Resolver r(s);
    for (const Case &c : cases) EXPECT_EQ(r.substitute(c.text), c.expected) << c.text;
    EXPECT_TRUE(r.unresolved().empty());
    EXPECT_EQ(r.repeated(), (std::vector<std::string>{"x", "four", "y", "p", "q"}));
}

// Each level multiplies the text by 8: past the bound the variable that
// would carry it there is named, and nothing larger is ever held.
TEST(Substitution, AnExpansionPastTheBoundNamesItsVariable) {
    Scopes s;
    const char *names = "abcdefghi";
    for (int i = 0; i < 8; ++i) {
        std::string v;
        for (int k = 0; k < 8; ++k) v += std::string("{{") + names[i + 1] + "}}";
        s.environment.set(std::string(1, names[i]), util::quote_json(v));
    }
    s.environment.set("i", "\"0123456789\"");
    Resolver r(s, true, 1 << 20);
    EXPECT_EQ(r.substitute("{{e}}").size(), 8u * 8 * 8 * 8 * 10);  // 40,960 bytes: well inside
    try {
        r.substitute("{{a}}");
        ADD_FAILURE() << "expanded past the bound";
    } catch (const runner::ExpansionError &e) {
        EXPECT_STREQ(e.what(), "variable 'f' expands the text past 1 MiB");
    }
}

}  // namespace
