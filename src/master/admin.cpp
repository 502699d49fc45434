// lumetra-master admin --data DIR <command>: the operator's hand on the accounts.
#include <charconv>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <optional>

#include "master/accounts.hpp"
#include "master/invitations.hpp"
#include "master/options.hpp"
#include "master/postgres.hpp"
#include "master/storage.hpp"
#include "master/tools.hpp"
#include "util/random.hpp"

namespace lumetra::master {
namespace {

// A time of 0 or less stands for none and shows as "-". The result is 16 characters long, the
// width of the time columns in the accounts list.
std::string utc_text(std::int64_t unix_seconds) {
  if (unix_seconds <= 0) return "-";
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
  return text;
}

std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

struct Command {
  std::filesystem::path data_dir;
  std::string database;           // a PostgreSQL URI; empty: master.db in data_dir
  std::string name;               // "accounts", "ban", ...
  std::vector<std::string> args;  // the rest, flags included
};

// "--data DIR" (and "--database URI") anywhere before the command; nullopt with error set on
// a fault.
std::optional<Command> parse(const std::vector<std::string>& args, std::string& error) {
  Command c;
  std::size_t i = 0;
  // Stops at the first word that is not an option. For "--data d ban bob" the name is set at index
  // 2 and the loop's own step moves i to 3, so args below starts with "bob". Options after the
  // command belong to the command, and a repeated option keeps its last value.
  for (; i < args.size() && c.name.empty(); ++i) {
    if (args[i] == "--data") {
      if (i + 1 >= args.size()) {
        error = "--data needs a value";
        return std::nullopt;
      }
      c.data_dir = args[++i];
    } else if (args[i] == "--database") {
      if (i + 1 >= args.size()) {
        error = "--database needs a value";
        return std::nullopt;
      }
      c.database = args[++i];
    } else if (args[i].starts_with("--")) {
      error = "unknown option: " + args[i];
      return std::nullopt;
    } else {
      c.name = args[i];
    }
  }
  c.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  // Required with --database too, because the delete command removes save files below this folder
  // whichever database is used.
  if (c.data_dir.empty()) error = "--data DIR is required";
  else if (c.name.empty()) error = "a command is required";
  if (!error.empty()) return std::nullopt;
  return c;
}

// The whole text must be a number above 0: "7" passes, "7x", "0" and "-3" do not. out may already
// be overwritten when this returns false.
bool positive(const std::string& text, std::int64_t& out) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size() && out > 0;
}

}  // namespace

std::string admin_usage() {
  return "usage: lumetra-master admin --data DIR [--database postgresql://...] <command>\n"
         "  accounts                      list the accounts\n"
         "  ban NAME | unban NAME         refuse an account's sign-ins and tokens, or allow them again\n"
         "  delete NAME                   remove an account with its friends and cloud saves\n"
         "  reset-password NAME [--stdin] set a new password (printed, or read from standard input)\n"
         "  revoke-tokens NAME            sign the account out on every device\n"
         "  invite [--days N] [--count N] make invitation codes for sign-up (printed; 7 days)\n";
}

// Returns 0 when done, 2 for a wrong command line and 1 for a failure while working. Lists, codes
// and generated passwords go to out and remarks to err, so a script can capture the result alone.
// The command line is checked in full before the database is opened.
int run_admin(const std::vector<std::string>& all, std::istream& in, std::ostream& out,
              std::ostream& err) {
  std::string error;
  const auto command = parse(all, error);
  if (!command) {
    err << "lumetra-master admin: " << error << "\n" << admin_usage();
    return 2;
  }
  const auto& name = command->name;
  const auto& args = command->args;
  const bool named = name == "ban" || name == "unban" || name == "delete" ||
                     name == "reset-password" || name == "revoke-tokens";
  const bool known = named || name == "accounts" || name == "invite";
  // The flag counts only as the second argument; "reset-password --stdin NAME" is refused as wrong
  // arguments.
  const bool stdin_flag = name == "reset-password" && args.size() == 2 && args[1] == "--stdin";
  if (!known || (named && args.size() != 1 && !stdin_flag) || (name == "accounts" && !args.empty())) {
    err << "lumetra-master admin: unknown command or wrong arguments: " << name << "\n"
        << admin_usage();
    return 2;
  }
  std::int64_t days = 7, count = 1;
  if (name == "invite") {
    // Walks the arguments in pairs of flag and value. The test for i + 1 comes before the value is
    // read, so a flag at the end without a value gives the usage line. The upper limits are
    // checked after each pair.
    for (std::size_t i = 0; i < args.size(); i += 2) {
      std::int64_t* target = args[i] == "--days" ? &days : args[i] == "--count" ? &count : nullptr;
      if (!target || i + 1 >= args.size() || !positive(args[i + 1], *target) || count > 1000 ||
          days > 3650) {
        err << "lumetra-master admin: invite [--days N] [--count N] (N at least 1)\n";
        return 2;
      }
    }
  }
  // Reports a mistyped folder here, before anything tries to open a database in it.
  if (command->database.empty() && !std::filesystem::exists(command->data_dir / "master.db")) {
    err << "lumetra-master admin: no master.db in " << command->data_dir.string() << "\n";
    return 1;
  }

  try {
    const auto db = command->database.empty()
                        ? open_sqlite_database(command->data_dir / "master.db")
                        : open_postgres_database(std::make_shared<PgPool>(command->database, 1));
    if (name == "accounts") {
      // std::left stays in force for the rows below, but setw holds for one item only and is
      // repeated. The name column is 32 wide, the longest name check_username accepts.
      out << std::left << std::setw(6) << "id" << "  " << std::setw(32) << "name" << "  "
          << std::setw(16) << "created" << "  " << std::setw(6) << "banned" << "  "
          << std::setw(7) << "devices" << "  " << std::setw(16) << "last seen" << "  "
          << "save bytes\n";
      for (const auto& a : db->accounts())
        out << std::setw(6) << a.id << "  " << std::setw(32) << a.username << "  "
            << std::setw(16) << utc_text(a.created) << "  " << std::setw(6)
            << (a.banned ? "yes" : "no") << "  " << std::setw(7) << a.tokens << "  "
            << std::setw(16) << utc_text(a.last_used) << "  " << a.save_bytes << "\n";
      return 0;
    }
    if (name == "invite") {
      // Read once, so all codes of one call expire at the same second, the one the closing message
      // shows: 7 days are 604800 seconds from now.
      const std::int64_t now = unix_now();
      for (std::int64_t i = 0; i < count; ++i) {
        const std::string code = new_invitation_code();
        // The database gets the digest only, so a code can be read nowhere after it is printed.
        // Storing comes first: if it throws, the codes already printed are valid and the current
        // one was never shown.
        db->add_invitation(invitation_digest(code), now, now + days * 86400);
        out << code << "\n";
      }
      err << "valid for " << days << (days == 1 ? " day" : " days") << " until "
          << utc_text(now + days * 86400) << " UTC, each for one new account\n";
      return 0;
    }

    // From here on the command is one of those that take an account name, so args[0] exists.
    const auto user = db->user_by_name(args[0]);
    if (!user) {
      err << "lumetra-master admin: no account named " << args[0] << "\n";
      return 1;
    }
    if (name == "ban" || name == "unban") {
      db->set_banned(user->id, name == "ban");
      // The tokens go as well, so an account that is unbanned later has to sign in again on each
      // device.
      if (name == "ban") db->revoke_all_tokens(user->id);
      err << user->username << (name == "ban" ? " is banned and signed out everywhere\n"
                                              : " may sign in again\n");
    } else if (name == "revoke-tokens") {
      db->revoke_all_tokens(user->id);
      err << user->username << " is signed out everywhere\n";
    } else if (name == "reset-password") {
      std::string password;
      if (stdin_flag) {
        std::getline(in, password);
        // Input with Windows line ends leaves a carriage return after getline; kept, it would
        // become part of the password.
        if (!password.empty() && password.back() == '\r') password.pop_back();
        if (const auto why = check_password(password); !why.empty()) {
          err << "lumetra-master admin: " << why << "\n";
          return 1;
        }
      } else {
        password = util::random_hex(8);
      }
      // Uses the built-in cost, as the server's own settings are not read here. Sign-in still
      // works with a different setting because the stored hash names its cost.
      db->set_password_hash(user->id, hash_password(password, Limits{}.pbkdf2_iterations));
      db->revoke_all_tokens(user->id);
      // Printed only after the database took the hash, so a password that was never set is not
      // shown.
      if (!stdin_flag) out << password << "\n";
      err << "new password set for " << user->username << "; signed out everywhere\n";
    } else if (name == "delete") {
      // The account goes first and returns the names of its archives, which are then removed one
      // by one. An empty result means that the account vanished after the lookup above.
      const auto blobs = db->delete_user(user->id);
      if (!blobs) {
        err << "lumetra-master admin: no account named " << args[0] << "\n";
        return 1;
      }
      const auto saves = command->data_dir / "saves";
      const auto archives = open_folder_archives(saves);
      for (const auto& blob : *blobs) archives->remove(blob);
      // what is left in its folder (an upload cut short) is the account's too
      std::error_code ec;
      // The error_code form does not throw, so a folder that does not exist or cannot be removed
      // does not turn a finished deletion into a failure.
      std::filesystem::remove_all(saves / std::to_string(user->id), ec);
      err << user->username << " is deleted, with " << blobs->size() << " cloud-save archive"
          << (blobs->size() == 1 ? "" : "s") << "\n";
    }
    return 0;
  } catch (const std::exception& e) {
    // A database error ends up here as one line and exit code 1. Steps finished before it stay
    // done.
    err << "lumetra-master admin: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace lumetra::master
