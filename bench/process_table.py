#!/usr/bin/env python3
"""Whole processes as a user runs them, each against a yardstick run in turn
with it, files in a memory-backed folder, medians of several runs, peak
resident memory of each lumisign-cli process:

- detect against cat of the same file, embed against cp, 24 MP BMPs grey and
  colour (time and memory targets), and at 96 MP (memory target only);
- the default colour embed of a 24 MP photo with a sensor's grain (BMP)
  against cp of the same file and against the keyed embed of it, on every
  core and on two;
- lumisign-cli --version against a program on OpenCV's core and imgproc alone;
- embed of a 24 MP PNG against OpenCV's own load and save of it;
- with --key, 24 MP colour: detect against b2sum of the same file (a user's
  other way to ask "has this file changed?"), embed against the default
  embed, peak memory at 24 and 96 MP, and embed of a PNG against OpenCV's
  load and save of it;
- batch detect of a folder of 1 MP colour BMPs with --jobs 2 against
  --jobs 1, and --jobs 1 against the same requests in one process.

The helper programs (lumisign_floor, lumisign_core_imgproc_floor,
lumisign_bench_image, lumisign_batch_detect) are taken from the folder of
LUMISIGN_CLI. Prints one table; exit status 1 when a target is missed.

Usage: process_table.py LUMISIGN_CLI [RUNS]"""
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

DETECT_RATIO = 3.0      # detect <= 3x cat of the same file
EMBED_RATIO = 5.0       # embed <= 5x cp of the same file
PEAK_MIB = 32.0         # peak resident memory of lumisign-cli on a BMP, 24 and 96 MP
VERSION_RATIO = 2.0     # --version <= 2x a program on OpenCV core and imgproc
PNG_RATIO = 1.2         # PNG embed <= 1.2x OpenCV's load + save of the PNG
# keyed detect against b2sum of the same file: shown only. The check reads
# the file once and runs at b2sum's own pace (1.01x to 1.09x on 2027-01-04,
# 0.82x on 2026-12-19 when b2sum took 0.10 s instead of 0.07 s), so a limit
# of 1x passed or failed with the load of the machine.
KEYED_DETECT_RATIO = None
RECOVER_EMBED_RATIO = 3.0    # embed --recover <= 3x keyed embed
RECOVER_DETECT_RATIO = 1.3   # detect of an untouched recoverable image <= 1.3x keyed detect
RESTORE_RATIO = 10.0         # detect --restore with 25 % altered <= 10x keyed detect
RECOVER_PEAK_MIB = 64.0      # embed --recover and detect of a recoverable image
KEYED_EMBED_RATIO = 1.5   # keyed embed <= 1.5x the default embed of the same file
GRAIN_CP_RATIO = 3.0      # default colour embed of a photo with grain <= 3x cp of the file
GRAIN_KEYED_RATIO = 1.0   # ... and <= 1x the keyed embed of the same file
# The photo with the most saturated colours, whose pixels most often need the
# luma correction (about 4 % of them once enlarged with grain).
GRAIN_PHOTO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data",
                           "photos", "smarties.png")
FORGED_RATIO = 3.0        # detect --key of forged public bytes <= 3x that of the signed file
JOBS_SPEEDUP = 1.6      # detect --jobs 2 at >= 1.6x the rate of --jobs 1
BATCH_IN_PROCESS = 0.8  # detect --jobs 1 at >= 0.8x the rate in one process
BATCH_FILES = 200
BATCH_SIDE = 1000       # 1 MP each
# The zlib level for lumisign_floor's PNG save. None: OpenCV's defaults (level
# 1, Z_RLE, the Sub filter), which are image/band_png.cpp's settings; an
# explicit level would also switch OpenCV to the default strategy and filters.
PNG_LEVEL = None
MESSAGE = "benchmark"


def write_bmp(path, width, height, channels):
    """An uncompressed bottom-up BMP of noise: 8-bit with the grey palette or 24-bit."""
    row = (width * channels + 3) // 4 * 4
    palette = b"".join(bytes((i, i, i, 0)) for i in range(256)) if channels == 1 else b""
    offset = 14 + 40 + len(palette)
    size = offset + row * height
    with open(path, "wb") as out:
        out.write(b"BM" + struct.pack("<IHHI", size, 0, 0, offset))
        out.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8 * channels, 0,
                              row * height, 2835, 2835, 256 if channels == 1 else 0, 0))
        out.write(palette)
        # Noise, made once a band and varied, so that it costs little to write.
        band = os.urandom(row * 256)
        for first in range(0, height, 256):
            rows = min(256, height - first)
            out.write(band[: row * rows])
            band = band[1:] + band[:1]


def crop_bmp(source, path, top, left):
    """The 24-bit BMP source without its top rows and left columns."""
    with open(source, "rb") as f:
        data = f.read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    row = (width * 3 + 3) // 4 * 4
    new_width, new_height = width - left, height - top
    new_row = (new_width * 3 + 3) // 4 * 4
    pad = bytes(new_row - new_width * 3)
    with open(path, "wb") as out:
        out.write(b"BM" + struct.pack("<IHHI", 54 + new_row * new_height, 0, 0, 54))
        out.write(struct.pack("<IiiHHIIiiII", 40, new_width, new_height, 1, 24, 0,
                              new_row * new_height, 2835, 2835, 0, 0))
        # Bottom-up: the kept rows are the file's first new_height.
        for y in range(new_height):
            start = offset + y * row + left * 3
            out.write(data[start:start + new_width * 3] + pad)


def scatter_blocks(source, path, share, seed=5):
    """The 24-bit BMP source with share of its 8x8 blocks painted over."""
    import random
    data = bytearray(open(source, "rb").read())
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    row = (width * 3 + 3) // 4 * 4
    blocks = (height // 8) * (width // 8)
    chosen = random.Random(seed).sample(range(blocks), int(blocks * share))
    paint = bytes(range(24))
    for n in chosen:
        by, bx = divmod(n, width // 8)
        for r in range(8):
            # Bottom-up rows.
            start = offset + (height - 1 - (by * 8 + r)) * row + bx * 24
            data[start:start + 24] = paint
    with open(path, "wb") as out:
        out.write(data)


def forge_bmp(source, path, own_grid):
    """The 24-bit BMP source with the public stream bytes of every block
    rewritten, as someone without the key can: locators that name another
    grid (own_grid False: the search then tries every shift it finds) or the
    right one, and identifier bytes at random, which give votes at every
    place and contest them all. The stream bit is bit 0 of red; byte r of a
    block is its core row r, most significant bit first."""
    import random
    rng = random.Random(11)
    data = bytearray(open(source, "rb").read())
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    row = (width * 3 + 3) // 4 * 4
    cols = width // 8
    for a in range(height // 8):
        values = (
            [(a if own_grid else a + 5) & 255] * cols,
            [(b if own_grid else b + 7) & 255 for b in range(cols)],
            [rng.randrange(256) for _ in range(cols)],
        )
        for r, bytes_of_blocks in enumerate(values):
            bits = bytes((v >> (7 - k)) & 1 for v in bytes_of_blocks for k in range(8))
            start = offset + (height - 1 - (8 * a + r)) * row + 2  # bottom-up, red
            red = data[start:start + 3 * 8 * cols:3]
            data[start:start + 3 * 8 * cols:3] = bytes((v & 0xFE) | t for v, t in zip(red, bits))
    with open(path, "wb") as out:
        out.write(data)


def note(text):
    """Progress, on standard error: the table alone goes to standard output."""
    print("process_table: " + text, file=sys.stderr, flush=True)


# Each command runs as the child of lumisign_peak_rss, a small program beside
# the tool: a forked child's high-water mark starts from its parent's, and
# this script's own memory would show up in every peak. Yardsticks run the
# same way, so both sides pay the same small extra start.
PEAK_RSS = None
BENCH_DIR = None


def run(command, capture=False):
    """Seconds, peak resident KiB, exit status and (with capture) standard output
    of one process; otherwise its output is discarded."""
    # The wrapper executes the program as named: no search of PATH.
    command = [shutil.which(command[0]) or command[0]] + list(command[1:])
    with tempfile.NamedTemporaryFile(prefix="lumisign-peak-", dir=BENCH_DIR) as report:
        start = time.perf_counter()
        with open(os.devnull, "wb") as sink:
            child = subprocess.Popen([PEAK_RSS, report.name] + command,
                                     stdout=subprocess.PIPE if capture else sink, stderr=sink)
            output = child.stdout.read() if capture else b""
            wrapper = child.wait()
        seconds = time.perf_counter() - start
        if capture:
            child.stdout.close()
        if wrapper != 0:
            sys.exit("lumisign_peak_rss failed on %s" % " ".join(command))
        with open(report.name) as lines:
            peak, code = (int(word) for word in lines.read().split())
    return seconds, peak, code, output


def checked(command, allowed=(0,), capture=False):
    seconds, peak, code, output = run(command, capture)
    if code not in allowed:
        sys.exit("%s exited with %d" % (" ".join(command), code))
    return seconds, peak / 1024.0, output


def interleaved(runs, commands):
    """Runs the commands in turn, runs times over, so that all of them see the
    same moments of a busy machine. commands: (argv, allowed exit statuses).
    Returns the median seconds and the highest peak MiB of each."""
    times = [[] for _ in commands]
    peaks = [0.0 for _ in commands]
    for _ in range(runs):
        for i, (argv, allowed) in enumerate(commands):
            seconds, peak, _ = checked(argv, allowed)
            times[i].append(seconds)
            peaks[i] = max(peaks[i], peak)
    return [statistics.median(t) for t in times], peaks


class Table:
    def __init__(self):
        self.rows = []
        self.missed = False

    def add(self, job, mine, peak, yardstick, ratio, target, checks):
        """checks: the row's targets as booleans; none for a row shown only."""
        ok = all(checks)
        self.missed = self.missed or not ok
        result = ("met" if ok else "MISSED") if checks else ""
        self.rows.append((job, mine, "%.1f MiB" % peak if peak is not None else "", yardstick,
                          "%.2fx" % ratio, target, result))

    def print(self, title):
        print()
        print(title)
        print("| job | lumisign-cli | peak RSS | yardstick | ratio | target | |")
        print("|---|---|---|---|---|---|---|")
        for row in self.rows:
            print("| " + " | ".join(row) + " |")


def sized_rows(table, name, megapixels, rows):
    """Rows of BMP jobs against their yardsticks: rows of (job, seconds, peak
    MiB, yardstick, its seconds, ratio limit or None). Every row has the
    memory target; the time target counts at 24 MP only (the 96 MP times are
    shown), where the row has a limit."""
    for job, mine, peak, yard_name, yard, limit in rows:
        timed = megapixels == 24 and limit is not None
        ratio = mine / yard
        checks = [peak <= PEAK_MIB] + ([ratio <= limit] if timed else [])
        target = ("<= %gx, " % limit if timed else "") + "<= %.0f MiB" % PEAK_MIB
        table.add("%s %s, %d MP BMP" % (name, job, megapixels), "%.3f s" % mine, peak,
                  "%s %.3f s" % (yard_name, yard), ratio, target, checks)


def bmp_rows(table, cli, tmp, runs):
    """detect against cat, embed against cp: 24 MP with time and memory targets,
    96 MP with the memory target only (fewer runs: the times are only shown)."""
    for megapixels, width, height, size_runs in ((24, 6000, 4000, runs),
                                                 (96, 12000, 8000, min(runs, 3))):
        for name, channels in (("grey", 1), ("colour", 3)):
            image = os.path.join(tmp, name + ".bmp")
            marked = os.path.join(tmp, name + "-marked.bmp")
            copy = os.path.join(tmp, name + "-copy.bmp")
            note("%s %d MP BMP" % (name, megapixels))
            write_bmp(image, width, height, channels)
            (embed_t, cp_t, detect_t, cat_t), (embed_peak, _, detect_peak, _) = interleaved(
                size_runs, [([cli, "embed", image, marked, "--text", MESSAGE], (0,)),
                            (["cp", image, copy], (0,)),
                            ([cli, "detect", marked], (0, 1)),
                            (["cat", marked], (0,))])
            # A grey file is read faster than the tool starts (cat of 24 MB
            # takes about 6 ms, --version 7 ms): its ratio measured the
            # start, so its time is shown only.
            sized_rows(table, name, megapixels, (
                ("detect", detect_t, detect_peak, "`cat`", cat_t,
                 DETECT_RATIO if channels == 3 else None),
                ("embed", embed_t, embed_peak, "`cp`", cp_t, EMBED_RATIO)))
            for path in (image, marked, copy):
                os.remove(path)


def grain_rows(table, cli, tools, tmp, runs):
    """The default colour embed of a 24 MP photo with a sensor's grain against
    cp of the same file and against the keyed embed of it, on every core this
    process may use and on the first two of them (taskset)."""
    note("colour photo with grain, 24 MP BMP")
    key = os.path.join(tmp, "grain.key")
    checked([cli, "keygen", key])
    image = os.path.join(tmp, "grain.bmp")
    checked([os.path.join(tools, "lumisign_bench_image"), "--photo", GRAIN_PHOTO, "6000", "4000",
             image])
    marked = os.path.join(tmp, "grain-marked.bmp")
    keyed = os.path.join(tmp, "grain-keyed.bmp")
    copy = os.path.join(tmp, "grain-copy.bmp")
    cores = sorted(os.sched_getaffinity(0))
    settings = [("%d cores" % len(cores), [])]
    if len(cores) > 2 and shutil.which("taskset"):
        settings.append(("2 cores", ["taskset", "-c", "%d,%d" % (cores[0], cores[1])]))
    for name, prefix in settings:
        (embed_t, cp_t, keyed_t), (peak, _, _) = interleaved(
            runs, [(prefix + [cli, "embed", image, marked, "--text", MESSAGE], (0,)),
                   (prefix + ["cp", image, copy], (0,)),
                   (prefix + [cli, "embed", image, keyed, "--text", MESSAGE, "--key", key], (0,))])
        job = "colour embed of a photo with grain, 24 MP BMP, %s" % name
        ratio = embed_t / cp_t
        table.add(job, "%.3f s" % embed_t, peak, "`cp` %.3f s" % cp_t, ratio,
                  "<= %gx, <= %.0f MiB" % (GRAIN_CP_RATIO, PEAK_MIB),
                  [ratio <= GRAIN_CP_RATIO, peak <= PEAK_MIB])
        ratio = embed_t / keyed_t
        table.add(job, "%.3f s" % embed_t, peak, "embed --key %.3f s" % keyed_t, ratio,
                  "<= %.1fx" % GRAIN_KEYED_RATIO, [ratio <= GRAIN_KEYED_RATIO])
    for path in (image, marked, keyed, copy, key):
        os.remove(path)


def version_row(table, cli, tools, runs):
    """Start-up: a start costs little, so more runs of it."""
    note("--version")
    floor = os.path.join(tools, "lumisign_core_imgproc_floor")
    (mine, yard), (peak, _) = interleaved(4 * runs, [([cli, "--version"], (0,)),
                                                     ([floor], (0,))])
    ratio = mine / yard
    table.add("`--version`", "%.1f ms" % (1000 * mine), peak,
              "`lumisign_core_imgproc_floor` %.1f ms" % (1000 * yard), ratio,
              "<= %.1fx" % VERSION_RATIO, [ratio <= VERSION_RATIO])


def png_rows(table, cli, tools, tmp, runs):
    """embed in.png out.png against OpenCV's load and save of in.png, on the
    benchmark's textured pictures (noise alone would not compress, flat
    pictures would compress too well)."""
    floor = [os.path.join(tools, "lumisign_floor")]
    if PNG_LEVEL is not None:
        floor += ["--png-compression", str(PNG_LEVEL)]
    for name, channels in (("grey", 1), ("colour", 3)):
        note("%s 24 MP PNG" % name)
        image = os.path.join(tmp, name + ".png")
        checked([os.path.join(tools, "lumisign_bench_image"), "6000", "4000", str(channels),
                 image])
        marked = os.path.join(tmp, name + "-marked.png")
        copy = os.path.join(tmp, name + "-copy.png")
        (mine, yard), (peak, _) = interleaved(
            runs, [([cli, "embed", image, marked, "--text", MESSAGE], (0,)),
                   (floor + [image, copy], (0,))])
        ratio = mine / yard
        table.add("%s embed, 24 MP PNG" % name, "%.3f s" % mine, peak,
                  "`lumisign_floor` load + save %.3f s" % yard, ratio, "<= %.1fx" % PNG_RATIO,
                  [ratio <= PNG_RATIO])
        for path in (image, marked, copy):
            os.remove(path)


def keyed_rows(table, cli, tools, tmp, runs):
    """--key on 24 and 96 MP colour BMPs (96 MP: the memory target only) and
    on a 24 MP colour PNG."""
    key = os.path.join(tmp, "bench.key")
    checked([cli, "keygen", key])
    for megapixels, width, height, size_runs in ((24, 6000, 4000, runs),
                                                 (96, 12000, 8000, min(runs, 3))):
        note("keyed, colour %d MP BMP" % megapixels)
        image = os.path.join(tmp, "keyed.bmp")
        marked = os.path.join(tmp, "keyed-marked.bmp")
        plain = os.path.join(tmp, "keyed-default.bmp")
        write_bmp(image, width, height, 3)
        (keyed_t, default_t, detect_t, b2_t), (keyed_peak, _, detect_peak, _) = interleaved(
            size_runs, [([cli, "embed", image, marked, "--text", MESSAGE, "--key", key], (0,)),
                        ([cli, "embed", image, plain, "--text", MESSAGE], (0,)),
                        ([cli, "detect", marked, "--key", key], (0,)),
                        (["b2sum", marked], (0,))])
        sized_rows(table, "colour", megapixels, (
            ("detect --key", detect_t, detect_peak, "`b2sum`", b2_t, KEYED_DETECT_RATIO),
            ("embed --key", keyed_t, keyed_peak, "default embed", default_t, KEYED_EMBED_RATIO)))
        # A crop moves the grid: the header search reads the stream bits of
        # every grid, and the blocks are checked in a second read.
        cropped = os.path.join(tmp, "keyed-cropped.bmp")
        crop_bmp(marked, cropped, 9, 3)
        (crop_t, crop_b2_t), (crop_peak, _) = interleaved(
            size_runs, [([cli, "detect", cropped, "--key", key], (1,)),
                        (["b2sum", cropped], (0,))])
        table.add("colour detect --key of a crop, %d MP BMP" % megapixels, "%.3f s" % crop_t,
                  crop_peak, "`b2sum` %.3f s" % crop_b2_t, crop_t / crop_b2_t,
                  "<= %.0f MiB" % PEAK_MIB, [crop_peak <= PEAK_MIB])
        if megapixels == 24:
            # The worst input we can make: public bytes forged in every block,
            # against the check of the signed file. Target: at most 3 times.
            for name, own_grid in (("another grid", False), ("the own grid", True)):
                forged = os.path.join(tmp, "keyed-forged.bmp")
                forge_bmp(marked, forged, own_grid)
                (forged_t, signed_t), (forged_peak, _) = interleaved(
                    size_runs, [([cli, "detect", forged, "--key", key], (1,)),
                                ([cli, "detect", marked, "--key", key], (0,))])
                table.add("colour detect --key of forged public bytes (%s), %d MP BMP"
                          % (name, megapixels), "%.3f s" % forged_t, forged_peak,
                          "detect --key of the signed file %.3f s" % signed_t,
                          forged_t / signed_t, "<= %.0fx, <= %.0f MiB" % (FORGED_RATIO, PEAK_MIB),
                          [forged_t <= FORGED_RATIO * signed_t, forged_peak <= PEAK_MIB])
                os.remove(forged)
        for path in (image, marked, plain, cropped):
            os.remove(path)
    note("keyed, colour 24 MP PNG")
    image = os.path.join(tmp, "keyed.png")
    checked([os.path.join(tools, "lumisign_bench_image"), "6000", "4000", "3", image])
    marked = os.path.join(tmp, "keyed-marked.png")
    copy = os.path.join(tmp, "keyed-copy.png")
    floor = [os.path.join(tools, "lumisign_floor")]
    (mine, yard), (peak, _) = interleaved(
        runs, [([cli, "embed", image, marked, "--text", MESSAGE, "--key", key], (0,)),
               (floor + [image, copy], (0,))])
    ratio = mine / yard
    table.add("colour embed --key, 24 MP PNG", "%.3f s" % mine, peak,
              "`lumisign_floor` load + save %.3f s" % yard, ratio, "<= %.1fx" % PNG_RATIO,
              [ratio <= PNG_RATIO])
    for path in (image, marked, copy, key):
        os.remove(path)


def recovery_rows(table, cli, tmp, runs):
    """--key --recover on a 24 MP colour BMP: embedding against the keyed
    embed, checking an untouched image against the keyed check, and
    restoring one with 25 % of its blocks altered."""
    note("recovery, colour 24 MP BMP")
    key = os.path.join(tmp, "recovery.key")
    checked([cli, "keygen", key])
    image = os.path.join(tmp, "recovery.bmp")
    keyed = os.path.join(tmp, "recovery-keyed.bmp")
    marked = os.path.join(tmp, "recovery-marked.bmp")
    altered = os.path.join(tmp, "recovery-altered.bmp")
    restored = os.path.join(tmp, "recovery-restored.bmp")
    write_bmp(image, 6000, 4000, 3)
    checked([cli, "embed", image, marked, "--text", MESSAGE, "--key", key, "--recover"])
    scatter_blocks(marked, altered, 0.25)
    (recover_t, keyed_t, detect_t, keyed_detect_t, restore_t), (
        recover_peak, _, detect_peak, _, restore_peak) = interleaved(
        runs, [([cli, "embed", image, marked, "--text", MESSAGE, "--key", key, "--recover"], (0,)),
               ([cli, "embed", image, keyed, "--text", MESSAGE, "--key", key], (0,)),
               ([cli, "detect", marked, "--key", key], (0,)),
               ([cli, "detect", keyed, "--key", key], (0,)),
               ([cli, "detect", altered, "--key", key, "--restore", restored], (1,))])
    for job, mine, peak, yard_name, yard, limit, memory in (
            ("embed --key --recover", recover_t, recover_peak, "keyed embed", keyed_t,
             RECOVER_EMBED_RATIO, True),
            ("detect --key of a recoverable image", detect_t, detect_peak, "keyed detect",
             keyed_detect_t, RECOVER_DETECT_RATIO, True),
            ("detect --key --restore, 25 % altered", restore_t, restore_peak, "keyed detect",
             keyed_detect_t, RESTORE_RATIO, False)):
        ratio = mine / yard
        checks = [ratio <= limit] + ([peak <= RECOVER_PEAK_MIB] if memory else [])
        target = "<= %gx" % limit + (", <= %.0f MiB" % RECOVER_PEAK_MIB if memory else "")
        table.add("colour %s, 24 MP BMP" % job, "%.3f s" % mine, peak,
                  "%s %.3f s" % (yard_name, yard), ratio, target, checks)
    for path in (image, keyed, marked, altered, restored, key):
        os.remove(path)


def batch_rows(table, cli, tools, tmp, runs):
    """detect over a folder of watermarked 1 MP colour BMPs: --jobs 2 against
    --jobs 1, and --jobs 1 against the same requests one after another in one
    process (lumisign_batch_detect, timed inside, so without its own start)."""
    note("batch of %d files" % BATCH_FILES)
    source = os.path.join(tmp, "batch-source")
    marked = os.path.join(tmp, "batch")
    os.mkdir(source)
    names = [os.path.join(source, "image%03d.bmp" % i) for i in range(BATCH_FILES)]
    side = str(BATCH_SIDE)
    checked([os.path.join(tools, "lumisign_bench_image"), side, side, "3"] + names)
    checked([cli, "embed", "--out-dir", marked, "--jobs", "2", source, "--text", MESSAGE])
    shutil.rmtree(source)
    in_process = os.path.join(tools, "lumisign_batch_detect")
    one, two, alone = [], [], []
    peak_one = peak_two = 0.0
    for _ in range(runs):
        seconds, peak, _ = checked([cli, "detect", "--jobs", "1", marked])
        one.append(seconds)
        peak_one = max(peak_one, peak)
        seconds, peak, _ = checked([cli, "detect", "--jobs", "2", marked])
        two.append(seconds)
        peak_two = max(peak_two, peak)
        _, _, output = checked([in_process, marked], capture=True)
        files, seconds = output.split()
        if int(files) != BATCH_FILES:
            sys.exit("lumisign_batch_detect found %s files, not %d" % (files, BATCH_FILES))
        alone.append(float(seconds))
    rate_one = BATCH_FILES / statistics.median(one)
    rate_two = BATCH_FILES / statistics.median(two)
    rate_alone = BATCH_FILES / statistics.median(alone)
    files = "%d x 1 MP colour BMP" % BATCH_FILES
    ratio = rate_two / rate_one
    table.add("detect `--jobs 2`, %s" % files, "%.1f files/s" % rate_two, peak_two,
              "`--jobs 1` %.1f files/s" % rate_one, ratio, ">= %.1fx" % JOBS_SPEEDUP,
              [ratio >= JOBS_SPEEDUP])
    ratio = rate_one / rate_alone
    table.add("detect `--jobs 1`, %s" % files, "%.1f files/s" % rate_one, peak_one,
              "in one process %.1f files/s" % rate_alone, ratio, ">= %.1fx" % BATCH_IN_PROCESS,
              [ratio >= BATCH_IN_PROCESS])
    shutil.rmtree(marked)


def main():
    cli = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    tools = os.path.dirname(os.path.abspath(cli))
    folder = "/dev/shm" if os.path.isdir("/dev/shm") else None
    global PEAK_RSS, BENCH_DIR
    PEAK_RSS = os.path.join(tools, "lumisign_peak_rss")
    BENCH_DIR = folder
    table = Table()
    with tempfile.TemporaryDirectory(prefix="lumisign-bench-", dir=folder) as tmp:
        bmp_rows(table, cli, tmp, runs)
        grain_rows(table, cli, tools, tmp, runs)
        version_row(table, cli, tools, runs)
        png_rows(table, cli, tools, tmp, runs)
        keyed_rows(table, cli, tools, tmp, runs)
        recovery_rows(table, cli, tmp, runs)
        batch_rows(table, cli, tools, tmp, runs)
    table.print("Whole processes, files in %s, medians of %d runs (96 MP: %d; --version: %d)"
                % (folder or tempfile.gettempdir(), runs, min(runs, 3), 4 * runs))
    return 1 if table.missed else 0


if __name__ == "__main__":
    sys.exit(main())
