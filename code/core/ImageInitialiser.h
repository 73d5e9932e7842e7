#pragma once

namespace Vorel {
namespace ImageWrapper {

// Every translation unit that uses images holds one, so FreeImage is initialised before any
// static of that unit decodes a file and shut down after the last user is gone.
class ImageInitialiser {
public:
    ImageInitialiser();
    ~ImageInitialiser();
    ImageInitialiser(const ImageInitialiser&) = delete;
    ImageInitialiser& operator=(const ImageInitialiser&) = delete;

    static int count;
};

static ImageInitialiser imageInitialiser;

} // namespace ImageWrapper
} // namespace Vorel
