"""Input that never ends or is not text: /dev/zero as a folder list, an ovalis.in or a register
grew the report to 24 GB; control bytes in a quoted line or a listed folder reached the terminal
raw; ovalis spoke as kalventro-report. Each command runs with a memory limit and a timeout, so a
regression fails the test instead of taking the machine."""
import os
import pathlib
import resource
import shutil
import subprocess

import pytest

from kalventro_report import api, cli, reader, text

HERE = pathlib.Path(__file__).parent
SOURCE = HERE.parent
FIX = HERE / "fixtures"
MEMORY = 1 << 30      # address space of each command: a normal report of the fixtures needs ~0.5 GB
OVALIS = ["/usr/bin/python3", "-c", "import sys; sys.path.insert(0, sys.argv.pop(1)); sys.argv[0] = 'ovalis';"
          "from kalventro_report.cli import run_ovalis; run_ovalis()", str(SOURCE)]


def limited():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY, MEMORY))


def command(*args, ovalis=False):
    argv = (OVALIS if ovalis else [str(SOURCE / "kalventro-report")]) + [str(a) for a in args]
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    return subprocess.run(argv, capture_output=True, timeout=120, preexec_fn=limited, env=env)


def one_line(res, code, start):
    err = res.stderr.decode()
    assert res.returncode == code, (res.returncode, err[-500:])
    assert err.count("\n") == 1 and err.startswith(start), err[-500:]
    return err


def folder_with(tmp_path, name, target):
    """The collision fixture with one of its files replaced by a link to `target`."""
    folder = tmp_path / "run"
    shutil.copytree(FIX / "collision", folder)
    (folder / name).unlink()
    (folder / name).symlink_to(target)
    return folder


@pytest.mark.parametrize("case", ["list", "ovalis", "map", "encuentros.txt", "evolorb.txt", "ovalis.in"])
def test_endless_input_is_refused_at_its_first_line(tmp_path, case):
    """/dev/zero: no line end ever. Before: memory grew until the kernel killed the command (here
    a MemoryError at 1 GB). Now one line naming the file and line 1, status 2."""
    if case == "list":
        res, start = command("--from", "/dev/zero"), "kalventro-report: the folder list /dev/zero:1: "
    elif case == "ovalis":
        res, start = command("/dev/zero", "--out", tmp_path, ovalis=True), "ovalis: /dev/zero:1: "
    elif case == "map":
        res, start = command("--encounter-map", "/dev/zero", "--out", tmp_path), "kalventro-report: /dev/zero:1: "
    else:
        folder = folder_with(tmp_path, case, "/dev/zero")
        res, start = command("--no-pictures", folder), f"kalventro-report: {folder / case}:1: "
    err = one_line(res, 2, start)
    assert "a line longer than 64 KiB" in err


@pytest.mark.parametrize("where", ["list", "evolorb.txt", "ovalis.in"])
def test_a_long_line_in_a_regular_file(tmp_path, where):
    """A regular file whose third line is 100 000 bytes: refused at that line."""
    junk = b"7" * 100_000 + b"\n"
    if where == "list":
        listing = tmp_path / "list.txt"
        listing.write_bytes(f"{FIX / 'collision'}\n{FIX / 'quiet'}\n".encode() + junk)
        res, start = command("--from", listing), f"kalventro-report: the folder list {listing}:3: "
    else:
        folder = tmp_path / "run"
        shutil.copytree(FIX / "collision", folder)
        lines = (folder / where).read_bytes().split(b"\n")
        (folder / where).write_bytes(b"\n".join(lines[:2] + [junk] + lines[2:]))
        res, start = command("--no-pictures", folder), f"kalventro-report: {folder / where}:3: "
    one_line(res, 2, start)


def test_a_pipe_is_read_up_to_its_limit(tmp_path):
    """/dev/urandom has line ends: its lines are short and malformed, and it never ends. The
    lines left out are listed up to MAX_LISTED; past STREAM_LIMIT (1 MiB here) the read is
    refused."""
    folder = folder_with(tmp_path, "ovalis.in", "/dev/urandom")
    code = ("import sys; sys.path.insert(0, sys.argv[1]); from kalventro_report import api, reader;"
            "reader.STREAM_LIMIT = 1 << 20\ntry: api.load_run(sys.argv[2])\n"
            "except api.ReportError as err: print(err)")
    res = subprocess.run(["/usr/bin/python3", "-c", code, str(SOURCE), str(folder)], capture_output=True,
                         timeout=120, preexec_fn=limited, text=True)
    assert res.returncode == 0 and res.stderr == "", res.stderr[-500:]
    assert res.stdout.startswith(f"{folder}/ovalis.in:") and ": more than 1 MiB from a pipe or device" in res.stdout


def test_lines_left_out_are_listed_up_to_a_bound(capsys):
    """50 000 blank lines: 1000 listed and one line counting the rest; the summary's count is
    the whole number."""
    ov = reader.parse_ovalis("  1.5  0.3\n" + "\n" * 50_000)
    assert len(ov.problems) == reader.MAX_LISTED + 1 and ov.problems[-1].more == 49_000
    assert str(ov.problems[-1]) == ("ovalis.in: 49000 more lines left out, not listed "
                                    "(the first 1000 are; the last at line 50001)")
    rep = api.RunReport(folder="f", runs=[], notes=[], problems=[str(p) for p in ov.problems], this_run=None,
                        lines_left_out=50_000)
    assert "50000 lines left out:" in text.run_text(rep)


@pytest.mark.parametrize("args,message", [
    (["{tmp}/none"], "ovalis: cannot read {tmp}/none: No such file or directory\n"),
    (["{tmp}"], "ovalis: {tmp} is a folder, not an ovalis.in file\n"),
    (["{tmp}/empty"], "ovalis: {tmp}/empty holds no passage\n"),
    (["--planet", "9", "{fix}/ovalis.in"], "ovalis: --planet 9: a planet is 1 to 8\n"),
    (["--bogus"], "ovalis: unrecognized arguments: --bogus (--help explains the options)\n"),
])
def test_ovalis_speaks_as_ovalis(tmp_path, args, message):
    """Before: 'kalventro-report: ...' from the ovalis command."""
    (tmp_path / "empty").write_bytes(b"")
    fill = {"tmp": str(tmp_path), "fix": str(FIX / "collision")}
    res = command(*[a.format(**fill) for a in args], ovalis=True)
    assert res.returncode == 2 and res.stderr.decode() == message.format(**fill)


def test_control_bytes_are_escaped_on_the_terminal(tmp_path):
    """A register line holding NUL, escape sequences and C1's CSI is quoted with \\xNN escapes,
    and so is a folder name from a --from list (in the warning of a folder named twice and in
    the error of a folder without a register): nothing raw reaches the terminal."""
    folder = tmp_path / "run"
    shutil.copytree(FIX / "collision", folder)
    with open(folder / "encuentros.txt", "ab") as f:
        f.write(b"bad\x00line \x1b[2J\x1b]0;title\x07 \x9b31m\n")
    odd = tmp_path / "odd\x1b[31m"
    shutil.copytree(FIX / "quiet", odd)
    listing = tmp_path / "list.txt"
    listing.write_bytes(b"%s\n%s\n%s\n" % (bytes(folder), bytes(odd), bytes(odd)))
    res = command("--no-pictures", "--per-clone", "--from", listing)
    assert res.returncode == 0, res.stderr
    out, err = res.stdout.decode("utf-8"), res.stderr.decode("utf-8")
    assert "'bad\\x00line \\x1b[2J\\x1b]0;title\\x07 \\x9b31m'" in out
    assert "odd\\x1b[31m is named twice (" in err and ":2 and " in err
    for text in (out, err):
        assert not any(c in text for c in "\x00\x1b\x07\x9b"), text
    (listing).write_bytes(b"%s/nothing\x1b[2J\n" % bytes(tmp_path))
    err = one_line(command("--from", listing), 2, "kalventro-report: no encuentros.txt in ")
    assert err.endswith("nothing\\x1b[2J\n")
