#pragma once
// What every caller of the master server shares: the account token, the netplay nickname,
// and the master's host name. Each reads the configuration afresh.
#include <string>
#include <string_view>

namespace lumetra::master {

// The master server's base address, no trailing slash: the configuration's `master_url` when
// it is an http(s) address, else LUMETRA_MASTER_URL.
std::string url();
// The signed-in account's bearer token, or "" when nobody is signed in.
std::string _token();
// The signed-in user's name, else "Lumetra Player"; at most 32 characters.
std::string _nick();
// The master's host name: the address without scheme, port and path.
std::string _master_host();
std::string _master_host(std::string_view base);
// Whether a URL points at the master server itself (same scheme, host and port), so that the
// account token never goes to a host that one of its lists names.
bool is_master_url(std::string_view url);

}  // namespace lumetra::master
