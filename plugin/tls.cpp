#include "plugin/tls.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

namespace plugin {
namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// The most recent OpenSSL error text, or `fallback`.
std::string sslError(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(len));
}

common::Status addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
    return common::Status::Error(sslError("cannot add certificate extension"));
  }
  return common::OkStatus();
}

// Serial number uniformly random in [0, 2^128).
common::Status setRandomSerial(X509* cert) {
  BnPtr limit(BN_new());
  BnPtr serial(BN_new());
  if (!limit || !serial || BN_lshift(limit.get(), BN_value_one(), 128) != 1 ||
      BN_rand_range(serial.get(), limit.get()) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) == nullptr) {
    return common::Status::Error(sslError("cannot generate serial number"));
  }
  return common::OkStatus();
}

constexpr long kValidSeconds = 262980L * 3600L;  // 262980 hours, about 30 years

}  // namespace

common::Result<Certificate> GenerateCert() {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521"));
  if (!key) return common::Status::Error(sslError("cannot generate ECDSA P-521 key"));

  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) {
    return common::Status::Error(sslError("cannot create certificate"));
  }
  RETURN_IF_ERROR(setRandomSerial(cert.get()));
  time_t now = time(nullptr);
  if (X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, -30, &now) == nullptr ||
      X509_time_adj_ex(X509_getm_notAfter(cert.get()), 0, kValidSeconds, &now) == nullptr) {
    return common::Status::Error(sslError("cannot set certificate validity"));
  }
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("Mellowfen"), -1, -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key.get()) != 1) {
    return common::Status::Error(sslError("cannot set certificate subject"));
  }
  RETURN_IF_ERROR(addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE"));
  RETURN_IF_ERROR(addExtension(cert.get(), NID_key_usage,
                               "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign"));
  RETURN_IF_ERROR(addExtension(cert.get(), NID_ext_key_usage, "clientAuth,serverAuth"));
  RETURN_IF_ERROR(addExtension(cert.get(), NID_subject_alt_name, "DNS:localhost"));
  if (X509_sign(cert.get(), key.get(), EVP_sha512()) == 0) {
    return common::Status::Error(sslError("cannot sign certificate"));
  }

  Certificate out;
  BioPtr certBio(BIO_new(BIO_s_mem()));
  BioPtr keyBio(BIO_new(BIO_s_mem()));
  // The "traditional" form of an EC key is SEC 1, PEM type "EC PRIVATE KEY".
  if (!certBio || !keyBio || PEM_write_bio_X509(certBio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey_traditional(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                           nullptr) != 1) {
    return common::Status::Error(sslError("cannot encode certificate"));
  }
  out.CertPEM = bioText(certBio.get());
  out.KeyPEM = bioText(keyBio.get());
  const int derLen = i2d_X509(cert.get(), nullptr);
  if (derLen <= 0) return common::Status::Error(sslError("cannot encode certificate"));
  out.DER.resize(static_cast<size_t>(derLen));
  auto* p = reinterpret_cast<unsigned char*>(out.DER.data());
  i2d_X509(cert.get(), &p);
  return out;
}

common::Result<std::string> ParseCertPool(std::string_view pem) {
  BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!in || !out) return common::Status::Error("out of memory");
  int count = 0;
  // Like a certificate pool: blocks that are no certificate are skipped.
  while (true) {
    char* blockName = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(in.get(), &blockName, &header, &data, &len) != 1) break;
    if (std::string_view(blockName) == "CERTIFICATE") {
      const unsigned char* p = data;
      X509Ptr cert(d2i_X509(nullptr, &p, len));
      if (cert && PEM_write_bio_X509(out.get(), cert.get()) == 1) ++count;
    }
    OPENSSL_free(blockName);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();
  if (count == 0) return common::Status::Error("no certificate found");
  return bioText(out.get());
}

common::Result<std::string> CertDERToPEM(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return common::Status::Error(sslError("malformed certificate"));
  }
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_X509(out.get(), cert.get()) != 1) {
    return common::Status::Error(sslError("cannot encode certificate"));
  }
  return bioText(out.get());
}

std::string EncodeBase64NoPad(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

common::Result<std::string> DecodeBase64NoPad(std::string_view text) {
  const size_t rem = text.size() % 4;
  // Padding is not allowed in this form, and one leftover character can encode nothing.
  if (rem == 1 || text.find('=') != std::string_view::npos) {
    return common::Status::Error("illegal base64 data");
  }
  std::string padded(text);
  const size_t pad = rem == 0 ? 0 : 4 - rem;
  padded.append(pad, '=');
  std::string out(padded.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(padded.data()),
                                static_cast<int>(padded.size()));
  if (n < 0) return common::Status::Error("illegal base64 data");
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::shared_ptr<grpc::ServerCredentials> ServerCredentials(const std::optional<TLSConfig>& tls) {
  if (!tls) return grpc::InsecureServerCredentials();
  grpc::SslServerCredentialsOptions opts(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  opts.pem_root_certs = tls->RootCAsPEM;
  opts.pem_key_cert_pairs.push_back({tls->KeyPEM, tls->CertPEM});
  return grpc::SslServerCredentials(opts);
}

std::shared_ptr<grpc::ChannelCredentials> ChannelCredentials(const std::optional<TLSConfig>& tls) {
  if (!tls) return grpc::InsecureChannelCredentials();
  grpc::SslCredentialsOptions opts;
  opts.pem_root_certs = tls->RootCAsPEM;
  opts.pem_private_key = tls->KeyPEM;
  opts.pem_cert_chain = tls->CertPEM;
  return grpc::SslCredentials(opts);
}

}  // namespace plugin
