#pragma once
// The screens' text label: a QLabel whose wrapped text asks the layout for
// exactly the height it needs at its current width, so that lines of advice
// sit evenly spaced instead of keeping the room a guessed width would need.
//
// Thread safety: a widget; use it on the GUI thread only.

#include <QLabel>

namespace vorq {

class Label : public QLabel {
    Q_OBJECT

public:
    explicit Label(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace vorq
