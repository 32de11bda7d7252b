"""The report's texts: the study's summary, a folder's runs and estimates, the clone and object
tables. They format what api.load_study returns; the command line (cli) prints them."""
from __future__ import annotations

import os
from typing import Dict, List, Optional, Sequence, Tuple, Union

from . import api, reader
from . import estimates as est
from .api import OpikStart, Population, Ratio, RunReport, Spread, Study, StudyReport, TargetPlane
from .api.answer import Answer
from .planets import PLANETS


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


def per_clone_hint(report: StudyReport) -> List[str]:
    """What the study's text leaves to --per-clone: how many folders have lines left out or notes."""
    left = sum(1 for r in report.folders if r.problems)
    noted = sum(1 for r in report.folders if r.notes or any(run.notes for run in r.runs))
    said = [f"{left} with lines left out" if left else "", f"{noted} with notes" if noted else ""]
    detail = " and ".join(x for x in said if x)
    return [f"each folder's own estimates: --per-clone ({len(report.folders)} folders"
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


# ---------------------------------------------------------------- the study's summary

def _pair(x: Optional[Tuple[Optional[float], Optional[float]]], fmt: str = ".3g", none: str = "no bound") -> str:
    if x is None:
        return "95 %: -"
    lo, hi = x
    return f"95 %: {none if lo is None else format(lo, fmt)} to {none if hi is None else format(hi, fmt)}"


def _clones(n: int) -> str:
    return f"{n} clone{'' if n == 1 else 's'}"


def answer_lines(ans: Answer) -> List[str]:
    """The answer block: the estimate to cite, the direct count beside it, the lives, the model."""
    T = f"T = {ans.total_time:g} yr"
    lines = [f"answer (which estimate to cite and why: {ans.methods}):"]
    c = ans.collision
    if c is None:
        lines.append(f"  collision with {ans.planet}: no estimate (no clone with a time covered)")
    else:
        none = "no passage inside R_H" if c.passages == 0 else "no interval"
        lines += [f"  collision with {ans.planet}, {c.estimate} (the estimate to cite): {c.rate:.3g} /yr ("
                  + (f"{_pair(c.rate_95)}; {c.method})" if c.rate_95 is not None else f"{none})"),
                  f"    probability within {T}: {c.probability:.3g} ("
                  + (f"{_pair(c.probability_95)}; " if c.probability_95 is not None else "")
                  + f"{c.expected:.3g} expected collisions in {_clones(ans.clones)})",
                  "    mean time to collision: " + ("no bound" if c.mean_time is None else f"{c.mean_time:.3g} yr")
                  + (f" ({_pair(c.mean_time_95)})" if c.mean_time_95 is not None else f" ({none})")]
    d = ans.direct
    if d is not None:
        lines.append(f"  check, the direct count: {d.collisions} of {_clones(d.clones)} collided within "
                     f"{ans.total_time:g} yr = {d.fraction:.3g} ({_pair(d.interval)}, {d.method})")
    life = ans.life
    if life is not None:
        survive = f"{life.survivors} of {_clones(life.clones)} survive it"
        if life.median is None:
            lines.append(f"  median life: not resolved: longer than {T} ({survive})")
        else:
            lines.append(f"  median life: {life.median:.4g} yr ({_pair(life.median_95, '.4g', 'not reached')})")
        if life.mean is not None:
            lines.append(f"  mean life: {life.mean:.4g} yr ({_pair(life.mean_95, '.4g')}; every clone removed)")
        else:
            bound = ""
            if life.mean_at_least_constant_rate is not None:
                bound = (f"; at least {life.mean_at_least_constant_rate:.3g} yr (95 %) were removals to go on at the "
                         f"rate seen ({life.removed} in {life.clone_years:g} clone-years)")
            if 2 * life.survivors > life.clones:
                lines.append(f"  mean life: not resolved: longer than {T} ({survive}){bound}")
            else:
                lines.append(f"  mean life: not resolved ({survive}): at least {life.mean_at_least:.4g} yr, "
                             f"the mean within {T}{bound}")
    lines.append(f"  model: {ans.model.line}")
    lines += [f"  caution: {note}" for note in ans.cautions]
    return lines


OUTCOME_LABELS = {"survived": "survived", "collided": "collided with the planet", "sun": "fell into the Sun",
                  "ejected": "ejected", "incomplete": "incomplete", "collided_other": "collided with another planet"}


def settings_lines(record: Dict[str, str], folder: Optional[str]) -> List[str]:
    """The study's settings as its record (study-settings.txt) holds them, every number as
    written there: what was cloned, how many, the planet and the total time; [] for a record
    that lacks what they need."""
    try:
        planet = PLANETS[int(record["planet"])]
        spread = "; starts spread evenly over 0-360 deg" if record.get("spread.posini") == "true" else ""
        for name in ("a", "e", "i", "node", "argper"):
            sigma = record.get(f"spread.{name}", "0")
            if float(sigma) > 0:
                spread += f"; sigma {name} {sigma}"
        step = ""
        if record.get("step_divisor", "1") != "1":
            step = f"; step {record['step']} yr (the planet's divided by {record['step_divisor']})"
        if "planets" in record:
            step += f"; among the planets {record['planets']}"
        planet_line = (f"planet {record['planet']} ({planet.name}), total time {float(record['total_time']):g} yr "
                       f"per clone{step}")
        if record.get("population") == "true":
            left = _left_out(folder)
            where = f"; {left} left out, listed in left-out.txt" if left else ""
            return [f"study: {record['clones']} orbits of {record['orbits']} ({record['orbits_format']}), one clone "
                    f"each (a population{where})", planet_line]
        lines = [] if "orbits" not in record else [
            f"orbit: {record['designation']} from {record['orbits']} ({record['orbits_format']}), at the program's epoch"]
        return lines + [f"study: {record['clones']} clones of a {record['a']} AU, e {record['e']}, i {record['i']}, "
                        f"node {record['node']}, argper {record['argper']}, start {record['posini']} deg{spread}; "
                        f"seed {record['seed']}", planet_line]
    except (KeyError, ValueError):
        return []


def _left_out(folder: Optional[str]) -> int:
    """The orbits a population study left out: the "left out" lines of its left-out.txt."""
    if folder is None:
        return 0
    try:
        with open(os.path.join(folder, "left-out.txt"), "rb") as f:
            return sum(1 for line in f if line.startswith(b"left out "))
    except OSError:
        return 0


def collision_lines(st: Study, total_time: float, moid_note: Optional[str]) -> List[str]:
    """Every collision figure of the study: the direct count, super-sizing, Opik-Wetherill for the
    starting orbits and along the paths, the passages, the Poisson tests and the self-check."""
    lines = ["collision probability with the planet:"]
    d = st.direct
    if d is not None:
        inc = d.incidence
        lines.append(f"  direct: {d.collisions} of {d.clones} clones within {total_time:g} yr = {inc.value:.4f} "
                     f"({_ci(*inc.interval, fmt='.4f')}; {inc.method})")
        if d.rate is not None and d.rate_95 is not None:
            lines.append(f"  direct per year of life: {d.rate:.3g} /yr ({_ci(*d.rate_95)}; "
                         f"{d.collisions} in {d.clone_years:g} clone-years)")
    ss = st.supersizing
    if ss.rate is None:
        lines.append(f"  super-sized Hill sphere: time covered unknown "
                     f"({ss.expected:.3g} expected collisions from {ss.passages} passages)")
    else:
        ci = f" ({_ci(ss.interval.low, ss.interval.high)}, {ss.interval.method})" if ss.interval else ""
        lines.append(f"  super-sized Hill sphere: {ss.rate:.3g} /yr{ci}; {ss.expected:.3g} expected collisions from "
                     f"{ss.passages} passages inside R_H in {ss.span:g} yr")
    lines += [f"    note: {n}" for n in ss.notes]
    if ss.intrinsic is not None:
        line = f"  intrinsic collision probability: {ss.intrinsic:.3g} km^-2 yr^-1 (super-sizing)"
        if st.opik_path is not None:
            line += f", {st.opik_path.intrinsic:.3g} (Opik-Wetherill along the paths)"
        if st.opik_start is not None:
            line += f", {st.opik_start.intrinsic:.3g} (starting orbits)"
        lines.append(line)
    s = st.opik_start
    if s is not None:
        lo, hi = f"{s.inclination_min:.3g}", f"{s.inclination_max:.3g}"
        lines.append(f"  Opik-Wetherill for each clone's starting a, e and mutual i (mean of {s.clones} clones; "
                     f"mutual i {lo if lo == hi else f'{lo} to {hi}'} deg): {s.rate:.3g} /yr with focusing "
                     f"({s.rate_intrinsic:.3g} without); passages inside R_H {s.hill_rate:.3g} /yr")
    p = st.opik_path
    if p is not None:
        lines.append(f"  Opik-Wetherill along the paths ({p.lines} lines of evolorb.txt, time-weighted): {p.rate:.3g} "
                     f"/yr with focusing ({p.rate_intrinsic:.3g} without); passages inside R_H {p.hill_rate:.3g} /yr")
        lines.append(f"  MOID below R_H {100 * p.moid_below_hill:.3g} % of the time (uniform argument of perihelion "
                     f"and node: {100 * p.moid_below_hill_uniform:.3g} %)" + (f"; {moid_note}" if moid_note else ""))
    if st.passage_rate is not None:
        ratios = [f"{r.ratio:.3g} ({name})" for r, name in ((st.passages_start, "starting orbits"),
                                                            (st.passages_path, "along the paths"))
                  if r is not None and r.ratio is not None]
        lines.append(f"  passages inside R_H observed: {st.passage_rate:.3g} /yr"
                     + (f"; observed/predicted {', '.join(ratios)}" if ratios else ""))
    for name, t in (("super-sizing", st.test_supersizing), ("Opik-Wetherill along the paths", st.test_opik_path),
                    ("Opik-Wetherill for the starting orbits", st.test_opik_start)):
        if t is not None:
            lines.append(f"  Poisson test: {t.observed} direct collisions against {t.expected:.3g} expected by {name}: "
                         f"p = {t.p_value:.3g}")
    sc = st.self_check
    if sc.ks_statistic is not None:
        lines.append(f"  self-check b^2/b_H^2 uniform: KS D = {sc.ks_statistic:.3f}, p = {_g(sc.p_value, '.3g')} "
                     f"({sc.n} passages): the passages' cumulative share of b^2/b_H^2 departs from the uniform "
                     f"law's by at most {100 * sc.ks_statistic:.2g} %")
        if sc.p_value is not None and sc.p_value < 0.01 and sc.n >= CLUSTERED_FROM:
            lines.append(f"    note: passages come in clusters while the MOID stays small, so at {sc.n} passages "
                         "a small distance gives a small p-value; D's size says how far from uniform they are")
    lines += target_plane_lines(st.target_plane)
    return lines


def target_plane_lines(tp: Optional[TargetPlane]) -> List[str]:
    """The target plane's estimate (the share of passages inside the capture radius, against
    super-sizing's mean share of the same passages) and its check of |xi| against the MOID."""
    if tp is None or not tp.with_plane or tp.fraction_inside_95 is None or tp.supersizing_fraction is None:
        return []
    lo, hi = tp.fraction_inside_95
    return [f"  target plane: {tp.inside_capture} of {tp.with_plane} passages inside the capture radius b_c = "
            f"{tp.fraction_inside:.3g} (95 %: {lo:.3g} to {hi:.3g}, Wilson); super-sizing's mean share of the same "
            f"passages {tp.supersizing_fraction:.3g}",
            f"  target plane: |xi| at least the MOID of the evolution line before the passage (less its change to "
            f"the next line) for {tp.moid_holds} of {tp.moid_checked} passages"]


def survival_lines(st: Study) -> List[str]:
    km = st.survival
    if km is None:
        return []
    lo, hi = km.median_ci
    median = ("median not reached (more than half survive)" if km.median is None else
              f"median {km.median:.4g} yr (95 %: {_g(lo) if lo is not None else 'not reached'} to "
              f"{_g(hi) if hi is not None else 'not reached'})")
    return ["lives (Kaplan-Meier; survivors censored at their end):",
            f"  {km.n} clones, {km.events} removed; {median}",
            f"  restricted mean life to {km.tau:g} yr: {km.rmst:.4g} yr ({_ci(*km.rmst_ci, fmt='.4g')})"]


# The objects listed one by one in the summary; the tables (--tables, --clone-table) and the
# JSON document hold them all.
OBJECTS_LISTED = 30


def population_summary_lines(pop: Population) -> List[str]:
    """A population's spread over its objects: the two estimates' means, intervals and quantiles
    in a table, then the objects one by one (the first OBJECTS_LISTED)."""
    lines = [f"population: {pop.objects} objects, one clone each; collision rate per object (/yr):",
             (f"  {'':<34} {'mean':<9} {'95 % (bootstrap)':<22}" + "".join(f" {100 * q:7g} %" for q in pop.levels))]
    for label, sp in (("super-sized Hill sphere, each life", pop.supersizing),
                      ("Opik-Wetherill, starting orbits", pop.opik_start)):
        ci = f"{sp.mean_95[0]:.3g} to {sp.mean_95[1]:.3g}" if sp.mean_95 is not None else "-"
        line = f"  {label:<34} {_g(sp.mean, '.3g'):<9} {ci:<22}" + "".join(f" {q:9.3g}" for q in sp.quantiles or [])
        if sp.without > 0:
            line += f"  ({sp.without} without a value)"
        lines.append(line.rstrip())
    for label, sp in (("super-sized Hill sphere", pop.supersizing), ("Opik-Wetherill", pop.opik_start)):
        if sp.minimum is not None and sp.maximum is not None:
            lines.append(f"  {label}: {sp.objects} objects with a value, {sp.zeros} at 0; from {sp.minimum:.3g} "
                         f"to {sp.maximum:.3g} /yr")
    lines.append("  by object: designation, outcome, end (yr), super-sizing and Opik-Wetherill (/yr)")
    for o in pop.by_object[:OBJECTS_LISTED]:
        lines.append(f"    {o.designation or '-':<28} {o.outcome:<9} {_g(o.end, '.2f'):>12} "
                     f"{_g(o.supersizing, '.3g'):>10} {_g(o.opik_start, '.3g'):>10}")
    if len(pop.by_object) > OBJECTS_LISTED:
        lines.append(f"    ... and {len(pop.by_object) - OBJECTS_LISTED} more in objects.csv (--tables), --clone-table "
                     "and the JSON document (study.population.by_object)")
    return lines


def problem_lines(report: StudyReport) -> List[str]:
    problems = [p for f in report.folders for p in f.problems]
    if not problems:
        return []
    return [f"lines left out of the clones' files: {len(problems)}"] + [f"  {p}" for p in problems[:5]]


def picture_line(report: StudyReport) -> List[str]:
    """The pictures written: inside the study folder given, named from it (report/survival.png),
    so that the summary reads the same wherever the command ran; elsewhere by their path."""
    if not report.pictures:
        return []
    folder = report.picture_folder or ""
    inside = report.study_folder is not None and os.path.normpath(folder) == os.path.normpath(
        os.path.join(api.display_path(report.study_folder), "report"))
    base = "report" if inside else folder
    return ["pictures: " + ", ".join(os.path.join(base, p) for p in report.pictures)]


def planet_lines(st: Study) -> List[str]:
    """A study among several planets: each planet's passages inside its Hill radius, the
    collisions super-sizing expects from them and the rate per year of life, beside the clones
    that hit it; [] for a study of its planet alone."""
    if not st.by_planet:
        return []
    lines = ["by planet (super-sized Hill sphere over each planet's own passages; the clones' lives end at "
             "any collision, a fall into the Sun or an ejection):"]
    for p in st.by_planet:
        rate = f"{p.rate:.3g} /yr" if p.rate is not None else "no rate"
        lines.append(f"  {p.planet:<8} {p.passages:>7} passages inside R_H, {p.expected:.3g} expected collisions "
                     f"({rate}); collided {p.collided} of {p.clones}")
    return lines


def study_summary(report: StudyReport) -> List[str]:
    """The study's summary: the answer, the settings, the outcomes, every collision figure, the
    lives and, for a population, the spread over its objects."""
    st, ans = report.study, report.answer
    if st is None or ans is None:
        return []
    lines = answer_lines(ans)
    if report.record is not None:
        lines += settings_lines(report.record, report.study_folder)
    other = f"; {st.skipped_other_planet} folders of another planet left out" if st.skipped_other_planet else ""
    lines.append(f"clones: {st.folders} of {st.planet}, {st.with_end_time} with an end time{other}")
    lines.append("outcomes (95 % Wilson intervals):")
    for o in st.outcomes:
        label = f"collided with {o.planet}" if o.planet is not None else OUTCOME_LABELS.get(o.kind, o.kind)
        lines.append(f"  {label:<24} {o.count:>5} of {o.n} = {o.fraction:.4f} "
                     f"(95 %: {o.wilson95[0]:.4f} to {o.wilson95[1]:.4f})")
    lines += planet_lines(st)
    lines += collision_lines(st, ans.total_time, ans.model.moid_note)
    lines += survival_lines(st)
    if st.population is not None:
        lines += population_summary_lines(st.population)
    return lines


def text_summary(report: StudyReport, table: bool = False, per_clone: bool = False) -> str:
    """The summary: the answer first, then for a study (several folders) the study's figures,
    each folder's block with `per_clone`, the one-line-a-clone table (and a population's
    objects) with `table`; for one folder its runs and estimates. The pictures last."""
    lines: List[str] = []
    study = report.study is not None and len(report.folders) > 1
    if study:
        lines += study_summary(report)
        if not per_clone:
            lines += per_clone_hint(report)
        lines += problem_lines(report)
    elif report.answer is not None:
        lines += answer_lines(report.answer)
    if per_clone or not study:
        for res in report.folders:
            lines += run_text(res)
    if report.study is not None and table:
        lines += clone_table(report.study)
        if report.study.population is not None:
            lines += population_text(report.study.population, report.study.planet)
    lines += picture_line(report)
    return "\n".join(lines)
