#!/usr/bin/env python3
"""Writes the seed inputs under fuzz/corpus/<target>/: a few small valid and near-valid inputs
each. Run once after changing a seed; the output is committed. The signed seed needs the
openssl command line and the development key of the tests."""

import base64
import io
import json
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
CORPUS = HERE / "corpus"
DEV_KEY = ROOT / "tests" / "support" / "keys" / "endpoint_signing_dev.pem"


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode()


VERSION_INFO = {
    "version": "1.2.0",
    "buildNumber": "7",
    "downloadUrl": "https://cdn.example/pellamy-1.2.0.zip",
    "fileSize": 1048576,
    "releaseNotes": "修复若干问题",
    "releaseDate": "2024-05-01",
    "forceUpdate": False,
    "checksum": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
    "targetApp": "pellamy",
    "minSupportedVersion": "1.0.0",
}


def signed_offer(info):
    text = ("signed package offer 1\n" f"target={info['targetApp']}\n" f"version={info['version']}\n"
            f"build={info['buildNumber']}\n" f"sha256={info['checksum'].lower()}\n" f"size={info['fileSize']}\n")
    return dict(info, signature=base64.b64encode(raw_signature(text.encode())).decode())


def update_answer():
    signed = signed_offer(VERSION_INFO)
    no_minimum = dict(VERSION_INFO, minSupportedVersion=None, fileSize=2.5e3)
    missing_key = {k: v for k, v in VERSION_INFO.items() if k != "checksum"}
    return {
        "offer": compact({"hasUpdate": True, "versionInfo": VERSION_INFO, "message": "ok"}),
        "signed_offer": compact({"hasUpdate": True, "versionInfo": signed, "message": None}),
        "launcher_offer": compact({"hasUpdate": True, "versionInfo": dict(signed, targetApp="launcher")}),
        "no_update": compact({"hasUpdate": False, "versionInfo": None, "message": None}),
        "float_size": compact({"hasUpdate": True, "versionInfo": no_minimum}),
        "missing_key": compact({"hasUpdate": True, "versionInfo": missing_key}),
        "wrong_type": compact({"hasUpdate": "yes", "versionInfo": []}),
        "version_info": compact(VERSION_INFO),
        "huge_size": b'{"hasUpdate":true,"versionInfo":' + compact(VERSION_INFO).replace(
            b'"fileSize":1048576', b'"fileSize":18446744073709551615') + b"}",
    }


def version_rule():
    return {
        "plain": b"1.2.3\n1.2.4\n1.10",
        "build": b"v1.0.4+5\n1.0.4+12\nV1.0.4",
        "junk": b"1.x.3\n1..3\n1.-2.3",
        "long": b"99999999999999999999.1\n9223372036854775807.0\n1.2.3.4.5.6.7",
        "blank": b"  \n\n+",
    }


ENDPOINT_DOCUMENT = {"version": 3, "apiBaseUrls": ["https://api.quentara-cn.example",
                                                     "https://api2.quentara.example/"]}


def endpoint_document():
    return {
        "valid": compact(ENDPOINT_DOCUMENT),
        "duplicates": compact({"version": 9, "apiBaseUrls": ["https://a.example", "https://a.example/ ",
                                                             "http://b.example", 7, None]}),
        "zero_version": compact({"version": 0, "apiBaseUrls": ["https://a.example"]}),
        "big_version": b'{"version":9223372036854775808,"apiBaseUrls":["https://a.example"]}',
        "not_object": b'["https://a.example"]',
    }


def raw_signature(payload):
    """r and s, 32 bytes each, from the DER signature openssl writes."""
    with tempfile.NamedTemporaryFile() as message:
        message.write(payload)
        message.flush()
        der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", str(DEV_KEY), message.name],
                             check=True, capture_output=True).stdout
    assert der[0] == 0x30
    offset = 2 if der[1] < 0x80 else 3
    numbers = []
    for _ in range(2):
        assert der[offset] == 0x02
        length = der[offset + 1]
        numbers.append(der[offset + 2:offset + 2 + length][-32:].rjust(32, b"\0"))
        offset += 2 + length
    return numbers[0] + numbers[1]


def signed_endpoint_list():
    payload = compact(ENDPOINT_DOCUMENT)
    signature = base64.b64encode(raw_signature(payload)).decode()
    return {
        "signed": compact({"payload": payload.decode(), "signature": signature}),
        "bad_signature": compact({"payload": payload.decode(), "signature": "AAAA" + signature[4:]}),
        "short_signature": compact({"payload": payload.decode(), "signature": "c2lnbmF0dXJl"}),
        "missing_signature": compact({"payload": payload.decode()}),
        "not_json": b"payload=1",
    }


def zip_entry_path():
    # The first byte picks the install folder; 4 says the first line is one.
    return {
        "plain": b"\x00pellamy.exe",
        "nested": b"\x00Data/levels/1.bin",
        "parent": b"\x00../app/evil.dll",
        "backslash": b"\x02..\\..\\pellamy\\x.txt",
        "drive": b"\x02C:\\Windows\\evil.dll",
        "dots": b"\x00a/.../b",
        "own_root": b"\x04srv/Install\n../install/Data/x",
        "filesystem_root": b"\x01etc/passwd",
    }


def zip_of(entries, compression=zipfile.ZIP_DEFLATED):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 5, 1, 12, 0, 0))
            info.compress_type = compression
            if name.endswith("/"):
                info.external_attr = 0o40755 << 16 | 0x10
            else:
                info.external_attr = 0o100755 << 16
            archive.writestr(info, data)
    return buffer.getvalue()


def zip_reader():
    good = zip_of([("bin/", b""), ("bin/pellamy.exe", b"MZ" + b"\0" * 30), ("readme.txt", b"hello " * 8)])
    stored = zip_of([("a.txt", b"abc"), ("dir/b.txt", b"b" * 40)], zipfile.ZIP_STORED)
    crc = bytearray(stored)
    crc[stored.index(b"PK\x01\x02") + 16] ^= 0xFF  # the first entry's CRC in the directory
    return {
        "package": good,
        "stored": stored,
        "escaping": zip_of([("ok.txt", b"1"), ("../outside.txt", b"2"), ("/abs.txt", b"3")]),
        "bad_crc": bytes(crc),
        "truncated": good[: len(good) // 2],
        "empty_archive": zip_of([]),
    }


def ready_file():
    return {
        "ready": compact({"appName": "pellamy", "tokenTimestamp": 1700000000123}),
        "float_stamp": compact({"appName": "pellamy", "tokenTimestamp": 1700000000123.0}),
        "other_app": compact({"appName": "other", "tokenTimestamp": 0}),
        "unsigned_stamp": b'{"appName":"pellamy","tokenTimestamp":18446744073709551615}',
        "text_stamp": compact({"appName": "pellamy", "tokenTimestamp": "1700000000123"}),
    }


def config_override():
    return {
        "template": compact({"说明": "note", "apiBaseUrl": "", "apiFallbackUrls": []}),
        "override": compact({"apiBaseUrl": "https://update.example.com/",
                             "apiFallbackUrls": ["http://192.168.1.20:9090", "https://update.example.com"]}),
        "comma_list": compact({"apiBaseUrl": None, "apiFallbackUrls": "https://a.example, ftp://b.example,,"}),
        "odd_types": compact({"apiBaseUrl": 42, "apiFallbackUrls": [{"url": "https://x.example"}, True]}),
        "broken": b'{"apiBaseUrl": "https://a.example",',
    }


def preference_store():
    cache = compact({"latestVersion": "1.2.0", "forceUpdate": True, "minSupportedVersion": "1.0.0",
                     "timestamp": 1699990000000}).decode()
    return {
        "with_cache": json.dumps({"version_cache": cache, "device_id": "abc"}, indent=2).encode(),
        "bad_cache": compact({"version_cache": '{"latestVersion":1}'}),
        "huge_stamp": compact({"version_cache": cache.replace("1699990000000", "9000000000000000000")}),
        "not_object": b"[1,2,3]",
        "empty": b"",
    }


# The channel's wire format: a type byte, then the payload; sizes are LEB128.
def enc(value):
    if value is None:
        return b"\x00"
    if value is False:
        return b"\x01"
    if value is True:
        return b"\x02"
    if isinstance(value, int):
        if -2**31 <= value < 2**31:
            return b"\x03" + struct.pack("<i", value)
        return b"\x04" + struct.pack("<q", value)
    if isinstance(value, float):
        return b"\x05" + struct.pack("<d", value)
    if isinstance(value, str):
        data = value.encode()
        return b"\x06" + leb(len(data)) + data
    if isinstance(value, list):
        return b"\x07" + leb(len(value)) + b"".join(enc(v) for v in value)
    if isinstance(value, dict):
        return b"\x08" + leb(len(value)) + b"".join(enc(k) + enc(v) for k, v in value.items())
    raise TypeError(value)


def leb(n):
    out = bytearray()
    while n >= 0x80:
        out.append(n & 0x7F | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def claims_the_rest(levels, filler):
    """Nested list headers that each claim every byte after them: allowed until the input ends."""
    headers = []
    for level in range(levels):
        left = filler + 3 * (levels - level - 1)
        assert 0x80 <= left < 0x4000  # two LEB bytes, so each header is three bytes
        headers.append(b"\x07" + leb(left))
    return b"".join(headers) + b"\x00" * filler


def method_codec():
    arguments = {"token": "abc", "timestamp": 1700000000123, "flags": [True, None, 1.5]}
    return {
        "call": enc("launch") + enc(arguments),
        "success": b"\x00" + enc({"pid": 4242, "name": "pellamy.exe"}),
        "error": b"\x01" + enc("E_FAIL") + enc("启动失败") + enc([1, 2**40]),
        "nested": enc([[[[{"k": [None]}]]]]),
        "huge_count": b"\x07\xff\xff\xff\xff\x0f\x00",
        "claims_the_rest": claims_the_rest(2, 200),
    }


TARGETS = {
    "update_answer": update_answer,
    "version_rule": version_rule,
    "endpoint_document": endpoint_document,
    "signed_endpoint_list": signed_endpoint_list,
    "zip_entry_path": zip_entry_path,
    "zip_reader": zip_reader,
    "ready_file": ready_file,
    "config_override": config_override,
    "preference_store": preference_store,
    "method_codec": method_codec,
}


def main():
    chosen = sys.argv[1:] or list(TARGETS)
    for target in chosen:
        folder = CORPUS / target
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        for name, data in TARGETS[target]().items():
            (folder / name).write_bytes(data)
        print(f"{target}: {len(list(folder.iterdir()))} seeds")


if __name__ == "__main__":
    main()
