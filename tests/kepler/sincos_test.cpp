// The drift's sine and cosine routines: the same bits at every width of a family, each lane
// deciding for itself, and within SLEEF's stated error of the true values.
#include "kepler/sincos.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace kalventro {
namespace {

// The bits of v; every NaN alike (the routines of a family agree on which results are NaN,
// not on a NaN's payload, which no result of the drift carries into a file).
std::uint64_t bits(double v) {
  if (std::isnan(v)) return 0x7ff8000000000000;
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Restores the process's routines after each test.
class Sincos : public ::testing::Test {
 protected:
  void TearDown() override { use_sincos_engine(preferred_sincos_engine()); }
};

// Every family and width this processor runs.
std::vector<SincosEngine> runnable() {
  std::vector<SincosEngine> out;
  for (const SincosFamily f : {SincosFamily::fma, SincosFamily::no_fma}) {
    for (const int w : {2, 4, 8}) {
      if (sincos_engine_runs({f, w})) out.push_back({f, w});
    }
  }
  return out;
}

// Angles a drift meets and the awkward ones: the Newton iterates (a few turns either way),
// near multiples of pi/2 where one of the two is tiny, and large arguments up to where the
// reduction changes method; NaN and infinities.
std::vector<double> angles() {
  std::vector<double> x;
  std::mt19937_64 rng(20270104);
  std::uniform_real_distribution<double> turns(-2.0 * 6.283185307179586,
                                               20.0 * 6.283185307179586);
  for (int k = 0; k < 400000; ++k) x.push_back(turns(rng));
  std::uniform_real_distribution<double> exponent(-30.0, 300.0);
  for (int k = 0; k < 40000; ++k) {
    const double v = std::pow(10.0, exponent(rng));
    x.push_back(k % 2 ? v : -v);
  }
  for (int q = -64; q <= 64; ++q) {
    const double c = q * 1.5707963267948966;
    double down = c, up = c;
    for (int k = 0; k < 64; ++k) {
      x.push_back(down);
      x.push_back(up);
      down = std::nextafter(down, -1e300);
      up = std::nextafter(up, 1e300);
    }
  }
  for (const double v : {0.0, -0.0, 1e-310, 1e14, -1e14, 1e15, 3.0e15, 1e300,
                         std::numeric_limits<double>::max(),
                         std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()}) {
    x.push_back(v);
  }
  return x;
}

TEST_F(Sincos, EveryWidthOfAFamilyGivesTheBitsOfItsOneAngleRoutine) {
  const std::vector<double> x = angles();
  const int n = static_cast<int>(x.size());
  for (const SincosEngine e : runnable()) {
    SCOPED_TRACE(std::string(sincos_family_name(e.family)) + " width " + std::to_string(e.width));
    use_sincos_engine(e);
    std::vector<double> s(n), c(n);
    sincos_lanes(x.data(), s.data(), c.data(), n);
    int mismatches = 0;
    for (int k = 0; k < n; ++k) {
      double s1 = 0.0, c1 = 0.0;
      sincos_one(x[k], s1, c1);
      if (bits(s1) != bits(s[k]) || bits(c1) != bits(c[k])) {
        if (++mismatches < 5) ADD_FAILURE() << "angle " << x[k];
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// One lane's NaN, infinity or huge angle, which would send a whole vector down the slow
// reduction in a routine that decides for all lanes at once, leaves the other lanes' bits alone.
TEST_F(Sincos, OneLanesAwkwardAngleChangesNoOtherLane) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> turns(-12.0, 60.0);
  for (const SincosEngine e : runnable()) {
    use_sincos_engine(e);
    for (const double odd : {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), 1e14, -3e15, 1e300}) {
      for (int trial = 0; trial < 2000; ++trial) {
        double x[8], s[8], c[8], so[8], co[8];
        for (double& v : x) v = turns(rng);
        sincos_lanes(x, s, c, e.width);
        const int lane = trial % e.width;
        x[lane] = odd;
        sincos_lanes(x, so, co, e.width);
        for (int j = 0; j < e.width; ++j) {
          if (j == lane) continue;
          ASSERT_EQ(bits(s[j]), bits(so[j]))
              << sincos_family_name(e.family) << " width " << e.width << " odd " << odd;
          ASSERT_EQ(bits(c[j]), bits(co[j]));
        }
      }
    }
  }
}

// Within one ulp of the true values (SLEEF's bound for these routines is 1.0 ulp), against the
// extended-precision sine and cosine of the same double.
TEST_F(Sincos, WithinAnUlpOfTheTrueValues) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> turns(-130.0, 130.0);
  for (const SincosEngine e : runnable()) {
    use_sincos_engine(e);
    double worst = 0.0;
    for (int k = 0; k < 200000; ++k) {
      const double x = turns(rng);
      double s = 0.0, c = 0.0;
      sincos_one(x, s, c);
      for (auto [got, want] : {std::pair{s, sinl(x)}, std::pair{c, cosl(x)}}) {
        const double w = static_cast<double>(want);
        const double ulp = std::nextafter(std::fabs(w), 1e300) - std::fabs(w);
        worst = std::max(worst, static_cast<double>(std::fabs(got - want)) / ulp);
      }
    }
    EXPECT_LE(worst, 1.0) << sincos_family_name(e.family);
  }
}

TEST_F(Sincos, ChoosingRoutinesTheProcessorLacksIsRefused) {
  EXPECT_THROW(use_sincos_engine({SincosFamily::fma, 3}), std::invalid_argument);
  EXPECT_TRUE(sincos_engine_runs(preferred_sincos_engine()));
  EXPECT_EQ(sincos_family_name(SincosFamily::fma), "sleef-fma");
  EXPECT_EQ(sincos_family_name(SincosFamily::no_fma), "sleef-nofma");
}

}  // namespace
}  // namespace kalventro
