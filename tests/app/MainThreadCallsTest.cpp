/*
 * Checks that actions posted from other threads wait for the event loop of the thread that owns
 * the queue object, run there in the order each thread posted them, and are thrown away if the
 * owner is destroyed first.
 */
#include "app/MainThreadCalls.h"

#include "WindowTestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Vorel {
namespace {

TEST(MainThreadCalls, ActionsFromManyThreadsRunOnTheOwnersThreadInEachThreadsOrder) {
    Testing::OffscreenApplication();
    MainThreadCalls calls;
    constexpr int Threads = 4;
    constexpr int PerThread = 500;
    // Touched only on the main thread: a race here is what ThreadSanitizer would report.
    std::vector<std::vector<int>> seen(Threads);
    std::string captured;
    std::atomic<int> wrongThread{0};
    QThread* const mainThread = QThread::currentThread();

    std::vector<std::thread> posters;
    for (int t = 0; t < Threads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i) {
                // Each action carries data made on the posting thread.
                const std::string text = std::to_string(t) + ":" + std::to_string(i);
                // The number and the text are copied, since both are gone from the posting thread
                // by the time the action runs.
                calls.Post([&, t, i, text] {
                    if (QThread::currentThread() != mainThread)
                        ++wrongThread;
                    seen[t].push_back(i);
                    captured = text;
                });
            }
        });
    for (std::thread& poster : posters)
        poster.join();
    QCoreApplication::processEvents();
    // Delivers whatever is still queued for this object, so the counts below are final.
    QCoreApplication::sendPostedEvents(&calls);

    EXPECT_EQ(wrongThread, 0);
    for (int t = 0; t < Threads; ++t) {
        ASSERT_EQ(seen[t].size(), std::size_t(PerThread)) << "thread " << t;
        // Order is promised within one thread only; how the four mix is left open.
        for (int i = 0; i < PerThread; ++i)
            ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
    EXPECT_FALSE(captured.empty());
}

TEST(MainThreadCalls, WhatIsPendingWhenTheOwnerGoesIsDropped) {
    Testing::OffscreenApplication();
    auto ran = std::make_shared<int>(0);
    auto calls = std::make_unique<MainThreadCalls>();
    std::thread poster([&] {
        for (int i = 0; i < 10; ++i)
            calls->Post([ran] { ++*ran; });
    });
    // All ten are posted and none has run, as this thread has not processed events yet.
    poster.join();
    calls.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(*ran, 0);
    // Each action holds a copy of the pointer, so a count of 1 shows that all of them were
    // destroyed.
    EXPECT_EQ(ran.use_count(), 1) << "dropped actions must be freed";
}

} // namespace
} // namespace Vorel
