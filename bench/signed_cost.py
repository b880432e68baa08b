#!/usr/bin/env python3
"""What the signed scheme costs on a 24 MP colour BMP, as a user runs it:
lumisign-cli embed --sign against the keyed embed (--key) of the same file,
detect --verify against the keyed detect and against b2sum of the same file,
each a whole process, run in turn, files in a memory-backed folder, medians
of the runs and the peak resident memory of each process. Shown only, with no
target: the signed check runs on one core for now.

The picture comes from lumisign_bench_image, taken from the folder of
LUMISIGN_CLI.

Usage: signed_cost.py LUMISIGN_CLI [RUNS]"""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def run(args, ok=(0,)):
    """Wall seconds and peak resident MiB of one process, the peak as
    /usr/bin/time gives it (the forked interpreter's own pages before the
    program started would count in this process's ru_maxrss)."""
    start = time.monotonic()
    child = subprocess.run(["/usr/bin/time", "-f", "%M"] + args, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.monotonic() - start
    err = child.stderr.decode()
    if child.returncode not in ok:
        sys.exit("signed_cost: %s failed: %s" % (" ".join(args), err))
    return seconds, int(err.strip().splitlines()[-1]) / 1024.0


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    tool = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) == 3 else 5
    tools = os.path.dirname(os.path.abspath(tool))
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(dir=base) as folder:
        image = os.path.join(folder, "in.bmp")
        run([os.path.join(tools, "lumisign_bench_image"), "6000", "4000", "3", image])
        key = os.path.join(folder, "k.key")
        signing = os.path.join(folder, "s.key")
        run([tool, "keygen", key])
        run([tool, "keygen", "--signing", signing, "--no-passphrase"])
        keyed = os.path.join(folder, "keyed.bmp")
        signed = os.path.join(folder, "signed.bmp")
        rows = {
            "embed --sign": [tool, "embed", image, signed, "--text", "bench", "--sign", signing],
            "embed --key": [tool, "embed", image, keyed, "--text", "bench", "--key", key],
            "detect --verify": [tool, "detect", signed, "--verify",
                                os.path.join(folder, "s.pub")],
            "detect --key": [tool, "detect", keyed, "--key", key],
            "b2sum": ["b2sum", signed],
        }
        results = {label: [] for label in rows}
        for _ in range(runs):
            for label, args in rows.items():
                results[label].append(run(args))
    print("| 24 MP colour BMP | median s | peak MiB |")
    print("|---|---|---|")
    for label, found in results.items():
        print("| %s | %.3f | %.1f |" % (label, statistics.median(r[0] for r in found),
                                         max(r[1] for r in found)))


if __name__ == "__main__":
    main()
