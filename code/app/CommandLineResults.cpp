/*
 * Turns the launch arguments into one process-wide CommandLineResults and copies that into the
 * render settings and global state. GetCommandLineResultsW converts wide arguments and hands them
 * to GetCommandLineResults, whose first call runs Parse: boost::program_options fills a variables
 * map and CopyOptions moves it into the struct, reading region and bucket texts through
 * ParseNumbers. An option error travels as a po::error to the catch in Parse, which ends the
 * process. ApplyCommandLineOptionsGlobal is a separate step for the caller to run afterwards. The
 * check for desktop arguments stands apart and keeps its own process-wide flag.
 */
#include "app/CommandLineResults.h"

#include "core/FileOperations.h"
#include "core/Globals.h"
#include "core/Logstream.h"
#include "core/StringConversion.h"
#include "scene/RenderSettings.h"
#include "scene/SceneGlobals.h"

#include <boost/program_options.hpp>

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace po = boost::program_options;

namespace Vorel {

namespace {

// The flag is a function-local static handed out by reference, so what one call writes is what
// later calls in the process read.
bool& UnknownArgumentEncountered() {
    static bool encountered = false;
    return encountered;
}

// Reads count unsigned numbers separated by single non-blank characters; blanks before a number
// or a separator are skipped, and the text must be used up.
std::optional<std::vector<std::uint64_t>> ParseNumbers(const std::string& text, int count) {
    std::vector<std::uint64_t> numbers;
    std::size_t i = 0;
    const auto skipBlanks = [&] {
        // The cast is needed because isspace and isdigit are undefined for negative values, which
        // a plain char can hold for bytes above 127.
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
    };
    for (int n = 0; n < count; ++n) {
        // The separator's character is not compared with anything, so 64x32 and 64,32 both give 64
        // and 32.
        if (n > 0) {
            skipBlanks();
            if (i >= text.size())
                return std::nullopt;
            ++i;
        }
        skipBlanks();
        // A sign is not a digit, so -5 as the first number is refused here, as is a text that ends
        // after its separator, such as 64x.
        if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
            return std::nullopt;
        std::uint64_t value = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            const std::uint64_t digit = std::uint64_t(text[i] - '0');
            // Tests before multiplying that value * 10 + digit stays within 32 bits. With value
            // 429496729, digit 5 gives the limit 429496729 and passes as 4294967295, while digit 6
            // gives the limit 429496728 and is refused.
            if (value > (UINT32_MAX - digit) / 10)
                return std::nullopt;
            value = value * 10 + digit;
            ++i;
        }
        numbers.push_back(value);
    }
    // Blanks after the last number are not skipped, so a trailing blank makes the text invalid,
    // just as a fifth region number does.
    if (i != text.size())
        return std::nullopt;
    return numbers;
}

// The table serves both the parser and the help text, so an entry added here shows up in both;
// CopyOptions reads the values by the same long names. Options with implicit_value(true) may stand
// alone or carry a value, as in --banding and --banding=false.
po::options_description MakeOptionTable() {
    po::options_description table("Command-line options", 80, 40);
    // clang-format off
    table.add_options()
        ("help,?", "show this help message")
        ("samplemem", po::value<std::uint32_t>(),
         "specify the maximum number of megabytes to use for interactive samples")
        ("fps", "display frame rate")
        ("debug,d", "override output resolution to 96x54")
        ("log-samples", "prints the number of samples in the log after each render")
        ("region", po::value<std::string>(), "specify min and max positions of render region")
        ("bucket", po::value<std::string>(), "renderer plugin bucket size")
        ("overlap", po::value<unsigned long>(), "bucket rendering pixel overlap")
        ("seed", po::value<std::uint32_t>(), "seed to use for random number generators")
        ("accel", "use hardware acceleration")
        ("always-retrace", po::value<bool>()->implicit_value(true),
         "any change causes a retrace")
        ("pixelinfo,p", "enable pixel info dialog")
        ("importance-test", "enable brdf importance sampling under uniform skylights")
        ("disableskyspec", "disable skylight specular")
        ("instance-name", po::value<std::string>(),
         "name of the korvane instance. appended to IO interface name and texture cache "
         "directory.")
        ("noui", "run korvane without any user interface")
        ("banding", po::value<bool>()->implicit_value(true), "Select alternative GI technique")
        ("interface-path", po::value<std::string>(),
         "the location for the Korvane communication socket. Defaults to the user's temporary "
         "files directory.")
        ("diagnostics", po::value<bool>()->implicit_value(true), "Show diagnostics menu option")
        ("elements", po::value<bool>()->implicit_value(true), "Show elements menu option")
        ("skyvis", po::value<std::string>(),
         "Save skylight sampling visualisations to the specified path")
        ("clear-caches", po::value<bool>()->implicit_value(true),
         "clear the cache folders on launch - used for testing");
    // clang-format on
    return table;
}

// Uses the library's own bad-value error, so a text that is a valid string to the option table but
// is rejected by CopyOptions ends in the same catch in Parse as a syntax error.
[[noreturn]] void ThrowInvalid(const char* option, const std::string& text) {
    po::invalid_option_value error(text);
    error.set_option_name(option);
    throw error;
}

void CopyOptions(const po::variables_map& vm, CommandLineResults& r) {
    const auto flag = [&](const char* name) { return vm.count(name) > 0; };
    // Presence is not enough for these options: --elements=false is present yet must give false,
    // so the stored value decides.
    const auto boolean = [&](const char* name) {
        return vm.count(name) > 0 && vm[name].as<bool>();
    };
    r.pixelInfo = flag("pixelinfo");
    r.fps = flag("fps");
    if (flag("samplemem"))
        r.sampleMemoryMB = vm["samplemem"].as<std::uint32_t>();
    r.logSamples = flag("log-samples");
    if (flag("region")) {
        const std::string text = vm["region"].as<std::string>();
        r.region = ParseRegionText(text);
        if (!r.region)
            ThrowInvalid("--region", text);
    }
    if (flag("bucket")) {
        const std::string text = vm["bucket"].as<std::string>();
        r.bucketSize = ParsePositionText(text);
        // A tile without area dices the image into nothing, and a tiled render saves black.
        if (!r.bucketSize || r.bucketSize->x == 0 || r.bucketSize->y == 0)
            ThrowInvalid("--bucket", text);
    }
    if (flag("overlap"))
        r.bucketOverlap = vm["overlap"].as<unsigned long>();
    // Stays an optional because false has a meaning of its own: --always-retrace=false overrides
    // the setting with false, whereas leaving the option out applies no override.
    if (flag("always-retrace"))
        r.alwaysRetrace = vm["always-retrace"].as<bool>();
    if (flag("seed"))
        r.seed = vm["seed"].as<std::uint32_t>();
    r.importanceTest = flag("importance-test");
    r.disableSkySpecular = flag("disableskyspec");
    if (flag("instance-name"))
        r.instanceName = vm["instance-name"].as<std::string>();
    r.noUI = flag("noui");
    r.banding = boolean("banding");
    r.diagnostics = boolean("diagnostics");
    r.elements = boolean("elements");
    if (flag("interface-path"))
        r.interfacePath = vm["interface-path"].as<std::string>();
    if (flag("skyvis"))
        r.skyVisualisationPath = vm["skyvis"].as<std::string>();
    r.clearCaches = boolean("clear-caches");
}

void Parse(const std::vector<const char*>& arguments, CommandLineResults& results) {
    // Later calls return with the struct as the first call filled it, even if their arguments
    // differ.
    static bool parsed = false;
    if (parsed)
        return;
    parsed = true;
    const po::options_description table = MakeOptionTable();
    po::variables_map vm;
    try {
        // The plug-in's launch list begins with an empty argument, which the parser would refuse
        // as a positional one: empty positional arguments are collected and ignored, any other
        // is an error.
        po::options_description hidden;
        // Kept in a second description so that it is parsed but stays out of the help output,
        // which prints table alone. The -1 below lets it take an unlimited number of positional
        // arguments.
        hidden.add_options()("ignored", po::value<std::vector<std::string>>());
        po::options_description all;
        all.add(table).add(hidden);
        po::positional_options_description positional;
        positional.add("ignored", -1);
        // This constructor skips the first element as the program name, so arguments must still
        // contain argv[0].
        po::store(po::command_line_parser(int(arguments.size()), arguments.data())
                      .options(all)
                      .positional(positional)
                      .run(),
                  vm);
        if (vm.count("ignored")) {
            for (const std::string& argument : vm["ignored"].as<std::vector<std::string>>())
                if (!argument.empty())
                    throw po::error("unexpected argument '" + argument + "'");
        }
        po::notify(vm);
        // Help is handled before CopyOptions, so --help together with a malformed --region still
        // prints the table and exits with 0. A syntax error is thrown earlier, by the parser, and
        // wins over help.
        if (vm.count("help")) {
            std::cout << table << std::endl;
            std::exit(0);
        }
        CopyOptions(vm, results);
    } catch (const po::error& e) {
        Logstream::Out() << e.what() << std::endl;
        std::cerr << e.what() << std::endl;
        std::exit(1);
    }
}

} // namespace

// The numbers reach the constructor in the order typed: 10,20,110,70 gives Region(10, 20, 110,
// 70).
std::optional<Pixel::Region> ParseRegionText(const std::string& text) {
    const auto n = ParseNumbers(text, 4);
    if (!n)
        return std::nullopt;
    return Pixel::Region((*n)[0], (*n)[1], (*n)[2], (*n)[3]);
}

// Zero is accepted here; the bucket option tests for it separately, so another caller that cannot
// use a zero needs its own test.
std::optional<Pixel::Position> ParsePositionText(const std::string& text) {
    const auto n = ParseNumbers(text, 2);
    if (!n)
        return std::nullopt;
    return Pixel::Position((*n)[0], (*n)[1]);
}

// A hit is remembered: once an argument has matched, later calls return true without looking at
// theirs.
bool CheckForMacSpecificCommandLineArguments(int argc, char** argv) {
    bool& encountered = UnknownArgumentEncountered();
    if (encountered)
        return true;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Both are prefix tests, so a match may carry a suffix, as in -psn_0_1234. The pixel info
        // switch -p is too short to match. The scan goes on after a hit so that each match is
        // logged.
        if (argument.compare(0, 4, "-psn") == 0 || argument.rfind("-NSShowAllViews", 0) == 0) {
            Logstream::Out() << "Unknown command line argument: " << argument << std::endl;
            encountered = true;
        }
    }
    return encountered;
}

CommandLineResults& GetCommandLineResults(int argc, char** argv) {
    static CommandLineResults results;
    std::string line = "Korvane launched with command-line:";
    std::vector<const char*> arguments;
    for (int i = 0; i < argc; ++i) {
        line += ' ';
        line += argv[i];
        arguments.push_back(argv[i]);
    }
    Parse(arguments, results);
    results.commandLine = line + "\n";
    return results;
}

CommandLineResults& GetCommandLineResultsW(int argc, wchar_t** argv) {
    std::vector<std::string> copies;
    copies.reserve(std::size_t(argc));
    for (int i = 0; i < argc; ++i)
        copies.push_back(ToNativeLocaleString(argv[i]));
    // Collected once copies is complete, since a growing vector may move short strings and leave
    // pointers to them dangling. The strings must outlive the call below, which reads through
    // these pointers.
    std::vector<char*> pointers;
    for (std::string& copy : copies)
        pointers.push_back(copy.data());
    return GetCommandLineResults(argc, pointers.data());
}

void ApplyCommandLineOptionsGlobal(const CommandLineResults& r) {
    RenderSettings& settings = Globals::GetRenderSettings();
    if (r.region)
        settings.SetRegion(*r.region);
    if (r.bucketSize)
        settings.SetBucketSize(*r.bucketSize);
    if (r.bucketOverlap)
        settings.SetBucketOverlap(*r.bucketOverlap);
    if (r.alwaysRetrace)
        settings.SetAlwaysRetraceOverride(*r.alwaysRetrace);
    if (r.seed)
        Globals::randomSeed = *r.seed;
    if (r.importanceTest)
        Globals::importanceSampleBRDF = true;
    if (r.disableSkySpecular)
        Globals::disableSkylightSpecular = true;
    if (!r.instanceName.empty())
        Globals::instanceName.assign(r.instanceName.begin(), r.instanceName.end());
    if (r.noUI)
        Globals::uiDisabled = true;
    if (r.pixelInfo)
        Globals::pixelInfoMenuPresent = true;
    // These three are assigned without a test, so a launch without the option writes false here.
    Globals::giBanding = r.banding;
    Globals::showDiagnostics = r.diagnostics;
    Globals::showElements = r.elements;
    if (r.interfacePath)
        Globals::interfacePath = ToWideStringFromUTF8String(*r.interfacePath);
    if (r.skyVisualisationPath)
        Globals::SetSkylightVisualisationPath(*r.skyVisualisationPath);
    // Must follow the instance name assignment above: it passes that global on, and earlier it
    // would pass the name from before the option took effect.
    if (r.clearCaches)
        ClearCache(Globals::instanceName);
}

} // namespace Vorel
