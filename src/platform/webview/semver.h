// Semantic versions (semver.org 2.0.0): MAJOR.MINOR.PATCH, an optional
// pre-release after "-" and optional build metadata after "+".
//
// The package information carries the program's version in this parsed form;
// a version text that does not parse makes the configuration fail.
//
//   auto v = parse_semver("1.2.3-rc.1+exp.sha.5114f85"); // v->pre == "rc.1"
#pragma once

#include "base/result.h"
#include "platform/webview/application.h"

#include <string_view>

namespace tolvi::webview {

Result<SemVer> parse_semver(std::string_view text);

} // namespace tolvi::webview
