"""Estimates from a run's files: outcome and end time, collision probability by super-sizing the
Hill sphere, the Opik-Wetherill analytic probability, the impact-parameter self-check, and
Kaplan-Meier survival over many runs.

Units: AU, yr, AU/yr and AU^3/yr^2 inside; km/s and degrees only where the files carry them.
"""
import math
from dataclasses import dataclass, field
from typing import List, Optional

import numpy as np

from .planets import GM_SUN, KMS

# The register writes speeds above this as this (km/s): such a speed is a lower bound only.
SPEED_CLAMP = 99.99


# ---------------------------------------------------------------- per-run outcome and end time

@dataclass
class Outcome:
    kind: str                       # survived, incomplete, collided, sun, ejected
    end: Optional[float] = None     # removal or censoring time (yr); None when the files do not say
    bracket: Optional[tuple] = None # (earliest, latest) end time (yr) when it is only bracketed
    censored: bool = True           # True when the asteroid was still there at `end`
    notes: List[str] = field(default_factory=list)


def run_outcome(run, evolution=None, ovalis=None):
    """Outcome of one register run; `evolution` and `ovalis` only for the run that wrote them.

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
    elif run.passages:
        last = run.passages[-1]
        q_r = last.q_r
        if q_r == 1.0 and ovalis is not None and len(ovalis.q_r) == len(run.passages):
            q_r = ovalis.q_r[-1]
        if q_r < 1.0:
            out.kind = "collided"
            out.censored = False
            out.end = last.t
            out.bracket = (last.t, last.t)
        elif q_r == 1.0:
            out.notes.append(f"last passage (line {last.line}) printed as q/R = 1.0: may have been a collision")
    if evolution is None or not evolution.t or planet is None:
        if out.kind in ("sun", "ejected"):
            out.notes.append("removal time unknown without this run's evolorb.txt")
        elif out.kind == "survived":
            out.notes.append("end time unknown without this run's evolorb.txt")
        return out
    t_last = evolution.t[-1]
    if out.kind in ("sun", "ejected"):
        out.bracket = (t_last, t_last + planet.dtsal)
        out.end = 0.5 * (out.bracket[0] + out.bracket[1])
    elif out.kind == "collided":
        if not t_last <= out.end <= t_last + planet.dtsal:
            out.notes.append("collision time lies outside the last output interval of evolorb.txt")
    elif t_last >= planet.tfin:
        out.end = planet.tfin
        out.bracket = (planet.tfin, planet.tfin)
    else:
        out.kind = "incomplete"
        last_seen = max([t_last] + [p.t for p in run.passages])
        out.end = last_seen
        out.bracket = (last_seen, planet.tfin)
        out.notes.append(f"run stopped before its end ({planet.tfin:g} yr): counted as surviving to {last_seen:g} yr")
    return out


def evolution_matches(run, evolution):
    """True when evolorb.txt starts with this run's asteroid: time 0, its planet, its a and e."""
    if not evolution.t or run.planet is None or "a" not in run.header or "e" not in run.header:
        return False
    return (evolution.t[0] == 0.0 and evolution.planet[0] == run.planet.number
            and abs(evolution.a[0] - run.header["a"]) <= 1e-3 * max(1.0, abs(run.header["a"]))
            and abs(evolution.e[0] - run.header["e"]) <= 1e-3)


def ovalis_matches(run, ovalis):
    """True when ovalis.in holds this run's passages: same count, same q / R to the register's 0.1."""
    return (len(ovalis.q_r) == len(run.passages) and len(run.passages) > 0
            and all(abs(q - p.q_r) <= 0.05 + 1e-9 for q, p in zip(ovalis.q_r, run.passages)))


# ---------------------------------------------------------------- super-sizing the Hill sphere

def v_inf2(passage, planet):
    """Planetocentric speed at infinity squared (AU/yr)^2 from the passage's q and speed at q.

    Energy conservation: v_inf^2 = v_q^2 - 2 GM_p / q. A slow passage that was bound to the planet
    (v_inf^2 < 0) is taken at v_inf = 0, the limit of strongest focusing."""
    q = passage.q_r * planet.radius
    v = passage.v * KMS
    return max(v * v - 2.0 * planet.gm / q, 0.0)


def b2(radius, vinf2, gm):
    """Impact parameter squared (AU^2) of a hyperbolic passage whose minimum distance is `radius`:
    b^2 = r^2 (1 + 2 GM / (r v_inf^2)), written to stay finite at v_inf = 0 after division."""
    return radius * radius + 2.0 * gm * radius / vinf2 if vinf2 > 0 else math.inf


def collision_fraction(passage, planet):
    """Chance that a passage recorded inside the Hill radius had hit the planet, had its impact
    parameter been drawn uniformly over the disc of the passages reaching R_H at the same speed:
    (sigma R / b_H)^2 = (R^2 v^2 + 2 GM R) / (R_H^2 v^2 + 2 GM R_H), with v = v_inf (-> R / R_H
    as v -> 0). R_H is the recording limit at the passage's time (it follows the planet's distance
    from the Sun)."""
    w2 = v_inf2(passage, planet)
    r, rh, gm = planet.radius, planet.hill_at(passage.t), planet.gm
    return (r * r * w2 + 2.0 * gm * r) / (rh * rh * w2 + 2.0 * gm * rh)


def impact_fraction(passage, planet):
    """b^2 / b_H^2 of one passage: uniform on [0, 1] when impact parameters are uniform in the disc."""
    w2 = v_inf2(passage, planet)
    q, rh, gm = passage.q_r * planet.radius, planet.hill_at(passage.t), planet.gm
    return (q * q * w2 + 2.0 * gm * q) / (rh * rh * w2 + 2.0 * gm * rh)


@dataclass
class Supersizing:
    passages: int           # passages inside R_H used
    expected: float         # expected number of collisions, sum of (sigma R / b_H)^2
    span: Optional[float]   # time covered (yr)
    rate: Optional[float]   # collisions per year
    rate_err: Optional[float]  # Poisson error of the rate (1 / sqrt(passages) relative)
    notes: List[str] = field(default_factory=list)


def supersizing(passages, planet, span):
    notes = []
    # q / R is written to 0.1: a passage up to 0.05 R beyond the limit was still inside it.
    used = [p for p in passages if p.q_r - 0.05 <= planet.hill_at(p.t) / planet.radius]
    if len(used) < len(passages):
        notes.append(f"{len(passages) - len(used)} passages beyond the Hill radius left out")
    clamped = sum(1 for p in used if p.v >= SPEED_CLAMP)
    if clamped:
        notes.append(f"{clamped} passages at the register's speed clamp (99.99 km/s): their share is an upper bound")
    expected = float(sum(collision_fraction(p, planet) for p in used))
    rate = err = None
    if span and span > 0:
        rate = expected / span
        err = rate / math.sqrt(len(used)) if used else None
    return Supersizing(len(used), expected, span, rate, err, notes)


# ---------------------------------------------------------------- Opik-Wetherill

def mutual_inclination(i, node, i_p, node_p):
    """Inclination (rad) of the asteroid's orbit to the planet's orbital plane; angles in degrees."""
    i, node, i_p, node_p = map(math.radians, (i, node, i_p, node_p))
    c = math.cos(i) * math.cos(i_p) + math.sin(i) * math.sin(i_p) * math.cos(node - node_p)
    return math.acos(max(-1.0, min(1.0, c)))


def opik_rate(a, e, inc, a_p, e_p, radius, gm_p=0.0, gm=GM_SUN):
    """Mean number of approaches per year closer than `radius` (AU) between an asteroid (a in AU,
    e, inc = mutual inclination in rad) and a planet (a_p, e_p), in Opik's idealisation as
    Wetherill extended it to an eccentric planet: both mean anomalies uniform, the asteroid's
    argument of perihelion and node uniform (secular precession), straight-line relative motion
    near the meeting point; gm_p (AU^3/yr^2) adds gravitational focusing, 0 gives the intrinsic
    geometric rate.

    With the asteroid's angles uniform its time-averaged density at a point of the planet's plane
    at heliocentric distance r is rho(r) = f(r) / (pi sin I) / (2 pi r^2), where
    f(r) = r / (pi a sqrt(a^2 e^2 - (r - a)^2)) is the distribution of its distance; the rate of
    approaches within s of the planet is then pi s^2 <U> rho averaged over the planet's orbit.
    At a point of the plane the asteroid moves in or out and up or down with equal weight, giving
    two relative speeds U (radial velocities of the two bodies with equal or opposite signs). For a
    circular planet this is Opik's tau^2 U / (pi sin I |U_x|) per asteroid revolution."""
    s_i = abs(math.sin(inc))
    if s_i < 1e-9:
        return math.inf
    q, big_q = a * (1 - e), a * (1 + e)
    h = math.sqrt(gm * a * (1 - e * e))
    h_p = math.sqrt(gm * a_p * (1 - e_p * e_p))

    def at(r):
        disc = a * a * e * e - (r - a) ** 2
        if disc <= 0:
            return 0.0
        rho = r / (math.pi * a * math.sqrt(disc)) / (math.pi * s_i) / (2 * math.pi * r * r)
        vr = math.sqrt(max(gm * (2 / r - 1 / a) - h * h / (r * r), 0.0))
        vrp = math.sqrt(max(gm * (2 / r - 1 / a_p) - h_p * h_p / (r * r), 0.0))
        vt, vtp = h / r, h_p / r
        flux = 0.0
        for sign in (1.0, -1.0):
            u = math.sqrt((vr - sign * vrp) ** 2 + (vt * math.cos(inc) - vtp) ** 2 + (vt * s_i) ** 2)
            # pi b^2 U with b^2 = s^2 (1 + 2 GM_p / (s U^2)): the focused cross-section.
            flux += 0.5 * math.pi * (radius * radius * u + 2.0 * gm_p * radius / u)
        return rho * flux

    if e_p == 0.0:
        return at(a_p)

    # Average over the planet's mean anomaly, written over its eccentric anomaly E
    # (dM = (1 - e_p cos E) dE); the density has integrable 1/sqrt peaks where the planet's
    # distance equals the asteroid's q or Q, given to the quadrature as break points.
    def integrand(ecc_anom):
        return (1 - e_p * math.cos(ecc_anom)) * at(a_p * (1 - e_p * math.cos(ecc_anom))) / math.pi

    breaks = []
    for r in (q, big_q):
        c = (1 - r / a_p) / e_p
        if -1 < c < 1:
            breaks.append(math.acos(c))
    from scipy import integrate  # imported here: scipy's start-up cost only when it is needed

    value, _ = integrate.quad(integrand, 0.0, math.pi, points=sorted(breaks) or None, limit=200)
    return value


@dataclass
class Opik:
    inclination: float      # mutual inclination (deg)
    rate: float             # collisions per year, with focusing
    rate_intrinsic: float   # geometric collisions per year, no focusing
    hill_rate: float        # expected passages within the Hill radius per year


def opik(header, planet):
    inc = mutual_inclination(header["i"], header["node"], planet.i, planet.node)
    a, e = header["a"], header["e"]
    return Opik(math.degrees(inc),
                opik_rate(a, e, inc, planet.a, planet.e, planet.radius, planet.gm),
                opik_rate(a, e, inc, planet.a, planet.e, planet.radius, 0.0),
                opik_rate(a, e, inc, planet.a, planet.e, planet.hill, planet.gm))


# ---------------------------------------------------------------- self-check

@dataclass
class SelfCheck:
    n: int
    statistic: Optional[float]
    pvalue: Optional[float]
    fractions: list


def ks_uniform(x):
    """Kolmogorov-Smirnov distance of sample x from the uniform law on [0, 1], and its p-value."""
    from scipy import stats  # imported here: scipy's start-up cost only when it is needed

    x = np.sort(np.asarray(x, dtype=float))
    n = len(x)
    k = np.arange(1, n + 1)
    d = float(max(np.max(k / n - x), np.max(x - (k - 1) / n)))
    return d, float(stats.kstwo.sf(d, n))


def self_check(passages, planet, minimum=20):
    fr = [impact_fraction(p, planet) for p in passages]
    if len(fr) < minimum:
        return SelfCheck(len(fr), None, None, fr)
    d, p = ks_uniform(fr)
    return SelfCheck(len(fr), d, p, fr)


# ---------------------------------------------------------------- Kaplan-Meier

@dataclass
class Survival:
    times: list        # distinct removal times (yr)
    at_risk: list      # runs still there just before each time
    removed: list      # runs removed at each time
    s: list            # survival just after each time
    se: list           # Greenwood standard error of s
    median: Optional[float]
    median_ci: tuple   # (low, high), None where the band does not cross 1/2
    tau: float         # the restricted mean runs to this time (yr)
    rmst: float        # restricted mean survival time (yr)
    rmst_ci: tuple     # 95 % interval
    n: int
    events: int


def kaplan_meier(times, removed, tau=None, z=1.959963984540054):
    """Product-limit survival of runs with end `times`, `removed` True for a removal and False for a
    censored run (still there at its end). A censored run at a removal time is counted at risk at
    that time. Greenwood's variance for S; the restricted mean to tau (default the latest time) is
    the area under S, its variance sum_j A_j^2 d_j / (n_j (n_j - d_j)) with A_j the area from t_j to tau."""
    t = np.asarray(times, dtype=float)
    d = np.asarray(removed, dtype=bool)
    if tau is None:
        tau = float(t.max()) if len(t) else 0.0
    ev_times = np.unique(t[d])
    n_j = np.array([(t >= u).sum() for u in ev_times], dtype=float)
    d_j = np.array([(d & (t == u)).sum() for u in ev_times], dtype=float)
    s = np.cumprod(1 - d_j / n_j) if len(ev_times) else np.array([])
    with np.errstate(divide="ignore", invalid="ignore"):
        g = np.cumsum(np.where(n_j > d_j, d_j / (n_j * (n_j - d_j)), np.inf)) if len(ev_times) else np.array([])
    # Once every run at risk is removed S is 0 and so is its error.
    se = np.where(s == 0, 0.0, s * np.sqrt(np.where(np.isfinite(g), g, 0.0)))

    def s_at(u):
        k = np.searchsorted(ev_times, u, side="right")
        return 1.0 if k == 0 else float(s[k - 1])

    median = next((float(u) for u, v in zip(ev_times, s) if v <= 0.5), None)
    lo = next((float(u) for u, v, e in zip(ev_times, s, se) if v - z * e <= 0.5), None)
    hi = next((float(u) for u, v, e in zip(ev_times, s, se) if v + z * e <= 0.5), None)

    # Area under the step function from 0 to tau.
    knots = [0.0] + [float(u) for u in ev_times if u < tau] + [tau]
    area = [s_at(knots[k]) * (knots[k + 1] - knots[k]) for k in range(len(knots) - 1)]
    rmst = float(sum(area))
    var = 0.0
    for j, u in enumerate(ev_times):
        if u >= tau or n_j[j] <= d_j[j]:
            continue
        a_j = sum(ar for k, ar in enumerate(area) if knots[k] >= u)
        var += a_j * a_j * d_j[j] / (n_j[j] * (n_j[j] - d_j[j]))
    half = z * math.sqrt(var)
    return Survival([float(u) for u in ev_times], n_j.astype(int).tolist(), d_j.astype(int).tolist(),
                    s.tolist(), se.tolist(), median, (lo, hi), tau, rmst, (rmst - half, rmst + half),
                    len(t), int(d.sum()))
