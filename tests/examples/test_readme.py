"""The README's examples run as written.

Every ```python block runs under the interpreter of the tests, and every ```sh
block whose lines start with "$ " runs command by command in bash on a
terminal, as a reader would type it; the lines that the README shows after a
command must be what the terminal shows (standard output and error as they
interleave there). Each block runs in a fresh folder that holds the files it
names (FIXTURES), made from the photos in tests/data.

In a shown output line, "..." stands for any text, and a line of just "..."
for any number of lines: for what legitimately varies from run to run.

The README's commands run in a Chinese locale, whose words the README shows,
unless a block's "$ # in the C.UTF-8 locale ..." line says otherwise (LOCALES);
`lumisign-cli` and `python3` are the ones under test, found first on PATH.
"""

import difflib
import os
import pathlib
import pty
import re
import select
import shutil
import subprocess
import sys
import time

import numpy as np
import pytest

import bmp  # tests/python
import lumisign
import photos

README = pathlib.Path(os.environ["LUMISIGN_README"])
CLI = pathlib.Path(os.environ["LUMISIGN_CLI"])
PYTHON_DIR = pathlib.Path(os.environ["LUMISIGN_PYTHON_DIR"])
TIMEOUT = 120


# --- the README's blocks ----------------------------------------------------

class Block:
    def __init__(self, language, line):
        self.language = language
        self.line = line  # of the opening fence, 1-based
        self.lines = []

    @property
    def text(self):
        return "\n".join(self.lines) + "\n"

    def commands(self):
        """(line number, command, shown output lines) for each "$ " line."""
        found = []
        for number, line in enumerate(self.lines, self.line + 1):
            if line.startswith("$ "):
                found.append((number, line[2:], []))
            elif found:
                found[-1][2].append(line)
        return found


def readme_blocks():
    blocks, block = [], None
    for number, line in enumerate(README.read_text(encoding="utf-8").splitlines(), 1):
        if block is None and line.startswith("```"):
            block = Block(line[3:].strip(), number)
        elif block is not None and line.startswith("```"):
            blocks.append(block)
            block = None
        elif block is not None:
            block.lines.append(line)
    return blocks


def block_id(block):
    return f"README.md:{block.line}"


PYTHON_BLOCKS = [b for b in readme_blocks() if b.language == "python"]
SHELL_BLOCKS = [b for b in readme_blocks() if b.language == "sh" and b.commands()]


# --- the files the blocks name --------------------------------------------------

KEY = bytes(range(1, 33))
OTHER_KEY = bytes(range(101, 133))


def write_key(path, key):
    path.write_text("lumisign-key v1\n" + key.hex() + "\n")
    path.chmod(0o600)


def tiny_marked(seed):
    """A small watermarked grey image, quick to make by the hundred."""
    pixels = np.random.default_rng(seed).integers(0, 256, (16, 24), dtype=np.uint8)
    return lumisign.embed(pixels, f"image {seed}")


def tamper(pixels):
    """Flips the high bit in three rows of block (0, 0): that block reads as altered."""
    changed = pixels.copy()
    changed[1:4, 1:7] ^= 0x80
    return changed


def make_archive(folder):
    """119 images: 116 authentic, 2 altered, 1 that does not load."""
    for n in range(116):
        year = folder / "archive" / str(2020 + n % 4)
        year.mkdir(parents=True, exist_ok=True)
        bmp.write(year / f"scan{n:03}.bmp", tiny_marked(n))
    for n in (200, 201):
        bmp.write(folder / "archive" / f"retouched{n}.bmp", tamper(tiny_marked(n)))
    (folder / "archive" / "damaged.bmp").write_bytes(b"BM" + bytes(40))


def make_photos(folder):
    (folder / "photos" / "2024").mkdir(parents=True)
    bmp.write(folder / "photos" / "harbour.bmp", photos.crop("fruits.png", 96, 128))
    shutil.copy(photos.path("HappyFish.png"), folder / "photos" / "2024" / "fish.png")


def make_build(folder):
    # The build tree as the README names it from the source folder.
    (folder / "build").mkdir()
    (folder / "build" / "python").symlink_to(PYTHON_DIR)


def make_letter(path):
    line = "Dear archive, this letter rides inside the picture. 水印\n".encode("gb18030")
    path.write_bytes((line * 20)[:600])


# Name (or a path's first part) -> what makes it in the block's folder.
FIXTURES = {
    "photo.bmp": lambda d: bmp.write(d / "photo.bmp", photos.crop("HappyFish.png", 48, 64)),
    "small.bmp": lambda d: bmp.write(d / "small.bmp", photos.crop("fruits.png", 64, 64)),
    "photo.png": lambda d: shutil.copy(photos.path("fruits.png"), d / "photo.png"),
    # Whole 8x8 blocks, so that the README shows no "not protected" line.
    "logo.png": lambda d: shutil.copy(photos.path("board.png"), d / "logo.png"),
    "scan.tif": lambda d: photos.write_tiff(d / "scan.tif", photos.crop("sudoku.png", 96, 128)),
    "letter.txt": lambda d: make_letter(d / "letter.txt"),
    "my.key": lambda d: write_key(d / "my.key", KEY),
    "other.key": lambda d: write_key(d / "other.key", OTHER_KEY),
    "archive": make_archive,
    "extra.bmp": lambda d: bmp.write(d / "extra.bmp", tiny_marked(300)),
    "photos": make_photos,
    "build": make_build,
}

# A block with this command runs without these files: the command makes them,
# or shows what happens when they are missing.
WITHHELD = {
    "lumisign-cli keygen my.key": {"my.key"},
    "lumisign-cli detect photo.bmp": {"photo.bmp"},
}


def paint_over(folder):
    """A white patch over the corners of four blocks of marked.bmp."""
    pixels = bmp.read(folder / "marked.bmp").copy()
    pixels[21:29, 21:29] = 255
    bmp.write(folder / "tampered.bmp", pixels)


# What the README's "$ # ..." lines ask a person to do.
ACTIONS = {
    "someone paints over a few pixels of marked.bmp and saves it as tampered.bmp": paint_over,
}


def provide_fixtures(block, folder):
    """Makes the files that the block's code (or its commands) names."""
    commands = [command for _, command, _ in block.commands()]
    withheld = set()
    for command, names in WITHHELD.items():
        if command in commands:
            withheld |= names
    code = "\n".join(commands) if commands else block.text
    for token in re.split(r"[^\w./-]+", code):
        name = token.split("/")[0]
        if name in FIXTURES and name not in withheld and not (folder / name).exists():
            FIXTURES[name](folder)


# --- running on a terminal -----------------------------------------------------

def screen(raw):
    """The lines a terminal shows for this output: carriage returns go back to the
    line's start, ESC [ K clears to its end."""
    lines, line, column = [], [], 0
    text = raw.decode("utf-8", errors="replace")
    i = 0
    while i < len(text):
        char = text[i]
        if char == "\n":
            lines.append("".join(line))
            line, column = [], 0
        elif char == "\r":
            column = 0
        elif text.startswith("\x1b[K", i):
            del line[column:]
            i += 2
        else:
            if column < len(line):
                line[column] = char
            else:
                line.append(char)
            column += 1
        i += 1
    if line:
        lines.append("".join(line))
    return lines


# The locales a block may say its output is in ("$ # in the C.UTF-8 locale"),
# as the environment that gives them: Chinese messages whether or not a zh
# locale is installed.
LOCALES = {
    "zh_CN.UTF-8": {"LANG": "C.UTF-8", "LANGUAGE": "zh_CN:zh"},
    "C.UTF-8": {"LANG": "C.UTF-8"},
}
LOCALE_LINE = re.compile(r"in the (\S+) locale\b")


def block_locale(block):
    """The locale a block's "$ # in the ... locale" line names, else Chinese."""
    for _, command, _ in block.commands():
        found = LOCALE_LINE.search(command) if command.startswith("#") else None
        if found:
            assert found.group(1) in LOCALES, f"README.md:{block.line}: {found.group(1)}"
            return found.group(1)
    return "zh_CN.UTF-8"


def shell_environment(locale="zh_CN.UTF-8"):
    # The README's commands set PYTHONPATH themselves where they need it.
    unset = ("LANGUAGE", "PYTHONPATH", "LUMISIGN_MAX_PIXELS")
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k not in unset}
    # The programs under test first.
    path = [str(CLI.parent), str(pathlib.Path(sys.executable).parent), env.get("PATH", "")]
    env.update(PATH=os.pathsep.join(path), **LOCALES[locale])
    return env


def run_on_terminal(command, status, folder, locale="zh_CN.UTF-8"):
    """Runs command with $? = status, its output to a new terminal. -> (status, lines)"""
    controller, terminal = pty.openpty()
    process = subprocess.Popen(["bash", "-c", f"(exit {status}); {command}"], cwd=folder,
                               env=shell_environment(locale), stdin=subprocess.DEVNULL,
                               stdout=terminal, stderr=terminal, start_new_session=True)
    os.close(terminal)
    output, deadline = b"", time.monotonic() + TIMEOUT
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                process.kill()
                raise AssertionError(f"$ {command} did not end within {TIMEOUT} s")
            ready, _, _ = select.select([controller], [], [], left)
            if not ready:
                continue
            try:
                chunk = os.read(controller, 65536)
            except OSError:  # EIO: every writer has closed the terminal
                break
            if not chunk:
                break
            output += chunk
    finally:
        os.close(controller)
    return process.wait(timeout=TIMEOUT), screen(output)


# --- comparing ---------------------------------------------------------------

def line_matches(shown, actual):
    pattern = ".*".join(re.escape(part) for part in shown.split("..."))
    return re.fullmatch(pattern, actual) is not None


def lines_match(shown, actual):
    """Whether actual fits shown, where a line "..." takes any number of lines."""
    if not shown:
        return not actual
    if shown[0] == "...":
        return any(lines_match(shown[1:], actual[i:]) for i in range(len(actual) + 1))
    return bool(actual) and line_matches(shown[0], actual[0]) and lines_match(shown[1:],
                                                                                actual[1:])


def difference(number, command, shown, actual):
    diff = difflib.unified_diff(shown, actual, "README", "terminal", lineterm="", n=len(shown))
    body = "\n".join("    " + line for line in list(diff)[2:])
    return f"README.md:{number}: $ {command}\n{body}"


# --- the tests -----------------------------------------------------------------

@pytest.mark.parametrize("block", SHELL_BLOCKS, ids=block_id)
def test_shell_block(block, tmp_path):
    provide_fixtures(block, tmp_path)
    status, differences = 0, []
    locale = block_locale(block)
    for number, command, shown in block.commands():
        if command.startswith("#"):
            action = ACTIONS.get(command.lstrip("# "))
            if action is not None:
                action(tmp_path)
            continue
        status, actual = run_on_terminal(command, status, tmp_path, locale)
        if not lines_match(shown, actual):
            differences.append(difference(number, command, shown, actual))
    if differences:
        pytest.fail("the README shows other output:\n\n" + "\n\n".join(differences), False)


@pytest.mark.parametrize("block", PYTHON_BLOCKS, ids=block_id)
def test_python_block(block, tmp_path):
    provide_fixtures(block, tmp_path)
    (tmp_path / "snippet.py").write_text(block.text, encoding="utf-8")
    # A block may run lumisign-cli as a reader's program would: the one under test.
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR),
               PATH=f"{CLI.parent}{os.pathsep}{os.environ.get('PATH', '')}")
    done = subprocess.run([sys.executable, "snippet.py"], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=TIMEOUT)
    assert done.returncode == 0, f"README.md:{block.line}: the block fails:\n{done.stderr}"


def test_the_readme_says_where_its_output_is_english():
    # Both languages are shown: the Chinese of most blocks, and English.
    assert {block_locale(block) for block in SHELL_BLOCKS} == set(LOCALES)


def test_the_readme_has_examples_to_run():
    # A fence renamed or a parser broken would otherwise pass by running nothing.
    assert len(SHELL_BLOCKS) >= 5 and PYTHON_BLOCKS
    assert all(any(c == command for b in SHELL_BLOCKS for _, c, _ in b.commands())
               for command in WITHHELD), "a withheld command is gone from the README"


@pytest.mark.parametrize("shown,actual,matches", [
    (["a", "b"], ["a", "b"], True),
    (["a", "b"], ["a"], False),
    (["a"], ["a", "b"], False),
    (["lumisign-cli: ... images"], ["lumisign-cli: 120 images"], True),
    (["lumisign-cli: ... images"], ["lumisign: 120 images"], False),
    (["a", "...", "z"], ["a", "z"], True),
    (["a", "...", "z"], ["a", "b", "c", "z"], True),
    (["a", "...", "z"], ["a", "b"], False),
])
def test_how_shown_lines_match(shown, actual, matches):
    assert lines_match(shown, actual) == matches


def test_the_terminal_shows_what_a_progress_bar_leaves():
    assert screen(b"\r[###   ] 3/6\r\x1b[Kdone: 6\r\nnext\r\n") == ["done: 6", "next"]
