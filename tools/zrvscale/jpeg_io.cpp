#include "jpeg_io.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

// libjpeg reports errors through error_exit, which here longjmps back. The functions that call
// setjmp hold no object with a destructor; what owns memory lives in their callers.

namespace zrvscale {
namespace {

constexpr unsigned char exifSignature[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::size_t largestMarkerPayload = 65533;

struct JpegErrorState {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    bool truncated;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void onJpegError(j_common_ptr common) {
    auto* state = reinterpret_cast<JpegErrorState*>(common->err);
    (*common->err->format_message)(common, state->message);
    std::longjmp(state->jump, 1);
}

// Warnings that mean the pixels are wrong or missing stop the decoding; the others are harmless.
void onJpegMessage(j_common_ptr common, int level) {
    if (level >= 0) return;
    switch (common->err->msg_code) {
        case JWRN_JPEG_EOF:
            reinterpret_cast<JpegErrorState*>(common->err)->truncated = true;
            onJpegError(common);
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_BOGUS_PROGRESSION:
        case JWRN_NOT_SEQUENTIAL:
            onJpegError(common);
        default:
            return;
    }
}

// A progressive file may hold a couple of thousand scans, each a pass over the whole image, where
// encoders write about ten: past this many the file is refused, as libjpeg-turbo's own tools do for
// untrusted input, so that a small file cannot cost minutes of decoding.
constexpr int largestScanCount = 500;

void onJpegProgress(j_common_ptr common) {
    if (reinterpret_cast<j_decompress_ptr>(common)->input_scan_number <= largestScanCount) return;
    auto* state = reinterpret_cast<JpegErrorState*>(common->err);
    std::snprintf(state->message, sizeof state->message, "more than %d scans", largestScanCount);
    std::longjmp(state->jump, 1);
}

struct JpegDecodeSession {
    jpeg_decompress_struct info{};
    JpegErrorState error{};
    jpeg_progress_mgr progress{};
    bool created = false;
    ~JpegDecodeSession() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

struct JpegEncodeSession {
    jpeg_compress_struct info{};
    JpegErrorState error{};
    bool created = false;
    unsigned char* buffer = nullptr;  // malloc'd by jpeg_mem_dest
    unsigned long size = 0;
    ~JpegEncodeSession() {
        if (created) jpeg_destroy_compress(&info);
        std::free(buffer);
    }
};

void takeMetadata(jpeg_decompress_struct& info, Metadata& metadata) {
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1 && metadata.exif.empty() && marker->data_length > sizeof exifSignature &&
            std::memcmp(marker->data, exifSignature, sizeof exifSignature) == 0) {
            metadata.exif.assign(marker->data + sizeof exifSignature, marker->data + marker->data_length);
        }
    }
    JOCTET* profile = nullptr;
    unsigned int profileLength = 0;
    if (jpeg_read_icc_profile(&info, &profile, &profileLength) && profile) {
        try {
            metadata.iccProfile.assign(profile, profile + profileLength);
        } catch (const std::bad_alloc&) {
            std::free(profile);
            throw;
        }
        std::free(profile);
    }
}

bool readJpeg(JpegDecodeSession& session, const std::uint8_t* data, std::size_t size, const ReadLimits& limits,
              Image& image, std::vector<std::uint8_t>& scratch, std::string& error) {
    if (setjmp(session.error.jump)) return false;
    jpeg_create_decompress(&session.info);
    session.created = true;
    session.progress.progress_monitor = onJpegProgress;
    session.info.progress = &session.progress;
    jpeg_mem_src(&session.info, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&session.info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&session.info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&session.info, TRUE);

    const J_COLOR_SPACE space = session.info.jpeg_color_space;
    if (space == JCS_CMYK || space == JCS_YCCK) {
        error = "CMYK JPEG is not supported";
        return false;
    }
    const int channels = space == JCS_GRAYSCALE ? 1 : 3;
    if (!admitDeclaredSize(session.info.image_width, session.info.image_height, channels, limits, error)) {
        return false;
    }
    session.info.out_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    takeMetadata(session.info, image.metadata);
    jpeg_start_decompress(&session.info);
    if (session.info.output_components != channels) {
        error = "unexpected JPEG output layout";
        return false;
    }
    image.width = static_cast<std::int32_t>(session.info.output_width);
    image.height = static_cast<std::int32_t>(session.info.output_height);
    image.channels = channels;
    if (!placeInPicture(limits, image, error)) return false;
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * channels;
    if (image.picture.base == nullptr) {
        image.pixels.resize(rowBytes * image.height);
    } else {
        scratch.resize(rowBytes);  // one row at a time, widened into the picture while it is in the cache
    }
    while (session.info.output_scanline < session.info.output_height) {
        const std::size_t y = session.info.output_scanline;
        JSAMPROW row = image.picture.base != nullptr ? scratch.data() : image.pixels.data() + rowBytes * y;
        if (jpeg_read_scanlines(&session.info, &row, 1) != 1) {
            error = "corrupt JPEG: the decoder gave no row";
            return false;
        }
        if (image.picture.base != nullptr) {
            packedRowToPicture(row, channels, image.width, image.picture.base + image.picture.rowBytes * y);
        }
    }
    jpeg_finish_decompress(&session.info);
    return true;
}

bool writeJpeg(JpegEncodeSession& session, const Image& image, int quality, const std::vector<std::uint8_t>& exifSegment,
               std::vector<std::uint8_t>& scratch) {
    if (setjmp(session.error.jump)) return false;
    jpeg_create_compress(&session.info);
    session.created = true;
    jpeg_mem_dest(&session.info, &session.buffer, &session.size);
    session.info.image_width = static_cast<JDIMENSION>(image.width);
    session.info.image_height = static_cast<JDIMENSION>(image.height);
    session.info.input_components = image.channels;
    session.info.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&session.info);
    jpeg_set_quality(&session.info, quality, TRUE);
    jpeg_start_compress(&session.info, TRUE);
    if (!exifSegment.empty()) {
        jpeg_write_marker(&session.info, JPEG_APP0 + 1, exifSegment.data(), static_cast<unsigned>(exifSegment.size()));
    }
    if (!image.metadata.iccProfile.empty()) {
        jpeg_write_icc_profile(&session.info, image.metadata.iccProfile.data(),
                               static_cast<unsigned>(image.metadata.iccProfile.size()));
    }
    while (session.info.next_scanline < session.info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(packedRow(image, static_cast<std::int32_t>(session.info.next_scanline), scratch));
        jpeg_write_scanlines(&session.info, &row, 1);
    }
    jpeg_finish_compress(&session.info);
    return true;
}

}  // namespace

bool decodeJpeg(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Image& image,
                std::string& error) {
    if (size < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF) {
        error = "not a JPEG file";
        return false;
    }
    JpegDecodeSession session;
    session.info.err = jpeg_std_error(&session.error.manager);
    session.error.manager.error_exit = onJpegError;
    session.error.manager.emit_message = onJpegMessage;
    std::vector<std::uint8_t> scratch;
    try {
        if (readJpeg(session, data, size, limits, image, scratch, error)) return true;
    } catch (const std::bad_alloc&) {
        error = "not enough memory for the image";
        return false;
    }
    if (!error.empty()) return false;
    error = session.error.truncated ? std::string("the file is truncated")
                                    : std::string("corrupt JPEG: ") + session.error.message;
    return false;
}

bool encodeJpeg(const Image& image, int quality, std::vector<std::uint8_t>& out, std::string& error,
                std::vector<std::string>* notes) {
    if (image.channels != 1 && image.channels != 3) {
        error = "JPEG holds grey or RGB pixels only";
        return false;
    }
    std::vector<std::uint8_t> exifSegment;
    const bool exifFits = image.metadata.exif.size() + sizeof exifSignature <= largestMarkerPayload;
    if (!image.metadata.exif.empty() && exifFits) {
        exifSegment.assign(exifSignature, exifSignature + sizeof exifSignature);
        exifSegment.insert(exifSegment.end(), image.metadata.exif.begin(), image.metadata.exif.end());
    }
    JpegEncodeSession session;
    session.info.err = jpeg_std_error(&session.error.manager);
    session.error.manager.error_exit = onJpegError;
    std::vector<std::uint8_t> scratch;  // a row converted from a picture's
    if (!writeJpeg(session, image, quality, exifSegment, scratch)) {
        error = std::string("could not encode the JPEG: ") + session.error.message;
        return false;
    }
    if (!exifFits && notes) {
        notes->push_back("the EXIF (" + std::to_string(image.metadata.exif.size()) +
                         " bytes) is left out: a JPEG holds at most " +
                         std::to_string(largestMarkerPayload - sizeof exifSignature) + " bytes of it");
    }
    out.assign(session.buffer, session.buffer + session.size);
    return true;
}

}  // namespace zrvscale
