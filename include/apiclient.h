/*
 * apiclient.h - the C interface of libapiclient.
 *
 * A host describes each HTTP request as a JSON text (the request object);
 * the library performs it with libcurl and keeps the outcome of the last
 * request for the host to read back. Beside that it keeps an environment of
 * variables substituted into {{name}} placeholders, a request history saved
 * as history.json in the storage directory, a collection of saved requests,
 * Postman Collection v2.1 import and export, and a path query on the last
 * response body.
 *
 * Conventions:
 * - Every string crossing this interface is NUL-terminated UTF-8. A NULL
 *   pointer argument never crashes: each declaration says what NULL and ""
 *   do.
 * - Operations that can fail return int 1 on success and 0 on failure and
 *   then leave one line in the error buffer (api_last_error()). Only
 *   api_init(), api_cleanup(), api_request() and api_request_stream() clear
 *   the error buffer; any other operation leaves an older message in place
 *   when it succeeds, and
 *   api_env_load(), api_collection_load() and api_import_postman() may
 *   succeed with a new message about an element they skipped. Read
 *   api_last_error() only after a reported failure.
 * - Every const char * returned belongs to the library: never free it, and
 *   copy what you keep. Each declaration says which calls overwrite or free
 *   it; api_cleanup() frees every heap result buffer. Only ac_env_substitute()
 *   and ac_read_file() hand over heap blocks for the caller to free().
 * - The library keeps process-global state and starts no threads. Every
 *   function takes one process-wide lock, so calls from several threads run
 *   one after another, never interleaved. Results stay shared all the same:
 *   a pointer a function returns, and the g_ state below, are valid only
 *   until the next call of any thread, so a host with several threads holds
 *   its own lock around a call and the reading of its results.
 * - The library never changes the process's signal dispositions and raises
 *   no signal: a peer that closes a connection fails the transfer, it sends
 *   no SIGPIPE.
 */
#ifndef APICLIENT_H
#define APICLIENT_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "apiclient_version.h"

#if defined(_WIN32)
#define AC_API
#elif defined(__GNUC__)
#define AC_API __attribute__((visibility("default")))
#else
#define AC_API
#endif

#if defined(__GNUC__)
#define AC_PRINTF(fmt_index, args_index) __attribute__((format(printf, fmt_index, args_index)))
#else
#define AC_PRINTF(fmt_index, args_index)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Library state ------------------------------------------------------ */

/* The state below is the library's own: a host reads it and never writes
 * it. */

/* The error buffer: text of the last recorded failure, always NUL-terminated;
 * "" when none is recorded. api_last_error() returns it. */
AC_API extern char g_last_error[2048];
/* Storage directory given to api_init() (cut to 1023 bytes); "" when none,
 * and again after api_cleanup(). */
AC_API extern char g_storage_dir[1024];
/* 1 after a successful api_init() (or the initialisation that api_request()
 * does itself), 0 before it and again after api_cleanup(). */
AC_API extern int g_initialized;

/* Response state of the last request. The body buffer may hold NUL bytes of
 * its own; g_response_body_len counts every byte received, and the byte at
 * index g_response_body_len is NUL. g_response_body is NULL until the first
 * request that got as far as allocating it, and again after api_cleanup();
 * the next api_request() may move it (g_response_body_cap is its size), so
 * re-read the pointer after each request. */
AC_API extern char *g_response_body;
AC_API extern size_t g_response_body_len;
AC_API extern size_t g_response_body_cap;
/* Headers JSON of the last response (see api_response_headers_json()), or
 * NULL when none is recorded; freed by the next api_request() and by
 * api_cleanup(). */
AC_API extern char *g_response_headers_json;
/* HTTP status of the last response; 0 when there is none. */
AC_API extern int g_response_status;
/* Timing JSON of the last request (see api_response_time_json()); "{}" when
 * none is recorded. */
AC_API extern char g_response_time_json[512];

/* ---- Lifecycle and errors ---------------------------------------------- */

/* The version of the library that runs, "MAJOR.MINOR.PATCH": compare it with
 * APICLIENT_VERSION_STRING (apiclient_version.h), the version a host was
 * built against; within one major version the interface only grows. A
 * constant string, never NULL; needs no api_init(). */
AC_API const char *api_version(void);

/* Initialises the library. storage_dir NULL or "" means no storage
 * directory: the history stays in memory. Otherwise it is cut to 1023 bytes
 * and created with mode 0700 if missing; its parent must exist, and a
 * directory that cannot be created is not reported here (history writes
 * into it then fail unseen). A directory, or a history.json in it, that is
 * owned by a user other than this one or root, or that group or others may
 * write (a shared 1777 folder among them), is refused, a link followed:
 * 0 with "api_init: storage directory '%s' is not private" or "api_init:
 * history file '%s' is not private", and nothing else changes (the storage
 * directory recorded before stays). Otherwise the directory is recorded, the
 * error buffer cleared, libcurl initialised, the environment and the
 * collection emptied, and the history loaded from <storage_dir>/history.json
 * (see ac_history_init()). May be called again: it then re-initialises
 * everything but the response state.
 * Returns 1, or 0 with one of the messages above or with "api_init:
 * curl_global_init failed (%d)"; the environment, history, collection and
 * recorded storage directory are then left as they were. */
AC_API int api_init(const char *storage_dir);

/* Releases everything the library holds and returns it to its state at load:
 * the environment, history, collection and cookie store are emptied, open
 * connections closed, the error buffer cleared, and every heap result
 * (response body and headers, history listing, collection entry, cookie
 * listing) freed, so pointers to them are invalid afterwards.
 * Writes no file. Safe to call without api_init() and more than once. */
AC_API void api_cleanup(void);

/* The error buffer itself (g_last_error): never NULL, "" when no failure is
 * recorded. Its content changes with the next failure or clearing, and it may
 * be stale after a later success (see Conventions). */
AC_API const char *api_last_error(void);

/* Formats one line into the error buffer (vsnprintf semantics, cut to 2047
 * bytes at a whole UTF-8 character), replacing what was there. A NULL fmt
 * empties the buffer, as ac_clear_error() does. */
AC_API void ac_set_error(const char *fmt, ...) AC_PRINTF(1, 2);

/* Makes the error buffer the empty string. */
AC_API void ac_clear_error(void);

/* ---- Requests and the last response ------------------------------------ */

/* Performs one HTTP request described by the request object config_json:
 *   {"url": "...", "method": "GET", "headers": {"Name": "value"},
 *    "body": "...", "body_type": "raw", "timeout_s": 30,
 *    "follow_redirects": 1, "insecure": 0, "auth": {"type": ..., ...}}
 * Only "url" is required; the README's request-object table lists every key.
 * - "url": without "scheme://" it is http; spaces, control bytes and
 *   non-ASCII bytes after the host are sent percent-encoded (%20 for a
 *   space, existing %XX kept); dot segments ("/./", "/../") and an empty
 *   query ("/p?") go as written; user information is sent as credentials.
 *   One that libcurl cannot parse fails with
 *   "api_request: invalid URL: <libcurl's reason>".
 * - "method": GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS in any case, or
 *   any other HTTP token, sent as written; another string fails with
 *   "api_request: invalid method '%s'"; "" or a non-string is GET.
 * - "body_type": "raw" (default; no Content-Type of the library's own),
 *   "json", "form", "text", "xml", "html", "javascript" (the "body" text
 *   with its Content-Type), "urlencoded" (with "form": [{"key","value"}],
 *   escaped), "multipart" (with "parts": [{"name","value"}] or
 *   [{"name","file","filename","content_type"}], files streamed; a value
 *   part with a "filename" goes as a file of that name, "" included), "file"
 *   (with "body_file": a path streamed with its length). A file that is not
 *   a readable regular file fails with "api_request: part '%s': cannot read
 *   file '%s'" or "api_request: cannot read body_file '%s'". A request
 *   without a body sends no Content-Type of the library's own; the
 *   request's own Content-Type always wins.
 * - "file_dir", "file_root" (strings, directories) and "local_files"
 *   (integer, default 1) bound the files that "body_file" and file parts
 *   read. A relative path is taken from "file_dir", else "file_root", else
 *   the current directory. With "file_root", a file is read only when its
 *   real path (links and ".." resolved) lies inside the real path of
 *   file_root, and it is then opened one name at a time from file_root
 *   without following a link, so that what is read is what was checked;
 *   another one fails with "api_request: body_file '%s' is outside
 *   file_root '%s' (its real path is '%s')" (a part: "api_request: part
 *   '%s': file '%s' is outside ..."), a file_root that is no directory with
 *   "api_request: file_root '%s' is not a directory". "local_files": 0
 *   reads no file at all: "api_request: body_file '%s' not read: local
 *   files are off for this request" (a part: "api_request: part '%s': file
 *   '%s' not read: ..."). A file_dir or file_root that is not a string fails
 *   with "api_request: invalid file_dir" or "... invalid file_root".
 * - "headers": names and values are substituted, and each line is sent
 *   whole; an empty or blank value goes out as "Name:" with nothing after
 *   it, a value that is no string leaves the header out (libcurl's own of
 *   that name too). A substituted name must be an HTTP token and a value
 *   free of control bytes but tab ("api_request: invalid header '%s': not a valid name or
 *   value", control bytes of the name escaped); Content-Length and
 *   Transfer-Encoding are refused ("api_request: header '%s' is set by the
 *   library"). Every request sends "User-Agent: apiclient/<version>" and
 *   asks for compressed bodies, decoded before the body buffer (under
 *   "max_response_bytes"), unless its headers name their own.
 * - "timeout_s" or "timeout_ms" (integers; timeout_ms wins; default 30 s):
 *   zero, negative or above 2147483 s fails with "api_request: invalid
 *   timeout". "connect_timeout_ms" (integer, default 10 s) limits
 *   connecting alone, with the same bounds and message.
 * - "connect_timeout_ms" (integer; default 10 s) limits connecting alone,
 *   within the same range.
 * - "ca_file", "ca_path", "client_cert", "client_key",
 *   "client_key_password": a private CA and a client certificate. A TLS
 *   failure (codes 35, 58, 60, 77) appends libcurl's detail:
 *   "api_request: curl error (%d): <description>: <detail>".
 * - "auth": {"type": ...}: "bearer", "basic", "digest", "ntlm", "apikey",
 *   "oauth2", "awsv4", "oauth1" or "noauth", with Postman's member names;
 *   another type fails with "api_request: unsupported auth type '%s'".
 * - "follow_redirects" (1) and "max_redirects" (50): redirects are followed
 *   hop by hop; credentials (auth, user information, Authorization, Cookie
 *   and API-key headers, and the headers that "credential_headers" names)
 *   go only to their origin, and never from https to http.
 * - "insecure": 1 skips the verification of the server's certificate.
 * - "max_response_bytes" (integer; default 1073741824, 1 GiB; 0 for no
 *   bound): the most body bytes a response may have, counted decoded as
 *   they arrive, so that a compressed body is decoded only that far. A
 *   larger body stops the transfer and fails with "api_request: response
 *   larger than N bytes" (the response state is filled, the body buffer
 *   holds the bytes taken before); the body buffer never grows past the
 *   bound. A negative value fails with "api_request: invalid
 *   max_response_bytes".
 * - "proxy": a proxy URL ("http://host:port", "socks5://host", user
 *   information as the proxy's credentials) that every hop goes through;
 *   "" uses none, not even one that the environment's proxy variables
 *   name. Without the member libcurl reads those variables.
 * - "request_head": 1 records the request head as sent for
 *   api_response_info_json() (libcurl's verbose mode, so it costs a little).
 * {{name}} placeholders in the URL, the body, form and part values, the
 * header values and the auth values are replaced by environment variables
 * (as ac_env_substitute() does, which overwrites the result of
 * api_env_get()).
 * When api_init() was not called (or api_cleanup() was called since), it
 * first initialises the library with no storage directory, which empties the
 * environment, history and collection set before.
 * Clears the error buffer and resets the response state first; NULL or ""
 * config_json fails with "api_request: missing config_json", and lack of
 * memory with "api_request: out of memory". Returns 1 when the transfer
 * completed, whatever the HTTP status, with the error buffer "", and 0 with
 * a message otherwise ("api_request: curl error (N): ..." for a transfer
 * that failed). Once a transfer ran, the response state is filled
 * also when it failed. Invalidates the results of api_response_body() and
 * api_response_headers_json(). */
AC_API int api_request(const char *config_json);

/* A host's writer of a streamed body (api_request_stream()): called with
 * each piece of the body as it arrives, decoded, len > 0, under the
 * library's lock, on the thread that called api_request_stream(). It
 * returns len to go on; any other value stops the transfer. It may read
 * api_response_status() and api_response_headers_json(), which already
 * describe the response it gets; it must not call api_request() or
 * api_request_stream(), nor throw. */
typedef size_t (*api_body_writer)(const char *data, size_t len, void *userdata);

/* api_request() with the body handed to write_fn (with userdata) as it
 * arrives instead of being held: the library keeps no more of it than
 * libcurl's receive buffer (512 KiB for a streamed body, in pieces of up to
 * that size), and afterwards api_response_body() is "" and
 * g_response_body_len 0, while "bytes" of api_response_time_json() counts
 * what arrived. "max_response_bytes" bounds the streamed body too (0 lets
 * it run as long as the server sends). Only the final response's body is
 * written: the body of a redirect that is followed is dropped, as curl
 * drops it. A writer that stops the transfer fails it with "api_request:
 * the body writer stopped the transfer". The writer is not called for an
 * empty body. write_fn NULL is api_request(). Returns as api_request(). */
AC_API int api_request_stream(const char *config_json, api_body_writer write_fn, void *userdata);

/* Body of the last response (g_response_body), read as a C string: up to its
 * first NUL byte; g_response_body_len gives the whole length. A constant ""
 * when there is none. Valid until the next api_request() or api_cleanup(). */
AC_API const char *api_response_body(void);

/* Response headers of the last request (of its final response when it
 * followed redirects) as a JSON object of lower-cased names and string
 * values, repeated names kept in arrival order (as repeated members); a
 * value that is not valid UTF-8 is read as ISO-8859-1. A constant "{}" when
 * there is none. Valid until the next api_request() or
 * api_cleanup(). */
AC_API const char *api_response_headers_json(void);

/* HTTP status of the last response; 0 when none arrived, before the first
 * request and after api_cleanup(). */
AC_API int api_response_status(void);

/* Timing of the last request: {"dns_ms":..,"connect_ms":..,"tls_ms":..,
 * "ttfb_ms":..,"total_ms":..,"bytes":..,"dns_us":..,"connect_us":..,
 * "tls_us":..,"pretransfer_us":..,"ttfb_us":..,"redirect_us":..,
 * "total_us":..}: the _ms members in whole milliseconds, the _us members
 * the same times in microseconds, each cumulative from the start of the
 * transfer (tls 0 without TLS; pretransfer when the request was about to be
 * sent), "bytes" the body bytes received; after redirects the phases are
 * those of the last hop, "redirect_us" the time of the hops before it and
 * the totals cover every hop. Also recorded for a transfer that failed.
 * "{}" when none is recorded (no transfer ran). Points at
 * g_response_time_json, which stays valid and is overwritten by the next
 * api_request() and api_cleanup(). */
AC_API const char *api_response_time_json(void);

/* The last exchange as it went over the wire, a JSON object:
 *   "http_version"  of the final response as its status line gives it
 *                   ("1.0", "1.1", "2"; "" when none arrived)
 *   "reason"        its reason phrase as received ("" when it has none)
 *   "status_line"   the whole status line, line end dropped
 *   "headers"       its header lines as [name, value] arrays, names as
 *                   received (case kept), in arrival order; values and
 *                   text that is not valid UTF-8 as api_response_headers_json()
 *                   gives them
 *   "url"           the effective URL: the last one asked for after redirects
 *   "redirects"     the number of redirects followed
 *   "remote_ip", "remote_port"  the address of the last connection ("" and
 *                   0 when none was made)
 *   "request_head"  the request head of the last hop as sent, credentials
 *                   and all, when the request object asked for it with
 *                   "request_head": 1, else ""
 *   "curl_code"     libcurl's result code of the transfer: 0 when it
 *                   completed, CURLE_* otherwise (28 timeout, 7 refused,
 *                   60 certificate, 47 too many redirects, ...), 0 also when
 *                   the library itself refused to go on (a redirect from
 *                   https to http with credentials).
 * A constant "{}" when no transfer ran. A body writer of
 * api_request_stream() may read it (with "curl_code" 0) for the response
 * whose body it is given. The text is in a heap buffer of the library,
 * wiped and freed by the next api_request() and api_cleanup(). */
AC_API const char *api_response_info_json(void);

/* The "reason" of api_response_info_json() alone, without writing the
 * description: the text after the status code in the status line of the
 * last response as received ("Made It Fine" of "HTTP/1.0 201 Made It Fine",
 * text that is not UTF-8 read as ISO-8859-1), "" when the line has none
 * (HTTP/2, "HTTP/1.1 200") or no response came. Valid until the next
 * api_request() or api_cleanup(). */
AC_API const char *api_response_reason(void);

/* ---- Authentication, redirects, cookies and connections ---------------- *
 *
 * Request object members (besides those of api_request()):
 *   "auth": {"type": kind, ...} with Postman's member names; every string
 *     member is substituted like a header value. Kinds (matched ignoring
 *     case; a missing or "" type and "noauth" send none; any other kind fails
 *     with "api_request: unsupported auth type '%s'"):
 *     "bearer"  "token": sends "Authorization: Bearer <token>"; an empty or
 *               missing token sends nothing. Tokens and keys of any
 *               length are sent whole.
 *     "basic"   "username"/"password" (or "user"/"pass").
 *     "digest"  "username"/"password"; with "realm" and "nonce" (as a Postman
 *               collection keeps them) the Authorization is computed up
 *               front and sent on the first request: "algorithm" MD5
 *               (default), SHA-256 or SHA-512-256, each also "-sess" (another
 *               fails with "api_request: unsupported digest algorithm '%s'"),
 *               "qop" "", "auth" or "auth-int" (over a body held in memory),
 *               "nonceCount", "clientNonce", "opaque" sent as given; without
 *               them libcurl answers the server's challenge.
 *     "ntlm"    "username"/"password", "domain" (sent as domain\username).
 *     "apikey"  "key" (or "name", default "X-Api-Key"), "value", "in":
 *               "header" (default) or "query", where name and value are
 *               each percent-encoded and go before any fragment.
 *     "oauth2"  "accessToken"; "addTokenTo" "header" (default) or
 *               "queryParams" (as access_token=...); "headerPrefix"
 *               (default "Bearer", "" sends the bare token); an empty
 *               or missing token sends nothing.
 *     "awsv4"   "accessKey", "secretKey", "region", "service", "sessionToken"
 *               (sent as X-Amz-Security-Token): AWS Signature Version 4 made
 *               by libcurl over exactly the headers sent, the query sent in
 *               its canonical form (sorted, encoded), a file body signed by
 *               its SHA-256 in X-Amz-Content-Sha256, a multipart body as
 *               UNSIGNED-PAYLOAD; a region or service holding ':' fails with
 *               "api_request: invalid awsv4 region or service".
 *     "oauth1"  "consumerKey", "consumerSecret", "token", "tokenSecret",
 *               "signatureMethod" HMAC-SHA1 (default), HMAC-SHA256 or
 *               PLAINTEXT (another fails with "api_request: unsupported
 *               OAuth 1.0 signature method '%s'"), "timestamp" and "nonce"
 *               (made when absent or ""), "version" (sent as oauth_version
 *               when given), "realm"; "addParamsTo": "header" (default),
 *               "query" or "body" (the end of a form-encoded body, the query
 *               when there is none; another fails with "api_request:
 *               unsupported OAuth 1.0 addParamsTo '%s'"); without it
 *               "addParamsToHeader" false (or "false") means "query". Signed
 *               as RFC 5849 says, over the method, the URL with its query
 *               and a form-encoded body.
 *   "follow_redirects": integer, default 1; "max_redirects": integer,
 *     default 50 (a negative one counts as absent): after that many hops the
 *     next redirect fails the request with "api_request: curl error (47):
 *     Number of redirects hit maximum amount". 301 and 302 turn a POST into
 *     a GET, 303 every method but HEAD, both without the body and its
 *     Content-Type; 307 and 308 keep method and body. The response state
 *     describes the last response only.
 *   Credentials stay with their origin (scheme, host and port): after a
 *     redirect to another origin no header line that auth made, no
 *     Authorization, Proxy-Authorization, Cookie or Host header, no header
 *     whose name holds "api-key", "api_key" or "apikey", none named in
 *     "credential_headers" (an array of header names, any case) and none of
 *     libcurl's user name and password (auth, the URL's user information) is
 *     sent; they go again to a hop back at the origin. A request with
 *     credentials (any auth, user information, or such a header) refuses a
 *     redirect from https to http: "api_request: refusing to follow a
 *     redirect from https to http with credentials".
 *   "cookies": integer, default 0; non-zero keeps the cookies that responses
 *     set in the library's cookie store (memory only) and sends the matching
 *     ones, as a browser does, on this and later requests with "cookies".
 *   "keep_alive": integer, default 0; non-zero lets the request reuse an open
 *     connection, DNS entry and TLS session of an earlier request that also
 *     asked for it, and keeps its own connection open for later ones. Each
 *     request still has an easy handle of its own. Without it a request
 *     opens a new connection and closes it after.
 * Cookies and open connections are dropped by api_cleanup(). */

/* The cookie store as a JSON array, one object per cookie in the order
 * libcurl keeps them: {"name","value","domain","path","include_subdomains",
 * "secure","http_only","expires"} (expires: Unix seconds, 0 for a session
 * cookie; text that is not valid UTF-8 read as ISO-8859-1). A constant "[]"
 * when there is no store (no request used "cookies" or "keep_alive" since
 * the library was loaded or cleaned up), and, with "api_cookies_json: out of
 * memory" in the error buffer, when the listing cannot be made. Otherwise the text is in a buffer of the library
 * that the next api_cookies_json() overwrites (and api_cookies_clear() or
 * api_cleanup() frees); a success leaves an older message in place. */
AC_API const char *api_cookies_json(void);

/* Adds cookies to the cookie store (made when there is none), as a later
 * request with "cookies" sends them: a JSON array of objects in the shape
 * api_cookies_json() writes; "name" and "domain" required (non-empty
 * strings), "value" and "path" (default "/") strings, "include_subdomains",
 * "secure", "http_only" booleans (default false), "expires" Unix seconds
 * (default 0: a session cookie). A cookie of the same name, domain and path
 * is replaced; one already expired is dropped. Returns 0, or -1 with
 * "api_cookies_load_json: <why>" in the error buffer, and then nothing is
 * added when the text is refused (not an array of such objects, a text field
 * holding a tab, line break or NUL). */
AC_API int api_cookies_load_json(const char *json);

/* Empties the cookie store (open connections stay, unless the store could
 * not be emptied without dropping them too). Invalidates the result of
 * api_cookies_json(). Never fails; nothing happens when there is no store. */
AC_API void api_cookies_clear(void);

/* ---- Environment ------------------------------------------------------- */

/* Sets variable name (case-sensitive) to value; value NULL means "". A name
 * NULL or "" fails ("api_env_set: empty or null key"). At most 1000
 * variables; replacing a value keeps its position. Name and value must be
 * valid UTF-8. The store exists without api_init(), but api_init() and the
 * first api_request() empty it. Returns 1, or 0 with a message and the store
 * unchanged; a success leaves an older message in place. */
AC_API int api_env_set(const char *name, const char *value);

/* Value of variable name (cut to 8191 bytes at a whole UTF-8 character), in
 * a static buffer that the next lookup of a set name overwrites. A name that is not
 * set, NULL or "" gives a constant "" and leaves the buffer as it was; a
 * variable set to "" gives "" too. Never records a message. */
AC_API const char *api_env_get(const char *name);

/* All variables as one JSON object of string values in the order of first
 * setting, in a static buffer that the next call overwrites (and that
 * api_init() and api_cleanup() reset to "{}"). The text is cut to 65535
 * bytes, so a larger listing is not valid JSON; "{}" when the listing cannot
 * be built. Never records a message. */
AC_API const char *api_env_json(void);

/* Reads a JSON object from the file at path (a UTF-8 byte order mark at its
 * start is skipped) and sets variables from it, on top of the variables
 * already set. A Postman environment or globals export (a "values" array
 * of objects that each have a string "key") sets one variable per value
 * that is not switched off ("enabled": false or "disabled": true), a
 * missing "value" as ""; any other object sets one variable per member.
 * Strings are taken as they are, other values as the text JavaScript's
 * String() gives (as newman substitutes them): numbers as JavaScript writes
 * them (1.5, 1e+21, 9223372036854776000), "true", "false", "null", an array
 * its elements joined by "," (null as nothing), an object
 * "[object Object]". path NULL or "" fails
 * ("api_env_load: null or empty path"). A member that api_env_set() refuses
 * (an empty name, the 1000th variable reached, lack of memory) is skipped
 * with its message in the error buffer, and the call still returns 1.
 * Returns 1 when the file was taken, or 0 with a message and no variable
 * set (file unreadable, not JSON, not an object). */
AC_API int api_env_load(const char *path);

/* Discard every variable and reset the api_env_json() buffer to "{}".
 * ac_env_cleanup() does the same. */
AC_API void ac_env_init(void);
AC_API void ac_env_cleanup(void);

/* Returns text with each {{name}} placeholder whose variable is set to a
 * non-empty value replaced by it (the name trimmed of spaces, at most 255
 * bytes; the value whole, never cut as api_env_get() cuts it).
 * Other placeholders stay as they are, and inserted values are not scanned
 * again. NULL text gives "". The result is a new heap string that the caller
 * releases with free(); when the substituted text cannot be allocated it is
 * a plain copy of text, and NULL only when even that copy cannot be
 * allocated (no message then). The placeholders may add at most 64 MiB to
 * the text: past that the result is NULL with "ac_env_substitute: variable
 * 'NAME' expands the text past 64 MiB", naming the variable whose value
 * crossed the bound; api_request() fails with the same message after
 * "api_request: ". */
AC_API char *ac_env_substitute(const char *text);

/* ---- History ----------------------------------------------------------- */

/* Records a request, newest first, at most 500 kept (the oldest is dropped).
 * entry_json may be an object with "method" (cut to 31 bytes), "url" (cut to
 * 1023 bytes, kept as given, placeholders included), "status" and "ts"
 * (seconds since the epoch); what is missing is taken from the defaults
 * (GET, "", api_response_status(), now). NULL, "", text that is not JSON and
 * JSON that is not an object all record the defaults. With a storage
 * directory, rewrites history.json whole (mode 0600) as
 * ac_write_file_atomic() does but without its syncs: a process killed or
 * failing in the write leaves the old file or the new one, whole, and a power
 * cut the file as the kernel last wrote it back (on ext4 with its default
 * options and on btrfs, the old or the new file: the entries of the last
 * seconds may be lost, the older ones stay). When the history file
 * that was loaded could not be taken whole (see ac_history_init()), it is
 * first renamed to history.json.bad, replacing an older one, and when that
 * fails the file is not written. Always returns 1 and never records a
 * message: an entry whose strings cannot be copied is recorded as GET and
 * "", and a file that cannot be written is left as it was, unreported. */
AC_API int api_history_add(const char *entry_json);

/* Holds history writes back (hold non-zero) or lets them go (hold 0).
 * While they are held, api_history_add() records in memory and writes no
 * file; letting them go rewrites history.json once, as api_history_add()
 * writes it, when an entry was recorded since they were held. For a host
 * that records many requests in a short time (a collection run): one
 * durable rewrite of the whole file per request is its cost otherwise.
 * ac_history_init(), api_init() and api_cleanup() let go of a hold without
 * writing. Never records a message. */
AC_API void api_history_hold(int hold);

/* Number of history entries (0 to 500). */
AC_API int api_history_count(void);

/* The newest limit entries (all of them when limit <= 0 or above the count)
 * as a JSON array of {"method","url","status","ts"}, newest first, in a heap
 * buffer that the next call overwrites or frees (so the previous result is
 * invalid after it, whatever it returns), as do ac_history_cleanup() and
 * api_cleanup(). A constant "[]" when the listing cannot be made. Never
 * records a message. */
AC_API const char *api_history_list_json(int limit);

/* Discard the history in memory and load history.json from the storage
 * directory (nothing without one; a UTF-8 byte order mark at its start is
 * skipped; its first 500 elements are taken, and an element that is not an
 * object reads as GET, "", 0, now). A file that cannot be taken whole gives
 * what could be read, often an empty history, and is kept as
 * history.json.bad by the next api_history_add(): one that is not a regular
 * file (a FIFO, device or socket is never opened for reading), larger than
 * 4 MiB, unreadable, not a JSON array, or that memory ran out for.
 * ac_history_cleanup() discards it and frees the listing buffer. */
AC_API void ac_history_init(void);
AC_API void ac_history_cleanup(void);

/* 1 when the last load (api_init(), ac_history_init()) took the storage
 * directory's history file whole, found none, or had no storage directory;
 * 0 when the file could not be taken whole (see ac_history_init()), until
 * the next api_history_add() keeps it as history.json.bad. A host that will
 * not have such a file replaced asks this rather than read it again. */
AC_API int ac_history_file_whole(void);

/* ---- Collection -------------------------------------------------------- */

/* Appends a saved request built from the request object request_json, filed
 * under folder (NULL or "" for none; must be valid UTF-8). It keeps "name"
 * (default "Untitled Request"), "method" (GET), "url" (""), "headers",
 * "body" (""), "body_type" ("raw"), "auth" and the member that the body type
 * reads beside the body ("form" for "urlencoded" and "parts" for
 * "multipart" when they are arrays, "body_file" for "file" when it is a
 * string), as given (placeholders are not replaced); other members are
 * dropped. request_json NULL or "" fails ("api_collection_add: null or empty
 * request_json"), as do text that is not a JSON object, headers, auth, form
 * or parts nested deeper than 128 levels, a 2001st entry and lack of memory
 * ("api_collection_add: out of memory"). Returns 1, or 0 with a message and
 * the collection unchanged: an entry is stored whole or not at all. A
 * success leaves an older message in place. */
AC_API int api_collection_add(const char *folder, const char *request_json);

/* Number of collection entries (0 to 2000). */
AC_API int api_collection_count(void);

/* The entry at index as a JSON object {"folder","name","method","url",
 * "body","body_type","headers","auth"}, followed by "form", "parts" or
 * "body_file" when the entry keeps one, in a heap buffer that the next call
 * with a valid index overwrites or frees (so the previous result is invalid
 * after it, whatever it returns), as do ac_collection_cleanup() and
 * api_cleanup(); no other call touches it. A constant "{}" when there is no
 * such entry (the buffer is then left as it was) or the object cannot be
 * built for lack of memory. Never records a message. */
AC_API const char *api_collection_get_json(int index);

/* Writes the collection to path as {"version":"1.0.0","requests":[...]},
 * each element an entry object as api_collection_get_json() gives it (that
 * call's buffer is not touched). path NULL or "" fails
 * ("api_collection_save: null or empty path"). Returns 1, or 0 with a
 * message; the file is replaced whole (mode 0600) or not at all. A success
 * leaves an older message in place. */
AC_API int api_collection_save(const char *path);

/* Replaces the collection with the requests of the file at path (a saved
 * collection, a bare array of requests, or an object with an "item" array;
 * a UTF-8 byte order mark at its start is skipped), each element taken as
 * api_collection_add() takes it, under its "folder" member. path NULL or ""
 * fails ("api_collection_load: null or empty path"). An element that
 * api_collection_add() refuses (not an object, too deep, the 2001st) is
 * skipped with its message in the error buffer, and the call still returns
 * 1. Returns 1, or 0 with a message and the collection unchanged (file
 * unreadable, not JSON, no requests array, lack of memory for any entry:
 * "api_collection_load: out of memory"). */
AC_API int api_collection_load(const char *path);

/* The requests of the file at path as api_collection_load() would take
 * them, leaving the collection as it is: a JSON array of entry objects as
 * api_collection_get_json() gives them, in a heap buffer that the next call
 * overwrites or frees (so the previous result is invalid after it, whatever
 * it returns), as do ac_collection_cleanup() and api_cleanup(). For a host
 * that runs a collection file without replacing what the collection holds.
 * An element that api_collection_add() refuses is left out with its message
 * in the error buffer, as api_collection_load() skips it. NULL with a
 * message where api_collection_load() would fail, after
 * "api_collection_read_json: " ("null or empty path", "could not read
 * '%s'", "invalid JSON in '%s'", "no requests array found in '%s'", "out of
 * memory"). */
AC_API const char *api_collection_read_json(const char *path);

/* Discard every entry (the api_collection_get_json() buffer stays);
 * ac_collection_cleanup() also frees that buffer. */
AC_API void ac_collection_init(void);
AC_API void ac_collection_cleanup(void);

/* ---- Postman Collection v2.1 ------------------------------------------- */

/* Replaces the collection with the requests of a Postman v2.1 file (a UTF-8
 * byte order mark at the start is skipped); nested folders become
 * slash-joined folder paths (cut to 511 bytes). Each entry holds what Postman
 * sends for its request: the auth of the request, else of its nearest folder
 * that has one, else of the collection ("inherit" or no auth passes on up,
 * "noauth" is kept as {"type":"noauth"}); the body in its own kind (raw text
 * as "json", "text", "xml", "html" or "javascript" by its language, "text"
 * without one; "urlencoded" with "form"; form-data as "multipart" with
 * "parts"; "file" with "body_file"; GraphQL as a "json" body {"query",
 * "operationName", "variables"}), no body for GET, COPY, HEAD, PURGE and
 * UNLOCK unless protocolProfileBehavior.disableBodyPruning keeps it; the URL
 * built from the parts of a URL object (disabled query parameters left out,
 * ":name" path segments filled from "variable" values that are not empty,
 * "&", "#" and a key's "=" percent-encoded), its "raw" only when it has no
 * parts; headers not disabled. Scripts, variables, saved responses and other
 * settings are not kept. path NULL or "" fails ("api_import_postman: null or
 * empty path"). A request that api_collection_add() refuses (the 2001st, for
 * one) is skipped with its message in the error buffer, and the call still
 * returns 1. Returns 1, or 0 with a message and the collection unchanged
 * (file unreadable, not JSON, not an object, no "item" array, lack of
 * memory for any request: "api_import_postman: out of memory"). */
AC_API int api_import_postman(const char *path);

/* Writes the collection to path as a Postman v2.1 collection: folders
 * rebuilt from the folder paths in collection order, and of each entry its
 * name, method, URL (as "raw"), headers, body in its Postman mode (a body
 * type the format has no mode for as raw text when there is any), auth of a
 * kind the format knows, and disableBodyPruning where a GET-like method has
 * a body; importing the file gives the same entries back, but for those
 * body types (which come back as "text") and auth kinds (dropped). The
 * api_collection_get_json() buffer is not touched. path NULL or "" fails
 * ("api_export_postman: null or empty path"). Lack of memory for any entry
 * fails ("api_export_postman: out of memory"). Returns 1, or 0 with a
 * message; the file is replaced whole (mode 0600) or not at all. A success
 * leaves an older message in place. */
AC_API int api_export_postman(const char *path);

/* ---- Response query ---------------------------------------------------- */

/* Picks one value out of the last response body: a dotted path ("$.a.b[0]"
 * or ".a.b[0]"), a JSON Pointer ("/a/b/0") or, when neither finds a value,
 * the top-level member of exactly that name. The whole body is parsed, so a
 * body holding a NUL byte is not JSON. The value's minified JSON text (cut to
 * 65535 bytes, so a larger value is not valid JSON) is returned in a static
 * buffer that the next call overwrites (every call first empties it). A
 * constant "" on failure, with a message: path NULL or "" ("api_json_query:
 * empty path"), no body, a body that is not JSON, no such value. A found
 * value is never "" (a string comes with its quotes), except when its text
 * cannot be written for lack of memory: "" then, with no message. A success
 * leaves an older message in place. */
AC_API const char *api_json_query(const char *path);

/* ---- Clock and files --------------------------------------------------- */

/* Milliseconds since the Unix epoch (the real-time clock). */
AC_API int64_t ac_now_millis(void);

/* Seconds since the Unix epoch, from the same clock as ac_now_millis(). */
AC_API time_t ac_now_secs(void);

/* Reads the whole file at path. Returns a heap buffer holding its bytes and a
 * terminating NUL (release it with free()), storing the byte count in *len
 * when len is not NULL; NULL when the file cannot be read, is not a regular
 * file (a FIFO, device or socket is never waited on), or path is NULL or ""
 * (*len untouched). Never records a message. */
AC_API char *ac_read_file(const char *path, size_t *len);

/* Replaces the file at path with exactly len bytes of data (data may be NULL
 * when len is 0), through a new temporary file beside it
 * (<path>.tmp.<pid>.<millis>, created exclusively with mode 0600, which the
 * target then has) that is synced and renamed over the target. Before that
 * it removes the regular files at such names of the same target whose pid is
 * of a process that no longer exists (left by a killed write), and nothing
 * else. A file already at the name it picks makes it fail. Returns 1 on
 * success; 0, also for path NULL or "" or data NULL with len > 0, leaves the
 * target as it was and no temporary file behind. Never records a message. */
AC_API int ac_write_file_atomic(const char *path, const void *data, size_t len);

#ifdef __cplusplus
}
#endif

#endif /* APICLIENT_H */
