"""Pictures: encounter map, orbit evolution, impact-parameter check, impact speeds, radiants,
rates in time, survival curve and, for a population study, the collision probability per object.

Each function writes one figure to every path given (PNG, PDF or SVG, by the name's extension),
closes it and returns it, so that what it drew can be looked at again. They are drawn at 6.5
inches or less across, the width of a journal's two columns, with text of 8 points or more, and
stay readable at study scale: past a few hundred passages the encounter map is a density, and
several clones' orbits are a median with a band. A journal style (use_style: "single", 3.5
inches across, or "double", 7 inches) sets every figure's width and keeps its text at 8 points
or more at that print size. The pictures are in English, the planets by their English names.
"""
from __future__ import annotations

import contextlib
import math
import os
import textwrap
from typing import Any, Dict, Iterator, List, Optional, Sequence, Tuple, Union

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.colors import LogNorm, Normalize  # noqa: E402
from matplotlib.patches import Circle, Patch  # noqa: E402
from matplotlib.ticker import LogLocator, MaxNLocator, NullFormatter  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402

from .api import (Counts, PictureError, Population, Radiants, RunReport, SelfCheckResult, TargetPlane,  # noqa: E402
                  TimeBins, shown_path)
from .api.study import CloneRow  # noqa: E402
from .api.clones import DENSITY_FROM, MAP_CELLS, Series, map_extent, map_radius  # noqa: E402
from .estimates import SelfCheck, Survival  # noqa: E402
from .picture_formats import FORMATS, SMALLEST_TEXT, STYLES  # noqa: E402,F401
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
# The target plane draws each passage up to this many; past it, the whole plane is a density of
# TARGET_CELLS x TARGET_CELLS cells (the centre's few points stay points).
TARGET_POINTS = 3000
TARGET_CELLS = 80


_style: Optional[str] = None


@contextlib.contextmanager
def use_style(name: Optional[str]) -> Iterator[None]:
    """Draws the figures made inside at a journal's column width (STYLES; None: each at its own
    size, as without a style)."""
    global _style
    if name is not None and name not in STYLES:
        raise PictureError(f"--style {name}: one of {', '.join(STYLES)}")
    before, _style = _style, name
    try:
        with matplotlib.rc_context({"font.size": SMALLEST_TEXT + 1}):
            yield
    finally:
        _style = before


def _size(width: float, height: float) -> Tuple[float, float]:
    """A figure's size (inches): its own, or at the style's width. A single column keeps more of
    the height than the width shrinks by (its panels would be too flat for their text), a double
    one the figure's shape."""
    if _style is None:
        return width, height
    w = STYLES[_style]
    scale = w / width
    return w, height * (scale if scale >= 1 else scale ** 0.5)


def _narrow() -> bool:
    """Whether the figures are drawn one column wide: panels side by side go one above another."""
    return _style == "single"


def _tight(fig: Figure, **kw: object) -> None:
    """tight_layout, once the titles fit the figure's width (_fit_text)."""
    setattr(fig, "_kalventro_fitted", True)
    if _style is not None:
        _fit_text(fig)
    fig.tight_layout(**kw)


def _fit_text(fig: Figure) -> None:
    """At a journal's width the text keeps its size: each title and axis label is broken into
    lines that fit the figure's width (a vertical label its height)."""
    width_pt, height_pt = fig.get_figwidth() * 72.0, fig.get_figheight() * 72.0
    texts = [(t, width_pt) for ax in fig.axes for t in (ax.title, ax._left_title, ax._right_title, ax.xaxis.label)]
    texts += [(ax.yaxis.label, height_pt) for ax in fig.axes]
    if fig._suptitle is not None:
        texts.append((fig._suptitle, width_pt))
    # A legend's entries share the width with their handles and the panel's frame.
    legends = [ax.get_legend() for ax in fig.axes] + list(fig.legends)
    texts += [(t, 0.6 * width_pt) for legend in legends if legend is not None for t in legend.get_texts()]
    for t, room in texts:
        text = t.get_text()
        if not text:
            continue
        # An average character is a little over half the font's size across.
        most = max(12, int(0.9 * room / (0.56 * t.get_fontsize())))
        lines = [w for line in text.split("\n") for w in (textwrap.wrap(line, most) or [""])]
        t.set_text("\n".join(lines))


def _legend_below(fig: Figure, axes: Sequence[Any]) -> None:
    """One column wide, the legends of `axes` would cover their data: their entries go in one
    legend under the panels, one a line (the panels' layout leaves room for it)."""
    handles: List[object] = []
    labels: List[str] = []
    for ax in axes:
        h, lab = ax.get_legend_handles_labels()
        handles += h
        labels += lab
        if ax.get_legend() is not None:
            ax.get_legend().remove()
    if handles:
        fig.legend(handles, labels, loc="lower left", bbox_to_anchor=(0.02, 0.0), ncol=1, fontsize=8, frameon=False)


def _fig(width: float, height: float, **kw: object) -> Figure:
    return plt.figure(figsize=_size(width, height), **kw)


def _subplots(rows: int, cols: int, width: float, height: float, **kw: object) -> Tuple[Figure, Any]:
    fig, axes = plt.subplots(rows, cols, figsize=_size(width, height), **kw)
    return fig, axes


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


# No date in a PDF or an SVG: the same study draws the same bytes.
_METADATA: Dict[str, Dict[str, Optional[str]]] = {"pdf": {"CreationDate": None}, "svg": {"Date": None}, "png": {}}


def _save(fig: Figure, paths: Sequence[str]) -> Figure:
    """Writes the figure whole or not at all to each path (output.write_whole: a full disk leaves
    the old picture or none, never half of one; a link in its place is refused). Returns the
    figure (closed)."""
    if _style is not None and not getattr(fig, "_kalventro_fitted", False):
        _fit_text(fig)
    try:
        for p in paths:
            kind = os.path.splitext(p)[1][1:]
            write_whole(p, lambda f: fig.savefig(f, dpi=DPI, format=kind, metadata=_METADATA.get(kind, {})),
                        binary=True)
    except OSError as err:
        raise PictureError(f"cannot write the picture {shown_path(p)}: {err.strerror or err}") from None
    finally:
        plt.close(fig)
    return fig


def encounter_map(angles: np.ndarray, q_r: np.ndarray, planet: Planet, paths: Sequence[str], title: str = "") -> Figure:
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
    return encounter_density(cells, points, (a[hit], q[hit]), planet, paths, title)


def encounter_density(cells: np.ndarray, points: Optional[Tuple[np.ndarray, np.ndarray]],
                      hits: Tuple[np.ndarray, np.ndarray], planet: Planet, paths: Sequence[str],
                      title: str = "") -> Figure:
    """Polar map of the passages: angle of the minimum-distance point (rad) against q / R on a log
    scale, so that the planet's surface (q / R = 1) and the Hill radius are both in view. The radius
    drawn is map_radius(q / R), labelled in q / R. With few passages (`points`, up to DENSITY_FROM)
    each is a dot; past that, `cells` (passages per cell of a MAP_CELLS square grid over the map's
    plane, as the clones' reading counted them) on a log colour scale whose bar counts passages
    per cell; collisions (`hits`) on top. The rings' labels sit on white so they read over the
    density."""
    fig = _fig(5.5, 6.0)
    # One column wide, the angles' labels need more of the width beside the circle.
    ax = fig.add_axes((0.13, 0.24, 0.64, 0.64) if _narrow() else (0.08, 0.2, 0.72, 0.72), projection="polar")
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
            label=f"{planet.english} (q/R < 1)")
    ax.plot(th, np.full_like(th, map_radius(np.array([rh]))[0]), color="tab:blue", lw=1.2,
            label=f"Hill radius ({rh:.0f} R)")
    count = int(cells.sum())
    ha, hq = hits
    hr = map_radius(np.maximum(hq, inner * 1.1))
    extra: List[Patch] = []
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
        # The legend's square in the colour of a mid-range cell of the map's own colour scale.
        extra.append(Patch(facecolor=mesh.cmap(0.5), edgecolor="none", label=f"passages ({count}, density)"))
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
    handles, labels = ax.get_legend_handles_labels()
    ax.legend(handles=handles[:2] + extra + handles[2:], loc="upper left", bbox_to_anchor=(-0.05, -0.06), fontsize=8,
              frameon=False, ncol=1 if _narrow() else 2)
    return _save(fig, paths)


def orbit_evolution(series: Sequence[Union[Evolution, Series]], planet: Planet, paths: Sequence[str],
                    passages: Optional[np.ndarray] = None, clones: Optional[int] = None) -> Figure:
    """a, e, i and MOID against time. One run: its lines, the Hill radius and the times of its
    passages on the MOID panel. Several: the median and the 5-95 % band over the clones at each
    output time (clones that are gone no longer count), with a few clones as thin lines. A large
    study hands in every k-th clone's series (`clones` says how many there were)."""
    fig, axes = _subplots(4, 1, 3.5, 6.6, sharex=True) if _narrow() else _subplots(4, 1, 6.5, 7.0, sharex=True)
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
            ax.plot(tt, med, color="tab:blue", lw=1.0, label="median" if n == "a" else None, gid="median")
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
    if _narrow():
        _legend_below(fig, axes)
    total = len(series) if clones is None else clones
    sample = f", band from {len(series)}" if total > len(series) else ""
    title = f"Orbit evolution against {planet.english}" + (f" ({total} clones{sample})" if total > 1 else "")
    axes[0].set_title(title, fontsize=10)
    _tight(fig, rect=(0, 0.16, 0.97, 1)) if _narrow() else _tight(fig)
    return _save(fig, paths)


def impact_check(fractions: np.ndarray, ks: Union[SelfCheckResult, SelfCheck], paths: Sequence[str]) -> Figure:
    """Cumulative distribution of b^2 / b_H^2 against the uniform line."""
    x = np.sort(np.asarray(fractions, dtype=float))
    n = len(x)
    # Past ECDF_POINTS passages the curve is drawn through that many of its steps, evenly spaced
    # in rank: the picture no longer grows with the passages.
    k = np.arange(1, n + 1) if n <= ECDF_POINTS else np.unique(np.linspace(1, n, ECDF_POINTS).astype(int))
    fig, ax = _subplots(1, 1, 5.0, 4.0)
    ax.plot([0, 1], [0, 1], color="tab:red", lw=1, label="uniform (random impact parameters)")
    ax.step(np.concatenate([[0], x[k - 1], [1]]), np.concatenate([[0], k / n, [1]]),
            where="post", color="k", lw=1.2, label=f"passages ({n})", gid="passages")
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
    _tight(fig)
    return _save(fig, paths)


def impact_speeds(speeds: np.ndarray, weights: np.ndarray, planet: Planet, paths: Sequence[str]) -> Figure:
    """Distribution of the impact speed sqrt(v_inf^2 + v_esc^2), each passage weighted by its
    super-sizing share (its chance of having hit), and the plain count of passages beside it."""
    v = np.asarray(speeds, dtype=float)
    w = np.asarray(weights, dtype=float)
    # The range the passages fill, in 0.25 km/s bins or finer (an Earth-crosser's span a few km/s).
    low = max(0.0, float(np.floor(np.percentile(v, 0.1))) - 1.0) if len(v) else 0.0
    top = float(np.ceil(np.percentile(v, 99.9))) + 1.0 if len(v) else 40.0
    edges = np.linspace(low, top, int(min(80, max(20, (top - low) / 0.25))) + 1)
    fig, ax = _subplots(1, 1, 5.5, 3.8)
    ax.hist(np.clip(v, low, top - 1e-9), bins=edges, weights=w / w.sum(), histtype="stepfilled",
            color="tab:orange", alpha=0.6, label="weighted by collision share")
    ax.hist(np.clip(v, low, top - 1e-9), bins=edges, weights=np.full(len(v), 1.0 / len(v)), histtype="step",
            color="k", lw=1, label=f"passages, unweighted ({len(v)})")
    v_esc = planet.v_esc / 0.21094952656969873
    ax.axvline(v_esc, color="tab:red", ls=":", lw=1, label=f"escape speed {v_esc:.1f} km/s")
    order = np.argsort(v)
    c = np.cumsum(w[order])
    med = float(v[order][np.searchsorted(c, 0.5 * c[-1])])
    ax.axvline(med, color="tab:orange", lw=1.2, label=f"weighted median {med:.1f} km/s", gid="median")
    ax.set_xlabel("impact speed (km/s)", fontsize=9)
    ax.set_ylabel("share per bin", fontsize=9)
    ax.set_title(f"Impact speeds on {planet.english} (super-sized Hill sphere)", fontsize=10)
    ax.tick_params(labelsize=8)
    ax.legend(fontsize=8, loc="upper left")
    ax.grid(alpha=0.3)
    _tight(fig)
    return _save(fig, paths)


def radiants(sky: Radiants, count: int, paths: Sequence[str]) -> Figure:
    """Sky map of the encounter radiants, each weighted by its collision share, in the frame the
    field uses: longitude from the Sun's as the planet sees it (lambda - lambda_sun, -180 to 180)
    against latitude. `sky` is the study's radiants_from_sun (shares in 10 x 10 degree cells,
    [latitude][longitude]). The map is equal-area (sine of the latitude upwards), so that each
    cell's colour, its share over its solid angle, reads as a density; the labels sit outside
    it, the Sun, the apex of the planet's motion (90 degrees west of the Sun) and the antihelion
    point named along its top."""
    fig = _fig(3.5, 3.6) if _narrow() else _fig(6.5, 4.2)
    ax = fig.add_axes((0.17, 0.36, 0.78, 0.44) if _narrow() else (0.1, 0.3, 0.85, 0.55))
    xe = np.asarray(sky.lon_edges, dtype=float)
    ye = np.asarray(sky.lat_edges, dtype=float)
    w = np.asarray(sky.weights, dtype=float)
    # Each share over the cell's solid angle: a density on the sky.
    solid = np.outer(np.diff(np.sin(np.radians(ye))), np.diff(np.radians(xe)))
    h = np.ma.masked_equal(w / solid, 0)
    mesh = ax.pcolormesh(xe, np.sin(np.radians(ye)), h, cmap="magma_r",
                         norm=LogNorm(vmin=max(float(h.min()), float(h.max()) * 1e-3), vmax=float(h.max())),
                         gid="radiants")
    ax.set_xlim(180, -180)
    ax.set_ylim(-1, 1)
    ax.set_xticks(np.arange(-180, 181, 60))
    ax.set_xticklabels([f"{v:d}" for v in range(-180, 181, 60)])
    lat_ticks = np.array([-90, -60, -30, 0, 30, 60, 90])
    ax.set_yticks(np.sin(np.radians(lat_ticks)))
    # The sine squeezes the poles: their ticks go unlabelled.
    ax.set_yticklabels([f"{v:d}" if abs(v) < 90 else "" for v in lat_ticks])
    ax.set_xlabel("radiant's ecliptic longitude from the Sun's,\nλ − λ☉ (deg)" if _narrow() else
                  "radiant's ecliptic longitude from the Sun's, λ − λ☉ (deg)", fontsize=9)
    ax.set_ylabel("ecliptic latitude (deg)", fontsize=9)
    top = ax.secondary_xaxis("top")
    top.set_xticks([180, 90, 0, -90, -180])
    top.set_xticklabels(["antihelion", "", "Sun", "apex", ""], fontsize=8)
    ax.tick_params(labelsize=8)
    ax.grid(alpha=0.4)
    cb = fig.colorbar(mesh, cax=fig.add_axes((0.2, 0.12, 0.6, 0.03) if _narrow() else (0.3, 0.1, 0.45, 0.03)),
                      orientation="horizontal")
    cb.set_label("share of the collision probability per steradian", fontsize=8)
    cb.ax.tick_params(labelsize=8)
    ax.set_title(f"Radiants weighted by collision share ({count} passages)", fontsize=10, pad=16)
    return _save(fig, paths)


def rates_in_time(bins: TimeBins, planet: Planet, paths: Sequence[str]) -> Figure:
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

    fig, axes = _subplots(3, 1, 6.5, 6.0, sharex=True)
    def full(x: np.ndarray) -> np.ndarray:
        return np.append(x, x[-1:])

    axes[0].step(edges, full(arr(bins.passage_rate)), where="post", color="k", lw=1, gid="passage_rate")
    lo, hi = band(bins.passage_rate_95)
    if np.isfinite(lo).any():
        axes[0].fill_between(edges, lo, hi, step="post", color="0.5", alpha=0.3, lw=0,
                             label="95 % (bootstrap over clones)")
        axes[0].legend(fontsize=8)
    axes[0].set_ylabel("passages /yr", fontsize=9)
    axes[1].step(edges, full(arr(bins.collision_rate)), where="post", color="tab:orange", lw=1,
                 label="super-sized", gid="collision_rate")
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
    axes[2].step(edges, full(arr(bins.moid_below_hill)), where="post", color="tab:blue", lw=1, gid="moid_below_hill")
    axes[2].set_ylabel("MOID < R_H\n(time share)", fontsize=9)
    axes[2].set_ylim(0, 1)
    axes[2].set_xlabel("time (thousand years)", fontsize=9)
    for ax in axes:
        ax.grid(alpha=0.3)
        ax.tick_params(labelsize=8)
    axes[0].set_title(f"Rates per clone-year alive, in {len(mid)} bins ({planet.english})", fontsize=10)
    _tight(fig)
    return _save(fig, paths)


def survival(km: Survival, censored_times: Sequence[float], paths: Sequence[str]) -> Figure:
    """Kaplan-Meier curve with its 95 % log-log band, censored runs marked."""
    fig, ax = _subplots(1, 1, 5.5, 4.0)
    t = np.concatenate([[0.0], km.times, [km.tau]]) / 1e3
    s = np.concatenate([[1.0], km.s, [km.s[-1] if km.s else 1.0]])
    lo = np.concatenate([[1.0], km.low, [km.low[-1] if km.low else 1.0]])
    hi = np.concatenate([[1.0], km.high, [km.high[-1] if km.high else 1.0]])
    ax.step(t, s, where="post", color="k", lw=1.2, label=f"Kaplan-Meier ({km.n} runs, {km.events} removed)",
            gid="kaplan-meier")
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
    _tight(fig)
    return _save(fig, paths)


def _s_at(km: Survival, u: float) -> float:
    k = int(np.searchsorted(km.times, u, side="right"))
    return 1.0 if k == 0 else float(km.s[k - 1])


def _ecdf_steps(x: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
    """The cumulative share of sorted values, through at most ECDF_POINTS of its steps (evenly
    spaced in rank), so that the curve does not grow with the values."""
    n = len(x)
    k = np.arange(1, n + 1) if n <= ECDF_POINTS else np.unique(np.linspace(1, n, ECDF_POINTS).astype(int))
    return x[k - 1], k / n


def population_probability(pop: Population, planet: Planet, paths: Sequence[str]) -> Figure:
    """The collision probability per object of a population study, for the super-sized Hill
    sphere over each object's life and Opik-Wetherill for its starting orbit. Objects at 0 (no
    passage inside R_H, an orbit that never comes near the planet's) have no place on a log
    axis: they stand apart in a strip on the left, as a bar of their number (top) and of their
    share (bottom, where the cumulative curves start). On the right, a histogram of the positive
    values in equal bins of log10 (whole decades, so that no value falls off either end) and the
    cumulative share of the objects at or below each value, each mean drawn with its bootstrap
    interval."""
    fig = _fig(3.5, 6.6) if _narrow() else _fig(6.0, 6.0)
    grid = (fig.add_gridspec(2, 2, width_ratios=(1, 4), wspace=0.06, left=0.2, right=0.96, top=0.9, bottom=0.36)
            if _narrow() else
            fig.add_gridspec(2, 2, width_ratios=(1, 6), wspace=0.05, left=0.13, right=0.97, top=0.93, bottom=0.1))
    zero_axes = [fig.add_subplot(grid[k, 0]) for k in range(2)]
    axes = [fig.add_subplot(grid[0, 1])]
    axes.append(fig.add_subplot(grid[1, 1], sharex=axes[0]))
    estimates = (("super-sized Hill sphere", pop.supersizing, "tab:orange"),
                 ("Opik-Wetherill, starting orbit", pop.opik_start, "tab:blue"))
    positive = np.concatenate([sp.values[sp.values > 0] for _, sp, _ in estimates])
    edges: Optional[np.ndarray] = None
    if len(positive):
        bounds = [float(positive.min()), float(positive.max())]
        bounds += [v for _, sp, _ in estimates if sp.mean_95 is not None for v in sp.mean_95 if v > 0]
        # Whole decades with a tenth of one to spare at each end: no value sits on an edge.
        low = math.floor(math.log10(min(bounds)) - 0.1)
        high = max(math.ceil(math.log10(max(bounds)) + 0.1), low + 1)
        edges = 10.0 ** np.linspace(low, high, max(POPULATION_BINS, 5 * (high - low)) + 1)
    for k, (label, sp, colour) in enumerate(estimates):
        x = np.sort(sp.values)
        if not len(x):
            continue
        share = sp.zeros / len(x)
        zero_axes[0].bar(k, sp.zeros, width=0.8, color=colour, alpha=0.7, gid=f"zeros {k}")
        zero_axes[1].bar(k, share, width=0.8, color=colour, alpha=0.7, gid=f"zero share {k}")
        if edges is None:
            continue
        zeros = f", {sp.zeros} at 0" if sp.zeros else ""
        axes[0].hist(x[x > 0], bins=edges, histtype="step", color=colour, lw=1.2,
                     label=f"{label} ({sp.objects} objects{zeros})", gid=f"histogram {k}")
        xs, ys = _ecdf_steps(x)
        shown = xs > 0
        axes[1].step(np.concatenate([[edges[0]], xs[shown], [edges[-1]]]),
                     np.concatenate([[share], ys[shown], [1.0]]), where="post", color=colour, lw=1.2,
                     label=label, gid=f"cumulative {k}")
        if sp.mean is not None and sp.mean > 0 and sp.mean_95 is not None:
            for ax in axes:
                ax.axvline(sp.mean, color=colour, ls="--", lw=1)
                ax.axvspan(max(sp.mean_95[0], edges[0]), sp.mean_95[1], color=colour, alpha=0.15, lw=0)
            axes[1].plot([], [], ls="--", color=colour, lw=1,
                         label=f"mean {sp.mean:.3g} /yr, 95 % bootstrap band")
    if edges is not None:
        axes[1].set_xscale("log")
        axes[1].set_xlim(edges[0], edges[-1])
    else:
        axes[0].text(0.5, 0.5, "no object has a positive\ncollision probability", ha="center", va="center",
                     transform=axes[0].transAxes, fontsize=9)
        axes[1].set_xscale("log")
        axes[1].set_xlim(1e-12, 1e-6)
    for k, ax in enumerate(zero_axes):
        ax.set_xlim(-0.7, 1.7)
        ax.set_xticks([0.5])
        ax.set_xticklabels(["0"])
        ax.grid(alpha=0.3, axis="y")
        ax.tick_params(labelsize=8)
    zero_axes[0].set_ylim(0, max(1, max(sp.zeros for _, sp, _ in estimates), *(
        [int(np.max(np.histogram(sp.values[sp.values > 0], bins=edges)[0])) for _, sp, _ in estimates
         if edges is not None and np.any(sp.values > 0)])) * 1.15)
    zero_axes[1].set_ylim(0, 1)
    axes[0].sharey(zero_axes[0])
    axes[1].sharey(zero_axes[1])
    for ax in axes:
        ax.tick_params(which="both", labelleft=False, labelsize=8)
        ax.xaxis.set_minor_formatter(NullFormatter())
        ax.grid(alpha=0.3)
    zero_axes[0].set_ylabel("objects per bin", fontsize=9)
    zero_axes[1].set_ylabel("share of the objects\nat or below", fontsize=9)
    axes[0].tick_params(which="both", labelbottom=False)
    axes[1].set_xlabel("collision probability per object (/yr, log scale)", fontsize=9)
    # The histograms peak in the middle and the cumulative curves climb from the left: the
    # legends go where they leave room (none without a curve to name).
    if _narrow():
        axes[1].set_xlabel("collision probability per object\n(/yr, log scale)", fontsize=9)
        _legend_below(fig, axes)
    else:
        for ax, where in ((axes[0], "upper right"), (axes[1], "lower right")):
            if ax.get_legend_handles_labels()[0]:
                ax.legend(fontsize=8, loc=where)
    fig.suptitle(f"Collision probability with {planet.english} per object ({pop.objects} objects)", fontsize=10)
    return _save(fig, paths)


def population_orbits(folders: Sequence[RunReport], pop: Population, planet: Planet, paths: Sequence[str]) -> Figure:
    """A population's objects on a-e and a-i maps, each at its starting orbit (its register's
    header) coloured by its super-sized collision probability on a log scale, the objects at 0
    as open grey circles. The a-e map draws where the orbit's perihelion or aphelion distance is
    the planet's semi-major axis: between the two curves an orbit crosses the planet's."""
    by_folder = {r.folder: r for r in folders}
    a, e, i, rate = [], [], [], []
    for o in pop.by_object:
        r = by_folder.get(o.folder)
        h = r.runs[-1].header if r is not None and r.runs else {}
        if all(k in h for k in ("a", "e", "i")):
            a.append(h["a"])
            e.append(h["e"])
            i.append(h["i"])
            rate.append(o.supersizing if o.supersizing is not None else np.nan)
    av, ev, iv, rv = (np.array(x, dtype=float) for x in (a, e, i, rate))
    fig, axes = _subplots(2, 1, 3.5, 6.4, sharex=True) if _narrow() else _subplots(1, 2, 6.5, 3.8, sharex=True)
    hot = np.isfinite(rv) & (rv > 0)
    norm = (LogNorm(vmin=float(rv[hot].min()), vmax=max(float(rv[hot].max()), float(rv[hot].min()) * 10))
            if hot.any() else Normalize(0, 1))
    mesh = None
    for ax, y, name in ((axes[0], ev, "e"), (axes[1], iv, "i")):
        ax.scatter(av[~hot], y[~hot], s=22, facecolor="none", edgecolor="0.5", lw=0.8, gid=f"{name} zero",
                   label=f"collision probability 0 ({int((~hot).sum())})")
        if hot.any():
            mesh = ax.scatter(av[hot], y[hot], s=22, c=rv[hot], cmap="viridis", norm=norm, gid=f"{name} positive",
                              edgecolor="k", lw=0.3)
        ax.grid(alpha=0.3)
        ax.tick_params(labelsize=8)
        if ax is axes[-1] or not _narrow():
            ax.set_xlabel("a (AU)", fontsize=9)
    if len(av):
        span = np.linspace(max(0.05, float(av.min()) * 0.9), float(av.max()) * 1.1, 200)
        axes[0].plot(span, 1 - planet.a / span, color="tab:red", lw=0.8, ls="--", label=f"q = {planet.a:.3g} AU")
        axes[0].plot(span, planet.a / span - 1, color="tab:red", lw=0.8, ls=":", label=f"Q = {planet.a:.3g} AU")
        axes[0].set_xlim(span[0], span[-1])
    axes[0].set_ylim(0, 1)
    axes[1].set_ylim(bottom=0)
    axes[0].set_ylabel("e", fontsize=9)
    axes[1].set_ylabel("i (deg)", fontsize=9)
    fig.suptitle(f"Starting orbits of the {pop.objects} objects, coloured by their collision probability with "
                 f"{planet.english}", fontsize=9)
    _tight(fig, rect=(0, 0.3, 1, 1) if _narrow() else (0, 0.22, 1, 1))
    # Below the maps, out of the points' way: the legend on the left, the colour scale on the right
    # (one column wide: the scale above the legend).
    handles, labels = axes[0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="lower left", bbox_to_anchor=(0.02, 0.0), fontsize=8, frameon=False)
    if mesh is not None:
        cb = fig.colorbar(mesh, cax=fig.add_axes((0.2, 0.2, 0.6, 0.02) if _narrow() else (0.55, 0.13, 0.4, 0.03)),
                          orientation="horizontal")
        cb.set_label("super-sized Hill sphere (/yr)", fontsize=8)
        cb.ax.tick_params(labelsize=8)
    return _save(fig, paths)


def target_plane(plane: TargetPlane, planet: Planet, paths: Sequence[str]) -> Figure:
    """The study's passages in the target plane (xi, zeta) in planet radii, the planet's frame of
    the field (zeta along the planet's motion's projection, xi the orbits' distance): the whole
    plane out to the Hill radius on the left, the centre on the right, with the capture disc of
    radius b_c (the passages' median) and the planet's disc. A passage inside b_c hits; the
    collisions of the registers are marked. Many points are drawn as one raster image in a PDF or
    an SVG."""
    fig, axes = _subplots(2, 1, 3.5, 7.4) if _narrow() else _subplots(1, 2, 6.5, 3.6)
    rh = planet.hill / planet.radius
    bc = plane.capture_radius or 0.0
    xi, zeta, hit = plane.xi, plane.zeta, plane.hit
    zoom = max(10.0, 6.0 * bc)
    many = len(xi) > TARGET_POINTS
    extra: List[Patch] = []
    for ax, reach in ((axes[0], 1.1 * rh), (axes[1], zoom)):
        ax.add_patch(Circle((0, 0), bc, color="tab:orange", alpha=0.35, lw=0, label=f"capture disc b_c = {bc:.3g} R"))
        ax.add_patch(Circle((0, 0), 1.0, color="tab:brown", alpha=0.6, lw=0, label=f"{planet.english} (R)"))
        if ax is axes[0]:
            ax.add_patch(Circle((0, 0), rh, fill=False, color="tab:blue", lw=1, ls="--", zorder=3,
                                label=f"Hill radius ({rh:.0f} R)"))
        near = (np.abs(xi) <= reach) & (np.abs(zeta) <= reach)
        if many and ax is axes[0]:
            # Thousands of points would fill the disc: passages per cell, on a log colour scale,
            # with the legend's square in a mid-range cell's colour.
            counts, xe, ye = np.histogram2d(xi[near], zeta[near], bins=TARGET_CELLS, range=[[-reach, reach]] * 2)
            shown = np.ma.masked_equal(counts.T, 0)
            mesh = ax.pcolormesh(xe, ye, shown, cmap="viridis", norm=LogNorm(vmin=1, vmax=max(2.0, counts.max())),
                                 rasterized=True, gid="passage density")
            extra.append(Patch(facecolor=mesh.cmap(0.5), edgecolor="none", label=f"passages ({len(xi)}, density)"))
            cb = fig.colorbar(mesh, ax=ax, shrink=0.8, pad=0.02)
            cb.set_label(f"passages per cell ({TARGET_CELLS} x {TARGET_CELLS})", fontsize=8)
            cb.ax.tick_params(labelsize=8)
        else:
            ax.scatter(xi[near & ~hit], zeta[near & ~hit], s=4 if many else 9, color="k", alpha=0.6, lw=0,
                       rasterized=many, gid="passages", label=f"passages ({len(xi)})")
        if hit.any():
            ax.scatter(xi[near & hit], zeta[near & hit], s=40, marker="x", color="red", gid="collisions",
                       label=f"collisions ({int(hit.sum())})")
        ax.set_xlim(-reach, reach)
        ax.set_ylim(-reach, reach)
        ax.set_aspect("equal")
        ax.grid(alpha=0.3)
        ax.tick_params(labelsize=8)
        ax.set_xlabel(f"ξ ({planet.english} radii)", fontsize=9)
    for ax in axes[:2 if _narrow() else 1]:
        ax.set_ylabel(f"ζ ({planet.english} radii)", fontsize=9)
    axes[0].set_title("out to the Hill radius", fontsize=9)
    axes[1].set_title(f"the centre (±{zoom:.3g} R)", fontsize=9)
    handles, labels = axes[0].get_legend_handles_labels()
    handles, labels = handles + extra, labels + [p.get_label() for p in extra]
    frac = plane.fraction_inside
    fig.suptitle(f"Target plane of {plane.with_plane} passages: {plane.inside_capture} inside b_c"
                 + (f", {plane.supersizing_fraction * plane.with_plane:.3g} expected by super-sizing"
                    if frac is not None and plane.supersizing_fraction is not None else ""), fontsize=10)
    fig.legend(handles, labels, loc="lower center", ncol=1 if _narrow() else 3, fontsize=8, frameon=False)
    _tight(fig, rect=(0, 0.17, 1, 0.95) if _narrow() else (0, 0.14, 1, 0.97))
    return _save(fig, paths)


def q_over_hill(counts: Counts, paths: Sequence[str]) -> Figure:
    """The cumulative share of the passages with q / R_H below x, against x^2: the law a target
    plane crossed uniformly out to R_H gives (the share of a disc's area inside radius x). Gravity
    bends the closer passages in, so q falls below b and the curve sits above x^2 where q is a
    few planet radii; `counts` is the study's q_over_hill."""
    edges = np.asarray(counts.edges, dtype=float)
    c = np.asarray(counts.counts, dtype=float)
    total = c.sum()
    share = np.concatenate([[0.0], np.cumsum(c) / total]) if total else np.zeros(len(edges))
    fig, ax = _subplots(1, 1, 5.0, 4.0)
    x = np.linspace(0, 1, 201)
    ax.plot(x, x ** 2, color="tab:red", lw=1, label="uniform target plane: x²")
    ax.plot(edges, share, color="k", lw=1.2, drawstyle="default", marker=".", ms=3, gid="cumulative",
            label=f"passages ({int(total)}), at the {len(c)} bins' edges")
    ax.set_xlim(0, 1)
    ax.set_ylim(0, 1)
    ax.set_xlabel("x = q / R_H", fontsize=9)
    ax.set_ylabel("share of the passages with q / R_H < x", fontsize=9)
    ax.tick_params(labelsize=8)
    ax.grid(alpha=0.3)
    ax.legend(fontsize=8, loc="upper left")
    ax.set_title("Closest approaches inside the Hill radius", fontsize=10)
    _tight(fig)
    return _save(fig, paths)


def encounter_speeds(counts: Counts, planet: Planet, paths: Sequence[str]) -> Figure:
    """The passages' encounter speeds U (speed at infinity, km/s) counted in the study's bins
    (encounter_speeds), over the range they fill, with their median."""
    edges = np.asarray(counts.edges, dtype=float)
    c = np.asarray(counts.counts, dtype=float)
    full = np.nonzero(c)[0]
    lo = edges[max(int(full[0]) - 2, 0)] if len(full) else edges[0]
    hi = edges[min(int(full[-1]) + 3, len(edges) - 1)] if len(full) else edges[-1]
    fig, ax = _subplots(1, 1, 5.5, 3.6)
    ax.stairs(c, edges, fill=True, color="tab:blue", alpha=0.6, gid="counts", label=f"passages ({int(c.sum())})")
    if c.sum():
        cum = np.cumsum(c)
        k = int(np.searchsorted(cum, 0.5 * cum[-1]))
        med = edges[k] + (0.5 * cum[-1] - (cum[k - 1] if k else 0.0)) / c[k] * (edges[k + 1] - edges[k])
        ax.axvline(med, color="k", lw=1, ls="--", label=f"median {med:.3g} km/s")
    ax.set_xlim(lo, hi)
    ax.set_xlabel("encounter speed U, at infinity (km/s)", fontsize=9)
    ax.set_ylabel(f"passages per {edges[1] - edges[0]:g} km/s", fontsize=9)
    ax.set_title(f"Encounter speeds with {planet.english}", fontsize=10)
    ax.tick_params(labelsize=8)
    ax.grid(alpha=0.3)
    ax.legend(fontsize=8)
    _tight(fig)
    return _save(fig, paths)


# The removals' colours, by outcome.
REMOVALS = (("collided", "collided with the planet", "tab:red"), ("sun", "fell into the Sun", "tab:orange"),
            ("ejected", "ejected", "tab:blue"))


def removals(clones: Sequence[CloneRow], tau: float, paths: Sequence[str]) -> Figure:
    """How many clones each way of leaving had removed by each time (the study's clones[]: each
    removed clone's outcome and life), against the time on a log axis, where removals spread
    over decades show."""
    fig, ax = _subplots(1, 1, 5.5, 3.8)
    lives = [c.life for c in clones if c.life is not None and c.life > 0]
    start = min(lives) / 2 if lives else 1.0
    # A little past the last end, so that a removal at the study's last time shows its step.
    stop = 1.3 * tau
    for kind, label, colour in REMOVALS:
        t = np.sort([c.life for c in clones if c.outcome == kind and c.life is not None and c.life > 0])
        if not len(t):
            continue
        ax.step(np.concatenate([[start], t, [stop]]), np.concatenate([[0], np.arange(1, len(t) + 1), [len(t)]]),
                where="post", color=colour, lw=1.2, gid=kind, label=f"{label} ({len(t)})")
    ax.axvline(tau, color="0.4", lw=0.8, ls=":", label=f"last end {tau:.6g} yr")
    ax.set_xscale("log")
    ax.set_xlim(start, stop)
    ax.set_ylim(bottom=0)
    ax.yaxis.set_major_locator(MaxNLocator(integer=True))
    ax.set_xlabel("time (yr, log scale)", fontsize=9)
    ax.set_ylabel(f"clones removed (of {len(clones)})", fontsize=9)
    ax.set_title("Removals by outcome", fontsize=10)
    ax.tick_params(labelsize=8)
    ax.grid(alpha=0.3)
    if ax.get_legend_handles_labels()[0]:
        ax.legend(fontsize=8, loc="upper left")
    _tight(fig)
    return _save(fig, paths)
