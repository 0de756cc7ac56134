/*
 * Checks how environment settings become a trace resource, an installed provider and batch
 * options. The resource and batch tests pass lookup functions over a map, so they do not touch the
 * process environment. The exporter test has to change real variables, because initTracing reads
 * the process environment and installs a global provider.
 */
#include "cmd/init_tracing.h"

#include <gtest/gtest.h>

#include <map>

namespace cmd {
namespace {

// Flattens the resource into a map for lookup by key. The schema address is stored under
// "(schema)", and std::get throws if an attribute is not a string.
std::map<std::string, std::string> resourceFor(std::map<std::string, std::string> env,
                                               std::vector<std::string>* errors) {
  auto resource = buildResource(
      [&env](const char* name) {
        auto it = env.find(name);
        return it == env.end() ? std::string() : it->second;
      },
      [errors](const std::string& e) { errors->push_back(e); });
  std::map<std::string, std::string> out;
  for (const auto& a : resource.attributes) out[a.key] = std::get<std::string>(a.value);
  out["(schema)"] = resource.schemaUrl;
  return out;
}

TEST(Resource, OwnValuesWinOverEnvironment) {
  std::vector<std::string> errors;
  // The list also covers a space after a comma and percent decoding: "a%20b" is expected as "a b".
  auto r = resourceFor({{"OTEL_RESOURCE_ATTRIBUTES", "deployment.environment=prod, service.name=x,team=a%20b"},
                        {"OTEL_SERVICE_NAME", "other"}},
                       &errors);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(r["service.name"], "zvpolicy-plugin");
  EXPECT_EQ(r["service.version"], "0.2.0");
  EXPECT_EQ(r["deployment.environment"], "prod");
  EXPECT_EQ(r["team"], "a b");
  EXPECT_EQ(r["(schema)"], "https://opentelemetry.io/schemas/1.37.0");
}

TEST(Resource, MalformedEnvironmentIsReportedAndSkipped) {
  // Each bad entry follows a valid "ok=1". That "ok" is missing afterwards shows the list is
  // dropped as a whole, with one error, while the program's own attributes remain.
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
  // "none," succeeds without a provider because its second entry is empty, and " otlp , console "
  // shows that names are trimmed. An unknown name fails and leaves no provider installed.
  const Case cases[] = {
      {nullptr, true, false, ""},
      {"none", true, false, ""},
      {"otlp", true, true, ""},
      {"console", true, true, ""},
      {" otlp , console ", true, true, ""},
      {"none,", true, false, ""},
      {"zipkin", false, false, "create span exporter: unsupported OTEL_TRACES_EXPORTER value \"zipkin\""},
  };
  for (const auto& c : cases) {
    if (c.value) setenv("OTEL_TRACES_EXPORTER", c.value, 1);
    else unsetenv("OTEL_TRACES_EXPORTER");
    // No collector listens there; the flush gives up within the deadline.
    setenv("OTEL_EXPORTER_OTLP_ENDPOINT", "http://127.0.0.1:9", 1);
    auto shutdown = initTracing(common::Context::Background());
    EXPECT_EQ(shutdown.ok(), c.ok) << (c.value ? c.value : "unset");
    EXPECT_EQ(tracing::ProviderInstalled(), c.installed) << (c.value ? c.value : "unset");
    if (!c.ok) {
      EXPECT_EQ(shutdown.status().message(), c.error);
      continue;
    }
    // Limits the wait per case, as the shutdown function takes its timeout from this deadline.
    auto ctx = common::Context::Background().WithTimeout(std::chrono::seconds(5));
    EXPECT_TRUE((*shutdown)(ctx).ok());
    // The provider is shared by the whole process, so each case must remove its own before the
    // next one checks ProviderInstalled.
    EXPECT_FALSE(tracing::ProviderInstalled());
  }
  // Clears the variables so that later tests in this process do not pick them up.
  unsetenv("OTEL_TRACES_EXPORTER");
  unsetenv("OTEL_EXPORTER_OTLP_ENDPOINT");
}

TEST(BatchOptions, FromEnvironmentWithFallbacks) {
  struct Case {
    std::map<std::string, std::string> env;
    size_t queue, batch;
    int64_t delayMs, timeoutMs;
    size_t warnings;
  };
  // The first row fixes the defaults. In the last, "lots", "0" and "1e3" are each refused with one
  // warning and the default is kept, so "1e3" does not count as 1000.
  const Case cases[] = {
      {{}, 2048, 512, 5000, 30000, 0},
      {{{"OTEL_BSP_MAX_QUEUE_SIZE", "100"}, {"OTEL_BSP_MAX_EXPORT_BATCH_SIZE", "10"},
        {"OTEL_BSP_SCHEDULE_DELAY", "250"}, {"OTEL_BSP_EXPORT_TIMEOUT", "1000"}},
       100, 10, 250, 1000, 0},
      // A batch larger than the queue is cut to the queue.
      {{{"OTEL_BSP_MAX_QUEUE_SIZE", "100"}}, 100, 100, 5000, 30000, 1},
      {{{"OTEL_BSP_MAX_QUEUE_SIZE", "lots"}, {"OTEL_BSP_SCHEDULE_DELAY", "0"}, {"OTEL_BSP_EXPORT_TIMEOUT", "1e3"}},
       2048, 512, 5000, 30000, 3},
  };
  for (const auto& c : cases) {
    std::vector<std::string> warnings;
    otlp::EnvReader env(
        [&c](const char* name) {
          auto it = c.env.find(name);
          return it == c.env.end() ? std::string() : it->second;
        },
        [&warnings](const std::string& w) { warnings.push_back(w); });
    tracing::BatchOptions o = readBatchOptions(env);
    EXPECT_EQ(o.maxQueueSize, c.queue);
    EXPECT_EQ(o.maxExportBatchSize, c.batch);
    EXPECT_EQ(o.scheduleDelay.count(), c.delayMs);
    EXPECT_EQ(o.exportTimeout.count(), c.timeoutMs);
    // Counting warnings tells a refused value from an unset one, since both end with the default.
    EXPECT_EQ(warnings.size(), c.warnings);
  }
}

}  // namespace
}  // namespace cmd
