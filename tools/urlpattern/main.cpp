// tolvi-urlpattern PATTERN URL: compiles PATTERN (a URL pattern constructor
// string, with the adjustments of remote access grants) and matches URL
// against it. Prints one line of JSON:
//   {"match":false}
//   {"match":true,"groups":{"protocol":{},...,"pathname":{"0":"inbox"},...}}
//   {"error":"Invalid URL pattern ..."}      (exit code 1)
//   {"error":"the URL pattern gave up on the pathname: too many steps"} (exit code 1)
// A group that took no part in the match prints as null. A line that cannot
// be written whole (a full disk, say) is said on stderr and exits 4;
// a full pipe is waited for.
#include "platform/fs/file_system.h"
#include "platform/url/urlpattern.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <string>

namespace {
int print(const nlohmann::ordered_json &out, int code) {
  const std::string line =
      out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
  if (auto written = tolvi::fs::write_stdout(line); !written) {
    std::fprintf(stderr, "tolvi-urlpattern: the answer could not be written: %s\n",
                 written.error().c_str());
    return 4;
  }
  return code;
}
} // namespace

int main(int argc, char **argv) {
  // A reader that goes away makes the write fail (EPIPE), said and exit 4.
  std::signal(SIGPIPE, SIG_IGN);
  using tolvi::url::Component;
  if (argc != 3) {
    std::fprintf(stderr, "usage: tolvi-urlpattern PATTERN URL\n");
    return 2;
  }
  nlohmann::ordered_json out;
  auto pattern = tolvi::url::parse_remote_pattern(argv[1]);
  if (!pattern) {
    out["error"] = pattern.error();
    return print(out, 1);
  }
  auto matched = pattern->match(argv[2]);
  if (!matched) {
    out["error"] = matched.error();
    return print(out, 1);
  }
  const auto &m = *matched;
  out["match"] = m.has_value();
  if (m) {
    nlohmann::ordered_json groups = nlohmann::ordered_json::object();
    for (size_t i = 0; i < tolvi::url::kComponentCount; ++i) {
      const auto c = static_cast<Component>(i);
      nlohmann::ordered_json g = nlohmann::ordered_json::object();
      for (const auto &[name, value] : m->component(c).groups)
        g[name] = value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
      groups[std::string(tolvi::url::component_name(c))] = std::move(g);
    }
    out["groups"] = std::move(groups);
  }
  return print(out, 0);
}
