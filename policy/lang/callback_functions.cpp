// core::getresources, core::getdatasource and core::gethttprequest: the
// functions that reach outside the policy files, each traced as a span.
#include <memory>
#include <utility>

#include "common/blocking.h"
#include "common/textfmt.h"
#include "common/tracing.h"
#include "policy/configs/versions/versions_messages.h"
#include "policy/lang/functions_internal.h"
#include "policy/lang/http_request.h"
#include "policy/lang/messages.h"

namespace lang::detail {
namespace {

using value::FuncResult;
using value::FunctionError;
using value::FunctionSpec;
using value::Type;
using value::Value;
using Args = std::span<const Value>;

using CallbackFn = std::function<common::Result<Value>(const common::Context&, const std::string&, const Value&)>;

// What distinguishes the two callback functions.
struct CallbackKind {
  // The views are copied into the function's implementation, which runs long after registration,
  // so they must refer to text that lives as long as the program, such as the msg constants.
  std::string_view unavailable;
  std::string_view spanName;
  std::string_view typeAttribute;
};

// Wraps a host callback as a policy function. The implementation checks the arguments, opens a
// span, calls the host and passes its value or its error text on unchanged.
FunctionSpec callbackFunction(const common::Context& ctx, CallbackFn fn, CallbackKind kind,
                              std::string_view description, value::Parameter typeParam,
                              value::Parameter attrsParam) {
  FunctionSpec s;
  s.description = std::string(description);
  s.params = {std::move(typeParam), std::move(attrsParam)};
  // The shape of the answer is not known until the host replies, so the declared return type is
  // dynamic.
  s.type = value::StaticReturnType(Type::DynamicPseudoType());
  // Everything is captured by value because the implementation runs after this function has
  // returned.
  s.impl = [ctx, fn = std::move(fn), kind](Args args, const Type&) -> FuncResult<Value> {
    const std::string& typeName = args[0].AsString();
    const Value& attrs = args[1];
    // The parameter accepts any type, so the object rule is enforced here. A map is refused too: a
    // map of strings gives "must be an object, but was map of string".
    if (!attrs.Type().IsObjectType()) {
      return FunctionError::General(common::Sprintf(msg::kMustBeObject, attrs.Type().FriendlyName()));
    }
    // A missing callback is reported at call time, so policies that never use the function are
    // unaffected. Calling an empty std::function would throw instead.
    if (!fn) return FunctionError::General(std::string(kind.unavailable));
    // Under the evaluation's context, not the calling node's.
    tracing::Span span = tracing::StartSpan(ctx, kind.spanName, {{std::string(kind.typeAttribute), typeName}},
                                            msg::kTracerScope);
    // Declared after the span and so destroyed before it, on the error return as well as on
    // success.
    tracing::SpanEnder ender(span);
    common::AboutToBlock();  // the host answers over the wire
    // The callback receives a context that carries the new span, so spans it starts itself can
    // nest below this one.
    auto result = fn(ctx.WithSpan(span), typeName, attrs);
    if (!result.ok()) {
      span.RecordError(result.status().message());
      span.SetStatus(tracing::StatusCode::kError, result.status().message());
      return FunctionError::General(result.status().message());
    }
    return std::move(result).value();
  };
  return s;
}

// The header map as name/value pairs; unknown or null values inside a known
// map stop the request before anything is sent.
FuncResult<HttpHeaders> requestHeaders(const Value& headers) {
  HttpHeaders out;
  // The parameter allows null, which means a request without extra headers.
  if (headers.IsNull()) return out;
  out.reserve(headers.MapEntries().size());
  for (const auto& [name, v] : headers.MapEntries()) {
    // Unknown is tested before null, and both before AsString, which needs an actual string. The
    // messages name the header, not its value.
    if (!v.IsKnown()) return FunctionError::General(common::Sprintf(msg::kHttpHeaderUnknown, name));
    if (v.IsNull()) return FunctionError::General(common::Sprintf(msg::kHttpHeaderNull, name));
    out.emplace_back(name, v.AsString());
  }
  return out;
}

// Builds the GET function. URL and headers are checked inside the span, so a request that is
// refused before sending is still traced as an error.
FunctionSpec httpRequestFunction(const common::Context& ctx, const HttpOptions& options) {
  FunctionSpec s;
  s.description = std::string(msg::kDescHttpRequest);
  s.params = {param("url", Type::String(), {}, msg::kDescHttpUrl),
              param("headers", Type::Map(Type::String()), {.null = true}, msg::kDescHttpHeaders)};
  s.type = value::StaticReturnType(Type::DynamicPseudoType());
  s.impl = [ctx, options](Args args, const Type&) -> FuncResult<Value> {
    tracing::Span span =
        tracing::StartSpan(ctx, msg::kSpanHttpRequest, {{std::string(msg::kAttrHttpMethod), std::string("GET")}},
                           msg::kTracerScope, tracing::SpanKind::kClient);
    tracing::SpanEnder ender(span);
    // One exit for each failure: the text is recorded on the span first and moved into the
    // returned error last, since it is empty or unspecified after the move.
    auto fail = [&span](std::string text) -> FunctionError {
      span.RecordError(text);
      span.SetStatus(tracing::StatusCode::kError, text);
      return FunctionError::General(std::move(text));
    };
    // A URL that cannot be requested fails before the headers are looked at.
    if (common::Status url = CheckHttpURL(args[0].AsString()); !url.ok()) return fail(url.message());
    auto headers = requestHeaders(args[1]);
    if (!headers.ok()) return fail(headers.error().message);
    common::AboutToBlock();
    auto resp = HttpGet(ctx.WithSpan(span), args[0].AsString(), *headers, options);
    if (!resp.ok()) return fail(resp.status().message());
    // The status code is returned as data and not examined here, so a policy has to check
    // statusCode itself.
    return value::ObjectVal({
        {"status", value::StringVal(resp->status)},
        {"statusCode", value::NumberIntVal(resp->statusCode)},
        {"body", value::StringVal(resp->body)},
    });
  };
  return s;
}

}  // namespace

// Registers all three functions whether or not the host supplied callbacks; an entry already in
// the map under the same name is replaced. The callbacks are copied into the functions, so the
// Callbacks object need not outlive this call.
void addCallbackFunctions(FunctionMap& m, const common::Context& ctx, const Callbacks& callbacks,
                          const FunctionOptions& options) {
  const Type& kAny = Type::DynamicPseudoType();
  m.insert_or_assign(
      "core::getresources",
      value::Function(callbackFunction(
          ctx, callbacks.GetResources,
          {msg::kNoGetResources, msg::kSpanGetResources, msg::kAttrResourceType}, msg::kDescGetResources,
          param("resource_type", Type::String(), {}, msg::kDescGetResourcesType),
          param("attrs", kAny, {}, msg::kDescGetResourcesAttrs))));
  m.insert_or_assign(
      "core::getdatasource",
      value::Function(callbackFunction(
          ctx, callbacks.GetDataSource,
          {msg::kNoGetDataSource, msg::kSpanGetDataSource, msg::kAttrDataSourceType}, msg::kDescGetDataSource,
          param("data_source_type", Type::String(), {}, msg::kDescGetDataSourceType),
          param("attrs", kAny, {}, msg::kDescGetDataSourceAttrs))));
  // Needs no host callback: the request is made here, governed by the http options.
  m.insert_or_assign("core::gethttprequest", value::Function(httpRequestFunction(ctx, options.http)));
}

}  // namespace lang::detail
