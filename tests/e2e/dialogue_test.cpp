// The set-up dialogue on the real program: typed answers on standard input, the whole console
// output, the register header and the evolution heading compared byte for byte.
#include <gtest/gtest.h>

#include "core/planets.hpp"
#include "e2e/harness.hpp"
#include "geometry/moid.hpp"
#include "system/assembly.hpp"
#include "textio/lines.hpp"

namespace kalventro {
namespace {

using testing::run_kalventro;
using testing::split_lines;
using testing::TempDir;

using Lines = std::vector<std::string>;

const Lines kBanner = {
    " ------------------------------------------------------",
    "           KALVENTRO",
    "                       version 4",
    " ------------------------------------------------------",
    " Calcula encuentros entre un asteroide y un planeta y",
    " permite calcular probabilidad de colision y vida media",
    " del asteroide. Calcula Min. Orbit Intersection Dist.",
    " La informacion de encuentros esta en encuentros.txt:",
    " tiempo, distancia, vel, planeta, radiante (long, lati)",
    " Usando ovalis.exe vera la distribucion espacial de",
    " los encuentros. Ver manual en kalventro.html",
    " ------------------------------------------------------",
};
const std::string kPlanetPrompt = " numero del planeta? (de 1 a 8, Tierra=3)";
const std::string kEvolutionHeading =
    "      t         a       e       i   nodo  argper   MOID pla";

void append(Lines& to, const Lines& from) { to.insert(to.end(), from.begin(), from.end()); }

// The MOID the dialogue must show, from the same search on the planet's table orbit.
double moid_for(int chosen_planet, double a, double e, double i, double node, double argper) {
  return sampled_moid(planet_moid_orbit(chosen_planet), {a, e, i, node, argper},
                      kPlanetSettings[chosen_planet].moid_samples, 100.0);
}

// The console lines of one element entry, up to the MOID lines.
Lines element_entry(int chosen_planet, double a, const std::vector<std::string>& e_prompts,
                    double e, double i, double node, double argper) {
  Lines out = {" Ahora ingrese los elementos orbitales del asteroide:", " a (ua)?"};
  for (size_t n = 0; n < e_prompts.size(); ++n) out.push_back(" e (entre 0 y 1)?");
  const double moid = moid_for(chosen_planet, a, e, i, node, argper);
  append(out, {
                  " perihelio, q =" + free_real_text((1.0 - e) * a),
                  " afelio, Q =" + free_real_text((1.0 + e) * a),
                  " i (entre 0 y 180)?",
                  " longitud del nodo (entre 0 y 360)?",
                  " argumento del perihelio (entre 0 y 360)?",
                  " ...calculo del Minimum Orbit Intersection Distance...",
                  " MOID (ua) =" + free_real_text(moid),
                  " MOID (Radios planetarios) =" +
                      free_real_text(moid / 6.6845871222684464e-09 / kPlanets[chosen_planet].radius_km),
              });
  return out;
}

const Lines kRetryQuestion = {"  ", "        No prefiere otro asteroide? (S/N)"};
const std::string kStartPrompt =
    " Ahora ingrese la posicion inicial del asteroide en su orbita (entre 0 y 360):";

Lines header_block(const std::string& a, const std::string& e, const std::string& i,
                   const std::string& node, const std::string& argper, double moid,
                   const std::string& posini, const std::string& planet) {
  return {
      " -----------------------------------------------------",
      " DATOS DEL ASTEROIDE:",
      " a (ua)     :" + a,
      " e          :" + e,
      " i          :" + i,
      " long. nodo :" + node,
      " arg. peri. :" + argper,
      " MOID (ua)  :" + free_real_text(moid),
      " pos. inic. :" + posini,
      " REGISTRO DE ENCUENTROS CON EL PLANETA " + planet,
      "                                          radiante ",
      "  t(a\xA4os)    Dist/R  ang   V(Km/s)  Pla  lon.  lat.    sigma/R",
  };
}

// The asteroid rejected first orbits beyond the Earth; the one accepted is typed far beyond
// the ejection distance (perihelion 10000 AU), so the run ends in its first step and the test
// sees the whole life of the program.
TEST(Dialogue, EarthWithRepeatedPromptsARetryAndAnAcceptedAsteroid) {
  TempDir dir;
  const std::string input =
      "0\n9\n3\n"                   // planet: two answers outside 1..8, then the Earth
      "2.5\n1\n-0.1\n0.2\n0\n10\n20\n"  // e = 1 and e = -0.1 are asked again
      "si\n"                        // another asteroid, please
      "20000\n0.5\n0\n10\n20\n"     // i = 0: the header keeps the typed value
      "n\n"
      "45\n";
  const auto result = run_kalventro(dir.path(), input);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");

  Lines expected = kBanner;
  append(expected, {"    Simulador de encuentros asteroide-planeta, 2026",
                    " ------------------------------------------------------"});
  append(expected, {kPlanetPrompt, kPlanetPrompt, kPlanetPrompt,
                    "                   Planeta Tierra  ",
                    " Detectaremos encuentros hasta  235 radios planet.", "  "});
  append(expected, element_entry(3, 2.5, {"1", "-0.1", "0.2"}, 0.2, 0.0, 10.0, 20.0));
  append(expected, kRetryQuestion);
  append(expected, element_entry(3, 20000.0, {"0.5"}, 0.5, 0.0, 10.0, 20.0));
  append(expected, kRetryQuestion);
  append(expected, {kStartPrompt, " Tiempo (a#os),     MOID (ua)"});
  EXPECT_EQ(split_lines(result.out), expected);

  Lines reg = header_block("  20000.", "  0.5", "  0.", "  10.", "  20.",
                           moid_for(3, 20000.0, 0.5, 0.0, 10.0, 20.0), "  45.", "Tierra  ");
  reg.push_back(" EYECTADO DEL SISTEMA SOLAR");
  EXPECT_EQ(split_lines(dir.read("encuentros.txt")), reg);

  const auto evolution = split_lines(dir.read("evolorb.txt"));
  ASSERT_EQ(evolution.size(), 2u);
  EXPECT_EQ(evolution[0], kEvolutionHeading);
  // The t = 0 line reproduces the typed elements; the inclination shows the floor's 1e-5 deg.
  EXPECT_EQ(evolution[1], "          0.20000.0000 0.5000   0.0  10.0  20.0   99.00000 3");
  EXPECT_EQ(dir.read("ovalis.in"), "");
}

struct PlanetCase {
  int chosen_planet;
  const char* echo;
  int watch;
  const char* answer;  // reply to the retry question: anything not starting with S or s keeps it
};

class DialoguePlanets : public ::testing::TestWithParam<PlanetCase> {};

TEST_P(DialoguePlanets, CircularAsteroidIsAcceptedWithQEqualToBigQ) {
  const PlanetCase c = GetParam();
  TempDir dir;
  const std::string input =
      std::to_string(c.chosen_planet) + "\n30000\n0\n7.5\n100\n200\n" + c.answer + "\n-720\n";
  const auto result = run_kalventro(dir.path(), input);
  EXPECT_EQ(result.status, 0) << result.err;
  Lines expected = kBanner;
  append(expected, {"    Simulador de encuentros asteroide-planeta, 2026",
                    " ------------------------------------------------------", kPlanetPrompt,
                    c.echo,
                    " Detectaremos encuentros hasta  " + std::to_string(c.watch) + " radios planet.",
                    "  "});
  append(expected, element_entry(c.chosen_planet, 30000.0, {"0"}, 0.0, 7.5, 100.0, 200.0));
  append(expected, kRetryQuestion);
  append(expected, {kStartPrompt, " Tiempo (a#os),     MOID (ua)"});
  EXPECT_EQ(split_lines(result.out), expected);
  Lines reg = header_block("  30000.", "  0.", "  7.5", "  100.", "  200.",
                           moid_for(c.chosen_planet, 30000.0, 0.0, 7.5, 100.0, 200.0), " -720.",
                           std::string(kPlanetNames[c.chosen_planet]));
  reg.push_back(" EYECTADO DEL SISTEMA SOLAR");
  EXPECT_EQ(split_lines(dir.read("encuentros.txt")), reg);
  const auto evolution = split_lines(dir.read("evolorb.txt"));
  ASSERT_EQ(evolution.size(), 2u);
  // A circular orbit has no perihelion: its argument (columns 42-47) is whatever the rounding
  // of the eccentricity vector gives. Everything else reproduces the typed values.
  ASSERT_EQ(evolution[1].size(), 60u);
  EXPECT_EQ(evolution[1].substr(0, 41), "          0.30000.0000 0.0000   7.5 100.0");
  EXPECT_EQ(evolution[1].substr(47), "   99.00000 " + std::to_string(c.chosen_planet));
}

INSTANTIATE_TEST_SUITE_P(
    Planets, DialoguePlanets,
    ::testing::Values(PlanetCase{5, "                   Planeta Jupiter ", 760, "N"},
                      PlanetCase{8, "                   Planeta Neptuno ", 4724, "x"}));

struct BadInput {
  const char* name;
  const char* input;
  int prompts_seen;  // console lines after the banner and credit
  const char* message_part;
};

class DialogueReadErrors : public ::testing::TestWithParam<BadInput> {};

TEST_P(DialogueReadErrors, EndTheRunWithADiagnosticAndNoHeader) {
  const BadInput c = GetParam();
  TempDir dir;
  const auto result = run_kalventro(dir.path(), c.input);
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("error de lectura"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(c.message_part), std::string::npos) << result.err;
  const auto out = split_lines(result.out);
  ASSERT_GE(out.size(), 14u);
  EXPECT_EQ(out.size() - 14, static_cast<size_t>(c.prompts_seen)) << result.out;
  EXPECT_FALSE(dir.exists("encuentros.txt"));
  EXPECT_FALSE(dir.exists("evolorb.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, DialogueReadErrors,
    ::testing::Values(BadInput{"letters", "3\n2.5\nabc\n", 7, "abc"},
                      BadInput{"point_in_planet", "3.0\n", 1, "3.0"},
                      BadInput{"exponent_in_planet", "3e0\n", 1, "3e0"},
                      BadInput{"empty_input", "", 1, "termino"},
                      BadInput{"ends_mid_dialogue", "3\n1.5\n", 7, "termino"}),
    [](const ::testing::TestParamInfo<BadInput>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kalventro
