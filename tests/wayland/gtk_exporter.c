/* A GTK 3 window that exports itself through xdg-foreign, as GIMP 3 exports
 * its image window for a plug-in: prints "wayland:HANDLE" once the handle is
 * given, and stays until its standard input closes. */
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <stdio.h>

static void Exported(GdkWindow* window, const char* handle, gpointer data) {
    (void)window;
    (void)data;
    printf("wayland:%s\n", handle);
    fflush(stdout);
}

static void Mapped(GtkWidget* widget, GdkEvent* event, gpointer data) {
    (void)event;
    (void)data;
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!GDK_IS_WAYLAND_WINDOW(window) || !gdk_wayland_window_export_handle(window, Exported, NULL, NULL)) {
        printf("no export\n");
        fflush(stdout);
    }
}

static gboolean InputClosed(GIOChannel* channel, GIOCondition condition, gpointer data) {
    (void)channel;
    (void)condition;
    (void)data;
    gtk_main_quit();
    return FALSE;
}

int main(int argc, char** argv) {
    gdk_set_allowed_backends("wayland");
    if (!gtk_init_check(&argc, &argv)) {
        fprintf(stderr, "gtk_exporter: no Wayland display for GTK\n");
        return 1;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "orbi-parent");
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 800);
    g_signal_connect(window, "map-event", G_CALLBACK(Mapped), NULL);
    g_io_add_watch(g_io_channel_unix_new(0), G_IO_IN | G_IO_HUP | G_IO_ERR, InputClosed, NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
