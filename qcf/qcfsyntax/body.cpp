/*
 * Matches a parsed body against a schema and turns its attributes and blocks into their qcf forms.
 * PartialContent takes what the schema names and returns a remaining body with the same items, in
 * which the names already handled are hidden. Content builds on it and reports whatever is still
 * visible in that remainder as unsupported. JustAttributes honours the same hidden names, so it
 * can also be called on a remainder. Navigation works apart from schemas and finds the block of
 * the root body around a byte offset.
 */
#include "qcf/qcfsyntax/body.h"

#include <algorithm>

#include "qcf/didyoumean.h"
#include "qcf/qcfsyntax/messages.h"
#include "common/textfmt.h"

namespace qcfsyntax {
namespace {

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  return out;
}

// Attributes in source order, for reports that should read top to bottom.
std::vector<AttributePtr> inSourceOrder(const std::map<std::string, AttributePtr>& attrs) {
  // The map iterates by name, so the order has to be restored from positions. For "b = 1" on the
  // first line and "a = 2" on the second, the map gives a, b; the names start at bytes 6 and 0, so
  // the result is b, a.
  std::vector<AttributePtr> out;
  out.reserve(attrs.size());
  for (const auto& [name, attr] : attrs) out.push_back(attr);
  std::sort(out.begin(), out.end(),
            [](const AttributePtr& a, const AttributePtr& b) { return a->NameRange.Start.Byte < b->NameRange.Start.Byte; });
  return out;
}

}  // namespace

qcf::AttributePtr Attribute::AsQCFAttribute() const {
  auto a = std::make_shared<qcf::Attribute>();
  a->Name = Name;
  a->Expr = Expr;
  a->Range = SrcRange;
  a->NameRange = NameRange;
  return a;
}

qcf::Range Block::DefRange() const {
  // Without labels there is no last label range to extend to, and back() on an empty vector would
  // be undefined.
  if (LabelRanges.empty()) return TypeRange;
  return qcf::RangeBetween(TypeRange, LabelRanges.back());
}

qcf::BlockPtr Block::AsQCFBlock() const {
  auto b = std::make_shared<qcf::Block>();
  b->Type = Type;
  b->Labels = Labels;
  b->Body = Body;
  b->DefRange = DefRange();
  b->TypeRange = TypeRange;
  b->LabelRanges = LabelRanges;
  return b;
}

qcf::Range Body::MissingItemRange() const {
  // An empty range at the start of the body: something absent has no position of its own to point
  // at.
  return qcf::Range{SrcRange.Filename, SrcRange.Start, SrcRange.Start};
}

qcf::PartialContentResult Body::PartialContent(const qcf::BodySchema& schema) const {
  qcf::PartialContentResult result;
  // Work on copies, since this body is const and must give the same answer when asked again. Names
  // hidden by earlier calls carry over into the remainder.
  std::set<std::string> hiddenAttrs = hiddenAttrs_;
  std::set<std::string> hiddenBlocks = hiddenBlocks_;
  result.Content.MissingItemRange = MissingItemRange();

  for (const auto& attrSchema : schema.Attributes) {
    auto it = Attributes.find(attrSchema.Name);
    // An attribute hidden by an earlier call counts as missing, so requiring it again gives an
    // error even though it is in the source.
    if (it == Attributes.end() || hiddenAttrs.count(attrSchema.Name) > 0) {
      if (attrSchema.Required) {
        result.Diags.Append(qcf::NewError(std::string(msg::kMissingRequiredArg.summary),
                                          common::Sprintf(msg::kMissingRequiredArg.detail, attrSchema.Name),
                                          MissingItemRange()));
      }
      continue;
    }
    hiddenAttrs.insert(attrSchema.Name);
    result.Content.Attributes[attrSchema.Name] = it->second->AsQCFAttribute();
  }

  for (const auto& block : Blocks) {
    // Hidden types are skipped silently, as are types the schema does not name; the latter stay
    // visible in the remainder for a later schema or for Content to report.
    if (hiddenBlocks.count(block->Type) > 0) continue;
    auto schemaIt = std::find_if(schema.Blocks.begin(), schema.Blocks.end(),
                                 [&](const qcf::BlockHeaderSchema& s) { return s.Type == block->Type; });
    if (schemaIt == schema.Blocks.end()) continue;
    const auto& want = schemaIt->LabelNames;
    const qcf::Range context = qcf::RangeBetween(block->TypeRange, block->OpenBraceRange);
    if (block->Labels.size() > want.size()) {
      std::string detail = want.empty() ? common::Sprintf(msg::kNoLabelsExpected, block->Type)
                                        : common::Sprintf(msg::kOnlyNLabels, want.size(), joinNames(want), block->Type);
      // Point at the first label too many: with two names wanted and three labels given, that is
      // LabelRanges[2]. LabelRanges must run parallel to Labels.
      result.Diags.Append(qcf::NewError(common::Sprintf(msg::kExtraneousLabel.summary, block->Type), std::move(detail),
                                        block->LabelRanges[want.size()], context));
      continue;
    }
    // The first absent label is named: with one label given and two wanted, want[1]. There is no
    // label to point at, so the error sits on the opening brace.
    if (block->Labels.size() < want.size()) {
      result.Diags.Append(qcf::NewError(
          common::Sprintf(msg::kMissingLabel.summary, want[block->Labels.size()], block->Type),
          common::Sprintf(msg::kMissingLabel.detail, block->Type, want.size(), joinNames(want)), block->OpenBraceRange,
          context));
      continue;
    }
    result.Content.Blocks.push_back(block->AsQCFBlock());
  }
  // Types are hidden only after the loop, because hiding one at its first block would drop later
  // blocks of the same type. Blocks rejected for their labels are hidden too, so Content does not
  // report them a second time as unsupported.
  for (const auto& blockSchema : schema.Blocks) hiddenBlocks.insert(blockSchema.Type);

  auto remain = std::make_shared<Body>();
  // Nothing is removed from the remainder; the containers are copied in full and only the hidden
  // sets tell what was handled.
  remain->Attributes = Attributes;
  remain->Blocks = Blocks;
  remain->SrcRange = SrcRange;
  remain->EndRange = EndRange;
  remain->hiddenAttrs_ = std::move(hiddenAttrs);
  remain->hiddenBlocks_ = std::move(hiddenBlocks);
  result.Remain = std::move(remain);
  return result;
}

std::pair<qcf::BodyContent, qcf::Diagnostics> Body::Content(const qcf::BodySchema& schema) const {
  qcf::PartialContentResult partial = PartialContent(schema);
  // The cast holds because PartialContent always creates the remainder as this Body class. The
  // reference stays valid while partial lives, and the moves out of partial leave Remain alone.
  const auto& remain = static_cast<const Body&>(*partial.Remain);
  qcf::Diagnostics diags = std::move(partial.Diags);

  std::vector<std::string> schemaAttrNames;
  for (const auto& a : schema.Attributes) {
    // Only attributes not yet found are offered as suggestions. If the schema has name and size
    // and the body sets name and siez, size is the only candidate.
    if (partial.Content.Attributes.count(a.Name) == 0) schemaAttrNames.push_back(a.Name);
  }
  std::vector<std::string> schemaBlockTypes;
  for (const auto& b : schema.Blocks) schemaBlockTypes.push_back(b.Type);

  for (const auto& attr : inSourceOrder(remain.Attributes)) {
    if (remain.hiddenAttrs_.count(attr->Name) > 0) continue;
    std::string hint;
    if (std::string s = qcf::NameSuggestion(attr->Name, schemaAttrNames); !s.empty()) {
      // A close attribute name wins; failing that, an exact match with a block type means the
      // block was written as an argument.
      hint = common::Sprintf(msg::kDidYouMean, s);
    } else if (std::find(schemaBlockTypes.begin(), schemaBlockTypes.end(), attr->Name) != schemaBlockTypes.end()) {
      hint = common::Sprintf(msg::kDidYouMeanBlock, attr->Name);
    }
    diags.Append(qcf::NewError(std::string(msg::kUnsupportedArgument.summary),
                               common::Sprintf(msg::kUnsupportedArgument.detail, attr->Name, hint), attr->NameRange));
  }
  for (const auto& block : remain.Blocks) {
    if (remain.hiddenBlocks_.count(block->Type) > 0) continue;
    std::string hint;
    if (std::string s = qcf::NameSuggestion(block->Type, schemaBlockTypes); !s.empty()) {
      // The reverse case looks through all schema attributes, including those already set in this
      // body.
      hint = common::Sprintf(msg::kDidYouMean, s);
    } else if (std::any_of(schema.Attributes.begin(), schema.Attributes.end(),
                           [&](const qcf::AttributeSchema& a) { return a.Name == block->Type; })) {
      hint = common::Sprintf(msg::kDidYouMeanArg, block->Type);
    }
    diags.Append(qcf::NewError(std::string(msg::kUnsupportedBlockType.summary),
                               common::Sprintf(msg::kUnsupportedBlockType.detail, block->Type, hint), block->TypeRange));
  }
  return {std::move(partial.Content), std::move(diags)};
}

std::pair<qcf::Attributes, qcf::Diagnostics> Body::JustAttributes() const {
  qcf::Diagnostics diags;
  qcf::Attributes attrs;
  auto first = std::find_if(Blocks.begin(), Blocks.end(),
                            [&](const BlockPtr& b) { return hiddenBlocks_.count(b->Type) == 0; });
  // One error is given for the first visible block, however many follow, and the attributes are
  // still returned.
  if (first != Blocks.end()) {
    diags.Append(qcf::NewError(common::Sprintf(msg::kUnexpectedBlock.summary, (*first)->Type),
                               std::string(msg::kUnexpectedBlock.detail), (*first)->TypeRange));
  }
  for (const auto& [name, attr] : Attributes) {
    if (hiddenAttrs_.count(name) > 0) continue;
    attrs[name] = attr->AsQCFAttribute();
  }
  return {std::move(attrs), std::move(diags)};
}

const Block* Navigation::blockAt(int byteOffset) const {
  // Only the direct blocks of the root are searched, so an offset inside a nested block yields the
  // outermost one. The returned pointer is owned by the root body and must not outlive it.
  if (!root_) return nullptr;
  for (const auto& block : root_->Blocks) {
    if (block->Range().ContainsOffset(byteOffset)) return block.get();
  }
  return nullptr;
}

std::string Navigation::ContextString(int byteOffset) const {
  const Block* block = blockAt(byteOffset);
  if (block == nullptr) return "";
  std::string out = block->Type;
  for (const auto& label : block->Labels) {
    out += ' ';
    out += common::Quote(label);
  }
  return out;
}

qcf::Range Navigation::ContextDefRange(int byteOffset) const {
  const Block* block = blockAt(byteOffset);
  // Outside every block, or without a root, the result is a default range, matching the empty
  // string from ContextString.
  return block ? block->DefRange() : qcf::Range{};
}

}  // namespace qcfsyntax
