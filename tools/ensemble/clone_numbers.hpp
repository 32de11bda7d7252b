// How many clones a study may have.
#pragma once

namespace kalventro::ensemble {

// Clone folders are numbered with five digits.
inline constexpr int kMaxClones = 99999;

}  // namespace kalventro::ensemble
