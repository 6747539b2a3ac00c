// Response capture: the body buffer, the headers document and the timing of
// the last request, filled by libcurl's callbacks during the transfer.
#ifndef AC_RESPONSE_H
#define AC_RESPONSE_H

#include <curl/curl.h>
#include <yyjson.h>

namespace ac {

// Empties the response state of the last request (the body buffer is kept
// for reuse); free_response() also releases the body buffer.
void clear_response();
void free_response();

// Captures one transfer's response into the response state. The headers
// document lives as long as the capture.
class ResponseCapture {
public:
    ResponseCapture() = default;
    ResponseCapture(const ResponseCapture &) = delete;
    ResponseCapture &operator=(const ResponseCapture &) = delete;
    ~ResponseCapture();

    // Readies the body buffer and the headers document and hands the
    // callbacks to the easy handle. False, with a message, when the body
    // buffer cannot be had or libcurl refuses a callback; without a headers
    // document the headers are "{}".
    bool attach(CURL *easy);

    // After the transfer: status, headers JSON and timing into the response
    // state.
    void store(CURL *easy);

    // Between two redirect hops: the body and headers of the hop that ended
    // are dropped, its time is kept for the total.
    void next_hop(CURL *easy);

    yyjson_mut_doc *doc = nullptr;
    yyjson_mut_val *root = nullptr;
    curl_off_t earlier_hops_us = 0;
};

}  // namespace ac

#endif
