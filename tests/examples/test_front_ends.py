"""The same files through every front end give the same verdict, detail, blocks
and message: lumisign-cli detect --json, its batch lines, the C interface,
the Python module and the Dask example's report."""

import ctypes
import json
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import bmp  # tests/python
import lumisign

CLI = os.environ["LUMISIGN_CLI"]
LIBRARY = os.environ["LUMISIGN_LIBRARY"]
DASK_VERIFY = os.environ["DASK_VERIFY"]


class Report(ctypes.Structure):
    """lumisign_report of lumisign_api.h, member for member."""
    _fields_ = [
        ("verdict", ctypes.c_int),
        ("verdict_name", ctypes.c_char_p),
        ("detail", ctypes.c_char_p),
        ("keyed", ctypes.c_int),
        ("message_found", ctypes.c_int),
        ("message_authentic", ctypes.c_int),
        ("message", ctypes.POINTER(ctypes.c_ubyte)),
        ("message_size", ctypes.c_size_t),
        ("block_rows", ctypes.c_int),
        ("block_cols", ctypes.c_int),
        ("grid_top", ctypes.c_int),
        ("grid_left", ctypes.c_int),
        ("altered", ctypes.POINTER(ctypes.c_ubyte)),
        ("altered_count", ctypes.c_size_t),
        ("unprotected_pixels", ctypes.c_longlong),
        ("scheme_name", ctypes.c_char_p),
        ("json", ctypes.c_char_p),
    ]


class Options(ctypes.Structure):
    _fields_ = [("key_file", ctypes.c_char_p), ("key", ctypes.c_void_p),
                ("channel_order", ctypes.c_int)]


class Error(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int), ("text", ctypes.c_char * 256)]


def c_interface(path, key):
    """What a C program reads from lumisign_detect_file's report."""
    lib = ctypes.CDLL(LIBRARY)
    lib.lumisign_detect_file.argtypes = [ctypes.c_char_p, ctypes.POINTER(Options),
                                         ctypes.POINTER(ctypes.POINTER(Report)),
                                         ctypes.POINTER(Error)]
    lib.lumisign_report_free.argtypes = [ctypes.POINTER(Report)]
    options = Options(key.encode() if key else None, None, 0)
    report = ctypes.POINTER(Report)()
    error = Error()
    code = lib.lumisign_detect_file(str(path).encode(), ctypes.byref(options),
                                    ctypes.byref(report), ctypes.byref(error))
    if code != 0:
        return {"error_code": code}
    r = report.contents
    try:
        cells = [r.altered[i] for i in range(r.block_rows * r.block_cols)] if r.altered else []
        return {
            "verdict": r.verdict_name.decode() if r.verdict_name else None,
            "verdict_detail": r.detail.decode() or None,
            "altered_blocks": [[i // r.block_cols, i % r.block_cols]
                               for i, cell in enumerate(cells) if cell],
            "message_hex": bytes(r.message[:r.message_size]).hex() if r.message_found else None,
            "unprotected_pixels": r.unprotected_pixels,
            "json": json.loads(r.json.decode()),
        }
    finally:
        lib.lumisign_report_free(report)


def python_module(path, key):
    report = lumisign.detect_file(path, key)
    return {
        "verdict": report.verdict,
        "verdict_detail": report.detail or None,
        "altered_blocks": [[int(r), int(c)] for r, c in zip(*report.altered.nonzero())],
        "message_hex": report.message.hex() if report.message_found else None,
        "unprotected_pixels": report.unprotected_pixels,
    }


def cli(*args):
    return subprocess.run([CLI, *map(str, args)], capture_output=True, timeout=120)


def same_fields(line):
    """What every front end must agree on."""
    return {name: line[name] for name in
            ("verdict", "verdict_detail", "altered_blocks", "message_hex", "unprotected_pixels")}


# name, builder, the verdict it must get, with the key or without it
def clean(rng, key):
    return lumisign.embed(rng.integers(0, 256, (48, 64, 3), dtype=np.uint8), "clean one", key)


def altered(rng, key):
    marked = clean(rng, key)
    marked[17:19, 40:42] ^= 0x80  # block (2, 5)
    return marked


def never_watermarked(rng, key):
    return rng.integers(0, 256, (40, 56), dtype=np.uint8)


def cropped(rng, key):
    # One row and one column off the top left: no block lies where it was signed.
    return clean(rng, key)[1:, 1:]


def tiny(rng, key):
    # No full 8x8 block: its upper six planes inverted, the message still reads.
    marked = lumisign.embed(rng.integers(0, 256, (7, 9), dtype=np.uint8), "t")
    return marked ^ np.uint8(0xfc)


def strips(rng, key):
    # 5 columns and 3 rows that no full block covers.
    return lumisign.embed(rng.integers(0, 256, (35, 45), dtype=np.uint8), "strips", key)


CASES = [
    # name, builder, embedded with the key, checked with the key, verdict
    ("clean", clean, False, False, "authentic"),
    ("altered", altered, False, False, "altered"),
    ("never_watermarked", never_watermarked, False, False, "no_watermark"),
    ("cropped", cropped, False, False, None),
    ("tiny", tiny, False, False, "unprotected"),
    ("strips", strips, False, False, "authentic"),
    ("keyed_with_key", clean, True, True, "authentic"),
    ("keyed_altered_with_key", altered, True, True, "altered"),
    ("keyed_without_key", clean, True, False, "needs_key"),
    ("keyed_cropped_with_key", cropped, True, True, "resized_or_cropped"),
]


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """The cases' images, in one folder for checks without the key and one for
    checks with it, and the key file."""
    root = tmp_path_factory.mktemp("front_ends")
    key = root / "secret.key"
    assert cli("keygen", key).returncode == 0
    plain = root / "plain"
    keyed = root / "keyed"
    plain.mkdir()
    keyed.mkdir()
    rng = np.random.default_rng(18)
    for name, build, embed_keyed, check_keyed, _ in CASES:
        pixels = build(rng, str(key) if embed_keyed else None)
        bmp.write((keyed if check_keyed else plain) / f"{name}.bmp", pixels)
    return root, key


@pytest.fixture(scope="module")
def batch_lines(files):
    """Every image's line from lumisign-cli's batch and from the Dask example."""
    root, key = files
    lines = {}
    for folder, args in (("plain", []), ("keyed", ["--key", key])):
        done = cli("detect", root / folder, *args)
        assert done.returncode in (1, 2), done.stderr
        for text in done.stdout.decode().splitlines():
            line = json.loads(text)
            lines[("batch", pathlib.Path(line["path"]).stem)] = line
        report = root / f"{folder}.jsonl"
        done = subprocess.run([sys.executable, DASK_VERIFY, root / folder, "--out", report,
                               *args], capture_output=True, text=True, timeout=600)
        assert done.returncode in (1, 2), done.stderr
        for text in report.read_text().splitlines():
            line = json.loads(text)
            lines[("dask", pathlib.Path(line["path"]).stem)] = line
    return lines


@pytest.mark.parametrize("name,build,embed_keyed,check_keyed,verdict", CASES,
                         ids=[case[0] for case in CASES])
def test_every_front_end_says_the_same(files, batch_lines, name, build, embed_keyed,
                                       check_keyed, verdict):
    root, key = files
    path = root / ("keyed" if check_keyed else "plain") / f"{name}.bmp"
    key_args = ["--key", key] if check_keyed else []
    done = cli("detect", path, "--json", *key_args)
    single = json.loads(done.stdout)
    if verdict is not None:
        assert single["verdict"] == verdict, single
    else:
        assert single["verdict"] in ("altered", "no_watermark"), single
    assert done.returncode == (0 if single["verdict"] == "authentic" else 1), done.stderr
    expected = same_fields(single)

    batch = batch_lines[("batch", name)]
    dask = batch_lines[("dask", name)]
    # The batch and the Dask report write the same line: the path, then the
    # members of the single command's object, in its order.
    assert list(batch) == ["path", *single], batch
    assert {k: v for k, v in batch.items() if k != "path"} == single
    assert list(dask) == list(batch)
    assert {k: v for k, v in dask.items() if k != "path"} == single

    # The C report and the module give a cell for every block of the grid:
    # where the JSON lists no blocks (null), no cell is set.
    if expected["altered_blocks"] is None:
        expected["altered_blocks"] = []
    from_c = c_interface(path, str(key) if check_keyed else None)
    assert from_c.pop("json") == single
    assert from_c == expected
    assert python_module(path, str(key) if check_keyed else None) == expected


def test_unprotected_strips_are_counted(files):
    root, _ = files
    line = json.loads(cli("detect", root / "plain" / "strips.bmp", "--json").stdout)
    assert line["unprotected_pixels"] == 45 * 35 - 40 * 32
    tiny_line = json.loads(cli("detect", root / "plain" / "tiny.bmp", "--json").stdout)
    assert tiny_line["unprotected_pixels"] == 63
    assert tiny_line["block_rows"] == 0
