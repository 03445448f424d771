"""Static files carry validators, so a reload costs a 304 per file; precompressed copies go to browsers
that accept them, unless the copy is older than its file."""
import email.utils
import gzip
import os
import re

import brotli
import pytest

from test_server import get

pytestmark = pytest.mark.windows

SCRIPT = "".join(f"export function step{i}(x) {{ return x + {i}; }}\n" for i in range(400)).encode()


@pytest.fixture
def web(tmp_path):
    folder = tmp_path / "web"
    (folder / "sub").mkdir(parents=True)
    (folder / "index.html").write_text("<!doctype html><title>Velmora</title>")
    (folder / "sub" / "style.css").write_text("body{}")
    (folder / "app.js").write_bytes(SCRIPT)
    (folder / "app.js.gz").write_bytes(gzip.compress(SCRIPT, 9))
    (folder / "app.js.br").write_bytes(brotli.compress(SCRIPT))
    return folder


def http_date(seconds):
    return email.utils.formatdate(seconds, usegmt=True)


def test_every_static_answer_carries_validators(server, web):
    for path, file in [("/", "index.html"), ("/index.html", "index.html"), ("/sub/style.css", "sub/style.css"),
                       ("/app.js", "app.js")]:
        status, headers, body = get(server, path)
        assert status == 200 and body == (web / file).read_bytes(), path
        assert headers["Cache-Control"] == "no-cache", path
        assert re.fullmatch(r'"[0-9a-f]{32}"', headers["ETag"]), headers["ETag"]
        assert headers["Last-Modified"] == http_date(int((web / file).stat().st_mtime)), path
        assert headers["Content-Security-Policy"].startswith("default-src 'self'"), path
    assert get(server, "/")[1]["ETag"] == get(server, "/index.html")[1]["ETag"]
    # A file without precompressed copies says nothing about encodings.
    assert "Vary" not in get(server, "/sub/style.css", {"Accept-Encoding": "br, gzip"})[1]


def test_conditional_requests(server, web):
    _, headers, _ = get(server, "/sub/style.css")
    tag, modified = headers["ETag"], headers["Last-Modified"]
    seconds = int((web / "sub" / "style.css").stat().st_mtime)
    cases = [
        ({"If-None-Match": tag}, 304),
        ({"If-None-Match": "W/" + tag}, 304),
        ({"If-None-Match": f'"elsewhere", {tag}'}, 304),
        ({"If-None-Match": "*"}, 304),
        ({"If-None-Match": '"0123456789abcdef0123456789abcdef"'}, 200),
        ({"If-Modified-Since": modified}, 304),
        ({"If-Modified-Since": http_date(seconds + 3600)}, 304),
        ({"If-Modified-Since": http_date(seconds - 1)}, 200),
        ({"If-Modified-Since": "yesterday"}, 200),
        # If-None-Match decides when both are sent.
        ({"If-None-Match": '"stale"', "If-Modified-Since": modified}, 200),
    ]
    for request_headers, expected in cases:
        for method in ("GET", "HEAD"):
            status, answer, body = get(server, "/sub/style.css", request_headers, method)
            assert status == expected, (request_headers, method)
            assert answer["ETag"] == tag and answer["Last-Modified"] == modified and answer["Cache-Control"] == "no-cache"
            assert body == (b"body{}" if expected == 200 and method == "GET" else b""), (request_headers, method)
            # A Content-Length on a 304 may only tell the length of the 200's body.
            assert answer.get("Content-Length") in ({None, "6"} if expected == 304 else {"6"}), (request_headers, method)


def test_a_changed_file_gets_a_new_etag(server, web):
    file = web / "sub" / "style.css"
    _, headers, _ = get(server, "/sub/style.css")
    file.write_text("body{color:red}")
    status, changed, body = get(server, "/sub/style.css", {"If-None-Match": headers["ETag"]})
    assert status == 200 and body == b"body{color:red}" and changed["ETag"] != headers["ETag"]
    # Same size, new bytes: the modification time alone tells the change.
    file.write_text("body{color:tan}")
    stat = file.stat()
    os.utime(file, (stat.st_atime, stat.st_mtime + 10))
    status, again, body = get(server, "/sub/style.css", {"If-None-Match": changed["ETag"]})
    assert status == 200 and body == b"body{color:tan}" and again["ETag"] not in (changed["ETag"], headers["ETag"])


def decode(coding, body):
    return {"br": brotli.decompress, "gzip": gzip.decompress, None: bytes}[coding](body)


def test_precompressed_copies_follow_accept_encoding(server, web):
    cases = [
        (None, None),
        ("identity", None),
        ("gzip", "gzip"),
        ("br", "br"),
        ("gzip, deflate, br, zstd", "br"),
        ("GZIP", "gzip"),
        ("br;q=0, gzip", "gzip"),
        ("br; q=0.0, gzip;q=0.5", "gzip"),
        ("br;q=0, gzip;q=0", None),
        ("*", "br"),
        ("*, br;q=0", "gzip"),
        ("*;q=0, gzip", "gzip"),
    ]
    tags = {}
    for accept, coding in cases:
        request_headers = {"Accept-Encoding": accept} if accept else {}
        status, headers, body = get(server, "/app.js", request_headers)
        assert status == 200, accept
        assert headers.get("Content-Encoding") == coding, accept
        assert headers["Content-Type"] == "application/javascript" and headers["Vary"] == "Accept-Encoding"
        assert decode(coding, body) == SCRIPT, accept
        tags.setdefault(coding, headers["ETag"])
        assert headers["ETag"] == tags[coding], accept
        # A HEAD answer tells the length of the same encoded body; a known tag gets a 304 in that encoding.
        _, head, nothing = get(server, "/app.js", request_headers, "HEAD")
        assert nothing == b"" and head["Content-Length"] == str(len(body)) and head.get("Content-Encoding") == coding
        status, fresh, nothing = get(server, "/app.js", {**request_headers, "If-None-Match": headers["ETag"]})
        assert status == 304 and nothing == b"" and fresh.get("Content-Encoding") == coding, accept
        assert fresh["Vary"] == "Accept-Encoding"
    assert len(set(tags.values())) == 3
    assert tags["br"] == tags[None][:-1] + '-br"' and tags["gzip"] == tags[None][:-1] + '-gzip"'


def test_a_copy_older_than_its_file_is_not_served(server, web):
    edited = SCRIPT.replace(b"step0", b"first")
    (web / "app.js").write_bytes(edited)
    stat = (web / "app.js").stat()
    for suffix in (".br", ".gz"):
        os.utime(web / f"app.js{suffix}", (stat.st_atime, stat.st_mtime - 60))
    status, headers, body = get(server, "/app.js", {"Accept-Encoding": "br, gzip"})
    assert status == 200 and body == edited and "Content-Encoding" not in headers and "Vary" not in headers
    # A gzip copy remade after the edit is served again; the old Brotli one still is not.
    (web / "app.js.gz").write_bytes(gzip.compress(edited, 9))
    status, headers, body = get(server, "/app.js", {"Accept-Encoding": "br, gzip"})
    assert headers.get("Content-Encoding") == "gzip" and gzip.decompress(body) == edited
