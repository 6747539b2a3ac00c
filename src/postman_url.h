// The URL of a Postman request, from the "url" member of its request object.
#ifndef AC_POSTMAN_URL_H
#define AC_POSTMAN_URL_H

#include <yyjson.h>

#include "text_buf.h"

namespace ac {

// Puts into out the URL that Postman sends for url: a string as it is; an
// object with parts ("protocol", "host", "path", "port", "query", "hash")
// built from them, its "raw" ignored; an object with no parts its "raw"
// string; anything else "". A failed out means no memory.
void postman_url(TextBuf &out, yyjson_val *url);

}  // namespace ac

#endif
