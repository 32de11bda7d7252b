#include "schedule.hpp"

#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <deque>
#include <exception>
#include <iostream>
#include <thread>

namespace kalventro::ensemble {

namespace {

constexpr int kTagRequest = 1;  // worker -> rank 0: the clone just finished (number 0: none yet)
constexpr int kTagAssign = 2;   // rank 0 -> worker: the next clone, 0 to stop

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
    : log_(output / "progress.txt", std::ios::app),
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
  std::snprintf(overall, sizeof overall, "  %d of %d done (%.0f %%), elapsed %s, about %s left", done_, total_,
                100.0 * done_ / total_, clock_text(elapsed).c_str(), clock_text(left).c_str());
  std::cout << line << "\n" << overall << std::endl;
  log_ << line << "\n" << overall << std::endl;
}

void run_local(const Study& study, const std::vector<int>& todo, int jobs, Progress& progress) {
  std::mutex mutex;
  std::size_t next = 0;
  std::exception_ptr failure;
  const auto work = [&](int thread) {
    for (;;) {
      int number = 0;
      {
        const std::lock_guard<std::mutex> lock(mutex);
        if (failure || next >= todo.size()) return;
        number = todo[next++];
      }
      try {
        progress.finished(run_clone(study, study.output, number), "thread " + std::to_string(thread));
      } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
        return;
      }
    }
  };
  const int n = std::max(1, std::min<int>(jobs, static_cast<int>(todo.size())));
  std::vector<std::thread> threads;
  for (int t = 1; t < n; ++t) threads.emplace_back(work, t);
  work(0);
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

void run_coordinator(const Study& study, const std::vector<int>& todo, int size, Progress& progress) {
  std::deque<int> queue(todo.begin(), todo.end());
  int working = size - 1;  // workers not yet told to stop

  // Answers one request; with block, waits for it, otherwise only when one is waiting.
  const auto serve = [&](bool block) {
    int waiting = 0;
    MPI_Status status;
    if (block) {
      MPI_Probe(MPI_ANY_SOURCE, kTagRequest, MPI_COMM_WORLD, &status);
      waiting = 1;
    } else {
      MPI_Iprobe(MPI_ANY_SOURCE, kTagRequest, MPI_COMM_WORLD, &waiting, &status);
    }
    if (!waiting) return false;
    Report msg{};
    MPI_Recv(msg.data(), 4, MPI_DOUBLE, status.MPI_SOURCE, kTagRequest, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    if (msg[0] > 0.0) progress.finished(decode(msg), "rank " + std::to_string(status.MPI_SOURCE));
    int next = 0;
    if (!queue.empty()) {
      next = queue.front();
      queue.pop_front();
    } else {
      --working;
    }
    MPI_Send(&next, 1, MPI_INT, status.MPI_SOURCE, kTagAssign, MPI_COMM_WORLD);
    return true;
  };
  const auto serve_all = [&serve] {
    while (serve(false)) {
    }
  };

  for (;;) {
    serve_all();
    if (!queue.empty()) {
      const int number = queue.front();
      queue.pop_front();
      progress.finished(run_clone(study, study.output, number, serve_all), "rank 0");
    } else if (working > 0) {
      serve(true);
    } else {
      break;
    }
  }
}

void run_worker(const Study& study, int rank) {
  Report msg{};
  for (;;) {
    MPI_Send(msg.data(), 4, MPI_DOUBLE, 0, kTagRequest, MPI_COMM_WORLD);
    int number = 0;
    MPI_Recv(&number, 1, MPI_INT, 0, kTagAssign, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    if (number == 0) return;
    try {
      msg = encode(run_clone(study, study.output, number));
    } catch (const std::exception& err) {
      std::fprintf(stderr, "kalventro-ensemble: rank %d, clone %d: %s\n", rank, number, err.what());
      MPI_Abort(MPI_COMM_WORLD, 1);
    }
  }
}

}  // namespace kalventro::ensemble
