#include "jpeg_io.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <jpeglib.h>
// After jpeglib.h, whose definitions it needs.
#include <jerror.h>

#include "exif.h"
#include "jpeg_markers.h"

// libjpeg reports errors through error_exit, which here longjmps back. The functions that call
// setjmp hold no object with a destructor; what owns memory lives in their callers.

namespace zrvscale {
namespace {

constexpr unsigned char exifSignature[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr char xmpSignature[] = "http://ns.adobe.com/xap/1.0/";  // with its terminating zero
// A segment's 16-bit length counts its own two bytes, so 65535 - 2 are left for the payload.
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
            // Does not return, so the case cannot fall through. The flag is set before the jump
            // because decodeJpeg reads it to choose its message.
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
// A progressive file may hold a couple of thousand scans, each a pass over the whole image, where
// encoders write about ten: past this many the file is refused, as libjpeg-turbo's own tools do for
// untrusted input, so that a small file cannot cost minutes of decoding.
constexpr int largestScanCount = 500;

void onJpegProgress(j_common_ptr common) {
    if (reinterpret_cast<j_decompress_ptr>(common)->input_scan_number <= largestScanCount) return;
    auto* state = reinterpret_cast<JpegErrorState*>(common->err);
    state->refused = true;
    std::snprintf(state->message, sizeof state->message, "the JPEG has more than %d scans", largestScanCount);
    std::longjmp(state->jump, 1);
}

// Lives in decodeJpeg, one frame above the setjmp, so its destructor runs on success, failure and
// exception alike.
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

std::string leftOut(const char* item, const std::string& why) {
    return std::string("the ") + item + " is left out: " + why;
}

// What the file's segments tell before libjpeg reads it: the metadata carried, as views into the
// file's bytes (APP1 Exif, and the APP2 ICC_PROFILE chunks in the order their numbers give), from
// the segments before the first scan as libjpeg would take them; and the blocks that the frame
// holds and that its scans decode.
struct JpegSurvey {
    const std::uint8_t* exif = nullptr;
    std::size_t exifLength = 0;
    const std::uint8_t* xmp = nullptr;  // APP1 with the XMP namespace
    std::size_t xmpLength = 0;
    struct Comment {
        const std::uint8_t* data = nullptr;
        std::size_t length = 0;
    };
    std::vector<Comment> comments;  // COM, up to largestComments together
    std::size_t commentCost = 0;    // of all of them, as largestComments counts it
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
        if (component.horizontal < 1 || component.horizontal > 4 || component.vertical < 1 || component.vertical > 4)
            return;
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
    survey.mcuCount =
        roundedUpQuotient(width, largestHorizontal * 8u) * roundedUpQuotient(height, largestVertical * 8u);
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
        if (isJpegFrameMarker(marker) && survey.componentCount == 0) {
            surveyFrame(segment, survey);
        } else if (marker == 0xDA) {
            surveyScan(segment, survey);
            scanned = true;
        } else if (marker == JPEG_APP0 + 1 && !scanned && survey.exif == nullptr &&
                   segment.payloadLength > sizeof exifSignature &&
                   std::memcmp(segment.payload, exifSignature, sizeof exifSignature) == 0) {
            survey.exif = segment.payload + sizeof exifSignature;
            survey.exifLength = segment.payloadLength - sizeof exifSignature;
        } else if (marker == JPEG_APP0 + 1 && !scanned && survey.xmp == nullptr &&
                   segment.payloadLength > sizeof xmpSignature &&
                   std::memcmp(segment.payload, xmpSignature, sizeof xmpSignature) == 0) {
            survey.xmp = segment.payload + sizeof xmpSignature;
            survey.xmpLength = segment.payloadLength - sizeof xmpSignature;
        } else if (marker == JPEG_COM && !scanned) {
            // Views are kept only while they fit the cap: past it the comments are left out anyway.
            survey.commentCost += segment.payloadLength + commentOverhead;
            if (survey.commentCost <= largestComments)
                survey.comments.push_back({segment.payload, segment.payloadLength});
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

// The comments' bytes when together within the cap; 0 with a note otherwise.
std::size_t commentLength(const JpegSurvey& survey, std::vector<std::string>& notes) {
    if (survey.commentCost <= largestComments) return survey.commentCost;
    notes.push_back(leftOut("comment", std::to_string(survey.commentCost) +
                                           " bytes with what each costs beside, more than the " +
                                           describeCap(largestComments) + " carried"));
    return 0;
}

// JFIF's density, which libjpeg has read; 1:1 without a unit, what libjpeg writes when told
// nothing, says nothing worth carrying.
PixelDensity densityOf(const jpeg_decompress_struct& info) {
    const bool sayingNothing = info.density_unit == 0 && info.X_density == info.Y_density;
    if (!info.saw_JFIF_marker || info.X_density == 0 || info.Y_density == 0 || sayingNothing) return {};
    static constexpr PixelDensity::Unit units[] = {PixelDensity::Unit::none, PixelDensity::Unit::inch,
                                                   PixelDensity::Unit::centimetre};
    return {units[std::min<int>(info.density_unit, 2)], static_cast<double>(info.X_density),
            static_cast<double>(info.Y_density)};
}

void takeMetadata(const JpegSurvey& survey, std::size_t profileBytes, std::size_t commentBytes, Metadata& metadata) {
    if (survey.exif) metadata.exif.assign(survey.exif, survey.exif + survey.exifLength);
    if (survey.xmp) metadata.xmp.assign(survey.xmp, survey.xmp + survey.xmpLength);
    for (const JpegSurvey::Comment& comment : survey.comments) {
        if (commentBytes > 0) metadata.comments.emplace_back(comment.data, comment.data + comment.length);
    }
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
    const std::size_t commentBytes = limits.keepMetadata ? commentLength(survey, image.notes) : 0;
    const std::uint64_t exifBytes = limits.keepMetadata ? survey.exifLength + survey.xmpLength : 0;
    // Before the size is admitted: the orientation decides which side is which.
    image.orientation = survey.exif ? exifOrientation(survey.exif, survey.exifLength) : 1;
    image.metadata.density = densityOf(session.info);
    if (!admitDeclaredSize(session.info.image_width, session.info.image_height, channels,
                           profileBytes + exifBytes + commentBytes, limits, error)) {
        return false;
    }
    session.info.out_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    if (limits.keepMetadata) takeMetadata(survey, profileBytes, commentBytes, image.metadata);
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

// What the encoder writes besides the pixels: the segments already cut to size.
struct JpegExtras {
    std::vector<std::uint8_t> exifSegment;
    std::vector<std::uint8_t> xmpSegment;
    std::vector<std::string> comments;
    int densityUnit = 0;
    int densityX = 1, densityY = 1;
};

bool writeJpeg(JpegEncodeSession& session, const Image& image, const EncodeSettings& settings, const JpegExtras& extras,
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
    jpeg_set_quality(&session.info, settings.quality, TRUE);
    if (image.channels == 3) {
        // The luma's sampling factors against the chroma's one: 4:4:4, 4:2:2 or 4:2:0.
        session.info.comp_info[0].h_samp_factor = settings.subsampling == ChromaSubsampling::s444 ? 1 : 2;
        session.info.comp_info[0].v_samp_factor = settings.subsampling == ChromaSubsampling::s420 ? 2 : 1;
    }
    if (settings.progressive) jpeg_simple_progression(&session.info);
    session.info.density_unit = static_cast<UINT8>(extras.densityUnit);
    session.info.X_density = static_cast<UINT16>(extras.densityX);
    session.info.Y_density = static_cast<UINT16>(extras.densityY);
    jpeg_start_compress(&session.info, TRUE);
    for (const std::vector<std::uint8_t>* segment : {&extras.exifSegment, &extras.xmpSegment}) {
        if (segment->empty()) continue;
        jpeg_write_marker(&session.info, JPEG_APP0 + 1, segment->data(), static_cast<unsigned>(segment->size()));
    }
    if (!image.metadata.iccProfile.empty()) {
        jpeg_write_icc_profile(&session.info, image.metadata.iccProfile.data(),
                               static_cast<unsigned>(image.metadata.iccProfile.size()));
    }
    for (const std::string& comment : extras.comments) {
        jpeg_write_marker(&session.info, JPEG_COM, reinterpret_cast<const JOCTET*>(comment.data()),
                          static_cast<unsigned>(comment.size()));
    }
    while (session.info.next_scanline < session.info.image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(packedRow(image, static_cast<std::int32_t>(session.info.next_scanline), scratch));
        jpeg_write_scanlines(&session.info, &row, 1);
    }
    jpeg_finish_compress(&session.info);
    return true;
}

// The segment: signature then payload, or nothing with a note when it cannot fit one segment.
std::vector<std::uint8_t> segmentOf(const void* signature, std::size_t signatureLength, const std::uint8_t* payload,
                                    std::size_t payloadLength, const char* what, std::vector<std::string>* notes) {
    if (payloadLength == 0) return {};
    if (payloadLength + signatureLength > largestMarkerPayload) {
        if (notes) {
            notes->push_back(std::string("the ") + what + " (" + std::to_string(payloadLength) +
                             " bytes) is left out: a JPEG holds at most " +
                             std::to_string(largestMarkerPayload - signatureLength) + " bytes of it");
        }
        return {};
    }
    std::vector<std::uint8_t> segment(static_cast<const std::uint8_t*>(signature),
                                      static_cast<const std::uint8_t*>(signature) + signatureLength);
    segment.insert(segment.end(), payload, payload + payloadLength);
    return segment;
}

// JFIF's density: a unit (0 none, 1 inch, 2 centimetre) and two 16-bit values. A density in pixels a
// metre is given per inch; one that does not fit is left out with a note.
void setJfifDensity(const PixelDensity& density, JpegExtras& extras, std::vector<std::string>* notes) {
    if (density.x <= 0 || density.y <= 0) return;
    const double perUnit = density.unit == PixelDensity::Unit::metre ? 0.0254 : 1.0;
    const long x = std::lround(density.x * perUnit), y = std::lround(density.y * perUnit);
    if (x < 1 || y < 1 || x > 65535 || y > 65535) {
        if (notes) notes->push_back("the pixel density is left out: JPEG holds 1 to 65535 pixels a unit");
        return;
    }
    extras.densityUnit = density.unit == PixelDensity::Unit::none         ? 0
                         : density.unit == PixelDensity::Unit::centimetre ? 2
                                                                          : 1;
    extras.densityX = static_cast<int>(x);
    extras.densityY = static_cast<int>(y);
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

bool encodeJpeg(const Image& image, const EncodeSettings& settings, std::vector<std::uint8_t>& out, std::string& error,
                std::vector<std::string>* notes) {
    if (image.channels != 1 && image.channels != 3) {
        error = "JPEG holds grey or RGB pixels only";
        return false;
    }
    const Metadata& metadata = image.metadata;
    JpegExtras extras;
    extras.exifSegment =
        segmentOf(exifSignature, sizeof exifSignature, metadata.exif.data(), metadata.exif.size(), "EXIF", notes);
    extras.xmpSegment =
        segmentOf(xmpSignature, sizeof xmpSignature, reinterpret_cast<const std::uint8_t*>(metadata.xmp.data()),
                  metadata.xmp.size(), "XMP", notes);
    for (const std::string& comment : metadata.comments) {
        if (comment.size() <= largestMarkerPayload) {
            extras.comments.push_back(comment);
        } else if (notes) {
            notes->push_back("a comment of " + std::to_string(comment.size()) +
                             " bytes is left out: a JPEG holds at most " + std::to_string(largestMarkerPayload) +
                             " bytes in one");
        }
    }
    setJfifDensity(metadata.density, extras, notes);
    out.clear();
    try {
        // The metadata, and as many bytes as the raw samples, which a JPEG hardly ever outgrows:
        // the file then grows in place. Pages not written stay unused.
        const std::size_t rawBytes = static_cast<std::size_t>(image.width) * image.channels * image.height;
        out.reserve(metadataBytes(metadata) + rawBytes + 65536);
    } catch (const std::bad_alloc&) {
        // Grown as it goes, then.
    }
    JpegEncodeSession session;
    session.destination.out = &out;
    session.info.err = jpeg_std_error(&session.error.manager);
    session.error.manager.error_exit = onJpegError;
    std::vector<std::uint8_t> scratch;  // a row converted from a picture's
    if (!writeJpeg(session, image, settings, extras, scratch)) {
        out.clear();
        error = std::string("could not encode the JPEG: ") + session.error.message;
        return false;
    }
    return true;
}

}  // namespace zrvscale
