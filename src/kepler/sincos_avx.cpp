// The no-FMA family's 4-wide routine; this file is built with AVX.
#include <immintrin.h>
#include <sleef.h>

#include "kepler/sincos_isa.hpp"

namespace kalventro::sincos_isa {

void no_fma_4(const double* x, double* s, double* c) {
  const Sleef___m256d_2 r = Sleef_cinz_sincosd4_u10avx(_mm256_loadu_pd(x));
  _mm256_storeu_pd(s, r.x);
  _mm256_storeu_pd(c, r.y);
}

}  // namespace kalventro::sincos_isa
