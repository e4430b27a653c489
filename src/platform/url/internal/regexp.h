// ECMAScript regular expressions (with the "v" flag, as URL patterns compile
// them) read into the URL pattern matcher's nodes. What the language refuses
// is refused here; the few valid forms the matcher has no use for (property
// escapes, named groups, look-behind, set operations and strings in classes)
// are refused as not supported. The modifiers "(?ims-ims:...)" are read, with
// "i" comparing code points by their simple case folding as "v" mode does. Reading is linear in the
// length and bounded in nesting, so no text can make compiling a pattern slow.
#pragma once

#include "base/result.h"
#include "platform/url/internal/matcher.h"

#include <string_view>

namespace tolvi::url::internal {

// `source` is one regexp group of a pattern; the whole pattern has
// `group_count` groups, which "\1" and the like may name. The error reads
// after "the regular expression (...) ", e.g. "is not valid: nothing to repeat".
Result<Node> parse_regexp(std::string_view source, size_t group_count);

} // namespace tolvi::url::internal
