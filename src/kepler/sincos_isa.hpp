// The vector routines of each family and width, wrapped so that code built for any processor
// calls them with arrays: each wrapper's file is built for the instruction set the routine
// needs, and is called only where the processor has it. For sincos.cpp only.
#pragma once

namespace kalventro::sincos_isa {

// s[k], c[k] = sin, cos of x[k] for k < width.
void fma_1(double x, double& s, double& c);  // FMA
void fma_4(const double* x, double* s, double* c);     // AVX2 and FMA
void fma_2(const double* x, double* s, double* c);     // AVX2 and FMA
void fma_8(const double* x, double* s, double* c);     // AVX-512F
void no_fma_8(const double* x, double* s, double* c);  // AVX-512F
void no_fma_4(const double* x, double* s, double* c);  // AVX

}  // namespace kalventro::sincos_isa
