// The standard descriptors 0, 1 and 2 made safe to use.
#pragma once

namespace kalventro {

// Opens the null device onto each of the descriptors 0, 1 and 2 that is closed. Call first
// thing in main, before any file is opened: a program started with its standard output
// closed (`kalventro >&-`) would otherwise get descriptor 1 for the first file it opens, and
// every console line would land in that file. Returns false when the null device cannot be
// opened (the descriptor then stays closed).
bool open_standard_descriptors();

}  // namespace kalventro
