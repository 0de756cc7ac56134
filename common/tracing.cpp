#include "common/tracing.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/context.h"
#include "common/status.h"

namespace tracing {

namespace detail {
struct SpanData {
  std::mutex mu;
  SpanRecord record;  // GUARDED_BY(mu)
  bool ended = false;  // GUARDED_BY(mu)
};
}  // namespace detail

namespace {

std::string toHex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xf];
  }
  return out;
}

template <size_t N>
void fillRandom(std::array<uint8_t, N>& out) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  for (size_t i = 0; i < N; i += 8) {
    uint64_t r = rng();
    for (size_t j = 0; j < 8 && i + j < N; ++j) out[i + j] = static_cast<uint8_t>(r >> (8 * j));
  }
}

// The batching processor: ended spans queue up and a thread exports them.
class Provider {
 public:
  Provider(std::unique_ptr<SpanExporter> exporter, Attributes resource)
      : exporter_(std::move(exporter)), resource_(std::move(resource)), thread_([this] { run(); }) {}

  ~Provider() { stop(std::chrono::milliseconds(5000)); }

  void enqueue(SpanRecord record) {
    std::lock_guard lock(mu_);
    if (stopping_ || queue_.size() >= kMaxQueue) return;  // drop rather than grow without bound
    queue_.push_back(std::move(record));
    cv_.notify_one();
  }

  bool stop(std::chrono::milliseconds timeout) {
    {
      std::unique_lock lock(mu_);
      if (!stopping_) {
        stopping_ = true;
        cv_.notify_all();
      }
      if (!done_cv_.wait_for(lock, timeout, [this] { return finished_; })) {
        if (thread_.joinable()) thread_.detach();  // the export thread is stuck; let it go
        return false;
      }
    }
    if (thread_.joinable()) thread_.join();
    return true;
  }

 private:
  static constexpr size_t kMaxQueue = 2048;
  static constexpr size_t kMaxBatch = 512;

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait_for(lock, std::chrono::seconds(5), [this] { return stopping_ || !queue_.empty(); });
      while (!queue_.empty()) {
        std::vector<SpanRecord> batch;
        while (!queue_.empty() && batch.size() < kMaxBatch) {
          batch.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
        lock.unlock();
        exporter_->Export(batch);
        lock.lock();
      }
      if (stopping_) break;
    }
    lock.unlock();
    exporter_->Shutdown();
    lock.lock();
    finished_ = true;
    done_cv_.notify_all();
  }

  std::unique_ptr<SpanExporter> exporter_;
  Attributes resource_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable done_cv_;
  std::deque<SpanRecord> queue_;  // GUARDED_BY(mu_)
  bool stopping_ = false;         // GUARDED_BY(mu_)
  bool finished_ = false;         // GUARDED_BY(mu_)
  std::thread thread_;
};

std::mutex gProviderMu;
std::shared_ptr<Provider> gProvider;  // GUARDED_BY(gProviderMu)
std::atomic<bool> gInstalled{false};  // fast path: no provider, no recording

std::shared_ptr<Provider> currentProvider() {
  if (!gInstalled.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(gProviderMu);
  return gProvider;
}

std::string statusName(StatusCode code) {
  switch (code) {
    case StatusCode::kOk: return "Ok";
    case StatusCode::kError: return "Error";
    case StatusCode::kUnset: break;
  }
  return "Unset";
}

int64_t unixNanos(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

class ConsoleExporter : public SpanExporter {
 public:
  explicit ConsoleExporter(std::FILE* out) : out_(out) {}
  void Export(const std::vector<SpanRecord>& batch) override {
    for (const auto& r : batch) {
      nlohmann::json j;
      j["Name"] = r.name;
      j["SpanContext"] = {{"TraceID", r.context.TraceIdHex()}, {"SpanID", r.context.SpanIdHex()}};
      j["Parent"] = {{"TraceID", r.parent.TraceIdHex()}, {"SpanID", r.parent.SpanIdHex()},
                     {"Remote", r.parent.remote}};
      j["StartTime"] = unixNanos(r.start);
      j["EndTime"] = unixNanos(r.end);
      nlohmann::json attrs = nlohmann::json::array();
      for (const auto& a : r.attributes) {
        nlohmann::json v;
        std::visit([&v](const auto& x) { v = x; }, a.value);
        attrs.push_back({{"Key", a.key}, {"Value", v}});
      }
      j["Attributes"] = attrs;
      j["Status"] = {{"Code", statusName(r.status)}, {"Description", r.statusDescription}};
      nlohmann::json events = nlohmann::json::array();
      for (const auto& [at, msg] : r.errors) {
        events.push_back({{"Name", "exception"}, {"Time", unixNanos(at)}, {"Message", msg}});
      }
      j["Events"] = events;
      j["InstrumentationScope"] = {{"Name", r.scope}};
      std::string line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      line.push_back('\n');
      std::fwrite(line.data(), 1, line.size(), out_);
    }
    std::fflush(out_);
  }

 private:
  std::FILE* out_;
};

}  // namespace

bool SpanContext::IsValid() const {
  bool traceSet = false, spanSet = false;
  for (auto b : traceId) traceSet |= b != 0;
  for (auto b : spanId) spanSet |= b != 0;
  return traceSet && spanSet;
}

std::string SpanContext::TraceIdHex() const { return toHex(traceId.data(), traceId.size()); }
std::string SpanContext::SpanIdHex() const { return toHex(spanId.data(), spanId.size()); }

void Span::SetAttribute(std::string key, AttributeValue value) const {
  if (!data_) return;
  std::lock_guard lock(data_->mu);
  if (data_->ended) return;
  for (auto& a : data_->record.attributes) {
    if (a.key == key) {
      a.value = std::move(value);
      return;
    }
  }
  data_->record.attributes.push_back({std::move(key), std::move(value)});
}

void Span::SetAttributes(const Attributes& attrs) const {
  for (const auto& a : attrs) SetAttribute(a.key, a.value);
}

void Span::SetStatus(StatusCode code, std::string_view description) const {
  if (!data_) return;
  std::lock_guard lock(data_->mu);
  if (data_->ended || data_->record.status == StatusCode::kOk) return;  // Ok is final
  data_->record.status = code;
  data_->record.statusDescription = code == StatusCode::kError ? std::string(description) : "";
}

void Span::RecordError(std::string_view message) const {
  if (!data_) return;
  std::lock_guard lock(data_->mu);
  if (data_->ended) return;
  data_->record.errors.emplace_back(std::chrono::system_clock::now(), std::string(message));
}

void Span::End() const {
  if (!data_) return;
  SpanRecord record;
  {
    std::lock_guard lock(data_->mu);
    if (data_->ended) return;
    data_->ended = true;
    data_->record.end = std::chrono::system_clock::now();
    record = std::move(data_->record);
  }
  if (auto provider = currentProvider()) provider->enqueue(std::move(record));
}

Span Span::FromContext(SpanContext context) {
  Span s;
  s.context_ = std::move(context);
  return s;
}

Span StartSpan(const common::Context& parent, std::string_view name, Attributes attrs,
               std::string_view scope) {
  const SpanContext& parentContext = parent.Span().Context();
  if (!gInstalled.load(std::memory_order_acquire)) {
    // No recording: keep the caller's context so that it still propagates.
    return parent.Span();
  }
  Span s;
  s.context_.flags = 1;
  if (parentContext.IsValid()) {
    s.context_.traceId = parentContext.traceId;
    s.context_.traceState = parentContext.traceState;
  } else {
    fillRandom(s.context_.traceId);
  }
  fillRandom(s.context_.spanId);
  s.data_ = std::make_shared<detail::SpanData>();
  auto& r = s.data_->record;
  r.name = std::string(name);
  r.scope = std::string(scope);
  r.context = s.context_;
  r.parent = parentContext;
  r.start = std::chrono::system_clock::now();
  r.attributes = std::move(attrs);
  return s;
}

std::unique_ptr<SpanExporter> NewConsoleExporter(std::FILE* out) {
  return std::make_unique<ConsoleExporter>(out);
}

void InstallProvider(std::unique_ptr<SpanExporter> exporter, Attributes resource) {
  std::shared_ptr<Provider> old;
  {
    std::lock_guard lock(gProviderMu);
    old = std::move(gProvider);
    if (exporter) gProvider = std::make_shared<Provider>(std::move(exporter), std::move(resource));
    gInstalled.store(gProvider != nullptr, std::memory_order_release);
  }
  if (old) old->stop(std::chrono::milliseconds(5000));
}

common::Status ShutdownProvider(std::chrono::milliseconds timeout) {
  std::shared_ptr<Provider> provider;
  {
    std::lock_guard lock(gProviderMu);
    provider = std::move(gProvider);
    gInstalled.store(false, std::memory_order_release);
  }
  if (provider && !provider->stop(timeout)) {
    return common::Status::Error("context deadline exceeded");
  }
  return common::OkStatus();
}

bool ProviderInstalled() { return gInstalled.load(std::memory_order_acquire); }

}  // namespace tracing
