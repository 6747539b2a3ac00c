// Times as ISO 8601 text in UTC, as JavaScript's Date.toISOString() writes them.
#ifndef APICLIENT_UTIL_ISO_TIME_H
#define APICLIENT_UTIL_ISO_TIME_H

#include <cstdint>
#include <string>

namespace util {

// "2027-01-01T09:30:00.123Z" for milliseconds since the Unix epoch.
std::string iso_time(int64_t unix_ms);

}  // namespace util

#endif
