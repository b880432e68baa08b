#!/usr/bin/env python3
"""The Python module's detect on a NumPy array against the same detection in
C++ (DetectInMemory on the same pixels, lumisign_detect_in_memory), 24 MP
grey and colour, watermarked textured pictures. Calls alternate, one of
Python, one of C++, so that both see the same moments of a busy machine; the
medians of several calls. The Python time is the whole call as a user makes
it, with the module's copy of the pixels into the engine's layout; the C++
time is DetectInMemory alone, on a copy refilled outside the timing.

Run with the interpreter the module is built for and PYTHONPATH naming the
module's folder (build/python). The helper programs are taken from BIN_DIR.
Prints one table; exit status 1 when a target is missed.

Usage: python_table.py BIN_DIR [RUNS]"""
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np

import lumisign

PYTHON_RATIO = 1.1  # lumisign.detect <= 1.1x DetectInMemory in C++
MESSAGE = b"benchmark"


def read_bmp(path):
    """The pixels of an uncompressed 8- or 24-bit BMP, top row first; BGR for colour."""
    with open(path, "rb") as f:
        head = f.read(54)
    offset = struct.unpack_from("<I", head, 10)[0]
    width, height = struct.unpack_from("<ii", head, 18)
    channels = struct.unpack_from("<H", head, 28)[0] // 8
    row = (width * channels + 3) // 4 * 4
    data = np.fromfile(path, dtype=np.uint8, count=row * abs(height), offset=offset)
    pixels = data.reshape(abs(height), row)[:, : width * channels]
    if height > 0:
        pixels = pixels[::-1]
    shape = (abs(height), width) if channels == 1 else (abs(height), width, channels)
    return np.ascontiguousarray(pixels.reshape(shape))


def main():
    tools = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    calls = 10 * runs
    folder = "/dev/shm" if os.path.isdir("/dev/shm") else None
    missed = False
    rows = []
    with tempfile.TemporaryDirectory(prefix="lumisign-bench-", dir=folder) as tmp:
        for name, channels in (("grey", 1), ("colour", 3)):
            print("python_table: %s 24 MP" % name, file=sys.stderr, flush=True)
            picture = os.path.join(tmp, name + ".bmp")
            marked = os.path.join(tmp, name + "-marked.bmp")
            subprocess.run([os.path.join(tools, "lumisign_bench_image"), "6000", "4000",
                            str(channels), picture], check=True)
            subprocess.run([os.path.join(tools, "lumisign-cli"), "embed", picture, marked,
                            "--text", MESSAGE.decode()], check=True, stdout=subprocess.DEVNULL)
            bgr = read_bmp(marked)
            # The module's default order is RGB; the same pixels for the engine either way.
            arrays = [("rgb", bgr[:, :, ::-1].copy()), ("bgr", bgr)] if channels == 3 else \
                [("rgb", bgr)]
            cpp = subprocess.Popen([os.path.join(tools, "lumisign_detect_in_memory"), marked],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            try:
                mine = {order: [] for order, _ in arrays}
                yard = []
                for call in range(calls + 1):
                    for order, pixels in arrays:
                        start = time.perf_counter()
                        report = lumisign.detect(pixels, order=order)
                        seconds = time.perf_counter() - start
                        if report.verdict != "authentic" or report.message != MESSAGE:
                            sys.exit("python_table: %s %s: %s" % (name, order, report))
                        if call > 0:  # the first call of each warms up
                            mine[order].append(seconds * 1000)
                    cpp.stdin.write("detect\n")
                    cpp.stdin.flush()
                    answer = cpp.stdout.readline()
                    if not answer:
                        sys.exit("python_table: lumisign_detect_in_memory failed on " + marked)
                    if call > 0:
                        yard.append(float(answer))
            finally:
                cpp.stdin.close()
                cpp.wait()
            y = statistics.median(yard)
            for order, _ in arrays:
                m = statistics.median(mine[order])
                ratio = m / y
                # The default call carries the target; order='bgr' shows the cost of the swap.
                target = order == "rgb"
                ok = ratio <= PYTHON_RATIO
                missed = missed or (target and not ok)
                call_text = "`lumisign.detect(a)`" if order == "rgb" else \
                    "`lumisign.detect(a, order='bgr')`"
                rows.append((name, call_text, m, y, ratio,
                             "<= %.1fx" % PYTHON_RATIO if target else "",
                             ("met" if ok else "MISSED") if target else ""))
            for path in (picture, marked):
                os.remove(path)

    print()
    print("The Python module against C++ in memory, 24 MP, medians of %d calls each" % calls)
    print("| image | Python call | Python ms | C++ `DetectInMemory` ms | ratio | target | |")
    print("|---|---|---|---|---|---|---|")
    for name, call_text, m, y, ratio, target, result in rows:
        print("| %s | %s | %.1f | %.1f | %.2fx | %s | %s |" % (name, call_text, m, y, ratio,
                                                             target, result))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
