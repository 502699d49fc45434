// The launch records as the routes answer them.
#include <nlohmann/json.hpp>

#include "lumetra/emulators/emulators.hpp"

namespace lumetra::emulators {

Json to_json(const LaunchPlan& plan) {
  Json j{{"ok", plan.ok},
         {"cmd", plan.cmd},
         {"emulator", plan.emulator ? Json(*plan.emulator) : Json(nullptr)},
         {"why", plan.why}};
  // Present only when true, unlike the same key of a readiness record, which also appears as
  // false.
  if (plan.need_dolphin) j["need_dolphin"] = true;
  return j;
}

Json to_json(const Readiness& r) {
  Json j{{"ready", r.ready},
         {"need_retroarch", r.need_retroarch},
         {"need_core", r.need_core ? Json(*r.need_core) : Json(nullptr)},
         {"emulator", r.emulator}};
  if (r.need_dolphin) j["need_dolphin"] = *r.need_dolphin;
  if (r.need_flycast) j["need_flycast"] = *r.need_flycast;
  // A value, even an empty one, means the cores come from the distribution. An empty name is
  // answered as null: the core is missing and no package provides it.
  if (r.core_package) {
    j["core_from_system"] = true;
    j["core_package"] = r.core_package->empty() ? Json(nullptr) : Json(*r.core_package);
  }
  return j;
}

Json to_json(const LaunchResult& r) {
  using Kind = LaunchResult::Kind;
  // Each kind of success has its own branch because the key order differs between them and a Steam
  // start has no pid.
  switch (r.kind) {
    case Kind::steam:
      return Json{{"ok", true}, {"why", r.why}, {"emulator", r.emulator}, {"cmd", r.cmd}};
    case Kind::program:
      return Json{{"ok", true}, {"pid", r.pid.value_or(0)}, {"why", r.why},
                  {"emulator", r.emulator}, {"cmd", r.cmd}};
    case Kind::rom:
      return Json{{"ok", true}, {"pid", r.pid.value_or(0)}, {"cmd", r.cmd},
                  {"emulator", r.emulator}, {"why", r.why}};
    case Kind::failure:
      break;
  }
  Json j{{"ok", false}, {"error", r.error}};
  // The nested plan lets the caller see need_dolphin, which the error text alone doesn't carry in
  // a form it can test.
  if (r.plan) j["plan"] = to_json(*r.plan);
  if (r.failed_with_cmd) j["cmd"] = r.cmd;
  return j;
}

}  // namespace lumetra::emulators
