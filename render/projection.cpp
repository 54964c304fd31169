// The stereographic and fisheye views: for each pixel, the direction its
// projection gives it, turned by the view into the sphere's frame, and the
// section texture's texel there. A mesh of flat triangles cannot follow these
// projections (straight edges bend), so the work is done per pixel, a pass
// a section over the window's cells it can reach.
#define GL_GLEXT_PROTOTYPES 1
#include "render/projection.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/faults.h"
#include "platform/log.h"
#include "render/render.h"
#include "render/view_state.h"

static const char* const kProjectionNames[kProjectionCount] = {"perspective", "stereographic", "fisheye"};
static const float kProjectionFOVMax[kProjectionCount] = {kFOVMax, 300.0f, 360.0f};

const char* ProjectionName(uint8_t projection) {
    return projection < kProjectionCount ? kProjectionNames[projection] : nullptr;
}

bool ProjectionFromName(const char* name, uint8_t* projection) {
    for (uint8_t p = 0; name && p < kProjectionCount; p++)
        if (strcmp(name, kProjectionNames[p]) == 0) {
            *projection = p;
            return true;
        }
    return false;
}

float ProjectionFOVMax(uint8_t projection) {
    return projection < kProjectionCount ? kProjectionFOVMax[projection] : kFOVMax;
}

double ProjectionRadius(uint8_t projection, double theta) {
    switch (projection) {
        case kProjectionStereographic: return 2.0 * tan(theta / 2.0);
        case kProjectionFisheye: return 2.0 * sin(theta / 2.0);
        default: return tan(theta);
    }
}

namespace {

// One pass per section, over the window's cells the section can reach: the
// pixel's offset from the view's centre, in units of the projection, gives
// its angle off the axis and so its direction; a pixel of another section
// is left to that section's pass. uSection -1 is the fisheye's pass that
// blackens what lies beyond the whole sphere's disc.
const char* const kFragmentProgram = R"(
uniform SAMPLER uTexture;
uniform int uSection;
uniform vec4 uBounds;  // the section's first and last meridian: cos, sin of each
uniform vec2 uHeights; // the sines of its southern and northern latitude
uniform int uProjection;
uniform vec2 uCentre;
uniform float uScale;
uniform mat3 uToSphere;
uniform vec2 uTexSize;
uniform float uGrid;

const float kQuarter = 0.78539816339744831;  // pi / 4, a section's side

// Where the plane's function crosses zero within half a pixel.
float OnLine(float f) {
    vec2 g = vec2(dFdx(f), dFdy(f));
    return abs(f) <= 0.5 * length(g) ? 1.0 : 0.0;
}

void main() {
    vec2 p = gl_FragCoord.xy - uCentre;
    float rho = length(p);
    float u = 0.5 * rho / uScale;  // tan(theta / 2), or sin(theta / 2)
    bool outside = uProjection == 2 && u > 1.0;
    if (uSection < 0) {
        if (!outside) discard;
        gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    // The angle theta off the axis, without its arc functions.
    float sinTheta, cosTheta;
    if (uProjection == 1) {
        float q = 1.0 / (1.0 + u * u);
        sinTheta = 2.0 * u * q;
        cosTheta = (1.0 - u * u) * q;
    } else {
        float v = min(u, 1.0);
        sinTheta = 2.0 * v * sqrt(1.0 - v * v);
        cosTheta = 1.0 - 2.0 * v * v;
    }
    vec2 across = rho > 0.0 ? p * (sinTheta / rho) : vec2(0.0);
    vec3 d = uToSphere * vec3(across, -cosTheta);

    // The equator and the meridians every 22.5 degrees, in the sphere's frame.
    float grid = 0.0;
    if (uGrid > 0.0) {
        grid = OnLine(d.y);
        for (int m = 0; m < 8; m++) {
            float a = float(m) * kQuarter * 0.5;
            grid = max(grid, OnLine(dot(d.xz, vec2(-sin(a), cos(a)))));
        }
    }

    // This section's pixels: first, cheaply, what lies clearly beyond its
    // parallels or east of its last meridian or west of its first (each
    // section spans 45 degrees) goes; then the rest is told by the one rule
    // every pass applies alike, so that each pixel has exactly one section.
    const float kNear = 1.0e-4;
    if (outside || d.y < uHeights.x - kNear || d.y > uHeights.y + kNear ||
        d.z * uBounds.x - d.x * uBounds.y < -kNear || d.x * uBounds.w - d.z * uBounds.z < -kNear)
        discard;
    int row = d.y >= 0.70710678118654752 ? 0 : d.y >= 0.0 ? 1 : d.y >= -0.70710678118654752 ? 2 : 3;
    float lon = abs(d.x) + abs(d.z) > 0.0 ? atan(d.z, d.x) : 0.0;  // a pole: any meridian
    if (lon < 0.0) lon += 8.0 * kQuarter;
    float x = lon / kQuarter;
    int column = int(clamp(floor(x), 0.0, 7.0));
    if (8 * row + column != uSection) discard;
    if (grid > 0.0) {
        gl_FragColor = vec4(1.0);
        return;
    }
    float lat = asin(clamp(d.y, -1.0, 1.0));
    vec2 st = vec2(x - float(column), float(2 - row) - lat / kQuarter);
    gl_FragColor = vec4(TEX(uTexture, st).rgb, 1.0);
}
)";

struct Program {
    AGLContext context;
    uint8_t rectangle;
    bool failed;  // this context cannot run it; said once
    GLuint program;
    GLint section, bounds, heights, projection, centre, scale, toSphere, texSize, grid;
};
Program sProgram;

bool ShadersSupported(void) {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0, minor = 0;
    if (!version || sscanf(version, "%d.%d", &major, &minor) != 2) return false;
    return major > 2 || (major == 2 && minor >= 1);
}

GLuint CompileFragmentProgram(uint8_t rectangle) {
    std::string source = "#version 120\n";
    if (rectangle)
        source +=
            "#extension GL_ARB_texture_rectangle : require\n"
            "#define SAMPLER sampler2DRect\n"
            "#define TEX(s, c) texture2DRect(s, (c) * uTexSize)\n";
    else
        source += "#define SAMPLER sampler2D\n#define TEX(s, c) texture2D(s, c)\n";
    source += kFragmentProgram;
    const char* text = source.c_str();

    GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    if (!shader) return 0;
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    GLuint program = 0;
    if (ok) {
        program = glCreateProgram();
        glAttachShader(program, shader);
        glLinkProgram(program);
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (!ok) {
            glDeleteProgram(program);
            program = 0;
        }
    }
    glDeleteShader(shader);
    return program;
}

bool ProgramReady(void) {
    const uint8_t rectangle = gNonPower2 ? 1 : 0;
    Program& p = sProgram;
    if (p.context == gAGLContext && (p.failed || (p.program && p.rectangle == rectangle))) return !p.failed;
    if (p.context != gAGLContext) p.program = 0;  // went with its context
    if (p.program) glDeleteProgram(p.program);
    p = Program{};
    p.context = gAGLContext;
    p.rectangle = rectangle;
    if (ShadersSupported() && !PlatformFaultHit(kFaultFragmentProgram)) p.program = CompileFragmentProgram(rectangle);
    while (glGetError() != GL_NO_ERROR) {
    }
    if (!p.program) {
        p.failed = true;
        PlatformLogLine("OGL_DrawProjectedSphere: this GL runs no fragment programs; drawing the perspective view");
        return false;
    }
    p.section = glGetUniformLocation(p.program, "uSection");
    p.bounds = glGetUniformLocation(p.program, "uBounds");
    p.heights = glGetUniformLocation(p.program, "uHeights");
    p.projection = glGetUniformLocation(p.program, "uProjection");
    p.centre = glGetUniformLocation(p.program, "uCentre");
    p.scale = glGetUniformLocation(p.program, "uScale");
    p.toSphere = glGetUniformLocation(p.program, "uToSphere");
    p.texSize = glGetUniformLocation(p.program, "uTexSize");
    p.grid = glGetUniformLocation(p.program, "uGrid");
    glUseProgram(p.program);
    glUniform1i(glGetUniformLocation(p.program, "uTexture"), 0);
    glUseProgram(0);
    return true;
}

// Eye to sphere: the inverse of the mesh's rotations, pitch about X after
// yaw about Y, as rows.
void EyeToSphere(double m[9]) {
    const double p = gCubeRotX * M_PI / 180.0, y = gCubeRotY * M_PI / 180.0;
    const double cp = cos(p), sp = sin(p), cy = cos(y), sy = sin(y);
    // Rx(p) Ry(y), transposed.
    const double r[9] = {cy, sp * sy, -cp * sy, 0.0, cp, sp, sy, -sp * cy, cp * cy};
    for (int i = 0; i < 9; i++) m[i] = r[i];
}

// ---- The cells each pass draws ----------------------------------------------
//
// The window in square cells. A cell's directions lie within a cap about the
// direction of its centre: the angle to the farthest of the points placed
// round its edge, plus the largest step between two of those points (the
// farthest direction of a region lies on its rim, and the rim between two
// points strays from them by about half their step). A section is drawn over
// the cells whose cap's latitude and longitude ranges meet its own. A cell of
// more than one pass is split in four, down to kCellMin pixels, so that only
// the cells along the sections' borders (and the fisheye's rim) are drawn
// twice or more. The fragment program still tells each pixel's section: a
// cell too many costs only time.

enum { kCellMax = 64, kCellMin = 8 };
const double kQuarterTurn = M_PI / 4.0;
// Beyond the float program's rounding of directions near a border.
const double kCapSlack = 1.0e-3;

struct View {
    uint8_t projection;
    double toSphere[9];
    double cx, cy, k;
    int x0, y0, width, height;
};

// The direction of window point (x, y) in the sphere's frame, as the fragment
// program finds it; beyond the fisheye's disc, the point behind the view.
void DirectionAt(const View& v, double x, double y, double d[3]) {
    const double px = x - v.cx, py = y - v.cy, rho = hypot(px, py), u = 0.5 * rho / v.k;
    double sinTheta, cosTheta;
    if (v.projection == kProjectionStereographic) {
        const double q = 1.0 / (1.0 + u * u);
        sinTheta = 2.0 * u * q;
        cosTheta = (1.0 - u * u) * q;
    } else {
        const double w = u < 1.0 ? u : 1.0;
        sinTheta = 2.0 * w * sqrt(1.0 - w * w);
        cosTheta = 1.0 - 2.0 * w * w;
    }
    const double ex = rho > 0.0 ? px * sinTheta / rho : 0.0, ey = rho > 0.0 ? py * sinTheta / rho : 0.0;
    const double ez = -cosTheta;
    for (int i = 0; i < 3; i++) d[i] = v.toSphere[3 * i] * ex + v.toSphere[3 * i + 1] * ey + v.toSphere[3 * i + 2] * ez;
}

double Dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double AngleOfCosine(double c) { return acos(c < -1.0 ? -1.0 : c > 1.0 ? 1.0 : c); }

// The sections (bit 8 x row + column) whose area can meet the cap of angle
// rho about direction c.
uint32_t SectionsInCap(const double c[3], double rho) {
    if (rho >= M_PI) return 0xFFFFFFFFu;
    const double lat = asin(c[1] < -1.0 ? -1.0 : c[1] > 1.0 ? 1.0 : c[1]);
    const double south = lat - rho, north = lat + rho;
    uint32_t rows = 0;
    for (int row = 0; row < 4; row++)
        if (south <= (2 - row) * kQuarterTurn && north >= (1 - row) * kQuarterTurn) rows |= 1u << row;
    uint32_t columns = 0xFF;  // a cap over a pole holds every meridian
    if (north < M_PI / 2 && south > -M_PI / 2) {
        const double lon = atan2(c[2], c[0]), half = asin(sin(rho) / cos(lat));
        const int first = (int)floor((lon - half) / kQuarterTurn), last = (int)floor((lon + half) / kQuarterTurn);
        if (last - first < 7) {
            columns = 0;
            for (int column = first; column <= last; column++) columns |= 1u << (((column % 8) + 8) % 8);
        }
    }
    uint32_t sections = 0;
    for (int row = 0; row < 4; row++)
        if (rows & (1u << row)) sections |= columns << (8 * row);
    return sections;
}

// The passes of the window's cell x0..x1, y0..y1 (window pixels): bit 0 the
// fisheye's black beyond its disc, bit 1 + i section i.
uint64_t CellPasses(const View& v, double x0, double y0, double x1, double y1) {
    uint64_t passes = 0;
    if (v.projection == kProjectionFisheye) {
        const double disc = 2.0 * v.k;
        const double fx = fmax(fabs(x0 - v.cx), fabs(x1 - v.cx)), fy = fmax(fabs(y0 - v.cy), fabs(y1 - v.cy));
        const double nx = v.cx < x0 ? x0 - v.cx : v.cx > x1 ? v.cx - x1 : 0.0;
        const double ny = v.cy < y0 ? y0 - v.cy : v.cy > y1 ? v.cy - y1 : 0.0;
        if (hypot(fx, fy) > disc - 1.0) passes |= 1;
        if (hypot(nx, ny) > disc + 1.0) return passes;  // wholly beyond the disc
    }
    // The rim's eight points, in order round the cell, and the centre.
    const double xs[3] = {x0, (x0 + x1) / 2, x1}, ys[3] = {y0, (y0 + y1) / 2, y1};
    static const int kRim[8][2] = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}};
    double c[3], rim[8][3];
    DirectionAt(v, xs[1], ys[1], c);
    for (int r = 0; r < 8; r++) DirectionAt(v, xs[kRim[r][0]], ys[kRim[r][1]], rim[r]);
    double farthest = 1.0, step = 1.0;  // as cosines
    for (int r = 0; r < 8; r++) {
        farthest = fmin(farthest, Dot(c, rim[r]));
        step = fmin(step, Dot(rim[r], rim[(r + 1) % 8]));
    }
    return passes | (uint64_t)SectionsInCap(c, AngleOfCosine(farthest) + AngleOfCosine(step) + kCapSlack) << 1;
}

// Adds the cell at window pixel x, y of side size (clipped to the view), or
// its quarters, to the quads of its passes, in the view's normalised
// coordinates.
void CoverCell(const View& v, int x, int y, int size, std::vector<float> quads[kNumSections + 1]) {
    const int x1 = x + size < v.x0 + v.width ? x + size : v.x0 + v.width;
    const int y1 = y + size < v.y0 + v.height ? y + size : v.y0 + v.height;
    if (x >= x1 || y >= y1) return;
    const uint64_t passes = CellPasses(v, x, y, x1, y1);
    if (size > kCellMin && (passes & (passes - 1))) {
        const int half = size / 2;
        for (int q = 0; q < 4; q++) CoverCell(v, x + (q & 1) * half, y + (q >> 1) * half, half, quads);
        return;
    }
    const float l = 2.0f * (x - v.x0) / v.width - 1.0f, r = 2.0f * (x1 - v.x0) / v.width - 1.0f;
    const float lo = 2.0f * (y - v.y0) / v.height - 1.0f, hi = 2.0f * (y1 - v.y0) / v.height - 1.0f;
    const float quad[8] = {l, lo, r, lo, r, hi, l, hi};
    for (int pass = 0; pass <= kNumSections; pass++)
        if (passes & (1ull << pass)) quads[pass].insert(quads[pass].end(), quad, quad + 8);
}

}  // namespace

bool OGL_DrawProjectedSphere(void) {
    if (gProjection == kProjectionPerspective || gProjection >= kProjectionCount || !gAGLContext) return false;
    if (!ProgramReady()) {
        // The view goes back to the one projection this GL draws, within its
        // limits, so that the camera is never asked for more.
        gProjection = kProjectionPerspective;
        gFOV = ClampedFOV(gFOV);
        return false;
    }
    const Program& p = sProgram;
    const GLenum target = gNonPower2 ? GL_TEXTURE_RECTANGLE_EXT : GL_TEXTURE_2D;

    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const double halfHeight = viewport[3] / 2.0;
    const double cx = viewport[0] + viewport[2] / 2.0, cy = viewport[1] + halfHeight;
    const double fov = gFOV < kFOVMin ? kFOVMin : gFOV > FOVMaxOfView() ? FOVMaxOfView() : gFOV;
    const double k = halfHeight / ProjectionRadius(gProjection, fov * M_PI / 360.0);
    double toSphere[9];
    float toSphereF[9];
    EyeToSphere(toSphere);
    for (int i = 0; i < 9; i++) toSphereF[i] = (float)toSphere[i];

    glDisable(GL_BLEND);
    glDisable(target);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glUseProgram(p.program);
    glUniform1i(p.projection, gProjection);
    glUniform2f(p.centre, (float)cx, (float)cy);
    glUniform1f(p.scale, (float)k);
    glUniformMatrix3fv(p.toSphere, 1, GL_TRUE, toSphereF);
    glUniform2f(p.texSize, (float)gTextureWidth, (float)gTextureHeight);
    glUniform1f(p.grid, gShowGrid ? 1.0f : 0.0f);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    View v;
    v.projection = gProjection;
    for (int i = 0; i < 9; i++) v.toSphere[i] = toSphere[i];
    v.cx = cx, v.cy = cy, v.k = k;
    v.x0 = viewport[0], v.y0 = viewport[1], v.width = viewport[2], v.height = viewport[3];
    std::vector<float> quads[kNumSections + 1];
    for (int y = v.y0; y < v.y0 + v.height; y += kCellMax)
        for (int x = v.x0; x < v.x0 + v.width; x += kCellMax) CoverCell(v, x, y, kCellMax, quads);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableClientState(GL_VERTEX_ARRAY);
    for (int pass = 0; pass <= kNumSections; pass++) {
        if (quads[pass].empty()) continue;
        const int i = pass - 1;  // -1: the fisheye's black beyond its disc
        if (i >= 0) {
            const double* t = gSphereSectionTable[i];
            glBindTexture(target, gTextureNames[i]);
            glUniform4f(p.bounds, (float)cos(t[0]), (float)sin(t[0]), (float)cos(t[1]), (float)sin(t[1]));
            glUniform2f(p.heights, (float)sin(t[2]), (float)sin(t[3]));
        }
        glUniform1i(p.section, i);
        glVertexPointer(2, GL_FLOAT, 0, quads[pass].data());
        glDrawArrays(GL_QUADS, 0, (GLsizei)(quads[pass].size() / 2));
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glUseProgram(0);
    return true;
}

void OGL_ReleaseProjections(void) {
    if (sProgram.program && sProgram.context == gAGLContext && gAGLContext) glDeleteProgram(sProgram.program);
    sProgram = Program{};
}
