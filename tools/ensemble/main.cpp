// kalventro-ensemble: many clones of one asteroid, on local cores or MPI ranks, and the study's
// answer from the report tool.
#include <mpi.h>
#include <sched.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "catalogue_study.hpp"
#include "kalventro_version.hpp"
#include "clones.hpp"
#include "files.hpp"
#include "report_tool.hpp"
#include "schedule.hpp"
#include "stop.hpp"
#include "study.hpp"
#include "study_folder.hpp"
#include "summary.hpp"
#include "run/simulation.hpp"
#include "textio/errors.hpp"
#include "textio/file_lock.hpp"
#include "textio/std_descriptors.hpp"

#ifndef KALVENTRO_REPORT_TOOL
#define KALVENTRO_REPORT_TOOL "kalventro-report"
#endif

namespace {

using namespace kalventro::ensemble;

// The command line.
struct Options {
  std::string settings;  // the study's settings file
  int jobs = 0;          // threads without mpirun; 0: every core this process may run on
  int batch = kDefaultBatch;
  int limit = 0;  // clones to run now at most; 0: all that are left
  bool no_report = false;
  bool list = false;
  bool check_step = false;  // the study, then its clones at half its step, then the comparison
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
  const std::string describe = KALVENTRO_GIT_DESCRIBE;
  app.set_version_flag("--version", std::string("kalventro-ensemble ") + KALVENTRO_VERSION +
                                        (describe.empty() ? "" : " (git " + describe + ")"));
  app.add_option("settings", opt.settings, "the study's settings file (TOML)")->required();
  app.add_option("-j,--jobs", opt.jobs, "clones at a time without mpirun (default: every core this process may run on)")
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
  app.add_flag("--check-step", opt.check_step,
               "also run the same clones at half the study's step into OUT/half-step (resumable) and print "
               "the comparison of the two (kalventro-report --compare)");
  app.add_option("--report-tool", opt.report, "the kalventro-report command")->capture_default_str();
  app.add_option("--python", opt.python, "the Python that runs it")->capture_default_str();
  // CLI11 takes "--batch=" (nothing after the '=') for an option given without its value, and
  // then takes the next word of the command line for it ("Value --no-report not in range"):
  // refused here, with what is wrong.
  for (int k = 1; k < argc; ++k) {
    const std::string word = argv[k];
    if (word == "--") break;
    if (word.size() < 4 || word.rfind("--", 0) != 0 || word.back() != '=') continue;
    const std::string name = word.substr(0, word.size() - 1);
    const CLI::Option* option = app.get_option_no_throw(name);
    if (option != nullptr && option->get_type_size() > 0) {
      if (world.rank == 0) {
        std::fprintf(stderr, "kalventro-ensemble: %s needs a value (%sVALUE or %s VALUE)\n", name.c_str(),
                     word.c_str(), name.c_str());
      }
      return 2;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& err) {
    std::ostringstream sink;
    const int code = world.rank == 0 ? app.exit(err) : app.exit(err, sink, sink);
    return code == 0 ? 0 : 2;
  }
  return std::nullopt;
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
      if (const std::string problem = check_output_folder(st); !problem.empty()) {
        std::fprintf(stderr, "kalventro-ensemble: %s\n", problem.c_str());
        status = 2;
      }
      if (status == 0) status = lock_output(st, lock);
      if (status == 0) {
        const std::string problem = claim_output(st);
        if (!problem.empty()) {
          std::fprintf(stderr, "kalventro-ensemble: %s\n", problem.c_str());
          status = 2;
        }
      }
      if (status == 0) write_left_out(st);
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

// The clones of todo that hold a checkpoint, to go on from it (if it is sound).
int with_checkpoint(const Study& st, const std::vector<int>& todo) {
  int n = 0;
  std::error_code ec;
  for (int k : todo) n += std::filesystem::exists(st.output / clone_folder(k) / kCheckpoint, ec) ? 1 : 0;
  return n;
}

// Runs the clones of todo: rank 0 hands them out under MPI (and runs its own batch), or the
// local threads share them. Ranks other than 0 work until rank 0 has no clone left. While they
// run, the stop signals (stop.hpp: SIGTERM, SIGINT, SIGHUP, SIGUSR1) stop them: the running clones are saved in their checkpoints
// and rank 0 says so. Returns, on rank 0, the exit status of a local study that failed (under
// MPI a failure ends every rank), 128 + the signal of a study that was stopped, 0 otherwise.
int run_study(const Study& st, const std::vector<int>& todo, int done_before, int threads,
               int batch, const World& world) {
  Checkpoints checkpoints;
  checkpoints.stop = &stop_requested;
  checkpoints.every_seconds = st.checkpoint_minutes * 60.0;
  // Each batch says how far its clones have come every progress_seconds (rank 0 prints it).
  checkpoints.heartbeat_seconds = st.progress_seconds;
  if (world.rank != 0) {
    run_worker(st, world.rank, batch, checkpoints);
    return 0;
  }
  // Without other ranks a failure needs no MPI_Abort: the command ends as on any other error
  // (and MPI_Abort itself may not run in an address space that is already full).
  const auto failed = [&world]() {
    if (world.size > 1) MPI_Abort(MPI_COMM_WORLD, 1);
    return 1;
  };
  const int resuming = with_checkpoint(st, todo);
  const auto header = [&](const std::string& workers) {
    std::cout << "kalventro-ensemble: " << st.clones << " clones in " << st.output.string() << ", " << done_before
              << " done before, " << todo.size() << " to run now"
              << (resuming > 0 ? " (" + std::to_string(resuming) + " from their checkpoints)" : std::string())
              << " on " << workers << std::endl;
  };
  if (world.size > 1) header(std::to_string(world.size) + " MPI ranks");
  ClonesStopped stopped;
  try {
    Progress progress(st.output, st.clones, done_before, static_cast<int>(todo.size()), st.total_years(),
                      st.progress_seconds);
    if (world.size > 1) {
      stopped = run_coordinator(st, todo, world.size, batch, progress, checkpoints);
    } else {
      stopped = run_local(st, todo, threads, batch, progress,
                          [&](int started, int wanted, const std::string& why) {
                            if (started < wanted) {
                              std::fprintf(stderr,
                                           "kalventro-ensemble: only %d of %d worker threads could be started (%s; "
                                           "is the address space limited? ulimit -v): the clones run on %d\n",
                                           started, wanted, why.c_str(), started);
                            }
                            header(std::to_string(started < wanted ? started : threads) + " threads");
                          },
                          checkpoints);
    }
    // A signal that came as the last clones ended still stops the command (no summary).
    if (!stopped.stopped && stop_requested() != 0) stopped = {true, stop_requested(), 0};
    if (stopped.stopped) {
      const std::string line = "stopped by " + signal_name(stopped.signal) + ": " + std::to_string(stopped.saved) +
                               (stopped.saved == 1 ? " running clone" : " running clones") +
                               " saved in " + kCheckpoint + "; the same command resumes the study";
      progress.note(line);
      std::cout.flush();
      std::fprintf(stderr, "kalventro-ensemble: %s\n", line.c_str());
      return 128 + stopped.signal;
    }
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr,
                 "kalventro-ensemble: out of memory running the clones (is the address space limited? ulimit -v); "
                 "the clones done so far are kept: run the same command again with fewer --jobs to resume\n");
    return failed();
  } catch (const std::exception& err) {  // ReadError, WriteError and any other alike
    std::fprintf(stderr, "kalventro-ensemble: %s\n", err.what());
    return failed();
  }
  return 0;
}


// The same clones at half the study's step: the divisor doubled, in OUT/half-step. Its copy of
// the settings file says so in a first comment line (the file given holds the first divisor).
Study half_step_of(const Study& st) {
  Study half = st;
  half.step_divisor = 2 * st.step_divisor;
  half.output = st.output / kHalfStepFolder;
  half.text = "# kalventro-ensemble --check-step: the study below at step_divisor = " +
              std::to_string(half.step_divisor) + " (its study-settings.txt holds it)\n" + st.text;
  return half;
}

// The cores this process may run on: its affinity mask, which is what a batch system's
// allocation (Slurm's --cpus-per-task) or taskset gives it, not every core of the node. Every
// core of the machine where the mask cannot be read.
int usable_cores() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (::sched_getaffinity(0, sizeof mask, &mask) == 0) return std::max(1, CPU_COUNT(&mask));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Runs the clones of one study that are left: the folder prepared and locked (lock holds the
// lock to the end), the clones run, and whether every clone is now done (on every rank), and
// whether this session ran any. Returns the exit status when the command must end.
int run_clones_left(const Study& st, const Options& opt, const World& world, std::unique_ptr<kalventro::FileLock>& lock,
                    bool& complete, bool& ran) {
  std::vector<int> todo;
  int done_before = 0;
  if (const int status = prepare_output(st, world, todo, done_before, lock); status != 0) return status;

  if (opt.limit > 0 && static_cast<int>(todo.size()) > opt.limit) todo.resize(static_cast<std::size_t>(opt.limit));
  const int threads = opt.jobs > 0 ? opt.jobs : usable_cores();
  // Every worker gets a share of the clones: a batch no larger than that share keeps them all
  // busy (16 clones on 2 workers: two batches of 8, not one of 16 and an idle worker).
  const int workers = world.size > 1 ? world.size : threads;
  const int share = static_cast<int>((todo.size() + workers - 1) / workers);
  int batch = std::max(1, std::min(opt.batch, share));
  MPI_Bcast(&batch, 1, MPI_INT, 0, MPI_COMM_WORLD);
  int ran_any = todo.empty() ? 0 : 1;
  MPI_Bcast(&ran_any, 1, MPI_INT, 0, MPI_COMM_WORLD);
  ran = ran_any != 0;
  // Every rank ends as rank 0 says: a stopped study ends them all with its status.
  int status = run_study(st, todo, done_before, threads, batch, world);
  MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (status != 0) return world.rank == 0 ? console_checked(st, status) : status;
  int all_done = 0;
  if (world.rank == 0) {
    int done = 0;
    const std::vector<int> left = clones_to_run(st, done);
    all_done = left.empty() ? 1 : 0;
    if (!left.empty()) {
      std::cout << "stopped with " << left.size() << " of " << st.clones << " clones left"
                << (opt.check_step ? " in " + st.output.string() : std::string())
                << ": run the same command again to resume" << std::endl;
    }
  }
  MPI_Bcast(&all_done, 1, MPI_INT, 0, MPI_COMM_WORLD);
  complete = all_done != 0;
  return 0;
}

// The study's answer from the report tool (kalventro-report --summary), printed and kept in
// summary.txt, with the report's JSON document, pictures and tables in OUT/report.
int write_summary(const Study& st, const Options& opt) {
  try {
    // The report's own text, saved as it stands; shown first, so that a summary whose file
    // cannot be written is not lost.
    const std::string text = run_summary(opt.python, opt.report, st.output);
    std::cout << "\n" << text << std::flush;
    write_whole_file(st.output / "summary.txt", text);
  } catch (const Stopped& err) {
    std::fprintf(stderr, "kalventro-ensemble: summary: %s\n", err.what());
    return 128 + err.signal;
  } catch (const std::exception& err) {
    std::fprintf(stderr, "kalventro-ensemble: summary: %s\n", err.what());
    return 1;
  }
  return 0;
}

// The report tool's status for a comparison whose verdict is provisional: its clone files show
// a study unfinished (kalventro-report --compare says how many clones of each are done).
constexpr int kProvisionalComparison = 3;

// The step check's comparison of the study (A) and its clones at half the step (B), from the
// report tool: printed, and kept in OUT/check-step.txt. A provisional one is kept too (its first
// line says why) and ends the command with the tool's status; when there is no comparison, an
// older OUT/check-step.txt is removed, so that no verdict is left that the studies no longer give.
int write_comparison(const Study& st, const Study& half, const Options& opt) {
  // A folder whose name starts with '-' would be taken for an option.
  const auto folder = [](const std::filesystem::path& p) {
    return p.string().rfind('-', 0) == 0 ? "./" + p.string() : p.string();
  };
  const std::filesystem::path kept = st.output / kCheckStepFile;
  const auto no_comparison = [&](const char* why) {
    std::fprintf(stderr, "kalventro-ensemble: comparison: %s\n", why);
    std::error_code gone;
    if (std::filesystem::remove(kept, gone)) {
      std::fprintf(stderr, "kalventro-ensemble: %s, an earlier comparison, is removed: the studies no longer give it\n",
                   kept.c_str());
    }
  };
  try {
    const ToolResult result =
        run_report_tool_status(opt.python, opt.report, {"--compare", folder(st.output), folder(half.output)});
    if (result.status != 0 && result.status != kProvisionalComparison) {
      no_comparison(("the report tool " + opt.report + " failed (exit status " + std::to_string(result.status) + ")")
                        .c_str());
      return 1;
    }
    std::cout << "\n" << result.text << std::flush;
    write_whole_file(kept, result.text);
    if (result.status == kProvisionalComparison) {
      std::fprintf(stderr,
                   "kalventro-ensemble: comparison: the verdict is provisional: the clones' files show a study "
                   "with clones not done, though each clone's done.txt says it is (the first line of %s says how "
                   "many of each study are done)\n",
                   kept.c_str());
      return kProvisionalComparison;
    }
  } catch (const Stopped& err) {
    std::fprintf(stderr, "kalventro-ensemble: comparison: %s\n", err.what());
    return 128 + err.signal;
  } catch (const std::exception& err) {
    no_comparison(err.what());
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
  if (world.rank == 0) {
    for (const std::string& note : catalogue_notes(st)) std::fprintf(stderr, "kalventro-ensemble: %s\n", note.c_str());
  }
  if (opt.jobs > 0 && world.size > 1) {
    if (world.rank == 0) std::fprintf(stderr, "kalventro-ensemble: --jobs is for a run without mpirun\n");
    return leave(2);
  }
  if (opt.list) return leave(list_clones(st, world));

  if (opt.check_step && 2 * st.step_divisor > kalventro::kMaxStepDivisor) {
    if (world.rank == 0) {
      std::fprintf(stderr, "kalventro-ensemble: --check-step halves the study's step, and step_divisor %d doubled is "
                   "more than %d\n", st.step_divisor, kalventro::kMaxStepDivisor);
    }
    return leave(2);
  }

  // From here to the end, clones and summary alike, a stop signal stops the command with its
  // status; it never ends the process by the signal.
  catch_stop_signals();
  std::unique_ptr<kalventro::FileLock> lock;  // held to the end: clones and summary
  bool complete = false, ran = false;
  if (const int status = run_clones_left(st, opt, world, lock, complete, ran); status != 0) return leave(status);
  if (!opt.check_step) {
    if (world.rank != 0 || !complete || opt.no_report) return leave(world.rank == 0 ? console_checked(st, 0) : 0);
    return leave(console_checked(st, write_summary(st, opt)));
  }

  // The step check: the study, its clones at half the step, the comparison. Each study's summary
  // is written when its clones were run now or it has none yet; the comparison every time.
  const auto summary_of = [&](const Study& study, bool ran_now) {
    int status = 0;
    if (world.rank == 0 && !opt.no_report && (ran_now || !std::filesystem::exists(study.output / "summary.txt"))) {
      status = console_checked(study, write_summary(study, opt));
    }
    MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
    return status;
  };
  if (!complete) return leave(world.rank == 0 ? console_checked(st, 0) : 0);
  if (const int status = summary_of(st, ran); status != 0) return leave(status);
  const Study half = half_step_of(st);
  int linked = 0;
  if (world.rank == 0) {
    // Its study is made inside this one: a link there would take it, and its writes, elsewhere.
    try {
      refuse_link(half.output, "half-step study's folder");
    } catch (const kalventro::WriteError& err) {
      std::fprintf(stderr, "kalventro-ensemble: %s\n", err.what());
      linked = 2;
    }
  }
  MPI_Bcast(&linked, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (linked != 0) return leave(linked);
  std::unique_ptr<kalventro::FileLock> half_lock;
  if (world.rank == 0) std::cout << "\nthe same clones at half the step (step_divisor = " << half.step_divisor << "):" << std::endl;
  if (const int status = run_clones_left(half, opt, world, half_lock, complete, ran); status != 0) return leave(status);
  if (!complete) return leave(world.rank == 0 ? console_checked(half, 0) : 0);
  if (const int status = summary_of(half, ran); status != 0) return leave(status);
  if (world.rank != 0) return leave(0);
  return leave(console_checked(st, write_comparison(st, half, opt)));
}
