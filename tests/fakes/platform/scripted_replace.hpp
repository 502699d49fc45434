#pragma once
// The file replacement of the platform layer with scripted refusals: renames fail with the
// queued error numbers first, then really rename; pauses are recorded instead of slept.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <vector>

#include "platform/files.hpp"

namespace lumetra::fakes {

struct ScriptedReplace {
  std::deque<int> failures;
  int renames = 0;
  std::vector<std::chrono::milliseconds> pauses;

  platform::ReplaceOps ops() {
    return {[this](const std::filesystem::path& from, const std::filesystem::path& to) {
              ++renames;
              if (!failures.empty()) {
                const int error = failures.front();
                failures.pop_front();
                return error;
              }
              return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
            },
            [this](std::chrono::milliseconds pause) { pauses.push_back(pause); }};
  }
};

}  // namespace lumetra::fakes
