// 3-vectors and their length, dot, cross products and difference, summed in the order the
// integration has always used: (x^2 + y^2) + z^2.
#pragma once

#include <array>
#include <cmath>

namespace kalventro {

using Vec3 = std::array<double, 3>;  // Cartesian components 0..2

inline double dot(const Vec3& a, const Vec3& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }
inline double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// a - b
inline Vec3 difference(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

}  // namespace kalventro
