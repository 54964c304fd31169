// The remap engine: dots painted on the sphere at known directions land in a
// view, and in a turned panorama, where a ray-cast of the test's own says.
#include <gtest/gtest.h>
#include <math.h>
#include <vips/vips.h>

#include <string>
#include <vector>

#include "host/remap/remap.h"

namespace {

const double kDeg = M_PI / 180.0;

struct Vec {
    double x, y, z;
};
Vec Add(Vec a, Vec b, double s = 1.0) { return {a.x + s * b.x, a.y + s * b.y, a.z + s * b.z}; }
Vec Scale(Vec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// Longitude and latitude in degrees to a direction: longitude 0 on x, 90 on z.
Vec Direction(double lon, double lat) {
    return {cos(lat * kDeg) * cos(lon * kDeg), sin(lat * kDeg), cos(lat * kDeg) * sin(lon * kDeg)};
}

// A camera as a photographer holds it: looking at longitude 270 + yaw,
// latitude -pitch, its right towards the east, then rolled clockwise.
struct Camera {
    Vec forward, right, up;
    double focal;  // pixels
    int width, height;
};
Camera CameraOf(double yaw, double pitch, double roll, double fov, int width, int height) {
    Camera c;
    const double lon = 270.0 + yaw;
    c.forward = Direction(lon, -pitch);
    Vec east = {-sin(lon * kDeg), 0.0, cos(lon * kDeg)};
    Vec up = Cross(east, c.forward);
    c.right = Add(Scale(east, cos(roll * kDeg)), up, -sin(roll * kDeg));
    c.up = Add(Scale(up, cos(roll * kDeg)), east, sin(roll * kDeg));
    c.focal = 0.5 * height / tan(0.5 * fov * kDeg);
    c.width = width;
    c.height = height;
    return c;
}
// Where the ray to d meets the picture.
void Project(const Camera& c, Vec d, double* x, double* y) {
    const double ahead = Dot(d, c.forward);
    *x = 0.5 * c.width + c.focal * Dot(d, c.right) / ahead;
    *y = 0.5 * c.height - c.focal * Dot(d, c.up) / ahead;
}

// A dark float panorama with a bright round dot (on the sphere) at each
// direction, sigma degrees across.
std::vector<float> DotPanorama(int width, int height, const std::vector<Vec>& dots, double sigma) {
    std::vector<float> p((size_t)width * height, 0.0f);
    for (int j = 0; j < height; j++)
        for (int i = 0; i < width; i++) {
            const Vec d = Direction((i + 0.5) * 360.0 / width, 90.0 - (j + 0.5) * 180.0 / height);
            double v = 0.0;
            for (const Vec& dot : dots) {
                const double a = acos(std::min(1.0, Dot(d, dot))) / kDeg;
                if (a < 4.0 * sigma) v += exp(-0.5 * a * a / (sigma * sigma));
            }
            p[(size_t)j * width + i] = (float)v;
        }
    return p;
}

// The weighted centre of the picture's values above a floor in the box of
// radius r round (x, y); false when there are none.
bool Centroid(const float* image, int width, int height, double x, double y, int r, double* cx, double* cy) {
    double sum = 0.0, sx = 0.0, sy = 0.0;
    for (int j = (int)y - r; j <= (int)y + r; j++)
        for (int i = (int)x - r; i <= (int)x + r; i++) {
            if (i < 0 || j < 0 || i >= width || j >= height) continue;
            const double v = image[(size_t)j * width + i] - 0.05;
            if (v <= 0.0) continue;
            sum += v;
            sx += v * (i + 0.5);
            sy += v * (j + 0.5);
        }
    if (sum <= 0.0) return false;
    *cx = sx / sum;
    *cy = sy / sum;
    return true;
}

// The engine's calls on a plain panorama, padded first.
VipsImage* ExtractView(VipsImage* panorama, const RemapView& view, std::string* error) {
    VipsImage* padded = RemapPadPanorama(panorama, error);
    VipsImage* out = padded ? RemapExtractView(padded, view, error) : nullptr;
    if (padded) g_object_unref(padded);
    return out;
}
VipsImage* RotatePanorama(VipsImage* panorama, double yaw, double pitch, double roll, std::string* error) {
    VipsImage* padded = RemapPadPanorama(panorama, error);
    VipsImage* out = padded ? RemapRotatePanorama(padded, yaw, pitch, roll, error) : nullptr;
    if (padded) g_object_unref(padded);
    return out;
}

class Remap : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(vips_init("test_remap"), 0); }
    static VipsImage* FloatImage(std::vector<float>& pixels, int width, int height) {
        return vips_image_new_from_memory(pixels.data(), pixels.size() * sizeof(float), width, height, 1,
                                          VIPS_FORMAT_FLOAT);
    }
    static std::vector<float> Pixels(VipsImage* image) {
        VipsImage* f = nullptr;
        EXPECT_EQ(vips_cast(image, &f, VIPS_FORMAT_FLOAT, nullptr), 0);
        size_t size = 0;
        float* data = (float*)vips_image_write_to_memory(f, &size);
        std::vector<float> out(data, data + size / sizeof(float));
        g_free(data);
        g_object_unref(f);
        return out;
    }
};

// Each case: a view, and dots about its centre (degrees of longitude and
// latitude of the sphere) that must land in it.
struct ViewCase {
    const char* name;
    double yaw, pitch, roll, fov;
    int width, height;
    std::vector<std::pair<double, double>> dots;
};

TEST_F(Remap, DotsLandInTheViewWhereTheRayCastSays) {
    const std::vector<ViewCase> cases = {
        {"ahead", 0, 0, 0, 60, 320, 240, {{270, 0}, {290, 10}, {250, -15}, {280, 20}}},
        {"turned east and up", 40, -25, 0, 70, 300, 260, {{310, 25}, {330, 35}, {290, 10}}},
        {"rolled", 10, 5, 30, 60, 320, 240, {{280, -5}, {300, 5}, {265, -20}}},
        {"across the seam", 90, 0, 0, 50, 320, 240, {{359.7, 0}, {0.4, 3}, {352, -10}, {8, 12}}},
        {"the nadir", 0, 90, 0, 60, 300, 300, {{0, -90}, {30, -85}, {200, -80}, {359, -78}, {100, -70}}},
        {"the zenith, turned", 123, -90, 15, 60, 300, 300, {{0, 90}, {45, 84}, {300, 75}, {180, 80}}},
    };
    const int pw = 1440, ph = 720;
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Vec> dots;
        for (const auto& d : c.dots) dots.push_back(Direction(d.first, d.second));
        std::vector<float> pixels = DotPanorama(pw, ph, dots, 0.6);
        VipsImage* panorama = FloatImage(pixels, pw, ph);
        RemapView view;
        view.yaw = c.yaw, view.pitch = c.pitch, view.roll = c.roll, view.fov = c.fov;
        view.width = c.width, view.height = c.height;
        std::string error;
        VipsImage* out = ExtractView(panorama, view, &error);
        ASSERT_TRUE(out) << error;
        EXPECT_EQ(out->Xsize, c.width);
        EXPECT_EQ(out->Ysize, c.height);
        const std::vector<float> got = Pixels(out);
        const Camera camera = CameraOf(c.yaw, c.pitch, c.roll, c.fov, c.width, c.height);
        for (size_t k = 0; k < dots.size(); k++) {
            double x, y, cx, cy;
            Project(camera, dots[k], &x, &y);
            ASSERT_TRUE(x > 6 && y > 6 && x < c.width - 6 && y < c.height - 6) << "dot " << k << " off the view";
            ASSERT_TRUE(Centroid(got.data(), c.width, c.height, x, y, 5, &cx, &cy)) << "dot " << k << " missing";
            EXPECT_NEAR(cx, x, 0.5) << "dot " << k;
            EXPECT_NEAR(cy, y, 0.5) << "dot " << k;
        }
        g_object_unref(out);
        g_object_unref(panorama);
    }
}

// The engine's own projection and the ray-cast agree to far below a pixel,
// and a view point and its direction go there and back.
TEST_F(Remap, ViewDirectionsMatchTheRayCast) {
    RemapView view;
    view.yaw = -70, view.pitch = 63, view.roll = -20, view.fov = 100, view.width = 640, view.height = 400;
    double m[9];
    RemapViewMatrix(view, m);
    const Camera camera = CameraOf(view.yaw, view.pitch, view.roll, view.fov, view.width, view.height);
    for (double y : {0.0, 17.5, 200.0, 399.0})
        for (double x : {0.0, 320.0, 601.25, 640.0}) {
            double d[3], cx, cy, bx, by;
            RemapViewDirection(view, m, x, y, d);
            Project(camera, Vec{d[0], d[1], d[2]}, &cx, &cy);
            EXPECT_NEAR(cx, x, 1e-9);
            EXPECT_NEAR(cy, y, 1e-9);
            ASSERT_TRUE(RemapViewPoint(view, m, d, &bx, &by));
            EXPECT_NEAR(bx, x, 1e-9);
            EXPECT_NEAR(by, y, 1e-9);
        }
    const double behind[3] = {m[2], m[5], m[8]};  // the eye looks down -z
    double x, y;
    EXPECT_FALSE(RemapViewPoint(view, m, behind, &x, &y));
}

// 8 and 16-bit and float, with alpha: each comes back in its own format and
// bands, a flat colour as it was.
TEST_F(Remap, FormatsAndAlphaAreKept) {
    const VipsBandFormat formats[] = {VIPS_FORMAT_UCHAR, VIPS_FORMAT_USHORT, VIPS_FORMAT_FLOAT};
    const double colour[4] = {0.2, 0.4, 0.6, 1.0};  // whole in 8 and 16 bits
    for (VipsBandFormat format : formats) {
        const double scale = format == VIPS_FORMAT_UCHAR ? 255 : format == VIPS_FORMAT_USHORT ? 65535 : 1;
        double ink[4];
        for (int b = 0; b < 4; b++) ink[b] = colour[b] * scale;
        VipsImage *black = nullptr, *flat = nullptr, *typed = nullptr;
        ASSERT_EQ(vips_black(&black, 400, 200, "bands", 4, nullptr), 0);
        double zero[4] = {0, 0, 0, 0};
        ASSERT_EQ(vips_linear(black, &flat, zero, ink, 4, nullptr), 0);
        ASSERT_EQ(vips_cast(flat, &typed, format, nullptr), 0);
        RemapView view;
        view.pitch = 90, view.width = 64, view.height = 48;
        std::string error;
        VipsImage* out = ExtractView(typed, view, &error);
        ASSERT_TRUE(out) << error;
        EXPECT_EQ(out->BandFmt, format);
        EXPECT_EQ(out->Bands, 4);
        const std::vector<float> got = Pixels(out);
        for (size_t i = 0; i < got.size(); i++) ASSERT_NEAR(got[i], ink[i % 4], scale == 1 ? 1e-5 : 0.5) << i;
        g_object_unref(out);
        for (VipsImage* image : {black, flat, typed}) g_object_unref(image);
    }
}

// --rotate's sign conventions, as viewers disagree about them: the panorama
// turned by yaw, pitch, roll shows at its view 0,0,0 what the view yaw, pitch
// (the camera rolled clockwise by roll) showed. Each row: a dot of the source
// and where the turned panorama shows it, in degrees of longitude, latitude.
TEST_F(Remap, ATurnMovesDotsAsItsSignConventionsSay) {
    struct Case {
        const char* name;
        double yaw, pitch, roll;
        double fromLon, fromLat, toLon, toLat;
    };
    const Case cases[] = {
        {"yaw turns the panorama west", 90, 0, 0, 0, 0, 270, 0},
        {"yaw, off the equator", 90, 0, 0, 45, 10, 315, 10},
        {"pitch lifts what is ahead", 0, 30, 0, 270, -30, 270, 0},
        {"pitch lifts the nadir ahead", 0, 30, 0, 0, -90, 270, -60},
        {"pitch lowers what is behind", 0, 30, 0, 90, 0, 90, -30},
        {"roll keeps the centre", 0, 0, 20, 270, 0, 270, 0},
        {"roll turns the zenith to the left", 0, 0, 20, 0, 90, 180, 70},
        {"all three", 40, -20, 10, 310, 20, 270, 0},
    };
    const int pw = 1440, ph = 720;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The ray-cast's own: the turned panorama's direction d shows the
        // source at d's coordinates in the camera of view 0,0,0 taken to the
        // camera of the turn.
        const Camera none = CameraOf(0, 0, 0, 90, 2, 2), turn = CameraOf(c.yaw, c.pitch, c.roll, 90, 2, 2);
        const Vec to = Direction(c.toLon, c.toLat);
        const Vec source = Add(Add(Scale(turn.right, Dot(to, none.right)), turn.up, Dot(to, none.up)), turn.forward,
                               Dot(to, none.forward));
        const Vec from = Direction(c.fromLon, c.fromLat);
        EXPECT_NEAR(Dot(source, from), 1.0, 1e-9) << "the table and the ray-cast disagree";

        std::vector<float> pixels = DotPanorama(pw, ph, {from}, 0.5);
        VipsImage* panorama = FloatImage(pixels, pw, ph);
        std::string error;
        VipsImage* out = RotatePanorama(panorama, c.yaw, c.pitch, c.roll, &error);
        ASSERT_TRUE(out) << error;
        ASSERT_EQ(out->Xsize, pw);
        const std::vector<float> got = Pixels(out);
        // The dot seen in a view of the turned panorama centred on where it
        // should be (any view: a pole's dot spreads across the panorama).
        RemapView look;
        look.yaw = c.toLon - 270.0, look.pitch = -c.toLat, look.fov = 20, look.width = look.height = 101;
        std::vector<float> turned(got);
        VipsImage* turnedImage = FloatImage(turned, pw, ph);
        VipsImage* seen = ExtractView(turnedImage, look, &error);
        ASSERT_TRUE(seen) << error;
        const std::vector<float> view = Pixels(seen);
        double cx, cy;
        ASSERT_TRUE(Centroid(view.data(), 101, 101, 50.5, 50.5, 8, &cx, &cy)) << "no dot there";
        EXPECT_NEAR(cx, 50.5, 0.5);
        EXPECT_NEAR(cy, 50.5, 0.5);
        for (VipsImage* i : {out, panorama, turnedImage, seen}) g_object_unref(i);
    }
}

}  // namespace
