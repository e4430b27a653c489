#include "base/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define TOLVI_BASE64_AVX2 1
#endif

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

// Encodes whole 3-byte groups up to `n` bytes; returns how many bytes it took.
std::size_t encode_scalar(const unsigned char *in, std::size_t n, char *out) {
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
  return i;
}

#ifdef TOLVI_BASE64_AVX2
// 24 bytes to 32 characters per round, after W. Mula and D. Lemire, "Faster
// Base64 Encoding and Decoding using AVX2 Instructions" (2018): spread each
// 3-byte group over 32 bits, cut out the four 6-bit indices with two
// multiplies, then map index ranges to characters with one table lookup.
__attribute__((target("avx2"))) std::size_t encode_avx2(const unsigned char *in, std::size_t n,
                                                        char *out) {
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i shift =
      _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0, //
                       'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  std::size_t i = 0;
  // Each round loads 16 bytes at i and at i + 12, so 28 must be there.
  for (; i + 28 <= n; i += 24, out += 32) {
    __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i + 12)), 1);
    v = _mm256_shuffle_epi8(v, spread);
    __m256i hi = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00)),
                                    _mm256_set1_epi32(0x04000040));
    __m256i lo = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0)),
                                    _mm256_set1_epi32(0x01000010));
    __m256i idx = _mm256_or_si256(hi, lo);
    __m256i range = _mm256_subs_epu8(idx, _mm256_set1_epi8(51));
    __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), idx);
    range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    __m256i chars = _mm256_add_epi8(_mm256_shuffle_epi8(shift, range), idx);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), chars);
  }
  return i;
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

} // namespace

void base64_encode(const void *data, std::size_t n, char *out) {
  const auto *in = static_cast<const unsigned char *>(data);
  std::size_t i = 0;
#ifdef TOLVI_BASE64_AVX2
  if (has_avx2()) {
    i = encode_avx2(in, n, out);
    out += i / 3 * 4;
  }
#endif
  std::size_t rest = encode_scalar(in + i, n - i, out);
  i += rest;
  out += rest / 3 * 4;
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
