/*
 * Posts export requests with libcurl and turns the answer into a status. Send serialises the
 * request, compresses it if configured, and drives one transfer through the multi interface,
 * looking at the context between polls. Headers are checked and formatted once, in
 * NewHttpTransport, so Send only copies finished lines into curl's list. Cancellation is reported
 * ahead of a transfer error, and a transfer error ahead of the HTTP status.
 */
#include <curl/curl.h>
#include <zlib.h>

#include <memory>
#include <mutex>

#include "otlp/transport.h"

namespace otlp::detail {
namespace {

// Enough of an error answer to explain it; the rest is discarded.
constexpr size_t kMaxResponseBody = 4096;

using EasyPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using MultiPtr = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;
using SlistPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

common::Result<std::string> gzip(const std::string& data) {
  z_stream zs{};
  // 15 window bits + 16: a gzip wrapper rather than a zlib one.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return common::Status::Error("gzip: cannot initialise");
  }
  // deflateBound gives the largest size the output can have, so a single deflate call with
  // Z_FINISH is enough and no loop is needed.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  // Cuts the buffer from the bound to the bytes written; the unused tail would otherwise be sent
  // after the gzip data.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return common::Status::Error("gzip: compression failed");
  return out;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t n = size * count;
  // Appends only what still fits: with 4000 bytes held and 200 arriving, min(200, 4096 - 4000)
  // keeps 96. The inner min stops the subtraction from wrapping below zero.
  body->append(data, std::min(n, kMaxResponseBody - std::min(kMaxResponseBody, body->size())));
  // Reports the full count even when bytes were dropped, because curl treats a smaller one as a
  // write error and aborts the transfer.
  return n;
}

void setBlob(CURL* easy, CURLoption option, const std::string& pem) {
  // An unset option leaves curl's default in place, such as its usual root certificates.
  if (pem.empty()) return;
  curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
  curl_easy_setopt(easy, option, &blob);
}

// Each Send makes its own curl handles and shares only const members with other calls. Connections
// live in those handles, so none is reused between exports.
class HttpTransport : public Transport {
 public:
  HttpTransport(const ExporterConfig& config, const TLSMaterial& tls, std::vector<std::string> headerLines)
      : config_(config), tls_(tls), headerLines_(std::move(headerLines)) {}

  common::Status Send(const common::Context& ctx, ExportRequest request) override {
    std::string body;
    if (!request.SerializeToString(&body)) return common::Status::Error("cannot encode the spans");
    if (config_.compression == Compression::kGzip) {
      ASSIGN_OR_RETURN(body, gzip(body));
    }

    SlistPtr headers(nullptr, curl_slist_free_all);
    for (const std::string& line : headerLines_) headers.reset(curl_slist_append(headers.release(), line.c_str()));
    EasyPtr easy(curl_easy_init(), curl_easy_cleanup);
    MultiPtr multi(curl_multi_init(), curl_multi_cleanup);
    if (!easy || !multi || !headers) return common::Status::Error("HTTP client: out of memory");

    std::string answer;
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, config_.endpoint.c_str());
    // Keeps curl from using signals for its timeouts, which does not work well in a program with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // curl keeps this pointer and does not copy the data, so `body` must stay unchanged until the
    // transfer is over.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &answer);
    if (auto deadline = ctx.Deadline()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - common::Clock::now());
      // Zero would mean no time limit to curl, so a deadline that has passed, say by 30 ms,
      // becomes 1 ms and not 0 or a negative number.
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(left.count(), 1)));
    }
    setBlob(e, CURLOPT_CAINFO_BLOB, tls_.roots);
    setBlob(e, CURLOPT_SSLCERT_BLOB, tls_.certificate);
    setBlob(e, CURLOPT_SSLKEY_BLOB, tls_.key);
    if (!tls_.certificate.empty()) curl_easy_setopt(e, CURLOPT_SSLCERTTYPE, "PEM");

    // The multi interface lets the wait look at the context between polls.
    curl_multi_add_handle(multi.get(), e);
    int running = 1;
    common::Status interrupted = common::OkStatus();
    while (running > 0) {
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
      if (running == 0) break;
      if (ctx.Cancelled()) {
        interrupted = ctx.Err();
        break;
      }
      // Returns early when the socket has work, so kCancelPoll limits how late a cancellation is
      // noticed and does not slow the transfer.
      curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(kCancelPoll.count()), nullptr);
    }
    CURLcode result = CURLE_OK;
    int pending = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &pending)) {
      // The transfer's own result comes only through this message; curl_multi_perform reports just
      // the state of the multi handle.
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    }
    // The handles are freed in reverse order of declaration, multi before easy, so the easy handle
    // has to be detached first.
    curl_multi_remove_handle(multi.get(), e);
    if (!interrupted.ok()) return interrupted;
    if (result != CURLE_OK) return common::Status::Error(std::string("HTTP: ") + curl_easy_strerror(result));

    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    // Redirects are not followed, as curl does so only on request, so a 302 is an error here too.
    if (code < 200 || code > 299) {
      return common::Status::Error("HTTP status " + std::to_string(code) +
                                   (answer.empty() ? std::string() : ": " + answer.substr(0, 256)));
    }
    return common::OkStatus();
  }

 private:
  const ExporterConfig config_;
  const TLSMaterial tls_;
  const std::vector<std::string> headerLines_;
};

// A value that could end its header line would let configuration inject headers.
bool safeHeader(const std::string& s) {
  for (unsigned char c : s) {
    // A zero byte is refused because the lines reach curl as C strings and would be cut off there.
    if (c == '\r' || c == '\n' || c == 0) return false;
  }
  return true;
}

}  // namespace

common::Result<std::unique_ptr<Transport>> NewHttpTransport(const ExporterConfig& config, const TLSMaterial& tls) {
  static std::once_flag once;
  // curl's global set-up is meant to run once per process, before other curl calls. Every
  // HttpTransport is created below this line, so Send can rely on it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::vector<std::string> lines = {"Content-Type: application/x-protobuf"};
  if (config.compression == Compression::kGzip) lines.push_back("Content-Encoding: gzip");
  for (size_t i = 0; i < config.headers.size(); ++i) {
    const auto& [key, value] = config.headers[i];
    // A colon is refused in the key only: key "a:b" with value "c" would go out as header "a" with
    // the value "b: c".
    if (!safeHeader(key) || !safeHeader(value) || key.find(':') != std::string::npos) {
      // Named by position: the text may hold a secret.
      return common::Status::Error("header " + std::to_string(i + 1) + " holds characters a header cannot carry");
    }
    lines.push_back(key + ": " + value);
  }
  return std::unique_ptr<Transport>(std::make_unique<HttpTransport>(config, tls, std::move(lines)));
}

}  // namespace otlp::detail
