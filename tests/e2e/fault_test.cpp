// Faults on the real program: unreadable answers, files that cannot be created or that fill
// up, a run killed in its middle, a register shared by two runs, and typed values at the
// edges of (and beyond) the ranges the prompts name. Every run has a time limit, so a hang is
// a failure and not a stuck test suite.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/constants.hpp"
#include "core/planets.hpp"
#include "e2e/harness.hpp"
#include "geometry/moid.hpp"
#include "system/assembly.hpp"

namespace kalventro {
namespace {

namespace fs = std::filesystem;
using testing::ClosedDescriptors;
using testing::kTimedOut;
using testing::run_kalventro_closed;
using testing::run_kalventro_reading;
using testing::run_kalventro_without_locks;
using testing::RunningKalventro;
using testing::run_kalventro_within;
using testing::split_lines;
using testing::TempDir;

using Lines = std::vector<std::string>;

// Generous limit for one run: the longest runs used here (Jupiter, 1e7 steps; a retrograde
// Earth-crosser that may live its whole 5e7 steps) take well under a minute on a Release
// build and under two minutes under the sanitizers or in Debug; a run still going after this
// hangs.
constexpr int kRunLimit = 300;

const std::string kEvolutionHeading =
    "      t         a       e       i   nodo  argper   MOID pla";
const std::string kRetryPrompt = "        No prefiere otro asteroide? (S/N)";
const std::string kStartPrompt =
    " Ahora ingrese la posicion inicial del asteroide en su orbita (entre 0 y 360):";
const std::string kEjected = " EYECTADO DEL SISTEMA SOLAR";
const std::string kSunHit = " COLISION CON EL SOL";
const std::string kNearParabolicWarning =
    "kalventro: aviso: e dista menos de 1e-6 de 1: la orbita se toma como la parabola del mismo "
    "perihelio, no como la elipse escrita\n";
constexpr std::size_t kHeaderLines = 12;

// An Earth-crosser whose first encounter comes in year 31 and that has hundreds more in the
// first few seconds of a run (its MOID is small, so no retry question is asked).
const std::string kEarthCrosser = "3\n1.3\n0.3\n5\n0\n127.6\n270\n";
// An asteroid typed with perihelion 10000 AU: offered another (n keeps it), it is ejected in
// the first step, so the whole run takes a moment.
const std::string kFarAway = "3\n20000\n0.5\n0\n10\n20\nn\n0\n";

// The encounter lines of a register: the only lines of 63 columns.
std::size_t count_encounter_lines(const Lines& lines) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.size() == 63; }));
}

bool mentions(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ---------------------------------------------------------------------------------------
// Unreadable answers.

struct BadAnswer {
  const char* name;
  const char* input;
  const char* message_part;  // in the diagnostic: the word refused, or why
  const char* last_prompt;   // the console's last line: the question left unanswered
};

class UnreadableAnswers : public ::testing::TestWithParam<BadAnswer> {};

// The run ends with a read-error diagnostic and status 2, before any register header is
// written and before any file is created: the asteroid was never accepted.
TEST_P(UnreadableAnswers, EndTheRunBeforeAnyHeader) {
  const BadAnswer c = GetParam();
  TempDir dir;
  const auto result = run_kalventro_within(dir.path(), c.input, kRunLimit);
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_TRUE(mentions(result.err, "error de lectura")) << result.err;
  EXPECT_TRUE(mentions(result.err, c.message_part)) << result.err;
  const auto out = split_lines(result.out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), c.last_prompt);
  EXPECT_FALSE(dir.exists("encuentros.txt"));
  EXPECT_FALSE(dir.exists("evolorb.txt"));
  EXPECT_FALSE(dir.exists("ovalis.in"));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, UnreadableAnswers,
    ::testing::Values(
        BadAnswer{"point_in_planet_among_blanks", " \t 3.5  \n", "'3.5'",
                  " numero del planeta? (de 1 a 8, Tierra=3)"},
        BadAnswer{"sign_alone_for_planet", "-\n", "'-'", " numero del planeta? (de 1 a 8, Tierra=3)"},
        BadAnswer{"planet_beyond_32_bits", "99999999999\n", "fuera de rango",
                  " numero del planeta? (de 1 a 8, Tierra=3)"},
        BadAnswer{"control_bytes_for_a", "3\n\x01\x02\n", "un numero real", " a (ua)?"},
        BadAnswer{"a_beyond_double_range", "3\n1e999\n", "fuera de rango", " a (ua)?"},
        BadAnswer{"letters_for_eccentricity_after_a_repeat", "3\n1.3\n1\ncero\n", "'cero'",
                  " e (entre 0 y 1)?"},
        BadAnswer{"input_ends_after_a_repeated_eccentricity", "3\n1.3\n-1\n", "termino",
                  " e (entre 0 y 1)?"},
        BadAnswer{"letters_for_inclination", "3\n1.3\n0.3\ncinco\n", "'cinco'",
                  " i (entre 0 y 180)?"},
        BadAnswer{"exponent_without_digits_for_node", "3\n1.3\n0.3\n5\n1e\n", "'1e'",
                  " longitud del nodo (entre 0 y 360)?"},
        BadAnswer{"input_ends_right_after_the_retry_question", "3\n20000\n0.5\n0\n10\n20\n",
                  "termino", kRetryPrompt.c_str()},
        BadAnswer{"letters_for_start_after_a_retry",
                  "3\n20000\n0.5\n0\n10\n20\nsi\n30000\n0.2\n0\n10\n20\nN\nabc\n", "'abc'",
                  kStartPrompt.c_str()},
        BadAnswer{"input_ends_at_start_position", "3\n20000\n0.5\n0\n10\n20\nn\n", "termino",
                  kStartPrompt.c_str()}),
    [](const ::testing::TestParamInfo<BadAnswer>& p) { return std::string(p.param.name); });

// A run that never starts (a typo, an empty input, an input with no line end) must not touch
// the files the last run in the folder left: they are emptied only once the dialogue has been
// answered. An endless line is refused at once, without being held.
TEST(UnstartedRun, LeavesTheLastRunsFilesAsTheyWere) {
  TempDir dir;
  const Lines names = {"evolorb.txt", "encuentros.txt", "ovalis.in"};
  for (const std::string& name : names) {
    std::ofstream(dir.path() / name) << "the last run's " << name << "\n";
  }
  struct Case {
    const char* input;      // typed answers, or
    const char* from_file;  // a file as the standard input
    const char* message_part;
  };
  for (const Case c : {Case{"x\n", nullptr, "'x'"}, Case{"", nullptr, "termino"},
                       Case{"3\n1.3\n0.3\n5\n0\n127.6\nabc\n", nullptr, "'abc'"},
                       Case{nullptr, "/dev/zero", "una linea de mas de 1024 caracteres"}}) {
    const auto result = c.from_file != nullptr ? run_kalventro_reading(dir.path(), c.from_file, 20)
                                               : run_kalventro_within(dir.path(), c.input, kRunLimit);
    const std::string which = c.from_file != nullptr ? c.from_file : c.input;
    EXPECT_EQ(result.status, 2) << which << result.err;
    EXPECT_TRUE(mentions(result.err, c.message_part)) << result.err;
    for (const std::string& name : names) {
      EXPECT_EQ(dir.read(name), "the last run's " + name + "\n") << which;
    }
  }
  // The run that does start empties them as ever.
  ASSERT_EQ(run_kalventro_within(dir.path(), kFarAway, kRunLimit).status, 0);
  EXPECT_EQ(split_lines(dir.read("evolorb.txt")).front(), kEvolutionHeading);
  EXPECT_EQ(dir.read("ovalis.in"), "");
}

// ---------------------------------------------------------------------------------------
// Files that cannot be created.

class UncreatableFile : public ::testing::TestWithParam<const char*> {};

// A directory of the file's name makes opening it fail whoever runs the test (root writes
// into a read-only folder, so the folder's permissions are no test under root).
TEST_P(UncreatableFile, EndsTheRunWithAMessageNamingIt) {
  const std::string name = GetParam();
  TempDir dir;
  fs::create_directory(dir.path() / name);
  const auto result = run_kalventro_within(dir.path(), kFarAway, kRunLimit);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_TRUE(mentions(result.err, name)) << result.err;
  if (name == "encuentros.txt") {
    // The run gets as far as the end of the dialogue, where the header is due.
    EXPECT_TRUE(mentions(result.out, kStartPrompt)) << result.out;
    EXPECT_FALSE(mentions(result.out, "Tiempo (a#os)")) << result.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, UncreatableFile,
                         ::testing::Values("evolorb.txt", "encuentros.txt", "ovalis.in"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string n = p.param;
                           std::replace(n.begin(), n.end(), '.', '_');
                           return n;
                         });

TEST(UncreatableFiles, ReadOnlyWorkingFolderEndsTheRunWithAMessage) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  const auto result = run_kalventro_within(dir.path(), kFarAway, kRunLimit);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_TRUE(mentions(result.err, "evolorb.txt")) << result.err;
}

// ---------------------------------------------------------------------------------------
// Files that fill up: /dev/full takes the open and refuses every write.

class FullFile : public ::testing::TestWithParam<const char*> {};

TEST_P(FullFile, EndsTheRunWithAMessageNamingIt) {
  const std::string name = GetParam();
  TempDir dir;
  fs::create_symlink("/dev/full", dir.path() / name);
  const auto result = run_kalventro_within(dir.path(), kEarthCrosser, kRunLimit);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_TRUE(mentions(result.err, name)) << result.err;
  if (name == "ovalis.in") {
    // The first encounter is the first write: its line is in the register and on the
    // console, its plot line fails, and the run goes no further.
    const auto reg = split_lines(dir.read("encuentros.txt"));
    EXPECT_EQ(count_encounter_lines(reg), 1u);
    EXPECT_EQ(reg.size(), kHeaderLines + 1);
    EXPECT_EQ(split_lines(result.out).back(), reg.back());
  }
}

INSTANTIATE_TEST_SUITE_P(Files, FullFile,
                         ::testing::Values("evolorb.txt", "encuentros.txt", "ovalis.in"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string n = p.param;
                           std::replace(n.begin(), n.end(), '.', '_');
                           return n;
                         });

// Waits (at most seconds) until the register in dir holds at least n encounter lines;
// returns its whole lines then (a line being written as the file is read is left out).
Lines wait_for_encounters(const TempDir& dir, std::size_t n, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  Lines lines;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = dir.read("encuentros.txt");
    text.erase(text.find_last_of('\n') + 1);  // npos + 1 == 0: nothing whole yet
    lines = split_lines(text);
    if (count_encounter_lines(lines) >= n) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return lines;
}

// The register fills up in the middle of a run: the next encounter line fails, and the run
// must stop there with a message instead of going on without its register.
TEST(FullFiles, RegisterFillingUpMidRunStopsTheRun) {
  TempDir dir;
  RunningKalventro run(dir.path(), kEarthCrosser);
  ASSERT_TRUE(run.started());
  const auto before = wait_for_encounters(dir, 1, 30.0);
  ASSERT_GE(count_encounter_lines(before), 1u) << "no encounter within 30 s";
  // Swap the register for a full device in one rename, between two of its writes.
  fs::create_symlink("/dev/full", dir.path() / "full-link");
  fs::rename(dir.path() / "full-link", dir.path() / "encuentros.txt");

  ASSERT_TRUE(run.wait(kRunLimit)) << "still running " << kRunLimit << " s after the swap";
  ASSERT_TRUE(WIFEXITED(run.raw_status()));
  EXPECT_EQ(WEXITSTATUS(run.raw_status()), 1);
  EXPECT_TRUE(mentions(run.err(), "encuentros.txt")) << run.err();
  // Stopped early: the evolution file never reached the end of the run (1000000 yr).
  const auto evolution = split_lines(dir.read("evolorb.txt"));
  ASSERT_GE(evolution.size(), 2u);
  EXPECT_LT(std::stod(evolution.back().substr(0, 12)), 1000000.0);
}

// ---------------------------------------------------------------------------------------
// A run killed in its middle.

// Every file is written line by line and the register opened and closed around each line, so
// a kill at any moment leaves whole lines, the earlier runs' register untouched, and every
// line recorded so far.
TEST(Killed, MidRunLeavesWholeLinesAndTheEarlierRegister) {
  TempDir dir;
  const std::string earlier =
      " -----------------------------------------------------\n"
      " DATOS DEL ASTEROIDE: an earlier run's block, kept as it is\n"
      "       12.50     8.3   45.0  15.50    3  120.0   -5.3      1.20\n";
  {
    std::ofstream(dir.path() / "encuentros.txt", std::ios::binary) << earlier;
  }
  RunningKalventro run(dir.path(), kEarthCrosser);
  ASSERT_TRUE(run.started());
  // The earlier block holds one encounter line of its own.
  const auto seen = wait_for_encounters(dir, 1 + 3, 30.0);
  run.kill(SIGKILL);
  ASSERT_TRUE(run.wait(10.0));
  ASSERT_GE(count_encounter_lines(seen), 4u) << "fewer than 3 encounters within 30 s";
  EXPECT_TRUE(WIFSIGNALED(run.raw_status()));

  const std::string reg_text = dir.read("encuentros.txt");
  ASSERT_FALSE(reg_text.empty());
  EXPECT_EQ(reg_text.back(), '\n');
  EXPECT_EQ(reg_text.substr(0, earlier.size()), earlier);
  const auto reg = split_lines(reg_text);
  // Every line seen before the kill is still there, in place.
  ASSERT_GE(reg.size(), seen.size());
  EXPECT_TRUE(std::equal(seen.begin(), seen.end(), reg.begin()));
  for (std::size_t n = 3 + kHeaderLines; n < reg.size(); ++n) {
    EXPECT_EQ(reg[n].size(), 63u) << n << ": " << reg[n];
  }

  const std::string evolution = dir.read("evolorb.txt");
  ASSERT_FALSE(evolution.empty());
  EXPECT_EQ(evolution.back(), '\n');
  for (const auto& line : split_lines(evolution)) {
    if (line != kEvolutionHeading) {
      EXPECT_EQ(line.size(), 60u) << line;
    }
  }

  // One plot line per encounter of this run, in order, each with the encounter's Dist/R.
  // The plot line follows its register line, so a kill between the two leaves it one short.
  const std::string ovalis_text = dir.read("ovalis.in");
  const auto ovalis = split_lines(ovalis_text);
  const std::size_t encounters = count_encounter_lines(reg) - 1;
  if (!ovalis_text.empty()) {
    EXPECT_EQ(ovalis_text.back(), '\n');
  }
  EXPECT_TRUE(ovalis.size() == encounters || ovalis.size() + 1 == encounters)
      << ovalis.size() << " plot lines for " << encounters << " encounters";
  for (std::size_t n = 0; n < ovalis.size() && n < encounters; ++n) {
    const double q_over_r = std::stod(ovalis[n]);
    const std::string& line = reg[3 + kHeaderLines + n];
    EXPECT_NEAR(q_over_r, std::stod(line.substr(12, 8)), 0.05 + 1e-9) << ovalis[n] << " / " << line;
  }
}

// ---------------------------------------------------------------------------------------
// Two runs sharing one register.

TEST(Register, TwoRunsInARowAppendTwoHeaderBlocks) {
  TempDir dir;
  const auto first = run_kalventro_within(dir.path(), kFarAway, kRunLimit);
  ASSERT_EQ(first.status, 0) << first.err;
  const auto second =
      run_kalventro_within(dir.path(), "5\n25000\n0.5\n0\n10\n20\nn\n0\n", kRunLimit);
  ASSERT_EQ(second.status, 0) << second.err;

  const auto reg = split_lines(dir.read("encuentros.txt"));
  ASSERT_EQ(reg.size(), 2 * (kHeaderLines + 1));
  for (std::size_t block : {std::size_t{0}, kHeaderLines + 1}) {
    EXPECT_EQ(reg[block], " -----------------------------------------------------");
    EXPECT_EQ(reg[block + kHeaderLines], kEjected);
  }
  EXPECT_EQ(reg[2], " a (ua)     :  20000.");
  EXPECT_EQ(reg[9], " REGISTRO DE ENCUENTROS CON EL PLANETA Tierra  ");
  EXPECT_EQ(reg[kHeaderLines + 1 + 2], " a (ua)     :  25000.");
  EXPECT_EQ(reg[kHeaderLines + 1 + 9], " REGISTRO DE ENCUENTROS CON EL PLANETA Jupiter ");
  // The other two files belong to the last run alone.
  const auto evolution = split_lines(dir.read("evolorb.txt"));
  ASSERT_EQ(evolution.size(), 2u);
  EXPECT_EQ(evolution[1].substr(0, 22), "          0.25000.0000");
  EXPECT_EQ(evolution[1].substr(58), " 5");
}

// Two programs in one folder: the second must not write a byte while the first runs, or the
// register gets two runs' lines under one header and the other two files overwrite each other.
TEST(Register, SecondProgramInTheFolderIsRefusedWhileTheFirstRuns) {
  TempDir dir;
  RunningKalventro first(dir.path(), kEarthCrosser);
  ASSERT_TRUE(first.started());
  // The folder is locked before evolorb.txt is opened: once it holds its heading, the first
  // program holds the lock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (dir.read("evolorb.txt").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(dir.read("evolorb.txt").empty());

  const auto second = run_kalventro_within(dir.path(), kFarAway, kRunLimit);
  EXPECT_EQ(second.status, 1) << second.err;
  EXPECT_EQ(second.out, "");
  EXPECT_TRUE(mentions(second.err, "otro kalventro esta corriendo en esta carpeta")) << second.err;
  EXPECT_TRUE(first.running());
  first.kill(SIGKILL);
  ASSERT_TRUE(first.wait(10.0));

  // Everything on disk is the first run's: one header block (a = 1.3), the evolution of
  // planet 3 under one heading.
  const std::string reg = dir.read("encuentros.txt");
  const auto reg_lines = split_lines(reg);
  EXPECT_EQ(std::count(reg_lines.begin(), reg_lines.end(), " DATOS DEL ASTEROIDE:"), 1);
  EXPECT_TRUE(mentions(reg, " a (ua)     :  1.3\n")) << reg.substr(0, 300);
  const auto evolution = split_lines(dir.read("evolorb.txt"));
  ASSERT_GE(evolution.size(), 2u);
  EXPECT_EQ(evolution[0], kEvolutionHeading);
  for (std::size_t n = 1; n < evolution.size(); ++n) {
    EXPECT_EQ(evolution[n].size(), 60u) << evolution[n];
    EXPECT_EQ(evolution[n].substr(58), " 3") << evolution[n];
  }

  // With the first gone, the next run takes the folder and appends its block.
  const auto third = run_kalventro_within(dir.path(), kFarAway, kRunLimit);
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_TRUE(mentions(dir.read("encuentros.txt"), " a (ua)     :  20000.\n"));
}

// Where the file system takes no locks, the run goes on without one (refusing would make the
// program useless there) and says so; its files are those of a run with the lock.
TEST(Register, FileSystemWithoutLocksRunsWithAWarning) {
  TempDir locked_dir;
  const auto locked = run_kalventro_within(locked_dir.path(), kFarAway, kRunLimit);
  ASSERT_EQ(locked.status, 0) << locked.err;
  TempDir dir;
  const auto result = run_kalventro_without_locks(dir.path(), kFarAway, kRunLimit);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err,
            "kalventro: aviso: no se puede bloquear encuentros.txt (No locks available); se sigue sin "
            "bloqueo: no corra otro kalventro en esta carpeta a la vez\n");
  EXPECT_EQ(result.out, locked.out);
  for (const char* name : {"evolorb.txt", "encuentros.txt", "ovalis.in"}) {
    EXPECT_EQ(dir.read(name), locked_dir.read(name)) << name;
  }
}

// ---------------------------------------------------------------------------------------
// Standard descriptors closed at start-up: the files must not take their places.

struct ClosedCase {
  const char* name;
  ClosedDescriptors closed;
  const char* input;
  int status;
};

class ClosedAtStart : public ::testing::TestWithParam<ClosedCase> {};

// The files are exactly those of the same answers run with every descriptor open: no console
// line or diagnostic lands in a file that took descriptor 1 or 2, and a closed input is the
// end of the input.
TEST_P(ClosedAtStart, FilesAreThoseOfANormalRun) {
  const ClosedCase c = GetParam();
  TempDir normal_dir;
  const auto normal = run_kalventro_within(normal_dir.path(), c.input, kRunLimit);
  TempDir dir;
  const auto result = run_kalventro_closed(dir.path(), c.input, c.closed, kRunLimit);
  ASSERT_EQ(normal.status, c.status) << normal.err;
  EXPECT_EQ(result.status, c.status) << result.err;
  for (const char* name : {"evolorb.txt", "encuentros.txt", "ovalis.in"}) {
    EXPECT_EQ(dir.exists(name), normal_dir.exists(name)) << name;
    EXPECT_EQ(dir.read(name), normal_dir.read(name)) << name;
  }
  if (!c.closed.out) {
    EXPECT_EQ(result.out, normal.out);
  }
  if (!c.closed.err) {
    EXPECT_EQ(result.err, normal.err);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, ClosedAtStart,
    ::testing::Values(
        ClosedCase{"output_closed", {false, true, false}, kFarAway.c_str(), 0},
        ClosedCase{"error_closed_with_an_unreadable_answer", {false, false, true}, "3\n1.3\nuno\n", 2},
        ClosedCase{"output_and_error_closed", {false, true, true}, kFarAway.c_str(), 0},
        // A closed input is an input that has ended: the "normal" run gets an empty one.
        ClosedCase{"input_closed", {true, false, false}, "", 2},
        ClosedCase{"all_closed", {true, true, true}, "", 2}),
    [](const ::testing::TestParamInfo<ClosedCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------
// Answer lines that hold more than the answer.

// "2,6" typed for a = 2.6 (a Spanish decimal comma) reads as 2 by the reading rule; the run
// goes on with 2, and says on standard error what it read and what it dropped.
TEST(ExtraItems, AreNamedOnStandardErrorAndTheValueKept) {
  TempDir dir;
  const auto result =
      run_kalventro_within(dir.path(), "3 Tierra\n20000,6\n0.5\n0\n10\n20\nn\n0\n", kRunLimit);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err,
            "kalventro: aviso: se leyo planeta = 3; se ignoro 'Tierra'\n"
            "kalventro: aviso: se leyo a = 20000; se ignoro ',6'\n");
  EXPECT_EQ(split_lines(dir.read("encuentros.txt"))[2], " a (ua)     :  20000.");
}

// Long junk for a number is refused with a short message, not echoed whole; a megabyte of it
// is no answer at all, and is not read to its end.
TEST(UnreadableAnswers, LongJunkIsQuotedInPart) {
  TempDir dir;
  const std::string junk(1000, 'x');
  const auto result = run_kalventro_within(dir.path(), "3\n" + junk + "\n", kRunLimit);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "kalventro: error de lectura: se esperaba un numero real y se leyo '" +
                            junk.substr(0, 60) + "...'\n");
  const auto megabyte = run_kalventro_within(dir.path(), "3\n" + std::string(1 << 20, 'x') + "\n", kRunLimit);
  EXPECT_EQ(megabyte.status, 2);
  EXPECT_EQ(megabyte.err,
            "kalventro: error de lectura: una linea de mas de 1024 caracteres cuando se esperaba un numero "
            "real\n");
}

// ---------------------------------------------------------------------------------------
// Extreme typed values.

// Event: the asteroid ejected or fallen into the Sun in its first step. NormalEnd: the whole
// run length. Any: one of the program's ways, whichever the long integration leads to.
enum class Ending { Event, NormalEnd, Any };

struct Extreme {
  const char* name;
  int chosen_planet;
  double a, e, i, node, argper, posini;
  const char* typed;  // the answers after the planet, as typed (no retry answer)
  Ending ending;
};

// The answer to the retry question is needed exactly when the dialogue asks it: when the
// MOID, from the same routine with the planet placed as the program places it, exceeds five
// Hill radii.
std::string dialogue_input(const Extreme& c) {
  const double rhill = planet_hill_radius(c.chosen_planet);
  const double moid =
      sampled_moid(planet_moid_orbit(c.chosen_planet), {c.a, c.e, c.i, c.node, c.argper},
                   kPlanetSettings[c.chosen_planet].moid_samples, 100.0);
  const auto answers = split_lines(c.typed);  // a, e, i, node, argper, posini
  std::string input = std::to_string(c.chosen_planet) + "\n";
  for (std::size_t k = 0; k < 5; ++k) input += answers[k] + "\n";
  if (5.0 * rhill < moid) input += "n\n";
  return input + answers[5] + "\n";
}

class ExtremeValues : public ::testing::TestWithParam<Extreme> {};

// The program never hangs nor crashes, and the run ends in one of its ways: the asteroid
// ejected or fallen into the Sun (an event line, early), or the whole run length.
TEST_P(ExtremeValues, RunEndsInOneOfItsWays) {
  const Extreme c = GetParam();
  const PlanetSettings set = kPlanetSettings[c.chosen_planet];
  TempDir dir;
  const auto result = run_kalventro_within(dir.path(), dialogue_input(c), kRunLimit);
  ASSERT_NE(result.status, kTimedOut) << "no end within " << kRunLimit << " s";
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, 1.0 - c.e < kParabolicWindow ? kNearParabolicWarning : "");

  const auto reg = split_lines(dir.read("encuentros.txt"));
  const auto evolution = split_lines(dir.read("evolorb.txt"));
  ASSERT_GE(reg.size(), kHeaderLines);
  ASSERT_GE(evolution.size(), 2u);
  const auto full_length = static_cast<std::size_t>(set.total_time / set.output_interval) + 2;
  for (std::size_t n = 1; n < evolution.size(); ++n) {
    ASSERT_EQ(evolution[n].size(), 60u) << evolution[n];
  }
  const bool event = reg.back() == kEjected || reg.back() == kSunHit;
  const bool collision = mentions(result.out, "\n COLISION CON EL PLANETA!\n");
  const bool normal_end =
      evolution.size() == full_length && std::stod(evolution.back().substr(0, 12)) == set.total_time;
  EXPECT_EQ(int{event} + int{collision} + int{normal_end}, 1)
      << "event " << event << ", collision " << collision << ", normal end " << normal_end;
  EXPECT_LE(evolution.size(), full_length);
  if (c.ending == Ending::Event) {
    EXPECT_TRUE(event) << reg.back();
    EXPECT_LE(evolution.size(), 3u);
  } else if (c.ending == Ending::NormalEnd) {
    EXPECT_TRUE(normal_end);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Typed, ExtremeValues,
    ::testing::Values(
        // Far beyond the Solar System's edge: ejected at the first step.
        Extreme{"a_of_a_million_au", 3, 1e6, 0.5, 5, 10, 20, 0, "1e6\n0.5\n5\n10\n20\n0",
                Ending::Event},
        // Perihelion 1.3e-7 AU, inside the Sun.
        Extreme{"eccentricity_just_below_one", 3, 1.3, 0.9999999, 5, 10, 20, 0,
                "1.3\n0.9999999\n5\n10\n20\n0", Ending::Event},
        // A retrograde orbit in Jupiter's plane with angles of many turns and a start two
        // turns back: a Jupiter co-orbital that survives the whole 1e6 years.
        Extreme{"retrograde_and_many_turns_at_jupiter", 5, 5.2, 0.3, 180, 1e6, 1e6, -720,
                "5.2\n0.3\n180\n1e6\n1e6\n-720", Ending::NormalEnd},
        // The Earth-crosser turned retrograde: head-on encounters at 60 km/s and more, by
        // the thousand, until (as the program stands) a collision with the Earth near
        // year 195749.
        Extreme{"retrograde_earth_crosser", 3, 1.3, 0.3, 180, 0, 127.6, 270,
                "1.3\n0.3\n180\n0\n127.6\n270", Ending::Any}),
    [](const ::testing::TestParamInfo<Extreme>& p) { return std::string(p.param.name); });

// An ellipse of a = 1 AU reaching to 1e-7 or 2e-6 AU from the Sun's centre, started at its
// aphelion. Outside the parabolic window (1 - e >= 1e-6) it is integrated as typed and falls
// into the Sun at its first perihelion. Inside it the method places the orbit on the parabola
// of the same perihelion: zero energy, so a is unbounded (asterisks) and the asteroid leaves
// as ejected. The dialogue says so rather than let the ejection pass for the typed orbit's.
TEST(ExtremeValues, NearParabolicEllipseIsTakenAsTheParabolaAndSaysSo) {
  const struct {
    const char* e;
    bool warned;
    const char* a_column;
    const std::string& event;
  } cases[] = {{"0.999998", false, "    1.0000", kSunHit}, {"0.9999999", true, "**********", kEjected}};
  for (const auto& c : cases) {
    TempDir dir;
    const auto result =
        run_kalventro_within(dir.path(), std::string("3\n1\n") + c.e + "\n0\n0\n0\nn\n180\n", kRunLimit);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, c.warned ? kNearParabolicWarning : "") << c.e;
    const auto evolution = split_lines(dir.read("evolorb.txt"));
    ASSERT_EQ(evolution.size(), 2u) << c.e;
    EXPECT_EQ(evolution[1].substr(12, 10), c.a_column) << c.e;
    EXPECT_EQ(split_lines(dir.read("encuentros.txt")).back(), c.event) << c.e;
  }
}

// A semi-major axis of zero or below has no orbit: the state turns to NaN at the placement.
// The run must end at once, by an event line or a diagnostic, not carry the NaN asteroid to
// the end of the run (Earth: 2001 lines of asterisks, ~140 s).
struct NoOrbit {
  const char* name;
  const char* input;
};

class NonPhysicalSemiMajorAxis : public ::testing::TestWithParam<NoOrbit> {};

TEST_P(NonPhysicalSemiMajorAxis, EndsTheRunAtOnce) {
  TempDir dir;
  const auto result = run_kalventro_within(dir.path(), GetParam().input, kRunLimit);
  ASSERT_NE(result.status, kTimedOut) << "no end within " << kRunLimit << " s";
  const auto evolution = split_lines(dir.read("evolorb.txt"));
  EXPECT_LE(evolution.size(), 3u) << "the run went on with the asteroid";
  if (result.status == 0) {
    const auto reg = split_lines(dir.read("encuentros.txt"));
    ASSERT_FALSE(reg.empty());
    EXPECT_TRUE(reg.back() == kEjected || reg.back() == kSunHit) << reg.back();
  } else {
    EXPECT_FALSE(result.err.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Typed, NonPhysicalSemiMajorAxis,
    ::testing::Values(NoOrbit{"zero", "5\n0\n0.5\n5\n10\n20\nn\n0\n"},
                      NoOrbit{"negative", "5\n-1\n0.5\n5\n10\n20\nn\n0\n"}),
    [](const ::testing::TestParamInfo<NoOrbit>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kalventro
