// The study's answer: kalventro-report over the study folder, and its JSON document printed.
// Every figure (fractions, intervals, tests) is the report's; the summary only prints them.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "study.hpp"

namespace kalventro::ensemble {

// The layout of the report's JSON document this summary reads (its schema_version).
inline constexpr int kReportSchemaVersion = 1;

using Range = std::pair<double, double>;

// The study part of the report's document ("study"), as far as the summary prints it. A value
// the report could not work out (no time covered, too few passages) is empty.
struct ReportStudy {
  struct Outcome {
    std::string kind;  // survived, collided, sun, ejected, incomplete
    int count = 0;
    int n = 0;
    double fraction = 0.0;
    Range wilson95;
  };
  struct Direct {
    int collisions = 0;
    int clones = 0;
    double incidence = 0.0;  // share of clones that hit within the total time
    Range incidence95;
    std::string incidence_method;
    double clone_years = 0.0;
    std::optional<double> rate;  // per year of life
    std::optional<Range> rate95;
  };
  struct Supersizing {
    int passages = 0;
    double expected = 0.0;
    std::optional<double> span, rate, intrinsic;
    std::optional<Range> rate95;
    std::string method;
    std::vector<std::string> notes;
  };
  struct Opik {
    double rate = 0.0, rate_intrinsic = 0.0, hill_rate = 0.0, intrinsic = 0.0;
    Range inclination;  // starting orbits: the range of mutual inclinations (deg)
    int count = 0;      // clones (starting orbits) or evolorb.txt lines (paths)
    double moid_below_hill = 0.0, moid_below_hill_uniform = 0.0;  // paths only
  };
  struct Test {
    int observed = 0;
    double expected = 0.0;
    double p = 1.0;
  };
  struct Survival {
    int n = 0, events = 0;
    std::optional<double> median, median_lo, median_hi;
    double tau = 0.0, rmst = 0.0;
    Range rmst95;
  };

  // A population study (every orbit of a catalogue list run once): the per-object collision
  // rate (/yr) over its objects, by each estimate, and the objects one by one.
  struct Population {
    struct Spread {
      int objects = 0;  // objects with a value
      int without = 0;  // objects without one
      std::optional<double> mean;
      std::optional<Range> mean95;    // percentile bootstrap over the objects
      std::vector<double> quantiles;  // at `levels`, empty without values
    };
    struct Object {
      std::string designation;  // "-" for a clone without one
      std::string outcome;
      std::optional<double> end, supersizing, opik_start;
    };
    int objects = 0;
    std::vector<double> levels;  // the quantiles' levels, 0..1
    Spread supersizing, opik_start;
    std::vector<Object> by_object;
  };

  std::vector<Outcome> outcomes;
  std::optional<Direct> direct;
  Supersizing supersizing;
  std::optional<Opik> opik_start, opik_path;
  std::optional<double> passage_rate;
  std::optional<double> ratio_start, ratio_path;  // observed / predicted passages inside R_H
  std::optional<Test> test_supersizing, test_opik_path, test_opik_start;
  int self_check_n = 0;
  std::optional<double> ks_statistic, ks_p;
  std::optional<Survival> survival;
  std::optional<Population> population;
  std::vector<std::string> pictures;  // file names inside report/
  std::vector<std::string> problems;  // the clones' lines left out and notes, counted
};

// Reads the report's document; std::runtime_error when it is not one this summary reads.
ReportStudy read_report(const nlohmann::json& document);

// The command was told to stop (SIGTERM, SIGINT, SIGHUP) while the report tool ran: the tool was
// told the same and has ended.
struct Stopped : std::runtime_error {
  Stopped(const std::string& message, int signal_number) : std::runtime_error(message), signal(signal_number) {}
  int signal;
};

// Runs `python report --json --out=OUT/report --total-time=T -- OUT`: the report finds the
// clone folders in the study folder itself, so no command line grows with the clones. Saves
// the document as OUT/report/report.json and returns it. Throws std::runtime_error naming the
// tool or the file when either fails. A SIGTERM, SIGINT or SIGHUP that comes while the tool runs
// is passed on to it; once it has ended, Stopped is thrown (so the study's lock, held to the
// command's end, covers the report to its end, and no report is left running).
nlohmann::json run_report(const std::string& python, const std::string& report,
                          const std::filesystem::path& output, double total_time);

// Runs `python report ARGUMENTS...` as run_report does (signals passed on, Stopped) and returns
// what it printed; std::runtime_error naming the tool when it fails. The step check's
// comparison (`--compare A B`) goes through it.
std::string run_report_tool(const std::string& python, const std::string& report,
                            const std::vector<std::string>& arguments);

// The summary text: the study's settings, then the report's figures. It depends on the clone
// files only, so a resumed study prints the same text.
std::string summary_text(const Study& study, const ReportStudy& report);

}  // namespace kalventro::ensemble
