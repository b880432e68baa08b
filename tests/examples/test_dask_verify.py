"""examples/dask_verify.py on a local cluster of two worker processes."""

import json
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import bmp  # tests/python
from cluster import start_cluster, stop  # tests/python
import lumisign

SCRIPT = os.environ["DASK_VERIFY"]
PHOTOS = pathlib.Path(os.environ["LUMISIGN_CORPUS_DIR"]) / "bmpsuite" / "g"


def run(*args, env=None):
    return subprocess.run([sys.executable, SCRIPT, *map(str, args)], capture_output=True,
                          text=True, timeout=300, env=env)


def without_lumisign(*first):
    """The environment with PYTHONPATH holding only first: no lumisign module."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(map(str, first))
    return env


def assert_one_line_exit_2(done, where, module="lumisign"):
    """A missing module ends the run with one line that says so, never a traceback;
    exit status 2, as for any image that could not be checked, not 1 ("altered")."""
    assert done.returncode == 2, done.stderr
    lines = done.stderr.splitlines()
    assert len(lines) == 1, done.stderr
    assert lines[0].startswith(f"dask_verify.py: cannot import {module} on {where}"), lines[0]
    assert done.stdout == ""


def test_without_lumisign_here(tmp_path):
    bmp.write(tmp_path / "a.bmp", np.zeros((16, 16), np.uint8))
    done = run(tmp_path / "a.bmp", env=without_lumisign())
    assert_one_line_exit_2(done, "this machine: No module named 'lumisign'")
    assert "PYTHONPATH" in done.stderr, "says how to fix it"


def test_without_dask_here(tmp_path):
    # A dask package that fails to import, ahead of the real one.
    (tmp_path / "dask").mkdir()
    (tmp_path / "dask" / "__init__.py").write_text("raise ImportError('no dask here')\n")
    done = run(tmp_path, env=without_lumisign(tmp_path, os.environ["PYTHONPATH"]))
    assert_one_line_exit_2(done, "this machine: no dask here", "dask.distributed")


@pytest.fixture
def bare_worker(tmp_path):
    """A scheduler and one worker process whose interpreter cannot import lumisign."""
    address, started = start_cluster(tmp_path, workers=1, env=without_lumisign())
    try:
        yield address
    finally:
        stop(started)


def test_without_lumisign_on_a_worker(tmp_path, bare_worker):
    bmp.write(tmp_path / "a.bmp", lumisign.embed(np.zeros((16, 16), np.uint8), "m"))
    done = run(tmp_path / "a.bmp", "--scheduler", bare_worker)
    assert_one_line_exit_2(done, "worker tcp://127.0.0.1:")
    assert "No module named 'lumisign'" in done.stderr, done.stderr


def test_a_folder_of_mixed_images(tmp_path):
    folder = tmp_path / "archive"
    (folder / "sub").mkdir(parents=True)
    rng = np.random.default_rng(3)
    grey = lumisign.embed(rng.integers(0, 256, (64, 80), dtype=np.uint8), "grey one")
    colour = rng.integers(0, 256, (72, 96, 3), dtype=np.uint8)
    # A real BMP from the suite, watermarked through its file; the others from pixels.
    lumisign.embed_file(PHOTOS / "rgb24.bmp", folder / "suite.bmp", "from the suite")
    marked = lumisign.embed(colour, "colour one")
    tampered = marked.copy()
    tampered[9:12, 20:23] ^= 0x80  # block (1, 2)
    bmp.write(folder / "grey.bmp", grey)
    bmp.write(folder / "sub" / "colour.bmp", marked)
    bmp.write(folder / "sub" / "tampered.bmp", tampered)
    (folder / "notes.txt").write_text("not an image, not a .bmp: skipped")
    report = tmp_path / "report.jsonl"

    done = run(folder, "--out", report)
    assert done.returncode == 1, done.stderr
    lines = [json.loads(line) for line in report.read_text().splitlines()]
    by_name = {pathlib.Path(line["path"]).name: line for line in lines}
    assert sorted(by_name) == ["colour.bmp", "grey.bmp", "suite.bmp", "tampered.bmp"]
    assert [line["path"] for line in lines] == sorted(line["path"] for line in lines)
    assert by_name["grey.bmp"]["verdict"] == "authentic"
    assert by_name["grey.bmp"]["message"] == "grey one"
    assert by_name["suite.bmp"]["verdict"] == "authentic"
    assert by_name["suite.bmp"]["message"] == "from the suite"
    assert by_name["colour.bmp"]["verdict"] == "authentic"
    assert by_name["tampered.bmp"]["verdict"] == "altered"
    assert by_name["tampered.bmp"]["altered_blocks"] == [[1, 2]]
    assert by_name["tampered.bmp"]["block_rows"] == 9
    assert "4 images" in done.stderr

    # A path list with an unreadable file: its line says why, the others still come.
    broken = tmp_path / "broken.bmp"
    broken.write_bytes(b"BM not really")
    done = run(folder / "grey.bmp", broken, folder / "sub" / "colour.bmp")
    assert done.returncode == 2, done.stderr
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    assert len(lines) == 3
    failed = [line for line in lines if line["error"] is not None]
    assert len(failed) == 1 and failed[0]["path"] == str(broken)
    assert failed[0]["result"] == -7 and failed[0]["error_code"] == "not_an_image"
    assert all(line["verdict"] == "authentic" for line in lines if line["error"] is None)


def test_keyed_images_and_an_empty_folder(tmp_path):
    key = tmp_path / "k.key"
    key.write_text("lumisign-key v1\n" + "ab" * 32 + "\n")
    key.chmod(0o600)
    rng = np.random.default_rng(5)
    bmp.write(tmp_path / "keyed.bmp",
              lumisign.embed(rng.integers(0, 256, (64, 64, 3), dtype=np.uint8), "k", key))
    done = run(tmp_path / "keyed.bmp", "--key", key)
    assert done.returncode == 0, done.stderr
    line = json.loads(done.stdout)
    assert line["verdict"] == "authentic" and line["scheme"] == "keyed"

    empty = tmp_path / "empty"
    empty.mkdir()
    done = run(empty)
    assert done.returncode == 2 and "no images" in done.stderr
