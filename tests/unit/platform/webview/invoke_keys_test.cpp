/*
 * Tests origin_of, which reduces a URL to a lower-cased scheme and host plus any non-default port,
 * and InvokeKeys, which issues keys per view id, each tied to one page load. rotate records a new
 * load with its URL, and key_for hands out that load's key only for the load's own origin. url_for
 * maps a key back to the load's URL only when view id, key and origin all match. is_retired
 * recognises keys of loads that were replaced, and forget drops everything for a view.
 */
#include "platform/webview/invoke_keys.h"

#include <gtest/gtest.h>

using namespace tolvi::webview;

TEST(OriginOf, AsTheEngineWritesIt) {
  EXPECT_EQ(origin_of("tolvi://localhost/index.html?setup=1"), "tolvi://localhost");
  EXPECT_EQ(origin_of("https://tolvi.app:8443/app/#x"), "https://tolvi.app:8443");
  EXPECT_EQ(origin_of("https://user@tolvi.app/"), "https://tolvi.app");
  // Addresses with no host, such as about:, data:, file: and the empty string, give the text
  // "null".
  EXPECT_EQ(origin_of("about:blank"), "null");
  EXPECT_EQ(origin_of("data:text/html,hi"), "null");
  EXPECT_EQ(origin_of(""), "null");
  EXPECT_EQ(origin_of("HTTPS://Tolvi.App:443/"), "https://tolvi.app");
  EXPECT_EQ(origin_of("http://[::1]:8080/"), "http://[::1]:8080");
  EXPECT_EQ(origin_of("blob:https://tolvi.app/0f6e"), "https://tolvi.app");
  EXPECT_EQ(origin_of("blob:tolvi://localhost/0f6e"), "null");
  EXPECT_EQ(origin_of("tolvi://user@localhost/index.html"), "null");
  EXPECT_EQ(origin_of("file:///etc/hostname"), "null");
}

TEST(InvokeKeys, KeyOnlyForTheLoadsOwnOrigin) {
  InvokeKeys keys;
  EXPECT_FALSE(keys.key_for(1, "tolvi://localhost"));
  keys.rotate(1, "tolvi://localhost/index.html");
  auto key = keys.key_for(1, "tolvi://localhost");
  ASSERT_TRUE(key);
  // An issued key is 32 characters long.
  EXPECT_EQ(key->size(), 32u);
  EXPECT_FALSE(keys.key_for(1, "https://evil.example"));
  EXPECT_FALSE(keys.key_for(1, "null"));
  EXPECT_FALSE(keys.key_for(2, "tolvi://localhost"));
}

TEST(InvokeKeys, CallIsJudgedWithItsOwnLoadOrDropped) {
  InvokeKeys keys;
  keys.rotate(1, "tolvi://localhost/index.html");
  std::string local_key = *keys.key_for(1, "tolvi://localhost");
  // The key maps back to the load's URL only when the view id, the key and the origin all match;
  // an empty key matches nothing.
  EXPECT_EQ(keys.url_for(1, local_key, "tolvi://localhost"), "tolvi://localhost/index.html");
  EXPECT_FALSE(keys.url_for(1, local_key, "https://evil.example"));
  EXPECT_FALSE(keys.url_for(2, local_key, "tolvi://localhost"));
  EXPECT_FALSE(keys.url_for(1, "", "tolvi://localhost"));

  // A remote page replaces the local one: the local key is dead, and the new
  // page's key carries the new address only.
  keys.rotate(1, "https://evil.example/x");
  EXPECT_FALSE(keys.url_for(1, local_key, "tolvi://localhost"));
  EXPECT_FALSE(keys.url_for(1, local_key, "https://evil.example"));
  std::string remote_key = *keys.key_for(1, "https://evil.example");
  EXPECT_NE(remote_key, local_key);
  EXPECT_EQ(keys.url_for(1, remote_key, "https://evil.example"), "https://evil.example/x");

  // Even a reload of the same address gets a fresh key.
  keys.rotate(1, "https://evil.example/x");
  // A rotate to the very same URL still kills the previous key.
  EXPECT_FALSE(keys.url_for(1, remote_key, "https://evil.example"));

  keys.forget(1);
  EXPECT_FALSE(keys.key_for(1, "https://evil.example"));
}

TEST(InvokeKeys, KeysOfReplacedLoadsAreKnownAsRetired) {
  InvokeKeys keys;
  keys.rotate(1, "tolvi://localhost/index.html");
  std::string first = *keys.key_for(1, "tolvi://localhost");
  EXPECT_FALSE(keys.is_retired(1, first));
  keys.rotate(1, "about:blank");
  EXPECT_TRUE(keys.is_retired(1, first));
  EXPECT_FALSE(keys.is_retired(2, first));
  EXPECT_FALSE(keys.is_retired(1, ""));
  // A 32-character key that was never issued is not reported as retired.
  EXPECT_FALSE(keys.is_retired(1, "0123456789abcdef0123456789abcdef"));
  // Only the newest 64 are kept.
  for (int i = 0; i < 64; ++i)
    keys.rotate(1, "about:blank");
  // The first key plus 64 later ones have been retired, so the first has fallen out of the 64
  // newest that are remembered.
  EXPECT_FALSE(keys.is_retired(1, first));
  keys.forget(1);
  EXPECT_FALSE(keys.key_for(1, "tolvi://localhost"));
}
