// The 8-wide routines of both families; this file is built with AVX-512F.
#include <immintrin.h>
#include <sleef.h>

#include "kepler/sincos_isa.hpp"

namespace kalventro::sincos_isa {

void fma_8(const double* x, double* s, double* c) {
  const Sleef___m512d_2 r = Sleef_finz_sincosd8_u10avx512f(_mm512_loadu_pd(x));
  _mm512_storeu_pd(s, r.x);
  _mm512_storeu_pd(c, r.y);
}

void no_fma_8(const double* x, double* s, double* c) {
  const Sleef___m512d_2 r = Sleef_cinz_sincosd8_u10avx512fnofma(_mm512_loadu_pd(x));
  _mm512_storeu_pd(s, r.x);
  _mm512_storeu_pd(c, r.y);
}

}  // namespace kalventro::sincos_isa
