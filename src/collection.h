// What the Postman import, the collection file and the Postman export need
// of the collection store beyond its exported functions: an add that tells
// a lack of memory from a refusal, a refill that is undone unless it
// completes, and entry objects that tell a lack of memory from "{}".
#ifndef AC_COLLECTION_H
#define AC_COLLECTION_H

#include <cstddef>

#include "alloc.h"

namespace ac {

enum class AddResult { added, refused, out_of_memory };

// api_collection_add, with the same checks and messages.
AddResult collection_add_entry(const char *folder, const char *request_json);

// Replaces the collection as one step: while it lives, the entries that were
// there are held aside and the collection starts empty; commit() drops them,
// and without it they come back in place of whatever was added.
class CollectionRefill {
public:
    CollectionRefill() = default;
    CollectionRefill(const CollectionRefill &) = delete;
    CollectionRefill &operator=(const CollectionRefill &) = delete;
    ~CollectionRefill();
    // False when there is no memory to hold the old entries; nothing changed.
    bool begin();
    void commit();

private:
    bool active_ = false;
};

// The entry object of entry index as minified text, as
// api_collection_get_json gives it but in a text of its own; nullptr for an
// index out of range or when memory runs out.
MemPtr collection_entry_text(int index, size_t *len);

}  // namespace ac

#endif
