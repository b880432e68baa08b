"""lumisign-dask against lumisign-cli's batch: on a scheduler and two workers
started as separate processes, on the local cluster the tool starts itself, and
with a worker killed mid-run.

Each comparison runs both tools from folders of their own with the same
absolute input paths and the same relative --out-dir, so that every byte of
their standard output can be compared as it is."""

import json
import os
import pathlib
import signal
import subprocess
import sys

import numpy as np
import pytest

import bmp  # tests/python
from cluster import start_cluster, stop  # tests/python
import lumisign

TOOL = os.environ["LUMISIGN_DASK"]
CLI = os.environ["LUMISIGN_CLI"]


def run_cli(cwd, *args):
    return subprocess.run([CLI, *map(str, args)], cwd=cwd, capture_output=True, timeout=300)


def run_tool(cwd, *args):
    return subprocess.run([sys.executable, TOOL, *map(str, args)], cwd=cwd, capture_output=True,
                          timeout=300)


BLIND_SPOT = (b"the default scheme cannot see whole 8x8 blocks filled with one flat colour of "
              b"even luma (black, mid-grey 128, pure red, ...); the keyed scheme (--key) sees them")


def summary(stderr, program):
    """The summary lines, without the program's name."""
    prefix = f"{program}: ".encode()
    lines = [line[len(prefix):] for line in stderr.splitlines() if line.startswith(prefix)]
    start = next(i for i, line in enumerate(lines) if b" image" in line and b": " in line and
                 (b"authentic," in line or b"watermarked," in line))
    # The default scheme's blind spot, said once before the counts, is the summary's.
    if start > 0 and lines[start - 1] == BLIND_SPOT:
        start -= 1
    return lines[start:]


def failures(stderr, program):
    """The failures' lines, before the summary, without the program's name:
    the file and the reason, as the command line says them."""
    prefix = f"{program}: ".encode()
    lines = [line[len(prefix):] for line in stderr.splitlines() if line.startswith(prefix)]
    return lines[:len(lines) - len(summary(stderr, program))]


def files_under(folder):
    return sorted(p.relative_to(folder) for p in pathlib.Path(folder).rglob("*") if p.is_file())


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    """Images of several sizes (strips outside the 8x8 blocks included) in a
    folder and a sub-folder, a broken file, and a key: what both schemes and
    --recursive need. originals/ is unmarked; marked/ holds each scheme's
    watermarked copies, one of them altered."""
    root = tmp_path_factory.mktemp("archive")
    originals = root / "originals"
    (originals / "sub").mkdir(parents=True)
    rng = np.random.default_rng(21)
    for i, (height, width) in enumerate([(64, 64), (72, 90), (40, 56), (33, 47), (96, 64)]):
        where = originals / ("sub" if i % 2 else "") / f"image{i}.bmp"
        bmp.write(where, rng.integers(0, 256, (height, width, 3), dtype=np.uint8))
    bmp.write(originals / "grey.bmp", rng.integers(0, 256, (48, 48), dtype=np.uint8))
    (originals / "broken.bmp").write_bytes(b"BM not an image")
    (originals / "notes.txt").write_text("not an image name: skipped")
    key = root / "secret.key"
    assert run_cli(root, "keygen", key).returncode == 0
    marked = {}
    for scheme, extra in (("default", []), ("keyed", ["--key", key])):
        out = root / f"marked-{scheme}"
        done = run_cli(root, "embed", originals, "--recursive", "--out-dir", out,
                       "--text", "archive", *extra)
        assert done.returncode == 2, done.stderr  # broken.bmp fails, the others are marked
        image = bmp.read(out / "image0.bmp")
        image[9:12, 20:23] ^= 0x80
        bmp.write(out / "image0.bmp", image)
        marked[scheme] = out
    return {"root": root, "originals": originals, "key": key, "marked": marked}


@pytest.fixture(scope="module")
def scheduler(tmp_path_factory):
    address, started = start_cluster(tmp_path_factory.mktemp("cluster"))
    yield address
    stop(started)


# (name, command, scheme, cluster): every command and scheme on the cluster
# started apart, and each command once on the tool's own local cluster.
CASES = [
    ("detect-default", "detect", "default", "scheduler"),
    ("detect-keyed", "detect", "keyed", "scheduler"),
    ("embed-default", "embed", "default", "scheduler"),
    ("embed-keyed", "embed", "keyed", "scheduler"),
    ("detect-keyed-local", "detect", "keyed", "local"),
    ("embed-default-local", "embed", "default", "local"),
]


@pytest.mark.parametrize("name,command,scheme,cluster", CASES, ids=[c[0] for c in CASES])
def test_the_lines_of_the_command_line(tmp_path, archive, scheduler, name, command, scheme,
                                       cluster):
    key = ["--key", archive["key"]] if scheme == "keyed" else []
    if command == "detect":
        # The marked images, and the originals: every verdict and a failure.
        args = ["detect", archive["marked"][scheme], archive["originals"], "--recursive", *key]
    else:
        args = ["embed", archive["originals"], "--recursive", "--out-dir", "out",
                "--text", "from the cluster", *key]
    (tmp_path / "cli").mkdir()
    (tmp_path / "dask").mkdir()
    where = ["--scheduler", scheduler] if cluster == "scheduler" else ["--workers", "2"]
    expected = run_cli(tmp_path / "cli", *args)
    # Tasks of two images: the lines come from several tasks and both workers.
    done = run_tool(tmp_path / "dask", *args, *where, "--task-images", "2")

    assert done.stdout == expected.stdout, done.stderr.decode()
    assert done.returncode == expected.returncode, done.stderr.decode()
    assert summary(done.stderr, "lumisign-dask") == summary(expected.stderr, "lumisign-cli")
    assert failures(done.stderr, "lumisign-dask") == failures(expected.stderr, "lumisign-cli")
    assert any(b"not an image in a format that can be read" in line
               for line in failures(done.stderr, "lumisign-dask"))
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    assert len(lines) >= 7 and any(line["error_code"] == "not_an_image" for line in lines)
    if command == "detect":
        verdicts = {line["verdict"] for line in lines}
        assert {"authentic", "altered"} <= verdicts, verdicts
        # Once for the run, however many images the default scheme found authentic.
        said = summary(done.stderr, "lumisign-dask").count(BLIND_SPOT)
        assert said == (1 if scheme == "default" else 0), done.stderr.decode()
    else:
        produced = files_under(tmp_path / "dask" / "out")
        assert produced == files_under(tmp_path / "cli" / "out")
        written = [line for line in lines if line["error"] is None]
        assert len(produced) == len(written) >= 5
        for relative in produced:
            ours = tmp_path / "dask" / "out" / relative
            if scheme == "default":
                assert ours.read_bytes() == (tmp_path / "cli" / "out" / relative).read_bytes()
            else:
                # A keyed embedding draws a fresh nonce: a whole image that checks.
                report = lumisign.detect_file(ours, archive["key"])
                assert report.authentic and report.message == b"from the cluster", relative


# Items refused or failed before any image is read, next to the command line's.
EDGES = [
    ("missing file", ["detect", "{orig}/grey.bmp", "{root}/missing.bmp"]),
    ("two inputs, one output",
     ["embed", "{orig}/grey.bmp", "{orig}/sub/../grey.bmp", "--out-dir", "out", "--text", "m"]),
    ("output onto the message file",
     ["embed", "{orig}/grey.bmp", "{orig}/image0.bmp", "--out-dir", "{root}/msgs",
      "--message-file", "{root}/msgs/image0.bmp"]),
    ("no images", ["detect", "{root}/empty"]),
    # Named relative to the folder each tool runs in; the workers get it whole.
    ("missing key file", ["detect", "{orig}/grey.bmp", "{orig}/image0.bmp",
                          "--key", "../root/missing.key"]),
]


@pytest.mark.parametrize("name,args", EDGES, ids=[e[0] for e in EDGES])
def test_refusals_as_the_command_line(tmp_path, archive, scheduler, name, args):
    root = tmp_path / "root"
    (root / "msgs").mkdir(parents=True)
    (root / "empty").mkdir()
    (root / "msgs" / "image0.bmp").write_bytes(b"a message")
    args = [a.format(orig=archive["originals"], root=root) for a in args]
    (tmp_path / "cli").mkdir()
    (tmp_path / "dask").mkdir()
    message = (root / "msgs" / "image0.bmp").read_bytes()
    expected = run_cli(tmp_path / "cli", *args)
    done = run_tool(tmp_path / "dask", *args, "--scheduler", scheduler)
    assert done.stdout == expected.stdout, done.stderr.decode()
    assert done.returncode == expected.returncode == 2
    assert summary(done.stderr, "lumisign-dask") == summary(expected.stderr, "lumisign-cli")
    assert failures(done.stderr, "lumisign-dask") == failures(expected.stderr, "lumisign-cli")
    # A refused output is left as it was.
    assert (root / "msgs" / "image0.bmp").read_bytes() == message


def test_a_worker_killed_mid_run(tmp_path, archive):
    """SIGKILL one of two workers while it runs tasks: the other runs them again.

    "Written twice" here means an output whose bytes come from two writers
    (not those of one whole embedding), an image with two outputs or two
    lines, or a leftover file. Every output is written to a hidden temporary
    file and renamed into place, so its name only ever holds a whole file; a
    task that runs again after its worker died may write an output again, but
    whole, and with the default scheme the very same bytes; the killed
    writer's temporary file is removed at the end. So: each image one line, in order; each output equal
    to the command line's; no other file in the output folder."""
    images = tmp_path / "images"
    images.mkdir()
    rng = np.random.default_rng(7)
    for i in range(300):
        bmp.write(images / f"img{i:03d}.bmp", rng.integers(0, 256, (64, 72, 3), dtype=np.uint8))
    (tmp_path / "cli").mkdir()
    (tmp_path / "dask").mkdir()
    args = ["embed", images, "--out-dir", "out", "--text", "survives"]
    expected = run_cli(tmp_path / "cli", *args)
    assert expected.returncode == 0

    address, started = start_cluster(tmp_path)
    try:
        victim = started[1]
        # Unbuffered: communicate() reads the pipe itself, so whatever a
        # buffered readline had read ahead of the fifth line would be lost.
        tool = subprocess.Popen(
            [sys.executable, TOOL, *map(str, args), "--scheduler", address, "--task-images", "1",
             "--jobs", "1"], cwd=tmp_path / "dask", stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, bufsize=0)
        head = [tool.stdout.readline() for _ in range(5)]
        victim.send_signal(signal.SIGKILL)
        victim.wait(timeout=60)
        rest, errors = tool.communicate(timeout=300)
    finally:
        stop(started)
    stdout = b"".join(head) + rest
    assert tool.returncode == 0, errors.decode()
    assert len(rest.splitlines()) > 0, "the worker died after the run had ended"
    assert stdout == expected.stdout  # every image once, in the command line's order
    produced = files_under(tmp_path / "dask" / "out")
    assert produced == files_under(tmp_path / "cli" / "out")
    assert len(produced) == 300
    for relative in produced:
        assert (tmp_path / "dask" / "out" / relative).read_bytes() == \
            (tmp_path / "cli" / "out" / relative).read_bytes(), relative


def test_the_library_batch_calls(tmp_path, archive):
    """detect_files and embed_files: lumisign-cli's lines in the caller's
    order, relative paths opened under folder and shown as given."""
    originals = archive["originals"]
    names = ["grey.bmp", "image0.bmp", "broken.bmp", "missing.bmp"]
    expected = run_cli(originals, "embed", *names, "--out-dir", str(tmp_path / "cli"),
                       "--text", "m")
    # The same outputs: the library's lines must name them as the command line's do.
    outputs = [str(tmp_path / "cli" / name) for name in names]
    got = lumisign.embed_files(names, outputs, "m", threads=3, folder=originals)
    assert [line for _, line in got] == expected.stdout.decode().splitlines()
    assert [status for status, _ in got] == [0, 0, 2, 2]

    expected = run_cli(originals, "detect", *names, "--key", archive["key"])
    got = lumisign.detect_files(names, archive["key"], threads=2, folder=originals)
    assert [line for _, line in got] == expected.stdout.decode().splitlines()
    assert [status for status, _ in got][2:] == [2, 2]
    assert lumisign.detect_files([]) == []
    with pytest.raises(ValueError):
        lumisign.embed_files(["a.bmp"], [], "m")
    with pytest.raises(ValueError):
        lumisign.embed_files([], [], "")


def test_version_is_the_modules(tmp_path):
    done = run_tool(tmp_path, "--version")
    assert (done.returncode, done.stdout) == (0, f"lumisign-dask {lumisign.__version__}\n".encode())


def the_tool():
    """lumisign-dask's own functions, loaded from the program file."""
    import importlib.machinery
    import importlib.util

    loader = importlib.machinery.SourceFileLoader("lumisign_dask", TOOL)
    spec = importlib.util.spec_from_loader("lumisign_dask", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


# images, worker threads, --task-images, the tasks' sizes
TASK_SIZES = [
    # Mid-size batches: every thread gets four tasks or more, none waits for another's.
    ("40 images, 2 threads", 40, 2, None, [5] * 8),
    ("41 images, 2 threads", 41, 2, None, [5] * 8 + [1]),
    ("300 images, 15 threads", 300, 15, None, [5] * 60),
    # Fewer images than four a thread: one image a task.
    ("3 images, 4 threads", 3, 4, None, [1] * 3),
    # Large batches: tasks of 500 images at most.
    ("5000 images, 2 threads", 5000, 2, None, [500] * 10),
    # --task-images as given.
    ("given", 40, 2, 20, [20, 20]),
]


@pytest.mark.parametrize("name,images,threads,given,sizes", TASK_SIZES,
                         ids=[t[0] for t in TASK_SIZES])
def test_task_sizes_keep_every_worker_busy(tmp_path, name, images, threads, given, sizes):
    tool = the_tool()
    items = [(i, f"missing{i}.bmp", None, None, None) for i in range(images)]
    size = tool.task_images(images, threads, given)
    tasks = tool.make_tasks(items, size, 256 << 20, str(tmp_path))
    assert [len(task) for task in tasks] == sizes
    assert [item for task in tasks for item in task] == items


def test_default_task_sizes_on_a_cluster(tmp_path, archive, scheduler):
    """Without --task-images a mid-size batch is split over both workers of
    the cluster: the tasks' images show in the workers' own logs of tasks."""
    images = tmp_path / "images"
    images.mkdir()
    rng = np.random.default_rng(3)
    for i in range(24):
        bmp.write(images / f"img{i:02d}.bmp", rng.integers(0, 256, (24, 32), dtype=np.uint8))
    (tmp_path / "cli").mkdir()
    expected = run_cli(tmp_path / "cli", "detect", images)
    from dask.distributed import Client

    def tasks_run(dask_worker):
        return sorted({str(entry[0]) for entry in dask_worker.state.log
                       if "run_task" in str(entry[0])})

    with Client(scheduler, timeout=30) as client:
        before = client.run(tasks_run)
        done = run_tool(tmp_path, "detect", images, "--scheduler", scheduler)
        after = client.run(tasks_run)
    assert done.stdout == expected.stdout, done.stderr.decode()
    # 24 images on 2 threads: 8 tasks of 3, so both workers take part.
    ran = {worker: set(after[worker]) - set(before.get(worker, [])) for worker in after}
    assert len(ran) == 2 and all(ran.values()), ran
    assert sum(map(len, ran.values())) == 8, ran


@pytest.mark.parametrize("number,name", [(signal.SIGINT, "SIGINT"), (signal.SIGTERM, "SIGTERM")])
def test_a_signal_stops_the_run_as_it_stops_the_command_line(tmp_path, scheduler, number, name):
    """Ctrl-C or SIGTERM mid-run (on images never watermarked): the lines
    printed are the command line's first ones, then the line that says so,
    the summary of those, exit 128 + the signal's number, and no traceback."""
    images = tmp_path / "images"
    images.mkdir()
    rng = np.random.default_rng(11)
    for i in range(200):
        bmp.write(images / f"img{i:03d}.bmp", rng.integers(0, 256, (32, 40), dtype=np.uint8))
    (tmp_path / "cli").mkdir()
    expected = run_cli(tmp_path / "cli", "detect", images)
    tool = subprocess.Popen([sys.executable, TOOL, "detect", str(images), "--scheduler",
                             scheduler, "--task-images", "1", "--jobs", "1"], cwd=tmp_path,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
    head = [tool.stdout.readline() for _ in range(3)]
    tool.send_signal(number)
    rest, errors = tool.communicate(timeout=120)
    stdout = b"".join(head) + rest
    assert tool.returncode == 128 + number, errors.decode()
    assert b"Traceback" not in errors, errors.decode()
    done = len(stdout.splitlines())
    assert 3 <= done < 200
    assert stdout == b"".join(expected.stdout.splitlines(keepends=True)[:done])
    assert errors.splitlines()[-2:] == [
        f"lumisign-dask: interrupted by {name}: {done} of 200 images done".encode(),
        f"lumisign-dask: {done} images: 0 authentic, {done} with findings, 0 failed".encode()]


def test_standard_output_closed_early(tmp_path, scheduler):
    """| head: the tool ends as lumisign-cli does, by SIGPIPE's status, without a word."""
    images = tmp_path / "images"
    images.mkdir()
    rng = np.random.default_rng(12)
    for i in range(100):
        bmp.write(images / f"img{i:03d}.bmp", rng.integers(0, 256, (24, 32), dtype=np.uint8))
    tool = subprocess.Popen([sys.executable, TOOL, "detect", str(images), "--scheduler",
                             scheduler, "--task-images", "1", "--jobs", "1"], cwd=tmp_path,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
    assert tool.stdout.readline().startswith(b'{"path": ')
    tool.stdout.close()
    errors = tool.stderr.read()
    assert tool.wait(timeout=120) == 128 + signal.SIGPIPE, errors.decode()
    assert errors == b""
