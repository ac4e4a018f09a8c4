/*
 * Reads still WebP pictures into the program's image and writes them back through libwebp, with
 * metadata going through its demux and mux libraries. Decoding checks the header first, then takes
 * the metadata, has the declared size admitted, and only then allocates and fills the pixels.
 * Encoding produces a bare picture in libwebp's memory writer and rebuilds the container around it
 * only when there is metadata to add. Errors come back as false with a message, while allocation
 * failures in the metadata and output copies release libwebp's objects and go on as exceptions.
 */
#include "webp_io.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <new>

#include "exif.h"

namespace zrvscale {
namespace {

constexpr unsigned char exifSignature[6] = {'E', 'x', 'i', 'f', 0, 0};

// The chunk's bytes when within cap; none, with a note, when larger.
std::vector<std::uint8_t> chunkOf(WebPDemuxer* demux, const char* fourcc, std::size_t cap, const char* item,
                                  std::vector<std::string>& notes) {
    WebPChunkIterator chunk;
    std::vector<std::uint8_t> bytes;
    // Chunk numbers start at 1, so this takes the first chunk of that name. A missing one gives an
    // empty result without a note, unlike one over the cap.
    if (!WebPDemuxGetChunk(demux, fourcc, 1, &chunk)) return bytes;
    if (chunk.chunk.size <= cap) {
        // The iterator only points at the chunk, so its bytes are copied before it is released.
        bytes.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
    } else {
        notes.push_back(std::string("the ") + item + " is left out: " + std::to_string(chunk.chunk.size) +
                        " bytes, more than the " + describeCap(cap) + " carried");
    }
    WebPDemuxReleaseChunkIterator(&chunk);
    return bytes;
}

// The ICCP, EXIF and XMP chunks within their caps when keep, and the EXIF's orientation either way.
void takeMetadata(const std::uint8_t* data, std::size_t size, bool keep, Image& image) {
    Metadata& metadata = image.metadata;
    // Nothing is copied here: the demuxer reads from the caller's data, which must outlive it.
    const WebPData whole{data, size};
    WebPDemuxer* demux = WebPDemux(&whole);
    // A file the demuxer can't parse leaves the image's metadata and orientation as they were;
    // decodeWebp goes on and lets the pixel decoder judge the file.
    if (!demux) return;
    // The vectors and notes can throw, and the demuxer is a plain C handle that no destructor
    // frees.
    try {
        // Read even when metadata isn't kept, since the orientation comes from it; the else branch
        // below then drops the bytes.
        metadata.exif = chunkOf(demux, "EXIF", largestExif, "EXIF", image.notes);
        // Some writers keep JPEG's "Exif\0\0" before the TIFF structure.
        if (metadata.exif.size() > sizeof exifSignature &&
            std::memcmp(metadata.exif.data(), exifSignature, sizeof exifSignature) == 0) {
            metadata.exif.erase(metadata.exif.begin(), metadata.exif.begin() + sizeof exifSignature);
        }
        image.orientation = exifOrientation(metadata.exif);
        if (keep) {
            metadata.iccProfile = chunkOf(demux, "ICCP", largestIccProfile, "ICC profile", image.notes);
            const std::vector<std::uint8_t> xmp = chunkOf(demux, "XMP ", largestXmp, "XMP", image.notes);
            metadata.xmp.assign(xmp.begin(), xmp.end());
        } else {
            metadata.exif.clear();
        }
    } catch (...) {
        WebPDemuxDelete(demux);
        throw;
    }
    WebPDemuxDelete(demux);
}

// The encoded picture with the metadata's chunks added; false when libwebp refuses them.
bool addChunks(const WebPMemoryWriter& encoded, const Metadata& metadata, std::vector<std::uint8_t>& out) {
    // Passing 0 as the last argument of the WebPMux setters makes the mux refer to the bytes
    // instead of copying them, so encoded and metadata must stay unchanged until WebPMuxAssemble
    // has run.
    WebPMux* mux = WebPMuxNew();
    if (!mux) return false;
    const WebPData picture{encoded.mem, encoded.size};
    bool ok = WebPMuxSetImage(mux, &picture, 0) == WEBP_MUX_OK;
    auto add = [&](const char* fourcc, const void* bytes, std::size_t size) {
        // Empty items get no chunk, and after a first failure the remaining calls do nothing, so
        // ok still holds that failure at the end.
        if (!ok || size == 0) return;
        const WebPData chunk{static_cast<const std::uint8_t*>(bytes), size};
        ok = WebPMuxSetChunk(mux, fourcc, &chunk, 0) == WEBP_MUX_OK;
    };
    add("ICCP", metadata.iccProfile.data(), metadata.iccProfile.size());
    add("EXIF", metadata.exif.data(), metadata.exif.size());
    add("XMP ", metadata.xmp.data(), metadata.xmp.size());
    WebPData assembled;
    WebPDataInit(&assembled);
    if (ok) ok = WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
    // The assembled file has its own memory, so the mux can go first; assembled is then cleared on
    // each path out.
    WebPMuxDelete(mux);
    if (ok) {
        try {
            out.assign(assembled.bytes, assembled.bytes + assembled.size);
        } catch (const std::bad_alloc&) {
            WebPDataClear(&assembled);
            throw;
        }
    }
    WebPDataClear(&assembled);
    return ok;
}

// Gives the reason that encodeWebp puts after "could not encode the WebP: ". Partition overflows
// are named apart from bad dimensions because they come from the lossy format's limits on
// partition size, not from the picture's sides.
const char* encodingError(WebPEncodingError code) {
    switch (code) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
            return "not enough memory";
        case VP8_ENC_ERROR_BAD_DIMENSION:
            return "the picture is too large";
        case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
        case VP8_ENC_ERROR_PARTITION_OVERFLOW:
            return "the picture is too large for lossy WebP";
        case VP8_ENC_ERROR_FILE_TOO_BIG:
            return "the file would be over 4 GiB";
        default:
            return "libwebp refused the picture";
    }
}

}  // namespace

// The length test comes first so that a short buffer is never read past its end. Bytes 4 to 7 hold
// the RIFF size, which is not compared.
bool isWebp(const std::uint8_t* data, std::size_t size) {
    return size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0;
}

bool decodeWebp(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Image& image,
                std::string& error) {
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(data, size, &features);
    if (status != VP8_STATUS_OK) {
        error = status == VP8_STATUS_NOT_ENOUGH_DATA ? "the file is truncated" : "corrupt WebP";
        return false;
    }
    if (features.has_animation) {
        error = "animated WebP is not supported";
        return false;
    }
    const int channels = features.has_alpha ? 4 : 3;
    // Before the size is admitted: the EXIF's orientation decides which side is which.
    takeMetadata(data, size, limits.keepMetadata, image);
    // Refusal comes before the pixel buffer is allocated, so a small file declaring huge sides
    // costs no pixel memory. By then the image already holds its metadata, orientation and notes,
    // even when false is returned.
    if (!admitDeclaredSize(features.width, features.height, channels, metadataBytes(image.metadata), limits, error)) {
        return false;
    }
    image.width = features.width;
    image.height = features.height;
    image.channels = channels;
    // Rows are packed without padding: 100 RGBA pixels make 400 bytes, and 50 such rows make a
    // buffer of 20000. The decoder gets both the stride and the buffer's size, and fails rather
    // than write beyond it.
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * channels;
    image.pixels.resize(rowBytes * static_cast<std::size_t>(image.height));
    const auto decode = channels == 4 ? WebPDecodeRGBAInto : WebPDecodeRGBInto;
    if (!decode(data, size, image.pixels.data(), image.pixels.size(), static_cast<int>(rowBytes))) {
        error = "corrupt or truncated WebP";
        return false;
    }
    return true;
}

bool encodeWebp(const Image& image, const EncodeSettings& settings, std::vector<std::uint8_t>& out, std::string& error,
                std::vector<std::string>*) {
    if (image.channels != 3 && image.channels != 4) {
        error = "WebP holds RGB or RGBA pixels only";
        return false;
    }
    // This limit also keeps the int stride below small: 16383 RGBA pixels are 65532 bytes.
    if (image.width > largestWebpSide || image.height > largestWebpSide) {
        error = "the output is " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                "; WebP holds at most " + std::to_string(largestWebpSide) + " pixels on a side";
        return false;
    }
    WebPConfig config;
    if (!WebPConfigInit(&config)) {
        error = "libwebp does not match its headers";
        return false;
    }
    config.lossless = settings.lossless ? 1 : 0;
    config.exact = settings.lossless ? 1 : 0;  // lossless keeps every level, under alpha 0 too
    // Lossless takes libwebp's default effort; --quality is the lossy picture's.
    if (!settings.lossless) config.quality = static_cast<float>(settings.quality);
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = image.width;
    picture.height = image.height;
    // Must be set before the import, which converts the pixels to ARGB or to YUV by this flag;
    // going through YUV would already lose levels that lossless has to keep.
    picture.use_argb = settings.lossless ? 1 : 0;
    const int stride = image.width * image.channels;
    // libwebp takes one packed block; a picture's rows are packed into one first.
    std::vector<std::uint8_t> packed;
    const std::uint8_t* pixels = image.pixels.data();
    // Without a base pointer in image.picture, image.pixels is handed over as it is and no copy is
    // made.
    if (image.picture.base != nullptr) {
        packed.resize(static_cast<std::size_t>(stride) * image.height);
        std::vector<std::uint8_t> scratch;
        for (std::int32_t y = 0; y < image.height; ++y) {
            std::memcpy(packed.data() + static_cast<std::size_t>(stride) * y, packedRow(image, y, scratch), stride);
        }
        pixels = packed.data();
    }
    const int imported = image.channels == 4 ? WebPPictureImportRGBA(&picture, pixels, stride)
                                             : WebPPictureImportRGB(&picture, pixels, stride);
    if (!imported) {
        WebPPictureFree(&picture);
        error = "not enough memory to encode the WebP";
        return false;
    }
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    // WebPEncode hands its output to this callback, which appends it to the writer found through
    // custom_ptr; the writer must therefore live until the encode returns.
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool encoded = WebPEncode(&config, &picture) != 0;
    const WebPEncodingError code = picture.error_code;
    WebPPictureFree(&picture);
    bool ok = encoded;
    if (!encoded) {
        error = std::string("could not encode the WebP: ") + encodingError(code);
    } else {
        try {
            const Metadata& metadata = image.metadata;
            // With no metadata the encoded bytes are already a complete file, so the mux and its
            // second copy are skipped.
            if (metadata.iccProfile.empty() && metadata.exif.empty() && metadata.xmp.empty()) {
                out.assign(writer.mem, writer.mem + writer.size);
            } else if (!addChunks(writer, metadata, out)) {
                error = "could not add the metadata to the WebP";
                ok = false;
            }
        } catch (const std::bad_alloc&) {
            // The writer's buffer belongs to libwebp's allocator, so it is released by hand before
            // the exception leaves.
            WebPMemoryWriterClear(&writer);
            throw;
        }
    }
    WebPMemoryWriterClear(&writer);
    return ok;
}

}  // namespace zrvscale
