// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks) for file
// contents and scanned pages sent to pages.
//
// The encoder writes into memory the caller provides, so a 100 MB file can be
// encoded straight into its reply text without a second copy:
//
//   std::string out(base64_encoded_size(n), '\0');
//   base64_encode(data, n, out.data());
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvi {

constexpr std::size_t base64_encoded_size(std::size_t n) { return (n + 2) / 3 * 4; }

// Writes exactly base64_encoded_size(n) characters to `out`.
void base64_encode(const void *data, std::size_t n, char *out);

std::string base64_encode(std::string_view bytes);

} // namespace tolvi
