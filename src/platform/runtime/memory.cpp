/*
 * Rounds the start up and the end down to 2 MiB boundaries and advises only the whole huge pages
 * between them; a range holding none makes no call.
 */
#include "platform/runtime/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace tolvi::rt {

void prefer_huge_pages(void *data, std::size_t size) {
  constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
  auto begin = reinterpret_cast<std::uintptr_t>(data);
  std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  std::uintptr_t last = (begin + size) & ~(kHuge - 1);
  if (last > first)
    ::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
}

} // namespace tolvi::rt
