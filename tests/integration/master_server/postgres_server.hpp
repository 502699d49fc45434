#pragma once
// A PostgreSQL server of the tests' own: Debian's initdb into a temporary folder and postgres
// listening on a Unix socket in that folder only (no TCP port, no system service). initdb and
// postgres refuse to run as root, so under root both run as "nobody" (setpriv drops to it).
// One server serves every test of the program; each test takes a fresh database of its own.
#include <filesystem>
#include <string>

namespace lumetra::testing {

// Why no server can be had ("" when one can): the PostgreSQL binaries are missing.
std::string postgres_missing();
// A new, empty database on the shared server (started on first use); its connection URI.
// Fails the calling test when the server does not start.
std::string fresh_postgres_database();

}  // namespace lumetra::testing
