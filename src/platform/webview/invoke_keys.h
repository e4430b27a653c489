// Which page load sent a page call.
//
// Every committed page load of a web view gets a fresh invoke key, kept with
// the committed address of that load. A page fetches its key from the window
// layer (only a request whose engine-set Origin is the load's origin gets it)
// and sends it with every call. A call whose key is not its web view's
// current key is never judged with the current page's address: a key of a
// replaced load comes from a page that is gone, and the call is dropped; any
// other call (no key, a made-up key, or another origin than the load's) is
// refused. Loads whose origin is "null" (about:blank, data:) get no key.
#pragma once

#include "platform/webview/local_origin.h"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolvi::webview {

class InvokeKeys {
public:
  using ViewId = std::uint64_t;

  // A new page load committed in `view` at `url`: the view's older key stops
  // working and a new one is made.
  void rotate(ViewId view, std::string url);
  // The web view is gone.
  void forget(ViewId view);

  // The key of the view's current load, for a request whose Origin header
  // is `origin`; none when the origin is not that load's.
  std::optional<std::string> key_for(ViewId view, std::string_view origin) const;
  // The committed address of the load that a call came from: the call must
  // carry the view's current key and the load's origin.
  std::optional<std::string> url_for(ViewId view, std::string_view key,
                                     std::string_view origin) const;
  // True when `key` belonged to an earlier load of the view: its page is gone.
  bool is_retired(ViewId view, std::string_view key) const;

private:
  struct Load {
    std::string key, url, origin;
  };
  std::map<ViewId, Load> loads_;
  std::map<ViewId, std::deque<std::string>> retired_; // newest last, bounded
};

} // namespace tolvi::webview
