// The structural syntax tree of a native-syntax file (bodies, attributes,
// blocks) and its Body implementation. Built by the parser, read through qcf::Body.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qcf/body.h"
#include "qcf/qcfsyntax/node.h"

namespace qcfsyntax {

class Body;
using BodyPtr = std::shared_ptr<const Body>;

struct Attribute {
  std::string Name;
  NodePtr Expr;
  qcf::Range SrcRange;  // from the name to the end of the expression
  qcf::Range NameRange;
  qcf::Range EqualsRange;

  qcf::Range Range() const { return SrcRange; }
  qcf::AttributePtr AsQCFAttribute() const;
};
using AttributePtr = std::shared_ptr<const Attribute>;

struct Block {
  std::string Type;
  std::vector<std::string> Labels;
  BodyPtr Body;  // never null
  qcf::Range TypeRange;
  std::vector<qcf::Range> LabelRanges;
  qcf::Range OpenBraceRange;
  qcf::Range CloseBraceRange;

  // From the type keyword to the closing brace.
  qcf::Range Range() const { return qcf::RangeBetween(TypeRange, CloseBraceRange); }
  // From the type keyword to the end of the last label.
  qcf::Range DefRange() const;
  qcf::BlockPtr AsQCFBlock() const;
};
using BlockPtr = std::shared_ptr<const Block>;

class Body : public qcf::Body, public std::enable_shared_from_this<Body> {
 public:
  std::map<std::string, AttributePtr> Attributes;
  std::vector<BlockPtr> Blocks;
  qcf::Range SrcRange;
  qcf::Range EndRange;  // empty, at the end of the closing token

  std::pair<qcf::BodyContent, qcf::Diagnostics> Content(const qcf::BodySchema& schema) const override;
  std::pair<qcf::Attributes, qcf::Diagnostics> JustAttributes() const override;
  qcf::Range MissingItemRange() const override;
  qcf::PartialContentResult PartialContent(const qcf::BodySchema& schema) const override;

  qcf::Range Range() const { return SrcRange; }

 private:
  // Items already taken by an earlier PartialContent.
  std::set<std::string> hiddenAttrs_;
  std::set<std::string> hiddenBlocks_;
};

// Names the top-level block around a byte offset, for diagnostic snippets.
class Navigation : public qcf::FileNavigation, public qcf::ContextStringer {
 public:
  explicit Navigation(BodyPtr root) : root_(std::move(root)) {}
  // "type" or `type "label1" "label2"`; "" outside every top-level block.
  std::string ContextString(int byteOffset) const override;
  // The DefRange of that block, or a zero range.
  qcf::Range ContextDefRange(int byteOffset) const;

 private:
  const Block* blockAt(int byteOffset) const;
  BodyPtr root_;
};

}  // namespace qcfsyntax
