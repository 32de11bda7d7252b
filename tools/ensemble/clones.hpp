// One clone of a study: its drawn elements, its typed answers and its whole run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/elements.hpp"
#include "core/events.hpp"
#include "files.hpp"
#include "run/passage_table.hpp"
#include "run/simulation.hpp"
#include "study.hpp"

namespace kalventro::ensemble {

// The elements one clone types in the dialogue (AU and degrees).
struct CloneSpec {
  int number = 0;          // 1..clones
  StartingOrbit asteroid;  // the orbit and its start, AU and degrees
};

// A Gaussian draw that would make an element invalid is drawn again, at most this many times
// per element, before the clone is given up as impossible (a spread far too wide).
inline constexpr int kMaxDraws = 1000;

// A clone with no valid draw: what() names the clone and the element.
struct DrawError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The clone's elements. Its random numbers come from a stream seeded by the study's seed and
// the clone number alone, so any schedule (ranks, threads, order, resumption) gives the same
// clone. Elements are drawn in the order a, e, i, node, argper, each only when its spread is
// not 0: a must be above 0, e in [0, 1) and i in [0, 180] (else drawn again from the same
// stream); node and argper are wrapped into [0, 360). With spread.posini clone k of n starts
// at posini + 360 (k - 1) / n, wrapped into [0, 360).
CloneSpec draw_clone(const Study& study, int number);

// The answers typed to the program, one a line: the run's own dialogue_answers for the clone
// (in the dialogue's order, with the answer that keeps the asteroid exactly when the dialogue
// offers another), every number written so that it reads back as the same double.
std::string answers_text(const Study& study, const CloneSpec& clone);

// "clone-00042"
std::string clone_folder(int number);

struct CloneResult {
  int number = 0;
  Outcome outcome = Outcome::Survived;
  double end = 0.0;   // yr: removal time, or the time the run stopped
  double wall = 0.0;  // wall-clock seconds of the run
  double start = 0.0;  // yr: where this session took it up (its checkpoint's time; 0 for a new run)
};

// A batch's running clones as a heartbeat sees them between two steps.
struct BatchState {
  int running = 0;             // clones in the batch
  double years = 0.0;          // simulated years they have run in this session, summed
  double mean_time = 0.0;      // their mean time (yr)
};

// The completion mark: written last, when every file of the clone is closed. Its first line is
// the outcome and the end time (yr); then come the settings the clone was run with
// (Study::canonical()), so that the study folder proves where each done clone came from. Marks
// written before they held the settings have the first line only.
inline constexpr const char* kDoneMark = "done.txt";

// A running clone's checkpoint: its run's whole state between two steps and the length of each
// of its files then, so that it goes on from there after its process was stopped or killed.
// Written whole (a temporary name, synced, renamed), with a checksum over the rest; removed once
// the clone is done.
inline constexpr const char* kCheckpoint = "checkpoint.txt";

// Every file a clone folder holds: the answers, the console, the program's three files, the
// table of passages (kalventro --passages writes the same), the completion mark, the
// checkpoint, the object's designation (a study of catalogued orbits only), and the temporary
// names of those written whole.
inline constexpr const char* kCloneFiles[] = {"answers.txt",         "consola.txt",     "evolorb.txt",
                                              "encuentros.txt",      "ovalis.in",       kPassagesFileName,
                                              kDoneMark,             kCheckpoint,       "designation.txt",
                                              "answers.txt.tmp",     "done.txt.tmp",    "checkpoint.txt.tmp",
                                              "designation.txt.tmp"};

// Clone `number` in output/clone-NNNNN. Its passages, as the run records them, go to its
// passages.csv. When the folder holds a sound checkpoint of this clone of this study, the clone
// goes on from it: its files cut back to the lengths it recorded. Else
// (with a warning on standard error when a checkpoint was there but is not sound: a wrong
// checksum, other settings, a file shorter than recorded) it is set up afresh, its files
// removed first (nothing else in the folder is touched), exactly as the program would be with
// its answers typed: the answers written, the console open, the dialogue answered, the study's
// total time and step divisor set (kalventro --step-divisor N does the same by hand). Throws
// ReadError or WriteError as the program would fail, std::runtime_error for an impossible clone.
class CloneRun {
 public:
  CloneRun(const Study& study, const std::filesystem::path& output, int number);
  Simulation& sim() { return *sim_; }
  int number() const { return number_; }
  bool resumed() const { return resumed_; }  // it went on from its checkpoint
  double start_time() const { return start_time_; }  // yr: where this session took the run up
  // Saves the run as it stands between two steps (its tables up to date) in its checkpoint.
  void save_checkpoint();
  // Once the run has ended and closed its files: the console closed, the completion mark
  // written, the checkpoint removed, the result.
  CloneResult finish();

 private:
  // Takes the run up from its checkpoint; false, with a warning when there was one, when it
  // cannot be.
  bool resume(const Study& study);
  void start_afresh(const Study& study);
  // The run's passages to passages.csv from now on.
  void watch_passages();
  RunFiles run_files() const;

  std::filesystem::path dir_;
  int number_;
  std::string settings_;  // the study's canonical settings, copied into the completion mark
  std::chrono::steady_clock::time_point started_;
  std::istringstream answers_;
  FileStream console_;
  PassageTable passages_;  // before the run, which writes to it, and so closed after it
  std::unique_ptr<Simulation> sim_;
  bool resumed_ = false;
  double start_time_ = 0.0;
};

// Runs clone `number` alone to its end: a removal, or the end of the study's total time, which
// the run (as the program's own) reaches with an output and so passes by one step. poll, when
// given, is called every poll_every steps (the MPI coordinator answers its workers there).
CloneResult run_clone(const Study& study, const std::filesystem::path& output, int number,
                      const std::function<void()>& poll = {}, long poll_every = 4096);

// When running clones save their state, and when they say how far they have come.
struct Checkpoints {
  // Asked between steps: the signal that asks the clones to stop now, saved; 0 while none has.
  std::function<int()> stop;
  // Wall-clock seconds between the checkpoints of the running clones; 0: none but at a stop.
  double every_seconds = 0.0;
  // Told of the batch's running clones every heartbeat_seconds of wall-clock time, the first
  // time that long after the batch started (0 or no heartbeat: never).
  std::function<void(const BatchState&)> heartbeat;
  double heartbeat_seconds = 0.0;
};

// How run_clones ended: every clone it was handed is done, or it was stopped with `saved`
// clones running, each saved in its checkpoint.
struct ClonesStopped {
  bool stopped = false;
  int signal = 0;  // what stopped it
  int saved = 0;
};

// Runs the clones that next_number hands out (0: none left), `batch` of them stepped together
// (a batch of 1 runs one clone at a time), taking the next ones as clones end; done is told of
// every finished clone. poll is called every poll_every steps of the batch (a multiple of 16).
// Every 16 steps it asks checkpoints.stop: once that names a signal, no clone is taken any more,
// the running ones are saved after the step under way and it returns; and it saves them every
// checkpoints.every_seconds.
ClonesStopped run_clones(const Study& study, const std::filesystem::path& output, int batch,
                         const std::function<int()>& next_number,
                         const std::function<void(const CloneResult&)>& done,
                         const std::function<void()>& poll = {}, long poll_every = 4096,
                         const Checkpoints& checkpoints = {});

// Clones stepped together by default: the size that measured fastest on quiet Earth clones
// (64 against 16: 0.93 of the time on a 64-clone study; the lanes are worked 64 at a time).
inline constexpr int kDefaultBatch = 64;

}  // namespace kalventro::ensemble
