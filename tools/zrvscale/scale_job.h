#pragma once
// One file's whole road in its worker: read (a file, or standard input for "-"), reserve memory,
// turn the pixels as the EXIF orientation says, scale through the plug-in (colour and, when kept,
// transparency), bring the metadata up to date, write beside the output and rename into place (or
// to standard output for "-").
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
    EncodeSettings encode;
    bool strip = false;
    bool autoOrient = true;
    bool noClobber = false;  // an output that exists by the time it is written fails the job
    std::uint64_t maxPixels = 268435456;
};

// What a reader holds beside the pixels it gives, in bytes a source pixel, by the file's first
// segments: a progressive JPEG's reader keeps the coefficients of every block (up to 6), a
// sequential one's a few rows of blocks (1 covers them), PNG and PNM readers a few rows (0).
std::uint64_t readerBytesPerPixel(const std::uint8_t* file, std::size_t size);

// How a job's pixels go: decoded straight into the source picture; decoded into whole images
// first (alpha, whatever the road asked, or an orientation to apply); or written out unscaled (a
// shrink-only size the picture already fits).
enum class JobRoad { intoPicture, throughPixels, unscaled };

// What a job holds at its peak, the largest of what its phases hold at once: into the picture,
// the file and the source picture, then the source picture, the engine's window of rows and the
// target picture, then the target picture and the encoded file; through pixels, the decoded pixels
// and the planes' whole images (see alpha.h) as well. The metadata carried is held throughout.
// readerBytesPerPixel by default covers any reader.
std::uint64_t estimateJobMemory(std::uint64_t fileBytes, std::int32_t sourceWidth, std::int32_t sourceHeight,
                                int channels, std::int32_t targetWidth, std::int32_t targetHeight,
                                std::uint64_t readerBytesPerPixel = 6, std::uint64_t metadataBytes = 0,
                                JobRoad road = JobRoad::intoPicture);

bool scaleFile(const ScaleJob& job, const ScaleSettings& settings, const LoadedPlugin& plugin, WorkerChannel& channel,
               std::string& error);

}  // namespace zrvscale
