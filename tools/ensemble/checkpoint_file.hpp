// A running clone's checkpoint file (kCheckpoint in its folder): written by the clone's run,
// read when the clone goes on from it, sound or refused saying why.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kalventro::ensemble {

// Why a checkpoint is not taken up.
struct Unsound : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What a sound checkpoint of clone `number` of the study says: the console's length and the
// run's state. Unsound when it is not one.
struct CheckpointText {
  std::uintmax_t console = 0;
  std::uintmax_t passages = 0;
  std::string state;
  int state_line = 1;  // the number of the state's first line in the file
};
CheckpointText read_checkpoint(const std::filesystem::path& path, const std::string& settings, int number);

// The text of clone `number`'s checkpoint: the lengths of its console and its passages.csv, the
// study's settings (its canonical text) and the run's saved state, with the checksum line last.
std::string checkpoint_text(int number, std::uintmax_t console, std::uintmax_t passages, const std::string& settings,
                            const std::string& state);

}  // namespace kalventro::ensemble
