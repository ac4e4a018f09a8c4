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

// The file an output names: itself, or where it points when it is a symbolic link of the user's
// own straight to a file, so that writing through the link replaces its target and leaves the
// link, as writing in place would. Links of others, dangling links, chains of links and links to
// anything but a file are replaced themselves.
std::string replacedPath(const std::string& output);

// The temporary file that writeFileReplacing uses beside replacedPath(output): a hidden name
// carrying the writer's process id, so whoever started that process can remove it should it die.
std::string temporaryPathFor(const std::string& output, long processId);

// Writes bytes to temporaryPathFor(output, getpid()), then renames it over replacedPath(output),
// which keeps its permissions; on any failure the temporary file is removed and nothing else is
// touched.
bool writeFileReplacing(const std::string& output, const std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace zrvscale
