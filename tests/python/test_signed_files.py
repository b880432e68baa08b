"""Signed files from Python: sign_file and verify_file with key pairs from the command line."""

import json
import os
import pathlib
import subprocess

import numpy as np
import pytest

import bmp
import lumisign

CLI = os.environ.get("LUMISIGN_CLI")
PASSPHRASE = "correct horse battery"
MESSAGE = b"signed \x00\xff bytes"

pytestmark = pytest.mark.skipif(CLI is None, reason="key pairs come from lumisign-cli keygen")


def keygen(path, passphrase=None):
    command = [CLI, "keygen", "--signing", str(path), "--name", "Py Signer"]
    if passphrase is None:
        command.append("--no-passphrase")
    else:
        phrase = path.with_suffix(".phrase")
        phrase.write_text(passphrase + "\n")
        command += ["--passphrase-file", str(phrase)]
    subprocess.run(command, check=True, capture_output=True)
    return path.with_suffix(".pub")


@pytest.fixture
def keys(tmp_path):
    return {
        "open": keygen(tmp_path / "open.key"),
        "other": keygen(tmp_path / "other.key"),
        "sealed": keygen(tmp_path / "sealed.key", PASSPHRASE),
    }


@pytest.fixture
def image(tmp_path):
    rng = np.random.default_rng(5)
    path = tmp_path / "plain.bmp"
    bmp.write(path, rng.integers(0, 256, (64, 256, 3), dtype=np.uint8))
    return path


@pytest.mark.parametrize("key, passphrase", [("open", None), ("sealed", PASSPHRASE),
                                             ("sealed", PASSPHRASE.encode())])
def test_authentic_then_other_key(tmp_path, keys, image, key, passphrase):
    out = tmp_path / "signed.png"
    lumisign.sign_file(image, out, MESSAGE, tmp_path / f"{key}.key", passphrase=passphrase)
    report = lumisign.verify_file(out, [keys[key]])
    assert isinstance(report, dict)
    assert report["verdict"] == "authentic" and report["scheme"] == "signed"
    assert bytes.fromhex(report["message_hex"]) == MESSAGE and report["message_authentic"]
    assert report["signer_name"] == "Py Signer" and report["altered_blocks"] == []
    assert lumisign.verify_file(out, [keys["other"], keys[key]])["verdict"] == "authentic"
    other = lumisign.verify_file(out, [keys["other"]])
    assert other["verdict"] == "signed_by_other_key" and not other["message_authentic"]
    assert lumisign.verify_file(out, [])["verdict"] == "needs_public_key"


def test_the_report_is_the_command_lines(tmp_path, keys, image):
    out = tmp_path / "signed.bmp"
    lumisign.sign_file(str(image), str(out), "text as GB18030", tmp_path / "open.key")
    run = subprocess.run([CLI, "detect", str(out), "--verify", str(keys["open"]), "--json"],
                         capture_output=True, check=False)
    line = json.loads(run.stdout)
    report = lumisign.verify_file(out, [keys["open"]])
    assert report["message"] == "text as GB18030"
    assert {k: line[k] for k in report} == report


def test_a_painted_block_is_altered(tmp_path, keys, image):
    out = tmp_path / "signed.bmp"
    lumisign.sign_file(image, out, MESSAGE, tmp_path / "open.key")
    pixels = bmp.read(out).copy()
    pixels[20:28, 40:48] = 255 - pixels[20:28, 40:48]  # within block column 5, rows 2 and 3
    painted = tmp_path / "painted.bmp"
    bmp.write(painted, pixels)
    report = lumisign.verify_file(painted, [keys["open"]])
    assert report["verdict"] == "altered"
    assert report["altered_blocks"] and all(
        row in (2, 3) and col == 5 for row, col in report["altered_blocks"])


@pytest.mark.parametrize("passphrase, words", [("not the one", "wrong passphrase"),
                                               (None, "protected by a passphrase")])
def test_a_sealed_key_needs_its_passphrase(tmp_path, keys, image, passphrase, words):
    out = tmp_path / "signed.bmp"
    with pytest.raises(lumisign.Error) as raised:
        lumisign.sign_file(image, out, MESSAGE, tmp_path / "sealed.key", passphrase)
    assert raised.value.code == -21
    assert words in str(raised.value) and "sealed.key" in str(raised.value)
    assert passphrase is None or passphrase not in str(raised.value)
    assert not out.exists()


def test_failures_raise(tmp_path, keys, image):
    with pytest.raises(lumisign.Error) as raised:
        lumisign.verify_file(tmp_path / "missing.bmp", [keys["open"]])
    assert raised.value.code == -1
    garbled = tmp_path / "garbled.pub"
    garbled.write_text("no key\n")
    with pytest.raises(lumisign.Error) as raised:
        lumisign.verify_file(image, [garbled])
    assert raised.value.code == -21
    with pytest.raises(TypeError):
        lumisign.verify_file(image, str(keys["open"]))  # one path, not a sequence
    with pytest.raises(ValueError):
        lumisign.sign_file(image, tmp_path / "o.bmp", MESSAGE, tmp_path / "sealed.key", "a\0b")
    with pytest.raises((ValueError, lumisign.Error)):
        lumisign.sign_file(image, tmp_path / "o.bmp", b"", tmp_path / "open.key")


def test_docstrings_and_stubs():
    text = pathlib.Path(lumisign.__file__).with_name("lumisign.pyi").read_text()
    for name in ("sign_file", "verify_file"):
        assert getattr(lumisign, name).__doc__
        assert f"def {name}(" in text
