#!/usr/bin/env python3
"""lumisign-dask on a cluster already up (a dask-scheduler and two dask-worker
processes of one thread each, started as people start them) against
lumisign-cli's batch with --jobs 2, on the same files in a memory-backed
folder.

The cost per image is the difference between a run over LARGE images and one
over SMALL, divided by LARGE - SMALL: what every further image costs, with
each tool's start-up (process, imports, connecting, listing) left out. Runs
alternate so that both see the same moments of a busy machine, and each goes
first in half of the repetitions (RUNS, rounded up to an even number): the
first to write after a large output was removed pays for fresh memory pages,
which on this virtual machine made the first writer's embed up to a third
slower. Medians. The start-up is shown apart: the tool on one
image on the cluster already up, and on one image with the local cluster it
starts itself. The peak resident memory of each worker after the small and the
large runs shows whether it grows with the images.

Files: 512 x 512 colour BMPs (textured pictures with noise, from
lumisign_bench_image), watermarked once and hard-linked many times under new
names, so that 6,000 images take the memory of a few hundred; 24 MP colour
BMPs the same way for the second table.

Usage: dask_table.py BIN_DIR TOOL [RUNS]
Prints two tables; exit status 1 when a target is missed."""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

RATIO = 1.25  # lumisign-dask's cost per image <= 1.25x lumisign-cli --jobs 2's
MESSAGE = "benchmark"
# (table, width, height, distinct files, small run, large run, with the target)
# The 24 MP runs differ by 36 images, a second or two, which the load of a
# shared machine moves by as much: the same code measured 0.71x and 1.72x
# (embed) ten minutes apart on 2027-01-04, so that table is shown only.
SIZES = [("512 x 512 colour", 512, 512, 250, 1500, 6000, True),
         ("24 MP colour", 6000, 4000, 2, 12, 48, False)]


def note(text):
    print("dask_table: " + text, file=sys.stderr, flush=True)


def checked(args, **kwargs):
    done = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kwargs)
    if done.returncode != 0:
        sys.exit("dask_table: %s failed (%d): %s" % (args[0], done.returncode,
                                                     done.stderr.decode()[-2000:]))


def timed(args, env=None):
    start = time.perf_counter()
    checked(args, env=env)
    return time.perf_counter() - start


def make_folders(tools, cli, tmp, width, height, distinct, counts):
    """Watermarked images, distinct of them, then for each count a folder of
    that many names linked to them in turn."""
    source = os.path.join(tmp, "source")
    marked = os.path.join(tmp, "marked")
    os.mkdir(source)
    names = [os.path.join(source, "p%04d.bmp" % i) for i in range(distinct)]
    checked([os.path.join(tools, "lumisign_bench_image"), str(width), str(height), "3"] + names)
    checked([cli, "embed", "--out-dir", marked, "--jobs", "2", source, "--text", MESSAGE])
    shutil.rmtree(source)
    folders = {}
    for count in counts:
        folder = os.path.join(tmp, "set%d" % count)
        os.mkdir(folder)
        for i in range(count):
            os.link(os.path.join(marked, "p%04d.bmp" % (i % distinct)),
                    os.path.join(folder, "img%05d.bmp" % i))
        folders[count] = folder
    return folders


def start_cluster(tmp, env):
    info = os.path.join(tmp, "scheduler.json")
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "env": env}
    python = sys.executable
    started = [subprocess.Popen([python, "-m", "distributed.cli.dask_scheduler", "--host",
                                 "127.0.0.1", "--port", "0", "--no-dashboard",
                                 "--scheduler-file", info], **quiet)]
    deadline = time.monotonic() + 60
    address = None
    while address is None:
        if time.monotonic() > deadline:
            sys.exit("dask_table: the scheduler did not start")
        time.sleep(0.1)
        try:
            with open(info) as f:
                address = json.load(f)["address"]
        except (OSError, ValueError, KeyError):
            pass
    for _ in range(2):
        started.append(subprocess.Popen(
            [python, "-m", "distributed.cli.dask_worker", address, "--nthreads", "1",
             "--no-dashboard", "--no-nanny"], **quiet))
    from dask.distributed import Client
    with Client(address, timeout=60) as client:
        client.wait_for_workers(2, timeout=60)
    return address, started


def worker_peaks(address):
    """Each worker's peak resident memory so far, MiB."""
    import resource

    from dask.distributed import Client

    def peak():
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0

    with Client(address, timeout=60) as client:
        return sorted(client.run(peak).values())


def main():
    tools, tool = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    # An even number, so that each tool goes first as often as the other.
    repetitions = runs + runs % 2
    cli = os.path.join(tools, "lumisign-cli")
    env = dict(os.environ)
    folder = "/dev/shm" if os.path.isdir("/dev/shm") else None
    missed = False
    tables = []
    with tempfile.TemporaryDirectory(prefix="lumisign-dask-bench-", dir=folder) as tmp:
        address, cluster = start_cluster(tmp, env)
        try:
            startup = None
            for title, width, height, distinct, small, large, targeted in SIZES:
                note("%s: %d and %d images" % (title, small, large))
                work = os.path.join(tmp, "work")
                os.mkdir(work)
                sets = make_folders(tools, cli, work, width, height, distinct, (small, large))
                out = os.path.join(work, "out")
                dask = [sys.executable, tool, "--scheduler", address]
                if startup is None:
                    # Warm the workers (imports, first tasks), then time start-up alone.
                    one = os.path.join(sets[small], "img00000.bmp")
                    timed(dask[:2] + ["detect", one] + dask[2:], env)
                    up = [timed(dask[:2] + ["detect", one] + dask[2:], env)
                          for _ in range(runs)]
                    local = [timed([sys.executable, tool, "detect", one, "--workers", "2"], env)
                             for _ in range(max(1, runs // 2))]
                    cli_one = [timed([cli, "detect", one]) for _ in range(runs)]
                    startup = (statistics.median(up), statistics.median(local),
                               statistics.median(cli_one))
                rows = []
                for command in ("detect", "embed"):
                    times = {("cli", n): [] for n in (small, large)}
                    times.update({("dask", n): [] for n in (small, large)})
                    peaks = {}
                    for run in range(repetitions):
                        # Who goes first alternates: the first writer after a
                        # large output was removed pays for fresh memory pages.
                        order = ("dask", "cli") if run % 2 == 0 else ("cli", "dask")
                        for n in (small, large):
                            extra = ["--out-dir", out, "--text", MESSAGE] \
                                if command == "embed" else []
                            for who in order:
                                if who == "dask":
                                    times[("dask", n)].append(timed(
                                        dask[:2] + [command, sets[n]] + extra + dask[2:], env))
                                    peaks[n] = worker_peaks(address)
                                else:
                                    times[("cli", n)].append(
                                        timed([cli, command, "--jobs", "2", sets[n]] + extra))
                                shutil.rmtree(out, ignore_errors=True)
                    med = {k: statistics.median(v) for k, v in times.items()}
                    per = {who: (med[(who, large)] - med[(who, small)]) / (large - small)
                           for who in ("cli", "dask")}
                    ratio = per["dask"] / per["cli"]
                    ok = ratio <= RATIO if targeted else None
                    missed = missed or ok is False
                    rows.append((command, per["dask"] * 1000, 1 / per["dask"],
                                 per["cli"] * 1000, 1 / per["cli"], ratio, ok,
                                 med[("dask", small)], med[("dask", large)],
                                 med[("cli", small)], med[("cli", large)],
                                 peaks[small], peaks[large]))
                shutil.rmtree(work)
                tables.append((title, small, large, targeted, rows))
        finally:
            for process in reversed(cluster):
                process.terminate()
                process.wait(timeout=60)

    for title, small, large, targeted, rows in tables:
        print()
        print("lumisign-dask (scheduler + 2 workers of 1 thread, already up) against "
              "`lumisign-cli --jobs 2`, %s BMPs, cost per image from runs over %d and %d "
              "images, medians of %d, each tool first in half of them" % (title, small, large,
                                                                      repetitions))
        print("| job | lumisign-dask ms/image | images/s | lumisign-cli ms/image | images/s "
              "| ratio | target | | dask runs %d / %d | cli runs %d / %d "
              "| worker peak RSS after %d / %d |" % (small, large, small, large, small, large))
        print("|---|---|---|---|---|---|---|---|---|---|---|")
        for (command, dms, drate, cms, crate, ratio, ok, ds, dl, cs, cl, ps, pl) in rows:
            print("| %s | %.3f | %.0f | %.3f | %.0f | %.2fx | %s | %s | %.2f s / %.2f s "
                  "| %.2f s / %.2f s | %s / %s MiB |" % (
                      command, dms, drate, cms, crate, ratio,
                      "<= %.2fx" % RATIO if targeted else "shown",
                      "" if ok is None else "met" if ok else "MISSED",
                      ds, dl, cs, cl, ", ".join("%.0f" % p for p in ps),
                      ", ".join("%.0f" % p for p in pl)))
    up, local, cli_one = startup
    print()
    print("Start-up, one image, medians: lumisign-dask on the cluster already up %.2f s "
          "(interpreter, imports, connecting, one task); with its own local cluster of 2 "
          "workers %.2f s; lumisign-cli detect %.3f s" % (up, local, cli_one))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
