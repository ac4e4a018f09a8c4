#include "jpeg_io.h"

#include <csetjmp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

#include "jpeg_markers.h"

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
    bool refused;  // by our limits, not corrupt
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

// A progressive file may hold a couple of thousand scans, each a pass over the whole image or one
// component of it, where encoders write about ten: a small file of a large picture could cost
// minutes. The work its scans ask for is counted in blocks decoded, from the file's segments before
// anything is decoded: past scanPassBudget passes over every block of the image (the usual
// progressions take about five; a file at the budget decodes in about the time of one
// arithmetic-coded progressive file of its size) the file is refused. Past largestScanCount scans
// it is refused whatever its size, also while decoding, as libjpeg-turbo's own tools do for
// untrusted input.
constexpr std::uint64_t scanPassBudget = 32;
constexpr int largestScanCount = 500;

void onJpegProgress(j_common_ptr common) {
    if (reinterpret_cast<j_decompress_ptr>(common)->input_scan_number <= largestScanCount) return;
    auto* state = reinterpret_cast<JpegErrorState*>(common->err);
    state->refused = true;
    std::snprintf(state->message, sizeof state->message, "the JPEG has more than %d scans", largestScanCount);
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

// The encoded bytes go straight into the caller's vector, reserved for the whole file up front:
// neither a buffer of libjpeg's growing by doubling nor a copy of it at the end takes memory
// beside it.
struct VectorDestination {
    jpeg_destination_mgr manager{};
    std::vector<std::uint8_t>* out = nullptr;
};

void startDestination(j_compress_ptr info) {
    auto* destination = reinterpret_cast<VectorDestination*>(info->dest);
    std::vector<std::uint8_t>& out = *destination->out;
    out.resize(std::max<std::size_t>(out.capacity(), 4096));
    destination->manager.next_output_byte = out.data();
    destination->manager.free_in_buffer = out.size();
}

boolean growDestination(j_compress_ptr info) {
    auto* destination = reinterpret_cast<VectorDestination*>(info->dest);
    std::vector<std::uint8_t>& out = *destination->out;
    const std::size_t written = out.size();  // libjpeg asks for more only once the buffer is full
    bool grown = true;
    try {
        out.resize(written * 2);
    } catch (const std::bad_alloc&) {
        grown = false;
    }
    if (!grown) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);  // longjmps, outside the handler
    destination->manager.next_output_byte = out.data() + written;
    destination->manager.free_in_buffer = out.size() - written;
    return TRUE;
}

void finishDestination(j_compress_ptr info) {
    auto* destination = reinterpret_cast<VectorDestination*>(info->dest);
    destination->out->resize(destination->out->size() - destination->manager.free_in_buffer);
}

struct JpegEncodeSession {
    jpeg_compress_struct info{};
    JpegErrorState error{};
    VectorDestination destination;
    bool created = false;
    ~JpegEncodeSession() {
        if (created) jpeg_destroy_compress(&info);
    }
};

constexpr unsigned char profileSignature[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};

std::string leftOut(const char* item, const std::string& why) { return std::string("the ") + item + " is left out: " + why; }

// What the file's segments tell before libjpeg reads it: the metadata carried, as views into the
// file's bytes (APP1 Exif, and the APP2 ICC_PROFILE chunks in the order their numbers give), from
// the segments before the first scan as libjpeg would take them; and the blocks that the frame
// holds and that its scans decode.
struct JpegSurvey {
    const std::uint8_t* exif = nullptr;
    std::size_t exifLength = 0;
    struct ProfileChunk {
        const std::uint8_t* data = nullptr;
        std::size_t length = 0;
    };
    ProfileChunk profileChunks[256];  // by sequence number, 1 to 255
    int profileChunkCount = 0;        // as the chunks declare it
    bool profileSeen = false;
    bool profileOutOfSequence = false;  // numbers that disagree, repeat or exceed the count
    struct Component {
        int id = 0, horizontal = 0, vertical = 0;
        std::uint64_t blocks = 0;
    };
    Component components[4];
    int componentCount = 0;
    std::uint64_t mcuCount = 0;     // of an interleaved scan
    std::uint64_t frameBlocks = 0;  // 0: no frame that libjpeg could read
    std::uint64_t scanBlocks = 0;
};

std::uint64_t roundedUpQuotient(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

void surveyFrame(const JpegSegment& segment, JpegSurvey& survey) {
    const std::uint8_t* p = segment.payload;
    if (survey.componentCount != 0 || segment.payloadLength < 6) return;
    const std::uint64_t height = std::uint64_t{p[1]} << 8 | p[2], width = std::uint64_t{p[3]} << 8 | p[4];
    const int count = p[5];
    if (count < 1 || count > 4 || segment.payloadLength < 6 + 3 * static_cast<std::size_t>(count)) return;
    int largestHorizontal = 1, largestVertical = 1;
    for (int i = 0; i < count; ++i) {
        JpegSurvey::Component& component = survey.components[i];
        component.id = p[6 + 3 * i];
        component.horizontal = p[7 + 3 * i] >> 4;
        component.vertical = p[7 + 3 * i] & 15;
        if (component.horizontal < 1 || component.horizontal > 4 || component.vertical < 1 || component.vertical > 4) return;
        largestHorizontal = std::max(largestHorizontal, component.horizontal);
        largestVertical = std::max(largestVertical, component.vertical);
    }
    survey.componentCount = count;
    for (int i = 0; i < count; ++i) {
        JpegSurvey::Component& component = survey.components[i];
        component.blocks = roundedUpQuotient(width * component.horizontal, largestHorizontal * 8u) *
                           roundedUpQuotient(height * component.vertical, largestVertical * 8u);
        survey.frameBlocks += component.blocks;
    }
    survey.mcuCount = roundedUpQuotient(width, largestHorizontal * 8u) * roundedUpQuotient(height, largestVertical * 8u);
}

void surveyScan(const JpegSegment& segment, JpegSurvey& survey) {
    if (segment.payloadLength < 1) return;
    const int count = segment.payload[0];
    if (segment.payloadLength < 1 + 2 * static_cast<std::size_t>(count)) return;
    std::uint64_t blocks = 0, blocksPerMcu = 0;
    for (int i = 0; i < count; ++i) {
        for (int c = 0; c < survey.componentCount; ++c) {
            const JpegSurvey::Component& component = survey.components[c];
            if (component.id != segment.payload[1 + 2 * i]) continue;
            blocks += component.blocks;
            blocksPerMcu += static_cast<std::uint64_t>(component.horizontal * component.vertical);
            break;
        }
    }
    survey.scanBlocks += count == 1 ? blocks : survey.mcuCount * blocksPerMcu;
}

void surveyProfileChunk(const JpegSegment& segment, JpegSurvey& survey) {
    if (segment.payloadLength < sizeof profileSignature + 2 ||
        std::memcmp(segment.payload, profileSignature, sizeof profileSignature) != 0) {
        return;
    }
    const int number = segment.payload[sizeof profileSignature];
    const int count = segment.payload[sizeof profileSignature + 1];
    const bool first = !survey.profileSeen;
    survey.profileSeen = true;
    if (first) survey.profileChunkCount = count;
    JpegSurvey::ProfileChunk& chunk = survey.profileChunks[number];
    if (count != survey.profileChunkCount || number < 1 || number > count || chunk.data != nullptr) {
        survey.profileOutOfSequence = true;
        return;
    }
    chunk.data = segment.payload + sizeof profileSignature + 2;
    chunk.length = segment.payloadLength - sizeof profileSignature - 2;
}

JpegSurvey surveyJpeg(const std::uint8_t* data, std::size_t size) {
    JpegSurvey survey;
    bool scanned = false;
    forEachJpegSegment(data, size, [&](const JpegSegment& segment) {
        const std::uint8_t marker = segment.marker;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && survey.componentCount == 0) {
            surveyFrame(segment, survey);
        } else if (marker == 0xDA) {
            surveyScan(segment, survey);
            scanned = true;
        } else if (marker == JPEG_APP0 + 1 && !scanned && survey.exif == nullptr &&
                   segment.payloadLength > sizeof exifSignature &&
                   std::memcmp(segment.payload, exifSignature, sizeof exifSignature) == 0) {
            survey.exif = segment.payload + sizeof exifSignature;
            survey.exifLength = segment.payloadLength - sizeof exifSignature;
        } else if (marker == JPEG_APP0 + 2 && !scanned) {
            surveyProfileChunk(segment, survey);
        }
        return true;
    });
    return survey;
}

// The profile's length when its chunks are whole and within the cap; 0 with a note otherwise.
std::size_t profileLength(const JpegSurvey& survey, std::vector<std::string>& notes) {
    if (!survey.profileSeen) return 0;
    std::size_t length = 0;
    bool whole = !survey.profileOutOfSequence && survey.profileChunkCount > 0;
    for (int number = 1; whole && number <= survey.profileChunkCount; ++number) {
        whole = survey.profileChunks[number].data != nullptr;
        length += survey.profileChunks[number].length;
    }
    if (!whole) {
        notes.push_back(leftOut("ICC profile", "its chunks are missing, repeated or out of sequence"));
        return 0;
    }
    if (length > largestIccProfile) {
        notes.push_back(leftOut("ICC profile", std::to_string(length) + " bytes, more than the " +
                                                   describeCap(largestIccProfile) + " carried"));
        return 0;
    }
    return length;
}

void takeMetadata(const JpegSurvey& survey, std::size_t profileBytes, Metadata& metadata) {
    if (survey.exif) metadata.exif.assign(survey.exif, survey.exif + survey.exifLength);
    if (profileBytes == 0) return;
    metadata.iccProfile.reserve(profileBytes);
    for (int number = 1; number <= survey.profileChunkCount; ++number) {
        const JpegSurvey::ProfileChunk& chunk = survey.profileChunks[number];
        metadata.iccProfile.insert(metadata.iccProfile.end(), chunk.data, chunk.data + chunk.length);
    }
}

bool readJpeg(JpegDecodeSession& session, const std::uint8_t* data, std::size_t size, const JpegSurvey& survey,
              const ReadLimits& limits, Image& image, std::vector<std::uint8_t>& scratch, std::string& error) {
    if (setjmp(session.error.jump)) return false;
    jpeg_create_decompress(&session.info);
    session.created = true;
    session.progress.progress_monitor = onJpegProgress;
    session.info.progress = &session.progress;
    jpeg_mem_src(&session.info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&session.info, TRUE);

    const J_COLOR_SPACE space = session.info.jpeg_color_space;
    if (space == JCS_CMYK || space == JCS_YCCK) {
        error = "CMYK JPEG is not supported";
        return false;
    }
    const int channels = space == JCS_GRAYSCALE ? 1 : 3;
    if (survey.frameBlocks > 0 && survey.scanBlocks > scanPassBudget * survey.frameBlocks) {
        error = "the JPEG's scans decode the image " + std::to_string(survey.scanBlocks / survey.frameBlocks) +
                " times over, more than the " + std::to_string(scanPassBudget) + " allowed";
        return false;
    }
    const std::size_t profileBytes = limits.keepMetadata ? profileLength(survey, image.notes) : 0;
    const std::uint64_t exifBytes = limits.keepMetadata ? survey.exifLength : 0;
    if (!admitDeclaredSize(session.info.image_width, session.info.image_height, channels, profileBytes + exifBytes,
                           limits, error)) {
        return false;
    }
    session.info.out_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    if (limits.keepMetadata) takeMetadata(survey, profileBytes, image.metadata);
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
    session.destination.manager.init_destination = startDestination;
    session.destination.manager.empty_output_buffer = growDestination;
    session.destination.manager.term_destination = finishDestination;
    session.info.dest = &session.destination.manager;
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
        const JpegSurvey survey = surveyJpeg(data, size);
        if (readJpeg(session, data, size, survey, limits, image, scratch, error)) return true;
    } catch (const std::bad_alloc&) {
        error = "not enough memory for the image";
        return false;
    }
    if (!error.empty()) return false;
    if (session.error.refused) {
        error = session.error.message;
    } else {
        error = session.error.truncated ? std::string("the file is truncated")
                                        : std::string("corrupt JPEG: ") + session.error.message;
    }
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
    out.clear();
    try {
        // The metadata, and as many bytes as the raw samples, which a JPEG hardly ever outgrows:
        // the file then grows in place. Pages not written stay unused.
        const std::size_t rawBytes = static_cast<std::size_t>(image.width) * image.channels * image.height;
        out.reserve(exifSegment.size() + image.metadata.iccProfile.size() + rawBytes + 65536);
    } catch (const std::bad_alloc&) {
        // Grown as it goes, then.
    }
    JpegEncodeSession session;
    session.destination.out = &out;
    session.info.err = jpeg_std_error(&session.error.manager);
    session.error.manager.error_exit = onJpegError;
    std::vector<std::uint8_t> scratch;  // a row converted from a picture's
    if (!writeJpeg(session, image, quality, exifSegment, scratch)) {
        out.clear();
        error = std::string("could not encode the JPEG: ") + session.error.message;
        return false;
    }
    if (!exifFits && notes) {
        notes->push_back("the EXIF (" + std::to_string(image.metadata.exif.size()) +
                         " bytes) is left out: a JPEG holds at most " +
                         std::to_string(largestMarkerPayload - sizeof exifSignature) + " bytes of it");
    }
    return true;
}

}  // namespace zrvscale
