// The public header compiles on its own as C++.
#include "apiclient.h"

static_assert(sizeof(g_last_error) == 2048, "error buffer size");
static_assert(sizeof(g_storage_dir) == 1024, "storage directory size");
static_assert(sizeof(g_response_time_json) == 512, "timing buffer size");
