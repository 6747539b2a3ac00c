// The version of the running library, for a host to compare with the one it
// was built against.
#include "apiclient.h"

extern "C" const char *api_version(void) { return APICLIENT_VERSION_STRING; }
