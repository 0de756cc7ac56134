/*
 * Translates paths step by step between the value system and protobuf, in both directions. Going
 * out, an attribute step becomes a name and an index step a string or integer key; coming in, the
 * selector that is set decides which step is pushed. Fractions of number keys are lost on the way
 * out, so a round trip may give a different path. The first step that cannot be translated ends
 * the conversion with an error.
 */
#include "proto/paths.h"

#include <limits>

#include "common/textfmt.h"
#include "proto/messages.h"

namespace proto {
namespace {

// `n` truncated towards zero, saturating at the ends of int64.
int64_t truncateToInt64(const value::Number& n) {
  if (auto small = n.SmallValue()) return *small;
  // Floor alone would move negative numbers away from zero: -2.7 needs Ceil to give -2, while 2.7
  // needs Floor to give 2.
  const value::Number whole = n.IsNegative() ? n.Ceil() : n.Floor();
  if (auto v = whole.ToInt64()) return *v;
  return n.IsNegative() ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

}  // namespace

common::Status FromValuePathStep(const value::PathStep& step, AttributePath::Step* out) {
  if (step.IsAttr()) {
    out->set_attribute_name(step.Name());
    return common::OkStatus();
  }
  const value::Value& key = step.Key();
  // Unknown and null keys skip both branches and end in the error below, even when their type is
  // string or number.
  if (key.IsKnown() && !key.IsNull()) {
    if (key.Type().IsString()) {
      out->set_element_key_string(key.AsString());
      return common::OkStatus();
    }
    if (key.Type() == value::Type::Number()) {
      out->set_element_key_int(truncateToInt64(key.AsNumber()));
      return common::OkStatus();
    }
  }
  return common::Status::Error(common::Sprintf(msg::kUnsupportedIndexKey, key.Type().FriendlyName()));
}

common::Status FromValuePath(const value::Path& path, AttributePath* out) {
  out->mutable_steps()->Reserve(static_cast<int>(path.Size()));
  for (const value::PathStep& step : path.Steps()) RETURN_IF_ERROR(FromValuePathStep(step, out->add_steps()));
  return common::OkStatus();
}

common::Result<value::Path> ProtoPathToValuePath(const AttributePath* path) {
  value::Path out;
  if (path == nullptr) return out;
  for (const AttributePath::Step& step : path->steps()) {
    switch (step.selector_case()) {
      case AttributePath::Step::kAttributeName:
        out.Push(value::PathStep::Attr(step.attribute_name()));
        break;
      case AttributePath::Step::kElementKeyString:
        out.Push(value::PathStep::Index(value::StringVal(step.element_key_string())));
        break;
      case AttributePath::Step::kElementKeyInt:
        out.Push(value::PathStep::Index(value::NumberIntVal(step.element_key_int())));
        break;
      default:
        return common::Status::Error(common::Sprintf(msg::kUnsupportedStep, msg::kNilStep));
    }
  }
  return out;
}

common::Result<std::vector<value::Path>> ProtoPathsToValuePaths(
    const google::protobuf::RepeatedPtrField<AttributePath>& paths) {
  std::vector<value::Path> out;
  out.reserve(paths.size());
  for (const AttributePath& path : paths) {
    // One bad path fails the whole call, so the caller gets no partial list.
    ASSIGN_OR_RETURN(value::Path p, ProtoPathToValuePath(&path));
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace proto
