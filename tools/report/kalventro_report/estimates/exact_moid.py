"""The MOID of an asteroid's orbit with the planet's, to rounding: the smallest distance between
a point of the one ellipse and a point of the other, for many asteroid orbits at once.

Method. Both orbits are written in the planet's perifocal frame (x towards its perihelion, z
along its orbital pole), each point of an ellipse by its eccentric anomaly: u on the asteroid's,
v on the planet's. The squared distance F(u, v) = |X(u) - Y(v)|^2 is smooth everywhere, also
where the orbits cross or touch, and the MOID is the square root of its smallest minimum.

1. For each of GRID eccentric anomalies u of the asteroid, the distance to the planet point whose
   eccentric anomaly is the point's angle about the planet ellipse's centre: the nearest point
   for a circle, and for a nearly circular orbit a distance within a few times e_p^2 of the
   nearest, enough to rank the grid's minima.
2. The grid's local minima of that distance along u, the CANDIDATES smallest of them, each
   started at the nearest planet point (Newton's method on dF/dv = 0 from the same angle: three
   steps reach rounding; a point inside the ellipse's evolute, within a e_p^2 of its centre, has
   more than one normal, but no such point is near the planet's orbit) and refined by Newton's
   method in (u, v) together on the gradient of F, with a step halved until F falls and a scaled
   gradient step where the Hessian is not positive definite (two coplanar circles, where F is
   constant along a line). The distance between two orbit points is never below the MOID, so
   every value found is an upper bound that the refinement only lowers.

The grid of 72 anomalies (5 degrees) separates the up to four local minima of the distance for
the orbits of near-Earth asteroids and the planets; near-tangent and nearly coplanar orbits,
whose minima merge, are where the refinement in two angles (rather than along u alone) matters.
Checked against analytic cases, dense sampling and JPL's MOIDs of real asteroids
(tests/test_exact_moid.py).
"""
from __future__ import annotations

import math
from typing import Tuple

import numpy as np

from ..planets import Planet

GRID = 72
CANDIDATES = 4
NEWTON_STEPS = 3
REFINE_STEPS = 16
# The step (rad) taken off a saddle of the distance, along its direction of negative curvature:
# small next to the grid's spacing, large next to where nearly tangent orbits cross.
EXIT_STEP = 0.02

Axes = Tuple[np.ndarray, np.ndarray]


def orbit_axes(inc: np.ndarray, node: np.ndarray, argper: np.ndarray) -> Axes:
    """Unit vectors P (towards the perihelion) and Q (a quarter turn ahead along the orbit) of
    orbits of inclination inc, longitude of the node and argument of perihelion (rad) in the
    frame these are measured in; arrays of shape (..., 3), broadcast together."""
    ci, si = np.cos(inc), np.sin(inc)
    cn, sn = np.cos(node), np.sin(node)
    cw, sw = np.cos(argper), np.sin(argper)
    p = np.stack(np.broadcast_arrays(cw * cn - sw * sn * ci, cw * sn + sw * cn * ci, sw * si), axis=-1)
    q = np.stack(np.broadcast_arrays(-sw * cn - cw * sn * ci, -sw * sn + cw * cn * ci, cw * si), axis=-1)
    return p, q


def planet_axes(planet: Planet) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
    """The planet's perifocal axes (P, Q and the pole) in the ecliptic frame of its table."""
    p, q = orbit_axes(np.radians(planet.i), np.radians(planet.node), np.radians(planet.argper))
    return p, q, np.cross(p, q)


def moid_ecliptic(a: np.ndarray, e: np.ndarray, inc: np.ndarray, node: np.ndarray, argper: np.ndarray,
                  planet: Planet) -> np.ndarray:
    """MOID (AU) of asteroid orbits given by their ecliptic elements (a in AU, e, angles in
    degrees, as the dialogue and evolorb.txt have them) with the planet's orbit of the table."""
    p, q = orbit_axes(np.radians(inc), np.radians(node), np.radians(argper))
    pp, qp, np_ = planet_axes(planet)
    frame = np.stack([pp, qp, np_])
    return exact_moid(a, e, p @ frame.T, q @ frame.T, planet.a, planet.e)


def moid_planet_frame(a: np.ndarray, e: np.ndarray, inc: np.ndarray, argper: np.ndarray, node: np.ndarray,
                      planet: Planet) -> np.ndarray:
    """MOID (AU) in the planet's frame: mutual inclination inc, ascending node on the planet's
    plane counted from the planet's perihelion, argument of perihelion from that node (rad), the
    arguments of linear_moid; arrays broadcast together."""
    p, q = orbit_axes(inc, node, argper)
    return exact_moid(a, e, p, q, planet.a, planet.e)


def exact_moid(a: np.ndarray, e: np.ndarray, p: np.ndarray, q: np.ndarray, a_p: float, e_p: float) -> np.ndarray:
    """MOID (AU) of ellipses of semi-major axis a (AU) and eccentricity e (0 <= e < 1) whose
    perihelion direction p and quarter-turn direction q (unit vectors, shape (..., 3)) are given
    in the planet's perifocal frame, with the planet's ellipse a_p, e_p. Shapes broadcast; the
    result has the broadcast shape of a, e and p[..., 0]."""
    a, e = np.asarray(a, dtype=float), np.asarray(e, dtype=float)
    p, q = np.asarray(p, dtype=float), np.asarray(q, dtype=float)
    shape = np.broadcast_shapes(a.shape, e.shape, p.shape[:-1], q.shape[:-1])
    a, e = (np.broadcast_to(x, shape).ravel() for x in (a, e))
    p, q = (np.broadcast_to(x, shape + (3,)).reshape(-1, 3) for x in (p, q))
    if a.size == 0:
        return np.zeros(shape)
    b = a * np.sqrt(1.0 - e * e)
    # The asteroid's ellipse X(u) = c + A cos u + B sin u, c the centre.
    big_a, big_b, centre = a[:, None] * p, b[:, None] * q, -(a * e)[:, None] * p
    ellipse = _Planet(a_p, e_p)

    u = np.arange(GRID) * (2.0 * math.pi / GRID)
    cu, su = np.cos(u)[None, :], np.sin(u)[None, :]
    x, y, z = (centre[:, c:c + 1] + big_a[:, c:c + 1] * cu + big_b[:, c:c + 1] * su for c in range(3))
    # The grid's distances to the planet point at the same angle about the planet ellipse's
    # centre (a true distance between two orbit points, within a few e_p^2 of the nearest):
    # enough to find the minima, which the refinement then settles.
    px = x + ellipse.a * ellipse.e
    gx, gy = px * ellipse.b, y * ellipse.a
    with np.errstate(invalid="ignore", divide="ignore"):
        norm = 1.0 / np.sqrt(gx * gx + gy * gy)
    cv, sv = np.where(np.isfinite(norm), gx * norm, 1.0), np.where(np.isfinite(norm), gy * norm, 0.0)
    f = (px - ellipse.a * cv) ** 2 + (y - ellipse.b * sv) ** 2 + z * z

    # The grid's local minima along u (a circle of anomalies), the smallest ones refined.
    is_min = (f <= np.roll(f, 1, axis=1)) & (f <= np.roll(f, -1, axis=1))
    ranked = np.where(is_min, f, np.inf)
    k = min(CANDIDATES, GRID)
    pick = np.argpartition(ranked, k - 1, axis=1)[:, :k]
    rows = np.broadcast_to(np.arange(len(a))[:, None], pick.shape)
    keep = np.isfinite(ranked[rows, pick])
    row, col = rows[keep], pick[keep]
    v = ellipse.nearest(np.stack([x[row, col], y[row, col], z[row, col]], axis=-1))
    start = ellipse.distance2(np.stack([x[row, col], y[row, col], z[row, col]], axis=-1), v)
    refined, saddle = _refine(big_a[row], big_b[row], centre[row], ellipse, u[col].copy(), v.copy(), start.copy(), 1.0)
    moid2 = f.min(axis=1)
    np.minimum.at(moid2, row, refined)
    # A start on a saddle of F (two orbits that touch there and cross on both sides of it, a
    # nearly tangent pair) leaves it along the direction of negative curvature: the other way too.
    if saddle.any():
        row, col, v, start = row[saddle], col[saddle], v[saddle], start[saddle]
        refined, _ = _refine(big_a[row], big_b[row], centre[row], ellipse, u[col].copy(), v.copy(), start.copy(), -1.0)
        np.minimum.at(moid2, row, refined)
    return np.sqrt(np.maximum(moid2, 0.0)).reshape(shape)


class _Planet:
    """The planet's ellipse in its perifocal frame: Y(v) = (a cos v - a e, b sin v, 0)."""

    def __init__(self, a: float, e: float) -> None:
        self.a, self.e = float(a), float(e)
        self.b = self.a * math.sqrt(1.0 - self.e * self.e)
        self.c2 = self.a * self.a - self.b * self.b   # a^2 - b^2

    def point(self, v: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
        return self.a * np.cos(v) - self.a * self.e, self.b * np.sin(v)

    def distance2(self, x: np.ndarray, v: np.ndarray) -> np.ndarray:
        px, py = self.point(v)
        return (x[..., 0] - px) ** 2 + (x[..., 1] - py) ** 2 + x[..., 2] ** 2

    def nearest(self, x: np.ndarray) -> np.ndarray:
        """Eccentric anomaly of the planet point nearest to each point x (..., 3)."""
        cx = x[..., 0] + self.a * self.e   # from the ellipse's centre
        y = x[..., 1]
        v = np.arctan2(y * self.a, cx * self.b)
        with np.errstate(invalid="ignore", divide="ignore"):
            for _ in range(NEWTON_STEPS):
                s, c = np.sin(v), np.cos(v)
                g = cx * self.a * s - y * self.b * c - self.c2 * s * c
                gp = cx * self.a * c + y * self.b * s - self.c2 * (c * c - s * s)
                step = np.where(gp > 0, g / gp, 0.0)
                v = v - np.clip(step, -0.5, 0.5)
        return v


def _refine(big_a: np.ndarray, big_b: np.ndarray, centre: np.ndarray, pl: _Planet, u: np.ndarray,
            v: np.ndarray, f: np.ndarray, side: float) -> Tuple[np.ndarray, np.ndarray]:
    """Newton's method on the gradient of F(u, v) from each (u, v) (F there is f), for ellipses
    X(u) = centre + A cos u + B sin u (rows of shape (n, 3)); the smallest F reached (u, v and f
    are changed in place), and which starts were not at a minimum's bottom: their Hessian not
    positive definite. There a step of EXIT_STEP along the direction of the Hessian's negative
    eigenvalue is added to a gradient step; its sense is the descending one, or `side` on a
    point where the gradient does not tell (a saddle)."""
    ax, ay, az = big_a.T
    bx, by, bz = big_b.T
    cx, cy, cz = centre.T
    pa, pb, pae = pl.a, pl.b, pl.a * pl.e

    def f_of(u: np.ndarray, v: np.ndarray, i: np.ndarray) -> np.ndarray:
        cu, su, cv, sv = np.cos(u), np.sin(u), np.cos(v), np.sin(v)
        rx = cx[i] + ax[i] * cu + bx[i] * su - (pa * cv - pae)
        ry = cy[i] + ay[i] * cu + by[i] * su - pb * sv
        rz = cz[i] + az[i] * cu + bz[i] * su
        return rx * rx + ry * ry + rz * rz

    active = np.arange(len(u))
    saddle = np.zeros(len(u), dtype=bool)
    first = True
    for _ in range(REFINE_STEPS):
        if not len(active):
            break
        uu, vv, ff = u[active], v[active], f[active]
        cu, su, cv, sv = np.cos(uu), np.sin(uu), np.cos(vv), np.sin(vv)
        a_x, a_y, a_z, b_x, b_y, b_z = ax[active], ay[active], az[active], bx[active], by[active], bz[active]
        rx = cx[active] + a_x * cu + b_x * su - (pa * cv - pae)
        ry = cy[active] + a_y * cu + b_y * su - pb * sv
        rz = cz[active] + a_z * cu + b_z * su
        # dX/du and d2X/du2 = -(X - centre); dY/dv = (-a sin v, b cos v, 0), d2Y/dv2 = (-a cos v, -b sin v, 0).
        xu_x, xu_y, xu_z = b_x * cu - a_x * su, b_y * cu - a_y * su, b_z * cu - a_z * su
        xuu_x, xuu_y, xuu_z = -(a_x * cu + b_x * su), -(a_y * cu + b_y * su), -(a_z * cu + b_z * su)
        yv_x, yv_y = -pa * sv, pb * cv
        fu = 2.0 * (rx * xu_x + ry * xu_y + rz * xu_z)
        fv = -2.0 * (rx * yv_x + ry * yv_y)
        fuu = 2.0 * (xu_x * xu_x + xu_y * xu_y + xu_z * xu_z + rx * xuu_x + ry * xuu_y + rz * xuu_z)
        fvv = 2.0 * (yv_x * yv_x + yv_y * yv_y + rx * pa * cv + ry * pb * sv)
        fuv = -2.0 * (xu_x * yv_x + xu_y * yv_y)
        det = fuu * fvv - fuv * fuv
        newton = (det > 0) & (fuu > 0)
        if first:
            saddle[:] = ~newton
            first = False
        with np.errstate(invalid="ignore", divide="ignore"):
            # Where the Hessian is not positive definite, a gradient step scaled by its size, and
            # a step down the direction of negative curvature.
            scale = 1.0 / (np.abs(fuu) + np.abs(fvv) + 1e-300)
            low = 0.5 * (fuu + fvv) - np.sqrt(0.25 * (fuu - fvv) ** 2 + fuv * fuv)
            # An eigenvector of [[fuu, fuv], [fuv, fvv]] for `low`: (fuv, low - fuu), or
            # (low - fvv, fuv), whichever is the longer.
            first_row = np.abs(fuu - low) > np.abs(fvv - low)
            ex, ey = np.where(first_row, fuv, low - fvv), np.where(first_row, low - fuu, fuv)
            length = np.hypot(ex, ey)
            ex, ey = np.where(length > 0, ex / length, 0.0), np.where(length > 0, ey / length, 0.0)
            slope = ex * fu + ey * fv
            sense = np.where(np.abs(slope) > 1e-12 * np.sqrt(fu * fu + fv * fv + ff * ff), -np.sign(slope), side)
            escape = np.where(low < 0, EXIT_STEP * sense, 0.0)
            du = np.where(newton, -(fvv * fu - fuv * fv) / det, -fu * scale + escape * ex)
            dv = np.where(newton, -(fuu * fv - fuv * fu) / det, -fv * scale + escape * ey)
        size = np.maximum(np.abs(du), np.abs(dv))
        shrink = np.where(size > 0.3, 0.3 / np.maximum(size, 1e-300), 1.0)
        du, dv = du * shrink, dv * shrink
        # The longest of the steps 1, 1/2, 1/4, 1/8 that lowers F; none: the point is done.
        todo = np.arange(len(active))
        lowered = np.zeros(len(active), dtype=bool)
        for h in (1.0, 0.5, 0.25, 0.125):
            nu, nv = uu[todo] + h * du[todo], vv[todo] + h * dv[todo]
            nf = f_of(nu, nv, active[todo])
            down = nf < ff[todo]
            at = active[todo[down]]
            u[at], v[at], f[at] = nu[down], nv[down], nf[down]
            lowered[todo[down]] = True
            todo = todo[~down]
            if not len(todo):
                break
        active = active[lowered]
    return f, saddle
