#include "summary.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "core/planets.hpp"
#include "files.hpp"

namespace kalventro::ensemble {

namespace {

using nlohmann::json;

std::optional<double> number(const json& j, const char* key) {
  if (!j.is_object() || !j.contains(key) || !j[key].is_number()) return std::nullopt;
  return j[key].get<double>();
}

Range range(const json& j) {
  if (!j.is_array() || j.size() != 2 || !j[0].is_number() || !j[1].is_number()) {
    throw std::runtime_error("report.json: an interval is not two numbers");
  }
  return {j[0].get<double>(), j[1].get<double>()};
}

std::optional<Range> optional_range(const json& j) {
  if (j.is_null()) return std::nullopt;
  return range(j);
}

ReportStudy::Opik read_opik(const json& j, bool path) {
  ReportStudy::Opik o;
  o.rate = j.at("rate").get<double>();
  o.rate_intrinsic = j.at("rate_intrinsic").get<double>();
  o.hill_rate = j.at("hill_rate").get<double>();
  o.intrinsic = j.at("intrinsic").get<double>();
  if (path) {
    o.count = j.at("lines").get<int>();
    o.moid_below_hill = j.at("moid_below_hill").get<double>();
    o.moid_below_hill_uniform = j.at("moid_below_hill_uniform").get<double>();
  } else {
    o.count = j.at("clones").get<int>();
    o.inclination = {j.at("inclination_min").get<double>(), j.at("inclination_max").get<double>()};
  }
  return o;
}

std::optional<ReportStudy::Test> read_test(const json& j) {
  if (j.is_null()) return std::nullopt;
  return ReportStudy::Test{j.at("observed").get<int>(), j.at("expected").get<double>(),
                           j.at("p_value").get<double>()};
}

ReportStudy::Survival read_survival(const json& j) {
  ReportStudy::Survival s;
  s.n = j.at("n").get<int>();
  s.events = j.at("events").get<int>();
  s.median = number(j, "median");
  const json& ci = j.at("median_ci");
  if (ci[0].is_number()) s.median_lo = ci[0].get<double>();
  if (ci[1].is_number()) s.median_hi = ci[1].get<double>();
  s.tau = j.at("tau").get<double>();
  s.rmst = j.at("rmst").get<double>();
  s.rmst95 = range(j.at("rmst_ci"));
  return s;
}

std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

std::string g(std::optional<double> v, const char* format = "%.4g") {
  return v ? fmt(format, *v) : std::string("-");
}

std::string interval(Range ci, const char* format = "%.3g") {
  return "95 %: " + fmt(format, ci.first) + " to " + fmt(format, ci.second);
}

std::string planet_name(int planet) {
  std::string name(kPlanetNames[planet]);
  name.erase(name.find_last_not_of(' ') + 1);
  return name;
}

// ---------------------------------------------------------------- the summary's parts

std::string settings_lines(const Study& st) {
  std::string spread;
  if (st.spread.posini) spread += "; starts spread evenly over 0-360 deg";
  const std::pair<const char*, double> sig[] = {{"a", st.spread.a}, {"e", st.spread.e}, {"i", st.spread.i},
                                                {"node", st.spread.node}, {"argper", st.spread.argper}};
  for (const auto& [name, sigma] : sig) {
    if (sigma > 0.0) spread += std::string("; sigma ") + name + " " + exact(sigma);
  }
  return "study: " + std::to_string(st.clones) + " clones of a " + exact(st.a) + " AU, e " + exact(st.e) +
         ", i " + exact(st.i) + ", node " + exact(st.node) + ", argper " + exact(st.argper) + ", start " +
         exact(st.posini) + " deg" + spread + "; seed " + std::to_string(st.seed) + "\n" + "planet " +
         std::to_string(st.planet) + " (" + planet_name(st.planet) + "), total time " + fmt("%g", st.tfin()) +
         " yr per clone\n";
}

std::string outcome_lines(const ReportStudy& r) {
  static const std::pair<const char*, const char*> labels[] = {{"survived", "survived"},
                                                              {"collided", "collided with the planet"},
                                                              {"sun", "fell into the Sun"},
                                                              {"ejected", "ejected"},
                                                              {"incomplete", "incomplete"}};
  std::string o = "outcomes (95 % Wilson intervals):\n";
  for (const auto& out : r.outcomes) {
    const char* label = out.kind.c_str();
    for (const auto& [kind, text] : labels) {
      if (out.kind == kind) label = text;
    }
    char buf[200];
    std::snprintf(buf, sizeof buf, "  %-24s %5d of %d = %.4f (95 %%: %.4f to %.4f)\n", label, out.count, out.n,
                  out.fraction, out.wilson95.first, out.wilson95.second);
    o += buf;
  }
  return o;
}

std::string direct_lines(const Study& st, const ReportStudy& r) {
  if (!r.direct) return "";
  const auto& d = *r.direct;
  std::string o = "  direct: " + std::to_string(d.collisions) + " of " + std::to_string(d.clones) + " clones within " +
                  fmt("%g", st.tfin()) + " yr = " + fmt("%.4f", d.incidence) + " (" +
                  interval(d.incidence95, "%.4f") + "; " + d.incidence_method + ")\n";
  if (d.rate && d.rate95) {
    o += "  direct per year of life: " + fmt("%.3g", *d.rate) + " /yr (" + interval(*d.rate95) + "; " +
         std::to_string(d.collisions) + " in " + fmt("%g", d.clone_years) + " clone-years)\n";
  }
  return o;
}

std::string supersizing_lines(const ReportStudy& r) {
  const auto& ss = r.supersizing;
  if (!ss.rate) return "";
  std::string o = "  super-sized Hill sphere: " + fmt("%.3g", *ss.rate) + " /yr";
  if (ss.rate95) o += " (" + interval(*ss.rate95) + ", " + ss.method + ")";
  o += "; " + fmt("%.3g", ss.expected) + " expected collisions from " + std::to_string(ss.passages) +
       " passages inside R_H in " + g(ss.span, "%g") + " yr\n";
  for (const auto& note : ss.notes) o += "    note: " + note + "\n";
  return o;
}

std::string intrinsic_line(const ReportStudy& r) {
  if (!r.supersizing.intrinsic) return "";
  std::string o = "  intrinsic collision probability: " + fmt("%.3g", *r.supersizing.intrinsic) +
                  " km^-2 yr^-1 (super-sizing)";
  if (r.opik_path) o += ", " + fmt("%.3g", r.opik_path->intrinsic) + " (Opik-Wetherill along the paths)";
  if (r.opik_start) o += ", " + fmt("%.3g", r.opik_start->intrinsic) + " (starting orbits)";
  return o + "\n";
}

std::string opik_lines(const ReportStudy& r) {
  std::string o;
  if (r.opik_start) {
    const auto& s = *r.opik_start;
    const std::string lo = fmt("%.3g", s.inclination.first), hi = fmt("%.3g", s.inclination.second);
    o += "  Opik-Wetherill for each clone's starting a, e and mutual i (mean of " + std::to_string(s.count) +
         " clones; mutual i " + (lo == hi ? lo : lo + " to " + hi) + " deg): " + fmt("%.3g", s.rate) +
         " /yr with focusing (" + fmt("%.3g", s.rate_intrinsic) + " without); passages inside R_H " +
         fmt("%.3g", s.hill_rate) + " /yr\n";
  }
  if (r.opik_path) {
    const auto& p = *r.opik_path;
    o += "  Opik-Wetherill along the paths (" + std::to_string(p.count) + " lines of evolorb.txt, time-weighted): " +
         fmt("%.3g", p.rate) + " /yr with focusing (" + fmt("%.3g", p.rate_intrinsic) +
         " without); passages inside R_H " + fmt("%.3g", p.hill_rate) + " /yr\n";
    o += "  MOID below R_H " + fmt("%.3g", 100.0 * p.moid_below_hill) +
         " % of the time (uniform argument of perihelion and node: " +
         fmt("%.3g", 100.0 * p.moid_below_hill_uniform) + " %)\n";
  }
  if (r.passage_rate) {
    o += "  passages inside R_H observed: " + fmt("%.3g", *r.passage_rate) + " /yr";
    if (r.ratio_start) o += "; observed/predicted " + fmt("%.3g", *r.ratio_start) + " (starting orbits)";
    if (r.ratio_path) o += ", " + fmt("%.3g", *r.ratio_path) + " (along the paths)";
    o += "\n";
  }
  return o;
}

std::string test_lines(const ReportStudy& r) {
  std::string o;
  const std::pair<const char*, const std::optional<ReportStudy::Test>*> tests[] = {
      {"super-sizing", &r.test_supersizing},
      {"Opik-Wetherill along the paths", &r.test_opik_path},
      {"Opik-Wetherill for the starting orbits", &r.test_opik_start}};
  for (const auto& [name, test] : tests) {
    if (!*test) continue;
    o += "  Poisson test: " + std::to_string((*test)->observed) + " direct collisions against " +
         fmt("%.3g", (*test)->expected) + " expected by " + name + ": p = " + fmt("%.3g", (*test)->p) + "\n";
  }
  if (r.ks_statistic) {
    o += "  self-check b^2/b_H^2 uniform: KS D = " + fmt("%.3f", *r.ks_statistic) + ", p = " + g(r.ks_p, "%.3g") +
         " (" + std::to_string(r.self_check_n) + " passages)\n";
  }
  return o;
}

std::string survival_lines(const ReportStudy& r) {
  if (!r.survival) return "";
  const auto& km = *r.survival;
  std::string o = "mean life (Kaplan-Meier; survivors censored at their end):\n";
  o += "  " + std::to_string(km.n) + " clones, " + std::to_string(km.events) + " removed; " +
       (km.median ? "median " + g(km.median) + " yr (95 %: " + g(km.median_lo) + " to " + g(km.median_hi) + ")"
                  : std::string("median not reached (more than half survive)")) +
       "\n";
  o += "  restricted mean life to " + fmt("%g", km.tau) + " yr: " + fmt("%.4g", km.rmst) + " yr (" +
       interval(km.rmst95, "%.4g") + ")\n";
  return o;
}

std::string picture_line(const ReportStudy& r) {
  if (r.pictures.empty()) return "";
  std::string o = "pictures: ";
  for (std::size_t k = 0; k < r.pictures.size(); ++k) o += (k ? ", report/" : "report/") + r.pictures[k];
  return o + "\n";
}

std::string problem_lines(const ReportStudy& r) {
  if (r.problems.empty()) return "";
  std::string o = "lines left out of the clones' files: " + std::to_string(r.problems.size()) + "\n";
  for (std::size_t k = 0; k < r.problems.size() && k < 5; ++k) o += "  " + r.problems[k] + "\n";
  return o;
}

}  // namespace

ReportStudy read_report(const json& doc) {
  if (!doc.is_object() || !doc.contains("schema_version") || !doc["schema_version"].is_number_integer()) {
    throw std::runtime_error("the report's output is not its JSON document (no schema_version)");
  }
  const int version = doc["schema_version"].get<int>();
  if (version != kReportSchemaVersion) {
    throw std::runtime_error("the report's JSON document has schema_version " + std::to_string(version) +
                             "; this summary reads " + std::to_string(kReportSchemaVersion));
  }
  const json& st = doc.at("study");
  if (st.is_null()) throw std::runtime_error("the report found no clone with a known planet");
  ReportStudy r;
  try {
    for (const auto& o : st.at("outcomes")) {
      r.outcomes.push_back({o.at("kind").get<std::string>(), o.at("count").get<int>(), o.at("n").get<int>(),
                            o.at("fraction").get<double>(), range(o.at("wilson95"))});
    }
    if (const json& d = st.at("direct"); !d.is_null()) {
      const json& inc = d.at("incidence");
      r.direct = ReportStudy::Direct{d.at("collisions").get<int>(), d.at("clones").get<int>(),
                                     inc.at("value").get<double>(), range(inc.at("interval")),
                                     inc.at("method").get<std::string>(), d.at("clone_years").get<double>(),
                                     number(d, "rate"), optional_range(d.at("rate_95"))};
    }
    const json& ss = st.at("supersizing");
    r.supersizing.passages = ss.at("passages").get<int>();
    r.supersizing.expected = ss.at("expected").get<double>();
    r.supersizing.span = number(ss, "span");
    r.supersizing.rate = number(ss, "rate");
    r.supersizing.intrinsic = number(ss, "intrinsic");
    if (const json& ci = ss.at("interval"); !ci.is_null()) {
      r.supersizing.rate95 = Range{ci.at("low").get<double>(), ci.at("high").get<double>()};
      r.supersizing.method = ci.at("method").get<std::string>();
    }
    r.supersizing.notes = ss.at("notes").get<std::vector<std::string>>();
    if (!st.at("opik_start").is_null()) r.opik_start = read_opik(st["opik_start"], false);
    if (!st.at("opik_path").is_null()) r.opik_path = read_opik(st["opik_path"], true);
    r.passage_rate = number(st, "passage_rate");
    if (!st.at("passages_start").is_null()) r.ratio_start = number(st["passages_start"], "ratio");
    if (!st.at("passages_path").is_null()) r.ratio_path = number(st["passages_path"], "ratio");
    r.test_supersizing = read_test(st.at("test_supersizing"));
    r.test_opik_path = read_test(st.at("test_opik_path"));
    r.test_opik_start = read_test(st.at("test_opik_start"));
    const json& sc = st.at("self_check");
    r.self_check_n = sc.at("n").get<int>();
    r.ks_statistic = number(sc, "ks_statistic");
    r.ks_p = number(sc, "p_value");
    if (!st.at("survival").is_null()) r.survival = read_survival(st["survival"]);
    r.pictures = doc.at("pictures").get<std::vector<std::string>>();
    for (const auto& f : doc.at("folders")) {
      for (const auto& p : f.at("problems")) r.problems.push_back(p.get<std::string>());
    }
  } catch (const json::exception& err) {
    throw std::runtime_error(std::string("the report's JSON document lacks what the summary prints: ") + err.what());
  }
  return r;
}

nlohmann::json run_report(const std::string& python, const std::string& report,
                          const std::filesystem::path& output, double total_time) {
  const std::filesystem::path out = output / "report";
  std::error_code made;
  std::filesystem::create_directories(out, made);
  if (made) throw std::runtime_error("cannot make the folder " + out.string() + ": " + made.message());
  std::vector<std::string> args = {python, report, "--json", "--out=" + out.string(),
                                   "--total-time=" + exact(total_time), "--", output.string()};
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
    throw std::runtime_error("the report tool " + report + " failed" +
                             (WIFEXITED(status) ? " (exit status " + std::to_string(WEXITSTATUS(status)) + ")" : ""));
  }
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& err) {
    throw std::runtime_error(std::string("the report tool's output is not JSON: ") + err.what());
  }
  write_whole_file(out / "report.json", text);
  return doc;
}

std::string summary_text(const Study& st, const ReportStudy& r) {
  return settings_lines(st) + outcome_lines(r) + "collision probability with the planet:\n" + direct_lines(st, r) +
         supersizing_lines(r) + intrinsic_line(r) + opik_lines(r) + test_lines(r) + survival_lines(r) +
         picture_line(r) + problem_lines(r);
}

}  // namespace kalventro::ensemble
