/*
 * Holds an attribute as a type code plus an owned byte vector and converts that vector to and from
 * text, numbers, booleans, nested lists and raw bytes. The value setters end in Replace, which
 * stores the new bytes and only then the type, so a failed allocation changes nothing. SetList
 * writes CK_ATTRIBUTE records whose pointers lead into a process-wide pool of byte strings guarded
 * by one mutex. GetNum and GetBool consult the type tables before reading, while GetString and
 * GetBin return the bytes whatever the type.
 */
#include "ck_attribute_smart.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

#include "pkcs11_constants.h"
#include "provider_calls.h"

#ifdef _WIN32
#ifndef NOMINMAX  // MinGW's C++ headers define it already
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr size_t kReservedBytes = tarnwick::kAttributeReservedBytes;

bool in_set(CK_ATTRIBUTE_TYPE type, const CK_ATTRIBUTE_TYPE *set, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (set[i] == type) return true;
  return false;
}

const CK_ATTRIBUTE_TYPE kStringTypes[] = {CKA_LABEL, CKA_APPLICATION};

// A type missing here reads as false through GetBool, and one in none of the four tables counts as
// binary in IsBin.
const CK_ATTRIBUTE_TYPE kBoolTypes[] = {
    CKA_TOKEN,          CKA_PRIVATE,         CKA_TRUSTED,           CKA_SENSITIVE,
    CKA_ENCRYPT,        CKA_DECRYPT,         CKA_WRAP,              CKA_UNWRAP,
    CKA_SIGN,           CKA_SIGN_RECOVER,    CKA_VERIFY,            CKA_VERIFY_RECOVER,
    CKA_DERIVE,         CKA_EXTRACTABLE,     CKA_LOCAL,             CKA_NEVER_EXTRACTABLE,
    CKA_ALWAYS_SENSITIVE, CKA_MODIFIABLE,    CKA_COPYABLE,          CKA_DESTROYABLE,
    CKA_SECONDARY_AUTH, CKA_ALWAYS_AUTHENTICATE, CKA_WRAP_WITH_TRUSTED, CKA_RESET_ON_INIT,
    CKA_HAS_RESET};

const CK_ATTRIBUTE_TYPE kNumTypes[] = {
    CKA_CLASS,      CKA_CERTIFICATE_TYPE, CKA_KEY_TYPE,          CKA_MODULUS_BITS,
    CKA_VALUE_BITS, CKA_VALUE_LEN,        CKA_KEY_GEN_MECHANISM, CKA_HW_FEATURE_TYPE};

const CK_ATTRIBUTE_TYPE kAttributeListTypes[] = {CKA_WRAP_TEMPLATE, CKA_UNWRAP_TEMPLATE};

template <size_t N>
bool in_set(CK_ATTRIBUTE_TYPE type, const CK_ATTRIBUTE_TYPE (&set)[N]) {
  return in_set(type, set, N);
}

// The strings own the bytes and extents indexes them by address. Set elements stay put when the
// table rehashes and nothing is erased, so the addresses handed out remain valid.
struct InternPool {
  std::mutex lock;
  std::unordered_set<std::string> values;
  std::map<const CK_BYTE *, size_t> extents;  // start address -> length
};

InternPool &pool() {
  static InternPool *p = new InternPool();  // lives for the process, never destroyed
  return *p;
}

}  // namespace

namespace tarnwick {

const CK_BYTE *intern_value(const CK_BYTE *data, size_t len) {
  if (len == 0) return nullptr;
  InternPool &p = pool();
  std::lock_guard<std::mutex> guard(p.lock);
  auto it = p.values.emplace(reinterpret_cast<const char *>(data), len).first;
  const CK_BYTE *start = reinterpret_cast<const CK_BYTE *>(it->data());
  // Does nothing for a start address already recorded, which is the case when equal contents were
  // interned before.
  p.extents.emplace(start, len);
  return start;
}

// With a 16-byte buffer at address 1000, a query for 1010 and length 6 gives offset 10 and passes,
// since 6 <= 16 - 10; length 7 fails.
bool is_interned(const void *ptr, size_t len) {
  const CK_BYTE *q = static_cast<const CK_BYTE *>(ptr);
  InternPool &p = pool();
  std::lock_guard<std::mutex> guard(p.lock);
  auto it = p.extents.upper_bound(q);
  if (it == p.extents.begin()) return false;
  --it;
  size_t offset = static_cast<size_t>(q - it->first);
  // Testing the offset first keeps the subtraction from wrapping, and no sum of offset and len is
  // formed that could overflow.
  return offset <= it->second && len <= it->second - offset;
}

namespace {

unsigned long long read_physical_memory() {
#ifdef _WIN32
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return ~0ULL;
  return status.ullTotalPhys;
#else
  long pages = sysconf(_SC_PHYS_PAGES);
  long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return ~0ULL;
  // Widened before multiplying: 2097152 pages of 4096 bytes are 2^33, too much for a 32-bit long.
  return static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page_size);
#endif
}

}  // namespace

unsigned long long physical_memory() {
  // Read once: every count a script passes is checked against it, reading
  // it is a system call, and it does not change while the process runs.
  static const unsigned long long bytes = read_physical_memory();
  return bytes;
}

}  // namespace tarnwick

CK_ATTRIBUTE_SMART::CK_ATTRIBUTE_SMART() : m_type(0) { m_value.reserve(kReservedBytes); }

CK_ATTRIBUTE_SMART::~CK_ATTRIBUTE_SMART() { WipeValue(); }

CK_ATTRIBUTE_SMART &CK_ATTRIBUTE_SMART::operator=(const CK_ATTRIBUTE_SMART &other) {
  if (this != &other) Replace(other.m_type, other.m_value.data(), other.m_value.size());
  return *this;
}

CK_ATTRIBUTE_SMART &CK_ATTRIBUTE_SMART::operator=(CK_ATTRIBUTE_SMART &&other) noexcept {
  if (this != &other) {
    // WipeValue covers size() bytes, so it has to run before clear() sets the size to zero. The
    // other attribute ends up empty but keeps its type.
    WipeValue();
    m_value.clear();
    m_value.swap(other.m_value);  // other keeps the old (zeroed) storage
    m_type = other.m_type;
  }
  return *this;
}

void CK_ATTRIBUTE_SMART::WipeValue() noexcept { tarnwick::wipe(m_value.data(), m_value.size()); }

CK_ATTRIBUTE_SMART::CK_ATTRIBUTE_SMART(CK_ATTRIBUTE_TYPE type, const CK_BYTE *value, CK_ULONG len)
    : m_type(type) {
  if (value)
    m_value.assign(value, value + len);
  else
    m_value.assign(len, 0);
}

// The adopted vector may have less than kReservedBytes of room; the next Replace then moves the
// value to a new buffer.
CK_ATTRIBUTE_SMART::CK_ATTRIBUTE_SMART(CK_ATTRIBUTE_TYPE type, std::vector<CK_BYTE> &&value)
    : m_type(type), m_value(std::move(value)) {}

void CK_ATTRIBUTE_SMART::Reset() {
  ResetValue();
  m_type = 0;
}

void CK_ATTRIBUTE_SMART::ResetValue() {
  WipeValue();
  m_value.clear();
  if (m_value.capacity() < kReservedBytes) {
    // Growing the room may fail; the value is already empty then, which is
    // what was asked, so a failed reservation is not an error.
    try {
      m_value.reserve(kReservedBytes);
    } catch (const std::bad_alloc &) {
    }
  }
}

// Sets the length as well as the room: Reserve(16) leaves 16 zero bytes and GetLen() returns 16.
// The type is kept.
void CK_ATTRIBUTE_SMART::Reserve(long len) {
  if (len < 0) throw std::invalid_argument("Reserve: the size must not be negative");
  const size_t n = static_cast<size_t>(len);
  if (n > tarnwick::physical_memory()) throw std::bad_alloc();
  if (n <= m_value.capacity()) {
    WipeValue();
    m_value.assign(n, 0);
  } else {
    std::vector<CK_BYTE> fresh(n, 0);  // may throw; the attribute stays as it was
    WipeValue();
    m_value.swap(fresh);
  }
}

CK_ATTRIBUTE_TYPE CK_ATTRIBUTE_SMART::GetType() const { return m_type; }
void CK_ATTRIBUTE_SMART::SetType(CK_ATTRIBUTE_TYPE attrType) { m_type = attrType; }
long CK_ATTRIBUTE_SMART::GetLen() const { return static_cast<long>(m_value.size()); }

bool CK_ATTRIBUTE_SMART::IsString() const { return in_set(m_type, kStringTypes); }
bool CK_ATTRIBUTE_SMART::IsBool() const { return in_set(m_type, kBoolTypes); }
bool CK_ATTRIBUTE_SMART::IsNum() const { return in_set(m_type, kNumTypes); }
bool CK_ATTRIBUTE_SMART::IsAttributeList() const { return in_set(m_type, kAttributeListTypes); }
bool CK_ATTRIBUTE_SMART::IsBin() const {
  return !IsString() && !IsBool() && !IsNum() && !IsAttributeList();
}

std::string CK_ATTRIBUTE_SMART::GetString() const {
  return std::string(m_value.begin(), m_value.end());
}

// A null pointer stores an empty value. Text ends at its first zero byte here, whereas GetString
// returns the full stored length, embedded zeros included.
void CK_ATTRIBUTE_SMART::SetString(CK_ATTRIBUTE_TYPE attrType, const char *szValue) {
  Replace(attrType, reinterpret_cast<const CK_BYTE *>(szValue), szValue ? std::strlen(szValue) : 0);
}

// Returns 0 for a non-numeric type or a value of the wrong size, so 0 alone does not prove a
// stored zero.
long CK_ATTRIBUTE_SMART::GetNum() const {
  if (!IsNum() || m_value.size() != sizeof(CK_ULONG)) return 0;
  CK_ULONG v;
  std::memcpy(&v, m_value.data(), sizeof v);
  return static_cast<long>(v);
}

void CK_ATTRIBUTE_SMART::SetNum(CK_ATTRIBUTE_TYPE attrType, CK_ULONG ulValue) {
  Replace(attrType, reinterpret_cast<const CK_BYTE *>(&ulValue), sizeof ulValue);
}

bool CK_ATTRIBUTE_SMART::GetBool() const {
  return IsBool() && m_value.size() == sizeof(CK_BBOOL) && m_value[0] != 0;
}

void CK_ATTRIBUTE_SMART::SetBool(CK_ATTRIBUTE_TYPE attrType, bool bValue) {
  const CK_BBOOL flag = bValue ? CK_TRUE : CK_FALSE;
  Replace(attrType, &flag, sizeof flag);
}

void CK_ATTRIBUTE_SMART::SetList(CK_ATTRIBUTE_TYPE attrType,
                                 const std::vector<CK_ATTRIBUTE_SMART> &val) {
  // Build the image first: a failed allocation leaves the attribute as it was.
  std::vector<CK_BYTE> image(val.size() * sizeof(CK_ATTRIBUTE));
  for (size_t i = 0; i < val.size(); ++i) {
    const std::vector<CK_BYTE> &v = val[i].m_value;
    CK_ATTRIBUTE record;
    record.type = val[i].m_type;
    // An empty value gets a null pointer and length 0. The buffer is shared by equal values, so
    // nothing may write through this pointer.
    record.pValue = const_cast<CK_BYTE *>(tarnwick::intern_value(v.data(), v.size()));
    record.ulValueLen = static_cast<CK_ULONG>(v.size());
    std::memcpy(image.data() + i * sizeof record, &record, sizeof record);
  }
  Replace(attrType, image.data(), image.size());
}

std::vector<unsigned char> CK_ATTRIBUTE_SMART::GetBin() { return m_value; }

void CK_ATTRIBUTE_SMART::SetBin(CK_ATTRIBUTE_TYPE attrType, const vector<unsigned char> &pBin) {
  Replace(attrType, pBin.data(), pBin.size());
}

void CK_ATTRIBUTE_SMART::Replace(CK_ATTRIBUTE_TYPE type, const CK_BYTE *p, size_t n) {
  // A vector with less than the standard room takes the other branch even when n fits, so that it
  // gains the room.
  if (n <= m_value.capacity() && m_value.capacity() >= kReservedBytes) {
    // Fits the room: no allocation. A shorter value must not leave the old
    // one's tail behind in the room.
    if (n < m_value.size()) WipeValue();
    m_value.assign(p, p + n);
  } else {
    vector<CK_BYTE> fresh;
    try {
      fresh.reserve(n > kReservedBytes ? n : kReservedBytes);
    } catch (const std::bad_alloc &) {
      fresh.reserve(n);  // the exact size may still fit; if not, nothing changed
    }
    // An empty value may come with a null p, so nothing is copied for it.
    if (n) fresh.assign(p, p + n);
    WipeValue();
    m_value.swap(fresh);
  }
  m_type = type;
}
