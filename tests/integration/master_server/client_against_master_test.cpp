// The client's own master-server code against a real master: the Flycast BIOS install reads the
// manifest and fetches every file it lists, and the master address the settings give wins over
// the environment's.
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "lumetra/config/config.hpp"
#include "lumetra/downloader/flycast.hpp"
#include "lumetra/master/master.hpp"
#include "master_fixture.hpp"
#include "support/data_dir.hpp"

namespace lumetra::testing {
namespace {

class ClientAgainstMaster : public MasterFixture {
 protected:
  TempDataDir client_data;
};

TEST_F(ClientAgainstMaster, FlycastBiosInstallFetchesTheListedFiles) {
  for (const auto& [name, content] : {std::pair{"dc_boot.bin", std::string(2 << 20, 'b')},
                                      std::pair{"dc_flash.bin", std::string("flash")}}) {
    std::filesystem::create_directories(data_dir() / "bios" / "flycast");
    std::ofstream(data_dir() / "bios" / "flycast" / name, std::ios::binary) << content;
  }
  ScopedEnv master_url("LUMETRA_MASTER_URL", url());
  Json config = config::load();
  config["account"] = {{"token", sign_up("biosuser")}, {"user", {{"username", "biosuser"}}}};
  config::save(config);
  ASSERT_EQ(master::url(), url());

  const auto exe = client_data.dir.path() / "FlycastDojo" / "flycast.exe";
  std::filesystem::create_directories(exe.parent_path());
  downloader::install_flycast_bios(exe);
  EXPECT_EQ(read_file(exe.parent_path() / "data" / "dc_boot.bin"), std::string(2 << 20, 'b'));
  EXPECT_EQ(read_file(exe.parent_path() / "data" / "dc_flash.bin"), "flash");
}

}  // namespace
}  // namespace lumetra::testing
