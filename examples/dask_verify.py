#!/usr/bin/python3
"""Verify every image (BMP, PNG, TIFF) under folders (or listed paths) on a Dask
cluster and write one JSON Lines report: one object per image, sorted by path,
each the line that lumisign-cli detect's batch writes for it.

    dask_verify.py [--scheduler ADDRESS] [--key KEYFILE] [--out REPORT] PATH...

Without --scheduler a LocalCluster of --workers processes runs on this machine.
With it, the script connects to a running cluster (for example
tcp://10.0.0.5:8786), waiting --connect-timeout seconds at most; every worker
must be able to import lumisign and read the paths, which therefore should sit
on storage that all of them share.

Exit status: 0 when every image is authentic, 1 when any has another verdict
(altered, no watermark, needs a key, ...), 2 when any could not be checked.
"""

import argparse
import functools
import json
import os
import re
import sys

# What a missing module needs, said in the one line that replaces a traceback.
LUMISIGN_FIX = ("build it (make build) and run with PYTHONPATH=build/python, "
                "or install it (make install)")
DASK_FIX = "install Dask's distributed package (Debian: python3-distributed)"


def import_problem(module):
    """Why module does not import here, in one line, or None. Runs on workers too."""
    import importlib

    try:
        importlib.import_module(module)
    except Exception as error:  # an extension that fails to load may raise anything
        return " ".join(str(error).split()) or type(error).__name__
    return None


def cannot_import(module, where, problem, fix):
    print(f"dask_verify.py: cannot import {module} on {where}: {problem}; {fix}", file=sys.stderr)
    return 2


def find_images(paths, is_image_name):
    """The images named, and those under the folders named, in a stable order."""
    found = []
    for path in paths:
        if os.path.isdir(path):
            for root, dirs, files in os.walk(path):
                dirs.sort()
                found.extend(os.path.join(root, name) for name in sorted(files)
                             if is_image_name(name) and not name.startswith("."))
        else:
            found.append(path)
    return found


def verify(path, key=None):
    """One image's exit class and its report line, the JSON object of
    lumisign-cli detect --json after the path. Runs on a worker; never raises."""
    import lumisign

    status, report = lumisign.detect_file_json(path, key)
    return status, {"path": path, **json.loads(report)}


def json_line(fields):
    """The command line's separators and raw UTF-8, so the lines match its own;
    a byte of a name that is not UTF-8 (a surrogate escape here) written
    \\udcXX, as the command line writes it."""
    text = json.dumps(fields, ensure_ascii=False)
    return re.sub("[\udc80-\udcff]", lambda m: f"\\u{ord(m.group()):04x}", text)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("paths", nargs="+", metavar="PATH", help="BMP files or folders")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a running cluster's scheduler, e.g. tcp://host:8786")
    parser.add_argument("--connect-timeout", type=float, default=5, metavar="SECONDS",
                        help="how long to wait for the scheduler to answer (default 5)")
    parser.add_argument("--workers", type=int, default=2,
                        help="worker processes of the local cluster (default 2)")
    parser.add_argument("--key", metavar="KEYFILE", help="verify with the keyed scheme")
    parser.add_argument("--out", metavar="REPORT", help="the JSON Lines report (default stdout)")
    args = parser.parse_args(argv)

    for module, fix in (("dask.distributed", DASK_FIX), ("lumisign", LUMISIGN_FIX)):
        problem = import_problem(module)
        if problem is not None:
            return cannot_import(module, "this machine", problem, fix)
    from dask.distributed import Client, LocalCluster

    import lumisign

    images = find_images(args.paths, lumisign.is_image_name)
    if not images:
        print("no images to verify", file=sys.stderr)
        return 2
    # Workers may start elsewhere: give them the key file's absolute path.
    key = os.path.abspath(args.key) if args.key else None
    if args.scheduler:
        try:
            client = Client(args.scheduler, timeout=args.connect_timeout)
        except (OSError, ValueError) as error:
            # One line, whether nothing answers or the address is no address.
            reason = (f"no answer within {args.connect_timeout:g} seconds"
                      if isinstance(error, OSError) else " ".join(str(error).split()))
            print(f"dask_verify.py: cannot connect to the scheduler '{args.scheduler}': "
                  f"{reason}", file=sys.stderr)
            return 2
        cluster = None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        # A worker without the module would fail every task with a traceback: ask first.
        problems = sorted((where, problem) for where, problem in
                          client.run(import_problem, "lumisign").items() if problem is not None)
        if problems:
            where, problem = problems[0]
            more = f" (and {len(problems) - 1} more)" if len(problems) > 1 else ""
            return cannot_import("lumisign", f"worker {where}{more}", problem,
                                 "install it on every worker, or start them with PYTHONPATH "
                                 "naming the folder that holds it")
        # Client.map keeps key= for the tasks' names, so the key goes in with partial.
        check = functools.partial(verify, key=key)
        futures = client.map(check, [os.path.abspath(p) for p in images], pure=False)
        results = client.gather(futures)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    results.sort(key=lambda result: result[1]["path"])
    out = open(args.out, "w", encoding="utf-8") if args.out else sys.stdout
    try:
        for _, line in results:
            out.write(json_line(line) + "\n")
    finally:
        if out is not sys.stdout:
            out.close()
    # The summary in lumisign-cli's words and its exit status, from the library.
    lines, status = lumisign.batch_summary(
        "detect", [status for status, _ in results], [line.get("verdict") for _, line in results],
        [line.get("unverified_pixels") or 0 for _, line in results])
    for text in lines:
        print(text, file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())
