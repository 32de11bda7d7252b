// The vector routines of each family and width, wrapped so that code built for any processor
// calls them with arrays: each wrapper's file is built for the instruction set the routine
// needs, and is called only where the processor has it. For sincos.cpp only.
#pragma once

#include <sleef.h>

namespace kalventro::sincos_isa {

// The one-angle routine of the family in use, called straight from the drift's Newton cycles:
// they wait on each call, and two bodies' calls overlap best one after the other.
using One = decltype(&Sleef_cinz_sincosd1_u10purec);
extern One one_in_use;
One fma_1_routine();  // the FMA family's, whose declaration needs FMA

// s[k], c[k] = sin, cos of x[k] for k < width.
void fma_4(const double* x, double* s, double* c);     // AVX2 and FMA
void fma_2(const double* x, double* s, double* c);     // AVX2 and FMA
void fma_8(const double* x, double* s, double* c);     // AVX-512F
void no_fma_8(const double* x, double* s, double* c);  // AVX-512F
void no_fma_4(const double* x, double* s, double* c);  // AVX

}  // namespace kalventro::sincos_isa
