#!/usr/bin/env python3
"""What a signing key costs, as a user makes one: lumisign-cli keygen
--signing as a whole process, with a passphrase (--passphrase-file: the
Argon2id derivation at the cost the key file records) against the same
keygen with --no-passphrase (the yardstick: the same program and the same
two files without the derivation), run in turn, files in a memory-backed
folder, medians of the runs and the peak resident memory of each process.
Shown only: there is no target; the cost is the point of the derivation.

Usage: keygen_cost.py LUMISIGN_CLI [RUNS]"""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def run(args):
    """Wall seconds and peak resident MiB of one process."""
    start = time.monotonic()
    child = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.monotonic() - start
    err = child.stderr.read().decode()
    child.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("keygen_cost: %s failed: %s" % (" ".join(args), err))
    return seconds, usage.ru_maxrss / 1024.0


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    tool = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) == 3 else 5
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    rows = {"passphrase": [], "no passphrase": []}
    with tempfile.TemporaryDirectory(dir=base) as folder:
        phrase = os.path.join(folder, "phrase")
        with open(phrase, "w") as f:
            f.write("a passphrase for the benchmark\n")
        for i in range(runs):
            for label, extra in (("passphrase", ["--passphrase-file", phrase]),
                                 ("no passphrase", ["--no-passphrase"])):
                key = os.path.join(folder, "%s-%d.key" % (label.replace(" ", "-"), i))
                rows[label].append(run([tool, "keygen", "--signing", key] + extra))
    print("| keygen --signing | median s | peak MiB |")
    print("|---|---|---|")
    for label, results in rows.items():
        print("| %s | %.3f | %.1f |" % (label, statistics.median(r[0] for r in results),
                                         max(r[1] for r in results)))


if __name__ == "__main__":
    main()
