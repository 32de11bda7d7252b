// The register's header block, encounter, collision and event lines, written through the real
// writers to a file in a temporary folder.
#include "encounter/register.hpp"

#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace kalventro {
namespace {

using testing::split_lines;
using testing::TempDir;

// Whole values keep their decimal point with nothing after it (0.0 gives "0.", -720.0 gives
// "-720."), and the name's two padding blanks stay at the end of its line.
TEST(Register, HeaderBlockOfOneRunIsTwelveLinesInTheRegisterLayout) {
  TempDir dir;
  CaptureSink console, ovalis;
  EncounterRegister reg((dir.path() / "encuentros.txt").string(), console, ovalis);
  reg.append_header(2.5, 0.25, 0.0, 100.0, 200.0, 0.01234, -720.0, "Tierra  ");

  // The \xA4 is a single raw byte, not UTF-8; the escape ends there because the "o" after it is no
  // hex digit.
  const std::vector<std::string> expected = {
      " -----------------------------------------------------",
      " DATOS DEL ASTEROIDE:",
      " a (ua)     :  2.5",
      " e          :  0.25",
      " i          :  0.",
      " long. nodo :  100.",
      " arg. peri. :  200.",
      " MOID (ua)  :  0.01234",
      " pos. inic. : -720.",
      " REGISTRO DE ENCUENTROS CON EL PLANETA Tierra  ",
      "                                          radiante ",
      "  t(a\xA4os)    Dist/R  ang   V(Km/s)  Pla  lon.  lat.    sigma/R",
  };
  EXPECT_EQ(split_lines(dir.read("encuentros.txt")), expected);
  // The header goes to the file alone, with no echo on the screen.
  EXPECT_TRUE(console.lines.empty());
}

TEST(Register, EveryWriterAppendsSoTwoRunsLeaveTwoBlocks) {
  TempDir dir;
  CaptureSink console, ovalis;
  EncounterRegister reg((dir.path() / "encuentros.txt").string(), console, ovalis);
  reg.append_header(1.0, 0.1, 1.0, 2.0, 3.0, 0.5, 4.0, "Marte   ");
  reg.append_event(Event::Ejection);
  reg.append_header(1.0, 0.1, 1.0, 2.0, 3.0, 0.5, 4.0, "Marte   ");
  reg.append_event(Event::SunCollision);
  const auto lines = split_lines(dir.read("encuentros.txt"));
  // 2 x (12 header lines + 1 event) = 26. A wrong count stops the test here, before the indexing
  // below.
  ASSERT_EQ(lines.size(), 26u);
  EXPECT_EQ(lines[12], " EYECTADO DEL SISTEMA SOLAR");
  // The second block starts right after the first run's event, with no blank line between.
  EXPECT_EQ(lines[13], lines[0]);
  EXPECT_EQ(lines[25], " COLISION CON EL SOL");
}

TEST(Register, EncounterLineGoesToRegisterScreenAndPlotFile) {
  TempDir dir;
  CaptureSink console, ovalis;
  EncounterRegister reg((dir.path() / "encuentros.txt").string(), console, ovalis);
  // The example encounter of the register's description: 63 columns.
  reg.append_encounter({12.5, 8.26, 45.0, 0.7853981633974483, 15.5, 3, 120.0, -5.26, 1.2});
  const std::string line = "       12.50     8.3   45.0  15.50    3  120.0   -5.3      1.20";
  // Checks the literal itself: fields of 12 + 8 + 7 + 7 + 5 + 7 + 7 + 10 columns.
  ASSERT_EQ(line.size(), 63u);
  EXPECT_EQ(split_lines(dir.read("encuentros.txt")), std::vector<std::string>{line});
  EXPECT_EQ(console.lines, std::vector<std::string>{line});
  // The plot file gets the distance with two decimals (8.26, where the register rounds to 8.3) and
  // the angle in radians, which the other two outputs leave out.
  EXPECT_EQ(ovalis.lines, std::vector<std::string>{"  8.26  0.785398163"});
}

TEST(Register, CollisionGoesToTheScreenOnlyWithSevenFields) {
  TempDir dir;
  CaptureSink console, ovalis;
  EncounterRegister reg((dir.path() / "encuentros.txt").string(), console, ovalis);
  reg.show_collision(12.5, 0.42, -1.26, 20.5, 3, 120.0, -5.26);
  ASSERT_EQ(console.lines.size(), 2u);
  // The encounter layout without its last 10-column field: 63 - 10 = 53.
  EXPECT_EQ(console.lines[0], "       12.50     0.4   -1.3  20.50    3  120.0   -5.3");
  EXPECT_EQ(console.lines[0].size(), 53u);
  EXPECT_EQ(console.lines[1], " COLISION CON EL PLANETA!");
  // Constructing the register must not create the file either, or this would fail.
  EXPECT_FALSE(dir.exists("encuentros.txt"));
  EXPECT_TRUE(ovalis.lines.empty());
}

}  // namespace
}  // namespace kalventro
