#pragma once

// The plug-in's side of a session, and the small scenes the application's tests send.

#include "core/Colour.h"
#include "core/Vector.h"
#include "interface/CancelSignal.h"
#include "interface/NamedPipeIO.h"
#include "interface/ProtocolObjects.h"
#include "interface/Serialize.h"
#include "interface/StreamErrors.h"
#include "interface/VorelInput.h"
#include "interface/VorelOutput.h"

#include "../interface/BackgroundScene.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Vorel::Testing::Sessions {

using Object = std::shared_ptr<Interface::Subclassable>;
namespace I = Interface;

// The plug-in's side of one connection, made with the real client transport.
class PluginClient {
public:
    explicit PluginClient(const std::string& folder)
        : pipe_(false, cancel_, L"t", std::wstring(folder.begin(), folder.end()), 4096) {}

    void Send(std::vector<Object> objects) {
        for (Object& object : objects)
            Interface::Subclassable_Detail::serialize(pipe_.Output(), object);
        pipe_.Flush();
    }

    // The words the renderer answered with before it closed the connection. A word other than
    // 0 is followed by the renderer's reason, kept in Reasons().
    std::vector<std::int32_t> Answers() {
        std::vector<std::int32_t> answers;
        try {
            for (;;) {
                std::int32_t word = -1;
                pipe_.Input().pack(&word, sizeof word);
                answers.push_back(word);
                if (word != 0) {
                    std::string reason;
                    serialize(pipe_.Input(), reason);
                    reasons_.push_back(reason);
                }
            }
        } catch (const VorelIOException&) {
        }
        return answers;
    }
    const std::vector<std::string>& Reasons() const { return reasons_; }

private:
    CancelSignal cancel_;
    NamedPipeIO pipe_;
    std::vector<std::string> reasons_;
};

// A whole session: handshake, the objects, EndOfData, then the renderer's answer.
inline std::vector<std::int32_t> Session(const std::string& folder, std::vector<Object> objects) {
    PluginClient client(folder);
    objects.push_back(std::make_shared<I::EndOfData>());
    client.Send(std::move(objects));
    return client.Answers();
}

template <class T> Object Make(const T& value) {
    return std::make_shared<T>(value);
}

// A camera looking into an empty scene: every pixel sees the background colour. Samples are
// not kept between passes, so however many a pixel takes, memory stays put.
inline std::vector<Object> BackgroundScene(const Colour& colour, unsigned width = 16,
                                           unsigned height = 12, float minSamples = 1) {
    I::TraceOptions trace;
    trace.minSamples = minSamples;
    trace.maxSamples = std::max(minSamples, 2.0f);
    trace.interactiveRendering = false;
    trace.rendererMode = false;
    return KorvaneTest::BackgroundScene(colour, width, height, trace, 0x10000);
}

inline I::SaveImageAs SaveTo(const std::string& path, bool exitAfterSave) {
    I::SaveImageAs save;
    save.path = std::wstring(path.begin(), path.end());
    save.exitAfterSave = exitAfterSave;
    save.continueRendering = true;
    return save;
}

inline std::vector<Object> operator+(std::vector<Object> a, const std::vector<Object>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace Vorel::Testing::Sessions
