#pragma once

#include "plugin/ProgressTask.h"
#include "plugin/RubyExporterTemplate.h"

#include <sys/types.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace KorvaneRubyExtension {

// The renderer this plug-in started ended before it accepted the connection.
class RendererExited : public std::runtime_error {
public:
    explicit RendererExited(int status);
    int status() const { return status_; }

private:
    int status_;
};

// Starts the renderer unless one already serves the folder, and returns its pid. The arguments
// are an array: "--interface-path" and the folder when one is given, and "--noui" when there is
// no display to open a window on (the connect would otherwise wait for ever).
std::optional<pid_t> LaunchKorvaneIfRequired(const std::optional<std::wstring>& interfaceFolder);

// The task that KorvaneInitialise runs: launch when needed, then connect. While it connects, a
// watcher reaps the renderer it launched; if that ends first, the connect is cancelled and Run
// throws RendererExited instead of waiting for ever.
class ConnectionOpener : public Vorel::IProgressTask {
public:
    ConnectionOpener(RubyExporter& exporter, std::optional<std::wstring> interfaceFolder);
    void Run(const std::function<void(int)>& progress) override;
    void InternalCancel() override;
    bool launched() const { return launched_; }

    struct LaunchWatch;

private:
    RubyExporter& exporter_;
    const std::optional<std::wstring> interfaceFolder_;
    bool launched_ = false;
};

} // namespace KorvaneRubyExtension
