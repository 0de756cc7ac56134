/*
 * Fills an ExporterConfig from environment variables through an EnvReader. The protocol is settled
 * first, because it selects how the endpoint is parsed: grpcEndpoint reduces it to a channel
 * target and a plaintext flag, while httpEndpoint yields a full URL. A rejected endpoint is
 * reported through env.Warning and replaced, so reading goes on to the remaining settings.
 */
#include "otlp/config.h"

#include "common/quote.h"

namespace otlp {
namespace {

constexpr const char* kDefaultGrpcEndpoint = "http://localhost:4317";
constexpr const char* kDefaultHttpBase = "http://localhost:4318";
constexpr std::string_view kTracesPath = "/v1/traces";

struct Endpoint {
  std::string target;
  bool insecure = false;
};

// endpoint = "http://" authority [path] | "https://" authority [path] | "unix:" path | authority
// The path means nothing to gRPC and is dropped.
std::optional<Endpoint> grpcEndpoint(std::string_view url, bool insecureWithoutScheme) {
  // Kept whole, prefix included, since gRPC resolves unix: names itself; such a target is
  // plaintext whatever the flag says.
  if (url.starts_with("unix:")) return Endpoint{std::string(url), true};
  Endpoint e;
  if (url.starts_with("http://")) {
    url.remove_prefix(7);
    e.insecure = true;
  } else if (url.starts_with("https://")) {
    url.remove_prefix(8);
  } else if (url.find("://") != std::string_view::npos) {
    // Another scheme, such as ftp, is refused instead of being taken for a host name.
    return std::nullopt;
  } else {
    e.insecure = insecureWithoutScheme;
  }
  url = url.substr(0, url.find('/'));
  if (url.empty()) return std::nullopt;
  e.target = std::string(url);
  return e;
}

// The URL with a host, for HTTP: "http://" or "https://" and at least one character more.
bool validHttpURL(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (url.starts_with(scheme) && url.size() > scheme.size() && url[scheme.size()] != '/') return true;
  }
  return false;
}

std::string httpEndpoint(const EnvReader& env) {
  if (auto own = env.Lookup({"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT"})) {
    if (validHttpURL(own->second)) return own->second;  // the signal's own URL is used as it is
    // A bad value does not end the search: the general endpoint is tried next, then the default.
    env.Warning("ignoring " + own->first + "=" + common::Quote(own->second) + ": not an http or https URL");
  }
  std::string base = kDefaultHttpBase;
  if (auto general = env.Lookup({"OTEL_EXPORTER_OTLP_ENDPOINT"})) {
    if (validHttpURL(general->second)) {
      base = general->second;
    } else {
      env.Warning("ignoring " + general->first + "=" + common::Quote(general->second) +
                  ": not an http or https URL");
    }
  }
  while (base.ends_with('/')) base.pop_back();
  return base + std::string(kTracesPath);
}

}  // namespace

ExporterConfig ReadExporterConfig(const EnvReader& env) {
  ExporterConfig c;
  const std::string protocol = env.OneOf({"OTEL_EXPORTER_OTLP_TRACES_PROTOCOL", "OTEL_EXPORTER_OTLP_PROTOCOL"},
                                         {"grpc", "http/protobuf"}, "http/protobuf");
  c.protocol = protocol == "grpc" ? Protocol::kGrpc : Protocol::kHttpProtobuf;

  if (c.protocol == Protocol::kGrpc) {
    // Read in this branch only, so under HTTP the variable has no effect and c.insecure stays
    // false.
    const bool insecure = env.Bool({"OTEL_EXPORTER_OTLP_TRACES_INSECURE", "OTEL_EXPORTER_OTLP_INSECURE"}, false);
    std::optional<Endpoint> e;
    if (auto found = env.Lookup({"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "OTEL_EXPORTER_OTLP_ENDPOINT"})) {
      e = grpcEndpoint(found->second, insecure);
      if (!e) {
        env.Warning("ignoring " + found->first + "=" + common::Quote(found->second) + ": not a gRPC endpoint; using " +
                    kDefaultGrpcEndpoint);
      }
    }
    // The default URL has an http scheme, so this yields a value and plaintext, whatever the
    // insecure flag says.
    if (!e) e = grpcEndpoint(kDefaultGrpcEndpoint, insecure);
    c.endpoint = e->target;
    c.insecure = e->insecure;
  } else {
    c.endpoint = httpEndpoint(env);
  }

  c.headers = env.KeyValues({"OTEL_EXPORTER_OTLP_TRACES_HEADERS", "OTEL_EXPORTER_OTLP_HEADERS"});
  c.compression = env.OneOf({"OTEL_EXPORTER_OTLP_TRACES_COMPRESSION", "OTEL_EXPORTER_OTLP_COMPRESSION"},
                            {"gzip", "none"}, "none") == "gzip"
                      ? Compression::kGzip
                      : Compression::kNone;
  // Passing the current value as the fallback keeps the default in one place, the ExporterConfig
  // initializer.
  c.timeout = env.Millis({"OTEL_EXPORTER_OTLP_TRACES_TIMEOUT", "OTEL_EXPORTER_OTLP_TIMEOUT"}, c.timeout);
  c.certificateFile = env.String({"OTEL_EXPORTER_OTLP_TRACES_CERTIFICATE", "OTEL_EXPORTER_OTLP_CERTIFICATE"}, "");
  c.clientCertificateFile =
      env.String({"OTEL_EXPORTER_OTLP_TRACES_CLIENT_CERTIFICATE", "OTEL_EXPORTER_OTLP_CLIENT_CERTIFICATE"}, "");
  c.clientKeyFile = env.String({"OTEL_EXPORTER_OTLP_TRACES_CLIENT_KEY", "OTEL_EXPORTER_OTLP_CLIENT_KEY"}, "");
  return c;
}

}  // namespace otlp
