// The stereographic and fisheye views: for each pixel, the direction its
// projection gives it, turned by the view into the sphere's frame, and the
// section texture's texel there. A mesh of flat triangles cannot follow these
// projections (straight edges bend), so the work is done per pixel, a pass
// a section over the part of the window it can cover.
#define GL_GLEXT_PROTOTYPES 1
#include "render/projection.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "platform/faults.h"
#include "platform/log.h"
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

// One pass per section, over the screen box the section can cover: the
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

struct Box {
    double x0, y0, x1, y1;
};

// The window pixels section i can cover: its edges placed by the
// projection, with a margin for the arcs between the points placed. A
// section that holds the point behind the view, or comes near it, is
// stretched without bound (stereographic) or round the whole rim (fisheye):
// all of the view.
Box SectionBox(int i, const double toSphere[9], double cx, double cy, double k, const Box& view) {
    const double* t = gSphereSectionTable[i];
    // The direction behind the view, in the sphere's frame.
    const double bx = toSphere[2], by = toSphere[5], bz = toSphere[8];
    double lon = atan2(bz, bx);
    if (lon < 0) lon += 2 * M_PI;
    const double lat = asin(by < -1 ? -1 : by > 1 ? 1 : by);
    if (lon >= t[0] && lon <= t[1] && lat >= t[2] && lat <= t[3]) return view;
    Box box = {1e30, 1e30, -1e30, -1e30};
    enum { kSteps = 48 };
    for (int edge = 0; edge < 4; edge++)
        for (int s = 0; s <= kSteps; s++) {
            const double f = (double)s / kSteps;
            const double l = edge == 0 ? t[0] : edge == 1 ? t[1] : t[0] + f * (t[1] - t[0]);
            const double p = edge == 2 ? t[2] : edge == 3 ? t[3] : t[2] + f * (t[3] - t[2]);
            const double dx = cos(l) * cos(p), dy = sin(p), dz = cos(p) * sin(l);
            // Sphere to eye: the transpose of toSphere.
            const double ex = toSphere[0] * dx + toSphere[3] * dy + toSphere[6] * dz;
            const double ey = toSphere[1] * dx + toSphere[4] * dy + toSphere[7] * dz;
            const double ez = toSphere[2] * dx + toSphere[5] * dy + toSphere[8] * dz;
            const double theta = acos(-ez < -1 ? -1 : -ez > 1 ? 1 : -ez);
            if (theta > 170.0 * M_PI / 180.0) return view;
            const double r = k * ProjectionRadius(gProjection, theta), a = atan2(ey, ex);
            const double x = cx + r * cos(a), y = cy + r * sin(a);
            box = Box{x < box.x0 ? x : box.x0, y < box.y0 ? y : box.y0, x > box.x1 ? x : box.x1, y > box.y1 ? y : box.y1};
        }
    const double margin = 4.0 + 0.02 * (box.x1 - box.x0 + box.y1 - box.y0);
    return Box{box.x0 - margin, box.y0 - margin, box.x1 + margin, box.y1 + margin};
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
    glEnable(GL_SCISSOR_TEST);
    const Box view = {(double)viewport[0], (double)viewport[1], (double)viewport[0] + viewport[2],
                      (double)viewport[1] + viewport[3]};
    for (int i = gProjection == kProjectionFisheye ? -1 : 0; i < kNumSections; i++) {
        Box b = i < 0 ? view : SectionBox(i, toSphere, cx, cy, k, view);
        b = Box{b.x0 > view.x0 ? b.x0 : view.x0, b.y0 > view.y0 ? b.y0 : view.y0, b.x1 < view.x1 ? b.x1 : view.x1,
                b.y1 < view.y1 ? b.y1 : view.y1};
        if (b.x1 <= b.x0 || b.y1 <= b.y0) continue;  // off the view
        const GLint x0 = (GLint)floor(b.x0), y0 = (GLint)floor(b.y0);
        glScissor(x0, y0, (GLsizei)ceil(b.x1) - x0, (GLsizei)ceil(b.y1) - y0);
        if (i >= 0) {
            const double* t = gSphereSectionTable[i];
            glBindTexture(target, gTextureNames[i]);
            glUniform4f(p.bounds, (float)cos(t[0]), (float)sin(t[0]), (float)cos(t[1]), (float)sin(t[1]));
            glUniform2f(p.heights, (float)sin(t[2]), (float)sin(t[3]));
        }
        glUniform1i(p.section, i);
        glRectf(-1.0f, -1.0f, 1.0f, 1.0f);
    }
    glDisable(GL_SCISSOR_TEST);
    glUseProgram(0);
    return true;
}

void OGL_ReleaseProjections(void) {
    if (sProgram.program && sProgram.context == gAGLContext && gAGLContext) glDeleteProgram(sProgram.program);
    sProgram = Program{};
}
