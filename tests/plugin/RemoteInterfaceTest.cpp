// The remote interface against an in-process server: the send filter by what the server reads,
// and the listener's report of each way a session can end.
#include "plugin/RemoteInterface.h"

#include "interface/CancelSignal.h"
#include "interface/NamedPipeIO.h"
#include "interface/ProtocolObjects.h"
#include "interface/Serialize.h"
#include "interface/VorelInput.h"
#include "interface/VorelOutput.h"
#include "plugin/RemoteInterfaceClient.h"
#include "../interface/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Vorel;
using namespace Vorel::Interface;

using Vorel::Testing::TempFolder;

class RecordingClient : public RemoteInterfaceClient {
public:
    void Done(bool endedNormally) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(endedNormally);
        }
        changed_.notify_all();
    }
    // The first report; the listener makes it once.
    bool WaitForDone() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !calls_.empty(); });
        return calls_.front();
    }
    std::vector<bool> Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> calls_;
};

// A server that accepts one client and hands its connection to the test.
struct Session {
    TempFolder folder;
    CancelSignal serverCancel;
    CancelSignal clientCancel;
    NamedPipeIO server{true, serverCancel, L"", folder.WidePath(), 4096};
    std::future<bool> accepted = std::async(std::launch::async, [this] {
        return server.WaitForConnection();
    });
    NamedPipeIO client{false, clientCancel, L"", folder.WidePath(), 4096};
    RecordingClient owner;

    // The handshake word leaves with the client's first flush.
    Session() {
        client.Flush();
        EXPECT_TRUE(accepted.get());
    }

    std::string ReadKind() {
        std::shared_ptr<Subclassable> object;
        Subclassable_Detail::serialize(server.Input(), object);
        const std::int32_t code = object->subclass_code();
        if (auto* mesh = dynamic_cast<PolygonMesh*>(object.get()))
            return "mesh " + std::to_string(mesh->id) + " " + std::to_string(mesh->points.size());
        return "code " + std::to_string(code);
    }

    void Answer(std::uint32_t word, std::optional<std::string> reason = std::nullopt) {
        server.Output().pack(&word, sizeof word);
        if (reason)
            serialize(server.Output(), *reason);
        server.Flush();
    }
};

std::shared_ptr<PolygonMesh> Mesh(std::uint32_t id, float x) {
    auto mesh = std::make_shared<PolygonMesh>();
    mesh->id = id;
    mesh->points.assign({Point(x, 0, 0), Point(0, 1, 0), Point(0, 0, 1)});
    mesh->faces.assign({PolygonMesh::Face(0, 1, 2)});
    return mesh;
}

TEST(RemoteInterface, SendsAnUnchangedMeshOnceUnderTheSameIdUntilDeletedOrCleared) {
    Session session;
    {
        RemoteInterface remote(session.client, session.owner);
        remote.Accept(Mesh(7, 1));
        remote.Accept(Mesh(7, 1));  // same id, same content: dropped
        remote.Accept(Mesh(8, 1));  // same content, new id: written
        remote.Accept(Mesh(7, 2));  // changed: written
        remote.Accept(Mesh(7, 2));
        auto deleteNode = std::make_shared<DeleteNode>();
        deleteNode->nodeId = 7;
        remote.Accept(deleteNode);
        remote.Accept(Mesh(7, 2));  // forgotten by the delete
        remote.Accept(std::make_shared<ClearScene>());
        remote.Accept(Mesh(8, 1));  // forgotten by the clear
        remote.Accept(nullptr);
        remote.Accept(std::make_shared<EndOfData>());
        remote.Flush();
        const std::vector<std::string> expected = {"mesh 7 3", "mesh 8 3", "mesh 7 3",
                                                   "code 30",  "mesh 7 3", "code 19",
                                                   "mesh 8 3", "code 33"};
        std::vector<std::string> read;
        for (std::size_t i = 0; i < expected.size(); ++i)
            read.push_back(session.ReadKind());
        EXPECT_EQ(read, expected);
        session.Answer(0);
        EXPECT_TRUE(session.owner.WaitForDone());
    }
    EXPECT_EQ(session.owner.Calls(), std::vector<bool>{true}) << "one report, not two";
}

// The owner hears at once whether the session ended normally; a script that waits learns why
// not: the reason after the word, else the word, else the lost connection.
TEST(RemoteInterface, ReportsHowTheSessionEnded) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> answer;  // none: the server drops the client
        std::optional<std::string> reason;
        bool endedNormally;
        std::optional<std::string> failure;
    };
    const Case cases[] = {
        {"the zero answer", 0u, std::nullopt, true, std::nullopt},
        {"a failure with its reason", 1u, "Failed to save image to file: a.webp", false,
         "Failed to save image to file: a.webp"},
        {"any other answer", 5u, std::nullopt, false, "Korvane answered the session with 5"},
        {"a dropped connection", std::nullopt, std::nullopt, false,
         "The connection to Korvane was lost before it answered"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session;
        RemoteInterface remote(session.client, session.owner);
        if (c.answer) {
            session.Answer(*c.answer, c.reason);
            EXPECT_EQ(session.owner.WaitForDone(), c.endedNormally);
        }
        // The renderer closes the connection after its answer.
        session.server.DisconnectFromClient();
        EXPECT_EQ(session.owner.WaitForDone(), c.endedNormally);
        EXPECT_EQ(remote.WaitForAnswer(), c.failure);
    }
}

TEST(RemoteInterface, DestroyedWhileTheListenerWaitsReportsOnceBeforeItReturns) {
    Session session;
    {
        RemoteInterface remote(session.client, session.owner);
    }
    EXPECT_EQ(session.owner.Calls().size(), 1u);
}

} // namespace
