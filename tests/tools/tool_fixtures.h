/*
 * Gives the tests a temporary directory that is removed with its object, plain reading and writing
 * of whole files, and images made from a seed. writeImage encodes in memory, in the format the
 * path's extension names, and hands the bytes to writeBytes; readImage goes the other way through
 * readBytes and decodeImage. Failures in those two are reported to the running test, while the
 * file helpers report nothing themselves.
 */
#pragma once
// For the zrvscale tests: a scratch directory per test and small images written in any format.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/zrvscale/image_files.h"

namespace zrvscale::testing {

struct ScratchDirectory {
    std::string path;
    ScratchDirectory() {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zrvscale-test-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        path = made ? made : "";
    }
    ~ScratchDirectory() {
        // The overload taking an error code does not throw for a failed removal, which from a
        // destructor would end the whole test run.
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// access follows symbolic links, so one whose target is gone counts as absent.
inline bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

inline std::set<std::string> listDirectory(const std::string& path) {
    std::set<std::string> names;
    if (DIR* directory = ::opendir(path.c_str())) {
        while (dirent* entry = ::readdir(directory)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        ::closedir(directory);
    }
    return names;
}

// Whether process holds open, under directory, a file with no name (an O_TMPFILE file shows as
// "DIR/#INODE (deleted)" among its descriptors).
inline bool holdsUnnamedFileIn(pid_t process, const std::string& directory) {
    const std::string folder = "/proc/" + std::to_string(process) + "/fd";
    DIR* listing = ::opendir(folder.c_str());
    bool found = false;
    // If the process is gone or its folder cannot be opened, the loop does not run and the answer
    // is false.
    while (const dirent* entry = listing ? ::readdir(listing) : nullptr) {
        char target[4096];
        // readlink adds no terminator, so the length bounds the string; "." and ".." are no links,
        // fail and give an empty path.
        const ssize_t length = ::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        const std::string path(target, length > 0 ? static_cast<std::size_t>(length) : 0);
        found = found || (path.rfind(directory + "/#", 0) == 0 && path.find(" (deleted)") != std::string::npos);
    }
    if (listing) ::closedir(listing);
    return found;
}

// Busy pixels that exercise every channel: a fixed pseudo-random pattern.
inline Image makeNoise(std::int32_t width, std::int32_t height, int channels, std::uint32_t seed = 12345) {
    Image image = blankImage(width, height, channels);
    for (std::uint8_t& sample : image.pixels) {
        // The unsigned product wraps by design. The top byte is taken because the lowest bit of
        // such a sequence merely alternates.
        seed = seed * 1664525u + 1013904223u;
        sample = static_cast<std::uint8_t>(seed >> 24);
    }
    return image;
}

// Rows lie without padding: in an image 4 wide with 3 channels, x 2 and y 1 give (4 + 2) * 3 = 18.
inline std::uint8_t* pixelAt(Image& image, std::int32_t x, std::int32_t y) {
    return &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * image.channels];
}

// The path needs an extension formatFromPath knows. A failed ASSERT leaves only this function, and
// the calling test goes on.
inline void writeImage(const std::string& path, const Image& image, int quality = 95) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(encodeImage(image, *formatFromPath(path), quality, bytes, error)) << error;
    writeBytes(path, bytes);
}

inline Image readImage(const std::string& path) {
    const std::vector<std::uint8_t> bytes = readBytes(path);
    Image image;
    std::string error;
    ReadLimits limits;
    EXPECT_TRUE(decodeImage(bytes.data(), bytes.size(), limits, image, error)) << path << ": " << error;
    return image;
}

}  // namespace zrvscale::testing
