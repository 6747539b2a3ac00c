// Iteration data: CSV as newman reads it (RFC 4180 quoting, typed numbers,
// blanks around fields) and JSON arrays.
#include <gtest/gtest.h>

#include "data_file.h"
#include "error.h"
#include "util.h"

namespace {

// Puts rows in one comparable line. Values are printed as the JSON text they hold, so the string
// "5" and the number 5 stay distinct.
std::string rows_text(const std::vector<runner::DataRow> &rows) {
    std::string out;
    for (const auto &row : rows) {
        out += "{";
        for (size_t i = 0; i < row.size(); ++i) out += (i ? "," : "") + row[i].first + ":" + row[i].second;
        out += "}";
    }
    return out;
}

// The cases fix that quotes make a field a string and keep its inner blanks, that 007 becomes 7
// and 1e3 becomes 1000 while 0x10 stays text, that a short row leaves out the missing columns, and
// that blank lines give no row.
TEST(CsvData, FieldsQuotingAndTypes) {
    struct Case {
        const char *csv, *rows;
    } cases[] = {
        {"a,b\n1,x\n", "{a:1,b:\"x\"}"},
        {"a,b\r\n1,2\r\n3,4", "{a:1,b:2}{a:3,b:4}"},
        {"n\n\"5\"\n5\n1.5\n-2\n007\n1e3\n0\n", "{n:\"5\"}{n:5}{n:1.5}{n:-2}{n:7}{n:1000}{n:0}"},
        {"s\n\"a,b\"\n\"say \"\"hi\"\"\"\n\"two\nlines\"\n", "{s:\"a,b\"}{s:\"say \\\"hi\\\"\"}{s:\"two\\nlines\"}"},
        {"a , b\n  x  ,  \" y \" \n", "{a:\"x\",b:\" y \"}"},
        {"a,b\n1\n", "{a:1}"},
        {"a\n\n1\n\n", "{a:1}"},
        {"a,b\n,\n", "{a:\"\",b:\"\"}"},
        {"a\n12abc\n0x10\n", "{a:\"12abc\"}{a:\"0x10\"}"},
        {"only,header\n", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(rows_text(runner::parse_csv(c.csv)), c.rows) << c.csv;
    EXPECT_THROW(runner::parse_csv("a\n\"open\n"), runner::RunError);
}

// A field of any length parses, in one pass: 40,000 digits (past a double,
// so a string), the same quoted and as a decimal, beside a short field.
TEST(CsvData, FieldsOfAnyLength) {
    // As a whole number this is far beyond the largest double, about 1.8e308.
    std::string digits(40000, '7');
    std::string csv = "a,b\n" + digits + ",1\n\"" + digits + "\",2\n0." + digits + ",3\n";
    std::vector<runner::DataRow> rows = runner::parse_csv(csv);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0].second, "\"" + digits + "\"");
    EXPECT_EQ(rows[0][1].second, "1");
    EXPECT_EQ(rows[1][0].second, "\"" + digits + "\"");
    // The decimal is within range, so it becomes a number, with its digits cut to those the
    // nearest double needs.
    EXPECT_EQ(rows[2][0].second, "0.7777777777777778");
    EXPECT_EQ(rows[2][1].second, "3");
}

// A file is read by its content, whatever its name; what cannot be used is
// refused with the file and where in it.
TEST(CsvData, ContentDecidesAndUnusableFilesAreRefusedWithTheirPlace) {
    testsupport::TempDir dir;
    // The blank before the bracket checks that leading space does not hide JSON.
    testsupport::write_text(dir.file("rows.csv"), " [{\"a\":1}]\n");
    EXPECT_EQ(rows_text(runner::load_iteration_data(dir.file("rows.csv"))), "{a:1}");
    testsupport::write_text(dir.file("rows.json"), "a\n1\n");
    EXPECT_EQ(rows_text(runner::load_iteration_data(dir.file("rows.json"))), "{a:1}");
    struct Case {
        const char *name, *content, *message;
    } cases[] = {
        {"t.json", "[{\"a\":1},", "data file '@t.json': not valid JSON at byte 9: "},
        {"b.json", "\xEF\xBB\xBF[{\"a\":1},\n", "data file '@b.json': not valid JSON at byte 13: "},
        {"o.json", "{\"a\":1}", "data file '@o.json' is JSON but not an array of objects"},
        {"l.csv", "v\n1\n\xE9t\xE9\n", "data file '@l.csv', line 3: not UTF-8 (byte 4)"},
        {"m.csv", "v,w\n\"x\ny\xFF\",1\n", "data file '@m.csv', line 3: not UTF-8 (byte 8)"},
        {"s.csv", "v\n\"\xED\xA0\x80\"\n", "data file '@s.csv', line 2: not UTF-8 (byte 3)"},
        {"q.csv", "a\n\"open\n", "data file '@q.csv': unclosed quote in CSV data"},
    };
    for (const Case &c : cases) {
        testsupport::write_text(dir.file(c.name), c.content);
        std::string want = c.message;
        want.replace(want.find('@'), 1, dir.file(""));
        try {
            runner::load_iteration_data(dir.file(c.name));
            ADD_FAILURE() << c.name << " was read";
        } catch (const runner::RunError &e) {
            // Only the beginning is compared, since the JSON messages go on with the parser's own
            // words.
            EXPECT_EQ(std::string(e.what()).substr(0, want.size()), want) << e.what();
        }
    }
}

TEST(CsvData, FilesOfBothKinds) {
    testsupport::TempDir dir;
    testsupport::write_text(dir.file("d.json"), R"([{"a":1,"b":{"c":true}},{"a":"two"}])");
    // A nested object reaches the row as its JSON text.
    EXPECT_EQ(rows_text(runner::load_iteration_data(dir.file("d.json"))), "{a:1,b:{\"c\":true}}{a:\"two\"}");
    // The byte order mark must not become part of the first column's name, or the row would not
    // read "id:1".
    testsupport::write_text(dir.file("d.csv"), "\xEF\xBB\xBFid,name\n1,ada\n");
    EXPECT_EQ(rows_text(runner::load_iteration_data(dir.file("d.csv"))), "{id:1,name:\"ada\"}");
    testsupport::write_text(dir.file("obj.json"), R"({"a":1})");
    EXPECT_THROW(runner::load_iteration_data(dir.file("obj.json")), runner::RunError);
    EXPECT_THROW(runner::load_iteration_data(dir.file("missing.csv")), runner::RunError);
}

}  // namespace
