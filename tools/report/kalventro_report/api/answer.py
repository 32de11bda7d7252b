"""The study's answer, what its summary and JSON document open with: the collision estimate to
cite (named, with its 95 % interval, as a rate, as a probability within the studied time and as
a mean time to collision), the direct count beside it as a check, the clones' lives, and the
model the figures rest on.

Which estimate is recommended, and why: the super-sized Hill sphere pooled over the clones. It
uses every recorded passage of every clone (the direct count uses only the collisions, which
are rare), follows the clones' actual orbits (Opik-Wetherill assumes uniformly spread angles,
which resonances and a slowly turning MOID break), and its interval is a bootstrap over whole
clones, so that passages coming in clusters are not counted as independent. It rests on impact
parameters spread uniformly over the Hill disc, which the self-check tests; the cautions below
say where a study gives reason to doubt it. The docs' methods page ("Which estimate to cite")
says the same at length."""
from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Tuple

from ..planets import BY_NAME, PLANETS, Planet
from ..stats import clopper_pearson95, garwood95
from .study import Study, recorded_planets

# The methods page and its section that say which estimate to cite, named by the summary.
METHODS_PAGE = 'the methods page, "Which estimate to cite"'
RECOMMENDED = "super-sized Hill sphere"
# Below this many passages inside R_H the pooled estimate rests on too few to trust its interval.
FEW_PASSAGES = 20
# A self-check p-value below this says the impact parameters are not spread uniformly.
SELF_CHECK_LEVEL = 0.01
# A Poisson test of the direct collisions below this says the two disagree.
TEST_LEVEL = 0.05


@dataclass
class Collision:
    """The recommended collision estimate (the super-sized Hill sphere, pooled over the clones)."""
    estimate: str                   # its name
    method: str                     # how its interval was found
    rate: float                     # collisions per year of a clone's life
    rate_95: Optional[Tuple[float, float]]
    # The expected number of collisions per clone within the studied time: the rate times the
    # clones' mean life within it (clone-years / clones); the probability of a collision within
    # T while it is well below 1.
    probability: float
    probability_95: Optional[Tuple[float, float]]
    # The mean time to a collision, 1 / rate (yr); None (no bound) for a rate of 0.
    mean_time: Optional[float]
    mean_time_95: Optional[Tuple[Optional[float], Optional[float]]]   # [1 / high, 1 / low]; None: no bound
    passages: int
    expected: float
    clone_years: float


@dataclass
class DirectCheck:
    """The clones that collided, k of n, with the exact (Clopper-Pearson) 95 % interval of k / n."""
    collisions: int
    clones: int
    fraction: float
    interval: Tuple[float, float]
    method: str


@dataclass
class Life:
    """The clones' lives (yr) from the Kaplan-Meier estimate; a figure the study cannot give
    (more than half survive the studied time, or some do) says so and gives its lower bound."""
    clones: int
    removed: int
    survivors: int
    total_time: float               # T: the studied time
    median: Optional[float]         # None: not resolved, longer than T
    median_95: Tuple[Optional[float], Optional[float]]
    mean: Optional[float]           # the mean of the lives when every clone was removed, else None
    mean_95: Optional[Tuple[float, float]]
    # Where the mean is not resolved: it is at least the restricted mean to T (what the clones
    # lived within T), and, were removals to come at the constant rate seen, at least clone-years
    # over Garwood's upper 95 % count of removals.
    mean_at_least: Optional[float]
    mean_at_least_constant_rate: Optional[float]
    clone_years: float


@dataclass
class Model:
    """What the figures rest on: the bodies integrated and the step."""
    planet: str
    step: float                     # yr
    line: str                       # the model line of the summary
    moid_note: Optional[str]        # what the planet's orbit is, where a MOID is shown


@dataclass
class Answer:
    planet: str
    clones: int                     # clones of the planet with an end time
    total_time: float               # T (yr)
    collision: Optional[Collision]
    direct: Optional[DirectCheck]
    life: Optional[Life]
    model: Model
    cautions: List[str] = field(default_factory=list)   # reasons to doubt the recommended estimate
    methods: str = METHODS_PAGE


def model_of(planet: Planet, step: Optional[float], present: Optional[Sequence[int]] = None) -> Model:
    """The model line: the Sun, the planet and the massless asteroid, nothing else; the step.
    Among several planets (`present`, their numbers): the Sun, each of them and the asteroid, the
    step the smallest of theirs unless the record gives one; the life is then a dynamical life."""
    note = ("Tierra's orbit is the Earth-Moon barycentre's (its mass is the Earth's and the Moon's)"
            if planet.number == 3 else None)
    if present and len(present) > 1:
        dt = min(PLANETS[n].step for n in present) if step is None else step
        bodies = " + ".join(PLANETS[n].name for n in sorted(present))
        return Model(planet=planet.name, step=dt, moid_note=note,
                     line=f"Sun + {bodies} + massless asteroid; the planets pull one another and the asteroid: "
                          f"the life is a dynamical life (a collision with any of them, a fall into the Sun or an "
                          f"ejection ends it), the rates are {planet.name}'s; step {dt:g} yr")
    dt = planet.step if step is None else step
    return Model(planet=planet.name, step=dt, moid_note=note,
                 line=f"Sun + {planet.name} + massless asteroid; no other planet: lives and rates are "
                      f"against this planet alone; step {dt:g} yr")


def _collision(st: Study, clones: int) -> Optional[Collision]:
    ss = st.supersizing
    if ss.rate is None or ss.span is None or not ss.span > 0 or clones == 0:
        return None
    mean_life = ss.span / clones
    rate_95 = (ss.interval.low, ss.interval.high) if ss.interval is not None else None

    def inverse(x: float) -> Optional[float]:
        return 1.0 / x if x > 0 else None

    return Collision(estimate=RECOMMENDED, method=ss.interval.method if ss.interval is not None else "none",
                     rate=ss.rate, rate_95=rate_95, probability=ss.rate * mean_life,
                     probability_95=None if rate_95 is None else (rate_95[0] * mean_life, rate_95[1] * mean_life),
                     mean_time=inverse(ss.rate),
                     mean_time_95=None if rate_95 is None else (inverse(rate_95[1]), inverse(rate_95[0])),
                     passages=ss.passages, expected=ss.expected, clone_years=ss.span)


def _life(st: Study, total_time: float) -> Optional[Life]:
    km = st.survival
    if km is None or st.direct is None:
        return None
    clone_years = st.direct.clone_years
    survivors = km.n - km.events
    mean = km.rmst if survivors == 0 else None
    at_least = km.rmst if survivors else None
    constant_rate = None
    if survivors and clone_years > 0:
        constant_rate = clone_years / garwood95(km.events)[1]
    return Life(clones=km.n, removed=km.events, survivors=survivors, total_time=total_time,
                median=km.median, median_95=km.median_ci, mean=mean,
                mean_95=km.rmst_ci if survivors == 0 else None, mean_at_least=at_least,
                mean_at_least_constant_rate=constant_rate, clone_years=clone_years)


def _cautions(st: Study, collision: Optional[Collision]) -> List[str]:
    out: List[str] = []
    if collision is None:
        return ["no clone has a time covered: there is no collision estimate"]
    if collision.passages < FEW_PASSAGES:
        out.append(f"only {collision.passages} passages inside R_H: the estimate and its interval rest on few "
                   "passages; run more clones or a longer time")
    sc = st.self_check
    if sc.p_value is not None and sc.p_value < SELF_CHECK_LEVEL:
        out.append(f"the self-check finds impact parameters not spread uniformly over the Hill disc "
                   f"(KS D = {sc.ks_statistic:.3f}, p = {sc.p_value:.3g}): read its line below")
    t = st.test_supersizing
    if t is not None and t.p_value < TEST_LEVEL:
        out.append(f"the direct collisions ({t.observed}) disagree with the {t.expected:.3g} it expects "
                   f"(Poisson test p = {t.p_value:.3g})")
    return out


def answer_of(st: Study, record: Optional[Dict[str, str]] = None) -> Answer:
    """The answer of a study, from its estimates and, where there is one, its record
    (study-settings.txt: the studied time T and the step)."""
    planet = BY_NAME[st.planet]
    total_time = _record_number(record, "total_time")
    if total_time is None:
        total_time = st.tau if st.tau is not None else planet.total_time
    step = _record_number(record, "step")
    clones = st.with_end_time
    collision = _collision(st, clones)
    direct = None
    if st.direct is not None:
        k, n = st.direct.collisions, st.direct.clones
        direct = DirectCheck(collisions=k, clones=n, fraction=k / n if n else 0.0, interval=clopper_pearson95(k, n),
                             method="exact (Clopper-Pearson)")
    return Answer(planet=st.planet, clones=clones, total_time=total_time, collision=collision, direct=direct,
                  life=_life(st, total_time), model=model_of(planet, step, recorded_planets(record)),
                  cautions=_cautions(st, collision))


def _record_number(record: Optional[Dict[str, str]], key: str) -> Optional[float]:
    if record is None or key not in record:
        return None
    try:
        value = float(record[key])
    except ValueError:
        return None
    return value if math.isfinite(value) and value > 0 else None
