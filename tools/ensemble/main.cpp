// kalventro-ensemble: many clones of one asteroid, on local cores or MPI ranks, and the study's
// answer from the report tool.
#include <mpi.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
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

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  const auto leave = [](int code) {
    MPI_Finalize();
    return code;
  };

  CLI::App app{
      "Runs many clones of one asteroid with the kalventro simulator and gives the study's answer.\n"
      "Without mpirun the clones share the local cores (--jobs); under mpirun or srun every rank\n"
      "steps a batch of clones together (--batch) and takes the next ones as its own end. A study\n"
      "started again resumes: clones with a completion mark are not run twice.",
      "kalventro-ensemble"};
  std::string settings;
  int jobs = 0;
  int batch = kDefaultBatch;
  int limit = 0;
  bool no_report = false, list = false;
  std::string python = "/usr/bin/python3";
  std::string report = KALVENTRO_REPORT_TOOL;
  app.add_option("settings", settings, "the study's settings file (TOML)")->required();
  app.add_option("-j,--jobs", jobs, "clones at a time without mpirun (default: every core)")
      ->check(CLI::Range(1, 4096));
  app.add_option("--batch", batch,
                 "clones stepped together on one core, each exactly as its own run (1: one at a "
                 "time)")
      ->check(CLI::Range(1, 4096))
      ->capture_default_str();
  app.add_option("--max-clones", limit, "run at most this many clones now, then stop (resume later)")
      ->check(CLI::Range(1, kMaxClones));
  app.add_flag("--list", list, "print every clone's typed answers and run nothing");
  app.add_flag("--no-report", no_report, "no summary at the end");
  app.add_option("--report-tool", report, "the kalventro-report command")->capture_default_str();
  app.add_option("--python", python, "the Python that runs it")->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& err) {
    std::ostringstream sink;
    const int code = rank == 0 ? app.exit(err) : app.exit(err, sink, sink);
    return leave(code == 0 ? 0 : 2);
  }

  Study st;
  try {
    st = read_study(settings);
  } catch (const SettingsError& err) {
    if (rank == 0) std::fprintf(stderr, "kalventro-ensemble: %s\n", err.what());
    return leave(2);
  }
  if (jobs > 0 && size > 1) {
    if (rank == 0) std::fprintf(stderr, "kalventro-ensemble: --jobs is for a run without mpirun\n");
    return leave(2);
  }

  if (list) {
    if (rank == 0) {
      for (int k = 1; k <= st.clones; ++k) {
        std::string answers = answers_text(st, draw_clone(st, k));
        for (char& c : answers) c = c == '\n' ? ' ' : c;
        std::cout << clone_folder(k) << ": " << answers << "\n";
      }
    }
    return leave(0);
  }

  // Rank 0 claims the output folder and finds the clones left; the others wait for its word.
  int status = 0;
  std::vector<int> todo;
  int done_before = 0;
  if (rank == 0) {
    try {
      const std::string problem = claim_output(st, settings);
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
  if (status != 0) return leave(status);

  if (limit > 0 && static_cast<int>(todo.size()) > limit) todo.resize(static_cast<std::size_t>(limit));
  const int threads = jobs > 0 ? jobs : std::max(1u, std::thread::hardware_concurrency());
  // Every worker gets a share of the clones: a batch no larger than that share keeps them all
  // busy (16 clones on 2 workers: two batches of 8, not one of 16 and an idle worker).
  const int workers = size > 1 ? size : threads;
  const int share = static_cast<int>((todo.size() + workers - 1) / workers);
  batch = std::max(1, std::min(batch, share));
  MPI_Bcast(&batch, 1, MPI_INT, 0, MPI_COMM_WORLD);

  if (rank != 0) {
    run_worker(st, rank, batch);
    return leave(0);
  }

  std::cout << "kalventro-ensemble: " << st.clones << " clones in " << st.output.string() << ", " << done_before
            << " done before, " << todo.size() << " to run now on "
            << (size > 1 ? std::to_string(size) + " MPI ranks" : std::to_string(threads) + " threads") << std::endl;
  try {
    Progress progress(st.output, st.clones, done_before, static_cast<int>(todo.size()));
    if (size > 1) {
      run_coordinator(st, todo, size, batch, progress);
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

  int done = 0;
  const std::vector<int> left = clones_to_run(st, done);
  if (!left.empty()) {
    std::cout << "stopped with " << left.size() << " of " << st.clones
              << " clones left: run the same command again to resume" << std::endl;
    return leave(0);
  }
  if (no_report) return leave(0);
  try {
    const std::string text = summary_text(st, read_report(run_report(python, report, st.output, st.tfin())));
    std::cout << "\n" << text << std::flush;
    write_file_atomically(st.output / "summary.txt", text);
  } catch (const std::exception& err) {
    std::fprintf(stderr, "kalventro-ensemble: summary: %s\n", err.what());
    return leave(1);
  }
  return leave(0);
}
