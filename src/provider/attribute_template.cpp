#include "attribute_template.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "pkcs11_constants.h"

namespace tarnwick {

// What was sent for one record: its buffer (in the template's scratch
// storage), and for an attribute-list image the nested records (which point
// into their own nodes' buffers).
struct AttributeTemplate::Node {
  CK_BYTE *buffer = nullptr;
  CK_ULONG sent = 0;
  std::vector<std::unique_ptr<Node>> nested;  // empty unless the value is an image
  bool image = false;
};

namespace {

// CKA_ALLOWED_MECHANISMS has the array flag but holds mechanism types.
bool may_hold_image(CK_ATTRIBUTE_TYPE type) {
  return (type & CKF_ARRAY_ATTRIBUTE) && type != CKA_ALLOWED_MECHANISMS;
}

// An image this module can follow: whole records whose pointers are null or
// lie in buffers the module owns. Anything else (bytes a script set itself)
// is sent as plain bytes and never dereferenced.
bool is_followable_image(const CK_BYTE *value, size_t len) {
  if (len == 0 || len % sizeof(CK_ATTRIBUTE) != 0) return false;
  for (size_t off = 0; off < len; off += sizeof(CK_ATTRIBUTE)) {
    CK_ATTRIBUTE r;
    std::memcpy(&r, value + off, sizeof r);
    if (!r.pValue) {
      if (r.ulValueLen != 0) return false;
      continue;
    }
    if (!is_interned(r.pValue, r.ulValueLen)) return false;
  }
  return true;
}

// Images nested deeper than this are sent as they are: their pointers lie in
// the intern pool, which is never released, so they stay valid anyway. The
// limit only keeps a pathological script from exhausting the stack.
constexpr int kMaxCopiedDepth = 32;

// Whether the build follows this value as an image and copies what its
// records point to as well.
bool follows(CK_ATTRIBUTE_TYPE type, const CK_BYTE *value, size_t len, int depth) {
  return depth < kMaxCopiedDepth && may_hold_image(type) && is_followable_image(value, len);
}

// Every buffer starts at the alignment operator new would give it, since
// providers may read numbers and records in place.
constexpr size_t kBufferAlignment = alignof(std::max_align_t);
size_t aligned(size_t n) { return (n + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment; }

// The scratch bytes one value takes: its own copy and, for an image the
// build follows, the copies of its nested values.
size_t copied_size(CK_ATTRIBUTE_TYPE type, const CK_BYTE *value, size_t len, int depth) {
  if (len == 0) return 0;
  size_t total = aligned(len);
  if (follows(type, value, len, depth)) {
    for (size_t off = 0; off < len; off += sizeof(CK_ATTRIBUTE)) {
      CK_ATTRIBUTE inner;
      std::memcpy(&inner, value + off, sizeof inner);
      total += copied_size(inner.type, static_cast<const CK_BYTE *>(inner.pValue), inner.ulValueLen, depth + 1);
    }
  }
  return total;
}

size_t copied_size(const std::vector<CK_ATTRIBUTE_SMART> &attributes) {
  size_t total = 0;
  for (const CK_ATTRIBUTE_SMART &a : attributes) {
    total += copied_size(a.GetType(), a.value().data(), a.value().size(), 0);
  }
  return total;
}

// Copies a value to the end of the scratch storage, whose room was sized by
// copied_size, so that appending never moves the buffers handed out before.
CK_BYTE *append_copy(std::vector<unsigned char> &values, const CK_BYTE *value, size_t len) {
  const size_t at = values.size();
  values.insert(values.end(), value, value + len);
  values.resize(at + aligned(len));
  return values.data() + at;
}

std::unique_ptr<AttributeTemplate::Node> build_node(std::vector<unsigned char> &values, CK_ATTRIBUTE_TYPE type,
                                                    const CK_BYTE *value, size_t len, CK_ATTRIBUTE &record,
                                                    int depth) {
  auto node = std::make_unique<AttributeTemplate::Node>();
  record.type = type;
  record.ulValueLen = static_cast<CK_ULONG>(len);
  record.pValue = nullptr;
  node->sent = static_cast<CK_ULONG>(len);
  if (len == 0) return node;
  node->buffer = append_copy(values, value, len);
  record.pValue = node->buffer;
  if (follows(type, value, len, depth)) {
    node->image = true;
    CK_ATTRIBUTE *inner = reinterpret_cast<CK_ATTRIBUTE *>(node->buffer);
    for (size_t i = 0; i < len / sizeof(CK_ATTRIBUTE); ++i) {
      CK_ATTRIBUTE original = inner[i];
      node->nested.push_back(build_node(values, original.type, static_cast<const CK_BYTE *>(original.pValue),
                                        original.ulValueLen, inner[i], depth + 1));
    }
  }
  return node;
}

// The value one record came back with: L bytes of what the provider wrote,
// or L zero bytes when nothing (or too little) was sent. An image is rebuilt
// so that its pointers refer to module-owned buffers again, never to the
// call's buffers, which are released next.
std::vector<CK_BYTE> value_after_call(const AttributeTemplate::Node &node,
                                      const CK_ATTRIBUTE &record) {
  const CK_ULONG len = record.ulValueLen;
  const bool readable = node.buffer && record.pValue == node.buffer && len <= node.sent;
  if (!readable) return std::vector<CK_BYTE>(len, 0);
  const CK_BYTE *bytes = node.buffer;
  std::vector<CK_BYTE> value(bytes, bytes + len);
  if (!node.image) return value;
  const size_t n = len / sizeof(CK_ATTRIBUTE);
  for (size_t i = 0; i < n && i < node.nested.size(); ++i) {
    CK_ATTRIBUTE inner;
    std::memcpy(&inner, value.data() + i * sizeof inner, sizeof inner);
    if (inner.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
      inner.pValue = nullptr;
    } else {
      std::vector<CK_BYTE> v = value_after_call(*node.nested[i], inner);
      inner.pValue = const_cast<CK_BYTE *>(intern_value(v.data(), v.size()));
      inner.ulValueLen = static_cast<CK_ULONG>(v.size());
    }
    std::memcpy(value.data() + i * sizeof inner, &inner, sizeof inner);
  }
  return value;
}

}  // namespace

AttributeTemplate::AttributeTemplate(const std::vector<CK_ATTRIBUTE_SMART> &attributes)
    : m_values(copied_size(attributes)), m_records(attributes.size()) {
  m_nodes.reserve(attributes.size());
  for (size_t i = 0; i < attributes.size(); ++i) {
    const std::vector<CK_BYTE> &v = attributes[i].value();
    m_nodes.push_back(build_node(m_values.bytes(), attributes[i].GetType(), v.data(), v.size(), m_records[i], 0));
  }
}

AttributeTemplate::~AttributeTemplate() {}

void AttributeTemplate::read_back(std::vector<CK_ATTRIBUTE_SMART> &attributes) const {
  // Every new value is made before the list changes, so that a length too
  // large to allocate leaves the whole list as it was.
  const size_t n = std::min(m_records.size(), attributes.size());
  std::vector<CK_ATTRIBUTE_SMART> fresh;
  fresh.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const CK_ATTRIBUTE &record = m_records[i];
    if (record.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
      fresh.emplace_back(record.type, nullptr, 0);  // placeholder; the entry is emptied below
      continue;
    }
    fresh.emplace_back(record.type, value_after_call(*m_nodes[i], record));
  }
  for (size_t i = 0; i < n; ++i) {
    if (m_records[i].ulValueLen == CK_UNAVAILABLE_INFORMATION) {
      attributes[i].ResetValue();
    } else {
      attributes[i] = std::move(fresh[i]);
    }
  }
}

}  // namespace tarnwick
