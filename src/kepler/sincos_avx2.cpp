// The FMA family's 4-, 2- and 1-wide routines; this file is built with AVX2 and FMA.
#include <immintrin.h>
#include <sleef.h>

#include "kepler/sincos_isa.hpp"

namespace kalventro::sincos_isa {

void fma_4(const double* x, double* s, double* c) {
  const Sleef___m256d_2 r = Sleef_finz_sincosd4_u10avx2(_mm256_loadu_pd(x));
  _mm256_storeu_pd(s, r.x);
  _mm256_storeu_pd(c, r.y);
}

One fma_1_routine() { return Sleef_finz_sincosd1_u10purecfma; }

void fma_2(const double* x, double* s, double* c) {
  const Sleef___m128d_2 r = Sleef_finz_sincosd2_u10avx2128(_mm_loadu_pd(x));
  _mm_storeu_pd(s, r.x);
  _mm_storeu_pd(c, r.y);
}

}  // namespace kalventro::sincos_isa
