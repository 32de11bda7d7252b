"""How each run ended and when, and the survival of many runs: the outcome and end time of one
run, whether evolorb.txt and ovalis.in belong to it, Kaplan-Meier survival and the cumulative
incidence of each way a run ends.
"""
from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import List, Optional, Sequence, Tuple

import numpy as np

from ..reader import Evolution, Ovalis, Run
from ..stats import Z95, wilson95
from .distances import ZERO_Q_R


# ---------------------------------------------------------------- per-run outcome and end time

@dataclass
class Outcome:
    kind: str                       # survived, incomplete, collided, collided_other, sun, ejected
    end: Optional[float] = None     # removal or censoring time (yr); None when the files do not say
    bracket: Optional[Tuple[float, float]] = None  # (earliest, latest) end time (yr)
    censored: bool = True           # True when the asteroid was still there at `end`
    notes: List[str] = field(default_factory=list)
    # The planet the asteroid hit (its number), when it hit one: the run's own ("collided") or,
    # in a run among several planets, another ("collided_other").
    planet_hit: Optional[int] = None


def run_outcome(run: Run, evolution: Optional[Evolution] = None,
                ovalis: Optional[Ovalis] = None, total_time: Optional[float] = None) -> Outcome:
    """Outcome of one register run; `evolution` and `ovalis` only for the run that wrote them.
    `total_time` is the run's total time when shorter than the planet's (a study's).

    An event line (fall into the Sun, ejection) carries no time: with evolorb.txt the removal lies
    after the last evolution line and no later than the next output time, and the midpoint is
    taken as the removal time. A collision with the planet leaves only its encounter line (q / R
    below 1), the run's last passage, whose time is the removal time. A passage printed as q / R =
    1.0 is ambiguous (0.95 to 1.05) and is decided by the unrounded value in ovalis.in when there is
    one; otherwise it is not taken as a collision and a note says so."""
    out = Outcome("survived")
    planet = run.planet
    if run.events:
        out.kind = run.events[0]
        out.censored = False
        if len(run.events) > 1:
            out.notes.append(f"{len(run.events)} event lines in one run; the first one is used")
    elif len(run.passages):
        last = run.passages[-1]
        q_r = last.q_r
        if q_r == 1.0 and ovalis is not None and len(ovalis.q_r) == len(run.passages):
            q_r = float(ovalis.q_r[-1])
        if q_r < 1.0:
            # Each passage is the passage of the planet its line names: among several planets
            # the asteroid may hit another than the run's own.
            out.kind = "collided" if planet is None or last.planet == planet.number else "collided_other"
            out.planet_hit = last.planet
            out.censored = False
            out.end = last.t
            out.bracket = (last.t, last.t)
        elif q_r == 1.0:
            out.notes.append(f"last passage (line {last.line}) printed as q/R = 1.0: may have been a collision")
    if evolution is None or not len(evolution.t) or planet is None:
        if out.kind in ("sun", "ejected"):
            out.notes.append("removal time unknown without this run's evolorb.txt")
        elif out.kind == "survived":
            out.notes.append("end time unknown without this run's evolorb.txt")
        return out
    t_last = float(evolution.t[-1])
    run_end = planet.total_time if total_time is None else min(total_time, planet.total_time)
    if out.kind in ("sun", "ejected"):
        out.bracket = (t_last, t_last + planet.output_interval)
        out.end = 0.5 * (out.bracket[0] + out.bracket[1])
    elif out.kind in ("collided", "collided_other"):
        assert out.end is not None
        if not t_last <= out.end <= t_last + planet.output_interval:
            out.notes.append("collision time lies outside the last output interval of evolorb.txt")
    elif t_last >= run_end:
        out.end = run_end
        out.bracket = (run_end, run_end)
    else:
        out.kind = "incomplete"
        last_seen = max([t_last] + ([float(run.passages.t.max())] if len(run.passages) else []))
        out.end = last_seen
        out.bracket = (last_seen, run_end)
        out.notes.append(f"run stopped before its end ({run_end:g} yr): counted as surviving to {last_seen:g} yr")
    return out


def evolution_matches(run: Run, evolution: Evolution) -> bool:
    """True when evolorb.txt starts with this run's asteroid: time 0, its planet, its a and e."""
    if not len(evolution.t) or run.planet is None or "a" not in run.header or "e" not in run.header:
        return False
    return bool(evolution.t[0] == 0.0 and evolution.planet[0] == run.planet.number
                and abs(evolution.a[0] - run.header["a"]) <= 1e-3 * max(1.0, abs(run.header["a"]))
                and abs(evolution.e[0] - run.header["e"]) <= 1e-3)


def ovalis_matches(run: Run, ovalis: Ovalis) -> bool:
    """True when ovalis.in holds this run's passages: same count, same q / R to the register's
    rounding (ZERO_Q_R either way)."""
    return bool(len(ovalis.q_r) == len(run.passages) > 0
                and np.all(np.abs(ovalis.q_r - run.passages.q_r) <= ZERO_Q_R + 1e-9))


# ---------------------------------------------------------------- Kaplan-Meier

@dataclass(kw_only=True)
class Survival:
    times: List[float]      # distinct removal times (yr)
    at_risk: List[int]      # runs still there just before each time
    removed: List[int]      # runs removed at each time
    s: List[float]          # survival just after each time
    se: List[float]         # Greenwood standard error of s
    low: List[float]        # 95 % log-log band of s
    high: List[float]
    median: Optional[float]
    median_ci: Tuple[Optional[float], Optional[float]]  # None where the band does not cross 1/2
    tau: float              # the restricted mean runs to this time (yr)
    rmst: float             # restricted mean survival time (yr)
    rmst_ci: Tuple[float, float]  # 95 % interval, within [0, tau]
    n: int
    events: int


def kaplan_meier(times: Sequence[float], removed: Sequence[bool], tau: Optional[float] = None,
                 z: float = Z95) -> Survival:
    """Product-limit survival of runs with end `times`, `removed` True for a removal and False for a
    censored run (still there at its end). A censored run at a removal time is counted at risk at
    that time. Greenwood's variance for S, the band on log(-log S) (it stays inside [0, 1] and
    is right where S is near 0 or 1); the restricted mean to tau (default the latest time) is
    the area under S, its variance sum_j A_j^2 d_j / (n_j (n_j - d_j)) with A_j the area from t_j to tau.
    Sorting makes it n log n."""
    t = np.asarray(times, dtype=float)
    d = np.asarray(removed, dtype=bool)
    if tau is None:
        tau = float(t.max()) if len(t) else 0.0
    ev_times, d_j = np.unique(t[d], return_counts=True)
    sorted_t = np.sort(t)
    n_j = (len(t) - np.searchsorted(sorted_t, ev_times, side="left")).astype(float)
    d_j = d_j.astype(float)
    s = np.cumprod(1 - d_j / n_j)
    with np.errstate(divide="ignore", invalid="ignore"):
        g = np.cumsum(np.where(n_j > d_j, d_j / (n_j * (n_j - d_j)), np.inf))
        # Once every run at risk is removed S is 0 and so is its error.
        se = np.where(s == 0, 0.0, s * np.sqrt(np.where(np.isfinite(g), g, 0.0)))
        spread = z * np.sqrt(np.where(np.isfinite(g), g, 0.0)) / np.abs(np.log(s))
        low = np.where((s > 0) & (s < 1), s ** np.exp(spread), s)
        high = np.where((s > 0) & (s < 1), s ** np.exp(-spread), s)

    median = next((float(u) for u, v in zip(ev_times, s) if v <= 0.5), None)
    lo = next((float(u) for u, v in zip(ev_times, low) if v <= 0.5), None)
    hi = next((float(u) for u, v in zip(ev_times, high) if v <= 0.5), None)

    # Area under the step function from 0 to tau, and from each removal time to tau.
    before = ev_times < tau
    knots = np.concatenate([[0.0], ev_times[before], [tau]])
    level = np.concatenate([[1.0], s[before]])
    area = level * np.diff(knots)
    rmst = float(area.sum())
    after = np.cumsum(area[::-1])[::-1]         # area from knots[k] to tau
    a_j = after[1:len(ev_times[before]) + 1]
    ok = n_j[before] > d_j[before]
    var = float(np.sum(np.where(ok, a_j ** 2 * d_j[before] / np.where(ok, n_j[before] * (n_j[before] - d_j[before]), 1.0), 0.0)))
    half = z * math.sqrt(var)
    return Survival(times=[float(u) for u in ev_times], at_risk=n_j.astype(int).tolist(),
                    removed=d_j.astype(int).tolist(), s=s.tolist(), se=se.tolist(), low=low.tolist(),
                    high=high.tolist(), median=median, median_ci=(lo, hi), tau=tau, rmst=rmst,
                    rmst_ci=(max(0.0, rmst - half), min(tau, rmst + half)), n=len(t), events=int(d.sum()))


# ---------------------------------------------------------------- competing risks

@dataclass
class Incidence:
    kind: str               # collided, sun, ejected
    count: int              # runs that ended this way
    value: float            # cumulative incidence at tau
    se: Optional[float]     # delta-method standard error
    interval: Tuple[float, float]
    method: str


def cumulative_incidence(times: Sequence[float], kinds: Sequence[Optional[str]], tau: float,
                         kind: str, z: float = Z95) -> Incidence:
    """Share of runs that end by `kind` within tau when the other ways of ending compete with it
    and some runs are stopped early (Aalen-Johansen: sum over removal times of S(t-) d_k / n).

    When no run was stopped before tau this is the plain fraction count / n, and its interval is
    Wilson's; otherwise the delta-method variance (Marubini and Valsecchi) on the log(-log) scale."""
    t = np.asarray(times, dtype=float)
    kind_arr = np.array([k if k is not None else "" for k in kinds])
    removed = kind_arr != ""
    count = int(np.sum((kind_arr == kind) & (t <= tau)))
    n = len(t)
    if n == 0:
        return Incidence(kind, 0, 0.0, None, (0.0, 1.0), "no runs")
    if not np.any(~removed & (t < tau)):
        return Incidence(kind, count, count / n, math.sqrt(count * (n - count) / n ** 3),
                         wilson95(count, n), "fraction of runs (Wilson interval)")
    ev = np.unique(t[removed & (t <= tau)])
    sorted_t = np.sort(t)
    n_j = (n - np.searchsorted(sorted_t, ev, side="left")).astype(float)
    # Removals (of any kind, and of this kind) at each removal time, counted in one pass.
    at = np.searchsorted(ev, t)
    found = (at < len(ev)) & (ev[np.minimum(at, len(ev) - 1)] == t) if len(ev) else np.zeros(n, dtype=bool)
    d_j = np.bincount(at[found & removed], minlength=len(ev)).astype(float)
    dk_j = np.bincount(at[found & (kind_arr == kind)], minlength=len(ev)).astype(float)
    s_after = np.cumprod(1 - d_j / n_j)
    s_before = np.concatenate([[1.0], s_after[:-1]])
    f = np.cumsum(s_before * dk_j / n_j)
    value = float(f[-1]) if len(f) else 0.0
    with np.errstate(divide="ignore", invalid="ignore"):
        diff = value - f
        var = float(np.sum(np.where(n_j > d_j, diff ** 2 * d_j / (n_j * (n_j - d_j)), 0.0)
                           + s_before ** 2 * dk_j * (n_j - dk_j) / n_j ** 3
                           - 2 * diff * s_before * dk_j / (n_j * n_j)))
    se = math.sqrt(max(var, 0.0))
    if 0 < value < 1 and se > 0:
        spread = z * se / (value * abs(math.log(value)))
        interval = (value ** math.exp(spread), value ** math.exp(-spread))
    else:
        interval = (value, value)
    return Incidence(kind, count, value, se, interval, "Aalen-Johansen, log(-log) interval")
