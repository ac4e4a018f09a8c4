#include "fuzz/reader_harness.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/zrvscale/scale_job.h"
#include "tools/zrvscale/size_request.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with this macro and Clang through __has_feature. With neither,
// the heap hooks are left out and checkOutcome skips its heap check.
#define ZRV_WATCH_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZRV_WATCH_HEAP 1
#endif
#endif

#if defined(ZRV_WATCH_HEAP)
// AddressSanitizer's allocator interface, as both compilers' runtimes export it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace zrv::reliability {
namespace {

// Aborting is what makes the fuzzing engine treat the input as a crash and keep it.
[[noreturn]] void fail(const char* reader, const std::string& what) {
    std::fprintf(stderr, "%s reader broke a promise: %s\n", reader, what.c_str());
    std::abort();
}

// The input at the very end of read-only pages, with an inaccessible page right after it: a read
// past the data faults even inside a library the sanitizer does not instrument.
class GuardedBytes {
public:
    // With 4096-byte pages, 5000 bytes need two data pages plus the guard page, a mapping of 12288
    // bytes. The data begins at offset 8192 - 5000 = 3192 and ends exactly where the guard begins.
    GuardedBytes(const std::uint8_t* data, std::size_t size) : size_(size) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t dataPages = (size + page - 1) / page * page;
        length_ = dataPages + page;
        void* mapping = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) fail("harness", "cannot map the input");
        mapping_ = static_cast<std::uint8_t*>(mapping);
        data_ = mapping_ + dataPages - size;
        // An empty input may come with a null pointer, which memcpy must not be given even for
        // zero bytes. In that case data_ points at the guard page itself, so reading a single byte
        // faults.
        if (size != 0) std::memcpy(data_, data, size);
        // Protection can be set only after the copy. Read-only pages also make a reader fault if
        // it writes to its input.
        mprotect(mapping_, dataPages, PROT_READ);
        mprotect(mapping_ + dataPages, page, PROT_NONE);
    }
    ~GuardedBytes() { munmap(mapping_, length_); }
    // A copy would unmap the same pages a second time.
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::uint8_t* mapping_ = nullptr;
    std::size_t length_ = 0;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// The most heap held at once while watching, above what was held when the watch began.
class HeapWatch {
public:
    HeapWatch() {
#if defined(ZRV_WATCH_HEAP)
        // The static makes the installation happen once per process; later watches reuse the hooks
        // and the remembered result.
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;
        available_ = installed;
        start_ = peak_ = __sanitizer_get_current_allocated_bytes();
        // Switched on last, so that the hook compares only against the new starting level.
        watching_ = true;
#endif
    }
    ~HeapWatch() { watching_ = false; }
    bool available() const { return available_; }
    // Growth is relative to the start: 10 MiB held at the start and a peak of 14 MiB give 4 MiB,
    // whatever is freed afterwards.
    std::size_t peakGrowth() const { return peak_ > start_ ? peak_ - start_ : 0; }

private:
#if defined(ZRV_WATCH_HEAP)
    // Sampling at allocations is enough, because a free can only lower the total. The hook
    // receives no context pointer, which is why the counters are static.
    static void onMalloc(const volatile void*, std::size_t) {
        if (!watching_) return;
        const std::size_t now = __sanitizer_get_current_allocated_bytes();
        if (now > peak_) peak_ = now;
    }
    static void onFree(const volatile void*) {}  // the runtime takes the hooks only in pairs
#endif
    static inline bool watching_ = false;
    static inline std::size_t start_ = 0;
    static inline std::size_t peak_ = 0;
    bool available_ = false;
};

// What a reader may hold beyond an admitted job's estimate, which counts the metadata it carries:
// the decoders' own blocks (libpng's are held to 8 MiB each), the sanitizer's red zones, and what
// the file bounds.
std::uint64_t heapAllowance(std::size_t fileBytes) { return (std::uint64_t{32} << 20) + 2 * std::uint64_t{fileBytes}; }

// Records what the reader asked to have admitted and the answer. The fields keep the latest
// request, while calls reveals whether there was more than one.
struct Admission {
    int calls = 0;
    bool granted = false;
    std::int32_t width = 0, height = 0;
    int channels = 0;
    std::uint64_t estimate = 0;
};

// One decode's result together with what was observed around it, so that checkOutcome can judge it
// after the reader has returned.
struct Decoded {
    bool ok = false;
    zrvscale::Image image;
    std::string error;
    Admission admission;
    std::size_t peakHeap = 0;
    bool heapWatched = false;
};

// Half the size, as a user's "50%" asks: the admission zrvscale makes, with the memory estimate
// checked against a cap instead of reserved from the parent.
Decoded decodeOnce(ReaderFunction reader, const GuardedBytes& input) {
    Decoded out;
    zrvscale::ReadLimits limits;
    limits.maxPixels = readerPixelLimit;
    Admission& admission = out.admission;
    limits.admit = [&](std::int32_t width, std::int32_t height, int channels, std::uint64_t metadataBytes,
                       std::string& why) {
        ++admission.calls;
        admission.width = width;
        admission.height = height;
        admission.channels = channels;
        zrvscale::SizeRequest half;
        half.kind = zrvscale::SizeRequest::Kind::percent;
        half.percentNumerator = 50;
        std::int32_t targetWidth = 0, targetHeight = 0;
        if (!zrvscale::resolveSize(half, width, height, targetWidth, targetHeight, why)) return false;
        // The readers here fill the image's own pixels, the road of whole images.
        admission.estimate = zrvscale::estimateJobMemory(
            input.size(), width, height, channels, targetWidth, targetHeight,
            zrvscale::readerBytesPerPixel(input.data(), input.size()), metadataBytes, zrvscale::JobRoad::throughPixels);
        if (admission.estimate > readerMemoryLimit) {
            why = "the job needs more memory than the cap";
            return false;
        }
        admission.granted = true;
        return true;
    };
    HeapWatch watch;
    out.ok = reader(input.data(), input.size(), limits, out.image, out.error);
    out.heapWatched = watch.available();
    out.peakHeap = watch.peakGrowth();
    return out;
}

std::string sizeText(std::int64_t width, std::int64_t height, int channels) {
    return std::to_string(width) + "x" + std::to_string(height) + " with " + std::to_string(channels) + " channels";
}

void checkOutcome(const char* name, const Decoded& d, std::size_t fileBytes, std::initializer_list<int> channels) {
    const Admission& a = d.admission;
    if (a.calls > 1) fail(name, "the size was admitted " + std::to_string(a.calls) + " times");
    if (d.heapWatched) {
        const std::uint64_t allowed = heapAllowance(fileBytes) + (a.granted ? a.estimate : 0);
        if (d.peakHeap > allowed) {
            fail(name, "held " + std::to_string(d.peakHeap) + " bytes of heap at once, more than the " +
                           std::to_string(allowed) + " the admitted size allows");
        }
    }
    if (!d.ok) {
        if (d.error.empty()) fail(name, "failed without saying why");
        return;
    }
    const zrvscale::Image& image = d.image;
    if (!a.granted) fail(name, "gave an image whose size was never admitted");
    if (image.width != a.width || image.height != a.height || image.channels != a.channels) {
        fail(name, "gave " + sizeText(image.width, image.height, image.channels) + " after admitting " +
                       sizeText(a.width, a.height, a.channels));
    }
    if (image.width <= 0 || image.height <= 0 || image.width > zrvscale::largestSide ||
        image.height > zrvscale::largestSide ||
        static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height) > readerPixelLimit) {
        fail(name, "gave " + sizeText(image.width, image.height, image.channels) + ", beyond the limits");
    }
    if (std::find(channels.begin(), channels.end(), image.channels) == channels.end()) {
        fail(name, "gave " + std::to_string(image.channels) + " channels");
    }
    const std::uint64_t bytes = static_cast<std::uint64_t>(image.width) * image.height * image.channels;
    if (image.pixels.size() != bytes) {
        fail(name, "holds " + std::to_string(image.pixels.size()) + " pixel bytes for " +
                       sizeText(image.width, image.height, image.channels));
    }
}

#if defined(ZRV_LIBFUZZER)
// Features of an outcome, for libFuzzer's guidance beside the coverage of our own code. The
// decoders are not instrumented, but what they answer tells which of their paths an input took: an
// error message names the check that failed, a note what was left out; sizes and the heap held
// show inputs that ask for more, and the heap held beyond the admitted estimate, by magnitude, leads
// towards inputs that would break the memory promise. A text counts by what follows its last ": " with its digits
// passed over, so that a message counts once whatever chunk it names or numbers it quotes. libFuzzer clears the
// counters before each input.
__attribute__((used, section("__libfuzzer_extra_counters"))) std::uint8_t outcomeCounters[1 << 14];

std::uint64_t mixed(std::uint64_t hash, std::uint64_t value) { return (hash ^ value) * 0x100000001B3u; }

void count(std::uint64_t feature) {
    std::uint8_t& counter = outcomeCounters[feature % sizeof outcomeCounters];
    if (counter < 255) ++counter;
}

void countText(std::uint64_t kind, const std::string& text) {
    std::uint64_t hash = mixed(0xCBF29CE484222325u, kind);
    const std::size_t colon = text.rfind(": ");
    for (std::size_t i = colon == std::string::npos ? 0 : colon + 2; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') hash = mixed(hash, static_cast<unsigned char>(text[i]));
    }
    count(hash);
}

std::uint64_t magnitude(std::uint64_t value) {
    return value == 0 ? 0 : 64 - static_cast<std::uint64_t>(__builtin_clzll(value));
}

void countOutcome(const Decoded& d) {
    // Off for merging the committed corpus, which keeps what reaches our own code, small.
    static const bool coverageOnly = std::getenv("ZRV_FUZZ_COVERAGE_ONLY") != nullptr;
    if (coverageOnly) return;
    countText(1, d.error);
    for (const std::string& note : d.image.notes) countText(2, note);
    const zrvscale::Image& image = d.image;
    std::uint64_t shape = mixed(mixed(mixed(3, d.ok), static_cast<std::uint64_t>(image.channels)),
                                magnitude(static_cast<std::uint64_t>(image.width)));
    count(mixed(shape, magnitude(static_cast<std::uint64_t>(image.height))));
    count(mixed(mixed(4, d.ok), magnitude(d.peakHeap)));
    const std::uint64_t admitted = d.admission.granted ? d.admission.estimate : 0;
    count(mixed(6, magnitude(d.peakHeap > admitted ? d.peakHeap - admitted : 0)));
    count(mixed(mixed(5, magnitude(image.metadata.iccProfile.size())), magnitude(image.metadata.exif.size())));
}
#endif

}  // namespace

void checkReader(const char* readerName, ReaderFunction reader, const std::uint8_t* data, std::size_t size,
                 std::initializer_list<int> channels) {
    const GuardedBytes input(data, size);
    const Decoded first = decodeOnce(reader, input);
    checkOutcome(readerName, first, size, channels);
#if defined(ZRV_LIBFUZZER)
    countOutcome(first);
#endif
    // Nothing may depend on memory the reader never wrote.
    const Decoded second = decodeOnce(reader, input);
    if (second.ok != first.ok || second.error != first.error || second.image.pixels != first.image.pixels ||
        second.image.metadata.iccProfile != first.image.metadata.iccProfile ||
        second.image.metadata.exif != first.image.metadata.exif) {
        fail(readerName, "two decodes of the same input differ");
    }
}

}  // namespace zrv::reliability
