// The toolkit's own rules where no host test pins them: ISO times around
// the epoch, UTF-8 counts and cuts, the timing record's units.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "iso_time.h"
#include "timing.h"
#include "utf8.h"

namespace {

TEST(IsoTime, MillisecondsAroundTheEpoch) {
    struct Case {
        int64_t ms;
        const char *text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1798795800123, "2027-01-01T09:30:00.123Z"},
        {-1, "1969-12-31T23:59:59.999Z"},  // before the epoch: the second before, not ".-01"
        {-1000, "1969-12-31T23:59:59.000Z"},
    };
    for (const Case &c : cases) EXPECT_EQ(util::iso_time(c.ms), c.text) << c.ms;
}

TEST(Utf8, CountsAndCutsWholeCharacters) {
    struct Case {
        std::string text;
        size_t count;      // characters
        size_t cut;        // prefix of this many characters...
        std::string kept;  // ...is this
    } cases[] = {
        {"abc", 3, 2, "ab"},
        {"\xE2\x86\x92 x", 3, 1, "\xE2\x86\x92"},          // a 3-byte arrow is one character
        {"a\xF0\x9F\x98\x80", 2, 1, "a"},                   // never half of a 4-byte sequence
        {"\xC3\xA9t\xC3\xA9", 3, 5, "\xC3\xA9t\xC3\xA9"},  // shorter than the cut: whole
        {"", 0, 0, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(util::utf8_count(c.text), c.count) << c.text;
        EXPECT_EQ(util::utf8_prefix(c.text, c.cut), c.kept) << c.text;
    }
}

TEST(Timing, MicrosecondsWinAndNoTransferIsNoRecord) {
    util::Timing t = util::parse_timing(
        R"({"dns_ms":1,"dns_us":1500,"connect_ms":2,"tls_ms":0,"ttfb_ms":4,"ttfb_us":4250,"total_ms":5,"bytes":12})");
    ASSERT_TRUE(t.present);
    EXPECT_DOUBLE_EQ(t.dns_ms, 1.5);
    EXPECT_DOUBLE_EQ(t.connect_ms, 2);  // no microsecond member: the millisecond one
    EXPECT_DOUBLE_EQ(t.ttfb_ms, 4.25);
    EXPECT_DOUBLE_EQ(t.total_ms, 5);
    EXPECT_EQ(t.bytes, 12);
    for (const char *none : {"{}", "", "[1]", "{\"total_ms\":\"5\"}"}) EXPECT_FALSE(util::parse_timing(none).present) << none;
    EXPECT_FALSE(util::parse_timing(nullptr).present);
}

}  // namespace
