#pragma once
// Image files as a whole: which format a name asks for, decoding whatever format the bytes are,
// encoding, and reading and writing files so that a failure never leaves a partial output.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image.h"

namespace zrvscale {

enum class FileFormat { png, jpeg, ppm, pgm, pnm };

// By the name's extension (case-insensitive): .png, .jpg/.jpeg/.jpe, .ppm, .pgm, .pnm.
std::optional<FileFormat> formatFromPath(const std::string& path);
// A --format value: png, jpeg, jpg, ppm, pgm, pnm.
std::optional<FileFormat> formatFromName(const std::string& name);
const char* formatName(FileFormat format);
const char* formatExtension(FileFormat format);

bool formatHoldsAlpha(FileFormat format);     // only PNG
bool formatHoldsGrey(FileFormat format);      // PNG, JPEG, PGM, PNM
bool formatHoldsColour(FileFormat format);    // all but PGM
bool formatHoldsMetadata(FileFormat format);  // PNG and JPEG

// Decodes PNG, JPEG, PGM or PPM, told apart by their first bytes, not by the name.
bool decodeImage(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Image& image,
                 std::string& error);

// The image must already fit the format (channels it holds); quality applies to JPEG. Metadata
// the file cannot take is left out, with a line in notes saying so.
bool encodeImage(const Image& image, FileFormat format, int quality, std::vector<std::uint8_t>& out,
                 std::string& error, std::vector<std::string>* notes = nullptr);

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

// The whole file, refused as readFileBytes refuses; releaseFileBytes gives it back.
bool takeFileBytes(const std::string& path, std::uint64_t maxBytes, FileBytes& file, std::string& error);
void releaseFileBytes(FileBytes& file);

// The temporary file that writeFileReplacing uses beside path: a hidden name carrying the writer's
// process id, so whoever started that process can remove it should it die. It is never longer
// than a directory entry may be: a long output name is cut short in it.
std::string temporaryPathFor(const std::string& path, long processId);

// Writes bytes to temporaryPathFor(path, getpid()), then renames it over path; on any failure the
// temporary file is removed and path is untouched. A file replaced keeps its owner (where the
// writer is root), group and permissions; a symbolic link at path is replaced, not written
// through, and what it points at is left alone.
bool writeFileReplacing(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace zrvscale
