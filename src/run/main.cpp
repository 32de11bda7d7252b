// kalventro: close encounters between one asteroid and one planet of the Solar System.
#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>

#include "run/simulation.hpp"
#include "textio/errors.hpp"
#include "textio/file_lock.hpp"
#include "textio/register.hpp"
#include "textio/std_descriptors.hpp"

namespace {

// The program takes no arguments in normal use. One option exists for reproducing by hand a
// clone of a study run with a smaller step (kalventro-ensemble's step_divisor, its --check-step):
// --step-divisor N (or --step-divisor=N), a whole number from 1 to kalventro::kMaxStepDivisor.
// Returns the divisor (1 without the option), or 0 after saying on standard error what is wrong.
int step_divisor_from(int argc, char** argv) {
  constexpr std::string_view kOption = "--step-divisor";
  const auto refuse = [](const std::string& what) {
    std::fprintf(stderr, "kalventro: %s; uso: kalventro [--step-divisor N], N entero de 1 a %d\n", what.c_str(),
                 kalventro::kMaxStepDivisor);
    return 0;
  };
  if (argc <= 1) return 1;
  const std::string_view word = argv[1];
  std::string value;
  int used = 1;
  if (word == kOption) {
    if (argc < 3) return refuse("falta el numero tras --step-divisor");
    value = argv[2];
    used = 2;
  } else if (word.substr(0, kOption.size() + 1) == std::string(kOption) + "=") {
    value = std::string(word.substr(kOption.size() + 1));
  } else {
    return refuse("argumento desconocido '" + std::string(word) + "'");
  }
  if (argc > used + 1) return refuse("argumento de mas '" + std::string(argv[used + 1]) + "'");
  int divisor = 0;
  const char* end = value.data() + value.size();
  const auto [ptr, ec] = std::from_chars(value.data(), end, divisor);
  if (value.empty() || ec != std::errc() || ptr != end || divisor < 1 || divisor > kalventro::kMaxStepDivisor) {
    return refuse("--step-divisor '" + value + "' no es un entero de 1 a " + std::to_string(kalventro::kMaxStepDivisor));
  }
  return divisor;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any file is opened, so that no file can take the console's descriptor.
  kalventro::open_standard_descriptors();

  // Checked before the lock and the files: a bad option touches nothing.
  const int divisor = step_divisor_from(argc, argv);
  if (divisor == 0) return 2;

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
    if (divisor != 1) {
      sim.set_step_divisor(divisor);
      // On standard error: the console (standard output) stays the clone's consola.txt.
      char step[32];
      *std::to_chars(step, step + sizeof step - 1, sim.step_size()).ptr = '\0';  // shortest exact form
      std::fprintf(stderr, "kalventro: paso de integracion dividido por %d: %s a#os\n", divisor, step);
    }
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
