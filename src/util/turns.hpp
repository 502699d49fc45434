#pragma once
// A fixed number of places for some work, given out in the order they were asked for: with
// hundreds of threads waiting, each gets its turn after those that came before it instead of
// whenever the scheduler happens to pick it.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace lumetra::util {

class Turns {
 public:
  explicit Turns(std::size_t places);
  Turns(const Turns&) = delete;
  Turns& operator=(const Turns&) = delete;

  // Waits until a place is free and this caller is the first in line, then takes it.
  void take();
  // Gives a place back, straight to the first in line when someone waits.
  void give_back();
  // How many wait in line now.
  std::size_t waiting();

  // Holds a place for its own lifetime.
  class Turn {
   public:
    explicit Turn(Turns& turns) : turns_(turns) { turns_.take(); }
    ~Turn() { turns_.give_back(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    Turns& turns_;
  };

 private:
  struct Waiter {
    std::condition_variable woken;
    bool admitted = false;
  };
  std::mutex mutex_;
  std::size_t free_;
  std::deque<Waiter*> line_;
};

}  // namespace lumetra::util
