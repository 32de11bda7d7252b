#include "summary.hpp"

#include <stdexcept>
#include <system_error>

#include "files.hpp"
#include "report_tool.hpp"

namespace kalventro::ensemble {

std::string run_summary(const std::string& python, const std::string& report, const std::filesystem::path& output) {
  const std::filesystem::path out = output / "report";
  // The report's files go into the study's own folder, never where a link there leads.
  refuse_link(out, "report folder");
  std::error_code made;
  std::filesystem::create_directories(out, made);
  if (made) throw std::runtime_error("cannot make the folder " + out.string() + ": " + made.message());
  // A folder whose name starts with '-' would be taken for an option: it comes after --.
  return run_report_tool(python, report,
                         {"--summary", "--json-file=" + (out / "report.json").string(), "--tables=" + out.string(), "--",
                          output.string()});
}

}  // namespace kalventro::ensemble
