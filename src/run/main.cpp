// kalventro: close encounters between one asteroid and one planet of the Solar System.
#include <cstdio>
#include <iostream>

#include "run/simulation.hpp"
#include "textio/errors.hpp"

int main() {
  try {
    kalventro::Simulation sim(std::cin, std::cout);
    sim.dialogue();
    sim.run();
  } catch (const kalventro::ReadError& err) {
    std::cout.flush();
    std::fprintf(stderr, "kalventro: %s\n", err.what());
    return 2;
  } catch (const kalventro::WriteError& err) {
    std::cout.flush();
    std::fprintf(stderr, "kalventro: %s\n", err.what());
    return 1;
  }
  return 0;
}
