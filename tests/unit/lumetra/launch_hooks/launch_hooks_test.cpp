/*
 * Checks the named hooks that run before a launch, after a start and after an exit. Tests register
 * lambdas that append a line to seen, fire the run functions by hand, and compare the lines in
 * order. The registry is shared by all tests in the program, so each one must leave it empty.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumetra/launch_hooks/launch_hooks.hpp"

namespace lumetra::launch_hooks {
namespace {

class LaunchHooks : public ::testing::Test {
 protected:
  std::vector<std::string> seen;
  const Json game{{"id", "snes-1"}, {"system", "snes"}};

  void TearDown() override {
    // The hooks capture this, and the fixture object is gone after the test. Names a test never
    // added are removed too, so an unknown name must be harmless.
    for (const char* name : {"a", "b", "c"}) remove(name);
  }
  void recorder(const std::string& name) {
    // The name is captured by value because the hook outlives the reference passed in.
    add_before_launch(name, [this, name](const Launch& l) { seen.push_back(name + ":" + l.emulator); });
  }
};

TEST_F(LaunchHooks, RunInTheOrderAddedAndAFailingOneDoesNotStopTheOthers) {
  recorder("a");
  add_before_launch("b", [](const Launch&) { throw std::runtime_error("disk full"); });
  recorder("c");
  ::testing::internal::CaptureStderr();
  run_before_launch({game, "snes-1", "snes", "retroarch"});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(seen, (std::vector<std::string>{"a:retroarch", "c:retroarch"}));
  // The log line names the hook, the game id and the text of the exception.
  EXPECT_NE(log.find("b before the launch of snes-1 failed: disk full"), std::string::npos) << log;
}

TEST_F(LaunchHooks, ANameAddedAgainReplacesItsHookInPlaceAndRemoveDropsIt) {
  recorder("a");
  recorder("b");
  add_before_launch("a", [this](const Launch&) { seen.push_back("a2"); });
  run_before_launch({game, "snes-1", "snes", "dolphin"});
  EXPECT_EQ(seen, (std::vector<std::string>{"a2", "b:dolphin"}));
  seen.clear();
  remove("a");
  run_before_launch({game, "snes-1", "snes", "dolphin"});
  EXPECT_EQ(seen, (std::vector<std::string>{"b:dolphin"}));
}

TEST_F(LaunchHooks, AfterExitHooksSeeTheRunAndAHookMayRemoveItself) {
  add_after_exit("a", [this](const Exit& e) {
    seen.push_back(e.game_id + " " + std::to_string(e.seconds) + (e.counted ? " counted" : ""));
    // The hook is dropped while the run is still calling it, so the run may not rely on an
    // unchanged list. The second run then adds nothing.
    remove("a");
  });
  run_after_exit({"snes-1", game, 42, true});
  run_after_exit({"snes-1", game, 1, false});
  EXPECT_EQ(seen, (std::vector<std::string>{"snes-1 42 counted"}));
}

TEST_F(LaunchHooks, AfterStartHooksSeeTheGameAndRemoveDropsEveryKind) {
  add_after_start("a", [this](const Started& s) {
    seen.push_back(s.game_id + " " + s.system + " " + s.game.value("id", ""));
  });
  add_after_exit("a", [this](const Exit&) { seen.push_back("exit"); });
  run_after_start({game, "snes-1", "snes"});
  EXPECT_EQ(seen, (std::vector<std::string>{"snes-1 snes snes-1"}));
  // One call drops both the after-start and the after-exit hook named a, so neither run below adds
  // a line.
  remove("a");
  run_after_start({game, "snes-1", "snes"});
  run_after_exit({"snes-1", game, 42, true});
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace lumetra::launch_hooks
