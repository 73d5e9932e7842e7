#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>

namespace KorvaneTest {

// Runs body on a thread with a stack of stackBytes and waits for it. A walk that takes a stack
// frame per level of a deep tree then fails in every build, not only where frames are large.
inline void RunOnStackOf(std::size_t stackBytes, const std::function<void()>& body) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackBytes), 0);
    const auto run = [](void* job) -> void* {
        try {
            (*static_cast<const std::function<void()>*>(job))();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "threw: " << error.what();
        }
        return nullptr;
    };
    pthread_t thread;
    const int created =
        pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body));
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(created, 0);
    pthread_join(thread, nullptr);
}

} // namespace KorvaneTest
