#pragma once

#include <cstddef>

namespace Vorel {

// Whether an OpenEXR file is whole: its headers end inside it, it names how many chunks each
// part has, and every chunk its offset tables point at lies inside it. Files that fail are never
// handed to FreeImage: its stream gives the OpenEXR reader no end-of-file signal, so the reader
// loops for ever on a file cut short in its headers or offset tables, and on a table it
// distrusts it rescans the chunks until an end of file that never comes.
//
// The layout is OpenEXR's published file layout: magic number and version field, one header
// (or, for multi-part files, several and an empty one), one offset table per part, then chunks.
bool IsWholeOpenExr(const unsigned char* bytes, std::size_t size);

} // namespace Vorel
