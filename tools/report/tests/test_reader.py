"""Reading the register, evolorb.txt and ovalis.in: runs, values, and the lines left out."""
import pathlib

import pytest

from kalventro_report import reader

FIX = pathlib.Path(__file__).parent / "fixtures"


@pytest.fixture(scope="module")
def several():
    return reader.read_register(FIX / "several" / "encuentros.txt")


def test_register_splits_into_runs_with_their_headers(several):
    assert [r.line for r in several.runs] == [1, 13, 28, 43, 57]
    assert all(r.planet_name == "Tierra" and r.planet.number == 3 for r in several.runs)
    assert several.runs[0].header == {"a": 1.3, "e": 0.3, "i": 5.0, "node": 0.0, "argper": 127.6,
                                      "moid": 0.00173289189, "posini": 270.0}
    # A free-form real in exponent form: "  1.5E-005".
    assert several.runs[3].header["moid"] == 1.5e-5


def test_register_lines_per_run(several):
    counts = [(len(r.passages), r.events) for r in several.runs]
    assert counts == [(0, []), (3, []), (1, ["sun"]), (1, ["ejected"]), (1, [])]
    p = several.runs[1].passages[1]
    assert (p.line, p.t, p.q_r, p.angle, p.v, p.planet, p.lon, p.lat, p.sigma) == \
        (26, 3400.25, 100.0, 300.0, 15.0, 3, 120.0, -5.3, 1.04)


def test_malformed_and_truncated_lines_are_reported_and_skipped(several):
    assert [(p.line, p.reason) for p in several.problems] == [
        (41, "malformed line"),       # speed field overflowed: asterisks
        (70, "truncated line"),       # last line cut short
    ]
    assert "*******" in several.problems[0].text


@pytest.mark.parametrize("text,reason", [
    ("garbage before any header", "line before the first header block"),
])
def test_line_before_a_header(text, reason):
    reg = reader.parse_register(text + "\n")
    assert reg.runs == [] and reg.problems[0].reason == reason and reg.problems[0].line == 1


@pytest.mark.parametrize("length", [60_000, 5_000_000])
def test_a_long_bad_line_is_cut_in_messages(tmp_path, length):
    """A junk line in the register is quoted by its first characters and its length, not echoed
    whole. Up to 64 KiB it is a line left out; a 5 MB one (longer than any line of the files by
    far) is refused with a message naming the file and the line, before more of it is held."""
    path = tmp_path / "encuentros.txt"
    good = (FIX / "collision" / "encuentros.txt").read_bytes()
    path.write_bytes(good + b"x" * length + b"\n")
    if length > reader.LINE_LIMIT:
        with pytest.raises(reader.InputRefused) as refused:
            reader.read_register(path)
        assert str(refused.value) == f"{path}:16: a line longer than 64 KiB: not a file the report reads"
        return
    reg = reader.read_register(path)
    assert len(reg.runs[0].passages) == 3
    (problem,) = reg.problems
    text = str(problem)
    assert len(text) < 300 and f"({length} characters)" in text and problem.line == 16


def test_header_cut_short_and_bad_value():
    full = (FIX / "several" / "encuentros.txt").read_bytes().decode("latin-1").split("\n")
    # A header whose 'e' value is not a number, and a second header cut after five lines.
    lines = full[:3] + [" e          :  x.y"] + full[4:12] + full[:5]
    reg = reader.parse_register("\n".join(lines) + "\n")
    assert len(reg.runs) == 2
    assert "e" not in reg.runs[0].header and reg.runs[0].header["a"] == 1.3
    assert [(p.line, p.reason) for p in reg.problems] == [
        (4, "malformed header line ('e')"),
        (17, "header block cut short at the end of the file")]


def test_crlf_line_ends_are_accepted():
    data = (FIX / "collision" / "encuentros.txt").read_bytes().decode("latin-1").replace("\n", "\r\n")
    reg = reader.parse_register(data)
    assert len(reg.runs[0].passages) == 3 and reg.problems == []


def test_evolution_and_ovalis():
    ev = reader.read_evolution(FIX / "collision" / "evolorb.txt")
    assert ev.problems == [] and len(ev.t) == 19
    assert (ev.t[1], ev.a[1], ev.e[1], ev.i[1], ev.node[1], ev.argper[1], ev.moid[1], ev.planet[1]) == \
        (500.0, 1.499, 0.4005, 10.0, 19.9, 30.2, 0.00081, 3)
    ov = reader.read_ovalis(FIX / "collision" / "ovalis.in")
    assert ov.problems == [] and list(ov.q_r) == [10.0123457, 99.9876543, 0.598765432]
    assert ov.angle[1] == -1.04719755


def test_evolution_bad_lines():
    text = (FIX / "collision" / "evolorb.txt").read_text().split("\n")
    text[3] = text[3][:30]                       # truncated
    text[4] = text[4][:47] + "***********" + text[4][58:]   # MOID overflowed
    ev = reader.parse_evolution("\n".join(text))
    assert [(p.line, p.reason) for p in ev.problems] == [(4, "truncated line"), (5, "malformed line")]
    assert len(ev.t) == 17


def test_ovalis_bad_line():
    ov = reader.parse_ovalis("  1.5  0.3\n  2.5\n  abc  1.\n  1.5E-005 -3.\n")
    assert list(ov.q_r) == [1.5, 1.5e-5] and list(ov.angle) == [0.3, -3.0]
    assert [p.line for p in ov.problems] == [2, 3]
