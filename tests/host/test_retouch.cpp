// The retoucher's round trip through the built host on real files: a view
// taken out (--extract) and put back (--put-back) changes no pixel unless
// edited, in 8, 16 and 32-bit; a disc painted at the nadir lands there and
// nowhere else; views of another document, or of none, are refused; and the
// panorama turned (--rotate) as its sign conventions say. Radiance files go
// both ways; OpenEXR, which libvips cannot write, only out.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/host/exr_writer.h"

namespace {


struct Ran {
    int status;
    std::string output;  // both streams
};

Ran RunHost(const std::string& args) {
    const std::string line = std::string("ORBISPHERICON_UPDATE_URLS= '") + ORBI_HOST_PATH + "' " + args + " 2>&1";
    Ran ran{-1, ""};
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe) return ran;
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) ran.output.append(buffer, got);
    const int status = pclose(pipe);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string Bytes(const std::string& path) {
    std::string s;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return s;
    char buffer[65536];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, f)) > 0;) s.append(buffer, got);
    fclose(f);
    return s;
}

// A decoded image's samples as doubles, with its size and format.
struct Samples {
    int width = 0, height = 0, bands = 0;
    VipsBandFormat format = VIPS_FORMAT_NOTSET;
    std::vector<double> v;
    std::vector<uint8_t> raw;  // as stored
    double at(int x, int y, int b) const { return v[((size_t)y * width + x) * bands + b]; }
};

Samples Read(const std::string& path) {
    Samples s;
    VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
    if (!image) return s;
    s.width = image->Xsize, s.height = image->Ysize, s.bands = image->Bands, s.format = image->BandFmt;
    size_t size = 0;
    void* raw = vips_image_write_to_memory(image, &size);
    s.raw.assign((uint8_t*)raw, (uint8_t*)raw + size);
    g_free(raw);
    // Radiance's shared exponents as the floats they code.
    if (image->Coding == VIPS_CODING_RAD) {
        VipsImage* decoded = nullptr;
        vips_rad2float(image, &decoded, nullptr);
        g_object_unref(image);
        image = decoded;
        s.bands = image->Bands, s.format = image->BandFmt;
    }
    VipsImage* d = nullptr;
    vips_cast(image, &d, VIPS_FORMAT_DOUBLE, nullptr);
    double* dv = (double*)vips_image_write_to_memory(d, &size);
    s.v.assign(dv, dv + size / sizeof(double));
    g_free(dv);
    g_object_unref(d);
    g_object_unref(image);
    return s;
}

// The direction of a panorama pixel's centre.
void PanoramaDirection(int width, int height, int x, int y, double d[3]) {
    const double lon = 2 * M_PI * (x + 0.5) / width, lat = M_PI / 2 - M_PI * (y + 0.5) / height;
    d[0] = cos(lat) * cos(lon), d[1] = sin(lat), d[2] = cos(lat) * sin(lon);
}

class Retouch : public ::testing::Test {
  protected:
    std::string dir;

    void SetUp() override {
        ASSERT_EQ(vips_init("test_retouch"), 0);
        vips_cache_set_max(0);  // files are written over under the same names
        char name[] = "/tmp/orbi-retouch-XXXXXX";
        ASSERT_TRUE(mkdtemp(name));
        dir = name;
    }
    void TearDown() override { ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0); }
    std::string At(const std::string& leaf) const { return dir + "/" + leaf; }

    // The host's test panorama at 1024 x 512, in the format asked (float
    // 0..1), with an alpha band of its own when alpha.
    std::string Panorama(const std::string& leaf, VipsBandFormat format, bool alpha) {
        const std::string card = At("card.png");
        if (!Exists(card)) {
            EXPECT_EQ(RunHost("--test-card '" + card + "'").status, 0);
        }
        VipsImage* in = vips_image_new_from_file(card.c_str(), nullptr);
        VipsImage *small = nullptr, *typed = nullptr, *out = nullptr;
        EXPECT_EQ(vips_resize(in, &small, 0.25, nullptr), 0);
        if (alpha) {
            // Alpha varying across the picture: a transparent hole at the nadir.
            VipsImage *x = nullptr, *a = nullptr, *withAlpha = nullptr;
            vips_xyz(&x, small->Xsize, small->Ysize, nullptr);
            VipsImage* y = nullptr;
            vips_extract_band(x, &y, 1, nullptr);
            vips_linear1(y, &a, -255.0 / 480, 255 * 1.0, nullptr);  // 255 at the top, 0 near the bottom
            VipsImage* clipped = nullptr;
            vips_cast(a, &clipped, VIPS_FORMAT_UCHAR, nullptr);
            vips_bandjoin2(small, clipped, &withAlpha, nullptr);
            g_object_unref(small);
            small = withAlpha;
            for (VipsImage* i : {x, y, a, clipped}) g_object_unref(i);
        }
        const double scale = format == VIPS_FORMAT_USHORT ? 257.0 : format == VIPS_FORMAT_FLOAT ? 1.0 / 255 : 1.0;
        VipsImage* scaled = nullptr;
        vips_linear1(small, &scaled, scale, 0.0, nullptr);
        vips_cast(scaled, &typed, format, nullptr);
        vips_copy(typed, &out, "interpretation",
                  format == VIPS_FORMAT_USHORT ? VIPS_INTERPRETATION_RGB16
                  : format == VIPS_FORMAT_FLOAT ? VIPS_INTERPRETATION_scRGB
                                                : VIPS_INTERPRETATION_sRGB,
                  nullptr);
        const std::string path = At(leaf);
        EXPECT_EQ(vips_image_write_to_file(out, path.c_str(), nullptr), 0) << vips_error_buffer();
        for (VipsImage* i : {in, small, scaled, typed, out}) g_object_unref(i);
        return path;
    }

    // The view file with a red disc of radius r painted at its centre, saved
    // over itself as an editor would, its note kept. addAlpha: as an editor
    // that adds an alpha channel, with a square erased to transparent black
    // at the top left.
    void PaintDisc(const std::string& view, int r, bool addAlpha) {
        VipsImage* in = vips_image_new_from_file(view.c_str(), nullptr);
        const double top = in->BandFmt == VIPS_FORMAT_USHORT ? 65535 : in->BandFmt == VIPS_FORMAT_FLOAT ? 1 : 255;
        VipsImage* source = in;
        if (addAlpha) {
            ASSERT_EQ(vips_bandjoin_const1(in, &source, top, nullptr), 0);
        }
        VipsImage* copy = vips_image_copy_memory(source);
        double red[4] = {top, 0, 0, top}, clear[4] = {0, 0, 0, 0};
        ASSERT_EQ(vips_draw_circle(copy, red, copy->Bands, copy->Xsize / 2, copy->Ysize / 2, r, "fill", TRUE, nullptr), 0);
        if (addAlpha) {
            ASSERT_EQ(vips_draw_rect(copy, clear, 4, 10, 10, 60, 60, "fill", TRUE, nullptr), 0);
        }
        if (source != in) g_object_unref(source);
        const std::string saved = view + (view.find(".png") != std::string::npos ? ".png" : ".tif");
        ASSERT_EQ(vips_image_write_to_file(copy, saved.c_str(), nullptr), 0) << vips_error_buffer();
        ASSERT_EQ(rename(saved.c_str(), view.c_str()), 0);
        g_object_unref(copy);
        g_object_unref(in);
    }
};

// ---- The lossless round trip ----------------------------------------------------

struct DepthCase {
    const char* name;
    VipsBandFormat format;
    bool alpha;
    const char* panorama;  // its file's name
    const char* view;
};

TEST_F(Retouch, ARoundTripWithoutEditsChangesNoPixel) {
    const DepthCase cases[] = {
        {"8-bit", VIPS_FORMAT_UCHAR, false, "p8.png", "v8.png"},
        {"8-bit with alpha", VIPS_FORMAT_UCHAR, true, "p8a.png", "v8a.png"},
        {"16-bit PNG", VIPS_FORMAT_USHORT, false, "p16.png", "v16.png"},
        {"16-bit TIFF", VIPS_FORMAT_USHORT, false, "p16.tif", "v16.tif"},
        {"float", VIPS_FORMAT_FLOAT, false, "pf.tif", "vf.tif"},
        {"Radiance", VIPS_FORMAT_FLOAT, false, "p.hdr", "vh.tif"},
    };
    const char* views[] = {"0,90,90", "90,0,60"};  // the nadir, the seam
    for (const DepthCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string panorama = Panorama(c.panorama, c.format, c.alpha), view = At(c.view), out = At("out");
        const Samples before = Read(panorama);
        for (const char* v : views) {
            SCOPED_TRACE(v);
            Ran ran = RunHost(std::string("--extract '") + view + "' --view " + v + " '" + panorama + "'");
            ASSERT_EQ(ran.status, 0) << ran.output;
            const Samples extracted = Read(view);
            EXPECT_EQ(extracted.format, c.format);
            EXPECT_EQ(extracted.bands, before.bands);
            // Re-saved as an editor saves it: other bytes, the same samples.
            if (c.format == VIPS_FORMAT_UCHAR) {
                VipsImage* in = vips_image_new_from_file(view.c_str(), nullptr);
                ASSERT_EQ(vips_pngsave(in, (view + ".png").c_str(), "compression", 9, nullptr), 0);
                g_object_unref(in);
                ASSERT_EQ(rename((view + ".png").c_str(), view.c_str()), 0);
            }
            const std::string outPath = out + strrchr(c.panorama, '.');
            ran = RunHost("--put-back '" + view + "' '" + panorama + "' --output '" + outPath + "'");
            ASSERT_EQ(ran.status, 0) << ran.output;
            EXPECT_NE(ran.output.find("no pixel"), std::string::npos) << ran.output;
            const Samples after = Read(outPath);
            EXPECT_EQ(after.format, c.format);
            EXPECT_TRUE(after.raw == before.raw);
        }
        // Put back over the panorama itself: the file as it was.
        const std::string bytes = Bytes(panorama);
        Ran ran = RunHost("--put-back '" + view + "' '" + panorama + "' --output '" + panorama + "'");
        ASSERT_EQ(ran.status, 0) << ran.output;
        EXPECT_TRUE(Bytes(panorama) == bytes);
    }
}

// ---- An edit put back -------------------------------------------------------------

// A red disc at the centre of a nadir view: the panorama round the nadir
// turns red, and no pixel changes beyond the disc's footprint and the feather.
TEST_F(Retouch, ADiscPaintedAtTheNadirLandsThereAndNowhereElse) {
    const DepthCase cases[] = {
        {"8-bit", VIPS_FORMAT_UCHAR, false, "p8.png", "v8.png"},
        {"16-bit", VIPS_FORMAT_USHORT, false, "p16.png", "v16.png"},
        {"float", VIPS_FORMAT_FLOAT, false, "pf.tif", "vf.tif"},
        {"8-bit, alpha added by the editor", VIPS_FORMAT_UCHAR, true, "p8.png", "v8.png"},
        {"Radiance", VIPS_FORMAT_FLOAT, false, "p.hdr", "vh.tif"},
    };
    for (const DepthCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string panorama = Panorama(c.panorama, c.format, false), view = At(c.view);
        const Samples before = Read(panorama);
        Ran ran = RunHost("--extract '" + view + "' --view 0,90,90 '" + panorama + "'");
        ASSERT_EQ(ran.status, 0) << ran.output;
        const Samples extracted = Read(view);
        const int radius = 40;
        PaintDisc(view, radius, c.alpha);
        // Into the panorama itself, replaced whole.
        ran = RunHost("--put-back '" + view + "' '" + panorama + "' --output '" + panorama + "'");
        ASSERT_EQ(ran.status, 0) << ran.output;
        const Samples after = Read(panorama);
        ASSERT_EQ(after.format, c.format);
        ASSERT_EQ(after.width, before.width);
        // The view's focal length: its height spans 90 degrees.
        const double focal = 0.5 * extracted.height, top = c.format == VIPS_FORMAT_USHORT ? 65535
                                                          : c.format == VIPS_FORMAT_FLOAT ? 1.0
                                                                                          : 255;
        const double disc = atan((radius - 2.0) / focal), reach = atan((radius + 5.0) / focal);
        // Radiance's 8-bit mantissas code 0 and 1 as half a step above.
        const double near = strstr(c.panorama, ".hdr") ? top / 100 : top / 255;
        int red = 0, changed = 0, strays = 0;
        for (int y = 0; y < after.height; y++)
            for (int x = 0; x < after.width; x++) {
                double d[3];
                PanoramaDirection(after.width, after.height, x, y, d);
                const double fromNadir = acos(std::max(-1.0, std::min(1.0, -d[1])));
                bool differs = false;
                for (int b = 0; b < after.bands; b++) differs |= after.at(x, y, b) != before.at(x, y, b);
                changed += differs;
                if (differs && fromNadir > reach) strays++;
                if (fromNadir < disc) {
                    red += fabs(after.at(x, y, 0) - top) <= near && after.at(x, y, 1) <= near &&
                           after.at(x, y, 2) <= near;
                }
            }
        EXPECT_EQ(strays, 0) << changed << " changed";
        // Every panorama pixel within the disc: the rows round the nadir.
        const int rowsInDisc = (int)floor(disc / M_PI * after.height);
        EXPECT_GE(red, rowsInDisc * after.width);
        EXPECT_GT(rowsInDisc, 5);
        // Taken out again, the view shows the disc at its centre and what
        // was there before at its corners.
        ran = RunHost("--extract '" + At("again.tif") + "' --view 0,90,90 '" + panorama + "'");
        ASSERT_EQ(ran.status, 0) << ran.output;
        const Samples again = Read(At("again.tif"));
        EXPECT_NEAR(again.at(again.width / 2, again.height / 2, 0), top, top / 255);
        EXPECT_NEAR(again.at(again.width / 2, again.height / 2, 1), 0, top / 255);
        for (int b = 0; b < 3; b++) EXPECT_EQ(again.at(3, 3, b), extracted.at(3, 3, b));
    }
}

// ---- What is refused -----------------------------------------------------------------

TEST_F(Retouch, ViewsOfAnotherDocumentOrOfNoneAreRefused) {
    const std::string panorama = Panorama("p.png", VIPS_FORMAT_UCHAR, false), view = At("v.png");
    ASSERT_EQ(RunHost("--extract '" + view + "' --view 0,90,80 '" + panorama + "'").status, 0);
    // Another document of the same size: one pixel differs.
    const std::string other = At("other.png");
    {
        VipsImage* in = vips_image_new_from_file(panorama.c_str(), nullptr);
        VipsImage* copy = vips_image_copy_memory(in);
        double ink[3] = {1, 2, 3};
        vips_draw_rect(copy, ink, 3, 500, 10, 1, 1, nullptr);
        vips_image_write_to_file(copy, other.c_str(), nullptr);
        g_object_unref(copy);
        g_object_unref(in);
    }
    const std::string larger = At("larger.png");
    {
        VipsImage* in = vips_image_new_from_file(panorama.c_str(), nullptr);
        VipsImage* big = nullptr;
        vips_resize(in, &big, 2.0, nullptr);
        vips_image_write_to_file(big, larger.c_str(), nullptr);
        g_object_unref(big);
        g_object_unref(in);
    }
    // The view without its note, as an editor that drops text chunks saves it.
    const std::string bare = At("bare.png");
    {
        VipsImage* in = vips_image_new_from_file(view.c_str(), nullptr);
        vips_pngsave(in, bare.c_str(), "strip", TRUE, nullptr);
        g_object_unref(in);
    }
    const std::string cropped = At("cropped.png");
    ASSERT_EQ(system(("vips crop '" + view + "' '" + cropped + "' 0 0 100 100").c_str()), 0);
    struct Refusal {
        const char* name;
        std::string args, says;
    };
    const std::string out = At("out.png");
    const Refusal refusals[] = {
        {"another document", "--put-back '" + view + "' '" + other + "' --output '" + out + "'", "its pixels differ"},
        {"another size", "--put-back '" + view + "' '" + larger + "' --output '" + out + "'", "its size differs"},
        {"no note", "--put-back '" + bare + "' '" + panorama + "' --output '" + out + "'", "give its --view"},
        {"resized", "--put-back '" + cropped + "' '" + panorama + "' --output '" + out + "'", "at its own size"},
        {"no --output", "--put-back '" + view + "' '" + panorama + "'", "needs --output"},
        {"extract over the image", "--extract '" + panorama + "' '" + panorama + "'", "write over the image"},
        {"extract as JPEG", "--extract '" + At("v.jpg") + "' '" + panorama + "'", ".png or .tif"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const std::string bytes = Bytes(panorama);
        Ran ran = RunHost(r.args);
        EXPECT_EQ(ran.status, r.says == "needs --output" ? 2 : 1) << ran.output;
        EXPECT_NE(ran.output.find(r.says), std::string::npos) << ran.output;
        EXPECT_EQ(std::count(ran.output.begin(), ran.output.end(), '\n'), 1) << ran.output;
        EXPECT_FALSE(Exists(out));
        EXPECT_FALSE(Exists(At("v.jpg")));
        EXPECT_TRUE(Bytes(panorama) == bytes);
    }
    // The bare view with its --view given goes back.
    Ran ran = RunHost("--put-back '" + bare + "' --view 0,90,80 '" + panorama + "' --output '" + out + "'");
    EXPECT_EQ(ran.status, 0) << ran.output;
    EXPECT_NE(ran.output.find("no pixel"), std::string::npos) << ran.output;
}

// OpenEXR: taken out as a float TIFF; put back or turned, one line and nothing
// written (libvips has no OpenEXR writer).
TEST_F(Retouch, OpenEXRIsTakenOutButNeverWritten) {
    std::vector<float> rgb;
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 256; x++) rgb.insert(rgb.end(), {x / 64.0f, y / 32.0f, 0.5f});
    const std::string panorama = At("p.exr"), view = At("v.tif"), out = At("out.exr");
    {
        const std::string bytes = exr_writer::Encode(rgb, 256, 128);
        FILE* f = fopen(panorama.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        fclose(f);
    }
    Ran ran = RunHost("--extract '" + view + "' --view 0,0,60 '" + panorama + "'");
    ASSERT_EQ(ran.status, 0) << ran.output;
    const Samples extracted = Read(view);
    EXPECT_EQ(extracted.format, VIPS_FORMAT_FLOAT);
    // At the view's centre, longitude 270 on the horizon: R 3, G 2.
    EXPECT_NEAR(extracted.at(extracted.width / 2, extracted.height / 2, 0), 3.0, 0.05);
    EXPECT_NEAR(extracted.at(extracted.width / 2, extracted.height / 2, 1), 2.0, 0.05);
    for (const std::string& args : {"--put-back '" + view + "' '" + panorama + "' --output '" + out + "'",
                                    "--rotate 0,5,0 '" + panorama + "' --output '" + out + "'"}) {
        SCOPED_TRACE(args);
        ran = RunHost(args);
        EXPECT_NE(ran.status, 0);
        EXPECT_NE(ran.output.find("OpenEXR file, which libvips cannot write: nothing written"), std::string::npos)
            << ran.output;
        EXPECT_EQ(std::count(ran.output.begin(), ran.output.end(), '\n'), 1) << ran.output;
        EXPECT_FALSE(Exists(out));
    }
}

// ---- The panorama turned ------------------------------------------------------------

// A quarter turn of yaw is a shift of a quarter of the columns (the
// conventions themselves are the remap engine's table): the 16-bit panorama
// comes back 16-bit, shifted, over itself.
TEST_F(Retouch, RotateTurnsThePanoramaInItsOwnDepth) {
    const std::string panorama = Panorama("p16.png", VIPS_FORMAT_USHORT, false);
    const Samples before = Read(panorama);
    Ran ran = RunHost("--rotate 90,0,0 '" + panorama + "' --output '" + panorama + "'");
    ASSERT_EQ(ran.status, 0) << ran.output;
    const Samples after = Read(panorama);
    ASSERT_EQ(after.format, VIPS_FORMAT_USHORT);
    ASSERT_EQ(after.width, before.width);
    double most = 0.0;
    for (int y = 0; y < after.height; y++)
        for (int x = 0; x < after.width; x++)
            for (int b = 0; b < 3; b++)
                most = std::max(most, fabs(after.at(x, y, b) - before.at((x + after.width / 4) % after.width, y, b)));
    EXPECT_LE(most, 1.0);
}

// ---- The same view as --render draws ------------------------------------------------

class RetouchRender : public Retouch {
  protected:
    // The mean difference of two pictures, each blurred first (the preview
    // draws from textures of its own, smaller and filtered).
    static double BlurredDifference(const std::string& a, const std::string& b) {
        VipsImage* ia = vips_image_new_from_file(a.c_str(), nullptr);
        VipsImage* ib = vips_image_new_from_file(b.c_str(), nullptr);
        VipsImage *ba = nullptr, *bb = nullptr, *d = nullptr, *m = nullptr;
        double mean = 1e9;
        if (ia && ib && !vips_gaussblur(ia, &ba, 2.0, nullptr) && !vips_gaussblur(ib, &bb, 2.0, nullptr) &&
            !vips_subtract(ba, bb, &d, nullptr) && !vips_abs(d, &m, nullptr))
            vips_avg(m, &mean, nullptr);
        for (VipsImage* i : {ia, ib, ba, bb, d, m})
            if (i) g_object_unref(i);
        return mean;
    }
};

// --extract takes out the view --render draws of the same --view and --size:
// the pictures agree, where the same view turned by two degrees does not.
TEST_F(RetouchRender, ExtractTakesOutTheViewRenderDraws) {
    const std::string card = At("card.png"), drawn = At("drawn.png"), taken = At("taken.png");
    ASSERT_EQ(RunHost("--test-card '" + card + "'").status, 0);
    struct Case {
        const char* view;
        const char* turned;
    };
    const Case cases[] = {{"30,20,70", "32,20,70"}, {"-100,-50,60", "-100,-48,60"}, {"10,90,90", "10,90,94"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        Ran ran = RunHost(std::string("--render '") + drawn + "' --view " + c.view + " --size 400x300 '" + card + "'");
        ASSERT_EQ(ran.status, 0) << ran.output;
        ran = RunHost(std::string("--extract '") + taken + "' --view " + c.view + " --size 400x300 '" + card + "'");
        ASSERT_EQ(ran.status, 0) << ran.output;
        const double same = BlurredDifference(drawn, taken);
        EXPECT_LT(same, 2.0);
        ASSERT_EQ(RunHost(std::string("--extract '") + taken + "' --view " + c.turned + " --size 400x300 '" + card + "'").status, 0);
        EXPECT_GT(BlurredDifference(drawn, taken), 3.0 * same);
    }
}

}  // namespace
