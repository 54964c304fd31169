// The fast paths against the plain ones, byte for byte: the tile conversion,
// the scaled copy in both modes (at every thread count), and the thread pool
// they run on.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "acquire/acquire.h"
#include "platform/pages.h"
#include "platform/threads.h"
#include "render/render.h"

namespace {

const int32_t kThreadCounts[] = {1, 2, 3, 16};

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = (uint8_t)rng();
    return v;
}

// Leaves the pool as it found it.
struct ThreadCountGuard {
    ~ThreadCountGuard() { PlatformSetThreadCount(0); }
};

// ---- Tile conversion ---------------------------------------------------------

TEST(FastTileConversion, SameBytesAsPlainForEveryPlaneDepthAndShape) {
    struct Shape { int32_t cols, rows, left, top; } shapes[] = {
        {1, 1, 0, 0}, {2, 1, 3, 0}, {1, 2, 0, 5}, {17, 3, 1, 2}, {63, 65, 5, 1}, {64, 64, 0, 0}, {256, 7, 0, 3},
    };
    const int32_t compW = 300, compH = 80;
    for (int32_t depth : {8, 16, 32}) {
        for (int32_t planes : {1, 2, 3, 4, 5}) {
            for (int32_t plane = 0; plane < planes; plane++) {
                for (const Shape& s : shapes) {
                    // Rows of the host's buffer padded by an odd number of
                    // bytes, and starting on an odd address.
                    const int32_t bytes = depth / 8, srcRowBytes = s.cols * bytes + 3;
                    std::vector<uint8_t> src = RandomBytes((size_t)srcRowBytes * s.rows + 1, 7 + plane);
                    if (depth == 16)
                        for (size_t i = 1; i + 1 < src.size(); i += 2) src[i + 1] &= 0x80 | (uint8_t)i;  // near 32768
                    std::vector<uint8_t> fast = RandomBytes((size_t)compW * compH * 4, 99), plain = fast;
                    const size_t offset = ((size_t)s.top * compW + s.left) * 4;
                    ConvertTileToComposite(fast.data() + offset, (size_t)compW * 4, src.data() + 1, srcRowBytes,
                                           s.cols, s.rows, plane, planes, depth);
                    ConvertTileToCompositePlain(plain.data() + offset, (size_t)compW * 4, src.data() + 1,
                                                srcRowBytes, s.cols, s.rows, plane, planes, depth);
                    ASSERT_EQ(fast, plain) << "depth " << depth << ", plane " << plane << " of " << planes << ", "
                                           << s.cols << " x " << s.rows;
                }
            }
        }
    }
}

TEST(FastTileConversion, AWholeDocumentTileByTile) {
    // Odd sizes: tiles cut at the right and bottom edges, 16-bit samples
    // around the clamp at 32768.
    const int32_t w = 37, h = 29, tile = 8, planes = 4;
    for (int32_t depth : {8, 16}) {
        std::vector<uint8_t> fast((size_t)w * h * 4, 0), plain = fast;
        for (int32_t p = 0; p < planes; p++)
            for (int32_t y = 0; y < h; y += tile)
                for (int32_t x = 0; x < w; x += tile) {
                    const int32_t cols = std::min(tile, w - x), rows = std::min(tile, h - y);
                    std::vector<uint8_t> src = RandomBytes((size_t)tile * tile * 2, (uint32_t)(p * 1000 + y * 50 + x));
                    const size_t offset = ((size_t)y * w + x) * 4;
                    ConvertTileToComposite(fast.data() + offset, (size_t)w * 4, src.data(), tile * depth / 8, cols,
                                           rows, p, planes, depth);
                    ConvertTileToCompositePlain(plain.data() + offset, (size_t)w * 4, src.data(), tile * depth / 8,
                                                cols, rows, p, planes, depth);
                }
        ASSERT_EQ(fast, plain) << "depth " << depth;
    }
}

// ---- Scaled copy ---------------------------------------------------------------

struct Image {
    int32_t w, h, rowBytes;
    std::vector<uint8_t> px;
    GWorldPtr world = nullptr;
    Image(int32_t w_, int32_t h_, uint32_t seed, int32_t pad = 0)
        : w(w_), h(h_), rowBytes(w_ * 4 + pad), px(RandomBytes((size_t)(w_ * 4 + pad) * h_, seed)) {
        Rect b = {0, 0, (int16_t)h, (int16_t)w};
        EXPECT_EQ(QTNewGWorldFromPtr(&world, k32ARGBPixelFormat, &b, nullptr, nullptr, 0, px.data(), rowBytes), 0);
    }
    Image(const Image&) = delete;
    ~Image() { DisposeGWorld(world); }
};

struct CopyCase {
    int32_t sw, sh;  // source buffer
    Rect srcRect;
    int32_t dw, dh;  // destination buffer
    Rect dstRect;
};

std::string Describe(const CopyCase& k, uint8_t smooth, int32_t threads) {
    char s[200];
    snprintf(s, sizeof s, "%dx%d [%d,%d,%d,%d] -> %dx%d [%d,%d,%d,%d], smooth %d, %d threads", k.sw, k.sh,
             k.srcRect.top, k.srcRect.left, k.srcRect.bottom, k.srcRect.right, k.dw, k.dh, k.dstRect.top,
             k.dstRect.left, k.dstRect.bottom, k.dstRect.right, smooth, threads);
    return s;
}

// Rect: top, left, bottom, right.
const CopyCase kCopyCases[] = {
    {1, 1, {0, 0, 1, 1}, 1, 1, {0, 0, 1, 1}},
    {2, 1, {0, 0, 1, 2}, 2, 1, {0, 0, 1, 2}},
    {1, 1, {0, 0, 1, 1}, 7, 5, {0, 0, 5, 7}},            // one pixel spread over all
    {2, 1, {0, 0, 1, 2}, 5, 3, {0, 0, 3, 5}},
    {17, 9, {0, 0, 9, 17}, 33, 19, {0, 0, 19, 33}},      // up, odd sizes
    {33, 19, {0, 0, 19, 33}, 17, 9, {0, 0, 9, 17}},      // down
    {101, 37, {0, 0, 37, 101}, 64, 200, {0, 0, 200, 64}},  // down across, up down
    {40, 24, {24, 5, 48, 45}, 80, 48, {0, 0, 48, 80}},  // a source rectangle past the buffer
    {64, 32, {8, 16, 24, 48}, 64, 32, {0, 0, 32, 64}},  // a section, enlarged twice
    {64, 32, {8, 16, 24, 48}, 32, 16, {0, 0, 16, 32}},  // a section at scale 1
    {50, 30, {0, 0, 30, 50}, 60, 40, {-7, -9, 45, 70}},  // clipped on every side
    {50, 30, {0, 0, 30, 50}, 60, 40, {5, 6, 21, 33}},    // inside, leaving a border
    {50, 30, {-10, -20, 40, 70}, 60, 40, {0, 0, 40, 60}},  // part of the destination off the image
    {50, 30, {0, 0, 30, 50}, 60, 40, {10, 10, 10, 30}},  // empty
    {800, 400, {0, 0, 400, 800}, 1000, 500, {0, 0, 500, 1000}},  // parts for many threads
    {1000, 500, {0, 0, 500, 1000}, 640, 320, {3, 1, 317, 639}},
    {512, 256, {0, 0, 256, 512}, 512, 256, {0, 0, 256, 512}},    // scale 1, the whole buffer
    {30, 300, {0, 0, 300, 30}, 70, 20, {0, 0, 20, 70}},          // up across, down by 15
    {400, 200, {-3, -5, 205, 410}, 9, 5, {0, 0, 5, 9}},         // many pixels to one, past the edges
    {4096, 64, {0, 0, 64, 4096}, 1024, 16, {0, 0, 16, 1024}},    // 4 to 1, rows for many threads
};

void RunCopy(const CopyCase& k, uint8_t smooth, bool fast, bool rgba, std::vector<uint8_t>* out,
             bool invertFill = false) {
    Image src(k.sw, k.sh, 1234, 12), dst(k.dw, k.dh, 555);
    if (invertFill)
        for (uint8_t& b : dst.px) b = (uint8_t)~b;
    ScaledCopy c;
    ASSERT_TRUE(PrepareScaledCopy(src.world, dst.world, &k.srcRect, &k.dstRect, smooth, &c));
    if (!fast) ScaledCopyPlain(&c);
    else if (rgba) ScaledCopyFastSwizzledRGBA(&c);
    else ScaledCopyFast(&c);
    *out = dst.px;
}

TEST(FastScaledCopy, SameBytesAsPlainAtEveryThreadCount) {
    ThreadCountGuard guard;
    for (const CopyCase& k : kCopyCases) {
        for (uint8_t smooth : {0, 1}) {
            std::vector<uint8_t> plain;
            RunCopy(k, smooth, false, false, &plain);
            for (int32_t threads : kThreadCounts) {
                PlatformSetThreadCount(threads);
                std::vector<uint8_t> fast;
                RunCopy(k, smooth, true, false, &fast);
                ASSERT_EQ(fast, plain) << Describe(k, smooth, threads);
            }
        }
    }
}

// Every pixel the plain copy writes, turned to R, G, B, A; the others kept.
TEST(FastScaledCopy, RGBAOrderIsThePlainCopyWithEachWrittenPixelRotated) {
    ThreadCountGuard guard;
    for (const CopyCase& k : kCopyCases) {
        for (uint8_t smooth : {0, 1}) {
            // Written pixels are those that come out the same over a
            // destination filled with the opposite of every byte.
            std::vector<uint8_t> plain, opposite;
            RunCopy(k, smooth, false, false, &plain);
            RunCopy(k, smooth, false, false, &opposite, true);
            std::vector<uint8_t> want = plain;
            for (size_t p = 0; p < want.size(); p += 4) {
                if (memcmp(&plain[p], &opposite[p], 4)) continue;
                want[p + 0] = plain[p + 1];
                want[p + 1] = plain[p + 2];
                want[p + 2] = plain[p + 3];
                want[p + 3] = plain[p + 0];
            }
            for (int32_t threads : {1, 3}) {
                PlatformSetThreadCount(threads);
                std::vector<uint8_t> fast;
                RunCopy(k, smooth, true, true, &fast);
                ASSERT_EQ(fast, want) << Describe(k, smooth, threads);
            }
        }
    }
}

// ---- The pool -------------------------------------------------------------------

TEST(ThreadPool, EachItemRunsOnceInContiguousParts) {
    ThreadCountGuard guard;
    for (int32_t threads : kThreadCounts) {
        PlatformSetThreadCount(threads);
        EXPECT_EQ(PlatformThreadCount(), threads);
        for (int32_t count : {1, 2, 5, 63, 1000, 100000}) {
            for (int32_t minPart : {1, 7, 1000}) {
                std::vector<std::atomic<int>> hits(count);
                std::atomic<int> parts{0}, shortParts{0};
                auto body = [&](int32_t begin, int32_t end) {
                    parts++;
                    if (end - begin < minPart && end - begin < count) shortParts++;
                    for (int32_t i = begin; i < end; i++) hits[i]++;
                };
                PlatformParallelRange(count, minPart, body);
                for (int32_t i = 0; i < count; i++) ASSERT_EQ(hits[i].load(), 1) << i << " of " << count;
                EXPECT_EQ(shortParts.load(), 0) << count << " / " << minPart;
                EXPECT_LE(parts.load(), std::max(1, 4 * threads));
            }
        }
    }
    PlatformSetThreadCount(0);
    EXPECT_GE(PlatformThreadCount(), 1);
}

TEST(ThreadPool, ALoopInsideALoopRunsOnItsCallersThread) {
    ThreadCountGuard guard;
    PlatformSetThreadCount(4);
    std::atomic<int> inner{0};
    auto outer = [&](int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; i++) {
            auto body = [&](int32_t b, int32_t e) { inner += e - b; };
            PlatformParallelRange(100, 1, body);
        }
    };
    PlatformParallelRange(8, 1, outer);
    EXPECT_EQ(inner.load(), 800);
    // Stopped threads start again for the next loop.
    PlatformStopThreads();
    std::atomic<int> after{0};
    auto count = [&](int32_t b, int32_t e) { after += e - b; };
    PlatformParallelRange(1000, 1, count);
    EXPECT_EQ(after.load(), 1000);
}

// Workers made for a loop take part in it: they once waited for the loop
// after, so a process's first loop (the composite's clear) ran on the
// calling thread alone. The first part waits for a second thread to come.
TEST(ThreadPool, TheFirstLoopOfNewWorkersRunsOnThemToo) {
    ThreadCountGuard guard;
    for (int32_t threads : {2, 4}) {
        PlatformStopThreads();
        PlatformSetThreadCount(threads);
        std::mutex lock;
        std::set<std::thread::id> seen;
        std::atomic<bool> waited{false};
        auto body = [&](int32_t, int32_t) {
            {
                std::lock_guard<std::mutex> hold(lock);
                seen.insert(std::this_thread::get_id());
            }
            if (waited.exchange(true)) return;
            for (int i = 0; i < 500; i++) {
                {
                    std::lock_guard<std::mutex> hold(lock);
                    if (seen.size() > 1) return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        };
        PlatformParallelRange(4 * threads, 1, body);
        EXPECT_GT(seen.size(), 1u) << threads << " threads";
    }
}

TEST(ThreadPool, PixelBuffersAreAlignedAndZeroedWhenAsked) {
    for (size_t bytes : {(size_t)1, (size_t)4000, (size_t)(3 << 20) + 12}) {
        uint8_t* p = static_cast<uint8_t*>(PlatformAllocPixels(bytes, true));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ((uintptr_t)p % 64, 0u);
        size_t nonZero = 0;
        for (size_t i = 0; i < bytes; i++) nonZero += p[i] != 0;
        EXPECT_EQ(nonZero, 0u) << bytes;
        free(p);
    }
    // Released pages read as zeros; the bytes around them are kept.
    const size_t bytes = 64 * 4096;
    uint8_t* p = static_cast<uint8_t*>(PlatformAllocPixels(bytes, false));
    ASSERT_NE(p, nullptr);
    memset(p, 0xAB, bytes);
    PlatformReleasePages(p + 100, 8 * 4096);
    EXPECT_EQ(p[100], 0xAB);               // on a page only partly inside
    EXPECT_EQ(p[4096 + 4096 - 1], 0);      // wholly inside
    EXPECT_EQ(p[100 + 8 * 4096 - 1], 0xAB);
    EXPECT_EQ(p[9 * 4096], 0xAB);
    free(p);
}

}  // namespace
