#include "schedule.hpp"

#include <mpi.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <fstream>
#include <iostream>
#include <thread>

namespace kalventro::ensemble {

namespace {

constexpr int kTagRequest = 1;  // worker -> rank 0: one more clone, please
constexpr int kTagAssign = 2;   // rank 0 -> worker: the next clone, 0 when none is left
constexpr int kTagReport = 3;   // worker -> rank 0: a clone it has finished

// A finished clone on the wire: number, outcome, end time (yr), wall seconds.
using Report = std::array<double, 4>;

Report encode(const CloneResult& r) {
  return {static_cast<double>(r.number), static_cast<double>(static_cast<int>(r.outcome)), r.end, r.wall};
}

CloneResult decode(const Report& m) {
  CloneResult r;
  r.number = static_cast<int>(m[0]);
  r.outcome = static_cast<Outcome>(static_cast<int>(m[1]));
  r.end = m[2];
  r.wall = m[3];
  return r;
}

}  // namespace

std::string clock_text(double seconds) {
  const long s = std::lround(std::max(seconds, 0.0));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

Progress::Progress(const std::filesystem::path& output, int total, int done_before, int to_run)
    : output_(output),
      log_(output / "progress.txt"),
      total_(total),
      done_(done_before),
      to_run_(to_run),
      started_(std::chrono::steady_clock::now()) {}

void Progress::finished(const CloneResult& r, const std::string& where) {
  const std::lock_guard<std::mutex> lock(mutex_);
  ++done_;
  ++finished_;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  // Clones finish at the pace seen so far in this session, whatever the number of workers.
  const double left = elapsed / finished_ * (to_run_ - finished_);
  char line[256], overall[256];
  std::snprintf(line, sizeof line, "clone %05d  %-8s  t = %12.2f yr  %8.1f s  (%s)", r.number,
                std::string(outcome_name(r.outcome)).c_str(), r.end, r.wall, where.c_str());
  std::string named = line;
  if (std::ifstream in(output_ / clone_folder(r.number) / "designation.txt"); in) {
    std::string designation;
    if (std::getline(in, designation) && !designation.empty()) named += "  " + designation;
  }
  std::snprintf(overall, sizeof overall, "  %d of %d done (%.0f %%), elapsed %s, about %s left", done_, total_,
                100.0 * done_ / total_, clock_text(elapsed).c_str(), clock_text(left).c_str());
  std::cout << named << "\n" << overall << std::endl;
  log_.append(named + "\n" + overall + "\n");
}

void run_local(const Study& study, const std::vector<int>& todo, int jobs, int batch, Progress& progress,
               const std::function<void(int, int, const std::string&)>& started) {
  std::mutex mutex;
  std::size_t next = 0;
  std::exception_ptr failure;
  // The threads wait at the gate until every one that can be started is, and the command has
  // said how many there are.
  std::condition_variable gate;
  bool open = false;
  // The next clone of the shared list, 0 when there is none left or a thread has failed.
  const auto take = [&]() {
    const std::lock_guard<std::mutex> lock(mutex);
    if (failure || next >= todo.size()) return 0;
    return todo[next++];
  };
  const auto fail = [&](std::exception_ptr err) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!failure) failure = err;
  };
  const auto work = [&](int thread) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      gate.wait(lock, [&open] { return open; });
    }
    try {
      run_clones(study, study.output, batch, take, [&](const CloneResult& r) {
        progress.finished(r, "thread " + std::to_string(thread));
      });
    } catch (...) {
      fail(std::current_exception());
    }
  };
  const int wanted = std::max(1, std::min<int>(jobs, static_cast<int>(todo.size())));
  // A worker is a thread and room for the memory its clones take. Each thread takes its stack
  // (8 MiB) and the C library gives it an arena of 64 MiB of address space for its memory:
  // under a limit on the address space (ulimit -v) only so many fit. Workers are started while
  // both fit: the room is held as each starts, and given back before any clone runs.
  constexpr std::size_t kWorkerRoom = std::size_t{64} << 20;
  std::vector<void*> rooms;
  rooms.reserve(static_cast<std::size_t>(wanted));
  const auto hold_room = [&rooms]() {
    void* room = ::mmap(nullptr, kWorkerRoom, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) return false;
    rooms.push_back(room);
    return true;
  };
  // The calling thread is the first worker; its memory comes from the process's own heap.
  std::vector<std::thread> threads;
  std::string why;
  try {
    threads.reserve(static_cast<std::size_t>(wanted));
    for (int t = 1; t < wanted; ++t) {
      if (!hold_room()) {
        why = "no room for the memory of another";
        break;
      }
      threads.emplace_back(work, t);
    }
  } catch (const std::exception& err) {
    why = err.what();
  }
  for (void* room : rooms) ::munmap(room, kWorkerRoom);
  try {
    started(static_cast<int>(threads.size()) + 1, wanted, why);
  } catch (...) {
    fail(std::current_exception());
  }
  {
    const std::lock_guard<std::mutex> lock(mutex);
    open = true;
  }
  gate.notify_all();
  work(0);
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

void run_coordinator(const Study& study, const std::vector<int>& todo, int size, int batch,
                     Progress& progress) {
  std::deque<int> queue(todo.begin(), todo.end());
  const std::size_t total = todo.size();
  std::size_t finished = 0;  // clones reported done, rank 0's own among them
  int stopped = 0;           // workers told that no clone is left

  // Answers one message; with block, waits for one, otherwise only when one is waiting.
  const auto serve = [&](bool block) {
    int waiting = 0;
    MPI_Status status;
    if (block) {
      MPI_Probe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &status);
      waiting = 1;
    } else {
      MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &waiting, &status);
    }
    if (!waiting) return false;
    if (status.MPI_TAG == kTagReport) {
      Report msg{};
      MPI_Recv(msg.data(), 4, MPI_DOUBLE, status.MPI_SOURCE, kTagReport, MPI_COMM_WORLD,
               MPI_STATUS_IGNORE);
      progress.finished(decode(msg), "rank " + std::to_string(status.MPI_SOURCE));
      ++finished;
      return true;
    }
    int ignored = 0;
    MPI_Recv(&ignored, 1, MPI_INT, status.MPI_SOURCE, kTagRequest, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
    int next = 0;
    if (!queue.empty()) {
      next = queue.front();
      queue.pop_front();
    } else {
      ++stopped;
    }
    MPI_Send(&next, 1, MPI_INT, status.MPI_SOURCE, kTagAssign, MPI_COMM_WORLD);
    return true;
  };
  const auto serve_all = [&serve] {
    while (serve(false)) {
    }
  };

  // Rank 0 runs clones too, answering the others between its steps.
  run_clones(
      study, study.output, batch,
      [&]() {
        serve_all();
        if (queue.empty()) return 0;
        const int number = queue.front();
        queue.pop_front();
        return number;
      },
      [&](const CloneResult& r) {
        progress.finished(r, "rank 0");
        ++finished;
      },
      serve_all);
  // Then it waits for the others' last clones, and for every worker to be told to stop.
  while (finished < total || stopped < size - 1) serve(true);
}

void run_worker(const Study& study, int rank, int batch) {
  try {
    run_clones(
        study, study.output, batch,
        [&]() {
          int none = 0;
          MPI_Send(&none, 1, MPI_INT, 0, kTagRequest, MPI_COMM_WORLD);
          int number = 0;
          MPI_Recv(&number, 1, MPI_INT, 0, kTagAssign, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
          return number;
        },
        [&](const CloneResult& r) {
          Report msg = encode(r);
          MPI_Send(msg.data(), 4, MPI_DOUBLE, 0, kTagReport, MPI_COMM_WORLD);
        });
  } catch (const std::exception& err) {
    std::fprintf(stderr, "kalventro-ensemble: rank %d: %s\n", rank, err.what());
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
}

}  // namespace kalventro::ensemble
