// The JSON body: decodes a JSON object (or array of objects) against a schema,
// deciding only then which properties are attributes and which are blocks.
// Used through qcf::Body by every consumer of parsed policy files.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "qcf/body.h"
#include "qcf/qcfjson/node.h"

namespace qcfjson {

class body final : public qcf::Body {
 public:
  // `val` is an object, an array of objects or null (checked when read).
  explicit body(nodePtr val, std::shared_ptr<const std::set<std::string>> hiddenAttrs = nullptr)
      : val_(std::move(val)), hiddenAttrs_(std::move(hiddenAttrs)) {}

  std::pair<qcf::BodyContent, qcf::Diagnostics> Content(const qcf::BodySchema& schema) const override;
  std::pair<qcf::Attributes, qcf::Diagnostics> JustAttributes() const override;
  // An object's closing brace, an array's opening bracket, else the value's start.
  qcf::Range MissingItemRange() const override;
  qcf::PartialContentResult PartialContent(const qcf::BodySchema& schema) const override;

 private:
  bool isHidden(const std::string& name) const { return hiddenAttrs_ && hiddenAttrs_->count(name) > 0; }

  nodePtr val_;
  // Property names consumed by an earlier PartialContent; may be null.
  std::shared_ptr<const std::set<std::string>> hiddenAttrs_;
};

}  // namespace qcfjson
