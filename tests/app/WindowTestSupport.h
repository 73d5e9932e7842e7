#pragma once

// One offscreen Qt application per test program, with private settings, data and log, so that
// window tests neither need a display nor touch the user's files.

#include "../core/TemporaryFolder.h"
#include "core/Logstream.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace Vorel::Testing {

// Removed when the program ends.
inline const std::string& WindowTestRoot() {
    static const KorvaneTest::TemporaryFolder folder("kvw");
    static const std::string root = folder.String();
    return root;
}

inline QApplication& OffscreenApplication() {
    static QApplication* application = [] {
        const std::string& root = WindowTestRoot();
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        ::setenv("HOME", root.c_str(), 1);
        static int argc = 1;
        static char name[] = "korvane_app_tests";
        static char* argv[] = {name, nullptr};
        auto* made = new QApplication(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("Tembrook"));
        QCoreApplication::setApplicationName(QStringLiteral("Korvane"));
        // The log emits text to its listeners only once it has a file.
        Logstream::Out().SetStream(std::filesystem::path(root + "/log.txt").wstring());
        return made;
    }();
    return *application;
}

// A fresh settings store for each test.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        OffscreenApplication();
        QSettings().clear();
    }
    void TearDown() override {
        QSettings().clear();
        QCoreApplication::processEvents();
    }

    // Runs queued calls until the condition holds; the limit only guards against a hang.
    template <class Condition> bool ProcessUntil(Condition condition) {
        QElapsedTimer guard;
        guard.start();
        while (!condition()) {
            if (guard.elapsed() > 120000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return true;
    }
};

} // namespace Vorel::Testing
