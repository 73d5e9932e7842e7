/*
 * Defines the commands as plain field holders, each stamped with its type's code by the Subclass
 * base. One serialize template per class passes the fields to StreamFields in a fixed order, and
 * the kind of stream decides what is done with them. That order is therefore part of the format:
 * reordering or adding an argument changes the layout for both ends. Every class can be
 * default-constructed and have its public fields set afterwards; some also offer a constructor
 * that sets them all.
 */
#pragma once

#include "interface/ValueEncoding.h"
#include "interface/commands/Subclass.h"

#include <cstdint>
#include <optional>
#include <string>

// Commands that change the scene graph, the global scene state or the flow of a session. A
// command carries no item id; node ids inside it are item ids. Fields the plug-in always writes
// start at zero.

namespace Vorel::Interface {

// Code 18: never written by the plug-in; a reader consumes its one field and ignores it.
class ReservedCommand : public Subclass<ReservedCommand> {
public:
    // Must still be streamed although it is ignored: a reader that skipped it would take its bytes
    // for the start of the next object.
    std::uint32_t value = 0;

    template <class Stream> void serialize(Stream& stream) { StreamFields(stream, value); }
};

class ClearScene : public Subclass<ClearScene> {
public:
    // Nothing follows the code: the type alone is the whole message.
    template <class Stream> void serialize(Stream&) {}
};

// The pixel reconstruction filter: 0 box, 1 triangle, 2 Gaussian, 3 Mitchell, else none.
class Filter : public Subclass<Filter> {
public:
    std::uint32_t filterType = 0;
    float filterWidth = 1;

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, filterType, filterWidth);
    }
};

class SetParent : public Subclass<SetParent> {
public:
    // Unlike the zero defaults elsewhere, both ids start at the largest 32-bit value, so a command
    // left unfilled does not name item 0.
    std::uint32_t parentId = 0xFFFFFFFF;
    std::uint32_t childId = 0xFFFFFFFF;

    SetParent() = default;
    // Parent first, child second; both are plain integers, so swapped arguments compile without a
    // warning.
    SetParent(std::uint32_t parent, std::uint32_t child);

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, parentId, childId);
    }
};

class SetName : public Subclass<SetName> {
public:
    std::uint32_t nodeId = 0xFFFFFFFF;
    std::string name;

    SetName() = default;
    SetName(std::uint32_t node, std::string nodeName);

    template <class Stream> void serialize(Stream& stream) { StreamFields(stream, nodeId, name); }
};

// Puts a map into a numbered slot of a node; an absent mapId clears the slot.
class SetMap : public Subclass<SetMap> {
public:
    std::uint32_t nodeId = 0;
    std::uint32_t slot = 0;
    // Absence is meaningful: a default command, with node 0, slot 0 and no map, is a request to
    // clear slot 0 of node 0.
    std::optional<std::uint32_t> mapId;
    float amount = 0;

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, nodeId, slot, mapId, amount);
    }
};

class SetTransform : public Subclass<SetTransform> {
public:
    std::uint32_t nodeId = 0;
    Matrix transform{1.0f};

    SetTransform() = default;
    SetTransform(std::uint32_t node, const Matrix& localTransform);

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, nodeId, transform);
    }
};

// Carries the whole set of attributes, not a change to one of them. Setting only hidden on node 5
// still sends twoSided false and materialId 0, so fill in the current values of the others first.
class SetAttributes : public Subclass<SetAttributes> {
public:
    std::uint32_t nodeId = 0;
    bool twoSided = false;
    bool hidden = false;
    std::uint32_t materialId = 0;

    SetAttributes() = default;
    // The two adjacent flags are two-sided, then hidden; the compiler cannot catch a swap.
    SetAttributes(std::uint32_t node, bool isTwoSided, bool isHidden, std::uint32_t material);

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, nodeId, twoSided, hidden, materialId);
    }
};

class SetActiveCamera : public Subclass<SetActiveCamera> {
public:
    std::uint32_t cameraId = 0xFFFFFFFF;

    SetActiveCamera() = default;
    explicit SetActiveCamera(std::uint32_t camera);

    template <class Stream> void serialize(Stream& stream) { StreamFields(stream, cameraId); }
};

class GlobalLightAttributes : public Subclass<GlobalLightAttributes> {
public:
    // Neutral start: a multiplier of 1 with a white tint, and an ambient colour that is black.
    float tintMultiplier = 1;
    Colour tintColour{1, 1, 1, 1};
    Colour ambientColour{0, 0, 0, 1};

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, tintMultiplier, tintColour, ambientColour);
    }
};

class GlobalBackgroundAttributes : public Subclass<GlobalBackgroundAttributes> {
public:
    Colour backgroundColour{0, 0, 0, 1};
    float backgroundMultiplier = 1;
    // The switch and the id travel separately, so the id is streamed even while the switch is off;
    // SetMap uses an absent id instead.
    bool useBackgroundMap = false;
    std::uint32_t backgroundMapId = 0;

    GlobalBackgroundAttributes() = default;
    GlobalBackgroundAttributes(const Colour& colour, float multiplier, bool useMap,
                               std::uint32_t mapId);

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, backgroundColour, backgroundMultiplier, useBackgroundMap,
                     backgroundMapId);
    }
};

// All eight fields are streamed even when enabled is false, so the layout does not depend on the
// switch.
class ExposureControl : public Subclass<ExposureControl> {
public:
    bool enabled = false;
    float exposureOffset = 0;
    std::uint32_t toneMapBackground = 1;
    std::uint32_t automaticExposureType = 0;
    std::uint32_t toneMapper = 1;
    // The customary 18 percent grey of photography, as a fraction.
    float middleGrey = 0.18f;
    float saturation = 0;
    float contrast = 1;

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, enabled, exposureOffset, toneMapBackground, automaticExposureType,
                     toneMapper, middleGrey, saturation, contrast);
    }
};

class DeleteNode : public Subclass<DeleteNode> {
public:
    // There is no constructor taking an id, so the caller assigns this after construction.
    std::uint32_t nodeId = 0xFFFFFFFF;

    template <class Stream> void serialize(Stream& stream) { StreamFields(stream, nodeId); }
};

class Commit : public Subclass<Commit> {
public:
    template <class Stream> void serialize(Stream&) {}
};

class UpdateProgress : public Subclass<UpdateProgress> {
public:
    // Streamed as it stands, with no scaling or clamping here.
    std::uint32_t progress = 0;

    template <class Stream> void serialize(Stream& stream) { StreamFields(stream, progress); }
};

// The last object of a session.
class EndOfData : public Subclass<EndOfData> {
public:
    template <class Stream> void serialize(Stream&) {}
};

class CancelRender : public Subclass<CancelRender> {
public:
    template <class Stream> void serialize(Stream&) {}
};

// 0 clears the global material override. The default is not 0, so a default command clears
// nothing.
class MaterialOverride : public Subclass<MaterialOverride> {
public:
    std::uint32_t materialId = 0xFFFFFFFF;

    template <class Stream> void serialize(Stream& stream) { StreamFields(stream, materialId); }
};

} // namespace Vorel::Interface
