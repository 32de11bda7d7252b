"""kalventro-report: the command line."""
import argparse
import json
import math
import os
import sys
from dataclasses import asdict

from . import estimates as est
from . import reader

DESCRIPTION = """\
Turns the folder(s) of kalventro runs into estimates and pictures.

Each FOLDER is where kalventro ran: encuentros.txt (the register, required), evolorb.txt and
ovalis.in (the last run's orbit evolution and passages, optional). The register may hold many runs
appended over time; the folder's evolorb.txt and ovalis.in belong to its last run ("this run").

For every run of every register: passages inside the Hill radius, the closest one, the outcome
(survived, collided with the planet, fell into the Sun, ejected). For this run of each folder:
  - its end time, from evolorb.txt (a fall into the Sun or an ejection carries no time: it lies
    between the last evolution line and the next output time, and the midpoint is used);
  - the collision probability per year by super-sizing the Hill sphere: every passage inside R_H
    stands for impact parameters spread uniformly over the disc b < b_H, so it would have hit with
    chance (sigma R / b_H)^2, both radii focused with the passage's speed at infinity (taken from
    its q and speed at q), R_H at the planet's distance from the Sun at that moment (the limit
    the simulator recorded with); the sum over passages, divided by the time covered, with a
    Poisson error from the number of passages;
  - the Opik-Wetherill probability for the starting a, e and mutual inclination against the
    planet's orbit (uniform mean anomalies, argument of perihelion and node), with focusing,
    and the rate of passages inside R_H it predicts;
  - a self-check: with random impact parameters b^2 / b_H^2 is uniform on [0, 1]; the
    Kolmogorov-Smirnov distance and p-value (20 passages at least).
With several folders (one run each, as an ensemble of clones writes them): the pooled super-sizing
probability, and the mean life: Kaplan-Meier survival with runs that reached their end (or were
stopped early) counted as censored, its median and the restricted mean with 95 % intervals.

Pictures (PNG, and SVG with --svg) go to --out: encounter-map (ovalis.in), orbit-evolution
(evolorb.txt), impact-check (cumulative b^2 / b_H^2 against uniform) and, with several folders,
survival. Lines that do not have their expected layout are reported with their line number and
left out. Exit status: 0, or 2 when a folder has no encuentros.txt."""


def analyse_folder(folder):
    path = os.path.join(folder, "encuentros.txt")
    register = reader.read_register(path)
    problems = list(register.problems)
    notes = []
    evolution = ovalis = None
    ev_path = os.path.join(folder, "evolorb.txt")
    ov_path = os.path.join(folder, "ovalis.in")
    this = register.runs[-1] if register.runs else None
    if os.path.exists(ev_path):
        evolution = reader.read_evolution(ev_path)
        problems += evolution.problems
        if this is not None and not est.evolution_matches(this, evolution):
            notes.append("evolorb.txt does not start with the register's last asteroid: not used")
            evolution = None
    if os.path.exists(ov_path):
        ovalis = reader.read_ovalis(ov_path)
        problems += ovalis.problems
        if this is not None and not est.ovalis_matches(this, ovalis):
            if ovalis.q_r:
                notes.append("ovalis.in does not hold the last run's passages (a run without passages "
                             "leaves the older file): not used")
            ovalis = None
    runs = []
    for k, run in enumerate(register.runs):
        last = run is this
        out = est.run_outcome(run, evolution if last else None, ovalis if last else None)
        closest = min(run.passages, key=lambda p: p.q_r) if run.passages else None
        runs.append({"run": k + 1, "line": run.line, "planet": run.planet_name, "header": run.header,
                     "passages": len(run.passages),
                     "closest": None if closest is None else {"t": closest.t, "q_over_R": closest.q_r,
                                                              "v_kms": closest.v, "line": closest.line},
                     "outcome": out.kind, "end": out.end, "end_bracket": out.bracket,
                     "censored": out.censored, "notes": out.notes})
    result = {"folder": folder, "runs": runs, "notes": notes,
              "problems": [str(p) for p in problems], "this_run": None}
    if this is None:
        notes.append("the register holds no run")
        return result, None, evolution, ovalis
    out = runs[-1]
    planet = this.planet
    this_result = {"run": len(runs), "outcome": out["outcome"], "end": out["end"],
                   "end_bracket": out["end_bracket"], "censored": out["censored"], "passages": len(this.passages)}
    if planet is None:
        notes.append("planet unknown (header line malformed): no physical estimates")
    else:
        this_result["planet"] = {"number": planet.number, "name": planet.name, "hill_AU": planet.hill,
                                 "radius_AU": planet.radius}
        ss = est.supersizing(this.passages, planet, out["end"])
        this_result["supersizing"] = asdict(ss)
        if all(k in this.header for k in ("a", "e", "i", "node")):
            op = est.opik(this.header, planet)
            this_result["opik"] = asdict(op)
        sc = est.self_check(this.passages, planet)
        this_result["self_check"] = {"n": sc.n, "ks_statistic": sc.statistic, "p_value": sc.pvalue}
        this_result["_fractions"] = sc.fractions
    result["this_run"] = this_result
    return result, this, evolution, ovalis


def pooled(results, runs):
    """Estimates over several folders with the same planet: super-sizing and Kaplan-Meier."""
    first = next((r for r in runs if r is not None and r.planet is not None), None)
    if first is None:
        return None
    planet = first.planet
    same = [(res, run) for res, run in zip(results, runs)
            if run is not None and run.planet is planet]
    passages, span, known = [], 0.0, 0
    times, removed = [], []
    for res, run in same:
        tr = res["this_run"]
        if tr["end"] is None:
            continue
        known += 1
        span += tr["end"]
        passages += run.passages
        times.append(tr["end"])
        removed.append(not tr["censored"])
    out = {"planet": planet.name, "folders": len(same), "with_end_time": known,
           "skipped_other_planet": len(results) - len(same)}
    out["supersizing"] = asdict(est.supersizing(passages, planet, span))
    sc = est.self_check(passages, planet)
    out["self_check"] = {"n": sc.n, "ks_statistic": sc.statistic, "p_value": sc.pvalue}
    out["_fractions"] = sc.fractions
    if times:
        km = est.kaplan_meier(times, removed, tau=max(times))
        out["survival"] = asdict(km)
        out["_censored"] = [t for t, r in zip(times, removed) if not r]
    return out


def _g(x, fmt=".4g"):
    return "-" if x is None else format(x, fmt)


def text_summary(results, pool):
    lines = []
    for res in results:
        lines.append(f"== {res['folder']}")
        for r in res["runs"]:
            c = r["closest"]
            closest = "none" if c is None else f"q/R {c['q_over_R']:g} at {c['t']:g} yr"
            end = "" if r["end"] is None else f", end {r['end']:g} yr"
            if r["end_bracket"] and r["end_bracket"][0] != r["end_bracket"][1]:
                end += f" (between {r['end_bracket'][0]:g} and {r['end_bracket'][1]:g})"
            lines.append(f"run {r['run']} ({r['planet']}): {r['passages']} passages inside R_H, "
                         f"closest {closest}, {r['outcome']}{end}")
            lines += [f"  note: {n}" for n in r["notes"]]
        tr = res["this_run"]
        if tr and "supersizing" in tr:
            ss = tr["supersizing"]
            lines.append(f"this run (run {tr['run']}):")
            if ss["rate"] is not None:
                err = "" if ss["rate_err"] is None else f" +- {ss['rate_err']:.3g}"
                lines.append(f"  collision probability, super-sized Hill sphere: {ss['rate']:.3g}{err} /yr "
                             f"({ss['expected']:.3g} expected collisions from {ss['passages']} passages "
                             f"in {ss['span']:g} yr)")
                lines.append(f"  passages inside R_H: {ss['passages'] / ss['span']:.3g} /yr")
            else:
                lines.append(f"  collision probability: time covered unknown "
                             f"({ss['expected']:.3g} expected collisions from {ss['passages']} passages)")
            lines += [f"  note: {n}" for n in ss["notes"]]
            if "opik" in tr:
                op = tr["opik"]
                lines.append(f"  Opik-Wetherill (a, e, mutual i {op['inclination']:.3g} deg): "
                             f"{op['rate']:.3g} /yr with focusing ({op['rate_intrinsic']:.3g} without); "
                             f"passages inside R_H {op['hill_rate']:.3g} /yr")
            sc = tr["self_check"]
            if sc["ks_statistic"] is None:
                lines.append(f"  self-check: {sc['n']} passages, fewer than 20: skipped")
            else:
                lines.append(f"  self-check b^2/b_H^2 uniform: KS D = {sc['ks_statistic']:.3f}, "
                             f"p = {sc['p_value']:.3g} ({sc['n']} passages)")
        lines += [f"note: {n}" for n in res["notes"]]
        if res["problems"]:
            lines.append(f"{len(res['problems'])} lines left out:")
            lines += [f"  {p}" for p in res["problems"]]
    if pool:
        lines.append(f"== all {pool['folders']} folders ({pool['planet']}; "
                     f"{pool['with_end_time']} with an end time)")
        ss = pool["supersizing"]
        if ss["rate"] is not None:
            err = "" if ss["rate_err"] is None else f" +- {ss['rate_err']:.3g}"
            lines.append(f"  collision probability, super-sized: {ss['rate']:.3g}{err} /yr "
                         f"({ss['passages']} passages in {ss['span']:g} yr)")
        sc = pool["self_check"]
        if sc["ks_statistic"] is not None:
            lines.append(f"  self-check: KS D = {sc['ks_statistic']:.3f}, p = {sc['p_value']:.3g} ({sc['n']} passages)")
        if "survival" in pool:
            km = pool["survival"]
            lo, hi = km["median_ci"]
            lines.append(f"  Kaplan-Meier: {km['n']} runs, {km['events']} removed; median "
                         f"{_g(km['median'])} yr (95 %: {_g(lo)} to {_g(hi)}); restricted mean to "
                         f"{km['tau']:g} yr: {km['rmst']:.4g} yr (95 %: {km['rmst_ci'][0]:.4g} to "
                         f"{km['rmst_ci'][1]:.4g})")
    return "\n".join(lines)


def _clean(obj):
    """JSON-ready copy: private keys dropped, infinities and NaN as null."""
    if isinstance(obj, dict):
        return {k: _clean(v) for k, v in obj.items() if not k.startswith("_")}
    if isinstance(obj, (list, tuple)):
        return [_clean(v) for v in obj]
    if isinstance(obj, float) and not math.isfinite(obj):
        return None
    return obj


def main(argv=None):
    ap = argparse.ArgumentParser(prog="kalventro-report", description=DESCRIPTION,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("folders", nargs="+", metavar="FOLDER", help="folder where kalventro ran")
    ap.add_argument("--out", metavar="DIR",
                    help="where the pictures go (default: FOLDER/report for one folder, ./report for several)")
    ap.add_argument("--json", action="store_true", help="print the results as JSON instead of the summary")
    ap.add_argument("--svg", action="store_true", help="write SVG pictures beside the PNG ones")
    ap.add_argument("--no-pictures", action="store_true", help="write no pictures")
    args = ap.parse_args(argv)

    results, runs, evols, ovals = [], [], [], []
    for folder in args.folders:
        if not os.path.exists(os.path.join(folder, "encuentros.txt")):
            print(f"kalventro-report: no encuentros.txt in {folder}", file=sys.stderr)
            return 2
        res, run, ev, ov = analyse_folder(folder)
        results.append(res)
        runs.append(run)
        evols.append(ev)
        ovals.append(ov)
    pool = pooled(results, runs) if len(args.folders) > 1 else None

    pictures = []
    if not args.no_pictures:
        pictures = make_pictures(args, results, runs, evols, ovals, pool)
    if args.json:
        print(json.dumps(_clean({"folders": results, "pooled": pool, "pictures": pictures}), indent=1))
    else:
        print(text_summary(results, pool))
        if pictures:
            print("pictures: " + ", ".join(pictures))
    return 0


def make_pictures(args, results, runs, evols, ovals, pool):
    from . import pictures as pic

    out = args.out or (os.path.join(args.folders[0], "report") if len(args.folders) == 1 else "report")
    os.makedirs(out, exist_ok=True)
    exts = ["png"] + (["svg"] if args.svg else [])
    made = []

    def paths(name):
        ps = [os.path.join(out, f"{name}.{x}") for x in exts]
        made.extend(ps)
        return ps

    planet = next((r.planet for r in runs if r is not None and r.planet is not None), None)
    if planet is None:
        return made
    sel = [k for k, r in enumerate(runs) if r is not None and r.planet is planet]
    q_r = [q for k in sel if ovals[k] is not None for q in ovals[k].q_r]
    ang = [a for k in sel if ovals[k] is not None for a in ovals[k].angle]
    if q_r:
        pic.encounter_map(ang, q_r, planet, paths("encounter-map"))
    series = [evols[k] for k in sel if evols[k] is not None]
    if series:
        times = [p.t for p in runs[sel[0]].passages] if len(series) == 1 else None
        pic.orbit_evolution(series, planet, paths("orbit-evolution"), times)
    source = pool if pool else results[0]["this_run"]
    if source and source.get("_fractions") and source["self_check"]["ks_statistic"] is not None:
        sc = est.SelfCheck(source["self_check"]["n"], source["self_check"]["ks_statistic"],
                           source["self_check"]["p_value"], source["_fractions"])
        pic.impact_check(sc.fractions, sc, paths("impact-check"))
    if pool and "survival" in pool:
        km = est.Survival(**pool["survival"])
        pic.survival(km, pool["_censored"], paths("survival"))
    return made


if __name__ == "__main__":
    sys.exit(main())
