// kalventro-ensemble: many clones of one asteroid, on local cores or MPI ranks, and the study's
// answer from the report tool.
#include <mpi.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "clones.hpp"
#include "files.hpp"
#include "schedule.hpp"
#include "study.hpp"
#include "summary.hpp"
#include "textio/errors.hpp"
#include "textio/file_lock.hpp"
#include "textio/std_descriptors.hpp"

#ifndef KALVENTRO_REPORT_TOOL
#define KALVENTRO_REPORT_TOOL "kalventro-report"
#endif

namespace {

using namespace kalventro::ensemble;

// The settings that decide the clones, as the folder's first start wrote them.
constexpr const char* kSettingsRecord = "study-settings.txt";
// The settings file as given.
constexpr const char* kSettingsCopy = "study.toml";
// Locked by the command that runs the study (and says who it is).
constexpr const char* kStudyLock = "study.lock";

// The command line.
struct Options {
  std::string settings;  // the study's settings file
  int jobs = 0;          // threads without mpirun; 0: every core
  int batch = kDefaultBatch;
  int limit = 0;  // clones to run now at most; 0: all that are left
  bool no_report = false;
  bool list = false;
  std::string python = "/usr/bin/python3";
  std::string report = KALVENTRO_REPORT_TOOL;
};

// This process among the MPI ranks (rank 0 of 1 without mpirun).
struct World {
  int rank = 0;
  int size = 1;
};

// Every way out of the command goes through MPI_Finalize.
int leave(int code) {
  MPI_Finalize();
  return code;
}

// Reads the command line into opt; returns the exit status when the command ends here (--help,
// a bad option), nothing when it goes on. Only rank 0 prints.
std::optional<int> parse_options(int argc, char** argv, const World& world, Options& opt) {
  CLI::App app{
      "Runs many clones of one asteroid with the kalventro simulator and gives the study's answer.\n"
      "Without mpirun the clones share the local cores (--jobs); under mpirun or srun every rank\n"
      "steps a batch of clones together (--batch) and takes the next ones as its own end. A study\n"
      "started again resumes: clones with a completion mark are not run twice.",
      "kalventro-ensemble"};
  app.add_option("settings", opt.settings, "the study's settings file (TOML)")->required();
  app.add_option("-j,--jobs", opt.jobs, "clones at a time without mpirun (default: every core)")
      ->check(CLI::Range(1, 4096));
  app.add_option("--batch", opt.batch,
                 "clones stepped together on one core, each exactly as its own run (1: one at a "
                 "time)")
      ->check(CLI::Range(1, 4096))
      ->capture_default_str();
  app.add_option("--max-clones", opt.limit, "run at most this many clones now, then stop (resume later)")
      ->check(CLI::Range(1, kMaxClones));
  app.add_flag("--list", opt.list, "print every clone's typed answers and run nothing");
  app.add_flag("--no-report", opt.no_report, "no summary at the end");
  app.add_option("--report-tool", opt.report, "the kalventro-report command")->capture_default_str();
  app.add_option("--python", opt.python, "the Python that runs it")->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& err) {
    std::ostringstream sink;
    const int code = world.rank == 0 ? app.exit(err) : app.exit(err, sink, sink);
    return code == 0 ? 0 : 2;
  }
  return std::nullopt;
}

// Whether two settings records hold the same keys in the same order (their values may differ).
bool same_keys(const std::string& theirs, const std::string& mine) {
  std::istringstream a(mine), b(theirs);
  std::string la, lb;
  while (std::getline(a, la)) {
    if (!std::getline(b, lb) || lb.find(" = ") == std::string::npos ||
        la.substr(0, la.find(" = ")) != lb.substr(0, lb.find(" = "))) {
      return false;
    }
  }
  return !std::getline(b, lb);
}

int count_done(const Study& st);

// The output folder remembers the settings it was started with; a study resumed with other
// settings would mix two sets of clones. Returns an error text, empty when all is well; throws
// WriteError when the record or the copy of the settings file cannot be written.
std::string claim_output(const Study& st) {
  const std::filesystem::path record = st.output / kSettingsRecord;
  const std::string mine = st.canonical();
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(record, ec);
  if (std::filesystem::exists(status)) {
    if (!std::filesystem::is_regular_file(status)) {
      return record.string() + " is not a file: give another output folder";
    }
    std::ifstream in(record, std::ios::binary);
    std::stringstream theirs;
    theirs << in.rdbuf();
    if (!in.is_open() || in.bad()) return record.string() + " cannot be read: give another output folder";
    if (theirs.str() == mine) return "";
    if (same_keys(theirs.str(), mine)) {
      std::istringstream a(mine), b(theirs.str());
      std::string la, lb;
      while (std::getline(a, la) && std::getline(b, lb)) {
        if (la != lb) {
          return st.output.string() + " holds a study with other settings (" + la.substr(0, la.find(" =")) +
                 " differs: " + lb + " there): give another output folder";
        }
      }
    }
    // Empty, cut short or no record at all: what a first start that failed while writing it
    // left behind (before the record was written whole or not at all), or a hand's work.
    const std::string what = theirs.str().empty() ? "is empty" : "is not a settings record";
    if (const int done = count_done(st); done > 0) {
      return record.string() + " " + what + ", and " + std::to_string(done) +
             (done == 1 ? " clone is" : " clones are") +
             " done: the settings they were run with cannot be told. Remove it to take them as this "
             "study's clones, or give another output folder";
    }
    std::fprintf(stderr, "kalventro-ensemble: %s %s (a start that failed?) and no clone is done: written afresh\n",
                 record.string().c_str(), what.c_str());
  }
  // The copy first, the record last: a record on the disk means both are whole.
  write_whole_file(st.output / kSettingsCopy, st.text);
  write_whole_file(record, mine);
  return "";
}

std::vector<int> clones_to_run(const Study& st, int& done) {
  std::vector<int> todo;
  done = 0;
  for (int k = 1; k <= st.clones; ++k) {
    CloneResult r;
    if (read_done(st.output, k, r)) {
      ++done;
    } else {
      todo.push_back(k);
    }
  }
  return todo;
}

int count_done(const Study& st) {
  int done = 0;
  clones_to_run(st, done);
  return done;
}

// What the lock file says of the command that holds it.
std::string holder_note() {
  char host[256] = "?";
  ::gethostname(host, sizeof host - 1);
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char when[64];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return "pid " + std::to_string(::getpid()) + " on host " + host + ", started " + when + "\n";
}

// Rank 0 locks the study's folder for as long as the command runs, so that a second command
// on the same folder (a second batch job, a summary started on a login node while the study
// still runs) cannot run the same clones into the same files. Returns the exit status when the
// study cannot go on, 0 otherwise; lock then holds the lock (or nothing, where the file system
// takes no locks).
int lock_output(const Study& st, std::unique_ptr<kalventro::FileLock>& lock) {
  std::filesystem::create_directories(st.output);
  const std::filesystem::path path = st.output / kStudyLock;
  lock = std::make_unique<kalventro::FileLock>(path.string());
  switch (lock->state()) {
    case kalventro::FileLock::State::Held:
      lock->write_note(holder_note());
      return 0;
    case kalventro::FileLock::State::Busy: {
      std::string who = lock->read_note(256);
      while (!who.empty() && (who.back() == '\n' || who.back() == '\0')) who.pop_back();
      std::fprintf(stderr,
                   "kalventro-ensemble: %s is in use by another kalventro-ensemble (%s): wait for it "
                   "to end, or give another output folder\n",
                   st.output.string().c_str(), who.empty() ? "it has not said who it is yet" : who.c_str());
      return 2;
    }
    case kalventro::FileLock::State::Unsupported:
      // Refusing would make studies impossible on such a file system (some cluster file
      // systems are mounted without locks); running two commands at once is then the user's
      // to avoid.
      std::fprintf(stderr,
                   "kalventro-ensemble: warning: %s cannot be locked (%s): going on without the lock; "
                   "start no other command on this folder while this one runs\n",
                   path.string().c_str(), lock->reason().c_str());
      return 0;
    case kalventro::FileLock::State::Unopened:
      break;
  }
  std::fprintf(stderr, "kalventro-ensemble: cannot write %s: %s\n", path.string().c_str(), lock->reason().c_str());
  return 1;
}

// Every clone to run can be drawn (the settings' limits make a failure all but impossible;
// a spread that still gives no valid draw stops the study before any clone runs).
void check_draws(const Study& st, const std::vector<int>& todo) {
  for (int k : todo) draw_clone(st, k);
}

// Flushes the console; a console that could not be written turns a successful end into
// status 1 (its lines are in progress.txt and summary.txt as well).
int console_checked(const Study& st, int status) {
  std::cout.flush();
  if (std::cout) return status;
  std::fprintf(stderr,
               "kalventro-ensemble: the standard output could not be written (the progress lines are in "
               "%s, the summary in %s)\n",
               (st.output / "progress.txt").string().c_str(), (st.output / "summary.txt").string().c_str());
  return status == 0 ? 1 : status;
}

// --list: every clone's typed answers, one line each; nothing runs. The list is the command's
// whole product: a standard output that cannot take it is an error.
int list_clones(const Study& st, const World& world) {
  if (world.rank != 0) return 0;
  try {
    for (int k = 1; k <= st.clones && std::cout; ++k) {
      std::string answers = answers_text(st, draw_clone(st, k));
      for (char& c : answers) c = c == '\n' ? ' ' : c;
      std::cout << clone_folder(k) << ": " << answers << "\n";
    }
  } catch (const DrawError& err) {
    std::cout.flush();
    std::fprintf(stderr, "kalventro-ensemble: %s\n", err.what());
    return 2;
  }
  std::cout.flush();
  if (!std::cout) {
    std::fprintf(stderr, "kalventro-ensemble: the list could not be written to the standard output\n");
    return 1;
  }
  return 0;
}

// Rank 0 locks and claims the output folder and finds the clones left, which it keeps in todo;
// the others wait for its word. Returns the exit status when the study cannot go on, 0
// otherwise; lock then holds rank 0's lock on the folder.
int prepare_output(const Study& st, const World& world, std::vector<int>& todo, int& done_before,
                   std::unique_ptr<kalventro::FileLock>& lock) {
  int status = 0;
  if (world.rank == 0) {
    try {
      status = lock_output(st, lock);
      if (status == 0) {
        const std::string problem = claim_output(st);
        if (!problem.empty()) {
          std::fprintf(stderr, "kalventro-ensemble: %s\n", problem.c_str());
          status = 2;
        }
      }
      if (status == 0) {
        todo = clones_to_run(st, done_before);
        check_draws(st, todo);
      }
    } catch (const DrawError& err) {
      std::fprintf(stderr, "kalventro-ensemble: %s\n", err.what());
      status = 2;
    } catch (const std::exception& err) {
      std::fprintf(stderr, "kalventro-ensemble: %s\n", err.what());
      status = 1;
    }
  }
  MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
  return status;
}

// Runs the clones of todo: rank 0 hands them out under MPI (and runs its own batch), or the
// local threads share them. Ranks other than 0 work until rank 0 has no clone left.
void run_study(const Study& st, const std::vector<int>& todo, int done_before, int threads,
               int batch, const World& world) {
  if (world.rank != 0) {
    run_worker(st, world.rank, batch);
    return;
  }
  std::cout << "kalventro-ensemble: " << st.clones << " clones in " << st.output.string() << ", " << done_before
            << " done before, " << todo.size() << " to run now on "
            << (world.size > 1 ? std::to_string(world.size) + " MPI ranks" : std::to_string(threads) + " threads")
            << std::endl;
  try {
    Progress progress(st.output, st.clones, done_before, static_cast<int>(todo.size()));
    if (world.size > 1) {
      run_coordinator(st, todo, world.size, batch, progress);
    } else {
      run_local(st, todo, threads, batch, progress);
    }
  } catch (const kalventro::ReadError& err) {
    std::fprintf(stderr, "kalventro-ensemble: %s\n", err.what());
    MPI_Abort(MPI_COMM_WORLD, 1);
  } catch (const std::exception& err) {
    std::fprintf(stderr, "kalventro-ensemble: %s\n", err.what());
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
}

// The study's answer from the report tool, printed and kept in summary.txt.
int write_summary(const Study& st, const Options& opt) {
  try {
    // Shown first, so that a summary whose file cannot be written is not lost.
    const nlohmann::json document = run_report(opt.python, opt.report, st.output, st.tfin());
    const std::string text = summary_text(st, read_report(document));
    std::cout << "\n" << text << std::flush;
    write_whole_file(st.output / "summary.txt", text);
  } catch (const std::exception& err) {
    std::fprintf(stderr, "kalventro-ensemble: summary: %s\n", err.what());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before MPI opens its sockets and files, so that none of them takes the console's place.
  kalventro::open_standard_descriptors();
  MPI_Init(&argc, &argv);
  World world;
  MPI_Comm_rank(MPI_COMM_WORLD, &world.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &world.size);

  Options opt;
  if (const std::optional<int> code = parse_options(argc, argv, world, opt)) return leave(*code);

  Study st;
  try {
    st = read_study(opt.settings);
  } catch (const SettingsError& err) {
    if (world.rank == 0) std::fprintf(stderr, "kalventro-ensemble: %s\n", err.what());
    return leave(2);
  }
  if (opt.jobs > 0 && world.size > 1) {
    if (world.rank == 0) std::fprintf(stderr, "kalventro-ensemble: --jobs is for a run without mpirun\n");
    return leave(2);
  }
  if (opt.list) return leave(list_clones(st, world));

  std::vector<int> todo;
  int done_before = 0;
  std::unique_ptr<kalventro::FileLock> lock;  // held to the end: clones and summary
  if (const int status = prepare_output(st, world, todo, done_before, lock); status != 0) return leave(status);

  if (opt.limit > 0 && static_cast<int>(todo.size()) > opt.limit) todo.resize(static_cast<std::size_t>(opt.limit));
  const int threads = opt.jobs > 0 ? opt.jobs : std::max(1u, std::thread::hardware_concurrency());
  // Every worker gets a share of the clones: a batch no larger than that share keeps them all
  // busy (16 clones on 2 workers: two batches of 8, not one of 16 and an idle worker).
  const int workers = world.size > 1 ? world.size : threads;
  const int share = static_cast<int>((todo.size() + workers - 1) / workers);
  int batch = std::max(1, std::min(opt.batch, share));
  MPI_Bcast(&batch, 1, MPI_INT, 0, MPI_COMM_WORLD);

  run_study(st, todo, done_before, threads, batch, world);
  if (world.rank != 0) return leave(0);

  int done = 0;
  const std::vector<int> left = clones_to_run(st, done);
  if (!left.empty()) {
    std::cout << "stopped with " << left.size() << " of " << st.clones
              << " clones left: run the same command again to resume" << std::endl;
    return leave(console_checked(st, 0));
  }
  if (opt.no_report) return leave(console_checked(st, 0));
  return leave(console_checked(st, write_summary(st, opt)));
}
