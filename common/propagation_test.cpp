/*
 * Checks header parsing and the propagators by feeding string maps through MapCarrier, extracting
 * into a background context and reading its span or baggage. Round trips inject a context into an
 * empty map and compare the header text, which pins spacing and percent-encoding exactly. The last
 * test swaps the process-wide propagator and puts null back, because tests in one process share
 * it.
 */
#include "common/propagation.h"

#include <gtest/gtest.h>

namespace tracing {
namespace {

// Version 00, a 32-digit trace id, a 16-digit span id and flags 01, in lower-case hex. Formatting
// the parsed value must reproduce this text exactly.
constexpr const char* kValid = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";

TEST(Traceparent, ParseTable) {
  struct Case {
    const char* header;
    bool valid;
  };
  // The two rows ending in -extra differ only in their version: 01 may carry trailing fields, 00
  // may not. Version ff is rejected even when the other fields are well formed.
  const Case cases[] = {
      {kValid, true},
      {"00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-00", true},
      {"01-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01-extra", true},  // future version
      {"00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01-extra", false},  // 00 is exact
      {"ff-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01", false},
      {"00-00000000000000000000000000000000-00f067aa0ba902b7-01", false},  // zero trace id
      {"00-4bf92f3577b34da6a3ce929d0e0e4736-0000000000000000-01", false},  // zero span id
      {"00-4BF92F3577B34DA6A3CE929D0E0E4736-00f067aa0ba902b7-01", false},  // upper case
      {"00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-0x", false},
      {"00_4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01", false},
      {"00-4bf92f3577b34da6a3ce929d0e0e473-00f067aa0ba902b7-01", false},  // short
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseTraceparent(c.header).has_value(), c.valid) << c.header;

  auto sc = ParseTraceparent(kValid);
  ASSERT_TRUE(sc);
  EXPECT_EQ(sc->TraceIdHex(), "4bf92f3577b34da6a3ce929d0e0e4736");
  EXPECT_EQ(sc->SpanIdHex(), "00f067aa0ba902b7");
  EXPECT_EQ(sc->flags, 1);
  EXPECT_EQ(FormatTraceparent(*sc), kValid);
}

TEST(TraceContext, ExtractThenInjectRoundTrip) {
  auto prop = NewTraceContextPropagator();
  // The space after the comma is deliberate: extraction trims it, so the state is stored and
  // injected without it.
  std::map<std::string, std::string> in = {{"traceparent", kValid}, {"tracestate", "vendor=a, other@t=b"}};
  MapCarrier inCarrier(in);
  common::Context ctx = prop->Extract(common::Context::Background(), inCarrier);
  EXPECT_TRUE(ctx.Span().Context().remote);
  EXPECT_EQ(ctx.Span().Context().traceState, "vendor=a,other@t=b");

  std::map<std::string, std::string> out;
  MapCarrier outCarrier(out);
  prop->Inject(ctx, outCarrier);
  EXPECT_EQ(out["traceparent"], kValid);
  EXPECT_EQ(out["tracestate"], "vendor=a,other@t=b");
}

TEST(TraceContext, MalformedHeadersLeaveContextAlone) {
  auto prop = NewTraceContextPropagator();
  struct Case {
    std::map<std::string, std::string> headers;
    bool span;
    std::string state;
  };
  // A bad traceparent also discards a good tracestate, while a bad tracestate leaves the span
  // valid with an empty state. An empty list member is skipped rather than rejected, so "a=1,,b=2"
  // becomes "a=1,b=2".
  const std::vector<Case> cases = {
      {{}, false, ""},
      {{{"traceparent", "garbage"}, {"tracestate", "a=b"}}, false, ""},
      {{{"traceparent", kValid}, {"tracestate", "Bad=x"}}, true, ""},    // invalid key: state dropped
      {{{"traceparent", kValid}, {"tracestate", "a=b,a=c"}}, true, ""},  // duplicate key
      {{{"traceparent", kValid}, {"tracestate", "a=b=c"}}, true, ""},
      {{{"traceparent", kValid}, {"tracestate", "a=1,,b=2"}}, true, "a=1,b=2"},
  };
  // Copied by value because the table is const and MapCarrier takes a mutable map reference.
  for (auto c : cases) {
    MapCarrier carrier(c.headers);
    common::Context ctx = prop->Extract(common::Context::Background(), carrier);
    EXPECT_EQ(ctx.Span().Context().IsValid(), c.span);
    EXPECT_EQ(ctx.Span().Context().traceState, c.state);
  }
  std::map<std::string, std::string> out;
  MapCarrier outCarrier(out);
  prop->Inject(common::Context::Background(), outCarrier);
  EXPECT_TRUE(out.empty());  // nothing to propagate without a span
}

TEST(Baggage, ExtractTable) {
  auto prop = NewBaggagePropagator();
  struct Case {
    const char* header;
    std::map<std::string, std::string> want;
  };
  // In the first row %20 decodes to a space and the 28 after it is plain text. Spaces around keys
  // and values are trimmed and properties after a semicolon are dropped, so the second row yields
  // just k and v.
  const std::vector<Case> cases = {
      {"userId=alice,serverNode=DF%2028", {{"serverNode", "DF 28"}, {"userId", "alice"}}},
      {" k = v ;prop=1 ; flag", {{"k", "v"}}},
      {"k=", {{"k", ""}}},
      {"k=v,", {}},          // empty member: whole header invalid
      {"noequals", {}},
      {"bad key=v", {}},
      {"k=%zz", {}},
      {"k=a\"b", {}},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> headers = {{"baggage", c.header}};
    MapCarrier carrier(headers);
    EXPECT_EQ(prop->Extract(common::Context::Background(), carrier).Baggage(), c.want) << c.header;
  }
  // With "k=" in front the header is 9002 bytes, which is over the accepted size, and it is
  // ignored whole rather than cut short.
  std::string huge(9000, 'a');
  std::map<std::string, std::string> headers = {{"baggage", "k=" + huge}};
  MapCarrier carrier(headers);
  EXPECT_TRUE(prop->Extract(common::Context::Background(), carrier).Baggage().empty());
}

TEST(Baggage, InjectEncodesValues) {
  auto prop = NewBaggagePropagator();
  // A key with a space cannot be written, so that entry alone is left out. Commas must be encoded
  // because they separate entries, and percent signs because decoding would read them as escapes.
  common::Context ctx =
      common::Context::Background().WithBaggage({{"a", "x y,z%"}, {"b", "1"}, {"bad key", "dropped"}});
  std::map<std::string, std::string> out;
  MapCarrier carrier(out);
  prop->Inject(ctx, carrier);
  EXPECT_EQ(out["baggage"], "a=x%20y%2Cz%25,b=1");
  // and it reads back the same
  EXPECT_EQ(prop->Extract(common::Context::Background(), carrier).Baggage(),
            (std::map<std::string, std::string>{{"a", "x y,z%"}, {"b", "1"}}));
}

TEST(Composite, GlobalDefaultsToNoOpAndRunsAll) {
  std::map<std::string, std::string> headers = {{"traceparent", kValid}, {"baggage", "k=v"}};
  MapCarrier carrier(headers);
  // Null selects the no-op, so GlobalPropagator() can still be dereferenced and even valid headers
  // yield no span.
  SetGlobalPropagator(nullptr);
  common::Context none = GlobalPropagator()->Extract(common::Context::Background(), carrier);
  EXPECT_FALSE(none.Span().Context().IsValid());

  SetGlobalPropagator(NewCompositePropagator({NewTraceContextPropagator(), NewBaggagePropagator()}));
  common::Context ctx = GlobalPropagator()->Extract(common::Context::Background(), carrier);
  EXPECT_TRUE(ctx.Span().Context().IsValid());
  EXPECT_EQ(ctx.Baggage().at("k"), "v");
  EXPECT_EQ(GlobalPropagator()->Fields(), (std::vector<std::string>{"traceparent", "tracestate", "baggage"}));
  SetGlobalPropagator(nullptr);
}

}  // namespace
}  // namespace tracing
