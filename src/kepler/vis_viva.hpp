// Vis-viva: the semi-major axis of a two-body orbit from the distance and the speed.
#pragma once

namespace kalventro {

// a (AU) of the orbit about mu (AU^3/yr^2) through distance r (AU) with speed squared vsq
// ((AU/yr)^2); negative for an unbound orbit. For one body (T = double) or four in lanes.
template <class T>
[[gnu::always_inline]] inline T vis_viva_a(T r, T vsq, T mu) {
  return 1.0 / (2.0 / r - vsq / mu);
}

}  // namespace kalventro
