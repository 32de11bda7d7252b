// kalventro: close encounters between one asteroid and the planets of the Solar System.
#include <charconv>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "kalventro_version.hpp"
#include "run/passage_table.hpp"
#include "run/simulation.hpp"
#include "textio/errors.hpp"
#include "textio/file_lock.hpp"
#include "textio/register.hpp"
#include "textio/sinks.hpp"
#include "textio/std_descriptors.hpp"

namespace {

// --help: what the program does, the files it leaves and the command that reads them. The
// dialogue itself is the program's own, in Spanish; this text is for the person who looks first.
void print_usage() {
  std::printf(
      "usage: kalventro [--step-divisor N] [--passages]\n"
      "       kalventro [--step-divisor N] [--passages] --planets LIST\n"
      "       kalventro --help | --version\n"
      "\n"
      "Close encounters between one asteroid and one planet of the Solar System. The program asks\n"
      "its questions on the console, in Spanish: the planet (1 Mercurio to 8 Neptuno), the asteroid's\n"
      "a (AU), e, i, node and argument of perihelion (deg), then its starting position on the orbit\n"
      "(mean anomaly, deg). It integrates the Sun, the planet and the massless asteroid (no other\n"
      "planet) over the planet's total time and writes, in the working directory:\n"
      "  evolorb.txt     the asteroid's elements and MOID at every output interval (rewritten)\n"
      "  encuentros.txt  the encounter register: every passage inside the Hill radius (appended)\n"
      "  ovalis.in       the passages' plot data (rewritten)\n"
      "Then `kalventro-report .` turns them into collision probabilities, lives and pictures; for\n"
      "many clones of one asteroid use kalventro-ensemble.\n"
      "\n"
      "  --step-divisor N  the planet's step divided by N (1 to %d): a clone of a kalventro-ensemble\n"
      "                    study run with step_divisor = N, redone by hand\n"
      "  --planets LIST    the planets present, e.g. 2,3,4,5,6,7,8: all of them pull the asteroid and\n"
      "                    each other, and each passage is recorded with its planet's number; the\n"
      "                    planet asked for must be among them and keeps the MOID, the output interval\n"
      "                    and the total time; the step is the smallest of the planets' steps\n"
      "  --passages        also write passages.csv: every passage's full state and target plane\n"
      "  --help            this text\n"
      "  --version         the program's version\n",
      kalventro::kMaxStepDivisor);
}

// --version: the version number, and the build's git description where it has one.
void print_version() {
  const std::string_view describe = KALVENTRO_GIT_DESCRIBE;
  std::printf("kalventro %s%s%s%s\n", KALVENTRO_VERSION, describe.empty() ? "" : " (git ",
              std::string(describe).c_str(), describe.empty() ? "" : ")");
}

// The program takes no arguments in normal use. Two options exist, in any order:
// - for reproducing by hand a clone of a study run with a smaller step (kalventro-ensemble's
//   step_divisor, its --check-step): --step-divisor N (or --step-divisor=N), a whole number from 1
//   to kalventro::kMaxStepDivisor;
// - --planets LIST: the planets present, numbers 1 to 8 separated by commas, each once (a
//   clone of a study among several planets, redone by hand);
// - --passages: passages.csv is written beside the three files, a row for every passage with its
//   full state and target plane, as a study's clone folder holds it.
struct Options {
  int divisor = 1;
  bool passages = false;
  std::vector<int> planets;  // empty: the planet the dialogue asks for, alone
};

// The planets of --planets: numbers 1..8 separated by commas, each once; none when the list
// is not such a list.
std::optional<std::vector<int>> planet_list(std::string_view text) {
  std::vector<int> planets;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    int planet = 0;
    const char* end = item.data() + item.size();
    const auto [ptr, ec] = std::from_chars(item.data(), end, planet);
    if (item.empty() || ec != std::errc() || ptr != end || planet < 1 || planet > 8) return std::nullopt;
    for (int seen : planets) {
      if (seen == planet) return std::nullopt;
    }
    planets.push_back(planet);
    if (comma == std::string_view::npos) return planets;
    text.remove_prefix(comma + 1);
  }
}

// The options, or none after saying on standard error what is wrong.
std::optional<Options> options_from(int argc, char** argv) {
  constexpr std::string_view kDivisorOption = "--step-divisor";
  constexpr std::string_view kPassagesOption = "--passages";
  constexpr std::string_view kPlanetsOption = "--planets";
  const auto refuse = [](const std::string& what) -> std::optional<Options> {
    std::fprintf(stderr,
                 "kalventro: %s; uso: kalventro [--step-divisor N] [--passages] [--planets LISTA], N entero de 1 a "
                 "%d, LISTA numeros de planeta de 1 a 8 separados por comas\n",
                 what.c_str(), kalventro::kMaxStepDivisor);
    return std::nullopt;
  };
  Options options;
  bool divisor_given = false;
  for (int k = 1; k < argc; ++k) {
    const std::string_view word = argv[k];
    if (word == kPassagesOption) {
      if (options.passages) return refuse("argumento de mas '" + std::string(word) + "'");
      options.passages = true;
      continue;
    }
    if (word == kPlanetsOption || word.substr(0, kPlanetsOption.size() + 1) == std::string(kPlanetsOption) + "=") {
      if (!options.planets.empty()) return refuse("argumento de mas '" + std::string(word) + "'");
      std::string list;
      if (word == kPlanetsOption) {
        if (k + 1 >= argc) return refuse("falta la lista de planetas tras --planets");
        list = argv[++k];
      } else {
        list = std::string(word.substr(kPlanetsOption.size() + 1));
      }
      const std::optional<std::vector<int>> planets = planet_list(list);
      if (!planets) return refuse("--planets '" + list + "' no es una lista de planetas de 1 a 8, cada uno una vez");
      options.planets = *planets;
      continue;
    }
    std::string value;
    if (word == kDivisorOption) {
      if (k + 1 >= argc) return refuse("falta el numero tras --step-divisor");
      value = argv[++k];
    } else if (word.substr(0, kDivisorOption.size() + 1) == std::string(kDivisorOption) + "=") {
      value = std::string(word.substr(kDivisorOption.size() + 1));
    } else {
      // A word after an option that is no option of its own is one too many.
      const bool extra = k > 1 && word.substr(0, 2) != "--";
      return refuse((extra ? "argumento de mas '" : "argumento desconocido '") + std::string(word) + "'");
    }
    if (divisor_given) return refuse("argumento de mas '" + std::string(word) + "'");
    divisor_given = true;
    int divisor = 0;
    const char* end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, divisor);
    if (value.empty() || ec != std::errc() || ptr != end || divisor < 1 || divisor > kalventro::kMaxStepDivisor) {
      return refuse("--step-divisor '" + value + "' no es un entero de 1 a " +
                    std::to_string(kalventro::kMaxStepDivisor));
    }
    options.divisor = divisor;
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any file is opened, so that no file can take the console's descriptor.
  kalventro::open_standard_descriptors();

  // Answered before anything else: no lock, no file, no dialogue.
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    print_usage();
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    print_version();
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  // Checked before the lock and the files: a bad option touches nothing.
  const std::optional<Options> options = options_from(argc, argv);
  if (!options) return 2;
  const int divisor = options->divisor;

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
    // Like the run's own files: said before the dialogue when it cannot be written, emptied only
    // once the asteroid is accepted.
    kalventro::PassageTable passages(kalventro::kPassagesFileName);
    if (options->passages) kalventro::check_writable(kalventro::kPassagesFileName);
    if (!options->planets.empty()) sim.set_planets(options->planets);
    sim.dialogue();
    if (options->passages) {
      passages.start();
      sim.watch_passages([&passages](const kalventro::PassageRecord& record) { passages.add(record); });
    }
    if (divisor != 1) {
      sim.set_step_divisor(divisor);
      // On standard error: the console (standard output) stays the clone's consola.txt.
      char step[32];
      *std::to_chars(step, step + sizeof step - 1, sim.step_size()).ptr = '\0';  // shortest exact form
      std::fprintf(stderr, "kalventro: paso de integracion dividido por %d: %s a#os\n", divisor, step);
    }
    if (!options->planets.empty()) {
      // On standard error, like the divisor's note: the console stays the clone's consola.txt. The
      // step is the one taken, after any divisor.
      std::string listed;
      for (int planet : sim.planets_present()) listed += (listed.empty() ? "" : ",") + std::to_string(planet);
      char step[32];
      *std::to_chars(step, step + sizeof step - 1, sim.step_size()).ptr = '\0';
      std::fprintf(stderr, "kalventro: planetas presentes %s; paso de integracion %s a#os\n", listed.c_str(), step);
    }
    sim.run();
    passages.close();
  } catch (const kalventro::ReadError& err) {
    std::cout.flush();
    std::fprintf(stderr, "kalventro: %s\n", err.what());
    lock.remove_if_unused();  // no asteroid accepted: no register where there was none
    return 2;
  } catch (const kalventro::BrokenRun& err) {
    // What was written up to here stays: the files hold the run as far as it was sound.
    std::cout.flush();
    std::fprintf(stderr, "kalventro: %s\n", err.what());
    return 1;
  } catch (const kalventro::WriteError& err) {
    std::cout.flush();
    std::fprintf(stderr, "kalventro: %s\n", err.what());
    lock.remove_if_unused();
    return 1;
  }
  // A closing word for the person at the terminal: where the results are and what reads them.
  // On standard error, and only on a terminal: the console output (standard output) is the
  // run's own, line for line, and a script or a study reading it sees nothing new.
  if (::isatty(STDERR_FILENO) == 1) {
    std::cout.flush();
    std::fprintf(stderr,
                 "kalventro: the run's files are evolorb.txt, encuentros.txt and ovalis.in in this folder; "
                 "next: kalventro-report .\n");
  }
  return 0;
}
