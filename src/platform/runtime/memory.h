// Hints to the kernel about large buffers. A buffer of some hundred
// megabytes that is written once, front to back (the text of a whole Inbox
// file), otherwise costs a page fault for every 4 KiB on its first touch.
//
//   text.reserve(n);
//   rt::prefer_huge_pages(text.data(), text.capacity());
#pragma once

#include <cstddef>

namespace tolvi::rt {

// Asks that the 2 MiB-aligned stretches inside [data, data + size) be backed
// by huge pages when they are first touched. Only a hint: nothing changes
// where the system does not offer them, and a small buffer is left alone.
void prefer_huge_pages(void *data, std::size_t size);

} // namespace tolvi::rt
