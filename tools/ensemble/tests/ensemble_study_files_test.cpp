// The study's files: written whole or not at all, never through a link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "files.hpp"
#include "textio/errors.hpp"

namespace kalventro::ensemble {
namespace {

TEST(StudyFiles, WrittenWholeOrNotAtAll) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("summary-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "summary.txt");   // a folder in the way
  try {
    write_whole_file(dir / "summary.txt", "text\n");
    ADD_FAILURE() << "a folder named summary.txt was not reported";
  } catch (const std::runtime_error& err) {
    EXPECT_NE(std::string(err.what()).find((dir / "summary.txt").string()), std::string::npos) << err.what();
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "summary.txt.tmp"));
  write_whole_file(dir / "other.txt", "first\n");
  write_whole_file(dir / "other.txt", "second\n");
  std::ifstream in(dir / "other.txt");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "second");
  EXPECT_THROW(write_whole_file(dir / "missing" / "x.txt", "x"), std::runtime_error);
  std::filesystem::remove_all(dir);
}

// A link planted where the study writes: each way of writing refuses it, and the file it points
// to keeps its bytes (or, for a dangling link, is never made).
TEST(StudyFiles, NeverWrittenThroughALink) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("links-test-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::filesystem::path target = dir / "elsewhere.txt";
  const std::string outside = "not the study's\n";
  const auto stream = [](const std::filesystem::path& p, std::ios::openmode mode) {
    FileStream s;
    s.open(p, std::ios::binary | mode);
    if (!s) throw WriteError(p.string() + ": " + s.error_text());
    s << "x";
  };
  struct Case {
    const char* link;  // the name the link is planted at
    std::function<void()> write;
  };
  const Case cases[] = {
      {"summary.txt", [&] { write_whole_file(dir / "summary.txt", "text\n"); }},
      {"summary.txt.tmp", [&] { write_whole_file(dir / "summary.txt", "text\n"); }},
      {"progress.txt", [&] { AppendLog(dir / "progress.txt").append("line\n"); }},
      {"consola.txt", [&] { stream(dir / "consola.txt", std::ios::trunc); }},
      {"consola.txt", [&] { stream(dir / "consola.txt", std::ios::app); }},
  };
  for (const bool dangling : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.link) + (dangling ? " (dangling)" : ""));
      std::filesystem::remove(target);
      if (!dangling) std::ofstream(target, std::ios::binary) << outside;
      std::filesystem::remove(dir / c.link);
      std::filesystem::create_symlink(target, dir / c.link);
      try {
        c.write();
        ADD_FAILURE() << "no WriteError";
      } catch (const WriteError& err) {
        EXPECT_NE(std::string(err.what()).find("symbolic link"), std::string::npos) << err.what();
      }
      if (dangling) {
        EXPECT_FALSE(std::filesystem::exists(target));
      } else {
        std::ifstream in(target, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        EXPECT_EQ(bytes.str(), outside);
      }
      EXPECT_TRUE(std::filesystem::is_symlink(dir / c.link));
      std::filesystem::remove(dir / c.link);
    }
  }
  // A folder the study keeps, as a link: refused by name.
  std::filesystem::create_directories(dir / "elsewhere");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "report");
  try {
    refuse_link(dir / "report", "report folder");
    ADD_FAILURE() << "no WriteError";
  } catch (const WriteError& err) {
    EXPECT_EQ(std::string(err.what()).rfind((dir / "report").string() + " is a symbolic link where the study keeps its "
                                            "report folder", 0), 0u) << err.what();
  }
  EXPECT_NO_THROW(refuse_link(dir / "elsewhere", "report folder"));
  // What a killed command left at the temporary name (a plain file) is replaced, and gone after.
  std::ofstream(dir / "done.txt.tmp") << "half of a mark";
  write_whole_file(dir / "done.txt", "survived 2000\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "done.txt.tmp"));
  std::ifstream in(dir / "done.txt");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "survived 2000");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kalventro::ensemble
