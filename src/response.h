// Response capture: the body buffer, the headers document and the timing of
// the last request, filled by libcurl's callbacks during the transfer.
#ifndef AC_RESPONSE_H
#define AC_RESPONSE_H

#include <cstddef>

#include <curl/curl.h>
#include <yyjson.h>

#include "apiclient.h"
#include "alloc.h"

namespace ac {

// Empties the response state of the last request (the body buffer is kept
// for reuse); free_response() also releases the body buffer.
void clear_response();
void free_response();

// The description of the last exchange (api_response_info_json()), "{}"
// when none is recorded.
const char *response_info_json();
// Its "reason", "" when there is none.
const char *response_reason();

// Captures one transfer's response into the response state. The headers
// document lives as long as the capture.
class ResponseCapture {
public:
    ResponseCapture() = default;
    ResponseCapture(const ResponseCapture &) = delete;
    ResponseCapture &operator=(const ResponseCapture &) = delete;
    ~ResponseCapture();

    // Set before attach(): the bound of the body in decoded bytes (0 for
    // none), whether redirects are followed, and the host's writer, which
    // then takes the body of the final response in place of the buffer.
    size_t limit = 0;
    bool follows_redirects = false;
    api_body_writer writer = nullptr;
    void *writer_data = nullptr;

    // Readies the body buffer and the headers document and hands the
    // callbacks to the easy handle. False, with a message, when the body
    // buffer cannot be had or libcurl refuses a callback; without a headers
    // document the headers are "{}".
    bool attach(CURL *easy);

    // Asks libcurl for the request head as it goes out (the head of the
    // last hop is kept). False, with a message, when libcurl refuses.
    bool record_request_head(CURL *easy);

    // After the transfer: status, headers JSON, timing and the exchange's
    // description (api_response_info_json()) into the response state.
    // redirects is the number of hops followed, rc the transfer's outcome.
    void store(CURL *easy, int redirects = 0, CURLcode rc = CURLE_OK);

    // Between two redirect hops: the body and headers of the hop that ended
    // are dropped, its time is kept for the total.
    void next_hop(CURL *easy);

    // After a transfer that failed with CURLE_WRITE_ERROR: true, with the
    // message recorded, when the bound or the writer stopped it.
    bool record_stop();

    // After the last hop, with a writer: a body held back because its hop
    // might have been followed goes to the writer. False, with the message
    // recorded, when the writer stops. The body buffer is left empty.
    bool hand_over_held();

    // One piece of the body from libcurl: false stops the transfer.
    bool take(const char *data, size_t len);

    yyjson_mut_doc *doc = nullptr;
    yyjson_mut_val *root = nullptr;
    // The last response's header lines as received: [name, value] pairs in
    // arrival order, and its status line.
    yyjson_mut_val *lines = nullptr;
    yyjson_mut_val *status_line = nullptr;
    MemPtr request_head;  // of the last hop, when recorded
    curl_off_t earlier_hops_us = 0;

private:
    // Where the current hop's body goes, decided at its first byte: a hop
    // that redirects the request elsewhere is held in the buffer.
    enum class Sink { undecided, buffer, writer };
    bool append(const char *data, size_t len);
    void store_head();
    bool announced_too_large() const;

    CURL *easy_ = nullptr;
    Sink sink_ = Sink::undecided;
    size_t received_ = 0;  // decoded body bytes of the current hop
    int hops_ = 0;         // redirects followed so far
    bool over_limit_ = false;
    bool writer_stopped_ = false;
};

}  // namespace ac

#endif
