// The version a host is built against (the generated macros) and the one it
// runs (api_version()) are the project's version.
#include <string>

#include <gtest/gtest.h>

#include "apiclient.h"

TEST(Version, MacrosAndRuntimeTextAreTheProjectVersion) {
    std::string from_parts = std::to_string(APICLIENT_VERSION_MAJOR) + "." + std::to_string(APICLIENT_VERSION_MINOR) +
                             "." + std::to_string(APICLIENT_VERSION_PATCH);
    EXPECT_EQ(from_parts, APICLIENT_VERSION_STRING);
    EXPECT_EQ(std::string(APICLIENT_VERSION_STRING), APICLIENT_PROJECT_VERSION);
    // Needs no initialisation and stays the same text through the lifecycle.
    ASSERT_NE(api_version(), nullptr);
    EXPECT_STREQ(api_version(), APICLIENT_VERSION_STRING);
    ASSERT_EQ(api_init(nullptr), 1);
    api_cleanup();
    EXPECT_STREQ(api_version(), APICLIENT_VERSION_STRING);
}
