// qcf-eval: evaluates QCF expressions, templates and type constraints the way
// policies see them; interactively, or as a JSON-lines batch for tests.
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/textfmt.h"
#include "qcf/eval_context.h"
#include "qcf/ext/tryfunc/tryfunc.h"
#include "qcf/ext/typeexpr/typeexpr.h"
#include "qcf/qcfsyntax/parser.h"
#include "valuecodec/type_json.h"
#include "valuecodec/value_json.h"
#include "valuecodec/value_msgpack.h"
#ifdef ZV_QCF_EVAL_HAS_LANG
#include "common/context.h"
#include "policy/lang/functions.h"
#endif
#ifdef ZV_QCF_EVAL_HAS_JSON_SYNTAX
#include "qcf/qcfjson/parser.h"
#endif
#ifdef ZV_QCF_EVAL_HAS_LOAD
#include "tools/qcf-eval/load.h"
#endif

namespace {

using json = nlohmann::json;

// Values sit a few levels down in a request; deeper requests are refused
// while they are read, before anything copies or dumps them (both recurse).
constexpr int kMaxRequestDepth = valuecodec::kMaxValueDepth + 8;
constexpr std::string_view kErrTooDeep = "the request nests deeper than %d levels";

// Reads one JSON document; nesting beyond kMaxRequestDepth is discarded as it
// is read and makes the whole document an error.
template <typename Input>
common::Result<json> readJSON(Input&& in) {
  // Set by the callback, because discarding a value does not by itself stop the parse or report
  // anything.
  bool tooDeep = false;
  // Returning false makes the parser drop the value, so the tree in memory never grows deeper than
  // the limit, however deep the text goes.
  json::parser_callback_t limitDepth = [&tooDeep](int depth, json::parse_event_t, json&) {
    if (depth <= kMaxRequestDepth) return true;
    tooDeep = true;
    return false;
  };
  json j;
  try {
    j = json::parse(std::forward<Input>(in), limitDepth);
  } catch (const std::exception& e) {
    // Malformed text is reported ahead of excess depth, since the exception leaves before tooDeep
    // is looked at.
    return common::Status::Error(e.what());
  }
  if (tooDeep) return common::Status::Error(common::Sprintf(kErrTooDeep, kMaxRequestDepth));
  return j;
}

// The core:: table the console offers: the full table when the function
// library is built in, else only try and can.
qcf::EvalContext::FunctionMap coreFunctions() {
  qcf::EvalContext::FunctionMap fns;
#ifdef ZV_QCF_EVAL_HAS_LANG
  // The callbacks are left empty, as there is no host here to answer them.
  fns = lang::GetFunctions(common::Context::Background(), lang::Callbacks{});
#else
  fns.emplace("core::try", tryfunc::TryFunc());
  fns.emplace("core::can", tryfunc::CanFunc());
#endif
  return fns;
}

// The table is built on first use and kept until the process ends, so a long batch does not build
// it again for each request.
const qcf::EvalContext::FunctionMap& sharedCoreFunctions() {
  static const auto* fns = new qcf::EvalContext::FunctionMap(coreFunctions());
  return *fns;
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The bytes are read as unsigned, since a negative char would give a negative index. Byte 0xC3
  // gives digits[12] and digits[3], that is "c3".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// {"type": T, "value": V} | {"type": T, "unknown": true}, optionally "sensitive": true.
common::Result<value::Value> typedValue(const json& j) {
  if (!j.is_object() || !j.contains("type")) return common::Status::Error("a typed value needs a \"type\" member");
  ASSIGN_OR_RETURN(value::Type t, valuecodec::UnmarshalType(j["type"].dump()));
  value::Value v;
  // "unknown" takes precedence: a "value" given beside it is not read.
  if (j.value("unknown", false)) {
    v = value::UnknownVal(t);
  } else {
    // A missing "value" is decoded as JSON null of the given type.
    json raw = j.contains("value") ? j["value"] : json(nullptr);
    ASSIGN_OR_RETURN(v, valuecodec::UnmarshalJSON(raw.dump(), t));
  }
  // Marks the outer value only; its elements get no mark of their own.
  if (j.value("sensitive", false)) v = v.Mark(value::Mark::Sensitive());
  return v;
}

json rangeJSON(const std::optional<qcf::Range>& r) { return r ? json(r->String()) : json(nullptr); }

json diagnosticsJSON(const qcf::Diagnostics& diags) {
  json out = json::array();
  for (const auto& d : diags) {
    out.push_back({{"severity", d->Severity == qcf::DiagnosticSeverity::kWarning ? "warning" : "error"},
                   {"summary", d->Summary},
                   {"detail", d->Detail},
                   {"subject", rangeJSON(d->Subject)},
                   {"context", rangeJSON(d->Context)}});
  }
  return out;
}

// JSON texts that go into an answer exactly as the value's JSON encoding wrote
// them. Reading them into nlohmann::json would turn large or long numbers into
// doubles and lose digits, so the answer holds a placeholder string that
// Dump replaces with the text. The placeholder carries a per-process random
// tag, so no string a request produces can pass for one.
class RawTexts {
 public:
  // Keeps the text and returns the string that stands for it. The string must reach the answer
  // unchanged for Dump to find it again.
  json Add(std::string text) {
    texts_.push_back(std::move(text));
    return placeholder(texts_.size() - 1);
  }

  std::string Dump(const json& answer) const {
    // Invalid UTF-8 in a string, such as a diagnostic that quotes bad input, is replaced instead
    // of making dump throw.
    std::string out = answer.dump(-1, ' ', false, json::error_handler_t::replace);
    for (size_t i = 0; i < texts_.size(); ++i) {
      // The placeholder is searched for in its dumped form, since the control character at its
      // start is escaped in the output. The match includes both quotes, so the text lands as bare
      // JSON, and the closing quote keeps number 1 from matching number 10.
      const std::string quoted = json(placeholder(i)).dump();
      // A text whose placeholder is not in the answer is skipped, as happens when an error answer
      // replaced the one it was added for.
      if (auto at = out.find(quoted); at != std::string::npos) out.replace(at, quoted.size(), texts_[i]);
    }
    return out;
  }

 private:
  static std::string placeholder(size_t i) {
    // Drawn once per process, so Add and Dump arrive at the same placeholder for the same index.
    static const std::string tag = std::to_string(std::random_device{}()) + "." + std::to_string(std::random_device{}());
    return "\x01raw-json." + tag + "." + std::to_string(i);
  }

  std::vector<std::string> texts_;
};

// type, msgpack, json, sensitive and deep_sensitive of a result.
void describeValue(const value::Value& v, json& out, RawTexts& raw) {
  const value::Mark& sens = value::Mark::Sensitive();
  // The encoders below work on plain, with the marks removed at every level; the marks are
  // reported separately. A list with one sensitive element gives sensitive false and
  // deep_sensitive true.
  auto [plain, deepMarks] = v.UnmarkDeep();
  out["sensitive"] = v.HasMark(sens);
  out["deep_sensitive"] = deepMarks.Has(sens);
  // An empty value has no type to describe, so the answer stops here, without msgpack or json.
  if (v.IsEmpty()) {
    out["type"] = nullptr;
    return;
  }
  auto typeText = valuecodec::MarshalType(v.Type());
  out["type"] = typeText.ok() ? json::parse(*typeText) : json(nullptr);
  auto packed = valuecodec::MarshalValue(plain, value::Type::DynamicPseudoType());
  if (packed.ok()) out["msgpack"] = hex(*packed);
  // JSON cannot express an unknown, so a value with an unknown anywhere inside is described by its
  // type and msgpack alone.
  if (plain.IsWhollyKnown()) {
    auto text = valuecodec::MarshalJSON(plain, v.Type());
    if (text.ok()) out["json"] = raw.Add(std::move(*text));
  }
}

// Returns null and sets *err when the request is unusable; err is left alone on success. Both the
// batch and the console build their scope here, so variables follow the same rules in each.
std::shared_ptr<qcf::EvalContext> contextFor(const json& req, std::string* err) {
  auto ctx = std::make_shared<qcf::EvalContext>();
  // Done even without "vars", so the scope has an empty variable table rather than none.
  ctx->Variables.emplace();
  if (req.contains("vars")) {
    if (!req["vars"].is_object()) {
      *err = "\"vars\" must be an object";
      return nullptr;
    }
    for (const auto& [name, tv] : req["vars"].items()) {
      auto v = typedValue(tv);
      if (!v.ok()) {
        *err = "variable " + name + ": " + v.status().message();
        return nullptr;
      }
      (*ctx->Variables)[name] = *v;
    }
  }
  // The console's request never sets this member and so gets the core table.
  const std::string functions = req.value("functions", std::string("core"));
  if (functions == "core") {
    ctx->Functions = sharedCoreFunctions();
  } else if (functions != "none") {
    *err = "\"functions\" must be \"core\" or \"none\"";
    return nullptr;
  }
  return ctx;
}

// The file name picks the syntax: "p.policy.json" is read as JSON, while anything else, including
// the default "<eval>", is read as native syntax.
json parseRequest(const json& req, const std::string& filename) {
  json out;
  const std::string src = req["parse"].get<std::string>();
  out["blocks"] = json::array();
  out["attributes"] = json::array();
  // The length is tested first because size() - 5 would wrap around for a shorter name.
  const bool isJSON = filename.size() >= 5 && filename.compare(filename.size() - 5, 5, ".json") == 0;
  if (isJSON) {
#ifdef ZV_QCF_EVAL_HAS_JSON_SYNTAX
    auto [file, diags] = qcfjson::Parse(src, filename);
    // A JSON body has no blocks until a schema says which members are blocks,
    // so without one every top-level property reads as an attribute.
    if (file && !diags.HasErrors()) {
      // Run only after a parse without errors, so its diagnostics are not mixed with the
      // consequences of a broken document.
      auto [attrs, attrDiags] = file->Body->JustAttributes();
      for (const auto& [name, attr] : attrs) out["attributes"].push_back(name);
      diags.Extend(attrDiags);
    }
    out["diagnostics"] = diagnosticsJSON(diags);
#else
    out["error"] = "the JSON syntax is not built into this qcf-eval";
#endif
    return out;
  }
  auto [file, diags] = qcfsyntax::ParseConfig(src, filename, qcf::Pos{1, 1, 0});
  out["diagnostics"] = diagnosticsJSON(diags);
  // Blocks and Attributes belong to the native syntax's own body class, not to the general
  // interface, so the body has to be cast first. It is listed even when there are errors, showing
  // whatever was parsed.
  auto body = file ? std::dynamic_pointer_cast<const qcfsyntax::Body>(file->Body) : nullptr;
  if (body) {
    for (const auto& b : body->Blocks) {
      out["blocks"].push_back({{"type", b->Type}, {"labels", b->Labels}, {"def_range", b->DefRange().String()}});
    }
    for (const auto& [name, attr] : body->Attributes) out["attributes"].push_back(name);
  }
  return out;
}

// Answers one request line. The members are tested in a fixed order and the first match decides,
// so a request with both "parse" and "expr" is only parsed. Mistakes in the request itself come
// back as "error", mistakes in the QCF source as "diagnostics".
json handle(const std::string& line, RawTexts& raw) {
  auto parsed = readJSON(line);
  if (!parsed.ok()) return {{"error", "invalid JSON request: " + parsed.status().message()}};
  json req = std::move(*parsed);
  if (!req.is_object()) return {{"error", "a request must be a JSON object"}};
  // Reading a member of the wrong type, such as a number for "expr", makes the JSON library throw;
  // the handler below turns that into an error answer, so one bad line does not end the batch.
  try {
    const std::string filename = req.value("filename", std::string("<eval>"));
    if (req.contains("parse")) return parseRequest(req, filename);
#ifdef ZV_QCF_EVAL_HAS_LOAD
    if (req.contains("load")) return qcfeval::LoadRequest(req, diagnosticsJSON);
#endif

    if (req.contains("typeexpr")) {
      auto [node, diags] = qcfsyntax::ParseExpression(req["typeexpr"].get<std::string>(), filename, {1, 1, 0});
      json out;
      // Stops before the type is worked out, since an expression with errors is no sound input for
      // it.
      if (diags.HasErrors()) {
        out["type"] = nullptr;
        out["diagnostics"] = diagnosticsJSON(diags);
        return out;
      }
      auto [t, defaults, typeDiags] = typeexpr::TypeConstraintWithDefaults(node);
      auto typeText = valuecodec::MarshalType(t);
      out["type"] = typeText.ok() ? json::parse(*typeText) : json(nullptr);
      out["diagnostics"] = diagnosticsJSON(typeDiags);
      if (req.contains("apply_defaults_to")) {
        auto v = typedValue(req["apply_defaults_to"]);
        if (!v.ok()) return {{"error", "apply_defaults_to: " + v.status().message()}};
        json applied;
        // defaults is null when the type expression declares none; the value is then described as
        // it came.
        describeValue(defaults ? defaults->Apply(*v) : *v, applied, raw);
        out["defaults_applied"] = applied;
      }
      return out;
    }

    qcf::ExpressionPtr node;
    qcf::Diagnostics diags;
    if (req.contains("json_expr")) {
#ifdef ZV_QCF_EVAL_HAS_JSON_SYNTAX
      std::tie(node, diags) = qcfjson::ParseExpression(req["json_expr"].get<std::string>(), filename);
#else
      return {{"error", "the JSON syntax is not built into this qcf-eval"}};
#endif
    } else if (req.contains("expr")) {
      std::tie(node, diags) = qcfsyntax::ParseExpression(req["expr"].get<std::string>(), filename, {1, 1, 0});
    } else if (req.contains("template")) {
      std::tie(node, diags) = qcfsyntax::ParseTemplate(req["template"].get<std::string>(), filename, {1, 1, 0});
    } else {
      return {{"error", "a request needs one of \"expr\", \"template\", \"json_expr\", \"typeexpr\" or \"parse\""}};
    }
    json out;
    if (diags.HasErrors() || !node) {
      out["diagnostics"] = diagnosticsJSON(diags);
      // A source that did not parse is described as a wholly dynamic value, so the answer keeps
      // the members of a successful one.
      describeValue(value::DynamicVal(), out, raw);
      return out;
    }
    std::string err;
    std::shared_ptr<qcf::EvalContext> ctx;
    // With "no_context" the expression gets a null context, without variables or functions. That
    // differs from "functions": "none", which keeps the variables.
    if (!req.value("no_context", false)) {
      ctx = contextFor(req, &err);
      if (!ctx) return {{"error", err}};
    }
    // Held in a local so that the evaluation outlives the Value call that uses its raw pointer.
    auto evalCtx = ctx != nullptr ? ctx->NewEvaluation() : nullptr;
    auto [v, evalDiags] = node->Value(evalCtx.get());
    // Warnings from parsing stay ahead of what evaluation adds.
    diags.Extend(evalDiags);
    describeValue(v, out, raw);
    out["diagnostics"] = diagnosticsJSON(diags);
    return out;
  } catch (const std::exception& e) {
    return {{"error", std::string("invalid request: ") + e.what()}};
  }
}

// Readable text of a value for the interactive console.
std::string readable(const value::Value& v) {
  // Tested first, so that not even the type of a sensitive unknown is shown.
  if (v.HasMark(value::Mark::Sensitive())) return "(sensitive value)";
  if (v.IsEmpty()) return "(no value)";
  if (!v.IsKnown()) return "(unknown " + v.Type().FriendlyName() + ")";
  auto [plain, marks] = v.UnmarkDeep();
  // One sensitive part withholds the whole value, because plain has lost its marks and would print
  // that part openly.
  if (marks.Has(value::Mark::Sensitive())) return "(value containing sensitive parts)";
  // JSON has no form for unknown parts, so such a value is shown in GoString form.
  if (!plain.IsWhollyKnown()) return plain.GoString();
  auto text = valuecodec::MarshalJSON(plain, plain.Type(), 2);
  return text.ok() ? *text : plain.GoString();
}

void printDiagnostics(const qcf::Diagnostics& diags, const std::string& src) {
  for (const auto& d : diags) {
    std::cout << (d->Severity == qcf::DiagnosticSeverity::kWarning ? "Warning: " : "Error: ") << d->Summary << "\n";
    if (d->Subject) {
      std::cout << "  " << src << "\n  ";
      // Columns count from 1. A subject from column 5 to column 8 of one line gives 4 spaces and 3
      // carets.
      const int start = std::max(0, d->Subject->Start.Column - 1);
      // An empty range still gets one caret, and so does a range that ends on a later line, as
      // only one source line is shown.
      const int width = std::max(1, d->Subject->End.Line == d->Subject->Start.Line
                                        ? d->Subject->End.Column - d->Subject->Start.Column
                                        : 1);
      std::cout << std::string(start, ' ') << std::string(width, '^') << "\n";
    }
    if (!d->Detail.empty()) std::cout << "  " << d->Detail << "\n";
  }
}

// Evaluates one expression per input line until the input ends. The scope is built once, so a bad
// variables file is reported with exit code 1 before any line is read.
int interactive(const std::string& varsFile) {
  // Shaped like a batch request, so that contextFor can check the variables file as it checks
  // "vars".
  json req = json::object();
  if (!varsFile.empty()) {
    std::ifstream in(varsFile);
    if (!in) {
      std::cerr << "qcf-eval: cannot read " << varsFile << "\n";
      return 1;
    }
    auto vars = readJSON(in);
    if (!vars.ok()) {
      std::cerr << "qcf-eval: " << varsFile << ": " << vars.status().message() << "\n";
      return 1;
    }
    req["vars"] = std::move(*vars);
  }
  std::string err;
  auto ctx = contextFor(req, &err);
  if (!ctx) {
    std::cerr << "qcf-eval: " << err << "\n";
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
#ifdef ZV_QCF_EVAL_HAS_LOAD
    // ":load DIR..." checks policy sets the way the plugin loads them.
    if (line.starts_with(":load")) {
      // Begins as an array, so ":load" without directories sends an empty list, which LoadRequest
      // accepts, rather than null.
      json dirs = json::array();
      std::istringstream words(line.substr(5));
      // Words are split at white space, so a path that contains spaces cannot be given here.
      for (std::string dir; words >> dir;) dirs.push_back(dir);
      std::cout << qcfeval::LoadRequest({{"load", dirs}}, diagnosticsJSON).dump(2) << "\n";
      continue;
    }
#endif
    auto [node, diags] = qcfsyntax::ParseExpression(line, "<eval>", {1, 1, 0});
    if (!diags.HasErrors()) {
      // Each line gets a new evaluation of the shared scope. The temporary lives until the end of
      // this statement, which covers the Value call.
      auto [v, evalDiags] = node->Value(ctx->NewEvaluation().get());
      diags.Extend(evalDiags);
      // A result is shown only when there are no errors; warnings are printed below it.
      if (!diags.HasErrors()) std::cout << readable(v) << "\n";
    }
    printDiagnostics(diags, line);
  }
  return 0;
}

}  // namespace

// The request fuzz target includes this file for handle() and brings its own main.
#ifndef QCF_EVAL_NO_MAIN
int main(int argc, char** argv) {
  bool batch = false;
  std::string varsFile;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--jsonl") {
      batch = true;
    } else if (arg == "--vars" && i + 1 < argc) {
      // When --vars is the last argument it fails the test above and ends in the usage message
      // with exit code 2.
      varsFile = argv[++i];
    } else {
      std::cerr << "usage: qcf-eval [--vars FILE.json] | qcf-eval --jsonl\n";
      return 2;
    }
  }
  // Only the console reads varsFile; in a batch each request brings its own "vars".
  if (!batch) return interactive(varsFile);
  std::string line;
  while (std::getline(std::cin, line)) {
    // A blank line gets no answer, so answers match the non-blank lines in order.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // New for each line, so texts of earlier requests are neither kept nor searched for again.
    RawTexts raw;
    const json answer = handle(line, raw);
    // Flushed after each answer, so a program on the other end can wait for one answer before it
    // sends the next request.
    std::cout << raw.Dump(answer) << "\n" << std::flush;
  }
  return 0;
}
#endif  // QCF_EVAL_NO_MAIN
