// kalventro-ensemble: many clones of one asteroid, on local cores or MPI ranks, and the study's
// answer from the report tool.
#include <mpi.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "clones.hpp"
#include "schedule.hpp"
#include "study.hpp"
#include "summary.hpp"
#include "textio/errors.hpp"

#ifndef KALVENTRO_REPORT_TOOL
#define KALVENTRO_REPORT_TOOL "kalventro-report"
#endif

namespace {

using namespace kalventro::ensemble;

constexpr const char* kLockName = "study-settings.txt";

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

// The output folder remembers the settings it was started with; a study resumed with other
// settings would mix two sets of clones. Returns an error text, empty when all is well.
std::string claim_output(const Study& st, const std::filesystem::path& settings_file) {
  std::filesystem::create_directories(st.output);
  const std::filesystem::path lock = st.output / kLockName;
  const std::string mine = st.canonical();
  if (std::filesystem::exists(lock)) {
    std::ifstream in(lock);
    std::stringstream theirs;
    theirs << in.rdbuf();
    if (theirs.str() == mine) return "";
    std::istringstream a(mine), b(theirs.str());
    std::string la, lb;
    while (std::getline(a, la)) {
      if (!std::getline(b, lb) || la != lb) {
        return st.output.string() + " holds a study with other settings (" + la.substr(0, la.find(" =")) +
               " differs: " + lb + " there): give another output folder";
      }
    }
    return st.output.string() + " holds a study with other settings: give another output folder";
  }
  std::ofstream(lock) << mine;
  std::filesystem::copy_file(settings_file, st.output / "study.toml",
                             std::filesystem::copy_options::overwrite_existing);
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

// --list: every clone's typed answers, one line each; nothing runs.
int list_clones(const Study& st, const World& world) {
  if (world.rank == 0) {
    for (int k = 1; k <= st.clones; ++k) {
      std::string answers = answers_text(st, draw_clone(st, k));
      for (char& c : answers) c = c == '\n' ? ' ' : c;
      std::cout << clone_folder(k) << ": " << answers << "\n";
    }
  }
  return 0;
}

// Rank 0 claims the output folder and finds the clones left, which it keeps in todo; the
// others wait for its word. Returns the exit status when the study cannot go on, 0 otherwise.
int prepare_output(const Study& st, const Options& opt, const World& world, std::vector<int>& todo,
                   int& done_before) {
  int status = 0;
  if (world.rank == 0) {
    try {
      const std::string problem = claim_output(st, opt.settings);
      if (!problem.empty()) {
        std::fprintf(stderr, "kalventro-ensemble: %s\n", problem.c_str());
        status = 2;
      }
      todo = clones_to_run(st, done_before);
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
    write_file_atomically(st.output / "summary.txt", text);
  } catch (const std::exception& err) {
    std::fprintf(stderr, "kalventro-ensemble: summary: %s\n", err.what());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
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
  if (const int status = prepare_output(st, opt, world, todo, done_before); status != 0) return leave(status);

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
    return leave(0);
  }
  if (opt.no_report) return leave(0);
  return leave(write_summary(st, opt));
}
