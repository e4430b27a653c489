// Addresses on and off the local origin, odd spellings among them, for the
// tests of everything that asks whether a page is local.
#pragma once

#include <string_view>

namespace tolvi::webview::test {

struct LocalUrlCase {
  std::string_view url;
  bool local;
};

inline constexpr LocalUrlCase kLocalUrlCases[] = {
    {"tolvi://localhost/index.html", true},
    {"tolvi://localhost", true},
    {"tolvi://localhost/index.html?setup=1#x", true},
    {"TOLVI://localhost/index.html", true},  // schemes are case-insensitive
    {"tolvi://localhost:/index.html", true}, // an empty port is no port
    {" tolvi://localhost/index.html\t", true},
    {"tolvi://user@localhost/index.html", false},
    {"tolvi://:pw@localhost/index.html", false},
    {"tolvi://localhost:80/index.html", false},
    {"tolvi://localhost:0/index.html", false},
    {"tolvi://LOCALHOST/index.html", false}, // an opaque host keeps its case
    {"tolvi://local%68ost/index.html", false},
    {"tolvi://localhost./index.html", false},
    {"tolvi://127.0.0.1/index.html", false},
    {"tolvi://localhost\\index.html", false},
    {"tolvi:localhost/index.html", false},
    {"tolvi:///index.html", false},
    {"tolvi-ipc://localhost/index.html", false},
    {"http://localhost/index.html", false},
    {"blob:tolvi://localhost/0f6e", false},
    {"about:blank", false},
    {"", false},
};

} // namespace tolvi::webview::test
