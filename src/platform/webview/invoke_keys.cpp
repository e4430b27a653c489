#include "platform/webview/invoke_keys.h"

#include <array>
#include <cstdio>
#include <random>

namespace tolvi::webview {

namespace {

std::string new_key() {
  std::random_device rd; // the kernel's random source on Linux
  std::array<unsigned, 4> words{};
  for (auto &w : words)
    w = rd();
  char text[33];
  std::snprintf(text, sizeof text, "%08x%08x%08x%08x", words[0], words[1], words[2], words[3]);
  return text;
}

// Constant time is not needed here: a guess gains nothing over the page's
// own key, which it may ask for anyway.
bool same(std::string_view a, std::string_view b) { return !a.empty() && a == b; }

} // namespace

std::string origin_of(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || url.substr(colon + 1, 2) != "//")
    return "null";
  auto rest = url.substr(colon + 3);
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  if (authority.empty())
    return "null";
  return std::string(url.substr(0, colon + 3)) + std::string(authority);
}

void InvokeKeys::rotate(ViewId view, std::string url) {
  auto origin = origin_of(url);
  loads_[view] = Load{new_key(), std::move(url), std::move(origin)};
}

void InvokeKeys::forget(ViewId view) { loads_.erase(view); }

std::optional<std::string> InvokeKeys::key_for(ViewId view, std::string_view origin) const {
  auto it = loads_.find(view);
  if (it == loads_.end() || it->second.origin == "null" || it->second.origin != origin)
    return std::nullopt;
  return it->second.key;
}

std::optional<std::string> InvokeKeys::url_for(ViewId view, std::string_view key,
                                               std::string_view origin) const {
  auto it = loads_.find(view);
  if (it == loads_.end() || !same(it->second.key, key) || it->second.origin != origin)
    return std::nullopt;
  return it->second.url;
}

} // namespace tolvi::webview
