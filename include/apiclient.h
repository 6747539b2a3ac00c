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
 * - Every string crossing this interface is NUL-terminated UTF-8.
 * - Operations that can fail return int 1 on success and 0 on failure and
 *   then leave one line in the error buffer (api_last_error()). Only
 *   api_init(), api_cleanup() and api_request() clear the error buffer; any
 *   other operation leaves an older message in place when it succeeds, so
 *   read api_last_error() only after a reported failure.
 * - Every const char * returned belongs to the library: never free it, and
 *   copy what you keep. Each function says which call overwrites it.
 * - The library keeps process-global state and serves one caller at a time;
 *   it starts no threads.
 */
#ifndef APICLIENT_H
#define APICLIENT_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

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

/* The error buffer: text of the last recorded failure, always NUL-terminated. */
AC_API extern char g_last_error[2048];
/* Storage directory given to api_init(); empty when none. */
AC_API extern char g_storage_dir[1024];
/* 1 after a successful api_init(), 0 again after api_cleanup(). */
AC_API extern int g_initialized;

/* Response state of the last request. The body buffer may hold NUL bytes of
 * its own; g_response_body_len counts every byte received, and the byte at
 * index g_response_body_len is NUL. g_response_body is NULL until the first
 * request and after api_cleanup(). */
AC_API extern char *g_response_body;
AC_API extern size_t g_response_body_len;
AC_API extern size_t g_response_body_cap;
/* Headers JSON of the last response, or NULL. */
AC_API extern char *g_response_headers_json;
/* HTTP status of the last response; 0 when there is none. */
AC_API extern int g_response_status;
/* Timing JSON of the last request; "{}" when none is recorded. */
AC_API extern char g_response_time_json[512];

/* ---- Lifecycle and errors ---------------------------------------------- */

/* Initialises the library. storage_dir may be NULL or empty (no storage
 * directory: the history stays in memory); otherwise it is recorded (cut to
 * 1023 bytes) and created with mode 0755 if missing (its parent must exist).
 * Initialises libcurl, empties the environment and the collection, and loads
 * the history from <storage_dir>/history.json. May be called again: it then
 * re-initialises everything but the response state.
 * Returns 1, or 0 with "api_init: curl_global_init failed (%d)". */
AC_API int api_init(const char *storage_dir);

/* Releases everything the library holds and returns it to its state at load.
 * Writes no file. Safe to call without api_init(). */
AC_API void api_cleanup(void);

/* The error buffer itself: never NULL, "" when no failure is recorded. Its
 * content changes with the next failure or clearing. */
AC_API const char *api_last_error(void);

/* Formats one line into the error buffer (vsnprintf semantics, cut to 2047
 * bytes at a whole UTF-8 character), replacing what was there. */
AC_API void ac_set_error(const char *fmt, ...) AC_PRINTF(1, 2);

/* Makes the error buffer the empty string. */
AC_API void ac_clear_error(void);

/* ---- Requests and the last response ------------------------------------ */

/* Performs one HTTP request described by the request object config_json:
 *   {"url": "...", "method": "GET", "headers": {"Name": "value"},
 *    "body": "...", "body_type": "raw|json|form", "timeout_s": 30,
 *    "follow_redirects": 1, "insecure": 0,
 *    "auth": {"type": "bearer|basic|apikey", ...}}
 * Only "url" is required. {{name}} placeholders in the URL, the body and the
 * header values are replaced by environment variables. Initialises the
 * library (with no storage directory) when api_init() was not called.
 * Returns 1 when the transfer completed, whatever the HTTP status, and 0 with
 * a message otherwise. The response state is reset first and, once a
 * transfer ran, filled also when it failed. */
AC_API int api_request(const char *config_json);

/* Body of the last response up to its first NUL byte; "" when there is none.
 * Valid until the next api_request() or api_cleanup(). */
AC_API const char *api_response_body(void);

/* Response headers of the last request as a JSON object of lower-cased names
 * and string values, repeated names kept in arrival order; "{}" when there is
 * none. Valid until the next api_request() or api_cleanup(). */
AC_API const char *api_response_headers_json(void);

/* HTTP status of the last response; 0 when none arrived. */
AC_API int api_response_status(void);

/* Timing of the last request: {"dns_ms":..,"connect_ms":..,"tls_ms":..,
 * "ttfb_ms":..,"total_ms":..,"bytes":..}, times cumulative from the start of
 * the transfer; "{}" when none is recorded. Points at g_response_time_json. */
AC_API const char *api_response_time_json(void);

/* ---- Environment ------------------------------------------------------- */

/* Sets variable name (case-sensitive, non-empty) to value (NULL means "").
 * At most 1000 variables; replacing a value keeps its position. Name and
 * value must be valid UTF-8. Returns 1, or 0 with a message. */
AC_API int api_env_set(const char *name, const char *value);

/* Value of variable name (cut to 8191 bytes), in a static buffer that the
 * next successful lookup overwrites (substitution in api_request() looks up
 * too). A name that is not set gives a constant "". */
AC_API const char *api_env_get(const char *name);

/* All variables as one JSON object in the order of first setting, in a
 * static buffer (65535 bytes at most) that the next call overwrites. */
AC_API const char *api_env_json(void);

/* Reads a JSON object from the file at path and sets one variable per
 * member (numbers, booleans, null, arrays and objects as their text).
 * Returns 1 when the file was taken, or 0 with a message. */
AC_API int api_env_load(const char *path);

/* Discard every variable. ac_env_cleanup() does the same. */
AC_API void ac_env_init(void);
AC_API void ac_env_cleanup(void);

/* Returns text with each {{name}} placeholder whose variable is set to a
 * non-empty value replaced by it; NULL text gives "". The result is a new
 * heap string that the caller releases with free(); NULL only when even a
 * plain copy cannot be allocated. */
AC_API char *ac_env_substitute(const char *text);

/* ---- History ----------------------------------------------------------- */

/* Records a request, newest first, at most 500 kept. entry_json may be NULL
 * or an object with "method", "url", "status" and "ts"; what is missing is
 * taken from the defaults (GET, "", the last response's status, now). With a
 * storage directory, rewrites history.json. Always returns 1. */
AC_API int api_history_add(const char *entry_json);

/* Number of history entries (0 to 500). */
AC_API int api_history_count(void);

/* The newest limit entries (all of them when limit <= 0 or above the count)
 * as a JSON array, in a buffer that the next call overwrites; "[]" when the
 * listing cannot be made. */
AC_API const char *api_history_list_json(int limit);

/* Discard the history in memory and load history.json from the storage
 * directory; ac_history_cleanup() discards it and frees the listing. */
AC_API void ac_history_init(void);
AC_API void ac_history_cleanup(void);

/* ---- Collection -------------------------------------------------------- */

/* Appends a saved request built from the request object request_json, filed
 * under folder (NULL or "" for none). At most 2000 entries. Returns 1, or 0
 * with a message. */
AC_API int api_collection_add(const char *folder, const char *request_json);

/* Number of collection entries (0 to 2000). */
AC_API int api_collection_count(void);

/* The entry at index as a JSON object, in a buffer that the next call with a
 * valid index overwrites; a constant "{}" when there is no such entry. */
AC_API const char *api_collection_get_json(int index);

/* Writes the collection to path as {"version":"1.0.0","requests":[...]}.
 * Returns 1, or 0 with a message; the file is replaced whole or not at all. */
AC_API int api_collection_save(const char *path);

/* Replaces the collection with the requests of the file at path (a saved
 * collection, a bare array of requests, or an object with an "item" array).
 * Returns 1, or 0 with a message and the collection unchanged. */
AC_API int api_collection_load(const char *path);

/* Discard every entry; ac_collection_cleanup() also frees the result buffer. */
AC_API void ac_collection_init(void);
AC_API void ac_collection_cleanup(void);

/* ---- Postman Collection v2.1 ------------------------------------------- */

/* Replaces the collection with the requests of a Postman v2.1 file; nested
 * folders become slash-joined folder paths. Returns 1, or 0 with a message
 * and the collection unchanged. */
AC_API int api_import_postman(const char *path);

/* Writes the collection to path as a flat Postman v2.1 collection. Returns 1,
 * or 0 with a message. */
AC_API int api_export_postman(const char *path);

/* ---- Response query ---------------------------------------------------- */

/* Picks one value out of the last response body: a dotted path ("$.a.b[0]"
 * or ".a.b[0]"), a JSON Pointer ("/a/b/0") or a top-level member name. The
 * value's minified JSON text (cut to 65535 bytes) is returned in a static
 * buffer that the next call overwrites; a constant "" on failure, with a
 * message. */
AC_API const char *api_json_query(const char *path);

/* ---- Clock and files --------------------------------------------------- */

/* Milliseconds since the Unix epoch. */
AC_API int64_t ac_now_millis(void);

/* Seconds since the Unix epoch. */
AC_API time_t ac_now_secs(void);

/* Reads the whole file at path. Returns a heap buffer holding its bytes and a
 * terminating NUL (release it with free()), storing the byte count in *len
 * when len is not NULL; NULL when the file cannot be read (*len untouched). */
AC_API char *ac_read_file(const char *path, size_t *len);

/* Replaces the file at path with exactly len bytes of data (data may be NULL
 * when len is 0), through a new temporary file beside it that is synced and
 * renamed over the target. Returns 1 on success; 0 leaves the target as it
 * was and no temporary file behind. */
AC_API int ac_write_file_atomic(const char *path, const void *data, size_t len);

#ifdef __cplusplus
}
#endif

#endif /* APICLIENT_H */
