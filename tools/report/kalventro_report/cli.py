"""kalventro-report and ovalis: the command lines. They format what api.load_study returns."""
from __future__ import annotations

import argparse
import ctypes
import dataclasses
import json
import os
import sys
from typing import Iterator, List, NoReturn, Optional, Sequence, Tuple, Union

from . import api, reader
from . import estimates as est
from .api import OpikStart, Population, Ratio, ReportError, RunReport, Spread, Study, StudyReport

DESCRIPTION = """\
Turns the folder(s) of kalventro runs into estimates and pictures.

Each FOLDER is where kalventro ran: encuentros.txt (the register, required), evolorb.txt and
ovalis.in (the last run's orbit evolution and passages, optional). The register may hold many runs
appended over time; the folder's evolorb.txt and ovalis.in belong to its last run ("this run").
A study folder of kalventro-ensemble (no encuentros.txt of its own, clone-NNNNN folders inside)
stands for its clones, clone-00001 to clone-N with N from its study-settings.txt (other clone-like
folders are named in a warning and left out; without the record, every clone-NNNNN folder);
--from FILE reads the folders from a file, one a line. A folder named twice counts once.

For every run of every register: passages inside the Hill radius, the closest one, the outcome
(survived, collided with the planet, fell into the Sun, ejected). For this run of each folder:
  - its end time, from evolorb.txt (a fall into the Sun or an ejection carries no time: it lies
    between the last evolution line and the next output time, and the midpoint is used);
  - the collision probability per year by super-sizing the Hill sphere: every passage inside R_H
    stands for impact parameters spread uniformly over the disc b < b_H, so it would have hit with
    chance (sigma R / b_H)^2, both radii focused with the passage's speed at infinity (from its q,
    unrounded from ovalis.in when it holds the passage, and speed at q); the sum over passages
    over the time covered, with a 95 % interval from a block bootstrap over time (passages come
    in clusters), never narrower than the compound-Poisson one; the intrinsic collision
    probability (km^-2 yr^-1) beside it;
  - Opik-Wetherill for the starting a, e and mutual inclination against the planet's orbit
    (uniform mean anomalies, argument of perihelion and node), with focusing, and averaged along
    evolorb.txt; the rate of passages inside R_H each predicts against the observed one; the
    share of time the MOID spent below R_H against the share uniform angles would give;
  - a self-check: with random impact parameters b^2 / b_H^2 is uniform on [0, 1]; the
    Kolmogorov-Smirnov distance and p-value (20 passages at least).
With several folders (one run each, as an ensemble of clones writes them): outcome fractions,
the direct collisions (cumulative incidence with the other removals competing, a rate per year
of life with Garwood's interval), the pooled super-sizing probability with a bootstrap over
clones, Poisson tests of the direct collisions against super-sizing and Opik-Wetherill, and
Kaplan-Meier survival with its median and restricted mean. The study's answer comes first;
--per-clone adds each folder's own block after it, --clone-table one line a clone. The folders
are read over every core (--jobs N); the results do not depend on how many.

A clone of a catalogued object (its folder holds designation.txt, one line) is named by its
designation. A population study (its study-settings.txt says "population = true": each clone
one object of a list) adds the spread of the collision probability over the objects: each
object's super-sizing and starting-orbit Opik-Wetherill values, their quantiles, the mean over
the objects with a bootstrap interval, a table of the objects' outcomes and end times, and the
picture population-probability.

Pictures (PNG, and SVG with --svg) go to --out: encounter-map (ovalis.in; a density past a few
hundred passages), orbit-evolution (evolorb.txt; median and 5-95 % band for several clones),
impact-check, impact-speeds, radiants, rates-in-time and, with several folders, survival. Lines
that do not have their expected layout are reported with their line number and left out (the
first 1000 of a file listed); a line longer than 64 KiB, or more than 256 MiB from a pipe or
device, is refused. --json prints the JSON document described in docs/report-json.md. Exit status: 0; 2 when a folder or
an option cannot be used; 1 when a picture cannot be written."""


# From this many passages on, a small self-check p-value gets a line saying what it means.
CLUSTERED_FROM = 1000


def _g(x: Optional[float], fmt: str = ".4g") -> str:
    return "-" if x is None else format(x, fmt)


def _ci(lo: Optional[float], hi: Optional[float], fmt: str = ".3g") -> str:
    return f"95 %: {_g(lo, fmt)} to {_g(hi, fmt)}"


def _supersizing_lines(ss: est.Supersizing, indent: str = "  ") -> List[str]:
    lines = []
    if ss.rate is None:
        lines.append(f"{indent}collision probability: time covered unknown "
                     f"({ss.expected:.3g} expected collisions from {ss.passages} passages)")
    else:
        ci = f" ({_ci(ss.interval.low, ss.interval.high)}, {ss.interval.method})" if ss.interval else ""
        lines.append(f"{indent}collision probability, super-sized Hill sphere: {ss.rate:.3g} /yr{ci}; "
                     f"{ss.expected:.3g} expected collisions from {ss.passages} passages in {ss.span:g} yr")
        if ss.intrinsic is not None:
            lines.append(f"{indent}intrinsic collision probability (super-sizing): {ss.intrinsic:.3g} km^-2 yr^-1")
    lines += [f"{indent}note: {n}" for n in ss.notes]
    return lines


def _opik_lines(start: Union[est.Opik, OpikStart, None], path: Optional[est.PathOpik], ratio_start: Optional[Ratio],
                ratio_path: Optional[Ratio], indent: str = "  ") -> List[str]:
    lines = []

    def obs(r: Optional[Ratio]) -> str:
        return "" if r is None or r.ratio is None else f"; observed/predicted {r.ratio:.3g}"

    if start is not None:
        if isinstance(start, est.Opik):
            inc = f"{start.inclination:.3g}"
            label = "starting orbit"
        else:
            lo, hi = f"{start.inclination_min:.3g}", f"{start.inclination_max:.3g}"
            inc = lo if lo == hi else f"{lo} to {hi}"
            label = f"mean of {start.clones} starting orbits"
        lines.append(f"{indent}Opik-Wetherill, {label} (mutual i {inc} deg): "
                     f"{start.rate:.3g} /yr with focusing ({start.rate_intrinsic:.3g} without, "
                     f"{start.intrinsic:.3g} km^-2 yr^-1); passages inside R_H {start.hill_rate:.3g} /yr"
                     f"{obs(ratio_start)}")
    if path is not None:
        lines.append(f"{indent}Opik-Wetherill along the path ({path.lines} lines of evolorb.txt): "
                     f"{path.rate:.3g} /yr with focusing ({path.rate_intrinsic:.3g} without, "
                     f"{path.intrinsic:.3g} km^-2 yr^-1); passages inside R_H {path.hill_rate:.3g} /yr"
                     f"{obs(ratio_path)}")
        lines.append(f"{indent}MOID below R_H {100 * path.moid_below_hill:.3g} % of the time "
                     f"(uniform argument of perihelion and node: {100 * path.moid_below_hill_uniform:.3g} %)")
    return lines


def run_text(res: RunReport) -> List[str]:
    lines = [f"== {reader.shown(res.folder)}"]
    if res.designation is not None:
        lines.append(f"object: {res.designation}")
    for r in res.runs:
        c = r.closest
        closest = "none" if c is None else f"q/R {c.q_over_R:g} at {c.t:g} yr"
        end = "" if r.end is None else f", end {r.end:g} yr"
        if r.end_bracket and r.end_bracket[0] != r.end_bracket[1]:
            end += f" (between {r.end_bracket[0]:g} and {r.end_bracket[1]:g})"
        lines.append(f"run {r.run} ({r.planet}): {r.passages} passages inside R_H, "
                     f"closest {closest}, {r.outcome}{end}")
        lines += [f"  note: {n}" for n in r.notes]
    tr = res.this_run
    if tr is not None and tr.supersizing is not None:
        lines.append(f"this run (run {tr.run}):")
        lines += _supersizing_lines(tr.supersizing)
        if tr.passage_rate is not None:
            lines.append(f"  passages inside R_H: {tr.passage_rate:.3g} /yr")
        if tr.opik_problem:
            lines.append(f"  {tr.opik_problem}")
        lines += _opik_lines(tr.opik, tr.path_opik, tr.passages_start, tr.passages_path)
        sc = tr.self_check
        if sc is not None and sc.ks_statistic is None:
            lines.append(f"  self-check: {sc.n} passages, fewer than 20: skipped")
        elif sc is not None:
            lines.append(f"  self-check b^2/b_H^2 uniform: KS D = {sc.ks_statistic:.3f}, "
                         f"p = {sc.p_value:.3g} ({sc.n} passages)")
    lines += [f"note: {n}" for n in res.notes]
    if res.problems:
        lines.append(f"{max(res.lines_left_out, len(res.problems))} lines left out:")
        lines += [f"  {p}" for p in res.problems]
    return lines


def study_text(st: Study) -> List[str]:
    lines = [f"== all {st.folders} folders ({st.planet}; {st.with_end_time} with an end time)"]
    if st.skipped_other_planet:
        lines.append(f"  {st.skipped_other_planet} folders of another planet left out")
    lines.append("  outcomes: " + ", ".join(f"{o.kind} {o.count}" for o in st.outcomes))
    d = st.direct
    if d is not None:
        inc = d.incidence
        lines.append(f"  direct collisions: {d.collisions} of {d.clones}; within {st.tau:g} yr {inc.value:.4f} "
                     f"({_ci(*inc.interval, fmt='.4f')}, {inc.method})")
        if d.rate is not None and d.rate_95 is not None:
            lines.append(f"  direct per year of life: {d.rate:.3g} /yr ({_ci(*d.rate_95)}; "
                         f"{d.collisions} in {d.clone_years:g} clone-years)")
    lines += _supersizing_lines(st.supersizing)
    lines += _opik_lines(st.opik_start, st.opik_path, st.passages_start, st.passages_path)
    for name, t in (("super-sizing", st.test_supersizing), ("Opik-Wetherill along the path", st.test_opik_path),
                    ("Opik-Wetherill, starting orbits", st.test_opik_start)):
        if t is not None:
            lines.append(f"  Poisson test, direct collisions {t.observed} against {name} {t.expected:.3g}: p = {t.p_value:.3g}")
    sc = st.self_check
    if sc.ks_statistic is not None:
        lines.append(f"  self-check: KS D = {sc.ks_statistic:.3f}, p = {sc.p_value:.3g} ({sc.n} passages): "
                     f"the passages' cumulative share of b^2/b_H^2 departs from the uniform law's by at most "
                     f"{100 * sc.ks_statistic:.2g} %")
        if sc.p_value is not None and sc.p_value < 0.01 and sc.n >= CLUSTERED_FROM:
            lines.append(f"  note: passages come in clusters while the MOID stays small, so at {sc.n} passages "
                         "a small distance gives a small p-value; D's size says how far from uniform they are")
    km = st.survival
    if km is not None:
        lo, hi = km.median_ci
        median = "not reached" if km.median is None else f"{km.median:.4g} yr"
        interval = ("95 %: not reached" if lo is None and hi is None
                    else f"95 %: {_g(lo, '.4g') if lo is not None else 'not reached'} to "
                         f"{_g(hi, '.4g') if hi is not None else 'not reached'}")
        lines.append(f"  Kaplan-Meier: {km.n} runs, {km.events} removed; median {median} ({interval}); "
                     f"restricted mean to {km.tau:g} yr: {km.rmst:.4g} yr "
                     f"({_ci(km.rmst_ci[0], km.rmst_ci[1], '.4g')})")
    return lines


def per_clone_hint(report: StudyReport) -> List[str]:
    """What the study's text leaves to --per-clone: how many folders have lines left out or notes."""
    left = sum(1 for r in report.folders if r.problems)
    noted = sum(1 for r in report.folders if r.notes or any(run.notes for run in r.runs))
    said = [f"{left} with lines left out" if left else "", f"{noted} with notes" if noted else ""]
    detail = " and ".join(x for x in said if x)
    return [f"  each folder's own estimates: --per-clone ({len(report.folders)} folders"
            + (f", {detail}" if detail else "") + "); one line a clone: --clone-table"]


def _short(folder: str) -> str:
    """A clone's folder in a table: its clone-NNNNN name, or the last 32 characters of another."""
    return os.path.basename(folder.rstrip("/")) if api.CLONE_FOLDER.search(folder) else folder[-32:]


def clone_table(st: Study) -> List[str]:
    """One line per clone: its life, passages, expected collisions by super-sizing and by
    Opik-Wetherill along its path, direct collisions, and the Poisson p-values of the latter;
    with the object's designation after its folder when a clone has one (a catalogue study)."""
    width = max((len(c.designation) for c in st.clones if c.designation is not None), default=0)
    named = f" {'designation':<{max(width, 11)}}" if width else ""
    lines = [f"{'folder':<32}{named} {'outcome':<10} {'life (yr)':>10} {'passages':>8} {'exp. ss':>9} "
             f"{'exp. OW':>9} {'hits':>4} {'p ss':>6} {'p OW':>6}"]
    for c in st.clones:
        name = _short(c.folder)
        if width:
            name = f"{name:<32} {c.designation or '-':<{max(width, 11)}}"
        lines.append(f"{name:<32} {c.outcome:<10} {_g(c.life, '.6g'):>10} {c.passages:>8} "
                     f"{c.expected_supersizing:>9.3g} {_g(c.expected_opik_path, '.3g'):>9} {c.collisions:>4} "
                     f"{c.p_supersizing:>6.3g} {_g(c.p_opik_path, '.3g'):>6}")
    return lines


def _spread_lines(what: str, sp: Spread, levels: Sequence[float], missing: str) -> List[str]:
    """One estimate's spread over a population's objects: its mean with the bootstrap interval,
    how many objects have a value (and how many are 0), its quantiles and range."""
    if sp.mean is None or sp.mean_95 is None or sp.quantiles is None:
        return [f"  {what}: no object has a value ({sp.without} {missing})"]
    without = f", {sp.without} {missing}" if sp.without else ""
    quantiles = ", ".join(f"{100 * q:g} % {v:.3g}" for q, v in zip(levels, sp.quantiles))
    return [f"  {what}: mean {sp.mean:.3g} /yr ({_ci(*sp.mean_95)}, bootstrap over objects); "
            f"{sp.objects} objects, {sp.zeros} at 0{without}",
            f"    quantiles {quantiles}; from {sp.minimum:.3g} to {sp.maximum:.3g} /yr"]


def population_text(pop: Population, planet: str) -> List[str]:
    """A population study's block: the collision probability's spread over its objects, and
    each object's outcome, end and probabilities."""
    lines = [f"== population: {pop.objects} objects, one clone each ({planet})"]
    lines += _spread_lines("collision probability per object, super-sized Hill sphere", pop.supersizing,
                           pop.levels, "without an end time")
    lines += _spread_lines("collision probability per object, Opik-Wetherill for the starting orbit",
                           pop.opik_start, pop.levels, "without an estimate")
    names = [o.designation if o.designation is not None else _short(o.folder) for o in pop.by_object]
    width = max([len(n) for n in names] + [len("object")])
    lines.append(f"  {'object':<{width}} {'outcome':<10} {'end (yr)':>10} {'ss (/yr)':>9} {'OW (/yr)':>9}")
    for name, o in zip(names, pop.by_object):
        lines.append(f"  {name:<{width}} {o.outcome:<10} {_g(o.end, '.6g'):>10} {_g(o.supersizing, '.3g'):>9} "
                     f"{_g(o.opik_start, '.3g'):>9}")
    return lines


def text_summary(report: StudyReport, table: bool = False, per_clone: bool = False) -> str:
    """One folder: its runs and estimates. A study (several folders): the study's estimates first,
    then each folder's block with `per_clone`, and the one-line-a-clone table with `table`. A
    population study adds, after the study's estimates, the spread over its objects."""
    lines: List[str] = []
    study = report.study is not None and len(report.folders) > 1
    if study and report.study is not None:
        lines += study_text(report.study)
    if report.study is not None and report.study.population is not None:
        lines += population_text(report.study.population, report.study.planet)
    if study and report.study is not None:
        if not per_clone:
            lines += per_clone_hint(report)
    if per_clone or not study:
        for res in report.folders:
            lines += run_text(res)
    if report.study is not None and table:
        lines += clone_table(report.study)
    return "\n".join(lines)


class _Parser(argparse.ArgumentParser):
    """argparse that ends with one line and status 2 on a bad command line."""

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: {message} (--help explains the options)\n")


def _parser() -> argparse.ArgumentParser:
    ap = _Parser(prog="kalventro-report", description=DESCRIPTION,
                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("folders", nargs="*", metavar="FOLDER",
                    help="folder where kalventro ran, or a study folder with clone-NNNNN folders "
                         "(put -- before a folder whose name starts with -)")
    ap.add_argument("--from", dest="from_file", metavar="FILE",
                    help="read more folders from FILE, one a line")
    ap.add_argument("--out", metavar="DIR",
                    help="where the pictures go (default: FOLDER/report for one folder, ./report for several); "
                         "--out=DIR for a name that starts with -")
    ap.add_argument("--json", action="store_true", help="print the JSON document instead of the summary")
    ap.add_argument("--svg", action="store_true", help="write SVG pictures beside the PNG ones")
    ap.add_argument("--clone-table", action="store_true",
                    help="end the summary with one line per folder: life, passages, expected collisions "
                         "(super-sizing, Opik-Wetherill along the path), direct collisions, Poisson p-values")
    ap.add_argument("--per-clone", action="store_true",
                    help="for a study, print each folder's runs and estimates after the study's")
    ap.add_argument("--jobs", type=int, metavar="N",
                    help="worker processes reading the folders (default: every core; 1: none); "
                         "the results do not depend on it")
    ap.add_argument("--no-pictures", action="store_true", help="write no pictures")
    ap.add_argument("--total-time", type=float, metavar="YR",
                    help="the runs' total time when shorter than the planet's (a study's total_time): "
                         "a run that reached it survived")
    ap.add_argument("--encounter-map", metavar="OVALIS",
                    help="only draw the encounter map of one ovalis.in file (see --planet)")
    ap.add_argument("--planet", type=int, default=3, metavar="N",
                    help="the planet of --encounter-map, 1 Mercurio to 8 Neptuno (default 3)")
    ap.add_argument("--compare", nargs=2, metavar=("A", "B"),
                    help="compare two study folders of the same clones at two steps (step_divisor): "
                         "ratios B / A with bootstrap intervals and a verdict per statistic (--json too)")
    return ap


# A list of folders is a few MB at most (a study has at most 99999 clones): what is read of one
# from a pipe or a device, which may never end.
LIST_STREAM_LIMIT = 16 * 1024 * 1024


def _folder_list(path: str) -> Tuple[List[str], List[str]]:
    """The folders of a --from list, one a line (blank lines skipped), and where each was named
    ("list.txt:3"). Lines are bounded as the report's files are (reader.raw_lines)."""
    folders: List[str] = []
    origins: List[str] = []
    name = api.shown_path(path)
    try:
        with open(path, "rb") as f:
            for n, line in enumerate(reader.raw_lines(f, os.fsdecode(path), LIST_STREAM_LIMIT), start=1):
                if line.strip():
                    folders.append(os.fsdecode(line.rstrip(b"\r\n")))
                    origins.append(f"{name}:{n}")
    except reader.InputRefused as err:
        raise ReportError(f"the folder list {err}") from None
    except OSError as err:
        raise ReportError(f"cannot read the folder list {name}: {err.strerror}") from None
    return folders, origins


def _print(text: str) -> None:
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def keep_freed_memory() -> None:
    """Asks glibc's malloc to keep freed blocks of up to 32 MB for reuse instead of handing each
    back to the system. The estimates make numpy temporaries of a few hundred kilobytes (an
    evolution file's lines times the quadrature's nodes); above malloc's default threshold each
    is a fresh mapping whose every page faults on first touch, which took three quarters of the
    time of a study's report (32 clones: 5.3 s, 1.3 s with this). Nothing changes but where the
    memory comes from; on a system without glibc this does nothing."""
    try:
        libc = ctypes.CDLL("libc.so.6")
    except OSError:
        return
    m_trim_threshold, m_mmap_threshold = -1, -3
    libc.mallopt(m_mmap_threshold, 32 * 1024 * 1024)
    libc.mallopt(m_trim_threshold, 64 * 1024 * 1024)


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command; returns its exit status. A closed standard output (| head) ends it quietly."""
    keep_freed_memory()
    try:
        return _main(argv)
    except BrokenPipeError:
        # Nothing more can be shown; keep Python from complaining about the closed pipe at exit.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 141


def _main(argv: Optional[Sequence[str]]) -> int:
    args = _parser().parse_args(argv)
    if args.encounter_map:
        return _map_only(args.encounter_map, args.planet, args.out or ".", args.svg, "kalventro-report")
    if args.compare:
        from .compare import compare_command
        try:
            sys.stdout.write(compare_command(args.compare, args.json, args.jobs))
        except ReportError as err:
            print(f"kalventro-report: {err}", file=sys.stderr)
            return 2
        return 0
    folders = list(args.folders)
    origins = [""] * len(folders)
    try:
        if args.from_file:
            listed, where = _folder_list(args.from_file)
            folders += listed
            origins += where
        if not folders:
            print("kalventro-report: no folder given (--help explains the options)", file=sys.stderr)
            return 2
        if args.out and os.path.exists(args.out) and not os.path.isdir(args.out):
            raise ReportError(f"--out {api.shown_path(args.out)} is a file, not a folder")
        if args.total_time is not None and not args.total_time > 0:
            raise ReportError(f"--total-time {args.total_time:g}: a time is positive")
        if args.jobs is not None and not args.jobs > 0:
            raise ReportError(f"--jobs {args.jobs}: at least one")
        report = api.load_study(folders, args.total_time, origins, args.jobs)
    except ReportError as err:
        print(f"kalventro-report: {err}", file=sys.stderr)
        return 2
    for warning in report.warnings:
        print(f"kalventro-report: warning: {warning}", file=sys.stderr)
    if not args.no_pictures:
        out = args.out or (os.path.join(folders[0], "report") if len(report.folders) == 1 else "report")
        try:
            report.pictures = make_pictures(out, report, args.svg)
        except ReportError as err:
            print(f"kalventro-report: {err}", file=sys.stderr)
            return 1
        report.picture_folder = api.display_path(out)
    if args.json:
        for piece in json_pieces(report):
            sys.stdout.write(piece)
        _print("")
    else:
        _print(text_summary(report, args.clone_table, args.per_clone))
        if report.pictures:
            _print("pictures: " + ", ".join(os.path.join(report.picture_folder or "", p) for p in report.pictures))
    return 0


def json_pieces(report: StudyReport) -> Iterator[str]:
    """The JSON document, json.dumps(report.to_dict(), indent=1) to the byte, a folder at a time:
    a study's document is never held whole (10 000 folders are some 40 MB of text, and more as
    objects). A value at depth d of json.dumps's indent=1 layout is the value's own layout with
    d spaces after each line end (strings hold no raw line end)."""
    def nested(value: api.JsonValue, depth: int) -> str:
        return json.dumps(value, indent=1, allow_nan=False).replace("\n", "\n" + " " * depth)

    yield "{"
    first = True
    for f in dataclasses.fields(report):
        if not f.metadata.get("json", True):
            continue
        yield ("\n" if first else ",\n") + f' {json.dumps(f.name)}: '
        first = False
        if f.name == "folders" and report.folders:
            yield "["
            for k, folder in enumerate(report.folders):
                yield ("\n  " if k == 0 else ",\n  ") + nested(folder.to_dict(), 2)
            yield "\n ]"
        else:
            yield nested(api.to_jsonable(getattr(report, f.name)), 1)
    yield "\n}"


def _map_only(path: str, number: int, out: str, svg: bool, prog: str) -> int:
    """The encounter map of one ovalis.in file; `prog` starts every message (the command's name)."""
    from . import pictures as pic
    from .planets import PLANETS

    if number not in PLANETS:
        print(f"{prog}: --planet {number}: a planet is 1 to 8", file=sys.stderr)
        return 2
    try:
        if os.path.isdir(path):
            raise ReportError(f"{api.shown_path(path)} is a folder, not an ovalis.in file")
        ov = api.read_file(reader.read_ovalis, path)
        for p in ov.problems:
            print(f"{prog}: left out {p}", file=sys.stderr)
        if not len(ov.q_r):
            raise ReportError(f"{api.shown_path(path)} holds no passage")
        names = pic.writer(out, ["png"] + (["svg"] if svg else []))
        pic.encounter_map(ov.angle, ov.q_r, PLANETS[number], names("encounter-map"),
                          title=f"Passages of {os.path.basename(os.fsdecode(path))} around {PLANETS[number].name}")
    except ReportError as err:
        print(f"{prog}: {err}", file=sys.stderr)
        return 1 if isinstance(err, api.PictureError) else 2
    _print(f"encounter map: {api.shown_path(os.path.join(out, 'encounter-map.png'))}")
    return 0


def ovalis_main(argv: Optional[Sequence[str]] = None) -> int:
    """ovalis: the encounter map of an ovalis.in file alone (the viewer the program's banner names)."""
    ap = _Parser(prog="ovalis", description="Draws the encounter map (angle of the minimum-distance "
                 "point against q / R, log scale) of an ovalis.in file into encounter-map.png.")
    ap.add_argument("file", nargs="?", default="ovalis.in", help="the ovalis.in file (default ./ovalis.in)")
    ap.add_argument("--planet", type=int, default=3, metavar="N", help="1 Mercurio to 8 Neptuno (default 3)")
    ap.add_argument("--out", metavar="DIR", default=".", help="folder of the picture (default .)")
    ap.add_argument("--svg", action="store_true", help="an SVG picture beside the PNG one")
    args = ap.parse_args(argv)
    try:
        return _map_only(args.file, args.planet, args.out, args.svg, "ovalis")
    except BrokenPipeError:
        return 141


def make_pictures(out: str, report: StudyReport, svg: bool) -> List[str]:
    """Every picture the results allow, into `out`; returns their file names."""
    from . import pictures as pic

    st = report.study
    if st is None:
        return []
    names = pic.writer(out, ["png"] + (["svg"] if svg else []))
    data = st.pictures
    planet = data.planet
    if data.map_count:
        pic.encounter_density(data.map_cells, data.map_points, data.map_hits, planet, names("encounter-map"))
    if data.series:
        pic.orbit_evolution(data.series, planet, names("orbit-evolution"), data.passage_times, data.series_clones)
    if st.self_check.ks_statistic is not None:
        pic.impact_check(st.fractions, st.self_check, names("impact-check"))
    if st.impact_speeds is not None:
        pic.impact_speeds(st.speeds[0], st.speeds[1], planet, names("impact-speeds"))
        pic.radiants(data.sky, data.radiant_count, names("radiants"))
    if st.rates_in_time is not None and sum(st.rates_in_time.passages) > 0:
        pic.rates_in_time(st.rates_in_time, planet, names("rates-in-time"))
    if st.survival is not None and len(report.folders) > 1:
        pic.survival(st.survival, st.censored_times, names("survival"))
    if st.population is not None:
        pic.population_probability(st.population, planet, names("population-probability"))
    return names.made


def run() -> None:
    """Entry point of the installed kalventro-report command."""
    sys.exit(main())


def run_ovalis() -> None:
    """Entry point of the installed ovalis command."""
    sys.exit(ovalis_main())


if __name__ == "__main__":
    run()
