"""Finding and loading libapiclient, and the C types of its functions.

Every exported function is declared here once, in SIGNATURES. Each call goes
through one process-wide lock: the library keeps process-global state and
ctypes releases the GIL during a call, so two threads must never be inside
it at once, nor between a request and the reading of its response.
"""
import ctypes
import ctypes.util
import os
import threading

from ctypes import POINTER, c_char_p, c_int, c_int64, c_long, c_size_t, c_void_p

ENV_VAR = "APICLIENT_LIBRARY"

# The writer of a streamed body: size_t (*)(const char *data, size_t len,
# void *userdata).
BODY_WRITER = ctypes.CFUNCTYPE(c_size_t, c_void_p, c_size_t, c_void_p)

# name: (result type, argument types). A c_char_p result arrives as a bytes
# copy made inside the locked call, so no later call can change it.
SIGNATURES = {
    "api_version": (c_char_p, []),
    "api_init": (c_int, [c_char_p]),
    "api_cleanup": (None, []),
    "api_last_error": (c_char_p, []),
    "ac_set_error": (None, [c_char_p]),
    "ac_clear_error": (None, []),
    "api_request": (c_int, [c_char_p]),
    "api_request_stream": (c_int, [c_char_p, BODY_WRITER, c_void_p]),
    "api_response_body": (c_char_p, []),
    "api_response_headers_json": (c_char_p, []),
    "api_response_status": (c_int, []),
    "api_response_time_json": (c_char_p, []),
    "api_response_info_json": (c_char_p, []),
    "api_response_reason": (c_char_p, []),
    "api_cookies_json": (c_char_p, []),
    "api_cookies_clear": (None, []),
    "api_cookies_load_json": (c_int, [c_char_p]),
    "api_env_set": (c_int, [c_char_p, c_char_p]),
    "api_env_get": (c_char_p, [c_char_p]),
    "api_env_json": (c_char_p, []),
    "api_env_load": (c_int, [c_char_p]),
    "ac_env_init": (None, []),
    "ac_env_cleanup": (None, []),
    "ac_env_substitute": (c_void_p, [c_char_p]),  # heap string: freed with free()
    "api_history_add": (c_int, [c_char_p]),
    "api_history_hold": (None, [c_int]),
    "api_history_count": (c_int, []),
    "api_history_list_json": (c_char_p, [c_int]),
    "ac_history_init": (None, []),
    "ac_history_cleanup": (None, []),
    "ac_history_file_whole": (c_int, []),
    "api_collection_add": (c_int, [c_char_p, c_char_p]),
    "api_collection_count": (c_int, []),
    "api_collection_get_json": (c_char_p, [c_int]),
    "api_collection_save": (c_int, [c_char_p]),
    "api_collection_load": (c_int, [c_char_p]),
    "api_collection_read_json": (c_char_p, [c_char_p]),
    "ac_collection_init": (None, []),
    "ac_collection_cleanup": (None, []),
    "api_import_postman": (c_int, [c_char_p]),
    "api_export_postman": (c_int, [c_char_p]),
    "api_json_query": (c_char_p, [c_char_p]),
    "api_cookies_json": (c_char_p, []),
    "api_cookies_clear": (None, []),
    "api_cookies_load_json": (c_int, [c_char_p]),
    "ac_now_millis": (c_int64, []),
    "ac_now_secs": (c_long, []),  # time_t
    "ac_read_file": (c_void_p, [c_char_p, POINTER(c_size_t)]),  # heap buffer: freed with free()
    "ac_write_file_atomic": (c_int, [c_char_p, c_void_p, c_size_t]),
}

# Functions that came after the first ones: an older library of the same
# major version may lack them, and calling one that is missing raises
# OSError naming it.
OPTIONAL = {"api_cookies_json", "api_cookies_clear", "api_cookies_load_json", "api_request_stream", "api_history_hold",
            "api_collection_read_json"}

lock = threading.RLock()


def locate(package_dir=None):
    """The library to load: $APICLIENT_LIBRARY when set, else what
    ctypes.util.find_library("apiclient") finds (the dynamic linker's
    paths), else a libapiclient.so* in this package's own folder."""
    path = os.environ.get(ENV_VAR)
    if path:
        return path
    found = ctypes.util.find_library("apiclient")
    if found:
        return found
    package_dir = package_dir or os.path.dirname(os.path.abspath(__file__))
    beside = sorted(n for n in os.listdir(package_dir) if n.startswith("libapiclient.so"))
    if beside:
        return os.path.join(package_dir, beside[0])
    raise OSError(
        "libapiclient not found: set %s to its path, install it where the dynamic linker "
        "looks, or put libapiclient.so into %s" % (ENV_VAR, package_dir))


class Library:
    """The loaded library: each declared function as a locked callable,
    the response body read through g_response_body and its length."""

    def __init__(self, path):
        self.path = path
        self._dll = ctypes.CDLL(path)
        self._libc = ctypes.CDLL(None)
        self._libc.free.argtypes = [c_void_p]
        self._libc.free.restype = None
        for name, (restype, argtypes) in SIGNATURES.items():
            try:
                fn = getattr(self._dll, name)
            except AttributeError:
                if name in OPTIONAL:
                    setattr(self, name, _missing(path, name))
                    continue
                raise OSError("%s lacks %s: not a libapiclient of this interface" % (path, name))
            fn.restype = restype
            fn.argtypes = argtypes
            setattr(self, name, _locked(fn))
        self._body = c_void_p.in_dll(self._dll, "g_response_body")
        self._body_len = c_size_t.in_dll(self._dll, "g_response_body_len")

    def response_body(self):
        """A copy of the whole last response body, NUL bytes included."""
        with lock:
            if not self._body.value:
                return b""
            return ctypes.string_at(self._body.value, self._body_len.value)

    def take_string(self, pointer):
        """A copy of a heap string the library handed over; frees it."""
        if not pointer:
            return None
        try:
            return ctypes.string_at(pointer)
        finally:
            self._libc.free(pointer)


def _missing(path, name):
    def call(*args):
        raise OSError("%s lacks %s: a library older than this package" % (path, name))
    call.__name__ = name
    return call


def _locked(fn):
    def call(*args):
        with lock:
            return fn(*args)
    call.__name__ = fn.__name__
    return call


_loaded = None


def library():
    """The library, loaded on first use."""
    global _loaded
    with lock:
        if _loaded is None:
            _loaded = Library(locate())
        return _loaded
