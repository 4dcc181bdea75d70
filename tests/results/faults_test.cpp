// The results database on a bad day: a server that stalls, is down at the
// start or is named wrong, a spool offered to another database, a write
// lock held past the busy timeout, a full disk, a damaged or read-only file,
// outputs that name inputs or each other. Real engines throughout.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "helpers.h"
#include "os/sha256.h"
#include "outputs/results/sink.h"
#include "synthetic.h"

namespace {

using namespace vorn_results;
using namespace vorn_results_test;
using vorn_host::SessionRecord;
using vorn_host::Sha256File;
using vorn_host::UnitRecord;
using Clock = std::chrono::steady_clock;

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The names in a folder, sorted.
std::set<std::string> Names(const fs::path &folder) {
  std::set<std::string> names;
  for (const fs::directory_entry &e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Lines that vorn-host wrote as its own messages.
std::size_t HostLines(const std::string &said) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = said.find("vorn-host: ", at)) != std::string::npos; ++at) ++n;
  return n;
}

// Waits up to seconds for the process; -1, having killed it, when it did not end.
int WaitAtMost(pid_t pid, double seconds) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The command's exit status and what it said: "STATUS:TEXT".
std::string Shell(const std::string &command) {
  const std::string out = "/tmp/vorn-results-run-" + std::to_string(getpid());
  const int status = std::system((command + " >" + out + " 2>&1").c_str());
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(out);
  return std::to_string(WEXITSTATUS(status)) + ":" + text;
}

std::string ForwardCommand(const std::string &folder, const std::string &db) {
  return "cd " + folder + " && " VORN_RESULTS_TOOL " --db '" + db + "' forward";
}

TEST(ServerAddress, OneKeyPerServerAndDatabaseWithoutPasswordOrOptions) {
  const struct {
    const char *uri;
    const char *address;
  } cases[] = {
      {"postgresql://ann:secret@db.line:5433/results?sslmode=require", "postgresql://ann@db.line:5433/results"},
      {"postgres://ann@db.line/results?connect_timeout=3", "postgresql://ann@db.line:5432/results"},
      {"postgresql://ann@db.line:5432/results2", "postgresql://ann@db.line:5432/results2"},
      {"postgresql:///results?host=/run/pg&user=ann", "postgresql://ann@%2Frun%2Fpg:5432/results"},
      {"postgresql://ann@db.line:5432", "postgresql://ann@db.line:5432/ann"},
  };
  for (const auto &c : cases) {
    std::string error;
    EXPECT_EQ(ServerAddress(c.uri, error), c.address) << c.uri << ": " << error;
  }
  std::string error;
  EXPECT_EQ(ServerAddress("postgresql://[::1/results", error), "");
  EXPECT_FALSE(error.empty());
}

TEST_F(HostSession, AServerAddressThatCannotWorkStopsTheRunBeforeTheFirstStep) {
  const std::string url = ServerUrl();
  ASSERT_FALSE(url.empty()) << "VORN_PG_URL is not set: run the test through ctest";
  auto replaced = [&](const std::string &from, const std::string &to) {
    std::string u = url;
    return u.replace(u.find(from), from.size(), to);
  };
  const struct {
    std::string db;
    const char *said;
  } cases[] = {
      {url + "&sslmode=bogus", "sslmode"},
      {url + "&colour=blue", "colour"},
      {"postgresql://[::1/results", "IPv6"},
      {"postgresql://localhost:99999/results", "port"},
      {replaced("/postgres?", "/no_such_results?"), "no_such_results\" does not exist"},
      {replaced("user=postgres", "user=no_such_role"), "no_such_role\" does not exist"},
  };
  for (const auto &c : cases) {
    fs::remove(dir / "err");
    EXPECT_EQ(Wait(start({"--fast", "--units", "3", "--db", c.db})), 2) << said();
    EXPECT_TRUE(Has(said(), c.said)) << said();
    EXPECT_EQ(HostLines(said()), 1u) << said();
    EXPECT_EQ(Names(dir.path), std::set<std::string>{"err"}) << c.db << ": a file was made, or a unit tested";
  }
}

TEST_F(HostSession, AStalledServerNeverHoldsTheStationPastAStopRequest) {
  OwnServer server;
  ASSERT_TRUE(server.started);
  const pid_t host = start({"--fast", "--units", "100000", "--db", server.url()});
  ASSERT_TRUE(WaitForLines(dir / "session.jsonl", 20)) << said();
  ASSERT_EQ(Script("freeze", server.folder), 0);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the forwarder now waits on it mid-exchange
  const auto asked = Clock::now();
  kill(host, SIGTERM);
  const int status = WaitAtMost(host, 10);
  const double took = std::chrono::duration<double>(Clock::now() - asked).count();
  ASSERT_NE(status, -1) << "vorn-host still ran 10 s after SIGTERM";
  EXPECT_LT(status, 128) << "ended by the signal, not by itself";
  EXPECT_LE(took, 10.0);
  ASSERT_EQ(Script("thaw", server.folder), 0);

  std::string error;
  std::unique_ptr<Database> spool = OpenSqlite(dir / "results-spool.sqlite", error);
  std::unique_ptr<Database> db = OpenPostgres(server.url(), error);
  ASSERT_TRUE(spool && db) << error;
  const std::vector<std::string> uuids = logged();
  const std::set<std::string> spooled = stored(*spool);
  const std::set<std::string> sent = stored(*db);
  EXPECT_FALSE(spooled.empty()) << "the stall left nothing in the spool: the test stalled nothing";
  for (const std::string &uuid : uuids) EXPECT_TRUE(spooled.count(uuid) + sent.count(uuid) > 0) << uuid << " is lost";
  EXPECT_EQ(halfWritten(*spool), 0);
  EXPECT_EQ(halfWritten(*db), 0);

  const std::string forwarded = Shell(ForwardCommand(dir.path.string(), server.url()));
  EXPECT_TRUE(Has(forwarded, "; 0 wait in")) << forwarded;
  EXPECT_EQ(stored(*db), std::set<std::string>(uuids.begin(), uuids.end()));
  EXPECT_EQ(halfWritten(*db), 0);
}

TEST_F(HostSession, AServerDownAtTheStartGetsATestedSessionSentOnceItIsUp) {
  OwnServer server;
  ASSERT_TRUE(server.started);
  ASSERT_EQ(Script("stop", server.folder), 0);
  const pid_t host = start({"--fast", "--units", "600", "--db", server.url()});
  ASSERT_TRUE(WaitForLines(dir / "session.jsonl", 20)) << said();
  ASSERT_EQ(Script("restart", server.folder), 0);
  EXPECT_EQ(Wait(host), 0) << said();
  EXPECT_TRUE(Has(said(), "does not answer")) << said();
  EXPECT_TRUE(Has(said(), "units are kept in results-spool.sqlite")) << said();

  std::string error;
  std::unique_ptr<Database> db = OpenPostgres(server.url(), error);
  std::unique_ptr<Database> spool = OpenSqlite(dir / "results-spool.sqlite", error);
  ASSERT_TRUE(db && spool) << error;
  const std::vector<std::string> uuids = logged();
  ASSERT_EQ(uuids.size(), 600u);
  EXPECT_EQ(stored(*db), std::set<std::string>(uuids.begin(), uuids.end()));
  EXPECT_EQ(halfWritten(*db), 0);
  EXPECT_EQ(Count(*spool, "SELECT count(*) FROM unit"), 0) << "the session ended with units still spooled";
}

TEST(Spool, UnitsForAnotherServerAreKeptAndNamedNeverSentThere) {
  const std::string url = ServerUrl();
  ASSERT_FALSE(url.empty()) << "VORN_PG_URL is not set: run the test through ctest";
  TempDir dir;
  const std::string spoolFile = dir / "results-spool.sqlite";
  const std::string away = "postgresql:///postgres?host=" + (dir / "no-server") + "&user=postgres";
  std::string error;
  const std::string awayAddress = ServerAddress(away, error);
  // Five units spooled for a server that does not answer; then a session
  // into the suite's server with the same spool.
  EXPECT_EQ(
      Wait(Spawn({VORN_FEEDER_FILE, "--db", away, "--spool", spoolFile, "--log", dir / "away.log", "--units", "5"},
                 dir / "err")),
      1);
  ASSERT_EQ(Lines(dir / "away.log").size(), 5u);
  EXPECT_EQ(Wait(Spawn({VORN_FEEDER_FILE, "--db", url, "--spool", spoolFile, "--log", dir / "here.log", "--units", "3"},
                       dir / "err")),
            0);
  const std::string forwarded = Shell(ForwardCommand(dir.path.string(), url));
  EXPECT_EQ(forwarded.substr(0, 2), "0:") << forwarded;
  EXPECT_TRUE(Has(forwarded, "forwarded 0 units; 0 wait in results-spool.sqlite")) << forwarded;
  EXPECT_TRUE(Has(forwarded, "kept for another server: 5 units for " + awayAddress)) << forwarded;
  std::ifstream in(dir / "err");
  const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(Has(said, "the spool also holds 5 units for " + awayAddress)) << said;

  std::unique_ptr<Database> db = OpenPostgres(url, error);
  std::unique_ptr<Database> spool = OpenSqlite(spoolFile, error);
  ASSERT_TRUE(db && spool) << error;
  for (const std::string &uuid : Lines(dir / "away.log")) {
    EXPECT_EQ(Count(*db, "SELECT count(*) FROM unit WHERE uuid = $1", {uuid}), 0) << "sent to the wrong server";
    EXPECT_EQ(Count(*spool, "SELECT count(*) FROM outbox WHERE key = $1 AND server = $2", {uuid, awayAddress}), 1);
  }
  for (const std::string &uuid : Lines(dir / "here.log")) {
    EXPECT_EQ(Count(*db, "SELECT count(*) FROM unit WHERE uuid = $1", {uuid}), 1);
  }
  EXPECT_EQ(Count(*spool, "SELECT count(*) FROM unit"), 5);
}

// A session's records through the sink, in process.
struct SinkSession {
  SessionRecord session = vorn_results_test::SyntheticSession("line-faults");
  std::shared_ptr<const SessionRecord> shared = std::make_shared<SessionRecord>(session);
  vorn_host::Plan plan = vorn_results_test::TypicalPlan();
  std::mt19937 random{11};
  std::vector<UnitRecord> units;

  UnitRecord &next() {
    units.push_back(vorn_results_test::SyntheticUnit(plan, static_cast<int>(units.size()) + 1, 1, true, random));
    units.back().session = shared;
    return units.back();
  }
};

TEST(Spool, AUnitTheServerRefusesHoldsUpNoOther) {
  const std::string url = ServerUrl();
  ASSERT_FALSE(url.empty()) << "VORN_PG_URL is not set: run the test through ctest";
  TempDir dir;
  std::string error;
  std::unique_ptr<DatabaseSink> sink = DatabaseSink::Open(url, dir / "results-spool.sqlite", error);
  ASSERT_TRUE(sink) << error;
  SinkSession s;
  std::string said;
  if (!sink->sessionStarted(s.session, error)) said += error + "\n";
  for (int n = 0; n < 3; ++n) {
    UnitRecord &unit = s.next();
    // A byte that is no UTF-8, as a station's library may write it: the server refuses the text.
    if (n == 1) unit.run.steps[0].text = "caf\xe9";
    if (!sink->attemptFinished(unit, error)) said += error + "\n";
    EXPECT_TRUE(sink->lastKept()) << error;
  }
  s.session.ended = vorn_host::UtcNow();
  EXPECT_FALSE(sink->sessionEnded(s.session, error));
  said += error;
  EXPECT_TRUE(Has(said, "it refuses 1 entries")) << said;
  EXPECT_TRUE(Has(said, "1 units wait in the spool")) << said;
  sink.reset();

  std::unique_ptr<Database> db = OpenPostgres(url, error);
  std::unique_ptr<Database> spool = OpenSqlite(dir / "results-spool.sqlite", error);
  ASSERT_TRUE(db && spool) << error;
  for (int n : {0, 2}) EXPECT_EQ(Count(*db, "SELECT count(*) FROM unit WHERE uuid = $1", {s.units[n].uuid}), 1);
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM session WHERE id = $1 AND ended IS NOT NULL", {s.session.id}), 1);
  EXPECT_EQ(Count(*spool, "SELECT count(*) FROM unit WHERE uuid = $1", {s.units[1].uuid}), 1) << "dropped";
}

bool AnyPending(const fs::path &folder) {
  for (const std::string &name : Names(folder)) {
    if (Has(name, "-pending-")) return true;
  }
  return false;
}

TEST(KeptBeside, AWriteLockHeldPastTheBusyTimeoutKeepsTheAttemptUntilTheFileTakesIt) {
  TempDir dir;
  const std::string file = dir / "results.sqlite";
  std::string error;
  std::unique_ptr<DatabaseSink> sink = DatabaseSink::Open(file, "", error);
  ASSERT_TRUE(sink) << error;
  SinkSession s;
  ASSERT_TRUE(sink->sessionStarted(s.session, error)) << error;
  ASSERT_TRUE(sink->attemptFinished(s.next(), error)) << error;

  std::unique_ptr<Database> other = OpenSqlite(file, error);
  ASSERT_TRUE(other && other->exec("BEGIN IMMEDIATE", error)) << error;
  EXPECT_FALSE(sink->attemptFinished(s.next(), error));
  EXPECT_TRUE(sink->lastKept()) << error;
  EXPECT_TRUE(Has(error, "database is locked")) << error;
  const std::string fallback = sink->files().at(1);
  EXPECT_EQ(Lines(fallback).size(), 1u) << "the attempt is not in " << fallback;
  ASSERT_TRUE(other->exec("ROLLBACK", error)) << error;

  EXPECT_FALSE(sink->attemptFinished(s.next(), error));
  EXPECT_TRUE(sink->lastKept());
  EXPECT_TRUE(Has(error, "1 attempts kept in " + fallback + " are now in")) << error;
  EXPECT_TRUE(Lines(fallback).empty());
  EXPECT_TRUE(sink->sessionEnded(s.session, error)) << error;
  sink.reset();
  EXPECT_FALSE(AnyPending(dir.path));

  std::unique_ptr<Store> store = Store::Open(file, false, error);
  ASSERT_TRUE(store) << error;
  EXPECT_EQ(Count(store->db(), "SELECT count(*) FROM unit"), 3);
  UnitRow back;
  bool found = false;
  ASSERT_TRUE(store->getUnit(s.units[1].uuid, back, found, error)) << error;
  EXPECT_TRUE(found && back == ToRow(s.units[1])) << "the attempt came back from the fallback changed";
}

// A tmpfs of the test's own: mounting needs root (the tests run as root).
struct SmallDisk {
  fs::path path;
  std::string why;
  bool mounted = false;
  SmallDisk(const fs::path &at, const char *size) : path(at) {
    fs::create_directories(path);
    mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, size) == 0;
    if (!mounted) why = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted) umount2(path.c_str(), MNT_DETACH);
  }
  // Takes every byte left, into the file filler.
  void fill() const {
    std::ofstream out(path / "filler", std::ios::binary | std::ios::app);
    const std::string block(4096, 'x');
    while (out.write(block.data(), block.size()) && out.flush()) {
    }
  }
};

TEST(KeptBeside, AFullDiskLosesNoAttemptAndAStationStartedOnItTestsNoPhone) {
  TempDir dir;
  SmallDisk disk(dir.path / "disk", "size=16m");
  if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.why << "): the full disk is not tried";
  const std::string file = (disk.path / "results.sqlite").string();
  std::string error;
  std::unique_ptr<DatabaseSink> sink = DatabaseSink::Open(file, "", error);
  ASSERT_TRUE(sink) << error;
  SinkSession s;
  ASSERT_TRUE(sink->sessionStarted(s.session, error)) << error;
  for (int n = 0; n < 3; ++n) ASSERT_TRUE(sink->attemptFinished(s.next(), error)) << error;
  disk.fill();
  EXPECT_FALSE(sink->attemptFinished(s.next(), error));
  EXPECT_TRUE(sink->lastKept()) << "the attempt on the full disk was lost: " << error;
  EXPECT_TRUE(Has(error, "is kept in")) << error;
  EXPECT_TRUE(Has(error, "reserve is used up")) << error;
  // The reserve gone and the disk full again: nothing can keep the next one.
  disk.fill();
  EXPECT_FALSE(sink->attemptFinished(s.next(), error));
  EXPECT_FALSE(sink->lastKept()) << error;
  EXPECT_TRUE(Has(error, "unit 5 attempt 1 was not recorded")) << error;
  sink.reset();  // the session ends there (a lost record ends it): its fallback stays for the next

  // vorn-host on the full disk: refused before the first phone.
  const std::string json = dir / "session.jsonl";
  const pid_t host = Spawn({VORN_HOST_FILE, "--quiet", "--fast", "--units", "3", "--db", file, "--json", json,
                            "--params", VORN_EXAMPLES_DIR "/station.ini", VORN_EXAMPLES_DIR "/typical.plan"},
                           dir / "err");
  EXPECT_EQ(Wait(host), 2);
  EXPECT_FALSE(fs::exists(json)) << "a phone was tested whose record had no room";
  EXPECT_TRUE(Has(Lines(dir / "err").at(0), "no room")) << Lines(dir / "err").at(0);

  // With room again, forward records what the session kept.
  fs::remove(disk.path / "filler");
  const std::string forwarded = Shell(ForwardCommand(disk.path.string(), "results.sqlite"));
  EXPECT_EQ(forwarded.substr(0, 2), "0:") << forwarded;
  EXPECT_TRUE(Has(forwarded, "records kept beside results.sqlite")) << forwarded;
  EXPECT_FALSE(AnyPending(disk.path));
  std::unique_ptr<Database> db = OpenSqlite(file, error);
  ASSERT_TRUE(db) << error;
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM unit"), 4) << "the kept attempt is not there, or the lost one is";
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"), 1);
}

TEST_F(HostSession, ADamagedResultsFileIsRefusedAndLeftAsItIs) {
  ASSERT_EQ(Wait(startBare({"--fast", "--units", "20"})), 0) << said();
  const std::string file = dir / "results.sqlite";
  const auto size = fs::file_size(file);
  ASSERT_GT(size, 32u * 4096u);
  {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(size / 2 / 4096 * 4096));
    const std::string junk(3 * 4096, '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  const std::string before = Sha256File(file);
  fs::remove(dir / "err");
  EXPECT_EQ(Wait(startBare({"--fast", "--units", "2"})), 2);
  EXPECT_TRUE(Has(said(), "results.sqlite: the results file is damaged")) << said();
  EXPECT_EQ(HostLines(said()), 1u) << said();
  EXPECT_EQ(Sha256File(file), before);
  EXPECT_EQ(Names(dir.path), (std::set<std::string>{"err", "results.sqlite"}));
}

TEST_F(HostSession, AReadOnlyResultsFileOrFolderIsRefusedOnceLeavingNothingBeside) {
  const struct {
    const char *name;
    fs::perms file;
    fs::perms folder;
    const char *said;
  } cases[] = {
      {"file", fs::perms(0444), fs::perms(0777), "results.sqlite: the results file is read-only"},
      {"folder", fs::perms(0666), fs::perms(0555), "results.sqlite: cannot write beside the results file"},
  };
  fs::permissions(dir.path, fs::perms(0755));
  for (const auto &c : cases) {
    const fs::path folder = dir.path / c.name;
    fs::create_directories(folder);
    std::string error;
    {
      std::unique_ptr<DatabaseSink> sink = DatabaseSink::Open((folder / "results.sqlite").string(), "", error);
      ASSERT_TRUE(sink) << error;
      SinkSession s;
      ASSERT_TRUE(sink->sessionStarted(s.session, error) && sink->attemptFinished(s.next(), error)) << error;
    }
    fs::permissions(folder / "results.sqlite", c.file);
    fs::permissions(folder, c.folder);
    const std::string before = Sha256File((folder / "results.sqlite").string());
    fs::remove(dir / "err");
    const pid_t host = Spawn({VORN_HOST_FILE, "--quiet", "--fast", "--units", "2", "--params",
                              VORN_EXAMPLES_DIR "/station.ini", VORN_EXAMPLES_DIR "/typical.plan"},
                             dir / "err", folder.string(), kNobody);
    EXPECT_EQ(Wait(host), 2) << c.name << ": " << said();
    EXPECT_TRUE(Has(said(), c.said)) << said();
    EXPECT_EQ(HostLines(said()), 1u) << said();
    EXPECT_EQ(Names(folder), std::set<std::string>{"results.sqlite"}) << c.name;
    EXPECT_EQ(Sha256File((folder / "results.sqlite").string()), before);
    fs::permissions(folder, fs::perms(0755));
  }
}

TEST_F(HostSession, NoOutputWritesAnInputOrAnotherOutput) {
  std::ofstream(dir / "serials.txt") << "A-1\nA-2\n";
  std::ofstream(dir / "record.json") << "{\"format\": \"vorn-unit-record/1\"}\n";
  const std::string away = "postgresql:///postgres?host=" + (dir / "no-server") + "&user=postgres";
  ASSERT_EQ(Wait(Spawn({VORN_FEEDER_FILE, "--db", away, "--spool", dir / "results-spool.sqlite", "--log",
                        dir / "spooled.log", "--units", "2"},
                       dir / "feeder.err")),
            1);
  // kept: the file that must stay as it was; none: one that must not be made.
  const struct {
    std::vector<std::string> args;
    const char *kept;
    const char *said;
  } cases[] = {
      {{"--serials", "serials.txt", "--json", "serials.txt"}, "serials.txt", "would overwrite the serials file"},
      {{"--serials", "serials.txt", "--db", "serials.txt"}, "serials.txt", "would overwrite the serials file"},
      {{"--units", "2", "--db", "record.json", "--json", "record.json"}, "record.json", "no database"},
      {{"--units", "2", "--db", away, "--json", "results-spool.sqlite"},
       "results-spool.sqlite",
       "would overwrite the results spool"},
      {{"--units", "2", "--db", "new.out", "--json", "new.out"}, nullptr, "would overwrite the results database"},
  };
  for (const auto &c : cases) {
    const std::string before = c.kept != nullptr ? Sha256File(dir / c.kept) : "";
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--fast");
    fs::remove(dir / "err");
    EXPECT_EQ(Wait(startBare(args)), 2) << c.args.back() << ": " << said();
    EXPECT_TRUE(Has(said(), c.said)) << said();
    EXPECT_EQ(HostLines(said()), 1u) << said();
    if (c.kept != nullptr) {
      EXPECT_EQ(Sha256File(dir / c.kept), before) << c.kept << " was written";
    } else {
      EXPECT_FALSE(fs::exists(dir / c.args.back())) << "a refused run left " << c.args.back();
    }
    EXPECT_FALSE(fs::exists(dir / "results.sqlite")) << "a refused run left a results file";
  }
}

}  // namespace
