// passages.csv: every passage a run records, one row each, with the full-precision state it was
// recorded from and its target-plane values. Written beside a run's three files by a study's
// clones and, on request, by the program; the run's own files stay as they are.
//
// Part of the run API: it needs only the core and textio layers.
#pragma once

#include <string>
#include <string_view>

#include "core/events.hpp"
#include "textio/sinks.hpp"

namespace kalventro {

inline constexpr const char* kPassagesFileName = "passages.csv";

// The heading row: the columns' names with their units, comma-separated (plain ASCII, so
// UTF-8):
//   t (yr), planet, x (AU), y (AU), z (AU), vx (AU/yr), vy (AU/yr), vz (AU/yr),
//   planet vx (AU/yr), planet vy (AU/yr), planet vz (AU/yr),
//   U (km/s), theta (deg), phi (deg), b (R), xi (R), zeta (R), b_c (R)
// t is the register's time of the passage; x..vz the asteroid's planetocentric state when the
// passage was recorded; planet v* the planet's heliocentric velocity then. U is the encounter
// speed at infinity, theta and phi Öpik's angles, b the impact parameter, xi and zeta its
// target-plane coordinates, b_c the capture radius, lengths in planet radii
// (kepler/target_plane.hpp gives the axes and signs).
std::string_view passages_heading();

// A passage's row: every number with 17 significant digits (%.17g, which reads back as the same
// double), the planet as an integer. A value that does not exist (the target plane of a
// planetocentric ellipse, a capture) is an empty cell.
std::string passages_row(const PassageRecord& record);

// The table of one run's passages, a line flushed to the file with every passage, so that it
// holds every passage recorded before a kill and a study's checkpoint can note its length.
class PassageTable {
 public:
  // Names the file; opens nothing. links: whether it may be written through a link.
  explicit PassageTable(std::string path, Links links = Links::Follow) : file_(std::move(path), links) {}
  // Empties the file and writes the heading (a run that starts).
  void start();
  // Opens the file to go on at its end (a run taken up from a checkpoint, its file cut back).
  void resume();
  void add(const PassageRecord& record) { file_.put(passages_row(record)); }
  // Closes the file, reporting a failure to write out what it still held.
  void close() { file_.close(); }

 private:
  FileSink file_;
};

}  // namespace kalventro
