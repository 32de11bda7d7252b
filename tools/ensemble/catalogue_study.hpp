// A study's orbits from a catalogue file (orbits = "FILE"): the file read whole, one object or a
// population taken from it, and what the study asks of them: the orbit each clone starts on, the
// designation it stands for, the lines of the study's record that name the file, the notes the
// console shows. It knows no study: the study holds it as its source of orbits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue.hpp"

namespace kalventro::ensemble {

struct CatalogueStudy {
  std::string file;                       // as the settings give it
  std::filesystem::path path;             // where it was read
  CatalogueFormat format = CatalogueFormat::Mpc;
  std::uint64_t bytes = 0;
  std::uint32_t crc = 0;
  std::string object;                     // the object setting; empty for a population study
  std::vector<CatalogueOrbit> clones;     // the object, or the population's clones in the file's order
  std::vector<std::string> left_out;      // population: "WHERE: DESIGNATION: reason", one an orbit
  std::vector<std::string> skipped;       // lines that could not be read
  std::size_t read = 0;                   // orbits read from the file
  bool population() const { return object.empty(); }

  // The orbit at the program's epoch: the object's (its clones spread from it as from a typed
  // orbit), or for a population that of its clone `number` (1..clones).
  StartingOrbit start(int number) const;
  // The designation clone `number` stands for: the object's, or the population clone's; empty
  // for a number the population has no clone for.
  std::string designation(int number) const;
  // The file's CRC-32 as the record holds it: 8 hexadecimal digits.
  std::string crc_text() const;
  // The object setting as the record holds it (cleaned of control characters and extra blanks).
  std::string object_text() const;
};

// The catalogue settings of a study, as parse_study read them.
struct CatalogueSettings {
  std::string orbits;                 // the file, relative to base when relative
  std::optional<std::string> format;  // orbits_format
  std::optional<std::string> object;
  int clones = 0;                     // the clones of the object, or the population's cap (0: none)
};

// The files larger than this, 1 GiB, are no catalogue of this tool's: MPCORB.DAT, the largest
// there is (every numbered and unnumbered minor planet), is about 300 MB, and a study holds the
// file's text and its orbits in memory.
inline constexpr std::uintmax_t kMaxCatalogueBytes = std::uintmax_t{1} << 30;

// Reads the catalogue the settings name: for one object its orbit (the one orbit the object
// setting names, runnable); for a population every runnable orbit of the file, the first
// `clones` when capped. Throws CatalogueError naming the setting at fault.
std::shared_ptr<const CatalogueStudy> load_catalogue(const CatalogueSettings& settings,
                                                     const std::filesystem::path& base);

// The lines the console shows once the settings are read: lines skipped, orbits left out (a
// study of `clones` clones writing to `output`).
std::vector<std::string> catalogue_notes(const CatalogueStudy& catalogue, int clones,
                                         const std::filesystem::path& output);

// A population study's orbits left out, written whole to output/left-out.txt (nothing for an
// object).
inline constexpr const char* kLeftOutFile = "left-out.txt";
void write_left_out(const CatalogueStudy& catalogue, const std::filesystem::path& output);

// The designation a clone's folder holds, one line (catalogue studies only).
inline constexpr const char* kDesignationFile = "designation.txt";

}  // namespace kalventro::ensemble
