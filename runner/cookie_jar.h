// A run's cookie jar as a file in tough-cookie's serialized form (newman's
// --cookie-jar and --export-cookie-jar).
#ifndef RUNNER_COOKIE_JAR_H
#define RUNNER_COOKIE_JAR_H

#include <string>

namespace runner {

// Puts the cookies of the jar file at path into the library's store;
// RunError when it cannot be read or is no jar.
void load_cookie_jar(const std::string &path);

// Writes the library's store to path as a jar.
void export_cookie_jar(const std::string &path);

}  // namespace runner

#endif
