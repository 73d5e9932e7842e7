#pragma once

#include "core/Pixel.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Vorel {

// The renderer's parsed command line. One instance per process, parsed on the first call of
// GetCommandLineResults; callers work on copies.
struct CommandLineResults {
    bool pixelInfo = false;
    bool fps = false;
    std::uint32_t sampleMemoryMB = 0;
    bool logSamples = false;
    std::optional<Pixel::Region> region;
    std::optional<Pixel::Position> bucketSize;
    std::optional<unsigned long> bucketOverlap;
    std::optional<bool> alwaysRetrace;
    std::optional<std::uint32_t> seed;
    bool importanceTest = false;
    bool disableSkySpecular = false;
    std::string instanceName;
    bool noUI = false;
    std::string commandLine;
    bool banding = false;
    bool diagnostics = false;
    bool elements = false;
    std::optional<std::string> interfacePath;
    std::optional<std::string> skyVisualisationPath;
    bool clearCaches = false;
};

// True when the desktop added its own arguments; then no option is processed for the run.
bool CheckForMacSpecificCommandLineArguments(int argc, char** argv);

// Parses on the first call only; the launch line is rebuilt on every call. An option error
// ends the process with status 1, and --help with status 0 after printing the option table.
CommandLineResults& GetCommandLineResults(int argc, char** argv);
CommandLineResults& GetCommandLineResultsW(int argc, wchar_t** argv);

// Copies the options into the process-wide state; flags are only ever set, never cleared.
void ApplyCommandLineOptionsGlobal(const CommandLineResults& results);

// "x0,y0,x1,y1" and "XxY" style texts: unsigned numbers, one non-blank separator between them.
// std::nullopt when the text is not exactly that.
std::optional<Pixel::Region> ParseRegionText(const std::string& text);
std::optional<Pixel::Position> ParsePositionText(const std::string& text);

} // namespace Vorel
