// Request history (not yet built: keeps nothing).
#include "apiclient.h"

extern "C" {
int api_history_add(const char *) { return 1; }
int api_history_count(void) { return 0; }
const char *api_history_list_json(int) { return "[]"; }
void ac_history_init(void) {}
void ac_history_cleanup(void) {}
}
