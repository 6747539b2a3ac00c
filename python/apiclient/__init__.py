"""libapiclient from Python: HTTP requests described as JSON, performed by
libcurl inside the library, with its environment, history, collection and
Postman import and export.

    import apiclient

    with apiclient.Client("/tmp/state") as api:      # api_init ... api_cleanup
        api.env_set("base", "http://127.0.0.1:8080")
        r = api.request({"url": "{{base}}/users", "headers": {"Accept": "application/json"}})
        print(r.status, r.headers.get("content-type"), r.json())

The library is found through $APICLIENT_LIBRARY, then the dynamic linker's
paths (ctypes.util.find_library), then this package's own folder. Its state
is process-global: every Client shares it, so keep one open at a time. Calls
from several threads are serialised by one lock.
"""
import collections.abc
import ctypes
import json
import re
import warnings

from . import _native

__version__ = "0.1.0"
__all__ = ["ApiError", "ApiWarning", "Client", "Headers", "Response", "library_version"]


class ApiError(Exception):
    """A failed operation; message is the library's api_last_error() text.
    For a failed transfer, response holds what arrived (often only timing)."""

    def __init__(self, message, response=None):
        super().__init__(message)
        self.message = message
        self.response = response


class ApiWarning(UserWarning):
    """An operation succeeded but skipped a part it could not take (an
    environment member, a collection element); the text is the library's."""


def library_version():
    """The version of the library that is loaded (api_version())."""
    return _native.library().api_version().decode()


def _arg(text, what):
    """text as the NUL-terminated UTF-8 the library reads; None stays NULL."""
    if text is None:
        return None
    if isinstance(text, str):
        text = text.encode("utf-8")
    elif not isinstance(text, bytes):
        raise TypeError("%s must be str or bytes, not %s" % (what, type(text).__name__))
    if b"\0" in text:
        raise ValueError("%s holds a NUL byte, which would cut it short" % what)
    return text


def _path(path, what="path"):
    return _arg(None if path is None else str(path), what)


def _json_arg(value, what):
    if isinstance(value, (dict, list)):
        value = json.dumps(value, ensure_ascii=False)
    return _arg(value, what)


def _text(raw):
    return raw.decode("utf-8", errors="replace")


def _is_request(value):
    return isinstance(value, dict) or (isinstance(value, str) and value.lstrip().startswith("{"))


def _header_pairs(pairs):
    return pairs


class Headers(collections.abc.Mapping):
    """Response headers: names in any case, each giving the list of its
    values in the order received (a repeated header keeps every value)."""

    def __init__(self, pairs=()):
        self._values = {}
        for name, value in pairs:
            self._values.setdefault(name.lower(), []).append(value)

    def __getitem__(self, name):
        return self._values[name.lower()]

    def __contains__(self, name):
        return isinstance(name, str) and name.lower() in self._values

    def __iter__(self):
        return iter(self._values)

    def __len__(self):
        return len(self._values)

    def __repr__(self):
        return "Headers(%r)" % (self._values,)


class Response:
    """The outcome of one request, copied out of the library."""

    def __init__(self, status, headers_json, body, timing_json, info_json="{}"):
        self.status = status
        self.body = body
        self.timing = json.loads(timing_json)
        # The exchange as it went over the wire (api_response_info_json()):
        # http_version, reason, headers as [name, value] pairs as received,
        # url after redirects, redirects, remote_ip, remote_port, curl_code.
        self.info = json.loads(info_json)
        pairs = json.loads(headers_json, object_pairs_hook=_header_pairs) if headers_json else []
        self.headers = Headers(pairs or [])

    @property
    def text(self):
        """The body decoded with the charset of its Content-Type (UTF-8 when
        none is named or it is unknown), undecodable bytes replaced."""
        charset = "utf-8"
        for value in self.headers.get("content-type", [])[:1]:
            m = re.search(r"charset\s*=\s*\"?([\w.:-]+)", value, re.I)
            if m:
                charset = m.group(1)
        try:
            return self.body.decode(charset, errors="replace")
        except LookupError:
            return self.body.decode("utf-8", errors="replace")

    def json(self):
        return json.loads(self.body)

    def __repr__(self):
        return "<Response %d, %d bytes>" % (self.status, len(self.body))


class Client:
    """The library's operations. As a context manager it initialises the
    library on entry (api_init(storage_dir)) and releases everything on exit
    (api_cleanup()); without one, call open() and close()."""

    def __init__(self, storage_dir=None):
        self.storage_dir = storage_dir
        self._lib = _native.library()

    # ---- lifecycle ----------------------------------------------------------

    def open(self):
        self._call_int(self._lib.api_init, _path(self.storage_dir, "storage_dir"))
        return self

    def close(self):
        self._lib.api_cleanup()

    def __enter__(self):
        return self.open()

    def __exit__(self, *exc):
        self.close()
        return False

    # ---- calls and their failures ------------------------------------------

    def _call_int(self, fn, *args, skipped_warns=False):
        # The error buffer is cleared first, so a message read after the call
        # is this call's own, never an older one.
        with _native.lock:
            self._lib.ac_clear_error()
            ok = fn(*args)
            message = _text(self._lib.api_last_error())
        if not ok:
            raise ApiError(message or "%s failed" % fn.__name__)
        if skipped_warns and message:
            warnings.warn(message, ApiWarning, stacklevel=3)
        return ok

    # ---- requests -----------------------------------------------------------

    def request(self, request):
        """Performs the request object (a dict, or its JSON text) and returns
        its Response, whatever the HTTP status. A transfer that did not
        complete raises ApiError, with what arrived as its response."""
        config = _json_arg(request, "request")
        lib = self._lib
        with _native.lock:
            ok = lib.api_request(config)
            message = _text(lib.api_last_error())
            response = Response(lib.api_response_status(), _text(lib.api_response_headers_json()),
                                lib.response_body(), _text(lib.api_response_time_json()),
                                _text(lib.api_response_info_json()))
        if not ok:
            raise ApiError(message, response)
        return response

    def request_stream(self, request, write):
        """Performs the request object as request() does, but hands each
        piece of the body to write(bytes) as it arrives instead of keeping
        it (api_request_stream()): the Response returned has an empty body.
        An exception from write stops the transfer and is raised again."""
        config = _json_arg(request, "request")
        lib = self._lib
        raised = []

        def take(data, length, _userdata):
            try:
                write(ctypes.string_at(data, length))
                return length
            except BaseException as e:  # kept for after the call: it cannot cross the library
                raised.append(e)
                return 0

        writer = _native.BODY_WRITER(take)
        with _native.lock:
            ok = lib.api_request_stream(config, writer, None)
            message = _text(lib.api_last_error())
            response = Response(lib.api_response_status(), _text(lib.api_response_headers_json()), b"",
                                _text(lib.api_response_time_json()))
        if raised:
            raise raised[0]
        if not ok:
            raise ApiError(message, response)
        return response

    def json_query(self, path):
        """The JSON text of the value at path in the last response body
        ("$.a.b[0]", "/a/b/0" or a top-level member name)."""
        with _native.lock:
            self._lib.ac_clear_error()
            found = self._lib.api_json_query(_arg(path, "path"))
            message = _text(self._lib.api_last_error())
        if not found:
            raise ApiError(message or "api_json_query: out of memory")
        return _text(found)

    # ---- cookies ------------------------------------------------------------

    def cookies(self):
        """The cookie store (filled by requests with "cookies": 1) as a list
        of dicts with "name", "value", "domain", "path", "expires"..."""
        with _native.lock:
            self._lib.ac_clear_error()
            text = self._lib.api_cookies_json()
            message = _text(self._lib.api_last_error())
        if message:
            raise ApiError(message)
        return json.loads(text)

    def cookies_clear(self):
        self._lib.api_cookies_clear()

    # ---- environment --------------------------------------------------------

    def cookies(self):
        """The cookie store of requests with "cookies": 1, as a list of
        dicts (name, value, domain, path, include_subdomains, secure,
        http_only, expires)."""
        return json.loads(self._lib.api_cookies_json())

    def cookies_clear(self):
        """Empties the cookie store."""
        with _native.lock:
            self._lib.api_cookies_clear()

    def env_set(self, name, value):
        self._call_int(self._lib.api_env_set, _arg(name, "name"), _arg(value, "value"))

    def env_get(self, name):
        """The value of a variable; "" when it is not set."""
        return _text(self._lib.api_env_get(_arg(name, "name")))

    def env(self):
        """Every variable, in the order of first setting."""
        return json.loads(self._lib.api_env_json())

    def env_load(self, path):
        """Sets the members of a JSON object file as variables; a member the
        library skips gives an ApiWarning."""
        self._call_int(self._lib.api_env_load, _path(path), skipped_warns=True)

    def substitute(self, text):
        """text with each {{name}} of a set, non-empty variable replaced."""
        with _native.lock:
            pointer = self._lib.ac_env_substitute(_arg(text, "text"))
            result = self._lib.take_string(pointer)
        if result is None:
            raise ApiError("ac_env_substitute: out of memory")
        return _text(result)

    # ---- history ------------------------------------------------------------

    def history_add(self, entry=None):
        """Records a request: a dict (or JSON text) with "method", "url",
        "status", "ts"; what is missing takes its default."""
        self._lib.api_history_add(_json_arg(entry, "entry"))

    def history_hold(self, hold=True):
        """Holds history writes back (history_add records in memory only),
        or with hold=False lets them go: the file is rewritten once."""
        with _native.lock:
            self._lib.api_history_hold(1 if hold else 0)

    def history_count(self):
        return self._lib.api_history_count()

    def history_list(self, limit=0):
        """The newest limit entries (all when limit <= 0), newest first."""
        return json.loads(self._lib.api_history_list_json(int(limit)))

    # ---- collection ---------------------------------------------------------

    def collection_add(self, *args, folder=None, request=None):
        """Adds request (a dict or JSON text) under folder (None or "" for
        the top), in api_collection_add's order: collection_add(folder,
        request); collection_add(request) and the keywords folder= and
        request= work too. The older order (request, folder) is still taken,
        with a DeprecationWarning."""
        if len(args) > 2:
            raise TypeError("collection_add takes a folder and a request")
        if len(args) == 1 and request is None:
            request = args[0]
        elif len(args) == 1:
            folder = args[0]
        elif len(args) == 2:
            folder, request = args
            if _is_request(folder) and not _is_request(request):
                warnings.warn("collection_add takes (folder, request), in the C order", DeprecationWarning,
                              stacklevel=2)
                folder, request = request, folder
        self._call_int(self._lib.api_collection_add, _arg(folder, "folder"), _json_arg(request, "request"))

    def collection_count(self):
        return self._lib.api_collection_count()

    def collection_get(self, index):
        """The entry at index as a dict; IndexError when there is none."""
        with _native.lock:
            if not 0 <= index < self._lib.api_collection_count():
                raise IndexError("no collection entry %d" % index)
            text = self._lib.api_collection_get_json(int(index))
        return json.loads(text)

    def collection_save(self, path):
        self._call_int(self._lib.api_collection_save, _path(path))

    def collection_load(self, path):
        """Replaces the collection with a file's; an element the library
        skips gives an ApiWarning."""
        self._call_int(self._lib.api_collection_load, _path(path), skipped_warns=True)

    def collection_read(self, path):
        """The requests a collection_load(path) would give, as a list of
        entry dicts, leaving the collection as it is; an element the library
        skips gives an ApiWarning."""
        text = self._call_int(self._lib.api_collection_read_json, _path(path), skipped_warns=True)
        return json.loads(_text(text))

    def import_postman(self, path):
        """Replaces the collection with a Postman v2.1 file's requests; a
        request the library skips gives an ApiWarning."""
        self._call_int(self._lib.api_import_postman, _path(path), skipped_warns=True)

    def export_postman(self, path):
        self._call_int(self._lib.api_export_postman, _path(path))
