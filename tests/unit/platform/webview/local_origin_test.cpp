#include "platform/webview/local_origin.h"

#include "platform/webview/invoke_keys.h"
#include "platform/webview/page_calls.h"
#include "unit/platform/webview/local_url_cases.h"

#include <gtest/gtest.h>

namespace tolvi::webview {
namespace {

// The asset server, the key issuer and the fallback access authority ask one
// question; odd spellings of the local address get the same answer from each.
TEST(LocalOrigin, OneAnswerEverywhere) {
  const LocalPagesOnly fallback;
  for (const test::LocalUrlCase &c : test::kLocalUrlCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_local_url(c.url), c.local);
    InvokeKeys keys;
    keys.rotate(1, std::string(c.url));
    EXPECT_EQ(keys.key_for(1, kLocalOrigin).has_value(), c.local);
    EXPECT_EQ(fallback.decide({"get_settings", "main", "main", c.url}).route,
              c.local ? Route::program : Route::refused);
  }
}

} // namespace
} // namespace tolvi::webview
