#include "base/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace tolvi {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit group: half the lookups of a
// character-by-character encoder.
struct PairTable {
  std::array<char, 2 * 4096> chars{};
  constexpr PairTable() {
    for (unsigned i = 0; i < 4096; ++i) {
      chars[2 * i] = kAlphabet[i >> 6];
      chars[2 * i + 1] = kAlphabet[i & 63];
    }
  }
};
constexpr PairTable kPairs;

inline void put_pair(char *out, unsigned twelve_bits) {
  std::memcpy(out, &kPairs.chars[2 * twelve_bits], 2);
}

} // namespace

void base64_encode(const void *data, std::size_t n, char *out) {
  const auto *in = static_cast<const unsigned char *>(data);
  std::size_t i = 0;
  // Six input bytes (48 bits) give eight characters per round.
  for (; i + 6 <= n; i += 6, out += 8) {
    std::uint64_t v = (std::uint64_t(in[i]) << 40) | (std::uint64_t(in[i + 1]) << 32) |
                      (std::uint64_t(in[i + 2]) << 24) | (std::uint64_t(in[i + 3]) << 16) |
                      (std::uint64_t(in[i + 4]) << 8) | std::uint64_t(in[i + 5]);
    put_pair(out, unsigned(v >> 36) & 0xfff);
    put_pair(out + 2, unsigned(v >> 24) & 0xfff);
    put_pair(out + 4, unsigned(v >> 12) & 0xfff);
    put_pair(out + 6, unsigned(v) & 0xfff);
  }
  for (; i + 3 <= n; i += 3, out += 4) {
    unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | unsigned(in[i + 2]);
    put_pair(out, v >> 12);
    put_pair(out + 2, v & 0xfff);
  }
  if (n - i == 1) {
    unsigned v = unsigned(in[i]) << 16;
    put_pair(out, v >> 12);
    out[2] = '=';
    out[3] = '=';
  } else if (n - i == 2) {
    unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8);
    put_pair(out, v >> 12);
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = '=';
  }
}

std::string base64_encode(std::string_view bytes) {
  std::string out(base64_encoded_size(bytes.size()), '\0');
  base64_encode(bytes.data(), bytes.size(), out.data());
  return out;
}

} // namespace tolvi
