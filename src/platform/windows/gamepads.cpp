/*
 * Finds connected game controllers on Windows: the XInput slots in use, and the name of the first
 * winmm joystick that gives one. Both probes load their DLL at run time, look functions up by name
 * through proc and unload the DLL before returning, so a missing DLL or function gives an empty
 * result instead of an error. system_gamepad_ops hands the two probes out as one shared table.
 */
#include "platform/gamepads.hpp"

#include <windows.h>

namespace lumetra::platform {

namespace {

// The published layouts of the XInput and winmm structures; only presence and the product
// name are read.
struct XInputGamepad {
  WORD buttons;
  BYTE left_trigger, right_trigger;
  SHORT thumb_lx, thumb_ly, thumb_rx, thumb_ry;
};
// XInputGetState fills the whole structure, so the size and field order must stay as they are even
// though no field is read.
struct XInputState {
  DWORD packet;
  XInputGamepad gamepad;
};
struct JoyInfo {
  UINT x, y, z, buttons;
};
struct JoyCapsW {
  WORD mid, pid;
  WCHAR pname[32];
  UINT xmin, xmax, ymin, ymax, zmin, zmax, num_buttons, period_min, period_max;
  UINT rmin, rmax, umin, umax, vmin, vmax, caps, max_axes, num_axes, max_buttons;
  WCHAR reg_key[32];
  WCHAR oem_vxd[260];
};

using XInputGetStateFn = DWORD(WINAPI*)(DWORD, XInputState*);
using JoyGetNumDevsFn = UINT(WINAPI*)();
using JoyGetPosFn = UINT(WINAPI*)(UINT, JoyInfo*);
using JoyGetDevCapsWFn = UINT(WINAPI*)(UINT_PTR, JoyCapsW*, UINT);

template <class Fn>
Fn proc(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Uses the first DLL in the list that loads and asks it about slots 0 to 3. Pads in slots 0 and 2
// give {0, 2}.
std::vector<int> xinput_slots() {
  std::vector<int> slots;
  HMODULE module = nullptr;
  for (const wchar_t* name : {L"xinput1_4", L"xinput1_3", L"xinput9_1_0", L"xinput1_2", L"xinput1_1"})
    if ((module = LoadLibraryW(name)) != nullptr) break;
  if (!module) return slots;
  if (auto get_state = proc<XInputGetStateFn>(module, "XInputGetState")) {
    for (DWORD slot = 0; slot < 4; ++slot) {
      XInputState state{};
      if (get_state(slot, &state) == ERROR_SUCCESS) slots.push_back(static_cast<int>(slot));
    }
  }
  FreeLibrary(module);
  return slots;
}

// Stops at the null or after max characters, whichever comes first, so a completely filled array
// needs no null.
std::string narrow(const WCHAR* text, std::size_t max) {
  std::size_t n = 0;
  while (n < max && text[n]) ++n;
  if (n == 0) return {};
  // With an explicit length the size leaves out a terminating null, so it fits the string exactly.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out.data(), size, nullptr, nullptr);
  return out;
}

std::optional<std::string> first_joystick_name() {
  HMODULE winmm = LoadLibraryW(L"winmm");
  if (!winmm) return std::nullopt;
  std::optional<std::string> found;
  auto num_devs = proc<JoyGetNumDevsFn>(winmm, "joyGetNumDevs");
  auto get_pos = proc<JoyGetPosFn>(winmm, "joyGetPos");
  auto get_caps = proc<JoyGetDevCapsWFn>(winmm, "joyGetDevCapsW");
  if (num_devs && get_pos && get_caps) {
    const UINT count = num_devs();
    // The count is what the driver supports, not what is plugged in, so ids are probed until one
    // gives a name.
    for (UINT id = 0; id < count && !found; ++id) {
      JoyInfo info{};
      if (get_pos(id, &info) != 0) continue;  // nothing connected at this id
      JoyCapsW caps{};
      if (get_caps(id, &caps, sizeof(caps)) != 0) break;
      std::string name = narrow(caps.pname, 32);
      const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
      while (!name.empty() && blank(name.back())) name.pop_back();
      std::size_t start = 0;
      while (start < name.size() && blank(name[start])) ++start;
      name = name.substr(start);
      // A name that is blank after trimming leaves found empty, and the search goes on with the
      // next id.
      if (!name.empty()) found = name;
    }
  }
  FreeLibrary(winmm);
  return found;
}

}  // namespace

std::mutex& sdl_subsystem_mutex() {
  static std::mutex mutex;
  return mutex;
}

const GamepadOps& system_gamepad_ops() {
  static const GamepadOps ops{xinput_slots, first_joystick_name};
  return ops;
}

}  // namespace lumetra::platform
