// Never builds: a tool reaching below the run API. The test ensemble_include_rule compiles it
// and passes only when the compiler stops at the include below, because tools/ are given the
// include roots of run, textio and core alone.
#include "run/simulation.hpp"
#include "system/assembly.hpp"

int main() { return static_cast<int>(kalventro::planet_hill_radius(3)); }
