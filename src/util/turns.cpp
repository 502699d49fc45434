#include "util/turns.hpp"

namespace lumetra::util {

Turns::Turns(std::size_t places) : free_(places == 0 ? 1 : places) {}

void Turns::take() {
  std::unique_lock lock(mutex_);
  if (free_ > 0 && line_.empty()) {
    --free_;
    return;
  }
  Waiter me;
  line_.push_back(&me);
  me.woken.wait(lock, [&] { return me.admitted; });
}

void Turns::give_back() {
  std::lock_guard lock(mutex_);
  if (line_.empty()) {
    ++free_;
    return;
  }
  // the place passes on directly, so nobody arriving now can take it first; the waiter
  // lives on its own stack and leaves only after taking the lock, so it is woken under it
  Waiter* next = line_.front();
  line_.pop_front();
  next->admitted = true;
  next->woken.notify_one();
}

std::size_t Turns::waiting() {
  std::lock_guard lock(mutex_);
  return line_.size();
}

}  // namespace lumetra::util
