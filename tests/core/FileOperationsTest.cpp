/*
 * Runs cache clearing and permission setting on real folders below the fixture's root, and judges
 * the calls by what stays on disk and by the exact text logged. The fixture points the log at a
 * file there and also gathers the emitted pieces in one string, which the tests compare. The age
 * tests first build a tree, then stamp modification times, then clear, because creating an entry
 * would refresh its folder's time. Tests that depend on denied permissions skip themselves for
 * root.
 */
#include "core/FileOperations.h"

#include "core/AppPaths.h"
#include "core/Logstream.h"
#include "core/StringConversion.h"

#include "ProductFoldersFixture.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Vorel::AppPaths;
using Vorel::Logstream;

// In seconds: 15 * 24 * 3600 = 1296000.
constexpr std::time_t FifteenDays = 1296000;

class FileOperationsTest : public ProductFoldersFixture {
protected:
    void SetUp() override {
        ProductFoldersFixture::SetUp();
        Logstream::Out().SetStream(Wide(root_ + "/log.txt"));
        // The slot holds this fixture's address, and destroying a plain boost connection does not
        // disconnect it, so TearDown has to.
        connection_ = Logstream::Out().Filter().Connect(
            [this](const std::string& piece) { logged_ += piece; });
        product_ = root_ + "/data-home/Tembrook/Korvane/";
    }
    void TearDown() override {
        connection_.disconnect();
        ProductFoldersFixture::TearDown();
    }

    std::string logged_;
    std::string product_;

private:
    boost::signals2::connection connection_;
};

// The folder must exist already: ofstream creates none, and a failed open goes unreported here.
void Touch(const std::string& path) {
    std::ofstream(path) << "cached";
}

// Stamps a link itself, not its target, so even a dangling link can be given an age. A failed
// assertion leaves only this helper; the calling test runs on.
void SetModified(const std::string& path, std::time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Binding creates the entry on disk, and closing the descriptor leaves it there. The path must be
// shorter than sun_path so that strcpy has room for the final zero.
void MakeSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(fd);
}

// Instance b keeps its textures, while ReplaceMeCache, which belongs to no instance, goes
// whichever name is given.
TEST_F(FileOperationsTest, ClearCacheOfANamedInstance) {
    const AppPaths a(L"a");
    const AppPaths b(L"b");
    Touch(Vorel::ToUTF8String(a.GetTextureCachePath()) + "1.tcf");
    Touch(Vorel::ToUTF8String(b.GetTextureCachePath()) + "2.tcf");
    Touch(Vorel::ToUTF8String(AppPaths::GetReplaceMeCache()) + "image.png");

    Vorel::ClearCache(L"a");
    EXPECT_FALSE(fs::exists(product_ + "TextureCache/a"));
    EXPECT_TRUE(fs::exists(product_ + "TextureCache/b/2.tcf"));
    EXPECT_FALSE(fs::exists(product_ + "ReplaceMeCache"));
    EXPECT_TRUE(fs::is_directory(product_));
    EXPECT_EQ(logged_, "Cache cleared: " + product_ + "TextureCache/a/\n" +
                           "Cache cleared: " + product_ + "ReplaceMeCache//\n");
}

// An empty name selects the parent of the instance folders, so b's textures go too.
TEST_F(FileOperationsTest, ClearCacheOfTheMainInstanceTakesTheWholeTextureCache) {
    Touch(Vorel::ToUTF8String(AppPaths(L"b").GetTextureCachePath()) + "2.tcf");
    Vorel::ClearCache(L"");
    EXPECT_FALSE(fs::exists(product_ + "TextureCache"));
    EXPECT_EQ(logged_, "Cache cleared: " + product_ + "TextureCache//\n" +
                           "Cache cleared: " + product_ + "ReplaceMeCache//\n");
}

TEST_F(FileOperationsTest, ClearCacheRefusesHostileInstanceNames) {
    fs::create_directories(root_ + "/data-home");
    Touch(root_ + "/data-home/precious");
    // From TextureCache three steps up lead through Korvane and Tembrook to data-home, where the
    // file lies; its survival shows that the name is refused before anything is removed.
    EXPECT_THROW(Vorel::ClearCache(L"../../.."), std::invalid_argument);
    EXPECT_THROW(Vorel::ClearOutdatedCache(L"../../.."), std::invalid_argument);
    EXPECT_TRUE(fs::exists(root_ + "/data-home/precious"));
}

TEST_F(FileOperationsTest, ClearCacheReportsAFolderItCannotRemove) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root may remove anything";
    const std::string cache = Vorel::ToUTF8String(AppPaths(L"a").GetTextureCachePath());
    fs::create_directories(cache + "locked");
    Touch(cache + "locked/1.tcf");
    // Unlinking a file needs write permission on its folder, so 1.tcf cannot go and the folders
    // above it stay.
    fs::permissions(cache + "locked", fs::perms::owner_read | fs::perms::owner_exec);
    Vorel::ClearCache(L"a");
    fs::permissions(cache + "locked", fs::perms::owner_all);
    // The second line shows that a failure on the first cache does not stop the clearing of the
    // other.
    EXPECT_EQ(logged_, "Failed to clear cache: " + cache + "\n" + "Cache cleared: " + product_ +
                           "ReplaceMeCache//\n");
}

// Only the age of a top-level entry counts: an old folder goes with the young file in it, and a
// young folder keeps its old file.
TEST_F(FileOperationsTest, ClearOutdatedCacheRemovesOnlyOldFilesAndFolders) {
    const std::string cache = Vorel::ToUTF8String(AppPaths(L"a").GetTextureCachePath());
    const std::string outside = root_ + "/outside";
    fs::create_directories(outside);
    Touch(outside + "/keep me");
    fs::create_directories(cache + "old folder/inner");
    Touch(cache + "old folder/inner/1.tcf");
    fs::create_directories(cache + "new folder");
    Touch(cache + "new folder/old inside new.tcf");
    Touch(cache + "old.tcf");
    Touch(cache + "young.tcf");
    MakeSocket(cache + "old socket");
    fs::create_directory_symlink(outside, cache + "link to old folder");
    fs::create_symlink(cache + "missing", cache + "dangling link");

    const std::time_t now = std::time(nullptr);
    // One second to either side of the limit: old lies 1296001 seconds back, young 1295999.
    const std::time_t old = now - FifteenDays - 1;
    const std::time_t young = now - FifteenDays + 1;
    SetModified(cache + "old folder/inner/1.tcf", young);
    SetModified(cache + "old folder", old);
    SetModified(cache + "new folder/old inside new.tcf", old);
    SetModified(cache + "new folder", young);
    SetModified(cache + "old.tcf", old);
    SetModified(cache + "young.tcf", young);
    SetModified(cache + "old socket", old);
    // The link to this folder keeps its own fresh time, so its removal shows that the target's age
    // decides. The dangling link below is old itself but stays, having no target to date.
    SetModified(outside, old);
    SetModified(cache + "dangling link", old);

    Vorel::ClearOutdatedCache(L"a");

    struct Case {
        const char* entry;
        bool isKept;
    };
    const Case cases[] = {{"old folder", false},
                          {"new folder", true},
                          {"new folder/old inside new.tcf", true},
                          {"old.tcf", false},
                          {"young.tcf", true},
                          {"old socket", true},
                          {"link to old folder", false},
                          {"dangling link", true}};
    // The status of the link itself is asked for; following it would report the dangling link as
    // absent.
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(fs::symlink_status(cache + c.entry)), c.isKept) << c.entry;
    EXPECT_TRUE(fs::exists(outside + "/keep me"));
    EXPECT_EQ(logged_, "");
}

// Listing order is unspecified, so b may come up first, between or last; a and c must go in each
// case.
TEST_F(FileOperationsTest, ClearOutdatedCacheGoesOnAfterAFailure) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root may remove anything";
    const std::string cache = Vorel::ToUTF8String(AppPaths(L"a").GetTextureCachePath());
    const std::time_t old = std::time(nullptr) - FifteenDays - 10;
    std::vector<std::string> names = {"a", "b", "c"};
    for (const std::string& name : names) {
        fs::create_directories(cache + name);
        Touch(cache + name + "/1.tcf");
    }
    fs::permissions(cache + "b", fs::perms::owner_read | fs::perms::owner_exec);
    // Stamped last, since adding the files renewed the folder times. Setting an explicit time
    // needs ownership, not write permission, so b can still be stamped.
    for (const std::string& name : names)
        SetModified(cache + name, old);

    Vorel::ClearOutdatedCache(L"a");
    fs::permissions(cache + "b", fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(cache + "a"));
    EXPECT_TRUE(fs::exists(cache + "b"));
    EXPECT_FALSE(fs::exists(cache + "c"));
    EXPECT_EQ(logged_, "Failed to remove: " + cache + "b\n");
}

TEST_F(FileOperationsTest, ClearOutdatedCacheLogsAFolderItCannotList) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root may list anything";
    const std::string cache = Vorel::ToUTF8String(AppPaths(L"a").GetTextureCachePath());
    // Without the read bit the folder can be entered but not listed.
    fs::permissions(cache, fs::perms::owner_write | fs::perms::owner_exec);
    EXPECT_NO_THROW(Vorel::ClearOutdatedCache(L"a"));
    fs::permissions(cache, fs::perms::owner_all);
    // Searching backwards from position 0 matches only a prefix; the text after it is left open.
    EXPECT_EQ(logged_.rfind("Failed to clear outdated cache: ", 0), 0u) << logged_;
}

TEST_F(FileOperationsTest, ChModSetsPermissionBits) {
    const std::string file = root_ + "/socket-like";
    Touch(file);
    Vorel::ChMod(file, 0604);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    EXPECT_NO_THROW(Vorel::ChMod(root_ + "/missing", 0777));
}

} // namespace
