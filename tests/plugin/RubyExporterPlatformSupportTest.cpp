// Finding and ending renderer processes.
#include "plugin/RubyExporterPlatformSupport.h"
#include "../core/ScopedEnvironmentVariable.h"
#include "../interface/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using Vorel::RubyExporterPlatformSupport;

using Vorel::Testing::TempFolder;

// A /proc-like tree: one folder per process with its stat line, owned by us unless chowned.
void AddProcess(const std::string& root, const std::string& pid, const std::string& stat) {
    // Makes the folder before the file, because an ofstream creates a file but none of the folders
    // above it.
    std::filesystem::create_directories(root + "/" + pid);
    std::ofstream(root + "/" + pid + "/stat") << stat << '\n';
}

// Each case gets a new tree, so an entry from one case cannot decide the next. The state letter
// after the closing parenthesis separates a live process from a zombie (Z) or a dead one (X).
TEST(DetectKorvane, FindsOnlyALiveProcessNamedKorvane) {
    struct Case {
        const char* name;
        const char* stat;
        bool found;
    };
    // A process name may itself hold blanks and parentheses, so it ends at the last closing one.
    // For "124 (x) Korvane) S" the name is "x) Korvane": a parser must neither stop at the first
    // parenthesis nor accept a name that merely ends in Korvane.
    const Case cases[] = {
        {"running", "120 (Korvane) S 1 120", true},
        {"a zombie", "121 (Korvane) Z 1 121", false},
        {"dead", "122 (Korvane) X 1 122", false},
        {"a longer name", "123 (Korvane2) S 1 123", false},
        {"a name with blanks and a parenthesis", "124 (x) Korvane) S 1 124", false},
        {"another program", "125 (ruby) R 1 125", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        AddProcess(root.Path(), "1", "1 (init) S 0 1");
        AddProcess(root.Path(), "self", "9 (Korvane) S 1 9");  // not a pid: skipped
        AddProcess(root.Path(), "120", c.stat);
        EXPECT_EQ(Vorel::DetectKorvane::DetectKorvane(root.Path()), c.found);
    }
    // A tree that cannot be opened counts as no process found, not as an error.
    EXPECT_FALSE(Vorel::DetectKorvane::DetectKorvane("/nonexistent-proc"));
}

bool IsReaped(pid_t pid) {
    // Signal 0 delivers nothing and just tests whether the pid exists. A zombie still exists, so
    // ESRCH means the process has ended and has also been waited for.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The fake renderer ignores nothing: it ends at its first SIGTERM, which the bounded wait sends
// after the grace period because the fake never ends by itself.
TEST(RubyExporterPlatformSupport, EndsAndReapsThePersistentRendererAndASecondLaunchEndsTheFirst) {
    TempFolder folder;
    // Widens the path character by character, which is right for ASCII paths.
    const std::wstring command(KORVANE_FAKE_RENDERER,
                               KORVANE_FAKE_RENDERER + std::char_traits<char>::length(
                                                           KORVANE_FAKE_RENDERER));
    const std::wstring wideFolder(folder.Path().begin(), folder.Path().end());
    RubyExporterPlatformSupport support;
    support.TerminatePersistentProcess();  // nothing kept: nothing happens
    ASSERT_TRUE(support.CreatePersistentProcess(
        command, {L"--noui", L"--instance-name", L"first", L"--interface-path", wideFolder}));
    // Read before the second launch, which replaces the stored pid.
    const pid_t first = support.PersistentProcessID();
    ASSERT_TRUE(support.CreatePersistentProcess(
        command, {L"--noui", L"--instance-name", L"second", L"--interface-path", wideFolder}));
    const pid_t second = support.PersistentProcessID();
    EXPECT_NE(first, second);
    // Tested at once, without polling, so the launch must not return until the first process is
    // gone.
    EXPECT_TRUE(IsReaped(first)) << "the second launch ended and reaped the first";
    support.TerminatePersistentProcess();
    EXPECT_TRUE(IsReaped(second));
    EXPECT_EQ(support.PersistentProcessID(), -1);
    // A program that cannot be started shows in the return value of the launch itself.
    EXPECT_FALSE(support.CreatePersistentProcess(L"/nonexistent/Korvane", {}));
}

TEST(RubyExporterPlatformSupport, TheCommandIsKorvaneInTheFolderFoundOnThePath) {
    TempFolder folder;
    const std::string executable = folder.Path() + "/Korvane";
    std::ofstream(executable) << "#!/bin/sh\n";
    ::chmod(executable.c_str(), 0755);
    std::wstring command;
    {
        // The missing folder stands first, so a match also proves that the search goes on past an
        // entry without the program.
        const KorvaneTest::ScopedEnvironmentVariable path("PATH", "/nonexistent:" + folder.Path());
        command = RubyExporterPlatformSupport::BuildCommandName();
    }
    EXPECT_EQ(command, std::wstring(executable.begin(), executable.end()));
}

} // namespace
