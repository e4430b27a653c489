// Memory hints for large buffers. A page fault per 4 KiB page is a large
// part of the cost of writing a text of a hundred megabytes or more for the
// first time (more so in a virtual machine); backing it with huge pages
// where the system offers them cuts the faults by 512.
//
//   std::string text;
//   text.reserve(big);
//   rt::prefer_huge_pages(text.data(), text.capacity()); // before writing it
#pragma once

#include <cstddef>

namespace tolvi::rt {

// Asks for transparent huge pages over the whole 2 MiB pages inside
// [data, data + size); a hint only, ignored where the system has none.
void prefer_huge_pages(void *data, std::size_t size);

} // namespace tolvi::rt
