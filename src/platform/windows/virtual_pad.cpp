/*
 * Offers virtual Xbox 360 pads through the ViGEmBus client library, which is loaded at run time so
 * that the program also starts without it. The table of operations at the end leads to a bus,
 * which owns one client connection, and the bus hands out pads, each owning one target on that
 * connection. Failures while connecting, adding a pad or sending a report are thrown as
 * runtime_error.
 */
#include "platform/virtual_pad.hpp"

#include <windows.h>

#include <memory>
#include <stdexcept>

namespace lumetra::platform {

namespace {

// The ViGEmBus client library, loaded when first needed. Its published interface: an opaque
// client and target, results of type VIGEM_ERROR (VIGEM_ERROR_NONE = 0x20000000) and the
// XUSB report laid out as XInput's gamepad state.
constexpr unsigned VIGEM_ERROR_NONE = 0x20000000;

// Passed by value to the library, so field order and sizes must stay as they are: 2 + 1 + 1 + 4 *
// 2 = 12 bytes, without padding.
struct XusbReportRaw {
  USHORT buttons;
  BYTE left_trigger, right_trigger;
  SHORT thumb_lx, thumb_ly, thumb_rx, thumb_ry;
};

using Client = void*;
using Target = void*;
using AllocFn = Client (*)();
using ConnectFn = unsigned (*)(Client);
using DisconnectFn = void (*)(Client);
using FreeFn = void (*)(Client);
using TargetAllocFn = Target (*)();
using TargetAddFn = unsigned (*)(Client, Target);
using TargetRemoveFn = unsigned (*)(Client, Target);
using TargetFreeFn = void (*)(Target);
using UpdateFn = unsigned (*)(Client, Target, XusbReportRaw);

struct ViGEmClient {
  AllocFn alloc = nullptr;
  ConnectFn connect = nullptr;
  DisconnectFn disconnect = nullptr;
  FreeFn free = nullptr;
  TargetAllocFn target_alloc = nullptr;
  TargetAddFn target_add = nullptr;
  TargetRemoveFn target_remove = nullptr;
  TargetFreeFn target_free = nullptr;
  UpdateFn update = nullptr;

  // A single missing export makes the whole library count as unavailable, so the classes below
  // call these pointers without testing them.
  bool complete() const {
    return alloc && connect && disconnect && free && target_alloc && target_add && target_remove &&
           target_free && update;
  }
};

template <class Fn>
Fn proc(HMODULE module, const char* name) {
  // Gives null for a missing export. The cast is unchecked: Fn must match the library's real
  // signature.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The library's functions, or nullptr when ViGEmClient.dll is missing or incomplete.
const ViGEmClient* client_library() {
  // Runs once, even when several threads arrive together, and the outcome is kept: after a failed
  // load, a library installed later is not noticed until the process restarts. The module is never
  // unloaded, so the pointers stay valid.
  static const ViGEmClient* loaded = [] () -> const ViGEmClient* {
    HMODULE module = LoadLibraryW(L"ViGEmClient.dll");
    if (!module) return nullptr;
    static ViGEmClient lib;
    lib.alloc = proc<AllocFn>(module, "vigem_alloc");
    lib.connect = proc<ConnectFn>(module, "vigem_connect");
    lib.disconnect = proc<DisconnectFn>(module, "vigem_disconnect");
    lib.free = proc<FreeFn>(module, "vigem_free");
    lib.target_alloc = proc<TargetAllocFn>(module, "vigem_target_x360_alloc");
    lib.target_add = proc<TargetAddFn>(module, "vigem_target_add");
    lib.target_remove = proc<TargetRemoveFn>(module, "vigem_target_remove");
    lib.target_free = proc<TargetFreeFn>(module, "vigem_target_free");
    lib.update = proc<UpdateFn>(module, "vigem_target_x360_update");
    return lib.complete() ? &lib : nullptr;
  }();
  return loaded;
}

// One plugged-in pad. It borrows the client of the bus that made it, so it must be destroyed
// before that bus.
class ViGEmPad final : public VirtualPad {
 public:
  ViGEmPad(const ViGEmClient& lib, Client client) : lib_(lib), client_(client) {
    target_ = lib_.target_alloc();
    if (!target_) throw std::runtime_error("ViGEmBus: cannot allocate an Xbox 360 target");
    if (lib_.target_add(client_, target_) != VIGEM_ERROR_NONE) {
      // The destructor does not run when a constructor throws, so the target is freed here by
      // hand.
      lib_.target_free(target_);
      throw std::runtime_error("ViGEmBus: cannot add an Xbox 360 target");
    }
  }
  ~ViGEmPad() override {
    // Unplugged first, since the target must still exist for the removal.
    lib_.target_remove(client_, target_);
    lib_.target_free(target_);
  }
  ViGEmPad(const ViGEmPad&) = delete;
  ViGEmPad& operator=(const ViGEmPad&) = delete;

  void send(const XusbReport& r) override {
    const XusbReportRaw raw{r.buttons, r.left_trigger, r.right_trigger,
                            r.thumb_lx, r.thumb_ly,    r.thumb_rx, r.thumb_ry};
    if (lib_.update(client_, target_, raw) != VIGEM_ERROR_NONE)
      throw std::runtime_error("ViGEmBus: report refused");
  }

 private:
  const ViGEmClient& lib_;
  Client client_;
  Target target_ = nullptr;
};

// Owns the connection to the driver, from alloc and connect to disconnect and free, in that order.
class ViGEmBus final : public VirtualPadBus {
 public:
  explicit ViGEmBus(const ViGEmClient& lib) : lib_(lib) {
    client_ = lib_.alloc();
    if (!client_) throw std::runtime_error("ViGEmBus: cannot allocate a client");
    if (lib_.connect(client_) != VIGEM_ERROR_NONE) {
      // Never connected, so the client is freed without a disconnect.
      lib_.free(client_);
      throw std::runtime_error("ViGEmBus: cannot connect to the driver");
    }
  }
  ~ViGEmBus() override {
    lib_.disconnect(client_);
    lib_.free(client_);
  }
  ViGEmBus(const ViGEmBus&) = delete;
  ViGEmBus& operator=(const ViGEmBus&) = delete;

  // The pad keeps the raw client pointer and does not extend the life of the bus.
  std::unique_ptr<VirtualPad> add_pad() override { return std::make_unique<ViGEmPad>(lib_, client_); }

 private:
  const ViGEmClient& lib_;
  Client client_ = nullptr;
};

std::unique_ptr<VirtualPadBus> connect_vigem() {
  const ViGEmClient* lib = client_library();
  if (!lib) throw std::runtime_error("ViGEmClient.dll is not available");
  return std::make_unique<ViGEmBus>(*lib);
}

// The driver's service registration.
bool vigembus_service_registered() {
  HKEY key = nullptr;
  // Only the key's existence is tested; this does not tell whether the driver is running.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\ViGEmBus", 0,
                    KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

}  // namespace

const VirtualPadOps& system_virtual_pad_ops() {
  // Built on first use and shared by every caller. The last entry may load the library, but
  // reports its absence as false where connect_vigem throws.
  static const VirtualPadOps ops{
      connect_vigem,
      vigembus_service_registered,
      [] { return client_library() != nullptr; },
  };
  return ops;
}

}  // namespace lumetra::platform
