// lumisign_bench: generates the images, runs the benchmarks (Google Benchmark
// flags apply), measures the peak memory of whole processes and prints one
// table with the ratios against their floors and the targets.
//
// Own flags: --lumisign_sizes=6,24,96 (image sizes in megapixels),
// --lumisign_memory=false (skip the process measurements).
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include "base/result_codes.h"
#include "bench/bench_context.h"
#include "bench/bench_images.h"
#include "bench/peak_memory.h"
#include "bench/report_table.h"
#include "engine/pipeline.h"
#include "image/preview.h"

namespace lumisign::bench {
namespace {

// The memory rows and the kernel benchmarks use this size; when --lumisign_sizes leaves it out,
// both are skipped because no such image was prepared.
constexpr int kMemoryMegapixels = 24;
// Goes with the colour embed row only; the other memory rows pass 0.
constexpr double kMemoryTarget = 1.3;
constexpr int kMemoryRuns = 3;

struct Flags {
    std::vector<int> sizes = {6, 24, 96};
    bool memory = true;
    int repetitions = 1;
};

// Takes the benchmark's own flags out of argv; the rest is Google Benchmark's.
Flags ParseOwnFlags(int* argc, char** argv) {
    Flags flags;
    // Next free place in argv, which is compacted in place behind the program name: with
    // --lumisign_memory=false and --benchmark_filter=x, only the filter stays, at index 1, and
    // argc becomes 2.
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const char* arg = argv[i];
        if (std::strncmp(arg, "--lumisign_sizes=", 17) == 0) {
            // A given list replaces the default. Sizes that BenchSizes does not have are dropped
            // without a message, so 6,50,24 leaves 6 and 24.
            flags.sizes.clear();
            std::stringstream list(arg + 17);
            std::string item;
            while (std::getline(list, item, ',')) {
                if (FindSize(std::atoi(item.c_str())) != nullptr) {
                    flags.sizes.push_back(std::atoi(item.c_str()));
                }
            }
            continue;
        }
        if (std::strcmp(arg, "--lumisign_memory=false") == 0) {
            flags.memory = false;
            continue;
        }
        // Read here for the report's notes but not taken out: the flag falls through to the line
        // that keeps it, since Google Benchmark needs it too.
        if (std::strncmp(arg, "--benchmark_repetitions=", 24) == 0) {
            flags.repetitions = std::max(1, std::atoi(arg + 24));
        }
        argv[kept++] = argv[i];
    }
    *argc = kept;
    return flags;
}

// A plain text of about 600 bytes: what a user might hide in a photograph.
std::string MessageText() {
    std::string text;
    // Whole sentences of 73 bytes are added until 600 is reached, which takes nine of them and
    // gives 657 bytes, or 5256 bits.
    while (text.size() < 600) {
        text += "Lumisign benchmark message: the quick brown fox jumps over the lazy dog. ";
    }
    return text;
}

std::string ToBits(const std::string& text) {
    std::string bits;
    for (unsigned char byte : text) {
        // Highest bit first, so 'A' (0x41) becomes 01000001. The unsigned byte keeps values from
        // 0x80 up from turning negative before the shift.
        for (int bit = 7; bit >= 0; --bit) {
            bits += ((byte >> bit) & 1) ? '1' : '0';
        }
    }
    return bits;
}

// Writes a grey and a colour original for each size, embeds the message in each and records the
// paths in context. The first failure ends the whole preparation, since later benchmarks read
// these files.
bool Prepare(const BenchFolder& folder, const Flags& flags, BenchContext* context) {
    for (int megapixels : flags.sizes) {
        // Dereferenced without a check because ParseOwnFlags keeps only sizes that FindSize knows.
        const ImageSize& size = *FindSize(megapixels);
        for (bool colour : {false, true}) {
            PreparedImage image;
            image.size = size;
            image.colour = colour;
            const std::string name = ImageName(megapixels, colour);
            image.files.original = folder.file(name + ".bmp");
            image.files.watermarked = folder.file(name + "_watermarked.bmp");
            image.files.output = folder.file(name + "_out.bmp");
            image.files.floorOutput = folder.file(name + "_floor.bmp");
            std::fprintf(stderr, "Preparing %s (%d x %d)\n", name.c_str(), size.cols, size.rows);
            // The seed depends on the size alone (1024 for 24 megapixels), so each run of the
            // benchmark measures the same pictures.
            const cv::Mat picture =
                MakeTexture(size.rows, size.cols, colour ? 3 : 1, 1000u + megapixels);
            if (!cv::imwrite(image.files.original, picture)) {
                std::fprintf(stderr, "cannot write %s\n", image.files.original.c_str());
                return false;
            }
            const int code =
                EmbedWatermark(image.files.original.c_str(), image.files.watermarked.c_str(),
                               context->messageBits.c_str());
            if (code != kEmbedOk) {
                std::fprintf(stderr, "EmbedWatermark gave %d for %s\n", code, name.c_str());
                return false;
            }
            context->images.push_back(image);
        }
    }
    return true;
}

// Null when the size was not among those prepared; the pointer stays good as long as
// context.images does not grow.
const PreparedImage* FindImage(const BenchContext& context, int megapixels, bool colour) {
    for (const PreparedImage& image : context.images) {
        if (image.size.megapixels == megapixels && image.colour == colour) {
            return &image;
        }
    }
    return nullptr;
}

// Runs the command line tool and the floor program as separate processes on the prepared files, so
// that neither this process's heap settings nor its buffers count. Images that were not prepared
// give no row.
std::vector<MemoryRow> MeasureMemory(const BenchContext& context, const BenchFolder& folder,
                                     std::vector<std::string>* notes) {
    std::vector<MemoryRow> rows;
#ifdef LUMISIGN_CLI_PROGRAM
    const std::string report = folder.file("peak_rss.txt");
    for (bool colour : {true, false}) {
        const PreparedImage* image = FindImage(context, kMemoryMegapixels, colour);
        if (image == nullptr) {
            continue;
        }
        std::fprintf(stderr, "Measuring peak memory, %s\n",
                     ImageName(kMemoryMegapixels, colour).c_str());
        const std::string label =
            std::to_string(kMemoryMegapixels) + " MP " + (colour ? "colour" : "grey");
        // With an output path the floor program loads and saves, which is the counterpart of
        // embed; with the input alone it only loads, the counterpart of detect.
        const PeakMemory floorSave = MeasurePeakMemory(
            {LUMISIGN_FLOOR_PROGRAM, image->files.original, image->files.floorOutput}, report,
            kMemoryRuns);
        const PeakMemory floorLoad = MeasurePeakMemory(
            {LUMISIGN_FLOOR_PROGRAM, image->files.watermarked}, report, kMemoryRuns);
        const PeakMemory embed =
            MeasurePeakMemory({LUMISIGN_CLI_PROGRAM, "embed", image->files.original,
                               image->files.output, "--text", context.messageText},
                              report, kMemoryRuns);
        const PeakMemory detect = MeasurePeakMemory(
            {LUMISIGN_CLI_PROGRAM, "detect", image->files.watermarked}, report, kMemoryRuns);
        rows.push_back({"lumisign-cli embed", label, embed.kib, "lumisign_floor (load + save)",
                        floorSave.kib, colour ? kMemoryTarget : 0});
        rows.push_back(
            {"lumisign-cli detect", label, detect.kib, "lumisign_floor (load)", floorLoad.kib, 0});
        // A failed run still has its row in the table, so the note is what tells the reader that
        // its figure belongs to a process that ended early or found no message.
        if (embed.exitCode != 0 || detect.exitCode != 0) {
            notes->push_back("lumisign-cli exit status on " + label + ": embed " +
                             std::to_string(embed.exitCode) + ", detect " +
                             std::to_string(detect.exitCode) + ".");
        }
    }
#else
    (void)context;
    (void)folder;
    notes->push_back("lumisign-cli was not built: no peak memory measured.");
#endif
    return rows;
}

// An upper estimate that serves to choose the folder: BenchFolder takes /dev/shm only when more
// than twice this is free. The default sizes add up to 126 megapixels, hence about 2 GB.
long long BytesNeeded(const Flags& flags) {
    long long bytes = 0;
    for (int megapixels : flags.sizes) {
        // Four files of each kind, 1 + 3 bytes per pixel.
        bytes += 4LL * 4 * megapixels * 1000000LL;
    }
    return bytes;
}

// Own flags come out of argv first, because ReportUnrecognizedArguments would reject them. Returns
// 2 when the setup fails, otherwise 0 or 1 by the report's verdict on the targets.
int Run(int argc, char** argv) {
    Flags flags = ParseOwnFlags(&argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    // Set before Prepare, which already runs the embedding pipeline.
    SetPreviewMode(PreviewMode::Headless);
    // Large buffers come from the heap and stay there from one iteration to
    // the next, for the floors and the pipelines alike. Otherwise glibc maps
    // every buffer above 32 MB afresh for each iteration while smaller ones
    // are reused, and on a virtual machine the first touch of fresh pages,
    // not the code, sets the pace of the large images only.
    mallopt(M_MMAP_MAX, 0);
    // Free memory at the top of the heap goes back to the system only beyond 1 GiB; a lower
    // threshold would bring fresh pages into the next iteration.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);

    // Lives until Run returns, on the error paths as well, so the files are still there for the
    // memory measurements and are removed afterwards.
    BenchFolder folder(BytesNeeded(flags));
    if (!folder.ok()) {
        std::fprintf(stderr, "cannot create the benchmark's temporary folder\n");
        return 2;
    }
    BenchContext context;
    context.messageText = MessageText();
    context.messageBits = ToBits(context.messageText);
    if (!Prepare(folder, flags, &context)) {
        return 2;
    }
    // Registration comes after Prepare has added the last image: the kernel benchmarks keep
    // pointers into context.images and to messageBits, and another push_back could move the
    // images. For the same reason context must outlive RunSpecifiedBenchmarks.
    RegisterPipelineBenchmarks(context);
    RegisterKernelBenchmarks(context, kMemoryMegapixels);

    // Progress goes to stderr and so stays out of anything read from standard output.
    benchmark::ConsoleReporter progress;
    progress.SetOutputStream(&std::cerr);
    progress.SetErrorStream(&std::cerr);
    ResultCollector collector(&progress);
    benchmark::RunSpecifiedBenchmarks(&collector);

    ReportNotes notes;
    notes.repetitions = flags.repetitions;
    notes.folder = folder.description();
    std::vector<MemoryRow> memory;
    if (flags.memory) {
        memory = MeasureMemory(context, folder, &notes.extra);
    }
    notes.extra.push_back("OpenCV threads: " + std::to_string(cv::getNumThreads()) +
                          "; the floors use OpenCV's own threading for the conversions.");
    notes.extra.push_back(
        "The benchmark process keeps freed memory in its heap (mallopt M_MMAP_MAX 0), so that "
        "images of every size reuse warm pages; the peak-memory processes run with the "
        "defaults.");
    notes.extra.push_back(
        "The pipelines save through a temporary file with fsync and rename; the floors call "
        "cv::imwrite without fsync.");
    notes.extra.push_back("Peak memory is ru_maxrss of each whole process, the median of " +
                          std::to_string(kMemoryRuns) +
                          " runs; lumisign_floor links the same OpenCV libraries as the tool.");
    const bool met = PrintReport(collector, memory, notes);
    benchmark::Shutdown();
    return met ? 0 : 1;
}

}  // namespace
}  // namespace lumisign::bench

int main(int argc, char** argv) {
    return lumisign::bench::Run(argc, argv);
}
