"""Pictures: encounter map, orbit evolution, impact-parameter check and survival curve.

Each function writes one figure to every path given (PNG, and SVG when asked for) and closes it.
"""
import math

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402


def _save(fig, paths):
    for p in paths:
        fig.savefig(p, dpi=80)
    plt.close(fig)


def encounter_map(angles, q_r, planet, paths, title=""):
    """Polar map of the passages: angle of the minimum-distance point (rad) against q / R on a log
    scale, so that the planet's surface (q / R = 1) and the Hill radius are both in view. The radius
    drawn is log10(q / R / inner), labelled in q / R."""
    fig = plt.figure(figsize=(5.5, 5.5))
    ax = fig.add_subplot(projection="polar")
    rh = planet.hill / planet.radius
    inner = 0.5

    def rad(x):
        return np.log10(np.maximum(np.asarray(x, dtype=float), inner) / inner)

    ax.set_ylim(0, rad(rh * 1.15))
    ticks = [r for r in (1, 3, 10, 30, 100, 300, 1000, 3000) if r < rh]
    ax.set_yticks(rad(ticks))
    ax.set_yticklabels([f"{r:g}" for r in ticks], fontsize=7)
    th = np.linspace(0, 2 * math.pi, 361)
    ax.fill(th, np.full_like(th, rad(1.0)), color="tab:brown", alpha=0.5, label=f"{planet.name} (q/R < 1)")
    ax.plot(th, np.full_like(th, rad(rh)), color="tab:blue", lw=1.2, label=f"Hill radius at the mean distance ({rh:.0f} R)")
    q = np.asarray(q_r, dtype=float)
    a = np.asarray(angles, dtype=float)
    hit = q < 1
    ax.scatter(a[~hit], rad(q[~hit]), s=9, color="k", alpha=0.7, label=f"passages ({(~hit).sum()})")
    if hit.any():
        ax.scatter(a[hit], rad(np.maximum(q[hit], inner * 1.1)), s=40, marker="x", color="red",
                   label="collision")
    ax.set_title(title or "Passages around the planet: angle, q / R (log)", fontsize=10)
    ax.legend(loc="lower left", bbox_to_anchor=(-0.12, -0.14), fontsize=8, frameon=False)
    _save(fig, paths)


def orbit_evolution(series, planet, paths, passages=None):
    """a, e, i and MOID against time for one or several runs (`series`: list of Evolution);
    the MOID panel carries the Hill radius, and the times of the passages when given."""
    fig, axes = plt.subplots(4, 1, figsize=(7, 7.5), sharex=True)
    alpha = 1.0 if len(series) == 1 else max(0.15, 1.0 / math.sqrt(len(series)))
    for ev in series:
        t = np.asarray(ev.t) / 1e3
        for ax, y in zip(axes, (ev.a, ev.e, ev.i, ev.moid)):
            ax.plot(t, y, lw=0.8, color="tab:blue", alpha=alpha)
    axes[3].axhline(planet.hill, color="tab:red", lw=1, ls="--", label=f"Hill radius {planet.hill:.4f} AU")
    if passages:
        axes[3].plot(np.asarray(passages) / 1e3, np.full(len(passages), planet.hill), "|",
                     color="k", ms=8, label="passages inside R_H")
    axes[3].set_yscale("symlog", linthresh=planet.hill / 10)
    axes[3].set_ylim(bottom=0)
    axes[3].legend(fontsize=8, loc="upper left")
    for ax, name in zip(axes, ("a (AU)", "e", "i (deg)", "MOID (AU)")):
        ax.set_ylabel(name)
        ax.grid(alpha=0.3)
    axes[3].set_xlabel("time (thousand years)")
    axes[0].set_title(f"Orbit evolution against {planet.name}", fontsize=10)
    fig.tight_layout()
    _save(fig, paths)


def impact_check(fractions, ks, paths):
    """Cumulative distribution of b^2 / b_H^2 against the uniform line."""
    x = np.sort(np.asarray(fractions, dtype=float))
    n = len(x)
    fig, ax = plt.subplots(figsize=(5.5, 4.5))
    ax.plot([0, 1], [0, 1], color="tab:red", lw=1, label="uniform (random impact parameters)")
    ax.step(np.concatenate([[0], x, [1]]), np.concatenate([[0], np.arange(1, n + 1) / n, [1]]),
            where="post", color="k", lw=1.2, label=f"passages ({n})")
    if ks.statistic is not None:
        ax.text(0.55, 0.08, f"KS D = {ks.statistic:.3f}\np = {ks.pvalue:.3g}", fontsize=9)
    ax.set_xlabel("b² / b_H²  (q² corrected for focusing, over its value at R_H)")
    ax.set_ylabel("fraction of passages")
    ax.set_xlim(0, 1)
    ax.set_ylim(0, 1)
    ax.legend(fontsize=8, loc="upper left")
    ax.grid(alpha=0.3)
    fig.tight_layout()
    _save(fig, paths)


def survival(km, censored_times, paths):
    """Kaplan-Meier curve with its Greenwood 95 % band, censored runs marked."""
    fig, ax = plt.subplots(figsize=(6, 4.5))
    t = np.concatenate([[0.0], km.times, [km.tau]]) / 1e3
    s = np.concatenate([[1.0], km.s, [km.s[-1] if km.s else 1.0]])
    se = np.concatenate([[0.0], km.se, [km.se[-1] if km.se else 0.0]])
    ax.step(t, s, where="post", color="k", lw=1.2, label=f"Kaplan-Meier ({km.n} runs, {km.events} removed)")
    ax.fill_between(t, np.clip(s - 1.96 * se, 0, 1), np.clip(s + 1.96 * se, 0, 1), step="post",
                    color="tab:blue", alpha=0.2, label="95 % band (Greenwood)")
    if censored_times:
        ct = np.asarray(censored_times)
        ax.plot(ct / 1e3, [_s_at(km, u) for u in ct], "+", color="tab:green", ms=9, label="censored")
    if km.median is not None:
        ax.axvline(km.median / 1e3, color="tab:red", ls=":", lw=1, label=f"median {km.median:.4g} yr")
    ax.set_xlabel("time (thousand years)")
    ax.set_ylabel("fraction of runs with the asteroid")
    ax.set_ylim(0, 1.05)
    ax.legend(fontsize=8)
    ax.grid(alpha=0.3)
    fig.tight_layout()
    _save(fig, paths)


def _s_at(km, u):
    k = int(np.searchsorted(km.times, u, side="right"))
    return 1.0 if k == 0 else km.s[k - 1]
