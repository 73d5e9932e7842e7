#pragma once

#include <memory>

namespace Vorel {

struct CommandLineResults;

// The renderer's whole program: options, log, then the headless road or the window.
// Returns the process's exit status.
int KorvaneEntry(int argc, char** argv);

// The headless road: the render and server threads until the server ends or a SIGTERM or
// SIGINT arrives. Returns the exit status.
int StartRenderThread(int argc, char** argv);

// A fresh copy of the command line's options for the render worker; none on a desktop launch,
// whose arguments would not parse.
std::unique_ptr<CommandLineResults> RenderOptions(int argc, char** argv);

// The window road.
int KorvaneMain(int argc, char** argv);

} // namespace Vorel
