// Owners for the libcurl resources of one request: each frees what it holds
// when it goes out of scope, so that no early return can leak.
#ifndef AC_CURL_OWNERS_H
#define AC_CURL_OWNERS_H

#include <cstring>
#include <memory>
#include <utility>

#include <curl/curl.h>

#include "text.h"

namespace ac {

struct EasyDeleter {
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct MimeDeleter {
    void operator()(curl_mime *m) const { curl_mime_free(m); }
};
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

struct UrlDeleter {
    void operator()(CURLU *u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// A string that libcurl allocated (curl_url_get, curl_easy_escape).
struct CurlFreeDeleter {
    void operator()(char *p) const { curl_free(p); }
};
using CurlString = std::unique_ptr<char, CurlFreeDeleter>;

class HeaderList {
public:
    HeaderList() = default;
    HeaderList(const HeaderList &) = delete;
    HeaderList &operator=(const HeaderList &) = delete;
    // Header lines may carry credentials: they are zeroed before they go.
    ~HeaderList() {
        for (curl_slist *l = list_; l; l = l->next)
            if (l->data) secure_zero(l->data, std::strlen(l->data));
        curl_slist_free_all(list_);
    }

    bool append(const char *line) {
        curl_slist *grown = curl_slist_append(list_, line);
        if (!grown) return false;
        list_ = grown;
        return true;
    }
    curl_slist *get() const { return list_; }
    void swap(HeaderList &other) { std::swap(list_, other.list_); }

private:
    curl_slist *list_ = nullptr;
};

}  // namespace ac

#endif
