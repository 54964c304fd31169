/* A GIMP 2.10 extension for the tests: without arguments GIMP starts it as
 * it starts, and it stays, doing the edits a user would make while the
 * preview is open. Commands are files "N" in the folder ORBI_TEST_EDITOR (one line:
 * invert|hide|dirty|delete-image|preview|visible|time-check ARGS), taken in order; each is
 * answered by a file "N.done" holding "ok" or the failure. */
#include <libgimp/gimp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

/* For the benchmark: the milliseconds of the preview's change check (a
 * thumbnail of the drawable, and of the image) against one read of the
 * drawable's pixels. */
static const char* TimeCheck(int image, int drawable, int runs) {
    static char answer[160];
    double t0 = Now();
    for (int i = 0; i < runs; i++) {
        gint w = 256, h = 256, bpp = 0;
        g_free(gimp_drawable_get_thumbnail_data(drawable, &w, &h, &bpp));
    }
    double t1 = Now();
    for (int i = 0; i < runs; i++) {
        gint w = 256, h = 256, bpp = 0;
        g_free(gimp_image_get_thumbnail_data(image, &w, &h, &bpp));
    }
    double t2 = Now();
    gegl_init(NULL, NULL);
    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
    const GeglRectangle* r = gegl_buffer_get_extent(buffer);
    guchar* pixels = g_malloc((gsize)r->width * r->height * 3);
    gegl_buffer_get(buffer, r, 1.0, babl_format("R'G'B' u8"), pixels, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    double t3 = Now();
    g_free(pixels);
    g_object_unref(buffer);
    snprintf(answer, sizeof answer, "drawable %.2f image %.2f read %.1f", (t1 - t0) * 1e3 / runs,
             (t2 - t1) * 1e3 / runs, (t3 - t2) * 1e3);
    return answer;
}

static void Query(void) {
    gimp_install_procedure("extension-orbi-test-editor", "Edits for the Orbisphericon tests", "", "tests", "tests",
                           "2026", NULL, "", GIMP_EXTENSION, 0, 0, NULL, NULL);
}

static const char* Do(const char* line) {
    char what[32] = "";
    int a = 0, b = 0;
    if (sscanf(line, "%31s %d %d", what, &a, &b) < 2) return "bad command";
    if (!strcmp(what, "invert")) return gimp_drawable_invert(a, FALSE) ? "ok" : "invert failed";
    if (!strcmp(what, "hide")) return gimp_item_set_visible(a, FALSE) ? "ok" : "hide failed";
    if (!strcmp(what, "time-check")) {
        int runs = 0;
        sscanf(line, "%*s %*d %*d %d", &runs);
        return TimeCheck(a, b, runs > 0 ? runs : 10);
    }
    if (!strcmp(what, "dirty")) {
        static char answer[32];
        snprintf(answer, sizeof answer, "dirty %d", gimp_image_is_dirty(a) ? 1 : 0);
        return answer;
    }
    if (!strcmp(what, "delete-image")) return gimp_image_delete(a) ? "ok" : "delete failed";
    if (!strcmp(what, "preview") || !strcmp(what, "visible")) {
        gint n = 0;
        GimpParam* r = gimp_run_procedure(!strcmp(what, "preview") ? "plug-in-orbisphericon" : "plug-in-orbisphericon-visible",
                                          &n, GIMP_PDB_INT32, GIMP_RUN_NONINTERACTIVE, GIMP_PDB_IMAGE, a,
                                          GIMP_PDB_DRAWABLE, b, GIMP_PDB_END);
        const char* answer = n > 0 && r[0].data.d_status == GIMP_PDB_SUCCESS ? "ok" : "preview failed";
        gimp_destroy_params(r, n);
        return answer;
    }
    return "unknown command";
}

static void Run(const gchar* name, gint nparams, const GimpParam* param, gint* nreturn_vals, GimpParam** return_vals) {
    static GimpParam values[1];
    (void)name, (void)nparams, (void)param;
    values[0].type = GIMP_PDB_STATUS;
    values[0].data.d_status = GIMP_PDB_SUCCESS;
    *nreturn_vals = 1;
    *return_vals = values;
    gimp_extension_ack();
    const char* folder = getenv("ORBI_TEST_EDITOR");
    if (!folder) return;
    for (int next = 1;;) {
        gimp_extension_process(50);
        char path[4096], done[4200], line[256] = "";
        snprintf(path, sizeof path, "%s/%d", folder, next);
        FILE* f = fopen(path, "r");
        if (!f) continue;
        const int got = fgets(line, sizeof line, f) != NULL;
        fclose(f);
        if (!got || !strchr(line, '\n')) continue; /* not yet written whole */
        const char* answer = Do(line);
        snprintf(done, sizeof done, "%s.done", path);
        FILE* out = fopen(done, "w");
        if (out) {
            fprintf(out, "%s\n", answer);
            fclose(out);
        }
        next++;
    }
}

const GimpPlugInInfo PLUG_IN_INFO = {NULL, NULL, Query, Run};

MAIN()
