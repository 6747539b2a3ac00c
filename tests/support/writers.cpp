// The library's file writers as one table (history file, collection file,
// Postman export).
#include "writers.h"

#include <filesystem>

#include "apiclient.h"

namespace testsupport {
namespace {

std::string long_url(int i) { return "http://h/" + std::string(900, 'u') + "/" + std::to_string(i); }

std::string history_target(const std::string &dir) { return dir + "/history.json"; }
std::string other_target(const std::string &dir) { return dir + "/out.json"; }

// 499 entries of about 900 bytes: the next recording makes the file larger.
std::string old_history() {
    std::string text = "[";
    for (int i = 498; i >= 0; --i)
        text += "{\"method\":\"GET\",\"url\":\"" + long_url(i) + "\",\"status\":200,\"ts\":" + std::to_string(i) + "}" +
                (i ? "," : "]");
    return text;
}

std::string old_small() { return "old content, whole"; }

int write_history(const std::string &dir, const std::string &) {
    if (api_init(dir.c_str()) != 1) return -1;
    int before = api_history_count();
    api_history_add(("{\"url\":\"" + long_url(499) + "\"}").c_str());
    // The recording stays in memory whatever became of the file.
    return api_history_count() == before + 1 ? 1 : 0;
}

void fill_collection() {
    ac_collection_init();
    for (int i = 0; i < 400; ++i)
        api_collection_add("f", ("{\"name\":\"r" + std::to_string(i) + "\",\"body\":\"" + std::string(900, 'b') + "\"}").c_str());
}

int write_collection(const std::string &, const std::string &target) {
    fill_collection();
    return api_collection_save(target.c_str());
}

int write_postman(const std::string &, const std::string &target) {
    fill_collection();
    return api_export_postman(target.c_str());
}

}  // namespace

const std::vector<Writer> &library_writers() {
    static const std::vector<Writer> writers = {
        {"history", history_target, old_history, write_history, [](const std::string &) { return std::string(); },
         nullptr, nullptr, false},
        {"collection save", other_target, old_small, write_collection,
         [](const std::string &t) { return "api_collection_save: failed to write to '" + t + "'"; },
         api_collection_save, "api_collection_save: null or empty path", true},
        {"Postman export", other_target, old_small, write_postman,
         [](const std::string &t) { return "api_export_postman: failed to write to '" + t + "'"; },
         api_export_postman, "api_export_postman: null or empty path", true},
    };
    return writers;
}

std::string temp_files_in(const std::string &dir) {
    std::string found;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name.find(".tmp.") != std::string::npos) found += name + " ";
    }
    return found;
}

}  // namespace testsupport
