// Iteration data files: CSV (RFC 4180) or a JSON array of objects.
#include "data_file.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "error.h"
#include "json_doc.h"
#include "run_files.h"
#include "utf8.h"

namespace runner {
namespace {

// quoted records that a quote opened the field. It keeps "42" a string when values are typed, and
// tells an explicit empty "" from a blank line.
struct Field {
    std::string text;
    bool quoted = false;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The shortest text that reads back as the same double.
std::string number_text(double v) {
    // Whole numbers below 1e15 are exact in a double and fit a long long, so 1e3 comes out as 1000
    // and 5.0 as 5. The caller passes finite values only.
    if (std::fabs(v) < 1e15 && v == std::floor(v)) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
        return buf;
    }
    char buf[40];
    // Digits are added until strtod gives v back: 0.1 stops at precision 1. 17 significant digits
    // are enough for any finite double.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    return buf;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number: [+-] then digits with an optional point (or a point and
// digits), then an optional exponent. One pass, so a field of any length.
bool reads_as_number(const std::string &t) {
    size_t i = 0, n = t.size();
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    size_t int_digits = 0, frac_digits = 0;
    while (i < n && is_digit(t[i])) ++i, ++int_digits;
    if (i < n && t[i] == '.') {
        ++i;
        while (i < n && is_digit(t[i])) ++i, ++frac_digits;
    }
    if (int_digits == 0 && frac_digits == 0) return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < n && is_digit(t[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == n;
}

// newman's typing of an unquoted field: integers and decimals become numbers.
std::string typed_value(const Field &f) {
    if (!f.quoted && reads_as_number(f.text)) {
        double v = std::strtod(f.text.c_str(), nullptr);
        if (std::isfinite(v)) return number_text(v);
    }
    return util::quote_json(f.text);
}

}  // namespace

std::vector<DataRow> parse_csv(std::string_view text) {
    std::vector<std::vector<Field>> records;
    std::vector<Field> record;
    Field field;
    size_t i = 0, n = text.size();
    bool field_started = false;  // something (even blanks) was read for this field
    auto end_field = [&] {
        // Only unquoted text loses its trailing blanks; blanks inside quotes are data. Leading
        // blanks were never added to the text.
        if (!field.quoted) {
            size_t last = field.text.find_last_not_of(" \t");
            field.text.erase(last == std::string::npos ? 0 : last + 1);
        }
        record.push_back(std::move(field));
        field = Field{};
        field_started = false;
    };
    auto end_record = [&] {
        end_field();
        // A blank line reads as one empty, unquoted field and is dropped, while a line holding
        // just "" is kept as a record.
        bool empty = record.size() == 1 && record[0].text.empty() && !record[0].quoted;
        if (!empty) records.push_back(std::move(record));
        record.clear();
    };
    while (i < n) {
        char c = text[i];
        if (!field_started && is_blank(c)) {
            ++i;
            continue;
        }
        // A quote opens a quoted field only when nothing but blanks came before it; in a"b it is
        // an ordinary character. Inside the quotes, commas and line breaks are plain text.
        if (c == '"' && !field_started) {
            field.quoted = true;
            field_started = true;
            ++i;
            for (;;) {
                if (i >= n) throw RunError("unclosed quote in CSV data");
                if (text[i] == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        field.text += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field.text += text[i++];
            }
            while (i < n && is_blank(text[i])) ++i;  // blanks after the closing quote
            continue;
        }
        field_started = true;
        if (c == ',') {
            end_field();
            ++i;
        } else if (c == '\r' || c == '\n') {
            end_record();
            i += (c == '\r' && i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
        } else {
            field.text += c;
            ++i;
        }
    }
    // The last record may lack a line break. Testing record as well catches a trailing comma:
    // after "a," no field has started, yet a second, empty field is due.
    if (field_started || !record.empty()) end_record();

    std::vector<DataRow> rows;
    if (records.empty()) return rows;
    const std::vector<Field> &names = records[0];
    for (size_t r = 1; r < records.size(); ++r) {
        DataRow row;
        // Fields pair with names by position: under a,b the record 1,2,3 loses its 3, and the
        // record 1 gives a row with a alone.
        for (size_t col = 0; col < records[r].size() && col < names.size(); ++col)
            row.emplace_back(names[col].text, typed_value(records[r][col]));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<DataRow> load_iteration_data(const std::string &path) {
    std::string text = read_whole_file(path);
    std::string_view body = strip_bom(text);
    const size_t bom = text.size() - body.size();
    const std::string what = "data file '" + path + "'";
    // Read by its content: a JSON array (or object, refused below), else CSV.
    size_t first = body.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && (body[first] == '[' || body[first] == '{')) {
        yyjson_read_err err{};
        util::Doc doc(yyjson_read_opts(const_cast<char *>(body.data()), body.size(), 0, nullptr, &err));
        if (!doc)
            throw RunError(what + ": not valid JSON at byte " + std::to_string(err.pos + bom) + ": " +
                           (err.msg ? err.msg : "unreadable"));
        yyjson_val *root = yyjson_doc_get_root(doc.get());
        if (!yyjson_is_arr(root)) throw RunError(what + " is JSON but not an array of objects");
        std::vector<DataRow> rows;
        yyjson_arr_iter it = yyjson_arr_iter_with(root);
        for (yyjson_val *obj; (obj = yyjson_arr_iter_next(&it));) {
            DataRow row;
            yyjson_obj_iter members = yyjson_obj_iter_with(obj);
            for (yyjson_val *key; (key = yyjson_obj_iter_next(&members));)
                row.emplace_back(yyjson_get_str(key), util::write_json(yyjson_obj_iter_get_val(key)));
            rows.push_back(std::move(row));
        }
        return rows;
    }
    size_t bad = util::utf8_invalid_at(body);
    if (bad != std::string_view::npos) {
        size_t line = 1;
        for (size_t i = 0; i < bad; ++i) line += body[i] == '\n';
        throw RunError(what + ", line " + std::to_string(line) + ": not UTF-8 (byte " + std::to_string(bad + bom) + ")");
    }
    try {
        return parse_csv(body);
    } catch (const RunError &e) {
        throw RunError(what + ": " + e.what());
    }
}

}  // namespace runner
