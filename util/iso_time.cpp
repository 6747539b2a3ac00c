// ISO 8601 times in UTC.
#include "iso_time.h"

#include <cstdio>
#include <ctime>

namespace util {

std::string iso_time(int64_t unix_ms) {
    int64_t secs = unix_ms / 1000, ms = unix_ms % 1000;
    // Division truncates toward zero, so a time before the epoch leaves a negative remainder: -1
    // gives 0 s and -1 ms, turned here into -1 s and 999 ms.
    if (ms < 0) {
        ms += 1000;
        secs -= 1;
    }
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char out[64];
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return out;
}

}  // namespace util
