/* A GIMP extension for the tests (one source for GIMP 2.10 and 3.0): without
 * arguments GIMP starts it as it starts, and it stays, doing the edits a user
 * would make while the preview is open. Commands are files "N" in the folder
 * ORBI_TEST_EDITOR (one line: invert|hide|dirty|delete-image|preview|visible|
 * time-check|checksum ARGS, images and drawables by id; save-as IMAGE PATH, an XCF), taken in order; each is
 * answered by a file "N.done" holding "ok" or the failure. */
#include <libgimp/gimp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static const char kName[] = "extension-orbi-test-editor";

/* ---- What differs between the two libgimp APIs ---------------------------- */

#if GIMP_MAJOR_VERSION >= 3
typedef GimpImage* Image;
typedef GimpDrawable* Drawable;
static Image ImageById(int id) { return gimp_image_get_by_id(id); }
static Drawable DrawableById(int id) { return gimp_drawable_get_by_id(id); }
#define ITEM(d) GIMP_ITEM(d)
static void FreeDrawableThumbnail(Drawable d, int side) {
    gint w = 0, h = 0, bpp = 0;
    GBytes* data = gimp_drawable_get_thumbnail_data(d, side, side, &w, &h, &bpp);
    if (data) g_bytes_unref(data);
}
static void FreeImageThumbnail(Image image, int side) {
    gint w = side, h = side, bpp = 0;
    GBytes* data = gimp_image_get_thumbnail_data(image, &w, &h, &bpp);
    if (data) g_bytes_unref(data);
}
static int RunPreview(const char* procedure, Image image, Drawable d) {
    GimpProcedure* p = gimp_pdb_lookup_procedure(gimp_get_pdb(), procedure);
    if (!p) return 0;
    GimpDrawable* drawables[2] = {d, NULL};
    GimpValueArray* r = gimp_procedure_run(p, "run-mode", GIMP_RUN_NONINTERACTIVE, "image", image, "drawables",
                                           drawables, NULL);
    const int ok = r && gimp_value_array_length(r) > 0 && GIMP_VALUES_GET_ENUM(r, 0) == GIMP_PDB_SUCCESS;
    if (r) gimp_value_array_unref(r);
    return ok;
}
static void ProcessEvents(void) { gimp_plug_in_persistent_process(gimp_get_plug_in(), 50); }
static int SaveAs(Image image, const char* path) {
    GFile* file = g_file_new_for_path(path);
    /* As File > Save As does: the image is the XCF's from then on. */
    const int ok = gimp_file_save(GIMP_RUN_NONINTERACTIVE, image, file, NULL) && gimp_image_set_file(image, file);
    g_object_unref(file);
    return ok;
}
#else
typedef gint32 Image;
typedef gint32 Drawable;
static Image ImageById(int id) { return gimp_image_is_valid(id) ? id : 0; }
static Drawable DrawableById(int id) { return gimp_item_is_valid(id) && gimp_item_is_drawable(id) ? id : 0; }
#define ITEM(d) (d)
static void FreeDrawableThumbnail(Drawable d, int side) {
    gint w = side, h = side, bpp = 0;
    g_free(gimp_drawable_get_thumbnail_data(d, &w, &h, &bpp));
}
static void FreeImageThumbnail(Image image, int side) {
    gint w = side, h = side, bpp = 0;
    g_free(gimp_image_get_thumbnail_data(image, &w, &h, &bpp));
}
static int RunPreview(const char* procedure, Image image, Drawable d) {
    gint n = 0;
    GimpParam* r = gimp_run_procedure(procedure, &n, GIMP_PDB_INT32, GIMP_RUN_NONINTERACTIVE, GIMP_PDB_IMAGE, image,
                                      GIMP_PDB_DRAWABLE, d, GIMP_PDB_END);
    const int ok = n > 0 && r[0].data.d_status == GIMP_PDB_SUCCESS;
    gimp_destroy_params(r, n);
    return ok;
}
static void ProcessEvents(void) { gimp_extension_process(50); }
static int SaveAs(Image image, const char* path) {
    gint n = 0;
    Drawable* drawables = gimp_image_get_layers(image, &n);
    const int ok = n > 0 && gimp_file_save(GIMP_RUN_NONINTERACTIVE, image, drawables[0], path, path) &&
                   gimp_image_set_filename(image, path);
    g_free(drawables);
    return ok;
}
#endif

/* ---- The commands ----------------------------------------------------------- */

static double Now(void) {
    struct timespec t;
    /* The monotonic clock is not moved when the system's time is set, so differences between two
       readings hold. */
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

/* For the benchmark: the milliseconds of the preview's change check (a
 * thumbnail of the drawable, and of the image) against one read of the
 * drawable's pixels. */
static const char* TimeCheck(Image image, Drawable drawable, int runs) {
    /* Static, because the caller reads the answer after the return. runs must be above 0, as the
       times are divided by it; Do sees to that. */
    static char answer[160];
    double t0 = Now();
    for (int i = 0; i < runs; i++) FreeDrawableThumbnail(drawable, 256);
    double t1 = Now();
    for (int i = 0; i < runs; i++) FreeImageThumbnail(image, 256);
    double t2 = Now();
    /* GEGL has to be started before its buffers are used. t2 is already taken, so the read time
       covers this start, getting the buffer and the allocation too. */
    gegl_init(NULL, NULL);
    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
    const GeglRectangle* r = gegl_buffer_get_extent(buffer);
    /* Three bytes a pixel match the R'G'B' u8 format asked for below, so 100 by 50 pixels take
       15000 bytes; a change of format needs a change here. */
    guchar* pixels = g_malloc((gsize)r->width * r->height * 3);
    gegl_buffer_get(buffer, r, 1.0, babl_format("R'G'B' u8"), pixels, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    double t3 = Now();
    g_free(pixels);
    g_object_unref(buffer);
    /* Seconds become milliseconds per run: 10 runs in 0.05 s print as 5.00. The read is done once
       and is not divided. */
    snprintf(answer, sizeof answer, "drawable %.2f image %.2f read %.1f", (t1 - t0) * 1e3 / runs,
             (t2 - t1) * 1e3 / runs, (t3 - t2) * 1e3);
    return answer;
}

/* The drawable's bytes in its own format, FNV-1a: what an undo must give back. */
static const char* Checksum(Drawable drawable) {
    static char answer[64];
    gegl_init(NULL, NULL);
    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
    const GeglRectangle* r = gegl_buffer_get_extent(buffer);
    const Babl* format = gimp_drawable_get_format(drawable);
    const gsize size = (gsize)r->width * r->height * babl_format_get_bytes_per_pixel(format);
    guchar* pixels = g_malloc(size);
    gegl_buffer_get(buffer, r, 1.0, format, pixels, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    guint64 h = 14695981039346656037ull;
    for (gsize i = 0; i < size; i++) h = (h ^ pixels[i]) * 1099511628211ull;
    g_free(pixels);
    g_object_unref(buffer);
    snprintf(answer, sizeof answer, "checksum %016llx", (unsigned long long)h);
    return answer;
}

static const char* Do(const char* line) {
    char what[32] = "";
    int a = 0, b = 0;
    if (sscanf(line, "%31s %d %d", what, &a, &b) < 2) return "bad command";
    char path[4096];
    if (!strcmp(what, "save-as") && sscanf(line, "%*s %*d %4095s", path) == 1)
        return ImageById(a) && SaveAs(ImageById(a), path) ? "ok" : "save failed";
    /* Each command names an image, a drawable, or an image and a drawable. */
    const int drawableFirst = !strcmp(what, "invert") || !strcmp(what, "hide");
    Image image = drawableFirst ? 0 : ImageById(a);
    Drawable drawable = drawableFirst ? DrawableById(a) : b ? DrawableById(b) : 0;
    if (drawableFirst ? !drawable : !image) return "no such image or drawable";
    if (!strcmp(what, "invert")) return gimp_drawable_invert(drawable, FALSE) ? "ok" : "invert failed";
    if (!strcmp(what, "hide")) return gimp_item_set_visible(ITEM(drawable), FALSE) ? "ok" : "hide failed";
    if (!strcmp(what, "dirty")) {
        static char answer[32];
        snprintf(answer, sizeof answer, "dirty %d", gimp_image_is_dirty(image) ? 1 : 0);
        return answer;
    }
    if (!strcmp(what, "delete-image")) return gimp_image_delete(image) ? "ok" : "delete failed";
    if (!drawable) return "no such drawable";
    if (!strcmp(what, "checksum")) return Checksum(drawable);
    if (!strcmp(what, "time-check")) {
        int runs = 0;
        sscanf(line, "%*s %*d %*d %d", &runs);
        return TimeCheck(image, drawable, runs > 0 ? runs : 10);
    }
    if (!strcmp(what, "preview") || !strcmp(what, "visible"))
        return RunPreview(!strcmp(what, "preview") ? "plug-in-orbisphericon" : "plug-in-orbisphericon-visible", image,
                          drawable)
                   ? "ok"
                   : "preview failed";
    return "unknown command";
}

/* Takes the commands in order, for as long as GIMP runs. */
static void Serve(void) {
    const char* folder = getenv("ORBI_TEST_EDITOR");
    if (!folder) return;
    for (int next = 1;;) {
        ProcessEvents();
        char path[4096], done[4200], line[256] = "";
        snprintf(path, sizeof path, "%s/%d", folder, next);
        FILE* f = fopen(path, "r");
        if (!f) continue;
        const int got = fgets(line, sizeof line, f) != NULL;
        fclose(f);
        if (!got || !strchr(line, '\n')) continue; /* not yet written whole */
        const char* answer = Do(line);
        /* Whole or not at all: the script reads the answer once the name is there. */
        char part[4300];
        snprintf(done, sizeof done, "%s.done", path);
        snprintf(part, sizeof part, "%s.tmp", done);
        FILE* out = fopen(part, "w");
        if (out) {
            fprintf(out, "%s\n", answer);
            if (fclose(out) == 0) rename(part, done);
        }
        next++;
    }
}

/* ---- Registration: each GIMP its own way ------------------------------------ */

#if GIMP_MAJOR_VERSION >= 3

#define ORBI_TYPE_TEST_EDITOR (orbi_test_editor_get_type())
G_DECLARE_FINAL_TYPE(OrbiTestEditor, orbi_test_editor, ORBI, TEST_EDITOR, GimpPlugIn)
struct _OrbiTestEditor {
    GimpPlugIn parent_instance;
};
G_DEFINE_TYPE(OrbiTestEditor, orbi_test_editor, GIMP_TYPE_PLUG_IN)

static GimpValueArray* RunEditor(GimpProcedure* procedure, GimpProcedureConfig* config, gpointer data) {
    (void)config, (void)data;
    /* GIMP waits for this from a persistent procedure, so it must come before the endless loop. */
    gimp_procedure_persistent_ready(procedure);
    Serve();
    return gimp_procedure_new_return_values(procedure, GIMP_PDB_SUCCESS, NULL);
}

static GList* QueryProcedures(GimpPlugIn* plugIn) {
    (void)plugIn;
    /* GIMP's library frees the list and its strings, hence the copy of the constant name. */
    return g_list_append(NULL, g_strdup(kName));
}

/* A persistent procedure without arguments: GIMP starts it as it starts. */
static GimpProcedure* CreateProcedure(GimpPlugIn* plugIn, const gchar* name) {
    if (strcmp(name, kName)) return NULL;
    GimpProcedure* procedure =
        gimp_procedure_new(plugIn, name, GIMP_PDB_PROC_TYPE_PERSISTENT, RunEditor, NULL, NULL);
    gimp_procedure_set_documentation(procedure, "Edits for the Orbisphericon tests", "", name);
    gimp_procedure_set_attribution(procedure, "tests", "tests", "2026");
    return procedure;
}

/* No message catalog: without this GIMP looks for one. */
static gboolean SetI18n(GimpPlugIn* plugIn, const gchar* name, gchar** domain, gchar** catalog) {
    (void)plugIn, (void)name, (void)domain, (void)catalog;
    return FALSE;
}

static void orbi_test_editor_class_init(OrbiTestEditorClass* klass) {
    GimpPlugInClass* plugInClass = GIMP_PLUG_IN_CLASS(klass);
    plugInClass->query_procedures = QueryProcedures;
    plugInClass->create_procedure = CreateProcedure;
    plugInClass->set_i18n = SetI18n;
}

static void orbi_test_editor_init(OrbiTestEditor* editor) { (void)editor; }

GIMP_MAIN(ORBI_TYPE_TEST_EDITOR)

#else

static void Query(void) {
    /* An extension with no parameters is what this GIMP starts by itself, so both counts are 0. */
    gimp_install_procedure(kName, "Edits for the Orbisphericon tests", "", "tests", "tests", "2026", NULL, "",
                           GIMP_EXTENSION, 0, 0, NULL, NULL);
}

static void Run(const gchar* name, gint nparams, const GimpParam* param, gint* nreturn_vals, GimpParam** return_vals) {
    /* Static, because the caller reads the values after Run has returned. */
    static GimpParam values[1];
    (void)name, (void)nparams, (void)param;
    values[0].type = GIMP_PDB_STATUS;
    values[0].data.d_status = GIMP_PDB_SUCCESS;
    *nreturn_vals = 1;
    *return_vals = values;
    /* GIMP holds its start until this acknowledgement, so it comes before Serve. */
    gimp_extension_ack();
    Serve();
}

const GimpPlugInInfo PLUG_IN_INFO = {NULL, NULL, Query, Run};

MAIN()

#endif
