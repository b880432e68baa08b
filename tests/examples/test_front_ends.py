"""The same files through every front end give the same verdict, detail, blocks
and message: lumisign-cli detect --json, its batch lines, the C interface,
the Python module and the Dask example's report."""

import ctypes
import json
import os
import pathlib
import socket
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


# --- names the command line takes, and schedulers that cannot be used --------

DASK = os.environ["LUMISIGN_DASK"]

# Folder names as the file system has them: not UTF-8, a lone continuation
# byte, UTF-8 Chinese, a control character.
NAMES = [
    ("latin1", b"caf\xe9 archive"),
    ("continuation", b"x\x80y"),
    ("chinese", "水印 档案".encode()),
    ("control", b"a\x1bb"),
]


@pytest.fixture(scope="module")
def named_folders(tmp_path_factory):
    """A folder of each name under one root: an authentic image, an altered
    one and one that does not load."""
    root = tmp_path_factory.mktemp("names")
    rng = np.random.default_rng(5)
    for _, name in NAMES:
        folder = os.fsencode(root) + b"/" + name
        os.mkdir(folder)
        marked = lumisign.embed(rng.integers(0, 256, (40, 48, 3), dtype=np.uint8), "named")
        bmp.write(os.fsdecode(folder + b"/a-clean.bmp"), marked)
        marked[9:11, 9:11] ^= 0x80
        bmp.write(os.fsdecode(folder + b"/b-altered\xfe.bmp"), marked)
        with open(folder + b"/c-broken.bmp", "wb") as file:
            file.write(b"BM not an image")
    return root


def prefixed(stderr, program):
    """The lines that start with the program's name, without it: the failures'
    reasons and the summary (the dialog's words of lumisign-cli are not these)."""
    prefix = f"{program}: ".encode()
    return [line[len(prefix):] for line in stderr.splitlines() if line.startswith(prefix)]


BLIND_SPOT = (b"the default scheme cannot see whole 8x8 blocks filled with one flat colour of "
              b"even luma (black, mid-grey 128, pure red, ...); the keyed scheme (--key) sees them")


def before_summary(lines):
    """The lines before a detection batch's summary: its counts are the last
    line, and the default scheme's blind spot, when said, the one before."""
    end = len(lines) - 1
    if end > 0 and lines[end - 1] == BLIND_SPOT:
        end -= 1
    return lines[:end]


def python_front_end(root, name):
    """The module as a program uses it: the batch's images, their lines, each
    image checked again by the name its line gives, and the failures' reasons
    (lumisign.Error.reason), as the command line's stderr has them."""
    # The batch's names relative to root, as the command line run there lists them.
    here = os.getcwd()
    os.chdir(root)
    try:
        items = lumisign.collect_batch([os.fsdecode(name)])
    finally:
        os.chdir(here)
    got = lumisign.detect_files([path for path, _, _, _ in items], folder=root)
    reasons = []
    for status, line in got:
        fields = json.loads(line)
        path = fields["path"]  # surrogate escapes where the name is not UTF-8
        try:
            report = lumisign.detect_file(os.path.join(os.fsdecode(root), path))
            assert report.verdict == fields["verdict"], path
        except lumisign.Error as error:
            assert status == 2
            reasons.append(os.fsencode(error.reason.replace(os.fsdecode(root) + "/", "")))
    return 2 if any(s == 2 for s, _ in got) else max(s for s, _ in got), \
        b"".join(line.encode("utf-8", "surrogateescape") + b"\n" for _, line in got), reasons


def dask_front_end(root, name):
    done = subprocess.run([sys.executable, DASK, "detect", name, "--workers", "1"], cwd=root,
                          capture_output=True, timeout=300)
    lines = prefixed(done.stderr, "lumisign-dask")
    return done.returncode, done.stdout, before_summary(lines)


NAME_FRONT_ENDS = [("python", python_front_end), ("dask", dask_front_end)]


def _printable(reason):
    return reason.replace(b"\x1b", b"\\x1b")


@pytest.mark.parametrize("front_end,run", NAME_FRONT_ENDS, ids=[f[0] for f in NAME_FRONT_ENDS])
@pytest.mark.parametrize("case,name", NAMES, ids=[n[0] for n in NAMES])
def test_every_front_end_takes_every_name(named_folders, case, name, front_end, run):
    root = named_folders
    expected = subprocess.run([CLI, "detect", name], cwd=root, capture_output=True, timeout=120)
    assert expected.returncode == 2, expected.stderr
    # The failure's line names the file with its own bytes (controls escaped).
    reasons = before_summary(prefixed(expected.stderr, "lumisign-cli"))
    assert reasons == [b"cannot read '" + _printable(name) + b"/c-broken.bmp': "
                       b"not an image in a format that can be read"]
    status, stdout, failures = run(root, name)
    assert stdout == expected.stdout
    assert [json.loads(line)["verdict"] for line in stdout.splitlines()] == \
        ["authentic", "altered", None]
    assert status == expected.returncode
    if front_end == "python":
        failures = [_printable(reason) for reason in failures]
    assert failures == reasons


def closed_port():
    """A local port that nothing listens on."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


SCHEDULERS = [
    # name, address, the tool's options, the reason the line ends with
    ("nothing listens", "tcp://127.0.0.1:{port}", ["--connect-timeout", "1"],
     "no answer within 1 seconds"),
    ("nothing listens, default wait", "tcp://127.0.0.1:{port}", [],
     "no answer within 5 seconds"),
    ("no port", "tcp://127.0.0.1", [], "missing port number"),
    ("unknown scheme", "xyz://127.0.0.1:1", [], "unknown address scheme 'xyz'"),
]

SCHEDULER_FRONT_ENDS = [
    ("python-example", [DASK_VERIFY], "dask_verify.py"),
    ("dask", [DASK, "detect"], "lumisign-dask"),
]


@pytest.mark.parametrize("front_end,command,program", SCHEDULER_FRONT_ENDS,
                         ids=[f[0] for f in SCHEDULER_FRONT_ENDS])
@pytest.mark.parametrize("case,address,options,reason", SCHEDULERS,
                         ids=[s[0] for s in SCHEDULERS])
def test_a_scheduler_that_cannot_be_used_is_one_line(files, case, address, options, reason,
                                                     front_end, command, program):
    root, _ = files
    address = address.format(port=closed_port())
    done = subprocess.run([sys.executable, *command, root / "plain", "--scheduler", address,
                           *options], capture_output=True, text=True, timeout=120)
    assert done.returncode == 2, done.stderr
    assert done.stdout == ""
    lines = done.stderr.splitlines()
    assert len(lines) == 1, done.stderr
    assert lines[0].startswith(f"{program}: cannot connect to the scheduler '{address}': "), lines
    assert reason in lines[0], lines[0]


@pytest.mark.parametrize("case,name", NAMES, ids=[n[0] for n in NAMES])
def test_the_dask_example_takes_every_name(named_folders, tmp_path, case, name):
    """Its report names each image by its absolute path, in the batch's
    convention; the rest of each line is the command line's."""
    root = named_folders
    expected = subprocess.run([CLI, "detect", name], cwd=root, capture_output=True, timeout=120)
    report = tmp_path / "report.jsonl"
    done = subprocess.run([sys.executable, DASK_VERIFY, name, "--out", report, "--workers", "1"],
                          cwd=root, capture_output=True, timeout=300)
    assert done.returncode == expected.returncode == 2, done.stderr
    ours = [json.loads(line) for line in report.read_bytes().splitlines()]
    theirs = [json.loads(line) for line in expected.stdout.splitlines()]
    assert [os.fsencode(line.pop("path")) for line in ours] == \
        [os.fsencode(root) + b"/" + os.fsencode(line.pop("path")) for line in theirs]
    assert ours == theirs


# The rules every front end asks of the request layer's one home: each row
# is refused by the command line, the C interface and the Python module
# alike, and nothing is written over what was there.
def c_embed(source, output, key, recover=False):
    lib = ctypes.CDLL(LIBRARY)
    call = lib.lumisign_embed_file_recoverable if recover else lib.lumisign_embed_file
    call.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t,
                     ctypes.POINTER(Options), ctypes.POINTER(Error)]
    options = Options(str(key).encode() if key else None, None, 0)
    error = Error()
    return call(str(source).encode(), str(output).encode(), b"x", 1, ctypes.byref(options),
                ctypes.byref(error))


def c_restore(path, output, key):
    lib = ctypes.CDLL(LIBRARY)
    lib.lumisign_restore_file.argtypes = [ctypes.c_char_p, ctypes.c_char_p,
                                          ctypes.POINTER(Options),
                                          ctypes.POINTER(ctypes.POINTER(Report)),
                                          ctypes.POINTER(Error)]
    options = Options(str(key).encode() if key else None, None, 0)
    report = ctypes.POINTER(Report)()
    error = Error()
    return lib.lumisign_restore_file(str(path).encode(), str(output).encode(),
                                     ctypes.byref(options), ctypes.byref(report),
                                     ctypes.byref(error))


def python_refuses(call):
    try:
        call()
    except (lumisign.Error, ValueError):
        return True
    return False


RULES = [
    # name, then per front end a call that must be refused, given (source, key named like an
    # image, restore output)
    ("OutputIsTheKeyFile",
     lambda s, k, o: cli("embed", s, k, "--key", k, "--text", "x").returncode == 2,
     lambda s, k, o: c_embed(s, k, k) != 0,
     lambda s, k, o: python_refuses(lambda: lumisign.embed_file(s, k, "x", key=str(k)))),
    ("RecoveryWithoutAKey",
     lambda s, k, o: cli("embed", s, o, "--text", "x", "--recover").returncode == 2,
     lambda s, k, o: c_embed(s, o, None, recover=True) != 0,
     lambda s, k, o: python_refuses(lambda: lumisign.embed_file(s, o, "x", recover=True))),
    ("RestoreWithoutAKey",
     lambda s, k, o: cli("detect", s, "--restore", o).returncode == 2,
     lambda s, k, o: c_restore(s, o, None) != 0,
     lambda s, k, o: python_refuses(lambda: lumisign.restore_file(s, o, None))),
    ("RestoreOverTheKeyFile",
     lambda s, k, o: cli("detect", s, "--key", k, "--restore", k).returncode == 2,
     lambda s, k, o: c_restore(s, k, k) != 0,
     lambda s, k, o: python_refuses(lambda: lumisign.restore_file(s, k, str(k)))),
]


@pytest.mark.parametrize("front_end", ["cli", "c", "python"])
@pytest.mark.parametrize("rule", RULES, ids=[r[0] for r in RULES])
def test_every_front_end_refuses_what_a_rule_forbids(tmp_path, rule, front_end):
    key = tmp_path / "key.bmp"  # an image's name, so that only the rule stops it
    assert cli("keygen", key).returncode == 0
    key_bytes = key.read_bytes()
    source = tmp_path / "source.bmp"
    bmp.write(source, np.random.default_rng(3).integers(0, 256, (64, 64, 3), dtype=np.uint8))
    assert cli("embed", source, source, "--key", key, "--recover", "--text", "signed").returncode == 0
    signed = source.read_bytes()
    output = tmp_path / "out.bmp"
    call = rule[1 + ["cli", "c", "python"].index(front_end)]
    assert call(source, key, output), f"{rule[0]} was not refused by the {front_end} front end"
    assert key.read_bytes() == key_bytes
    assert source.read_bytes() == signed
    assert not output.exists()
