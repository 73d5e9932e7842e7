#include "plugin/RubySaveFileFromURL.h"

#include "plugin/FileDownload.h"
#include "plugin/RubyBoundary.h"
#include "plugin/RubyValues.h"

#include <string>

namespace DO4RE {

namespace {

using namespace KorvaneRubyExtension;

// Both arguments are checked before anything is fetched: a zero byte would cut a C string short
// and name another file or URL. The interpreter's interrupt passes on as it is.
VALUE method_SaveFileFromURL(VALUE, VALUE destination, VALUE url) {
    return RunModuleFunction("SaveFileFromURL", [destination, url] {
        const std::string path = PathFromRuby(destination);
        const std::string address = StringFromRuby(url);
        if (address.find('\0') != std::string::npos)
            throw RubyError("ArgumentError", "the URL contains a zero byte");
        try {
            KorvaneRubyExtension::SaveFileFromURL(path, address);
        } catch (const RubyJump&) {
            throw;
        } catch (...) {
            throw DownloadFailure(std::current_exception());
        }
        return Qnil;
    });
}

} // namespace

void InitialiseSaveFileFromURL(VALUE module) {
    rb_define_singleton_method(module, "SaveFileFromURL", method_SaveFileFromURL, 2);
}

} // namespace DO4RE
