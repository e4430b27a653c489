#include "platform/webview/invoke_keys.h"

#include <algorithm>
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

// A call from a replaced load that arrives this many loads later is refused
// rather than dropped; either way it is not judged.
constexpr std::size_t kRetiredKeys = 64;

void InvokeKeys::rotate(ViewId view, std::string url) {
  if (auto it = loads_.find(view); it != loads_.end()) {
    auto &retired = retired_[view];
    retired.push_back(std::move(it->second.key));
    if (retired.size() > kRetiredKeys)
      retired.pop_front();
  }
  auto origin = origin_of(url);
  loads_[view] = Load{new_key(), std::move(url), std::move(origin)};
}

void InvokeKeys::forget(ViewId view) {
  loads_.erase(view);
  retired_.erase(view);
}

bool InvokeKeys::is_retired(ViewId view, std::string_view key) const {
  auto it = retired_.find(view);
  return it != retired_.end() &&
         std::ranges::any_of(it->second, [&](const std::string &old) { return same(old, key); });
}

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
