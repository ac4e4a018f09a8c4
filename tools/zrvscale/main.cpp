// zrvscale: scales image files through the ScalingZRV plug-in, acting as the plug-in's host.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "batch.h"
#include "image_files.h"
#include "options.h"
#include "plugin_host.h"
#include "progress.h"
#include "resample/engine_path.h"
#include "scale_job.h"

#ifndef ZRV_VERSION
#define ZRV_VERSION "unknown"
#endif

namespace zrvscale {
namespace {

// Scripts can tell the outcomes apart: skipped jobs still give 0, a refused or failed job gives 1,
// and 2 means that run stopped before any job began.
constexpr int exitDone = 0;
constexpr int exitSomeFailed = 1;
constexpr int exitUsage = 2;
// 128 plus 2, SIGINT's number: the status shells report for a program ended by Ctrl-C.
constexpr int exitInterrupted = 130;

// "out/a.png" gives "out", "a.png" gives "." and "/a.png" gives "/", so the result is never empty
// and can go straight to stat.
std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// "in/a.png" gives "a.png"; a path that ends in a slash gives an empty name.
std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Why the directory at path cannot take outputs; empty when it can (or, with missingIsFine, when
// it does not exist yet).
std::string outputDirectoryProblem(const std::string& path, bool missingIsFine = false) {
    // stat follows symbolic links, so a link to a directory is accepted as one.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        // Only ENOENT is forgiven under missingIsFine. Other errors, such as a parent that may not
        // be searched, are reported either way, since creating directories would not cure them.
        if (errno == ENOENT) return missingIsFine ? std::string() : std::string("does not exist");
        return std::string("cannot be used: ") + std::strerror(errno);
    }
    return S_ISDIR(status.st_mode) ? std::string() : std::string("is not a directory");
}

// path and its missing parents, as `mkdir -p` makes them; false with the reason.
bool createDirectories(const std::string& path, std::string& error) {
    // The search starts at 1 so that the slash of an absolute path yields no empty first part.
    // "a/b/c" makes "a", then "a/b", then, with slash at npos, the whole path; the return at the
    // bottom comes before npos + 1 could wrap to 0 and start over.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        // EEXIST is the normal case for the parents that are already there. The mode is narrowed
        // by the user's umask.
        if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            error = "cannot create the output directory '" + part + "': " + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos) return true;
    }
}

// Compares device and inode, not names, so a symbolic link, a hard link or another spelling such
// as "./a.png" is recognised. An output that does not exist yet fails its stat and counts as
// different.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat first {
    }, second{};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// lstat does not follow links, so a dangling symbolic link counts as existing and --no-clobber
// leaves it alone.
bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// An input that exists and is no regular file (a directory, a named pipe) is refused before any
// worker starts; what cannot be read is left to the reader to say.
bool isOtherThanAFile(const std::string& path) {
    // A path that stat cannot reach gives false here, which keeps it in the plan.
    struct stat status {};
    return !isStandardStream(path) && ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

// A job that planning already refused carries its reason; one whose output exists under
// --no-clobber is skipped.
struct PlannedJob {
    ScaleJob job;
    // Empty while the job may run; otherwise the reason that run prints as it counts the job as
    // failed.
    std::string refusal;
    // Set only when there is no refusal, so no job is counted as both failed and skipped.
    bool skipped = false;
};

// A --compression given only for the other format's outputs.
std::string compressionMismatch(const Options& options, FileFormat format) {
    // When both kinds of compression are set there is no mismatch: each format then has its own
    // value.
    if (format == FileFormat::png && options.tiffCompression && !options.pngCompression) {
        return "--compression names a TIFF method; a PNG output takes a zlib level 0 to 9";
    }
    if (format == FileFormat::tiff && options.pngCompression && !options.tiffCompression) {
        return "--compression gives a zlib level; a TIFF output takes none, deflate or lzw";
    }
    return {};
}

// The output of every input; a usage error when two inputs would write the same name.
bool planJobs(const Options& options, std::vector<PlannedJob>& planned, std::string& error) {
    // Without an output directory there is one job, made from the first input only; the list of
    // inputs must not be empty.
    if (options.outputDirectory.empty()) {
        PlannedJob one;
        const bool toStandardOutput = isStandardStream(options.output);
        // Both optionals are read unchecked: for standard output options.format must be set, and
        // otherwise the output's name must yield a format.
        one.job = {options.inputs.front(), options.output,
                   toStandardOutput ? *options.format : *formatFromPath(options.output)};
        if (toStandardOutput && ::isatty(STDOUT_FILENO)) {
            error = "standard output is a terminal; send the image to a file or a pipe";
            return false;
        }
        const std::string problem =
            toStandardOutput ? std::string() : outputDirectoryProblem(directoryOf(options.output));
        // A bad directory here refuses the job, which ends in status 1; for a batch the same
        // problem is a usage error. A missing directory is created only for a batch.
        if (!problem.empty()) one.refusal = "the output directory '" + directoryOf(options.output) + "' " + problem;
        planned.push_back(one);
    } else {
        // May be missing at this point: run creates it once the whole plan stands and the plug-in
        // has loaded.
        const std::string problem = outputDirectoryProblem(options.outputDirectory, /*missingIsFine=*/true);
        if (!problem.empty()) {
            error = "the output directory '" + options.outputDirectory + "' " + problem;
            return false;
        }
        std::string directory = options.outputDirectory;
        if (directory.back() != '/') directory += '/';
        // With an output directory, "a/x.png" and "b/x.png" both become "x.png" there, and one
        // would replace the other.
        std::map<std::string, std::string> writers;  // output name -> the input that writes it
        for (const std::string& input : options.inputs) {
            PlannedJob next;
            std::string name = baseName(input);
            std::optional<FileFormat> format = options.format;
            if (format) {
                // Only the last extension is replaced: "scan.old.tif" keeps "scan.old". A dot in
                // first place is no extension, so ".scan" keeps its whole name and gains one.
                const std::size_t dot = name.find_last_of('.');
                if (dot != std::string::npos && dot > 0) name.resize(dot);
                name += formatExtension(*format);
            } else {
                format = formatFromPath(name);
            }
            // PNG merely fills the field when the format is unknown; the refusal set next keeps
            // such a job from running.
            next.job = {input, directory + name, format.value_or(FileFormat::png)};
            if (!format) next.refusal = "cannot tell the output format from the name (use --format)";
            // emplace leaves an existing entry untouched, so on a clash the iterator leads to the
            // earlier input, which the message names.
            const auto [clash, inserted] = writers.emplace(directory + name, input);
            if (!inserted) {
                error = "'" + input + "' and '" + clash->second + "' would both write '" + directory + name + "'";
                return false;
            }
            planned.push_back(next);
        }
    }
    // These checks serve both kinds of plan. A compression mismatch rejects the whole plan, while
    // a problem with one file refuses only that job.
    for (PlannedJob& next : planned) {
        if (const std::string mismatch = compressionMismatch(options, next.job.format); !mismatch.empty()) {
            error = mismatch;
            return false;
        }
        if (isOtherThanAFile(next.job.input)) {
            next.refusal = "not a regular file";
        } else if (next.refusal.empty() && sameFile(next.job.input, next.job.output)) {
            next.refusal = "the output '" + next.job.output + "' is the input itself; refusing to overwrite it";
        }
        next.skipped =
            next.refusal.empty() && options.noClobber && !isStandardStream(next.job.output) && exists(next.job.output);
    }
    return true;
}

void printVersion(const Options& options) {
    std::printf("zrvscale %s\n", ZRV_VERSION);
    // A plug-in that fails to load is part of the answer here, not an error: the status stays 0.
    LoadedPlugin plugin;
    std::string error;
    if (loadPlugin(options.pluginPath, plugin, error)) {
        std::printf("module: %s\n", plugin.path.c_str());
    } else {
        std::printf("module: none loaded (%s)\n", error.c_str());
    }
    // The module decides by the same code, built the same way, once per process.
    std::printf("engine: %s (the fastest path this CPU runs)\n",
                zrv::enginePathName(zrv::resolveEnginePath(zrv::EnginePath::fastest)));
}

ScaleSettings settingsFrom(const Options& options) {
    ScaleSettings settings;
    settings.mode = options.filterMode;
    settings.size = options.size;
    settings.alpha = options.alpha;
    settings.background = options.background;
    settings.encode.quality = options.quality;
    settings.encode.lossless = options.lossless;
    settings.encode.progressive = options.progressive;
    settings.encode.subsampling = options.subsampling;
    // -1 lies outside the levels 0 to 9, so "not given" stays distinct from level 0.
    settings.encode.pngCompression = options.pngCompression.value_or(-1);
    settings.encode.tiffCompression = options.tiffCompression.value_or(TiffCompression::none);
    settings.strip = options.strip;
    settings.autoOrient = !options.noAutoOrient;
    settings.noClobber = options.noClobber;
    settings.maxPixels = options.maxPixels;
    return settings;
}

// The order matters: planning and loading the plug-in come before the first change on disk, so a
// mistake in either leaves no new directories behind.
int run(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        std::fputs(usageText().c_str(), stderr);
        return exitUsage;
    }
    Options options;
    std::string error;
    switch (parseOptions(arguments, options, error)) {
        case ParseOutcome::help:
            std::fputs(usageText().c_str(), stdout);
            return exitDone;
        case ParseOutcome::version:
            printVersion(options);
            return exitDone;
        case ParseOutcome::usageError:
            std::fprintf(stderr, "zrvscale: %s\nTry 'zrvscale --help'.\n", printable(error).c_str());
            return exitUsage;
        case ParseOutcome::run:
            break;
    }

    std::vector<PlannedJob> planned;
    if (!planJobs(options, planned, error)) {
        std::fprintf(stderr, "zrvscale: %s; nothing written\n", printable(error).c_str());
        return exitUsage;
    }
    LoadedPlugin plugin;
    if (!loadPlugin(options.pluginPath, plugin, error)) {
        std::fprintf(stderr, "zrvscale: %s\n", printable(error).c_str());
        return exitUsage;
    }
    const bool batch = !options.outputDirectory.empty();
    if (batch && !createDirectories(options.outputDirectory, error)) {
        std::fprintf(stderr, "zrvscale: %s; nothing written\n", printable(error).c_str());
        return exitUsage;
    }

    Progress progress;
    progress.live = batch && !options.quiet && ::isatty(STDERR_FILENO);
    // Counts refused and skipped jobs too, which is why the loop below advances finished for them
    // although they never reach a worker.
    progress.total = planned.size();
    auto report = [&](const std::string& input, const std::string& text) {
        printAboveProgress(progress, "zrvscale: " + printable(input) + ": " + printable(text));
    };

    std::vector<ScaleJob> runnable;
    for (const PlannedJob& next : planned) {
        if (next.skipped) {
            ++progress.finished;
            ++progress.skipped;
            // --quiet silences skips and notes; refusals and failures are reported regardless.
            if (!options.quiet) report(next.job.input, "skipped: '" + next.job.output + "' exists");
        } else if (next.refusal.empty()) {
            runnable.push_back(next.job);
        } else {
            ++progress.finished;
            ++progress.failed;
            report(next.job.input, next.refusal);
        }
    }

    // What writers of an earlier run that were killed left in the output directories goes first.
    std::set<std::string> outputDirectories;
    // A set, so a directory shared by many outputs is swept once.
    for (const ScaleJob& job : runnable) {
        if (!isStandardStream(job.output)) outputDirectories.insert(directoryOf(job.output));
    }
    for (const std::string& directory : outputDirectories) removeStaleTemporaries(directory);

    // Largest first: a large file started last would run alone while the other cores wait.
    std::vector<std::uint64_t> fileSizes;
    for (const ScaleJob& job : runnable) {
        struct stat status {};
        // An input whose size cannot be read counts as 0 and goes to the end.
        fileSizes.push_back(::stat(job.input.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0);
    }
    std::vector<std::size_t> order(runnable.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts positions rather than jobs, so fileSizes still matches runnable while comparing. Sizes
    // 5, 9, 5 give the order 1, 0, 2: equal sizes keep their order from the command line.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return fileSizes[a] > fileSizes[b]; });
    std::vector<ScaleJob> bySize;
    for (std::size_t i : order) bySize.push_back(runnable[i]);
    // From here on the order must not change: the events and the work below find their job by its
    // position in this list.
    runnable = std::move(bySize);

    const ScaleSettings settings = settingsFrom(options);
    // Zero means "not given" for the memory cap, as it does for the number of jobs.
    const std::uint64_t maxMemory = options.maxMemory ? options.maxMemory : defaultMemoryCap();
    // No more workers than jobs, and at least one: --jobs 8 with 3 runnable files gives 3, and
    // with none left to run gives 1.
    const int parallel = std::max(1, std::min<int>(options.jobs ? options.jobs : defaultParallelJobs(),
                                                   static_cast<int>(std::max<std::size_t>(runnable.size(), 1))));

    // The handlers hold references to this function's locals, so they must not be used after it
    // returns.
    BatchEvents events;
    events.started = [&](std::size_t job) {
        progress.current = runnable[job].input;
        drawProgress(progress, true);
    };
    events.note = [&](std::size_t job, const std::string& text) {
        if (!options.quiet) report(runnable[job].input, "note: " + text);
    };
    events.finished = [&](std::size_t job, bool ok, const std::string& why) {
        ++progress.finished;
        if (!ok) {
            ++progress.failed;
            report(runnable[job].input, why);
        }
        drawProgress(progress, true);
    };
    // A batch counts the jobs a stop cut short in its summary; a single file says so.
    events.stopped = [&](std::size_t job) {
        ++progress.stopped;
        if (!batch) report(runnable[job].input, "interrupted");
    };
    events.tick = [&] { drawProgress(progress); };
    // The temporary's name follows from the output and the worker's process id, so it can be
    // worked out again here. The result of unlink is ignored, as there may be no such file.
    events.cleanUp = [&](std::size_t job, pid_t worker) {
        ::unlink(temporaryPathFor(runnable[job].output, worker).c_str());
    };
    const JobWork work = [&](std::size_t job, WorkerChannel& channel, std::string& why) {
        return scaleFile(runnable[job], settings, plugin, channel, why);
    };
    const BatchResult result = runBatch(runnable.size(), parallel, maxMemory, work, events, options.maxSeconds);
    progress.notStarted = result.notStarted;

    // Before the summary, which would otherwise be written onto the progress line.
    clearProgress(progress);
    // An interrupted batch prints its summary even under --quiet.
    if (batch && result.interrupted) {
        std::fprintf(stderr, "zrvscale: interrupted: %s\n", summaryLine(progress).c_str());
    } else if (batch && !options.quiet) {
        std::fprintf(stderr, "zrvscale: %s\n", summaryLine(progress).c_str());
    }
    // Interruption outranks failures: a stopped run gives 130 even when some jobs had failed.
    if (result.interrupted) return exitInterrupted;
    return progress.failed > 0 ? exitSomeFailed : exitDone;
}

}  // namespace
}  // namespace zrvscale

int main(int argc, char** argv) { return zrvscale::run(std::vector<std::string>(argv + 1, argv + argc)); }
