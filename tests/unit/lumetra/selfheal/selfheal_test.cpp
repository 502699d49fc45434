// The boot record across simulated starts: pending marks, counted failures, the repairs at
// each step and the settings an earlier build switched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/selfheal/selfheal.hpp"
#include "support/data_dir.hpp"
#include "util/json_text.hpp"

namespace lumetra::selfheal {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class SelfHeal : public ::testing::Test {
 protected:
  testing::TempDataDir data;

  // Stores these keys in config.json as an earlier run left them.
  void store(const std::string& json) {
    Json document = config::load();
    const Json patch = *util::parse(json);
    for (const auto& [key, value] : patch.items()) document[key] = value;
    config::save(document);
  }
  Json boot() { return config::load()["_boot"]; }
  void engine_folder_with_files() {
    fs::create_directories(engine_data_folder() / "cache" / "Cache_Data");
    std::ofstream(engine_data_folder() / "cache" / "Cache_Data" / "data_0") << "cached";
  }
};

TEST_F(SelfHeal, TheFirstStartEverIsMarkedPending) {
  const auto out = self_heal();
  EXPECT_EQ(out.fails, 0);
  EXPECT_TRUE(out.actions.empty());
  EXPECT_EQ(report_line(out), "");
  EXPECT_EQ(util::dumps_api(boot()), R"({"pending": true, "fails": 0, "auto": [], "restore_tries": 0})");
}

TEST_F(SelfHeal, AConfirmedStartResetsTheCountWhateverItHeld) {
  engine_folder_with_files();
  store(R"({"_boot": {"pending": false, "fails": 4, "auto": [], "restore_tries": 2}})");
  const auto out = self_heal();
  EXPECT_EQ(out.fails, 0);
  EXPECT_TRUE(out.actions.empty());
  EXPECT_TRUE(fs::exists(engine_data_folder()));
  EXPECT_EQ(util::dumps_api(boot()), R"({"pending": true, "fails": 0, "auto": [], "restore_tries": 2})");
}

TEST_F(SelfHeal, UnconfirmedStartsEscalateUntilOneIsConfirmed) {
  self_heal();  // a start that never shows the interface
  engine_folder_with_files();
  auto out = self_heal();
  EXPECT_EQ(out.fails, 1);
  EXPECT_EQ(out.actions, Strings{CLEARED_CACHE});
  EXPECT_EQ(report_line(out), "[self-heal] recovering from 1 failed boot(s): cleared web engine cache");
  EXPECT_FALSE(fs::exists(engine_data_folder()));

  engine_folder_with_files();
  out = self_heal();
  EXPECT_EQ(out.fails, 2);
  EXPECT_EQ(out.actions, (Strings{CLEARED_CACHE, REINSTALL_ENGINE}));
  EXPECT_NE(report_line(out).find("libqt6webenginecore6"), std::string::npos);

  out = self_heal();  // the folder is gone already: nothing to clear, the advice stays
  EXPECT_EQ(out.fails, 3);
  EXPECT_EQ(out.actions, Strings{REINSTALL_ENGINE});
  EXPECT_EQ(boot()["fails"], 3);
  EXPECT_EQ(boot()["pending"], true);

  // the interface confirms (what /api/booted writes), and the next start is clean
  store(R"({"_boot": {"pending": false, "fails": 0, "auto": [], "restore_tries": 0}})");
  out = self_heal();
  EXPECT_EQ(out.fails, 0);
  EXPECT_TRUE(out.actions.empty());
}

TEST_F(SelfHeal, OneUnconfirmedStartWithoutAnEngineFolderPrintsNothing) {
  store(R"({"_boot": {"pending": true, "fails": 0, "auto": []}})");
  const auto out = self_heal();
  EXPECT_EQ(out.fails, 1);
  EXPECT_EQ(report_line(out), "");
}

TEST_F(SelfHeal, SettingsAnEarlierBuildSwitchedAreRestoredByAConfirmedStart) {
  const struct {
    const char* stored;
    Strings actions;
    bool software_after, overlay_after;
  } cases[] = {
      // a record from an earlier build without "auto": what is switched counts as automatic
      {R"({"software_render": true, "_boot": {"pending": false, "fails": 0}})", {RESTORED_GPU}, false, true},
      {R"({"overlay_enabled": false})", {RESTORED_OVERLAY}, false, true},
      {R"({"software_render": true, "overlay_enabled": false})", {RESTORED_GPU, RESTORED_OVERLAY}, false, true},
      // listed but already switched back by the user: nothing to do
      {R"({"_boot": {"pending": false, "auto": ["sr", "overlay"]}})", {}, false, true},
      // an empty list never gains entries, whatever the settings say
      {R"({"software_render": true, "overlay_enabled": false, "_boot": {"pending": false, "auto": []}})", {}, true, false},
  };
  for (const auto& c : cases) {
    testing::TempDataDir fresh;
    store(c.stored);
    const auto out = self_heal();
    EXPECT_EQ(out.actions, c.actions) << c.stored;
    const Json document = config::load();
    EXPECT_EQ(document["software_render"], c.software_after) << c.stored;
    EXPECT_EQ(document["overlay_enabled"], c.overlay_after) << c.stored;
    EXPECT_EQ(document["_boot"]["auto"], Json::array()) << c.stored;
  }
  testing::TempDataDir fresh;
  store(R"({"software_render": true, "_boot": {"pending": false}})");
  EXPECT_EQ(report_line(self_heal()), "[self-heal] recovering from 0 failed boot(s): restored GPU rendering");
}

TEST_F(SelfHeal, AutomaticSettingsWaitWhileStartsFail) {
  store(R"({"software_render": true, "_boot": {"pending": true, "fails": 0}})");
  auto out = self_heal();
  EXPECT_EQ(out.fails, 1);
  EXPECT_EQ(config::load()["software_render"], true);
  EXPECT_EQ(boot()["auto"], Json::array({"sr"}));
  // still failing: the list stays
  out = self_heal();
  EXPECT_EQ(boot()["auto"], Json::array({"sr"}));
  EXPECT_EQ(config::load()["software_render"], true);
  // confirmed at last: the next start restores it
  store(R"({"_boot": {"pending": false, "fails": 0, "auto": ["sr"], "restore_tries": 0}})");
  out = self_heal();
  EXPECT_EQ(out.actions, Strings{RESTORED_GPU});
  EXPECT_EQ(config::load()["software_render"], false);
}

TEST_F(SelfHeal, OddRecordsCountAsEmpty) {
  for (const char* stored : {R"({"_boot": "broken"})", R"({"_boot": {"pending": "yes", "fails": "many"}})",
                             R"({"_boot": {"pending": true, "fails": "many", "auto": "sr"}})"}) {
    testing::TempDataDir fresh;
    store(stored);
    const auto out = self_heal();
    EXPECT_LE(out.fails, 1) << stored;
    EXPECT_TRUE(boot()["pending"].get<bool>()) << stored;
    EXPECT_TRUE(boot()["auto"].is_array()) << stored;
  }
}

TEST_F(SelfHeal, AnUnreadableConfigurationCountsAsEmpty) {
  fs::create_directories(config::data_dir());
  std::ofstream(config::config_path()) << "{ not json";
  const auto out = self_heal();
  EXPECT_EQ(out.fails, 0);
  EXPECT_TRUE(out.actions.empty());
  EXPECT_EQ(boot()["pending"], true);
}

}  // namespace
}  // namespace lumetra::selfheal
