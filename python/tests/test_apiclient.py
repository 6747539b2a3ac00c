"""The Python package over the library, against a loopback server."""
import json
import re
import threading
import warnings
from pathlib import Path

import pytest

import apiclient
from apiclient import _native

HEADER = Path(__file__).resolve().parents[2] / "include" / "apiclient.h"


def test_response_carries_status_repeated_headers_body_and_timing(api, base):
    r = api.request({"url": base + "/headers"})
    assert r.status == 200
    assert r.headers["x-multi"] == ["one", "two"]
    assert r.headers["content-type"] == ["application/json"]
    # Names in any case, values still lists.
    assert r.headers["Content-Type"] == r.headers.get("CONTENT-TYPE") == ["application/json"]
    assert "X-Multi" in r.headers and "x-absent" not in r.headers and 1 not in r.headers
    assert dict(r.headers)["x-multi"] == ["one", "two"]
    with pytest.raises(KeyError):
        r.headers["X-Absent"]
    assert r.body == b"{}" and r.json() == {}
    assert set(r.timing) == {"dns_ms", "connect_ms", "tls_ms", "ttfb_ms", "total_ms", "bytes", "dns_us",
                             "connect_us", "tls_us", "pretransfer_us", "ttfb_us", "redirect_us", "total_us"}
    assert r.timing["bytes"] == 2
    assert r.info["http_version"] == "1.1" and r.info["url"] == base + "/headers"
    assert [name for name, _ in r.info["headers"]].count("X-Multi") == 2


def test_body_is_every_byte_received_nul_bytes_included(api, base):
    r = api.request({"url": base + "/nul"})
    assert r.body == b"a\0b\0c"


def test_text_is_decoded_with_the_charset_of_the_content_type(api, base):
    assert api.request({"url": base + "/latin1"}).text == "caf\u00e9"


def test_request_object_as_dict_or_text_with_variables_substituted(api, base):
    api.env_set("base", base)
    api.env_set("who", "ad\u00e4")
    r = api.request({"url": "{{base}}/echo", "method": "POST", "body": '{"n":"{{who}}"}', "body_type": "json"})
    echoed = r.json()
    assert echoed["method"] == "POST"
    assert echoed["body"] == '{"n":"ad\u00e4"}'
    assert echoed["headers"]["content-type"] == "application/json"
    assert api.request('{"url":"{{base}}/status/404"}').status == 404  # a status is no failure


def test_failures_raise_with_the_library_message_of_that_call(api, base, tmp_path):
    with pytest.raises(apiclient.ApiError) as failed:
        api.request({"url": "http://127.0.0.1:1/"})
    assert re.match(r"api_request: curl error \(7\)", failed.value.message)
    assert failed.value.response.status == 0
    with pytest.raises(apiclient.ApiError, match=r"^api_request: missing 'url'$"):
        api.request({"method": "GET"})
    # After a success the error buffer may still hold the old text: the
    # message raised is the failing call's own.
    api.env_set("ok", "1")
    with pytest.raises(apiclient.ApiError) as failed:
        api.env_set("", "x")
    assert failed.value.message == "api_env_set: empty or null key"
    with pytest.raises(apiclient.ApiError, match=r"^api_collection_load: could not read"):
        api.collection_load("/nonexistent/collection.json")
    # Nor is an older message taken for a skipped part of a later success.
    env_file = tmp_path / "env.json"
    env_file.write_text('{"k": "v"}')
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        api.env_load(env_file)


def test_arguments_with_nul_bytes_are_refused_before_the_call(api):
    with pytest.raises(ValueError):
        api.env_set("a\0b", "x")


def test_json_query_gives_json_text_or_raises(api, base):
    api.request({"url": base + "/echo?x=1", "method": "PUT", "body": "hi"})
    assert api.json_query("$.method") == '"PUT"'
    assert json.loads(api.json_query("/headers")).get("host")
    with pytest.raises(apiclient.ApiError, match=r"^api_json_query: path '\$\.nope' not found$"):
        api.json_query("$.nope")


def test_returned_strings_are_copies_that_later_calls_leave_alone(api):
    api.env_set("a", "first")
    api.env_set("b", "second")
    a = api.env_get("a")
    assert api.env_get("b") == "second"  # the library's buffer now holds "second"
    assert a == "first"
    assert api.substitute("{{a}}-{{b}}-{{c}}") == "first-second-{{c}}"
    assert api.env() == {"a": "first", "b": "second"}


def test_environment_file_history_and_collection_through_files(api, base, tmp_path):
    env_file = tmp_path / "env.json"
    env_file.write_text('{"base": "%s", "n": 5, "": "skipped"}' % base)
    with pytest.warns(apiclient.ApiWarning, match="api_env_set: empty or null key"):
        api.env_load(env_file)
    assert api.env() == {"base": base, "n": "5"}

    api.history_add({"method": "POST", "url": "{{base}}/x", "status": 201})
    api.history_add()
    assert api.history_count() == 2
    newest, older = api.history_list()
    assert (older["method"], older["url"], older["status"]) == ("POST", "{{base}}/x", 201)
    assert newest["method"] == "GET"
    assert json.loads((tmp_path / "state" / "history.json").read_text())[1]["url"] == "{{base}}/x"
    api.history_hold()
    api.history_add({"url": "held"})
    assert len(json.loads((tmp_path / "state" / "history.json").read_text())) == 2
    api.history_hold(False)
    assert json.loads((tmp_path / "state" / "history.json").read_text())[0]["url"] == "held"

    api.collection_add("Admin/Users", {"name": "one", "url": "{{base}}/echo", "headers": {"A": "1"}})
    api.collection_add({"name": "two", "method": "POST", "url": "{{base}}/echo", "body": "b"})
    saved, postman = tmp_path / "collection.json", tmp_path / "postman.json"
    api.collection_save(saved)
    api.export_postman(postman)
    api.import_postman(postman)
    assert [api.collection_get(i)["name"] for i in range(api.collection_count())] == ["one", "two"]
    api.collection_add({"name": "three"})
    assert [e["name"] for e in api.collection_read(saved)] == ["one", "two"]
    assert api.collection_count() == 3
    api.collection_load(saved)
    assert api.collection_get(0)["folder"] == "Admin/Users"
    assert api.collection_get(0)["headers"] == {"A": "1"}
    with pytest.raises(IndexError):
        api.collection_get(2)


def test_collection_add_takes_the_c_order_and_the_older_one_with_a_warning(api, base):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        api.collection_add("F1", {"name": "a", "url": "u"})
        api.collection_add(None, '{"name": "b", "url": "u"}')
        api.collection_add({"name": "c", "url": "u"}, folder="F2")
        api.collection_add(folder="F3", request={"name": "d", "url": "u"})
    with pytest.warns(DeprecationWarning):
        api.collection_add({"name": "e", "url": "u"}, "F4")
    got = [api.collection_get(i) for i in range(api.collection_count())]
    assert [(e["name"], e.get("folder", "")) for e in got] == [
        ("a", "F1"), ("b", ""), ("c", "F2"), ("d", "F3"), ("e", "F4")]
    with pytest.raises(TypeError):
        api.collection_add("F", {}, "extra")


def test_cookie_store_fills_sends_and_empties(api, base):
    assert api.cookies() == []
    api.request({"url": base + "/cookie", "cookies": 1})
    [cookie] = api.cookies()
    assert (cookie["name"], cookie["value"], cookie["path"]) == ("sid", "abc", "/")
    assert api.request({"url": base + "/echo", "cookies": 1}).json()["headers"]["cookie"] == "sid=abc"
    api.cookies_clear()
    assert api.cookies() == []


def test_context_manager_initialises_and_releases_even_on_error(tmp_path):
    state = tmp_path / "s"
    with pytest.raises(RuntimeError):
        with apiclient.Client(state) as api:
            api.history_add({"url": "http://h/"})
            api.env_set("k", "v")
            assert state.is_dir()
            raise RuntimeError("host code failed")
    lib = _native.library()
    assert lib.api_history_count() == 0
    assert lib.api_env_json() == b"{}"
    with apiclient.Client(state) as api:  # the history comes back from the storage directory
        assert api.history_count() == 1


def test_threads_each_read_their_own_response(api, base):
    results, failures = {}, []

    def worker(n):
        try:
            for i in range(4):
                tag = "%d-%d" % (n, i)
                r = api.request({"url": "%s/slow?ms=5&id=%s" % (base, tag)})
                results[tag] = r.body.decode()
        except Exception as e:  # reported below; pytest does not see thread exceptions
            failures.append(e)

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures
    assert len(results) == 24
    assert all(body == tag for tag, body in results.items())


def test_library_is_found_by_variable_then_linker_then_package_folder(monkeypatch, tmp_path):
    (tmp_path / "libapiclient.so.0").write_bytes(b"")
    monkeypatch.setattr(_native.ctypes.util, "find_library", lambda name: "libapiclient.so.0")
    monkeypatch.setenv("APICLIENT_LIBRARY", "/opt/x/libapiclient.so.0")
    assert _native.locate(str(tmp_path)) == "/opt/x/libapiclient.so.0"
    monkeypatch.delenv("APICLIENT_LIBRARY")
    assert _native.locate(str(tmp_path)) == "libapiclient.so.0"
    monkeypatch.setattr(_native.ctypes.util, "find_library", lambda name: None)
    assert _native.locate(str(tmp_path)) == str(tmp_path / "libapiclient.so.0")
    (tmp_path / "empty").mkdir()
    with pytest.raises(OSError, match="APICLIENT_LIBRARY"):
        _native.locate(str(tmp_path / "empty"))


@pytest.mark.skipif(not HEADER.exists(), reason="the header of the source tree is not beside the package")
def test_every_function_of_the_header_is_declared_once():
    text = HEADER.read_text()
    declared = set(re.findall(r"^AC_API\s+[^;(]*?\b(\w+)\s*\(", text, re.M))
    assert declared == set(_native.SIGNATURES) - (_native.OPTIONAL - declared)


def test_package_and_library_versions_agree():
    assert apiclient.library_version() == apiclient.__version__


def test_a_streamed_body_goes_to_the_writer_and_its_bound_holds(api, base):
    pieces = []
    r = api.request_stream({"url": base + "/bytes?n=300000"}, pieces.append)
    assert b"".join(pieces) == bytes(97 + i % 26 for i in range(300000))
    assert len(pieces) > 1 and r.status == 200 and r.body == b""
    with pytest.raises(apiclient.ApiError, match=r"^api_request: response larger than 1000 bytes$"):
        api.request({"url": base + "/bytes?n=300000", "max_response_bytes": 1000})

    def refuse(piece):
        raise KeyError("full")
    with pytest.raises(KeyError):
        api.request_stream({"url": base + "/bytes?n=300000"}, refuse)
