#include "app/KorvaneApp.h"

#include "app/AppInternals.h"
#include "app/CommandLineResults.h"
#include "app/Mac_KorvaneAppDelegate.h"

#include <QApplication>
#include <QCoreApplication>
#include <QString>

#include <cstdlib>
#include <memory>

namespace Vorel {

int KorvaneMain(int argc, char** argv) {
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tembrook"));
    QCoreApplication::setApplicationName(QStringLiteral("Korvane"));
    const std::unique_ptr<CommandLineResults> options = RenderOptions(argc, argv);
    Mac_KorvaneAppDelegate::Options start;
    start.commandLine = options.get();
    Mac_KorvaneAppDelegate window(std::make_shared<AppInternals>(), start);
    window.resize(800, 600);
    window.show();
    const int status = application.exec();

    // The threads stop before any widget goes; one that would not stop would outlive the
    // objects it uses, so the process leaves at once instead.
    if (!window.applicationWillTerminate())
        std::_Exit(1);
    return status;
}

} // namespace Vorel
