// The preparation framework: runs the block parsers over every file, then the
// validators, then builds one dependency graph from the nodes and their edges.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/tracing.h"
#include "policy/runtime/framework/error_handler.h"
#include "policy/runtime/framework/file.h"
#include "policy/runtime/framework/graph/graph.h"
#include "policy/runtime/framework/messages.h"
#include "qcf/body.h"
#include "qcf/diagnostic.h"

namespace framework {

// What a parser returns for one graph node.
struct Node {
  graph::NodeImplPtr Impl;
  std::vector<std::string> Parents;   // an edge parent -> this node for each
  std::vector<std::string> Children;  // an edge this node -> child for each
  std::optional<qcf::Range> Source;   // subject of graph-error diagnostics
};
// Node key to node; a later parser's node under the same key replaces an earlier one.
using NodeList = std::vector<std::pair<std::string, Node>>;

struct ParseResult {
  NodeList Nodes;
  qcf::BodyPtr Remain;  // the body without the blocks the parser took
  qcf::Diagnostics Diags;
};

// Takes its own block types out of `body`, records them in `data` (shared by
// every parser and validator) and hands the rest of the body on.
template <typename D>
class Parser {
 public:
  virtual ~Parser() = default;
  virtual ParseResult Parse(const common::Context& ctx, const File& file, D& data, const qcf::BodyPtr& body) = 0;
  // Tells the parsers apart on spans.
  virtual std::string TypeName() const = 0;
};

template <typename D>
class Validator {
 public:
  virtual ~Validator() = default;
  virtual qcf::Diagnostics Validate(const D& data) = 0;
};

using Files = std::map<File, qcf::FilePtr>;

// D is the configuration record the parsers fill; W the per-walk data of the graph.
template <typename D, typename W>
struct Framework {
  std::shared_ptr<D> Data;
  std::vector<std::unique_ptr<Parser<D>>> Parsers;
  std::vector<std::unique_ptr<Validator<D>>> Validators;

  // Every stage runs to its end. Errors before graph construction give no
  // graph; errors while building it give the graph without the failing parts.
  std::pair<std::optional<graph::Graph<W>>, qcf::Diagnostics> Prepare(const common::Context& ctx, const Files& files);
};

namespace detail {
// The graph-error diagnostic: summary and detail from the error handler, the node's source as subject.
qcf::DiagnosticPtr graphErrorDiagnostic(const graph::GraphError& err, const std::vector<std::string>& keys,
                                        const std::optional<qcf::Range>& source);
}  // namespace detail

template <typename D, typename W>
std::pair<std::optional<graph::Graph<W>>, qcf::Diagnostics> Framework<D, W>::Prepare(const common::Context& ctx,
                                                                                      const Files& files) {
  tracing::Span span = tracing::StartSpan(ctx, msg::kPrepareSpan,
                                          {{"policy.files.count", static_cast<int64_t>(files.size())},
                                           {"policy.parsers.count", static_cast<int64_t>(Parsers.size())}});
  tracing::SpanEnder ender(span);
  const common::Context spanCtx = ctx.WithSpan(span);

  std::map<std::string, Node> collected;
  qcf::Diagnostics diags;
  for (const auto& [file, parsed] : files) {
    if (!parsed || !parsed->Body) continue;  // a file that could not be parsed at all has reported that already
    qcf::BodyPtr body = parsed->Body;
    for (const auto& parser : Parsers) {
      tracing::Span parseSpan = tracing::StartSpan(
          spanCtx, msg::kParseSpan, {{"policy.file.path", file.Path}, {"policy.parser.type", parser->TypeName()}});
      ParseResult result = parser->Parse(spanCtx.WithSpan(parseSpan), file, *Data, body);
      if (result.Diags.HasErrors()) parseSpan.SetStatus(tracing::StatusCode::kError, msg::kParserErrors);
      parseSpan.End();
      diags.Extend(result.Diags);
      for (auto& [key, node] : result.Nodes) collected.insert_or_assign(std::move(key), std::move(node));
      if (result.Remain) body = std::move(result.Remain);
    }
    // Whatever no parser took is unsupported.
    diags.Extend(body->Content(qcf::BodySchema{}).second);
  }
  for (const auto& validator : Validators) diags.Extend(validator->Validate(*Data));
  if (diags.HasErrors()) {
    span.SetStatus(tracing::StatusCode::kError, msg::kPrepareErrors);
    return {std::nullopt, std::move(diags)};
  }

  graph::Graph<W> g;
  for (const auto& [key, node] : collected) {
    if (graph::GraphError err = g.AddNode(key, node.Impl); !err.ok()) {
      diags.Append(detail::graphErrorDiagnostic(err, {}, node.Source));
    }
  }
  for (const auto& [key, node] : collected) {
    for (const auto& parent : node.Parents) {
      if (graph::GraphError err = g.Connect(parent, key); !err.ok()) {
        diags.Append(detail::graphErrorDiagnostic(err, {parent, key}, node.Source));
      }
    }
    for (const auto& child : node.Children) {
      if (graph::GraphError err = g.Connect(key, child); !err.ok()) {
        diags.Append(detail::graphErrorDiagnostic(err, {key, child}, node.Source));
      }
    }
  }
  span.SetAttribute("policy.graph.nodes.count", static_cast<int64_t>(collected.size()));
  if (diags.HasErrors()) span.SetStatus(tracing::StatusCode::kError, msg::kGraphErrors);
  return {std::move(g), std::move(diags)};
}

}  // namespace framework
