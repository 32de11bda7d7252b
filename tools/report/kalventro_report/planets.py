"""The simulator's built-in planet table, run settings and constants, as the report needs them.

The table, the settings and the physical constants are the simulator's own values, so that planet
radii, masses and run lengths computed here are its own. Hill radii are the report's, with the
exact third as exponent: the simulator's two exponents are kept beside it (see HILL_EXPONENT).
tests/test_planet_table.py checks every copied value against the C++ sources.
"""
import math
from dataclasses import dataclass
from typing import Dict, Union, overload

import numpy as np

# The Sun's mass parameter, Gauss's constant squared (AU^3/yr^2).
GM_SUN = 39.476926421373015
# AU per year in one km/s ((AU/yr)/(km/s)).
KMS = 0.21094952656969873
# AU per km.
AU_PER_KM = 6.6845871222684464e-09

# The simulator's Hill radius is (m / 3 M_sun)^x times a distance, with two exponents x:
# - its planet table's Hill radius, (m / 3)^x a, which sets the watch radius a run announces
#   ("Detectaremos encuentros hasta N radios planet.") and the MOID beyond which it offers another
#   asteroid, takes the single-precision third (kWatchHillExponent in src/core/thresholds.hpp);
SIM_WATCH_HILL_EXPONENT = 0.3333300054073334
# - its encounter test, which records a passage whose minimum distance lies inside the Hill
#   radius, takes the Hill factor (m / 3)^x times the planet's current distance from the Sun
#   (kEncounterHillExponent).
SIM_ENCOUNTER_HILL_EXPONENT = 0.3333333333333
# The report's Hill radii (Planet.hill, Planet.hill_at) take the exact third. Against the watch
# radius this is 3e-5 to 6e-5 smaller (Urano's watch radius comes out 2771 planet radii, the
# simulator announces 2772); against the encounter test the two differ by less than 6e-13. Either
# of the simulator's exponents would change the numbers the report has always printed (the JSON
# document's last digits, and with the watch exponent figures of the summary too), so the third
# stays; hill_tolerance covers the difference at the edge of the recording limit many times over.
HILL_EXPONENT = 1.0 / 3.0


@dataclass(frozen=True)
class Planet:
    number: int       # 1 Mercurio .. 8 Neptuno
    name: str         # the 8-character blank-padded name the register header carries, stripped
    a: float          # semi-major axis (AU)
    e: float          # eccentricity
    i: float          # inclination (deg)
    node: float       # longitude of the ascending node (deg)
    argper: float     # argument of perihelion (deg)
    mean_anomaly: float  # mean anomaly at time 0 of a run, Julian day 2451400.5 (deg)
    mass: float       # solar masses
    radius_km: float  # physical radius (km)
    step: float       # integration step of a run with this planet (yr)
    output_interval: float  # interval between two lines of evolorb.txt (yr; the program's dtsal)
    total_time: float       # total time of a run (yr; the program's tfin)

    @property
    def gm(self) -> float:
        """Planet's mass parameter (AU^3/yr^2)."""
        return GM_SUN * self.mass

    @property
    def radius(self) -> float:
        """Physical radius (AU)."""
        return self.radius_km * AU_PER_KM

    @property
    def hill(self) -> float:
        """Hill radius (AU) at the semi-major axis, (m / 3 M_sun)^HILL_EXPONENT a: the report's
        exponent, not the simulator's watch-radius one (SIM_WATCH_HILL_EXPONENT)."""
        return (self.gm / (3.0 * GM_SUN)) ** HILL_EXPONENT * self.a

    @overload
    def distance(self, t: float) -> float: ...

    @overload
    def distance(self, t: np.ndarray) -> np.ndarray: ...

    def distance(self, t: Union[float, np.ndarray]) -> Union[float, np.ndarray]:
        """Heliocentric distance (AU) at time(s) t (yr) of a run. The planet moves on its fixed Kepler
        ellipse (the asteroid is massless), with the mean motion sqrt((1 + m) GM_sun / a^3)."""
        n = math.sqrt((self.mass + 1.0) * GM_SUN / self.a ** 3)
        mean = math.radians(self.mean_anomaly) + n * np.asarray(t, dtype=float)
        ecc = mean + self.e * np.sin(mean)
        for _ in range(8):   # Newton; e <= 0.21 converges to rounding in a few steps
            ecc = ecc - (ecc - self.e * np.sin(ecc) - mean) / (1.0 - self.e * np.cos(ecc))
        r = self.a * (1.0 - self.e * np.cos(ecc))
        return float(r) if np.ndim(r) == 0 else r

    def position(self, t: Union[float, np.ndarray]) -> np.ndarray:
        """Heliocentric ecliptic position (AU) at time(s) t (yr) of a run, on the fixed Kepler
        ellipse distance() follows: shape (3,) or (3, len(t))."""
        n = math.sqrt((self.mass + 1.0) * GM_SUN / self.a ** 3)
        mean = math.radians(self.mean_anomaly) + n * np.asarray(t, dtype=float)
        ecc = mean + self.e * np.sin(mean)
        for _ in range(8):
            ecc = ecc - (ecc - self.e * np.sin(ecc) - mean) / (1.0 - self.e * np.cos(ecc))
        # In the orbit's plane, x towards perihelion; then turned by the argument of perihelion,
        # the inclination and the node.
        px = self.a * (np.cos(ecc) - self.e)
        py = self.a * math.sqrt(1.0 - self.e ** 2) * np.sin(ecc)
        w, i, node = (math.radians(x) for x in (self.argper, self.i, self.node))
        cw, sw, ci, si, cn, sn = math.cos(w), math.sin(w), math.cos(i), math.sin(i), math.cos(node), math.sin(node)
        x = (cn * cw - sn * sw * ci) * px + (-cn * sw - sn * cw * ci) * py
        y = (sn * cw + cn * sw * ci) * px + (-sn * sw + cn * cw * ci) * py
        z = (sw * si) * px + (cw * si) * py
        return np.array([x, y, z])

    def sun_longitude(self, t: Union[float, np.ndarray]) -> Union[float, np.ndarray]:
        """The Sun's ecliptic longitude seen from the planet at time(s) t (yr), in degrees from
        0 to 360: the planet's heliocentric longitude plus 180."""
        x, y, _ = self.position(t)
        lon = np.mod(np.degrees(np.arctan2(y, x)) + 180.0, 360.0)
        return float(lon) if np.ndim(lon) == 0 else lon

    @property
    def english(self) -> str:
        """The planet's English name, for the pictures (the summary keeps the register's)."""
        return ENGLISH[self.number]

    @overload
    def hill_at(self, t: float) -> float: ...

    @overload
    def hill_at(self, t: np.ndarray) -> np.ndarray: ...

    def hill_at(self, t: Union[float, np.ndarray]) -> Union[float, np.ndarray]:
        """Hill radius (AU) that decides whether a passage at time t (yr) is recorded: the planet's
        current distance from the Sun, not its semi-major axis, scales it. The exponent is the
        report's HILL_EXPONENT; the simulator's encounter test takes SIM_ENCOUNTER_HILL_EXPONENT."""
        return (self.gm / (3.0 * GM_SUN)) ** HILL_EXPONENT * self.distance(t)

    @property
    def v_esc(self) -> float:
        """Escape speed at the planet's surface (AU/yr)."""
        return math.sqrt(2.0 * self.gm / self.radius)


# The pictures are in English: the planets' English names, by number.
ENGLISH = {1: "Mercury", 2: "Venus", 3: "Earth", 4: "Mars", 5: "Jupiter", 6: "Saturn", 7: "Uranus", 8: "Neptune"}

PLANETS: Dict[int, Planet] = {p.number: p for p in (
    Planet(1, "Mercurio", 0.38709897, 0.205622188, 7.0050053, 48.3307302, 29.1239378, 303.4539666, 1.66013679e-07, 2440.0, 0.004, 200, 500000),
    Planet(2, "Venus", 0.72333793, 0.006771606, 3.3945712, 76.6821802, 54.8201213, 178.9704486, 2.44783833e-06, 6052.0, 0.01, 500, 500000),
    Planet(3, "Tierra", 0.99998836, 0.016736826, 0.0001213, 27.6464539, 75.3942093, 215.0034486, 3.04043264e-06, 6371.0, 0.02, 500, 1000000),
    Planet(4, "Marte", 1.52367503, 0.093290001, 1.849892, 49.5616397, 286.5090192, 303.6562023, 3.22715144e-07, 3390.0, 0.05, 1000, 1000000),
    Planet(5, "Jupiter", 5.20399661, 0.048719684, 1.3046775, 100.4829904, 275.0927233, 6.8013147, 0.000954791938, 69911.0, 0.1, 100, 1000000),
    Planet(6, "Saturno", 9.58195033, 0.055272778, 2.4852156, 113.6436321, 335.5040835, 315.9800041, 0.00028588598, 58232.0, 0.5, 2000, 20000000),
    Planet(7, "Urano", 19.24744286, 0.043713914, 0.7727272, 74.0128993, 97.4115217, 140.3579592, 4.36624404e-05, 25362.0, 1.0, 5000, 20000000),
    Planet(8, "Neptuno", 30.14125054, 0.011166945, 1.7676331, 131.7957546, 259.2549938, 273.2914807, 5.15138902e-05, 24624.0, 2.0, 10000, 50000000),
)}

BY_NAME: Dict[str, Planet] = {p.name: p for p in PLANETS.values()}
