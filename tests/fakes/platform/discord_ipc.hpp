#pragma once
// The Discord IPC operations of the platform layer, in memory: endpoints that "exist", what
// each connection was sent, and scripted failures of opening and writing.
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/discord_ipc.hpp"

namespace lumetra::fakes {

struct FakeDiscordIpc {
  struct Connection {
    std::string endpoint;
    std::string sent;
    bool closed_by_discord = false;
  };

  std::vector<std::string> names{"ipc-0", "ipc-1", "ipc-2"};
  std::set<std::string> present;        // endpoints that exist
  std::set<std::string> refusing;       // exist but cannot be opened
  std::deque<bool> write_results;       // scripted results of the next writes (true: written)
  std::vector<std::shared_ptr<Connection>> connections;

  platform::DiscordIpc ops() {
    return {[this] { return names; },
            [this](const std::string& name) { return present.count(name) > 0; },
            [this](const std::string& name) -> std::unique_ptr<platform::IpcConnection> {
              if (!present.count(name) || refusing.count(name)) return nullptr;
              connections.push_back(std::make_shared<Connection>(Connection{name, "", false}));
              return std::make_unique<Open>(this, connections.back());
            }};
  }

 private:
  class Open : public platform::IpcConnection {
   public:
    Open(FakeDiscordIpc* owner, std::shared_ptr<Connection> c) : owner_(owner), c_(std::move(c)) {}
    bool write_all(std::string_view bytes, std::chrono::milliseconds) override {
      if (c_->closed_by_discord) return false;
      if (!owner_->write_results.empty()) {
        const bool ok = owner_->write_results.front();
        owner_->write_results.pop_front();
        if (!ok) return false;
      }
      c_->sent.append(bytes);
      return true;
    }
    bool still_open() override { return !c_->closed_by_discord; }

   private:
    FakeDiscordIpc* owner_;
    std::shared_ptr<Connection> c_;
  };
};

}  // namespace lumetra::fakes
