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

#include <algorithm>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "platform/log.h"
#include "render/level.h"
#include "render/render.h"
#include "render/view_state.h"
#include "sdk/orbi_projections.h"

static_assert((int)kProjectionCount == (int)kOrbiProjectionCount, "one name a projection");
static const char* const* const kProjectionNames = kOrbiProjectionNames;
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
// blackens what lies beyond the whole sphere's disc. Built with SOLE, for
// the cells that lie wholly in the one section, it tells no pixel's section;
// FISHEYE and GRID choose the projection and the grid. Each is a program of
// its own because llvmpipe runs both sides of every test for every pixel.
const char* const kFragmentProgram = R"(
uniform SAMPLER uTexture;
uniform int uSection;
uniform vec4 uBounds;  // the section's first and last meridian: cos, sin of each
uniform vec2 uHeights; // the sines of its southern and northern latitude
uniform vec2 uCentre;
uniform float uScale;
uniform mat3 uToSphere;
uniform vec2 uTexSize;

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
#ifndef SOLE
#ifdef FISHEYE
    bool outside = u > 1.0;
#else
    bool outside = false;
#endif
    if (uSection < 0) {
        if (!outside) discard;
        gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
#endif
    // The angle theta off the axis, without its arc functions.
    float sinTheta, cosTheta;
#ifdef FISHEYE
    float v = min(u, 1.0);
    sinTheta = 2.0 * v * sqrt(1.0 - v * v);
    cosTheta = 1.0 - 2.0 * v * v;
#else
    float q = 1.0 / (1.0 + u * u);
    sinTheta = 2.0 * u * q;
    cosTheta = (1.0 - u * u) * q;
#endif
    vec2 across = rho > 0.0 ? p * (sinTheta / rho) : vec2(0.0);
    vec3 d = uToSphere * vec3(across, -cosTheta);

    // The equator and the meridians every 22.5 degrees, in the sphere's frame.
    float grid = 0.0;
#ifdef GRID
    {
        grid = OnLine(d.y);
        for (int m = 0; m < 8; m++) {
            float a = float(m) * kQuarter * 0.5;
            grid = max(grid, OnLine(dot(d.xz, vec2(-sin(a), cos(a)))));
        }
    }
#endif

#ifdef SOLE
    // Every pixel here is this section's.
    int row = uSection / 8, column = uSection - 8 * row;
    float lon = atan(d.z, d.x);
    if (lon < 0.0) lon += 8.0 * kQuarter;
    float x = lon / kQuarter;
#else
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
#endif
    if (grid > 0.0) {
        gl_FragColor = vec4(1.0);
        return;
    }
    float lat = asin(clamp(d.y, -1.0, 1.0));
    vec2 st = vec2(x - float(column), float(2 - row) - lat / kQuarter);
    gl_FragColor = vec4(TEX(uTexture, st).rgb, 1.0);
}
)";

struct Shader {
    GLuint program;
    GLint section, bounds, heights, centre, scale, toSphere, texSize;
};
// The program of each kind, made when first drawn: [projection][grid][sole],
// sole for the cells of one section, else for the cells of several passes.
struct Program {
    AGLContext context;
    uint8_t rectangle;
    bool failed, said;  // this context cannot run them; said once
    Shader kinds[kProjectionCount][2][2];
};
Program sProgram;

bool ShadersSupported(void) {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0, minor = 0;
    if (!version || sscanf(version, "%d.%d", &major, &minor) != 2) return false;
    return major > 2 || (major == 2 && minor >= 1);
}

GLuint CompileFragmentProgram(uint8_t rectangle, uint8_t projection, int grid, int sole) {
    std::string source = "#version 120\n";
    if (projection == kProjectionFisheye) source += "#define FISHEYE 1\n";
    if (grid) source += "#define GRID 1\n";
    if (sole) source += "#define SOLE 1\n";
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

void DeleteShaders(Program& p) {
    for (auto& byGrid : p.kinds)
        for (auto& bySole : byGrid)
            for (Shader& s : bySole)
                if (s.program) glDeleteProgram(s.program), s.program = 0;
}

Shader ShaderOf(GLuint program) {
    Shader s;
    s.program = program;
    s.section = glGetUniformLocation(program, "uSection");
    s.bounds = glGetUniformLocation(program, "uBounds");
    s.heights = glGetUniformLocation(program, "uHeights");
    s.centre = glGetUniformLocation(program, "uCentre");
    s.scale = glGetUniformLocation(program, "uScale");
    s.toSphere = glGetUniformLocation(program, "uToSphere");
    s.texSize = glGetUniformLocation(program, "uTexSize");
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "uTexture"), 0);
    glUseProgram(0);
    return s;
}

// The two programs of the view shown now, made on first use: shared and sole.
// Null where this GL cannot run them (one line says so, once a context).
const Shader* ProgramsReady(void) {
    const uint8_t rectangle = gNonPower2 ? 1 : 0;
    Program& p = sProgram;
    if (p.context != gAGLContext || p.rectangle != rectangle) {
        if (p.context == gAGLContext) DeleteShaders(p);  // else they went with their context
        p = Program{};
        p.context = gAGLContext;
        p.rectangle = rectangle;
        p.failed = !ShadersSupported() || PlatformFaultHit(kFaultFragmentProgram);
    }
    const int grid = gShowGrid ? 1 : 0;
    Shader* kind = p.kinds[gProjection][grid];
    for (int sole = 0; sole < 2 && !p.failed; sole++)
        if (!kind[sole].program) {
            const GLuint program = CompileFragmentProgram(rectangle, gProjection, grid, sole);
            if (program) kind[sole] = ShaderOf(program);
            p.failed = !program;
        }
    while (glGetError() != GL_NO_ERROR) {
    }
    if (!p.failed) return kind;
    if (!p.said) {
        p.said = true;
        DeleteShaders(p);
        PlatformLogLine("OGL_DrawProjectedSphere: this GL runs no fragment programs; drawing the perspective view");
    }
    return nullptr;
}

// Eye to sphere: the inverse of the mesh's rotations, pitch about X after
// yaw about Y, as rows.
void EyeToSphere(double m[9]) {
    const double p = gCubeRotX * M_PI / 180.0, y = gCubeRotY * M_PI / 180.0;
    const double cp = cos(p), sp = sin(p), cy = cos(y), sy = sin(y);
    // Rx(p) Ry(y), transposed.
    const double r[9] = {cy, sp * sy, -cp * sy, 0.0, cp, sp, sy, -sp * cy, cp * cy};
    // Then the level mode's turn of the document: L r.
    double l[9];
    LevelMatrixOfView(l);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) m[3 * i + j] = l[3 * i] * r[j] + l[3 * i + 1] * r[3 + j] + l[3 * i + 2] * r[6 + j];
}

// ---- The cells each pass draws ----------------------------------------------
//
// The window in square cells, each drawn by the passes of the sections its
// directions can reach. A cell's directions lie within a cap about the
// direction of its centre: the angle to the farthest of the points placed
// round its edge, plus the largest step between two of those points (the
// farthest direction of a region lies on its rim, and the rim between two
// points strays from them by about half their step). A cell of more than one
// pass is split in four, down to kCellMin pixels, so that only the cells
// along the sections' borders (and the fisheye's rim) are drawn twice or
// more. The fragment program still tells each pixel's section: a cell too
// many costs only time, one too few leaves pixels undrawn.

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
    const double px = x - v.cx, py = y - v.cy, rho = sqrt(px * px + py * py), u = 0.5 * rho / v.k;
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
// fisheye's black beyond its disc, bit 1 + i section i. A small cell's
// directions cross a parallel or a meridian of the sections' borders only if
// the points placed round its rim come within a step of it: a linear function
// of the direction (the height, or the side of a meridian's plane) has its
// extremes over the cell on its rim unless the cell holds its pole, which a
// cell within 40 degrees of its centre cannot while it meets the border (the
// pole is 90 degrees from it). A larger cell is bounded by its cap.
uint64_t CellPasses(const View& v, double x0, double y0, double x1, double y1) {
    uint64_t passes = 0;
    if (v.projection == kProjectionFisheye) {
        const double disc = 2.0 * v.k;
        const double fx = std::max(fabs(x0 - v.cx), fabs(x1 - v.cx)), fy = std::max(fabs(y0 - v.cy), fabs(y1 - v.cy));
        const double nx = v.cx < x0 ? x0 - v.cx : v.cx > x1 ? v.cx - x1 : 0.0;
        const double ny = v.cy < y0 ? y0 - v.cy : v.cy > y1 ? v.cy - y1 : 0.0;
        if (hypot(fx, fy) > disc - 1.0) passes |= 1;
        if (hypot(nx, ny) > disc + 1.0) return passes;  // wholly beyond the disc
    }
    // The rim's points, in order round the cell, and the centre.
    enum { kSteps = 2, kRim = 4 * kSteps };
    double c[3], rim[kRim][3];
    DirectionAt(v, (x0 + x1) / 2, (y0 + y1) / 2, c);
    for (int i = 0; i < kSteps; i++) {
        const double f = (double)i / kSteps;
        DirectionAt(v, x0 + f * (x1 - x0), y0, rim[i]);
        DirectionAt(v, x1, y0 + f * (y1 - y0), rim[kSteps + i]);
        DirectionAt(v, x1 - f * (x1 - x0), y1, rim[2 * kSteps + i]);
        DirectionAt(v, x0, y1 - f * (y1 - y0), rim[3 * kSteps + i]);
    }
    double farthest = 1.0, step = 0.0;  // the cosine of the farthest point's angle; the longest chord
    for (int r = 0; r < kRim; r++) {
        const double* p = rim[r];
        const double* q = rim[(r + 1) % kRim];
        farthest = std::min(farthest, Dot(c, p));
        step = std::max(step, (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
    }
    step = sqrt(step);
    // Within 30 degrees of the centre, and a step under 10 degrees: the cell
    // lies within 40 degrees of its centre.
    if (farthest < 0.86602540378443865 || step > 0.17364817766693035) {
        const double rho = AngleOfCosine(farthest) + 2.0 * asin(std::min(1.0, step / 2.0)) + kCapSlack;
        return passes | (uint64_t)SectionsInCap(c, rho) << 1;
    }
    // The rim strays from its points by about half a step: a whole step, and
    // what the float program rounds, is allowed for.
    const double margin = step + kCapSlack;
    const int row = c[1] >= 0.70710678118654752 ? 0 : c[1] >= 0.0 ? 1 : c[1] >= -0.70710678118654752 ? 2 : 3;
    double lon = atan2(c[2], c[0]);
    if (lon < 0.0) lon += 2.0 * M_PI;
    const int column = (int)std::min(7.0, floor(lon / kQuarterTurn));
    uint32_t rows = 1u << row, columns = 1u << column;
    double low = 1.0, high = -1.0;
    for (int r = 0; r < kRim; r++) low = std::min(low, rim[r][1]), high = std::max(high, rim[r][1]);
    static const double kParallels[3] = {0.70710678118654752, 0.0, -0.70710678118654752};  // above rows 1, 2, 3
    for (int b = 0; b < 3; b++)
        if (low - margin <= kParallels[b] && kParallels[b] <= high + margin) rows |= 3u << b;
    // The great circle through meridians b x 45 and b x 45 + 180 degrees.
    static const double kSin[4] = {0.0, 0.70710678118654752, 1.0, 0.70710678118654752};
    static const double kCos[4] = {1.0, 0.70710678118654752, 0.0, -0.70710678118654752};
    for (int b = 0; b < 4; b++) {
        const double sinB = kSin[b], cosB = kCos[b];
        double sideLow = 1.0, sideHigh = -1.0, towardLow = 1.0, towardHigh = -1.0;
        for (int r = 0; r < kRim; r++) {
            const double side = rim[r][2] * cosB - rim[r][0] * sinB, toward = rim[r][0] * cosB + rim[r][2] * sinB;
            sideLow = std::min(sideLow, side), sideHigh = std::max(sideHigh, side);
            towardLow = std::min(towardLow, toward), towardHigh = std::max(towardHigh, toward);
        }
        if (sideLow - margin > 0.0 || sideHigh + margin < 0.0) continue;
        if (towardHigh + margin >= 0.0) columns |= 1u << b | 1u << ((b + 7) % 8);  // meridian b x 45
        if (towardLow - margin <= 0.0) columns |= 1u << (b + 4) | 1u << (b + 3);   // and its opposite
    }
    uint32_t sections = 0;
    for (int r = 0; r < 4; r++)
        if (rows & (1u << r)) sections |= columns << (8 * r);
    return passes | (uint64_t)sections << 1;
}

// The passes of each kCellMin square of the view, rows from the bottom.
struct Cells {
    int columns, rows;
    std::vector<uint64_t> passes;
};

// Gives the cell at window pixel x, y of side size (clipped to the view), or
// each of its quarters, its passes.
void CoverCell(const View& v, int x, int y, int size, Cells* cells) {
    const int x1 = x + size < v.x0 + v.width ? x + size : v.x0 + v.width;
    const int y1 = y + size < v.y0 + v.height ? y + size : v.y0 + v.height;
    if (x >= x1 || y >= y1) return;
    const uint64_t passes = CellPasses(v, x, y, x1, y1);
    if (size > kCellMin && (passes & (passes - 1))) {
        const int half = size / 2;
        for (int q = 0; q < 4; q++) CoverCell(v, x + (q & 1) * half, y + (q >> 1) * half, half, cells);
        return;
    }
    const int a0 = (x - v.x0) / kCellMin, a1 = (x1 - v.x0 + kCellMin - 1) / kCellMin;
    const int b0 = (y - v.y0) / kCellMin, b1 = (y1 - v.y0 + kCellMin - 1) / kCellMin;
    for (int b = b0; b < b1; b++)
        for (int a = a0; a < a1; a++) cells->passes[(size_t)b * cells->columns + a] = passes;
}

// Each pass's cells as quads in the view's normalised coordinates: those
// wholly beyond the fisheye's disc, those of one section, and those of
// several passes (for pass 0, the fisheye's black, and 1 + i, section i).
struct Cover {
    std::vector<float> beyond, sole[kNumSections], shared[kNumSections + 1];
};

// Runs of cells of the same passes along each row, joined with the same run
// of the rows above, as quads: a few large ones in place of many small ones,
// each of which costs llvmpipe a triangle set-up in every tile it touches.
void CoverQuads(const View& v, const Cells& cells, Cover* cover) {
    struct Run {
        int a0, a1, b0;
        uint64_t passes;
    };
    std::vector<Run> open, next;
    auto emit = [&](const Run& run, int b1) {
        if (!run.passes) return;
        const int x1 = std::min(run.a1 * kCellMin, v.width), y1 = std::min(b1 * kCellMin, v.height);
        const float l = 2.0f * run.a0 * kCellMin / v.width - 1.0f, r = 2.0f * x1 / v.width - 1.0f;
        const float lo = 2.0f * run.b0 * kCellMin / v.height - 1.0f, hi = 2.0f * y1 / v.height - 1.0f;
        const float quad[8] = {l, lo, r, lo, r, hi, l, hi};
        const uint64_t passes = run.passes;
        if (passes & (passes - 1)) {
            for (int pass = 0; pass <= kNumSections; pass++)
                if (passes & (1ull << pass)) cover->shared[pass].insert(cover->shared[pass].end(), quad, quad + 8);
            return;
        }
        std::vector<float>& one = passes == 1 ? cover->beyond : cover->sole[__builtin_ctzll(passes) - 1];
        one.insert(one.end(), quad, quad + 8);
    };
    for (int b = 0; b <= cells.rows; b++) {
        next.clear();
        size_t k = 0;  // open runs, in order along the row
        for (int a = 0; b < cells.rows && a < cells.columns;) {
            const uint64_t passes = cells.passes[(size_t)b * cells.columns + a];
            int end = a + 1;
            while (end < cells.columns && cells.passes[(size_t)b * cells.columns + end] == passes) end++;
            while (k < open.size() && open[k].a0 < a) emit(open[k++], b);
            if (k < open.size() && open[k].a0 == a && open[k].a1 == end && open[k].passes == passes)
                next.push_back(open[k++]);
            else
                next.push_back({a, end, b, passes});
            a = end;
        }
        while (k < open.size()) emit(open[k++], b);
        open.swap(next);
    }
}

void DrawQuads(const std::vector<float>& quads) {
    glVertexPointer(2, GL_FLOAT, 0, quads.data());
    glDrawArrays(GL_QUADS, 0, (GLsizei)(quads.size() / 2));
}

}  // namespace

bool OGL_DrawProjectedSphere(void) {
    if (gProjection == kProjectionPerspective || gProjection >= kProjectionCount || !gAGLContext) return false;
    const Shader* programs = ProgramsReady();
    if (!programs) {
        // The view goes back to the one projection this GL draws, within its
        // limits, so that the camera is never asked for more.
        gProjection = kProjectionPerspective;
        gFOV = ClampedFOV(gFOV);
        return false;
    }
    const Shader &shared = programs[0], &sole = programs[1];
    const GLenum target = gNonPower2 ? GL_TEXTURE_RECTANGLE_EXT : GL_TEXTURE_2D;

    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const double halfHeight = viewport[3] / 2.0;
    const double cx = viewport[0] + viewport[2] / 2.0, cy = viewport[1] + halfHeight;
    const double fov = gFOV < kFOVMin ? kFOVMin : gFOV > FOVMaxOfView() ? FOVMaxOfView() : gFOV;
    const double k = halfHeight / ProjectionRadius(gProjection, fov * M_PI / 360.0);
    View v;
    v.projection = gProjection;
    EyeToSphere(v.toSphere);
    v.cx = cx, v.cy = cy, v.k = k;
    v.x0 = viewport[0], v.y0 = viewport[1], v.width = viewport[2], v.height = viewport[3];
    Cells cells;
    cells.columns = (v.width + kCellMin - 1) / kCellMin, cells.rows = (v.height + kCellMin - 1) / kCellMin;
    cells.passes.assign((size_t)cells.columns * cells.rows, 0);
    for (int y = v.y0; y < v.y0 + v.height; y += kCellMax)
        for (int x = v.x0; x < v.x0 + v.width; x += kCellMax) CoverCell(v, x, y, kCellMax, &cells);
    Cover cover;
    CoverQuads(v, cells, &cover);

    float toSphereF[9];
    for (int i = 0; i < 9; i++) toSphereF[i] = (float)v.toSphere[i];
    for (const Shader* s : {&shared, &sole}) {
        glUseProgram(s->program);
        glUniform2f(s->centre, (float)cx, (float)cy);
        glUniform1f(s->scale, (float)k);
        glUniformMatrix3fv(s->toSphere, 1, GL_TRUE, toSphereF);
        glUniform2f(s->texSize, (float)gTextureWidth, (float)gTextureHeight);
    }
    glDisable(GL_BLEND);
    glDisable(target);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableClientState(GL_VERTEX_ARRAY);
    if (!cover.beyond.empty()) {
        glUseProgram(0);
        glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
        DrawQuads(cover.beyond);
    }
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glUseProgram(sole.program);
    for (int i = 0; i < kNumSections; i++)
        if (!cover.sole[i].empty()) {
            glBindTexture(target, gTextureNames[i]);
            glUniform1i(sole.section, i);
            DrawQuads(cover.sole[i]);
        }
    glUseProgram(shared.program);
    for (int pass = 0; pass <= kNumSections; pass++) {
        if (cover.shared[pass].empty()) continue;
        const int i = pass - 1;  // -1: the fisheye's black beyond its disc
        if (i >= 0) {
            const double* t = gSphereSectionTable[i];
            glBindTexture(target, gTextureNames[i]);
            glUniform4f(shared.bounds, (float)cos(t[0]), (float)sin(t[0]), (float)cos(t[1]), (float)sin(t[1]));
            glUniform2f(shared.heights, (float)sin(t[2]), (float)sin(t[3]));
        }
        glUniform1i(shared.section, i);
        DrawQuads(cover.shared[pass]);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glUseProgram(0);
    return true;
}

void OGL_ReleaseProjections(void) {
    if (sProgram.context == gAGLContext && gAGLContext) DeleteShaders(sProgram);
    sProgram = Program{};
}

bool WindowPointDirection(double x, double y, double d[3]) {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (viewport[2] <= 0 || viewport[3] <= 0) return false;
    const double halfHeight = viewport[3] / 2.0;
    const double cx = viewport[0] + viewport[2] / 2.0, cy = viewport[1] + halfHeight;
    // The pixel's centre, y up as GL has it.
    const double gx = viewport[0] + x + 0.5, gy = viewport[1] + viewport[3] - y - 0.5;
    View v;
    v.projection = gProjection < kProjectionCount ? gProjection : (uint8_t)kProjectionPerspective;
    EyeToSphere(v.toSphere);
    if (v.projection == kProjectionPerspective) {
        // The camera's: gluPerspective of gFOV high.
        const double f = halfHeight / tan(gFOV * M_PI / 360.0);
        double e[3] = {gx - cx, gy - cy, -f};
        const double n = sqrt(Dot(e, e));
        for (double& c : e) c /= n;
        for (int i = 0; i < 3; i++) d[i] = v.toSphere[3 * i] * e[0] + v.toSphere[3 * i + 1] * e[1] + v.toSphere[3 * i + 2] * e[2];
        return true;
    }
    const double fov = gFOV < kFOVMin ? kFOVMin : gFOV > FOVMaxOfView() ? FOVMaxOfView() : gFOV;
    v.cx = cx, v.cy = cy, v.k = halfHeight / ProjectionRadius(v.projection, fov * M_PI / 360.0);
    v.x0 = viewport[0], v.y0 = viewport[1], v.width = viewport[2], v.height = viewport[3];
    // Beyond the fisheye's disc: no direction.
    if (v.projection == kProjectionFisheye && hypot(gx - cx, gy - cy) > 2.0 * v.k) return false;
    DirectionAt(v, gx, gy, d);
    return true;
}
