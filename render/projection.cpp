// The stereographic and fisheye views: for each pixel, the direction its
// projection gives it, turned by the view into the sphere's frame, and the
// section texture's texel there. A mesh of flat triangles cannot follow these
// projections (straight edges bend), so the work is done per pixel, one pass
// per row of eight sections.
#define GL_GLEXT_PROTOTYPES 1
#include "render/projection.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>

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

// The pixel's offset from the view's centre in units of the projection
// gives its angle off the axis; the row test needs only the height of the
// direction, so the passes of other rows cost no arc tangent.
const char* const kFragmentProgram = R"(
uniform SAMPLER uSection[8];
uniform int uRow;
uniform int uProjection;
uniform vec2 uCentre;
uniform float uScale;
uniform mat3 uToSphere;
uniform vec2 uTexSize;
uniform float uGrid;

const float kQuarter = 0.78539816339744831;  // pi / 4, a section's side

vec4 Texel(int column, vec2 st) {
    if (column == 0) return TEX(uSection[0], st);
    if (column == 1) return TEX(uSection[1], st);
    if (column == 2) return TEX(uSection[2], st);
    if (column == 3) return TEX(uSection[3], st);
    if (column == 4) return TEX(uSection[4], st);
    if (column == 5) return TEX(uSection[5], st);
    if (column == 6) return TEX(uSection[6], st);
    return TEX(uSection[7], st);
}

// Where the plane's function crosses zero within half a pixel.
float OnLine(float f) {
    vec2 g = vec2(dFdx(f), dFdy(f));
    return abs(f) <= 0.5 * length(g) ? 1.0 : 0.0;
}

void main() {
    vec2 p = gl_FragCoord.xy - uCentre;
    float r = length(p) / uScale;
    bool outside = uProjection == 2 && r > 2.0;
    float theta = uProjection == 1 ? 2.0 * atan(0.5 * r) : 2.0 * asin(min(0.5 * r, 1.0));
    vec2 across = r > 0.0 ? normalize(p) * sin(theta) : vec2(0.0);
    vec3 d = uToSphere * vec3(across, -cos(theta));

    // The equator and the meridians every 22.5 degrees, in the sphere's frame.
    float grid = 0.0;
    if (uGrid > 0.0) {
        grid = OnLine(d.y);
        for (int m = 0; m < 8; m++) {
            float a = float(m) * kQuarter * 0.5;
            grid = max(grid, OnLine(dot(d.xz, vec2(-sin(a), cos(a)))));
        }
    }

    if (outside) {
        if (uRow != 0) discard;
        gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    int row = d.y >= 0.70710678118654752 ? 0 : d.y >= 0.0 ? 1 : d.y >= -0.70710678118654752 ? 2 : 3;
    if (row != uRow) discard;
    if (grid > 0.0) {
        gl_FragColor = vec4(1.0);
        return;
    }
    float lat = asin(clamp(d.y, -1.0, 1.0));
    float lon = atan(d.z, d.x);
    if (lon < 0.0) lon += 8.0 * kQuarter;
    float x = lon / kQuarter;
    int column = int(clamp(floor(x), 0.0, 7.0));
    vec2 st = vec2(x - float(column), float(2 - row) - lat / kQuarter);
    gl_FragColor = vec4(Texel(column, st).rgb, 1.0);
}
)";

struct Program {
    AGLContext context;
    uint8_t rectangle;
    bool failed;  // this context cannot run it; said once
    GLuint program;
    GLint row, projection, centre, scale, toSphere, texSize, grid;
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
    GLint units = 0;
    if (ShadersSupported()) glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    if (units >= 8) p.program = CompileFragmentProgram(rectangle);
    while (glGetError() != GL_NO_ERROR) {
    }
    if (!p.program) {
        p.failed = true;
        puts("OGL_DrawProjectedSphere: this GL runs no fragment programs; drawing the perspective view");
        return false;
    }
    p.row = glGetUniformLocation(p.program, "uRow");
    p.projection = glGetUniformLocation(p.program, "uProjection");
    p.centre = glGetUniformLocation(p.program, "uCentre");
    p.scale = glGetUniformLocation(p.program, "uScale");
    p.toSphere = glGetUniformLocation(p.program, "uToSphere");
    p.texSize = glGetUniformLocation(p.program, "uTexSize");
    p.grid = glGetUniformLocation(p.program, "uGrid");
    glUseProgram(p.program);
    static const GLint kUnits[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    glUniform1iv(glGetUniformLocation(p.program, "uSection"), 8, kUnits);
    glUseProgram(0);
    return true;
}

// Eye to sphere: the inverse of the mesh's rotations, pitch about X after
// yaw about Y, as rows.
void EyeToSphere(float m[9]) {
    const double p = gCubeRotX * M_PI / 180.0, y = gCubeRotY * M_PI / 180.0;
    const double cp = cos(p), sp = sin(p), cy = cos(y), sy = sin(y);
    // Rx(p) Ry(y), transposed.
    const double r[9] = {cy, sp * sy, -cp * sy, 0.0, cp, sp, sy, -sp * cy, cp * cy};
    for (int i = 0; i < 9; i++) m[i] = (float)r[i];
}

}  // namespace

bool OGL_DrawProjectedSphere(void) {
    if (gProjection == kProjectionPerspective || gProjection >= kProjectionCount || !gAGLContext) return false;
    if (!ProgramReady()) return false;
    const Program& p = sProgram;
    const GLenum target = gNonPower2 ? GL_TEXTURE_RECTANGLE_EXT : GL_TEXTURE_2D;

    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const double halfHeight = viewport[3] / 2.0;
    const double fov = gFOV < kFOVMin ? kFOVMin : gFOV > FOVMaxOfView() ? FOVMaxOfView() : gFOV;
    float toSphere[9];
    EyeToSphere(toSphere);

    glDisable(GL_BLEND);
    glDisable(target);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glUseProgram(p.program);
    glUniform1i(p.projection, gProjection);
    glUniform2f(p.centre, (float)(viewport[0] + viewport[2] / 2.0), (float)(viewport[1] + halfHeight));
    glUniform1f(p.scale, (float)(halfHeight / ProjectionRadius(gProjection, fov * M_PI / 360.0)));
    glUniformMatrix3fv(p.toSphere, 1, GL_TRUE, toSphere);
    glUniform2f(p.texSize, (float)gTextureWidth, (float)gTextureHeight);
    glUniform1f(p.grid, gShowGrid ? 1.0f : 0.0f);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    for (int row = 0; row < 4; row++) {
        for (int column = 7; column >= 0; column--) {
            glActiveTexture(GL_TEXTURE0 + column);
            glBindTexture(target, gTextureNames[8 * row + column]);
        }
        glUniform1i(p.row, row);
        glRectf(-1.0f, -1.0f, 1.0f, 1.0f);
    }
    glUseProgram(0);
    for (int column = 7; column > 0; column--) {
        glActiveTexture(GL_TEXTURE0 + column);
        glBindTexture(target, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    return true;
}

void OGL_ReleaseProjections(void) {
    if (sProgram.program && sProgram.context == gAGLContext && gAGLContext) glDeleteProgram(sProgram.program);
    sProgram = Program{};
}
