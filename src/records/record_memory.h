// Allocation of the PKCS #11 records that scripts create.
#ifndef TARNWICK_RECORD_MEMORY_H
#define TARNWICK_RECORD_MEMORY_H

#include <cstring>
#include <type_traits>

namespace tarnwick {

// A new record with every byte zero, padding included: value-initialisation
// may leave padding as the allocator found it, and a script that reads the
// record's raw bytes must see zeros. Released with delete.
template <class Record>
Record *new_zeroed() {
  static_assert(std::is_trivial<Record>::value, "records are plain C structures");
  Record *record = new Record;
  std::memset(static_cast<void *>(record), 0, sizeof *record);
  return record;
}

}  // namespace tarnwick

#endif  // TARNWICK_RECORD_MEMORY_H
