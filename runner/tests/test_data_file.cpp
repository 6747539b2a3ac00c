// Iteration data: CSV as newman reads it (RFC 4180 quoting, typed numbers,
// blanks around fields) and JSON arrays.
#include <gtest/gtest.h>

#include "data_file.h"
#include "error.h"
#include "util.h"

namespace {

// Checks how iteration data becomes rows, from CSV text directly and from CSV or JSON files. This
// helper flattens parsed rows to one string: a brace group per row, keys bare, values as the JSON
// text the parser stored. A quoted 5 therefore shows as "5" and a bare one as 5, so the expected
// strings pin types as well as contents.
std::string rows_text(const std::vector<runner::DataRow> &rows) {
    std::string out;
    for (const auto &row : rows) {
        out += "{";
        for (size_t i = 0; i < row.size(); ++i) out += (i ? "," : "") + row[i].first + ":" + row[i].second;
        out += "}";
    }
    return out;
}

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
    // A quote still open at the end of the text is an error, not a last field.
    EXPECT_THROW(runner::parse_csv("a\n\"open\n"), runner::RunError);
}

TEST(CsvData, FilesOfBothKinds) {
    testsupport::TempDir dir;
    testsupport::write_text(dir.file("d.json"), R"([{"a":1,"b":{"c":true}},{"a":"two"}])");
    EXPECT_EQ(rows_text(runner::load_iteration_data(dir.file("d.json"))), "{a:1,b:{\"c\":true}}{a:\"two\"}");
    // The text starts with a UTF-8 byte order mark, which must not become part of the first key.
    testsupport::write_text(dir.file("d.csv"), "\xEF\xBB\xBFid,name\n1,ada\n");
    EXPECT_EQ(rows_text(runner::load_iteration_data(dir.file("d.csv"))), "{id:1,name:\"ada\"}");
    // Well-formed JSON is not enough: the root has to be an array.
    testsupport::write_text(dir.file("obj.json"), R"({"a":1})");
    EXPECT_THROW(runner::load_iteration_data(dir.file("obj.json")), runner::RunError);
    EXPECT_THROW(runner::load_iteration_data(dir.file("missing.csv")), runner::RunError);
}

}  // namespace
