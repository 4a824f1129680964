#pragma once

#include <QImage>
#include <QString>

namespace duvo::ui::detail {

// The icon of the installed application whose desktop entry has this id ("org.gnome.gedit"
// for org.gnome.gedit.desktop), drawn `size` pixels across; a null image when there is none.
// The id is only ever compared with the names of the entries found, never made into a path.
QImage desktopIcon(const QString& desktopID, int size);

// The generic application icon: the theme's, else a plain drawn one. Never null.
QImage genericAppIcon(int size);

}  // namespace duvo::ui::detail
