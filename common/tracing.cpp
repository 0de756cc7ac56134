/*
 * Records spans and hands the ended ones to an exporter on a background thread. StartSpan creates
 * state that the copies of a Span share and change under that span's own mutex; End moves the
 * record out and queues it on the process-wide provider, whose thread takes batches and calls the
 * exporter with no queue lock held. Installing and shutting down swap the provider pointer under a
 * global mutex and stop the old provider after releasing it. An atomic flag lets callers skip that
 * mutex while nothing is installed.
 */
#include "common/tracing.h"

#include <algorithm>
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
// Shared by the copies of one Span. End moves the record away, so `ended` has to be checked under
// the lock before the record is touched.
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
  // One generator per thread, seeded on first use, so threads starting spans at the same time need
  // no lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  for (size_t i = 0; i < N; i += 8) {
    uint64_t r = rng();
    // Each draw fills up to eight bytes, lowest byte first: a 16-byte trace ID takes two draws, an
    // 8-byte span ID one.
    for (size_t j = 0; j < 8 && i + j < N; ++j) out[i + j] = static_cast<uint8_t>(r >> (8 * j));
  }
}

// The batching processor: ended spans queue up and a thread of its own exports
// them, a full batch at once and a partial one after the schedule delay. The
// thread shares the state, so a stop that gives up on a stuck exporter can
// leave it behind safely.
class Provider {
 public:
  Provider(std::unique_ptr<SpanExporter> exporter, ProviderOptions options)
      : state_(std::make_shared<State>(std::move(exporter), std::move(options))),
        thread_([state = state_] { state->run(); }) {}

  ~Provider() { stop(std::chrono::milliseconds(5000)); }

  // Never waits for the exporter: the lock is only held to queue or take spans.
  void enqueue(SpanRecord record) {
    State& s = *state_;
    record.resource = s.resource;
    std::lock_guard lock(s.mu);
    // Spans that arrive after a stop has begun are discarded without being counted as dropped.
    if (s.stopping) return;
    // When the queue is full the newest span is lost: with room for 2048, the 2049th waiting span
    // is only counted.
    if (s.queue.size() >= s.options.maxQueueSize) {
      s.dropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    s.queue.push_back(std::move(record));
    // A partial batch sends no wake-up; the export thread finds it when its timer runs out.
    if (s.queue.size() >= s.options.maxExportBatchSize) s.cv.notify_one();
  }

  uint64_t dropped() const { return state_->dropped.load(std::memory_order_relaxed); }

  // Exports what is queued, then stops; true when that ended within `timeout`
  // without cancelling an export.
  bool stop(std::chrono::milliseconds timeout) {
    // After the first stop the thread is joined or detached, so a later call, such as the
    // destructor's, just repeats the first result.
    if (!thread_.joinable()) return stopped_;
    State& s = *state_;
    const auto deadline = common::Clock::now() + timeout;
    std::unique_lock lock(s.mu);
    s.stopping = true;
    // Set under the same lock as `stopping`, because the export thread reads the deadline as soon
    // as it sees that flag.
    s.stopDeadline = deadline;
    s.cv.notify_all();
    // Leave part of the budget for an export in progress to see the cancellation.
    const auto grace = std::min<common::Clock::duration>(timeout / 4, std::chrono::milliseconds(250));
    // A timeout of 5000 ms leaves 250 ms of grace, so this waits up to 4750 ms; a timeout of 400
    // ms leaves 100 and waits up to 300.
    bool intime = s.doneCv.wait_until(lock, deadline - grace, [&s] { return s.finished; });
    if (!intime) {
      lock.unlock();
      s.cancel();
      lock.lock();
      s.doneCv.wait_until(lock, deadline, [&s] { return s.finished; });
    }
    const bool finished = s.finished;
    // Takes the outcome of the first wait, so a thread that finishes only after the cancellation
    // is joined below but still reported as false.
    stopped_ = intime;
    lock.unlock();
    if (finished) {
      thread_.join();
    } else {
      thread_.detach();  // the exporter ignores cancellation; let it go
    }
    if (uint64_t n = dropped(); n > 0) {
      ReportError("dropped " + std::to_string(n) + " spans: the export queue was full");
    }
    return stopped_;
  }

 private:
  // Holds everything the export thread uses, so the exporter is destroyed only once both the
  // provider and the thread have let go of it.
  struct State {
    State(std::unique_ptr<SpanExporter> e, ProviderOptions o)
        : exporter(std::move(e)),
          resource(std::make_shared<const Resource>(std::move(o.resource))),
          options(o.batch) {
      // Export contexts derive from `base`, so one call to `cancel` reaches whichever export is
      // running.
      std::tie(base, cancel) = common::Context::Background().WithCancel();
    }

    void run() {
      std::unique_lock lock(mu);
      auto nextFlush = common::Clock::now() + options.scheduleDelay;
      for (;;) {
        cv.wait_until(lock, nextFlush,
                      [this] { return stopping || queue.size() >= options.maxExportBatchSize; });
        // Measured once per wake-up, so after a timed wake-up the drain below also takes spans
        // that arrive while it is exporting.
        const bool timeUp = common::Clock::now() >= nextFlush;
        // With a batch size of 512 and 1300 spans queued, a wake-up for a full batch exports 512
        // twice and leaves 276 for the timer; a timed wake-up or a stop exports those too.
        while (!queue.empty() && (stopping || timeUp || queue.size() >= options.maxExportBatchSize)) {
          std::vector<SpanRecord> batch;
          while (!queue.empty() && batch.size() < options.maxExportBatchSize) {
            batch.push_back(std::move(queue.front()));
            queue.pop_front();
          }
          common::Context ctx = base.WithTimeout(options.exportTimeout);
          // Checked again for each batch, since a stop can begin while the lock is released. An
          // export already running at that point does not get this deadline and is ended through
          // `cancel`.
          if (stopping) ctx = ctx.WithDeadline(stopDeadline);
          // The batch is local by now, so enqueue and stop can use the queue while the exporter
          // works.
          lock.unlock();
          common::Status st = exporter->ExportSpans(ctx, batch);
          lock.lock();
          noteResult(st);
        }
        // Only a timed flush restarts the timer; a full batch sent early does not postpone the
        // spans left behind.
        if (timeUp) nextFlush = common::Clock::now() + options.scheduleDelay;
        // No span is left behind here: the lock has been held since the drain loop's last check,
        // and with `stopping` set that loop ends only on an empty queue.
        if (stopping) break;
      }
      lock.unlock();
      // Runs before `finished` is set, so stop also waits for the exporter's own shutdown.
      exporter->Shutdown();
      lock.lock();
      finished = true;
      doneCv.notify_all();
    }

    // One line when exports start failing, none while they keep failing.
    void noteResult(const common::Status& st) {
      // A success arms the report again: fail, fail, success, fail gives two lines.
      if (st.ok()) {
        failing = false;
      } else if (!failing) {
        failing = true;
        ReportError("failed to export spans: " + st.message());
      }
    }

    std::unique_ptr<SpanExporter> exporter;
    const std::shared_ptr<const Resource> resource;
    const BatchOptions options;
    common::Context base;         // cancelled when a stop runs out of time
    std::function<void()> cancel;
    // Atomic so that it can be read without the lock; relaxed order is enough because no other
    // data depends on the count.
    std::atomic<uint64_t> dropped{0};
    std::mutex mu;
    std::condition_variable cv;
    std::condition_variable doneCv;
    std::deque<SpanRecord> queue;  // GUARDED_BY(mu)
    bool stopping = false;         // GUARDED_BY(mu)
    common::Clock::time_point stopDeadline;  // GUARDED_BY(mu)
    bool finished = false;         // GUARDED_BY(mu)
    bool failing = false;          // export thread only
  };

  // Must stay declared before thread_: members are initialised in this order, and the thread's
  // lambda copies this pointer.
  std::shared_ptr<State> state_;
  std::thread thread_;
  bool stopped_ = false;  // stop() runs on one thread at a time: install, shutdown or destruction
};

std::mutex gProviderMu;
std::shared_ptr<Provider> gProvider;  // GUARDED_BY(gProviderMu)
std::atomic<bool> gInstalled{false};  // fast path: no provider, no recording

// Returns shared ownership, so a provider that is replaced meanwhile stays alive until the caller
// is done with it.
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

// Overrides only the plain Export, which the base class's ExportSpans calls. The stream is
// borrowed and is not closed here.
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
        // The visit keeps the JSON type of the stored alternative: an integer stays a number and a
        // bool stays true or false.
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
      j["SpanKind"] = static_cast<int>(r.kind) + 1;  // OTLP numbering: internal = 1
      // Without indentation the object stays on one line. Invalid UTF-8 is replaced, since the
      // default handler would throw, and an exception leaving the export thread ends the process.
      std::string line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      line.push_back('\n');
      std::fwrite(line.data(), 1, line.size(), out_);
    }
    std::fflush(out_);
  }

 private:
  std::FILE* out_;
};

class FanoutExporter : public SpanExporter {
 public:
  explicit FanoutExporter(std::vector<std::unique_ptr<SpanExporter>> exporters) : exporters_(std::move(exporters)) {}
  common::Status ExportSpans(const common::Context& ctx, const std::vector<SpanRecord>& batch) override {
    common::Status first = common::OkStatus();
    for (auto& e : exporters_) {
      common::Status st = e->ExportSpans(ctx, batch);
      // Later exporters still get the batch after a failure, but the first error is kept: success,
      // error A, error B returns A.
      if (first.ok()) first = std::move(st);
    }
    return first;
  }
  void Shutdown() override {
    for (auto& e : exporters_) e->Shutdown();
  }

 private:
  std::vector<std::unique_ptr<SpanExporter>> exporters_;
};

std::mutex gErrorMu;
std::function<void(std::string_view)> gErrorHandler;  // GUARDED_BY(gErrorMu)

}  // namespace

// The provider calls this form, so an exporter that overrides only Export is reached from here.
common::Status SpanExporter::ExportSpans(const common::Context&, const std::vector<SpanRecord>& batch) {
  Export(batch);
  return common::OkStatus();
}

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
    // An existing key keeps its position and gets the new value, so setting a key again adds no
    // second entry.
    if (a.key == key) {
      a.value = std::move(value);
      return;
    }
  }
  data_->record.attributes.push_back({std::move(key), std::move(value)});
}

void Span::SetAttributes(const Attributes& attrs) const {
  // Each attribute takes the lock by itself; if another thread ends the span in between, the
  // remaining ones are ignored.
  for (const auto& a : attrs) SetAttribute(a.key, a.value);
}

void Span::SetStatus(StatusCode code, std::string_view description) const {
  if (!data_) return;
  std::lock_guard lock(data_->mu);
  if (data_->ended || data_->record.status == StatusCode::kOk) return;  // Ok is final
  data_->record.status = code;
  // Only an error keeps its description: Error with "x" followed by Ok leaves Ok and an empty
  // text.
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
    // Moved out under the span's lock and queued after it is released, so the span's mutex is not
    // held while the provider's locks are taken.
    record = std::move(data_->record);
  }
  // The provider is looked up now, not at the start: the span goes to whichever one is installed
  // when it ends, or nowhere if there is none.
  if (auto provider = currentProvider()) provider->enqueue(std::move(record));
}

Span Span::FromContext(SpanContext context) {
  Span s;
  s.context_ = std::move(context);
  return s;
}

Span StartSpan(const common::Context& parent, std::string_view name, Attributes attrs,
               std::string_view scope, SpanKind kind) {
  const SpanContext& parentContext = parent.Span().Context();
  if (!gInstalled.load(std::memory_order_acquire)) {
    // No recording: keep the caller's context so that it still propagates.
    return parent.Span();
  }
  Span s;
  s.context_.flags = 1;
  // A valid parent passes on its trace ID and trace state; its flags and remote marker are not
  // inherited.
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
  // Copied only after both IDs are filled in, so that the exported record and the handle carry the
  // same ones.
  r.context = s.context_;
  r.parent = parentContext;
  r.start = std::chrono::system_clock::now();
  r.attributes = std::move(attrs);
  r.kind = kind;
  return s;
}

std::unique_ptr<SpanExporter> NewConsoleExporter(std::FILE* out) {
  return std::make_unique<ConsoleExporter>(out);
}

std::unique_ptr<SpanExporter> NewFanoutExporter(std::vector<std::unique_ptr<SpanExporter>> exporters) {
  return std::make_unique<FanoutExporter>(std::move(exporters));
}

void InstallProvider(std::unique_ptr<SpanExporter> exporter, Attributes resource) {
  ProviderOptions options;
  options.resource.attributes = std::move(resource);
  InstallProvider(std::move(exporter), std::move(options));
}

void InstallProvider(std::unique_ptr<SpanExporter> exporter, ProviderOptions options) {
  // A batch can never be larger than the queue that feeds it.
  options.batch.maxQueueSize = std::max<size_t>(options.batch.maxQueueSize, 1);
  // The queue size is raised to at least 1 first because clamp needs a valid range. A queue of 100
  // cuts a batch of 512 to 100, and a batch of 0 becomes 1.
  options.batch.maxExportBatchSize =
      std::clamp<size_t>(options.batch.maxExportBatchSize, 1, options.batch.maxQueueSize);
  std::shared_ptr<Provider> old;
  {
    std::lock_guard lock(gProviderMu);
    // The move leaves the global pointer null, so a null exporter results in no provider and a
    // cleared flag.
    old = std::move(gProvider);
    if (exporter) gProvider = std::make_shared<Provider>(std::move(exporter), std::move(options));
    gInstalled.store(gProvider != nullptr, std::memory_order_release);
  }
  // Done outside the lock because it can take seconds; spans that end meanwhile already go to the
  // new provider.
  if (old) old->stop(std::chrono::milliseconds(5000));
}

common::Status ShutdownProvider(std::chrono::milliseconds timeout) {
  std::shared_ptr<Provider> provider;
  {
    std::lock_guard lock(gProviderMu);
    // Taking the pointer under the lock means that one caller stops the provider; a second finds
    // null and returns OK without waiting.
    provider = std::move(gProvider);
    gInstalled.store(false, std::memory_order_release);
  }
  if (provider && !provider->stop(timeout)) {
    return common::Status::Error("context deadline exceeded");
  }
  return common::OkStatus();
}

bool ProviderInstalled() { return gInstalled.load(std::memory_order_acquire); }

uint64_t DroppedSpans() {
  auto provider = currentProvider();
  // The count belongs to the current provider, so it starts again from zero when another is
  // installed.
  return provider ? provider->dropped() : 0;
}

void SetErrorHandler(std::function<void(std::string_view)> handler) {
  std::lock_guard lock(gErrorMu);
  gErrorHandler = std::move(handler);
}

void ReportError(std::string_view message) {
  std::function<void(std::string_view)> handler;
  {
    std::lock_guard lock(gErrorMu);
    // Copied so that the handler runs without the lock and may itself call SetErrorHandler or
    // ReportError.
    handler = gErrorHandler;
  }
  if (handler) {
    handler(message);
    return;
  }
  std::string line = "tracing: " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace tracing
