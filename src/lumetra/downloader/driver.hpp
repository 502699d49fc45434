#pragma once
// The virtual-controller driver the controller feeder needs: whether it is in place, and its
// installation as a job on the shared job record. On Windows that is the ViGEmBus driver,
// fetched from the driver project's latest release and installed elevated and silently; on
// Linux it is the kernel's uinput device, made available to the user at the seat.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/elevation.hpp"
#include "platform/profile.hpp"
#include "platform/virtual_pad.hpp"

namespace lumetra::downloader {

inline constexpr int ELEVATED_WAIT_S = 600;

// The virtual pads and the elevated runner in use: the system's, unless replaced (tests).
// Copies, so a replacement made meanwhile never changes one in use.
platform::VirtualPadOps virtual_pads();
void _use_virtual_pads(platform::VirtualPadOps ops);
void _use_elevation(platform::ElevatedRunner runner);
// The driver steps in use: the profile's of this system, unless replaced (tests).
platform::DriverInstall driver_install();
void _use_driver_install(platform::DriverInstall install);

// The driver is in place; any failure answers false.
bool vigembus_installed();
// The latest release's first ".exe" or ".msi" asset, compared without regard to case; the
// fallback installer when the lookup fails or no asset fits.
std::string resolve_vigembus_url();
std::string vigembus_fallback_url();
// Runs program elevated and waits at most timeout_s seconds: its exit code, or -1 when it did
// not start (the user declined the prompt). Throws when the system has no way to elevate.
std::int64_t _run_elevated_wait(const std::filesystem::path& program,
                                const std::vector<std::string>& args,
                                int timeout_s = ELEVATED_WAIT_S);
// The job body; never throws.
void install_vigembus();
// Claims the job and runs install_vigembus on a background thread; false when a job runs.
bool start_vigembus();

}  // namespace lumetra::downloader
