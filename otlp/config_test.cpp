/*
 * Checks how environment variables become an ExporterConfig, with a map in place of the real
 * environment. The helper read runs ReadExporterConfig over such a map and returns the result with
 * the warnings it caused, so the tests can check both fallback values and reports. The last test
 * calls ParseKeyValueList directly.
 */
#include "otlp/config.h"

#include <gtest/gtest.h>

#include <map>

namespace otlp {
namespace {

struct Read {
  ExporterConfig config;
  std::vector<std::string> warnings;
};

Read read(std::map<std::string, std::string> env) {
  Read r;
  // The first callback answers lookups, the second collects warnings. The second holds r by
  // reference, so reader must not be used after read returns.
  EnvReader reader(
      [env](const char* name) {
        // A missing name reads as an empty string, so these tests do not tell unset from empty.
        auto it = env.find(name);
        return it == env.end() ? std::string() : it->second;
      },
      [&r](const std::string& w) { r.warnings.push_back(w); });
  r.config = ReadExporterConfig(reader);
  return r;
}

TEST(ExporterConfig, EndpointsAndTransport) {
  struct Case {
    std::map<std::string, std::string> env;
    Protocol protocol;
    std::string endpoint;
    bool insecure;
    size_t warnings;
  };
  // The "GRPC" row shows that letter case is ignored and that the traces name beats the general
  // one. The ftp row expects two warnings, one for the endpoint and one for "yes", which is not
  // accepted as a boolean; insecure is still true there because the default endpoint is http.
  const Case cases[] = {
      {{}, Protocol::kHttpProtobuf, "http://localhost:4318/v1/traces", false, 0},
      // The general endpoint is a base; the signal's own is used as it is.
      {{{"OTEL_EXPORTER_OTLP_ENDPOINT", "https://c.example:4318/"}},
       Protocol::kHttpProtobuf, "https://c.example:4318/v1/traces", false, 0},
      {{{"OTEL_EXPORTER_OTLP_ENDPOINT", "http://c:1/prefix"}}, Protocol::kHttpProtobuf, "http://c:1/prefix/v1/traces",
       false, 0},
      {{{"OTEL_EXPORTER_OTLP_ENDPOINT", "http://a:1"}, {"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "http://b:2/custom"}},
       Protocol::kHttpProtobuf, "http://b:2/custom", false, 0},
      {{{"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "c:4318"}}, Protocol::kHttpProtobuf,
       "http://localhost:4318/v1/traces", false, 1},
      // gRPC: the scheme decides TLS; without one, the insecure flag does.
      {{{"OTEL_EXPORTER_OTLP_PROTOCOL", "grpc"}}, Protocol::kGrpc, "localhost:4317", true, 0},
      {{{"OTEL_EXPORTER_OTLP_PROTOCOL", "http/protobuf"}, {"OTEL_EXPORTER_OTLP_TRACES_PROTOCOL", "GRPC"},
        {"OTEL_EXPORTER_OTLP_ENDPOINT", "https://c:4317/ignored"}},
       Protocol::kGrpc, "c:4317", false, 0},
      {{{"OTEL_EXPORTER_OTLP_PROTOCOL", "grpc"}, {"OTEL_EXPORTER_OTLP_ENDPOINT", "c:4317"}}, Protocol::kGrpc, "c:4317",
       false, 0},
      {{{"OTEL_EXPORTER_OTLP_PROTOCOL", "grpc"}, {"OTEL_EXPORTER_OTLP_ENDPOINT", "c:4317"},
        {"OTEL_EXPORTER_OTLP_TRACES_INSECURE", "true"}},
       Protocol::kGrpc, "c:4317", true, 0},
      {{{"OTEL_EXPORTER_OTLP_PROTOCOL", "grpc"}, {"OTEL_EXPORTER_OTLP_ENDPOINT", "unix:///run/otel.sock"}},
       Protocol::kGrpc, "unix:///run/otel.sock", true, 0},
      // Malformed values fall back to the defaults, one warning each.
      {{{"OTEL_EXPORTER_OTLP_PROTOCOL", "http/json"}}, Protocol::kHttpProtobuf, "http://localhost:4318/v1/traces",
       false, 1},
      {{{"OTEL_EXPORTER_OTLP_PROTOCOL", "grpc"}, {"OTEL_EXPORTER_OTLP_ENDPOINT", "ftp://c"},
        {"OTEL_EXPORTER_OTLP_INSECURE", "yes"}},
       Protocol::kGrpc, "localhost:4317", true, 2},
  };
  for (const auto& c : cases) {
    Read r = read(c.env);
    // The map is ordered by name, so the label is the value of the alphabetically first variable.
    std::string label = c.env.empty() ? "(empty)" : c.env.begin()->second;
    EXPECT_EQ(r.config.protocol, c.protocol) << label;
    EXPECT_EQ(r.config.endpoint, c.endpoint) << label;
    EXPECT_EQ(r.config.insecure, c.insecure) << label;
    EXPECT_EQ(r.warnings.size(), c.warnings) << label;
  }
}

TEST(ExporterConfig, HeadersTimeoutCompressionAndFiles) {
  // Timeout and certificate are set under their general names, compression and client key under
  // the traces ones, so both spellings get used.
  Read r = read({{"OTEL_EXPORTER_OTLP_HEADERS", "general=1"},
                 {"OTEL_EXPORTER_OTLP_TRACES_HEADERS", " api-key = s%3Dcret , x=a b,"},
                 {"OTEL_EXPORTER_OTLP_TIMEOUT", "2500"},
                 {"OTEL_EXPORTER_OTLP_TRACES_COMPRESSION", "gzip"},
                 {"OTEL_EXPORTER_OTLP_CERTIFICATE", "/ca.pem"},
                 {"OTEL_EXPORTER_OTLP_TRACES_CLIENT_KEY", "/key.pem"}});
  EXPECT_TRUE(r.warnings.empty());
  // The signal's own list replaces the general one.
  ASSERT_EQ(r.config.headers.size(), 2u);
  // Spaces around key and value are trimmed, %3D decodes to an equals sign, and the trailing comma
  // adds no member.
  EXPECT_EQ(r.config.headers[0], (std::pair<std::string, std::string>("api-key", "s=cret")));
  EXPECT_EQ(r.config.headers[1], (std::pair<std::string, std::string>("x", "a b")));
  EXPECT_EQ(r.config.timeout, std::chrono::milliseconds(2500));
  EXPECT_EQ(r.config.compression, Compression::kGzip);
  EXPECT_EQ(r.config.certificateFile, "/ca.pem");
  EXPECT_EQ(r.config.clientKeyFile, "/key.pem");
}

TEST(ExporterConfig, MalformedValuesWarnOnceAndNeverShowHeaderValues) {
  Read r = read({{"OTEL_EXPORTER_OTLP_HEADERS", "authorization=Bearer%20t0psecret,broken"},
                 {"OTEL_EXPORTER_OTLP_TIMEOUT", "-5"},
                 {"OTEL_EXPORTER_OTLP_COMPRESSION", "brotli"}});
  // One broken member discards the whole list, including the well-formed one before it.
  EXPECT_TRUE(r.config.headers.empty());
  EXPECT_EQ(r.config.timeout, std::chrono::milliseconds(10000));
  EXPECT_EQ(r.config.compression, Compression::kNone);
  ASSERT_EQ(r.warnings.size(), 3u);
  for (const auto& w : r.warnings) EXPECT_EQ(w.find("t0psecret"), std::string::npos) << w;
  // Members count from 1, and the message gives the position in place of the text. Headers are
  // read before compression and timeout, so their warning comes first.
  EXPECT_EQ(r.warnings[0], "ignoring OTEL_EXPORTER_OTLP_HEADERS: member 2 is not of the form key=value");
}

TEST(KeyValueList, Members) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<std::pair<std::string, std::string>> want;
  };
  // Empty members are skipped; an empty value is allowed, an empty key is not. Only the first
  // equals sign splits, so "k=v=w" has the value "v=w". A percent sign needs two hex digits after
  // it, so %zz and %4 both fail.
  const Case cases[] = {
      {"", true, {}},
      {"a=1, b = x%2Cy ,,c=", true, {{"a", "1"}, {"b", "x,y"}, {"c", ""}}},
      {"k=v=w", true, {{"k", "v=w"}}},
      {"novalue", false, {}},
      {"=v", false, {}},
      {"k=%zz", false, {}},
      {"k=%4", false, {}},
  };
  for (const auto& c : cases) {
    auto got = ParseKeyValueList(c.text);
    EXPECT_EQ(got.ok(), c.ok) << c.text;
    // The list is read only on success; a failed parse has none to compare.
    if (got.ok()) {
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
}

}  // namespace
}  // namespace otlp
