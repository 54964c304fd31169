// The image on the inside of a sphere of radius 500 around the eye: 32
// sections of 45 x 45 degrees in triangle strips, and the grid.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <math.h>
#include <stdio.h>

#include <vector>

#include "render/level.h"
#include "render/render.h"
#include "render/view_state.h"

// k x pi/4 for k = -2 .. 8, each the nearest double.
static const double kQuarterTurns[11] = {
    -1.5707963267948966, -0.7853981633974483, 0.0, 0.7853981633974483, 1.5707963267948966, 2.356194490192345,
    3.141592653589793,   3.9269908169872414,  4.71238898038469, 5.497787143782138, 6.283185307179586,
};
static double QuarterTurns(int k) { return kQuarterTurns[k + 2]; }

// Longitude start and end, latitude start and end, in radians. Section
// 8 x row + column; row 0 is the northern quarter, column 0 starts at
// longitude 0.
static struct SectionTable {
    double rec[kNumSections][4];
    SectionTable() {
        for (int row = 0; row < 4; row++)
            for (int col = 0; col < 8; col++) {
                double* r = rec[row * 8 + col];
                r[0] = QuarterTurns(col);
                r[1] = QuarterTurns(col + 1);
                r[2] = QuarterTurns(1 - row);
                r[3] = QuarterTurns(2 - row);
            }
    }
} sSections;

const double (*gSphereSectionTable)[4] = sSections.rec;

static const double kSphereRadius = 500.0;

int32_t SphereStripsPerSection(double n) {
    double half = n * 0.5;
    int32_t j = 0;
    while (j < half) j++;
    return j;
}

int32_t SphereVerticesPerStrip(double n) {
    int32_t k = 0;
    while (k <= n) k++;
    return 2 * k;
}

// A coordinate running 0..1 across a section, in texels for rectangle
// textures.
static float TexCoord(double f, int32_t size, uint8_t rectangle) {
    const float u = (float)f;
    return rectangle ? u * (float)size : u;
}

void FillSphereSectionStrip(int32_t section, double n, int32_t j, uint8_t rectangle, int32_t texWidth,
                            int32_t texHeight, float* positions, float* texCoords) {
    const double* r = sSections.rec[section];
    const double lam0 = r[0], lam1 = r[1], phi0 = r[2], phi1 = r[3];
    const double half = n * 0.5;
    const double inv = 1.0 / n;

    const double phiA = phi0 + j * (phi1 - phi0) / half;
    const double phiB = phi0 + (phi1 - phi0) * (j + 1) / half;
    const float ta = TexCoord(1.0 - 2 * j * inv, texHeight, rectangle);
    const float tb = TexCoord(1.0 - 2 * (j + 1) * inv, texHeight, rectangle);
    const double cosA = cos(phiA), sinA = sin(phiA);
    const double cosB = cos(phiB), sinB = sin(phiB);

    // In the strip that ends at a pole, each cell has one triangle with area,
    // whose apex is the pole vertex of one of its columns; that vertex takes
    // the middle of the cell's polar edge, so the cell is not sheared.
    const bool northPole = section < 8 && j + 1 >= half;
    const bool southPole = section >= 24 && j == 0;

    for (int32_t k = 0; k <= n; k++) {
        const double lam = lam0 + inv * (k * (lam1 - lam0));
        const float s = TexCoord(k * inv, texWidth, rectangle);
        const double cosL = cos(lam), sinL = sin(lam);
        float sa = s, sb = s;
        if (southPole && k > 0) sa = TexCoord((k - 0.5) * inv, texWidth, rectangle);
        if (northPole && k < n) sb = TexCoord((k + 0.5) * inv, texWidth, rectangle);

        float* p = positions + 6 * k;
        float* t = texCoords + 4 * k;
        t[0] = sa;
        t[1] = ta;
        p[0] = (float)((cosL * cosA) * kSphereRadius);
        p[1] = (float)(sinA * kSphereRadius);
        p[2] = (float)(kSphereRadius * (cosA * sinL));
        t[2] = sb;
        t[3] = tb;
        p[3] = (float)((cosL * cosB) * kSphereRadius);
        p[4] = (float)(sinB * kSphereRadius);
        p[5] = (float)(kSphereRadius * (cosB * sinL));
    }
}

static void DrawGrid(GLenum target) {
    glDisable(target);

    glBegin(GL_LINE_LOOP);
    float theta = 0.0f;
    for (int v = 0; v < 11; v++) {
        glVertex3f((float)(kSphereRadius * sin(theta)), 0.0f, (float)(kSphereRadius * cos(theta)));
        theta = (float)(theta + 0.6283185307179586);
    }
    glEnd();

    for (int m = 0; m < 16; m++) {
        glBegin(GL_LINE_LOOP);
        theta = 0.0f;
        for (int v = 0; v < 11; v++) {
            glVertex3f(0.0f, (float)(kSphereRadius * sin(theta)), (float)(kSphereRadius * cos(theta)));
            theta = (float)(theta + 0.6283185307179586);
        }
        glEnd();
        glRotatef(22.5f, 0.0f, 1.0f, 0.0f);
    }
}

// ---- The mesh in a vertex buffer -------------------------------------------
//
// The vertices of every strip, exactly as FillSphereSectionStrip makes them,
// kept in one buffer object between frames: texture coordinate and position
// interleaved (s, t, x, y, z), strip j of section i starting at vertex
// (i x strips + j) x verticesPerStrip. Built again only when the tessellation,
// the texture target or (for rectangle textures) the texture size changes,
// or on a new context.

namespace {

struct Mesh {
    AGLContext context;  // the buffer's context; null when there is none
    GLuint buffer;
    double n;
    uint8_t rectangle;
    int32_t texWidth, texHeight;
    int32_t strips, verticesPerStrip;
    std::vector<GLint> firsts;
    std::vector<GLsizei> counts;
};
Mesh sMesh;

enum { kFloatsPerVertex = 5 };

bool BuffersSupported() {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0, minor = 0;
    if (!version || sscanf(version, "%d.%d", &major, &minor) != 2) return false;
    return major > 1 || (major == 1 && minor >= 5);
}

bool MeshIsCurrent(double n, uint8_t rectangle) {
    return sMesh.buffer && sMesh.context == gAGLContext && sMesh.n == n && sMesh.rectangle == rectangle &&
           (!rectangle || (sMesh.texWidth == gTextureWidth && sMesh.texHeight == gTextureHeight));
}

bool BuildMesh(double n, uint8_t rectangle) {
    if (sMesh.context != gAGLContext) sMesh.buffer = 0;  // went with its context
    const int32_t strips = SphereStripsPerSection(n), vertices = SphereVerticesPerStrip(n);
    const size_t total = (size_t)kNumSections * strips * vertices;
    std::vector<float> data(total * kFloatsPerVertex), xyz((size_t)vertices * 3), st((size_t)vertices * 2);
    float* out = data.data();
    for (int32_t i = 0; i < kNumSections; i++)
        for (int32_t j = 0; j < strips; j++) {
            FillSphereSectionStrip(i, n, j, rectangle, gTextureWidth, gTextureHeight, xyz.data(), st.data());
            for (int32_t v = 0; v < vertices; v++, out += kFloatsPerVertex) {
                out[0] = st[2 * v];
                out[1] = st[2 * v + 1];
                out[2] = xyz[3 * v];
                out[3] = xyz[3 * v + 1];
                out[4] = xyz[3 * v + 2];
            }
        }

    if (!sMesh.buffer) glGenBuffers(1, &sMesh.buffer);
    if (!sMesh.buffer) return false;
    glBindBuffer(GL_ARRAY_BUFFER, sMesh.buffer);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    sMesh.context = gAGLContext;
    sMesh.n = n;
    sMesh.rectangle = rectangle;
    sMesh.texWidth = gTextureWidth;
    sMesh.texHeight = gTextureHeight;
    sMesh.strips = strips;
    sMesh.verticesPerStrip = vertices;
    sMesh.firsts.resize((size_t)kNumSections * strips);
    sMesh.counts.assign((size_t)kNumSections * strips, vertices);
    for (size_t k = 0; k < sMesh.firsts.size(); k++) sMesh.firsts[k] = (GLint)(k * vertices);
    return true;
}

void DrawSections(GLenum target) {
    glBindBuffer(GL_ARRAY_BUFFER, sMesh.buffer);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    const GLsizei stride = kFloatsPerVertex * sizeof(float);
    glTexCoordPointer(2, GL_FLOAT, stride, reinterpret_cast<const void*>(0));
    glVertexPointer(3, GL_FLOAT, stride, reinterpret_cast<const void*>(2 * sizeof(float)));
    const int32_t strips = sMesh.strips;
    for (int32_t i = 0; i < kNumSections; i++) {
        glBindTexture(target, gTextureNames[i]);
        glMultiDrawArrays(GL_TRIANGLE_STRIP, &sMesh.firsts[(size_t)i * strips], &sMesh.counts[(size_t)i * strips],
                          strips);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void BeginSphere(GLenum target) {
    glDisable(GL_BLEND);
    glRotatef(gCubeRotX, 1.0f, 0.0f, 0.0f);
    glRotatef(gCubeRotY, 0.0f, 1.0f, 0.0f);
    if (LevelTurnsSphere()) {
        // The document's direction s shows at L^T s: L's rows as GL's columns.
        double l[9];
        LevelMatrixOfView(l);
        const GLdouble m[16] = {l[0], l[1], l[2], 0.0, l[3], l[4], l[5], 0.0, l[6], l[7], l[8], 0.0, 0.0, 0.0, 0.0, 1.0};
        glMultMatrixd(m);
    }
    glEnable(target);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
}

}  // namespace

void DrawTheSpherePlain(void) {
    // One strip's vertices; grows with the tessellation, not per frame.
    static std::vector<float> sPositions, sTexCoords;

    const GLenum target = gNonPower2 ? GL_TEXTURE_RECTANGLE_EXT : GL_TEXTURE_2D;
    const double n = gSphereRez;
    BeginSphere(target);

    const int32_t strips = SphereStripsPerSection(n);
    const int32_t vertices = SphereVerticesPerStrip(n);
    if (sPositions.size() < (size_t)vertices * 3) {
        sPositions.resize((size_t)vertices * 3);
        sTexCoords.resize((size_t)vertices * 2);
    }
    for (int32_t i = 0; i < kNumSections; i++) {
        glBindTexture(target, gTextureNames[i]);
        for (int32_t j = 0; j < strips; j++) {
            FillSphereSectionStrip(i, n, j, gNonPower2, gTextureWidth, gTextureHeight, sPositions.data(),
                                   sTexCoords.data());
            glBegin(GL_TRIANGLE_STRIP);
            for (int32_t v = 0; v < vertices; v++) {
                glTexCoord2f(sTexCoords[2 * v], sTexCoords[2 * v + 1]);
                glVertex3f(sPositions[3 * v], sPositions[3 * v + 1], sPositions[3 * v + 2]);
            }
            glEnd();
        }
    }

    if (gShowGrid) DrawGrid(target);
}

void DrawTheSphere(void) {
    const double n = gSphereRez;
    const uint8_t rectangle = gNonPower2 ? 1 : 0;
    if (!MeshIsCurrent(n, rectangle) && (!BuffersSupported() || !BuildMesh(n, rectangle))) {
        DrawTheSpherePlain();
        return;
    }
    const GLenum target = rectangle ? GL_TEXTURE_RECTANGLE_EXT : GL_TEXTURE_2D;
    BeginSphere(target);
    DrawSections(target);
    if (gShowGrid) DrawGrid(target);
}

uint32_t OGL_SphereMeshBuffer(int32_t* strips, int32_t* verticesPerStrip) {
    if (!sMesh.buffer || sMesh.context != gAGLContext) return 0;
    if (strips) *strips = sMesh.strips;
    if (verticesPerStrip) *verticesPerStrip = sMesh.verticesPerStrip;
    return sMesh.buffer;
}

void OGL_ReleaseSphereMesh(void) {
    if (sMesh.buffer && sMesh.context == gAGLContext && gAGLContext) glDeleteBuffers(1, &sMesh.buffer);
    sMesh.buffer = 0;
    sMesh.context = nullptr;
}
