// A test-only extension that downloads as SaveFileFromURL does, with a user who presses the
// progress sheet's Cancel button once it shows: the one thing a script cannot do itself.

#include "plugin/FileDownload.h"
#include "plugin/PluginExit.h"
#include "plugin/QtSheetHost.h"
#include "plugin/RubyBoundary.h"
#include "plugin/RubyValues.h"

#include <ruby.h>

#include <string>
#include <thread>

using namespace KorvaneRubyExtension;

namespace {

// The user waits for the sheet and presses Cancel.
void PressCancelWhenShown() {
    WaitUntilSheets([] { return FindShownSheet().has_value(); });
    ClickCancelOnShownSheet();
}

VALUE SaveWithCancelClick(VALUE, VALUE destination, VALUE url) {
    return RunModuleFunction("save_with_cancel_click", [destination, url] {
        const std::string path = PathFromRuby(destination);
        const std::string address = StringFromRuby(url);
        std::thread user(PressCancelWhenShown);
        try {
            SaveFileFromURL(path, address);
        } catch (const RubyJump&) {
            user.join();
            throw;
        } catch (...) {
            user.join();
            throw DownloadFailure(std::current_exception());
        }
        user.join();
        return Qnil;
    });
}

} // namespace

extern "C" __attribute__((visibility("default"))) void Init_KorvaneSheetTest() {
    const VALUE module = rb_define_module("KorvaneSheetTest");
    rb_define_singleton_method(module, "save_with_cancel_click", SaveWithCancelClick, 2);
    // What the real module's end procedure does; a test runner that runs its tests in at_exit
    // runs them after the end procedures, so the test calls it itself.
    rb_define_singleton_method(
        module, "run_exit_steps",
        [](VALUE) {
            RunExitSteps();
            return Qnil;
        },
        0);
}
