/*
 * Checks which paths AppPaths returns, which of those folders it creates on the way, and which
 * inputs it refuses. The tests steer it through environment variables such as XDG_DATA_HOME,
 * TMPDIR and PATH, then compare the returned wide string and, where it matters, what is on disk
 * below the fixture's root_. Asking for a path can create folders, so the order of calls within a
 * test matters: a check that something does not exist yet has to come before the call that makes
 * it.
 */
#include "core/AppPaths.h"

#include "ProductFoldersFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using Vorel::AppPaths;

class AppPathsTest : public ProductFoldersFixture {};

// One table row: a getter and what it must leave behind. The std::function lets static getters and
// lambdas over an AppPaths object share a table.
struct FolderCase {
    const char* name;
    std::function<std::wstring()> get;
    std::string expected; // below the test's root
    // Whether a directory must stand at the path after the call. False covers a folder that is not
    // made and a file path that is only named.
    bool isFolder;
};

// Runs the rows in order against the same disk, so folders made by one row are still there for the
// next.
void CheckFolders(const std::string& root, const std::vector<FolderCase>& cases) {
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The getter runs before the disk is looked at, because the call itself is what creates
        // the folder.
        const std::wstring path = c.get();
        const std::string expected = root + c.expected;
        // Widens byte by byte, which gives the right text only for ASCII paths; the non-ASCII test
        // spells out its expected string instead.
        EXPECT_EQ(path, std::wstring(expected.begin(), expected.end()));
        EXPECT_EQ(fs::is_directory(expected), c.isFolder);
    }
}

// Row order counts here. The two data roots are expected to be absent, so they come before the
// company and product rows that create them, and the last row finds /data-dirs only because the
// common rows made it. The unnamed instance has an empty name, which is why the texture cache ends
// in two slashes.
TEST_F(AppPathsTest, MainInstanceFolders) {
    const AppPaths paths;
    CheckFolders(
        root_,
        {
            {"local data", AppPaths::GetLocalAppDataPath, "/data-home/", false},
            {"common data", AppPaths::GetCommonAppDataPath, "/data-dirs/", false},
            {"local company", AppPaths::GetLocalCompanyPath, "/data-home/Tembrook/", true},
            {"local product", AppPaths::GetLocalProductPath, "/data-home/Tembrook/Korvane/", true},
            {"common company", AppPaths::GetCommonCompanyPath, "/data-dirs/Tembrook/", true},
            {"common product", AppPaths::GetCommonProductPath, "/data-dirs/Tembrook/Korvane/",
             true},
            {"splash images", AppPaths::GetSplashImagesPath,
             "/data-home/Tembrook/Korvane/SplashImages/", true},
            {"replace-me cache", AppPaths::GetReplaceMeCache,
             "/data-home/Tembrook/Korvane/ReplaceMeCache//", true},
            {"texture cache", [&] { return paths.GetTextureCachePath(); },
             "/data-home/Tembrook/Korvane/TextureCache//", true},
            {"autosave folder", [&] { return paths.GetAutosaveDirPath(); },
             "/data-home/Tembrook/Korvane/Autosaves/", true},
            {"autosave file", [&] { return paths.GetAutosaveFilePath(L"Last render"); },
             "/data-home/Tembrook/Korvane/Autosaves/autosave_Last render.tif", false},
            {"log file", [&] { return paths.GetLogFilePath(); },
             "/data-home/Tembrook/Korvane/log.txt", false},
            {"installed", [] { return AppPaths::GetInstalledPath(L"KorvaneSU"); },
             "/data-dirs/Korvane", false},
            {"process", AppPaths::GetProcessPath, "/data-dirs", true},
        });
}

// The name "a" enters paths in two ways: as a subfolder in TextureCache/a/, and as a prefix in
// a-Autosaves and a-log.txt. The replace-me cache is the same for named and unnamed instances.
TEST_F(AppPathsTest, NamedInstanceFolders) {
    const AppPaths paths(L"a");
    CheckFolders(root_,
                 {
                     {"texture cache", [&] { return paths.GetTextureCachePath(); },
                      "/data-home/Tembrook/Korvane/TextureCache/a/", true},
                     {"autosave folder", [&] { return paths.GetAutosaveDirPath(); },
                      "/data-home/Tembrook/Korvane/a-Autosaves/", true},
                     {"autosave file", [&] { return paths.GetAutosaveFilePath(L"Last render"); },
                      "/data-home/Tembrook/Korvane/a-Autosaves/autosave_Last render.tif", false},
                     {"log file", [&] { return paths.GetLogFilePath(); },
                      "/data-home/Tembrook/Korvane/a-log.txt", false},
                     {"replace-me cache", [&] { return paths.GetReplaceMeCache(); },
                      "/data-home/Tembrook/Korvane/ReplaceMeCache//", true},
                 });
    // Asking for the named instance's autosave folder must not create the unnamed one's as well.
    EXPECT_FALSE(fs::exists(root_ + "/data-home/Tembrook/Korvane/Autosaves"));
}

// Asking for the log path makes the product folder, so that a log can be opened there, but nothing
// inside it and nothing in the common data folder.
TEST_F(AppPathsTest, FoldersAreCreatedOnlyWhenAskedFor) {
    const std::wstring log = AppPaths(L"a").GetLogFilePath();
    EXPECT_TRUE(fs::is_directory(root_ + "/data-home/Tembrook/Korvane"));
    EXPECT_FALSE(fs::exists(root_ + "/data-home/Tembrook/Korvane/a-log.txt"));
    // The distance to the end iterator counts the folder's entries; 0 means that no cache or
    // autosave folder was made along the way.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "/data-home/Tembrook/Korvane"),
                            fs::directory_iterator()),
              0);
    EXPECT_FALSE(fs::exists(root_ + "/data-dirs"));
}

// Goes through three states of the two variables: unset, relative, and absolute with surplus
// slashes.
TEST_F(AppPathsTest, FallbacksWhenVariablesAreMissingOrRelative) {
    SetVariable("XDG_DATA_HOME", std::nullopt);
    SetVariable("XDG_DATA_DIRS", std::nullopt);
    EXPECT_EQ(AppPaths::GetLocalAppDataPath(), Wide(root_ + "/home/.local/share/"));
    EXPECT_EQ(AppPaths::GetCommonAppDataPath(), L"/usr/local/share/");
    // The argument does not show in the result: an empty name here and "KorvaneSU" in the main
    // table both end in plain Korvane.
    EXPECT_EQ(AppPaths::GetInstalledPath(L""), L"/usr/local/share/Korvane");
    EXPECT_EQ(AppPaths::GetProcessPath(), L"/usr/local/share");

    // A relative value counts as missing. In the list the first entry decides:
    // "relative:/elsewhere" gives the default, not /elsewhere.
    SetVariable("XDG_DATA_HOME", "relative/data");
    SetVariable("XDG_DATA_DIRS", "relative:/elsewhere");
    EXPECT_EQ(AppPaths::GetLocalAppDataPath(), Wide(root_ + "/home/.local/share/"));
    EXPECT_EQ(AppPaths::GetCommonAppDataPath(), L"/usr/local/share/");

    // Trailing slashes shrink to one, so "/trailing//" gives "/trailing/", and a list of two
    // absolute folders yields its first.
    SetVariable("XDG_DATA_HOME", root_ + "/trailing//");
    SetVariable("XDG_DATA_DIRS", "/first/:/second");
    EXPECT_EQ(AppPaths::GetLocalAppDataPath(), Wide(root_ + "/trailing/"));
    EXPECT_EQ(AppPaths::GetCommonAppDataPath(), L"/first/");
}

// The variable holds UTF-8 bytes and the result holds whole characters: C3 A9 must become the
// single U+00E9, and the four bytes F0 9F 98 80 the single U+1F600. The folder on disk must carry
// the original bytes again, so the conversion is checked both ways.
TEST_F(AppPathsTest, NonAsciiFolders) {
    SetVariable("XDG_DATA_HOME", root_ + "/Caf\xC3\xA9 \xF0\x9F\x98\x80");
    const std::wstring expected = Wide(root_) + L"/Caf\u00e9 \U0001F600/Tembrook/Korvane/";
    EXPECT_EQ(AppPaths::GetLocalProductPath(), expected);
    EXPECT_TRUE(fs::is_directory(root_ + "/Caf\xC3\xA9 \xF0\x9F\x98\x80/Tembrook/Korvane"));
    EXPECT_TRUE(AppPaths::PathExists(expected));
}

TEST_F(AppPathsTest, InstanceNames) {
    // The limits of the rule: the empty name, three dots, a lone hyphen and exactly 64 characters
    // are still accepted.
    const std::wstring accepted[] = {L"",    L"a", L"preview-1",          L"A.b_c",
                                     L"...", L"-", std::wstring(64, L'x')};
    for (const std::wstring& name : accepted)
        EXPECT_NO_THROW(AppPaths{name}) << std::string(name.begin(), name.end());

    // The other side of the limits: one or two dots alone, separators, spaces, non-ASCII
    // characters and 65 characters. The explicit length 3 keeps the embedded NUL; without it the
    // literal would end at "a", which is an accepted name.
    const std::wstring refused[] = {L".",         L"..",
                                    L"../..",     L"a/b",
                                    L"/abs",      L"a b",
                                    L"caf\u00e9", std::wstring(L"a\0b", 3),
                                    L"a\\b",      std::wstring(65, L'x'),
                                    L"\U0001F600"};
    for (const std::wstring& name : refused) {
        SCOPED_TRACE(name.size());
        EXPECT_THROW(AppPaths{name}, std::invalid_argument);
    }
    try {
        AppPaths{L"../.."};
        // Reached only if the constructor did not throw.
        ADD_FAILURE();
    } catch (const std::invalid_argument& error) {
        // The message must quote the refused name.
        EXPECT_NE(std::string(error.what()).find("\"../..\""), std::string::npos) << error.what();
    }
    // Constructing an object touches no disk, whether its name is accepted or refused.
    EXPECT_FALSE(fs::exists(root_ + "/data-home"));
}

// MakePath creates all missing levels and also succeeds when the folder is already there.
// PathExists is about folders: a regular file at the path gives false.
TEST_F(AppPathsTest, PathExistsAndMakePath) {
    const std::string folder = root_ + "/made/deep/er";
    EXPECT_FALSE(AppPaths::PathExists(Wide(folder)));
    EXPECT_TRUE(AppPaths::MakePath(Wide(folder)));
    EXPECT_TRUE(AppPaths::PathExists(Wide(folder)));
    EXPECT_TRUE(AppPaths::MakePath(Wide(folder)));

    const std::string file = root_ + "/plain-file";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // checks.
    std::ofstream(file) << "x";
    EXPECT_FALSE(AppPaths::PathExists(Wide(file)));
    EXPECT_FALSE(AppPaths::MakePath(Wide(file)));
    EXPECT_FALSE(AppPaths::MakePath(Wide(file + "/below")));
    EXPECT_FALSE(AppPaths::PathExists(Wide(root_ + "/missing")));
}

// A folder matches only if it holds an executable regular file named Korvane. The entries ahead of
// bin2 each fail differently: a relative entry, a directory of that name in bin0, and a file
// without the execute bit in bin1.
TEST_F(AppPathsTest, ExecutableFolderFromSearchPath) {
    fs::create_directories(root_ + "/bin1");
    fs::create_directories(root_ + "/bin2");
    std::ofstream(root_ + "/bin1/Korvane") << "not executable";
    std::ofstream(root_ + "/bin2/Korvane") << "#!/bin/sh\n";
    fs::permissions(root_ + "/bin2/Korvane", fs::perms::owner_all);
    fs::create_directories(root_ + "/bin0/Korvane");

    SetVariable("PATH",
                "relative:" + root_ + "/bin0:" + root_ + "/bin1:" + root_ + "/bin2:/usr/bin");
    EXPECT_EQ(AppPaths::GetExecutablePath(), Wide(root_ + "/bin2"));
    SetVariable("PATH", root_ + "/bin2/:/usr/bin");
    EXPECT_EQ(AppPaths::GetExecutablePath(), Wide(root_ + "/bin2"));
    // No entry matches, so the fixed default is returned, just as when PATH is unset below.
    SetVariable("PATH", root_ + "/bin0:" + root_);
    EXPECT_EQ(AppPaths::GetExecutablePath(), L"/usr/local/bin");
    SetVariable("PATH", std::nullopt);
    EXPECT_EQ(AppPaths::GetExecutablePath(), L"/usr/local/bin");
}

TEST_F(AppPathsTest, ProcessID) {
    EXPECT_EQ(AppPaths::GetProcessID(), static_cast<unsigned long>(getpid()));
}

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type and keeps the permission and special bits. A failed call is reported and returns 0, because
// info starts zeroed.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST_F(AppPathsTest, TempFolderIsPrivate) {
    const std::string userFolder = root_ + "/tmp/Tembrook-" + std::to_string(geteuid());
    // With this mask a folder requested as 0700 comes out as 0500, so the 0700 expected below
    // needs the mode to be set after creation.
    const mode_t oldMask = umask(0222); // takes owner bits too, which must come back
    const std::wstring temp = AppPaths::GetUserTempPath();
    // The mask belongs to the whole process, so it is restored before any check runs.
    umask(oldMask);
    EXPECT_EQ(temp, Wide(userFolder + "/Korvane/"));
    EXPECT_EQ(ModeOf(userFolder), 0700u);
    EXPECT_EQ(ModeOf(userFolder + "/Korvane"), 0700u);
    // A second call must accept the folders that the first one made.
    EXPECT_EQ(AppPaths::GetUserTempPath(), temp);
}

// A runtime folder with mode 0700 is returned as it is, with no product folder added. With group
// bits (0750), or when it does not exist, the getter falls back to the temporary folder and does
// not throw.
TEST_F(AppPathsTest, RuntimeFolderIsUsedOnlyWhenPrivate) {
    const std::string runtime = root_ + "/run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    SetVariable("XDG_RUNTIME_DIR", runtime + "/");
    EXPECT_EQ(AppPaths::GetUserTempPath(), Wide(runtime + "/"));

    fs::permissions(runtime, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(AppPaths::GetUserTempPath(),
              Wide(root_ + "/tmp/Tembrook-" + std::to_string(geteuid()) + "/Korvane/"));
    SetVariable("XDG_RUNTIME_DIR", root_ + "/no-such-folder");
    EXPECT_EQ(AppPaths::GetUserTempPath(),
              Wide(root_ + "/tmp/Tembrook-" + std::to_string(geteuid()) + "/Korvane/"));
}

TEST_F(AppPathsTest, UnsafeTempFoldersAreRefused) {
    const std::string userFolder = root_ + "/tmp/Tembrook-" + std::to_string(geteuid());
    // Private and owned by this user, so the link case can be refused only for being a link.
    const std::string privateElsewhere = root_ + "/elsewhere";
    fs::create_directories(privateElsewhere);
    fs::permissions(privateElsewhere, fs::perms::owner_all);

    struct Case {
        const char* name;
        // Sets up the bad state before the getter runs.
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"open to others",
         [&] {
             fs::create_directories(userFolder);
             // Mode 0701: a single bit for others is enough to be refused.
             fs::permissions(userFolder, fs::perms::owner_all | fs::perms::others_exec);
         }},
        {"open to the group",
         [&] {
             fs::create_directories(userFolder);
             fs::permissions(userFolder, fs::perms::owner_all | fs::perms::group_write);
         }},
        {"a link to a private folder",
         [&] { fs::create_directory_symlink(privateElsewhere, userFolder); }},
        {"a file", [&] { std::ofstream(userFolder) << "x"; }},
        {"open product folder",
         [&] {
             fs::create_directories(userFolder + "/Korvane");
             // The outer folder is made private, so the open product folder inside it is the only
             // reason left to refuse.
             fs::permissions(userFolder, fs::perms::owner_all);
             fs::permissions(userFolder + "/Korvane", fs::perms::all);
         }},
        {"missing temporary root", [&] { SetVariable("TMPDIR", root_ + "/no-such-folder"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        EXPECT_THROW(AppPaths::GetUserTempPath(), std::runtime_error);
        // Undoes the last case's change; for the others it sets the same value again.
        SetVariable("TMPDIR", root_ + "/tmp");
        // remove_all deletes a link itself and not what it points to, so privateElsewhere survives
        // for the check below.
        fs::remove_all(userFolder);
    }
    // No product folder may have been created through the link before it was refused.
    EXPECT_TRUE(fs::is_empty(privateElsewhere));
}

// The folder has the right name and mode 0700, so its owner is the only thing wrong with it.
// Giving it away needs root, hence the fixed 0 in the name.
TEST_F(AppPathsTest, TempFolderOfAnotherUserIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "handing a folder to another user needs root";
    const std::string userFolder = root_ + "/tmp/Tembrook-0";
    fs::create_directories(userFolder);
    fs::permissions(userFolder, fs::perms::owner_all);
    ASSERT_EQ(chown(userFolder.c_str(), 65534, 65534), 0);
    EXPECT_THROW(AppPaths::GetUserTempPath(), std::runtime_error);
}

} // namespace
