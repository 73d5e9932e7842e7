// A stand-in for the renderer, for the plug-in's tests: it takes the renderer's options, serves
// the plug-in's socket with the real transport and reader, writes one line per object it reads
// and answers each session's EndOfData with a 32-bit word. Its behaviour comes from the
// environment:
//   KORVANE_FAKE_LOG            file the lines are appended to (standard output when unset)
//   KORVANE_FAKE_ANSWER         the answer word (default 0)
//   KORVANE_FAKE_REASON         a string written after the answer word, as the renderer explains
//                               an answer other than 0
//   KORVANE_FAKE_START_GATE     a FIFO: listen only once the test has written a byte to it, so a
//                               late start is the test's event, not a duration
//   KORVANE_FAKE_EXIT_AT_ONCE   when 1, log the arguments and exit without listening
//   KORVANE_FAKE_DROP_AFTER     close each connection after this many objects
//   KORVANE_FAKE_NEVER_LISTEN   when 1, start but never open the socket, as a renderer that hangs
//   KORVANE_FAKE_IGNORE_TERM    when 1, ignore SIGTERM (only SIGINT or SIGKILL end it)
//   KORVANE_FAKE_EXIT_WITH_CLIENT  when 1, exit once the first client has gone, as the headless
//                               renderer does
// It serves one client after another until SIGTERM or SIGINT. Its first lines are its argument
// list ("argv" and the arguments, tab-separated) and "pid <pid>".

#include "core/StringConversion.h"
#include "interface/CancelSignal.h"
#include "interface/NamedPipeIO.h"
#include "interface/ProtocolObjects.h"
#include "interface/Serialize.h"
#include "interface/StreamErrors.h"
#include "interface/VorelInput.h"
#include "interface/VorelOutput.h"

#include <cxxabi.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <typeinfo>

namespace {

using namespace Vorel;
using namespace Vorel::Interface;

// Unset and empty variables both give nullopt, so callers choose the default with value_or. Base 0
// lets std::stoul take the radix from the prefix: "0x10" is 16, "010" is 8 and "10" is 10. Text
// that does not start with a number, or a number too large, throws, and main turns that into exit
// code 2.
std::optional<unsigned long> NumberFromEnvironment(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    return std::stoul(text, nullptr, 0);
}

// Has no lock of its own: Run and Serve call Line from the main thread, and the stopper thread has
// to keep out of it.
class Log {
public:
    Log() {
        if (const char* path = std::getenv("KORVANE_FAKE_LOG"))
            file_.open(path, std::ios::app);
    }
    // One whole line per call, flushed at once: the test reads the file while we run.
    void Line(const std::string& text) {
        // is_open() is also false when the path was set but could not be opened, so the lines go
        // to standard output in that case too.
        std::ostream& out = file_.is_open() ? static_cast<std::ostream&>(file_) : std::cout;
        out << text << std::endl;
    }

private:
    std::ofstream file_;
};

// Keeps what follows the last "::" of the demangled name, so A::B::C is logged as C. When
// demangling fails, the mangled name goes through the same cut.
std::string TypeName(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle returns a buffer from malloc, which has to go back through std::free, hence
    // the deleter. On failure the pointer is null, and the status check below keeps it from being
    // read.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    std::string text = status == 0 ? name.get() : type.name();
    const std::size_t colon = text.rfind("::");
    return colon == std::string::npos ? text : text.substr(colon + 2);
}

// The fields a test is likely to check, after the code and the type's name.
template <class T> void Details(std::ostream&, const T&) {}
// These overloads beat the empty template only for the exact type: a class derived from one of
// them matches the template better and logs no details. They must also stand above their callers,
// Describer included, because lookup at instantiation searches only the namespaces of the
// arguments. An overload added below would be passed over without a compile error.
void Details(std::ostream& out, const SetParent& c) {
    out << " parent=" << c.parentId << " child=" << c.childId;
}
void Details(std::ostream& out, const DeleteNode& c) {
    out << " node=" << c.nodeId;
}
void Details(std::ostream& out, const SetActiveCamera& c) {
    out << " camera=" << c.cameraId;
}
void Details(std::ostream& out, const SetTransform& c) {
    out << " node=" << c.nodeId << " matrix=";
    for (int i = 0; i < 12; ++i)
        out << (i == 0 ? "" : ",") << c.transform[i];
}
void Details(std::ostream& out, const SetAttributes& c) {
    out << " node=" << c.nodeId << " material=" << c.materialId;
}
void Details(std::ostream& out, const ImageOptions& c) {
    out << " width=" << c.imageWidth << " height=" << c.imageHeight;
}
void Details(std::ostream& out, const PolygonMesh& c) {
    out << " points=" << c.points.size() << " faces=" << c.faces.size() << " submeshes=";
    // Each submesh is written as "material:face,face;". Faces 0 and 1 on material 2 followed by
    // face 4 on material 3 give "2:0,1;3:4;". A submesh without faces still shows, as "2:;".
    for (const PolygonMesh::SubMesh& subMesh : c.subMeshes) {
        out << subMesh.subMaterialIndex.value << ':';
        for (std::size_t i = 0; i < subMesh.faceIndices.size(); ++i)
            out << (i == 0 ? "" : ",") << subMesh.faceIndices[i].value;
        out << ';';
    }
    out << " smoothing=" << c.smoothingGroups.size();
    // Channels are numbered from 0 in stored order. An empty channel keeps its place, as "uv1="
    // with nothing after it, so the numbers of later ones do not shift.
    for (std::size_t channel = 0; channel < c.uvChannels.size(); ++channel) {
        out << " uv" << channel << '=';
        for (const Coord& uvw : c.uvChannels[channel])
            out << uvw.u << ',' << uvw.v << ',' << uvw.w << ';';
    }
    out << " positions=";
    for (const Point& p : c.points)
        out << p.x << ',' << p.y << ',' << p.z << ';';
    out << " normals=";
    for (const Normal& n : c.normals)
        out << n.x << ',' << n.y << ',' << n.z << ';';
}
// Like the other helpers, it starts with its own space, so callers can chain parts in any order
// without thinking about separators.
void Triple(std::ostream& out, const char* name, float x, float y, float z) {
    out << ' ' << name << '=' << x << ',' << y << ',' << z;
}
void Details(std::ostream& out, const Colour& c) {
    out << " colour=" << c.r << ',' << c.g << ',' << c.b << ',' << c.a;
}
void Details(std::ostream& out, const Camera& c) {
    Triple(out, "position", c.position.x, c.position.y, c.position.z);
    Triple(out, "direction", c.direction.x, c.direction.y, c.direction.z);
    Triple(out, "up", c.up.x, c.up.y, c.up.z);
    out << " plane=" << c.focalLength << ',' << c.planeWidth << ',' << c.planeHeight << ','
        << c.planeDistance << " offset=" << c.imageOffset.x << ',' << c.imageOffset.y
        << " scale=" << c.scale << " projection=" << static_cast<int>(c.projection);
}
void Details(std::ostream& out, const Group& c) {
    out << " aligned=" << c.cameraAligned;
}
void Details(std::ostream& out, const Materials::MultiSub& c) {
    out << " materials=";
    for (std::size_t i = 0; i < c.subMaterialIds.size(); ++i)
        out << (i == 0 ? "" : ",") << c.subMaterialIds[i];
}
void Colours(std::ostream& out, const char* name, const Colour& c) {
    out << ' ' << name << '=' << c.r << ',' << c.g << ',' << c.b << ',' << c.a;
}
// An absent value is logged as "name=none" rather than left out, so a test can tell it from a
// field that is not logged at all. The if constexpr compiles only the branch that fits T, so
// Colour needs no stream operator of its own.
template <class T> void Optional(std::ostream& out, const char* name, const std::optional<T>& v) {
    if (!v)
        out << ' ' << name << "=none";
    else if constexpr (std::is_same_v<T, Colour>)
        Colours(out, name, *v);
    else
        out << ' ' << name << '=' << *v;
}
// Every field, in member order.
void Details(std::ostream& out, const Materials::Orn& c) {
    Colours(out, "colour", c.diffuseColour);
    out << " shadows=" << c.castsShadows;
    Colours(out, "specular", c.specularColour);
    Colours(out, "reflection", c.reflectionColour);
    Colours(out, "lacquer", c.lacquerColour);
    Colours(out, "transmission", c.transmissionColour);
    Colours(out, "filter", c.filterColour);
    Optional(out, "falloffColour", c.falloffColour);
    out << " index=" << c.specularIndex << " ior=" << c.ior << " custom=" << c.customReflectivity
        << " facing=" << c.facingReflectivity << " glancing=" << c.glancingReflectivity
        << " reflectivity=" << c.reflectivity << " fresnel=" << c.fresnelBase
        << " spread=" << c.specularRoughness << " anisotropy=" << c.anisotropyU << ','
        << c.anisotropyV << " glossiness=" << c.reflectionGlossiness << " roughness=" << c.roughness
        << " lobe=" << c.lobeValue1 << ',' << c.lobeValue2 << ',' << c.lobePower
        << " rotation=" << c.anisotropyRotation << " lacquerThickness=" << c.lacquerThickness;
    Optional(out, "falloff", c.reflectionFalloff);
    // The casts to int make those fields print as numbers even where the member is a
    // character-sized integer, which a stream would write as a raw character.
    out << " cutoffs=" << c.reflectionCutoff << ',' << c.refractionCutoff
        << " glossySamples=" << c.glossySamples << " volume=" << c.volumeRange
        << " temperature=" << c.colourTemperature << " luminance=" << c.luminance
        << " ao=" << c.ambientOcclusion << ',' << c.aoSamples << ',' << c.aoMaxDistance << ','
        << c.aoFactor << " depths=" << int(c.reflectionMaxDepth) << ',' << int(c.refractionMaxDepth)
        << " reserved=" << int(c.reservedByte) << ',' << c.reservedFlag
        << " transparency=" << c.transparency << " thinWall=" << c.thinWall
        << " visible=" << c.visibleInReflections;
}
void Details(std::ostream& out, const Materials::DoubleSided& c) {
    out << " front=" << c.frontMaterialId << " back=" << c.backMaterialId
        << " use=" << c.useFrontMaterial << ',' << c.useBackMaterial
        << " weight=" << c.translucency;
}
void Details(std::ostream& out, const SetMap& c) {
    out << " node=" << c.nodeId << " slot=" << c.slot;
    Optional(out, "map", c.mapId);
    out << " amount=" << c.amount;
}
// Takes the Map base, so the overloads for the texture types can pass themselves. The environment
// and uvOffset parts appear only when environmentMapping is not 0; a line without them means it
// was 0.
void Coordinates(std::ostream& out, const Map& c) {
    const CoordinateParams& p = c.coordinates;
    out << " channel=" << p.mapChannel << " uvw=" << p.uvwSource << " tile=" << p.tileU << ','
        << p.tileV << " scale=" << p.scaleU << ',' << p.scaleV << ',' << p.scaleW
        << " blur=" << p.blur;
    if (p.environmentMapping != 0)
        out << " environment=" << p.environmentMapping << ',' << p.mappingValue2
            << " uvOffset=" << p.offsetU << ',' << p.offsetV << ',' << p.offsetW;
}
void Shadows(std::ostream& out, const LightProperties::Shadowing& s) {
    out << " shadows=" << s.castsShadows << ',' << s.shadowFlag2;
}
// Composite objects log their parts by calling Details again on the member. The overload for a
// member's type has to be declared above such a caller, otherwise the empty template matches and
// the part vanishes from the line.
void Details(std::ostream& out, const ColourAttenuation& a) {
    Details(out, a.colour);
    out << " decay=" << a.decayExponent << ',' << a.decayStart << ',' << a.decayInsideStart;
}
void Details(std::ostream& out, const LightProperties::Area& a) {
    out << " area=" << a.width << ',' << a.height << ',' << a.depth << ',' << a.maxSamples;
}
void Details(std::ostream& out, const PointLight& c) {
    Details(out, c.attenuation);
    Shadows(out, c.shadowing);
    Details(out, c.area);
    // Only the size of the IES data is logged. Data that is present but empty gives "ies=0", which
    // is distinct from "ies=none".
    out << " onesided=" << c.lowerHalfOnly << " ies="
        << (c.iesData ? std::to_string(c.iesData->size()) : std::string("none"));
}
void Details(std::ostream& out, const SpotLight& c) {
    Details(out, c.attenuation);
    Shadows(out, c.shadowing);
    out << " cone=" << c.cone.hotspot << ',' << c.cone.falloff << ',' << c.cone.directionalFlag;
}
void Details(std::ostream& out, const DirectionalLight& c) {
    Details(out, c.attenuation);
    out << " shadows=" << c.shadowing.castsShadows << " bias=" << c.shadowing.shadowBias
        << " beam=" << c.cone.hotspot << ',' << c.cone.falloff
        << " infinite=" << c.cone.noAttenuation;
}
void Details(std::ostream& out, const SkyLight& c) {
    const LightProperties::SkyLight& s = c.sky;
    out << " multiplier=" << s.multiplier << " source=" << s.environmentSource;
    Colours(out, "colour", s.skyColour);
    out << " shadows=" << s.castsShadows << " rays=" << s.raysPerSample
        << " override=" << s.overrideEnvironment << " effects=" << c.effects.affectsDiffuse << ','
        << c.effects.affectsSpecular;
}
void Details(std::ostream& out, const GlobalBackgroundAttributes& c) {
    Colours(out, "colour", c.backgroundColour);
    out << " multiplier=" << c.backgroundMultiplier << " map=";
    // The flag decides, not the id: with useBackgroundMap off the line says "none" whatever id the
    // object carries.
    if (c.useBackgroundMap)
        out << c.backgroundMapId;
    else
        out << "none";
}
void Details(std::ostream& out, const Plane& c) {
    Triple(out, "normal", c.normal.x, c.normal.y, c.normal.z);
    out << " distance=" << c.distance;
    Triple(out, "corner1", c.corner1.x, c.corner1.y, c.corner1.z);
    Triple(out, "corner2", c.corner2.x, c.corner2.y, c.corner2.z);
}
void Details(std::ostream& out, const Materials::Chalk& c) {
    Colours(out, "colour", c.colour);
    out << " ao=" << c.aoSamples << ',' << c.aoMaxDistance << ',' << c.aoFactor;
}
void Details(std::ostream& out, const MaterialOverride& c) {
    out << " material=" << c.materialId;
}
void Details(std::ostream& out, const SetName& c) {
    out << " node=" << c.nodeId << " name=" << c.name;
}
void Details(std::ostream& out, const PortalLight& c) {
    Details(out, c.colour);
    out << " dimmer=" << c.dimmer;
    Details(out, c.area);
    Shadows(out, c.shadowing);
    out << " effects=" << c.effects.affectsDiffuse << ',' << c.effects.affectsSpecular;
}
void Details(std::ostream& out, const TraceOptions& c) {
    out << " depth=" << c.maxRayLevel << " samples=" << c.minSamples << ',' << c.maxSamples
        << " threshold=" << c.contrastThreshold.r << ',' << c.contrastThreshold.a
        << " glossy=" << c.glossySamplesMultiplier << " interactive=" << c.interactiveRendering
        << " tiled=" << c.rendererMode << " memory=" << c.memoryLimits.memoryLimitMode << ','
        << c.memoryLimits.manualMemoryLimit << " normals=" << c.geometricNormalTransitions
        << " retrace=" << c.traceFlag;
}
void Details(std::ostream& out, const GIOptions& c) {
    // Both arms of the conditional have to share a type, so the clamping value becomes a string
    // first. It is therefore formatted by std::to_string and does not follow the precision that
    // Describe sets on the stream.
    out << " gi=" << c.useGI << ',' << c.interactiveGI << ',' << c.photonsToUse << ','
        << c.photonPaths << ',' << c.giSubsampling << " clamping="
        << (c.geometryTermClamping ? std::to_string(*c.geometryTermClamping) : "none");
}
void Details(std::ostream& out, const ExposureControl& c) {
    out << " exposure=" << c.enabled << ',' << c.exposureOffset << ',' << c.toneMapBackground
        << ',' << c.automaticExposureType << ',' << c.toneMapper << ',' << c.middleGrey << ','
        << c.saturation << ',' << c.contrast;
}
void Details(std::ostream& out, const ColourOptions& c) {
    out << " correction=" << c.correctionType << ',' << c.deviceGamma << ','
        << c.bitmapInputGamma << ',' << c.bitmapOutputGamma;
}
// The log is a narrow stream, so wide paths are turned into UTF-8 before they are written.
std::string Narrow(const std::wstring& text) {
    return ToUTF8String(text);
}
void Details(std::ostream& out, const Maps::Texture2D& c) {
    out << " file=" << Narrow(c.filePath);
    Coordinates(out, c);
    const OutputModifier& o = c.output;
    out << " rgb=" << c.rgbSource << " alpha=" << c.alphaSource << " invert=" << o.invert
        << " clamp=" << o.clamp << " offset=" << o.rgbOffset;
}
void Details(std::ostream& out, const Maps::Noise& c) {
    Coordinates(out, c);
    Colours(out, "colour1", c.colour1);
    Colours(out, "colour2", c.colour2);
    out << " phase=" << c.phase << " size=" << c.size << " levels=" << c.levels
        << " thresholds=" << c.thresholdHigh << ',' << c.thresholdLow << " type=" << c.noiseType;
}
void Details(std::ostream& out, const Maps::Sky& c) {
    Coordinates(out, c);
    out << " place=" << c.latitude << ',' << c.longitude << ',' << c.timeOfDay << ','
        << c.dayOfYear << ',' << c.standardMeridian << " turbidity=" << c.turbidity
        << " sun=" << c.useSunAngles << ',' << c.sunZenith << ',' << c.sunAzimuth << ','
        << c.sunRadius;
    Colours(out, "colour", c.groundColour);
    out << " multipliers=" << c.skyMultiplier << ',' << c.sunMultiplier;
}
void Details(std::ostream& out, const Maps::SketchUpBackground& c) {
    Coordinates(out, c);
    Colours(out, "colour", c.colour);
    Optional(out, "sky", c.skyColour);
    Optional(out, "ground", c.groundColour);
}
void Details(std::ostream& out, const SaveImageAs& c) {
    out << " path=" << Narrow(c.path) << " element=" << c.element << " exit=" << c.exitAfterSave
        << " continue=" << c.continueRendering;
}
void Details(std::ostream& out, const StartFinalImageTimer& c) {
    out << " label=" << c.label;
}
void Details(std::ostream& out, const PurgeTextureCacheFile& c) {
    out << " path=" << Narrow(c.path);
}

// Visitor that Describe hands to Subclassable::apply. The name and the choice of Details overload
// both come from the static type T that apply calls it with, not from a runtime lookup. The stream
// is borrowed and has to outlive the call.
struct Describer {
    using result_type = void;
    std::ostringstream* out;

    template <class T> void operator()(T& object) const {
        *out << TypeName(typeid(T));
        // Objects that are not Addressable have no id part. Reading it through the base reference
        // selects Addressable's own member even if T declares another id.
        if constexpr (std::is_base_of_v<Addressable, T>)
            *out << " id=" << static_cast<const Addressable&>(object).id;
        Details(*out, object);
    }
};

// Builds the whole line in memory, so that Log::Line can write it in one go. A DeleteNode for node
// 7 gives "object <code> DeleteNode node=7", with " id=<id>" before " node" if the type is
// Addressable.
std::string Describe(Subclassable& object) {
    std::ostringstream out;
    // Nine significant digits are enough to tell any two 32-bit floats apart, so a test can
    // compare the exact value: 0.1f is logged as 0.100000001. The stream's default of six would
    // merge neighbouring values.
    out << std::setprecision(9);
    out << "object " << object.subclass_code() << ' ';
    Describer describer{&out};
    object.apply(describer);
    return out.str();
}

// interfacePath stays nullopt when the option is not given, while instanceName is then just empty;
// Run passes both on to NamedPipeIO as they are.
struct Options {
    std::optional<std::wstring> interfacePath;
    std::wstring instanceName;
};

// Copies char by char without decoding, so the argument is expected to be ASCII. A character that
// takes two bytes in UTF-8 would become two wide characters.
std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// The renderer's command line; the plug-in's argument list may start with an empty argument.
Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // These flags are accepted and have no effect here.
        if (argument.empty() || argument == "--noui" || argument == "--disableskyspec")
            continue;
        // The bounds check means that an option given last, without its value, falls through to
        // the throw below and is reported as unknown. The ++i consumes the value, so it is never
        // itself read as an option: "--instance-name --noui" sets the name to "--noui".
        if ((argument == "--interface-path" || argument == "--instance-name") && i + 1 < argc) {
            const std::wstring value = Widen(argv[++i]);
            if (argument == "--interface-path")
                options.interfacePath = value;
            else
                options.instanceName = value;
            continue;
        }
        // Ends up in main as exit code 2. The argument list is already in the log by then, since
        // Run writes it before parsing.
        throw std::invalid_argument("unknown option " + argument);
    }
    return options;
}

// One client: read objects until EndOfData (answered) or the drop count.
void Serve(NamedPipeIO& connection, Log& log, std::uint32_t answer,
           const std::optional<std::string>& reason, std::optional<unsigned long> dropAfter) {
    unsigned long count = 0;
    for (;;) {
        // Tested before each read, so a limit of 2 reads and logs two objects and then drops, and
        // a limit of 0 drops without reading. An EndOfData that is itself the last object allowed
        // is still answered, because that branch returns first.
        if (dropAfter && count == *dropAfter) {
            log.Line("dropped");
            return;
        }
        std::shared_ptr<Subclassable> object;
        // Exceptions from the read are not handled here. They leave Serve, and Run decides whether
        // they end the program or only this session.
        Subclassable_Detail::serialize(connection.Input(), object);
        ++count;
        // Logged before any answer goes out, so a client that has its answer can count on finding
        // all its objects in the log.
        log.Line(Describe(*object));
        if (dynamic_cast<EndOfData*>(object.get()) != nullptr) {
            connection.Output().pack(&answer, sizeof answer);
            // Depends only on whether the variable is set, not on the answer: a reason is sent
            // after an answer of 0 too, and an empty one is still sent as a string. A client that
            // does not expect it would find extra bytes after the word.
            if (reason) {
                // reason is const, so serialize gets a modifiable copy.
                std::string text = *reason;
                serialize(connection.Output(), text);
            }
            // The flush comes before the log line, so "answered" is written only once the flush
            // has returned without throwing.
            connection.Flush();
            log.Line("answered " + std::to_string(answer));
            return;
        }
    }
}

int Run(int argc, char** argv) {
    // The signals are blocked before any thread starts, because a new thread inherits the mask and
    // sigwait needs its signals blocked. From here on a stop signal stays pending instead of
    // killing the process, and one that arrives while the start gate is closed is taken by the
    // stopper later.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    // An ignored SIGTERM is also left out of the set, so sigwait can only return for SIGINT.
    if (NumberFromEnvironment("KORVANE_FAKE_IGNORE_TERM").value_or(0) == 1)
        ::signal(SIGTERM, SIG_IGN);
    else
        sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Log log;
    std::string arguments = "argv";
    for (int i = 0; i < argc; ++i)
        arguments += std::string("\t") + argv[i];
    // Written before parsing and before the early exits, so a test sees the arguments even of a
    // run that fails or stops at once.
    log.Line(arguments);
    log.Line("pid " + std::to_string(::getpid()));
    const Options options = ParseOptions(argc, argv);
    if (NumberFromEnvironment("KORVANE_FAKE_EXIT_AT_ONCE").value_or(0) == 1)
        return 0;
    // The main thread takes the signal itself here, as neither the connection nor the stopper
    // exists yet.
    if (NumberFromEnvironment("KORVANE_FAKE_NEVER_LISTEN").value_or(0) == 1) {
        log.Line("not listening");
        int signal = 0;
        sigwait(&stopSignals, &signal);
        log.Line("stopped");
        return 0;
    }
    const bool exitsWithClient =
        NumberFromEnvironment("KORVANE_FAKE_EXIT_WITH_CLIENT").value_or(0) == 1;
    if (const char* gate = std::getenv("KORVANE_FAKE_START_GATE")) {
        // Opening a FIFO for reading blocks until the test opens it for writing.
        std::ifstream opened(gate);
        char byte = 0;
        // get() reads one byte of any value, whitespace included. It fails when the writer closes
        // without writing and also when the gate could not be opened; both give exit code 3.
        if (!opened.get(byte)) {
            log.Line(std::string("start gate closed without a byte: ") + gate);
            return 3;
        }
    }
    const auto answer =
        static_cast<std::uint32_t>(NumberFromEnvironment("KORVANE_FAKE_ANSWER").value_or(0));
    const auto dropAfter = NumberFromEnvironment("KORVANE_FAKE_DROP_AFTER");
    std::optional<std::string> reason;
    if (const char* text = std::getenv("KORVANE_FAKE_REASON"))
        reason = text;

    CancelSignal cancel;
    // Built before the stopper thread starts: if the constructor throws, no joinable thread is
    // left behind and main can report the error.
    NamedPipeIO connection(true, cancel, options.instanceName, options.interfacePath, 4096);
    // Waits for a single stop signal and passes it on through cancel, which the connection was
    // also given. It holds references to locals of Run, so it has to be joined before Run returns.
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        cancel();
    });
    log.Line("listening");
    for (;;) {
        try {
            // A false result and a UserCancelledException both mean stop. Other exceptions cost
            // only this client, and the loop goes back to waiting.
            if (!connection.WaitForConnection())
                break;
        } catch (const UserCancelledException&) {
            break;
        } catch (const std::exception& error) {
            // A probe for a running server leaves before its handshake word.
            log.Line(std::string("no session: ") + error.what());
            // Drops the failed client before the next wait. The continue also skips the
            // exitsWithClient check, so a probe does not count as the first client.
            connection.DisconnectFromClient();
            continue;
        }
        log.Line("connected");
        try {
            Serve(connection, log, answer, reason, dropAfter);
        } catch (const UserCancelledException&) {
            break;
        } catch (const std::exception& error) {
            log.Line(std::string("lost ") + error.what());
        }
        // Reached whether the session was answered, dropped or lost, so the next WaitForConnection
        // starts without the old client.
        connection.DisconnectFromClient();
        // std::_Exit runs no destructors, so the still joinable stopper cannot terminate the
        // program, and no log line is lost because Line flushes each one.
        if (exitsWithClient) {
            log.Line("client gone");
            // The stopper waits for a signal; the process ends without it.
            std::_Exit(0);
        }
    }
    // Only a stop signal ends the loop, so the stopper is done.
    stopper.join();
    log.Line("stopped");
    return 0;
}

} // namespace

// Exit codes: 0 for a normal end, 2 for an exception, 3 for a start gate that gave no byte. The
// error text goes to standard error, not to the log.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "Korvane (fake): " << error.what() << '\n';
        return 2;
    }
}
