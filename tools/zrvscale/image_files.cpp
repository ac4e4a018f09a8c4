#include "image_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "file_descriptor.h"
#include "jpeg_io.h"
#include "png_io.h"
#include "pnm_io.h"
#include "tiff_io.h"
#include "webp_io.h"

namespace zrvscale {
namespace {

std::string lowercase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

constexpr const char* temporarySuffixStart = ".zrvscale-";
constexpr const char* temporarySuffixEnd = ".tmp";

// The longest name a directory entry may have (NAME_MAX on Linux and macOS).
constexpr std::size_t longestFileName = 255;

std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool writeAll(int descriptor, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(descriptor, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

const std::vector<FormatInfo>& formatTable() {
    constexpr unsigned everyKind = iccProfileKind | exifKind | xmpKind | commentKind | densityKind;
    static const std::vector<FormatInfo> table = {
        {FileFormat::png,
         "PNG",
         {"png", nullptr},
         {".png", nullptr, nullptr},
         true,
         true,
         true,
         everyKind,
         [](const std::uint8_t* data, std::size_t) { return data[0] == 0x89; },
         decodePng},
        {FileFormat::jpeg,
         "JPEG",
         {"jpeg", "jpg"},
         {".jpg", ".jpeg", ".jpe"},
         false,
         true,
         true,
         everyKind,
         [](const std::uint8_t* data, std::size_t size) { return data[0] == 0xFF && size >= 2 && data[1] == 0xD8; },
         decodeJpeg},
        {FileFormat::webp,
         "WebP",
         {"webp", nullptr},
         {".webp", nullptr, nullptr},
         true,
         false,
         true,
         iccProfileKind | exifKind | xmpKind,
         isWebp,
         decodeWebp},
        {FileFormat::tiff,
         "TIFF",
         {"tiff", "tif"},
         {".tif", ".tiff", nullptr},
         true,
         true,
         true,
         iccProfileKind | xmpKind | commentKind | densityKind,
         isTiff,
         decodeTiff},
        {FileFormat::ppm, "PPM", {"ppm", nullptr}, {".ppm", nullptr, nullptr}, false, false, true, 0, nullptr, nullptr},
        {FileFormat::pgm, "PGM", {"pgm", nullptr}, {".pgm", nullptr, nullptr}, false, true, false, 0, nullptr, nullptr},
        // Binary PGM and PPM, P5 and P6.
        {FileFormat::pnm,
         "PNM",
         {"pnm", nullptr},
         {".pnm", nullptr, nullptr},
         false,
         true,
         true,
         0,
         [](const std::uint8_t* data, std::size_t size) {
             return data[0] == 'P' && size >= 2 && (data[1] == '5' || data[1] == '6');
         },
         decodePnm},
    };
    return table;
}

const FormatInfo& formatInfo(FileFormat format) {
    for (const FormatInfo& info : formatTable()) {
        if (info.format == format) return info;
    }
    return formatTable().front();
}

std::optional<FileFormat> formatFromPath(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    const std::string extension = lowercase(path.substr(dot));
    for (const FormatInfo& info : formatTable()) {
        for (const char* known : info.extensions) {
            if (known && extension == known) return info.format;
        }
    }
    return std::nullopt;
}

std::optional<FileFormat> formatFromName(const std::string& name) {
    const std::string lower = lowercase(name);
    for (const FormatInfo& info : formatTable()) {
        for (const char* known : info.names) {
            if (known && lower == known) return info.format;
        }
    }
    return std::nullopt;
}

const char* formatName(FileFormat format) { return formatInfo(format).name; }
const char* formatExtension(FileFormat format) { return formatInfo(format).extensions[0]; }

std::string formatNameList() {
    std::string text;
    for (const FormatInfo& info : formatTable()) text += (text.empty() ? "" : ", ") + std::string(info.names[0]);
    return text;
}

std::string formatExtensionList() {
    std::string text;
    for (const FormatInfo& info : formatTable()) {
        for (const char* extension : info.extensions) {
            if (extension) text += (text.empty() ? "" : ", ") + std::string(extension);
        }
    }
    return text;
}

bool formatHoldsAlpha(FileFormat format) { return formatInfo(format).alpha; }
bool formatHoldsGrey(FileFormat format) { return formatInfo(format).grey; }
bool formatHoldsColour(FileFormat format) { return formatInfo(format).colour; }
bool formatHolds(FileFormat format, MetadataKind kind) { return (formatInfo(format).metadata & kind) != 0; }

std::optional<TiffCompression> tiffCompressionFromName(const std::string& name) {
    const std::string lower = lowercase(name);
    if (lower == "none") return TiffCompression::none;
    if (lower == "deflate") return TiffCompression::deflate;
    if (lower == "lzw") return TiffCompression::lzw;
    return std::nullopt;
}

bool decodeImage(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Image& image,
                 std::string& error) {
    if (size == 0) {
        error = "the file is empty";
        return false;
    }
    for (const FormatInfo& format : formatTable()) {
        if (format.recognises && format.recognises(data, size)) return format.read(data, size, limits, image, error);
    }
    error = "unsupported file format (not PNG, JPEG, WebP, TIFF, binary PGM or PPM)";
    return false;
}

bool encodeImage(const Image& image, FileFormat format, const EncodeSettings& settings, std::vector<std::uint8_t>& out,
                 std::string& error, std::vector<std::string>* notes) {
    try {
        switch (format) {
            case FileFormat::png:
                return encodePng(image, out, error, notes,
                                 settings.pngCompression < 0 ? defaultPngCompression : settings.pngCompression);
            case FileFormat::jpeg:
                return encodeJpeg(image, settings, out, error, notes);
            case FileFormat::webp:
                return encodeWebp(image, settings, out, error, notes);
            case FileFormat::tiff:
                return encodeTiff(image, settings.tiffCompression, out, error, notes);
            case FileFormat::ppm:
            case FileFormat::pgm:
            case FileFormat::pnm:
                return encodePnm(image, out, error);
        }
    } catch (const std::bad_alloc&) {
        error = "not enough memory to encode the output";
    }
    return false;
}

bool encodeImage(const Image& image, FileFormat format, int quality, std::vector<std::uint8_t>& out, std::string& error,
                 std::vector<std::string>* notes) {
    EncodeSettings settings;
    settings.quality = quality;
    return encodeImage(image, format, settings, out, error, notes);
}

namespace {

// Opens path for reading once it is known to be a regular file within maxBytes; none with the reason.
FileDescriptor openRegularFile(const std::string& path, std::uint64_t maxBytes, struct stat& status,
                               std::string& error) {
    // O_NONBLOCK: opening a named pipe would wait for a writer, possibly for ever, before the
    // check below could refuse it; regular files read the same with it.
    FileDescriptor descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!descriptor.valid()) {
        error = errno == ENOENT ? "no such file" : systemError("cannot open");
        return descriptor;
    }
    bool ok = ::fstat(descriptor.get(), &status) == 0;
    if (!ok) {
        error = systemError("cannot read");
    } else if (!S_ISREG(status.st_mode)) {
        error = "not a regular file";
        ok = false;
    } else if (static_cast<std::uint64_t>(status.st_size) > maxBytes) {
        error = "the file is " + std::to_string(status.st_size) + " bytes, larger than any image within --max-pixels";
        ok = false;
    }
    if (!ok) descriptor.reset();
    return descriptor;
}

}  // namespace

bool takeFileBytes(const std::string& path, std::uint64_t maxBytes, FileBytes& file, std::string& error) {
    releaseFileBytes(file);
    struct stat status {};
    FileDescriptor descriptor = openRegularFile(path, maxBytes, status, error);
    if (!descriptor.valid()) return false;
    // An empty size (a file the system fills as it is read) and a mapping refused are read instead.
    void* mapping = status.st_size > 0 ? ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ,
                                                MAP_PRIVATE, descriptor.get(), 0)
                                       : MAP_FAILED;
    descriptor.reset();
    if (mapping == MAP_FAILED) {
        if (!readFileBytes(path, maxBytes, file.bytes, error)) return false;
        file.data = file.bytes.data();
        file.size = file.bytes.size();
        return true;
    }
    // Decoders read the file once from start to end.
    ::madvise(mapping, static_cast<std::size_t>(status.st_size), MADV_SEQUENTIAL);
    file.data = static_cast<const std::uint8_t*>(mapping);
    file.size = static_cast<std::size_t>(status.st_size);
    file.mappedLength = file.size;
    return true;
}

bool readStandardInput(std::uint64_t maxBytes, FileBytes& file, std::string& error) {
    releaseFileBytes(file);
    if (::isatty(STDIN_FILENO)) {
        error = "standard input is a terminal; give it the image through a pipe or '<'";
        return false;
    }
    std::vector<std::uint8_t>& bytes = file.bytes;
    std::size_t filled = 0;
    try {
        for (;;) {
            if (bytes.size() - filled < 65536) bytes.resize(std::max<std::size_t>(bytes.size() * 2, filled + 65536));
            const ssize_t got = ::read(STDIN_FILENO, bytes.data() + filled, bytes.size() - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                error = systemError("cannot read standard input");
                return false;
            }
            if (got == 0) break;
            filled += static_cast<std::size_t>(got);
            if (filled > maxBytes) {
                error = "standard input is larger than any image within --max-pixels";
                return false;
            }
        }
        bytes.resize(filled);
    } catch (const std::bad_alloc&) {
        error = "not enough memory to read standard input";
        return false;
    }
    file.data = bytes.data();
    file.size = bytes.size();
    return true;
}

bool writeStandardOutput(const std::vector<std::uint8_t>& bytes, std::string& error) {
    if (!writeAll(STDOUT_FILENO, bytes.data(), bytes.size())) {
        error = systemError("cannot write to standard output");
        return false;
    }
    return true;
}

void releaseFileBytes(FileBytes& file) {
    if (file.mappedLength != 0) ::munmap(const_cast<std::uint8_t*>(file.data), file.mappedLength);
    file = FileBytes{};
}

bool readFileBytes(const std::string& path, std::uint64_t maxBytes, std::vector<std::uint8_t>& bytes,
                   std::string& error) {
    struct stat status {};
    const FileDescriptor descriptor = openRegularFile(path, maxBytes, status, error);
    if (!descriptor.valid()) return false;
    bool ok = true;
    try {
        bytes.resize(static_cast<std::size_t>(status.st_size));
    } catch (const std::bad_alloc&) {
        error = "not enough memory to read the file";
        ok = false;
    }
    std::size_t filled = 0;
    while (ok && filled < bytes.size()) {
        const ssize_t got = ::read(descriptor.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = systemError("cannot read");
            ok = false;
        } else if (got == 0) {
            bytes.resize(filled);  // the file shrank while we read it
            break;
        } else {
            filled += static_cast<std::size_t>(got);
        }
    }
    // A file of no size may yet give bytes: the system's own files (/proc, /sys) make them as they
    // are read. Such a file is no image; said so, rather than called empty.
    char probe = 0;
    ssize_t got = 0;
    while (ok && status.st_size == 0 && (got = ::read(descriptor.get(), &probe, 1)) < 0 && errno == EINTR) {
    }
    if (ok && status.st_size == 0 && got > 0) {
        error = "the file reports no size but gives bytes (a file the system makes as it is read, as in /proc)";
        ok = false;
    }
    return ok;
}

std::string temporaryPathFor(const std::string& path, long processId) {
    const std::size_t slash = path.find_last_of('/');
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string suffix = temporarySuffixStart + std::to_string(processId) + temporarySuffixEnd;
    // A name near the system's limit is cut short in the temporary name, so that every output name
    // the directory can hold can be written; the process id still keeps writers apart.
    const std::size_t room = longestFileName - 1 - suffix.size();
    return directory + "." + base.substr(0, room) + suffix;
}

namespace {

// Links the file open at descriptor, which has no name, as `to`; errno tells why not.
bool linkUnnamed(int descriptor, const std::string& to) {
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != ENOENT) return false;  // ENOENT: no /proc, or the path's directory is gone
    const int fromProc = errno;
    // Without /proc the descriptor itself, which takes CAP_DAC_READ_SEARCH.
    if (::linkat(descriptor, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return true;
    errno = fromProc;
    return false;
}

enum class Placing { done, failed, impossible };

// Puts the unnamed file in place: linked as path when nothing is there, else (when it may replace
// what is there) linked beside it under the named temporary, for the moment of a rename, and
// renamed over it. Impossible where the system gives no way to link it (no /proc, and not root).
Placing putUnnamedInPlace(int descriptor, const std::string& path, const std::string& named, bool replaceExisting,
                          std::string& error) {
    if (linkUnnamed(descriptor, path)) return Placing::done;
    if (errno == ENOENT) return Placing::impossible;
    if (errno == EEXIST && !replaceExisting) {
        error = "the output exists (--no-clobber)";
        return Placing::failed;
    }
    if (errno != EEXIST) {
        error = systemError("cannot put the output in place");
        return Placing::failed;
    }
    if (!linkUnnamed(descriptor, named) &&
        !(errno == EEXIST && ::unlink(named.c_str()) == 0 && linkUnnamed(descriptor, named))) {
        error = systemError("cannot put the output in place");
        return Placing::failed;
    }
    if (::rename(named.c_str(), path.c_str()) != 0) {
        error = systemError("cannot replace the output");
        ::unlink(named.c_str());
        return Placing::failed;
    }
    return Placing::done;
}

}  // namespace

bool writeFileReplacing(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error,
                        bool replaceExisting, TemporaryFile temporary) {
    const std::string named = temporaryPathFor(path, static_cast<long>(::getpid()));
    // A file being replaced keeps its owner, group and permissions, and the temporary file is
    // private until it has them, so that a private output is never readable to others. A link
    // being replaced (a link is replaced, never written through) lends none: its target may be
    // anyone's, and the new file gets the umask's.
    struct stat existing {};
    const bool replacesFile = ::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    const mode_t creationMode = replacesFile ? 0600 : 0666;
    FileDescriptor descriptor;
    if (temporary == TemporaryFile::unnamedWherePossible) {
        const std::size_t slash = path.find_last_of('/');
        const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        descriptor.reset(::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, creationMode));
        if (!descriptor.valid() && errno == ENOENT) {
            error = "the output directory does not exist";
            return false;
        }
    }
    const bool unnamed = descriptor.valid();
    if (!unnamed) {
        // O_EXCL never follows a link planted under the temporary name; a leftover of ours is removed once.
        descriptor.reset(::open(named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, creationMode));
        if (!descriptor.valid() && errno == EEXIST && ::unlink(named.c_str()) == 0) {
            descriptor.reset(::open(named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, creationMode));
        }
        if (!descriptor.valid()) {
            error = errno == ENOENT ? std::string("the output directory does not exist")
                                    : systemError("cannot create the output");
            return false;
        }
    }
    bool ok = true;
    if (replacesFile) {
        // Only root can give the file back to another owner; a group that cannot be kept gets no
        // access at all, rather than the writer's own group getting the old group's.
        mode_t mode = existing.st_mode & 0777;
        const uid_t owner = ::geteuid() == 0 ? existing.st_uid : static_cast<uid_t>(-1);
        if (::fchown(descriptor.get(), owner, existing.st_gid) != 0) mode &= 0707;
        if (::fchmod(descriptor.get(), mode) != 0) {
            error = systemError("cannot keep the output's permissions");
            ok = false;
        }
    }
    if (ok && !writeAll(descriptor.get(), bytes.data(), bytes.size())) {
        error = systemError("cannot write the output");
        ok = false;
    }
    if (ok && ::fsync(descriptor.get()) != 0) {
        error = systemError("cannot write the output");
        ok = false;
    }
    if (unnamed) {
        const Placing placed =
            ok ? putUnnamedInPlace(descriptor.get(), path, named, replaceExisting, error) : Placing::failed;
        descriptor.reset();
        if (placed == Placing::impossible)
            return writeFileReplacing(path, bytes, error, replaceExisting, TemporaryFile::named);
        return placed == Placing::done;
    }
    if (!descriptor.close() && ok) {
        error = systemError("cannot write the output");
        ok = false;
    }
    if (ok && replaceExisting && ::rename(named.c_str(), path.c_str()) != 0) {
        error = systemError("cannot replace the output");
        ok = false;
    }
    // A link, unlike a rename, refuses a name that exists, whatever made it meanwhile.
    if (ok && !replaceExisting && ::link(named.c_str(), path.c_str()) != 0) {
        error =
            errno == EEXIST ? std::string("the output exists (--no-clobber)") : systemError("cannot write the output");
        ok = false;
    }
    if (ok && !replaceExisting) ::unlink(named.c_str());
    if (!ok) ::unlink(named.c_str());
    return ok;
}

void removeStaleTemporaries(const std::string& directory) {
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) return;
    const int directoryDescriptor = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        const std::size_t start = name.rfind(temporarySuffixStart);
        const std::size_t endLength = std::strlen(temporarySuffixEnd);
        if (name[0] != '.' || start == std::string::npos || name.size() < start + endLength ||
            name.compare(name.size() - endLength, endLength, temporarySuffixEnd) != 0) {
            continue;
        }
        const std::string digits = name.substr(start + std::strlen(temporarySuffixStart),
                                               name.size() - endLength - start - std::strlen(temporarySuffixStart));
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const auto process = static_cast<pid_t>(std::stol(digits));
        // Alive, or anyone's (EPERM): left alone.
        if (process <= 0 || ::kill(process, 0) == 0 || errno != ESRCH) continue;
        struct stat status {};
        if (::fstatat(directoryDescriptor, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
            continue;
        }
        ::unlinkat(directoryDescriptor, name.c_str(), 0);
    }
    ::closedir(listing);
}

}  // namespace zrvscale
