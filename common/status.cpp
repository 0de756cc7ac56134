/*
 * Builds errors as linked records: Wrap stores the joined text plus a shared pointer to the record
 * it wraps, Cause returns that link, and Is walks the chain.
 */
#include "common/status.h"

#include <cstdio>
#include <cstdlib>

namespace common {

Status Status::Error(std::string message) {
  auto rep = std::make_shared<Rep>();
  // Copied first, because the next line moves the parameter away.
  rep->ownMessage = message;
  rep->message = std::move(message);
  return Status(std::move(rep));
}

Status Status::Wrap(std::string_view context) const {
  if (ok()) return Status();
  auto rep = std::make_shared<Rep>();
  rep->ownMessage = std::string(context);
  rep->message = std::string(context) + ": " + rep_->message;
  rep->cause = rep_;
  return Status(std::move(rep));
}

const std::string& Status::message() const {
  static const std::string kEmpty;
  return rep_ ? rep_->message : kEmpty;
}

Status Status::Cause() const {
  if (!rep_ || !rep_->cause) return Status();
  return Status(rep_->cause);
}

// Compares each level's own text, so the joined "context: cause" does not match a wrapped error.
bool Status::Is(std::string_view ownMessage) const {
  for (const Rep* r = rep_.get(); r != nullptr; r = r->cause.get()) {
    if (r->ownMessage == ownMessage) return true;
  }
  return false;
}

void Abort(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace common
