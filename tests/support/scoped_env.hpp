/*
 * Changes environment variables while an object lives and puts the earlier values back when it is
 * destroyed. Both set and unset note the current value before they write, so the saved list is a
 * log of changes in order. The environment is shared by the whole process, so objects that change
 * the same variable have to be nested: the one made last goes first.
 */
#pragma once
// Environment variables set for one test and restored afterwards.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/paths.hpp"

namespace lumetra::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  // Sets one variable at once.
  ScopedEnv(const std::string& name, const std::string& value) { set(name, value); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    // Undone from the newest change back, so a name set twice ends at its first value: with X=a,
    // setting b and then c saves a and b, and this loop writes b, then a.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        put(it->first, &*it->second);
      else
        put(it->first, nullptr);
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    put(name, &value);
  }
  void unset(const std::string& name) {
    remember(name);
    put(name, nullptr);
  }

 private:
  // UTF-8 names and values; on Windows through the wide environment, which holds every name
  static void put(const std::string& name, const std::string* value) {
#ifdef _WIN32
    ::_wputenv_s(util::u8path(name).c_str(), value ? util::u8path(*value).c_str() : L"");
#else
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
#endif
  }
  void remember(const std::string& name) {
#ifdef _WIN32
    const wchar_t* old = ::_wgetenv(util::u8path(name).c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(util::u8string(old)) : std::nullopt);
#else
    const char* old = std::getenv(name.c_str());
    // Copied into a string of its own, because a later change may overwrite the text getenv points
    // to. nullopt records that the variable did not exist, which is not the same as an empty
    // value.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
#endif
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace lumetra::testing
