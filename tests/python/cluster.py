"""A Dask cluster as people start one: dask-scheduler and dask-worker processes
of their own, for the tests that run tools against it."""

import json
import os
import subprocess
import sys
import time


def start(args, env):
    return subprocess.Popen([sys.executable, "-m", *args], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def stop(processes):
    for process in reversed(processes):
        if process.poll() is None:
            process.terminate()
            process.wait(timeout=60)


def start_cluster(folder, workers=2, env=None):
    """A scheduler and single-threaded workers, up and connected; returns the
    scheduler's address and the processes (scheduler first). Nothing is left
    running when they do not come up."""
    info = folder / "scheduler.json"
    env = dict(os.environ) if env is None else env
    started = [start(["distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                      "--no-dashboard", "--scheduler-file", str(info)], env)]
    try:
        deadline, address = time.monotonic() + 60, None
        while address is None:
            assert time.monotonic() < deadline, "the scheduler did not start"
            time.sleep(0.1)
            try:
                address = json.loads(info.read_text())["address"]
            except (OSError, ValueError, KeyError):  # not there yet, or half written
                pass
        for _ in range(workers):
            started.append(start(["distributed.cli.dask_worker", address, "--nthreads", "1",
                                  "--no-dashboard", "--no-nanny"], env))
        from dask.distributed import Client
        with Client(address, timeout=60) as client:
            client.wait_for_workers(workers, timeout=60)
    except BaseException:
        stop(started)
        raise
    return address, started
