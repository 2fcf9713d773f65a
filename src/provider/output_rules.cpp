/*
 * Resizes a byte list in place when its capacity allows, otherwise through new storage.
 */
#include "output_rules.h"

namespace tarnwick {

void resize_wiping(std::vector<unsigned char> &list, std::size_t size) {
  if (size <= list.capacity()) {
    if (size < list.size()) {
      shrink_wiping(list, size);
    } else {
      list.resize(size);
    }
    return;
  }
  std::vector<unsigned char> grown;
  grown.reserve(size);
  grown.assign(list.begin(), list.end());
  grown.resize(size);
  // Must precede the swap: afterwards grown owns this storage and frees it.
  wipe(list.data(), list.size());
  list.swap(grown);
}

}  // namespace tarnwick
