#pragma once
// master.db's schema, as an ordered list of steps. The database keeps the number of the last
// step it has taken in PRAGMA user_version; opening it runs every newer step, all of them in
// one transaction, so a failure leaves the database as it was. A database made before versions
// were kept (user_version 0 with the tables present) is version 1.
//
// A change of the schema is one new entry at the end of the list in migrations.cpp; a step
// that has shipped is never changed.
#include <string>
#include <vector>

struct sqlite3;

namespace lumetra::master {

struct Migration {
  int version;      // the version this step brings the schema to: 1, 2, 3, ...
  const char* sql;  // one or more statements
};

// Every step, oldest first.
const std::vector<Migration>& migrations();
// The version the newest step brings the schema to.
int schema_version();

// The database's version (0: empty, or made before versions were kept).
int database_version(sqlite3* db);
// Runs the steps of list newer than the database's version, in one transaction; throws
// std::runtime_error (the database unchanged) when a step fails or when the database is of a
// version newer than the list knows.
void migrate(sqlite3* db, const std::vector<Migration>& list = migrations());

}  // namespace lumetra::master
