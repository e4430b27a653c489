// Which page load sent a page call.
//
// Every committed page load of a web view gets a fresh invoke key, kept with
// the committed address of that load. A page fetches its key from the window
// layer (only a request whose engine-set Origin is the load's origin gets it)
// and sends it with every call. A call whose key is not its web view's
// current key comes from a load that has since been replaced (or from no
// load at all) and is dropped, so it can never be judged with a newer page's
// address.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolvi::webview {

// "scheme://host[:port]" of an absolute address, as the engine writes it in
// an Origin header; "null" for addresses without an authority.
std::string origin_of(std::string_view url);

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

private:
  struct Load {
    std::string key, url, origin;
  };
  std::map<ViewId, Load> loads_;
};

} // namespace tolvi::webview
