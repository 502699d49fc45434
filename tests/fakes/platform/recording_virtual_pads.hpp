#pragma once
// Virtual pads that record what they are sent: every pad ever plugged in, its reports in order,
// and whether it was unplugged. A connection or a pad can be made to fail.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/elevation.hpp"
#include "platform/virtual_pad.hpp"

namespace lumetra::fakes {

class RecordingVirtualPads {
 public:
  struct PadLog {
    std::vector<platform::XusbReport> reports;
    bool unplugged = false;
  };

  // What the driver check and the connection answer.
  std::atomic<bool> driver_present{true};
  std::atomic<bool> client_usable{true};
  std::string connect_failure;          // not empty: connecting throws this (set before use)
  std::atomic<bool> refuse_pads{false};     // adding a pad throws
  std::atomic<bool> refuse_reports{false};  // sending a report throws

  platform::VirtualPadOps ops() {
    return {[this]() -> std::unique_ptr<platform::VirtualPadBus> {
              if (!connect_failure.empty()) throw std::runtime_error(connect_failure);
              return std::make_unique<Bus>(this);
            },
            [this] { return driver_present.load(); },
            [this] { return client_usable.load(); }};
  }

  // A copy of the logs, one per pad in the order they were plugged in.
  std::vector<PadLog> pads() const {
    std::lock_guard lock(mutex_);
    return logs_;
  }
  std::size_t plugged_in() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& log : logs_) n += log.unplugged ? 0 : 1;
    return n;
  }
  // Waits until check(pads()) holds, at most timeout; true when it did.
  template <class Check>
  bool wait_for(Check check, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (check(pads())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return check(pads());
  }

 private:
  class Pad : public platform::VirtualPad {
   public:
    Pad(RecordingVirtualPads* owner, std::size_t index) : owner_(owner), index_(index) {}
    ~Pad() override {
      std::lock_guard lock(owner_->mutex_);
      owner_->logs_[index_].unplugged = true;
    }
    void send(const platform::XusbReport& report) override {
      if (owner_->refuse_reports) throw std::runtime_error("report refused");
      std::lock_guard lock(owner_->mutex_);
      owner_->logs_[index_].reports.push_back(report);
    }

   private:
    RecordingVirtualPads* owner_;
    std::size_t index_;
  };

  class Bus : public platform::VirtualPadBus {
   public:
    explicit Bus(RecordingVirtualPads* owner) : owner_(owner) {}
    std::unique_ptr<platform::VirtualPad> add_pad() override {
      if (owner_->refuse_pads) throw std::runtime_error("no more pads");
      std::lock_guard lock(owner_->mutex_);
      owner_->logs_.emplace_back();
      return std::make_unique<Pad>(owner_, owner_->logs_.size() - 1);
    }

   private:
    RecordingVirtualPads* owner_;
  };

  mutable std::mutex mutex_;
  std::vector<PadLog> logs_;
};

// Runs of the elevated program the test decides: each call recorded, answered with code.
struct RecordingElevation {
  struct Call {
    std::string program;
    std::vector<std::string> args;
    int timeout_s = 0;
  };
  std::int64_t code = 0;
  std::function<void()> effect;  // what the program does, e.g. install the driver
  std::string failure;           // not empty: the system cannot elevate, and says this
  std::vector<Call> calls;

  platform::ElevatedRunner runner() {
    return [this](const std::filesystem::path& program, const std::vector<std::string>& args,
                  int timeout_s) {
      if (!failure.empty()) throw std::runtime_error(failure);
      calls.push_back({program.string(), args, timeout_s});
      if (effect) effect();
      return code;
    };
  }
};

}  // namespace lumetra::fakes
