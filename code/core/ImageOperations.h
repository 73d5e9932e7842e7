#pragma once

#include "core/Pixel.h"

class Image;

namespace Vorel {

// Counts the pixels whose mean absolute channel difference exceeds the tolerance and averages
// their differences. Images of different sizes give a mean error of 1 and leave the count.
void CompareImages(const Image& a, const Image& b, float tolerance, unsigned& count,
                   float& meanError);

// Copies the source pixels inside the region to the same place in the destination. Only the
// part inside both images is copied. A coordinate beyond 32 bits throws
// boost::numeric::positive_overflow.
void ImageCopy(Image& destination, const Image& source, const Pixel::Region& region);

// Pastes the part of a partial render that its "Region" metadata names.
void Stitch(Image& destination, const Image& source);

} // namespace Vorel
