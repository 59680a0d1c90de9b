/* The GEGL operation's way into the renderer library (gegl_bridge.cpp): plain
 * C, so that the operation itself can be written with GEGL's C macros. */
#ifndef VANTORELLE_GEGL_BRIDGE_H
#define VANTORELLE_GEGL_BRIDGE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The controls in the module's units: points as fractions of the input's
 * width and height, Antialiasing as the popup's choice from 1 (low 1,
 * medium 2, high 3). */
typedef struct {
    int finer;
    double knot1_x, knot1_y, amount1;
    double knot2_x, knot2_y, amount2;
    int tile_edges;
    int antialiasing;
    double falloff;
    int high_quality;
} VantorelleGeglSettings;

/* Renders `in` (straight RGBA floats, rows packed) into `out` at `seconds`.
 * Returns 1 when rendered; 0 when `out` holds `in` unchanged, which was said
 * on standard error (a missing module once per process, anything else once
 * per call). */
int vantorelle_gegl_render(const float* in, float* out, int width, int height, double seconds,
                           const VantorelleGeglSettings* settings);

#ifdef __cplusplus
}
#endif

#endif
