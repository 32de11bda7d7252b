// The encounter register `encuentros.txt`, the plot-data file `ovalis.in` and the console
// lines that go with them.
//
// The register grows across runs: every write opens it for appending and closes it again, so
// it is complete on disk after every line and a killed run loses nothing already recorded.
#pragma once

#include <string>
#include <string_view>

#include "core/elements.hpp"
#include "core/events.hpp"
#include "textio/lines.hpp"

namespace kalventro {

// The register's file name in the working folder (the method's `archi`).
inline constexpr const char* kRegisterFileName = "encuentros.txt";

inline constexpr std::string_view kEncounterTemplate = "(F12.2,F8.1,F7.1,F7.2,I5,2F7.1,F10.2)";

class EncounterRegister final : public EventSink {
 public:
  // path: the register's file name; console: the screen; ovalis: the open plot-data file;
  // links: whether the register may be written through a link in its place.
  EncounterRegister(std::string path, LineSink& console, LineSink& ovalis, Links links = Links::Follow)
      : path_(std::move(path)), console_(console), ovalis_(ovalis), links_(links) {}

  // The twelve-line block that opens a run's part of the register: the asteroid's elements as
  // typed (AU, deg), its MOID (AU), its starting mean anomaly (deg) and the planet's name.
  void append_header(const Elements& typed, double moid, double posini,
                     std::string_view planet_name);

  // "EYECTADO DEL SISTEMA SOLAR" or "COLISION CON EL SOL": register only.
  void removed(Event event) override;

  // A passage inside the Hill radius: the line to the register, then to the screen, then
  // q / R and the radian angle to the plot-data file.
  void passage(const PassageRecord& record) override;

  // A collision with the planet: screen only. The first seven fields of the encounter
  // template with the angle in radians and the impact speed, then the notice.
  void collision(const CollisionRecord& record) override;

 private:
  std::string path_;
  LineSink& console_;
  LineSink& ovalis_;
  Links links_;
};

}  // namespace kalventro
