"""The Python module: round trips, the command line's bytes, keys, tampering, errors."""

import json
import os
import pathlib
import re
import shutil
import subprocess
import threading
import time

import numpy as np
import pytest

import bmp
import lumisign
import photos

CLI = os.environ.get("LUMISIGN_CLI")
KEY = bytes(range(7, 7 + 32))


def textured(height, width, channels, seed=1):
    rng = np.random.default_rng(seed)
    base = rng.integers(0, 256, (height, width, channels), dtype=np.uint8)
    return base[:, :, 0].copy() if channels == 1 else base


@pytest.fixture
def key_file(tmp_path):
    path = tmp_path / "test.key"
    path.write_text("lumisign-key v1\n" + KEY.hex() + "\n")
    path.chmod(0o600)
    return path


@pytest.fixture(params=["none", "bytes", "path"])
def key(request, key_file):
    return {"none": None, "bytes": KEY, "path": key_file}[request.param]


@pytest.mark.parametrize("channels", [1, 3, 4])
@pytest.mark.parametrize("order", ["rgb", "bgr"])
def test_round_trip(channels, order, key):
    pixels = textured(64, 96, channels)
    before = pixels.copy()
    marked = lumisign.embed(pixels, b"\x00binary\xff message", key, order=order)
    assert marked.shape == pixels.shape and marked.dtype == np.uint8
    assert np.array_equal(pixels, before), "the input is left as it was"
    assert not np.array_equal(marked, pixels)
    if channels == 4:
        assert np.array_equal(marked[:, :, 3], pixels[:, :, 3]), "alpha passes unchanged"
    report = lumisign.detect(marked, key, order=order)
    assert report.verdict == "authentic" and report.authentic
    assert report.message == b"\x00binary\xff message"
    assert report.keyed == (key is not None)
    assert report.message_authentic == (key is not None)
    assert report.altered.shape == (8, 12) and report.altered.dtype == np.bool_
    assert not report.altered.any()


def test_non_contiguous_input_is_taken_as_its_values():
    pixels = textured(64, 96, 3)
    view = pixels[:, ::-1]  # negative strides
    assert np.array_equal(lumisign.embed(view, "m"), lumisign.embed(view.copy(), "m"))


@pytest.mark.skipif(not CLI, reason="LUMISIGN_CLI names the command line")
@pytest.mark.parametrize("channels", [1, 3])
def test_same_bytes_as_the_command_line(tmp_path, channels):
    pixels = textured(48, 80, channels, seed=4)
    source = tmp_path / "in.bmp"
    bmp.write(source, pixels)
    by_cli = tmp_path / "cli.bmp"
    subprocess.run([CLI, "embed", str(source), str(by_cli), "--text", "水印 mark"], check=True,
                   capture_output=True)
    in_memory = lumisign.embed(pixels, "水印 mark")
    assert np.array_equal(bmp.read(by_cli), in_memory)
    by_module = tmp_path / "module.bmp"
    lumisign.embed_file(source, by_module, "水印 mark")
    assert by_module.read_bytes() == by_cli.read_bytes()
    assert lumisign.detect_file(by_cli).message == "水印 mark".encode("gb18030")


@pytest.mark.parametrize("channels", [1, 3])
def test_tampered_block_is_reported(channels, key):
    marked = lumisign.embed(textured(64, 96, channels, seed=2), b"origin", key)
    tampered = marked.copy()
    tampered[19:22, 42:45] ^= 0x80  # three rows inside block (2, 5)
    report = lumisign.detect(tampered, key)
    assert report.verdict == "altered"
    assert list(zip(*np.nonzero(report.altered))) == [(2, 5)]


def test_files_with_a_key(tmp_path, key_file):
    source = tmp_path / "in.bmp"
    bmp.write(source, textured(64, 96, 3))
    out = tmp_path / "out.bmp"
    lumisign.embed_file(str(source), out, b"signed", key=key_file)
    assert lumisign.detect_file(out, KEY).verdict == "authentic"
    other = bytes(32)
    report = lumisign.detect_file(out, other)
    assert report.verdict == "no_watermark_for_key" and not report.message_found
    report = lumisign.detect_file(out)
    assert report.verdict == "needs_key" and report.scheme == "default"


@pytest.mark.parametrize("name", sorted(p.name for p in photos.FOLDER.glob("*.png")))
def test_keyed_photo_checked_without_its_key_needs_it(tmp_path, name):
    # The flat areas of a keyed photo pass the default code by chance; still
    # it needs the key, and no block is called altered.
    keyed = tmp_path / "keyed.bmp"
    lumisign.embed_file(photos.path(name), keyed, b"hi", key=KEY)
    for report in (lumisign.detect_file(keyed), lumisign.detect(bmp.read(keyed))):
        assert report.verdict == "needs_key" and report.scheme == "default", report.json
        assert report.altered.size > 0 and not report.altered.any()
        assert json.loads(report.json)["altered_blocks"] is None


def test_never_watermarked_lists_no_altered_block(tmp_path):
    pixels = textured(64, 96, 3, seed=6)
    plain = tmp_path / "plain.bmp"
    bmp.write(plain, pixels)
    for report in (lumisign.detect_file(plain), lumisign.detect(pixels)):
        assert report.verdict == "no_watermark"
        assert report.altered.shape == (8, 12) and not report.altered.any()
        assert json.loads(report.json)["altered_blocks"] is None


@pytest.mark.parametrize("folder", ["adir", "adir.bmp"])
def test_an_output_that_is_a_folder_is_refused_as_one(tmp_path, key_file, folder):
    source = tmp_path / "in.bmp"
    bmp.write(source, textured(64, 96, 3))
    keyed = tmp_path / "keyed.bmp"
    lumisign.embed_file(source, keyed, b"r", key=key_file, recover=True)
    target = tmp_path / folder
    target.mkdir()
    for write in (lambda: lumisign.embed_file(source, target, b"m"),
                  lambda: lumisign.restore_file(keyed, target, KEY)):
        with pytest.raises(lumisign.Error, match="it is a folder") as caught:
            write()
        assert caught.value.code == -3
        assert not any(target.iterdir())


@pytest.mark.skipif(not CLI, reason="LUMISIGN_CLI names the command line")
def test_detect_file_json_is_the_command_lines(tmp_path, key_file):
    source = tmp_path / "in.bmp"
    bmp.write(source, textured(53, 67, 3))  # 3 columns and 5 rows outside the blocks
    marked = tmp_path / "marked.bmp"
    lumisign.embed_file(str(source), marked, b"json")
    keyed = tmp_path / "keyed.bmp"
    lumisign.embed_file(str(source), keyed, b"json", key=key_file)
    cases = [(marked, 0, "authentic"), (source, 1, "no_watermark"), (keyed, 1, "needs_key"),
             (tmp_path / "none.bmp", 2, None)]
    for path, status, verdict in cases:
        got = lumisign.detect_file_json(path)
        done = subprocess.run([CLI, "detect", str(path), "--json"], capture_output=True)
        assert got == (done.returncode, done.stdout.decode().rstrip("\n")), path
        assert got[0] == status and json.loads(got[1])["verdict"] == verdict
    report = lumisign.detect_file(marked)
    assert report.scheme == "default" and report.unprotected_pixels == 67 * 53 - 64 * 48
    assert report.json == lumisign.detect_file_json(marked)[1]
    assert json.loads(lumisign.detect_file_json(tmp_path / "none.bmp")[1])["error_code"] == \
        "cannot_open"


@pytest.mark.parametrize("name,image", [("a.bmp", True), ("A.PNG", True), ("x.TIFF", True),
                                        ("x.tif", True), ("x.jpg", False), ("bmp", False)])
def test_is_image_name(name, image):
    assert lumisign.is_image_name(name) is image


BAD_CALLS = [
    (lambda: lumisign.embed([[1, 2]], b"m"), TypeError, "NumPy"),
    (lambda: lumisign.embed(np.zeros((16, 16), np.float32), b"m"), TypeError, "uint8"),
    (lambda: lumisign.embed(np.zeros((16, 16, 2), np.uint8), b"m"), ValueError, "channels"),
    (lambda: lumisign.embed(np.zeros((16,), np.uint8), b"m"), ValueError, "shape"),
    (lambda: lumisign.embed(np.zeros((0, 16), np.uint8), b"m"), ValueError, "positive"),
    (lambda: lumisign.embed(np.zeros((16, 16), np.uint8), b""), ValueError, "empty"),
    (lambda: lumisign.embed(np.zeros((16, 16), np.uint8), 5), TypeError, "message"),
    (lambda: lumisign.embed(np.zeros((16, 16), np.uint8), b"m", b"short"), ValueError, "32"),
    (lambda: lumisign.embed(np.zeros((16, 16), np.uint8), b"m", 7), TypeError, "key"),
    (lambda: lumisign.detect(np.zeros((16, 16), np.uint8), order="xyz"), ValueError, "order"),
    (lambda: lumisign.embed(textured(16, 16, 3), b"m", recover=True), ValueError, "needs a key"),
    (lambda: lumisign.embed_file("in.bmp", "out.bmp", b"m", recover=True), ValueError,
     "needs a key"),
    (lambda: lumisign.restore(textured(16, 16, 3), None), ValueError, "needs the image's key"),
    (lambda: lumisign.restore_file("in.bmp", "out.bmp", None), ValueError, "needs the image's key"),
    (lambda: lumisign.restore_file("in.bmp", "out.jpg", KEY), ValueError, "lossy"),
]


@pytest.mark.parametrize("call,error,words", BAD_CALLS)
def test_bad_arguments_raise_clear_errors(call, error, words):
    with pytest.raises(error, match=words):
        call()


def test_version_is_the_projects():
    assert re.fullmatch(r"\d+(\.\d+)+", lumisign.__version__), lumisign.__version__
    if CLI:
        shown = subprocess.run([CLI, "--version"], check=True, capture_output=True, text=True)
        assert shown.stdout.split()[-1] == lumisign.__version__


# Each output's first bytes, by the extension that names its format.
MAGIC = {".bmp": b"BM", ".png": b"\x89PNG", ".tif": b"II*\0", ".tiff": b"II*\0"}


@pytest.fixture(params=["png", "tiff-grey", "tiff-rgb"])
def source(request, tmp_path):
    """An input file of each format the command line reads besides BMP."""
    if request.param == "png":
        return shutil.copy(photos.path("HappyFish.png"), tmp_path / "photo.png")
    grey = request.param == "tiff-grey"
    pixels = photos.crop("sudoku.png" if grey else "fruits.png", 120, 136)
    path = tmp_path / "scan.tif"
    photos.write_tiff(path, pixels)
    return path


@pytest.mark.parametrize("name", ["out.png", "out.tif", "out.tiff", "OUT.PNG", "out.bmp"])
def test_files_in_the_command_lines_formats(tmp_path, source, name):
    out = tmp_path / name
    lumisign.embed_file(source, out, "水印 mark")
    assert out.read_bytes().startswith(MAGIC[out.suffix.lower()]), "the format its name says"
    report = lumisign.detect_file(out)
    assert report.verdict == "authentic"
    assert report.message == "水印 mark".encode("gb18030")
    if CLI:
        by_cli = tmp_path / ("cli-" + name)
        subprocess.run([CLI, "embed", str(source), str(by_cli), "--text", "水印 mark"],
                       check=True, capture_output=True)
        assert out.read_bytes() == by_cli.read_bytes(), "the same file as lumisign-cli writes"


def test_files_are_read_by_content(tmp_path):
    disguised = tmp_path / "really-a-png.bmp"
    lumisign.embed_file(photos.path("HappyFish.png"), tmp_path / "marked.png", b"inside")
    (tmp_path / "marked.png").rename(disguised)
    assert lumisign.detect_file(disguised).message == b"inside"


@pytest.mark.parametrize("name", ["out.jpg", "out.JPEG", "out.webp"])
def test_lossy_outputs_are_refused_before_anything_is_read(tmp_path, name):
    with pytest.raises(ValueError, match="lossy"):
        # The input does not even exist: the output's name alone is refused.
        lumisign.embed_file(tmp_path / "missing.png", tmp_path / name, b"m")
    assert list(tmp_path.iterdir()) == []


# A message with two-byte Chinese characters and U+20000, which GB18030 writes in four bytes.
TEXT = "水印 \U00020000!"
TEXT_BYTES = b"\xcb\xae\xd3\xa1 \x95\x32\x82\x36!"


def test_str_messages_are_the_command_lines_text_bytes(tmp_path):
    pixels = textured(48, 64, 3, seed=6)
    assert lumisign.detect(lumisign.embed(pixels, TEXT)).message == TEXT_BYTES
    assert np.array_equal(lumisign.embed(pixels, TEXT), lumisign.embed(pixels, TEXT_BYTES))
    source = tmp_path / "in.bmp"
    bmp.write(source, pixels)
    lumisign.embed_file(source, tmp_path / "module.png", TEXT)
    assert lumisign.detect_file(tmp_path / "module.png").message == TEXT_BYTES
    if CLI:
        subprocess.run([CLI, "embed", str(source), str(tmp_path / "cli.png"), "--text", TEXT],
                       check=True, capture_output=True)
        assert (tmp_path / "module.png").read_bytes() == (tmp_path / "cli.png").read_bytes()


def test_text_without_a_character_form_is_refused():
    # A lone surrogate is no character: no UTF-8 form, and so no GB18030 one.
    with pytest.raises(ValueError):
        lumisign.embed(textured(16, 16, 1), "half \ud800 pair")


def test_library_failures_raise_lumisign_error(tmp_path):
    missing = tmp_path / "missing.bmp"
    with pytest.raises(lumisign.Error, match="missing.bmp") as caught:
        lumisign.detect_file(missing)
    assert caught.value.code == -1
    garbage = tmp_path / "garbage.bmp"
    garbage.write_bytes(b"not an image")
    with pytest.raises(lumisign.Error) as caught:
        lumisign.detect_file(garbage)
    assert caught.value.code == -7
    with pytest.raises(lumisign.Error, match="the key cannot be used") as caught:
        lumisign.detect(textured(16, 16, 1), tmp_path / "no.key")
    assert caught.value.code == -21
    with pytest.raises(lumisign.Error, match="does not fit") as caught:
        lumisign.embed(textured(8, 8, 3), b"x" * 100)
    assert caught.value.code == -2


def test_the_interpreter_runs_on_while_the_library_works():
    pixels = textured(1500, 1500, 3)
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.001)

    thread = threading.Thread(target=tick)
    thread.start()
    try:
        during = 0
        for _ in range(3):
            before = len(ticks)
            lumisign.detect(pixels)
            during = max(during, len(ticks) - before)
    finally:
        stop.set()
        thread.join()
    # Holding the lock, the ticker could not advance at all during a call.
    assert during >= 3


def test_docstrings_and_stubs():
    for name in ("embed", "detect", "embed_file", "detect_file", "restore", "restore_file"):
        assert getattr(lumisign, name).__doc__
    stubs = pathlib.Path(lumisign.__file__).with_name("lumisign.pyi")
    assert stubs.is_file()
    text = stubs.read_text()
    for name in ("def embed", "def detect", "def embed_file", "def detect_file", "class Report",
                 "__version__: str", "def restore(", "def restore_file", "recover: bool",
                 "def restored_blocks", "def unrestorable_blocks"):
        assert name in text


# Self-recovery: a flat patch over blocks (3..5, 6..9) of a 64 x 96 image signed with the payload.
PATCH = (slice(24, 48), slice(48, 80))
PATCH_BLOCKS = [(row, col) for row in range(3, 6) for col in range(6, 10)]


def photo(channels):
    """A 64 x 96 crop of a photo, the kind of picture the compact copies are made for."""
    colour = photos.crop("fruits.png", 64, 96)
    if channels == 1:
        return colour[:, :, 1].copy()
    return np.dstack([colour, textured(64, 96, 1, seed=3)]) if channels == 4 else colour


def paint_patch(pixels):
    altered = pixels.copy()
    if altered.ndim == 2:
        altered[PATCH] = 200
    else:
        altered[PATCH + (slice(0, 3),)] = 200  # alpha stays as it was
    return altered


def patch_difference(a, b):
    """The mean absolute difference of the patch's colour samples."""
    a, b = (np.atleast_3d(x)[PATCH][..., :3].astype(int) for x in (a, b))
    return np.abs(a - b).mean()


@pytest.fixture(params=["bytes", "path"])
def signing_key(request, key_file):
    return {"bytes": KEY, "path": key_file}[request.param]


@pytest.mark.parametrize("channels,order", [(1, "rgb"), (3, "rgb"), (3, "bgr"), (4, "bgr")])
def test_restore_rebuilds_exactly_the_altered_blocks(channels, order, signing_key):
    signed = lumisign.embed(photo(channels), b"whole", signing_key,
                            order=order, recover=True)
    assert lumisign.detect(signed, signing_key, order=order).restored_blocks is None

    same, report = lumisign.restore(signed, signing_key, order=order)
    assert report.verdict == "authentic"
    assert report.restored_blocks == [] and report.unrestorable_blocks == []
    assert np.array_equal(same, signed), "an untouched image comes back as it was"

    altered = paint_patch(signed)
    given = altered.copy()
    restored, report = lumisign.restore(altered, signing_key, order=order)
    assert np.array_equal(altered, given), "the input is left as it was"
    assert restored.shape == signed.shape and restored.dtype == np.uint8
    assert report.verdict == "altered", "restoring reports, it does not bless"
    assert list(zip(*np.nonzero(report.altered))) == PATCH_BLOCKS
    if channels == 4:
        # The payload holds no alpha: every altered block stays as found.
        assert report.restored_blocks == []
        assert sorted(report.unrestorable_blocks) == PATCH_BLOCKS
        assert np.array_equal(restored, altered)
        return
    assert sorted(report.restored_blocks) == PATCH_BLOCKS
    assert report.unrestorable_blocks == []
    listed = json.loads(report.json)
    assert listed["restored_blocks"] == [list(block) for block in report.restored_blocks]
    assert listed["unrestorable_blocks"] == []
    outside = np.ones(signed.shape[:2], bool)
    outside[PATCH] = False
    assert np.array_equal(restored[outside], altered[outside]), "every other pixel as it was"
    if channels == 4:
        assert np.array_equal(restored[:, :, 3], altered[:, :, 3]), "alpha as it was"
    # Rebuilt from a compact copy: near the signed pixels, not the same.
    assert patch_difference(restored, signed) < patch_difference(altered, signed) / 10


def test_restore_file_writes_what_restoring_the_pixels_gives(tmp_path, signing_key, key_file):
    source = tmp_path / "in.bmp"
    bmp.write(source, photo(3))
    signed = tmp_path / "signed.bmp"
    lumisign.embed_file(source, signed, b"whole", signing_key, recover=True)
    assert lumisign.detect_file(signed, signing_key).verdict == "authentic"
    altered = paint_patch(bmp.read(signed))
    altered_path = tmp_path / "altered.bmp"
    bmp.write(altered_path, altered)
    out = tmp_path / "restored.bmp"
    report = lumisign.restore_file(altered_path, out, signing_key)
    assert report.verdict == "altered"
    assert sorted(report.restored_blocks) == PATCH_BLOCKS and report.unrestorable_blocks == []
    in_memory, _ = lumisign.restore(altered, signing_key)
    assert np.array_equal(bmp.read(out), in_memory)
    if CLI:
        by_cli = tmp_path / "cli.bmp"
        done = subprocess.run([CLI, "detect", str(altered_path), "--key", str(key_file),
                               "--restore", str(by_cli), "--json"], capture_output=True)
        assert done.returncode == 1, done.stderr
        assert by_cli.read_bytes() == out.read_bytes(), "the file lumisign-cli writes"
        assert done.stdout.decode().rstrip("\n") == report.json


NOT_RECOVERABLE = [
    ("signed without the payload", lambda pixels: lumisign.embed(pixels, b"m", KEY)),
    ("never signed", lambda pixels: pixels),
    ("signed under another key", lambda pixels: lumisign.embed(pixels, b"m", bytes(32),
                                                               recover=True)),
]


@pytest.mark.parametrize("name,make", NOT_RECOVERABLE, ids=[case[0] for case in NOT_RECOVERABLE])
def test_what_cannot_be_restored_raises_not_recoverable(tmp_path, name, make):
    pixels = make(photo(3))
    with pytest.raises(lumisign.Error, match="recovery payload") as caught:
        lumisign.restore(pixels, KEY)
    assert caught.value.code == -24
    path = tmp_path / "in.bmp"
    bmp.write(path, pixels)
    with pytest.raises(lumisign.Error, match="recovery payload") as caught:
        lumisign.restore_file(path, tmp_path / "out.bmp", KEY)
    assert caught.value.code == -24
    assert not (tmp_path / "out.bmp").exists(), "nothing written"


# --- every name the command line takes ---------------------------------------

class BytesPath:
    """An os.PathLike that gives bytes, as a program's own path type may."""

    def __init__(self, raw):
        self.raw = raw

    def __fspath__(self):
        return self.raw


# How a program holds a name whose bytes are not UTF-8: as they are, as
# os.fsdecode and sys.argv give it (surrogate escapes), or a PathLike of either.
NAME_FORMS = [
    ("bytes", lambda raw: raw),
    ("surrogate-escaped str", os.fsdecode),
    ("PathLike of bytes", BytesPath),
    ("pathlib.Path", lambda raw: pathlib.Path(os.fsdecode(raw))),
]


@pytest.fixture
def odd_folder(tmp_path, key_file):
    """A folder named with bytes that are not UTF-8, holding a watermarked
    image, a broken one and a key file of such names too."""
    root = os.fsencode(tmp_path) + b"/caf\xe9 \xff"
    os.mkdir(root)
    lumisign.embed_file(_write_textured(tmp_path / "plain.bmp"), root + b"/marked\xfe.bmp", b"m")
    with open(root + b"/broken\xfe.bmp", "wb") as file:
        file.write(b"BM not an image")
    shutil.copy(key_file, os.fsdecode(root + b"/k\xe9y"))
    os.chmod(root + b"/k\xe9y", 0o600)
    return root


def _write_textured(path):
    bmp.write(path, textured(64, 96, 3))
    return path


def _detect_file(name, root):
    return lumisign.detect_file(name(root + b"/marked\xfe.bmp")).verdict == "authentic"


def _detect_file_json(name, root):
    status, line = lumisign.detect_file_json(name(root + b"/marked\xfe.bmp"))
    return status == 0 and json.loads(line)["verdict"] == "authentic"


def _detect_files(name, root):
    got = lumisign.detect_files([name(b"marked\xfe.bmp"), name(b"broken\xfe.bmp")],
                                folder=name(root))
    lines = [json.loads(line) for _, line in got]
    # The line names the file as the batch does: os.fsencode gives its bytes back.
    return ([status for status, _ in got] == [0, 2] and
            os.fsencode(lines[0]["path"]) == b"marked\xfe.bmp" and
            lines[1]["error_code"] == "not_an_image")


def _embed_file(name, root):
    lumisign.embed_file(name(root + b"/marked\xfe.bmp"), name(root + b"/again\xfe.png"), b"m")
    return lumisign.detect_file(root + b"/again\xfe.png").verdict == "authentic"


def _embed_files(name, root):
    got = lumisign.embed_files([name(root + b"/marked\xfe.bmp")],
                               [name(root + b"/out\xe9/one.bmp")], b"m")
    return got[0][0] == 0 and os.path.isfile(root + b"/out\xe9/one.bmp")


def _collect_batch(name, root):
    items = lumisign.collect_batch([name(root)], out_dir=name(root + b"/out\xe9"))
    paths = [os.fsencode(path) for path, _, _, _ in items]
    outputs = [os.fsencode(output) for _, output, _, _ in items]
    # What it gives back is taken back as the same files.
    again = lumisign.detect_files([path for path, _, _, _ in items])
    return (paths == [root + b"/broken\xfe.bmp", root + b"/marked\xfe.bmp"] and
            outputs == [root + b"/out\xe9/broken\xfe.bmp", root + b"/out\xe9/marked\xfe.bmp"] and
            [status for status, _ in again] == [2, 0])


def _key_name(name, raw):
    """A key file's name in the form: bytes stand for the key itself, so a
    file's bytes come as a PathLike."""
    given = name(raw)
    return BytesPath(given) if isinstance(given, bytes) else given


def _key_file(name, root):
    lumisign.embed_file(root + b"/marked\xfe.bmp", root + b"/keyed.bmp", b"m",
                        key=_key_name(name, root + b"/k\xe9y"))
    return lumisign.detect_file(root + b"/keyed.bmp", key=KEY).verdict == "authentic"


def _restore_file(name, root):
    lumisign.embed_file(root + b"/marked\xfe.bmp", root + b"/rec.bmp", b"m", KEY, recover=True)
    report = lumisign.restore_file(name(root + b"/rec.bmp"), name(root + b"/back\xfe.bmp"),
                                   _key_name(name, root + b"/k\xe9y"))
    return report.verdict == "authentic" and os.path.isfile(root + b"/back\xfe.bmp")


def _is_image_name(name, root):
    return lumisign.is_image_name(name(b"caf\xe9.BMP")) and \
        not lumisign.is_image_name(name(b"caf\xe9.txt"))


NAME_CALLS = [_detect_file, _detect_file_json, _detect_files, _embed_file, _embed_files,
              _collect_batch, _key_file, _restore_file, _is_image_name]


@pytest.mark.parametrize("form,name", NAME_FORMS, ids=[f[0] for f in NAME_FORMS])
@pytest.mark.parametrize("call", NAME_CALLS, ids=[c.__name__[1:] for c in NAME_CALLS])
def test_every_name_the_command_line_takes(odd_folder, form, name, call):
    assert call(name, odd_folder)


def test_names_in_the_batchs_json_are_taken_back(odd_folder, tmp_path):
    """The batch writes a byte that is not UTF-8 as \\udcXX; json.loads turns
    that into the surrogate escape that every call takes as the byte."""
    if CLI is None:
        pytest.skip("LUMISIGN_CLI names no command line to compare with")
    done = subprocess.run([CLI, "detect", odd_folder], capture_output=True, timeout=120)
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    assert [os.fsencode(line["path"]) for line in lines] == [
        odd_folder + b"/broken\xfe.bmp", odd_folder + b"/marked\xfe.bmp"]
    assert lumisign.detect_file(lines[1]["path"]).verdict == "authentic"
    got = lumisign.detect_files([line["path"] for line in lines])
    assert [line for _, line in got] == done.stdout.decode().splitlines()


def test_a_failure_names_the_file_as_the_command_line_does(odd_folder):
    """The reason is the line after "lumisign-cli: ", with the name's own bytes."""
    with pytest.raises(lumisign.Error) as caught:
        lumisign.detect_file(odd_folder + b"/broken\xfe.bmp")
    reason = caught.value.reason
    assert os.fsencode(reason) == (b"cannot read '" + odd_folder + b"/broken\xfe.bmp': "
                                   b"not an image in a format that can be read")
    assert str(caught.value).endswith(reason)
    with pytest.raises(lumisign.Error) as caught:
        lumisign.embed_file(odd_folder + b"/none\xfe.bmp", odd_folder + b"/o.bmp", b"m")
    assert os.fsencode(caught.value.reason) == (b"cannot open '" + odd_folder +
                                                b"/none\xfe.bmp': no such file or directory")


BAD_NAMES = [
    (lambda: lumisign.detect_file("a\0b.bmp"), ValueError, "zero byte"),
    (lambda: lumisign.detect_files([b"a\0.bmp"]), ValueError, "zero byte"),
    (lambda: lumisign.embed_file("in.bmp", 5, b"m"), TypeError, "str, bytes or os.PathLike"),
    (lambda: lumisign.collect_batch([None]), TypeError, "str, bytes or os.PathLike"),
    (lambda: lumisign.detect_files(b"one.bmp"), TypeError, "not one path"),
]


@pytest.mark.parametrize("call,error,words", BAD_NAMES)
def test_names_that_name_no_file_are_refused(call, error, words):
    with pytest.raises(error, match=words):
        call()


def test_batch_summary_is_the_command_lines():
    lines, status = lumisign.batch_summary(
        "detect", [0, 1, 1, 2], ["authentic", "needs_key", "altered", None], [0, 0, 7, 0])
    assert lines == [
        "4 images: 1 authentic, 2 with findings, 1 failed",
        "1 image carries a keyed watermark; check with --key KEYFILE",
        "1 image has pixels outside every checked block (7 pixels in all); changes there "
        "cannot be found",
    ]
    assert status == 2
    assert lumisign.batch_summary("embed", [0, 0]) == (["2 images: 2 watermarked, 0 failed"], 0)
    assert lumisign.batch_summary("detect", [], [], []) == (
        ["0 images: 0 authentic, 0 with findings, 0 failed"], 2)
    with pytest.raises(ValueError):
        lumisign.batch_summary("detect", [0], [], [])


BLIND_SPOT = ("the default scheme cannot see whole 8x8 blocks filled with one flat colour of "
              "even luma (black, mid-grey 128, pure red, ...); the keyed scheme (--key) sees them")


@pytest.mark.parametrize("schemes,first", [
    (["default", "default", None], BLIND_SPOT),
    (["keyed", "default", None], "3 images: 1 authentic, 1 with findings, 1 failed"),
    ([], "3 images: 1 authentic, 1 with findings, 1 failed"),
])
def test_batch_summary_says_the_default_schemes_blind_spot_once(schemes, first):
    lines, status = lumisign.batch_summary(
        "detect", [0, 1, 2], ["authentic", "altered", None], [0, 0, 0], schemes)
    assert lines[0] == first
    assert lines.count(BLIND_SPOT) == (1 if first == BLIND_SPOT else 0)
    assert lines[-1] == "3 images: 1 authentic, 1 with findings, 1 failed"
    assert status == 2
    with pytest.raises(ValueError):
        lumisign.batch_summary("detect", [0], ["authentic"], [0], ["default", "keyed"])
