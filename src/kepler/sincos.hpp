// Sines and cosines of the Kepler drift, from one family of vector routines (SLEEF's), so that a
// body gets the same bits whether it is drifted alone, in a pair or in lanes of four or eight.
//
// A family is one set of polynomials and one argument reduction, written once for every width:
// within a family the scalar, 2-, 4- and 8-wide routines return the same bits for every angle,
// so the width may follow the processor. Two families exist, one built on fused multiply-adds
// (FMA) and one without; they round differently on a fraction of a percent of the angles, so a
// run, and every clone of a study, must keep to one of them: the family is part of what made
// the numbers, and the study record names it. Every routine used here decides its argument
// reduction lane by lane: a NaN or a huge angle in one lane does not change the bits of another.
#pragma once

#include <string_view>

namespace kalventro {

enum class SincosFamily { fma, no_fma };

// The family and the width (1, 2, 4 or 8 angles an instruction) of the routines in use.
struct SincosEngine {
  SincosFamily family;
  int width;
};

// The name the files give a family: "sleef-fma", "sleef-nofma".
std::string_view sincos_family_name(SincosFamily family);
// Whether this processor runs the routines of a family, and of a family at a width.
bool sincos_family_runs(SincosFamily family);
bool sincos_engine_runs(SincosEngine engine);
// The FMA family where the processor has fused multiply-adds (every x86-64 server of the last
// decade), else the other; at the widest width the processor runs.
SincosEngine preferred_sincos_engine();

// The routines in use: the preferred ones unless use_sincos_engine chose others. The choice is
// the process's, as the processor is: every drift of the process uses the same family.
SincosEngine sincos_engine();
// Chooses the routines every later call uses (the tests compare widths and families with it).
// Throws std::invalid_argument when the processor does not run them.
void use_sincos_engine(SincosEngine engine);

// s[k] = sin x[k], c[k] = cos x[k] for k < n, at the width in use.
void sincos_lanes(const double* x, double* s, double* c, int n);
// One angle, of the same family.
void sincos_one(double x, double& s, double& c);

}  // namespace kalventro
