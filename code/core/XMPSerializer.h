#pragma once

#include <string>

class MetaData;

// Writes a MetaData set as an XMP packet in the product's own schema, and reads one back.
// Failures of the toolkit throw XMPError.
class XMPSerializer {
public:
    static const char* const customSchemaNSURI;
    static const char* const customSchemaNSName;

    // Adds the packet's properties to the set; names the packet does not carry stay.
    static bool Load(const std::string& packet, MetaData& metaData);
    // Replaces the packet with the serialised set.
    static bool Save(const MetaData& metaData, std::string& packet);

    static void InitializeStaticObjects();
    static void DestroyStaticObjects();
};

namespace XMPSerializerDetail {

// Every translation unit that includes this header holds one, so the toolkit is up before any
// static of that unit can use it, and goes down after the last one is destroyed.
class Initializer {
public:
    Initializer();
    ~Initializer();
    Initializer(const Initializer&) = delete;
    Initializer& operator=(const Initializer&) = delete;

    static int count;
};

static Initializer initializer;

} // namespace XMPSerializerDetail
