// The study's folder and what keeps it one study's: its record of the settings and the copy of
// the settings file, claimed at the first start and checked at every other; the folder looked
// over before anything is written (someone else's files, planted links, clone folders whose
// record is gone); the lock a running command holds on it; the clones' completion marks, old
// and new, against these settings.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "clones.hpp"
#include "study.hpp"
#include "textio/file_lock.hpp"

namespace kalventro::ensemble {

// The settings that decide the clones, as the folder's first start wrote them.
inline constexpr const char* kSettingsRecord = "study-settings.txt";
// The settings file as given.
inline constexpr const char* kSettingsCopy = "study.toml";
// Locked by the command that runs the study (and says who it is).
inline constexpr const char* kStudyLock = "study.lock";
// The folder of the step check's second study, inside the study's own.
inline constexpr const char* kHalfStepFolder = "half-step";
// The comparison of the two, printed and kept in the study's folder.
inline constexpr const char* kCheckStepFile = "check-step.txt";

// Whether the output folder may take this study, before anything is written there: a missing or
// empty folder, one that holds the study's record (the command made it), or one that holds only
// what a first start that stopped before writing the record leaves (the lock, the copy of this
// very settings file, their temporary names). Anything else is someone else's: a study would
// overwrite its summary.txt or take its clone-NNNNN folders. Returns an error text, empty when
// the folder may be used.
std::string check_output_folder(const Study& st);

// Rank 0 locks the study's folder for as long as the command runs, so that a second command
// on the same folder (a second batch job, a summary started on a login node while the study
// still runs) cannot run the same clones into the same files. Returns the exit status when the
// study cannot go on, 0 otherwise; lock then holds the lock (or nothing, where the file system
// takes no locks).
int lock_output(const Study& st, std::unique_ptr<kalventro::FileLock>& lock);

// The output folder remembers the settings it was started with, and every done clone the
// settings it was run with: a study resumed with other settings would mix two sets of clones
// under one title. Returns an error text, empty when all is well; throws WriteError when the
// record or the copy of the settings file cannot be written.
std::string claim_output(const Study& st);

// The clones of the study without a completion mark, in order; done counts those with one.
std::vector<int> clones_to_run(const Study& st, int& done);

// Reads a clone's completion mark; false when the clone has not finished. settings, when given,
// receives the mark's copy of the settings (empty for a mark written before it held them).
bool read_done(const std::filesystem::path& output, int number, CloneResult& result,
               std::string* settings = nullptr);

// What makes clone `number`'s folder unfit for this study, empty when nothing does: a file or
// folder in it that the study does not write (it is never deleted), or, when the clone is done,
// a sign that it was run with other settings: its mark's copy of the settings, or for an older
// mark without one its answers.txt against the answers these settings draw for it, and its end
// time against the total time. The text names the clone and the value.
std::string check_clone_folder(const Study& study, const std::filesystem::path& output, int number);

}  // namespace kalventro::ensemble
