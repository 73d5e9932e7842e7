#pragma once

#include "interface/StreamErrors.h"
#include "interface/ValueEncoding.h"
#include "interface/commands/Subclass.h"

#include <boost/throw_exception.hpp>

#include <cstdint>
#include <optional>
#include <string>

// Render options and one-off requests. Fields the plug-in always writes start at zero.

namespace Vorel::Interface {

class ImageOptions : public Subclass<ImageOptions> {
public:
    std::uint16_t imageWidth = 720;
    std::uint16_t imageHeight = 405;
    std::wstring outputFile;

    ImageOptions() = default;
    // Throws std::out_of_range for a size the 16-bit fields cannot carry, rather than sending a
    // different image size.
    ImageOptions(unsigned width, unsigned height, std::wstring outputPath);

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, imageWidth, imageHeight, outputFile);
    }
};

// Bit i set makes render element i active.
class ElementOptions : public Subclass<ElementOptions> {
public:
    std::uint64_t activeElements = 1;

    template <class Stream> void serialize(Stream& stream) { StreamFields(stream, activeElements); }
};

class GIOptions : public Subclass<GIOptions> {
public:
    bool useGI = false;
    bool interactiveGI = false;
    std::uint32_t photonsToUse = 100;
    std::uint32_t photonPaths = 10000;
    std::uint32_t giSubsampling = 4;
    // Absent means the geometry term of indirect light is not clamped.
    std::optional<float> geometryTermClamping;

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, useGI, interactiveGI, photonsToUse, photonPaths, giSubsampling,
                     geometryTermClamping);
    }
};

// The global ambient-occlusion settings, for materials that take them.
class OcclusionOptions : public Subclass<OcclusionOptions> {
public:
    std::uint16_t aoSamples = 0;
    float aoMaxDistance = 0;
    float aoFactor = 1;

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, aoSamples, aoMaxDistance, aoFactor);
    }
};

class MemoryLimitOptions {
public:
    // 0 automatic, 1 unlimited, 2 manual.
    std::uint32_t memoryLimitMode = 0;
    std::uint32_t manualMemoryLimit = 0;

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, memoryLimitMode, manualMemoryLimit);
    }
};

class TraceOptions : public Subclass<TraceOptions> {
public:
    std::uint32_t maxRayLevel = 10;
    float minSamples = 1;
    float maxSamples = 1;
    Colour contrastThreshold{0.05f, 0.05f, 0.05f, 0.05f};
    float glossySamplesMultiplier = 1;
    bool interactiveRendering = true;
    bool rendererMode = true;
    MemoryLimitOptions memoryLimits;
    bool geometricNormalTransitions = true;
    bool traceFlag = false;

    TraceOptions() = default;
    // The memory limits keep their defaults.
    TraceOptions(unsigned rayLevel, float samplesMin, float samplesMax, bool interactive,
                 bool bucketMode, const Colour& threshold, float glossyMultiplier,
                 bool normalTransitions, bool flag);

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, maxRayLevel, minSamples, maxSamples, contrastThreshold,
                     glossySamplesMultiplier, interactiveRendering, rendererMode, memoryLimits,
                     geometricNormalTransitions, traceFlag);
    }
};

// The colour correction. Only the members of the chosen type travel.
class ColourOptions : public Subclass<ColourOptions> {
public:
    static constexpr std::uint32_t DefaultCorrection = 0;
    static constexpr std::uint32_t GammaCorrection = 1;
    static constexpr std::uint32_t LutCorrection = 2;

    std::uint32_t correctionType = DefaultCorrection;
    float deviceGamma = 1;
    float bitmapInputGamma = 1;
    float bitmapOutputGamma = 1;
    std::wstring lutFile;

    // Any other type leaves the rest of the stream unreadable, on both sides.
    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, correctionType);
        switch (correctionType) {
        case DefaultCorrection:
            break;
        case GammaCorrection:
            StreamFields(stream, deviceGamma, bitmapInputGamma, bitmapOutputGamma);
            break;
        case LutCorrection:
            StreamFields(stream, lutFile);
            break;
        default:
            BOOST_THROW_EXCEPTION(StreamDesync("Invalid colour correction type"));
        }
    }
};

class SaveImageAs : public Subclass<SaveImageAs> {
public:
    std::wstring path;
    std::uint32_t element = 0;
    bool exitAfterSave = false;
    // False holds back the rest of the batch until the next application.
    bool continueRendering = false;

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, path, element, exitAfterSave, continueRendering);
    }
};

class StartFirstImageTimer : public Subclass<StartFirstImageTimer> {
public:
    std::string label;

    template <class Stream> void serialize(Stream& stream) { StreamFields(stream, label); }
};

class StartFinalImageTimer : public Subclass<StartFinalImageTimer> {
public:
    std::string label;

    template <class Stream> void serialize(Stream& stream) { StreamFields(stream, label); }
};

// Marks a texture cache file invalid so that it is rebuilt when next needed.
class PurgeTextureCacheFile : public Subclass<PurgeTextureCacheFile> {
public:
    std::wstring path;

    template <class Stream> void serialize(Stream& stream) { StreamFields(stream, path); }
};

} // namespace Vorel::Interface
