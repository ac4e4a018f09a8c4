#pragma once
// One file's whole road in its worker: read, reserve memory, scale through the plug-in (colour and,
// when kept, transparency), write beside the output and rename into place.
#include <cstdint>
#include <string>

#include "batch.h"
#include "image_files.h"
#include "options.h"
#include "plugin_host.h"
#include "size_request.h"

namespace zrvscale {

struct ScaleJob {
    std::string input;
    std::string output;
    FileFormat format = FileFormat::png;
};

struct ScaleSettings {
    int mode = 3;
    SizeRequest size;
    AlphaMode alpha = AlphaMode::keep;
    Colour background;
    int quality = 90;
    bool strip = false;
    std::uint64_t maxPixels = 268435456;
};

// What a job holds at its peak: the file, the decoder's buffers, the decoded source and its RGB
// copies, the source picture, the engine's intermediate (24 bytes a cell, target width x source
// height) and target, and the result on its way to the encoded file.
std::uint64_t estimateJobMemory(std::uint64_t fileBytes, std::int32_t sourceWidth, std::int32_t sourceHeight,
                                int channels, std::int32_t targetWidth, std::int32_t targetHeight);

bool scaleFile(const ScaleJob& job, const ScaleSettings& settings, const LoadedPlugin& plugin,
               WorkerChannel& channel, std::string& error);

}  // namespace zrvscale
