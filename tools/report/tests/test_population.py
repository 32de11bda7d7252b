"""Catalogued objects and populations: each clone of a catalogue study names its object
(designation.txt), and a population study (its record says "population = true") gets the spread
of the per-object collision probability over its objects.

The population here is made of two kinds of object whose own probabilities each folder gives
alone (load_run): ten copies of the collision fixture and thirty of the quiet one. Its mean,
quantiles and bootstrap interval then follow from the two values and the counts by hand: the
resampled mean of such a population is a binomial count of the one kind over n."""
import json
import os
import pathlib
import shutil

import numpy as np
import pytest
from scipy import stats

from kalventro_report import api, cli
from kalventro_report import text as text_module
from kalventro_report.stats import bootstrap_mean95

HERE = pathlib.Path(__file__).parent
FIX = HERE / "fixtures"
TOTAL = 10000.0
N, HITS = 40, 10
# Clone k (from 1) is a copy of the collision fixture when k % 4 == 1, else of the quiet one.
KINDS = ["collision" if k % 4 == 1 else "quiet" for k in range(1, N + 1)]
# The last clone has no designation.txt: its row says null.
NAMED = N - 1


def make_population(tmp_path):
    out = tmp_path / "population"
    for k, kind in enumerate(KINDS, start=1):
        clone = out / f"clone-{k:05d}"
        shutil.copytree(FIX / kind, clone)
        if k <= NAMED:
            (clone / "designation.txt").write_text(f"({1000 + k}) Object {k}\n")
    (out / "study-settings.txt").write_text(f"planet = 3\nclones = {N}\ntotal_time = 10000\npopulation = true\n")
    return out


def run(capsys, *args):
    status = cli.main([str(a) for a in args])
    captured = capsys.readouterr()
    return status, captured.out, captured.err


def document(capsys, *args):
    """The JSON document without its provenance (the command line and the date differ)."""
    status, out, err = run(capsys, "--json", "--no-pictures", f"--total-time={TOTAL:g}", *args)
    assert status == 0, err
    doc = json.loads(out)
    del doc["provenance"]
    return doc


def alone(kind):
    """One object's own values, from its folder read alone."""
    tr = api.load_run(FIX / kind, TOTAL).this_run
    return tr.supersizing.rate, tr.opik.rate, tr.outcome, tr.end


def type7(sorted_values, p):
    """The p-quantile by its textbook definition (Hyndman and Fan's type 7)."""
    h = (len(sorted_values) - 1) * p
    lo = int(np.floor(h))
    hi = min(lo + 1, len(sorted_values) - 1)
    return sorted_values[lo] + (h - lo) * (sorted_values[hi] - sorted_values[lo])


def test_population_of_two_kinds_of_object(tmp_path, capsys):
    folder = make_population(tmp_path)
    doc = document(capsys, "--jobs", "2", "--", folder)
    assert document(capsys, "--jobs", "1", "--", folder) == doc     # whatever the number of workers
    pop = doc["study"]["population"]
    ss_hit, ow_hit, out_hit, end_hit = alone("collision")
    ss_quiet, ow_quiet, out_quiet, end_quiet = alone("quiet")
    # What the two fixtures are: a hit at 9001.75 yr; a run stopped at 1000 yr without passages.
    assert (out_hit, end_hit, out_quiet, end_quiet, ss_quiet) == ("collided", 9001.75, "incomplete", 1000.0, 0.0)
    assert ss_hit > 0 and 0 < ow_hit < ow_quiet
    assert (pop["objects"], pop["levels"], pop["resamples"]) == (N, [0.05, 0.25, 0.5, 0.75, 0.95], 4000)

    # The outcomes by object, in the clones' order.
    rows = pop["by_object"]
    assert [r["folder"] for r in rows] == [f["folder"] for f in doc["folders"]]
    for k, (row, kind) in enumerate(zip(rows, KINDS), start=1):
        ss, ow, outcome, end = alone(kind)
        assert row["designation"] == (f"({1000 + k}) Object {k}" if k <= NAMED else None)
        assert (row["outcome"], row["end"], row["supersizing"], row["opik_start"]) == (outcome, end, ss, ow)

    # Super-sizing: 30 objects at 0, 10 at ss_hit.
    sp = pop["supersizing"]
    values = sorted([0.0] * (N - HITS) + [ss_hit] * HITS)
    assert (sp["objects"], sp["without"], sp["zeros"], sp["minimum"], sp["maximum"]) == (N, 0, N - HITS, 0.0, ss_hit)
    assert sp["mean"] == pytest.approx(ss_hit * HITS / N, rel=1e-12)
    # Hand-worked: h = 39 p is 1.95, 9.75, 19.5 (all among the zeros), 29.25 (a quarter of the
    # way from the last zero to the first hit) and 37.05 (among the hits).
    assert sp["quantiles"] == pytest.approx([0, 0, 0, 0.25 * ss_hit, ss_hit], rel=1e-12, abs=0)
    assert sp["quantiles"] == pytest.approx([type7(values, p) for p in pop["levels"]], rel=1e-12)

    # Opik-Wetherill for the starting orbits: 10 at ow_hit, 30 at ow_quiet.
    op = pop["opik_start"]
    values = sorted([ow_hit] * HITS + [ow_quiet] * (N - HITS))
    assert (op["objects"], op["without"], op["zeros"]) == (N, 0, 0)
    assert op["mean"] == pytest.approx((HITS * ow_hit + (N - HITS) * ow_quiet) / N, rel=1e-12)
    assert op["quantiles"] == pytest.approx([ow_hit, ow_hit + 0.75 * (ow_quiet - ow_hit), ow_quiet, ow_quiet,
                                             ow_quiet], rel=1e-12)

    # The bootstrap: a resampled mean is low + (high - low) K / n, K binomial (n, share of the
    # high kind); its 2.5 and 97.5 % points, within one step (high - low) / n of binomial's.
    for spread, low, high, share in ((sp, 0.0, ss_hit, HITS / N), (op, ow_hit, ow_quiet, (N - HITS) / N)):
        k_lo, k_hi = stats.binom.ppf([0.025, 0.975], N, share)
        step = (high - low) / N
        assert spread["mean_95"][0] == pytest.approx(low + step * k_lo, abs=1.01 * step)
        assert spread["mean_95"][1] == pytest.approx(low + step * k_hi, abs=1.01 * step)


def test_population_text_and_picture(tmp_path, capsys):
    folder = make_population(tmp_path)
    status, out, err = run(capsys, f"--total-time={TOTAL:g}", "--clone-table", "--per-clone",
                           f"--out={tmp_path / 'pics'}", "--", folder)
    assert status == 0, err
    lines = out.splitlines()
    start = lines.index(f"== population: {N} objects, one clone each (Tierra)")
    assert lines[start + 1].startswith("  collision probability per object, super-sized Hill sphere: mean ")
    assert lines[start + 1].endswith(f"{N} objects, {N - HITS} at 0")
    assert lines[start + 2].startswith("    quantiles 5 % 0, 25 % 0, 50 % 0, 75 % ")
    header = lines[start + 5].split()
    assert header == ["object", "outcome", "end", "(yr)", "ss", "(/yr)", "OW", "(/yr)"]
    table = [line.split() for line in lines[start + 6:start + 6 + N]]
    # Each object by its designation (the last, without one, by its folder), outcome and end.
    assert [r[:3] for r in table[:2]] == [["(1001)", "Object", "1"], ["(1002)", "Object", "2"]]
    assert [(r[-4], r[-3]) for r in table] == [("collided", "9001.75") if kind == "collision"
                                              else ("incomplete", "1000") for kind in KINDS]
    assert table[-1][0] == f"clone-{N:05d}"
    # Each folder's block names its object; the clone table has a designation column.
    assert lines[lines.index(f"== {folder / 'clone-00002'}") + 1] == "object: (1002) Object 2"
    row = next(line for line in lines if line.startswith("clone-00003 "))
    assert row.split()[1:5] == ["(1003)", "Object", "3", "incomplete"]
    assert (tmp_path / "pics" / "population-probability.png").stat().st_size > 0


def without_catalogue(value):
    """The document without the keys a catalogue population adds."""
    if isinstance(value, dict):
        return {k: without_catalogue(v) for k, v in value.items() if k not in ("designation", "population")}
    if isinstance(value, list):
        return [without_catalogue(v) for v in value]
    return value


def test_a_typed_study_is_as_it_was(tmp_path, capsys):
    """The same folders with neither designation.txt nor "population = true" (a typed study):
    the document is the population's without the keys it adds, nothing else differs; the text
    is the population's without its block and its object lines."""
    folder = make_population(tmp_path)
    pop_doc = document(capsys, "--", folder)
    _, pop_text, _ = run(capsys, f"--total-time={TOTAL:g}", "--no-pictures", "--per-clone", "--clone-table",
                         "--", folder)
    for k in range(1, NAMED + 1):
        os.remove(folder / f"clone-{k:05d}" / "designation.txt")
    record = folder / "study-settings.txt"
    record.write_text(record.read_text().replace("population = true\n", ""))
    doc = document(capsys, "--", folder)
    status, text, err = run(capsys, f"--total-time={TOTAL:g}", "--no-pictures", "--per-clone", "--clone-table",
                            "--", folder)
    assert status == 0 and err == ""
    assert "population" not in doc["study"] and not any("designation" in f for f in doc["folders"])
    assert doc == without_catalogue(pop_doc)
    pop_lines = pop_text.splitlines()
    # The summary's population block (its table, two range lines, the first objects and a line
    # for the rest), and the objects' table that --clone-table adds at the end.
    start = pop_lines.index(f"population: {N} objects, one clone each; collision rate per object (/yr):")
    listed = min(N, text_module.OBJECTS_LISTED)
    block = 7 + listed + (1 if N > listed else 0)
    tail = pop_lines.index(f"== population: {N} objects, one clone each (Tierra)")
    assert len(pop_lines) - tail == 6 + N
    kept = [line for line in pop_lines[:start] + pop_lines[start + block:tail] if not line.startswith("object: ")]
    lines = text.splitlines()
    assert lines[:-N - 1] == kept[:-N - 1]
    assert [line.split() for line in lines[-N:]] == [
        line.split()[:1] + line.split()[4:] if not line.startswith(f"clone-{N:05d}") else line.split()[:1]
        + line.split()[2:] for line in kept[-N:]]


def test_a_population_beside_another_study_is_not_one(tmp_path, capsys):
    folder = make_population(tmp_path)
    typed = tmp_path / "typed"
    shutil.copytree(FIX / "collision", typed / "clone-00001")
    (typed / "study-settings.txt").write_text("planet = 3\nclones = 1\n")
    status, out, err = run(capsys, "--json", "--no-pictures", f"--total-time={TOTAL:g}", "--", folder, typed)
    assert status == 0
    assert "population" not in json.loads(out)["study"]
    assert err == (f"kalventro-report: warning: {folder} is a population study, not every folder given is one: "
                   "no population section\n")


@pytest.mark.parametrize("content,designation", [
    (b"(433) Eros\n", "(433) Eros"),
    (b"2004 MN4\r\n", "2004 MN4"),            # a Windows line end
    (b"  1862 Apollo  ", "1862 Apollo"),      # spaces around it, no line end
    ("(1) Cérès\n".encode(), "(1) Cérès"),
    (("x" * 200 + "\n").encode(), "x" * 200),
])
def test_a_designation_is_read(tmp_path, content, designation):
    (tmp_path / "designation.txt").write_bytes(content)
    assert api.read_designation(tmp_path) == designation


@pytest.mark.parametrize("content,message", [
    (b"", "designation.txt is empty: it holds the object's designation, one line"),
    (b"(433) Eros\n2004 MN4\n", "designation.txt:2: a second line: the file holds one designation, one line"),
    (b"(433) Eros\n\n", "designation.txt:2: a second line: the file holds one designation, one line"),
    (b"\xff\xfeEros\n", "designation.txt:1: not UTF-8 text: '\\xff\\xfeEros'"),
    (b"Eros\x1b[2J\n", "designation.txt:1: a control character in the designation: 'Eros\\x1b[2J'"),
    (b"   \n", "designation.txt:1: blank: no designation"),
    (("x" * 201 + "\n").encode(), "designation.txt:1: longer than 200 characters: not a designation"),
    (("x" * 4000).encode(), "designation.txt:1: longer than 200 characters: not a designation"),
    (None, "designation.txt is a folder, not a file"),
])
def test_a_bad_designation_stops_the_report(tmp_path, capsys, content, message):
    """One line on standard error naming the file (and line), status 2, and no picture written."""
    folder = make_population(tmp_path)
    bad = folder / "clone-00002" / "designation.txt"
    bad.unlink()
    if content is None:
        bad.mkdir()
    else:
        bad.write_bytes(content)
    status, out, err = run(capsys, f"--out={tmp_path / 'pics'}", f"--total-time={TOTAL:g}", "--jobs", "2",
                           "--", folder)
    assert (status, out) == (2, "")
    assert err == f"kalventro-report: {folder / 'clone-00002'}/{message}\n"
    assert not (tmp_path / "pics").exists()


@pytest.mark.parametrize("values", [
    np.full(7, 3.5e-9),                                       # one value: the interval is that value
    np.random.default_rng(1).normal(2.0, 0.5, size=400),      # normal law: mean +- 1.96 s / sqrt(n)
    np.random.default_rng(2).exponential(1e-8, size=1000),    # skewed, and probabilities' size
])
def test_bootstrap_of_the_mean(values):
    lo, hi = bootstrap_mean95(values, 4000, 20140)
    assert (lo, hi) == bootstrap_mean95(values.copy(), 4000, 20140)       # a fixed seed: reproducible
    mean, se = values.mean(), values.std() / np.sqrt(len(values))
    if np.all(values == values[0]):
        assert lo == pytest.approx(values[0], rel=1e-12) and hi == pytest.approx(values[0], rel=1e-12)
    else:
        # For hundreds of values the percentile interval is the normal one within a few per cent
        # of its width (Monte Carlo error of 4000 resamples, and the skew of the exponential).
        assert lo == pytest.approx(mean - 1.96 * se, abs=0.08 * 1.96 * se)
        assert hi == pytest.approx(mean + 1.96 * se, abs=0.08 * 1.96 * se)
