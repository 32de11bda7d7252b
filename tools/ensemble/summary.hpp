// The study's answer, in the report tool's words: kalventro-report --summary over the study
// folder (the tool run as report_tool.hpp runs it), its output saved as it stands.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "report_tool.hpp"

namespace kalventro::ensemble {

// The study's summary: `python report --summary --json-file=OUT/report/report.json
// --tables=OUT/report -- OUT`, its pictures in OUT/report. The report finds the clone folders,
// their number and total time in the study folder itself, so no command line grows with the
// clones, and the text is the one `kalventro-report --summary OUT` prints by hand, byte for
// byte. Returns that text; throws as run_report_tool does, or std::runtime_error naming
// OUT/report when it cannot be made.
std::string run_summary(const std::string& python, const std::string& report, const std::filesystem::path& output);

}  // namespace kalventro::ensemble
