// The study's answer, in the report tool's words: kalventro-report --summary over the study
// folder, its output saved as it stands, and the tool's child process looked after (signals
// passed on to it, no tool left running without the study's lock).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalventro::ensemble {

// The command was told to stop (SIGTERM, SIGINT, SIGHUP, SIGUSR1) while the report tool ran: the
// tool was told the same and has ended.
struct Stopped : std::runtime_error {
  Stopped(const std::string& message, int signal_number) : std::runtime_error(message), signal(signal_number) {}
  int signal;
};

// Runs `python report ARGUMENTS...` and returns what it printed; std::runtime_error naming the
// tool when it fails. A stop signal (stop.hpp) that comes while the tool runs is passed on to it;
// once it has ended, Stopped is thrown (so the study's lock, held to the command's end, covers
// the report to its end, and no report is left running). When one came before, Stopped is
// thrown at once and no tool started. The step check's comparison (`--compare A B`) goes
// through it too.
std::string run_report_tool(const std::string& python, const std::string& report,
                            const std::vector<std::string>& arguments);

// What the report tool printed, and the status it ended with.
struct ToolResult {
  std::string text;
  int status = 0;
};

// run_report_tool for a command whose status says more than failure (the comparison's 3: its
// verdict is provisional): what the tool printed and its exit status, whatever that is.
// Throws Stopped as run_report_tool does, and std::runtime_error when the tool could not be
// started or did not end by exiting (a signal of its own).
ToolResult run_report_tool_status(const std::string& python, const std::string& report,
                                  const std::vector<std::string>& arguments);

// The study's summary: `python report --summary --json-file=OUT/report/report.json
// --tables=OUT/report -- OUT`, its pictures in OUT/report. The report finds the clone folders,
// their number and total time in the study folder itself, so no command line grows with the
// clones, and the text is the one `kalventro-report --summary OUT` prints by hand, byte for
// byte. Returns that text; throws as run_report_tool does, or std::runtime_error naming
// OUT/report when it cannot be made.
std::string run_summary(const std::string& python, const std::string& report, const std::filesystem::path& output);

}  // namespace kalventro::ensemble
