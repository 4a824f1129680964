// A GTK 3 application with a menu bar for the menu tests, seen through GTK's own accessibility
// bridge (NO_AT_BRIDGE unset). It prints "triggered <title>" for every item chosen, and "ready"
// once its window shows. The menus are those of MenuFixture, so both toolkits read alike; Edit
// and Copy have mnemonics, which GTK puts in the key binding before the shortcut.
//
//   GtkMenuFixture             File, Edit (with a disabled, a checked and a shortcut item),
//                                    and a menu nested seven levels deep
//   GtkMenuFixture big <n>     one menu of n plain items

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

GtkAccelGroup* accelerators = nullptr;

// `title` is the label without its mnemonic mark.
void triggered(GtkMenuItem*, gpointer title) {
    std::printf("triggered %s\n", static_cast<const char*>(title));
    std::fflush(stdout);
}

GtkWidget* append(GtkWidget* menu, GtkWidget* item) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

void whenChosen(GtkWidget* item, const std::string& title) {
    g_signal_connect_data(item, "activate", G_CALLBACK(triggered), g_strdup(title.c_str()),
                          [](gpointer text, GClosure*) { g_free(text); }, GConnectFlags(0));
}

// A label with an underscore marks its mnemonic.
GtkWidget* item(GtkWidget* menu, const std::string& label, guint key = 0, GdkModifierType modifiers = GdkModifierType(0)) {
    GtkWidget* made = gtk_menu_item_new_with_mnemonic(label.c_str());
    if (key != 0) gtk_widget_add_accelerator(made, "activate", accelerators, key, modifiers, GTK_ACCEL_VISIBLE);
    std::string title = label;
    std::erase(title, '_');
    whenChosen(made, title);
    return append(menu, made);
}

GtkWidget* submenu(GtkWidget* shell, const std::string& label) {
    GtkWidget* opener = append(shell, gtk_menu_item_new_with_mnemonic(label.c_str()));
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(opener), menu);
    return menu;
}

gboolean sayReady(gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Duvo GTK menu fixture");
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 200);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    accelerators = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window), accelerators);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* bar = gtk_menu_bar_new();
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    if (argc >= 3 && std::strcmp(argv[1], "big") == 0) {
        GtkWidget* many = submenu(bar, "Many");
        const int count = std::stoi(argv[2]);
        for (int i = 0; i < count; ++i) item(many, "Item " + std::to_string(i));
    } else {
        GtkWidget* file = submenu(bar, "File");
        item(file, "New", GDK_KEY_n, GDK_CONTROL_MASK);
        item(file, "Open", GDK_KEY_o, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
        append(file, gtk_separator_menu_item_new());
        GtkWidget* recent = submenu(file, "Recent");
        item(recent, "Notes");
        item(file, "Quit", GDK_KEY_q, GDK_CONTROL_MASK);

        GtkWidget* edit = submenu(bar, "_Edit");
        gtk_widget_set_sensitive(item(edit, "Undo", GDK_KEY_z, GDK_CONTROL_MASK), FALSE);
        item(edit, "_Copy", GDK_KEY_c, GDK_CONTROL_MASK);
        GtkWidget* wrap = append(edit, gtk_check_menu_item_new_with_label("Word Wrap"));
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(wrap), TRUE);
        whenChosen(wrap, "Word Wrap");
        item(edit, "Find", GDK_KEY_f, GdkModifierType(GDK_MOD1_MASK | GDK_SUPER_MASK));

        GtkWidget* deep = submenu(bar, "Deep");
        for (int level = 1; level <= 7; ++level) deep = submenu(deep, "Level " + std::to_string(level));
        item(deep, "Bottom");
    }

    gtk_widget_show_all(window);
    g_idle_add(sayReady, nullptr);
    gtk_main();
    return 0;
}
