// The sinks: every line written and flushed, every failure a WriteError naming the destination.
#include "textio/sinks.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>

#include "textio/errors.hpp"
#include "textio/file_lock.hpp"
#include "textio/lines.hpp"
#include "textio/register.hpp"

namespace kalventro {
namespace {

TEST(StreamSink, WritesEachLineWithItsNewline) {
  std::ostringstream os;
  StreamSink sink(os, "la consola");
  write_free(sink, {"MOID (ua) =", 0.5});
  write_fixed(sink, "(F14.0,F11.5)", {1000000.0, 0.01234});
  // The free line opens with its own blank; the fixed line is 14 + 11 = 25 characters, so its
  // leading blanks come from the field width.
  EXPECT_EQ(os.str(), " MOID (ua) =  0.5\n      1000000.    0.01234\n");
}

// A console on a full disk: the message names the console and says why.
TEST(StreamSink, FullDeviceGivesTheDestinationAndTheReason) {
  if (!std::filesystem::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full on this system";
  }
  std::ofstream full("/dev/full");
  StreamSink sink(full, "clone-00001/consola.txt");
  try {
    sink.put("x");
    FAIL() << "no WriteError";
  } catch (const WriteError& e) {
    EXPECT_EQ(std::string(e.what()),
              "error de escritura en clone-00001/consola.txt: " + std::string(std::strerror(ENOSPC)));
  }
}

TEST(StreamSink, FailedStreamNamesTheDestination) {
  std::ostringstream os;
  // With badbit set every later write on the stream fails, which stands for a broken console.
  os.setstate(std::ios::badbit);
  StreamSink sink(os, "la consola");
  try {
    sink.put("x");
    FAIL() << "no WriteError";
  } catch (const WriteError& e) {
    EXPECT_NE(std::string(e.what()).find("la consola"), std::string::npos) << e.what();
  }
}

std::string temp_path(const std::string& name) {
  return (std::filesystem::path(::testing::TempDir()) / name).string();
}

// Opens the file anew and in binary, so the comparison is byte for byte and sees only what has
// really reached the file.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

TEST(FileSink, TruncatesOrAppendsAndFlushesEveryLine) {
  const std::string path = temp_path("kalventro_filesink_test.txt");
  {
    // The inner scope closes this sink before the path is opened again, so the next "w" meets a
    // file that already holds a line.
    FileSink file(path, "w");
    file.put("old content that must go");
  }
  FileSink file(path, "w");
  write_free(file, {"     t         a       e       i   nodo  ", "argper   MOID pla"});
  // Flushed at once: readable before the file is closed.
  EXPECT_EQ(slurp(path), "      t         a       e       i   nodo  argper   MOID pla\n");
  file.close();
  file.close();  // a second close does nothing

  FileSink more(path, "a");
  more.put("second");
  more.close();
  EXPECT_EQ(slurp(path), "      t         a       e       i   nodo  argper   MOID pla\nsecond\n");
  // A closed sink must refuse a line aloud and not drop it.
  EXPECT_THROW(more.put("after close"), WriteError);
  std::filesystem::remove(path);
}

TEST(FileSink, OpenFailureNamesTheFile) {
  // The parent folder does not exist, so even append mode cannot create the file.
  const std::string path = temp_path("kalventro_no_such_dir/encuentros.txt");
  try {
    FileSink file(path, "a");
    FAIL() << "no WriteError";
  } catch (const WriteError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
}

TEST(FileSink, FullDeviceFailsOnTheFirstLine) {
  if (!std::filesystem::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full on this system";
  }
  // Opening /dev/full succeeds, hence the sink is built outside the try; writes to it fail for
  // lack of space. The error shows on the first line only because that line is flushed, as a
  // buffered one would seem written.
  FileSink file("/dev/full", "w");
  try {
    write_free(file, {"COLISION CON EL SOL"});
    FAIL() << "no WriteError";
  } catch (const WriteError& e) {
    EXPECT_NE(std::string(e.what()).find("/dev/full"), std::string::npos) << e.what();
  }
}

// The check a run makes at start-up: whether it could write the file, without changing it.
TEST(CheckWritable, LeavesWhatItFindsAndRefusesWhatCannotBeOpened) {
  const std::string kept = temp_path("kalventro_check_writable_kept.txt");
  std::ofstream(kept) << "the last run's lines\n";
  check_writable(kept);
  EXPECT_EQ(slurp(kept), "the last run's lines\n");
  std::filesystem::remove(kept);

  const std::string missing = temp_path("kalventro_check_writable_missing.txt");
  // A path with no file yet passes the check and must still have no file afterwards.
  check_writable(missing);
  EXPECT_FALSE(std::filesystem::exists(missing));

  const std::string folder = temp_path("kalventro_check_writable_folder");
  std::filesystem::create_directory(folder);
  try {
    check_writable(folder);
    ADD_FAILURE() << "no WriteError";
  } catch (const WriteError& e) {
    // rfind from position 0 can match only at the start, so the message must begin with this text;
    // the reason after the colon is left open.
    EXPECT_EQ(std::string(e.what()).rfind("no se pudo abrir el archivo " + folder + ": ", 0), 0u)
        << e.what();
  }
  std::filesystem::remove(folder);
}

// Every way the run writes a file, given a link in the file's place: with Links::Refuse nothing
// reaches the file the link points to and the message says it is a link; with Links::Follow
// (a run in the user's own folder) the write goes through the link, as it always has.
struct LinkCase {
  const char* name;
  // Writes to path with the policy; throws WriteError when it cannot.
  std::function<void(const std::string& path, Links links)> write;
  bool writes;  // whether, followed, it changes the file it reaches
};

const LinkCase kLinkCases[] = {
    {"truncating sink", [](const std::string& p, Links l) { FileSink(p, "w", l).put("new"); }, true},
    {"appending sink", [](const std::string& p, Links l) { FileSink(p, "a", l).put("new"); }, true},
    {"sink opened later",
     [](const std::string& p, Links l) {
       FileSink file(p, l);
       file.open("a");
       file.put("new");
     },
     true},
    {"register line",
     [](const std::string& p, Links l) {
       CaptureSink console, ovalis;
       EncounterRegister(p, console, ovalis, l).removed(Event::Ejection);
     },
     true},
    {"writability check", [](const std::string& p, Links l) { check_writable(p, l); }, false},
    {"cut back",
     [](const std::string& p, Links l) {
       if (const int err = cut_back(p, 3, l); err != 0) throw WriteError(open_failure(p, err));
     },
     true},
    {"lock",
     [](const std::string& p, Links l) {
       FileLock lock(p, l);
       if (lock.state() == FileLock::State::Unopened) throw WriteError(open_failure(p, ELOOP));
       lock.write_note("pid 1\n");
     },
     true},
};

TEST(Links, RefusedWritesLeaveTheTargetAloneFollowedOnesReachIt) {
  const std::filesystem::path dir = temp_path("kalventro_links");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string target = (dir / "target.txt").string();
  const std::string link = (dir / "link.txt").string();
  const std::string outside = "the user's own file, not the run's\n";
  for (const LinkCase& c : kLinkCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(link);
    std::ofstream(target, std::ios::binary | std::ios::trunc) << outside;
    std::filesystem::create_symlink(target, link);
    try {
      c.write(link, Links::Refuse);
      ADD_FAILURE() << "no WriteError";
    } catch (const WriteError& e) {
      EXPECT_EQ(std::string(e.what()), "no se pudo abrir el archivo " + link +
                                           ": es un enlace simbolico, y no se escribe a traves de el");
    }
    EXPECT_EQ(slurp(target), outside);
    EXPECT_TRUE(std::filesystem::is_symlink(link));

    c.write(link, Links::Follow);
    EXPECT_EQ(slurp(target) != outside, c.writes);
  }
  // A dangling link: refused as well, and nothing is made where it points.
  std::filesystem::remove(target);
  for (const LinkCase& c : kLinkCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.write(link, Links::Refuse), WriteError);
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kalventro
