/*
 * Turns a catalogue file into the orbits a study runs, then answers questions about them.
 * load_catalogue checks the settings, has read_catalogue_file fetch the whole text, passes it to
 * read_catalogue for parsing, and then picks either the one orbit the object setting names or the
 * runnable orbits in file order. Every refusal is a CatalogueError carrying the setting at fault
 * as its key. What comes out is a CatalogueStudy that callers can only read, with at least one
 * clone in it; start, designation and the notes rely on that. An empty object string marks a
 * population study, and the later functions branch on it.
 */
#include "catalogue_study.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "catalogue_formats.hpp"
#include "clone_numbers.hpp"
#include "files.hpp"
#include "texts.hpp"

namespace kalventro::ensemble {

using namespace catalogue_rows;

namespace {

// Why nothing was read when the settings named the format: the file's content looks like
// another one, or it looks like the one named but no line of it reads as such (the first of
// them, and why). Empty when the format was found from the content.
std::string format_hint(std::optional<CatalogueFormat> given, std::string_view text,
                        const std::vector<std::string>& skipped) {
  if (!given) return "";
  const std::string named = "orbits_format = \"" + std::string(format_name(*given)) + "\"";
  const CatalogueFormat looks = detect_format(without_bom(text));
  if (looks != *given) {
    return "; " + named + " was given, but the file looks like " + std::string(format_name(looks)) +
           ": leave orbits_format out to take the format from the content";
  }
  // Reached only when the detected format agrees with the setting. The parenthesis is dropped when
  // no skipped lines are passed, as from the catch in load_catalogue, where parsing threw before
  // giving any.
  return "; " + named + " was given and the file looks like one, but no line of it reads as an orbit" +
         (skipped.empty() ? std::string() : " (the first: " + skipped.front() + ")");
}

// The whole of a catalogue file, refused before a byte is read when it is not a regular file (a
// FIFO with no writer would block the command for good, a device would never end) or when it is
// larger than kMaxCatalogueBytes (no memory is spent on it). A file that grows while it is read
// is refused at the limit all the same.
std::string read_catalogue_file(const std::filesystem::path& path, const std::string& as_given) {
  const std::string name = shown(path.string());
  errno = 0;
  // Without blocking: opening a FIFO for reading waits for a writer otherwise.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Copied at once, because the calls that build the message may change errno before it is used.
    const int error = errno;
    throw CatalogueError(shown(as_given) + " cannot be read" + shown(why_unreadable(as_given, path, error)), "orbits");
  }
  // Closes the descriptor on every way out, the throws below included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // Asked of the open descriptor and not of the path, so the file examined is the one read even if
  // the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0) throw CatalogueError(name + " cannot be read: " + std::strerror(errno), "orbits");
  if (S_ISDIR(info.st_mode)) throw CatalogueError(name + " is a folder, not a file of orbits", "orbits");
  if (!S_ISREG(info.st_mode)) {
    const char* what = S_ISFIFO(info.st_mode)                           ? "a pipe (FIFO)"
                       : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                                                                        : "a socket";
    throw CatalogueError(name + " is " + what + ": a catalogue must be a regular file", "orbits");
  }
  // Only builds the error; the two callers throw it, one with the size fstat gave, the other with
  // the bytes read so far. The shift by 30 turns the limit into whole GiB: 1073741824 becomes 1.
  const auto too_large = [&name](std::uintmax_t bytes) {
    return CatalogueError(name + " is " + std::to_string(bytes) + " bytes, larger than the " +
                              std::to_string(kMaxCatalogueBytes >> 30) + " GiB a catalogue may be (MPCORB.DAT, "
                              "every minor planet's orbit, is some 300 MB): not a catalogue this tool reads",
                          "orbits");
  };
  const auto size = static_cast<std::uintmax_t>(info.st_size);
  if (size > kMaxCatalogueBytes) throw too_large(size);
  std::string text;
  // The size is already known to be within the limit, so a single allocation normally holds the
  // file. It is only a hint: the loop reads to the end of the file, whatever size fstat gave.
  text.reserve(static_cast<std::size_t>(size));
  std::array<char, 1 << 16> buf;
  for (;;) {
    const ssize_t got = ::read(fd, buf.data(), buf.size());
    // A signal arriving before any byte was read is no failure: the read is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw CatalogueError(name + " cannot be read: " + std::strerror(errno), "orbits");
    if (got == 0) break;
    text.append(buf.data(), static_cast<std::size_t>(got));
    // Tested after each append, so the text can pass the limit by at most one buffer (65536 bytes)
    // before it is refused. A file of exactly the limit is accepted.
    if (text.size() > kMaxCatalogueBytes) throw too_large(text.size());
  }
  return text;
}

}  // namespace

std::shared_ptr<const CatalogueStudy> load_catalogue(const CatalogueSettings& s, const std::filesystem::path& base) {
  auto cat = std::make_shared<CatalogueStudy>();
  cat->file = s.orbits;
  if (s.orbits.find_first_of("\n\r") != std::string::npos) {
    throw CatalogueError("a file name with a line break is not taken", "orbits");
  }
  std::filesystem::path path(s.orbits);
  // The names "." and ".." are folded as text, without asking the file system: base /s/run with
  // ../cat.csv gives /s/cat.csv. An absolute path is used as given.
  if (path.is_relative()) path = (base / path).lexically_normal();
  cat->path = path;
  // Stays empty when the settings name no format, and the parser then goes by the content. A wrong
  // name is refused here, before the file is opened.
  std::optional<CatalogueFormat> format;
  if (s.format) {
    format = format_from_name(*s.format);
    if (!format) throw CatalogueError("must be \"mpc\", \"sbdb-json\", \"sbdb-csv\" or \"csv\" (got \"" + shown(*s.format) + "\")",
                                      "orbits_format");
  }
  const std::string text = read_catalogue_file(path, s.orbits);
  // Length and checksum are of the bytes as read, before any parsing, so they identify the file
  // itself.
  cat->bytes = text.size();
  cat->crc = checksum(text);
  const std::string shown_path = shown(path.string());
  Catalogue read;
  try {
    read = read_catalogue(text, shown_path, format);
  } catch (const CatalogueError& err) {
    // The key of the parser's error is kept; the hint adds nothing when no format was given.
    throw CatalogueError(err.what() + format_hint(format, text, {}), err.key);
  }
  cat->format = read.format;
  cat->skipped = std::move(read.skipped);
  // Counts every orbit parsed, runnable or not. With a cap it can exceed clones plus left_out,
  // since runnable orbits beyond the cap go in neither list.
  cat->read = read.orbits.size();
  if (s.object) {
    cat->object = *s.object;
    // Points into read.orbits, which must not be resized or moved from while these are in use.
    std::vector<const CatalogueOrbit*> found;
    for (const CatalogueOrbit& o : read.orbits) {
      if (names_orbit(o, *s.object)) found.push_back(&o);
    }
    if (found.empty()) {
      throw CatalogueError("no orbit of " + shown_path + " is named " + in_quotes(*s.object) + " (" +
                               std::to_string(read.orbits.size()) + " orbits read, by packed or readable "
                               "designation, full_name or name)" +
                               (read.orbits.empty() ? format_hint(format, text, read.skipped) : std::string()),
                           read.orbits.empty() && format ? "orbits_format" : "object");
    }
    // More than one match is refused, never settled by taking the first. The advice depends on the
    // cause: equal designations need the file edited, different ones need a fuller object setting.
    if (found.size() > 1) {
      const bool same = std::all_of(found.begin(), found.end(), [&found](const CatalogueOrbit* o) {
        return o->designation == found.front()->designation;
      });
      // The whole designation cannot tell rows of the same designation apart: the file must.
      if (same) {
        // "FILE:14" is line 14, "FILE: data row 3" a JSON row.
        std::string rows;
        for (std::size_t k = 0; k < found.size() && k < 5; ++k) {
          const std::string at = found[k]->where.substr(std::min(shown_path.size(), found[k]->where.size()));
          rows += std::string(k == 0 ? "" : " and ") + (at.rfind(": ", 0) == 0 ? at.substr(2) : "line " + at.substr(1));
        }
        if (found.size() > 5) rows += " and more";
        throw CatalogueError(shown_path + " holds the same designation, " + found.front()->designation + ", " +
                                 std::to_string(found.size()) + " times (" + rows +
                                 "): keep the one orbit the study is to take",
                             "object");
      }
      std::string which;
      for (std::size_t k = 0; k < found.size() && k < 5; ++k) {
        which += std::string(k == 0 ? "" : "; ") + found[k]->where + " " + found[k]->designation;
      }
      if (found.size() > 5) which += "; ...";
      throw CatalogueError(in_quotes(*s.object) + " names " + std::to_string(found.size()) + " orbits of " + shown_path +
                               " (" + which + "): give the whole designation",
                           "object");
    }
    // An empty reason means the orbit can run. For a single object a reason ends the study; in a
    // population it only moves the orbit to left_out.
    if (const std::string why = why_not_runnable(*found.front()); !why.empty()) {
      throw CatalogueError(found.front()->where + ": " + found.front()->designation + ": " + why +
                               ": the program cannot run this orbit",
                           "object");
    }
    cat->clones.push_back(*found.front());
  } else {
    // Goes on after the cap is reached, so left_out covers the whole file. With clones = 2 and
    // orbits runnable, runnable, not runnable, runnable, two are taken, one is left out and the
    // last is passed over unrecorded.
    for (CatalogueOrbit& o : read.orbits) {
      if (const std::string why = why_not_runnable(o); !why.empty()) {
        cat->left_out.push_back(o.where + ": " + o.designation + ": " + why);
      } else if (s.clones == 0 || static_cast<int>(cat->clones.size()) < s.clones) {
        // The moved-from element stays in read.orbits, so the size used in the messages below
        // still holds.
        cat->clones.push_back(std::move(o));
      }
    }
    if (cat->clones.empty()) {
      throw CatalogueError(shown_path + ": no orbit the program can run (" + std::to_string(read.orbits.size()) +
                               " read, " + std::to_string(cat->left_out.size()) + " left out, " +
                               std::to_string(cat->skipped.size()) + " lines unreadable)" +
                               (read.orbits.empty() ? format_hint(format, text, cat->skipped) : std::string()),
                           read.orbits.empty() && format ? "orbits_format" : "orbits");
    }
    // Can only happen with no cap or with one above kMaxClones: 99999 orbits pass, 100000 do not.
    if (cat->clones.size() > static_cast<std::size_t>(kMaxClones)) {
      throw CatalogueError(shown_path + " holds more than " + std::to_string(kMaxClones) +
                               " orbits the program can run: set clones to take the first ones",
                           "orbits");
    }
  }
  return cat;
}


// Clone numbers start at 1, so clone 1 is clones[0]. A number outside the population makes at()
// throw std::out_of_range. For an object the number is ignored, and the spread between its clones
// is drawn in draw_clone.
StartingOrbit CatalogueStudy::start(int number) const {
  return at_program_epoch(population() ? clones.at(static_cast<std::size_t>(number - 1)) : clones.front());
}

std::string CatalogueStudy::designation(int number) const {
  if (!population()) return clones.front().designation;
  // Zero needs its own test: it is not greater than the size, yet number - 1 would then index
  // before the first clone.
  if (number < 1 || static_cast<std::size_t>(number) > clones.size()) return "";
  return clones[static_cast<std::size_t>(number - 1)].designation;
}

std::string CatalogueStudy::crc_text() const {
  char text[16];
  // Padded with zeros to a fixed width: 0x1a2b is written 00001a2b.
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(crc));
  return text;
}

std::string CatalogueStudy::object_text() const { return clean(object); }

std::vector<std::string> catalogue_notes(const CatalogueStudy& c, int clones, const std::filesystem::path& output) {
  std::vector<std::string> notes;
  // A catalogue may hold many odd lines: the first few are named, the rest counted.
  constexpr std::size_t kNamed = 10;
  // With 12 skipped lines, this gives 10 notes and the next block one more, with the total of 12
  // and a remark that the first 10 are named.
  for (std::size_t k = 0; k < c.skipped.size() && k < kNamed; ++k) notes.push_back("skipped " + c.skipped[k]);
  if (!c.skipped.empty()) {
    notes.push_back(shown(c.path.string()) + ": " + std::to_string(c.skipped.size()) +
                    (c.skipped.size() == 1 ? " line" : " lines") + " could not be read and " +
                    (c.skipped.size() == 1 ? "was" : "were") + " skipped" +
                    (c.skipped.size() > kNamed ? " (the first " + std::to_string(kNamed) + " named above)" : ""));
  }
  if (c.population()) {
    std::string line = shown(c.path.string()) + ": " + std::to_string(c.read) + " orbits read, " +
                       std::to_string(clones) + " taken as clones";
    if (!c.left_out.empty()) {
      line += ", " + std::to_string(c.left_out.size()) + " left out (the program cannot run them; the study lists them in " +
              shown((output / kLeftOutFile).string()) + ")";
    }
    notes.push_back(line);
  } else {
    notes.push_back(shown(c.path.string()) + ": " + c.clones.front().designation + " (" + c.clones.front().where + ")");
  }
  return notes;
}

void write_left_out(const CatalogueStudy& c, const std::filesystem::path& output) {
  // An object study has nothing to list: load_catalogue throws when its orbit cannot run.
  if (!c.population()) return;
  // The heading is written even when both lists are empty, with counts of 0, so a population study
  // gets the file in any case.
  std::string text = "# Orbits of " + shown(c.file) + " that the program cannot run, left out of this study (" +
                     std::to_string(c.left_out.size()) + "), then its lines that could not be read (" +
                     std::to_string(c.skipped.size()) + ")\n";
  for (const std::string& line : c.left_out) text += "left out " + line + "\n";
  for (const std::string& line : c.skipped) text += "skipped " + line + "\n";
  write_whole_file(output / kLeftOutFile, text);
}

}  // namespace kalventro::ensemble
