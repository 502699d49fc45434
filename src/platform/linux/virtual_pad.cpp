/*
 * Presents a virtual gamepad to the system through the kernel's uinput device. connect_uinput
 * checks access and returns a bus; each pad the bus adds opens its own descriptor, declares its
 * keys and axes, and creates one device. Reports are then translated into input events and written
 * to that descriptor until the pad is destroyed. Failures surface as std::runtime_error.
 */
#include "platform/virtual_pad.hpp"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace lumetra::platform {

static_assert(BTN_A == 0x130 && BTN_MODE == 0x13c && ABS_HAT0Y == 0x11 && BUS_USB == 0x03,
              "the portable description uses the kernel's input codes");

namespace {

constexpr const char* UINPUT = "/dev/uinput";

// Reads errno, so it has to be called before another system call can overwrite the cause.
std::string reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

class UinputPad final : public VirtualPad {
 public:
  UinputPad() {
    fd_ = ::open(UINPUT, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error(reason("cannot open /dev/uinput"));
    // A constructor that throws never reaches its destructor, so the descriptor is closed here
    // before the exception goes on.
    try {
      create(xbox360_uinput_description());
    } catch (...) {
      ::close(fd_);
      throw;
    }
  }
  ~UinputPad() override {
    ioctl(fd_, UI_DEV_DESTROY);
    ::close(fd_);
  }
  UinputPad(const UinputPad&) = delete;
  UinputPad& operator=(const UinputPad&) = delete;

  void send(const XusbReport& report) override {
    const auto events = xbox360_uinput_events(report);
    std::vector<input_event> raw(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
      raw[i] = input_event{};
      raw[i].type = events[i].type;
      raw[i].code = events[i].code;
      raw[i].value = events[i].value;
    }
    // The whole report goes out in one write, and a partial write counts as a failure just like an
    // error.
    const auto bytes = static_cast<ssize_t>(raw.size() * sizeof(input_event));
    if (::write(fd_, raw.data(), raw.size() * sizeof(input_event)) != bytes)
      throw std::runtime_error(reason("virtual pad write failed"));
  }

 private:
  void control(unsigned long request, unsigned long value, const char* what) {
    if (ioctl(fd_, request, value) < 0) throw std::runtime_error(reason(what));
  }

  // The order matters: event types, keys and axes must be declared before UI_DEV_CREATE, because
  // the kernel fixes the capabilities when the device appears.
  void create(const UinputDescription& d) {
    control(UI_SET_EVBIT, EV_KEY, "UI_SET_EVBIT");
    control(UI_SET_EVBIT, EV_ABS, "UI_SET_EVBIT");
    for (auto key : d.keys) control(UI_SET_KEYBIT, key, "UI_SET_KEYBIT");
    for (const auto& axis : d.axes) {
      control(UI_SET_ABSBIT, axis.code, "UI_SET_ABSBIT");
      uinput_abs_setup abs{};
      abs.code = axis.code;
      abs.absinfo.minimum = axis.minimum;
      abs.absinfo.maximum = axis.maximum;
      abs.absinfo.fuzz = axis.fuzz;
      abs.absinfo.flat = axis.flat;
      if (ioctl(fd_, UI_ABS_SETUP, &abs) < 0) throw std::runtime_error(reason("UI_ABS_SETUP"));
    }
    uinput_setup setup{};
    setup.id.bustype = d.bustype;
    setup.id.vendor = d.vendor;
    setup.id.product = d.product;
    setup.id.version = d.version;
    // The zeroed struct and the limit of size minus one keep the name terminated even when it is
    // cut.
    std::strncpy(setup.name, d.name.c_str(), UINPUT_MAX_NAME_SIZE - 1);
    if (ioctl(fd_, UI_DEV_SETUP, &setup) < 0) throw std::runtime_error(reason("UI_DEV_SETUP"));
    if (ioctl(fd_, UI_DEV_CREATE) < 0) throw std::runtime_error(reason("UI_DEV_CREATE"));
  }

  int fd_ = -1;
};

class UinputBus final : public VirtualPadBus {
 public:
  std::unique_ptr<VirtualPad> add_pad() override { return std::make_unique<UinputPad>(); }
};

std::unique_ptr<VirtualPadBus> connect_uinput() {
  // Two checks, so that the message tells a missing device from a refused one.
  if (::access(UINPUT, F_OK) != 0) throw std::runtime_error("no /dev/uinput (the uinput module is not loaded)");
  if (::access(UINPUT, W_OK) != 0) throw std::runtime_error("permission refused on /dev/uinput");
  return std::make_unique<UinputBus>();
}

}  // namespace

const VirtualPadOps& system_virtual_pad_ops() {
  static const VirtualPadOps ops{
      connect_uinput,
      [] { return ::access(UINPUT, W_OK) == 0; },
      [] { return true; },
  };
  return ops;
}

}  // namespace lumetra::platform
