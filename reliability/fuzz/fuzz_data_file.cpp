// The iteration data file of a run. Each input is written as a file and
// read; the outcome is compared with what its content calls for: a first
// character of "[" or "{" makes it JSON (refused with the byte when it does
// not parse, an array giving one row per element with the members in order),
// anything else CSV (refused naming the line of the first byte that is not
// UTF-8). Rows read from CSV, written back as CSV (strings quoted, numbers
// bare), read back as the same rows.
#include <cstring>
#include <string>
#include <vector>

#include "data_file.h"
#include "error.h"
#include "fuzz_util.h"
#include "text.h"

namespace {

std::string csv_quoted(const std::string &s) {
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// A row's values are JSON texts: strings and numbers from CSV.
std::string csv_field(const std::string &json) {
    yyjson_doc *doc = fuzz::read_json(json);
    FUZZ_CHECK(doc != nullptr, "a value that is not JSON: " + json);
    yyjson_val *v = yyjson_doc_get_root(doc);
    FUZZ_CHECK(yyjson_is_str(v) || yyjson_is_num(v), "a CSV value neither string nor number: " + json);
    std::string out = yyjson_is_str(v) ? csv_quoted(std::string(yyjson_get_str(v), yyjson_get_len(v))) : json;
    yyjson_doc_free(doc);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzz::scratch_file("data");
    std::string content(reinterpret_cast<const char *>(data), size);
    fuzz::put_file(path, content);
    const std::string prefix = "data file '" + path + "'";

    size_t bom = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    std::string body = content.substr(bom);
    size_t first = body.find_first_not_of(" \t\r\n");
    bool json = first != std::string::npos && (body[first] == '[' || body[first] == '{');

    std::vector<runner::DataRow> rows;
    std::string error;
    try {
        rows = runner::load_iteration_data(path);
    } catch (const runner::RunError &e) {
        error = e.what();
    }
    FUZZ_CHECK(error.empty() || error.rfind(prefix, 0) == 0, error);

    if (json) {
        yyjson_doc *doc = fuzz::read_json(body);
        yyjson_val *root = yyjson_doc_get_root(doc);
        if (!doc) {
            FUZZ_CHECK(error.rfind(prefix + ": not valid JSON at byte ", 0) == 0, "JSON that does not parse: " + error);
        } else if (!yyjson_is_arr(root)) {
            FUZZ_CHECK(error == prefix + " is JSON but not an array of objects", error);
        } else {
            FUZZ_CHECK(error.empty(), "an array refused: " + error);
            FUZZ_CHECK(rows.size() == yyjson_arr_size(root), "one row per element");
            size_t i, n;
            yyjson_val *element;
            yyjson_arr_foreach(root, i, n, element) {
                const runner::DataRow &row = rows[i];
                FUZZ_CHECK(row.size() == (yyjson_is_obj(element) ? yyjson_obj_size(element) : 0), "members of a row");
                yyjson_obj_iter it = yyjson_obj_iter_with(element);
                for (size_t k = 0; k < row.size(); ++k) {
                    yyjson_val *key = yyjson_obj_iter_next(&it);
                    FUZZ_CHECK(row[k].first == yyjson_get_str(key), "member name");
                    FUZZ_CHECK(row[k].second == fuzz::write_json(yyjson_obj_iter_get_val(key)), "member value");
                }
            }
        }
        yyjson_doc_free(doc);
        return 0;
    }

    if (!ac::utf8_valid(body.data(), body.size())) {
        const std::string want = prefix + ", line ";
        FUZZ_CHECK(error.rfind(want, 0) == 0 && error.find(": not UTF-8 (byte ") != std::string::npos, error);
        size_t line = std::stoul(error.substr(want.size()));
        size_t at = std::stoul(error.substr(error.rfind("byte ") + 5)) - bom;
        FUZZ_CHECK(at < body.size(), error);
        FUZZ_CHECK(ac::utf8_valid(body.data(), at), "a byte before the one named is not UTF-8 either: " + error);
        size_t newlines = 0;
        for (size_t k = 0; k < at; ++k) newlines += body[k] == '\n';
        FUZZ_CHECK(line == newlines + 1, "line of the byte: " + error);
        return 0;
    }
    if (!error.empty()) {
        FUZZ_CHECK(error == prefix + ": unclosed quote in CSV data", error);
        return 0;
    }
    if (rows.empty()) return 0;

    // Written back: the names of the first row's columns (a row holds at most
    // as many as the header), every row with its fields.
    std::string again = "";
    size_t columns = 0;
    for (const auto &row : rows) columns = std::max(columns, row.size());
    const runner::DataRow *widest = &rows[0];
    for (const auto &row : rows)
        if (row.size() == columns) widest = &row;
    for (size_t k = 0; k < columns; ++k) again += (k ? "," : "") + csv_quoted((*widest)[k].first);
    again += "\n";
    for (const auto &row : rows) {
        for (size_t k = 0; k < row.size(); ++k) {
            FUZZ_CHECK(row[k].first == (*widest)[k].first, "rows name their columns alike");
            again += (k ? "," : "") + csv_field(row[k].second);
        }
        if (row.empty()) again += "\"\"";  // kept apart from a blank line
        again += "\n";
    }
    std::vector<runner::DataRow> reread = runner::parse_csv(again);
    for (size_t r = 0; r < rows.size() && r < reread.size(); ++r)
        if (rows[r].empty()) reread[r].clear();
    FUZZ_CHECK(reread == rows, "rows written back read differently:\n" + again);
    return 0;
}
