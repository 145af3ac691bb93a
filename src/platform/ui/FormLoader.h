#pragma once
// Loads a Qt Designer form with the library's own widgets available by their
// class names ("vorq::Button", "vorq::ImageView", ...), so that forms can use
// them like any Qt widget.
//
// Thread safety: GUI thread only (it creates widgets).

#include <QString>

class QIODevice;
class QWidget;

namespace vorq {

// The form's root widget, or null with `error` set when the form cannot be
// read or is not a form.
QWidget* loadForm(QIODevice& device, QString* error);

} // namespace vorq
