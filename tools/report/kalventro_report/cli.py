"""kalventro-report and ovalis: the command lines. They format what api.load_study returns."""
from __future__ import annotations

import argparse
import ctypes
import json
import os
import sys
import time
from typing import IO, Callable, Iterator, List, NoReturn, Optional, Sequence, Tuple

from . import api, reader
from .api import ReportError, StudyReport
from .api.provenance import stamp
from .output import write_whole
from .picture_formats import FORMATS, STYLES
from .tables import write_tables
from .text import text_summary
from .version import version_text

DESCRIPTION = """\
Turns the folder(s) of kalventro runs into estimates and pictures.

Each FOLDER is where kalventro ran: encuentros.txt (the register, required), evolorb.txt and
ovalis.in (the last run's orbit evolution and passages, optional). The register may hold many runs
appended over time; the folder's evolorb.txt and ovalis.in belong to its last run ("this run").
A study folder of kalventro-ensemble (no encuentros.txt of its own, clone-NNNNN folders inside)
stands for its clones, clone-00001 to clone-N with N from its study-settings.txt (other clone-like
folders are named in a warning and left out; without the record, every clone-NNNNN folder),
each run to the total_time the record gives (--total-time overrides it); --from FILE reads the
folders from a file, one a line. A folder named twice counts once.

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
Kaplan-Meier survival with its median and restricted mean. The summary (--summary, the default
output) opens with the study's answer: the estimate to cite (the super-sized Hill sphere) as a
rate, a probability within the studied time and a mean time to collision, the direct count
beside it, the median and mean life, and the model the figures rest on (which estimate to cite,
and why: the methods page, "Which estimate to cite"); then the study's settings from its record
and every figure. --per-clone adds each folder's own block after it, --clone-table one line a
clone. --tables DIR writes clones.csv, passages.csv and (a population) objects.csv for analysis.
The folders are read over every core (--jobs N); the results do not depend on how many.

A clone of a catalogued object (its folder holds designation.txt, one line) is named by its
designation. A population study (its study-settings.txt says "population = true": each clone
one object of a list) adds the spread of the collision probability over the objects: each
object's super-sizing and starting-orbit Opik-Wetherill values, their quantiles, the mean over
the objects with a bootstrap interval, a table of the objects' outcomes and end times, and the
picture population-probability.

Pictures (PNG by default; --format png,pdf,svg names the kinds, --svg adds SVG) go to --out, in
English, at their own sizes or a journal's column width (--style single: 3.5 in, --style
double: 7 in, text 8 pt or more at that size): encounter-map (ovalis.in; a density past a few
hundred passages), orbit-evolution (evolorb.txt; median and 5-95 % band for several clones; a
population draws population-orbits instead, its objects' a-e and a-i coloured by their
collision probability), impact-check, q-over-hill (q / R_H against a uniform target plane's
x^2), impact-speeds, encounter-speeds (U), radiants (longitude from the Sun's), rates-in-time,
target-plane (the clones' passages.csv) and, with several folders, survival and removals (by
outcome against log time). Lines
that do not have their expected layout are reported with their line number and left out (the
first 1000 of a file listed); a line longer than 64 KiB, or more than 256 MiB from a pipe or
device, is refused. --json prints the JSON document described in docs/report-json.md (--json-file
writes it to a file as well). Exit status: 0; 2 when a folder or an option cannot be used; 1 when
a picture, a table or the JSON file cannot be written; 3 when --compare's verdict is provisional
(a study has clones not done: it says how many, first)."""


class _Parser(argparse.ArgumentParser):
    """argparse that ends with one line and status 2 on a bad command line."""

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: {message} (--help explains the options)\n")


class _Version(argparse.Action):
    """--version: the version number and the tree's git description, looked up only when asked
    (git is a process of its own)."""

    def __init__(self, option_strings: Sequence[str], dest: str = argparse.SUPPRESS,
                 default: str = argparse.SUPPRESS, help: str = "print the version and end") -> None:
        super().__init__(option_strings=option_strings, dest=dest, default=default, nargs=0, help=help)

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace, values: object,
                 option_string: Optional[str] = None) -> None:
        sys.stdout.write(version_text(parser.prog) + "\n")
        parser.exit(0)


def _parser() -> argparse.ArgumentParser:
    ap = _Parser(prog="kalventro-report", description=DESCRIPTION,
                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--version", action=_Version)
    ap.add_argument("folders", nargs="*", metavar="FOLDER",
                    help="folder where kalventro ran, or a study folder with clone-NNNNN folders "
                         "(put -- before a folder whose name starts with -)")
    ap.add_argument("--from", dest="from_file", metavar="FILE",
                    help="read more folders from FILE, one a line")
    ap.add_argument("--out", metavar="DIR",
                    help="where the pictures go (default: FOLDER/report for one folder, ./report for several); "
                         "--out=DIR for a name that starts with -")
    ap.add_argument("--summary", action="store_true",
                    help="print the study's summary (the default output): the answer first, then every figure; "
                         "kalventro-ensemble saves exactly this as the study's summary.txt")
    ap.add_argument("--json", action="store_true", help="print the JSON document instead of the summary")
    ap.add_argument("--json-file", metavar="FILE",
                    help="also write the JSON document to FILE (whole or not at all), whatever is printed")
    ap.add_argument("--tables", metavar="DIR",
                    help="also write the tables for analysis into DIR: clones.csv, passages.csv and, for a "
                         "population, objects.csv (UTF-8 CSV, units in the header)")
    ap.add_argument("--progress", action="store_true",
                    help="say on standard error how many folders have been read, every few seconds (the "
                         "default on a terminal, for a study that takes more than a few seconds)")
    ap.add_argument("--format", metavar="KINDS", default="png",
                    help="the pictures' formats, comma-separated: png, pdf, svg (default png)")
    ap.add_argument("--style", choices=sorted(STYLES),
                    help="draw every picture at a journal's column width: single 3.5 in, double 7 in "
                         "(default: each at its own size)")
    ap.add_argument("--svg", action="store_true", help="write SVG pictures beside the others (--format png,svg)")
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
                    help="the runs' total time when shorter than the planet's: a run that reached it "
                         "survived (default: a study folder's clones ran the total_time its "
                         "study-settings.txt gives, other folders the planet's own)")
    ap.add_argument("--encounter-map", metavar="OVALIS",
                    help="only draw the encounter map of one ovalis.in file (see --planet)")
    ap.add_argument("--planet", type=int, default=3, metavar="N",
                    help="the planet of --encounter-map, 1 Mercurio to 8 Neptuno (default 3)")
    ap.add_argument("--compare", nargs=2, metavar=("A", "B"),
                    help="compare two study folders of the same clones at two steps (step_divisor): "
                         "ratios B / A with bootstrap intervals and a verdict per statistic (--json too); "
                         "provisional, and said first, while a study has clones not done")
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
        try:
            kinds = picture_kinds(args.format, args.svg)
        except ReportError as err:
            print(f"kalventro-report: {err}", file=sys.stderr)
            return 2
        return _map_only(args.encounter_map, args.planet, args.out or ".", kinds, "kalventro-report", args.style)
    if args.compare:
        return _compare(args)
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
        if args.summary and args.json:
            raise ReportError("--summary and --json: one or the other is printed (--json-file writes the JSON too)")
        for option, value in (("--json-file", args.json_file), ("--tables", args.tables)):
            if value is not None and not value:
                raise ReportError(f"{option} needs a name")
        kinds = picture_kinds(args.format, args.svg)
        if args.json_file and os.path.isdir(args.json_file):
            raise ReportError(f"--json-file {api.shown_path(args.json_file)} is a folder, not a file")
        progress = ReadProgress() if args.progress or sys.stderr.isatty() else None
        report = api.load_study(folders, args.total_time, origins, args.jobs, progress=progress)
        if progress is not None:
            progress.done()
    except ReportError as err:
        print(f"kalventro-report: {err}", file=sys.stderr)
        return 2
    assert report.provenance is not None
    stamp(report.provenance, ["kalventro-report", *(sys.argv[1:] if argv is None else argv)])
    for warning in report.warnings:
        print(f"kalventro-report: warning: {warning}", file=sys.stderr)
    if not args.no_pictures:
        # One folder given (a run's, or a study's): its pictures beside its files.
        out = args.out or (os.path.join(folders[0], "report") if len(folders) == 1 else "report")
        try:
            report.pictures = make_pictures(out, report, kinds, args.style)
        except ReportError as err:
            print(f"kalventro-report: {err}", file=sys.stderr)
            return 1
        report.picture_folder = api.display_path(out)
    try:
        if args.tables:
            write_tables(args.tables, report)
        if args.json_file:
            write_json_file(args.json_file, report)
    except ReportError as err:
        print(f"kalventro-report: {err}", file=sys.stderr)
        return 1
    if args.json:
        for piece in json_pieces(report):
            sys.stdout.write(piece)
        _print("")
    else:
        _print(text_summary(report, args.clone_table, args.per_clone))
    return 0


def _compare(args: argparse.Namespace) -> int:
    """--compare A B: the comparison printed, its warnings on standard error; the status says
    whether its verdict is provisional (a study is unfinished)."""
    from . import compare

    extra = list(args.folders) + ([f"--from {args.from_file}"] if args.from_file else [])
    if extra:
        print(f"kalventro-report: --compare takes two study folders, A and B: "
              f"{', '.join(api.shown_path(f) for f in extra)} given too (--help explains the options)",
              file=sys.stderr)
        return 2
    try:
        c = compare.compare_studies(args.compare[0], args.compare[1], jobs=args.jobs)
    except ReportError as err:
        print(f"kalventro-report: {err}", file=sys.stderr)
        return 2
    for warning in c.warnings or []:
        print(f"kalventro-report: warning: {warning}", file=sys.stderr)
    if c.provisional:
        print(f"kalventro-report: warning: {c.provisional}: the verdict is provisional", file=sys.stderr)
    sys.stdout.write(compare.comparison_output(c, args.json))
    return compare.PROVISIONAL_STATUS if c.provisional else 0


class ReadProgress:
    """The folders read so far, on standard error, once the reading has taken more than
    PROGRESS_AFTER seconds and then at most every PROGRESS_EVERY: a study of many clones says
    that it is working, a quick one says nothing."""

    def __init__(self, clock: Callable[[], float] = time.monotonic, stream: Optional[IO[str]] = None) -> None:
        self.clock = clock
        self.stream = stream
        self.started = clock()
        self.next = self.started + PROGRESS_AFTER
        self.said = False

    def __call__(self, read: int, total: int) -> None:
        now = self.clock()
        if now < self.next or read >= total:
            return
        self.next = now + PROGRESS_EVERY
        self.said = True
        (self.stream or sys.stderr).write(f"kalventro-report: {read} of {total} folders read, "
                                          f"{_clock(now - self.started)} so far\n")

    def done(self) -> None:
        """Once every folder is read: the estimates follow (a line only when lines came before)."""
        if self.said:
            (self.stream or sys.stderr).write(f"kalventro-report: every folder read in "
                                              f"{_clock(self.clock() - self.started)}; working out the estimates\n")


# The progress of reading a study's folders: said after this many seconds, then at most every
# so many.
PROGRESS_AFTER = 3.0
PROGRESS_EVERY = 10.0


def _clock(seconds: float) -> str:
    s = int(round(seconds))
    return f"{s // 3600}:{s // 60 % 60:02d}:{s % 60:02d}"


def write_json_file(path: str, report: StudyReport) -> None:
    """The JSON document into `path`, whole or not at all (a temporary name beside it, renamed
    into place); ReportError naming the file when it cannot be written."""
    folder = os.path.dirname(path)

    def write(f: IO[str]) -> None:
        for piece in json_pieces(report):
            f.write(piece)
        f.write("\n")

    try:
        if folder:
            os.makedirs(folder, exist_ok=True)
        write_whole(path, write)
    except OSError as err:
        raise ReportError(f"cannot write {api.shown_path(path)}: {err.strerror or err}") from None


def json_pieces(report: StudyReport) -> Iterator[str]:
    """The JSON document, json.dumps(report.to_dict(), indent=1) to the byte, a folder at a time:
    a study's document is never held whole (10 000 folders are some 40 MB of text, and more as
    objects). A value at depth d of json.dumps's indent=1 layout is the value's own layout with
    d spaces after each line end (strings hold no raw line end)."""
    def nested(value: api.JsonValue, depth: int) -> str:
        return json.dumps(value, indent=1, allow_nan=False).replace("\n", "\n" + " " * depth)

    yield "{"
    first = True
    for name in report.json_fields():
        yield ("\n" if first else ",\n") + f' {json.dumps(name)}: '
        first = False
        if name == "folders" and report.folders:
            yield "["
            for k, folder in enumerate(report.folders):
                yield ("\n  " if k == 0 else ",\n  ") + nested(folder.to_dict(), 2)
            yield "\n ]"
        else:
            yield nested(api.to_jsonable(getattr(report, name)), 1)
    yield "\n}"


def picture_kinds(text: str, svg: bool = False) -> List[str]:
    """The picture formats of --format (comma-separated, each once, in order), with SVG added by
    --svg; ReportError naming one that is not a format."""
    kinds: List[str] = []
    for kind in [k.strip().lower() for k in text.split(",")] + (["svg"] if svg else []):
        if kind not in FORMATS:
            raise ReportError(f"--format {text}: {kind or 'an empty name'} is not one of {', '.join(FORMATS)}")
        if kind not in kinds:
            kinds.append(kind)
    return kinds


def _map_only(path: str, number: int, out: str, kinds: Sequence[str], prog: str, style: Optional[str] = None) -> int:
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
        names = pic.writer(out, kinds)
        with pic.use_style(style):
            pic.encounter_map(ov.angle, ov.q_r, PLANETS[number], names("encounter-map"),
                              title=f"Passages of {os.path.basename(os.fsdecode(path))} around "
                                    f"{PLANETS[number].english}")
    except ReportError as err:
        print(f"{prog}: {err}", file=sys.stderr)
        return 1 if isinstance(err, api.PictureError) else 2
    _print(f"encounter map: {api.shown_path(os.path.join(out, 'encounter-map.' + kinds[0]))}")
    return 0


def ovalis_main(argv: Optional[Sequence[str]] = None) -> int:
    """ovalis: the encounter map of an ovalis.in file alone (the viewer the program's banner names)."""
    ap = _Parser(prog="ovalis", description="Draws the encounter map (angle of the minimum-distance "
                 "point against q / R, log scale) of an ovalis.in file into encounter-map.png.")
    ap.add_argument("--version", action=_Version)
    ap.add_argument("file", nargs="?", default="ovalis.in", help="the ovalis.in file (default ./ovalis.in)")
    ap.add_argument("--planet", type=int, default=3, metavar="N", help="1 Mercurio to 8 Neptuno (default 3)")
    ap.add_argument("--out", metavar="DIR", default=".", help="folder of the picture (default .)")
    ap.add_argument("--svg", action="store_true", help="an SVG picture beside the PNG one")
    args = ap.parse_args(argv)
    try:
        return _map_only(args.file, args.planet, args.out, picture_kinds("png", args.svg), "ovalis")
    except BrokenPipeError:
        return 141


def make_pictures(out: str, report: StudyReport, kinds: Sequence[str] = ("png",),
                  style: Optional[str] = None) -> List[str]:
    """Every picture the results allow, into `out`, in each of `kinds` (FORMATS), at `style`'s
    width (pictures.STYLES; None: each at its own size); returns their file names."""
    from . import pictures as pic

    st = report.study
    if st is None:
        return []
    names = pic.writer(out, kinds)
    data = st.pictures
    planet = data.planet
    with pic.use_style(style):
        if data.map_count:
            pic.encounter_density(data.map_cells, data.map_points, data.map_hits, planet, names("encounter-map"))
        if st.population is not None:
            # A population's objects are different orbits: a band over them would mean nothing.
            pic.population_orbits(report.folders, st.population, planet, names("population-orbits"))
        elif data.series:
            pic.orbit_evolution(data.series, planet, names("orbit-evolution"), data.passage_times, data.series_clones)
        if st.self_check.ks_statistic is not None:
            pic.impact_check(st.fractions, st.self_check, names("impact-check"))
        if st.q_over_hill is not None:
            pic.q_over_hill(st.q_over_hill, names("q-over-hill"))
        if st.impact_speeds is not None:
            pic.impact_speeds(st.speeds[0], st.speeds[1], planet, names("impact-speeds"))
        if st.encounter_speeds is not None:
            pic.encounter_speeds(st.encounter_speeds, planet, names("encounter-speeds"))
        if st.radiants_from_sun is not None:
            pic.radiants(st.radiants_from_sun, data.radiant_count, names("radiants"))
        if st.rates_in_time is not None and sum(st.rates_in_time.passages) > 0:
            pic.rates_in_time(st.rates_in_time, planet, names("rates-in-time"))
        if st.target_plane is not None and st.target_plane.with_plane:
            pic.target_plane(st.target_plane, planet, names("target-plane"))
        if st.survival is not None and len(report.folders) > 1:
            pic.survival(st.survival, st.censored_times, names("survival"))
            if st.tau and any(c.outcome in ("collided", "sun", "ejected") for c in st.clones):
                pic.removals(st.clones, st.tau, names("removals"))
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
