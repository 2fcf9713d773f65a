// The template conversion: an attribute list turned into a CK_ATTRIBUTE
// array for one provider call, released afterwards, and read back into the
// list after C_GetAttributeValue.
#ifndef TARNWICK_ATTRIBUTE_TEMPLATE_H
#define TARNWICK_ATTRIBUTE_TEMPLATE_H

#include <memory>
#include <vector>

#include "ck_attribute_smart.h"
#include "pkcs11_types.h"
#include "scratch.h"

namespace tarnwick {

class AttributeTemplate {
 public:
  // Build: copies every value, nested attribute-list images included, into
  // buffers owned by this object, all in one piece of scratch storage that
  // is wiped when the object goes. An empty list gives a null array.
  explicit AttributeTemplate(const std::vector<CK_ATTRIBUTE_SMART> &attributes);
  // Release: exactly once, whatever the provider answered.
  ~AttributeTemplate();
  AttributeTemplate(const AttributeTemplate &) = delete;
  AttributeTemplate &operator=(const AttributeTemplate &) = delete;

  CK_ATTRIBUTE *data() { return m_records.empty() ? nullptr : m_records.data(); }
  CK_ULONG count() const { return static_cast<CK_ULONG>(m_records.size()); }

  // Read-back: rewrites every entry of the list from the lengths the
  // provider left. Never reads past a buffer that was sent.
  void read_back(std::vector<CK_ATTRIBUTE_SMART> &attributes) const;

  struct Node;

 private:
  ScratchBytes m_values;  // every buffer the records point to
  std::vector<CK_ATTRIBUTE> m_records;
  std::vector<std::unique_ptr<Node>> m_nodes;  // one per record
};

}  // namespace tarnwick

#endif  // TARNWICK_ATTRIBUTE_TEMPLATE_H
