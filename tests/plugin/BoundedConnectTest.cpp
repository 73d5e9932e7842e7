// The preview renderer's connect: it reaches a listening renderer, and otherwise ends for each
// reason it may give up, without waiting out the transport's retries.
#include "plugin/BoundedConnect.h"
#include "interface/NamedPipeIO.h"
#include "../interface/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using DO4RE::BoundedConnect;
using Outcome = DO4RE::BoundedConnect::Outcome;
using namespace std::chrono_literals;

using Vorel::Testing::TempFolder;

const std::wstring Instance = L"redureviv_test";

TEST(BoundedConnect, ReachesAListeningRenderer) {
    TempFolder folder;
    Vorel::CancelSignal serverCancel;
    // The server is built first, with the same instance name and folder as the client below.
    Vorel::NamedPipeIO server(true, serverCancel, Instance, folder.WidePath(), 4096);
    Vorel::CancelSignal cancel;
    // The callback rules out an ended renderer and the hour rules out a timeout, so only the
    // connection itself can end Run normally.
    BoundedConnect connect(
        cancel, [] { return false; }, std::chrono::hours(1));
    const auto pipe = connect.Run(Instance, folder.WidePath(), 4096);
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(connect.outcome(), Outcome::Connected);
}

TEST(BoundedConnect, GivesUpForEachReason) {
    struct Case {
        const char* name;
        bool hasEnded;
        std::chrono::milliseconds limit;
        bool interrupt;
        Outcome outcome;
    };
    // Each case switches on a single reason. The one-hour limit keeps the timeout out of the other
    // two, while 0ms has run out as soon as it starts.
    const Case cases[] = {
        {"the renderer has exited", true, std::chrono::hours(1), false, Outcome::RendererEnded},
        {"the limit has passed", false, 0ms, false, Outcome::TimedOut},
        {"interrupted", false, std::chrono::hours(1), true, Outcome::Interrupted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder; // No renderer listens there.
        Vorel::CancelSignal cancel;
        BoundedConnect connect(
            cancel, [&c] { return c.hasEnded; }, c.limit);
        // Stays empty, and so not joinable, unless the case interrupts. The thread may call
        // Interrupt before or during Run, and both must give the same outcome.
        std::thread interrupter;
        if (c.interrupt)
            interrupter = std::thread([&connect] { connect.Interrupt(); });
        const auto pipe = connect.Run(Instance, folder.WidePath(), 4096);
        // The thread must be joined before connect goes out of scope, because its lambda refers to
        // it, and destroying a joinable std::thread ends the process.
        if (interrupter.joinable())
            interrupter.join();
        EXPECT_EQ(pipe, nullptr);
        EXPECT_EQ(connect.outcome(), c.outcome);
    }
}

TEST(BoundedConnect, AnInterruptBeforeTheConnectStillCounts) {
    TempFolder folder;
    Vorel::CancelSignal cancel;
    BoundedConnect connect(
        cancel, [] { return false; }, std::chrono::hours(1));
    // Nothing is running yet, so the object has to remember the interrupt; if it were lost, Run
    // would be left with the one-hour limit.
    connect.Interrupt();
    EXPECT_EQ(connect.Run(Instance, folder.WidePath(), 4096), nullptr);
    EXPECT_EQ(connect.outcome(), Outcome::Interrupted);
}

TEST(BoundedConnect, ATransportFailureIsReportedAsIs) {
    // A socket path beyond the system's limit fails at once, with the transport's own words.
    const std::wstring deep = L"/tmp/" + std::wstring(200, L'x');
    Vorel::CancelSignal cancel;
    BoundedConnect connect(
        cancel, [] { return false; }, std::chrono::hours(1));
    // The folder alone is 5 + 200 = 205 characters, while a Unix socket address holds roughly a
    // hundred bytes for the path.
    EXPECT_EQ(connect.Run(Instance, deep, 4096), nullptr);
    EXPECT_EQ(connect.outcome(), Outcome::Failed);
    // Only the presence of a text is checked, since its wording belongs to the transport.
    EXPECT_FALSE(connect.failure().empty());
}

} // namespace
