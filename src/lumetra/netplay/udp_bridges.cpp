// The UDP relay bridges for Dolphin and Flycast Dojo: registrations every 2 s, every other
// datagram forwarded unchanged between the relay and the emulator on 127.0.0.1.
#include <string_view>

#include "lumetra/master/master.hpp"
#include "lumetra/netplay/bridges.hpp"

namespace lumetra::netplay {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
using platform::DatagramPeer;
using platform::kNoSocket;
using platform::SocketHandle;

// A datagram from the relay with exactly this content is meant for the bridge. Both run loops drop
// it, so the emulator doesn't see it and it doesn't count as data from the other player.
constexpr std::string_view kReady = "LUMRDY";
// How long one wait lasts: a due registration or a stop is noticed within this time.
constexpr milliseconds kWait(200);

// Keeps the relay registration fresh: sends it at the first turn and whenever more than 2 s
// have passed; resolves the relay's address when it is not yet known.
class Registrar {
 public:
  Registrar(const RelayAddr& relay, std::string datagram)
      : relay_(relay), datagram_(std::move(datagram)) {}

  // Called on each turn of a run loop, which is far more often than a registration is due. The
  // time is noted before the address is looked up, so a failed lookup is tried again after 2 s and
  // not on the very next turn.
  void tick(SocketHandle sock) {
    const auto now = Clock::now();
    // The flag is needed because last_ holds no real time before the first send, and comparing
    // against it could delay the first registration.
    if (sent_once_ && now - last_ <= seconds(2)) return;
    sent_once_ = true;
    last_ = now;
    if (!known_) known_ = platform::datagram_peer(relay_.host, relay_.port, peer_);
    if (known_) platform::udp_send(sock, datagram_.data(), datagram_.size(), peer_);
  }
  // False until the relay's address is known, so nothing is taken for relay data before then.
  bool from_relay(const DatagramPeer& from) const { return known_ && from == peer_; }
  const DatagramPeer& peer() const { return peer_; }

 private:
  RelayAddr relay_;
  std::string datagram_;
  DatagramPeer peer_;
  bool known_ = false;
  bool sent_once_ = false;
  Clock::time_point last_;
};

// One datagram of at most DATAGRAM_BUF bytes; false when there is none or it was larger.
bool receive(SocketHandle sock, std::string& payload, DatagramPeer& from) {
  char buffer[DATAGRAM_BUF + 1];
  const long n = platform::udp_receive(sock, buffer, sizeof buffer - 1, from);
  // On false, payload still holds the datagram before it, so callers test the result before
  // looking at the content. A length of 0 is a valid, empty datagram and is passed on as such.
  if (n < 0 || static_cast<std::size_t>(n) > DATAGRAM_BUF) return false;
  payload.assign(buffer, static_cast<std::size_t>(n));
  return true;
}

// Resets the handle, so a second call does nothing. The join bridge relies on this, as both its
// run and its destructor close the same socket.
void close_sock(SocketHandle& sock) {
  if (sock != kNoSocket) platform::close_socket(sock);
  sock = kNoSocket;
}

}  // namespace

// ---- UDPHostBridge

UDPHostBridge::UDPHostBridge(RelayAddr relay, const std::string& code, const std::string& ticket,
                             int emulator_port)
    : relay_(std::move(relay)),
      registration_("LUMNPU HOST " + _relay_pass(code, ticket)),
      emulator_port_(emulator_port) {}

// Stops here and not only in the base class: run uses this class's members, which are already gone
// by the time a base destructor runs.
UDPHostBridge::~UDPHostBridge() { stop(); }

// Uses one socket towards the relay and one on the loopback address towards the emulator. The
// emulator sees the other player's data coming from the loopback socket and answers to it. If
// either socket or the emulator's address can't be had, the run ends at once.
void UDPHostBridge::run() {
  std::string error;
  SocketHandle r = platform::udp_bind("0.0.0.0", 0, error);
  SocketHandle e = platform::udp_bind("127.0.0.1", 0, error);
  DatagramPeer emulator;
  if (r == kNoSocket || e == kNoSocket ||
      !platform::datagram_peer("127.0.0.1", emulator_port_, emulator)) {
    close_sock(r);
    close_sock(e);
    return;
  }
  Registrar registrar(relay_, registration_);
  const std::string port = std::to_string(emulator_port_);
  std::string payload;
  DatagramPeer from;
  while (!stop_.is_set()) {
    // Sent from the same socket that carries the game data, so the relay sees one sender address
    // for both.
    registrar.tick(r);
    const auto ready = platform::wait_readable_either(r, e, kWait);
    // receive must stand before the tests on from and payload, since it fills them in.
    if (ready.a && receive(r, payload, from) && registrar.from_relay(from) && payload != kReady) {
      platform::udp_send(e, payload.data(), payload.size(), emulator);
      if (!relay_seen_) {
        relay_seen_ = true;
        master::_log("udp-host: relay paired \xe2\x80\x94 receiving peer data, forwarding to emulator :" + port);
      }
    }
    if (ready.b && receive(e, payload, from) && from == emulator) {
      platform::udp_send(r, payload.data(), payload.size(), registrar.peer());
      if (!emulator_seen_) {
        emulator_seen_ = true;
        master::_log("udp-host: local emulator (Dolphin :" + port + ") sent its first packet");
      }
    }
  }
  close_sock(r);
  close_sock(e);
}

// ---- UDPJoinBridge

UDPJoinBridge::UDPJoinBridge(RelayAddr relay, const std::string& code, const std::string& ticket)
    : relay_(std::move(relay)), registration_("LUMNPU JOIN " + _relay_pass(code, ticket)) {}

// Stops first, so that run isn't using the socket when it is closed. The close itself covers a
// bridge that was prepared but not started.
UDPJoinBridge::~UDPJoinBridge() {
  stop();
  close_sock(local_);
}

// Must succeed before start, as run works on the socket opened here. Port 0 lets the system choose
// a free port, and local_address reads the choice back into local_port_ for the emulator's
// configuration. On failure no socket stays open.
bool UDPJoinBridge::prepare() {
  std::string error;
  local_ = platform::udp_bind("127.0.0.1", 0, error);
  if (local_ == kNoSocket) return false;
  std::string ip;
  if (!platform::local_address(local_, ip, local_port_)) {
    close_sock(local_);
    return false;
  }
  return true;
}

void UDPJoinBridge::run() {
  std::string error;
  SocketHandle r = platform::udp_bind("0.0.0.0", 0, error);
  if (r == kNoSocket || local_ == kNoSocket) {
    close_sock(r);
    close_sock(local_);
    return;
  }
  Registrar registrar(relay_, registration_);
  DatagramPeer emulator;
  // Unlike the host bridge, this one doesn't know the emulator's port in advance. It learns it
  // from the first datagram the emulator sends.
  bool emulator_known = false;
  std::string payload;
  DatagramPeer from;
  while (!stop_.is_set()) {
    registrar.tick(r);
    // The sockets are in the opposite order to the host bridge: ready.a is the emulator's side and
    // ready.b the relay's.
    const auto ready = platform::wait_readable_either(local_, r, kWait);
    if (ready.a && receive(local_, payload, from) && from.ip() == "127.0.0.1") {
      // Updated with each datagram, so replies follow the emulator if it opens a new port.
      emulator = from;
      emulator_known = true;
      platform::udp_send(r, payload.data(), payload.size(), registrar.peer());
      if (!emulator_seen_) {
        emulator_seen_ = true;
        master::_log("udp-join: local Dolphin connected to bridge :" + std::to_string(local_port_) +
                     "; forwarding to relay");
      }
    }
    // The datagram is read even while the emulator is unknown and then dropped; leaving it in the
    // socket would make each wait return at once.
    if (ready.b && receive(r, payload, from) && registrar.from_relay(from) && payload != kReady &&
        emulator_known) {
      platform::udp_send(local_, payload.data(), payload.size(), emulator);
      if (!relay_seen_) {
        relay_seen_ = true;
        master::_log("udp-join: relay paired \xe2\x80\x94 receiving host data, forwarding to Dolphin");
      }
    }
  }
  close_sock(r);
  close_sock(local_);
}

}  // namespace lumetra::netplay
