// The stereographic and fisheye views drawn on a real GL context, against an
// independent mapping: dots at known directions of the sphere must land
// where the projection's formula puts them, within half a pixel.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "platform/faults.h"
#include "render/projection.h"
#include "render/view_state.h"
#include "render_test_support.h"
#include "tests/support/ray_cast.h"

namespace {

enum { kW = 800, kH = 600 };
const double kDeg = M_PI / 180.0;

struct Dot {
    double lon, lat;  // degrees
};

// Dots every 30 degrees of longitude in bands 25 degrees apart, and at the
// poles; some sit on section borders (longitude 45, 135, ..., latitude 0).
std::vector<Dot> KnownDirections() {
    std::vector<Dot> dots = {{0, 90}, {0, -90}};
    for (int band = -3; band <= 3; band++)
        for (int i = 0; i < 12; i++) dots.push_back({15.0 + 30.0 * i, 25.0 * band});
    return dots;
}

double AngleBetween(double lon0, double lat0, double lon1, double lat1) {
    const double c = sin(lat0) * sin(lat1) + cos(lat0) * cos(lat1) * cos(lon0 - lon1);
    return acos(std::max(-1.0, std::min(1.0, c)));
}

// Blue of a dot at angle a (radians) from its centre: full to 0.8 degrees,
// falling smoothly to none at 2.
double DotBlue(double a) {
    const double d = a / kDeg;
    if (d <= 0.8) return 255;
    if (d >= 2.0) return 0;
    return 127.5 * (1 + cos(M_PI * (d - 0.8) / 1.2));
}

// Where the projection puts a direction: the pixel position (x right, y
// down, pixel centres at whole numbers) and the angle off the view's axis.
struct Placed {
    double x, y, theta;
};
Placed Place(int projection, const RayCastView& v, double lon, double lat) {
    const double dx = cos(lon) * cos(lat), dy = sin(lat), dz = cos(lat) * sin(lon);
    const double cy = cos(v.yaw * kDeg), sy = sin(v.yaw * kDeg), cp = cos(v.pitch * kDeg), sp = sin(v.pitch * kDeg);
    // The mesh's rotations: yaw about Y, then pitch about X.
    const double ax = cy * dx + sy * dz, ay = dy, az = -sy * dx + cy * dz;
    const double ex = ax, ey = cp * ay - sp * az, ez = sp * ay + cp * az;
    const double theta = acos(std::max(-1.0, std::min(1.0, -ez))), psi = atan2(ey, ex);
    const double k = v.height / 2.0 / ProjectionRadius(projection, v.fov * kDeg / 2);
    const double r = k * ProjectionRadius(projection, theta);
    return {v.width / 2.0 + r * cos(psi) - 0.5, v.height / 2.0 - r * sin(psi) - 0.5, theta};
}

class Projections : public GLContextTest {
   protected:
    void TearDown() override {
        gProjection = kProjectionPerspective;
        gCubeRotX = gCubeRotY = 0.0f;
        gFOV = kFOVAtLoad;
        gShowGrid = 0;
        GLContextTest::TearDown();
    }
    // The dots on a grey ground, in an atlas of 8 x 4 sections of side
    // pixels, cut into the section textures as Start cuts it.
    void CutDotAtlas(int side, uint8_t rectangle) {
        for (uint32_t& name : gTextureNames)
            if (name) glDeleteTextures(1, &name), name = 0;
        w_ = 8 * side;
        h_ = 4 * side;
        image_.assign((size_t)w_ * h_ * 4, 0);
        const std::vector<Dot> dots = KnownDirections();
        for (int y = 0; y < h_; y++) {
            const double lat = M_PI / 2 - M_PI * (y + 0.5) / h_;
            for (int x = 0; x < w_; x++) {
                const double lon = 2 * M_PI * (x + 0.5) / w_;
                double nearest = M_PI;
                // Only the dots of the nearest band can be within 2 degrees.
                const double band = std::max(-3.0, std::min(3.0, round(lat / kDeg / 25.0)));
                for (const Dot& d : dots)
                    if (fabs(d.lat) == 90 || d.lat == 25.0 * band)
                        nearest = std::min(nearest, AngleBetween(lon, lat, d.lon * kDeg, d.lat * kDeg));
                uint8_t* p = &image_[((size_t)y * w_ + x) * 4];
                p[0] = 255;
                p[1] = p[2] = 40;
                p[3] = (uint8_t)lround(DotBlue(nearest));
            }
        }
        CutImageIntoSections(image_, side, rectangle);
        ASSERT_EQ(gTextureWidth, side);
    }
    // The view drawn offscreen in the projection, as R, G, B rows top first.
    std::vector<uint8_t> Frame(int projection, const RayCastView& v) {
        gProjection = (uint8_t)projection;
        gFOV = (float)v.fov;
        gCubeRotX = (float)v.pitch;
        gCubeRotY = (float)v.yaw;
        std::vector<uint8_t> rgba((size_t)kW * kH * 4), rgb((size_t)kW * kH * 3);
        testing::internal::CaptureStdout();
        const bool drawn = OGL_DrawOffscreenFrame(kW, kH, rgba.data());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(drawn);
        EXPECT_EQ(out, "");
        for (size_t i = 0; i < (size_t)kW * kH; i++)
            for (int c = 0; c < 3; c++) rgb[i * 3 + c] = rgba[i * 4 + c];
        return rgb;
    }
    // The same view ray-cast from the atlas image.
    std::vector<uint8_t> RayCast(int projection, const RayCastView& v) {
        std::vector<uint8_t> rgb((size_t)kW * kH * 3, 0);
        const RayCastImage image{w_, h_, image_.data()};
        for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++) {
                double lon, lat, c[3];
                if (!RayCastProjectedDirection(v, projection, x, y, &lon, &lat)) continue;
                RayCastSample(image, lon, lat, c);
                for (int i = 0; i < 3; i++) rgb[((size_t)y * kW + x) * 3 + i] = (uint8_t)lround(c[i]);
            }
        return rgb;
    }
    int w_ = 0, h_ = 0;
    std::vector<uint8_t> image_;
};

// The blue-weighted centre of the pixels in a box; false with too little blue.
bool BlueCentre(const std::vector<uint8_t>& rgb, int x0, int y0, int x1, int y1, double* cx, double* cy) {
    double sum = 0, sx = 0, sy = 0;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            const double b = rgb[((size_t)y * kW + x) * 3 + 2];
            sum += b;
            sx += b * x;
            sy += b * y;
        }
    if (sum < 3 * 255) return false;
    *cx = sx / sum;
    *cy = sy / sum;
    return true;
}

TEST_F(Projections, KnownDirectionsLandWhereTheProjectionPutsThem) {
    struct Case {
        int projection;
        RayCastView view;
        const char* what;
    } cases[] = {
        {kProjectionStereographic, {300, 90, 0, kW, kH}, "little planet at the nadir"},
        {kProjectionStereographic, {200, 0, 40, kW, kH}, "stereographic on the horizon"},
        {kProjectionStereographic, {120, -50, -75, kW, kH}, "stereographic looking up"},
        {kProjectionFisheye, {360, 0, 30, kW, kH}, "fisheye, the whole sphere"},
        {kProjectionFisheye, {180, -90, 10, kW, kH}, "fisheye at the zenith"},
        {kProjectionFisheye, {90, 25, 115, kW, kH}, "narrow fisheye"},
    };
    for (int variant = 0; variant < 2; variant++) {
        const int side = variant == 0 ? 512 : 256;
        const uint8_t rectangle = variant == 0 ? 1 : 0;
        CutDotAtlas(side, rectangle);
        if (HasFatalFailure()) return;
        for (const Case& c : cases) {
            const std::vector<uint8_t> frame = Frame(c.projection, c.view), cast = RayCast(c.projection, c.view);
            int checked = 0;
            double worst = 0, worstCast = 0;
            for (const Dot& d : KnownDirections()) {
                const Placed at = Place(c.projection, c.view, d.lon * kDeg, d.lat * kDeg);
                if (at.theta > (c.projection == kProjectionFisheye ? 170 : 160) * kDeg) continue;
                // The dot's box: its rim at 2.3 degrees, placed the same way.
                double x0 = at.x, x1 = at.x, y0 = at.y, y1 = at.y;
                for (int i = 0; i < 36; i++) {
                    const double a = i * 10 * kDeg, rim = 2.3 * kDeg;
                    const double lat = asin(sin(d.lat * kDeg) * cos(rim) + cos(d.lat * kDeg) * sin(rim) * cos(a));
                    const double lon = d.lon * kDeg + atan2(sin(a) * sin(rim) * cos(d.lat * kDeg),
                                                            cos(rim) - sin(d.lat * kDeg) * sin(lat));
                    const Placed p = Place(c.projection, c.view, lon, lat);
                    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
                }
                const int bx0 = (int)floor(x0) - 1, bx1 = (int)ceil(x1) + 1, by0 = (int)floor(y0) - 1,
                          by1 = (int)ceil(y1) + 1;
                if (bx0 < 0 || by0 < 0 || bx1 >= kW || by1 >= kH || bx1 - bx0 < 4 || by1 - by0 < 4) continue;
                double fx, fy, rx, ry;
                if (!BlueCentre(cast, bx0, by0, bx1, by1, &rx, &ry)) continue;
                ASSERT_TRUE(BlueCentre(frame, bx0, by0, bx1, by1, &fx, &fy))
                    << c.what << ": no dot at " << d.lon << ", " << d.lat;
                const double off = hypot(fx - rx, fy - ry);
                worst = std::max(worst, off);
                // The ray-cast's own dot sits on the formula's point, where the
                // projection stretches a dot little enough for its centre to
                // show it.
                if (at.theta < 110 * kDeg) worstCast = std::max(worstCast, hypot(rx - at.x, ry - at.y));
                EXPECT_LE(off, 0.5) << c.what << ", sections of " << side << ": the dot at " << d.lon << ", "
                                    << d.lat << " is drawn at " << fx << ", " << fy << ", placed at " << rx << ", "
                                    << ry;
                checked++;
            }
            EXPECT_GE(checked, 8) << c.what;
            EXPECT_LE(worstCast, 1.0) << c.what;
            RecordProperty(c.what, std::to_string(worst));
        }
    }
}

// Each section is drawn over the cells of the window it can reach, and each
// pixel by the one section it belongs to: a frame over a magenta ground
// leaves no magenta pixel, whatever the view (the poles at the centre, the
// point behind the view inside the window, the seam, a pole or a corner of
// four sections at the fisheye's rim, windows that end inside a cell).
TEST_F(Projections, EveryPixelIsDrawnOnce) {
    CutDotAtlas(128, 1);
    if (HasFatalFailure()) return;
    const RayCastView views[] = {
        {300, 90, 0, kW, kH},     {300, -90, 17, kW, kH},   {280, 89.5, -33, kW, kH}, {200, 0, 90, kW, kH},
        {300, 10, 135, kW, kH},   {60, 45, 0, kW, kH},      {10, -90, 0, kW, kH},     {150, 30, 200, kW, kH},
        {360, 0, 0, kW, kH},      {360, -90, 0, kW, kH},    {359, 45, 22.5, kW, kH},  {100, -45, 225, kW, kH},
        {290, 37, 61, 803, 599},  {20, 89, 10, 517, 389},   {240, 67.5, 45, kW, kH},  {333, -30, 300, 1440, 900},
    };
    for (int projection : {kProjectionStereographic, kProjectionFisheye})
        for (const RayCastView& v : views)
            for (uint8_t grid : {0, 1}) {
                SCOPED_TRACE(testing::Message() << ProjectionName((uint8_t)projection) << " " << v.fov << ", "
                                                << v.pitch << ", " << v.yaw << ", " << v.width << " x "
                                                << v.height << (grid ? ", grid" : ""));
                gProjection = (uint8_t)projection;
                gFOV = (float)v.fov;
                gCubeRotX = (float)v.pitch;
                gCubeRotY = (float)v.yaw;
                gShowGrid = grid;
                ASSERT_TRUE(OGL_BeginOffscreenFrame(v.width, v.height));
                glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
                glClear(GL_COLOR_BUFFER_BIT);
                glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
                OGL_DrawFrame();
                std::vector<uint8_t> rgba((size_t)v.width * v.height * 4);
                ASSERT_TRUE(OGL_ReadFrame(v.width, v.height, rgba.data()));
                OGL_EndOffscreenFrame();
                int magenta = 0, first = -1;
                for (size_t i = 0; i < (size_t)v.width * v.height; i++)
                    if (rgba[i * 4] == 255 && rgba[i * 4 + 1] == 0 && rgba[i * 4 + 2] == 255) {
                        if (first < 0) first = (int)i;
                        magenta++;
                    }
                EXPECT_EQ(magenta, 0) << "the first at " << first % v.width << ", " << first / v.width;
            }
}

// Where the GL cannot run the program: one line, and the view goes back to
// perspective within its limits, drawn as the perspective view is.
TEST_F(Projections, WithoutTheProgramThePerspectiveViewIsDrawn) {
    CutDotAtlas(128, 1);
    if (HasFatalFailure()) return;
    OGL_ReleaseProjections();
    PlatformArmFault(kFaultFragmentProgram, 1);
    std::vector<uint8_t> rgba((size_t)kW * kH * 4), perspective(rgba.size());
    gProjection = kProjectionStereographic;
    gFOV = 300.0f;
    gCubeRotX = 90.0f;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(OGL_DrawOffscreenFrame(kW, kH, rgba.data()));
    gProjection = kProjectionFisheye;  // as the P key brings it: no second line
    ASSERT_TRUE(OGL_DrawOffscreenFrame(kW, kH, rgba.data()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "OGL_DrawProjectedSphere: this GL runs no fragment programs; drawing the perspective view\n");
    EXPECT_EQ(gProjection, kProjectionPerspective);
    EXPECT_EQ(gFOV, kFOVMax);
    ASSERT_TRUE(OGL_DrawOffscreenFrame(kW, kH, perspective.data()));
    EXPECT_EQ(rgba, perspective);
    PlatformDisarmAllFaults();
    OGL_ReleaseProjections();
}

TEST_F(Projections, TheGridFollowsTheEquatorAndTheFisheyeEndsAtItsDisc) {
    CutDotAtlas(128, 1);
    if (HasFatalFailure()) return;
    gShowGrid = 1;
    const RayCastView planet = {300, 90, 0, kW, kH};
    std::vector<uint8_t> f = Frame(kProjectionStereographic, planet);
    auto white = [&](int x, int y) {
        const uint8_t* p = &f[((size_t)y * kW + x) * 3];
        return p[0] == 255 && p[1] == 255 && p[2] == 255;
    };
    // The equator of the little planet: a circle; white on it, not 4 pixels off.
    int on = 0, off = 0, samples = 0;
    for (int i = 0; i < 360; i += 7) {
        if (fabs(fmod(i + 0.5 + 11.25, 22.5) - 11.25) < 3) continue;  // a meridian crosses here
        const Placed at = Place(kProjectionStereographic, planet, (i + 0.5) * kDeg, 0.0);
        const double rx = at.x - (kW / 2.0 - 0.5), ry = at.y - (kH / 2.0 - 0.5), r = hypot(rx, ry);
        const int x = (int)lround(at.x), y = (int)lround(at.y);
        bool near = false;
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) near = near || white(x + dx, y + dy);
        on += near;
        off += white((int)lround(at.x + 4 * rx / r), (int)lround(at.y + 4 * ry / r));
        samples++;
    }
    EXPECT_EQ(on, samples);
    EXPECT_EQ(off, 0);

    // Beyond the whole sphere's disc the fisheye is black.
    gShowGrid = 0;
    f = Frame(kProjectionFisheye, {360, 0, 0, kW, kH});
    int black = 0, beyond = 0;
    for (int y = 0; y < kH; y += 5)
        for (int x = 0; x < kW; x += 5) {
            const double r = hypot(x + 0.5 - kW / 2.0, y + 0.5 - kH / 2.0);
            if (r < kH / 2.0 + 1) continue;
            beyond++;
            const uint8_t* p = &f[((size_t)y * kW + x) * 3];
            black += p[0] == 0 && p[1] == 0 && p[2] == 0;
        }
    EXPECT_GT(beyond, 1000);
    EXPECT_EQ(black, beyond);
}

}  // namespace
