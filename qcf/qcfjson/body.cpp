/*
 * Reads a JSON value as a configuration body. collectDeepAttrs flattens the value into a list of
 * properties; PartialContent sorts them into arguments and blocks by the schema and returns a
 * remaining body over the same tree that hides the names it used. Content builds on that and
 * reports each property still visible as extraneous. JustAttributes works without a schema and
 * takes only an object. Problems are gathered as diagnostics next to whatever could be read.
 */
#include "qcf/qcfjson/body.h"

#include <algorithm>

#include "qcf/didyoumean.h"
#include "qcf/qcfjson/expression.h"
#include "qcf/qcfjson/messages.h"
#include "common/textfmt.h"

namespace qcfjson {
namespace {

using qcf::Diagnostics;

// Property names "//" are comments: Content and JustAttributes skip them.
constexpr std::string_view kCommentName = "//";

void incorrectType(Diagnostics& diags, std::string detail, const qcf::Range& subject) {
  diags.Append(qcf::NewError(std::string(msg::kIncorrectType), std::move(detail), subject));
}

// The properties that `n` contributes to a body: an object's in order, the
// objects' of an array in turn, none for null. `labelName` (may be null)
// names the label being read, for messages. The pointers borrow from the tree.
void collectDeepAttrs(const node& n, const std::string* labelName, std::vector<const objectAttr*>& out,
                      Diagnostics* diags) {
  auto addAll = [&out](const objectVal& obj) {
    // Repeated names are all kept, so the callers decide what a duplicate means: [{"a": 1}, {"a":
    // 2}] yields two entries for `a`.
    for (const auto& a : obj.Attrs) out.push_back(a.get());
  };
  if (const objectVal* obj = asObject(&n)) {
    addAll(*obj);
    return;
  }
  if (const arrayVal* arr = asArray(&n)) {
    for (const auto& elem : arr->Values) {
      // Just one level of array is opened. An array or a null inside the array is reported as an
      // element that is no object.
      if (const objectVal* obj = asObject(elem.get())) {
        addAll(*obj);
      } else if (diags != nullptr) {
        incorrectType(*diags,
                      labelName ? common::Sprintf(msg::kObjectForLabels, *labelName)
                                : std::string(msg::kObjectForArguments),
                      elem->StartRange());
      }
    }
    return;
  }
  // A null is an empty body and no error. Null `diags` means the caller wants the properties
  // without any reports.
  if (n.Kind() == nodeKind::kNull || diags == nullptr) return;
  incorrectType(*diags,
                labelName ? common::Sprintf(msg::kObjectOrArrayForLabels, *labelName)
                          : std::string(msg::kObjectOrArrayForArguments),
                n.StartRange());
}

// Holds references only, so it must not outlive the schema and the property it was made from.
struct blockHeader {
  const std::string& type;
  const qcf::Range& typeRange;
  const std::vector<std::string>& labelNames;
};

qcf::BlockPtr newBlock(const blockHeader& h, const std::vector<std::string>& labels,
                       const std::vector<qcf::Range>& labelRanges, nodePtr content, const qcf::Range& defRange) {
  auto b = std::make_shared<qcf::Block>();
  b->Type = h.type;
  b->Labels = labels;
  b->Body = std::make_shared<body>(std::move(content));
  b->DefRange = defRange;
  b->TypeRange = h.typeRange;
  b->LabelRanges = labelRanges;
  return b;
}

// Reads the labels still missing as levels of nested objects, then makes one
// block per object (or per array element) found at the bottom.
void unpackBlock(const nodePtr& n, const blockHeader& h, size_t labelIdx, std::vector<std::string>& labels,
                 std::vector<qcf::Range>& labelRanges, qcf::Blocks& out, Diagnostics& diags) {
  // With the label names "type" and "name", {"a": {"b": {}}} goes down two levels and gives one
  // block labelled "a", "b".
  if (labelIdx < h.labelNames.size()) {
    const std::string& labelName = h.labelNames[labelIdx];
    std::vector<const objectAttr*> props;
    // The count tells whether collectDeepAttrs has already explained the lack of properties, as it
    // does for a string. The missing label is reported only if it has not, as for {} or null, so
    // there is one error and not two.
    size_t before = diags.size();
    collectDeepAttrs(*n, &labelName, props, &diags);
    if (props.empty()) {
      if (diags.size() == before) {
        diags.Append(qcf::NewError(std::string(msg::kMissingLabel.summary),
                                   common::Sprintf(msg::kMissingLabel.detail, h.type, labelName), n->StartRange()));
      }
      return;
    }
    for (const objectAttr* p : props) {
      // `labels` and `labelRanges` are stacks shared by the whole recursion. Each push needs its
      // pop, or the next property would inherit this one's label; newBlock takes copies, so
      // finished blocks are not affected. With one label, {"a": {}, "b": {}} gives a block "a" and
      // a block "b".
      labels.push_back(p->Name);
      labelRanges.push_back(p->NameRange);
      unpackBlock(p->Value, h, labelIdx + 1, labels, labelRanges, out, diags);
      labels.pop_back();
      labelRanges.pop_back();
    }
    return;
  }
  switch (n->Kind()) {
    case nodeKind::kNull:
      // Once all labels are read, null means no block. A null where a label is still due is an
      // error, raised above.
      return;
    case nodeKind::kObject:
      out.push_back(newBlock(h, labels, labelRanges, n, static_cast<const objectVal&>(*n).OpenRange));
      return;
    case nodeKind::kArray: {
      // Each element's type is checked only when its content is read.
      const auto& arr = static_cast<const arrayVal&>(*n);
      // [{}, {}] gives two blocks with the same labels, and both point to the array's opening
      // bracket as their definition.
      for (const auto& elem : arr.Values) out.push_back(newBlock(h, labels, labelRanges, elem, arr.OpenRange));
      return;
    }
    default:
      incorrectType(diags, common::Sprintf(msg::kObjectOrArrayForBlocks, h.type), n->StartRange());
      return;
  }
}

const qcf::AttributeSchema* findAttr(const qcf::BodySchema& schema, std::string_view name) {
  for (const auto& a : schema.Attributes) {
    if (a.Name == name) return &a;
  }
  return nullptr;
}

const qcf::BlockHeaderSchema* findBlock(const qcf::BodySchema& schema, std::string_view type) {
  for (const auto& b : schema.Blocks) {
    if (b.Type == type) return &b;
  }
  return nullptr;
}

}  // namespace

qcf::PartialContentResult body::PartialContent(const qcf::BodySchema& schema) const {
  qcf::PartialContentResult result;
  Diagnostics& diags = result.Diags;
  qcf::BodyContent& content = result.Content;
  content.MissingItemRange = MissingItemRange();

  std::vector<const objectAttr*> props;
  collectDeepAttrs(*val_, nullptr, props, &diags);
  // Works on a copy of the names hidden so far. This body stays unchanged and can be read again,
  // while names used by earlier reads stay hidden in the new remainder.
  auto used = hiddenAttrs_ ? std::make_shared<std::set<std::string>>(*hiddenAttrs_)
                           : std::make_shared<std::set<std::string>>();
  for (const objectAttr* prop : props) {
    if (isHidden(prop->Name)) continue;
    // Attributes are looked up before blocks, so a name the schema lists as both is read as an
    // attribute.
    if (findAttr(schema, prop->Name) != nullptr) {
      auto existing = content.Attributes.find(prop->Name);
      // The first value is kept and later ones are reported, even when they come from different
      // objects of an array. Blocks have no such check: a repeated property simply adds more of
      // them.
      if (existing != content.Attributes.end()) {
        diags.Append(qcf::NewError(
            std::string(msg::kDuplicateArgument.summary),
            common::Sprintf(msg::kDuplicateArgument.detail, prop->Name, existing->second->NameRange.String()),
            prop->NameRange, prop->Range()));
        continue;
      }
      auto attr = std::make_shared<qcf::Attribute>();
      attr->Name = prop->Name;
      attr->Expr = NewExpression(prop->Value);
      attr->Range = prop->Range();
      attr->NameRange = prop->NameRange;
      content.Attributes.emplace(prop->Name, std::move(attr));
      used->insert(prop->Name);
    } else if (const qcf::BlockHeaderSchema* blockSchema = findBlock(schema, prop->Name)) {
      std::vector<std::string> labels;
      std::vector<qcf::Range> labelRanges;
      blockHeader header{blockSchema->Type, prop->NameRange, blockSchema->LabelNames};
      unpackBlock(prop->Value, header, 0, labels, labelRanges, content.Blocks, diags);
      used->insert(prop->Name);
    }
  }

  // This has to follow the loop, when all properties have been seen. A required name hidden by an
  // earlier read was skipped there and so counts as missing.
  for (const auto& attrSchema : schema.Attributes) {
    if (attrSchema.Required && content.Attributes.count(attrSchema.Name) == 0) {
      diags.Append(qcf::NewError(std::string(msg::kMissingRequired.summary),
                                 common::Sprintf(msg::kMissingRequired.detail, attrSchema.Name),
                                 content.MissingItemRange));
    }
  }

  // The remainder shares the value and differs only in its hidden names, so the next reader still
  // finds what this schema did not ask for.
  result.Remain = std::make_shared<body>(val_, std::move(used));
  return result;
}

std::pair<qcf::BodyContent, Diagnostics> body::Content(const qcf::BodySchema& schema) const {
  qcf::PartialContentResult partial = PartialContent(schema);
  Diagnostics diags = std::move(partial.Diags);
  // The cast holds because PartialContent builds Remain as this class. `remain` refers into
  // `partial`, which therefore has to stay alive until the loop below is done.
  const auto& remain = static_cast<const body&>(*partial.Remain);

  // The flattening problems were reported by PartialContent already.
  std::vector<const objectAttr*> props;
  collectDeepAttrs(*val_, nullptr, props, nullptr);
  std::vector<std::string> candidates;
  bool candidatesReady = false;
  for (const objectAttr* prop : props) {
    if (remain.isHidden(prop->Name) || prop->Name == kCommentName) continue;
    // The list is built at the first extraneous property, so input without one does not pay for
    // it. Attributes already set are left out, since using such a name again would be a duplicate;
    // block types stay in because they may repeat.
    if (!candidatesReady) {
      for (const auto& a : schema.Attributes) {
        if (partial.Content.Attributes.count(a.Name) == 0) candidates.push_back(a.Name);
      }
      for (const auto& b : schema.Blocks) candidates.push_back(b.Type);
      candidatesReady = true;
    }
    std::string suggestion = qcf::NameSuggestion(prop->Name, candidates);
    std::string dym = suggestion.empty() ? std::string() : common::Sprintf(msg::kDidYouMean, suggestion);
    diags.Append(qcf::NewError(std::string(msg::kExtraneousProperty.summary),
                               common::Sprintf(msg::kExtraneousProperty.detail, prop->Name, dym), prop->NameRange,
                               prop->Range()));
  }
  return {std::move(partial.Content), std::move(diags)};
}

std::pair<qcf::Attributes, Diagnostics> body::JustAttributes() const {
  qcf::Attributes attrs;
  Diagnostics diags;
  // Nothing is flattened here, so an array of objects, which PartialContent accepts, is an error,
  // and so is null.
  const objectVal* obj = asObject(val_.get());
  if (obj == nullptr) {
    incorrectType(diags, std::string(msg::kObjectForJustAttributes), val_->StartRange());
    return {std::move(attrs), std::move(diags)};
  }
  for (const auto& prop : obj->Attrs) {
    if (prop->Name == kCommentName || isHidden(prop->Name)) continue;
    // As in PartialContent, the first value is kept and each later one is reported with the place
    // of the first.
    auto existing = attrs.find(prop->Name);
    if (existing != attrs.end()) {
      diags.Append(qcf::NewError(
          std::string(msg::kDuplicateAttribute.summary),
          common::Sprintf(msg::kDuplicateAttribute.detail, prop->Name, existing->second->NameRange.String()),
          prop->NameRange, prop->Range()));
      continue;
    }
    auto attr = std::make_shared<qcf::Attribute>();
    attr->Name = prop->Name;
    attr->Expr = NewExpression(prop->Value);
    attr->Range = prop->Range();
    attr->NameRange = prop->NameRange;
    attrs.emplace(prop->Name, std::move(attr));
  }
  return {std::move(attrs), std::move(diags)};
}

// Picks where to point when something is missing: the closing brace of an object, the opening
// bracket of an array, or the start of any other value.
qcf::Range body::MissingItemRange() const {
  if (const objectVal* obj = asObject(val_.get())) return obj->CloseRange;
  if (const arrayVal* arr = asArray(val_.get())) return arr->OpenRange;
  return val_->StartRange();
}

}  // namespace qcfjson
