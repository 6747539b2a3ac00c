// The Postman file, followed by an export. A refused file leaves the
// collection alone; a taken one must export, and importing the export must
// give back every entry whole, in order, except where the format has no
// place for a value: a body type it has no mode for comes back as text (or
// as no body), an auth kind it does not know as no auth, a known kind in
// lower case.
#include <cstring>
#include <string>
#include <vector>

#include <strings.h>

#include "apiclient.h"
#include "fuzz_util.h"

namespace {

std::string str_at(yyjson_val *obj, const char *key, const char *fallback) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    return yyjson_is_str(v) ? yyjson_get_str(v) : fallback;
}

bool one_of(const std::string &word, std::initializer_list<const char *> words) {
    for (const char *w : words)
        if (strcasecmp(word.c_str(), w) == 0) return true;
    return false;
}

// An entry as the export and a second import must give it back.
struct Brief {
    std::string folder, name, method, url, body, body_type, headers, auth, body_data;
    bool operator==(const Brief &o) const {
        return folder == o.folder && name == o.name && method == o.method && url == o.url && body == o.body &&
               body_type == o.body_type && headers == o.headers && auth == o.auth && body_data == o.body_data;
    }
    std::string text() const {
        return folder + " | " + name + " | " + method + " | " + url + " | " + body + " | " + body_type + " | " +
               headers + " | " + auth + " | " + body_data;
    }
};

std::vector<Brief> briefs(bool as_exported) {
    std::vector<Brief> out;
    int n = api_collection_count();
    for (int i = 0; i < n; ++i) {
        yyjson_doc *doc = fuzz::read_json(api_collection_get_json(i));
        FUZZ_CHECK(doc, "entry object does not parse");
        yyjson_val *root = yyjson_doc_get_root(doc);
        Brief b{str_at(root, "folder", ""),       str_at(root, "name", "Request"),
                str_at(root, "method", "GET"),    str_at(root, "url", ""),
                str_at(root, "body", ""),         str_at(root, "body_type", "raw"),
                fuzz::write_json(yyjson_obj_get(root, "headers")),
                fuzz::write_json(yyjson_obj_get(root, "auth")),
                fuzz::write_json(yyjson_obj_get(root, "form")) + fuzz::write_json(yyjson_obj_get(root, "parts")) +
                    str_at(root, "body_file", "")};
        if (as_exported) {
            if (!one_of(b.body_type, {"json", "text", "xml", "html", "javascript", "urlencoded", "multipart", "file", "raw"}))
                b.body_type = b.body.empty() ? "raw" : "text";
            else if (one_of(b.body_type, {"raw"}) && !b.body.empty())
                b.body_type = "text";
            yyjson_val *auth = yyjson_obj_get(root, "auth");
            std::string type = str_at(auth, "type", "");
            if (!one_of(type, {"apikey", "awsv4", "basic", "bearer", "digest", "edgegrid", "hawk", "noauth", "oauth1",
                               "oauth2", "ntlm"})) {
                b.auth = "{}";
            } else if (one_of(type, {"noauth"})) {
                b.auth = R"({"type":"noauth"})";
            } else {
                for (char &c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                std::string rest = b.auth.substr(b.auth.find(',') == std::string::npos ? b.auth.size() - 1 : b.auth.find(','));
                b.auth = R"({"type":")" + type + "\"" + rest;
            }
        }
        out.push_back(b);
        yyjson_doc_free(doc);
    }
    return out;
}

bool takes(const std::string &content) {
    size_t bom = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    yyjson_doc *doc = fuzz::read_json(content.substr(bom));
    yyjson_val *root = yyjson_doc_get_root(doc);
    bool ok = yyjson_is_obj(root) && yyjson_is_arr(yyjson_obj_get(root, "item"));
    yyjson_doc_free(doc);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzz::scratch_file("postman.json");
    const std::string exported = fuzz::scratch_file("exported.json");
    std::string content(reinterpret_cast<const char *>(data), size);
    fuzz::put_file(path, content);

    ac_collection_init();
    FUZZ_CHECK(api_collection_add("f", R"({"name":"kept"})") == 1, api_last_error());
    std::string kept = api_collection_get_json(0);

    int result = api_import_postman(path.c_str());
    std::string err = api_last_error();
    FUZZ_CHECK(result == (takes(content) ? 1 : 0), "import gave " + std::to_string(result) + ": " + err);
    if (!result) {
        FUZZ_CHECK(err.rfind("api_import_postman: ", 0) == 0, err);
        FUZZ_CHECK(api_collection_count() == 1 && api_collection_get_json(0) == kept, "refused file changed it");
        return 0;
    }
    FUZZ_CHECK(api_collection_count() <= 2000, "count above the limit");
    std::vector<Brief> imported = briefs(true);

    FUZZ_CHECK(api_export_postman(exported.c_str()) == 1, api_last_error());
    FUZZ_CHECK(api_import_postman(exported.c_str()) == 1, api_last_error());
    std::vector<Brief> again = briefs(false);
    FUZZ_CHECK(again.size() == imported.size(),
               std::to_string(imported.size()) + " entries exported, " + std::to_string(again.size()) + " back");
    for (size_t i = 0; i < again.size(); ++i) {
        // A JSON body built from a GraphQL body keeps a "//" or "/*" that its
        // variables text holds; exported, it is a raw JSON body, whose
        // comments the next import takes out as Postman does. Only the body
        // may change then.
        Brief want = imported[i];
        if (want.body_type == "json" &&
            (want.body.find("//") != std::string::npos || want.body.find("/*") != std::string::npos))
            want.body = again[i].body;
        FUZZ_CHECK(again[i] == want,
                   "entry " + std::to_string(i) + " changed:\n  " + imported[i].text() + "\n  " + again[i].text());
    }
    return 0;
}
