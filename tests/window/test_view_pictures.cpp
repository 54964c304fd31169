// Views as pictures: orbisphericon --render against the preview window's own
// frames for the same views (with a display and without one), and the S key
// of a real preview against the frame on screen.
#include <dirent.h>
#include <math.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <vips/vips.h>

#include "entry/entry.h"
#include "host/file/file_host.h"
#include "platform/bundle.h"
#include "platform/clock.h"
#include "platform/png_file.h"
#include "platform/runloop.h"
#include "render/projection.h"
#include "render/render.h"
#include "tests/support/ray_cast.h"
#include "tests/support/dots_suite.h"
#include "window/window.h"
#include "window_test_support.h"

namespace {

struct View {
    float yaw, pitch, fov;
    const char* what;
};

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> ReadPNG(const std::string& path, int* width = nullptr, int* height = nullptr) {
    HostImage image;
    std::string error;
    if (!ReadImageFile(path.c_str(), &image, &error) || image.channels != 3 || image.depth != 8) {
        ADD_FAILURE() << path << ": " << error << " (" << image.channels << " channels)";
        return {};
    }
    if (width) *width = image.width;
    if (height) *height = image.height;
    return image.pixels;
}

// Degrees on the sphere from (lon, lat) to the centre of the nearest dot of
// the dots panorama.
double DegreesFromNearestDot(double lon, double lat) {
    const int band = (int)lround((90.0 - lat) / 15.0);
    const int sector = (int)lround(lon / 15.0) % 24;
    const double dlat = lat - (90.0 - band * 15.0);
    double dlon = lon - sector * 15.0;
    if (dlon > 180.0) dlon -= 360.0;
    if (dlon < -180.0) dlon += 360.0;
    dlon *= cos(lat * M_PI / 180.0);
    return sqrt(dlat * dlat + dlon * dlon);
}

// The local time of a Unix time, as picture names give it.
std::string LocalStamp(time_t t) {
    struct tm local;
    char stamp[32] = "";
    if (localtime_r(&t, &local)) strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", &local);
    return stamp;
}

class ViewPictures : public DotsSuite {
   protected:
    // The test's folder is its home too, and holds its user-dirs.dirs.
    void SetUp() override {
        PluginTest::SetUp();
        const char* h = getenv("HOME");
        savedHome_ = h ? h : "";
        setenv("HOME", home.c_str(), 1);
    }
    void TearDown() override {
        setenv("HOME", savedHome_.c_str(), 1);
        PluginTest::TearDown();
    }
    void SetPicturesDir(const char* value) {
        FILE* dirs = fopen((home + "/user-dirs.dirs").c_str(), "w");
        ASSERT_NE(dirs, nullptr);
        fprintf(dirs, "XDG_PICTURES_DIR=\"%s\"\n", value);
        fclose(dirs);
    }

    // A preview of the dots panorama in this process, from the view given.
    // Once it has drawn for a while, act(0) runs, a few ticks later act(1)
    // (they may type into the window); a while later the frame on screen is
    // taken and the window closed.
    // early: the frame on screen shortly after the second act, too; last:
    // the tick of the frame returned.
    std::vector<uint8_t> PreviewFrame(const View& v, std::function<void(int)> act = nullptr,
                                      const std::string& title = "dots.png", std::vector<uint8_t>* early = nullptr,
                                      int last = 14) {
        gCubeRotY = v.yaw;
        gCubeRotX = v.pitch;
        gFOV = v.fov;
        gCubeRotDX = gCubeRotDY = 0.0f;
        struct Watch {
            std::function<void(int)> act;
            int ticks, last;
            std::vector<uint8_t> frame;
            std::vector<uint8_t>* early;
        } watch{std::move(act), 0, last, {}, early};
        EventLoopTimerRef timer = nullptr;
        InstallEventLoopTimer(
            GetCurrentEventLoop(), 0.05, 0.05,
            [](EventLoopTimerRef, void* p) {
                Watch* w = static_cast<Watch*>(p);
                if (RunLoopDepth() == 0 || !gPreviewWindow || !gTimer) return;
                w->ticks++;
                if ((w->ticks == 6 || w->ticks == 10) && w->act) w->act(w->ticks == 6 ? 0 : 1);
                if (w->ticks == 12 && w->early) *w->early = ReadWindowImage(gPreviewWindow, 800, 600);
                if (w->ticks < w->last) return;
                w->frame = ReadWindowImage(gPreviewWindow, 800, 600);
                QuitAppModalLoopForWindow(gPreviewWindow);
            },
            &watch, &timer);
        HostRunOptions options;
        options.documentTitle = title;
        options.exactView = exactView_;
        std::string error;
        testing::internal::CaptureStdout();
        int16_t result = HostRunFilter(PluginMain, HostImageDocument(&sDots), options, &error);
        out_ = testing::internal::GetCapturedStdout();
        RemoveEventLoopTimer(timer);
        EXPECT_EQ(result, noErr) << error << out_;
        return watch.frame;
    }

    // orbisphericon --render of the dots panorama, with the display or
    // without any; asPreview: the preview's frame (--as-preview), else the
    // exact view.
    std::vector<uint8_t> Render(const View* v, bool display, const char* size = nullptr,
                                const char* projection = nullptr, bool asPreview = true, const char* extra = "") {
        const std::string png = home + "/render.png";
        unlink(png.c_str());
        char view[96] = "";
        if (v) snprintf(view, sizeof view, " --view %g,%g,%g", v->yaw, v->pitch, v->fov);
        std::string cmd = std::string(display ? "" : "env -u DISPLAY ") + "'" ORBI_HOST_PATH "' --no-update-check" +
                          " --render '" + png + "'" + (asPreview ? " --as-preview" : "") + view + (size ? std::string(" --size ") + size : "") +
                          (projection ? std::string(" --projection ") + projection : "") + extra + " '" +
                          sTmp + "/dots.png' > '" + home + "/render.log' 2>&1";
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        return ReadPNG(png, &renderWidth_, &renderHeight_);
    }

    std::string savedHome_, out_;
    int renderWidth_ = 0, renderHeight_ = 0;
    const OrbiExactViewSuite1* exactView_ = nullptr;  // offered to the preview when set
};

TEST_F(ViewPictures, RenderDrawsThePreviewsFrameWithADisplayAndWithout) {
    const View views[] = {
        {0, 0, 85, "the start view"},  {135, 0, 85, "turned"},      {20, -60, 85, "looking up"},
        {-40, 30, 140, "wide, looking down"}, {250, 10, 10, "narrow"},
    };
    for (const View& v : views) {
        std::vector<uint8_t> preview = PreviewFrame(v);
        ASSERT_EQ(preview.size(), 800u * 600u * 3u) << v.what;
        EXPECT_LE(MostApart(Render(&v, true), preview), 1) << v.what << ", with the display";
        EXPECT_LE(MostApart(Render(&v, false), preview), 1) << v.what << ", without a display";
        EXPECT_EQ(renderWidth_, 800);
        EXPECT_EQ(renderHeight_, 600);
    }
    // Without --view: the start view; the sizes asked for, and views beyond
    // the limits brought within them as the keys bring them.
    std::vector<uint8_t> start = PreviewFrame(views[0]);
    EXPECT_LE(MostApart(Render(nullptr, false), start), 1) << "no --view";
    std::vector<uint8_t> limits = PreviewFrame({30, 90, 140, ""});
    const View beyond = {30, 120, 500, "beyond the limits"};
    EXPECT_LE(MostApart(Render(&beyond, false), limits), 1);
    Render(&views[1], false, "320x200");
    EXPECT_EQ(renderWidth_, 320);
    EXPECT_EQ(renderHeight_, 200);
}

// Where a ray-cast of the same view (sharing nothing with the renderer but
// the view's conventions) looks well inside a dot, the picture is a dot's
// blue; where it looks well away from every dot, the ground's grey.
TEST_F(ViewPictures, RenderShowsTheDotsWhereAnIndependentRayCastFindsThem) {
    const View views[] = {
        {0, 0, 85, "the start view"}, {135, 0, 85, "turned"}, {20, -60, 85, "looking up"},
        {-40, 30, 140, "wide, looking down"}, {250, 10, 10, "narrow"},
    };
    for (const View& v : views) {
        std::vector<uint8_t> picture = Render(&v, false, nullptr, nullptr, false);
        ASSERT_EQ(picture.size(), 800u * 600u * 3u) << v.what;
        const RayCastView ray = {v.fov, v.pitch, v.yaw, 800, 600};
        int inside = 0, outside = 0, wrong = 0;
        for (int y = 0; y < 600; y++)
            for (int x = 0; x < 800; x++) {
                double lon, lat;
                RayCastDirection(ray, x, y, &lon, &lat);
                const double d = DegreesFromNearestDot(lon * 180 / M_PI, lat * 180 / M_PI);
                const uint8_t blue = picture[((size_t)y * 800 + x) * 3 + 2];
                if (d < 0.8) {
                    inside++;
                    wrong += blue < 180;
                } else if (d > 2.5) {
                    outside++;
                    wrong += blue > 100;
                }
            }
        EXPECT_GT(inside, 100) << v.what;
        EXPECT_GT(outside, 100) << v.what;
        EXPECT_EQ(wrong, 0) << v.what << ": " << inside << " pixels inside dots, " << outside << " outside";
    }
}

// The exact view (--render's default) of a projection against the test's
// own ray-casts of the dots panorama: 4 x 4 rays a pixel, and one.
struct ExactCase {
    uint8_t projection;
    View view;
};

// The ray through sub-pixel (i, j) of 4 x 4 of pixel (x, y); false beyond
// the fisheye's disc.
bool SubRay(const ExactCase& c, int x, int y, int i, int j, double* lon, double* lat) {
    const RayCastView view = {c.view.fov, c.view.pitch, c.view.yaw, 800, 600};
    return RayCastSubDirection(view, c.projection, x, y, i, j, lon, lat);
}

// One ray through each pixel's centre, as the picture samples it.
std::vector<uint8_t> PointRayCast(const ExactCase& c, const RayCastImage& image) {
    const RayCastView view = {c.view.fov, c.view.pitch, c.view.yaw, 800, 600};
    std::vector<uint8_t> out(800u * 600u * 3u, 0);
    for (int y = 0; y < 600; y++)
        for (int x = 0; x < 800; x++) {
            double lon, lat, rgb[3];
            if (c.projection == kProjectionPerspective) RayCastDirection(view, x, y, &lon, &lat);
            else if (!RayCastProjectedDirection(view, c.projection, x, y, &lon, &lat)) continue;
            RayCastSample(image, lon, lat, rgb);
            for (int k = 0; k < 3; k++) out[((size_t)y * 800 + x) * 3 + k] = (uint8_t)(rgb[k] + 0.5);
        }
    return out;
}

std::vector<uint8_t> SupersampledRayCast(const ExactCase& c, const RayCastImage& image, std::vector<uint8_t>* beyond) {
    const RayCastView view = {c.view.fov, c.view.pitch, c.view.yaw, 800, 600};
    return RayCastSupersampled(view, c.projection, image, beyond);
}

// Each dot's centre in a picture: its pixels (by the ray through each
// pixel's centre, within 2.5 degrees of the dot) weighted by their blue over
// the ground's. A dot at a pole is one dot for all its meridians.
struct DotCentre {
    double weight = 0, x = 0, y = 0;
    bool edge = false;
};
std::vector<DotCentre> DotCentres(const ExactCase& c, const std::vector<uint8_t>& rgb) {
    std::vector<DotCentre> dots(13 * 24);
    for (int y = 0; y < 600; y++)
        for (int x = 0; x < 800; x++) {
            double lon, lat;
            if (!SubRay(c, x, y, 2, 2, &lon, &lat)) continue;
            lon *= 180 / M_PI, lat *= 180 / M_PI;
            if (DegreesFromNearestDot(lon, lat) > 2.5) continue;
            const int band = (int)lround((90.0 - lat) / 15.0), sector = (int)lround(lon / 15.0) % 24;
            DotCentre& d = dots[band * 24 + (band % 12 ? sector : 0)];
            const double w = std::max(0, rgb[((size_t)y * 800 + x) * 3 + 2] - 90);
            d.weight += w;
            d.x += w * (x + 0.5);
            d.y += w * (y + 0.5);
            d.edge = d.edge || x < 2 || y < 2 || x > 797 || y > 597;
        }
    for (DotCentre& d : dots)
        if (d.weight > 0) d.x /= d.weight, d.y /= d.weight;
    return dots;
}

double MeanApart(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) sum += abs(a[i] - b[i]);
    return a.empty() ? 1e9 : sum / a.size();
}

// The mean squared step between neighbours, of the picture's green: what a
// soft picture lacks.
double GradientEnergy(const std::vector<uint8_t>& rgb, int w, int h) {
    double sum = 0;
    for (int y = 0; y + 1 < h; y++)
        for (int x = 0; x + 1 < w; x++) {
            const int g = rgb[((size_t)y * w + x) * 3 + 1];
            const int dx = rgb[((size_t)y * w + x + 1) * 3 + 1] - g, dy = rgb[((size_t)(y + 1) * w + x) * 3 + 1] - g;
            sum += dx * dx + dy * dy;
        }
    return sum / ((double)(w - 1) * (h - 1));
}

const ExactCase kExactCases[] = {
    {kProjectionPerspective, {0, 0, 85, "perspective, the start view"}},
    {kProjectionPerspective, {90, 0, 60, "perspective across the seam"}},
    {kProjectionPerspective, {30, 90, 100, "perspective at the nadir"}},
    {kProjectionStereographic, {0, 90, 280, "the little planet"}},
    {kProjectionStereographic, {90, -60, 200, "stereographic across the seam to the zenith"}},
    {kProjectionFisheye, {-30, 10, 360, "fisheye, the whole sphere"}},
    {kProjectionFisheye, {90, 70, 180, "fisheye across the seam at the nadir"}},
};

TEST_F(ViewPictures, RenderIsTheExactViewOfAnIndependentRayCast) {
    std::vector<uint8_t> argb((size_t)sDots.width * sDots.height * 4);
    for (size_t i = 0; i < (size_t)sDots.width * sDots.height; i++) {
        argb[4 * i] = 255;
        for (int k = 0; k < 3; k++) argb[4 * i + 1 + k] = sDots.pixels[3 * i + k];
    }
    const RayCastImage image = {sDots.width, sDots.height, argb.data()};
    for (const ExactCase& c : kExactCases) {
        SCOPED_TRACE(c.view.what);
        std::vector<uint8_t> beyond;
        const std::vector<uint8_t> ray = SupersampledRayCast(c, image, &beyond);
        const std::vector<uint8_t> exact = Render(&c.view, false, nullptr, ProjectionName(c.projection), false);
        ASSERT_EQ(exact.size(), ray.size());
        EXPECT_LT(MeanApart(exact, ray), 1.0);
        // The dots' centres as a ray a pixel finds them: the view shrinks
        // them up to 2.5 times here, too much for their hard edges to be
        // placed alike by one sample and by an average.
        const std::vector<DotCentre> want = DotCentres(c, PointRayCast(c, image)), got = DotCentres(c, exact);
        int compared = 0;
        for (size_t k = 0; k < want.size(); k++) {
            if (want[k].weight < 20 * 130 || want[k].edge) continue;
            compared++;
            EXPECT_NEAR(got[k].x, want[k].x, 0.5) << "dot " << k;
            EXPECT_NEAR(got[k].y, want[k].y, 0.5) << "dot " << k;
        }
        EXPECT_GE(compared, 4);
        int lit = 0;
        for (size_t p = 0; p < beyond.size(); p++)
            lit += beyond[p] && exact[3 * p] + exact[3 * p + 1] + exact[3 * p + 2] > 0;
        EXPECT_EQ(lit, 0) << "pixels lit beyond the fisheye's disc";
    }
}

// The exact view shows what the preview's frame shows (the same view turned
// a little is further apart), and where the view enlarges the sections,
// sharper.
TEST_F(ViewPictures, RenderIsThePreviewsViewSharper) {
    const ExactCase narrow = {kProjectionPerspective, {250, 10, 15, "perspective, narrow"}};
    for (const ExactCase& c : {narrow, kExactCases[0], kExactCases[3], kExactCases[5]}) {
        SCOPED_TRACE(c.view.what);
        const char* name = ProjectionName(c.projection);
        const std::vector<uint8_t> exact = Render(&c.view, false, nullptr, name, false);
        const std::vector<uint8_t> preview = Render(&c.view, false, nullptr, name, true);
        const View turned = {c.view.yaw + 3, c.view.pitch, c.view.fov, ""};
        const std::vector<uint8_t> other = Render(&turned, false, nullptr, name, true);
        auto shrunk = [](const std::vector<uint8_t>& rgb) {
            std::vector<uint8_t> out(100u * 75u * 3u);
            for (int y = 0; y < 75; y++)
                for (int x = 0; x < 100; x++)
                    for (int k = 0; k < 3; k++) {
                        int sum = 0;
                        for (int j = 0; j < 8; j++)
                            for (int i = 0; i < 8; i++) sum += rgb[((size_t)(8 * y + j) * 800 + 8 * x + i) * 3 + k];
                        out[((size_t)y * 100 + x) * 3 + k] = (uint8_t)(sum / 64);
                    }
            return out;
        };
        const double same = MeanApart(shrunk(exact), shrunk(preview));
        EXPECT_LT(same, 3.0);
        EXPECT_GT(MeanApart(shrunk(exact), shrunk(other)), 2.0 * same);
        if (c.projection == kProjectionPerspective) {
            EXPECT_GT(GradientEnergy(exact, 800, 600), 2.0 * GradientEnergy(preview, 800, 600));
        }
        // An option of the plug-in's run draws through the plug-in.
        if (&c == &narrow) {
            EXPECT_EQ(Render(&c.view, false, nullptr, name, false, " --tile 128x128"), preview);
        }
    }
}

// The exact view at rest, through the suite as the file host answers it
// (from the dots panorama in memory): the window at rest shows the host's
// picture, within a level of the 4 x 4 supersampled ray-cast (the filtered
// view; one sample a pixel is further off where the view shrinks the dots,
// at their edges) and as --render --at-rest draws it; a host short of memory
// leaves the sections' frame, with one line.
OSErr gExactAnswer;             // what the test's suite answers: noErr draws the view
const HostImage* gExactPicture;  // the document it draws from
OSErr DrawDotsExactView(const OrbiViewRequest* request, uint8_t* rgb, int32_t rowBytes) {
    if (gExactAnswer != noErr) return gExactAnswer;
    return HostDrawExactViewInto(nullptr, gExactPicture, *request, rgb, rowBytes);
}
const OrbiExactViewSuite1 kDotsExactView = {DrawDotsExactView};

TEST_F(ViewPictures, AtRestThePreviewShowsTheHostsExactView) {
    exactView_ = &kDotsExactView;
    gExactPicture = &sDots;
    std::vector<uint8_t> argb((size_t)sDots.width * sDots.height * 4);
    for (size_t i = 0; i < (size_t)sDots.width * sDots.height; i++) {
        argb[4 * i] = 255;
        for (int k = 0; k < 3; k++) argb[4 * i + 1 + k] = sDots.pixels[3 * i + k];
    }
    const RayCastImage image = {sDots.width, sDots.height, argb.data()};
    for (const ExactCase& c : {kExactCases[1], kExactCases[3], kExactCases[5]}) {
        SCOPED_TRACE(c.view.what);
        gProjection = c.projection;
        gExactAnswer = noErr;
        const std::vector<uint8_t> shown = PreviewFrame(c.view);
        std::vector<uint8_t> beyond;
        EXPECT_LT(MeanApart(shown, SupersampledRayCast(c, image, &beyond)), 1.0);
        EXPECT_LE(MostApart(shown, Render(&c.view, false, nullptr, ProjectionName(c.projection), false, " --at-rest")), 1);
        EXPECT_EQ(out_.find("no exact view at rest"), std::string::npos) << out_;
        gExactAnswer = memFullErr;
        const std::vector<uint8_t> short_ = PreviewFrame(c.view);
        const std::vector<uint8_t> sections = Render(&c.view, false, nullptr, ProjectionName(c.projection), true);
        EXPECT_LE(MostApart(short_, sections), 1);
        size_t lines = 0;
        for (size_t at = 0; (at = out_.find("no exact view at rest: not enough memory\n", at)) != std::string::npos; at++)
            lines++;
        EXPECT_EQ(lines, 1u) << out_;
    }
    gProjection = kProjectionPerspective;
    exactView_ = nullptr;
}

// A one-pixel checker, the finest detail there is, where the view shrinks
// it: the picture at rest is a flat tone as the filtered ray-cast's (within a
// level, its spread within 2), where one sample a pixel (--render's) turns it
// into a pattern.
double GreenSpread(const std::vector<uint8_t>& rgb) {
    double sum = 0, squares = 0;
    const size_t n = rgb.size() / 3;
    for (size_t i = 0; i < n; i++) sum += rgb[3 * i + 1], squares += (double)rgb[3 * i + 1] * rgb[3 * i + 1];
    return sqrt(std::max(0.0, squares / n - (sum / n) * (sum / n)));
}

TEST(ExactViewAtRest, AOnePixelCheckerIsAFlatToneWhereTheViewShrinksIt) {
    HostImage checker;
    checker.width = 4096, checker.height = 2048, checker.channels = 3;
    checker.pixels.resize((size_t)checker.width * checker.height * 3);
    std::vector<uint8_t> argb((size_t)checker.width * checker.height * 4);
    for (int y = 0; y < checker.height; y++)
        for (int x = 0; x < checker.width; x++) {
            const uint8_t v = (x + y) % 2 ? 255 : 0;
            const size_t i = (size_t)y * checker.width + x;
            memset(&checker.pixels[3 * i], v, 3);
            argb[4 * i] = 255, argb[4 * i + 1] = argb[4 * i + 2] = argb[4 * i + 3] = v;
        }
    const RayCastImage image = {checker.width, checker.height, argb.data()};
    for (const ExactCase& c : {kExactCases[0], ExactCase{kProjectionPerspective, {200, -20, 140, "perspective, widest"}},
                               kExactCases[3]}) {
        SCOPED_TRACE(c.view.what);
        // Small, so that each pixel spans four of the checker's or more.
        const OrbiViewRequest request = {1, c.view.yaw, c.view.pitch, c.view.fov, 400, 300, c.projection};
        std::vector<uint8_t> rest(400u * 300u * 3u);
        ASSERT_EQ(HostDrawExactViewInto(nullptr, &checker, request, rest.data(), 400 * 3), noErr);
        const RayCastView view = {c.view.fov, c.view.pitch, c.view.yaw, 400, 300};
        const std::vector<uint8_t> ray = RayCastSupersampled(view, c.projection, image);
        EXPECT_LT(MeanApart(rest, ray), 1.0);
        EXPECT_NEAR(GreenSpread(rest), GreenSpread(ray), 2.0);
    }
}

// The stereographic and fisheye views: --render draws what the preview
// shows in the same projection, up to each one's widest field of view.
TEST_F(ViewPictures, RenderDrawsTheOtherProjectionsAsThePreviewShowsThem) {
    struct Case {
        uint8_t projection;
        View view, limited;
    } cases[] = {
        {kProjectionStereographic, {0, 90, 300, "little planet"}, {0, 90, 300, ""}},
        {kProjectionStereographic, {70, -20, 400, "stereographic past its widest"}, {70, -20, 300, ""}},
        {kProjectionFisheye, {-30, 10, 360, "the whole sphere"}, {-30, 10, 360, ""}},
        {kProjectionFisheye, {200, 45, 5, "fisheye below its narrowest"}, {200, 45, 10, ""}},
    };
    for (const Case& c : cases) {
        gProjection = c.projection;
        std::vector<uint8_t> preview = PreviewFrame(c.limited);
        ASSERT_EQ(preview.size(), 800u * 600u * 3u) << c.view.what;
        EXPECT_LE(MostApart(Render(&c.view, false, nullptr, ProjectionName(c.projection)), preview), 1) << c.view.what;
        if (c.limited.fov > 100) {  // narrow, the projections nearly meet
            EXPECT_GT(MostApart(Render(&c.limited, false), preview), 100) << c.view.what << " drawn in perspective";
        }
    }
    gProjection = kProjectionPerspective;
    const std::string log = home + "/bad.log";
    EXPECT_NE(system(("'" ORBI_HOST_PATH "' --render '" + home + "/bad.png' --projection mercator > '" + log +
                      "' 2>&1").c_str()),
              0);
    char line[256] = "";
    FILE* f = fopen(log.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_NE(fgets(line, sizeof line, f), nullptr);
    fclose(f);
    EXPECT_NE(strstr(line, "--projection wants perspective, stereographic or fisheye, not 'mercator'"), nullptr) << line;
}

// A cropped panorama with GPano XMP, through the built host: a red strip
// covering longitude 0 to 180 on the equator, set there in its full
// panorama, black elsewhere; the plug-in centres it as it centres any.
TEST_F(ViewPictures, RenderShowsACroppedPanoramaWhereItsXMPPutsIt) {
    const int w = 400, h = 100;
    std::vector<uint8_t> red((size_t)w * h * 3);
    for (size_t i = 0; i < red.size(); i++) red[i] = i % 3 == 0 ? 220 : 30;
    const std::string xmp =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:GPano='http://ns.google.com/photos/1.0/panorama/'"
        " GPano:FullPanoWidthPixels='800' GPano:FullPanoHeightPixels='400' GPano:CroppedAreaImageWidthPixels='400'"
        " GPano:CroppedAreaImageHeightPixels='100' GPano:CroppedAreaLeftPixels='0' GPano:CroppedAreaTopPixels='150'/>"
        "</rdf:RDF></x:xmpmeta>";
    std::string error;
    ASSERT_TRUE(HostImageInit(&error)) << error;
    VipsImage* image = vips_image_new_from_memory_copy(red.data(), red.size(), w, h, 3, VIPS_FORMAT_UCHAR);
    ASSERT_NE(image, nullptr);
    vips_image_set_blob_copy(image, VIPS_META_XMP_NAME, xmp.data(), xmp.size());
    const std::string strip = home + "/strip.png", png = home + "/strip-view.png";
    ASSERT_EQ(vips_image_write_to_file(image, strip.c_str(), NULL), 0);
    g_object_unref(image);
    // Looking at longitude 90 (the strip's middle) and at 270 (nothing there).
    for (float yaw : {-180.0f, 0.0f}) {
        const std::string cmd = "env -u DISPLAY '" ORBI_HOST_PATH "' --no-update-check --render '" + png +
                                "' --view " + std::to_string(yaw) + ",0,60 --size 200x150 '" + strip + "' > '" +
                                home + "/strip.log' 2>&1";
        const int rc = system(cmd.c_str());
        if (rc != 0) {
            std::string log;
            if (FILE* f = fopen((home + "/strip.log").c_str(), "r")) {
                char buf[4096];
                size_t n;
                while ((n = fread(buf, 1, sizeof buf, f)) > 0) log.append(buf, n);
                fclose(f);
            }
            FAIL() << cmd << " exited with " << rc << ":\n" << log;
        }
        int pw = 0, ph = 0;
        std::vector<uint8_t> view = ReadPNG(png, &pw, &ph);
        ASSERT_EQ(view.size(), 200u * 150u * 3u);
        const uint8_t* centre = &view[((size_t)75 * 200 + 100) * 3];
        if (yaw < 0) {
            EXPECT_NEAR(centre[0], 220, 3);
            EXPECT_NEAR(centre[1], 30, 3);
        } else {
            EXPECT_EQ(centre[0] + centre[1] + centre[2], 0);
        }
        // The top edge, at latitude 30, is above the strip (which ends at 22.5).
        const uint8_t* above = &view[((size_t)2 * 200 + 100) * 3];
        EXPECT_LT(above[0], 10) << "yaw " << yaw;
    }
}

// Through the suite in this process: a request that holds no numbers gets
// the start view, and leaves none in the view state for a later preview.
TEST_F(ViewPictures, ARequestOfNoNumbersGetsTheStartView) {
    auto picture = [&](const OrbiViewRequest& request) {
        HostRunOptions options;
        options.wantsViewPicture = true;
        options.viewRequest = request;
        std::string error;
        testing::internal::CaptureStdout();
        int16_t result = HostRunFilter(PluginMain, HostImageDocument(&sDots), options, &error);
        out_ = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, noErr) << error << out_;
        EXPECT_EQ(HostSuitesHeld(), 0);
        return HostTakenViewPicture();
    };
    const float nan = NAN;
    gFOV = 30.0f;
    HostViewPicture start = picture({0, 0, 0, 0, 200, 100, 0});
    HostViewPicture none = picture({1, nan, nan, nan, 200, 100, 0});
    EXPECT_EQ(start.width, 200);
    EXPECT_EQ(start.height, 100);
    EXPECT_TRUE(!start.rgb.empty() && start.rgb == none.rgb);
    EXPECT_EQ(gFOV, kFOVAtLoad);
    EXPECT_EQ(gCubeRotX, 0.0f);
    EXPECT_EQ(gCubeRotY, 0.0f);
    EXPECT_NE(out_.find("drawing view picture 200 x 100...\n"), std::string::npos) << out_;
}

TEST_F(ViewPictures, SWritesTheFrameOnScreenIntoThePicturesFolder) {
    ASSERT_EQ(system("command -v xdg-user-dir > /dev/null"), 0) << "xdg-user-dir is not installed";
    SetPicturesDir("$HOME/Shots");
    const std::string shots = home + "/Shots";
    mkdir(shots.c_str(), 0700);

    // Shift+S (one chord, quicker than a tick) does nothing; S alone saves,
    // and the view flashes for a moment (never into the picture).
    std::vector<uint8_t> flash;
    std::vector<uint8_t> screen = PreviewFrame({60, -20, 50, ""}, [](int step) {
        const std::string wid = std::to_string(XWindowOf(gPreviewWindow));
        const char* keys = step == 0 ? " key shift+s" : " key s";
        ASSERT_EQ(system(("xdotool windowfocus --sync " + wid + keys).c_str()), 0);
    }, "dots.png", &flash, 30);
    ASSERT_EQ(screen.size(), 800u * 600u * 3u);
    std::vector<std::string> files = FilesIn(shots);
    ASSERT_EQ(files.size(), 1u) << out_;
    EXPECT_EQ(files[0].rfind("dots ", 0), 0u) << files[0];
    EXPECT_EQ(files[0].substr(files[0].size() - 4), ".png");
    EXPECT_NE(out_.find("view saved: " + shots + "/" + files[0] + "\n"), std::string::npos) << out_;
    int width = 0, height = 0;
    std::vector<uint8_t> saved = ReadPNG(shots + "/" + files[0], &width, &height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    EXPECT_EQ(MostApart(saved, screen), 0);
    ASSERT_EQ(flash.size(), screen.size());
    EXPECT_GT(MostApart(flash, screen), 40);
}

TEST_F(ViewPictures, ThePicturesFolderFallsBackAndTheTitleStaysAName) {
    const std::string shots = home + "/Gone", pictures = home + "/Pictures", here = home + "/here";
    SetPicturesDir("$HOME/Gone");  // a folder that is not there
    mkdir(pictures.c_str(), 0700);
    mkdir(here.c_str(), 0700);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(here.c_str()), 0);
    // 18 December 2026, 12:00:00 UTC, whenever the saves happen.
    PlatformSetAbsoluteTimeForTest([]() -> CFAbsoluteTime { return 1797595200.0 - kCFAbsoluteTimeIntervalSince1970; });
    PreviewFrame({0, 0, 85, ""}, [&](int step) {
        if (step) return;
        EXPECT_TRUE(SaveViewPicture());
        EXPECT_TRUE(SaveViewPicture());  // the same second: a name of its own
        ASSERT_EQ(system(("rm -rf '" + pictures + "'").c_str()), 0);
        EXPECT_TRUE(SaveViewPicture());
    }, "../up/a\tpano.tif");
    PlatformSetAbsoluteTimeForTest(nullptr);
    ASSERT_EQ(chdir(cwd), 0);

    // Then the home folder: never the current one, which in an editor is
    // none of the user's choosing.
    std::vector<std::string> inHome;
    for (const std::string& name : FilesIn(home))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) inHome.push_back(name);
    EXPECT_TRUE(FilesIn(here).empty());
    EXPECT_TRUE(FilesIn(shots).empty());
    EXPECT_TRUE(FilesIn(home + "/up").empty());
    ASSERT_EQ(inHome.size(), 1u) << out_;
    const std::string stamp = LocalStamp(1797595200);
    EXPECT_EQ(inHome[0], "_up_a_pano " + stamp + ".png");
    EXPECT_NE(out_.find("view saved: " + home + "/" + inHome[0] + "\n"), std::string::npos) << out_;
    // The first two went into ~/Pictures, since removed: their lines tell.
    EXPECT_NE(out_.find("view saved: " + pictures + "/_up_a_pano " + stamp + ".png\n"), std::string::npos) << out_;
    EXPECT_NE(out_.find("view saved: " + pictures + "/_up_a_pano " + stamp + " (2).png\n"), std::string::npos)
        << out_;
}

TEST(PNGFile, EncodedPicturesReadBackAsTheyWere) {
    for (int w : {1, 2, 7, 300})
        for (int h : {1, 3}) {
            std::vector<uint8_t> rgb((size_t)w * h * 3 + 5);  // rows 3w + 5 apart: padded
            const int rowBytes = w * 3 + 5 / h;
            for (size_t i = 0; i < rgb.size(); i++) rgb[i] = (uint8_t)(i * 37 + w);
            std::vector<uint8_t> png = PlatformEncodePNG(rgb.data(), w, h, rowBytes);
            char path[] = "/tmp/orbi-png-XXXXXX";
            int fd = mkstemp(path);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, png.data(), png.size()), (ssize_t)png.size());
            close(fd);
            int rw = 0, rh = 0;
            std::vector<uint8_t> back = ReadPNG(path, &rw, &rh);
            unlink(path);
            ASSERT_EQ(rw, w);
            ASSERT_EQ(rh, h);
            for (int y = 0; y < h; y++)
                EXPECT_EQ(memcmp(&back[(size_t)y * w * 3], &rgb[(size_t)y * rowBytes], (size_t)w * 3), 0)
                    << w << " x " << h << ", row " << y;
        }
    EXPECT_TRUE(PlatformEncodePNG(nullptr, 4, 4, 12).empty());
    uint8_t one[3] = {1, 2, 3};
    EXPECT_TRUE(PlatformEncodePNG(one, 1, 1, 2).empty());  // rows shorter than their pixels
}

}  // namespace
