// Response query (not yet built).
#include "apiclient.h"

extern "C" {
const char *api_json_query(const char *) { return ""; }
}
