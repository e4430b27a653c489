// The one result type of the program: a value, or one sentence for the user.
//
// Commands and the pieces below them never throw across their boundary; they
// return Result<T>. The error text is what the page finally sees, so it is
// written for the user (or is a platform facility's own message, unchanged).
//
//   Result<std::string> r = read_something();
//   if (!r) return fail(r.error()); // an error is passed up with fail() too
#pragma once

#include <expected>
#include <string>

namespace tolvi {

template <class T> using Result = std::expected<T, std::string>;

// The error side, new or passed up: `return fail("File not found.");`
inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

} // namespace tolvi
