// Collection store and collection file (not yet built).
#include "apiclient.h"

extern "C" {
int api_collection_add(const char *, const char *) { return 0; }
int api_collection_count(void) { return 0; }
const char *api_collection_get_json(int) { return "{}"; }
int api_collection_save(const char *) { return 0; }
int api_collection_load(const char *) { return 0; }
void ac_collection_init(void) {}
void ac_collection_cleanup(void) {}
}
