#include "scale_job.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "alpha.h"
#include "exif.h"
#include "jpeg_markers.h"
#include "orientation.h"
#include "platform/host/host_runtime.h"
#include "resample/contributors.h"
#include "resample/filter_table.h"
#include "resample/intermediate.h"
#include "tiff_io.h"

namespace zrvscale {
namespace {

std::string colourText(Colour colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
    return text;
}

// The largest file worth reading for images within the pixel cap: 8 bytes a pixel is beyond any
// sensible encoding of 8 or 16-bit samples, and the rest leaves room for metadata.
std::uint64_t largestUsefulFile(std::uint64_t maxPixels) {
    constexpr std::uint64_t metadataRoom = std::uint64_t{64} << 20;
    if (maxPixels > (UINT64_MAX - metadataRoom) / 8) return UINT64_MAX;  // no limit, rather than a wrapped one
    return maxPixels * 8 + metadataRoom;
}

// Expands grey to RGB (with its alpha, if any) for a format without grey; false when the format
// cannot hold the channels.
bool fitChannelsToFormat(Image& image, FileFormat format, std::string& error) {
    if (isGrey(image) && !formatHoldsGrey(format)) {
        const int from = image.channels, to = image.channels + 2;
        const std::size_t count = image.pixels.size() / static_cast<std::size_t>(from);
        std::vector<std::uint8_t> rgb(count * static_cast<std::size_t>(to));
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t* pixel = &rgb[i * to];
            pixel[0] = pixel[1] = pixel[2] = image.pixels[i * from];
            if (from == 2) pixel[3] = image.pixels[i * from + 1];
        }
        image.pixels = std::move(rgb);
        image.channels = to;
    }
    if (image.channels >= 3 && !formatHoldsColour(format)) {
        error = std::string(formatName(format)) + " holds grey only and the image has colour (use .ppm or .pnm)";
        return false;
    }
    return true;
}

}  // namespace

std::uint64_t readerBytesPerPixel(const std::uint8_t* file, std::size_t size) {
    // The TIFF reader's RGBA road holds libtiff's raster and a decoded strip: 4 bytes a pixel and
    // at most 8 more.
    if (isTiff(file, size)) return 12;
    if (size < 2 || file[0] != 0xFF || file[1] != 0xD8) return 0;
    // The frame header tells sequential from progressive; a file that cannot be followed so far is
    // taken as progressive. Sequential frames hold a few rows of blocks; progressive ones every
    // block's coefficients.
    std::uint64_t bytesPerPixel = 6;
    forEachJpegSegment(file, size, [&](const JpegSegment& segment) {
        if (!isJpegFrameMarker(segment.marker)) return true;
        bytesPerPixel = isProgressiveJpegFrame(segment.marker) ? 6 : 1;
        return false;
    });
    return bytesPerPixel;
}

std::uint64_t estimateJobMemory(std::uint64_t fileBytes, std::int32_t sourceWidth, std::int32_t sourceHeight,
                                int channels, std::int32_t targetWidth, std::int32_t targetHeight,
                                std::uint64_t readerBytesPerPixel, std::uint64_t metadataBytes, JobRoad road) {
    const std::uint64_t sourcePixels =
        static_cast<std::uint64_t>(sourceWidth) * static_cast<std::uint64_t>(sourceHeight);
    const std::uint64_t targetPixels =
        static_cast<std::uint64_t>(targetWidth) * static_cast<std::uint64_t>(targetHeight);
    // The engine's window of intermediate rows for the widest filter, whichever the job takes, and
    // its scratch: the column and the row lists.
    const std::uint64_t windowRows =
        static_cast<std::uint64_t>(zrv::windowRowsFor(sourceHeight, targetHeight, zrv::widestFilter()));
    const std::uint64_t cells = static_cast<std::uint64_t>(targetWidth) * windowRows;
    auto listBytes = [](std::int32_t sourceCount, std::int32_t targetCount) {
        const std::int32_t capacity =
            zrv::listCapacity(zrv::axisGeometry(sourceCount, targetCount, zrv::widestFilter()).halfWidth);
        return static_cast<std::uint64_t>(targetCount) *
               (static_cast<std::uint64_t>(capacity < 0 ? 0 : capacity) * 16 + 64);
    };
    const std::uint64_t scratch = listBytes(sourceWidth, targetWidth) + listBytes(sourceHeight, targetHeight);
    const std::uint64_t engine = cells * 24 + scratch;
    // A 32-bit picture's rows: 4 bytes a pixel, and their padding (at most 47 bytes a row).
    const std::uint64_t sourcePicture = sourcePixels * 4 + static_cast<std::uint64_t>(sourceHeight) * 48;
    const std::uint64_t targetPicture = targetPixels * 4 + static_cast<std::uint64_t>(targetHeight) * 48;
    const std::uint64_t reader = sourcePixels * readerBytesPerPixel;
    const std::uint64_t pixels = sourcePixels * static_cast<std::uint64_t>(channels);  // decoded as a whole image
    constexpr std::uint64_t encoderState = std::uint64_t{1} << 20;
    const bool alpha = channels == 2 || channels == 4;
    if (alpha && road == JobRoad::intoPicture) road = JobRoad::throughPixels;
    switch (road) {
        case JobRoad::intoPicture: {
            // The file let go once decoded, the source once scaled; the encoder writes at most the
            // raw samples and a byte a row. The metadata carried is held twice more while encoding:
            // the encoder's copy and the encoded file's.
            const std::uint64_t decoding = fileBytes + sourcePicture + reader + metadataBytes;
            const std::uint64_t scaling = sourcePicture + engine + targetPicture + metadataBytes;
            const std::uint64_t encoding = targetPicture + targetPixels * static_cast<std::uint64_t>(channels) +
                                           static_cast<std::uint64_t>(targetHeight) + encoderState + 3 * metadataBytes;
            return std::max({decoding, scaling, encoding});
        }
        case JobRoad::unscaled: {
            // Widened to RGB at most for the format, then encoded.
            const std::uint64_t decoding = fileBytes + pixels + reader + metadataBytes;
            const std::uint64_t encoding = 2 * pixels + sourcePixels * 4 + encoderState + 3 * metadataBytes;
            return std::max(decoding, encoding);
        }
        case JobRoad::throughPixels:
            break;
    }
    if (!alpha) {
        // A turned copy beside the pixels, then the pixels (RGB handed over, grey widened into a
        // plane), the source picture, the engine and the target; then the result's plane, the
        // image put together from it, and the encoded file.
        const std::uint64_t plane = channels == 3 ? 0 : sourcePixels * 3;
        const std::uint64_t decoding = fileBytes + pixels + reader + metadataBytes;
        const std::uint64_t turning = 2 * pixels + metadataBytes;
        const std::uint64_t scaling = pixels + plane + sourcePicture + engine + targetPicture + metadataBytes;
        const std::uint64_t encoding = targetPixels * 9 + encoderState + 3 * metadataBytes;
        return std::max({decoding, turning, scaling, encoding});
    }
    // One plane is made at a time from the source; all the planes' results are held until the
    // output is put together. Alpha adds a byte a source pixel for filling hidden colour.
    const std::uint64_t planes = channels == 2 ? 3 : 5;
    return fileBytes + sourcePixels * (channels + 3 + 1) + reader + sourcePicture + engine + targetPicture +
           targetPixels * (3 * planes + 2 * channels) + 3 * metadataBytes;
}

namespace {

// A host picture the job holds, released on every way out.
struct HeldPicture {
    HostObject object = nullptr;
    HeldPicture() = default;
    HeldPicture(const HeldPicture&) = delete;
    HeldPicture& operator=(const HeldPicture&) = delete;
    ~HeldPicture() { release(); }
    void release() {
        if (object) zrv::host::releaseObject(object);
        object = nullptr;
    }
};

PictureRows rowsOf(HostObject picture) {
    PictureRows rows;
    if (!zrv::host::worldPictureRows(picture, rows.base, rows.rowBytes)) rows = PictureRows{};
    return rows;
}

// Grey or RGB without alpha: the source was decoded into its picture; the result picture's rows
// become the image the encoder reads.
bool scaleInPictures(const ScaleJob& job, const ScaleSettings& settings, const LoadedPlugin& plugin,
                     HeldPicture& source, std::int32_t targetWidth, std::int32_t targetHeight, HeldPicture& scaled,
                     Image& image, std::string& error) {
    if (!scalePicture(plugin, source.object, settings.mode, targetWidth, targetHeight, scaled.object, error)) {
        return false;
    }
    source.release();
    image.width = targetWidth;
    image.height = targetHeight;
    image.picture = rowsOf(scaled.object);
    if (image.picture.base == nullptr) {
        error = "could not read the scaled picture";
        return false;
    }
    // The picture holds grey as three equal levels, which is what a colour-only format takes.
    if (image.channels == 1 && !formatHoldsGrey(job.format)) image.channels = 3;
    return true;
}

// With alpha, or where a reader could not decode into a picture: the pixels go through alpha's
// arithmetic as whole images on both sides of the method.
bool scaleFromPixels(const ScaleJob& job, const ScaleSettings& settings, const LoadedPlugin& plugin, Image& source,
                     std::int32_t targetWidth, std::int32_t targetHeight, Image& scaled, std::string& error) {
    // Each plane is made, scaled and let go in turn, so that only one source-sized copy is held.
    std::vector<std::vector<std::uint8_t>> scaledPlanes;
    auto scalePlane = [&](int plane) {
        // RGB without alpha is already what the picture takes: handed over, not copied.
        std::vector<std::uint8_t> rgb =
            source.channels == 3 ? std::move(source.pixels) : planeForScaling(source, plane);
        scaledPlanes.emplace_back();
        return scaleThroughPlugin(plugin, rgb, source.width, source.height, settings.mode, targetWidth, targetHeight,
                                  scaledPlanes.back(), error);
    };
    for (int plane = 0; plane < planeCount(source); ++plane) {
        if (!scalePlane(plane)) return false;
    }
    if (needsStraightComplement(source, scaledPlanes) && !scalePlane(planeCount(source))) return false;
    std::vector<std::uint8_t>().swap(source.pixels);  // only the layout and metadata are needed from here

    scaled =
        assembleScaled(source, targetWidth, targetHeight, scaledPlanes, zrv::filterOfMode(settings.mode)->weightSpread);
    std::vector<std::vector<std::uint8_t>>().swap(scaledPlanes);
    return fitChannelsToFormat(scaled, job.format, error);
}

// The metadata as the output will hold it: what changes with the pixels brought up to date, what the
// format cannot hold left out with a note. (--strip has kept the readers from reading any but the
// density.)
void prepareMetadata(Image& image, FileFormat format, std::int32_t width, std::int32_t height,
                     std::vector<std::string>& notes) {
    Metadata& metadata = image.metadata;
    setExifPixelDimensions(metadata.exif, width, height);
    // A TIFF keeps the orientation in its own tag; the other formats only in the EXIF.
    if (format == FileFormat::tiff) {
        metadata.orientation = image.orientation;
    } else if (image.orientation != 1 && exifOrientation(metadata.exif) != image.orientation) {
        notes.push_back("the orientation (" + std::to_string(image.orientation) + ") is left out: " +
                        formatName(format) + " keeps one only in EXIF, which the input has none of");
    }
    const unsigned dropped = metadataKinds(metadata) & ~formatInfo(format).metadata;
    if (dropped != 0) {
        notes.push_back(std::string(formatName(format)) + " holds no " + describeMetadataKinds(dropped) +
                        (dropped & (dropped - 1) ? "; they are" : "; it is") + " left out");
        keepMetadataKinds(metadata, formatInfo(format).metadata);
    }
}

// With ZRVSCALE_PHASE_TIMES set in its environment, each job tells in a note what its phases took:
// reading and decoding the file; the source picture, made and given its pages (the system's time
// while the reader fills it, which is mostly those pages' faults); the method's call (with the
// planes of alpha); and encoding and writing the output. bench/end_to_end reads them.
struct PhaseTimes {
    bool wanted = std::getenv("ZRVSCALE_PHASE_TIMES") != nullptr;
    std::chrono::steady_clock::time_point mark = std::chrono::steady_clock::now();
    double decode = 0, picture = 0, engine = 0, encode = 0;
    double systemWhenFilled = -1;  // the system's time when the reader began to fill the picture

    double lap() {
        const auto now = std::chrono::steady_clock::now();
        const double milliseconds = std::chrono::duration<double, std::milli>(now - mark).count();
        mark = now;
        return milliseconds;
    }
    static double systemMilliseconds() {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_stime.tv_sec) * 1e3 + static_cast<double>(usage.ru_stime.tv_usec) / 1e3;
    }
    // Called when the reader has filled the picture: the system's time since is the pages'.
    void pagesFilled() {
        if (systemWhenFilled < 0) return;
        const double pages = std::min(decode, systemMilliseconds() - systemWhenFilled);
        decode -= pages;
        picture += pages;
    }
    std::string text() const {
        char line[160];
        std::snprintf(line, sizeof line, "phase times: decode %.2f ms, picture %.2f ms, engine %.2f ms, encode %.2f ms",
                      decode, picture, engine, encode);
        return line;
    }
};

}  // namespace

bool scaleFile(const ScaleJob& job, const ScaleSettings& settings, const LoadedPlugin& plugin, WorkerChannel& channel,
               std::string& error) {
    // The file is held before its header tells what the job needs, so its bytes are reserved first
    // (under -j other jobs hold memory too); the admission below reserves the rest of the estimate.
    // A file too large to read at all is left to takeFileBytes to refuse; standard input is
    // reserved once it is read, as its size is known only then.
    std::uint64_t maxFileBytes = largestUsefulFile(settings.maxPixels);
    const bool fromStandardInput = isStandardStream(job.input);
    struct stat status {};
    if (!fromStandardInput && ::stat(job.input.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_size > 0 && static_cast<std::uint64_t>(status.st_size) <= maxFileBytes) {
        maxFileBytes = static_cast<std::uint64_t>(status.st_size);
        if (!reserveMemory(channel, maxFileBytes, error, /*moreToFollow=*/true)) return false;
    }
    PhaseTimes times;
    FileBytes file;
    if (fromStandardInput) {
        if (!readStandardInput(maxFileBytes, file, error)) return false;
        if (!reserveMemory(channel, file.size, error, /*moreToFollow=*/true)) return false;
    } else if (!takeFileBytes(job.input, maxFileBytes, file, error)) {
        return false;
    }

    Image source;
    std::int32_t targetWidth = 0, targetHeight = 0;
    // The orientation to apply, as the reader has found it.
    const auto orientationToApply = [&] { return settings.autoOrient ? source.orientation : 1; };
    HeldPicture sourcePicture;
    ReadLimits limits;
    limits.maxPixels = settings.maxPixels;
    limits.keepMetadata = !settings.strip;
    // Readers find the orientation before they admit the size: sizes refer to the picture as displayed.
    limits.admit = [&](std::int32_t width, std::int32_t height, int channels, std::uint64_t metadataBytes,
                       std::string& why) {
        if (orientationSwapsSides(orientationToApply())) std::swap(width, height);
        if (!resolveSize(settings.size, width, height, targetWidth, targetHeight, why)) return false;
        const bool unscaled = settings.size.shrinkOnly && targetWidth == width && targetHeight == height;
        const JobRoad road = unscaled                    ? JobRoad::unscaled
                             : orientationToApply() != 1 ? JobRoad::throughPixels
                                                         : JobRoad::intoPicture;
        const std::uint64_t estimate =
            estimateJobMemory(file.size, width, height, channels, targetWidth, targetHeight,
                              readerBytesPerPixel(file.data, file.size), metadataBytes, road);
        return reserveMemory(channel, estimate - std::min<std::uint64_t>(estimate, file.size), why);
    };
    // Images without alpha are decoded straight into the source picture, unless their pixels must
    // be turned first or go out unscaled.
    limits.pictureRows = [&](std::int32_t width, std::int32_t height, PictureRows& rows, std::string& why) {
        rows = PictureRows{};
        const bool unscaled = settings.size.shrinkOnly && targetWidth == width && targetHeight == height;
        if (orientationToApply() != 1 || unscaled) return true;
        times.decode += times.lap();
        sourcePicture.object = zrv::host::createPicture(zrv::host::PictureKind::world32, width, height);
        rows = sourcePicture.object ? rowsOf(sourcePicture.object) : PictureRows{};
        times.picture += times.lap();
        times.systemWhenFilled = PhaseTimes::systemMilliseconds();
        if (rows.base != nullptr) return true;
        why = "not enough memory for a " + std::to_string(width) + "x" + std::to_string(height) + " picture";
        return false;
    };
    failJobOnBusError(channel, "the file shrank or could not be read while it was decoded");
    const bool decoded = decodeImage(file.data, file.size, limits, source, error);
    times.decode += times.lap();
    times.pagesFilled();
    endFailingJobOnBusError();
    releaseFileBytes(file);
    if (!decoded) return false;
    // What was changed or left out is told once the output is written, never for a job that fails.
    std::vector<std::string> notes = std::move(source.notes);

    if (orientationToApply() != 1) applyOrientation(source);
    if (hasAlpha(source) && alphaIsOpaque(source)) dropAlpha(source);
    if (hasAlpha(source) && (settings.alpha == AlphaMode::flatten || !formatHoldsAlpha(job.format))) {
        if (settings.alpha == AlphaMode::keep) {
            notes.push_back(std::string(formatName(job.format)) + " has no alpha; flattened onto " +
                            colourText(settings.background));
        }
        flattenOnto(source, settings.background);
    }
    if (!isGrey(source) && !formatHoldsColour(job.format)) {
        error = std::string(formatName(job.format)) + " holds grey only and the image has colour (use .ppm or .pnm)";
        return false;
    }
    prepareMetadata(source, job.format, targetWidth, targetHeight, notes);
    times.decode += times.lap();

    HeldPicture scaledPicture;
    Image scaled;
    if (settings.size.shrinkOnly && targetWidth == source.width && targetHeight == source.height) {
        scaled = std::move(source);  // within a shrink-only size: the pixels as they are
        if (!fitChannelsToFormat(scaled, job.format, error)) return false;
    } else if (source.picture.base != nullptr) {
        scaled = std::move(source);
        if (!scaleInPictures(job, settings, plugin, sourcePicture, targetWidth, targetHeight, scaledPicture, scaled,
                             error)) {
            return false;
        }
    } else if (!scaleFromPixels(job, settings, plugin, source, targetWidth, targetHeight, scaled, error)) {
        return false;
    }
    times.engine += times.lap();
    std::vector<std::uint8_t> encoded;
    if (!encodeImage(scaled, job.format, settings.encode, encoded, error, &notes)) return false;
    scaledPicture.release();
    finishEvenIfStopped();  // a stop now waits for the output to be in place and reported
    if (isStandardStream(job.output)) {
        if (!writeStandardOutput(encoded, error)) return false;
    } else if (!writeFileReplacing(job.output, encoded, error, /*replaceExisting=*/!settings.noClobber)) {
        return false;
    }
    times.encode += times.lap();
    if (times.wanted) notes.push_back(times.text());
    for (const std::string& note : notes) sendNote(channel, note);
    return true;
}

}  // namespace zrvscale
