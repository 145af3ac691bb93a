#pragma once
// A panel that lines up its children (the camera screen's permission panel).
// The form gives it its layout; the styling may give it a background colour,
// which it paints over its whole rectangle.
//
// Thread safety: a widget; use it on the GUI thread only.

#include <QWidget>

namespace vorq {

class StackView : public QWidget {
    Q_OBJECT

public:
    explicit StackView(QWidget* parent = nullptr);
};

} // namespace vorq
