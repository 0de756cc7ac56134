// The small tree of JSON values that the JSON parser builds, with exact source
// ranges. Read by the JSON body, expression and navigation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qcf/range.h"
#include "value/value.h"

namespace qcfjson {

enum class nodeKind { kObject, kArray, kString, kNumber, kBoolean, kNull, kInvalid };

// One JSON value. The start range of an object or array is its opening
// bracket; of the others, the whole value.
class node {
 public:
  virtual ~node() = default;
  virtual nodeKind Kind() const = 0;
  virtual qcf::Range Range() const = 0;
  virtual qcf::Range StartRange() const { return Range(); }
};
using nodePtr = std::shared_ptr<const node>;

// One property of an object; its range runs from the name to the end of the value.
struct objectAttr {
  std::string Name;  // decoded
  nodePtr Value;
  qcf::Range NameRange;

  qcf::Range Range() const { return qcf::RangeBetween(NameRange, Value->Range()); }
};
using objectAttrPtr = std::shared_ptr<const objectAttr>;

class objectVal final : public node {
 public:
  std::vector<objectAttrPtr> Attrs;  // source order, duplicates kept
  qcf::Range SrcRange;
  qcf::Range OpenRange;
  qcf::Range CloseRange;

  nodeKind Kind() const override { return nodeKind::kObject; }
  qcf::Range Range() const override { return SrcRange; }
  qcf::Range StartRange() const override { return OpenRange; }
};

class arrayVal final : public node {
 public:
  std::vector<nodePtr> Values;
  qcf::Range SrcRange;
  qcf::Range OpenRange;

  nodeKind Kind() const override { return nodeKind::kArray; }
  qcf::Range Range() const override { return SrcRange; }
  qcf::Range StartRange() const override { return OpenRange; }
};

class stringVal final : public node {
 public:
  std::string Value;  // decoded
  qcf::Range SrcRange;  // quotes included

  nodeKind Kind() const override { return nodeKind::kString; }
  qcf::Range Range() const override { return SrcRange; }
};

class numberVal final : public node {
 public:
  value::Value Value;  // a known number
  qcf::Range SrcRange;

  nodeKind Kind() const override { return nodeKind::kNumber; }
  qcf::Range Range() const override { return SrcRange; }
};

class booleanVal final : public node {
 public:
  bool Value = false;
  qcf::Range SrcRange;

  nodeKind Kind() const override { return nodeKind::kBoolean; }
  qcf::Range Range() const override { return SrcRange; }
};

class nullVal final : public node {
 public:
  qcf::Range SrcRange;

  nodeKind Kind() const override { return nodeKind::kNull; }
  qcf::Range Range() const override { return SrcRange; }
};

// Stands in where a value could not be parsed.
class invalidVal final : public node {
 public:
  qcf::Range SrcRange;

  nodeKind Kind() const override { return nodeKind::kInvalid; }
  qcf::Range Range() const override { return SrcRange; }
};

// Downcasts by kind; null when `n` is of another kind.
inline const objectVal* asObject(const node* n) {
  return n && n->Kind() == nodeKind::kObject ? static_cast<const objectVal*>(n) : nullptr;
}
inline const arrayVal* asArray(const node* n) {
  return n && n->Kind() == nodeKind::kArray ? static_cast<const arrayVal*>(n) : nullptr;
}
inline const stringVal* asString(const node* n) {
  return n && n->Kind() == nodeKind::kString ? static_cast<const stringVal*>(n) : nullptr;
}

}  // namespace qcfjson
