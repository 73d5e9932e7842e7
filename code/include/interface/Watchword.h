#pragma once

#include "interface/StreamErrors.h"

#include <boost/throw_exception.hpp>

#include <cstdint>

namespace Vorel::Interface {

// The word that opens every connection: the client writes it before any object, the server
// checks it before reading one. Writing passes the word through unchanged, so only a reader
// can see a mismatch.
template <int N> class Watchword {
public:
    template <class Stream> void serialize(Stream& stream) {
        std::int32_t word = N;
        stream.pack(&word, sizeof word);
        if (word != N)
            BOOST_THROW_EXCEPTION(WatchwordMismatch(word, N));
    }
};

} // namespace Vorel::Interface
