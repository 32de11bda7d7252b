// Runs the real kalventro binary in a fresh temporary folder with typed answers on its
// standard input, and reads back what it printed and wrote.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kalventro::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A temporary folder removed with its contents when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kalventro-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string read(const std::string& name) const { return read_file(path_ / name); }
  bool exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

 private:
  std::filesystem::path path_;
};

struct RunResult {
  int status = -1;   // exit status, or -1 when the program did not exit normally
  std::string out;   // standard output
  std::string err;   // standard error
};

// Runs the program in dir with input on its standard input.
inline RunResult run_kalventro(const std::filesystem::path& dir, const std::string& input) {
  const auto io = dir.parent_path() / (dir.filename().string() + ".io");
  std::filesystem::create_directories(io);
  {
    std::ofstream(io / "stdin") << input;
  }
  const std::string cmd = "cd '" + dir.string() + "' && '" + KALVENTRO_BINARY + "' < '" +
                          (io / "stdin").string() + "' > '" + (io / "stdout").string() + "' 2> '" +
                          (io / "stderr").string() + "'";
  const int raw = std::system(cmd.c_str());
  RunResult result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = read_file(io / "stdout");
  result.err = read_file(io / "stderr");
  std::filesystem::remove_all(io);
  return result;
}

}  // namespace kalventro::testing
