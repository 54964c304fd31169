// A sequential JPEG decoded on several threads. Its entropy-coded data can
// only be read from the start, but libjpeg can pass over rows reading just
// that (no inverse DCT, no upsampling, no colour conversion): each thread
// decodes every Nth block of rows and passes over the others, so that all
// threads finish together, and the blocks come out nearly in order from the
// top. The samples are libjpeg's full decode, the same as libvips's read.
#include <errno.h>
#include <sched.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

// jpeglib.h needs FILE and size_t declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "host/file/file_host.h"

// ---- State: the thread count set by tests (0: the machine's) -----------------
static int gJpegThreads;

void HostSetJpegDecodeThreads(int threads) { gJpegThreads = threads; }

static int JpegDecodeThreads(void) {
    if (gJpegThreads > 0) return std::min(gJpegThreads, (int)kHostJpegMaxThreads);
    cpu_set_t cpus;
    int n = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : (int)sysconf(_SC_NPROCESSORS_ONLN);
    // Past a dozen threads each adds more passing-over than decoding.
    return std::max(1, std::min(n, 12));
}

// Rows a thread decodes at a time: a whole number of the file's MCU rows
// (8, 16 or 32), so that passing over the others needs no partial decode.
enum { kBlockRows = 64 };

namespace {

// The file's bytes, read from the descriptor by one thread while the
// decoders already work on what is there.
struct Loaded {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
    std::atomic<size_t> bytes{0};  // read so far (the data before it is there)
    std::atomic<bool> ended{false};
    std::atomic<int32_t> stopAt{INT32_MAX};  // no decoder goes on to this block or past it
    std::mutex lock;
    std::condition_variable more;
};

// libjpeg's errors and its warnings alike end the decode: a warning is
// damage that libjpeg would fill with grey.
struct ErrorTrap {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void TrapError(j_common_ptr cinfo) {
    ErrorTrap* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, trap->message);
    longjmp(trap->jump, 1);
}

void TrapWarning(j_common_ptr cinfo, int level) {
    if (level < 0) TrapError(cinfo);
}

struct Source {
    jpeg_source_mgr pub;
    Loaded* loaded;
    size_t given;   // bytes handed to libjpeg, or passed over
    int32_t block;  // the block its decoder works towards
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

// Waits until bytes past `from` are read, the file has ended, or the
// decoder is stopped; what is there then.
size_t WaitForBytes(Loaded* l, size_t from, int32_t block) {
    std::unique_lock<std::mutex> hold(l->lock);
    l->more.wait(hold, [&] { return l->bytes.load() > from || l->ended.load() || l->stopAt.load() <= block; });
    return l->bytes.load();
}

boolean FillInput(j_decompress_ptr cinfo) {
    Source* src = reinterpret_cast<Source*>(cinfo->src);
    const size_t have = WaitForBytes(src->loaded, src->given, src->block);  // no lock held past here: libjpeg may jump out
    if (src->loaded->stopAt.load() <= src->block) ERREXIT(cinfo, JERR_INPUT_EOF);
    if (have > src->given) {
        src->pub.next_input_byte = src->loaded->data.get() + src->given;
        src->pub.bytes_in_buffer = have - src->given;
        src->given = have;
        return TRUE;
    }
    // Cut short: libjpeg's own answer, a warning (damage here) and an end.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->pub.next_input_byte = kEndOfImage;
    src->pub.bytes_in_buffer = 2;
    return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long count) {
    Source* src = reinterpret_cast<Source*>(cinfo->src);
    if (count <= 0) return;
    if ((size_t)count <= src->pub.bytes_in_buffer) {
        src->pub.next_input_byte += count;
        src->pub.bytes_in_buffer -= (size_t)count;
        return;
    }
    src->given += (size_t)count - src->pub.bytes_in_buffer;
    src->pub.bytes_in_buffer = 0;
}

void UseSource(j_decompress_ptr cinfo, Source* src, Loaded* loaded) {
    memset(src, 0, sizeof *src);
    src->pub.init_source = InitSource;
    src->pub.fill_input_buffer = FillInput;
    src->pub.skip_input_data = SkipInput;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = TermSource;
    src->loaded = loaded;
    cinfo->src = &src->pub;
}

// The decode's shared state: which blocks are done, the first failure.
struct Decode {
    Loaded* loaded;
    uint8_t* pixels;
    size_t rowBytes;
    int32_t height, blocks;
    int threads;
    const HostJpegBandCalls* calls;
    std::mutex lock;
    std::vector<bool> done;
    int32_t complete = 0;  // blocks done from the top
    int32_t failedAt = INT32_MAX;  // the first block that cannot be decoded
    std::string why;
};

// Block b (0: all of them) cannot be decoded: the blocks above it still
// are, so that the rows before damage are served.
void FailAt(Decode* d, int32_t b, const std::string& why) {
    std::lock_guard<std::mutex> hold(d->lock);
    if (b < d->failedAt) {
        d->failedAt = b;
        d->why = why;
    }
    d->loaded->stopAt = d->failedAt;
    d->loaded->more.notify_all();
}

// Block b is decoded: rows from the top are made known as they join up.
bool BlockDone(Decode* d, int32_t b) {
    int32_t rows = -1;
    {
        std::lock_guard<std::mutex> hold(d->lock);
        d->done[b] = true;
        const int32_t before = d->complete;
        while (d->complete < d->blocks && d->done[d->complete]) d->complete++;
        if (d->complete != before) rows = std::min(d->height, d->complete * (int32_t)kBlockRows);
        // Made known in order: under the lock.
        if (rows >= 0 && !d->calls->published(rows)) {
            d->failedAt = 0;
            d->why = "the reading was stopped";
            d->loaded->stopAt = 0;
            d->loaded->more.notify_all();
        }
    }
    return d->loaded->stopAt.load() > b;
}

// One thread's blocks: worker, worker + threads, ...; the thread that has
// the last block reads on to the end of the image, where damage shows too.
void DecodeBlocks(Decode* d, int worker) {
    jpeg_decompress_struct cinfo;
    ErrorTrap trap;
    Source src;
    cinfo.err = jpeg_std_error(&trap.pub);
    trap.pub.error_exit = TrapError;
    trap.pub.emit_message = TrapWarning;
    jpeg_create_decompress(&cinfo);
    UseSource(&cinfo, &src, d->loaded);
    src.block = worker;  // in memory, not a local: read after a jump
    if (setjmp(trap.jump)) {
        FailAt(d, src.block, trap.message);  // the first block's failure is the one told
    } else {
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
        if (cinfo.output_height != (JDIMENSION)d->height ||
            (size_t)cinfo.output_width * cinfo.output_components != d->rowBytes)
            FailAt(d, 0, "the file changed while it was read");
        for (int32_t b = worker; b < d->blocks && b < d->loaded->stopAt.load(); b += d->threads) {
            src.block = b;
            const JDIMENSION top = (JDIMENSION)b * kBlockRows,
                             bottom = std::min((JDIMENSION)d->height, top + (JDIMENSION)kBlockRows);
            if (cinfo.output_scanline < top) jpeg_skip_scanlines(&cinfo, top - cinfo.output_scanline);
            while (cinfo.output_scanline < bottom) {
                JSAMPROW rows[16];
                const JDIMENSION n = std::min<JDIMENSION>(16, bottom - cinfo.output_scanline);
                for (JDIMENSION i = 0; i < n; i++) rows[i] = d->pixels + (cinfo.output_scanline + i) * d->rowBytes;
                jpeg_read_scanlines(&cinfo, rows, n);
            }
            if (b == d->blocks - 1) jpeg_finish_decompress(&cinfo);
            std::string why;
            if (!d->calls->decoded(worker, (int32_t)top, (int32_t)bottom, &why)) {
                FailAt(d, b, why);
                break;
            }
            if (!BlockDone(d, b)) break;
        }
    }
    jpeg_destroy_decompress(&cinfo);
    d->calls->finished(worker);
}

// Reads the whole file into l, a few megabytes at a time, waking the
// decoders as it goes. False with the system's reason; a file shorter than
// it was ends there, for the decoders to find.
bool LoadFile(int fd, Loaded* l, std::string* why) {
    const size_t chunk = 4 << 20;
    bool ok = true;
    while (l->bytes.load() < l->size && l->stopAt.load() > 0) {
        const size_t at = l->bytes.load();
        const ssize_t n = pread(fd, l->data.get() + at, std::min(chunk, l->size - at), (off_t)at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) {
                *why = strerror(errno);
                ok = false;
            }
            break;
        }
        {
            std::lock_guard<std::mutex> hold(l->lock);
            l->bytes = at + (size_t)n;
        }
        l->more.notify_all();
    }
    {
        std::lock_guard<std::mutex> hold(l->lock);
        l->ended = true;
    }
    l->more.notify_all();
    return ok;
}

// The header, from the file's first bytes (a header past them, with a large
// profile or preview, is left to libvips's loader): false when it is not a
// JPEG header there.
bool ReadHeader(int fd, jpeg_decompress_struct* cinfo, ErrorTrap* trap, Loaded* head) {
    cinfo->err = jpeg_std_error(&trap->pub);
    trap->pub.error_exit = TrapError;
    trap->pub.emit_message = TrapWarning;
    jpeg_create_decompress(cinfo);
    head->size = 256 << 10;
    head->data.reset(new uint8_t[head->size]);
    const ssize_t n = pread(fd, head->data.get(), head->size, 0);
    head->bytes = n > 0 ? (size_t)n : 0;
    head->ended = true;  // nothing more arrives
    Source src;
    UseSource(cinfo, &src, head);
    if (setjmp(trap->jump)) return false;
    jpeg_read_header(cinfo, TRUE);
    return true;
}

}  // namespace

bool HostJpegDecodesInBands(int fd) {
    jpeg_decompress_struct cinfo;
    ErrorTrap trap;
    Loaded head;
    const bool read = ReadHeader(fd, &cinfo, &trap, &head);
    // One scan for all components: with several, libjpeg holds every
    // coefficient of the image in each decoder.
    bool fits = read && !cinfo.progressive_mode && !jpeg_has_multiple_scans(&cinfo) && !cinfo.arith_code &&
                cinfo.data_precision == 8 &&
                ((cinfo.num_components == 1 && cinfo.jpeg_color_space == JCS_GRAYSCALE) ||
                 (cinfo.num_components == 3 && (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB))) &&
                cinfo.max_v_samp_factor * DCTSIZE <= (int)kBlockRows && kBlockRows % (cinfo.max_v_samp_factor * DCTSIZE) == 0;
    jpeg_destroy_decompress(&cinfo);
    return fits;
}

bool HostDecodeJpegInBands(int fd, size_t size, uint8_t* pixels, size_t rowBytes, int32_t height,
                           const HostJpegBandCalls& calls, std::string* why) {
    Loaded loaded;
    try {
        loaded.data.reset(new uint8_t[std::max<size_t>(size, 1)]);
    } catch (const std::bad_alloc&) {
        *why = "not enough memory to read the file";
        return false;
    }
    loaded.size = size;
    Decode d;
    d.loaded = &loaded;
    d.pixels = pixels;
    d.rowBytes = rowBytes;
    d.height = height;
    d.blocks = (height + kBlockRows - 1) / kBlockRows;
    d.threads = std::max(1, std::min(JpegDecodeThreads(), (int)d.blocks));
    d.calls = &calls;
    d.done.assign((size_t)d.blocks, false);
    std::vector<std::thread> workers;
    try {
        for (int i = 0; i < d.threads; i++) workers.emplace_back(DecodeBlocks, &d, i);
    } catch (const std::system_error&) {
        FailAt(&d, 0, "no thread could be started to decode the file");
    }
    std::string readWhy;
    const bool read = LoadFile(fd, &loaded, &readWhy);
    for (std::thread& t : workers) t.join();
    if (d.failedAt == INT32_MAX && !calls.unchanged()) FailAt(&d, 0, "the file changed while it was read");
    if (d.failedAt == INT32_MAX) return true;
    // The system's reason for a read that failed, before libjpeg's for its end.
    *why = read ? d.why : readWhy;
    return false;
}
