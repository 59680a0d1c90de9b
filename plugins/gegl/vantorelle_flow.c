/* The GEGL operation vantorelle:flow (the gegl command, GIMP's GEGL filters):
 * a front end of the effect module through the reference host, by
 * gegl_bridge.cpp and plugins/common.
 *
 * Properties carry the module's own names, defaults and ranges (a test checks
 * them against what the module declares): amounts and Falloff in the module's
 * units, the valid range as the property's range and the slider's as its UI
 * range; each knot as two relative coordinates, fractions of the input's
 * width and height (the module's default of 25%, 25% is 0.25, 0.25), any
 * value, outside 0..1 too; Antialiasing as an enum; quality as draft or high.
 *
 * It works in float RGBA: colour is taken premultiplied, divided by alpha
 * for the module (which sees straight colour) where alpha is not 0, and
 * multiplied again on the way out, as `vantorelle render` reads and writes
 * premultiplied files. Since the effect may sample anywhere in its input, it
 * asks for the whole input for any output, and renders the whole image. (It
 * does not also declare the whole image as its cached region: GEGL 0.4.42's
 * gegl command then reports a buffer leaked at exit.) */
#include "plugins/gegl/gegl_bridge.h"

#ifdef GEGL_PROPERTIES

enum_start (vantorelle_antialiasing)
  enum_value (VANTORELLE_AA_LOW, "low", "Low")
  enum_value (VANTORELLE_AA_MEDIUM, "medium", "Medium")
  enum_value (VANTORELLE_AA_HIGH, "high", "High")
enum_end (VantorelleAntialiasing)

enum_start (vantorelle_quality)
  enum_value (VANTORELLE_QUALITY_DRAFT, "draft", "Draft (point sampling)")
  enum_value (VANTORELLE_QUALITY_HIGH, "high", "High (area sampling)")
enum_end (VantorelleQuality)

property_boolean (finer, "Finer Controls", FALSE)

property_double (knot1_x, "Knot 1 X", 0.25)
  ui_range (0.0, 1.0)
  ui_meta ("unit", "relative-coordinate")
  ui_meta ("axis", "x")
property_double (knot1_y, "Knot 1 Y", 0.25)
  ui_range (0.0, 1.0)
  ui_meta ("unit", "relative-coordinate")
  ui_meta ("axis", "y")

property_double (amount1, "Amount 1", 0.0)
  description ("Pulls in (positive) or pushes out (negative)")
  value_range (-1600.0, 1600.0)
  ui_range (-100.0, 100.0)

property_double (knot2_x, "Knot 2 X", 0.75)
  ui_range (0.0, 1.0)
  ui_meta ("unit", "relative-coordinate")
  ui_meta ("axis", "x")
property_double (knot2_y, "Knot 2 Y", 0.75)
  ui_range (0.0, 1.0)
  ui_meta ("unit", "relative-coordinate")
  ui_meta ("axis", "y")

property_double (amount2, "Amount 2", 0.0)
  value_range (-1600.0, 1600.0)
  ui_range (-100.0, 100.0)

property_boolean (tile_edges, "Tile Edges", TRUE)
  description ("Mirror the image at its edges")

property_enum (antialiasing, "Antialiasing", VantorelleAntialiasing, vantorelle_antialiasing, VANTORELLE_AA_MEDIUM)

property_double (falloff, "Falloff", 1.0)
  value_range (0.0, 10.0)
  ui_range (0.0, 3.0)

property_enum (quality, "Quality", VantorelleQuality, vantorelle_quality, VANTORELLE_QUALITY_HIGH)
  description ("Point sampling (draft) or area sampling (high)")

#else

#define GEGL_OP_FILTER
#define GEGL_OP_NAME     vantorelle_flow
#define GEGL_OP_C_SOURCE vantorelle_flow.c

#include "gegl-op.h"

static const Babl *
working_format (GeglOperation *operation)
{
  return babl_format_with_space ("RaGaBaA float", gegl_operation_get_source_space (operation, "input"));
}

static void
prepare (GeglOperation *operation)
{
  const Babl *format = working_format (operation);
  gegl_operation_set_format (operation, "input", format);
  gegl_operation_set_format (operation, "output", format);
}

static GeglRectangle
whole_input (GeglOperation *operation, const GeglRectangle *fallback)
{
  const GeglRectangle *in = gegl_operation_source_get_bounding_box (operation, "input");
  return in ? *in : *fallback;
}

static GeglRectangle
get_required_for_output (GeglOperation       *operation,
                         const gchar         *input_pad,
                         const GeglRectangle *roi)
{
  return whole_input (operation, roi);
}

static gboolean
process (GeglOperation       *operation,
         GeglBuffer          *input,
         GeglBuffer          *output,
         const GeglRectangle *result,
         gint                 level)
{
  GeglProperties *o = GEGL_PROPERTIES (operation);
  const Babl *format = gegl_operation_get_format (operation, "output");
  const GeglRectangle whole = whole_input (operation, result);
  const gsize count = (gsize) whole.width * (gsize) whole.height;
  gfloat *in, *out;
  gsize i;
  VantorelleGeglSettings s;

  if (count == 0)
    return TRUE;
  in = g_new (gfloat, count * 4);
  out = g_new (gfloat, count * 4);
  gegl_buffer_get (input, &whole, 1.0, format, in, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  for (i = 0; i < count; i++)
    {
      gfloat *p = in + i * 4;
      if (p[3] != 0.0f)
        p[0] /= p[3], p[1] /= p[3], p[2] /= p[3];
    }

  s.finer = o->finer;
  s.knot1_x = o->knot1_x;
  s.knot1_y = o->knot1_y;
  s.amount1 = o->amount1;
  s.knot2_x = o->knot2_x;
  s.knot2_y = o->knot2_y;
  s.amount2 = o->amount2;
  s.tile_edges = o->tile_edges;
  s.antialiasing = (int) o->antialiasing + 1;
  s.falloff = o->falloff;
  s.high_quality = o->quality == VANTORELLE_QUALITY_HIGH;
  vantorelle_gegl_render (in, out, whole.width, whole.height, 0.0, &s);

  for (i = 0; i < count; i++)
    {
      gfloat *p = out + i * 4;
      if (p[3] != 0.0f)
        p[0] *= p[3], p[1] *= p[3], p[2] *= p[3];
    }
  gegl_buffer_set (output, &whole, 0, format, out, GEGL_AUTO_ROWSTRIDE);
  g_free (in);
  g_free (out);
  return TRUE;
}

static void
gegl_op_class_init (GeglOpClass *klass)
{
  GeglOperationClass       *operation_class = GEGL_OPERATION_CLASS (klass);
  GeglOperationFilterClass *filter_class    = GEGL_OPERATION_FILTER_CLASS (klass);

  operation_class->prepare                 = prepare;
  operation_class->get_required_for_output = get_required_for_output;
  operation_class->threaded                = FALSE;  /* the reference host uses every core */
  filter_class->process                    = process;

  gegl_operation_class_set_keys (operation_class,
    "name",        "vantorelle:flow",
    "title",       "Vantorelle",
    "categories",  "distort",
    "description", "Distorts the image with two point forces (knots) through the QV Vantorelle module",
    NULL);
}

#endif
