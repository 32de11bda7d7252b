// The register's header block, encounter, collision and event lines, written through the real
// writers to a file in a temporary folder.
#include "textio/register.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kalventro {
namespace {

using testing::split_lines;
using testing::TempDir;

// A register in a fresh folder, with the screen and the plot file captured.
class RegisterTest : public ::testing::Test {
 protected:
  // Reads the file back from disk while reg is still alive, so a line counts only once its writer
  // has flushed it.
  std::vector<std::string> register_lines() const {
    return split_lines(dir.read(kRegisterFileName));
  }

  // Declared before reg because members are built in declaration order: reg's initializer uses
  // dir, console and ovalis. Destruction runs in reverse, so reg goes before its folder.
  TempDir dir;
  CaptureSink console, ovalis;
  EncounterRegister reg{(dir.path() / kRegisterFileName).string(), console, ovalis};
};

TEST_F(RegisterTest, HeaderBlockOfOneRunIsTwelveLinesInTheRegisterLayout) {
  reg.append_header({2.5, 0.25, 0.0, 100.0, 200.0}, 0.01234, -720.0, "Tierra  ");

  // A minus sign takes the blank in front of a number, as in -720., and whole values keep their
  // point. The planet name keeps its padding blanks, and \xA4 is one raw byte, compared as such.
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
  EXPECT_EQ(register_lines(), expected);
  EXPECT_TRUE(console.lines.empty());
}

TEST_F(RegisterTest, EveryWriterAppendsSoTwoRunsLeaveTwoBlocks) {
  reg.append_header({1.0, 0.1, 1.0, 2.0, 3.0}, 0.5, 4.0, "Marte   ");
  reg.removed(Event::Ejection);
  reg.append_header({1.0, 0.1, 1.0, 2.0, 3.0}, 0.5, 4.0, "Marte   ");
  reg.removed(Event::SunCollision);
  const auto lines = register_lines();
  // Two runs of twelve header lines plus one event line each: 2 * 13 = 26, so the second block
  // starts at index 13.
  ASSERT_EQ(lines.size(), 26u);
  EXPECT_EQ(lines[12], " EYECTADO DEL SISTEMA SOLAR");
  EXPECT_EQ(lines[13], lines[0]);
  EXPECT_EQ(lines[25], " COLISION CON EL SOL");
}

TEST_F(RegisterTest, EncounterLineGoesToRegisterScreenAndPlotFile) {
  // The example encounter of the register's description: 63 columns.
  reg.passage({12.5, 8.26, 45.0, 0.7853981633974483, 15.5, 3, 120.0, -5.26, 1.2, {}});
  // Widths 12+8+7+7+5+7+7+10 make 63. The plot line keeps 8.26 and the angle in radians, where
  // this one rounds to 8.3 and shows 45.0 degrees.
  const std::string line = "       12.50     8.3   45.0  15.50    3  120.0   -5.3      1.20";
  ASSERT_EQ(line.size(), 63u);
  EXPECT_EQ(register_lines(), std::vector<std::string>{line});
  EXPECT_EQ(console.lines, std::vector<std::string>{line});
  EXPECT_EQ(ovalis.lines, std::vector<std::string>{"  8.26  0.785398163"});
}

TEST_F(RegisterTest, CollisionGoesToTheScreenOnlyWithSevenFields) {
  reg.collision({12.5, 0.42, -1.26, 20.5, 3, 120.0, -5.26});
  ASSERT_EQ(console.lines.size(), 2u);
  EXPECT_EQ(console.lines[0], "       12.50     0.4   -1.3  20.50    3  120.0   -5.3");
  // The encounter layout without its last ten-column field, sigma/R: 63 - 10 = 53.
  EXPECT_EQ(console.lines[0].size(), 53u);
  EXPECT_EQ(console.lines[1], " COLISION CON EL PLANETA!");
  // Holds only while constructing the register creates no file.
  EXPECT_FALSE(dir.exists(kRegisterFileName));
  EXPECT_TRUE(ovalis.lines.empty());
}

}  // namespace
}  // namespace kalventro
