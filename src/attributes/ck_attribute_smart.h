// CK_ATTRIBUTE_SMART: an attribute type with an owned byte value, read and
// written as number, boolean, text, nested attribute list or plain bytes.
#ifndef TARNWICK_CK_ATTRIBUTE_SMART_H
#define TARNWICK_CK_ATTRIBUTE_SMART_H

#include <cstddef>
#include <string>
#include <vector>

#include "pkcs11_types.h"

// Lists are spelled as the binding's argument messages name them
// ("std::vector< unsigned char >"): SWIG prints an unqualified vector seen
// through a using-directive that way, and the fully qualified one with its
// allocator.
#ifdef SWIG
using namespace std;
#else
using std::vector;
#endif

class CK_ATTRIBUTE_SMART {
 public:
  CK_ATTRIBUTE_SMART();
#ifndef SWIG
  // Values may be keys: every value an attribute lets go of (destroyed,
  // replaced, assigned over) is wiped first.
  ~CK_ATTRIBUTE_SMART();
  CK_ATTRIBUTE_SMART(const CK_ATTRIBUTE_SMART &other) = default;
  CK_ATTRIBUTE_SMART(CK_ATTRIBUTE_SMART &&other) noexcept = default;
  CK_ATTRIBUTE_SMART &operator=(const CK_ATTRIBUTE_SMART &other);
  CK_ATTRIBUTE_SMART &operator=(CK_ATTRIBUTE_SMART &&other) noexcept;

  // Provider output: copies len bytes from value, or makes len zero bytes
  // when value is null.
  CK_ATTRIBUTE_SMART(CK_ATTRIBUTE_TYPE type, const CK_BYTE *value, CK_ULONG len);
  // Provider output already gathered: takes the bytes over without a copy.
  CK_ATTRIBUTE_SMART(CK_ATTRIBUTE_TYPE type, std::vector<CK_BYTE> &&value);
#endif

  void Reset();
  void ResetValue();
  void Reserve(long len);

  CK_ATTRIBUTE_TYPE GetType() const;
  void SetType(CK_ATTRIBUTE_TYPE attrType);
  long GetLen() const;

  bool IsString() const;
  bool IsBool() const;
  bool IsNum() const;
  bool IsAttributeList() const;
  bool IsBin() const;

  std::string GetString() const;
  void SetString(CK_ATTRIBUTE_TYPE attrType, const char *szValue);
  long GetNum() const;
  void SetNum(CK_ATTRIBUTE_TYPE attrType, CK_ULONG ulValue);
  bool GetBool() const;
  void SetBool(CK_ATTRIBUTE_TYPE attrType, bool bValue);
  void SetList(CK_ATTRIBUTE_TYPE attrType, const vector<CK_ATTRIBUTE_SMART> &val);
  vector<unsigned char> GetBin();
  void SetBin(CK_ATTRIBUTE_TYPE attrType, const vector<unsigned char> &pBin);

#ifndef SWIG
  const vector<CK_BYTE> &value() const { return m_value; }

 private:
  // Sets the type and replaces the value by n bytes from p (which must not
  // point into the value); if the room cannot be allocated it throws and the
  // attribute stays as it was.
  void Replace(CK_ATTRIBUTE_TYPE type, const CK_BYTE *p, size_t n);
  // Zeros the value's bytes; bytes past its size are never left holding data.
  void WipeValue() noexcept;

  CK_ATTRIBUTE_TYPE m_type;
  vector<CK_BYTE> m_value;
#endif
};

#ifndef SWIG
namespace tarnwick {

// A fresh or reset attribute keeps this much room, so that setting a value
// of that size needs no allocation.
constexpr size_t kAttributeReservedBytes = 1024;

// Buffers behind attribute-list images. An image is plain bytes holding raw
// addresses, and scripts can copy those bytes anywhere (GetBin, SetBin,
// templates sent to a provider), so a buffer an image points at is never
// released. Equal contents share one buffer, so building the same templates
// again and again keeps memory flat.
const CK_BYTE *intern_value(const CK_BYTE *data, size_t len);

// True when [p, p + len) lies inside one interned buffer.
bool is_interned(const void *p, size_t len);

// The machine's physical memory in bytes (the largest value when it cannot
// be read). Sizes beyond it are refused before anything is allocated: the
// system would grant them lazily and end the process once they are touched.
unsigned long long physical_memory();

}  // namespace tarnwick
#endif

#endif  // TARNWICK_CK_ATTRIBUTE_SMART_H
