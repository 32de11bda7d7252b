// The report tool as a child process: kalventro-report run with the study's Python, what it
// prints taken whole, and the child looked after (stop signals passed on to it, no tool left
// running without the study's lock).
#pragma once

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

}  // namespace kalventro::ensemble
