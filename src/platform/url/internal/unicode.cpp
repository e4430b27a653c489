/*
 * Unicode helpers: UTF-8 to and from code points, simple case folding and the set of code points
 * that folding changes, identifier tests, and domain conversion to ASCII through ICU's UTS #46
 * IDNA. Code points below 0x80 are answered without ICU. The folding table and the IDNA object are
 * each built once, on first use, in function-local statics.
 */
#include "platform/url/internal/unicode.h"

#include "base/utf8.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include <memory>

namespace tolvi::url::internal {

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  // Each code point takes at least one byte, so s.size() bounds the count.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t bad = 0, n = decode_utf8_at(s, i, cp, bad);
    out.push_back(cp); // U+FFFD for each maximal ill-formed subpart
    i += n ? n : bad;
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text)
    append_utf8(out, c);
  return out;
}

char32_t simple_case_fold(char32_t c) {
  // In ASCII only 'A' to 'Z' fold; elsewhere ICU's default simple folding maps one code point to
  // one.
  if (c < 0x80)
    return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

const std::vector<std::pair<char32_t, char32_t>> &folded_code_points() {
  // Scans all 0x110000 code points once in ascending order, so the ranges come out sorted and
  // disjoint, with runs of changed code points joined; later calls return the same table.
  static const auto ranges = [] {
    std::vector<std::pair<char32_t, char32_t>> out;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
      if (simple_case_fold(c) == c)
        continue;
      if (!out.empty() && out.back().second + 1 == c)
        out.back().second = c;
      else
        out.emplace_back(c, c);
    }
    return out;
  }();
  return ranges;
}

bool is_identifier_start(char32_t c) {
  if (c < 0x80)
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
}

bool is_identifier_part(char32_t c) {
  if (c < 0x80)
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' ||
           c == '_';
  // Zero width non-joiner and joiner continue identifiers, as in ECMAScript.
  if (c == 0x200C || c == 0x200D)
    return true;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

namespace {

struct IdnaCloser {
  void operator()(UIDNA *p) const { uidna_close(p); }
};

// ICU's IDNA object is immutable once made and safe to share between threads.
const UIDNA *idna() {
  static const std::unique_ptr<UIDNA, IdnaCloser> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA *p = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    // On failure the object stays null, and domain_to_ascii then returns nothing on every call.
    if (U_FAILURE(status))
      p = nullptr;
    return std::unique_ptr<UIDNA, IdnaCloser>(p);
  }();
  return instance.get();
}

} // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  const UIDNA *converter = idna();
  if (converter == nullptr)
    return std::nullopt;
  // Errors that the non-strict settings do not check.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // This size is a first guess. On overflow ICU reports the length it needs, the buffer is remade
  // one byte larger and the conversion runs once more; a second overflow gives nothing.
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t len =
        uidna_nameToASCII_UTF8(converter, domain.data(), static_cast<int32_t>(domain.size()),
                               out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(len) + 1, '\0');
      continue;
    }
    // Any error outside kIgnored rejects the domain; on success only the len bytes written are
    // kept.
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0)
      return std::nullopt;
    out.resize(static_cast<size_t>(len));
    return out;
  }
  return std::nullopt;
}

} // namespace tolvi::url::internal
