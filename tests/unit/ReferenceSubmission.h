// The reference ways of handing a frame's surface cells to OpenGL, which
// the pixel tests and bench_frame compare the plug-in's strips with: each
// primitive in its own glBegin/glEnd pair, or consecutive quadrilaterals in
// one pair. The primitives, their vertices, colours and order are the same
// either way; the strips' quadrilaterals are the cells' with the same
// corners and colours, their row lines after the rest of the surface.
#pragma once

#include <GL/gl.h>

#include <cstdint>

#include "graph3d/Frame.h"

namespace tamrisk::test {

enum class SurfaceSubmission { PerPrimitive, Batched, Strips };

namespace reference {

inline void vertex(const SurfaceCells& s, int32_t k, int32_t j) {
    const size_t at = static_cast<size_t>(k) * s.stride + j;
    glColor3fv(s.color[at]);
    glVertex3d(s.mx[k], s.my[at], s.mz[j]);
}

inline void rowSegment(const SurfaceCells& s, int32_t k, int32_t j) {
    const size_t at = static_cast<size_t>(k) * s.stride + j;
    glVertex3d(s.mx[k], s.my[at + 1], s.mz[j + 1]);
    glVertex3d(s.mx[k], s.my[at], s.mz[j]);
}

inline void quadVertices(const SurfaceCells& s, int32_t k, int32_t j) {
    vertex(s, k, j);
    vertex(s, k + 1, j);
    vertex(s, k + 1, j + 1);
    vertex(s, k, j + 1);
}

// A row that starts a new slice of rowsPerFlush rows (never the first).
inline bool startsSlice(int32_t k, int32_t rowsPerFlush) {
    return rowsPerFlush > 0 && k != 0 && k % rowsPerFlush == 0;
}

inline void perPrimitive(const SurfaceCells& s, int32_t step, int32_t rowsPerFlush) {
    for (int32_t k = 0; k < s.nR; ++k) {
        const bool rowLine = k != 0 && k % step == 0;
        if (startsSlice(k, rowsPerFlush)) glFlush();
        for (int32_t j = 0; j < s.nC; ++j) {
            glBegin(GL_QUADS);
            quadVertices(s, k, j);
            glEnd();
            if (rowLine) {
                glColor4f(0.5f, 0.5f, 0.5f, 0.8f);
                glBegin(GL_LINE_STRIP);
                rowSegment(s, k, j);
                glEnd();
            }
        }
    }
}

// A row line segment closes the pair, is drawn, and a new pair opens, so
// the order of primitives is unchanged.
inline void batched(const SurfaceCells& s, int32_t step, int32_t rowsPerFlush) {
    glBegin(GL_QUADS);
    for (int32_t k = 0; k < s.nR; ++k) {
        const bool rowLine = k != 0 && k % step == 0;
        if (startsSlice(k, rowsPerFlush)) {
            glEnd();
            glFlush();
            glBegin(GL_QUADS);
        }
        for (int32_t j = 0; j < s.nC; ++j) {
            quadVertices(s, k, j);
            if (rowLine) {
                glEnd();
                glColor4f(0.5f, 0.5f, 0.5f, 0.8f);
                glBegin(GL_LINE_STRIP);
                rowSegment(s, k, j);
                glEnd();
                glBegin(GL_QUADS);
            }
        }
    }
    glEnd();
}

}  // namespace reference

// The frames of `copy` hand their surface over the given way.
inline void useSubmission(FrameCopy& copy, SurfaceSubmission way) {
    switch (way) {
        case SurfaceSubmission::PerPrimitive:
            copy.submitter = reference::perPrimitive;
            return;
        case SurfaceSubmission::Batched:
            copy.submitter = reference::batched;
            return;
        case SurfaceSubmission::Strips:
            copy.submitter = nullptr;
            return;
    }
}

}  // namespace tamrisk::test
