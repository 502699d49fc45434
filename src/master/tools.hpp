#pragma once
// The operator's commands beside the server, on its data folder, also while it runs (SQLite in
// WAL mode with a busy timeout): `lumetra-master admin` and `lumetra-master backup`. Each
// returns the program's exit code: 0 done, 1 failed (the reason on err), 2 a bad command line.
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace lumetra::master {

// args: what follows "admin" on the command line.
int run_admin(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
              std::ostream& err);
// args: what follows "backup".
int run_backup(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

std::string admin_usage();
std::string backup_usage();

}  // namespace lumetra::master
