// The sine and cosine routines of the Kepler drift: which family and width this process uses.
#include "kepler/sincos.hpp"

#include <emmintrin.h>
#include <sleef.h>

#include <stdexcept>
#include <string>

#include "kepler/sincos_isa.hpp"

namespace kalventro {

namespace {

using Wide = void (*)(const double* x, double* s, double* c);

void no_fma_2(const double* x, double* s, double* c) {
  const Sleef___m128d_2 r = Sleef_cinz_sincosd2_u10sse2(_mm_loadu_pd(x));
  _mm_storeu_pd(s, r.x);
  _mm_storeu_pd(c, r.y);
}

// The routines of one engine.
struct Routines {
  SincosEngine engine;
  Wide wide;  // engine.width angles
  sincos_isa::One one;
};

// (__builtin_cpu_init first: the choice below is made before main, perhaps before the
// compiler's own start-up code has read the processor's features.)
bool has_fma() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
bool has_avx512() { return __builtin_cpu_supports("avx512f") && has_fma(); }

Routines routines_of(SincosEngine e) {
  if (e.family == SincosFamily::fma) {
    const sincos_isa::One one = sincos_isa::fma_1_routine();
    if (e.width == 8) return {e, sincos_isa::fma_8, one};
    if (e.width == 4) return {e, sincos_isa::fma_4, one};
    return {e, sincos_isa::fma_2, one};
  }
  const sincos_isa::One one = Sleef_cinz_sincosd1_u10purec;
  if (e.width == 8) return {e, sincos_isa::no_fma_8, one};
  if (e.width == 4) return {e, sincos_isa::no_fma_4, one};
  return {e, no_fma_2, one};
}

// The process's choice, made once from the processor before main and changed only by
// use_sincos_engine: the processor is the same for every drift of the process.
Routines in_use = routines_of(preferred_sincos_engine());

}  // namespace

namespace sincos_isa {
One one_in_use = in_use.one;
}  // namespace sincos_isa

std::string_view sincos_family_name(SincosFamily family) {
  return family == SincosFamily::fma ? "sleef-fma" : "sleef-nofma";
}

bool sincos_family_runs(SincosFamily family) {
  return family == SincosFamily::no_fma || has_fma();
}

bool sincos_engine_runs(SincosEngine e) {
  if (!sincos_family_runs(e.family)) return false;
  switch (e.width) {
    case 2:
      return true;
    case 4:
      __builtin_cpu_init();
      return e.family == SincosFamily::fma || __builtin_cpu_supports("avx");
    case 8:
      return __builtin_cpu_supports("avx512f") &&
             (e.family == SincosFamily::no_fma || has_avx512());
    default:
      return false;
  }
}

SincosEngine preferred_sincos_engine() {
  const SincosFamily family = has_fma() ? SincosFamily::fma : SincosFamily::no_fma;
  for (const int width : {8, 4}) {
    if (sincos_engine_runs({family, width})) return {family, width};
  }
  return {family, 2};
}

SincosEngine sincos_engine() { return in_use.engine; }

void use_sincos_engine(SincosEngine engine) {
  if (!sincos_engine_runs(engine)) {
    throw std::invalid_argument("this processor does not run the " +
                                std::string(sincos_family_name(engine.family)) + " routines " +
                                std::to_string(engine.width) + " angles wide");
  }
  in_use = routines_of(engine);
  sincos_isa::one_in_use = in_use.one;
}

void sincos_lanes(const double* x, double* s, double* c, int n) {
  const int w = in_use.engine.width;
  int k = 0;
  for (; k + w <= n; k += w) in_use.wide(x + k, s + k, c + k);
  if (k == n) return;
  // The last few angles, with zeros after them.
  double xt[8] = {}, st[8], ct[8];
  for (int j = k; j < n; ++j) xt[j - k] = x[j];
  in_use.wide(xt, st, ct);
  for (int j = k; j < n; ++j) {
    s[j] = st[j - k];
    c[j] = ct[j - k];
  }
}

void sincos_one(double x, double& s, double& c) {
  const Sleef_double_2 r = in_use.one(x);
  s = r.x;
  c = r.y;
}


}  // namespace kalventro
