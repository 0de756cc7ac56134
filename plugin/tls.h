// TLS material of the plugin process protocol: the generated self-signed
// certificate, the mutual-TLS configuration and its gRPC credentials (both roles).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>

#include "common/status.h"

namespace plugin {

// A generated certificate: PEM "CERTIFICATE", PEM "EC PRIVATE KEY" (SEC 1) and
// the certificate's DER bytes.
struct Certificate {
  std::string CertPEM;
  std::string KeyPEM;
  std::string DER;
};

// A new ECDSA P-521 self-signed certificate for "localhost", valid for client
// and server authentication.
common::Result<Certificate> GenerateCert();

// One side's mutual-TLS configuration. Both sides present their own
// certificate and trust exactly the other side's (RootCAsPEM), as server and
// as client; peer certificates are always required and verified.
struct TLSConfig {
  std::string CertPEM;
  std::string KeyPEM;
  std::string RootCAsPEM;
  std::string ServerName = "localhost";
};

// Parses every PEM certificate of `pem` and returns them re-encoded as PEM;
// fails when none parses.
common::Result<std::string> ParseCertPool(std::string_view pem);
// The PEM form of a DER certificate; fails when the bytes are no certificate.
common::Result<std::string> CertDERToPEM(std::string_view der);

// Base64 with the standard alphabet and without padding (handshake field 6).
std::string EncodeBase64NoPad(std::string_view bytes);
common::Result<std::string> DecodeBase64NoPad(std::string_view text);

// Credentials for serving and for dialling; plain (insecure) without a configuration.
std::shared_ptr<grpc::ServerCredentials> ServerCredentials(const std::optional<TLSConfig>& tls);
std::shared_ptr<grpc::ChannelCredentials> ChannelCredentials(const std::optional<TLSConfig>& tls);

}  // namespace plugin
