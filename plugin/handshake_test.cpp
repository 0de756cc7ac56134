/*
 * Checks the version choice, the exact text of the handshake line, and the host's reading of it.
 * The negotiation and refusal cases are tables run in a loop with the input as trace, so a failure
 * shows which row broke. A round trip with a generated certificate ties the writer to the parser.
 */
#include "plugin/handshake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugin/tls.h"

namespace plugin {
namespace {

TEST(NegotiateVersionTest, Table) {
  struct Case {
    const char* host;
    std::vector<int> ours;
    int want;
    std::vector<std::string> invalid;
  };
  // Each row gives the host's list, the plugin's versions, the expected choice and the entries
  // expected to be reported, in input order. In the last row nothing matches 5, so the lowest of
  // {2, 4} wins, and the empty entry between the commas is reported too.
  const Case cases[] = {
      {"1", {1}, 1, {}},
      {"", {1}, 1, {}},
      {"2,abc", {1}, 1, {"abc"}},      // nothing in common: our lowest
      {"1,2,3", {1, 2, 5}, 2, {}},     // the highest both speak
      {"3, 2", {1, 2, 3}, 3, {" 2"}},  // entries are not trimmed
      {"5,,x", {2, 4}, 2, {"", "x"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.host);
    std::vector<std::string> invalid;
    // The reported views are copied into strings, so they can be compared once the call is over.
    EXPECT_EQ(NegotiateVersion(tc.host, tc.ours, [&](std::string_view e) { invalid.emplace_back(e); }), tc.want);
    EXPECT_EQ(invalid, tc.invalid);
  }
}

// An empty certificate still leaves its separator, hence the "|" before the newline in the first
// line.
TEST(HandshakeLineTest, FormatsTheFieldsInOrder) {
  EXPECT_EQ(FormatHandshakeLine(1, "unix", "/tmp/plugin1", "grpc", "", false), "1|1|unix|/tmp/plugin1|grpc|\n");
  EXPECT_EQ(FormatHandshakeLine(3, "unix", "/s", "grpc", "QUJD", true), "1|3|unix|/s|grpc|QUJD|true\n");
}

// Mutual TLS is on because the line carries a certificate, which the parser refuses otherwise. The
// PEM must come out equal to the generated one after the trip through DER and base64.
TEST(HandshakeLineTest, HostReadsBackWhatThePluginWrites) {
  auto cert = GenerateCert();
  ASSERT_TRUE(cert.ok());
  const std::string line = FormatHandshakeLine(1, "unix", "/tmp/p", "grpc", EncodeBase64NoPad(cert->DER), true);
  auto info = ParseHandshakeLine(line, {1}, {"grpc"}, true);
  ASSERT_TRUE(info.ok()) << info.status().message();
  EXPECT_EQ(info->ProtocolVersion, 1);
  EXPECT_EQ(info->Network, "unix");
  EXPECT_EQ(info->Address, "/tmp/p");
  EXPECT_EQ(info->Protocol, "grpc");
  EXPECT_EQ(info->ServerCertPEM, cert->CertPEM);
  EXPECT_TRUE(info->Multiplex);
}

TEST(HandshakeLineTest, HostRefusals) {
  // 60 characters exceed the parser's limit of 50, so the field is treated as a certificate and
  // not ignored. They are also valid base64 without padding, for 45 bytes.
  const std::string longField(60, 'A');
  struct Case {
    std::string line;
    bool mtls;
    std::string error;
  };
  // The rows follow the parser's order of checks, and the fields before the tested one are valid
  // so that the intended check is reached. The last row adds "=", which the decoder without
  // padding rejects.
  const Case cases[] = {
      {"hello", false, "Unrecognized remote plugin message: hello"},
      {"1|1|unix", false, "Unrecognized remote plugin message: 1|1|unix"},
      {"x|1|unix|/s|grpc", false, "error parsing core protocol version: strconv.Atoi: parsing \"x\": invalid syntax"},
      {"2|1|unix|/s|grpc", false,
       "incompatible core API version with plugin. Plugin version: 2, Core version: 1\n\nTo fix this, the plugin "
       "usually only needs to be recompiled.\nPlease report this to the plugin author"},
      {"1|v|unix|/s|grpc", false, "Error parsing protocol version \"v\": strconv.Atoi: parsing \"v\": invalid syntax"},
      // Texts are quoted with escapes, not pasted between quotes.
      {"1|a\tb|unix|/s|grpc", false,
       "Error parsing protocol version \"a\\tb\": strconv.Atoi: parsing \"a\\tb\": invalid syntax"},
      {"1|4|unix|/s|grpc", false, "incompatible API version with plugin. Plugin version: 4, Client versions: [1 2]"},
      {"1|1|udp|/s|grpc", false, "unknown address type: /s"},
      {"1|1|unix|/s", false, "unsupported plugin protocol \"netrpc\". Supported: [grpc]"},
      {"1|1|unix|/s|netrpc", false, "unsupported plugin protocol \"netrpc\". Supported: [grpc]"},
      // A certificate where mutual TLS is off is refused rather than ignored.
      {"1|1|unix|/s|grpc|" + longField, false, "plugin sent a server certificate, but mutual TLS is off"},
      {"1|1|unix|/s|grpc|" + longField + "=", true, "error parsing server cert: illegal base64 data"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.line);
    // The known versions {1, 2} are what the incompatible version message prints as "[1 2]".
    auto info = ParseHandshakeLine(tc.line, {1, 2}, {"grpc"}, tc.mtls);
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.status().message(), tc.error);
  }
  // Bytes that decode but are no certificate.
  auto info = ParseHandshakeLine("1|1|unix|/s|grpc|" + longField, {1}, {"grpc"}, true);
  ASSERT_FALSE(info.ok());
  // Only the prefix is compared, since the rest of the text comes from the certificate conversion.
  EXPECT_THAT(info.status().message(), ::testing::StartsWith("error parsing server cert: "));
}

}  // namespace
}  // namespace plugin
