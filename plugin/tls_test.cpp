#include "plugin/tls.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace plugin {
namespace {

TEST(Base64NoPadTest, RoundTripsEveryRemainder) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {std::string("\0\xff", 2), "AP8"}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(EncodeBase64NoPad(bytes), text);
    auto back = DecodeBase64NoPad(text);
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_EQ(*back, bytes);
  }
  for (const char* bad : {"Zg==", "Z", "Zm9v!A"}) {
    EXPECT_FALSE(DecodeBase64NoPad(bad).ok()) << bad;
  }
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

TEST(GenerateCertTest, SelfSignedP521ForLocalhost) {
  auto cert = GenerateCert();
  ASSERT_TRUE(cert.ok()) << cert.status().message();
  EXPECT_THAT(cert->CertPEM, ::testing::StartsWith("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_THAT(cert->KeyPEM, ::testing::StartsWith("-----BEGIN EC PRIVATE KEY-----\n"));

  const auto* p = reinterpret_cast<const unsigned char*>(cert->DER.data());
  std::unique_ptr<X509, X509Free> x(d2i_X509(nullptr, &p, static_cast<long>(cert->DER.size())));
  ASSERT_TRUE(x);
  EVP_PKEY* key = X509_get0_pubkey(x.get());
  char group[64] = {};
  size_t len = 0;
  ASSERT_EQ(EVP_PKEY_get_group_name(key, group, sizeof group, &len), 1);
  EXPECT_STREQ(group, "secp521r1");  // P-521
  EXPECT_EQ(X509_verify(x.get(), key), 1);  // self-signed

  char name[256];
  X509_NAME_oneline(X509_get_subject_name(x.get()), name, sizeof name);
  EXPECT_STREQ(name, "/O=Mellowfen/CN=localhost");
  EXPECT_EQ(X509_check_host(x.get(), "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ca(x.get()), 1);
  const uint32_t ku = X509_get_key_usage(x.get());
  EXPECT_EQ(ku, uint32_t{KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT | KU_KEY_AGREEMENT | KU_KEY_CERT_SIGN});
  EXPECT_EQ(X509_get_extended_key_usage(x.get()), uint32_t{XKU_SSL_CLIENT | XKU_SSL_SERVER});

  // Valid from 30 seconds ago for 262980 hours.
  const time_t now = time(nullptr);
  int days = 0, secs = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(x.get()), X509_get0_notAfter(x.get())), 1);
  EXPECT_EQ(int64_t{days} * 86400 + secs, 262980LL * 3600 + 30);
  EXPECT_LE(X509_cmp_time(X509_get0_notBefore(x.get()), const_cast<time_t*>(&now)), 0);

  // Two certificates never share a serial or a key.
  auto other = GenerateCert();
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other->DER, cert->DER);
  EXPECT_NE(other->KeyPEM, cert->KeyPEM);
}

TEST(CertPoolTest, KeepsCertificatesAndRefusesTextWithoutAny) {
  auto a = GenerateCert();
  auto b = GenerateCert();
  ASSERT_TRUE(a.ok() && b.ok());
  auto pool = ParseCertPool("junk before\n" + a->CertPEM + a->KeyPEM + b->CertPEM);
  ASSERT_TRUE(pool.ok());
  EXPECT_EQ(*pool, a->CertPEM + b->CertPEM);
  for (const std::string& bad : {std::string(), std::string("not a certificate"), a->KeyPEM}) {
    auto none = ParseCertPool(bad);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.status().message(), "no certificate found");
  }
}

}  // namespace
}  // namespace plugin
