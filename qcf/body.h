// Body, Attribute, Block and schemas: the structural interfaces of a parsed
// configuration file, implemented by both syntaxes and consumed by the engine.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qcf/diagnostic.h"
#include "qcf/expression.h"
#include "qcf/range.h"

namespace qcf {

class Body;
using BodyPtr = std::shared_ptr<const Body>;

struct Attribute {
  std::string Name;
  ExpressionPtr Expr;
  qcf::Range Range;      // from the name to the end of the expression
  qcf::Range NameRange;
};
using AttributePtr = std::shared_ptr<const Attribute>;
using Attributes = std::map<std::string, AttributePtr>;

struct Block {
  std::string Type;
  std::vector<std::string> Labels;
  BodyPtr Body;
  qcf::Range DefRange;  // type keyword to the end of the last label
  qcf::Range TypeRange;
  std::vector<qcf::Range> LabelRanges;
};
using BlockPtr = std::shared_ptr<const Block>;

// Blocks in source order.
class Blocks : public std::vector<BlockPtr> {
 public:
  using std::vector<BlockPtr>::vector;
  Blocks OfType(std::string_view type) const;
  std::map<std::string, Blocks> ByType() const;
};

struct AttributeSchema {
  std::string Name;
  bool Required = false;
};

struct BlockHeaderSchema {
  std::string Type;
  std::vector<std::string> LabelNames;
};

struct BodySchema {
  std::vector<AttributeSchema> Attributes;
  std::vector<BlockHeaderSchema> Blocks;
};

struct BodyContent {
  qcf::Attributes Attributes;
  qcf::Blocks Blocks;
  qcf::Range MissingItemRange;
};

struct PartialContentResult {
  BodyContent Content;
  BodyPtr Remain;
  Diagnostics Diags;
};

class Body {
 public:
  virtual ~Body() = default;
  virtual std::pair<BodyContent, Diagnostics> Content(const BodySchema& schema) const = 0;
  virtual std::pair<Attributes, Diagnostics> JustAttributes() const = 0;
  virtual Range MissingItemRange() const = 0;
  virtual PartialContentResult PartialContent(const BodySchema& schema) const = 0;
};

// A navigation helper that a syntax attaches to its files.
class FileNavigation {
 public:
  virtual ~FileNavigation() = default;
};

// Navigation that can name the top-level block around a byte offset.
class ContextStringer {
 public:
  virtual ~ContextStringer() = default;
  virtual std::string ContextString(int byteOffset) const = 0;
};

// One parsed file.
struct File {
  BodyPtr Body;
  std::string Bytes;  // the complete source, kept for snippets
  std::shared_ptr<const FileNavigation> Nav;
};
using FilePtr = std::shared_ptr<const File>;

}  // namespace qcf
