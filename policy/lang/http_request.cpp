/*
 * Checks a URL and the caller's headers, performs one blocking libcurl GET and turns the outcome
 * into a response or an error. HttpGet runs CheckHttpURL first, so a bad URL is reported before a
 * bad header, then merges the headers under their canonical names. The callbacks fill a Transfer
 * on HttpGet's stack while curl_easy_perform runs. They cannot return an error text: they stop the
 * transfer, and HttpGet works out the reason afterwards from the Transfer, the context and
 * libcurl's error buffer. Each call has its own handle, so calls share nothing but libcurl's
 * one-time global set-up.
 */
#include "policy/lang/http_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "common/textfmt.h"
#include "policy/configs/versions/versions_messages.h"
#include "policy/lang/messages.h"

namespace lang {
namespace {


// RFC 7230 "tchar": the characters a header name may hold.
bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds A-Z onto a-z, so one range test covers both cases: 'Z' (0x5a) becomes
  // 'z' (0x7a), while '[' (0x5b) becomes 0x7b and falls outside.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool validHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

// Control characters other than tab would let a value end the header line
// and smuggle in headers or a request of its own.
bool validHeaderValue(std::string_view v) {
  // Read as unsigned char: as signed char, bytes from 0x80 up would be negative, fall under the
  // 0x20 test and make UTF-8 values invalid. An empty value is valid.
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// The scheme of a URL in lower case, or "" when the text does not start with one.
std::string urlScheme(std::string_view url) {
  size_t i = 0;
  for (; i < url.size(); i++) {
    const char c = url[i];
    const bool alpha = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    if (alpha) continue;
    // Digits, '+', '-' and '.' count from the second character on. "example.com/x" stops at '/',
    // which is not a colon, and so yields "".
    if (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) continue;
    break;
  }
  if (i == 0 || i >= url.size() || url[i] != ':') return "";
  std::string s(url.substr(0, i));
  // The non-letters let through above already have bit 0x20 set ('0' is 0x30, '+' is 0x2b), so the
  // OR lowers letters and leaves the rest alone.
  for (char& c : s) c = static_cast<char>(c | 0x20);
  return s;
}

// Reason phrases of the registered status codes, for status lines that carry
// none (HTTP/2 has no phrase).
std::string_view reasonPhrase(long code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

void globalInit() {
  // Threads that arrive together wait here until the first has finished the set-up, so none goes
  // on with a half-initialised libcurl.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// State shared with libcurl's callbacks during one transfer.
struct Transfer {
  const common::Context* ctx = nullptr;
  size_t maxBody = 0;
  bool bodyTooLarge = false;
  std::string body;
  std::string statusLine;  // of the last response: after a redirect, the final one's
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // The body never grows past maxBody, so the subtraction cannot wrap. With a limit of 1024 and
  // 1000 bytes held, a chunk of 24 fits and one of 25 stops the transfer.
  if (n > t->maxBody - t->body.size()) {
    t->bodyTooLarge = true;
    return 0;  // makes libcurl stop with a write error
  }
  t->body.append(data, n);
  return n;
}

// libcurl passes one header line per call, status lines included, without a terminating null.
// Returning a number other than n would abort the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // The trailing space has to go as well as the line end: "HTTP/2 200 \r\n" must become "200",
    // since HttpGet takes a space in statusLine as the sign of a reason phrase.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
      line.remove_suffix(1);
    }
    const size_t sp = line.find(' ');
    t->statusLine = sp == std::string_view::npos ? std::string() : std::string(line.substr(sp + 1));
  }
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // Non-zero makes curl_easy_perform return CURLE_ABORTED_BY_CALLBACK. libcurl also calls this
  // while no data arrives, so a silent server does not hold up cancellation.
  return t->ctx->Cancelled() ? 1 : 0;
}

common::Status requestError(std::string_view url, std::string_view reason) {
  return common::Status::Error(common::Sprintf(msg::kHttpFailed, url, reason));
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  if (!validHeaderName(name)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // In "X-API-KEY" the 'X' stays, the hyphen sets upper again, 'A' stays and "PI" is lowered,
    // which gives "X-Api-Key".
    upper = c == '-';
  }
  return out;
}

common::Status CheckHttpURL(std::string_view url) {
  const std::string scheme = urlScheme(url);
  if (scheme != "http" && scheme != "https") {
    return requestError(url, common::Sprintf(msg::kHttpScheme, scheme));
  }
  globalInit();
  const std::string urlText(url);
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return common::Status::Error("HTTP client: out of memory");
  const CURLUcode uc = curl_url_set(parsed.get(), CURLUPART_URL, urlText.c_str(), 0);
  // c_str() ends at the first null byte, so libcurl would parse and fetch a shorter URL than the
  // one given; such text counts as malformed.
  if (uc != CURLUE_OK || urlText.find('\0') != std::string::npos) {
    return common::Status::Error(common::Sprintf(msg::kHttpBadURL, url, curl_url_strerror(uc)));
  }
  return common::OkStatus();
}

common::Result<HttpResponse> HttpGet(const common::Context& ctx, std::string_view url, const HttpHeaders& headers,
                                     const HttpOptions& options) {
  RETURN_IF_ERROR(CheckHttpURL(url));
  const std::string urlText(url);

  // Each entry sets its header in turn: names that differ only in case are
  // one header, and the last entry's value is the one sent.
  std::vector<std::pair<std::string, std::string_view>> fields;
  fields.reserve(headers.size());
  for (const auto& [name, val] : headers) {
    std::string key = CanonicalHeaderKey(name);
    // An invalid name comes back from CanonicalHeaderKey unchanged, so testing the key tests the
    // name.
    if (!validHeaderName(key)) return requestError(url, common::Sprintf(msg::kHttpHeaderName, name));
    if (!validHeaderValue(val)) return requestError(url, common::Sprintf(msg::kHttpHeaderValue, key));
    auto same = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == key; });
    if (same != fields.end()) {
      same->second = val;
    } else {
      // The value is a view into the caller's headers, which outlive this call.
      fields.emplace_back(std::move(key), val);
    }
  }

  std::unique_ptr<curl_slist, SlistDeleter> headerList;
  for (const auto& [key, val] : fields) {
    // "Name;" is libcurl's way of sending a header with an empty value.
    std::string line = key;
    // "Name:" with nothing after it would instead tell libcurl to drop its own header of that
    // name.
    line += val.empty() ? ";" : ": ";
    line += val;
    curl_slist* next = curl_slist_append(headerList.get(), line.c_str());
    if (!next) return common::Status::Error("HTTP client: out of memory");
    (void)headerList.release();
    // Append returns the head of the list, which for a non-empty list is the pointer already held.
    // Without the release above, reset would free the list just extended and keep a dangling
    // pointer.
    headerList.reset(next);
  }

  // Declared after headerList so that it is destroyed first: libcurl does not copy the header
  // list, which must stay alive while the handle may use it.
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return common::Status::Error("HTTP client: out of memory");
  CURL* c = easy.get();
  Transfer t;
  t.ctx = &ctx;
  t.maxBody = options.maxBodyBytes;
  char errbuf[CURL_ERROR_SIZE] = {0};

  long timeoutMs = static_cast<long>(options.timeout.count());
  if (auto deadline = ctx.Deadline()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - common::Clock::now());
    // The shorter of the two limits applies. The floor of 1 is needed because libcurl takes 0 as
    // no limit and a passed deadline leaves a negative rest: 30000 with 1200 left gives 1200, with
    // -5 left gives 1.
    timeoutMs = std::max<long>(1, std::min<long>(timeoutMs, static_cast<long>(left.count())));
  }

  curl_easy_setopt(c, CURLOPT_URL, urlText.c_str());
  // curl_easy_setopt is variadic and reads numeric options as long, hence the L suffixes and the
  // long type of timeoutMs and kHttpMaxRedirects.
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Only web schemes, also for the target of a redirect: libcurl would
  // otherwise read file:// and other schemes on a policy's behalf.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kHttpMaxRedirects);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for DNS time-outs
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // Progress callbacks are off by default; without this line onProgress would not run and
  // cancellation would go unnoticed.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  if (headerList) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headerList.get());

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    // Causes recorded on this side come first, since libcurl's own text would merely speak of a
    // failed write or an aborted callback.
    if (t.bodyTooLarge) {
      return requestError(url, common::Sprintf(msg::kHttpBodyTooLarge, std::to_string(options.maxBodyBytes)));
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK && ctx.Cancelled()) return requestError(url, ctx.Err().message());
    return requestError(url, errbuf[0] != '\0' ? std::string_view(errbuf) : curl_easy_strerror(rc));
  }

  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  HttpResponse resp;
  resp.statusCode = code;
  resp.status = t.statusLine;
  // A bare "422" is rebuilt as "422 Unprocessable Entity"; a code that reasonPhrase does not know,
  // such as 299, stays "299".
  if (resp.status.find(' ') == std::string::npos) {
    resp.status = std::to_string(code);
    if (std::string_view reason = reasonPhrase(code); !reason.empty()) resp.status += " " + std::string(reason);
  }
  resp.body = std::move(t.body);
  return resp;
}

}  // namespace lang
