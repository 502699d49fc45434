// Whether a game can start now, or what must be installed first.
#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/emulators/emulators.hpp"
#include "lumetra/emulators/config_paths.hpp"
#include "lumetra/emulators/library_access.hpp"
#include "lumetra/emulators/system_core.hpp"
#include "platform/exe_search.hpp"
#include "util/json_access.hpp"

namespace lumetra::emulators {

namespace {

Readiness record(bool ready, std::string emulator) {
  Readiness r;
  r.ready = ready;
  r.emulator = std::move(emulator);
  return r;
}

// An override's core is taken literally, while the system's default may be met by a substitute.
// With the stub catalog, gba without an override asks for "mgba" and accepts its substitutes; an
// override naming "mgba" accepts that core only.
Readiness retroarch_readiness(const Json& config, const std::string& system, const Json& over) {
  std::optional<std::string> core;
  bool usual = false;  // the system's own core, for which a distribution's substitute counts
  if (auto named = util::text_member(over, "core"); !named.empty()) {
    core = named;
  } else if (auto stem = system_default_core(system)) {
    // May be "" for a system RetroArch doesn't run, while an unknown system leaves core without a
    // value. Neither can be installed, so needs_setup leaves both out.
    core = *stem;
    usual = true;
  }
  const bool have_ra = emulator_installed(config, "retroarch");
  bool have_core = false;
  if (have_ra && core && !core->empty()) {
    const auto& stem = *core;
    have_core = usual ? _system_core(config, stem).has_value() : _core_path(config, stem).has_value();
  }
  Readiness r = record(have_ra && have_core, "retroarch");
  r.need_retroarch = !have_ra;
  // Without RetroArch the cores aren't looked up at all, so need_core is then set together with
  // need_retroarch.
  if (!have_core) r.need_core = core;
  // nothing to download for this RetroArch: say which package brings the core, if any does
  if (have_ra && !have_core && core && !core->empty() && cores_from_system(config))
    r.core_package = core_package(*core, usual);
  return r;
}

}  // namespace

// False doesn't mean ready: an override whose executable is missing sets none of the need fields,
// so there is nothing this program could offer to install.
bool Readiness::needs_setup() const {
  if (ready) return false;
  return need_retroarch || (need_core && !need_core->empty()) || need_flycast.value_or(false) ||
         need_dolphin.value_or(false);
}

Readiness readiness(const Json& game) {
  const auto launcher = util::text_member(game, "launcher");
  if (launcher == "steam") return record(true, "steam");
  if (launcher == "exe") return record(true, "exe");

  const Json config = config::load();
  const auto system = util::text_member(game, "system");
  const Json over = system_override(config, system);

  // Comes before the system's own emulators, as in resolve_launch, so an override decides alone,
  // even for a Dolphin system.
  if (auto emulator = util::text_member(over, "emulator"); !emulator.empty())
    return record(platform::file_exists(override_executable(config, emulator)), emulator);

  if (is_dolphin_system(system)) {
    const bool have = emulator_installed(config, "dolphin");
    Readiness r = record(have, "dolphin");
    // Set in both cases, so false says that Dolphin is there, while no value says that the
    // question doesn't apply.
    r.need_dolphin = !have;
    return r;
  }

  // A missing native emulator isn't reported: psx without duckstation goes on to the RetroArch
  // check below.
  if (auto native = native_emulator(system); !native.empty() && emulator_installed(config, native))
    return record(true, native);

  if (is_flycast_system(system)) {
    const bool have = emulator_installed(config, "flycast_dojo");
    Readiness r = record(have, "flycast_dojo");
    r.need_flycast = !have;
    return r;
  }

  return retroarch_readiness(config, system, over);
}

}  // namespace lumetra::emulators
