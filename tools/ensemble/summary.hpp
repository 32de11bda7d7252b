// The study's answer: the report tool over every clone folder, and the figures drawn from it.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "study.hpp"

namespace kalventro::ensemble {

// Wilson's score interval for k successes in n trials at 95 % (k = 0 and k = n included).
std::pair<double, double> wilson95(int k, int n);

// Garwood's exact 95 % interval for the mean of a Poisson count k.
std::pair<double, double> poisson95(int k);

// Runs `python report --json --out output/report output/clone-*` and returns its JSON, also
// saved as output/report/report.json. Throws std::runtime_error when the tool fails.
nlohmann::json run_report(const std::string& python, const std::string& report,
                          const std::filesystem::path& output, int clones);

// The summary text from the report's JSON: outcome fractions, collision probability direct and
// super-sized, Opik-Wetherill, Kaplan-Meier, pictures (paths relative to the output folder).
// It depends on the clone files only, so a resumed study prints the same text.
std::string summary_text(const Study& study, const nlohmann::json& report,
                         const std::filesystem::path& output);

}  // namespace kalventro::ensemble
