/*
 * Converts between a MetaData set and XMP packet text through Exempi. Load parses a packet and
 * walks the properties of the custom schema into the set; Save builds a fresh XMP object from the
 * set and serialises it. Both need the toolkit started and the namespace registered, which the
 * counted Initializer objects see to. Handles sit in scoped owners, so they are released when a
 * failed call throws.
 */
#include "core/XMPSerializer.h"

#include "core/MetaData.h"
#include "core/XMPError.h"

#include <exempi/xmp.h>

#include <memory>
#include <type_traits>
#include <vector>

const char* const XMPSerializer::customSchemaNSURI = "namespace/uri/tembrook";
const char* const XMPSerializer::customSchemaNSName = "tembrook";

// Constant initialisation sets this to 0 before any Initializer constructor runs, whatever the
// order of the translation units.
int XMPSerializerDetail::Initializer::count = 0;

namespace {

// Exempi reports failures through a false result and xmp_get_error; these owners and Check
// turn that into scoped handles and exceptions.
struct XmpFree {
    void operator()(XmpPtr xmp) const { xmp_free(xmp); }
};
struct XmpStringFree {
    void operator()(XmpStringPtr text) const { xmp_string_free(text); }
};
struct XmpIteratorFree {
    void operator()(XmpIteratorPtr iterator) const { xmp_iterator_free(iterator); }
};

using XmpOwner = std::unique_ptr<std::remove_pointer_t<XmpPtr>, XmpFree>;
using XmpStringOwner = std::unique_ptr<std::remove_pointer_t<XmpStringPtr>, XmpStringFree>;
using XmpIteratorOwner = std::unique_ptr<std::remove_pointer_t<XmpIteratorPtr>, XmpIteratorFree>;

// Call it straight after the failing toolkit call, since another call could replace the error code
// it reads.
[[noreturn]] void Fail(const std::string& what) {
    throw XMPError(what, xmp_get_error());
}

void Check(bool succeeded, const std::string& what) {
    if (!succeeded)
        Fail(what);
}

template <typename Owner, typename Handle> Owner Own(Handle handle, const char* what) {
    if (handle == nullptr)
        Fail(what);
    return Owner(handle);
}

XmpStringOwner NewString() {
    return Own<XmpStringOwner>(xmp_string_new(), "Cannot create an XMP string");
}

// Copies by explicit length, so the result stays valid after the toolkit string is reused or
// freed.
std::string ToString(XmpStringPtr text) {
    return std::string(xmp_string_cstr(text), xmp_string_len(text));
}

std::string StringForm(const MetaData::Value& value) {
    return std::visit(MetaDataDetail::PropertyValueVisitor<std::string>(), value);
}

// XMP arrays count from 1. The one string handle is overwritten by each read, hence the copy into
// items.
std::vector<std::string> ReadArray(XmpPtr xmp, const std::string& name) {
    std::vector<std::string> items;
    XmpStringOwner item = NewString();
    // Exempi has no item count; reading stops at the first index past the end.
    for (int32_t index = 1; xmp_get_array_item(xmp, XMPSerializer::customSchemaNSURI, name.c_str(),
                                               index, item.get(), nullptr);
         ++index)
        items.push_back(ToString(item.get()));
    return items;
}

} // namespace

bool XMPSerializer::Load(const std::string& packet, MetaData& metaData) {
    XmpOwner xmp = Own<XmpOwner>(xmp_new_empty(), "Cannot create XMP meta data");
    if (packet.empty())
        return true;
    // A malformed packet throws here, before metaData has been touched.
    Check(xmp_parse(xmp.get(), packet.data(), packet.size()), "Malformed XMP packet");

    XmpIteratorOwner iterator = Own<XmpIteratorOwner>(
        xmp_iterator_new(xmp.get(), customSchemaNSURI, nullptr, XMP_ITER_JUSTLEAFNAME),
        "Cannot iterate the XMP packet");
    XmpStringOwner path = NewString();
    XmpStringOwner value = NewString();
    uint32_t options = 0;
    while (xmp_iterator_next(iterator.get(), nullptr, path.get(), value.get(), &options)) {
        const std::string fullPath = ToString(path.get());
        // A node without a path has no property name to store under.
        if (fullPath.empty())
            continue;
        // Drops the namespace prefix: "tembrook:Title" has its colon at 8, so the name is "Title".
        const std::size_t colon = fullPath.find(':');
        const std::string name = colon == std::string::npos ? fullPath : fullPath.substr(colon + 1);
        if (XMP_IS_PROP_ARRAY(options)) {
            metaData.SetProperty(name, ReadArray(xmp.get(), name));
            // ReadArray has already taken the items; without the skip the iterator would visit
            // each one again as a property of its own.
            xmp_iterator_skip(iterator.get(), XMP_ITER_SKIPSUBTREE);
        } else {
            // Values arrive as text, whatever type they had when saved.
            metaData.SetProperty(name, ToString(value.get()));
        }
    }
    return true;
}

bool XMPSerializer::Save(const MetaData& metaData, std::string& packet) {
    XmpOwner xmp = Own<XmpOwner>(xmp_new_empty(), "Cannot create XMP meta data");
    for (const auto& [name, values] : metaData) {
        // A single value is written as a simple property, so Load sees no array for it. A name
        // with no values skips both branches and is absent from the packet.
        if (values.size() == 1) {
            Check(xmp_set_property(xmp.get(), customSchemaNSURI, name.c_str(),
                                   StringForm(values.front()).c_str(), 0),
                  "Cannot set the XMP property \"" + name + "\"");
            continue;
        }
        // The option creates the array on the first append; being ordered, it keeps the sequence
        // of the values.
        for (const MetaData::Value& value : values)
            Check(xmp_append_array_item(xmp.get(), customSchemaNSURI, name.c_str(),
                                        XMP_PROP_ARRAY_IS_ORDERED, StringForm(value).c_str(), 0),
                  "Cannot append to the XMP array \"" + name + "\"");
    }
    XmpStringOwner text = NewString();
    Check(xmp_serialize(xmp.get(), text.get(), XMP_SERIAL_USECOMPACTFORMAT, 0),
          "Cannot serialise the XMP packet");
    // Assigned only after every step has succeeded, so a throw leaves the caller's packet as it
    // was.
    packet = ToString(text.get());
    return true;
}

// The toolkit must be running before the namespace can be registered.
void XMPSerializer::InitializeStaticObjects() {
    Check(xmp_init(), "Cannot start the XMP toolkit");
    Check(xmp_register_namespace(customSchemaNSURI, customSchemaNSName, nullptr),
          "Cannot register the XMP namespace");
}

void XMPSerializer::DestroyStaticObjects() {
    xmp_terminate();
}

// Only the step from 0 to 1 starts the toolkit; later units just raise the count.
XMPSerializerDetail::Initializer::Initializer() {
    if (count++ == 0)
        XMPSerializer::InitializeStaticObjects();
}

XMPSerializerDetail::Initializer::~Initializer() {
    if (--count == 0)
        XMPSerializer::DestroyStaticObjects();
}
