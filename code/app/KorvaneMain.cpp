#include "app/KorvaneApp.h"

#include "app/AppInternals.h"
#include "app/CommandLineResults.h"
#include "app/Mac_KorvaneAppDelegate.h"
#include "app/SignalThread.h"

#include <QApplication>
#include <QCoreApplication>
#include <QString>

#include <cstdlib>
#include <memory>

namespace Vorel {

int KorvaneMain(int argc, char** argv) {
    // Before QApplication, which starts threads of its own.
    SignalThread signalThread;
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tembrook"));
    QCoreApplication::setApplicationName(QStringLiteral("Korvane"));
    const std::unique_ptr<CommandLineResults> options = RenderOptions(argc, argv);
    Mac_KorvaneAppDelegate::Options start;
    start.commandLine = options.get();
    const auto internals = std::make_shared<AppInternals>();
    Mac_KorvaneAppDelegate window(internals, start);
    window.resize(800, 600);
    window.show();
    // SIGTERM and SIGINT quit like an exit after save: no question about open snapshots.
    signalThread.Start([&window] { window.Terminate(); });
    const int status = application.exec();
    signalThread.Stop();

    // The threads stop before any widget goes; one that would not stop would outlive the
    // objects it uses, so the process leaves at once instead.
    if (!window.applicationWillTerminate())
        std::_Exit(1);
    return internals->HasExitSaveFailed() ? 1 : status;
}

} // namespace Vorel
