// Catalogue files: the MPC's export lines, JPL's SBDB Query API output (JSON and CSV) and the
// plain CSV read into orbits, and studies of one catalogued object or of a whole file.
//
// The real lines are those of tools/ensemble/examples/: 22 near-Earth asteroids as JPL published
// them, each at its own epoch, written by that folder's make-examples (see its README).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue.hpp"
#include "catalogue_study.hpp"
#include "core/constants.hpp"
#include "clones.hpp"
#include "files.hpp"
#include "study.hpp"

namespace kalventro::ensemble {
namespace {

const std::filesystem::path kExamples = KALVENTRO_CATALOGUE_EXAMPLES;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The orbit lines of the MPC example, below its header.
std::vector<std::string> mpc_example_lines() {
  std::istringstream in(slurp(kExamples / "neas.mpc"));
  std::vector<std::string> lines;
  bool past_header = false;
  for (std::string line; std::getline(in, line);) {
    if (past_header) lines.push_back(line);
    past_header = past_header || line.rfind("----------", 0) == 0;
  }
  return lines;
}

CatalogueOrbit parsed(const std::string& line) {
  auto r = parse_mpc_line(line);
  if (auto* bad = std::get_if<std::string>(&r)) {
    ADD_FAILURE() << *bad << "\n" << line;
    return {};
  }
  return std::get<CatalogueOrbit>(r);
}

std::string refused(const std::string& line) {
  auto r = parse_mpc_line(line);
  if (std::holds_alternative<CatalogueOrbit>(r)) return "accepted";
  return std::get<std::string>(r);
}

TEST(Catalogue, Crc32OfTheStandardCheckString) {
  // The check value every CRC-32 (IEEE) implementation is held to.
  EXPECT_EQ(checksum("123456789"), 0xCBF43926u);
  EXPECT_EQ(checksum(""), 0u);
}

TEST(Catalogue, PackedEpochs) {
  struct Case {
    const char* packed;
    double jd;  // 0: not a date
  } cases[] = {
      {"K24AH", 2460600.5},  // 2024 October 17, a standard MPC epoch
      {"J998A", 2451400.5},  // 1999 August 10: the program's own time 0
      {"K0011", 2451544.5},  // 2000 January 1, 0h: J2000.0 is half a day later
      {"K242T", 2460369.5},  // 2024 February 29 (a leap year)
      {"K232T", 0},          // 2023 February 29: no such day
      {"K24AW", 0},          // day W (32)
      {"K24D1", 0},          // month D (13)
      {"L24AH", 0},          // no century letter L here
      {"K2XAH", 0},
      {"K24A", 0},
  };
  for (const Case& c : cases) {
    const std::optional<double> jd = packed_epoch_jd(c.packed);
    if (c.jd == 0) {
      EXPECT_FALSE(jd.has_value()) << c.packed;
    } else {
      ASSERT_TRUE(jd.has_value()) << c.packed;
      EXPECT_EQ(*jd, c.jd) << c.packed;
    }
  }
  // 1900 January 0.5 is JD 2415020.0 (the epoch of Newcomb's tables): 1899 December 31, 0h is
  // 2415019.5, and 1900 was no leap year, so 1900 March 1 is 59 days after January 1.
  EXPECT_EQ(*packed_epoch_jd("I99CV"), 2415019.5);
  EXPECT_EQ(*packed_epoch_jd("J0031") - *packed_epoch_jd("J0011"), 59.0);
}

// Every line of the MPC example: read column by column, and its mean daily motion agrees with
// its a by Kepler's third law with the Gaussian constant, to the digits the line gives (half a
// unit of n's last digit, plus what half a unit of a's last digit moves n by: 1.5 n / a of it).
TEST(Catalogue, MpcExampleLinesAreConsistent) {
  const std::vector<std::string> lines = mpc_example_lines();
  ASSERT_EQ(lines.size(), 22u);
  for (const std::string& line : lines) {
    const CatalogueOrbit o = parsed(line);
    ASSERT_TRUE(o.daily_motion.has_value()) << line;
    const double n = *o.daily_motion;
    const double tolerance = 0.5e-8 + 1.5 * n / o.orbit.a * 0.5e-7;
    EXPECT_NEAR(n, gaussian_daily_motion(o.orbit.a), tolerance) << o.designation;
    EXPECT_EQ(o.epoch_jd - std::floor(o.epoch_jd), 0.5) << o.designation;  // 0h of a date
    EXPECT_EQ(why_not_runnable(o), "") << o.designation;
  }
  const CatalogueOrbit eros = parsed(lines[0]);
  EXPECT_EQ(eros.designation, "(433) Eros");
  EXPECT_EQ(eros.names, (std::vector<std::string>{"00433", "(433) Eros"}));
  EXPECT_EQ(*eros.h, 10.4);
  EXPECT_EQ(eros.epoch_jd, 2459000.5);  // K205V: 2020 May 31
  EXPECT_EQ(eros.mean_anomaly, 271.07173);
  EXPECT_EQ(eros.orbit.argper, 178.8823);
  EXPECT_EQ(eros.orbit.node, 304.29933);
  EXPECT_EQ(eros.orbit.i, 10.83054);
  EXPECT_EQ(eros.orbit.e, 0.2229513);
  EXPECT_EQ(eros.orbit.a, 1.4580457);
  // Bennu, (101955): its packed number starts with a letter for its first two digits.
  EXPECT_EQ(parsed(lines[4]).names.front(), "A1955");
  // Without the readable designation (the orbit services' shorter lines) the packed one shows.
  EXPECT_EQ(parsed(lines[3].substr(0, 103)).designation, "99942");
}

TEST(Catalogue, MpcLinesCutShortOrGarbledNameTheirColumns) {
  const std::string eros = mpc_example_lines().at(0);
  const auto with = [&eros](int column, const std::string& text) {
    std::string s = eros;
    s.replace(static_cast<std::size_t>(column - 1), text.size(), text);
    return s;
  };
  struct Case {
    std::string line;
    std::string says;
  } cases[] = {
      {eros.substr(0, 100), "cut short at column 100: columns 93-103 (a) missing"},
      {eros.substr(0, 62), "cut short at column 62: columns 60-68 (inclination) missing"},
      {eros.substr(0, 5), "cut short at column 5: columns 1-7 (packed designation) missing"},
      {with(71, "0.22x8000"), "columns 71-79 (e): '0.22x8000' is not a number"},
      {with(27, "         "), "columns 27-35 (mean anomaly): is blank"},
      {with(21, "K24A?"), "columns 21-25 (epoch): 'K24A?' is not a packed date"},
      {with(9, "10,38"), "columns 9-13 (H): '10,38' is not a number"},
      {with(93, "        nan"), "columns 93-103 (a): 'nan' is not a number"},
      // A line shifted by one column: the epoch no longer sits in its columns.
      {" " + eros, "columns 21-25 (epoch): 'K205' is not a packed date"},
      {with(1, "       "), "columns 1-7 (packed designation) is blank"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(refused(c.line).find(c.says), std::string::npos) << refused(c.line) << "\n" << c.line;
  }
  // A blank H is allowed: some orbits have none.
  EXPECT_FALSE(parsed(with(9, "     ")).h.has_value());
}

TEST(Catalogue, MpcFileSkipsItsHeaderAndBlankLinesAndNamesBadLines) {
  const std::string text = slurp(kExamples / "neas.mpc");
  const Catalogue all = read_catalogue(text, "neas.mpc");
  EXPECT_EQ(all.format, CatalogueFormat::Mpc);
  EXPECT_EQ(all.orbits.size(), 22u);
  EXPECT_TRUE(all.skipped.empty()) << all.skipped.front();
  EXPECT_EQ(all.orbits[1].designation, "(1862) Apollo");
  EXPECT_EQ(all.orbits[1].where, "neas.mpc:15");
  // The bare lines, with a blank line, a line cut short, a garbled one and Windows line ends:
  // no header, so every line is an orbit or a named, skipped line.
  const std::vector<std::string> lines = mpc_example_lines();
  const std::string bare = lines[0] + "\r\n\r\n" + lines[1].substr(0, 90) + "\r\n" +
                           lines[2].substr(0, 70) + "x" + lines[2].substr(71) + "\r\n" + lines[3] + "\r\n";
  const Catalogue some = read_catalogue(bare, "f.txt");
  ASSERT_EQ(some.orbits.size(), 2u);
  EXPECT_EQ(some.orbits[1].designation, "(99942) Apophis");
  ASSERT_EQ(some.skipped.size(), 2u);
  EXPECT_EQ(some.skipped[0], "f.txt:3: cut short at column 90: columns 81-91 (mean daily motion) missing");
  EXPECT_EQ(some.skipped[1].rfind("f.txt:4: columns 71-79 (e): 'x", 0), 0u) << some.skipped[1];
  // A heading without the line of dashes is no orbit: named and skipped.
  const Catalogue headed = read_catalogue("Des'n     H     G   Epoch\n" + lines[0] + "\n", "g.txt");
  EXPECT_EQ(headed.orbits.size(), 1u);
  ASSERT_EQ(headed.skipped.size(), 1u);
  EXPECT_EQ(headed.skipped[0].rfind("g.txt:1: cut short", 0), 0u);
}

// The four example files hold the same 22 asteroids (the SBDB and CSV files 'Oumuamua too):
// read in each format, they give the same elements, the SBDB and CSV files to the bit (the
// same texts) and the MPC lines to the digits of their columns; the packed epochs are the
// SBDB file's Julian days.
TEST(Catalogue, TheFourFormatsOfTheExamplesAgree) {
  const Catalogue mpc = read_catalogue(slurp(kExamples / "neas.mpc"), "neas.mpc");
  const Catalogue json = read_catalogue(slurp(kExamples / "neas-sbdb.json"), "neas-sbdb.json");
  ASSERT_EQ(mpc.orbits.size(), 22u);
  struct File {
    const char* name;
    CatalogueFormat format;
    const char* first;
  } files[] = {
      {"neas-sbdb.json", CatalogueFormat::SbdbJson, "433 Eros (A898 PA)"},
      {"neas-sbdb.csv", CatalogueFormat::SbdbCsv, "433 Eros (A898 PA)"},
      {"neas.csv", CatalogueFormat::Csv, "(433) Eros"},
  };
  for (const File& f : files) {
    const std::string text = slurp(kExamples / f.name);
    EXPECT_EQ(detect_format(text), f.format) << f.name;
    const Catalogue cat = read_catalogue(text, f.name);
    EXPECT_TRUE(cat.skipped.empty()) << f.name;
    ASSERT_EQ(cat.orbits.size(), 23u) << f.name;
    EXPECT_EQ(cat.orbits[0].designation, f.first);
    for (std::size_t k = 0; k < 22; ++k) {
      const CatalogueOrbit &a = json.orbits[k], &b = cat.orbits[k];
      EXPECT_EQ(a.epoch_jd, b.epoch_jd) << f.name << " " << k;
      EXPECT_EQ(a.orbit.a, b.orbit.a) << f.name << " " << k;
      EXPECT_EQ(a.orbit.e, b.orbit.e) << f.name << " " << k;
      EXPECT_EQ(a.orbit.i, b.orbit.i) << f.name << " " << k;
      EXPECT_EQ(a.orbit.node, b.orbit.node) << f.name << " " << k;
      EXPECT_EQ(a.orbit.argper, b.orbit.argper) << f.name << " " << k;
      EXPECT_EQ(a.mean_anomaly, b.mean_anomaly) << f.name << " " << k;
      // The MPC's line of the same object: its fixed columns hold 7 decimals of a and e and 5
      // of the angles (half a unit of the last one, and a little for the decimal reals).
      const CatalogueOrbit& m = mpc.orbits[k];
      EXPECT_EQ(m.epoch_jd, b.epoch_jd) << f.name << " " << k;
      EXPECT_NEAR(m.orbit.a, b.orbit.a, 0.5e-7 * (1 + 1e-6)) << f.name << " " << k;
      EXPECT_NEAR(m.orbit.e, b.orbit.e, 0.5e-7 * (1 + 1e-6)) << f.name << " " << k;
      for (const auto& [x, y] : {std::pair{m.orbit.i, b.orbit.i}, {m.orbit.node, b.orbit.node}, {m.orbit.argper, b.orbit.argper},
                                 {m.mean_anomaly, b.mean_anomaly}}) {
        EXPECT_NEAR(x, y, 0.5e-5 * (1 + 1e-6)) << f.name << " " << k;
      }
      // The same object by any of its names: the MPC's readable designation's number, or its
      // provisional designation where it has none.
      const std::string number = m.designation[0] == '(' ? m.designation.substr(1, m.designation.find(')') - 1)
                                                         : m.designation;
      EXPECT_TRUE(names_orbit(b, number)) << f.name << " " << number;
    }
    // 'Oumuamua, on its hyperbola, is read and is no orbit the program runs.
    EXPECT_NE(why_not_runnable(cat.orbits[22]).find("not an ellipse"), std::string::npos);
  }
}

TEST(Catalogue, SbdbJsonAndCsvRefuseFilesAndSkipRowsNamingWhat) {
  const std::string fields = R"("fields":["full_name","epoch","a","e","i","om","w","ma"])";
  // Missing fields: one message naming them all.
  try {
    read_catalogue(R"({"fields":["full_name","a","e","i","w"],"data":[]})", "q.json");
    ADD_FAILURE() << "accepted";
  } catch (const CatalogueError& err) {
    EXPECT_STREQ(err.what(), "q.json: no field 'epoch', 'om', 'ma' (an SBDB export needs full_name, epoch, a, e, i, "
                             "om, w, ma)");
  }
  EXPECT_THROW(read_catalogue("{\"fields\": [", "r.json"), CatalogueError);
  EXPECT_THROW(read_catalogue("{\"count\": \"0\"}", "s.json"), CatalogueError);
  // The API leaves data out when nothing matched.
  EXPECT_TRUE(read_catalogue("{\"count\":\"0\"," + fields + "}", "t.json").orbits.empty());
  const Catalogue cat = read_catalogue(
      "{" + fields + R"j(,"data":[
        ["   433 Eros (A898 PA)","2460600.5","1.458","0.2228","10.828","304.28","178.9","110.0"],
        ["  1862 Apollo (1932 HA)","2460600.5","1.4701","0.5599","6.353","35.57"],
        ["  1566 Icarus (1949 MA)","2460600.5","1.078","0.82x69","22.8","87.95","31.43","140.0"],
        ["101955 Bennu (1999 RQ36)","2460600.5","1.126","0.2037","6.035","1.97","66.33",null],
        [" 99942 Apophis (2004 MN4)",2460600.5,0.9224,0.1911,3.339,203.96,126.6,210.0]]})j",
      "u.json");
  ASSERT_EQ(cat.orbits.size(), 2u);
  EXPECT_EQ(cat.orbits[1].designation, "99942 Apophis (2004 MN4)");  // numbers as numbers are taken too
  EXPECT_EQ(cat.orbits[1].where, "u.json: data row 5");
  ASSERT_EQ(cat.skipped.size(), 3u);
  EXPECT_EQ(cat.skipped[0], "u.json: data row 2: field 'w' is missing (the row is cut short: 6 of 8 values)");
  EXPECT_EQ(cat.skipped[1], "u.json: data row 3: field 'e' '0.82x69' is not a number");
  EXPECT_EQ(cat.skipped[2], "u.json: data row 4: field 'ma' is blank");
  // The CSV: columns found by name in any order, quoted names with commas, a short line.
  const Catalogue csv = read_catalogue(
      "ma,w,om,i,e,a,epoch,full_name,extra\n"
      "110.0,178.9,304.28,10.828,0.2228,1.458,2460600.5,\"   433 Eros (A898 PA)\",1\n"
      "20.0,286.02,35.57,6.353\n"
      "20.0,286.02,35.57,6.353,0.5599,1.4701,2460600.5,\"Apollo, \"\"1862\"\"\",\n",
      "v.csv");
  EXPECT_EQ(csv.format, CatalogueFormat::SbdbCsv);
  ASSERT_EQ(csv.orbits.size(), 2u);
  EXPECT_EQ(csv.orbits[0].orbit.a, 1.458);
  EXPECT_EQ(csv.orbits[1].designation, "Apollo, \"1862\"");
  ASSERT_EQ(csv.skipped.size(), 1u);
  EXPECT_EQ(csv.skipped[0], "v.csv:3: field 'full_name' is blank (the line is cut short: 4 of 9 fields)");
  // A spreadsheet's byte-order mark before the header is no part of the first column's name.
  const std::string plain = "\xEF\xBB\xBF" + slurp(kExamples / "neas.csv");
  EXPECT_EQ(detect_format(plain), CatalogueFormat::Csv);
  EXPECT_EQ(read_catalogue(plain, "bom.csv").orbits.size(), 23u);
  try {
    read_catalogue("name,epoch_jd,a,e,i,node,argper,M\n", "w.csv");
    ADD_FAILURE() << "accepted";
  } catch (const CatalogueError& err) {
    EXPECT_NE(std::string(err.what()).find("w.csv:1: no field 'mean_anomaly'"), std::string::npos) << err.what();
  }
}

// Two-body motion to the program's epoch: the mean anomaly moves on by n per day, n from a by
// the Gaussian constant; a body one Gaussian year (2 pi / k days) away on a 1 AU orbit is back
// where it was.
TEST(Catalogue, OrbitsAreBroughtToTheProgramsEpoch) {
  CatalogueOrbit o;
  o.orbit.a = 1.0;
  o.orbit.e = 0.1;
  o.orbit.i = 5.0;
  o.orbit.node = -10.0;
  o.orbit.argper = 370.0;
  o.mean_anomaly = 33.0;
  o.epoch_jd = kCommonEpoch;
  StartingOrbit p = at_program_epoch(o);
  EXPECT_EQ(p.posini, 33.0);
  EXPECT_EQ(p.orbit.node, 350.0);
  EXPECT_EQ(p.orbit.argper, 10.0);
  EXPECT_EQ(p.orbit.a, 1.0);
  o.epoch_jd = kCommonEpoch + 2.0 * 3.141592653589793 / kGaussianConstant;
  EXPECT_NEAR(at_program_epoch(o).posini, 33.0, 1e-9);
  // A quarter of a Gaussian year before the program's epoch: a quarter turn on, at a = 1 AU;
  // at a = 4 AU (eight times the period) a thirty-second.
  o.epoch_jd = kCommonEpoch - 0.5 * 3.141592653589793 / kGaussianConstant;
  EXPECT_NEAR(at_program_epoch(o).posini, 123.0, 1e-9);
  o.orbit.a = 4.0;
  EXPECT_NEAR(at_program_epoch(o).posini, 33.0 + 360.0 / 32.0, 1e-9);
  // One degree a day at the a whose Gaussian motion is one degree a day: (k 180 / pi)^(2/3) AU.
  EXPECT_NEAR(gaussian_daily_motion(std::pow(kGaussianConstant * 57.29577951308232, 2.0 / 3.0)), 1.0, 1e-14);
  struct Bad {
    double a, e, i;
    const char* says;
  } bad[] = {{1.0, 1.0, 5.0, "not an ellipse"}, {-1.27, 1.2, 122.7, "not an ellipse"},
             {0.0, 0.5, 5.0, "not above 0"},   {1.0, -0.1, 5.0, "below 0"},
             {1.0, 0.5, 181.0, "outside 0 to 180"}};
  for (const Bad& b : bad) {
    o.orbit.a = b.a;
    o.orbit.e = b.e;
    o.orbit.i = b.i;
    EXPECT_NE(why_not_runnable(o).find(b.says), std::string::npos) << why_not_runnable(o);
  }
}

TEST(Catalogue, ObjectsAreNamedByAnyOfTheirDesignations) {
  const Catalogue mpc = read_catalogue(slurp(kExamples / "neas.mpc"), "neas.mpc");
  const Catalogue sbdb = read_catalogue(slurp(kExamples / "neas-sbdb.json"), "neas-sbdb.json");
  for (const char* name : {"433", "Eros", "eros", "(433) Eros", "433  Eros", "EROS"}) {
    EXPECT_TRUE(names_orbit(mpc.orbits[0], name)) << name;
    EXPECT_TRUE(names_orbit(sbdb.orbits[0], name)) << name;
  }
  EXPECT_TRUE(names_orbit(mpc.orbits[0], "00433"));
  EXPECT_TRUE(names_orbit(sbdb.orbits[0], "A898 PA"));
  EXPECT_TRUE(names_orbit(sbdb.orbits[3], "2004 MN4"));
  EXPECT_TRUE(names_orbit(mpc.orbits[4], "101955"));
  EXPECT_TRUE(names_orbit(sbdb.orbits[22], "'Oumuamua"));
  EXPECT_TRUE(names_orbit(sbdb.orbits[22], "A/2017 U1"));
  for (const char* name : {"43", "Ero", "(433)", "", "Apollo"}) {
    EXPECT_FALSE(names_orbit(mpc.orbits[0], name)) << name;
  }
}

// ---- Files no catalogue export writes ------------------------------------------------------

const std::string kPlainHeader = "name,epoch_jd,a,e,i,node,argper,mean_anomaly";

// A row of the plain CSV: an ellipse at the elements given, the rest fixed.
std::string plain_row(const std::string& name, const std::string& a = "1.2", const std::string& epoch = "2459000.5") {
  return name + "," + epoch + "," + a + ",0.1,5,10,20,30";
}

std::string with_line_ends(const std::string& text, const std::string& end) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += end;
    } else {
      out += c;
    }
  }
  return out;
}

// A file's lines may end in LF (Unix), CR LF (Windows) or CR alone (the old Mac OS, some
// exports): the same orbits at the same line numbers in every line-based format.
TEST(Catalogue, LinesEndInLfCrLfOrCrAlike) {
  for (const char* file : {"neas.mpc", "neas-sbdb.csv", "neas.csv"}) {
    const std::string lf = slurp(kExamples / file);
    ASSERT_EQ(lf.find('\r'), std::string::npos) << file;
    const Catalogue want = read_catalogue(lf, file);
    ASSERT_GE(want.orbits.size(), 22u) << file;
    for (const char* end : {"\r\n", "\r"}) {
      const Catalogue got = read_catalogue(with_line_ends(lf, end), file);
      EXPECT_EQ(got.format, want.format) << file;
      EXPECT_TRUE(got.skipped.empty()) << file << ": " << got.skipped.front();
      ASSERT_EQ(got.orbits.size(), want.orbits.size()) << file << " " << got.skipped.size();
      for (std::size_t k = 0; k < want.orbits.size(); ++k) {
        EXPECT_EQ(got.orbits[k].where, want.orbits[k].where) << file;
        EXPECT_EQ(got.orbits[k].designation, want.orbits[k].designation) << file;
        EXPECT_EQ(got.orbits[k].mean_anomaly, want.orbits[k].mean_anomaly) << file;
      }
    }
  }
  // Each line its own way in one file: CR LF is one line end, CR CR two (a blank line between).
  const Catalogue mixed = read_catalogue(kPlainHeader + "\r" + plain_row("A") + "\n" + plain_row("B") + "\r\n" +
                                             plain_row("C") + "\r\r" + plain_row("D"),
                                         "m.csv");
  EXPECT_EQ(mixed.format, CatalogueFormat::Csv);
  ASSERT_EQ(mixed.orbits.size(), 4u);
  const char* where[] = {"m.csv:2", "m.csv:3", "m.csv:4", "m.csv:6"};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(mixed.orbits[k].designation, std::string(1, static_cast<char>('A' + k)));
    EXPECT_EQ(mixed.orbits[k].where, where[k]);
    EXPECT_EQ(mixed.orbits[k].mean_anomaly, 30.0);
  }
}

// Files that are no catalogue in any format, refused as a whole with the reason.
TEST(Catalogue, FilesOfNoFormatAreRefusedSayingWhy) {
  const std::string fields = R"({"fields":["full_name","epoch","a","e","i","om","w","ma"],"data":[)";
  const std::string semicolons = "name;epoch_jd;a;e;i;node;argper;mean_anomaly\n(433) Eros;2459000.5;1,458;0,2229;10,8;"
                                 "304,3;178,9;271,1\n";
  struct Case {
    const char* what;
    std::string text;
    std::optional<CatalogueFormat> format;
    std::string says;
  } cases[] = {
      {"a cp1252 e acute", kPlainHeader + "\n" + plain_row("Caf\xE9") + "\n", std::nullopt,
       "c.txt:2: not UTF-8 text at column 4: 'Caf\\xe9,2459000.5,1.2,0.1,': a catalogue is read as UTF-8"},
      {"cp1252 in an MPC line", mpc_example_lines()[0].substr(0, 170) + "\xC9ros\n", std::nullopt,
       "c.txt:1: not UTF-8 text at column 171: ...'"},
      {"an overlong '/'", kPlainHeader + "\n" + plain_row("a\xC0\xAF") + "\n", std::nullopt,
       "c.txt:2: not UTF-8 text at column 2: 'a\\xc0\\xaf,"},
      {"a UTF-16 surrogate", kPlainHeader + "\n" + plain_row("\xED\xA0\x80") + "\n", std::nullopt,
       "c.txt:2: not UTF-8 text at column 1: '\\xed\\xa0\\x80,"},
      {"beyond U+10FFFF", kPlainHeader + "\r" + plain_row("\xF4\x90\x80\x80") + "\r", std::nullopt,
       "c.txt:2: not UTF-8 text at column 1: '\\xf4\\x90\\x80\\x80,"},
      {"a character cut short by the end", kPlainHeader + "\n" + plain_row("x") + "\xC3", std::nullopt,
       "c.txt:2: not UTF-8 text at column 31: 'x,2459000.5,1.2,0.1,5,10,20,30\\xc3'"},
      {"semicolons", semicolons, std::nullopt,
       "c.txt:1: the header row's fields are separated by semicolons (';'): a CSV catalogue's fields are separated "
       "by commas (','), with '.' as the decimal mark"},
      {"semicolons, the format given", "\n" + semicolons, CatalogueFormat::Csv,
       "c.txt:2: the header row's fields are separated by semicolons"},
      {"tabs", "full_name\tepoch\ta\te\ti\tom\tw\tma\n", std::nullopt, "c.txt:1: the header row's fields are separated by tabs"},
      // 200 000 brackets deep, 400 kB: the JSON library's recursion would overflow the stack.
      {"a JSON value nested 200 000 deep", fields + "[" + std::string(200000, '[') + std::string(200000, ']') + "]]}",
       std::nullopt, "c.txt: brackets nested more than 16 deep (at byte 81): the SBDB's output is 3 deep"},
      {"a JSON value nested 17 deep", fields + std::string(15, '[') + std::string(15, ']') + "]}", std::nullopt,
       "c.txt: brackets nested more than 16 deep (at byte 81)"},
  };
  for (const Case& c : cases) {
    try {
      const Catalogue cat = read_catalogue(c.text, "c.txt", c.format);
      ADD_FAILURE() << c.what << ": accepted, " << cat.orbits.size() << " orbits, " << cat.skipped.size() << " skipped";
    } catch (const CatalogueError& err) {
      EXPECT_NE(std::string(err.what()).find(c.says), std::string::npos) << c.what << ": " << err.what();
      EXPECT_EQ(err.key, "orbits") << c.what;
    }
  }
  // Brackets in a string are text, not nesting, and 16 deep is allowed: such cells are read as
  // values and skipped as no number.
  const Catalogue cat = read_catalogue(fields + R"(["in \"[ text", "1", )" + "\"" + std::string(200000, '[') + "\", " +
                                           std::string(13, '[') + std::string(13, ']') + R"(, "1", "1", "1", "1", "1"]]})",
                                       "c.txt");
  ASSERT_EQ(cat.skipped.size(), 1u);
  EXPECT_EQ(cat.skipped[0].rfind("c.txt: data row 1: field 'a' '[[[[[[", 0), 0u) << cat.skipped[0];
}

// A field is quoted in a message as text: the control characters of a terminal escape (ESC,
// BEL), DEL and the C1 controls are shown as \xNN, so that nothing a file holds acts on the
// terminal or reaches left-out.txt raw; a runaway field is cut.
TEST(Catalogue, QuotedFieldsShowControlCharactersEscaped) {
  std::string mpc = mpc_example_lines()[0];
  mpc.replace(20, 5, "\x1b[2Jx");
  const std::string fields = R"({"fields":["full_name","epoch","a","e","i","om","w","ma"],"data":[)";
  struct Case {
    std::string text;
    std::string skipped;
  } cases[] = {
      {kPlainHeader + "\n" + plain_row("Eros", "\x1b]0;owned\x07\x1b[2J") + "\n",
       "c.txt:2: field 'a' '\\x1b]0;owned\\x07\\x1b[2J' is not a number"},
      {kPlainHeader + "\n" + plain_row("Eros", "1.2\x7f\xC2\x85") + "\n", "c.txt:2: field 'a' '1.2\\x7f\\x85' is not a number"},
      {mpc + "\n", "c.txt:1: columns 21-25 (epoch): '\\x1b[2Jx' is not a packed date (K24AH is 2024 October 17)"},
      {fields + R"(["Eros","1","1.2","\u001b[31m","5","10","20","30"]]})", "c.txt: data row 1: field 'e' '\\x1b[31m' is not a number"},
      {kPlainHeader + "\n" + plain_row("Eros", std::string(10000, '7') + "x") + "\n",
       "c.txt:2: field 'a' '" + std::string(80, '7') + "...' is not a number"},
  };
  for (const Case& c : cases) {
    const Catalogue cat = read_catalogue(c.text, "c.txt");
    ASSERT_EQ(cat.skipped.size(), 1u) << c.skipped;
    EXPECT_EQ(cat.skipped[0], c.skipped);
    for (const char ch : cat.skipped[0]) {
      EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) << cat.skipped[0];
    }
  }
}

// The designations a study takes are those its report reads from designation.txt: UTF-8, no
// control character, 200 characters at most (characters, not bytes). Control characters in a
// name, C1's U+0085 "next line" among them, become blanks as line breaks do; a longer name is
// no designation and its row is skipped.
TEST(Catalogue, DesignationsAreThoseTheReportReads) {
  std::string accented;
  for (int k = 0; k < 200; ++k) accented += "\xC3\xA9";  // 200 characters, 400 bytes
  struct Case {
    std::string name;
    std::string designation;  // empty: the row is skipped
    std::string skipped;
  } cases[] = {
      {"(1) C\xC3\xA9r\xC3\xA8s", "(1) C\xC3\xA9r\xC3\xA8s", ""},
      {std::string(200, 'x'), std::string(200, 'x'), ""},
      {accented, accented, ""},
      {std::string(201, 'x'), "", "c.txt:2: field 'name' is longer than 200 characters (201): not a designation"},
      {accented + "x", "", "c.txt:2: field 'name' is longer than 200 characters (201): not a designation"},
      {"Odd\xC2\x85Name", "Odd Name", ""},
      {"\xC2\x9F" "Eros\xC2\x80", "Eros", ""},
      {"Eros\x1b[2J", "Eros [2J", ""},
      {"\xC2\x85 \xC2\x85", "", "c.txt:2: field 'name' is blank"},
  };
  for (const Case& c : cases) {
    const Catalogue cat = read_catalogue(kPlainHeader + "\n" + plain_row(c.name) + "\n", "c.txt");
    if (c.designation.empty()) {
      EXPECT_TRUE(cat.orbits.empty()) << c.name;
      ASSERT_EQ(cat.skipped.size(), 1u) << c.name;
      EXPECT_EQ(cat.skipped[0], c.skipped);
    } else {
      ASSERT_EQ(cat.orbits.size(), 1u) << c.name << ": " << (cat.skipped.empty() ? "" : cat.skipped[0]);
      EXPECT_EQ(cat.orbits[0].designation, c.designation);
    }
  }
  // JSON's escapes give the same characters.
  const Catalogue json = read_catalogue(
      R"({"fields":["full_name","epoch","a","e","i","om","w","ma"],"data":[["Odd\u0085Name","1","1.2","0.1","5","10","20","30"]]})",
      "c.json");
  ASSERT_EQ(json.orbits.size(), 1u);
  EXPECT_EQ(json.orbits[0].designation, "Odd Name");
}

// Every orbit taken starts at a finite place known to a millionth of a degree: n = k / a^1.5
// finite, and n times the days to the program's epoch finite and no more than 2^32 deg, where
// a double's last place is 2^-20 deg.
TEST(Catalogue, AnOrbitWhoseWayToTheProgramsEpochIsNotFiniteIsNotRunnable) {
  const double n1 = kGaussianConstant * 57.29577951308232;  // deg/day at a = 1 AU
  const double most = 4294967296.0;                          // 2^32 deg
  struct Case {
    double a;
    double epoch_jd;
    const char* says;  // empty: runnable
  } cases[] = {
      {1e-250, 2459000.5, "a = 1e-250 AU: its mean motion n = k / a^1.5 is not finite"},
      {1e-200, 2459000.5, "motion to the program's epoch (-7.49061828137083e+303 deg) is past 4294967296 deg"},
      {1.2, 1e308, "epoch 1e+308 (JD) at n = 0.7497771568653845 deg/day"},
      {1.2, -1e308, "is past 4294967296 deg"},
      {1.0, kCommonEpoch + 1.01 * most / n1, "is past 4294967296 deg"},
      {1.0, kCommonEpoch - 0.99 * most / n1, ""},
      {1.0, 2459000.5, ""},
  };
  for (const Case& c : cases) {
    CatalogueOrbit o;
    o.orbit.a = c.a;
    o.orbit.e = 0.1;
    o.orbit.i = 5.0;
    o.mean_anomaly = 30.0;
    o.epoch_jd = c.epoch_jd;
    const std::string why = why_not_runnable(o);
    if (*c.says == '\0') {
      EXPECT_EQ(why, "") << c.a << " " << c.epoch_jd;
      const double posini = at_program_epoch(o).posini;
      EXPECT_TRUE(posini >= 0.0 && posini < 360.0) << posini;
    } else {
      EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
  }
}

// ---- Studies of catalogued orbits ----------------------------------------------------------

class CatalogueStudyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("catalogue-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    for (const char* f : {"neas.mpc", "neas-sbdb.json", "neas-sbdb.csv", "neas.csv"}) {
      std::filesystem::copy_file(kExamples / f, dir_ / f, std::filesystem::copy_options::overwrite_existing);
    }
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  Study parse(const std::string& text) { return parse_study(text, "study.toml", dir_); }
  std::string refusal(const std::string& text) {
    try {
      parse(text);
    } catch (const SettingsError& err) {
      return err.what();
    }
    return "accepted";
  }
  std::filesystem::path dir_;
};

const std::string kObject = "planet = 3\norbits = \"neas.mpc\"\nobject = \"Apophis\"\nclones = 4\noutput = \"out\"\n";
const std::string kPopulation = "planet = 3\norbits = \"neas-sbdb.json\"\noutput = \"out\"\ntotal_time = 1000\n";

TEST_F(CatalogueStudyTest, OneObjectGivesTheStudyItsOrbitAtTheProgramsEpoch) {
  const Study st = parse(kObject + "[spread]\nposini = true\n");
  EXPECT_EQ(st.asteroid.orbit.a, 0.9225072);
  EXPECT_EQ(st.asteroid.orbit.e, 0.1915217);
  EXPECT_EQ(st.asteroid.orbit.i, 3.33675);
  EXPECT_EQ(st.asteroid.orbit.node, 204.03893);
  EXPECT_EQ(st.asteroid.orbit.argper, 126.65205);
  // 127.32256 deg at 2021 January 1 (K2111), moved back 7815 days at n = 1.1124 deg/day.
  const double expected =
      std::fmod(127.32256 + gaussian_daily_motion(0.9225072) * (2451400.5 - 2459215.5), 360.0) + 360.0;
  EXPECT_NEAR(st.asteroid.posini, expected, 1e-9);
  EXPECT_EQ(clone_designation(st, 3), "(99942) Apophis");
  EXPECT_EQ(draw_clone(st, 1).asteroid.posini, st.asteroid.posini);  // spreads work from it as from a typed orbit
  // The record: the file's name, format, size and checksum, the object and its orbit, and the
  // rest of a typed study's keys; no population line.
  const std::string text = st.canonical();
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", checksum(slurp(dir_ / "neas.mpc")));
  EXPECT_EQ(text.rfind("planet = 3\norbits = neas.mpc\norbits_format = mpc\norbits_bytes = " +
                           std::to_string(std::filesystem::file_size(dir_ / "neas.mpc")) + "\norbits_crc32 = " + crc +
                           "\nobject = Apophis\ndesignation = (99942) Apophis\na = 0.9225072\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("\nposini = " + exact(st.asteroid.posini) + "\nclones = 4\nseed = 0\ntotal_time = 1000000\n"
                      "spread.posini = true\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("population"), std::string::npos);
  // The same object from the SBDB's JSON and CSV is the same orbit, and another study (other
  // bytes); the MPC's columns round its elements, which moves its start by some 1e-4 deg.
  const Study json = parse("planet = 3\norbits = \"neas-sbdb.json\"\nobject = \"99942\"\nclones = 4\noutput = \"o\"\n");
  const Study csv = parse("planet = 3\norbits = \"neas-sbdb.csv\"\nobject = \"99942\"\nclones = 4\noutput = \"o\"\n");
  EXPECT_EQ(json.asteroid.posini, csv.asteroid.posini);
  EXPECT_EQ(json.asteroid.orbit.a, csv.asteroid.orbit.a);
  EXPECT_NEAR(json.asteroid.posini, st.asteroid.posini, 1e-3);
  EXPECT_NE(json.canonical(), text);
  EXPECT_NE(json.canonical(), csv.canonical());
  // Any byte of the file changed changes the record.
  std::string bytes = slurp(dir_ / "neas.mpc");
  bytes[bytes.find("Apophis") + 1] = 'P';
  std::ofstream(dir_ / "neas.mpc", std::ios::binary) << bytes;
  EXPECT_NE(parse(kObject + "[spread]\nposini = true\n").canonical(), text);
}

TEST_F(CatalogueStudyTest, APopulationTakesEveryOrbitTheProgramCanRun) {
  const Study st = parse(kPopulation);
  EXPECT_EQ(st.clones, 22);  // 'Oumuamua left out
  const CatalogueStudy& cat = *st.catalogue;
  ASSERT_EQ(cat.left_out.size(), 1u);
  EXPECT_NE(cat.left_out[0].find("data row 23: 1I/'Oumuamua (A/2017 U1): e = 1.2011: not an ellipse"),
            std::string::npos)
      << cat.left_out[0];
  for (int k = 1; k <= 22; ++k) {
    const CloneSpec c = draw_clone(st, k);
    const StartingOrbit p = at_program_epoch(cat.clones[static_cast<std::size_t>(k - 1)]);
    EXPECT_EQ(c.number, k);
    EXPECT_EQ(c.asteroid.orbit.a, p.orbit.a);
    EXPECT_EQ(c.asteroid.posini, p.posini);
  }
  EXPECT_EQ(clone_designation(st, 5), "101955 Bennu (1999 RQ36)");
  const std::string text = st.canonical();
  EXPECT_NE(text.find("\norbits_format = sbdb-json\n"), std::string::npos);
  EXPECT_NE(text.find("\npopulation = true\nclones = 22\ntotal_time = 1000\n"), std::string::npos) << text;
  // The record does not grow with the population: no orbit in it.
  EXPECT_EQ(text.find("Eros"), std::string::npos);
  // clones caps it, first in the file first; the same file as CSV is another file.
  const Study capped = parse(kPopulation + "clones = 2\n");
  EXPECT_EQ(capped.clones, 2);
  EXPECT_EQ(clone_designation(capped, 2), "1862 Apollo (1932 HA)");
  EXPECT_NE(capped.canonical(), text);
  const Study three = parse(kPopulation + "clones = 50\nstep_divisor = 2\n");
  EXPECT_EQ(three.clones, 22);
  EXPECT_NE(three.canonical().find("\nstep_divisor = 2\nstep = 0.01\n"), std::string::npos);
  // Format given rather than found.
  EXPECT_EQ(parse("planet = 3\norbits = \"neas.csv\"\norbits_format = \"csv\"\noutput = \"o\"\n").clones, 22);
}

TEST_F(CatalogueStudyTest, BadCatalogueSettingsNameTheirKey) {
  std::ofstream(dir_ / "twice.mpc") << slurp(dir_ / "neas.mpc") << mpc_example_lines()[0] << "\n";
  std::ofstream(dir_ / "broken.mpc") << mpc_example_lines()[0].substr(0, 50) << "\n";
  std::ofstream(dir_ / "two-eros.csv") << "name,epoch_jd,a,e,i,node,argper,mean_anomaly\n"
                                       << "(433) Eros,2459000.5,1.458,0.2229,10.83,304.3,178.88,271.07\n"
                                       << "433 Eros (A898 PA),2459000.5,1.458,0.2229,10.83,304.3,178.88,271.07\n";
  struct Case {
    std::string text;
    std::string key;
    std::string says;
  } cases[] = {
      {kObject + "a = 1.3\n", "a", "not given with orbits"},
      {kObject + "posini = 0\n", "posini", "not given with orbits"},
      {kPopulation + "[spread]\ne = 0.01\n", "spread", "no spreads"},
      {"planet = 3\na = 1\ne = 0\ni = 0\nnode = 0\nargper = 0\nposini = 0\nclones = 1\noutput = \"o\"\n"
       "object = \"Eros\"\n",
       "object", "goes with orbits"},
      {kPopulation + "orbits_format = \"mpcorb\"\n", "orbits_format", "must be \"mpc\""},
      {"planet = 3\norbits = \"neas.mpc\"\nobject = \"Eros\"\noutput = \"o\"\n", "clones", "missing"},
      {"planet = 3\norbits = \"nowhere.mpc\"\noutput = \"o\"\n", "orbits", "cannot be read"},
      {"planet = 3\norbits = \".\"\noutput = \"o\"\n", "orbits", "is a folder"},
      {"planet = 3\norbits = \"neas.mpc\"\nobject = \"Ceres\"\nclones = 2\noutput = \"o\"\n", "object",
       "no orbit of"},
      // The same designation twice: no setting can choose between the rows, so they are named.
      {"planet = 3\norbits = \"twice.mpc\"\nobject = \"Eros\"\nclones = 2\noutput = \"o\"\n", "object",
       "twice.mpc holds the same designation, (433) Eros, 2 times (line 14 and line 36): keep the one orbit"},
      // Two designations with a part in common: the whole one chooses.
      {"planet = 3\norbits = \"two-eros.csv\"\nobject = \"Eros\"\nclones = 2\noutput = \"o\"\n", "object",
       "'Eros' names 2 orbits of " + (dir_ / "two-eros.csv").string() + " (" + (dir_ / "two-eros.csv").string() +
           ":2 (433) Eros; " + (dir_ / "two-eros.csv").string() + ":3 433 Eros (A898 PA)): give the whole designation"},
      {"planet = 3\norbits = \"neas.csv\"\nobject = \"'Oumuamua\"\nclones = 2\noutput = \"o\"\n", "object",
       "not an ellipse (the program runs 0 <= e < 1): the program cannot run this orbit"},
      {"planet = 3\norbits = \"broken.mpc\"\noutput = \"o\"\n", "orbits", "no orbit the program can run"},
      {"planet = 3\norbits = \"neas.mpc\"\nobject = \"Eros\"\nclones = 2\noutput = \"o\"\norbits_format = \"sbdb-json\"\n",
       "orbits", "not JSON (at byte 1); orbits_format = \"sbdb-json\" was given, but the file looks like mpc"},
      // A format named that is not the file's: why nothing was read.
      {"planet = 3\norbits = \"neas.csv\"\norbits_format = \"mpc\"\noutput = \"o\"\n", "orbits_format",
       "no orbit the program can run (0 read, 0 left out, 24 lines unreadable); orbits_format = \"mpc\" was given, "
       "but the file looks like csv: leave orbits_format out"},
      {"planet = 3\norbits = \"broken.mpc\"\norbits_format = \"mpc\"\noutput = \"o\"\n", "orbits_format",
       "orbits_format = \"mpc\" was given and the file looks like one, but no line of it reads as an orbit (the first: "},
  };
  for (const Case& c : cases) {
    const std::string what = refusal(c.text);
    EXPECT_NE(what.find("key '" + c.key + "'"), std::string::npos) << what << "\n" << c.text;
    EXPECT_NE(what.find(c.says), std::string::npos) << what << "\n" << c.text;
    EXPECT_EQ(what.rfind("study.toml:", 0), 0u) << what;
  }
  // A file of orbits that is not there: as given, why, and where it was looked for.
  EXPECT_NE(refusal("planet = 3\norbits = \"nowhere.mpc\"\noutput = \"o\"\n")
                .find("nowhere.mpc cannot be read: No such file or directory (looked for " + (dir_ / "nowhere.mpc").string() +
                      ")"),
            std::string::npos);
}

// A file above 1 GiB is refused by its size, before a byte of it is read: sparse files of 3 GiB
// and of 1 GiB and a byte cost no disk and, refused so, no memory.
TEST_F(CatalogueStudyTest, AFileLargerThanACatalogueIsRefusedByItsSize) {
  for (const std::uintmax_t bytes : {std::uintmax_t{3} << 30, (std::uintmax_t{1} << 30) + 1}) {
    {
      std::ofstream(dir_ / "big.mpc");
    }
    std::filesystem::resize_file(dir_ / "big.mpc", bytes);
    const std::string what = refusal("planet = 3\norbits = \"big.mpc\"\noutput = \"o\"\n");
    EXPECT_NE(what.find("key 'orbits': " + (dir_ / "big.mpc").string() + " is " + std::to_string(bytes) +
                        " bytes, larger than the 1 GiB a catalogue may be"),
              std::string::npos)
        << what;
  }
}

// Orbits the program could not start are left out with the reason; names and fields from the
// file or the settings reach the messages as text.
TEST_F(CatalogueStudyTest, OrbitsWithNoFiniteStartAreLeftOutAndFieldsAreShownAsText) {
  std::ofstream(dir_ / "odd.csv") << kPlainHeader << "\n"
                                  << plain_row("Fine") << "\n"
                                  << plain_row("Tiny", "1e-250") << "\n"
                                  << plain_row("Late", "1.2", "1e308") << "\n"
                                  << plain_row("Esc", "\x1b]0;owned\x07\x1b[2J") << "\n";
  const Study st = parse("planet = 3\norbits = \"odd.csv\"\noutput = \"o\"\n");
  EXPECT_EQ(st.clones, 1);
  const CatalogueStudy& cat = *st.catalogue;
  const std::string file = (dir_ / "odd.csv").string();
  EXPECT_EQ(cat.left_out, (std::vector<std::string>{
                              file + ":3: Tiny: a = 1e-250 AU: its mean motion n = k / a^1.5 is not finite",
                              file + ":4: Late: epoch 1e+308 (JD) at n = 0.7497771568653845 deg/day: the mean "
                                     "anomaly's motion to the program's epoch (-7.497771568653845e+307 deg) is past "
                                     "4294967296 deg, where its rounding exceeds 1e-6 deg"}));
  EXPECT_EQ(cat.skipped, (std::vector<std::string>{file + ":5: field 'a' '\\x1b]0;owned\\x07\\x1b[2J' is not a number"}));
  for (const std::string& note : catalogue_notes(st)) {
    EXPECT_EQ(note.find('\x1b'), std::string::npos) << note;
  }
  // The object as the settings give it, quoted in the refusal.
  const std::string what = refusal("planet = 3\norbits = \"odd.csv\"\nobject = \"\\u001b[2J\"\nclones = 2\noutput = \"o\"\n");
  EXPECT_NE(what.find("is named '\\x1b[2J'"), std::string::npos) << what;
  EXPECT_EQ(what.find('\x1b'), std::string::npos) << what;
}

// A study of typed elements keeps the record it always had: no catalogue key appears in it.
TEST_F(CatalogueStudyTest, TypedStudiesKeepTheirRecord) {
  const Study st = parse("planet = 3\na = 1.3\ne = 0.3\ni = 5\nnode = 0\nargper = 127.6\nposini = 0\nclones = 8\n"
                         "seed = 7\noutput = \"out\"\n");
  EXPECT_EQ(st.catalogue, nullptr);
  EXPECT_EQ(st.canonical(),
            "planet = 3\na = 1.3\ne = 0.3\ni = 5\nnode = 0\nargper = 127.6\nposini = 0\nclones = 8\nseed = 7\n"
            "total_time = 1000000\nspread.posini = false\nspread.a = 0\nspread.e = 0\nspread.i = 0\n"
            "spread.node = 0\nspread.argper = 0\nengine = " + std::string(drift_routines()) + "\n");
  EXPECT_EQ(clone_designation(st, 1), "");
  EXPECT_TRUE(catalogue_notes(st).empty());
}

}  // namespace
}  // namespace kalventro::ensemble
