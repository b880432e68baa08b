#!/usr/bin/env python3
"""Whole processes as a user runs them: lumisign-cli detect against cat of the
same file, embed against cp, at 24 MP grey and colour, files in a
memory-backed folder; medians of several runs, peak resident memory of each
process. Prints one table; exit status 1 when a target is missed.

Usage: process_table.py LUMISIGN_CLI [RUNS]"""
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

DETECT_RATIO = 3.0  # detect <= 3x cat of the same file
EMBED_RATIO = 5.0   # embed <= 5x cp of the same file
PEAK_MIB = 32.0     # peak resident memory of lumisign-cli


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


def run(command):
    """Seconds and peak resident KiB of one process; its output is discarded."""
    start = time.perf_counter()
    with open(os.devnull, "wb") as sink:
        child = subprocess.Popen(command, stdout=sink, stderr=sink)
        _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    return seconds, usage.ru_maxrss, child.returncode


def median_of(runs, command, allowed=(0,)):
    times = []
    peaks = []
    for _ in range(runs):
        seconds, peak, code = run(command)
        if code not in allowed:
            sys.exit("%s exited with %d" % (" ".join(command), code))
        times.append(seconds)
        peaks.append(peak)
    return statistics.median(times), max(peaks) / 1024.0


def main():
    cli = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    folder = "/dev/shm" if os.path.isdir("/dev/shm") else None
    missed = False
    rows = []
    with tempfile.TemporaryDirectory(prefix="lumisign-bench-", dir=folder) as tmp:
        for name, channels in (("grey", 1), ("colour", 3)):
            width, height = 6000, 4000  # 24 MP
            image = os.path.join(tmp, name + ".bmp")
            marked = os.path.join(tmp, name + "-marked.bmp")
            copy = os.path.join(tmp, name + "-copy.bmp")
            write_bmp(image, width, height, channels)
            embed_cmd = [cli, "embed", image, marked, "--text", "benchmark"]
            # Interleaved, so that both sides see the same moments of a busy machine.
            embed_t, embed_peak, cp_t = [], 0.0, []
            detect_t, detect_peak, cat_t = [], 0.0, []
            for _ in range(runs):
                t, p = median_of(1, embed_cmd)
                embed_t.append(t)
                embed_peak = max(embed_peak, p)
                cp_t.append(median_of(1, ["cp", image, copy])[0])
                t, p = median_of(1, [cli, "detect", marked], allowed=(0, 1))
                detect_t.append(t)
                detect_peak = max(detect_peak, p)
                cat_t.append(median_of(1, ["cat", marked])[0])
            for job, mine, peak, yard_name, yard, target in (
                ("detect", detect_t, detect_peak, "cat", cat_t, DETECT_RATIO),
                ("embed", embed_t, embed_peak, "cp", cp_t, EMBED_RATIO),
            ):
                m = statistics.median(mine)
                y = statistics.median(yard)
                ratio = m / y
                ok_time = ratio <= target
                ok_peak = peak <= PEAK_MIB
                missed = missed or not ok_time or not ok_peak
                rows.append((name + " " + job, m, peak, yard_name, y, ratio, target,
                             ok_time and ok_peak))
            for path in (image, marked, copy):
                os.remove(path)

    print()
    print("Whole processes, 24 MP BMPs in %s, medians of %d runs" % (folder or tempfile.gettempdir(), runs))
    print("| job | lumisign-cli | peak RSS | yardstick | ratio | target | |")
    print("|---|---|---|---|---|---|---|")
    for job, m, peak, yard_name, y, ratio, target, ok in rows:
        print("| %s | %.3f s | %.1f MiB | `%s` %.3f s | %.1fx | <= %.0fx, <= %.0f MiB | %s |" % (
            job, m, peak, yard_name, y, ratio, target, PEAK_MIB, "met" if ok else "MISSED"))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
