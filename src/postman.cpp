// Postman v2.1 import and export (not yet built).
#include "apiclient.h"

extern "C" {
int api_import_postman(const char *) { return 0; }
int api_export_postman(const char *) { return 0; }
}
