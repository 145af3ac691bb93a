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

class Bundle;

// The form's root widget, or null with `error` set when the form cannot be
// read or is not a form.
QWidget* loadForm(QIODevice& device, QString* error);

// Shows the pictures the form names: an image view's "imageName" and a
// button's "iconName" property, looked up in `bundle`. A picture the bundle
// lacks leaves the widget without one and logs a line naming the picture,
// the widget and the form (`formFileName`).
void showFormPictures(QWidget& root, const Bundle& bundle, const QString& formFileName);

} // namespace vorq
