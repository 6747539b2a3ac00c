/* A host of the installed libapiclient, as a program of another project
 * builds it: with CMake's find_package (CMakeLists.txt beside this file) or
 * with pkg-config (Makefile beside this file).
 *
 *   host BASE_URL    checks that it runs the library it was built against,
 *                    then sends GET BASE_URL/health and prints the answer
 *
 * Exit status 0 when the answer is 200 {"status":"ok"}, 1 otherwise. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <apiclient.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: host BASE_URL\n");
        return 2;
    }
    /* The same major version: the interface this program was compiled with. */
    if (atoi(api_version()) != APICLIENT_VERSION_MAJOR) {
        fprintf(stderr, "host: built against libapiclient %s, runs %s\n", APICLIENT_VERSION_STRING, api_version());
        return 1;
    }
    printf("libapiclient %s (built against %s)\n", api_version(), APICLIENT_VERSION_STRING);

    if (!api_init(NULL) || !api_env_set("base", argv[1])) {
        fprintf(stderr, "host: %s\n", api_last_error());
        return 1;
    }
    int ok = api_request("{\"url\":\"{{base}}/health\",\"headers\":{\"Accept\":\"application/json\"}}");
    if (!ok) {
        fprintf(stderr, "host: %s\n", api_last_error());
    } else {
        printf("%d %s\n", api_response_status(), api_response_body());
        ok = api_response_status() == 200 && strcmp(api_json_query("$.status"), "\"ok\"") == 0;
    }
    api_cleanup();
    return ok ? 0 : 1;
}
