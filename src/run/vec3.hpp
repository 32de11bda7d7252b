// Length, dot and cross products of 3-vectors, summed in the order the integration uses:
// (x^2 + y^2) + z^2.
#pragma once

#include <cmath>

#include "run/state.hpp"

namespace kalventro {

inline double dot(const Vec3& a, const Vec3& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }
inline double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace kalventro
