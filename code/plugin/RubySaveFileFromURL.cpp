#include "plugin/RubySaveFileFromURL.h"

#include "plugin/NotBuilt.h"

namespace DO4RE {

void InitialiseSaveFileFromURL(VALUE module) {
    rb_define_singleton_method(module, "SaveFileFromURL", KorvaneRubyExtension::NotBuilt2, 2);
}

} // namespace DO4RE
