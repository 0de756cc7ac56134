/*
 * Exercises the functions that call out to the host, using callbacks that record what they
 * receive. Calls go through the function map from GetFunctions, so the handling of marks and
 * unknown values around each implementation is tested too. The last test installs a tracing
 * provider and checks the exported spans, including that of an HTTP request refused before it is
 * sent.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "common/tracing.h"
#include "policy/lang/functions.h"
#include "policy/lang/marks.h"

namespace lang {
namespace {

using value::Type;
using value::Value;

// Holds what the latest callback received and how many calls arrived in total. A later call
// overwrites the fields, while calls keeps counting.
struct Seen {
  std::string type;
  Value attrs;
  bool spanValid = false;
  int calls = 0;
};

// The callbacks keep the raw pointer, so `seen` must outlive each function map built from them.
// GetResources succeeds with one fixed object; GetDataSource always fails, which gives the tests
// an error path.
Callbacks recordingCallbacks(Seen* seen) {
  Callbacks cb;
  cb.GetResources = [seen](const common::Context& ctx, const std::string& type,
                           const Value& attrs) -> common::Result<Value> {
    seen->calls++;
    seen->type = type;
    seen->attrs = attrs;
    // Shows whether the context handed to the callback carries a real span, which requires an
    // installed tracing provider.
    seen->spanValid = ctx.Span().Context().IsValid();
    return value::ListVal({value::ObjectVal({{"id", value::StringVal("r1")}})});
  };
  cb.GetDataSource = [seen](const common::Context&, const std::string& type,
                            const Value&) -> common::Result<Value> {
    seen->calls++;
    seen->type = type;
    return common::Status::Error("failed to get data source: boom");
  };
  return cb;
}

// Arguments must reach the host as written and the host's value must come back as it is, apart
// from sensitivity marks.
TEST(CallbackFunctionsTest, GetResourcesPassesTypeAndFilterThrough) {
  Seen seen;
  auto fns = GetFunctions(common::Context::Background(), recordingCallbacks(&seen));
  auto got = fns.at("core::getresources").Call({value::StringVal("aws_instance"), value::EmptyObjectVal()});
  ASSERT_TRUE(got.ok()) << got.error().Error();
  EXPECT_EQ(seen.type, "aws_instance");
  EXPECT_TRUE(seen.attrs.RawEquals(value::EmptyObjectVal()));
  EXPECT_TRUE(got->RawEquals(value::ListVal({value::ObjectVal({{"id", value::StringVal("r1")}})})));

  // A sensitive filter reaches the host unmarked; the result carries the mark.
  const Value secretFilter = value::ObjectVal({{"ami", value::StringVal("x").Mark(SensitiveMark())}});
  auto marked = fns.at("core::getresources").Call({value::StringVal("aws_instance"), secretFilter});
  ASSERT_TRUE(marked.ok());
  // This second call has overwritten seen.attrs, so the check concerns the sensitive filter.
  EXPECT_FALSE(seen.attrs.ContainsMarked());
  EXPECT_TRUE(marked->HasMark(SensitiveMark()));
}

// Covers the three ways a callback function can fail: a filter that is not an object, a callback
// that was not registered, and an error from the host.
TEST(CallbackFunctionsTest, Failures) {
  Seen seen;
  auto withCallbacks = GetFunctions(common::Context::Background(), recordingCallbacks(&seen));
  auto without = GetFunctions(common::Context::Background(), Callbacks{});
  // Has named entries like an object but is of a map type, which the functions refuse.
  const Value mapFilter = value::MapVal({{"a", value::StringVal("b")}});
  struct Case {
    const FunctionMap* fns;
    std::string fn;
    std::vector<Value> args;
    std::string want;
  } cases[] = {
      {&withCallbacks, "core::getresources", {value::StringVal("t"), mapFilter},
       "must be an object, but was map of string"},
      {&withCallbacks, "core::getdatasource", {value::StringVal("t"), value::StringVal("x")},
       "must be an object, but was string"},
      {&without, "core::getresources", {value::StringVal("t"), value::EmptyObjectVal()},
       "core::getresources is not available: no GetResources callback was registered"},
      {&without, "core::getdatasource", {value::StringVal("t"), value::EmptyObjectVal()},
       "core::getdatasource is not available: no GetDataSource callback was registered"},
      // Callback errors come back unchanged.
      {&withCallbacks, "core::getdatasource", {value::StringVal("http"), value::EmptyObjectVal()},
       "failed to get data source: boom"},
  };
  for (const Case& c : cases) {
    auto got = c.fns->at(c.fn).Call(c.args);
    ASSERT_FALSE(got.ok()) << c.want;
    EXPECT_EQ(got.error().Error(), c.want);
    // The errors concern the call as a whole and are not tied to one argument, even where the
    // filter has the wrong type.
    EXPECT_FALSE(got.error().IsArgError()) << c.want;
  }
  EXPECT_EQ(seen.calls, 1);  // only the last case reached a callback
}

// An unknown argument, typed or dynamic, makes the result unknown without asking the host. The
// call itself succeeds, so ok() is true in both cases.
TEST(CallbackFunctionsTest, UnknownArgumentsMakeNoCall) {
  Seen seen;
  auto fns = GetFunctions(common::Context::Background(), recordingCallbacks(&seen));
  auto got = fns.at("core::getresources").Call({value::UnknownVal(Type::String()), value::EmptyObjectVal()});
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->IsKnown());
  auto dyn = fns.at("core::getresources").Call({value::StringVal("t"), value::DynamicVal()});
  ASSERT_TRUE(dyn.ok());
  EXPECT_FALSE(dyn->IsKnown());
  EXPECT_EQ(seen.calls, 0);
}

// Appends finished spans to a vector owned by the test. The mutex belongs to the test as well,
// because export may happen on another thread and the provider owns this object.
class MemoryExporter : public tracing::SpanExporter {
 public:
  MemoryExporter(std::vector<tracing::SpanRecord>* out, std::mutex* mu) : out_(out), mu_(mu) {}
  void Export(const std::vector<tracing::SpanRecord>& batch) override {
    std::lock_guard lock(*mu_);
    out_->insert(out_->end(), batch.begin(), batch.end());
  }

 private:
  std::vector<tracing::SpanRecord>* out_;
  std::mutex* mu_;
};

TEST(CallbackFunctionsTest, CallsAreSpansUnderTheEvaluationContext) {
  std::vector<tracing::SpanRecord> spans;
  std::mutex mu;
  // Must come before the first span is started, or that span would not reach the exporter.
  tracing::InstallProvider(std::make_unique<MemoryExporter>(&spans, &mu));
  auto root = common::Context::Background();
  tracing::Span evaluation = tracing::StartSpan(root, "policy.test.evaluation");
  Seen seen;
  // The functions take their parent span from the context given here, when the map is built, not
  // from one passed at call time.
  auto fns = GetFunctions(root.WithSpan(evaluation), recordingCallbacks(&seen));
  ASSERT_TRUE(fns.at("core::getresources").Call({value::StringVal("aws_s3"), value::EmptyObjectVal()}).ok());
  EXPECT_TRUE(seen.spanValid);
  ASSERT_FALSE(fns.at("core::getdatasource").Call({value::StringVal("http"), value::EmptyObjectVal()}).ok());
  // The ftp scheme is refused by the URL check, so nothing goes over the network, yet the span was
  // already open and is exported with an error status.
  ASSERT_FALSE(fns.at("core::gethttprequest").Call({value::StringVal("ftp://x/"), value::NullVal(
      Type::Map(Type::String()))}).ok());
  // The parent has to end before the shutdown to be among the exported spans.
  evaluation.End();
  // Shutting down flushes what is still pending, so the vector is complete when it is read below.
  ASSERT_TRUE(tracing::ShutdownProvider(std::chrono::seconds(5)).ok());

  std::lock_guard lock(mu);
  // Three calls plus the evaluation span. Spans arrive in the order they ended, which puts the
  // parent last, at index 3.
  ASSERT_EQ(spans.size(), 4u);
  struct Want {
    std::string name, key, val;
    tracing::StatusCode status;
  } want[] = {
      {"policy.callback.get_resources", "policy.callback.resource_type", "aws_s3", tracing::StatusCode::kUnset},
      {"policy.callback.get_datasource", "policy.callback.datasource_type", "http", tracing::StatusCode::kError},
      {"policy.callback.http_request", "http.request.method", "GET", tracing::StatusCode::kError},
  };
  // Stops before index 3, since the evaluation span has neither this parent nor these attributes.
  for (size_t i = 0; i < 3; i++) {
    const tracing::SpanRecord& s = spans[i];
    EXPECT_EQ(s.name, want[i].name);
    EXPECT_EQ(s.parent.SpanIdHex(), evaluation.Context().SpanIdHex()) << s.name;
    ASSERT_EQ(s.attributes.size(), 1u) << s.name;
    EXPECT_EQ(s.attributes[0].key, want[i].key);
    EXPECT_EQ(std::get<std::string>(s.attributes[0].value), want[i].val);
    // A successful call leaves the status unset; just the two failing ones set an error.
    EXPECT_EQ(s.status, want[i].status) << s.name;
  }
  EXPECT_EQ(spans[1].statusDescription, "failed to get data source: boom");
}

}  // namespace
}  // namespace lang
