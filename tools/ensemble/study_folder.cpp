#include "study_folder.hpp"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "catalogue_study.hpp"
#include "core/planets.hpp"
#include "files.hpp"
#include "run/simulation.hpp"

namespace kalventro::ensemble {

namespace {

// A link where the study keeps one of its own files or folders: the first one found, or an
// empty text. Each would be written through (or, for a folder, into), so the command refuses
// to start on such a folder; the writes themselves refuse links too, for one planted later.
std::string planted_link(const std::filesystem::path& output) {
  const std::string files[] = {kStudyLock,     kSettingsCopy, kSettingsRecord, "progress.txt",
                               "summary.txt",  kLeftOutFile,  kCheckStepFile};
  std::vector<std::string> names = {"report", kHalfStepFolder};
  for (const std::string& f : files) {
    names.push_back(f);
    names.push_back(f + ".tmp");
  }
  std::error_code ec;
  for (const std::string& name : names) {
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(output / name, ec))) {
      return (output / name).string() + " is a symbolic link where the study keeps its " +
             (name == "report" || name == kHalfStepFolder ? "folder " : "file ") + name +
             ", and a study writes nothing through one (whatever it points to is left alone): remove the link, or "
             "give another output folder";
    }
  }
  return "";
}

// What the lock file says of the command that holds it.
std::string holder_note() {
  char host[256] = "?";
  ::gethostname(host, sizeof host - 1);
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char when[64];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return "pid " + std::to_string(::getpid()) + " on host " + host + ", started " + when + "\n";
}



std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A done clone whose mark holds no settings (written before marks held them): its typed
// answers must be the ones these settings draw for it, and its end the study's total time.
std::string check_older_mark(const Study& st, const std::filesystem::path& dir, const std::string& name,
                             const CloneResult& done) {
  // Such a mark comes from before the step could be divided: its clone took the planet's step.
  if (st.step_divisor != 1) {
    return name + " was run with other settings (its done.txt, written before marks held the settings, comes "
           "from a study at the planet's step; this study's step_divisor is " + std::to_string(st.step_divisor) + ")";
  }
  // And from before a study could hold several planets.
  if (!st.planets.empty()) {
    return name + " was run with other settings (its done.txt, written before marks held the settings, comes "
           "from a study of its planet alone; this study's planets are " + st.planets_text() + ")";
  }
  bool ok = false;
  const std::filesystem::path answers_path = dir / "answers.txt";
  const std::string theirs = read_small_file(answers_path, ok);
  if (!ok || theirs.empty()) {
    return name + " is done, but its answers.txt cannot be read: the settings it was run with cannot be told";
  }
  const CloneSpec clone = draw_clone(st, done.number);
  const std::vector<DialogueAnswer> answers = dialogue_answers(st.planet, clone.asteroid.orbit, clone.asteroid.posini);
  const std::string mine = answers_text(st, clone);
  if (theirs != mine) {
    const std::vector<std::string> a = lines_of(theirs), b = lines_of(mine);
    std::size_t k = 0;
    while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
    const std::string key = k < answers.size() ? std::string(answers[k].name) : "its answers";
    const std::string there = k < a.size() ? a[k] : "(none)";
    const std::string here = k < b.size() ? b[k] : "(none)";
    return name + " was run with other settings: its answers.txt gives " + key + " " + there +
           ", these settings draw " + here + " for it";
  }
  // The answers hold no total time; the end does. A clone that survived ran to the total time
  // (to within a step), one that ended early ended before it.
  const double step = kPlanetSettings[st.planet].step;
  const bool fits = done.outcome == Outcome::Survived ? std::fabs(done.end - st.total_years()) <= 2.0 * step
                                                      : done.end <= st.total_years() + 2.0 * step;
  if (!fits) {
    return name + " was run with another total time: its done.txt ends at " + exact(done.end) + " yr (" +
           std::string(outcome_name(done.outcome)) + "), this study's total time is " + exact(st.total_years()) + " yr";
  }
  return "";
}


}  // namespace

bool read_done(const std::filesystem::path& output, int number, CloneResult& result, std::string* settings) {
  std::ifstream in(output / clone_folder(number) / kDoneMark, std::ios::binary);
  std::string name;
  double end = 0.0;
  if (!(in >> name >> end)) return false;
  result.number = number;
  result.end = end;
  result.wall = 0.0;
  const std::optional<Outcome> outcome = outcome_from_name(name);
  if (!outcome) return false;
  result.outcome = *outcome;
  if (settings != nullptr) {
    // The rest of the first line, then the settings (a mark is a few hundred bytes).
    std::string rest;
    std::getline(in, rest);
    std::ostringstream copy;
    copy << in.rdbuf();
    *settings = copy.str();
  }
  return true;
}

std::string check_clone_folder(const Study& st, const std::filesystem::path& output, int number) {
  const std::filesystem::path dir = output / clone_folder(number);
  const std::string name = dir.string();
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::symlink_status(dir, ec);
  if (!std::filesystem::exists(status)) return "";
  if (!std::filesystem::is_directory(status)) {
    return name + " is not a folder, and this study would make its clone " + std::to_string(number) +
           " there: give another output folder";
  }
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    const bool ours = std::find_if(std::begin(kCloneFiles), std::end(kCloneFiles),
                                   [&entry](const char* f) { return entry == f; }) != std::end(kCloneFiles);
    const std::filesystem::file_type type = it->symlink_status().type();
    if (!ours) {
      return name + " holds " + entry + ", which this study does not write there: move it away, or give another "
             "output folder";
    }
    // One of the study's names, but not the file the study writes there: a link would have the
    // study read or write whatever it points to.
    if (type == std::filesystem::file_type::symlink) {
      return name + " holds " + entry + " as a link: this study writes its files there itself and follows no link "
             "in their place; remove the link, or give another output folder";
    }
    if (type != std::filesystem::file_type::regular) {
      return name + " holds " + entry + ", which is not a file (" +
             (type == std::filesystem::file_type::directory ? "a folder" : "not a regular file") +
             ") where this study writes one: move it away, or give another output folder";
    }
  }
  if (ec) return name + " cannot be read: " + ec.message();
  const std::string advice = ": give another output folder";
  CloneResult done;
  std::string settings;
  if (!read_done(output, number, done, &settings)) return "";
  if (settings.empty()) {
    const std::string problem = check_older_mark(st, dir, name, done);
    return problem.empty() ? problem : problem + advice;
  }
  const SettingsDifference d = compare_settings(settings, st.canonical());
  if (d.same) return "";
  if (!d.settings) {
    return name + "/" + kDoneMark + " holds no settings record after its first line: the settings the clone was run "
           "with cannot be told" + advice;
  }
  if (d.key == "engine") return engine_refusal(name, d);
  if (!d.key.empty()) {
    return name + " was run with other settings (" + d.key + " differs: " + d.theirs + " there, " + d.line +
           " here)" + advice;
  }
  return name + "/" + kDoneMark + " has Windows line ends (CR LF)" + advice;
}

std::vector<int> clones_to_run(const Study& st, int& done) {
  std::vector<int> todo;
  done = 0;
  for (int k = 1; k <= st.clones; ++k) {
    CloneResult r;
    if (read_done(st.output, k, r)) {
      ++done;
    } else {
      todo.push_back(k);
    }
  }
  return todo;
}

namespace {

int count_done(const Study& st) {
  int done = 0;
  clones_to_run(st, done);
  return done;
}

}  // namespace

std::string claim_output(const Study& st) {
  const std::filesystem::path record = st.output / kSettingsRecord;
  const std::string mine = st.canonical();
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(record, ec);
  const bool exists = std::filesystem::exists(status);
  std::string what;  // what is wrong with the record that is there, empty when it is this study's
  if (exists) {
    if (!std::filesystem::is_regular_file(status)) {
      return record.string() + " is not a file: give another output folder";
    }
    std::ifstream in(record, std::ios::binary);
    std::stringstream theirs;
    theirs << in.rdbuf();
    if (!in.is_open() || in.bad()) return record.string() + " cannot be read: give another output folder";
    const SettingsDifference d = compare_settings(theirs.str(), mine);
    if (d.settings && d.key == "engine") return engine_refusal(st.output.string(), d);
    if (d.settings && !d.key.empty()) {
      return st.output.string() + " holds a study with other settings (" + d.key + " differs: " + d.theirs +
             " there, " + d.line + " here" + (d.crlf ? "; the record has Windows line ends too" : "") +
             "): give another output folder";
    }
    if (d.settings && d.crlf) {
      // The same settings, but a record that is no longer the one written here (and the report
      // reads the number of clones from it line by line): never rewritten with clones done.
      return record.string() + " has Windows line ends (CR LF) where this command writes LF: the settings are "
             "this study's; convert it back (dos2unix) to resume, or give another output folder";
    }
    // Empty, cut short or no record at all: what a first start that failed while writing it
    // left behind (before the record was written whole or not at all), or a hand's work.
    if (!d.same) what = theirs.str().empty() ? "is empty" : "is not a settings record";
  }
  // Every clone folder of the study: only the study's files in it, and each done clone run
  // with these settings (its mark's copy of them, or for older marks its answers).
  for (int k = 1; k <= st.clones; ++k) {
    if (std::string problem = check_clone_folder(st, st.output, k); !problem.empty()) {
      return problem;
    }
  }
  if (exists && what.empty()) return "";
  // The record is written only while no clone is done: once one is, the record is what tells
  // whose clones the folder holds.
  if (const int done = count_done(st); done > 0) {
    const std::string prefix = exists ? record.string() + " " + what : record.string() + " is missing";
    return prefix + ", and " + std::to_string(done) + (done == 1 ? " clone is" : " clones are") +
           " done: the record is not written again over done clones. Write the settings back into it (each "
           "clone's done.txt holds them after its first line), or give another output folder";
  }
  if (exists) {
    std::fprintf(stderr, "kalventro-ensemble: %s %s (a start that failed?) and no clone is done: written afresh\n",
                 record.string().c_str(), what.c_str());
  }
  // The copy first, the record last: a record on the disk means both are whole.
  write_whole_file(st.output / kSettingsCopy, st.text);
  write_whole_file(record, mine);
  return "";
}

std::string check_output_folder(const Study& st) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(st.output, ec);
  if (!std::filesystem::exists(status)) return "";
  if (!std::filesystem::is_directory(status)) {
    return st.output.string() + " is not a folder: give a new or empty output folder";
  }
  if (std::string link = planted_link(st.output); !link.empty()) return link;
  if (std::filesystem::exists(std::filesystem::symlink_status(st.output / kSettingsRecord, ec))) return "";
  bool clone_folders = false;
  std::string study_file;  // the first of the study's other files found, when there is one
  for (std::filesystem::directory_iterator it(st.output, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code gone;
    const std::filesystem::file_type type = it->symlink_status(gone).type();
    // Gone since the folder was listed: another command is starting this study (its temporary
    // record renamed into place), and the lock will say so.
    if (type == std::filesystem::file_type::not_found) continue;
    // Come since the record was looked for: the same, the other command's record now in place.
    if (name == kSettingsRecord) return "";
    const bool regular = type == std::filesystem::file_type::regular;
    if (name.size() == 11 && name.rfind("clone-", 0) == 0 &&
        name.find_first_not_of("0123456789", 6) == std::string::npos) {
      clone_folders = true;  // a study's whose record is gone? Looked into below
      continue;
    }
    bool left_by_a_start = regular && (name == kStudyLock || name == std::string(kSettingsCopy) + ".tmp" ||
                                       name == std::string(kSettingsRecord) + ".tmp");
    if (regular && name == kSettingsCopy) {
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream copy;
      copy << in.rdbuf();
      left_by_a_start = in.is_open() && !in.bad() && copy.str() == st.text;
    }
    if (left_by_a_start) continue;
    if (name == kSettingsCopy || name == "progress.txt" || name == "summary.txt" || name == "report" ||
        name == kLeftOutFile) {
      if (study_file.empty()) study_file = name;
    } else {
      return st.output.string() + " holds " + name + " and is not a study's folder (it has no " + kSettingsRecord +
             "): give a new or empty output folder";
    }
  }
  if (ec) return st.output.string() + " cannot be read: " + ec.message();
  if (!clone_folders && !study_file.empty()) {
    return st.output.string() + " holds " + study_file + " and is not a study's folder (it has no " + kSettingsRecord +
           "): give a new or empty output folder";
  }
  if (clone_folders) {
    // A study folder whose record is gone: its done clones say which settings they were run
    // with, and the record is not written again over them in any case.
    for (int k = 1; k <= st.clones; ++k) {
      if (std::string problem = check_clone_folder(st, st.output, k); !problem.empty()) return problem;
    }
    const int done = count_done(st);
    return st.output.string() + " holds clone folders (" + std::to_string(done) + " of this study's clones done) but no " +
           kSettingsRecord + ": the record is not written anew over them. Write the settings back into it (each "
           "clone's done.txt holds them after its first line), or give a new or empty output folder";
  }
  return "";
}

int lock_output(const Study& st, std::unique_ptr<kalventro::FileLock>& lock) {
  std::filesystem::create_directories(st.output);
  const std::filesystem::path path = st.output / kStudyLock;
  lock = std::make_unique<kalventro::FileLock>(path.string(), kalventro::Links::Refuse);
  switch (lock->state()) {
    case kalventro::FileLock::State::Held:
      lock->write_note(holder_note());
      return 0;
    case kalventro::FileLock::State::Busy: {
      // The holder writes its note right after it takes the lock: one that has just started is
      // given a second to say who it is.
      std::string who = lock->read_note(256);
      for (int tries = 0; tries < 10 && who.empty(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        who = lock->read_note(256);
      }
      while (!who.empty() && (who.back() == '\n' || who.back() == '\0')) who.pop_back();
      std::fprintf(stderr,
                   "kalventro-ensemble: %s is in use by another kalventro-ensemble (%s): wait for it "
                   "to end, or give another output folder\n",
                   st.output.string().c_str(), who.empty() ? "it has not said who it is yet" : who.c_str());
      return 2;
    }
    case kalventro::FileLock::State::Unsupported:
      // Refusing would make studies impossible on such a file system (some cluster file
      // systems are mounted without locks); running two commands at once is then the user's
      // to avoid.
      std::fprintf(stderr,
                   "kalventro-ensemble: warning: %s cannot be locked (%s): going on without the lock; "
                   "start no other command on this folder while this one runs\n",
                   path.string().c_str(), lock->reason().c_str());
      return 0;
    case kalventro::FileLock::State::Unopened:
      break;
  }
  std::fprintf(stderr, "kalventro-ensemble: cannot write %s: %s\n", path.string().c_str(), lock->reason().c_str());
  return 1;
}

}  // namespace kalventro::ensemble
