"""Pictures: encounter map, orbit evolution, impact-parameter check, impact speeds, radiants,
rates in time, survival curve and, for a population study, the collision probability per object.

Each function writes one figure to every path given (PNG, and SVG when asked for) and closes it.
They are drawn at 6.5 inches or less across, the width of a journal's two columns, with text of
8 points or more, and stay readable at study scale: past a few hundred passages the encounter
map is a density, and several clones' orbits are a median with a band.
"""
from __future__ import annotations

import math
import os
from typing import List, Optional, Sequence, Tuple, Union

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.colors import LogNorm  # noqa: E402
from matplotlib.ticker import LogLocator  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402

from .api import PictureError, Population, SelfCheckResult, TimeBins, shown_path  # noqa: E402
from .api.clones import DENSITY_FROM, MAP_CELLS, Series, map_extent, map_radius  # noqa: E402
from .estimates import SelfCheck, Survival  # noqa: E402
from .output import write_whole  # noqa: E402
from .planets import Planet  # noqa: E402
from .reader import Evolution  # noqa: E402

DPI = 150
# Several clones' orbit evolution: this many clones drawn as thin lines over the band.
SAMPLE_LINES = 3
# From this many clones on, the orbit evolution is a median with its band.
BAND_FROM = 5
# The impact-parameter check draws its cumulative curve through at most this many points.
ECDF_POINTS = 2000
# The population's histogram of the collision probability per object: this many bins, equal in
# log10 of the probability, over the positive values of both estimates.
POPULATION_BINS = 30


class Writer:
    """Hands out the paths of each picture in `out` and remembers the names written."""

    def __init__(self, out: str, exts: Sequence[str]) -> None:
        self.out = out
        self.exts = list(exts)
        self.made: List[str] = []

    def __call__(self, name: str) -> List[str]:
        self.made += [f"{name}.{x}" for x in self.exts]
        return [os.path.join(self.out, f"{name}.{x}") for x in self.exts]


def writer(out: str, exts: Sequence[str]) -> Writer:
    """A Writer for the folder `out`, made if missing; PictureError when it cannot be."""
    try:
        os.makedirs(out, exist_ok=True)
    except FileExistsError:
        raise PictureError(f"--out {shown_path(out)} is a file, not a folder") from None
    except OSError as err:
        raise PictureError(f"cannot make the picture folder {shown_path(out)}: {err.strerror}") from None
    return Writer(out, exts)


def _save(fig: Figure, paths: Sequence[str]) -> None:
    """Writes the figure whole or not at all to each path (output.write_whole: a full disk leaves
    the old picture or none, never half of one; a link in its place is refused)."""
    try:
        for p in paths:
            fmt = os.path.splitext(p)[1][1:]
            write_whole(p, lambda f: fig.savefig(f, dpi=DPI, format=fmt), binary=True)
    except OSError as err:
        raise PictureError(f"cannot write the picture {shown_path(p)}: {err.strerror or err}") from None
    finally:
        plt.close(fig)


def encounter_map(angles: np.ndarray, q_r: np.ndarray, planet: Planet, paths: Sequence[str], title: str = "") -> None:
    """The encounter map of one set of passages (an ovalis.in file): see encounter_density."""
    q = np.asarray(q_r, dtype=float)
    a = np.asarray(angles, dtype=float)
    hit = q < 1
    top = map_extent(planet)
    rr = map_radius(q[~hit])
    ix = np.clip(((rr * np.cos(a[~hit]) + top) / (2 * top) * MAP_CELLS).astype(int), 0, MAP_CELLS - 1)
    iy = np.clip(((rr * np.sin(a[~hit]) + top) / (2 * top) * MAP_CELLS).astype(int), 0, MAP_CELLS - 1)
    cells = np.bincount(iy * MAP_CELLS + ix, minlength=MAP_CELLS * MAP_CELLS).reshape(MAP_CELLS, MAP_CELLS)
    points = (a[~hit], q[~hit]) if len(q) <= DENSITY_FROM else None
    encounter_density(cells, points, (a[hit], q[hit]), planet, paths, title)


def encounter_density(cells: np.ndarray, points: Optional[Tuple[np.ndarray, np.ndarray]],
                      hits: Tuple[np.ndarray, np.ndarray], planet: Planet, paths: Sequence[str],
                      title: str = "") -> None:
    """Polar map of the passages: angle of the minimum-distance point (rad) against q / R on a log
    scale, so that the planet's surface (q / R = 1) and the Hill radius are both in view. The radius
    drawn is map_radius(q / R), labelled in q / R. With few passages (`points`, up to DENSITY_FROM)
    each is a dot; past that, `cells` (passages per cell of a MAP_CELLS square grid over the map's
    plane, as the clones' reading counted them) on a log colour scale whose bar counts passages
    per cell; collisions (`hits`) on top. The rings' labels sit on white so they read over the
    density."""
    fig = plt.figure(figsize=(5.5, 6.0))
    ax = fig.add_axes((0.08, 0.2, 0.72, 0.72), projection="polar")
    rh = planet.hill / planet.radius
    inner = 0.5
    top = map_extent(planet)
    ax.set_ylim(0, top)
    ticks = [r for r in (1, 3, 10, 30, 100, 300, 1000, 3000) if r < rh]
    ax.set_yticks(map_radius(np.array(ticks, dtype=float)))
    ax.set_yticklabels([f"{r:g}" for r in ticks], fontsize=8)
    for label in ax.get_yticklabels():
        label.set_bbox(dict(facecolor="white", edgecolor="none", alpha=0.8, pad=1))
    ax.tick_params(axis="x", labelsize=8)
    th = np.linspace(0, 2 * math.pi, 361)
    ax.fill(th, np.full_like(th, map_radius(np.array([1.0]))[0]), color="tab:brown", alpha=0.5,
            label=f"{planet.name} (q/R < 1)")
    ax.plot(th, np.full_like(th, map_radius(np.array([rh]))[0]), color="tab:blue", lw=1.2,
            label=f"Hill radius ({rh:.0f} R)")
    count = int(cells.sum())
    ha, hq = hits
    hr = map_radius(np.maximum(hq, inner * 1.1))
    if points is None:
        # The density under the polar frame, whose grid, radii and Hill circle stay readable on top.
        inset = fig.add_axes(ax.get_position(), frameon=False)
        inset.set_zorder(0)
        ax.set_zorder(1)
        ax.set_facecolor("none")
        edges = np.linspace(-top, top, MAP_CELLS + 1)
        shown = np.ma.masked_equal(cells, 0)
        peak = max(1.0, float(cells.max()))
        mesh = inset.pcolormesh(edges, edges, shown, cmap="viridis", norm=LogNorm(vmin=1, vmax=max(peak, 2.0)))
        inset.set_xlim(-top, top)
        inset.set_ylim(-top, top)
        inset.set_aspect("equal")
        inset.axis("off")
        cb = fig.colorbar(mesh, cax=fig.add_axes((0.86, 0.32, 0.03, 0.48)))
        ticks_c = [v for v in (1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000,
                               100000, 200000, 500000, 1000000) if v <= max(peak, 2.0)]
        cb.set_ticks(ticks_c)
        cb.set_ticklabels([f"{v:d}" for v in ticks_c])
        cb.minorticks_off()
        cb.set_label(f"passages per cell ({MAP_CELLS} x {MAP_CELLS} cells)", fontsize=8)
        cb.ax.tick_params(labelsize=8)
        ax.plot([], [], "s", color="tab:green", label=f"passages ({count}, density)")
        if len(ha):
            inset.scatter(hr * np.cos(ha), hr * np.sin(ha), s=40, marker="x", color="red", zorder=5)
    else:
        pa, pq = points
        ax.scatter(pa, map_radius(pq), s=9, color="k", alpha=0.7, label=f"passages ({len(pa)})")
        if len(ha):
            ax.scatter(ha, hr, s=40, marker="x", color="red")
    if len(ha):
        ax.plot([], [], "x", color="red", label=f"collisions ({len(ha)})")
    ax.set_title(title or "Passages around the planet: angle, q / R (log)", fontsize=10, pad=14)
    ax.set_rlabel_position(100)
    ax.legend(loc="upper left", bbox_to_anchor=(-0.05, -0.06), fontsize=8, frameon=False, ncol=2)
    _save(fig, paths)


def orbit_evolution(series: Sequence[Union[Evolution, Series]], planet: Planet, paths: Sequence[str],
                    passages: Optional[np.ndarray] = None, clones: Optional[int] = None) -> None:
    """a, e, i and MOID against time. One run: its lines, the Hill radius and the times of its
    passages on the MOID panel. Several: the median and the 5-95 % band over the clones at each
    output time (clones that are gone no longer count), with a few clones as thin lines. A large
    study hands in every k-th clone's series (`clones` says how many there were)."""
    fig, axes = plt.subplots(4, 1, figsize=(6.5, 7.0), sharex=True)
    names = ("a", "e", "i", "moid")
    if len(series) < BAND_FROM:
        for ev in series:
            t = np.asarray(ev.t) / 1e3
            for ax, n in zip(axes, names):
                ax.plot(t, getattr(ev, n), lw=0.8, color="tab:blue", alpha=1.0 if len(series) == 1 else 0.6)
    else:
        times = np.unique(np.concatenate([np.asarray(ev.t) for ev in series]))
        for ax, n in zip(axes, names):
            grid = np.full((len(series), len(times)), np.nan)
            for k, ev in enumerate(series):
                idx = np.searchsorted(times, ev.t)
                grid[k, idx] = getattr(ev, n)
            alive = np.sum(~np.isnan(grid), axis=0) >= 3
            with np.errstate(all="ignore"):
                lo, med, hi = np.nanpercentile(grid[:, alive], [5, 50, 95], axis=0)
            tt = times[alive] / 1e3
            ax.fill_between(tt, lo, hi, color="tab:blue", alpha=0.25, lw=0,
                            label="5-95 % of the clones" if n == "a" else None)
            ax.plot(tt, med, color="tab:blue", lw=1.0, label="median" if n == "a" else None)
            for k, ev in enumerate(series[:SAMPLE_LINES]):
                ax.plot(np.asarray(ev.t) / 1e3, getattr(ev, n), lw=0.4, color="0.3", alpha=0.8,
                        label="single clones" if n == "a" and k == 0 else None)
        axes[0].legend(fontsize=8, loc="upper left", ncol=3)
    axes[3].axhline(planet.hill, color="tab:red", lw=1, ls="--", label=f"Hill radius {planet.hill:.4f} AU")
    if passages is not None and len(passages):
        axes[3].plot(np.asarray(passages) / 1e3, np.full(len(passages), planet.hill), "|",
                     color="k", ms=8, label="passages inside R_H")
    axes[3].set_yscale("symlog", linthresh=planet.hill / 10)
    axes[3].set_ylim(bottom=0)
    axes[3].legend(fontsize=8, loc="upper right")
    for ax, name in zip(axes, ("a (AU)", "e", "i (deg)", "MOID (AU)")):
        ax.set_ylabel(name, fontsize=9)
        ax.tick_params(labelsize=8)
        ax.grid(alpha=0.3)
    axes[3].set_xlabel("time (thousand years)", fontsize=9)
    total = len(series) if clones is None else clones
    sample = f", band from {len(series)}" if total > len(series) else ""
    title = f"Orbit evolution against {planet.name}" + (f" ({total} clones{sample})" if total > 1 else "")
    axes[0].set_title(title, fontsize=10)
    fig.tight_layout()
    _save(fig, paths)


def impact_check(fractions: np.ndarray, ks: Union[SelfCheckResult, SelfCheck], paths: Sequence[str]) -> None:
    """Cumulative distribution of b^2 / b_H^2 against the uniform line."""
    x = np.sort(np.asarray(fractions, dtype=float))
    n = len(x)
    # Past ECDF_POINTS passages the curve is drawn through that many of its steps, evenly spaced
    # in rank: the picture no longer grows with the passages.
    k = np.arange(1, n + 1) if n <= ECDF_POINTS else np.unique(np.linspace(1, n, ECDF_POINTS).astype(int))
    fig, ax = plt.subplots(figsize=(5.0, 4.0))
    ax.plot([0, 1], [0, 1], color="tab:red", lw=1, label="uniform (random impact parameters)")
    ax.step(np.concatenate([[0], x[k - 1], [1]]), np.concatenate([[0], k / n, [1]]),
            where="post", color="k", lw=1.2, label=f"passages ({n})")
    stat = getattr(ks, "ks_statistic", getattr(ks, "statistic", None))
    pval = getattr(ks, "p_value", getattr(ks, "pvalue", None))
    if stat is not None:
        ax.text(0.55, 0.08, f"KS D = {stat:.3f}\np = {pval:.3g}", fontsize=9)
    ax.set_xlabel("b² / b_H²  (q² corrected for focusing, over its value at R_H)", fontsize=9)
    ax.set_ylabel("fraction of passages", fontsize=9)
    ax.set_xlim(0, 1)
    ax.set_ylim(0, 1)
    ax.legend(fontsize=8, loc="upper left")
    ax.grid(alpha=0.3)
    fig.tight_layout()
    _save(fig, paths)


def impact_speeds(speeds: np.ndarray, weights: np.ndarray, planet: Planet, paths: Sequence[str]) -> None:
    """Distribution of the impact speed sqrt(v_inf^2 + v_esc^2), each passage weighted by its
    super-sizing share (its chance of having hit), and the plain count of passages beside it."""
    v = np.asarray(speeds, dtype=float)
    w = np.asarray(weights, dtype=float)
    # The range the passages fill, in 0.25 km/s bins or finer (an Earth-crosser's span a few km/s).
    low = max(0.0, float(np.floor(np.percentile(v, 0.1))) - 1.0) if len(v) else 0.0
    top = float(np.ceil(np.percentile(v, 99.9))) + 1.0 if len(v) else 40.0
    edges = np.linspace(low, top, int(min(80, max(20, (top - low) / 0.25))) + 1)
    fig, ax = plt.subplots(figsize=(5.5, 3.8))
    ax.hist(np.clip(v, low, top - 1e-9), bins=edges, weights=w / w.sum(), histtype="stepfilled",
            color="tab:orange", alpha=0.6, label="weighted by collision share")
    ax.hist(np.clip(v, low, top - 1e-9), bins=edges, weights=np.full(len(v), 1.0 / len(v)), histtype="step",
            color="k", lw=1, label=f"passages, unweighted ({len(v)})")
    v_esc = planet.v_esc / 0.21094952656969873
    ax.axvline(v_esc, color="tab:red", ls=":", lw=1, label=f"escape speed {v_esc:.1f} km/s")
    order = np.argsort(v)
    c = np.cumsum(w[order])
    med = float(v[order][np.searchsorted(c, 0.5 * c[-1])])
    ax.axvline(med, color="tab:orange", lw=1.2, label=f"weighted median {med:.1f} km/s")
    ax.set_xlabel("impact speed (km/s)", fontsize=9)
    ax.set_ylabel("share per bin", fontsize=9)
    ax.set_title(f"Impact speeds on {planet.name} (super-sized Hill sphere)", fontsize=10)
    ax.tick_params(labelsize=8)
    ax.legend(fontsize=8, loc="upper left")
    ax.grid(alpha=0.3)
    fig.tight_layout()
    _save(fig, paths)


def radiants(sky: np.ndarray, count: int, paths: Sequence[str]) -> None:
    """Sky map (Mollweide) of the encounter radiants, each weighted by its collision share: `sky`
    holds the shares in 10 x 10 degree cells (longitude -180 to 180 along the first axis,
    latitude -90 to 90 along the second), as the clones' reading summed them."""
    fig = plt.figure(figsize=(6.5, 4.2))
    ax = fig.add_subplot(projection="mollweide")
    xe = np.radians(np.arange(-180, 181, 10))
    ye = np.radians(np.arange(-90, 91, 10))
    # Each share over the cell's solid angle: a density on the sky.
    h = np.asarray(sky, dtype=float) / max(float(np.sum(sky)), 1e-300)
    solid = np.outer(np.diff(xe), np.diff(np.sin(ye)))
    h = np.ma.masked_equal(h / solid, 0)
    mesh = ax.pcolormesh(xe, ye, h.T, cmap="magma_r",
                         norm=LogNorm(vmin=max(float(h.min()), float(h.max()) * 1e-3), vmax=float(h.max())))
    cb = fig.colorbar(mesh, ax=ax, orientation="horizontal", shrink=0.6, pad=0.06)
    cb.set_label("share of the collision probability per steradian", fontsize=8)
    cb.ax.tick_params(labelsize=8)
    ax.tick_params(labelsize=7)
    ax.grid(alpha=0.4)
    ax.set_title(f"Radiants (ecliptic longitude, latitude), weighted by collision share\n"
                 f"{count} passages", fontsize=9)
    _save(fig, paths)


def rates_in_time(bins: TimeBins, planet: Planet, paths: Sequence[str]) -> None:
    """Passages inside R_H and super-sized collisions per clone-year in time bins, with the share
    of the time the MOID spent below R_H, so that a drift of the rate shows."""
    edges = np.asarray(bins.edges) / 1e3
    mid = 0.5 * (edges[1:] + edges[:-1])

    def arr(x: Sequence[Optional[float]]) -> np.ndarray:
        return np.array([np.nan if v is None else v for v in x], dtype=float)

    def band(x: Sequence[Optional[Tuple[float, float]]]) -> Tuple[np.ndarray, np.ndarray]:
        lo = np.array([np.nan if v is None else v[0] for v in x], dtype=float)
        hi = np.array([np.nan if v is None else v[1] for v in x], dtype=float)
        return np.append(lo, lo[-1:]), np.append(hi, hi[-1:])

    fig, axes = plt.subplots(3, 1, figsize=(6.5, 6.0), sharex=True)
    def full(x: np.ndarray) -> np.ndarray:
        return np.append(x, x[-1:])

    axes[0].step(edges, full(arr(bins.passage_rate)), where="post", color="k", lw=1)
    lo, hi = band(bins.passage_rate_95)
    if np.isfinite(lo).any():
        axes[0].fill_between(edges, lo, hi, step="post", color="0.5", alpha=0.3, lw=0,
                             label="95 % (bootstrap over clones)")
        axes[0].legend(fontsize=8)
    axes[0].set_ylabel("passages /yr", fontsize=9)
    axes[1].step(edges, full(arr(bins.collision_rate)), where="post", color="tab:orange", lw=1,
                 label="super-sized")
    lo, hi = band(bins.collision_rate_95)
    if np.isfinite(lo).any():
        axes[1].fill_between(edges, lo, hi, step="post", color="tab:orange", alpha=0.25, lw=0,
                             label="95 % (bootstrap over clones)")
    hits = np.asarray(bins.collisions)
    shown = [arr(bins.collision_rate), hi]
    if hits.any():
        exposure = np.asarray(bins.exposure)
        direct = hits[hits > 0] / exposure[hits > 0]
        axes[1].plot(mid[hits > 0], direct, "x", color="red",
                     label="direct collisions (count / clone-years of the bin)")
        shown.append(direct)
    # A log scale over the decades the values span (matplotlib's own choice can leave a single
    # unlabelled decade), labelled at each decade.
    values = np.concatenate([v[np.isfinite(v) & (v > 0)] for v in shown])
    axes[1].set_yscale("log")
    if len(values):
        low_decade = math.floor(math.log10(float(values.min())))
        high_decade = math.ceil(math.log10(float(values.max())))
        if high_decade == low_decade:
            high_decade += 1
        axes[1].set_ylim(10.0 ** low_decade, 10.0 ** high_decade)
        axes[1].yaxis.set_major_locator(LogLocator(base=10, numticks=12))
    axes[1].set_ylabel("collisions /yr", fontsize=9)
    axes[1].legend(fontsize=8)
    axes[2].step(edges, full(arr(bins.moid_below_hill)), where="post", color="tab:blue", lw=1)
    axes[2].set_ylabel("MOID < R_H\n(time share)", fontsize=9)
    axes[2].set_ylim(0, 1)
    axes[2].set_xlabel("time (thousand years)", fontsize=9)
    for ax in axes:
        ax.grid(alpha=0.3)
        ax.tick_params(labelsize=8)
    axes[0].set_title(f"Rates per clone-year alive, in {len(mid)} bins ({planet.name})", fontsize=10)
    fig.tight_layout()
    _save(fig, paths)


def survival(km: Survival, censored_times: Sequence[float], paths: Sequence[str]) -> None:
    """Kaplan-Meier curve with its 95 % log-log band, censored runs marked."""
    fig, ax = plt.subplots(figsize=(5.5, 4.0))
    t = np.concatenate([[0.0], km.times, [km.tau]]) / 1e3
    s = np.concatenate([[1.0], km.s, [km.s[-1] if km.s else 1.0]])
    lo = np.concatenate([[1.0], km.low, [km.low[-1] if km.low else 1.0]])
    hi = np.concatenate([[1.0], km.high, [km.high[-1] if km.high else 1.0]])
    ax.step(t, s, where="post", color="k", lw=1.2, label=f"Kaplan-Meier ({km.n} runs, {km.events} removed)")
    ax.fill_between(t, lo, hi, step="post", color="tab:blue", alpha=0.2, label="95 % band (log-log)")
    if len(censored_times):
        ct = np.asarray(censored_times)
        ax.plot(ct / 1e3, [_s_at(km, u) for u in ct], "+", color="tab:green", ms=9, label="censored")
    if km.median is not None:
        ax.axvline(km.median / 1e3, color="tab:red", ls=":", lw=1, label=f"median {km.median:.4g} yr")
    ax.set_xlabel("time (thousand years)", fontsize=9)
    ax.set_ylabel("fraction of runs with the asteroid", fontsize=9)
    ax.set_ylim(0, 1.05)
    ax.tick_params(labelsize=8)
    ax.legend(fontsize=8)
    ax.grid(alpha=0.3)
    fig.tight_layout()
    _save(fig, paths)


def _s_at(km: Survival, u: float) -> float:
    k = int(np.searchsorted(km.times, u, side="right"))
    return 1.0 if k == 0 else float(km.s[k - 1])


def _ecdf_steps(x: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
    """The cumulative share of sorted values, through at most ECDF_POINTS of its steps (evenly
    spaced in rank), so that the curve does not grow with the values."""
    n = len(x)
    k = np.arange(1, n + 1) if n <= ECDF_POINTS else np.unique(np.linspace(1, n, ECDF_POINTS).astype(int))
    return x[k - 1], k / n


def population_probability(pop: Population, planet: Planet, paths: Sequence[str]) -> None:
    """The collision probability per object of a population study: a histogram of the objects
    on a log axis (equal bins in log10) and the cumulative share of the objects below each value,
    for the super-sized Hill sphere over each object's life and Opik-Wetherill for its starting
    orbit, each mean drawn with its bootstrap interval. Objects at 0 (no passage inside R_H, an
    orbit that never comes near the planet's) are off the log axis: the legend counts them, and
    the cumulative curve starts at their share."""
    fig, axes = plt.subplots(2, 1, figsize=(6.0, 6.0), sharex=True)
    estimates = (("super-sized Hill sphere", pop.supersizing, "tab:orange"),
                 ("Opik-Wetherill, starting orbit", pop.opik_start, "tab:blue"))
    positive = np.concatenate([sp.values[sp.values > 0] for _, sp, _ in estimates])
    if len(positive):
        low, high = float(np.log10(positive.min())), float(np.log10(positive.max()))
        if high - low < 0.2:
            low, high = low - 0.1, high + 0.1
        edges = 10.0 ** np.linspace(low, high, POPULATION_BINS + 1)
        for label, sp, colour in estimates:
            x = np.sort(sp.values)
            if not len(x):
                continue
            zeros = f", {sp.zeros} at 0" if sp.zeros else ""
            axes[0].hist(x[x > 0], bins=edges, histtype="step", color=colour, lw=1.2,
                         label=f"{label} ({sp.objects} objects{zeros})")
            xs, ys = _ecdf_steps(x)
            shown = xs > 0
            start = sp.zeros / len(x)
            axes[1].step(np.concatenate([[edges[0]], xs[shown], [edges[-1]]]),
                         np.concatenate([[start], ys[shown], [1.0]]), where="post", color=colour, lw=1.2,
                         label=label)
            if sp.mean is not None and sp.mean > 0 and sp.mean_95 is not None:
                for ax in axes:
                    ax.axvline(sp.mean, color=colour, ls="--", lw=1)
                    ax.axvspan(max(sp.mean_95[0], edges[0]), sp.mean_95[1], color=colour, alpha=0.15, lw=0)
                axes[1].plot([], [], ls="--", color=colour, lw=1,
                             label=f"mean {sp.mean:.3g} /yr, 95 % band (bootstrap over objects)")
        axes[1].set_xscale("log")
        axes[1].set_xlim(edges[0], edges[-1])
    else:
        axes[0].text(0.5, 0.5, "no object has a positive collision probability", ha="center",
                     transform=axes[0].transAxes, fontsize=9)
    axes[0].set_ylabel("objects per bin", fontsize=9)
    # The histograms peak in the middle and the cumulative curves climb from the left: the
    # legends go where they leave room.
    axes[0].legend(fontsize=8, loc="upper right")
    axes[1].set_ylabel("share of the objects\nat or below", fontsize=9)
    axes[1].set_ylim(0, 1)
    axes[1].set_xlabel("collision probability per object (/yr, log scale)", fontsize=9)
    axes[1].legend(fontsize=8, loc="lower right")
    for ax in axes:
        ax.grid(alpha=0.3)
        ax.tick_params(labelsize=8)
    axes[0].set_title(f"Collision probability with {planet.name} per object ({pop.objects} objects)", fontsize=10)
    fig.tight_layout()
    _save(fig, paths)
