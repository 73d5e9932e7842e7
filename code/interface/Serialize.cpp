/*
 * Writes and reads bools and strings through the streams' pack calls. A bool travels as one byte,
 * a string as a 64-bit length followed by its characters without a terminator. Narrow and wide
 * strings share one template per direction, and the two must keep the same layout.
 */
#include "interface/Serialize.h"

namespace Vorel {
namespace {

template <class Char> void WriteString(VorelOutput& out, const std::basic_string<Char>& value) {
    static_assert(sizeof(Char) == 1 || sizeof(Char) == 4, "characters travel as 1 or 4 bytes");
    // The length counts characters, not bytes: a wide string of 2 characters writes 2, then 8
    // bytes.
    std::uint64_t length = value.size();
    out.pack(&length, sizeof length);
    if (!value.empty())
        out.pack(value.data(), value.size() * sizeof(Char));
}

// Characters are read into a fresh string that never holds more than one chunk beyond twice the
// characters known to exist (read, or waiting in the input), so a length that lies costs little.
template <class Char> void ReadString(VorelInput& in, std::basic_string<Char>& value) {
    static_assert(sizeof(Char) == 1 || sizeof(Char) == 4, "characters travel as 1 or 4 bytes");
    std::uint64_t length = 0;
    in.pack(&length, sizeof length);
    const std::size_t count = CheckedStringLength<std::size_t>(length);
    std::basic_string<Char> result;
    if (count > result.max_size())
        throw std::length_error("basic_string: length " + std::to_string(length) +
                                " exceeds the maximum size");
    const std::size_t chunk = ReadChunkBytes / sizeof(Char);
    std::size_t done = 0;
    while (done < count) {
        const std::size_t known =
            done + std::min(count - done, in.BytesAvailable() / sizeof(Char));
        // With a chunk of 100, a count of 1000 and nothing reported as waiting, the rounds end at
        // 100, 300, 700 and 1000. The chunk lets the first round advance when nothing is known
        // yet.
        const std::size_t allowed = std::min(count, chunk + 2 * known);
        result.reserve(allowed);
        result.resize(allowed);
        in.pack(&result[done], (allowed - done) * sizeof(Char));
        done = allowed;
    }
    // Swapping last means that an exception during reading leaves value untouched; a length of 0
    // skips the loop and empties it.
    value.swap(result);
}

} // namespace

static_assert(sizeof(wchar_t) == 4, "wide strings travel as UTF-32 code units");

void serialize(VorelOutput& out, bool& value) {
    std::uint8_t byte = value ? 1 : 0;
    out.pack(&byte, sizeof byte);
}

void serialize(VorelInput& in, bool& value) {
    std::uint8_t byte = 0;
    in.pack(&byte, sizeof byte);
    // Any nonzero byte reads as true, though the writer produces only 0 or 1.
    value = byte != 0;
}

void serialize(VorelOutput& out, std::string& value) {
    WriteString(out, value);
}
void serialize(VorelInput& in, std::string& value) {
    ReadString(in, value);
}
void serialize(VorelOutput& out, std::wstring& value) {
    WriteString(out, value);
}
void serialize(VorelInput& in, std::wstring& value) {
    ReadString(in, value);
}

} // namespace Vorel
