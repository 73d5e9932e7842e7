/*
 * Checks the writer that takes blocks of colours from the test and puts them into a file on a
 * thread of its own. The tests append blocks, finish the writer explicitly or through its
 * destructor, and only then read the file back.
 */
#include "maps/WriteBuffer.h"

#include "core/Colour.h"
#include "core/Colour8.h"

#include "TextureTestSupport.h"

#include <system_error>

namespace {

using namespace Vorel;
using namespace KorvaneTest;

// One block holds 4096 texels of four bytes each, 16384 bytes.
constexpr std::uint32_t BlockBytes = 4096 * 4;

class WriteBuffer : public TextureFolderTest {
protected:
    fs::path EmptyFile(const std::string& name) {
        // Creates the file before the writer is given its path.
        std::ofstream(Path(name)).flush();
        return Path(name);
    }
};

TEST_F(WriteBuffer, OneBlockIsWrittenOnce) {
    const fs::path path = EmptyFile("one.tcf");
    {
        ThreadedWriteBuffer<Colour8> writer(150u << 20, path.string());
        writer.AppendBuffer(std::vector<Colour8>(4096, Colour8(0x01020304u)));
        writer.FinishUp();
        // The second call must add nothing; the size check below would show a repeated block.
        writer.FinishUp();
    }
    const std::string bytes = ReadAll(path);
    ASSERT_EQ(bytes.size(), BlockBytes);
    EXPECT_EQ(ReadAt<std::uint32_t>(bytes, 0), 0x01020304u);
    EXPECT_EQ(ReadAt<std::uint32_t>(bytes, BlockBytes - 4), 0x01020304u);
}

TEST_F(WriteBuffer, ManyBlocksThroughASmallBufferArriveInOrder) {
    const fs::path path = EmptyFile("many.tcf");
    {
        // The destructor finishes a writer that was not finished.
        ThreadedWriteBuffer<Colour8> writer(3 * BlockBytes, path.string());
        // The buffer holds three blocks and 200 are sent, so its space is reused many times. Each
        // block carries its own index, which reveals a lost or swapped one.
        for (std::uint32_t i = 0; i < 200; ++i)
            writer.AppendBuffer(std::vector<Colour8>(4096, Colour8(i)));
    }
    const std::string bytes = ReadAll(path);
    ASSERT_EQ(bytes.size(), 200u * BlockBytes);
    for (std::uint32_t i = 0; i < 200; ++i) {
        ASSERT_EQ(ReadAt<std::uint32_t>(bytes, i * BlockBytes), i);
        ASSERT_EQ(ReadAt<std::uint32_t>(bytes, (i + 1) * BlockBytes - 4), i);
    }
}

TEST_F(WriteBuffer, AFailedWriteReachesTheProducerOnce) {
    // Every write to /dev/full fails with "no space left".
    int failures = 0;
    {
        ThreadedWriteBuffer<Colour> writer(BlockBytes, "/dev/full");
        // The write happens on another thread, so the error may surface at any later append or at
        // the finish. Both loops therefore catch it and share one counter.
        for (int i = 0; i < 20; ++i) {
            try {
                writer.AppendBuffer(std::vector<Colour>(4096, Colour(float(i))));
            } catch (const std::system_error& error) {
                EXPECT_EQ(error.code().value(), ENOSPC);
                ++failures;
            }
        }
        for (int i = 0; i < 2; ++i) {
            try {
                writer.FinishUp();
            } catch (const std::system_error& error) {
                EXPECT_EQ(error.code().value(), ENOSPC);
                ++failures;
            }
        }
    }
    EXPECT_EQ(failures, 1);
}

TEST_F(WriteBuffer, AFileThatCannotBeOpenedFailsTheConstruction) {
    EXPECT_THROW(ThreadedWriteBuffer<Colour8>(BlockBytes, Path("no/such/folder.tcf").string()),
                 std::system_error);
}

} // namespace
