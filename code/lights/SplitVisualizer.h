#pragma once

#include "core/Colour.h"

#include <string>
#include <vector>

namespace Vorel {

class ImageSplitter;

// Debug images of the environment sampler (the skyvis option): how the map was cut into regions,
// what the regions carry and where the samples went. Each returns whether the file was saved.
namespace SplitVisualizer {

// The map with the region outlines and split points in red.
bool VisualizeSplit(const std::string& path, const ImageSplitter& splitter);
// Each region filled with its intensity, average colour, normalised spread or contrast.
bool VisualizeSplitIntensities(const std::string& path, const ImageSplitter& splitter);
bool VisualizeSplitAverageColour(const std::string& path, const ImageSplitter& splitter);
bool VisualizeSplitVariance(const std::string& path, const ImageSplitter& splitter);
bool VisualizeSplitContrast(const std::string& path, const ImageSplitter& splitter);
// The latitude-weighted luminance the regions were cut by.
bool VisualizeGreyScale(const std::string& path, const ImageSplitter& splitter);
// The summed colours of the samples taken, width by height row-major.
bool VisualizeSamplesTaken(const std::string& path, const std::vector<Colour>& samples,
                           int width, int height);

} // namespace SplitVisualizer
} // namespace Vorel
