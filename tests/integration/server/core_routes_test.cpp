// /api/booted and /api/quit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "lumetra/shell/hooks.hpp"
#include "support/server_fixture.hpp"

namespace lumetra::testing {
namespace {

// Checks that the booted route resets the start-up marks without touching other settings, and that
// the quit route reaches the installed hook. Each test works on the fixture's own data folder
// through real requests.
class CoreRoutes : public ServerFixture {
 protected:
  std::filesystem::path config() const { return data_dir() / "config.json"; }
};

TEST_F(CoreRoutes, BootedWritesOnlyWhenMarksAreSet) {
  EXPECT_EQ(client().post("/api/booted", "").body, R"({"ok": true})");
  // With no configuration there is nothing to reset, so none is created.
  EXPECT_FALSE(std::filesystem::exists(config()));

  const std::string untouched = "{\n  \"_boot\": {\n    \"pending\": false,\n    \"fails\": 0\n  }\n}";
  write_data("config.json", untouched);
  const auto stamp = std::filesystem::last_write_time(config());
  EXPECT_EQ(client().post("/api/booted", "").status, 200);
  EXPECT_EQ(read_file(config()), untouched);
  // Equal text alone would not reveal a rewrite with the same bytes; the unchanged time does.
  EXPECT_EQ(std::filesystem::last_write_time(config()), stamp);

  write_data("config.json",
             R"({"kept_key": "kept", "_boot": {"pending": true, "fails": 2, "auto": true, "restore_tries": 1}})");
  EXPECT_EQ(client().post("/api/booted", "").status, 200);
  const std::string saved = read_file(config());
  EXPECT_NE(saved.find("\"kept_key\": \"kept\""), std::string::npos) << saved;
  // Only "pending" and "fails" are reset; the other marks and the unrelated key stay.
  EXPECT_NE(saved.find("\"pending\": false"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"fails\": 0"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"auto\": true"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"restore_tries\": 1"), std::string::npos) << saved;
}

TEST_F(CoreRoutes, QuitAnswersThenCallsHook) {
  std::atomic<int> quits{0};
  shell::set_quit_hook([&] { ++quits; });
  EXPECT_EQ(client().post("/api/quit", "").body, R"({"ok": true})");
  // The hook may run after the reply, so this waits up to four seconds (400 times 10 ms).
  for (int i = 0; i < 400 && quits == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(quits, 1);
  // The hook holds a reference to the local counter and must be gone before the counter is.
  shell::set_quit_hook({});
}

}  // namespace
}  // namespace lumetra::testing
