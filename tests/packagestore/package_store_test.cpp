// The package store: loading a directory, skipping bad files, lookups by serial (including the
// ones read after start-up) and the refusal of serials that could name another path.
#include "packagestore/package_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <fmt/format.h>

#include "packagestore/location.h"

namespace bridge::packagestore {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Package files are written into a temporary directory, a PackageStore is started on it, and the
// tests check what its lookups and its log then show. Each fixture test calls Start or StartWith
// before asking for serials; files written before Start test the loading, files written after it
// test the reading on demand. The last test needs no store and checks how a location is chosen.
// The text built here takes the serial without JSON escaping, so a serial with special characters
// needs its own literal.
std::string packageText(std::string_view serial, std::string_view model = "LM-1") {
  return fmt::format(R"({{"serial": "{}", "model": "{}", "batch": "B1", "ann_descs": [],
    "verification_tile_data": {{"white_spectrum": [0.9]}}}})", serial, model);
}

// A fresh directory under the system's temp folder, removed with the fixture.
class PackageStoreTest : public ::testing::Test {
 protected:
  // The process id and a counter keep test processes and successive fixtures apart: process 4242
  // would use packagestore-test-4242-0, then -1. The packages sit one level below root_, so a test
  // can put files beside the store's directory, outside its reach.
  PackageStoreTest()
      : root_(fs::temp_directory_path() /
              fmt::format("packagestore-test-{}-{}", ::getpid(), counter()++)),
        dir_(root_ / "packages") {
    fs::create_directories(dir_);
  }
  ~PackageStoreTest() override {
    // The overload taking an error code does not throw on a failed removal, which would end the
    // process from inside a destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  static int& counter() {
    // Lives as long as the process, unlike a member, which would restart at 0 with every test's
    // new fixture.
    static int n = 0;
    return n;
  }

  void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the whole text is on disk
    // before the store looks. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << text;
  }
  void writePackage(std::string_view file, std::string_view serial, std::string_view model = "LM-1") {
    write(dir_ / file, packageText(serial, model));
  }

  // Order matters: the log refers to out_, and store_ is built from log_ and tasks_, so each must
  // be declared before its user. Destruction runs in reverse and takes the store first.
  std::ostringstream out_;
  base::Log log_{out_};
  base::Tasks tasks_;
  PackageStore store_{log_, tasks_};
  // Must stay before dir_, whose initializer uses it.
  fs::path root_;
  fs::path dir_;
};

TEST_F(PackageStoreTest, EmptyLocationHoldsNothing) {
  ASSERT_TRUE(store_.Start(dir_).ok());
  EXPECT_THAT(store_.Serials(), IsEmpty());
  EXPECT_EQ(store_.Lookup("1E0000000002"), nullptr);
  EXPECT_FALSE(store_.Holds("1E0000000002"));
}

TEST_F(PackageStoreTest, LoadsGoodFilesAndSkipsTheRest) {
  writePackage("B2.json", "B2");
  writePackage("any-name.json", "A1");  // the table is keyed by the package's serial
  write(dir_ / "broken.json", "{\"serial\": ");
  write(dir_ / "wrong.json", R"({"serial": 7})");
  // A valid package whose only flaw is its extension, so finding T1 would mean the extension was
  // ignored.
  write(dir_ / "README.txt", packageText("T1"));
  // A directory with a matching name must be passed over without failing the start.
  fs::create_directories(dir_ / "sub.json");

  ASSERT_TRUE(store_.Start(dir_).ok());
  // Serials come back sorted, not in the order written: B2 was written first.
  EXPECT_THAT(store_.Serials(), ElementsAre("A1", "B2"));
  auto a1 = store_.Lookup("A1");
  ASSERT_NE(a1, nullptr);
  EXPECT_EQ(a1->Model, "LM-1");
  EXPECT_EQ(store_.Lookup("a1"), nullptr);  // letter case counts
  EXPECT_EQ(store_.Lookup("T1"), nullptr);
  EXPECT_THAT(out_.str(), HasSubstr("[WARNING] skipped device package"));
  EXPECT_THAT(out_.str(), HasSubstr("broken.json"));
  EXPECT_THAT(out_.str(), HasSubstr("wrong.json"));
}

TEST_F(PackageStoreTest, LoadsManyMoreFilesThanLoadTasks) {
  std::vector<std::string> serials;
  for (int i = 0; i < 50; ++i) {
    // Padding to two digits makes the creation order equal the sorted order, so the lists compare
    // directly; unpadded, S10 would sort before S2.
    serials.push_back(fmt::format("S{:02}", i));
    writePackage(serials.back() + ".json", serials.back());
  }
  ASSERT_TRUE(store_.Start(dir_).ok());
  EXPECT_EQ(store_.Serials(), serials);
}

TEST_F(PackageStoreTest, SameSerialInTwoFilesKeepsOne) {
  writePackage("one.json", "D1", "first");
  writePackage("two.json", "D1", "second");
  ASSERT_TRUE(store_.Start(dir_).ok());
  EXPECT_THAT(store_.Serials(), ElementsAre("D1"));
  auto d1 = store_.Lookup("D1");
  ASSERT_NE(d1, nullptr);
  // Directory listing order is not specified, so either file may win; only a single, whole record
  // is required.
  EXPECT_THAT(d1->Model, ::testing::AnyOf("first", "second"));
}

TEST_F(PackageStoreTest, UnlistableLocationFailsWithTheErrorLine) {
  const fs::path missing = root_ / "missing";
  auto err = store_.Start(missing);
  EXPECT_FALSE(err.ok());
  // Compares the entire log, so any additional line would fail the test too.
  EXPECT_EQ(out_.str(), fmt::format("[ERROR] reading directory {}\n", missing.string()));
  EXPECT_THAT(store_.Serials(), IsEmpty());

  write(root_ / "plain-file", "x");
  EXPECT_FALSE(store_.Start(root_ / "plain-file").ok());
}

TEST_F(PackageStoreTest, LookupReadsAPackageAddedLaterOnEveryCall) {
  ASSERT_TRUE(store_.Start(dir_).ok());
  writePackage("LATE1.json", "LATE1", "v1");
  auto first = store_.Lookup("LATE1");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Model, "v1");
  // A package found on demand is handed out but not added to the table, so Holds and Serials still
  // do not know it.
  EXPECT_FALSE(store_.Holds("LATE1"));
  EXPECT_THAT(store_.Serials(), IsEmpty());

  writePackage("LATE1.json", "LATE1", "v2");
  auto second = store_.Lookup("LATE1");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Model, "v2");
  EXPECT_EQ(first->Model, "v1");  // records already handed out never change

  // With the file gone the lookup fails, which shows that the earlier hits left no cached copy
  // behind.
  fs::remove(dir_ / "LATE1.json");
  EXPECT_EQ(store_.Lookup("LATE1"), nullptr);
}

TEST_F(PackageStoreTest, LookupOfAFileNamingAnotherSerialFindsNothing) {
  ASSERT_TRUE(store_.Start(dir_).ok());
  // The file is found by its name, but the serial inside must equal the one asked for.
  writePackage("ALIAS.json", "OTHER");
  EXPECT_EQ(store_.Lookup("ALIAS"), nullptr);
}

TEST_F(PackageStoreTest, SerialsThatCouldNameAnotherPathFindNothing) {
  ASSERT_TRUE(store_.Start(dir_).ok());
  // Each file below is what a careless name derivation would open for the serial beside it.
  const std::string sixtyFive(65, 'A');
  // The length is given so that the zero byte and the X after it stay part of the serial.
  const std::string withNul("NUL\0X", 5);
  // From dir_, "../passwd" plus ".json" leads to this file. Its content names the same serial, so
  // the comparison of serials would accept it and only the check on the name can refuse it.
  write(root_ / "passwd.json", packageText("../passwd"));
  write(dir_ / "A" / "B.json", packageText("A/B"));
  write(dir_ / ".json", packageText(""));
  write(dir_ / (sixtyFive + ".json"), packageText(sixtyFive));
  write(dir_ / "NUL", R"({"serial": "NUL\u0000X"})");  // what open() sees of "NUL\0X.json"
  write(dir_ / "\xC3\x89T.json", packageText("\xC3\x89T"));
  // The last four are device names that Windows reserves in any letter case. COM10 and CONSOLE
  // below are accepted, since only a whole name counts.
  const std::string cases[] = {"../passwd", "../../etc/passwd", "A/B", "A\\B", "",
                               sixtyFive, withNul, "\xC3\x89T", "A.B", " A", "/etc/passwd",
                               "CON", "nul", "Com1", "LPT9"};
  for (const auto& serial : cases) {
    EXPECT_FALSE(IsPackageFileSerial(serial)) << serial;
    EXPECT_EQ(store_.Lookup(serial), nullptr) << serial;
  }
  // The longest serial allowed; the 65 letters above are one too many.
  EXPECT_TRUE(IsPackageFileSerial(std::string(64, 'z')));
  EXPECT_TRUE(IsPackageFileSerial("1E0000000002"));
  EXPECT_TRUE(IsPackageFileSerial("COM10"));
  EXPECT_TRUE(IsPackageFileSerial("CONSOLE"));
}

TEST_F(PackageStoreTest, StartWithServesOnlyTheGivenPackages) {
  writePackage("F1.json", "F1");
  FileInfo a;
  a.Serial = "G1";
  a.Model = "old";
  FileInfo b = a;
  b.Model = "new";
  // Both records have serial G1, and the later one in the list replaces the earlier.
  store_.StartWith({a, b});
  EXPECT_THAT(store_.Serials(), ElementsAre("G1"));
  ASSERT_NE(store_.Lookup("G1"), nullptr);
  EXPECT_EQ(store_.Lookup("G1")->Model, "new");
  EXPECT_EQ(store_.Lookup("F1"), nullptr);  // no location to read from
}

TEST(StoreLocationTest, ChoosesByOptionModeAndInstallation) {
  const fs::path exeDir = fs::temp_directory_path() / fmt::format("pkgloc-{}", ::getpid());
  fs::create_directories(exeDir);
  using Kind = StoreLocation::Kind;

  // A given path wins even with demo mode on, and is returned unchanged.
  auto given = ChooseLocation("/srv/pkg", true, exeDir);
  EXPECT_EQ(given.kind, Kind::Directory);
  EXPECT_EQ(given.path, fs::path("/srv/pkg"));
  EXPECT_EQ(ChooseLocation("", true, exeDir).kind, Kind::Demo);
  EXPECT_EQ(ChooseLocation("", false, exeDir).kind, Kind::Empty);
  EXPECT_EQ(ChooseLocation("", false, {}).kind, Kind::Empty);

  // Made only now, because the checks above need an executable directory without it. The same
  // arguments gave Empty before and give Directory once the folder exists.
  fs::create_directories(exeDir / "packages");
  auto installed = ChooseLocation("", false, exeDir);
  EXPECT_EQ(installed.kind, Kind::Directory);
  EXPECT_EQ(installed.path, exeDir / "packages");
  fs::remove_all(exeDir);

  EXPECT_FALSE(ExecutableDir().empty());
}

}  // namespace
}  // namespace bridge::packagestore
