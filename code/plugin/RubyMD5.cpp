/*
 * Gives Ruby scripts an MD5 function: the argument is copied into C++ bytes, hashed there, and the
 * hex text goes back as a new Ruby String.
 */
#include "plugin/RubyMD5.h"

#include "plugin/MD5.h"
#include "plugin/RubyBoundary.h"
#include "plugin/RubyValues.h"

#include <cstring>

namespace DO4RE {

void InitialiseRubyMD5(VALUE module) {
    rb_define_singleton_method(module, "MD5Transform", KorvaneRubyExtension::method_MD5Transform,
                               1);
}

} // namespace DO4RE

namespace KorvaneRubyExtension {

VALUE method_MD5Transform(VALUE, VALUE text) {
    return RunModuleFunction("MD5Transform", [text] {
        const std::string bytes = StringFromRuby(text);
        // The length comes from strlen, not size(), so "ab\0cd" hashes as "ab".
        const Vorel::MD5Digest digest =
            Vorel::MD5Transform(bytes.c_str(), std::strlen(bytes.c_str()));
        return ToRubyString(Vorel::MD5DigestToString(digest));
    });
}

} // namespace KorvaneRubyExtension
