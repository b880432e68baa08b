// The word-parallel kernels and the image stages alone, on one image, to show
// where a pipeline's time goes. Rates count one byte per pixel.
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>
#include <opencv2/core/core_c.h>
#include <opencv2/core/types_c.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/bench_context.h"
#include "engine/block_code.h"
#include "engine/message_plane.h"
#include "image/holders.h"
#include "image/image_io.h"
#include "image/ipl_mat.h"
#include "image/luma_bands.h"
#include "image/luma_correction.h"

namespace lumisign::bench {

namespace {

// The result points into context.images and is captured by the benchmarks below, so the vector
// must neither grow nor go away before they have run.
const PreparedImage* Find(const BenchContext& context, int megapixels, bool colour) {
    for (const PreparedImage& image : context.images) {
        if (image.size.megapixels == megapixels && image.colour == colour) {
            return &image;
        }
    }
    return nullptr;
}

// The luma plane of the colour image, as the pipelines work on it.
bool LoadLuma(const PreparedImage& image, ImageHolder* loaded, MatrixHolder* luma,
              ImageHolder* ycrcb) {
    int error = 0;
    *loaded->slot() = LoadImageChecked(image.files.original.c_str(), -1, &error);
    // On a failed load luma and ycrcb stay empty; callers must test the result before they touch
    // either holder.
    if (loaded->get() == nullptr) {
        return false;
    }
    // GetYChannel wants the address of an image pointer, so it gets a local copy while the holder
    // keeps its own.
    IplImage* source = loaded->get();
    GetYChannel(&source, luma->slot(), ycrcb->slot());
    return luma->usable() && ycrcb->get() != nullptr;
}

// Call it after the timing loop, when the iteration count is final. For 24 megapixels each
// iteration counts 24,000,000 bytes, so ten iterations in one second show as 240 million bytes per
// second.
void SetRate(benchmark::State& state, long long pixels) {
    state.SetBytesProcessed(state.iterations() * pixels);
}

// Wall-clock time, because some stages share their work with a second thread, whose effort the
// main thread's CPU time would not show.
void Configure(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Builds names such as stage/MergeImage/24MP, which --benchmark_filter can select by their first
// part.
std::string Name(const char* kind, const char* what, int megapixels) {
    return std::string(kind) + "/" + what + "/" + std::to_string(megapixels) + "MP";
}

}  // namespace

// Only registers; the lambdas run later, from RunSpecifiedBenchmarks. The library may call each of
// them several times while it looks for a suitable iteration count, so each one prepares its own
// images anew and leaves nothing behind for the next. Without a colour image of this size nothing
// is registered.
void RegisterKernelBenchmarks(const BenchContext& context, int megapixels) {
    const PreparedImage* colour = Find(context, megapixels, true);
    if (colour == nullptr) {
        return;
    }
    // A pointer, captured by value below: the string itself stays in context, which has to outlive
    // the run.
    const std::string* bits = &context.messageBits;

    Configure(benchmark::RegisterBenchmark(
        Name("kernel", "EmbedBlockCodes", megapixels).c_str(), [colour](benchmark::State& state) {
            ImageHolder loaded, ycrcb;
            MatrixHolder luma;
            if (!LoadLuma(*colour, &loaded, &luma, &ycrcb)) {
                state.SkipWithError("cannot load");
                return;
            }
            for (auto _ : state) {
                // The same plane goes in each time without a reload, so later iterations start
                // from one that already holds the codes. Loading and conversion stay outside the
                // timed loop.
                EmbedBlockCodes(luma.get());
            }
            SetRate(state, 1LL * luma.get()->rows * luma.get()->cols);
        }));
    Configure(benchmark::RegisterBenchmark(
        Name("kernel", "MarkAlteredBlocks", megapixels).c_str(), [colour](benchmark::State& state) {
            ImageHolder loaded, ycrcb;
            MatrixHolder luma;
            if (!LoadLuma(*colour, &loaded, &luma, &ycrcb)) {
                state.SkipWithError("cannot load");
                return;
            }
            // Done once before timing, so that the kernel is measured on a plane that carries
            // block codes rather than on raw luma.
            EmbedBlockCodes(luma.get());
            std::vector<BlockPos> painted;
            for (auto _ : state) {
                // Without this the positions of all iterations would pile up. Clearing keeps the
                // capacity, so later iterations need not allocate for the same number of
                // positions.
                painted.clear();
                MarkAlteredBlocks(luma.get(), &painted);
            }
            SetRate(state, 1LL * luma.get()->rows * luma.get()->cols);
        }));
    Configure(benchmark::RegisterBenchmark(
        Name("kernel", "EmbedMessagePlane", megapixels).c_str(),
        [colour, bits](benchmark::State& state) {
            ImageHolder loaded, ycrcb;
            MatrixHolder luma;
            if (!LoadLuma(*colour, &loaded, &luma, &ycrcb)) {
                state.SkipWithError("cannot load");
                return;
            }
            for (auto _ : state) {
                // Here too the plane is reused, and each iteration writes the same message over
                // the one before.
                EmbedMessagePlane(luma.get(), bits->data(), static_cast<int>(bits->size()));
            }
            SetRate(state, 1LL * luma.get()->rows * luma.get()->cols);
        }));
    // With a message, the marker lies near the start: the search crosses the
    // whole plane from its end, which is the price of searching backwards.
    Configure(benchmark::RegisterBenchmark(
        Name("kernel", "ExtractMessagePlane (read + marker search)", megapixels).c_str(),
        [colour, bits](benchmark::State& state) {
            ImageHolder loaded, ycrcb;
            MatrixHolder luma;
            if (!LoadLuma(*colour, &loaded, &luma, &ycrcb)) {
                state.SkipWithError("cannot load");
                return;
            }
            // The plane needs a message before the loop, or extraction would find no end marker
            // and the benchmark would stop with an error.
            EmbedMessagePlane(luma.get(), bits->data(), static_cast<int>(bits->size()));
            std::string message;
            for (auto _ : state) {
                if (ExtractMessagePlane(luma.get(), &message) != 0) {
                    // SkipWithError only records the failure; the loop has to be left by hand.
                    state.SkipWithError("no marker");
                    break;
                }
            }
            SetRate(state, 1LL * luma.get()->rows * luma.get()->cols);
        }));

    Configure(benchmark::RegisterBenchmark(
        Name("stage", "LoadImageChecked colour", megapixels).c_str(),
        [colour](benchmark::State& state) {
            for (auto _ : state) {
                int error = 0;
                // The holder lives inside the loop, so the time includes releasing the image, and
                // no two loaded images are in memory at once.
                ImageHolder loaded(LoadImageChecked(colour->files.original.c_str(), -1, &error));
                if (loaded.get() == nullptr) {
                    state.SkipWithError("cannot load");
                    break;
                }
            }
            SetRate(state, 1LL * colour->size.rows * colour->size.cols);
        }));
    Configure(benchmark::RegisterBenchmark(
        Name("stage", "SaveImageChecked colour", megapixels).c_str(),
        [colour](benchmark::State& state) {
            int error = 0;
            // Loaded once outside the timing. The null test sits in the loop below, so a failed
            // load is reported through the same path as a failed save.
            ImageHolder loaded(LoadImageChecked(colour->files.original.c_str(), -1, &error));
            for (auto _ : state) {
                if (loaded.get() == nullptr ||
                    SaveImageChecked(colour->files.output.c_str(), loaded.get()) != 0) {
                    state.SkipWithError("cannot save");
                    break;
                }
            }
            SetRate(state, 1LL * colour->size.rows * colour->size.cols);
        }));
    Configure(benchmark::RegisterBenchmark(
        Name("stage", "GetYChannel", megapixels).c_str(), [colour](benchmark::State& state) {
            int error = 0;
            ImageHolder loaded(LoadImageChecked(colour->files.original.c_str(), -1, &error));
            IplImage* source = loaded.get();
            for (auto _ : state) {
                // Fresh holders in each iteration make the allocation and release of both results
                // part of the time, unlike the ExtractLuma benchmark, which fills one plane again
                // and again.
                ImageHolder ycrcb;
                MatrixHolder luma;
                GetYChannel(&source, luma.slot(), ycrcb.slot());
                if (!luma.usable()) {
                    state.SkipWithError("no luma");
                    break;
                }
            }
            SetRate(state, 1LL * colour->size.rows * colour->size.cols);
        }));
    Configure(benchmark::RegisterBenchmark(
        Name("stage", "cv::cvtColor BGR→YCrCb, whole image", megapixels).c_str(),
        [colour](benchmark::State& state) {
            const cv::Mat picture = cv::imread(colour->files.original, cv::IMREAD_UNCHANGED);
            // Declared outside the loop: cvtColor allocates it on the first iteration and then
            // reuses the buffer, as size and type stay the same. This gives plain OpenCV's
            // conversion to set beside GetYChannel.
            cv::Mat ycrcb;
            for (auto _ : state) {
                cv::cvtColor(picture, ycrcb, cv::COLOR_BGR2YCrCb);
            }
            SetRate(state, 1LL * colour->size.rows * colour->size.cols);
        }));
    Configure(benchmark::RegisterBenchmark(
        Name("stage", "ExtractLuma (bands, two threads)", megapixels).c_str(),
        [colour](benchmark::State& state) {
            int error = 0;
            ImageHolder loaded(LoadImageChecked(colour->files.original.c_str(), -1, &error));
            MatrixHolder luma;
            // The plane is created once at the image's full size, so the loop times the extraction
            // without any allocation of its result.
            CreateBMAT(luma.slot(), colour->size.rows, colour->size.cols);
            for (auto _ : state) {
                ExtractLuma(loaded.get(), luma.get());
            }
            SetRate(state, 1LL * colour->size.rows * colour->size.cols);
        }));
    Configure(benchmark::RegisterBenchmark(
        Name("stage", "LoadImageChecked colour + LumaOverRows", megapixels).c_str(),
        [colour](benchmark::State& state) {
            for (auto _ : state) {
                int error = 0;
                ImageHolder loaded(LoadImageChecked(colour->files.original.c_str(), -1, &error));
                RowView view;
                // The callback does nothing, so what this takes beyond the plain LoadImageChecked
                // benchmark is the cost of producing the luma rows.
                LumaOverRows(loaded.get(), &view, [](BMAT*, int) {});
            }
            SetRate(state, 1LL * colour->size.rows * colour->size.cols);
        }));
    Configure(benchmark::RegisterBenchmark(
        Name("stage", "MergeImage", megapixels).c_str(), [colour](benchmark::State& state) {
            ImageHolder loaded, ycrcb;
            MatrixHolder luma;
            if (!LoadLuma(*colour, &loaded, &luma, &ycrcb)) {
                state.SkipWithError("cannot load");
                return;
            }
            for (auto _ : state) {
                // A new result for each iteration, so its allocation and release are timed along
                // with the merge.
                ImageHolder merged;
                // Local copies, because MergeImage takes the addresses of both pointers; luma and
                // ycrcb remain the owners.
                BMAT* plane = luma.get();
                IplImage* converted = ycrcb.get();
                MergeImage(&plane, &converted, merged.slot());
            }
            SetRate(state, 1LL * colour->size.rows * colour->size.cols);
        }));
    Configure(benchmark::RegisterBenchmark(
        Name("stage", "CorrectLuma after embedding", megapixels).c_str(),
        [colour, bits](benchmark::State& state) {
            ImageHolder loaded, ycrcb, merged, work;
            MatrixHolder luma;
            if (!LoadLuma(*colour, &loaded, &luma, &ycrcb)) {
                state.SkipWithError("cannot load");
                return;
            }
            // Follows the order of an embedding up to the correction: codes, then message, then
            // the merge back to colour. The result is kept in merged as the untouched starting
            // point, and work is the copy that gets corrected.
            EmbedBlockCodes(luma.get());
            EmbedMessagePlane(luma.get(), bits->data(), static_cast<int>(bits->size()));
            BMAT* plane = luma.get();
            IplImage* converted = ycrcb.get();
            MergeImage(&plane, &converted, merged.slot());
            *work.slot() = cvCloneImage(merged.get());
            // The size of the whole pixel buffer, row padding included. The clone has the same
            // layout, so a single memcpy restores it.
            const std::size_t bytes = static_cast<std::size_t>(merged.get()->imageSize);
            for (auto _ : state) {
                // Every run starts from the uncorrected merge.
                state.PauseTiming();
                std::memcpy(work.get()->imageData, merged.get()->imageData, bytes);
                state.ResumeTiming();
                // Works from the original picture, the luma with the mark in it and the merged
                // copy. Without the restore above, each run after the first would meet an image
                // that is already corrected and could have less to do.
                CorrectLuma(loaded.get(), luma.get(), work.get());
            }
            SetRate(state, 1LL * colour->size.rows * colour->size.cols);
        }));
}

}  // namespace lumisign::bench
