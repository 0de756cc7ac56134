/*
 * Derives each context by copying the current one and replacing one field, so existing contexts
 * keep their values while copies share state through shared pointers. Cancellation runs on a tree
 * of CancelState nodes: WithCancel hangs a node under the parent's, and cancel() flips the flag,
 * wakes waiters, runs callbacks and then descends. Deadlines are plain time points compared on
 * demand; passing one flips no flag and runs no callback.
 */
#include "common/context.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace common {

struct Context::CancelState {
  // Strong upwards, weak downwards: a child keeps its ancestors' nodes alive, so cancelling a
  // grandparent still reaches it after the context in between is gone, and no ownership cycle
  // forms.
  std::shared_ptr<CancelState> parent;
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;                        // GUARDED_BY(mu)
  std::vector<std::function<void()>> callbacks;  // GUARDED_BY(mu)
  std::vector<std::weak_ptr<CancelState>> children;  // GUARDED_BY(mu)

  void cancel() {
    std::vector<std::function<void()>> toRun;
    std::vector<std::weak_ptr<CancelState>> kids;
    {
      std::lock_guard lock(mu);
      if (cancelled) return;
      cancelled = true;
      toRun.swap(callbacks);
      kids.swap(children);
      cv.notify_all();
    }
    // Runs with mu released, because a callback may call back into this context, for example
    // through Cancelled(), which locks mu again.
    for (auto& fn : toRun) fn();
    for (auto& k : kids) {
      if (auto child = k.lock()) child->cancel();
    }
  }

  bool isCancelled() {
    std::lock_guard lock(mu);
    return cancelled;
  }
};

struct Context::ValueEntry {
  std::type_index key;
  std::shared_ptr<const void> value;
  std::shared_ptr<const ValueEntry> next;
};

namespace {
const std::map<std::string, std::string>& emptyBaggage() {
  static const std::map<std::string, std::string> kEmpty;
  return kEmpty;
}
}  // namespace

Context Context::Background() { return Context(); }

std::pair<Context, std::function<void()>> Context::WithCancel() const {
  Context child = *this;
  auto state = std::make_shared<CancelState>();
  state->parent = cancel_;
  if (cancel_) {
    bool parentCancelled;
    {
      // Check and registration share one lock hold; otherwise a cancel() between them would swap
      // the children out and miss this one.
      std::lock_guard lock(cancel_->mu);
      parentCancelled = cancel_->cancelled;
      if (!parentCancelled) cancel_->children.push_back(state);
    }
    if (parentCancelled) state->cancelled = true;
  }
  child.cancel_ = state;
  // Weak, so a kept cancel function does not keep the state alive; once that is gone, calling it
  // does nothing.
  std::weak_ptr<CancelState> weak = state;
  return {std::move(child), [weak] {
            if (auto s = weak.lock()) s->cancel();
          }};
}

Context Context::WithDeadline(Clock::time_point deadline) const {
  Context child = *this;
  if (!deadline_ || deadline < *deadline_) child.deadline_ = deadline;
  return child;
}

Context Context::WithSpan(tracing::Span span) const {
  Context child = *this;
  child.span_ = std::move(span);
  return child;
}

Context Context::WithBaggage(std::map<std::string, std::string> baggage) const {
  Context child = *this;
  child.baggage_ = std::make_shared<const std::map<std::string, std::string>>(std::move(baggage));
  return child;
}

Context Context::withValue(std::type_index key, std::shared_ptr<const void> value) const {
  Context child = *this;
  child.values_ = std::make_shared<const ValueEntry>(ValueEntry{key, std::move(value), values_});
  return child;
}

const void* Context::value(std::type_index key) const {
  for (const ValueEntry* e = values_.get(); e != nullptr; e = e->next.get()) {
    if (e->key == key) return e->value.get();
  }
  return nullptr;
}

bool Context::Cancelled() const {
  if (deadline_ && Clock::now() >= *deadline_) return true;
  return cancel_ && cancel_->isCancelled();
}

Status Context::Err() const {
  // Tested first, so a context both cancelled and past its deadline reports the cancellation.
  if (cancel_ && cancel_->isCancelled()) return Status::Error("context canceled");
  if (deadline_ && Clock::now() >= *deadline_) return Status::Error("context deadline exceeded");
  return OkStatus();
}

std::optional<Clock::time_point> Context::Deadline() const { return deadline_; }

bool Context::WaitCancelled(Clock::duration timeout) const {
  auto until = Clock::now() + timeout;
  if (deadline_ && *deadline_ < until) until = *deadline_;
  if (!cancel_) {
    // Nothing can cancel us early; only the deadline can end the wait.
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    cv.wait_until(lock, until, [] { return false; });
    return Cancelled();
  }
  std::unique_lock lock(cancel_->mu);
  cancel_->cv.wait_until(lock, until, [this] { return cancel_->cancelled; });
  bool cancelled = cancel_->cancelled;
  // Cancelled() locks the same non-recursive mutex, so holding it here would deadlock.
  lock.unlock();
  return cancelled || Cancelled();
}

void Context::OnCancel(std::function<void()> fn) const {
  // Without a cancellation state, fn is dropped and never run.
  if (!cancel_) return;
  {
    std::lock_guard lock(cancel_->mu);
    if (!cancel_->cancelled) {
      cancel_->callbacks.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

const std::map<std::string, std::string>& Context::Baggage() const {
  return baggage_ ? *baggage_ : emptyBaggage();
}

}  // namespace common
