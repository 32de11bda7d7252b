#include "summary.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "clones.hpp"
#include "core/planets.hpp"

namespace kalventro::ensemble {

namespace {

constexpr double kZ95 = 1.959963984540054;  // two-sided 95 % point of the normal law

// P(X <= k) for a Poisson count X of mean m, summed term by term in logarithms.
double poisson_cdf(int k, double m) {
  if (m <= 0.0) return 1.0;
  double sum = 0.0;
  for (int j = 0; j <= k; ++j) sum += std::exp(-m + j * std::log(m) - std::lgamma(j + 1.0));
  return std::min(sum, 1.0);
}

// The mean m at which f(m) (decreasing in m) crosses target, by bisection.
template <class F>
double solve_decreasing(F f, double target, double hi) {
  double lo = 0.0;
  for (int it = 0; it < 200; ++it) {
    const double mid = 0.5 * (lo + hi);
    (f(mid) > target ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

std::string g(const nlohmann::json& v, const char* format = "%.4g") {
  return v.is_number() ? fmt(format, v.get<double>()) : std::string("-");
}

std::string interval(std::pair<double, double> ci, const char* format = "%.3g") {
  return "95 %: " + fmt(format, ci.first) + " to " + fmt(format, ci.second);
}

std::string planet_name(int planet) {
  std::string name(kPlanetNames[planet]);
  name.erase(name.find_last_not_of(' ') + 1);
  return name;
}

// "5" when all values print alike, "4.2 to 5.8" otherwise.
std::string span_text(const std::vector<double>& v) {
  const std::string lo = fmt("%.3g", *std::min_element(v.begin(), v.end()));
  const std::string hi = fmt("%.3g", *std::max_element(v.begin(), v.end()));
  return lo == hi ? lo : lo + " to " + hi;
}

}  // namespace

std::pair<double, double> wilson95(int k, int n) {
  if (n <= 0) return {0.0, 1.0};
  const double p = static_cast<double>(k) / n;
  const double z2 = kZ95 * kZ95;
  const double centre = (p + z2 / (2.0 * n)) / (1.0 + z2 / n);
  const double half = kZ95 / (1.0 + z2 / n) * std::sqrt(p * (1.0 - p) / n + z2 / (4.0 * n * n));
  return {std::max(0.0, centre - half), std::min(1.0, centre + half)};
}

std::pair<double, double> poisson95(int k) {
  const double hi = k + 20.0 * std::sqrt(k + 1.0) + 20.0;
  // Lower end: P(X >= k) = 0.025, that is P(X <= k - 1) = 0.975; 0 when k = 0.
  const double lower =
      k == 0 ? 0.0 : solve_decreasing([k](double m) { return poisson_cdf(k - 1, m); }, 0.975, hi);
  const double upper = solve_decreasing([k](double m) { return poisson_cdf(k, m); }, 0.025, hi);
  return {lower, upper};
}

nlohmann::json run_report(const std::string& python, const std::string& report,
                          const std::filesystem::path& output, int clones) {
  const std::filesystem::path out = output / "report";
  std::filesystem::create_directories(out);
  std::vector<std::string> args = {python, report, "--json", "--out", out.string()};
  for (int k = 1; k <= clones; ++k) args.push_back((output / clone_folder(k)).string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("cannot start the report tool: no pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("cannot start the report tool: fork failed");
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execv(argv[0], argv.data());
    std::fprintf(stderr, "kalventro-ensemble: cannot run %s\n", argv[0]);
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the report tool " + report + " failed");
  }
  std::ofstream(out / "report.json") << text;
  return nlohmann::json::parse(text);
}

std::string summary_text(const Study& st, const nlohmann::json& rep, const std::filesystem::path& output) {
  std::string o;
  const auto line = [&o](const std::string& s) { o += s + "\n"; };
  const int n = st.clones;

  std::string spread;
  if (st.spread.posini) spread += "; starts spread evenly over 0-360 deg";
  const std::pair<const char*, double> sig[] = {{"a", st.spread.a}, {"e", st.spread.e}, {"i", st.spread.i},
                                                {"node", st.spread.node}, {"argper", st.spread.argper}};
  for (const auto& [name, sigma] : sig) {
    if (sigma > 0.0) spread += std::string("; sigma ") + name + " " + exact(sigma);
  }
  line("study: " + std::to_string(n) + " clones of a " + exact(st.a) + " AU, e " + exact(st.e) + ", i " +
       exact(st.i) + ", node " + exact(st.node) + ", argper " + exact(st.argper) + ", start " +
       exact(st.posini) + " deg" + spread + "; seed " + std::to_string(st.seed));
  line("planet " + std::to_string(st.planet) + " (" + planet_name(st.planet) + "), total time " +
       fmt("%g", st.tfin()) + " yr per clone");

  // Outcomes as the report reads them from each clone's files.
  const char* kinds[] = {"survived", "collided", "sun", "ejected", "incomplete"};
  const char* labels[] = {"survived", "collided with the planet", "fell into the Sun", "ejected", "incomplete"};
  int count[5] = {0, 0, 0, 0, 0};
  std::vector<double> opik, opik_free, opik_hill, mutual;
  for (const auto& f : rep.at("folders")) {
    const auto& tr = f.at("this_run");
    if (tr.is_null()) continue;
    std::string kind = tr.at("outcome").get<std::string>();
    // The report measures a run against the planet's own total time; a clone of a study with
    // a shorter one that reached it has survived the study.
    if (kind == "incomplete" && tr.at("end").is_number() && tr["end"].get<double>() >= st.tfin()) {
      kind = "survived";
    }
    for (int k = 0; k < 5; ++k) {
      if (kind == kinds[k]) ++count[k];
    }
    if (tr.contains("opik") && tr["opik"]["rate"].is_number()) {
      opik.push_back(tr["opik"]["rate"].get<double>());
      opik_free.push_back(tr["opik"]["rate_intrinsic"].get<double>());
      opik_hill.push_back(tr["opik"]["hill_rate"].get<double>());
      mutual.push_back(tr["opik"]["inclination"].get<double>());
    }
  }
  line("outcomes (95 % Wilson intervals):");
  for (int k = 0; k < 5; ++k) {
    if (k == 4 && count[k] == 0) continue;
    const auto ci = wilson95(count[k], n);
    char buf[160];
    std::snprintf(buf, sizeof buf, "  %-24s %5d of %d = %.4f (95 %%: %.4f to %.4f)", labels[k], count[k], n,
                  static_cast<double>(count[k]) / n, ci.first, ci.second);
    line(buf);
  }

  const nlohmann::json& pool = rep.contains("pooled") && !rep["pooled"].is_null()
                                   ? rep["pooled"]
                                   : rep["folders"][0]["this_run"];
  const auto& ss = pool.at("supersizing");
  const int collided = count[1];
  line("collision probability with the planet:");
  line("  direct: " + std::to_string(collided) + " of " + std::to_string(n) + " clones within " +
       fmt("%g", st.tfin()) + " yr = " + fmt("%.4f", static_cast<double>(collided) / n) + " (" +
       interval(wilson95(collided, n), "%.4f") + ")");
  if (ss.at("span").is_number() && ss["span"].get<double>() > 0.0) {
    const double span = ss["span"].get<double>();
    const auto pci = poisson95(collided);
    line("  direct per year of life: " + fmt("%.3g", collided / span) + " /yr (" +
         interval({pci.first / span, pci.second / span}) + "; " + std::to_string(collided) + " in " +
         fmt("%g", span) + " clone-years)");
  }
  if (ss.at("rate").is_number()) {
    line("  super-sized Hill sphere: " + g(ss["rate"], "%.3g") + " +- " + g(ss["rate_err"], "%.2g") + " /yr (" +
         g(ss["expected"], "%.3g") + " expected collisions from " + std::to_string(ss["passages"].get<int>()) +
         " passages inside R_H in " + g(ss["span"], "%g") + " yr)");
  }
  if (!opik.empty()) {
    const auto mean = [](const std::vector<double>& v) {
      double sum = 0.0;
      for (double x : v) sum += x;
      return sum / static_cast<double>(v.size());
    };
    std::string passages;
    if (ss.at("span").is_number() && ss["span"].get<double>() > 0.0) {
      passages = "; observed " + fmt("%.3g", ss["passages"].get<int>() / ss["span"].get<double>()) + " /yr";
    }
    line("  Opik-Wetherill (each clone's starting a, e and mutual i, mean of " + std::to_string(opik.size()) +
         " clones; mutual i " + span_text(mutual) + " deg): " + fmt("%.3g", mean(opik)) +
         " /yr with focusing (" + fmt("%.3g", mean(opik_free)) + " without); passages inside R_H " +
         fmt("%.3g", mean(opik_hill)) + " /yr" + passages);
  }
  const auto& sc = pool.at("self_check");
  if (sc.at("ks_statistic").is_number()) {
    line("  self-check b^2/b_H^2 uniform: KS D = " + g(sc["ks_statistic"], "%.3f") + ", p = " +
         g(sc["p_value"], "%.3g") + " (" + std::to_string(sc["n"].get<int>()) + " passages)");
  }
  if (pool.contains("survival")) {
    const auto& km = pool["survival"];
    line("mean life (Kaplan-Meier; survivors censored at their end):");
    line("  " + std::to_string(km["n"].get<int>()) + " clones, " + std::to_string(km["events"].get<int>()) +
         " removed; " +
         (km["median"].is_number()
              ? "median " + g(km["median"]) + " yr (95 %: " + g(km["median_ci"][0]) + " to " +
                    g(km["median_ci"][1]) + ")"
              : std::string("median not reached (more than half survive)")));
    line("  restricted mean life to " + g(km["tau"], "%g") + " yr: " + g(km["rmst"]) + " yr (95 %: " +
         g(km["rmst_ci"][0]) + " to " + g(km["rmst_ci"][1]) + ")");
  }
  if (rep.contains("pictures") && !rep["pictures"].empty()) {
    std::string pics;
    for (const auto& p : rep["pictures"]) {
      const std::filesystem::path path(p.get<std::string>());
      pics += (pics.empty() ? "" : ", ") + path.lexically_relative(output).string();
    }
    line("pictures: " + pics);
  }
  return o;
}

}  // namespace kalventro::ensemble
