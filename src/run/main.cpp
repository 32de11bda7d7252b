// kalventro: close encounters between one asteroid and one planet of the Solar System.
#include <cstdio>
#include <iostream>

#include "run/simulation.hpp"
#include "textio/errors.hpp"
#include "textio/file_lock.hpp"
#include "textio/register.hpp"
#include "textio/std_descriptors.hpp"

int main() {
  // Before any file is opened, so that no file can take the console's descriptor.
  kalventro::open_standard_descriptors();

  // The register is shared by every run in this folder, one run after another: a second
  // program running here at the same time would interleave its lines with ours under one
  // header and overwrite our evolorb.txt and ovalis.in. The lock, held to the end of the run,
  // keeps it out before it writes anything.
  kalventro::FileLock lock(kalventro::kRegisterFileName);
  switch (lock.state()) {
    case kalventro::FileLock::State::Busy:
      std::fprintf(stderr,
                   "kalventro: otro kalventro esta corriendo en esta carpeta (%s en uso); "
                   "espere a que termine o use otra carpeta\n",
                   kalventro::kRegisterFileName);
      return 1;
    case kalventro::FileLock::State::Unsupported:
      // Refusing would leave the program unusable on such a file system; two runs in one
      // folder are the user's to avoid there.
      std::fprintf(stderr,
                   "kalventro: aviso: no se puede bloquear %s (%s); se sigue sin bloqueo: no corra "
                   "otro kalventro en esta carpeta a la vez\n",
                   kalventro::kRegisterFileName, lock.reason().c_str());
      break;
    case kalventro::FileLock::State::Unopened:
      // Not writable here: the register's first line will say so, as it always has.
    case kalventro::FileLock::State::Held:
      break;
  }

  try {
    kalventro::Simulation sim(std::cin, std::cout);
    sim.dialogue();
    sim.run();
  } catch (const kalventro::ReadError& err) {
    std::cout.flush();
    std::fprintf(stderr, "kalventro: %s\n", err.what());
    lock.remove_if_unused();  // no asteroid accepted: no register where there was none
    return 2;
  } catch (const kalventro::WriteError& err) {
    std::cout.flush();
    std::fprintf(stderr, "kalventro: %s\n", err.what());
    lock.remove_if_unused();
    return 1;
  }
  return 0;
}
