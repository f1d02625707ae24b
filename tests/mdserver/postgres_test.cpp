// The PostgreSQL backend: the SQL it is given, locations and their passwords, and (in the
// PostgreSQL pass) what many connections to one database see: each other's committed changes,
// never half of one, no lost update, a clear status for a dropped connection and a reconnect.
#include <atomic>
#include <thread>

#include "interface_fixture.h"
#include "mdserver/security/security_store.h"
#include "mdserver/storage/database.h"
#include "mdserver/storage/postgres_database.h"
#include "mdserver/storage/postgres_dialect.h"

namespace mdserver::testing {
namespace {

TEST(PostgresDialect, PlaceholdersAreNumberedAsSqliteNumbersThem) {
  EXPECT_EQ(postgresSql("SELECT a FROM t WHERE b = ? AND c = ?"),
            "SELECT a FROM t WHERE b = $1 AND c = $2");
  EXPECT_EQ(postgresSql("UPDATE t SET p = ?1 WHERE s = ?2 AND q = (SELECT ?2)"),
            "UPDATE t SET p = $1 WHERE s = $2 AND q = (SELECT $2)");
  // A bare ? after ?5 is the sixth.
  EXPECT_EQ(postgresSql("?5 ?"), "$5 $6");
  // Quoted text and identifiers are left alone, doubled quotes included.
  EXPECT_EQ(postgresSql("SELECT 'a?b''?', \"x?\" FROM t WHERE c = ?"),
            "SELECT 'a?b''?', \"x?\" FROM t WHERE c = $1");
}

TEST(PostgresDialect, SqliteSpellingsBecomePostgresOnes) {
  EXPECT_EQ(postgresSql("INSERT OR IGNORE INTO types(name) VALUES(?)"),
            "INSERT INTO types(name) VALUES($1) ON CONFLICT DO NOTHING");
  EXPECT_EQ(postgresSql("insert  or ignore\ninto temp.path_sets(path, k) SELECT 1, k FROM w "
                        "WHERE i = 1"),
            "INSERT INTO pg_temp.path_sets(path, k) SELECT 1, k FROM w WHERE i = 1 ON CONFLICT "
            "DO NOTHING");
  EXPECT_EQ(postgresSql("SELECT x FROM t ORDER BY name COLLATE BINARY"),
            "SELECT x FROM t ORDER BY name COLLATE \"C\"");
  EXPECT_EQ(postgresSql("SELECT id FROM objects WHERE id GLOB ?"),
            "SELECT id FROM objects WHERE id SIMILAR TO $1");
  // Words that only contain a keyword stay as they are.
  EXPECT_EQ(postgresSql("SELECT attemp.x, temp_y FROM attemp"), "SELECT attemp.x, temp_y FROM attemp");
  EXPECT_EQ(postgresSql("SELECT 'INSERT OR IGNORE INTO'"), "SELECT 'INSERT OR IGNORE INTO'");
}

TEST(PostgresLocation, PasswordsNeverShow) {
  EXPECT_TRUE(isServerLocation("postgresql://u@h/db"));
  EXPECT_TRUE(isServerLocation("POSTGRES://u@h/db"));
  EXPECT_FALSE(isServerLocation("/var/lib/repo.db"));
  EXPECT_FALSE(isServerLocation(""));
  EXPECT_EQ(redactedLocation("postgresql://ada:s3cret@db.example:5433/meta"),
            "postgresql://ada:***@db.example:5433/meta");
  EXPECT_EQ(redactedLocation("postgresql://ada@h/meta?password=s3cret&sslmode=require"),
            "postgresql://ada@h/meta?password=***&sslmode=require");
  EXPECT_EQ(redactedLocation("postgresql://ada@h/meta"), "postgresql://ada@h/meta");
  EXPECT_EQ(redactedLocation("repo.db"), "repo.db");
}

TEST(PostgresLocation, AnUnreachableServerIsAClearFailure) {
  std::string error;
  auto repository =
      Repository::open("postgresql://ada:s3cret@/meta?host=/nonexistent-folder&connect_timeout=2",
                       &error);
  EXPECT_FALSE(repository);
  EXPECT_NE(error.find("cannot connect to postgresql://ada:***@"), std::string::npos) << error;
  EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
}

// The tests below need the cluster of the PostgreSQL pass.
class SharedDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testCluster()) GTEST_SKIP() << "runs in the PostgreSQL pass (MDSERVER_TEST_BACKEND=postgresql)";
    location = testCluster()->newLocation();
    std::string error;
    first = Repository::open(location, &error);
    ASSERT_TRUE(first) << error;
    ASSERT_TRUE(first->importSeedFile(samplePath()).ok());
    second = Repository::open(location, &error);
    ASSERT_TRUE(second) << error;
  }
  std::string location;
  std::unique_ptr<Repository> first;
  std::unique_ptr<Repository> second;
};

TEST_F(SharedDatabase, EachConnectionSeesTheOthersCommittedChanges) {
  EXPECT_STREQ(first->backendName(), "postgresql");
  const uint64_t before = second->changeCount();
  ASSERT_TRUE(first->setAttribute("A0000001.TABLE001", "NumRows", "77").ok());
  std::optional<std::string> value;
  ASSERT_TRUE(second->attribute("A0000001.TABLE001", "NumRows", value).ok());
  EXPECT_EQ(value, "77");
  // Results kept by the other connection's interfaces go stale.
  EXPECT_NE(second->changeCount(), before);
  std::string created;
  ASSERT_TRUE(second->createObject({"A0000002", "Person", "", "Eve", "", {}}, &created).ok());
  auto seen = first->object(created);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->name, "Eve");
}

// A transaction moves the shared count once, however many statements it has (so a long import
// does not pile up versions of one row), while its own connection still tells each of its
// statements apart and the others see the move only when it commits.
TEST_F(SharedDatabase, TheChangeCountMovesOncePerTransaction) {
  PostgresDatabase writer(location);
  const uint64_t seen = second->changeCount();
  writer.begin();
  const uint64_t start = writer.changeCount();
  writer.execute("UPDATE settings SET value = value");
  const uint64_t afterOne = writer.changeCount();
  writer.execute("UPDATE settings SET value = value");
  const uint64_t afterTwo = writer.changeCount();
  EXPECT_NE(start, afterOne);
  EXPECT_NE(afterOne, afterTwo);
  EXPECT_EQ(second->changeCount(), seen);  // nothing committed yet
  writer.commit();
  EXPECT_EQ(second->changeCount(), seen + 1);
  // Outside a transaction every statement is one.
  writer.execute("UPDATE settings SET value = value");
  EXPECT_EQ(second->changeCount(), seen + 2);
}

// The count read together with a row is the count changeCount() reads at that moment, own
// changes of an open transaction and of earlier ones included: a server hands it to an
// operation, whose kept results are keyed by it.
TEST_F(SharedDatabase, TheCountReadWithARowIsTheCountReadAlone) {
  PostgresDatabase db(location);
  std::string value;
  int rows = 0;
  auto readBoth = [&](const std::string& name) {
    uint64_t count = 0;
    rows = 0;
    value.clear();
    EXPECT_TRUE(db.changeCountWithRow("SELECT value, ? FROM settings WHERE name = ?", {"x", name},
                                      [&](const Statement& row, int at) {
                                        ++rows;
                                        value = row.text(at) + "|" + row.text(at + 1);
                                      },
                                      count));
    return count;
  };
  db.execute("INSERT INTO settings(name, value) VALUES ('probe', 'v1')");
  EXPECT_EQ(readBoth("probe"), db.changeCount());
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(value, "v1|x");
  db.begin();
  db.execute("UPDATE settings SET value = 'v2' WHERE name = 'probe'");
  db.execute("UPDATE settings SET value = 'v3' WHERE name = 'probe'");
  EXPECT_EQ(readBoth("probe"), db.changeCount());
  EXPECT_EQ(value, "v3|x");
  db.commit();
  const uint64_t after = readBoth("no such setting");
  EXPECT_EQ(after, db.changeCount());
  EXPECT_EQ(rows, 0);
  // Another connection's commit shows in the next read.
  ASSERT_TRUE(first->setAttribute("A0000001.TABLE001", "NumRows", "78").ok());
  EXPECT_NE(readBoth("probe"), after);
}

TEST_F(SharedDatabase, AFirstVersionSchemaIsMigrated) {
  ASSERT_TRUE(testCluster()->runIn(
      location,
      "UPDATE schema_version SET version = 1; CREATE OR REPLACE FUNCTION count_change() RETURNS "
      "trigger LANGUAGE plpgsql AS 'BEGIN UPDATE change_count SET n = n + 1; RETURN NULL; END'"));
  std::string error;
  auto reopened = Repository::open(location, &error);
  ASSERT_TRUE(reopened) << error;
  // Division by zero unless the version was raised and the function replaced.
  EXPECT_TRUE(testCluster()->runIn(location, "SELECT 1 / (version - 1) FROM schema_version"));
  EXPECT_TRUE(testCluster()->runIn(location,
                                   "SELECT 1 / position('own_changes' in prosrc) FROM pg_proc "
                                   "WHERE oid = 'count_change()'::regprocedure"));
  EXPECT_TRUE(reopened->setAttribute("A0000001.TABLE001", "NumRows", "5").ok());
}

TEST_F(SharedDatabase, ASchemaIsCreatedOnceAndItsVersionKept) {
  // A third connection finds the schema made, at this program's version.
  std::string error;
  auto third = Repository::open(location, &error);
  ASSERT_TRUE(third) << error;
  std::vector<ObjectRow> rows;
  EXPECT_TRUE(third->resolve("vqsobj:PhysicalTable?@Name='CUSTOMERS'", 0, rows).ok());
  // A database written by a later program is refused, not misread.
  ASSERT_TRUE(testCluster()->runIn(location, "UPDATE schema_version SET version = " +
                                               std::to_string(PostgresDatabase::kSchemaVersion + 1)));
  EXPECT_FALSE(Repository::open(location, &error));
  EXPECT_NE(error.find("newer than this program"), std::string::npos) << error;
}

TEST_F(SharedDatabase, ConcurrentChangesToOneAuthorizationLoseNothing) {
  // Two connections each add their own entries on one target, many times over, at once:
  // every entry is there afterwards.
  constexpr int kRounds = 40;
  auto writer = [&](Repository* repository, const std::string& identity) {
    for (int i = 0; i < kRounds; ++i) {
      AuthorizationChange change;
      change.kind = AuthorizationChange::Kind::kSet;
      change.entry = AccessEntry{"A0000001.TABLE001", identity, "Read" + std::to_string(i), true};
      EXPECT_TRUE(repository->security().apply({change}).ok());
    }
  };
  std::thread a(writer, first.get(), "A0000001.PERSON01");
  std::thread b(writer, second.get(), "A0000001.PERSON02");
  a.join();
  b.join();
  std::vector<AccessEntry> entries;
  ASSERT_TRUE(first->security().entries("A0000001.TABLE001", entries).ok());
  int mine = 0;
  for (const AccessEntry& e : entries) {
    if (e.identityId == "A0000001.PERSON01" || e.identityId == "A0000001.PERSON02") ++mine;
  }
  EXPECT_EQ(mine, 2 * kRounds);
}

TEST_F(SharedDatabase, AReaderNeverSeesHalfOfAChange) {
  // One connection moves an association's targets back and forth as one change; the other
  // keeps resolving a path through it and must always find exactly one of the two states.
  std::vector<ObjectRow> rows;
  ASSERT_TRUE(first->associated("A0000001.TABLE001", "Columns", rows).ok());
  ASSERT_GE(rows.size(), 2u);
  std::vector<std::string> all;
  for (const ObjectRow& row : rows) all.push_back(row.id);
  const std::vector<std::string> one{all.front()};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 30; ++i) {
      EXPECT_TRUE(first->setAssociation("A0000001.TABLE001", "Columns", AssociationMode::kReplace,
                                        i % 2 ? all : one).ok());
    }
    done = true;
  });
  int reads = 0;
  while (!done || reads == 0) {
    std::vector<ObjectRow> seen;
    Outcome outcome = second->associated("A0000001.TABLE001", "Columns", seen);
    ASSERT_TRUE(outcome.ok()) << outcome.message;
    EXPECT_TRUE(seen.size() == 1 || seen.size() == all.size()) << seen.size();
    ++reads;
  }
  writer.join();
}

TEST_F(SharedDatabase, ADroppedConnectionIsAClearStatusAndTheNextCallReconnects) {
  std::optional<std::string> value;
  ASSERT_TRUE(second->attribute("A0000001.TABLE001", "NumRows", value).ok());
  // The server ends every other session on this database (as a restart or a network cut would).
  ASSERT_TRUE(testCluster()->runIn(location,
                                   "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                                   "pid <> pg_backend_pid() AND datname = current_database()"));
  Outcome lost = second->attribute("A0000001.TABLE001", "NumRows", value);
  EXPECT_EQ(lost.status, kStatusStorageFailure);
  EXPECT_NE(lost.message.find("connection to the PostgreSQL server was lost"), std::string::npos)
      << lost.message;
  Outcome again = second->attribute("A0000001.TABLE001", "NumRows", value);
  EXPECT_TRUE(again.ok()) << again.message;
  std::vector<ObjectRow> rows;
  EXPECT_TRUE(second->resolve("vqsobj:Column?table/physicaltable[@Name='CUSTOMERS']", 0, rows).ok());
}

}  // namespace
}  // namespace mdserver::testing
