#pragma once
// Image files as a whole: which format a name asks for, decoding whatever format the bytes are,
// encoding, and reading and writing files so that a failure never leaves a partial output.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image.h"

namespace zrvscale {

enum class FileFormat { png, jpeg, webp, tiff, ppm, pgm, pnm };

// A format, one row a format (formatTable): how its files begin, its names and extensions, what it
// holds, and its reader.
using FormatReader = bool (*)(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Image& image,
                              std::string& error);
struct FormatInfo {
    FileFormat format;
    const char* name;                       // for messages: "PNG"
    std::array<const char*, 2> names;       // for --format; the first is the one shown
    std::array<const char*, 3> extensions;  // the first is the one written
    bool alpha;
    bool grey;  // grey stays one channel
    bool colour;
    unsigned metadata;  // MetadataKind bits
    // Whether a file's first bytes are this format's, and its reader; null on the rows whose files
    // another row reads (PPM and PGM: the PNM row).
    bool (*recognises)(const std::uint8_t* data, std::size_t size);
    FormatReader read;
};

const std::vector<FormatInfo>& formatTable();
const FormatInfo& formatInfo(FileFormat format);

// By the name's extension (case-insensitive): .png, .jpg/.jpeg/.jpe, .webp, .tif/.tiff, .ppm, .pgm, .pnm.
std::optional<FileFormat> formatFromPath(const std::string& path);
// A --format value: png, jpeg, jpg, webp, tiff, tif, ppm, pgm, pnm.
std::optional<FileFormat> formatFromName(const std::string& name);
const char* formatName(FileFormat format);
const char* formatExtension(FileFormat format);
std::string formatNameList();       // "png, jpeg, webp, ..." for messages
std::string formatExtensionList();  // ".png, .jpg, ..." for messages

bool formatHoldsAlpha(FileFormat format);
bool formatHoldsGrey(FileFormat format);
bool formatHoldsColour(FileFormat format);
bool formatHolds(FileFormat format, MetadataKind kind);

enum class TiffCompression { none, deflate, lzw };
std::optional<TiffCompression> tiffCompressionFromName(const std::string& name);  // none, deflate, lzw

enum class ChromaSubsampling { s444, s422, s420 };

// How outputs are encoded; each field applies to the formats its comment names.
struct EncodeSettings {
    int quality = 90;                                         // JPEG, lossy WebP: 1 to 100
    bool lossless = false;                                    // WebP
    bool progressive = false;                                 // JPEG
    ChromaSubsampling subsampling = ChromaSubsampling::s420;  // JPEG
    int pngCompression = -1;                                  // zlib level 0 to 9; -1: the PNG writer's default
    TiffCompression tiffCompression = TiffCompression::none;
};

// Decodes any format of the table, told apart by their first bytes, not by the name.
bool decodeImage(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Image& image,
                 std::string& error);

// The image must already fit the format (channels it holds). Metadata the file cannot take is left
// out, with a line in notes saying so.
bool encodeImage(const Image& image, FileFormat format, const EncodeSettings& settings, std::vector<std::uint8_t>& out,
                 std::string& error, std::vector<std::string>* notes = nullptr);
// With every setting at its default but the quality.
bool encodeImage(const Image& image, FileFormat format, int quality, std::vector<std::uint8_t>& out, std::string& error,
                 std::vector<std::string>* notes = nullptr);

// The whole file, refused when larger than maxBytes.
bool readFileBytes(const std::string& path, std::uint64_t maxBytes, std::vector<std::uint8_t>& bytes,
                   std::string& error);

// A file's bytes for reading: mapped from the system's cache where it can be, so that reading takes
// no fresh memory and no copy, else read into bytes. A mapped file that shrinks while it is read
// raises SIGBUS on the reader.
struct FileBytes {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t mappedLength = 0;  // 0 when the bytes are in bytes
    std::vector<std::uint8_t> bytes;
};

// All of standard input, refused when longer than maxBytes or when it is a terminal.
bool readStandardInput(std::uint64_t maxBytes, FileBytes& file, std::string& error);
// All of bytes to standard output.
bool writeStandardOutput(const std::vector<std::uint8_t>& bytes, std::string& error);

// The whole file, refused as readFileBytes refuses; releaseFileBytes gives it back.
bool takeFileBytes(const std::string& path, std::uint64_t maxBytes, FileBytes& file, std::string& error);
void releaseFileBytes(FileBytes& file);

// The named temporary file that writeFileReplacing may use beside path: a hidden name carrying the
// writer's process id, so that whoever started that process, or a later run, can remove it should
// it die. It is never longer than a directory entry may be: a long output name is cut short in it.
std::string temporaryPathFor(const std::string& path, long processId);

// How writeFileReplacing holds the bytes until they are whole: in a file with no name (O_TMPFILE),
// which nothing can leave behind, linked into place at the end; where the file system refuses
// that (or for tests, named), in temporaryPathFor(path, getpid()).
enum class TemporaryFile { unnamedWherePossible, named };

// Writes bytes beside path and puts them in its place in one step; on any failure path is
// untouched and nothing is left. A file replaced keeps its owner (where the writer is root), group
// and permissions; a symbolic link at path is replaced, not written through, and what it points at
// is left alone. Without replaceExisting a file at path is never replaced: the write fails instead.
bool writeFileReplacing(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error,
                        bool replaceExisting = true, TemporaryFile temporary = TemporaryFile::unnamedWherePossible);

// Removes from directory the named temporary files of writers that were killed: names as
// temporaryPathFor makes them, regular files of this user, whose process is gone.
void removeStaleTemporaries(const std::string& directory);

}  // namespace zrvscale
