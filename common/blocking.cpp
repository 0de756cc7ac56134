/*
 * Keeps one observer pointer per thread; scopes nest like a stack, so they must end in reverse
 * order of construction.
 */
#include "common/blocking.h"

namespace common {
namespace {

thread_local BlockingObserver* current = nullptr;

}  // namespace

void AboutToBlock() {
  if (current != nullptr) current->AboutToBlock();
}

ScopedBlockingObserver::ScopedBlockingObserver(BlockingObserver* observer) : previous_(current) { current = observer; }

ScopedBlockingObserver::~ScopedBlockingObserver() { current = previous_; }

}  // namespace common
