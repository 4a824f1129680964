#pragma once

#include <QUrl>

class QQmlEngine;

namespace duvo::ui {

class Look;
class PickerModel;

// Readies an engine for the picker's views: the context properties `picker` and `look`, and
// the application icons at "image://appicon/<bundle id>". Both objects must outlive the engine's
// views. The engine still needs the symbol images ("image://symbol/…") of the application.
void installPickerViews(QQmlEngine& engine, PickerModel& model, Look& look);

// The picker window's content, and the menu-bar popover's.
QUrl pickerViewURL();
QUrl menuPopoverURL();

}  // namespace duvo::ui
