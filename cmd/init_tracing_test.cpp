#include "cmd/init_tracing.h"

#include <gtest/gtest.h>

#include <map>

namespace cmd {
namespace {

std::map<std::string, std::string> resourceFor(std::map<std::string, std::string> env,
                                               std::vector<std::string>* errors) {
  auto attrs = buildResource(
      [&env](const char* name) {
        auto it = env.find(name);
        return it == env.end() ? std::string() : it->second;
      },
      [errors](const std::string& e) { errors->push_back(e); });
  std::map<std::string, std::string> out;
  for (const auto& a : attrs) out[a.key] = std::get<std::string>(a.value);
  return out;
}

TEST(Resource, OwnValuesWinOverEnvironment) {
  std::vector<std::string> errors;
  auto r = resourceFor({{"OTEL_RESOURCE_ATTRIBUTES", "deployment.environment=prod, service.name=x,team=a%20b"},
                        {"OTEL_SERVICE_NAME", "other"}},
                       &errors);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(r["service.name"], "zvpolicy-plugin");
  EXPECT_EQ(r["service.version"], "0.2.0");
  EXPECT_EQ(r["deployment.environment"], "prod");
  EXPECT_EQ(r["team"], "a b");
  EXPECT_EQ(r["telemetry.schema_url"], "https://opentelemetry.io/schemas/1.37.0");
}

TEST(Resource, MalformedEnvironmentIsReportedAndSkipped) {
  for (const char* bad : {"novalue", "k=%zz", "=v"}) {
    std::vector<std::string> errors;
    auto r = resourceFor({{"OTEL_RESOURCE_ATTRIBUTES", std::string("ok=1,") + bad}}, &errors);
    EXPECT_EQ(errors.size(), 1u) << bad;
    EXPECT_EQ(r.count("ok"), 0u) << bad;
    EXPECT_EQ(r["service.name"], "zvpolicy-plugin");
  }
}

TEST(InitTracing, ExporterSelection) {
  struct Case {
    const char* value;  // nullptr: unset
    bool ok;
    bool installed;
    std::string error;
  };
  const Case cases[] = {
      {nullptr, true, false, ""},
      {"none", true, false, ""},
      {"otlp", true, false, ""},
      {"console", true, true, ""},
      {"zipkin", false, false, "create span exporter: unsupported OTEL_TRACES_EXPORTER value \"zipkin\""},
  };
  for (const auto& c : cases) {
    if (c.value) setenv("OTEL_TRACES_EXPORTER", c.value, 1);
    else unsetenv("OTEL_TRACES_EXPORTER");
    auto shutdown = initTracing(common::Context::Background());
    EXPECT_EQ(shutdown.ok(), c.ok) << (c.value ? c.value : "unset");
    EXPECT_EQ(tracing::ProviderInstalled(), c.installed) << (c.value ? c.value : "unset");
    if (!c.ok) {
      EXPECT_EQ(shutdown.status().message(), c.error);
      continue;
    }
    auto ctx = common::Context::Background().WithTimeout(std::chrono::seconds(5));
    EXPECT_TRUE((*shutdown)(ctx).ok());
    EXPECT_FALSE(tracing::ProviderInstalled());
  }
  unsetenv("OTEL_TRACES_EXPORTER");
}

}  // namespace
}  // namespace cmd
