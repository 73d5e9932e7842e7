/*
 * Checks that render metadata survives being written to an XMP packet and read back. RenderValues
 * supplies one shared set of values; the tests save it and examine the packet either through
 * Exempi directly or through the loader, so an error that Save and Load share would still show in
 * the direct reading. The other tests feed in hand-written, empty or broken packets and check what
 * becomes of the caller's packet and metadata.
 */
#include "core/XMPSerializer.h"

#include "core/MetaData.h"
#include "core/XMPError.h"

#include <exempi/xmp.h>
#include <gtest/gtest.h>

namespace {

// Has to equal the namespace that Save writes under, since Inspect finds properties by it. The
// hand-written packet further down repeats the same text.
const char* const Uri = "namespace/uri/tembrook";

// Reads a property's options and value straight from Exempi, independently of the loader.
struct PacketProperty {
    bool found = false;
    uint32_t options = 0;
    std::string value;
};

PacketProperty Inspect(const std::string& packet, const char* name) {
    PacketProperty result;
    XmpPtr xmp = xmp_new(packet.data(), packet.size());
    EXPECT_NE(xmp, nullptr);
    // The function returns a value, so ASSERT_NE, which returns nothing, cannot be used; the
    // default result then reads as "not found".
    if (xmp == nullptr)
        return result;
    XmpStringPtr text = xmp_string_new();
    result.found = xmp_get_property(xmp, Uri, name, text, &result.options);
    // Copied before the free below, because the C string belongs to the Exempi string object.
    result.value = xmp_string_cstr(text);
    xmp_string_free(text);
    xmp_free(xmp);
    return result;
}

MetaData RenderValues() {
    MetaData meta;
    meta.SetProperty("fbsamples", 16);
    meta.SetProperty("Gamma", 2.2f);
    // Two equal numbers and a fixed sequence show whether duplicates are kept and order is
    // preserved.
    meta.SetProperty("Region", std::vector<int>{0, 0, 64, 32});
    meta.SetProperty("Empty", std::vector<int>{});
    return meta;
}

TEST(XMPSerializer, PacketLayout) {
    std::string packet;
    ASSERT_TRUE(XMPSerializer::Save(RenderValues(), packet));
    EXPECT_NE(packet.find("<?xpacket"), std::string::npos) << "the packet wrapper is included";
    EXPECT_NE(packet.find("tembrook:fbsamples"), std::string::npos) << packet;

    const PacketProperty samples = Inspect(packet, "fbsamples");
    ASSERT_TRUE(samples.found);
    EXPECT_TRUE(XMP_IS_PROP_SIMPLE(samples.options));
    EXPECT_EQ(samples.value, "16");
    const PacketProperty gamma = Inspect(packet, "Gamma");
    EXPECT_TRUE(XMP_IS_PROP_SIMPLE(gamma.options));
    EXPECT_EQ(gamma.value, "2.2");
    const PacketProperty region = Inspect(packet, "Region");
    ASSERT_TRUE(region.found);
    EXPECT_TRUE(XMP_IS_PROP_ARRAY(region.options) && XMP_IS_ARRAY_ORDERED(region.options));
    EXPECT_FALSE(Inspect(packet, "Empty").found) << "a name without values is not written";
}

TEST(XMPSerializer, RoundTrip) {
    std::string packet;
    ASSERT_TRUE(XMPSerializer::Save(RenderValues(), packet));
    MetaData loaded;
    loaded.SetProperty("Kept", 3);
    // Two old values under a name the packet also carries: appending would leave three members,
    // replacing leaves one.
    loaded.SetProperty("fbsamples", std::vector<int>{1, 2});
    ASSERT_TRUE(XMPSerializer::Load(packet, loaded));

    std::string text;
    ASSERT_TRUE(loaded.GetProperty("fbsamples", text));
    EXPECT_EQ(text, "16");
    EXPECT_EQ(loaded.GetPropertyMembersCount("fbsamples"), 1u) << "carried names are replaced";
    ASSERT_TRUE(loaded.GetProperty("Gamma", text));
    EXPECT_EQ(text, "2.2");
    std::vector<std::string> regionText;
    ASSERT_TRUE(loaded.GetProperty("Region", regionText));
    EXPECT_EQ(regionText, (std::vector<std::string>{"0", "0", "64", "32"}));
    std::vector<int> region;
    ASSERT_TRUE(loaded.GetProperty("Region", region));
    EXPECT_EQ(region, (std::vector<int>{0, 0, 64, 32}));
    EXPECT_TRUE(loaded.HasProperty("Kept"));
    EXPECT_FALSE(loaded.HasProperty("Empty"));
    // This needs begin() to give a loaded entry and not Kept, which was set as an int.
    EXPECT_EQ(loaded.begin()->second.front().index(), 2u) << "values read back are strings";
}

TEST(XMPSerializer, OtherNamespacesAreIgnored) {
    const std::string packet =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/' "
        "xmlns:t='namespace/uri/tembrook' dc:format='image/png' t:History='5'/>"
        "</rdf:RDF></x:xmpmeta>";
    MetaData meta;
    ASSERT_TRUE(XMPSerializer::Load(packet, meta));
    std::vector<int> history;
    ASSERT_TRUE(meta.GetProperty("History", history)) << "any prefix of our namespace is read";
    // The packet holds the simple text '5', which has to come back as a list of one int.
    EXPECT_EQ(history, std::vector<int>{5});
    EXPECT_FALSE(meta.HasProperty("format"));
}

TEST(XMPSerializer, EmptyPacketAddsNothing) {
    MetaData meta;
    meta.SetProperty("Gamma", 1.0f);
    ASSERT_TRUE(XMPSerializer::Load("", meta));
    EXPECT_EQ(meta.GetPropertyMembersCount("Gamma"), 1u);
    // Success with an empty packet must neither add a name nor clear the existing one.
    EXPECT_EQ(std::distance(meta.begin(), meta.end()), 1);
}

TEST(XMPSerializer, Failures) {
    MetaData bad;
    // Spaces are not allowed in an XML name, so this property cannot be written.
    bad.SetProperty("not a name", 1);
    std::string packet = "before";
    EXPECT_THROW(XMPSerializer::Save(bad, packet), XMPError);
    // A failed Save leaves the caller's string as it was.
    EXPECT_EQ(packet, "before");

    MetaData meta;
    EXPECT_THROW(XMPSerializer::Load("<x:xmpmeta xmlns:x='adobe:ns:meta/'><unclosed", meta),
                 XMPError);
    EXPECT_EQ(meta.begin(), meta.end());
}

} // namespace
