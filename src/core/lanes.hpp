// Four lanes of doubles, for the work of several bodies or runs done together.
//
// +, -, * and / on Lanes4 are each lane's own IEEE operation, correctly rounded, and so is
// sqrt4: a lane gets the bits of the scalar expression written in the same order, whatever
// the processor does the four lanes with (one AVX instruction, two SSE2 ones, or four scalar
// ones). Code that works on lanes writes its expressions in the order of the scalar code it
// stands for, and never lets the compiler reassociate them (no -ffast-math).
//
// The helpers are always inlined: a function that takes or returns Lanes4 across a call would
// pass it differently in code compiled with and without AVX (the compiler's -Wpsabi note, which
// the build turns off for that reason).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kalventro {

using Lanes4 = double __attribute__((vector_size(32)));
using Mask4 = std::int64_t __attribute__((vector_size(32)));  // a comparison's lanes: 0 or -1
inline constexpr int kLaneWidth = 4;

// count rounded up to whole groups of four lanes.
constexpr int whole_lanes(int count) { return (count + kLaneWidth - 1) / kLaneWidth * kLaneWidth; }

[[gnu::always_inline]] inline Lanes4 load4(const double* p) {
  Lanes4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void store4(double* p, Lanes4 v) { std::memcpy(p, &v, sizeof v); }
[[gnu::always_inline]] inline void store4(std::int64_t* p, Mask4 v) {
  std::memcpy(p, &v, sizeof v);
}
[[gnu::always_inline]] inline Lanes4 splat(double s) { return Lanes4{s, s, s, s}; }

// Correctly rounded square roots of every lane. Written lane by lane; with sqrt free of errno
// (-fno-math-errno) the compiler makes one vector instruction of it.
[[gnu::always_inline]] inline Lanes4 sqrt4(Lanes4 v) {
  Lanes4 root;
  for (int l = 0; l < kLaneWidth; ++l) root[l] = std::sqrt(v[l]);
  return root;
}

// |v| of every lane: the sign bit cleared, as fabs does.
[[gnu::always_inline]] inline Lanes4 abs4(Lanes4 v) {
  Mask4 bits;
  std::memcpy(&bits, &v, sizeof v);
  bits &= ~(Mask4{} + INT64_MIN);
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

}  // namespace kalventro

// On x86-64 with GCC, a function marked KALVENTRO_LANE_CLONES is compiled twice, for processors
// with AVX (four lanes an instruction) and for every other one (two SSE2 halves), and the
// loader picks the one the processor runs: the same bits either way. Such a function must not
// call code compiled without AVX while its vector registers are in use, other than the math
// library, which is built for it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KALVENTRO_LANE_CLONES [[gnu::target_clones("avx", "default")]]
#else
#define KALVENTRO_LANE_CLONES
#endif
