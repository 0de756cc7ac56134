#include "policy/lang/redaction.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/quote.h"

#include "policy/lang/marks.h"
#include "policy/lang/messages.h"
#include "qcf/qcfsyntax/node.h"
#include "value/convert.h"

namespace lang {
namespace {

// The text a known, non-null value contributes: the placeholder when it
// holds a sensitive value anywhere, else its string conversion (none when
// there is none).
std::optional<std::string> redactedText(const value::Value& v) {
  if (Contains(v, SensitiveMark().Name())) return std::string(msg::kSensitiveValue);
  auto converted = value::Convert(v.UnmarkDeep().first, value::Type::String());
  if (!converted.ok()) return std::nullopt;
  return converted.value().AsString();
}

// The texts of the sensitive strings and numbers in `v` (a value inside a
// sensitive collection is sensitive too), with their quoted forms.
void collectSensitiveTexts(const value::Value& v, bool inSensitive, std::vector<std::string>& out) {
  const bool sensitive = inSensitive || v.HasMark(SensitiveMark());
  if (v.IsEmpty() || !v.IsKnown() || v.IsNull()) return;
  const value::Type& t = v.Type();
  if (t.IsPrimitive()) {
    if (!sensitive || t.IsBool()) return;
    auto text = value::Convert(v.Unmarked(), value::Type::String());
    if (!text.ok() || text.value().AsString().size() < kMinRedactedText) return;
    const std::string& raw = text.value().AsString();
    std::string quoted = common::Quote(raw);
    out.push_back(raw);
    if (quoted.size() > 2 && quoted.compare(1, quoted.size() - 2, raw) != 0) {
      out.push_back(quoted.substr(1, quoted.size() - 2));
    }
    return;
  }
  if (t.IsMapType()) {
    for (const auto& [key, elem] : v.MapEntries()) collectSensitiveTexts(elem, sensitive, out);
  } else if (t.IsListType() || t.IsSetType() || t.IsTupleType() || t.IsObjectType()) {
    for (const value::Value& elem : v.Elements()) collectSensitiveTexts(elem, sensitive, out);
  }
}

// Replaces every occurrence of the texts; true when anything changed.
bool redactText(std::string& s, const std::vector<std::string>& texts) {
  bool changed = false;
  for (const std::string& text : texts) {
    for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + msg::kSensitiveValue.size())) {
      s.replace(at, text.size(), msg::kSensitiveValue);
      changed = true;
    }
  }
  return changed;
}

bool showable(const value::Value& v) { return !v.IsEmpty() && v.IsKnown() && !v.IsNull(); }

}  // namespace

std::pair<std::string, qcf::Diagnostics> EvaluateMessageWithRedaction(const qcf::Expression& expr,
                                                                      const qcf::EvalContext* ctx) {
  std::string text;
  qcf::Diagnostics diags;
  if (const auto* tmpl = dynamic_cast<const qcfsyntax::TemplateExpr*>(&expr)) {
    for (const qcfsyntax::NodePtr& part : tmpl->Parts) {
      auto [v, partDiags] = part->Value(ctx);
      diags.Extend(partDiags);
      if (partDiags.HasErrors() || !showable(v)) continue;
      if (auto piece = redactedText(v)) text += *piece;
    }
    return {std::move(text), std::move(diags)};
  }
  auto [v, evalDiags] = expr.Value(ctx);
  diags = std::move(evalDiags);
  if (diags.HasErrors() || !showable(v)) return {std::move(text), std::move(diags)};
  if (auto whole = redactedText(v)) text = std::move(*whole);
  return {std::move(text), std::move(diags)};
}

qcf::Diagnostics RedactSensitiveTexts(const qcf::Diagnostics& diags, std::span<const value::Value> sources) {
  if (diags.empty()) return diags;
  std::vector<std::string> texts;
  for (const value::Value& v : sources) collectSensitiveTexts(v, false, texts);
  if (texts.empty()) return diags;
  // Longer texts first, so that a secret containing a shorter one is hidden whole.
  std::sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  qcf::Diagnostics out;
  for (const qcf::DiagnosticPtr& d : diags) {
    qcf::Diagnostic copy = *d;
    const bool summary = redactText(copy.Summary, texts);
    const bool detail = redactText(copy.Detail, texts);
    if (summary || detail) {
      out.Append(std::move(copy));
    } else {
      out.Append(d);
    }
  }
  return out;
}

}  // namespace lang
