/* A host written in C: the header compiles alone as C99 and the library links
 * and runs without any C++ on the host's side. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "apiclient.h"

static int check(int ok, const char *what) {
    if (!ok) fprintf(stderr, "c_host: %s\n", what);
    return ok ? 0 : 1;
}

int main(void) {
    int failures = 0;
    char *text;
    failures += check(api_init(NULL) == 1, "api_init");
    failures += check(api_env_set("host", "example.invalid") == 1, "api_env_set");
    text = ac_env_substitute("http://{{host}}/x");
    failures += check(text && strcmp(text, "http://example.invalid/x") == 0, "ac_env_substitute");
    free(text);
    failures += check(api_request("{}") == 0, "api_request without url fails");
    failures += check(strcmp(api_last_error(), "api_request: missing 'url'") == 0, "error text");
    failures += check(strcmp(api_response_headers_json(), "{}") == 0, "empty headers");
    api_cleanup();
    failures += check(g_initialized == 0, "cleanup");
    printf("%d passed, %d failed\n", 7 - failures, failures);
    return failures ? 1 : 0;
}
