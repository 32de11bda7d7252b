/*
 * Turns the events of a run into text lines for the register, the screen and the plot-data file.
 * Each register write opens its own FileSink on the stored path, so no handle outlives a call. The
 * other two sinks are held by reference and must outlive this object.
 */
#include "textio/register.hpp"

namespace kalventro {

namespace {

// Column heading of the register: "t(años)" with the n-tilde as the single byte 0xA4 of the
// DOS code pages, which is how the register has always been read.
constexpr char kColumnHeading[] =
    " t(a\xA4os)    Dist/R  ang   V(Km/s)  Pla  lon.  lat.";

}  // namespace

void EncounterRegister::append_header(const Elements& typed, double moid, double posini,
                                      std::string_view planet_name) {
  FileSink file(path_, "a", links_);
  write_free(file, {"-----------------------------------------------------"});
  write_free(file, {"DATOS DEL ASTEROIDE:"});
  write_free(file, {"a (ua)     :", typed.a});
  write_free(file, {"e          :", typed.e});
  write_free(file, {"i          :", typed.i});
  write_free(file, {"long. nodo :", typed.node});
  write_free(file, {"arg. peri. :", typed.argper});
  write_free(file, {"MOID (ua)  :", moid});
  write_free(file, {"pos. inic. :", posini});
  write_free(file, {"REGISTRO DE ENCUENTROS CON EL PLANETA ", planet_name});
  write_free(file, {"                                         radiante "});
  // sizeof counts the terminating NUL, so one is taken off to keep that byte out of the line.
  write_free(file, {std::string_view(kColumnHeading, sizeof kColumnHeading - 1), "    sigma/R"});
  // Closed by hand because close() throws on failure, while the destructor would drop the error.
  file.close();
}

void EncounterRegister::removed(Event event) {
  FileSink file(path_, "a", links_);
  // Every event other than SunCollision is recorded as an ejection.
  write_free(file, {event == Event::SunCollision ? "COLISION CON EL SOL"
                                                 : "EYECTADO DEL SISTEMA SOLAR"});
  file.close();
}

void EncounterRegister::passage(const PassageRecord& r) {
  {
    // The register is closed before the screen is written, so a console failure cannot lose the
    // passage.
    FileSink file(path_, "a", links_);
    write_fixed(file, kEncounterTemplate,
                {r.time, r.q_over_r, r.angle_deg, r.speed, r.planet, r.lon, r.lat, r.sigma});
    file.close();
  }
  write_fixed(console_, kEncounterTemplate,
              {r.time, r.q_over_r, r.angle_deg, r.speed, r.planet, r.lon, r.lat, r.sigma});
  write_free(ovalis_, {r.q_over_r, r.angle_rad});
}

void EncounterRegister::collision(const CollisionRecord& r) {
  // Seven values for eight fields: 2F7.1 takes lon and lat, and F10.2 gets none.
  write_fixed(console_, kEncounterTemplate,
              {r.time, r.q_over_r, r.angle_rad, r.impact_speed, r.planet, r.lon, r.lat});
  write_free(console_, {"COLISION CON EL PLANETA!"});
}

}  // namespace kalventro
